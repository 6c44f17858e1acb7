#pragma once
// HEIF/HEIC primary images through libheif; only HEVC-coded images decode.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "codec/image.hpp"

struct heif_context;
struct heif_image_handle;
struct heif_image;

namespace kel {

struct HeifImage {
  std::optional<RgbaBuffer> pixels;  // absent when only the header was asked for
  std::uint32_t width = 0;           // after the container's rotation, mirroring and cropping
  std::uint32_t height = 0;
  bool has_alpha = false;
  // The pixels of the picture libheif builds before it crops it: what decoding holds at its
  // largest, never fewer than width x height.
  std::uint64_t built_pixels = 0;
};

// The libheif objects of one call; whatever is held is released on every way out.
struct HeifHandles {
  heif_context* context = nullptr;
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;

  HeifHandles() = default;
  HeifHandles(const HeifHandles&) = delete;
  HeifHandles& operator=(const HeifHandles&) = delete;
  ~HeifHandles();
};

// Releases image, then handle, then context, and clears the slots.
void release_heif_handles(HeifHandles& handles);

// Larger files are not read: a HEIF photo never comes near this, and libheif keeps a copy.
inline constexpr std::uint64_t kHeifFileLimit = 512ull * 1024 * 1024;

Result<HeifImage> decode_heif(const std::string& path, bool info_only);

// Packs an interleaved RGBA plane (rows `stride` bytes apart) into a tight buffer.
Result<RgbaBuffer> copy_heif_rows(const std::uint8_t* plane, std::int32_t stride,
                                  std::uint32_t width, std::uint32_t height);

}  // namespace kel
