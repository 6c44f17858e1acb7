// Benchmark only: the program's JPEG encoder against mozjpeg (encoded beforehand by mozjpeg.mjs)
// and plain progressive libjpeg-turbo, on real photographs.
//
//   kel_jpeg_compare prepare WORK_DIR PHOTO...   photos to WORK_DIR/NAME.rgba (+ contact sheet)
//   kel_jpeg_compare qualities                   the sweep's qualities, for mozjpeg.mjs
//   node mozjpeg.mjs WORK_DIR QUALITIES          mozjpeg references into WORK_DIR/moz/
//   kel_jpeg_compare sweep WORK_DIR [--without TECHNIQUE]... [--only NAME,...]
//                    [--no-butteraugli] [--detail] [--threads N]
//   kel_jpeg_compare monotonic WORK_DIR          output size over qualities 1..100
//   kel_jpeg_compare timing WORK_DIR QUALITY     encoding CPU time against libjpeg-turbo
//
// run.sh does them in turn. Photos stay outside the repository.
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "codec/decode.hpp"
#include "codec/encode.hpp"
#include "codec/encode_jpeg.hpp"
#include "codec/jpeg/techniques.hpp"
#include "codec/jpeg_reference.hpp"
#include "photos.hpp"
#include "sweep.hpp"

namespace fs = std::filesystem;
using kel::bench::Bytes;
using kel::bench::Photo;

namespace {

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
    kel::bench::write_raw(dir / (fs::path(source).stem().string() + ".rgba"), image);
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
  if (auto png = kel::encode_image(sheet, "png", 100, true))
    kel::bench::write_file(dir / "contact.png", *png);
  return 0;
}

// Output size must grow with quality for the target-size search to converge. Equal sizes at
// neighbouring qualities are harmless; a smaller file at a higher quality is reported, for our
// encoder and for plain libjpeg-turbo.
int monotonic(const fs::path& dir, const kel::bench::SweepOptions& options) {
  const std::vector<Photo> photos = kel::bench::load_photos(dir, options.photos);
  std::vector<std::string> reports(photos.size());
  std::vector<std::array<int, 2>> failures(photos.size());
  kel::bench::for_each_photo(photos.size(), [&](std::size_t p) {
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

// Encoding time against plain libjpeg-turbo, photo by photo (the Google Benchmark case in
// encoders_bench.cpp is the reference; this shows the spread over real pictures).
int timing(const fs::path& dir, const kel::bench::SweepOptions& options, int quality) {
  double total_kel = 0, total_turbo = 0;
  for (const Photo& photo : kel::bench::load_photos(dir, options.photos)) {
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
  const std::vector<Photo> photos = kel::bench::load_photos(dir);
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
  const std::string command = argc >= 2 ? argv[1] : "";
  if (command == "qualities") {
    for (int q : kel::bench::sweep_qualities()) std::printf("%d ", q);
    std::printf("\n");
    return 0;
  }
  if (command == "techniques") {
    for (const std::string& name : kel::bench::technique_names()) std::printf("%s ", name.c_str());
    std::printf("\n");
    return 0;
  }
  if (argc == 6 && command == "repeat") {
    return repeat(argv[2], argv[3], std::stoi(argv[4]), std::stoi(argv[5]));
  }
  if (argc >= 3 && command == "prepare") {
    return prepare(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  }
  kel::bench::SweepOptions options;
  if (argc >= 4 && command == "timing" && kel::bench::parse_sweep_options(argc, argv, 4, options)) {
    return timing(argv[2], options, std::stoi(argv[3]));
  }
  if (argc >= 3 && kel::bench::parse_sweep_options(argc, argv, 3, options)) {
    if (command == "sweep") return kel::bench::sweep(argv[2], options);
    if (command == "monotonic") return monotonic(argv[2], options);
  }
  std::cerr << "usage: kel_jpeg_compare prepare DIR PHOTO... | qualities | techniques | sweep DIR "
               "[OPTION]... "
               "| monotonic DIR | timing DIR QUALITY\n";
  return 2;
}
