// Bytes at equal SSIM-Y: the program's JPEG encoder against mozjpeg (encoded beforehand by
// mozjpeg.mjs) and against plain progressive libjpeg-turbo, on real photographs.
//
//   kel_jpeg_compare prepare WORK_DIR PHOTO...   photos to WORK_DIR/NAME.rgba (+ contact sheet)
//   node mozjpeg.mjs WORK_DIR                    mozjpeg references into WORK_DIR/moz/
//   kel_jpeg_compare compare WORK_DIR [--without TECHNIQUE]...
//   kel_jpeg_compare monotonic WORK_DIR          output size over qualities 1..100
//
// run.sh does all three. Photos stay outside the repository.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "codec/decode.hpp"
#include "codec/encode.hpp"
#include "codec/encode_jpeg.hpp"
#include "codec/jpeg_jump_error.hpp"
#include "codec/jpeg_reference.hpp"
#include "codec/jpeg_techniques.hpp"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Files

constexpr char kRawMagic[8] = {'K', 'E', 'L', 'R', 'G', 'B', 'A', '1'};

void write_raw(const fs::path& path, const kel::RgbaBuffer& image) {
  std::ofstream out(path, std::ios::binary);
  out.write(kRawMagic, 8);
  const std::uint32_t size[2] = {image.width, image.height};
  out.write(reinterpret_cast<const char*>(size), sizeof size);
  out.write(reinterpret_cast<const char*>(image.pixels.data()),
            static_cast<std::streamsize>(image.pixels.size()));
}

std::optional<kel::RgbaBuffer> read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[8];
  std::uint32_t size[2];
  if (!in.read(magic, 8) || std::memcmp(magic, kRawMagic, 8) != 0) return std::nullopt;
  if (!in.read(reinterpret_cast<char*>(size), sizeof size)) return std::nullopt;
  kel::RgbaBuffer image{size[0], size[1], {}};
  image.pixels.resize(image.byte_size());
  if (!in.read(reinterpret_cast<char*>(image.pixels.data()),
               static_cast<std::streamsize>(image.pixels.size()))) {
    return std::nullopt;
  }
  return image;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// ---------------------------------------------------------------------------------------------
// libjpeg-turbo decodes every candidate

struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

bool decode_into(jpeg_decompress_struct& cinfo, kel::jpeg::JumpErrorManager& error,
                 const Bytes& jpeg, Decoded& out) {
  cinfo.err = kel::jpeg::jump_on_error(error);
  if (setjmp(error.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgb.data() + std::size_t{cinfo.output_scanline} * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

std::optional<Decoded> decode_jpeg(const Bytes& jpeg) {
  jpeg_decompress_struct cinfo{};
  kel::jpeg::JumpErrorManager error{};
  Decoded out;
  const bool ok = decode_into(cinfo, error, jpeg, out);
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------------------------
// SSIM of luma (Wang et al. 2004: 11x11 Gaussian window, sigma 1.5, K1 0.01, K2 0.03)

std::vector<float> luma_of_rgba(const kel::RgbaBuffer& image) {
  std::vector<float> y(std::size_t{image.width} * image.height);
  for (std::size_t i = 0; i < y.size(); ++i) {
    const std::uint8_t* p = &image.pixels[i * 4];
    y[i] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
  }
  return y;
}

std::vector<float> luma_of_rgb(const Decoded& image) {
  std::vector<float> y(std::size_t{image.width} * image.height);
  for (std::size_t i = 0; i < y.size(); ++i) {
    const std::uint8_t* p = &image.rgb[i * 3];
    y[i] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
  }
  return y;
}

// Separable Gaussian blur over the valid region: output is (w - 10) x (h - 10).
std::vector<float> blur(const std::vector<float>& in, int width, int height) {
  constexpr int kRadius = 5;
  float kernel[2 * kRadius + 1];
  float sum = 0;
  for (int i = -kRadius; i <= kRadius; ++i) {
    kernel[i + kRadius] = std::exp(-(i * i) / (2 * 1.5f * 1.5f));
    sum += kernel[i + kRadius];
  }
  for (float& k : kernel) k /= sum;
  const int out_w = width - 2 * kRadius, out_h = height - 2 * kRadius;
  std::vector<float> rows(std::size_t(out_w) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < out_w; ++x) {
      float acc = 0;
      for (int k = 0; k <= 2 * kRadius; ++k) acc += kernel[k] * in[std::size_t(y) * width + x + k];
      rows[std::size_t(y) * out_w + x] = acc;
    }
  }
  std::vector<float> out(std::size_t(out_w) * out_h);
  for (int y = 0; y < out_h; ++y) {
    for (int x = 0; x < out_w; ++x) {
      float acc = 0;
      for (int k = 0; k <= 2 * kRadius; ++k)
        acc += kernel[k] * rows[std::size_t(y + k) * out_w + x];
      out[std::size_t(y) * out_w + x] = acc;
    }
  }
  return out;
}

double ssim(const std::vector<float>& a, const std::vector<float>& b, int width, int height) {
  std::vector<float> aa(a.size()), bb(a.size()), ab(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    aa[i] = a[i] * a[i];
    bb[i] = b[i] * b[i];
    ab[i] = a[i] * b[i];
  }
  const auto mu_a = blur(a, width, height), mu_b = blur(b, width, height);
  const auto s_aa = blur(aa, width, height), s_bb = blur(bb, width, height),
             s_ab = blur(ab, width, height);
  constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  double total = 0;
  for (std::size_t i = 0; i < mu_a.size(); ++i) {
    const double ma = mu_a[i], mb = mu_b[i];
    const double va = s_aa[i] - ma * ma, vb = s_bb[i] - mb * mb, cov = s_ab[i] - ma * mb;
    total += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
  }
  return total / static_cast<double>(mu_a.size());
}

// PSNR of the chroma planes (BT.601 Cb and Cr), to see that luma is not bought with colour.
double chroma_psnr(const kel::RgbaBuffer& source, const Decoded& decoded) {
  double error = 0;
  const std::size_t n = std::size_t{source.width} * source.height;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* s = &source.pixels[i * 4];
    const std::uint8_t* d = &decoded.rgb[i * 3];
    const double dr = double(s[0]) - d[0], dg = double(s[1]) - d[1], db = double(s[2]) - d[2];
    const double cb = -0.168736 * dr - 0.331264 * dg + 0.5 * db;
    const double cr = 0.5 * dr - 0.418688 * dg - 0.081312 * db;
    error += cb * cb + cr * cr;
  }
  const double mse = error / (2.0 * static_cast<double>(n));
  return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
}

// ---------------------------------------------------------------------------------------------
// Photos

struct Photo {
  std::string name;
  kel::RgbaBuffer image;
  std::vector<float> luma;
};

std::vector<Photo> load_photos(const fs::path& dir) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".rgba") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Photo> photos;
  for (const auto& path : paths) {
    auto image = read_raw(path);
    if (!image) continue;
    Photo photo{path.stem().string(), std::move(*image), {}};
    photo.luma = luma_of_rgba(photo.image);
    photos.push_back(std::move(photo));
  }
  return photos;
}

struct Measure {
  std::size_t bytes = 0;
  double ssim = 0;
  double chroma_psnr = 0;
};

std::optional<Measure> measure(const Photo& photo, const Bytes& jpeg) {
  auto decoded = decode_jpeg(jpeg);
  if (!decoded || decoded->width != photo.image.width || decoded->height != photo.image.height) {
    return std::nullopt;
  }
  return Measure{jpeg.size(),
                 ssim(photo.luma, luma_of_rgb(*decoded), static_cast<int>(photo.image.width),
                      static_cast<int>(photo.image.height)),
                 chroma_psnr(photo.image, *decoded)};
}

// One encoder's curve on one photo, filled on demand and remembered.
class Curve {
 public:
  using Encode = std::function<Bytes(const kel::RgbaBuffer&, int)>;
  Curve(const Photo& photo, Encode encode) : photo_(photo), encode_(std::move(encode)) {}

  const Measure& at(int quality) {
    auto it = points_.find(quality);
    if (it == points_.end()) {
      auto m = measure(photo_, encode_(photo_.image, quality));
      if (!m) {
        std::cerr << photo_.name << ": encode failed at quality " << quality << "\n";
        std::exit(1);
      }
      it = points_.emplace(quality, *m).first;
    }
    return it->second;
  }

  // Bytes at `target` SSIM, interpolated in log bytes between the two qualities around it,
  // searching qualities lo..hi; nullopt when out of reach.
  std::optional<double> bytes_at(double target, int lo, int hi, double* chroma = nullptr) {
    if (at(hi).ssim < target || at(lo).ssim > target) return std::nullopt;
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
      (at(mid).ssim < target ? lo : hi) = mid;
    }
    const Measure& a = at(lo);
    const Measure& b = at(hi);
    const double t = b.ssim == a.ssim ? 1.0 : (target - a.ssim) / (b.ssim - a.ssim);
    if (chroma) *chroma = a.chroma_psnr + t * (b.chroma_psnr - a.chroma_psnr);
    return std::exp(std::log(double(a.bytes)) +
                    t * (std::log(double(b.bytes)) - std::log(double(a.bytes))));
  }

 private:
  const Photo& photo_;
  Encode encode_;
  std::map<int, Measure> points_;
};

// ---------------------------------------------------------------------------------------------
// Commands

kel::RgbaBuffer box_downscale(const kel::RgbaBuffer& image, std::uint32_t factor) {
  if (factor <= 1) return image;
  kel::RgbaBuffer out{image.width / factor, image.height / factor, {}};
  out.pixels.resize(out.byte_size());
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      for (int c = 0; c < 4; ++c) {
        unsigned sum = 0;
        for (std::uint32_t dy = 0; dy < factor; ++dy) {
          for (std::uint32_t dx = 0; dx < factor; ++dx) {
            sum +=
                image.pixels[((std::size_t(y) * factor + dy) * image.width + x * factor + dx) * 4 +
                             c];
          }
        }
        out.pixels[(std::size_t(y) * out.width + x) * 4 + c] =
            static_cast<std::uint8_t>((sum + factor * factor / 2) / (factor * factor));
      }
    }
  }
  return out;
}

int prepare(const fs::path& dir, const std::vector<std::string>& sources) {
  fs::create_directories(dir);
  std::vector<kel::RgbaBuffer> thumbs;
  for (const auto& source : sources) {
    auto decoded = kel::decode_image(source);
    if (!decoded) {
      std::cerr << source << ": " << decoded.error() << "\n";
      continue;
    }
    kel::RgbaBuffer image = std::move(decoded->image);
    kel::flatten_on_white(image);
    // Camera-size pictures come down to at most 2000 pixels a side, and JPEG originals to half
    // size at least: box averaging washes out their blocks, which would favour the encoder whose
    // grid happens to match.
    const std::uint32_t longest = std::max(image.width, image.height);
    const bool jpeg_original = decoded->format == "jpeg";
    image = box_downscale(image, std::max((longest + 1999) / 2000, jpeg_original ? 2u : 1u));
    write_raw(dir / (fs::path(source).stem().string() + ".rgba"), image);
    std::cout << fs::path(source).stem().string() << " " << image.width << "x" << image.height
              << "\n";
    thumbs.push_back(box_downscale(
        image, std::max<std::uint32_t>(1, std::max(image.width, image.height) / 240)));
  }
  // Contact sheet to check that every picture is a photograph.
  const std::uint32_t cell = 250, columns = 6;
  const std::uint32_t rows = static_cast<std::uint32_t>((thumbs.size() + columns - 1) / columns);
  kel::RgbaBuffer sheet{cell * columns, cell * std::max<std::uint32_t>(rows, 1), {}};
  sheet.pixels.assign(sheet.byte_size(), 255);
  for (std::size_t i = 0; i < thumbs.size(); ++i) {
    const auto& t = thumbs[i];
    const std::uint32_t ox = std::uint32_t(i % columns) * cell,
                        oy = std::uint32_t(i / columns) * cell;
    for (std::uint32_t y = 0; y < std::min(t.height, cell); ++y) {
      std::memcpy(&sheet.pixels[((std::size_t(oy) + y) * sheet.width + ox) * 4],
                  &t.pixels[std::size_t(y) * t.width * 4], std::min(t.width, cell) * 4);
    }
  }
  if (auto png = kel::encode_image(sheet, "png", 100, true)) write_file(dir / "contact.png", *png);
  return 0;
}

struct Options {
  kel::JpegTechniques techniques;
  std::string label = "all techniques";
  std::vector<std::string> references;  // substrings of the mozjpeg files to use; empty: all
  bool summary = false;                 // totals only
};

bool parse_options(int argc, char** argv, int first, Options& options) {
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--without" && i + 1 < argc) {
      const std::string what = argv[++i];
      if (what == "trellis")
        options.techniques.trellis = false;
      else if (what == "scans")
        options.techniques.scan_search = false;
      else if (what == "deringing")
        options.techniques.deringing = false;
      else
        return false;
      options.label += " without " + what;
    } else if (arg == "--ref" && i + 1 < argc) {
      options.references.push_back(argv[++i]);
    } else if (arg == "--summary") {
      options.summary = true;
    } else {
      return false;
    }
  }
  return true;
}

struct Reference {
  std::string file;
  int quality;
  bool full_chroma;
};

// mozjpeg.mjs writes NAME.moz420.qQQ.jpg and NAME.moz444.qQQ.jpg.
std::vector<Reference> references_of(const fs::path& dir, const std::string& name,
                                     const std::vector<std::string>& wanted) {
  std::vector<Reference> refs;
  for (const auto& entry : fs::directory_iterator(dir / "moz")) {
    const std::string file = entry.path().filename().string();
    if (!wanted.empty() && std::none_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
          return file.find(w) != std::string::npos;
        })) {
      continue;
    }
    for (const bool full : {false, true}) {
      const std::string prefix = name + (full ? ".moz444.q" : ".moz420.q");
      if (file.rfind(prefix, 0) == 0) {
        refs.push_back({entry.path().string(), std::stoi(file.substr(prefix.size())), full});
      }
    }
  }
  std::sort(refs.begin(), refs.end(), [](const Reference& a, const Reference& b) {
    return std::tie(a.full_chroma, a.quality) < std::tie(b.full_chroma, b.quality);
  });
  return refs;
}

struct Row {
  std::string photo;
  std::string sampling;
  int moz_quality = 0;
  double ssim = 0;
  double moz_bytes = 0;
  std::optional<double> kel_bytes, turbo_bytes;
  double moz_chroma = 0, kel_chroma = 0, turbo_chroma = 0;
};

// Runs work(photo index) for every photo, on as many threads as the machine has.
void for_each_photo(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  const unsigned thread_count = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < thread_count; ++i) {
    threads.emplace_back([&] {
      for (std::size_t p; (p = next++) < count;) work(p);
    });
  }
  for (auto& t : threads) t.join();
}

int compare(const fs::path& dir, const Options& options) {
  const std::vector<Photo> photos = load_photos(dir);
  std::vector<std::vector<Row>> rows(photos.size());
  for_each_photo(photos.size(), [&](std::size_t p) {
    const Photo& photo = photos[p];
    Curve kel_curve(photo, [&](const kel::RgbaBuffer& image, int q) {
      auto bytes = kel::encode_jpeg(image, static_cast<std::uint8_t>(q), options.techniques);
      return bytes ? *bytes : Bytes{};
    });
    Curve turbo_curve(photo, kel::test::plain_libjpeg);
    for (const Reference& ref : references_of(dir, photo.name, options.references)) {
      const auto moz = measure(photo, read_file(ref.file));
      if (!moz) continue;
      Row row{photo.name,
              ref.full_chroma ? "4:4:4" : "4:2:0",
              ref.quality,
              moz->ssim,
              double(moz->bytes),
              {},
              {},
              moz->chroma_psnr,
              0};
      const int lo = ref.full_chroma ? 90 : 5, hi = ref.full_chroma ? 100 : 89;
      row.kel_bytes = kel_curve.bytes_at(moz->ssim, lo, hi, &row.kel_chroma);
      row.turbo_bytes = turbo_curve.bytes_at(moz->ssim, lo, hi, &row.turbo_chroma);
      rows[p].push_back(row);
    }
  });

  std::printf("%s\n", options.label.c_str());
  if (!options.summary)
    std::printf("%-20s %-5s %4s %7s %9s %9s %9s %8s %8s %7s %7s %7s\n", "photo", "chroma", "mozQ",
                "SSIM-Y", "mozjpeg", "kelvanto", "turbo", "kel/moz", "kel/tur", "Cmoz", "Ckel",
                "Ctur");
  std::map<std::string, std::array<double, 7>> totals;  // per sampling and mozQ
  for (const auto& photo_rows : rows) {
    for (const Row& r : photo_rows) {
      auto ratio = [](std::optional<double> a, double b) {
        return a ? std::to_string(*a / b).substr(0, 6) : std::string("n/a");
      };
      if (!options.summary)
        std::printf("%-20s %-5s %4d %7.4f %9.0f %9.0f %9.0f %8s %8s %7.2f %7.2f %7.2f\n",
                    r.photo.c_str(), r.sampling.c_str(), r.moz_quality, r.ssim, r.moz_bytes,
                    r.kel_bytes.value_or(0), r.turbo_bytes.value_or(0),
                    ratio(r.kel_bytes, r.moz_bytes).c_str(),
                    r.turbo_bytes ? ratio(r.kel_bytes, *r.turbo_bytes).c_str() : "n/a",
                    r.moz_chroma, r.kel_chroma, r.turbo_chroma);
      if (r.kel_bytes && r.turbo_bytes) {
        auto& t = totals[r.sampling + " q" + std::to_string(r.moz_quality)];
        t[0] += r.moz_bytes;
        t[1] += *r.kel_bytes;
        t[2] += *r.turbo_bytes;
        t[3] += r.moz_chroma;
        t[4] += r.kel_chroma;
        t[5] += r.turbo_chroma;
        t[6] += 1;
      }
    }
  }
  std::printf("\n%-14s %11s %11s %11s %8s %8s %8s %6s %6s %6s\n", "total", "mozjpeg", "kelvanto",
              "turbo", "kel/moz", "kel/tur", "moz/tur", "Cmoz", "Ckel", "Ctur");
  std::array<double, 7> all{};
  auto print = [](const std::string& key, const std::array<double, 7>& t) {
    std::printf("%-14s %11.0f %11.0f %11.0f %8.4f %8.4f %8.4f %6.2f %6.2f %6.2f\n", key.c_str(),
                t[0], t[1], t[2], t[1] / t[0], t[1] / t[2], t[0] / t[2], t[3] / t[6], t[4] / t[6],
                t[5] / t[6]);
  };
  for (const auto& [key, t] : totals) {
    print(key, t);
    for (int i = 0; i < 7; ++i) all[i] += t[i];
  }
  print("all", all);
  return 0;
}

// Output size must grow with quality for the target-size search to converge. Equal sizes at
// neighbouring qualities are harmless; a smaller file at a higher quality is reported, for our
// encoder and for plain libjpeg-turbo.
int monotonic(const fs::path& dir, const Options& options) {
  const std::vector<Photo> photos = load_photos(dir);
  std::vector<std::string> reports(photos.size());
  std::vector<std::array<int, 2>> failures(photos.size());
  for_each_photo(photos.size(), [&](std::size_t p) {
    const Photo& photo = photos[p];
    std::size_t previous[2] = {0, 0};
    for (int q = 1; q <= 100; ++q) {
      auto ours = kel::encode_jpeg(photo.image, static_cast<std::uint8_t>(q), options.techniques);
      const std::size_t sizes[2] = {ours ? ours->size() : 0,
                                    kel::test::plain_libjpeg(photo.image, q).size()};
      for (int e = 0; e < 2; ++e) {
        if (sizes[e] < previous[e]) {
          reports[p] += (e == 0 ? "kelvanto " : "turbo ") + photo.name + ": quality " +
                        std::to_string(q) + " gives " + std::to_string(sizes[e]) +
                        " bytes, quality " + std::to_string(q - 1) + " gave " +
                        std::to_string(previous[e]) + "\n";
          ++failures[p][e];
        }
        previous[e] = sizes[e];
      }
    }
  });
  int total[2] = {0, 0};
  for (std::size_t p = 0; p < photos.size(); ++p) {
    std::fputs(reports[p].c_str(), stdout);
    for (int e = 0; e < 2; ++e) total[e] += failures[p][e];
  }
  std::printf("decreases over %zu photos, qualities 1..100: kelvanto %d, turbo %d\n", photos.size(),
              total[0], total[1]);
  return total[0] == 0 ? 0 : 1;
}

// Bytes and SSIM-Y of one photo at a few qualities, for a quick look while tuning.
int probe(const fs::path& dir, const std::string& name, const Options& options) {
  for (const Photo& photo : load_photos(dir)) {
    if (photo.name != name) continue;
    for (int q : {30, 50, 75, 85, 95}) {
      auto ours = kel::encode_jpeg(photo.image, static_cast<std::uint8_t>(q), options.techniques);
      const auto a = measure(photo, *ours);
      const auto b = measure(photo, kel::test::plain_libjpeg(photo.image, q));
      std::printf("q%d  kelvanto %zu bytes SSIM %.4f   turbo %zu bytes SSIM %.4f\n", q, a->bytes,
                  a->ssim, b->bytes, b->ssim);
    }
  }
  return 0;
}

// Encoding time against plain libjpeg-turbo, photo by photo (the Google Benchmark case in
// encoders_bench.cpp is the reference; this shows the spread over real pictures).
int timing(const fs::path& dir, const Options& options, int quality) {
  double total_kel = 0, total_turbo = 0;
  for (const Photo& photo : load_photos(dir)) {
    // Thread CPU time: other work on the machine stretches wall time, not this.
    auto cpu_now = [] {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    auto best_of = [&](auto&& run) {
      double best = 1e30;
      for (int i = 0; i < 7; ++i) {
        const double start = cpu_now();
        run();
        best = std::min(best, cpu_now() - start);
      }
      return best;
    };
    const double kel = best_of([&] {
      (void)kel::encode_jpeg(photo.image, static_cast<std::uint8_t>(quality), options.techniques);
    });
    const double turbo = best_of([&] { (void)kel::test::plain_libjpeg(photo.image, quality); });
    std::printf("%-20s %8.1f ms %8.1f ms  x%.2f\n", photo.name.c_str(), kel * 1e3, turbo * 1e3,
                kel / turbo);
    total_kel += kel;
    total_turbo += turbo;
  }
  std::printf("%-20s %8.1f ms %8.1f ms  x%.2f\n", "all", total_kel * 1e3, total_turbo * 1e3,
              total_kel / total_turbo);
  return 0;
}

// Encodes every photo `times` times with one encoder, for perf stat's cycle counts.
int repeat(const fs::path& dir, const std::string& encoder, int quality, int times) {
  const std::vector<Photo> photos = load_photos(dir);
  std::size_t bytes = 0;
  for (int i = 0; i < times; ++i) {
    for (const Photo& photo : photos) {
      if (encoder == "plain") {
        bytes += kel::test::plain_libjpeg(photo.image, quality).size();
      } else {
        bytes += kel::encode_jpeg(photo.image, static_cast<std::uint8_t>(quality))->size();
      }
    }
  }
  std::printf("%zu bytes\n", bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "repeat") {
    return repeat(argv[2], argv[3], std::stoi(argv[4]), std::stoi(argv[5]));
  }
  if (argc >= 4 && std::string(argv[1]) == "timing") {
    Options options;
    if (!parse_options(argc, argv, 4, options)) return 2;
    return timing(argv[2], options, std::stoi(argv[3]));
  }
  if (argc >= 4 && std::string(argv[1]) == "probe") {
    Options options;
    if (!parse_options(argc, argv, 4, options)) return 2;
    return probe(argv[2], argv[3], options);
  }
  if (argc >= 3 && std::string(argv[1]) == "prepare") {
    return prepare(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  }
  Options options;
  if (argc >= 3 && parse_options(argc, argv, 3, options)) {
    if (std::string(argv[1]) == "compare") return compare(argv[2], options);
    if (std::string(argv[1]) == "monotonic") return monotonic(argv[2], options);
  }
  std::cerr << "usage: kel_jpeg_compare prepare DIR PHOTO... | compare DIR [--without T]... "
               "| monotonic DIR | timing DIR QUALITY | probe DIR NAME\n";
  return 2;
}
