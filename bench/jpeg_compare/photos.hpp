#pragma once
// Benchmark only: the photographs of the JPEG comparison, libjpeg-turbo's decoding of every
// candidate and a luma SSIM.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec/image.hpp"

namespace kel::bench {

using Bytes = std::vector<std::uint8_t>;

// WORK_DIR/NAME.rgba: "KELRGBA1", width and height (32-bit little-endian), RGBA rows.
void write_raw(const std::filesystem::path& path, const RgbaBuffer& image);
std::optional<RgbaBuffer> read_raw(const std::filesystem::path& path);
Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);

struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};
std::optional<Decoded> decode_jpeg(const Bytes& jpeg);

struct Photo {
  std::string name;
  RgbaBuffer image;
  std::vector<float> luma;  // BT.601, for SSIM-Y
};
// Every WORK_DIR/*.rgba, by name; when `only` is not empty, just the names it lists.
std::vector<Photo> load_photos(const std::filesystem::path& dir,
                               const std::vector<std::string>& only = {});

std::vector<float> luma_of_rgb(const Decoded& image);
// SSIM of luma (Wang et al. 2004: 11x11 Gaussian window, sigma 1.5, K1 0.01, K2 0.03).
double ssim(const std::vector<float>& a, const std::vector<float>& b, int width, int height);

// Runs work(index) for indices 0..count-1 on `threads` threads (0: one per core).
void for_each_photo(std::size_t count, const std::function<void(std::size_t)>& work,
                    unsigned threads = 0);

}  // namespace kel::bench
