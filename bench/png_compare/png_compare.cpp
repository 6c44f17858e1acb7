// PNG bytes and CPU time: the program's PNG encoder against optipng on the same pixels.
//
//   kel_png_compare shrink IN OUT.png LONGEST      decode IN, shrink (Lanczos3), plain RGBA PNG
//   kel_png_compare compare SET_DIR WORK_DIR [--runs N] [--quality Q] [--only TEXT] [--zopfli]
//                           [--without unfiltered|trial|lightness-order|near-optimal]...
//
// SET_DIR holds photo/ and graphic/ folders of images. For every image:
//   lossless: ours against `optipng -o2 -nc -nb -np` (held to 8-bit RGBA) on a plain RGBA PNG of
//             the same pixels;
//   palette:  ours at quality Q against our own palette and indices written plainly and passed
//             through `optipng -o2` (and, with --zopfli, `zopflipng`); CPU time against
//             `pngquant --speed 3` + `optipng -o2`.
// CPU time is user + system, the best of N runs. Yardstick results are cached in WORK_DIR.
// run.sh builds the tool and runs it. Images stay outside the repository.
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/atomic_write.hpp"
#include "base/file_io.hpp"
#include "codec/decode.hpp"
#include "codec/encode.hpp"
#include "codec/encoders.hpp"
#include "codec/png_techniques.hpp"
#include "codec/resample.hpp"

// Passed to posix_spawnp, so each tool inherits this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& path) {
  // Reads the whole file up to a 4 GiB limit. Any result other than the bytes becomes an
  // exception.
  auto read = kel::read_whole_file(path.string(), std::uint64_t{1} << 32);
  if (auto* bytes = std::get_if<Bytes>(&read)) return std::move(*bytes);
  throw std::runtime_error("cannot read " + path.string());
}

void write_file(const fs::path& path, const Bytes& bytes) {
  if (const auto written = kel::write_file_atomically(path.string(), bytes); !written) {
    throw std::runtime_error(written.error());
  }
}

// ---------------------------------------------------------------------------------------------
// Plain PNG files (libpng, no filtering, no compression): the yardsticks' inputs

struct PaletteImage {
  std::uint32_t width = 0, height = 0;
  std::vector<png_color> colors;
  std::vector<png_byte> alphas;  // empty when there is no tRNS
  Bytes indices;
};

// Writes an uncompressed, unfiltered PNG, so that every yardstick starts from the same input.
// stride is the number of bytes from one row to the next: width * 4 for RGBA and width for palette
// indices. libpng reports errors by jumping back to the setjmp, which frees its structures, closes
// the file and throws.
void write_plain_png(const fs::path& path, std::uint32_t width, std::uint32_t height,
                     int color_type, const std::uint8_t* pixels, std::size_t stride,
                     const PaletteImage* palette) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw std::runtime_error("libpng failed on " + path.string());
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 0);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  if (palette) {
    png_set_PLTE(png, info, palette->colors.data(), static_cast<int>(palette->colors.size()));
    // tRNS is written only when the palette carries alphas.
    if (!palette->alphas.empty()) {
      png_set_tRNS(png, info, palette->alphas.data(), static_cast<int>(palette->alphas.size()),
                   nullptr);
    }
  }
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, pixels + y * stride);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

void write_plain_rgba(const fs::path& path, const kel::RgbaBuffer& image) {
  write_plain_png(path, image.width, image.height, PNG_COLOR_TYPE_RGBA, image.pixels.data(),
                  std::size_t{image.width} * 4, nullptr);
}

// False when decoding failed. Otherwise the RGBA bytes must match exactly.
bool same_pixels(const std::optional<Bytes>& decoded, const kel::RgbaBuffer& image) {
  return decoded && std::ranges::equal(*decoded, image.pixels);
}

// Pixels of any PNG as RGBA, through libpng's simplified reader.
std::optional<Bytes> decode_rgba(const Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Bytes rgba(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!ok) return std::nullopt;
  return rgba;
}

struct MemoryReader {
  const Bytes* bytes;
  std::size_t at;
};

// libpng's read callback. png_error does not return but jumps to the setjmp in read_palette_png.
// The remaining count is computed first, so the comparison cannot wrap.
void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (reader->bytes->size() - reader->at < length) png_error(png, "cut short");
  std::memcpy(out, reader->bytes->data() + reader->at, length);
  reader->at += length;
}

// An 8-bit palette PNG as it is stored: palette, transparency and one index per pixel.
std::optional<PaletteImage> read_palette_png(const Bytes& file) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{&file, 0};
  PaletteImage out;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &reader, read_from_memory);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE ||
      png_get_bit_depth(png, info) != 8) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  png_colorp colors = nullptr;
  int count = 0;
  png_get_PLTE(png, info, &colors, &count);
  out.colors.assign(colors, colors + count);
  png_bytep alphas = nullptr;
  int alpha_count = 0;
  if (png_get_tRNS(png, info, &alphas, &alpha_count, nullptr)) {
    out.alphas.assign(alphas, alphas + alpha_count);
  }
  // At 8-bit palette depth, each row holds exactly width index bytes.
  png_bytepp rows = png_get_rows(png, info);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    out.indices.insert(out.indices.end(), rows[y], rows[y] + out.width);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

// ---------------------------------------------------------------------------------------------
// CPU time

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs a tool and gives its user + system CPU seconds (all its threads).
double run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // zopflipng reports on standard output; the table keeps it for itself.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (started != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) {
    throw std::runtime_error(argv[0] + " did not finish");
  }
  // pngquant answers 98/99 when it declines on quality; neither is used here.
  if (WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <class Job>
double best_cpu_of(int runs, Job&& job) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, job());
  return best;
}

// ---------------------------------------------------------------------------------------------
// Yardsticks, cached by name in WORK_DIR

struct Measure {
  std::uint64_t bytes = 0;
  double cpu = 0;
};

// When the file parses as bytes and CPU, it is returned without calling make. The stored result
// stays in use, whatever the options, until its file is removed.
template <class Make>
Measure cached(const fs::path& path, Make&& make) {
  {
    std::ifstream in(path);
    Measure m;
    if (in >> m.bytes >> m.cpu) return m;
  }
  const Measure m = make();
  std::ofstream(path) << m.bytes << ' ' << m.cpu << '\n';
  return m;
}

// ---------------------------------------------------------------------------------------------
// Comparison

struct Options {
  int runs = 3;
  int quality = 78;
  std::string only;
  bool zopfli = false;
  kel::PngTechniques techniques;
};

struct Row {
  std::string group, name;
  std::uint32_t width = 0, height = 0;
  // The two Measures under Lossless and Palette pair each of our results with its yardstick.
  Measure ours_lossless, optipng_lossless;
  Measure ours_palette, optipng_palette, pngquant_optipng;
  // Stays 0 unless --zopfli was given.
  std::uint64_t zopfli_palette = 0;
};

struct Totals {
  double ours_l = 0, opt_l = 0, cpu_ours_l = 0, cpu_opt_l = 0;
  double ours_p = 0, opt_p = 0, zop_p = 0, cpu_ours_p = 0, cpu_opt_p = 0;
  double worst_l = 0, worst_p = 0;
  int count = 0;

  // The totals are sums, so the printed ratios are ratios of sums, while worst_l and worst_p keep
  // the largest per-image byte ratio. The palette CPU is set against pngquant plus optipng, but
  // the palette bytes against optipng on our own palette.
  void add(const Row& r) {
    ours_l += r.ours_lossless.bytes;
    opt_l += r.optipng_lossless.bytes;
    cpu_ours_l += r.ours_lossless.cpu;
    cpu_opt_l += r.optipng_lossless.cpu;
    ours_p += r.ours_palette.bytes;
    opt_p += r.optipng_palette.bytes;
    zop_p += r.zopfli_palette;
    cpu_ours_p += r.ours_palette.cpu;
    cpu_opt_p += r.pngquant_optipng.cpu;
    worst_l = std::max(worst_l, double(r.ours_lossless.bytes) / r.optipng_lossless.bytes);
    worst_p = std::max(worst_p, double(r.ours_palette.bytes) / r.optipng_palette.bytes);
    ++count;
  }
};

void print_header() {
  std::printf("%-8s %-28s %11s | %10s %10s %6s %7s %7s %5s | %9s %9s %6s %6s %6s %5s\n", "class",
              "image", "size", "lossless", "optipng", "bytes", "cpu", "opt cpu", "cpu", "palette",
              "q+optipng", "bytes", "zopfli", "cpu", "cpu");
}

void print_row(const Row& r) {
  // 0 when zopflipng was not run.
  const double zopfli_ratio =
      r.zopfli_palette ? double(r.ours_palette.bytes) / r.zopfli_palette : 0.0;
  std::printf(
      "%-8s %-28s %5ux%-5u | %10llu %10llu %6.3f %6.2fs %6.2fs %5.2f | %9llu %9llu %6.3f %6.3f "
      "%5.2fs %5.2f\n",
      r.group.c_str(), r.name.substr(0, 28).c_str(), r.width, r.height,
      static_cast<unsigned long long>(r.ours_lossless.bytes),
      static_cast<unsigned long long>(r.optipng_lossless.bytes),
      double(r.ours_lossless.bytes) / r.optipng_lossless.bytes, r.ours_lossless.cpu,
      r.optipng_lossless.cpu, r.ours_lossless.cpu / r.optipng_lossless.cpu,
      static_cast<unsigned long long>(r.ours_palette.bytes),
      static_cast<unsigned long long>(r.optipng_palette.bytes),
      double(r.ours_palette.bytes) / r.optipng_palette.bytes, zopfli_ratio, r.ours_palette.cpu,
      r.ours_palette.cpu / r.pngquant_optipng.cpu);
}

void print_totals(const std::string& label, const Totals& t) {
  std::printf(
      "%-8s %-28s %11s | lossless bytes %.4f (worst %.3f), cpu %.2fx (%.1fs vs %.1fs) | palette "
      "bytes %.4f (worst %.3f)",
      label.c_str(), ("total of " + std::to_string(t.count)).c_str(), "", t.ours_l / t.opt_l,
      t.worst_l, t.cpu_ours_l / t.cpu_opt_l, t.cpu_ours_l, t.cpu_opt_l, t.ours_p / t.opt_p,
      t.worst_p);
  if (t.zop_p > 0) std::printf(", vs zopflipng %.4f", t.ours_p / t.zop_p);
  std::printf(", cpu %.2fx of pngquant+optipng\n", t.cpu_ours_p / t.cpu_opt_p);
}

// Decodes the source, then measures lossless and palette output. Each output of ours is written to
// WORK_DIR/ours and checked against the source or yardstick pixels. The yardsticks run only when
// their .txt cache is missing. Any mismatch or tool failure throws, which ends the whole
// comparison.
Row compare_one(const std::string& group, const fs::path& source, const fs::path& work,
                const Options& options) {
  Row row;
  row.group = group;
  row.name = source.stem().string();
  auto decoded = kel::decode_image(source.string());
  if (!decoded) throw std::runtime_error(source.string() + ": " + decoded.error());
  const kel::RgbaBuffer& image = decoded->image;
  row.width = image.width;
  row.height = image.height;

  const std::string key = group + "-" + row.name;
  const fs::path plain = work / "in" / (key + ".png");
  // Written once and reused by later runs and by pngquant below.
  if (!fs::exists(plain)) write_plain_rgba(plain, image);

  // Lossless.
  Bytes ours;
  row.ours_lossless.cpu = best_cpu_of(options.runs, [&] {
    const double start = process_cpu_seconds();
    // Quality 100 with the flag set must decode to the source pixels exactly, or the run stops.
    auto png = kel::encode_png(image, 100, true, options.techniques);
    const double spent = process_cpu_seconds() - start;
    if (!png) throw std::runtime_error(png.error());
    ours = std::move(*png);
    return spent;
  });
  row.ours_lossless.bytes = ours.size();
  write_file(work / "ours" / (key + ".png"), ours);
  if (!same_pixels(decode_rgba(ours), image))
    throw std::runtime_error(key + ": lossless pixels differ");

  const fs::path optimised = work / "optipng" / (key + ".png");
  row.optipng_lossless = cached(work / "optipng" / (key + ".txt"), [&] {
    Measure m;
    m.cpu = best_cpu_of(options.runs, [&] {
      return run_tool({"optipng", "-quiet", "-o2", "-nc", "-nb", "-np", "-force", "-clobber",
                       "-out", optimised.string(), plain.string()});
    });
    m.bytes = fs::file_size(optimised);
    if (!same_pixels(decode_rgba(read_file(optimised)), image)) {
      throw std::runtime_error(key + ": optipng pixels differ");
    }
    return m;
  });

  // Palette.
  const std::string q = std::to_string(options.quality);
  // The quality is part of the palette key, so results for different --quality values are cached
  // apart.
  const std::string pkey = key + "-q" + q;
  Bytes palette_png;
  row.ours_palette.cpu = best_cpu_of(options.runs, [&] {
    const double start = process_cpu_seconds();
    auto png =
        kel::encode_png(image, kel::clamp_quality(static_cast<std::uint8_t>(options.quality)),
                        false, options.techniques);
    const double spent = process_cpu_seconds() - start;
    if (!png) throw std::runtime_error(png.error());
    palette_png = std::move(*png);
    return spent;
  });
  row.ours_palette.bytes = palette_png.size();
  write_file(work / "ours" / (pkey + ".png"), palette_png);
  const auto ours_pixels = decode_rgba(palette_png);
  if (!ours_pixels) throw std::runtime_error(pkey + ": palette output does not decode");

  // The same palette and indices, in the quantiser's own order and written plainly, are the
  // optimisers' input. The quantiser is deterministic, so the cached results stay valid while
  // only the writer changes.
  const fs::path plain_palette = work / "in" / (pkey + ".png");
  if (!fs::exists(plain_palette)) {
    kel::PngTechniques quantiser_order;
    quantiser_order.lightness_order = false;
    auto as_quantised =
        kel::encode_png(image, kel::clamp_quality(static_cast<std::uint8_t>(options.quality)),
                        false, quantiser_order);
    if (!as_quantised) throw std::runtime_error(as_quantised.error());
    const auto stored = read_palette_png(*as_quantised);
    if (!stored) throw std::runtime_error(pkey + ": not an 8-bit palette PNG");
    // The stride is width because each pixel is one index byte.
    write_plain_png(plain_palette, stored->width, stored->height, PNG_COLOR_TYPE_PALETTE,
                    stored->indices.data(), stored->width, &*stored);
  }
  const fs::path palette_optimised = work / "optipng" / (pkey + ".png");
  row.optipng_palette = cached(work / "optipng" / (pkey + ".txt"), [&] {
    Measure m;
    m.cpu = best_cpu_of(options.runs, [&] {
      return run_tool({"optipng", "-quiet", "-o2", "-force", "-clobber", "-out",
                       palette_optimised.string(), plain_palette.string()});
    });
    m.bytes = fs::file_size(palette_optimised);
    return m;
  });
  // Compares with our lightness-ordered output, so a mismatch means either optipng or our
  // reordering changed the pixels.
  if (decode_rgba(read_file(palette_optimised)) != ours_pixels) {
    throw std::runtime_error(pkey + ": optipng palette pixels differ from ours");
  }
  const fs::path quantised = work / "pngquant" / (pkey + ".png");
  const fs::path quantised_optimised = work / "pngquant" / (pkey + ".opt.png");
  row.pngquant_optipng = cached(work / "pngquant" / (pkey + ".txt"), [&] {
    Measure m;
    m.cpu = best_cpu_of(options.runs, [&] {
      // pngquant is given our palette size for the quality, so both quantisers target the same
      // colour count. Each run times pngquant and optipng together, and the best combined time is
      // kept.
      const double quantise = run_tool(
          {"pngquant", "--speed", "3", "--floyd=0.6", "--force", "--output", quantised.string(),
           std::to_string(kel::palette_size_for_quality(
               kel::clamp_quality(static_cast<std::uint8_t>(options.quality)))),
           "--", plain.string()});
      return quantise + run_tool({"optipng", "-quiet", "-o2", "-force", "-clobber", "-out",
                                  quantised_optimised.string(), quantised.string()});
    });
    m.bytes = fs::file_size(quantised_optimised);
    return m;
  });
  if (options.zopfli) {
    const fs::path zopfli = work / "zopflipng" / (pkey + ".png");
    row.zopfli_palette =
        cached(work / "zopflipng" / (pkey + ".txt"), [&] {
          Measure m;
          // Runs once rather than best of N. Only its bytes go into the row.
          m.cpu = run_tool({"zopflipng", "-y", plain_palette.string(), zopfli.string()});
          m.bytes = fs::file_size(zopfli);
          return m;
        }).bytes;
  }
  return row;
}

int compare(const fs::path& set, const fs::path& work, const Options& options) {
  // Made up front, since every later write goes into one of these folders.
  for (const char* dir : {"in", "ours", "optipng", "pngquant", "zopflipng"}) {
    fs::create_directories(work / dir);
  }
  print_header();
  Totals all;
  // The groups always run in this order. Files are sorted by path, and --only keeps names that
  // contain the text anywhere.
  for (const std::string group : {"photo", "graphic"}) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(set / group)) {
      if (entry.is_regular_file() &&
          (options.only.empty() ||
           entry.path().filename().string().find(options.only) != std::string::npos)) {
        files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
    Totals totals;
    for (const auto& file : files) {
      const Row row = compare_one(group, file, work, options);
      print_row(row);
      std::fflush(stdout);
      totals.add(row);
      all.add(row);
    }
    // A group's total is printed only when it had files, while the overall total is always
    // printed.
    if (totals.count) print_totals(group, totals);
  }
  print_totals("all", all);
  return 0;
}

// Only shrinks; images already within the limit are written at their own size. The aspect ratio is
// kept and each side is at least 1 pixel. For example, 6000 x 4000 with longest 2000 gives 2000 x
// 1333, since 4000 * 2000 / 6000 = 1333.3 rounds to 1333.
int shrink(const fs::path& in, const fs::path& out, std::uint32_t longest) {
  auto decoded = kel::decode_image(in.string());
  if (!decoded) {
    std::cerr << in << ": " << decoded.error() << '\n';
    return 1;
  }
  kel::RgbaBuffer image = std::move(decoded->image);
  const std::uint32_t side = std::max(image.width, image.height);
  if (side > longest) {
    const auto scale = [&](std::uint32_t v) {
      return std::max<std::uint32_t>(
          1, static_cast<std::uint32_t>(std::llround(double(v) * longest / side)));
    };
    image = kel::resize_lanczos3(image, scale(image.width), scale(image.height));
  }
  write_plain_rgba(out, image);
  return 0;
}

}  // namespace

// Any exception, including a non-numeric argument to std::stoi, gives exit status 1. An
// unrecognised command prints the usage and gives 2.
int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "shrink") {
      return shrink(args[1], args[2], static_cast<std::uint32_t>(std::stoul(args[3])));
    }
    if (args.size() >= 3 && args[0] == "compare") {
      Options options;
      for (std::size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size()) {
          options.runs = std::stoi(args[++i]);
        } else if (args[i] == "--quality" && i + 1 < args.size()) {
          options.quality = std::stoi(args[++i]);
        } else if (args[i] == "--only" && i + 1 < args.size()) {
          options.only = args[++i];
        } else if (args[i] == "--zopfli") {
          options.zopfli = true;
        } else if (args[i] == "--without" && i + 1 < args.size()) {
          const std::string& what = args[++i];
          // Maps the technique name to its flag. An unknown name is left as nullptr and rejected
          // below.
          bool* technique = what == "unfiltered"        ? &options.techniques.unfiltered
                            : what == "trial"           ? &options.techniques.trial
                            : what == "near-optimal"    ? &options.techniques.near_optimal
                            : what == "lightness-order" ? &options.techniques.lightness_order
                                                        : nullptr;
          if (!technique) throw std::runtime_error("unknown technique " + what);
          *technique = false;
        } else {
          throw std::runtime_error("unknown option " + args[i]);
        }
      }
      return compare(args[1], args[2], options);
    }
    std::cerr << "usage: kel_png_compare shrink IN OUT.png LONGEST\n"
                 "       kel_png_compare compare SET_DIR WORK_DIR [--runs N] [--quality Q] "
                 "[--only TEXT] [--zopfli]\n"
                 "           [--without unfiltered|trial|lightness-order|near-optimal]...\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kel_png_compare: " << e.what() << '\n';
    return 1;
  }
}
