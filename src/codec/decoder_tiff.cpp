// TIFF through libtiff on the reader's open file. Error texts are collected per handle through
// the open options, so threads decoding at once never see each other's messages.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include "codec/decoders.hpp"

namespace kel {
namespace {

// The name libtiff puts into its messages in place of a file name: paths stay out of error texts.
constexpr const char* kHandleName = "file";

// The handle libtiff passes to every client callback below and, as user data, to on_error and
// on_warning. `file` is reader_'s open file, so all reads and seeks go through the reader's own
// stream.
struct TiffClient {
  std::FILE* file = nullptr;
  std::string error;  // the first error libtiff reported
};

// Returns the byte count fread delivered, which is short at the end of the file; a size of zero or
// less reads nothing and reports 0.
tmsize_t client_read(thandle_t handle, void* buffer, tmsize_t size) {
  if (size <= 0) return 0;
  auto* client = static_cast<TiffClient*>(handle);
  return static_cast<tmsize_t>(std::fread(buffer, 1, static_cast<std::size_t>(size), client->file));
}

// The handle is opened for reading only, so any write reports that no bytes were written.
tmsize_t client_write(thandle_t, void*, tmsize_t) {
  return 0;
}

// An offset above INT64_MAX would turn negative as off_t, so it is reported as failure (all bits
// set) before fseeko sees it. On success the result is the new position that ftello reports,
// whatever `whence` was.
toff_t client_seek(thandle_t handle, toff_t offset, int whence) {
  auto* client = static_cast<TiffClient*>(handle);
  if (offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  if (fseeko(client->file, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  const off_t position = ftello(client->file);
  return position < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(position);
}

// Closing the TIFF handle leaves the file open: it belongs to reader_.
int client_close(thandle_t) {
  return 0;
}

// The size comes from fstat on the stream's descriptor; a failed fstat or a negative size reports
// 0.
toff_t client_size(thandle_t handle) {
  auto* client = static_cast<TiffClient*>(handle);
  struct stat st;
  if (fstat(fileno(client->file), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<toff_t>(st.st_size);
}

// Declining every mapping keeps libtiff reading through client_read.
int client_map(thandle_t, void**, toff_t*) {
  return 0;
}
void client_unmap(thandle_t, void*, toff_t) {}

// Only the first error is kept, since later ones are usually consequences of it. The module is
// left out when it is empty or just kHandleName; otherwise, for example, module
// "TIFFReadEncodedStrip" and text "Read error" become "TIFFReadEncodedStrip: Read error". Text
// beyond 511 characters is cut.
int on_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  auto* client = static_cast<TiffClient*>(user_data);
  if (!client->error.empty()) return 1;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  const bool named = module && *module && std::strcmp(module, kHandleName) != 0;
  client->error = named ? std::string(module) + ": " + text : std::string(text);
  return 1;  // handled: libtiff's process-wide handler stays silent
}

// Warnings are dropped; returning 1 keeps libtiff's process-wide handler from printing them.
int on_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// Deleters that let unique_ptr free the open options and close the TIFF handle on every return
// path.
struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// TIFFGetFieldDefaulted supplies libtiff's default for tags that have one; `fallback` is used only
// when the tag is absent and has no default.
template <class T>
T field_or(TIFF* tif, ttag_t tag, T fallback) {
  T value{};
  return TIFFGetFieldDefaulted(tif, tag, &value) ? value : fallback;
}

// Straight alpha from premultiplied samples.
template <class T>
void unpremultiply(PixelBytes& data, std::size_t channels, double full) {
  // Alpha is the last of at most four samples. Zero alpha zeroes the colour; alpha at or above
  // `full` leaves the pixel as it is. Otherwise each colour is scaled by full / alpha, clamped to
  // `full`, and integer types round half up: 8-bit colour 64 under alpha 128 gives 127.5 + 0.5,
  // stored as 128. Floats get no rounding.
  const std::size_t pixel = channels * sizeof(T);
  for (std::size_t at = 0; at + pixel <= data.size(); at += pixel) {
    T samples[4];
    // memcpy rather than a cast, since the bytes need not be aligned for T.
    std::memcpy(samples, data.data() + at, pixel);
    const double alpha = static_cast<double>(samples[channels - 1]);
    if (alpha <= 0) {
      for (std::size_t c = 0; c + 1 < channels; ++c) samples[c] = 0;
    } else if (alpha < full) {
      for (std::size_t c = 0; c + 1 < channels; ++c) {
        const double straight = static_cast<double>(samples[c]) * full / alpha;
        samples[c] = static_cast<T>(straight > full ? full : straight + (full > 1 ? 0.5 : 0.0));
      }
    }
    std::memcpy(data.data() + at, samples, pixel);
  }
}

class TiffDecoder final : public RasterDecoder {
 public:
  explicit TiffDecoder(ImageReader reader) : reader_(std::move(reader)) {
    client_.file = reader_.file.get();
  }

  // Must succeed before any other method is used, since they all read tif_ or the fields set here.
  // The options carry this handle's error and warning handlers and the allocation cap, and are
  // freed once the handle is open.
  Status open() {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) return fail("Invalid TIFF file: out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &client_);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &client_);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                        static_cast<tmsize_t>(kDecoderAllocationLimit));
    // In the mode "rm", "m" turns off memory mapping.
    tif_.reset(TIFFClientOpenExt(kHandleName, "rm", &client_, client_read, client_write,
                                 client_seek, client_close, client_size, client_map, client_unmap,
                                 options.get()));
    // The text includes the first error libtiff reported while opening, if there was one.
    if (!tif_) return fail(libtiff_text("Invalid TIFF file"));
    TIFF* tif = tif_.get();
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width_) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height_)) {
      return fail("Invalid TIFF file: no image size");
    }
    choose_layout();
    return success();
  }

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  ColorType color_type() const override { return type_; }

  // Values outside 1 to 8 are treated as no orientation.
  Result<int> orientation() override {
    std::uint16_t value = 0;
    if (TIFFGetField(tif_.get(), TIFFTAG_ORIENTATION, &value) && value >= 1 && value <= 8) {
      return static_cast<int>(value);
    }
    return fail("No orientation tag");
  }

  Result<DecodedFrame> decode() override {
    auto frame = allocate_frame(width_, height_, type_, FrameFill::Zeroed);
    if (!frame) return frame.failure();
    Status read = direct_ ? read_direct(*frame) : read_rgba(*frame);
    if (!read) return read.failure();
    return frame;
  }

 private:
  // Falls back to a generic phrase when libtiff reported nothing.
  std::string libtiff_text(const char* prefix) const {
    return std::string(prefix) + ": " + (client_.error.empty() ? "unreadable data" : client_.error);
  }

  // Plain grey, grey+alpha, RGB and RGBA samples are read as they are stored; every other kind
  // (palette, CMYK, YCbCr, bit depths below 8, separate planes...) goes through libtiff's RGBA
  // conversion.
  void choose_layout() {
    TIFF* tif = tif_.get();
    const auto samples = field_or<std::uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    const auto bits = field_or<std::uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1);
    const auto format = field_or<std::uint16_t>(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    const auto planar = field_or<std::uint16_t>(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // A missing photometric tag keeps this value, which is neither grey nor RGB and so sends the
    // picture through the RGBA conversion.
    std::uint16_t photometric = 0xffff;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    std::uint16_t extra_count = 0;
    std::uint16_t* extra_info = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_info);
    const std::uint16_t first_extra = extra_count > 0 && extra_info ? extra_info[0] : 0;
    // Read once here and used by both read_direct and read_rgba.
    associated_alpha_ = first_extra == EXTRASAMPLE_ASSOCALPHA;

    const bool grey = photometric == PHOTOMETRIC_MINISBLACK;
    const bool rgb = photometric == PHOTOMETRIC_RGB;
    const int base = grey ? 1 : 3;
    // Exactly one extra sample, of any kind, is taken as alpha. For example RGB, 4 samples per
    // pixel, one extra, 8-bit unsigned gives Rgba8 read directly.
    const bool plain = (grey || rgb) && planar == PLANARCONFIG_CONTIG &&
                       (samples == base || (samples == base + 1 && extra_count == 1));
    const bool alpha = plain && samples == base + 1;
    direct_ = true;
    if (plain && bits == 8 && format == SAMPLEFORMAT_UINT) {
      type_ = grey ? (alpha ? ColorType::La8 : ColorType::L8)
                   : (alpha ? ColorType::Rgba8 : ColorType::Rgb8);
    } else if (plain && bits == 16 && format == SAMPLEFORMAT_UINT) {
      type_ = grey ? (alpha ? ColorType::La16 : ColorType::L16)
                   : (alpha ? ColorType::Rgba16 : ColorType::Rgb16);
    } else if (plain && rgb && bits == 32 && format == SAMPLEFORMAT_IEEEFP) {
      type_ = alpha ? ColorType::Rgba32F : ColorType::Rgb32F;
    } else {
      direct_ = false;
      // Any extra samples, even when their kind is unspecified, give the converted picture an
      // alpha channel.
      type_ = extra_count > 0 ? ColorType::Rgba8 : ColorType::Rgb8;
    }
  }

  Status read_direct(DecodedFrame& frame) {
    TIFF* tif = tif_.get();
    const std::size_t bpp = bytes_per_pixel(frame.type);
    const std::size_t row_bytes = std::size_t{width_} * bpp;
    // The frame holds packed rows of width * bpp bytes; a scanline of any other size means a
    // layout that cannot be copied row for row.
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) != row_bytes) {
      return fail("Unsupported TIFF sample layout");
    }
    Status read = TIFFIsTiled(tif) ? read_tiles(frame, bpp) : read_strips(frame, row_bytes);
    if (!read) return read;
    // Premultiplied samples are turned into straight alpha only after the whole picture has been
    // read.
    if (associated_alpha_) {
      switch (frame.type) {
        case ColorType::La8:
          unpremultiply<std::uint8_t>(frame.data, 2, 255.0);
          break;
        case ColorType::Rgba8:
          unpremultiply<std::uint8_t>(frame.data, 4, 255.0);
          break;
        case ColorType::La16:
          unpremultiply<std::uint16_t>(frame.data, 2, 65535.0);
          break;
        case ColorType::Rgba16:
          unpremultiply<std::uint16_t>(frame.data, 4, 65535.0);
          break;
        case ColorType::Rgba32F:
          unpremultiply<float>(frame.data, 4, 1.0);
          break;
        default:
          break;
      }
    }
    return success();
  }

  Status read_strips(DecodedFrame& frame, std::size_t row_bytes) {
    TIFF* tif = tif_.get();
    // Clamping to the height keeps a huge declared strip from sizing the buffer beyond the
    // picture.
    const auto rows_per_strip = std::min<std::uint32_t>(
        field_or<std::uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, height_), height_);
    if (rows_per_strip == 0) return fail("Invalid TIFF file: zero rows per strip");
    const std::uint64_t strip_size = std::uint64_t{rows_per_strip} * row_bytes;
    if (strip_size > kDecoderAllocationLimit) return fail(std::string(kMemoryLimitText));
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(strip_size));
    // One buffer serves every strip. The last strip may be shorter: with height 10 and 4 rows a
    // strip, strips start at 0, 4 and 8, and the last copies 2 rows. A read that delivers fewer
    // bytes than those rows need fails.
    for (std::uint32_t y = 0; y < height_; y += rows_per_strip) {
      const std::uint32_t rows = std::min(rows_per_strip, height_ - y);
      const tmsize_t want = static_cast<tmsize_t>(std::size_t{rows} * row_bytes);
      const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), strip.data(),
                                                static_cast<tmsize_t>(strip.size()));
      if (got < want) return fail(libtiff_text("Corrupt TIFF data"));
      std::memcpy(frame.data.data() + std::size_t{y} * row_bytes, strip.data(),
                  static_cast<std::size_t>(want));
    }
    return success();
  }

  Status read_tiles(DecodedFrame& frame, std::size_t bpp) {
    TIFF* tif = tif_.get();
    std::uint32_t tile_w = 0, tile_h = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_w) ||
        !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_h) || tile_w == 0 || tile_h == 0) {
      return fail("Invalid TIFF file: bad tile size");
    }
    const std::uint64_t tile_row = std::uint64_t{tile_w} * bpp;
    const std::uint64_t tile_size = tile_row * tile_h;
    if (tile_row > kDecoderAllocationLimit || tile_size > kDecoderAllocationLimit) {
      return fail(std::string(kMemoryLimitText));
    }
    // The buffer must match libtiff's own tile size exactly, or reading a tile into it would not
    // fill packed rows of tile_row bytes.
    if (static_cast<std::uint64_t>(TIFFTileSize64(tif)) != tile_size) {
      return fail("Unsupported TIFF tile layout");
    }
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size));
    const std::size_t row_bytes = std::size_t{width_} * bpp;
    for (std::uint32_t ty = 0; ty < height_; ty += tile_h) {
      for (std::uint32_t tx = 0; tx < width_; tx += tile_w) {
        if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), tile.data(),
                                static_cast<tmsize_t>(tile.size())) < 0) {
          return fail(libtiff_text("Corrupt TIFF data"));
        }
        // Edge tiles are clipped to the picture: with width 100 and tiles 64 wide, the tile at x =
        // 64 copies 36 columns from each of its rows.
        const std::uint32_t rows = std::min(tile_h, height_ - ty);
        const std::size_t cols = std::min(tile_w, width_ - tx);
        for (std::uint32_t r = 0; r < rows; ++r) {
          std::memcpy(frame.data.data() + std::size_t{ty + r} * row_bytes + std::size_t{tx} * bpp,
                      tile.data() + std::size_t{r} * tile_row, cols * bpp);
        }
      }
    }
    return success();
  }

  Status read_rgba(DecodedFrame& frame) {
    TIFF* tif = tif_.get();
    // The raster below is width * height 32-bit words, the same byte count as an Rgba8 frame, so
    // this check bounds it before it is allocated.
    if (auto checked = check_frame_allocation(width_, height_, ColorType::Rgba8); !checked) {
      return checked;
    }
    char message[1024] = {};
    TIFFRGBAImage image;
    if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&image, tif, 1, message)) {
      return fail(std::string("Unsupported TIFF image: ") + message);
    }
    // Rows in stored order: the orientation tag is applied later like every other format's.
    image.orientation = ORIENTATION_TOPLEFT;
    image.req_orientation = ORIENTATION_TOPLEFT;
    // libtiff premultiplies unassociated alpha; associated alpha it hands on as stored.
    const bool premultiplied =
        image.alpha != 0 && !(image.alpha == EXTRASAMPLE_ASSOCALPHA && !associated_alpha_);
    // The raster has one packed word per pixel; TIFFGetR, TIFFGetG, TIFFGetB and TIFFGetA take
    // each channel out of it.
    std::vector<std::uint32_t> raster(std::size_t{width_} * height_);
    const int ok = TIFFRGBAImageGet(&image, raster.data(), width_, height_);
    // Ended before the result is checked, so the conversion's state is released on failure too.
    TIFFRGBAImageEnd(&image);
    if (!ok) return fail(libtiff_text("Corrupt TIFF data"));
    // An Rgb8 frame simply drops the alpha channel libtiff produced.
    const bool alpha = frame.type == ColorType::Rgba8;
    const std::size_t bpp = alpha ? 4 : 3;
    for (std::size_t i = 0; i < raster.size(); ++i) {
      const std::uint32_t v = raster[i];
      std::uint8_t* out = frame.data.data() + i * bpp;
      out[0] = static_cast<std::uint8_t>(TIFFGetR(v));
      out[1] = static_cast<std::uint8_t>(TIFFGetG(v));
      out[2] = static_cast<std::uint8_t>(TIFFGetB(v));
      if (alpha) out[3] = static_cast<std::uint8_t>(TIFFGetA(v));
    }
    if (alpha && premultiplied) unpremultiply<std::uint8_t>(frame.data, 4, 255.0);
    return success();
  }

  // Members are destroyed in reverse order, so tif_ is closed while reader_'s file is still open.
  ImageReader reader_;
  TiffClient client_;
  std::unique_ptr<TIFF, TiffCloser> tif_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  ColorType type_ = ColorType::Rgba8;
  // Chosen by choose_layout: true reads samples as stored, false goes through libtiff's RGBA
  // conversion.
  bool direct_ = true;
  bool associated_alpha_ = false;
};

}  // namespace

// On failure the decoder, with its TIFF handle, is destroyed here and only the error is returned.
DecoderResult open_tiff_decoder(ImageReader reader) {
  auto decoder = std::make_unique<TiffDecoder>(std::move(reader));
  if (auto opened = decoder->open(); !opened) return opened.failure();
  return std::unique_ptr<RasterDecoder>(std::move(decoder));
}

}  // namespace kel
