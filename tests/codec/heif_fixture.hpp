#pragma once
// HEIF files made with libheif's own encoders (x265 for HEVC, aom for AV1).
#include <libheif/heif.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kel::test::heif_fixture {

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct Spec {
  int width = 64;
  int height = 48;
  heif_compression_format compression = heif_compression_HEVC;
  bool alpha = false;
  heif_orientation orientation = heif_orientation_normal;
  std::function<Rgba(int x, int y)> pixel = [](int, int) { return Rgba{128, 128, 128, 255}; };
};

inline bool have_encoder(heif_compression_format format) {
  heif_init(nullptr);
  return heif_have_encoder_for_format(format) != 0;
}

inline heif_error write_to_vector(heif_context*, const void* data, std::size_t size, void* out) {
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(out);
  const auto* p = static_cast<const std::uint8_t*>(data);
  bytes->insert(bytes->end(), p, p + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

inline void check(heif_error error, const char* what) {
  if (error.code != heif_error_Ok)
    throw std::runtime_error(std::string(what) + ": " + error.message);
}

inline std::vector<std::uint8_t> make(const Spec& spec) {
  heif_init(nullptr);
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  heif_image_handle* handle = nullptr;
  heif_encoding_options* options = heif_encoding_options_alloc();
  std::vector<std::uint8_t> out;
  try {
    check(heif_context_get_encoder_for_format(ctx, spec.compression, &encoder), "encoder");
    check(heif_encoder_set_lossy_quality(encoder, 95), "quality");
    const heif_chroma chroma =
        spec.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    check(heif_image_create(spec.width, spec.height, heif_colorspace_RGB, chroma, &image), "image");
    check(heif_image_add_plane(image, heif_channel_interleaved, spec.width, spec.height, 8),
          "plane");
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const int channels = spec.alpha ? 4 : 3;
    for (int y = 0; y < spec.height; ++y) {
      for (int x = 0; x < spec.width; ++x) {
        const Rgba c = spec.pixel(x, y);
        std::uint8_t* px = plane + y * stride + x * channels;
        px[0] = c.r;
        px[1] = c.g;
        px[2] = c.b;
        if (spec.alpha) px[3] = c.a;
      }
    }
    options->image_orientation = spec.orientation;
    check(heif_context_encode_image(ctx, image, encoder, options, &handle), "encode");
    heif_writer writer{1, write_to_vector};
    check(heif_context_write(ctx, &writer, &out), "write");
  } catch (...) {
    heif_encoding_options_free(options);
    if (handle) heif_image_handle_release(handle);
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(ctx);
    throw;
  }
  heif_encoding_options_free(options);
  heif_image_handle_release(handle);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(ctx);
  return out;
}

// Offset of the first occurrence of a four-character box type, or npos.
inline std::size_t find_box(const std::vector<std::uint8_t>& bytes, std::string_view type) {
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t at = all.find(type);
  return at == std::string_view::npos ? at : at - 4;
}

inline void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 24);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes[at + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 3] = static_cast<std::uint8_t>(value);
}

inline std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// Rewrites every 'ispe' property that records `from_width` x `from_height` (libheif may also
// write one for a padded tile, which is left alone). Returns how many were changed.
inline int replace_ispe(std::vector<std::uint8_t>& bytes, std::uint32_t from_width,
                        std::uint32_t from_height, std::uint32_t width, std::uint32_t height) {
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  int changed = 0;
  for (std::size_t at = all.find("ispe"); at != std::string_view::npos;
       at = all.find("ispe", at + 4)) {
    const std::size_t w = at + 8;  // after the type and the version/flags word
    if (w + 8 > bytes.size()) break;
    if (get_u32(bytes, w) == from_width && get_u32(bytes, w + 4) == from_height) {
      put_u32(bytes, w, width);
      put_u32(bytes, w + 4, height);
      ++changed;
    }
  }
  return changed;
}

// An AV1 HEIF whose major brand is "mif1" (libheif writes "avif"), "avif" staying compatible.
inline std::vector<std::uint8_t> av1_in_mif1(Spec spec) {
  spec.compression = heif_compression_AV1;
  std::vector<std::uint8_t> bytes = make(spec);
  std::memcpy(bytes.data() + 8, "mif1", 4);
  return bytes;
}

}  // namespace kel::test::heif_fixture
