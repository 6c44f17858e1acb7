#include <libimagequant.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "codec/encoders.hpp"
#include "codec/messages.hpp"

namespace kel {
namespace {

// ---- PNG stream writing -------------------------------------------------------------------

// Per-writer state reached through libpng's io and error pointers.
struct PngSink {
  std::vector<std::uint8_t>* output;
  char message[256];
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp text) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", text ? text : "");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void write_to_sink(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  bool grown = true;
  try {
    sink->output->insert(sink->output->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  // Raised outside the handler: libpng leaves by longjmp, which must not cross a live exception.
  if (!grown) png_error(png, "out of memory");
}

void flush_sink(png_structp) {}

class PngWriter {
 public:
  explicit PngWriter(PngSink& sink) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    if (png_) info_ = png_create_info_struct(png_);
  }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  ~PngWriter() { png_destroy_write_struct(&png_, &info_); }

  bool ready() const { return png_ && info_; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

struct PngLayout {
  std::uint32_t width;
  std::uint32_t height;
  int color_type;
  bool smallest;  // highest deflate level and every row filter
  const png_color* palette;
  int palette_size;
  const png_byte* transparency;  // tRNS bytes, or null
  int transparency_size;
};

// Only trivially destructible locals live between setjmp and the libpng calls.
bool write_png(PngWriter& writer, PngSink& sink, const PngLayout& layout, png_bytepp rows) {
  png_structp png = writer.png();
  png_infop info = writer.info();
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &sink, write_to_sink, flush_sink);
  png_set_IHDR(png, info, layout.width, layout.height, 8, layout.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (layout.smallest) {
    png_set_compression_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  }
  if (layout.palette) png_set_PLTE(png, info, layout.palette, layout.palette_size);
  if (layout.transparency) {
    png_set_tRNS(png, info, layout.transparency, layout.transparency_size, nullptr);
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

Result<std::vector<std::uint8_t>> write_png_file(const PngLayout& layout,
                                                 const std::uint8_t* pixels, std::size_t stride) {
  std::vector<png_bytep> rows(layout.height);
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    // libpng copies each row before filtering; it never writes through these pointers.
    rows[y] = const_cast<png_bytep>(pixels + y * stride);
  }
  std::vector<std::uint8_t> output;
  PngSink sink{&output, {}};
  PngWriter writer(sink);
  if (!writer.ready()) return fail(humanize_png_error("out of memory"));
  if (!write_png(writer, sink, layout, rows.data())) return fail(humanize_png_error(sink.message));
  return output;
}

// ---- palette quantisation -----------------------------------------------------------------

struct LiqAttrFree {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct LiqImageFree {
  void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct LiqResultFree {
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};
using LiqAttr = std::unique_ptr<liq_attr, LiqAttrFree>;
using LiqImage = std::unique_ptr<liq_image, LiqImageFree>;
using LiqResult = std::unique_ptr<liq_result, LiqResultFree>;

constexpr int kQuantizerSpeed = 3;
constexpr float kDitheringLevel = 0.6f;

struct Quantized {
  std::vector<std::uint8_t> indices;  // one palette index per pixel, rows of width bytes
  std::vector<png_color> colors;
  std::vector<png_byte> alphas;
  bool translucent = false;  // some entry is not fully opaque
};

Result<Quantized> quantize(const RgbaBuffer& image, std::uint8_t quality) {
  LiqAttr attr(liq_attr_create());
  if (!attr) return fail(humanize_quantizer_error(LIQ_OUT_OF_MEMORY));
  liq_error error = liq_set_speed(attr.get(), kQuantizerSpeed);
  if (error == LIQ_OK) error = liq_set_max_colors(attr.get(), palette_size_for_quality(quality));
  if (error != LIQ_OK) return fail(humanize_quantizer_error(error));

  LiqImage liq_image(liq_image_create_rgba(attr.get(), image.pixels.data(),
                                           static_cast<int>(image.width),
                                           static_cast<int>(image.height), 0));
  if (!liq_image) return fail(humanize_quantizer_error(LIQ_INVALID_POINTER));

  liq_result* raw_result = nullptr;
  error = liq_image_quantize(liq_image.get(), attr.get(), &raw_result);
  LiqResult result(raw_result);
  if (error != LIQ_OK) return fail(humanize_quantizer_error(error));
  error = liq_set_dithering_level(result.get(), kDitheringLevel);
  if (error != LIQ_OK) return fail(humanize_quantizer_error(error));

  Quantized out;
  out.indices.resize(std::size_t{image.width} * image.height);
  error = liq_write_remapped_image(result.get(), liq_image.get(), out.indices.data(),
                                   out.indices.size());
  if (error != LIQ_OK) return fail(humanize_quantizer_error(error));

  const liq_palette* palette = liq_get_palette(result.get());
  if (!palette) return fail(humanize_quantizer_error(LIQ_INVALID_POINTER));
  for (unsigned i = 0; i < palette->count; ++i) {
    const liq_color& entry = palette->entries[i];
    out.colors.push_back(png_color{entry.r, entry.g, entry.b});
    out.alphas.push_back(entry.a);
    if (entry.a != 255) out.translucent = true;
  }
  return out;
}

Result<std::vector<std::uint8_t>> encode_palette_png(const RgbaBuffer& image,
                                                     std::uint8_t quality) {
  auto quantized = quantize(image, quality);
  if (!quantized) return quantized.failure();
  const Quantized& q = *quantized;
  const PngLayout layout{image.width,
                         image.height,
                         PNG_COLOR_TYPE_PALETTE,
                         false,
                         q.colors.data(),
                         static_cast<int>(q.colors.size()),
                         q.translucent ? q.alphas.data() : nullptr,
                         static_cast<int>(q.alphas.size())};
  return write_png_file(layout, q.indices.data(), image.width);
}

Result<std::vector<std::uint8_t>> encode_lossless_png(const RgbaBuffer& image) {
  const PngLayout layout{
      image.width, image.height, PNG_COLOR_TYPE_RGBA, true, nullptr, 0, nullptr, 0};
  return write_png_file(layout, image.pixels.data(), std::size_t{image.width} * 4);
}

}  // namespace

unsigned palette_size_for_quality(std::uint8_t quality) {
  if (quality >= 95) return 256;
  if (quality >= 88) return 224;
  if (quality >= 80) return 192;
  if (quality >= 70) return 160;
  if (quality >= 60) return 128;
  if (quality >= 50) return 96;
  if (quality >= 40) return 72;
  if (quality >= 30) return 48;
  return 32;
}

std::string humanize_png_error(std::string_view text) {
  return humanize_error(text);
}

Result<std::vector<std::uint8_t>> encode_png(const RgbaBuffer& image, std::uint8_t quality,
                                             bool lossless) {
  if (lossless) return encode_lossless_png(image);
  return encode_palette_png(image, quality);
}

}  // namespace kel
