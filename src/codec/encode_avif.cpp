#include <avif/avif.h>

#include <algorithm>
#include <memory>
#include <string>

#include "codec/encode.hpp"
#include "codec/encoders.hpp"
#include "codec/messages.hpp"

namespace kel {
namespace {

// rav1e's speed 8 makes the bytes of speed 6 at equal perceived quality in two thirds of the time.
constexpr int kLossySpeed = 8;
constexpr int kLosslessSpeed = 4;
constexpr std::uint8_t kLosslessQuality = 100;
constexpr unsigned kMaxThreads = 64;

struct AvifImageFree {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};
struct AvifEncoderFree {
  void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};
using AvifImage = std::unique_ptr<avifImage, AvifImageFree>;
using AvifEncoder = std::unique_ptr<avifEncoder, AvifEncoderFree>;

class RwData {
 public:
  RwData() = default;
  RwData(const RwData&) = delete;
  RwData& operator=(const RwData&) = delete;
  ~RwData() { avifRWDataFree(&data_); }
  avifRWData* get() { return &data_; }
  std::vector<std::uint8_t> bytes() const { return {data_.data, data_.data + data_.size}; }

 private:
  avifRWData data_ = AVIF_DATA_EMPTY;
};

bool fully_opaque(const RgbaBuffer& image) {
  const std::size_t size = image.byte_size();
  for (std::size_t i = 3; i < size; i += 4) {
    if (image.pixels[i] != 255) return false;
  }
  return true;
}

std::string failure_text(avifResult result, const avifDiagnostics* diag) {
  std::string text = avifResultToString(result);
  if (diag && diag->error[0] != '\0') text += std::string(": ") + diag->error;
  return text;
}

// `taken`, when given, is `image` itself, released once the YUV planes are made (and `released`
// told): rav1e's own frames then stand beside the planes alone.
Result<std::vector<std::uint8_t>> encode_avif_from(const RgbaBuffer& image, std::uint8_t quality,
                                                   bool lossless, unsigned threads,
                                                   RgbaBuffer* taken,
                                                   const PixelsReleased& released) {
  const AvifSettings settings = avif_settings(quality, lossless);
  AvifImage yuv(
      avifImageCreate(image.width, image.height, 8,
                      settings.full_chroma ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420));
  if (!yuv) return fail(humanize_error(avifResultToString(AVIF_RESULT_OUT_OF_MEMORY)));
  yuv->yuvRange = AVIF_RANGE_FULL;
  yuv->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
  yuv->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
  yuv->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;

  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, yuv.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  // An opaque image gets no alpha plane at all.
  rgb.ignoreAlpha = fully_opaque(image) ? AVIF_TRUE : AVIF_FALSE;
  // The conversion only reads the pixels.
  rgb.pixels = const_cast<std::uint8_t*>(image.pixels.data());
  rgb.rowBytes = image.width * 4;
  avifResult result = avifImageRGBToYUV(yuv.get(), &rgb);
  if (result != AVIF_RESULT_OK) return fail(humanize_error(failure_text(result, nullptr)));
  if (taken) release_pixels(*taken, released);

  AvifEncoder encoder(avifEncoderCreate());
  if (!encoder) return fail(humanize_error(avifResultToString(AVIF_RESULT_OUT_OF_MEMORY)));
  // libavif would pick aom when it is present; the program's output is rav1e's.
  encoder->codecChoice = AVIF_CODEC_CHOICE_RAV1E;
  encoder->maxThreads = static_cast<int>(std::clamp(threads, 1u, kMaxThreads));
  // rav1e works on tiles in parallel; libavif sizes them for the threads and the picture.
  encoder->autoTiling = encoder->maxThreads > 1 ? AVIF_TRUE : AVIF_FALSE;
  encoder->speed = settings.speed;
  encoder->minQuantizer = encoder->maxQuantizer = settings.quantizer;
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = settings.quantizer;

  RwData output;
  result = avifEncoderWrite(encoder.get(), yuv.get(), output.get());
  if (result != AVIF_RESULT_OK) return fail(humanize_error(failure_text(result, &encoder->diag)));
  return output.bytes();
}

}  // namespace

AvifSettings avif_settings(std::uint8_t quality, bool lossless) {
  const int q = lossless ? kLosslessQuality : quality;
  // The same linear quality scale that later libavif releases expose as `quality`.
  const int quantizer = ((100 - q) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;
  // Below full-chroma quality 4:2:0 costs no more bytes at equal perceived quality and encodes
  // in far less time.
  return AvifSettings{lossless ? kLosslessSpeed : kLossySpeed, quantizer, q >= kFullChromaQuality};
}

Result<std::vector<std::uint8_t>> encode_avif(const RgbaBuffer& image, std::uint8_t quality,
                                              bool lossless, unsigned threads) {
  return encode_avif_from(image, quality, lossless, threads, nullptr, {});
}

Result<std::vector<std::uint8_t>> encode_avif(RgbaBuffer&& image, std::uint8_t quality,
                                              bool lossless, unsigned threads,
                                              const PixelsReleased& released) {
  return encode_avif_from(image, quality, lossless, threads, &image, released);
}

}  // namespace kel
