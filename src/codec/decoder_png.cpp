// PNG through libpng. Errors jump back from the library's callback into the one function that
// called into libpng, so only C frames are skipped.
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <png.h>

#include "codec/decoders.hpp"
#include "codec/exif_orientation.hpp"

namespace kel {
namespace {

// The most an ancillary chunk that libpng reads into memory may hold.
constexpr std::size_t kMaxKeptChunkBytes = 64u << 20;

struct PngIo {
  std::FILE* file = nullptr;
  std::jmp_buf jump;
  char message[256] = {};
};

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
  auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
  std::snprintf(io->message, sizeof io->message, "%s", text ? text : "unknown error");
  std::longjmp(io->jump, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep data, std::size_t length) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, io->file) != length) png_error(png, "truncated file");
}

class PngDecoder final : public RasterDecoder {
 public:
  explicit PngDecoder(ImageReader reader) : reader_(std::move(reader)) {
    io_.file = reader_.file.get();
  }

  ~PngDecoder() override {
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
  }

  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;

  bool read_header() {
    // Set before the structures exist: creating them can already report an error.
    if (setjmp(io_.jump)) return false;
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io_, on_error, on_warning);
    if (!png_) return set_error("out of memory");
    info_ = png_create_info_struct(png_);
    if (!info_) return set_error("out of memory");
    png_set_read_fn(png_, &io_, on_read);
    // Sizes are limited by the decoder's own checks, not libpng's default of one million.
    png_set_user_limits(png_, 0x7fffffff, 0x7fffffff);
    // libpng's own handlers of ancillary chunks allocate whatever length a chunk declares, over
    // its limit too. Only eXIf is needed, kept raw within the limit; the rest are skipped.
    png_set_chunk_malloc_max(png_, kMaxKeptChunkBytes);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static constexpr png_byte kExif[] = "eXIf";
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_ALWAYS, kExif, 1);
    png_read_info(png_, info_);
    read_exif();
    return true;
  }

  std::string error_text() const { return std::string("Corrupt PNG data: ") + io_.message; }

  std::uint32_t width() const override { return png_get_image_width(png_, info_); }
  std::uint32_t height() const override { return png_get_image_height(png_, info_); }

  // The type after expansion: palettes become RGB, tRNS becomes an alpha channel.
  ColorType color_type() const override {
    const int type = png_get_color_type(png_, info_);
    const bool wide = png_get_bit_depth(png_, info_) == 16;
    const bool trns = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
    switch (type) {
      case PNG_COLOR_TYPE_GRAY:
        if (trns) return wide ? ColorType::La16 : ColorType::La8;
        return wide ? ColorType::L16 : ColorType::L8;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        return wide ? ColorType::La16 : ColorType::La8;
      case PNG_COLOR_TYPE_PALETTE:
        return trns ? ColorType::Rgba8 : ColorType::Rgb8;
      case PNG_COLOR_TYPE_RGB:
        if (trns) return wide ? ColorType::Rgba16 : ColorType::Rgba8;
        return wide ? ColorType::Rgb16 : ColorType::Rgb8;
      default:
        return wide ? ColorType::Rgba16 : ColorType::Rgba8;
    }
  }

  Result<int> orientation() override {
    if (auto value = exif_orientation(exif_)) return *value;
    return fail("No EXIF orientation");
  }

  Result<DecodedFrame> decode() override { return decode_as(color_type()); }

  // 16-bit samples keep to_rgba's rounding; everything narrower libpng expands to RGBA itself.
  Result<DecodedFrame> decode_rgba8() override {
    if (png_get_bit_depth(png_, info_) == 16) return RasterDecoder::decode_rgba8();
    return decode_as(ColorType::Rgba8);
  }

 private:
  // `type` is color_type() or, for samples of 8 bits or fewer, Rgba8.
  Result<DecodedFrame> decode_as(ColorType type) {
    auto frame = allocate_frame(width(), height(), type, FrameFill::WrittenWhole);
    if (!frame) return frame.failure();
    const std::size_t stride = std::size_t{frame->width} * bytes_per_pixel(frame->type);
    std::vector<png_bytep> rows(frame->height);
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = frame->data.data() + y * stride;
    if (!read_rows(rows.data(), stride, type == ColorType::Rgba8)) return fail(error_text());
    return frame;
  }

  bool set_error(const char* text) {
    std::snprintf(io_.message, sizeof io_.message, "%s", text);
    return false;
  }

  void read_exif() {
    png_unknown_chunkp chunks = nullptr;
    const int count = png_get_unknown_chunks(png_, info_, &chunks);
    for (int i = 0; i < count; ++i) {
      const png_unknown_chunk& chunk = chunks[i];
      if (std::memcmp(chunk.name, "eXIf", 4) != 0 || !chunk.data) continue;
      exif_.assign(chunk.data, chunk.data + chunk.size);
      return;
    }
  }

  bool read_rows(png_bytepp rows, std::size_t stride, bool rgba) {
    if (setjmp(io_.jump)) return false;
    png_set_expand(png_);
    if (rgba) {
      png_set_gray_to_rgb(png_);
      png_set_filler(png_, 0xFF, PNG_FILLER_AFTER);  // only where there is no alpha
    }
    if (std::endian::native == std::endian::little) png_set_swap(png_);
    png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    if (png_get_rowbytes(png_, info_) != stride) png_error(png_, "unexpected row size");
    png_read_image(png_, rows);
    return true;
  }

  ImageReader reader_;
  PngIo io_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::vector<std::uint8_t> exif_;
};

}  // namespace

DecoderResult open_png_decoder(ImageReader reader) {
  auto decoder = std::make_unique<PngDecoder>(std::move(reader));
  if (!decoder->read_header()) return fail(decoder->error_text());
  return std::unique_ptr<RasterDecoder>(std::move(decoder));
}

}  // namespace kel
