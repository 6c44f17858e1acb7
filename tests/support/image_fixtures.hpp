#pragma once
// Image files made in memory with the image libraries themselves, for decoder tests.
// Every maker returns the complete file as bytes; write it with write_file() when a path is needed.
// The makers expect valid arguments (they abort the test program on a library failure).
#include <cstdint>
#include <utility>
#include <vector>

#include "codec/image.hpp"

namespace kel::test {

// Every pixel different in small images: R follows x, G follows y, B both; with `with_alpha`
// the alpha falls along the diagonal (never 0, so the colour survives palette and tRNS tests).
RgbaBuffer test_pattern(std::uint32_t width, std::uint32_t height, bool with_alpha = false);

// Red rising from left to right, green from top to bottom, `blue` throughout; opaque. Smooth, so
// it survives lossy re-encoding; `blue` tells pictures of one size apart.
RgbaBuffer gradient(std::uint32_t width, std::uint32_t height, std::uint8_t blue = 128);

// Four flat quadrants that survive lossy compression: top left red, top right green,
// bottom left blue, bottom right white; all opaque.
RgbaBuffer quadrants(std::uint32_t width, std::uint32_t height);

// A TIFF-structured EXIF block (without the "Exif\0\0" prefix) whose IFD0 holds a Make tag and,
// unless `orientation` is 0, the Orientation tag with that value.
std::vector<std::uint8_t> make_exif(int orientation, bool big_endian = false);

enum class PngColor {
  Grey,   // 8-bit grey from the red channel
  Grey2,  // 2-bit grey (the top two bits of red)
  GreyAlpha,
  Rgb,
  Rgba,
  Palette,      // needs at most 256 distinct colours
  PaletteTrns,  // palette with per-entry alpha in tRNS
  RgbTrns,      // RGB with a tRNS colour: the colour of pixel (0, 0) becomes transparent
  Grey16,       // 16-bit samples are the 8-bit ones times 257
  GreyAlpha16,
  Rgb16,
  Rgba16,
};
struct PngOptions {
  PngColor color = PngColor::Rgba;
  bool interlaced = false;
  std::vector<std::uint8_t> exif{};  // eXIf chunk when not empty (TIFF structure, see make_exif)
};
std::vector<std::uint8_t> make_png(const RgbaBuffer& image, const PngOptions& options = {});

enum class JpegColor {
  Rgb,
  Grey,
  Cmyk,       // with the Adobe marker and inverted inks, as Photoshop writes them
  CmykPlain,  // no Adobe marker, inks not inverted
  Ycck,       // Adobe YCCK (inverted inks)
};
// One scan of a progressive script over the first component, as cjpeg -scans reads it: the
// spectral band and the successive-approximation bits.
struct JpegScan {
  int start = 0;
  int end = 0;
  int high_bit = 0;
  int low_bit = 0;
};
// `count` segments of one marker (JPEG_APP0 + n or JPEG_COM), each carrying `payload`.
struct JpegSegments {
  int marker = 0;
  std::vector<std::uint8_t> payload{};
  int count = 0;
};
struct JpegOptions {
  JpegColor color = JpegColor::Rgb;
  int quality = 95;
  bool progressive = false;
  std::vector<std::uint8_t> exif{};    // APP1 "Exif\0\0" segment when not empty
  std::vector<JpegScan> grey_scans{};  // Grey only: this script instead of libjpeg's own
  JpegSegments repeated{};             // behind the EXIF segment
  std::vector<std::uint8_t> icc{};     // APP2 "ICC_PROFILE" pieces, last, when not empty
};
std::vector<std::uint8_t> make_jpeg(const RgbaBuffer& image, const JpegOptions& options = {});

struct GifFrame {
  RgbaBuffer image;  // pixels with alpha below 128 become the transparent index
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  bool interlaced = false;
};
// Frames with local colour tables (at most 255 colours each). The frame with index
// `damaged_frame` gets image data that ends right after its first code.
std::vector<std::uint8_t> make_gif(std::uint32_t screen_width, std::uint32_t screen_height,
                                   const std::vector<GifFrame>& frames, int damaged_frame = -1);
// Frames of colour 0 only, each `width` x `height` at the top left, under a two-colour global
// table: huge frames in a few kilobytes.
std::vector<std::uint8_t> make_blank_gif(std::uint32_t screen_width, std::uint32_t screen_height,
                                         const std::vector<std::pair<int, int>>& frame_sizes);

struct WebpOptions {
  bool lossless = true;
  int quality = 90;                  // lossy only
  std::vector<std::uint8_t> exif{};  // EXIF chunk when not empty
};
// The alpha channel is kept when any pixel is not opaque.
std::vector<std::uint8_t> make_webp(const RgbaBuffer& image, const WebpOptions& options = {});
// An animation of equally sized frames, 100 ms each (lossless).
std::vector<std::uint8_t> make_animated_webp(const std::vector<RgbaBuffer>& frames);

enum class TiffColor {
  Grey8,
  GreyAlpha8,
  Rgb8,
  Rgba8,               // unassociated (straight) alpha
  Rgba8Premultiplied,  // associated alpha: colours stored multiplied by alpha
  Grey16,
  Rgb16,
  Rgba16,
  RgbFloat,  // 32-bit float samples in 0..1
  Palette8,  // needs at most 256 distinct colours
  Cmyk8,     // inks from RGB: C = 255 - R, M = 255 - G, Y = 255 - B, K = 0
};
struct TiffOptions {
  TiffColor color = TiffColor::Rgb8;
  int orientation = 0;  // Orientation tag when not 0
  bool tiled = false;   // 16 x 16 tiles
  bool separate_planes = false;
  bool big_endian = false;
  std::uint16_t compression = 1;  // COMPRESSION_NONE; 5 is LZW, 8 Deflate
};
std::vector<std::uint8_t> make_tiff(const RgbaBuffer& image, const TiffOptions& options = {});

// A bottom-up BMP: 24-bit with an info header, or 32-bit with a V5 header and an alpha mask.
std::vector<std::uint8_t> make_bmp(const RgbaBuffer& image, bool with_alpha = false);

// The bytes in a gzip wrapper, as .svgz files hold them.
std::vector<std::uint8_t> gzip(const std::vector<std::uint8_t>& data);

}  // namespace kel::test
