/*
 * Supports the photo comparison. It stores prepared photos as raw files made of an 8-byte tag,
 * width and height as native 32-bit integers, and RGBA pixels, then loads them back sorted by name
 * with their luma precomputed. It also decodes JPEG bytes to RGB through libjpeg, recovering from
 * errors by setjmp, and scores two luma planes of equal size with single-scale SSIM.
 * for_each_photo spreads per-photo work over a pool of threads.
 */
#include "photos.hpp"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <thread>

#include "codec/jpeg/jump_error.hpp"

namespace fs = std::filesystem;

namespace kel::bench {
namespace {

constexpr char kRawMagic[8] = {'K', 'E', 'L', 'R', 'G', 'B', 'A', '1'};

// Errors inside libjpeg jump back to the setjmp and return false. The error handler must be
// installed before jpeg_create_decompress. The caller destroys cinfo on either outcome.
bool decode_into(jpeg_decompress_struct& cinfo, jpeg::JumpErrorManager& error, const Bytes& jpeg,
                 Decoded& out) {
  cinfo.err = jpeg::jump_on_error(error);
  if (setjmp(error.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Requesting RGB output makes grayscale and colour JPEGs alike decode to 3 bytes per pixel.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each scanline is written straight to its row in the row-major buffer.
    JSAMPROW row = out.rgb.data() + std::size_t{cinfo.output_scanline} * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

// BT.601 luma of interleaved pixels whose first three channels are R, G, B.
std::vector<float> luma_of(const std::uint8_t* pixels, std::size_t count, int channels) {
  std::vector<float> y(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = pixels + i * channels;
    // The weights sum to 1, so white maps to about 255. The channels stride lets the same loop
    // read RGBA (4) and RGB (3).
    y[i] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
  }
  return y;
}

// Separable Gaussian blur over the valid region: output is (w - 10) x (h - 10).
std::vector<float> blur(const std::vector<float>& in, int width, int height) {
  // The kernel has sigma 1.5, is cut off at radius 5 (11 taps), and is normalised to sum to 1.
  constexpr int kRadius = 5;
  float kernel[2 * kRadius + 1];
  float sum = 0;
  for (int i = -kRadius; i <= kRadius; ++i) {
    kernel[i + kRadius] = std::exp(-(i * i) / (2 * 1.5f * 1.5f));
    sum += kernel[i + kRadius];
  }
  for (float& k : kernel) k /= sum;
  // Only the valid region is kept. A 100x80 input gives 90x70, so inputs need more than 10 pixels
  // a side.
  const int out_w = width - 2 * kRadius, out_h = height - 2 * kRadius;
  // The horizontal pass keeps every row, so the vertical pass can read the 11 rows each output
  // pixel needs.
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

}  // namespace

void write_raw(const fs::path& path, const RgbaBuffer& image) {
  std::ofstream out(path, std::ios::binary);
  out.write(kRawMagic, 8);
  const std::uint32_t size[2] = {image.width, image.height};
  out.write(reinterpret_cast<const char*>(size), sizeof size);
  out.write(reinterpret_cast<const char*>(image.pixels.data()),
            static_cast<std::streamsize>(image.pixels.size()));
}

std::optional<RgbaBuffer> read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[8];
  std::uint32_t size[2];
  // A wrong tag, a short header or truncated pixel data all give nullopt.
  if (!in.read(magic, 8) || std::memcmp(magic, kRawMagic, 8) != 0) return std::nullopt;
  if (!in.read(reinterpret_cast<char*>(size), sizeof size)) return std::nullopt;
  RgbaBuffer image{size[0], size[1], {}};
  image.pixels.resize(image.byte_size());
  if (!in.read(reinterpret_cast<char*>(image.pixels.data()),
               static_cast<std::streamsize>(image.pixels.size()))) {
    return std::nullopt;
  }
  return image;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives empty bytes.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::optional<Decoded> decode_jpeg(const Bytes& jpeg) {
  jpeg_decompress_struct cinfo{};
  jpeg::JumpErrorManager error{};
  Decoded out;
  const bool ok = decode_into(cinfo, error, jpeg, out);
  // Runs on the success path and after a longjmp alike, so libjpeg's memory is released either
  // way.
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return std::nullopt;
  return out;
}

std::vector<Photo> load_photos(const fs::path& dir, const std::vector<std::string>& only) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".rgba") continue;
    const std::string name = entry.path().stem().string();
    // An empty only list keeps every .rgba file. Otherwise names are matched on the file stem.
    if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
    paths.push_back(entry.path());
  }
  // Sorting fixes the photo order, which directory listing does not guarantee.
  std::sort(paths.begin(), paths.end());
  std::vector<Photo> photos;
  for (const auto& path : paths) {
    auto image = read_raw(path);
    // A file that fails to read is skipped without notice.
    if (!image) continue;
    Photo photo{path.stem().string(), std::move(*image), {}};
    photo.luma =
        luma_of(photo.image.pixels.data(), std::size_t{photo.image.width} * photo.image.height, 4);
    photos.push_back(std::move(photo));
  }
  return photos;
}

std::vector<float> luma_of_rgb(const Decoded& image) {
  return luma_of(image.rgb.data(), std::size_t{image.width} * image.height, 3);
}

double ssim(const std::vector<float>& a, const std::vector<float>& b, int width, int height) {
  // These squares and products are blurred into local second moments, so that variance is E[a²] −
  // E[a]² and covariance is E[ab] − E[a]E[b].
  std::vector<float> aa(a.size()), bb(a.size()), ab(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    aa[i] = a[i] * a[i];
    bb[i] = b[i] * b[i];
    ab[i] = a[i] * b[i];
  }
  const auto mu_a = blur(a, width, height), mu_b = blur(b, width, height);
  const auto s_aa = blur(aa, width, height), s_bb = blur(bb, width, height),
             s_ab = blur(ab, width, height);
  // These are the usual SSIM constants for 8-bit range: c1 = 6.5025 and c2 = 58.5225.
  constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  double total = 0;
  for (std::size_t i = 0; i < mu_a.size(); ++i) {
    const double ma = mu_a[i], mb = mu_b[i];
    const double va = s_aa[i] - ma * ma, vb = s_bb[i] - mb * mb, cov = s_ab[i] - ma * mb;
    total += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
  }
  // The result is the mean of the local SSIM map over the valid region, and identical planes give
  // 1.
  return total / static_cast<double>(mu_a.size());
}

void for_each_photo(std::size_t count, const std::function<void(std::size_t)>& work,
                    unsigned threads) {
  // Threads claim indices from one shared atomic counter until it passes count. Each index is
  // handed out exactly once, in no fixed order, so work should write only to its own slot.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  // A threads value of 0 means one thread per hardware thread, and at least one when that number
  // is unknown.
  const unsigned thread_count =
      threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < thread_count; ++i) {
    pool.emplace_back([&] {
      for (std::size_t p; (p = next++) < count;) work(p);
    });
  }
  // Returns only after every index has been processed.
  for (auto& t : pool) t.join();
}

}  // namespace kel::bench
