// WebP through libwebp; an animation gives its first frame, composited by the demuxer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "codec/decoders.hpp"
#include "codec/exif_orientation.hpp"

namespace kel {
namespace {

// Size of the first read, and also the smallest growth step. Since each later read adds
// max(kFirstRead, current size), the buffer doubles: 64 KiB, 128 KiB, 256 KiB and so on.
constexpr std::size_t kFirstRead = 64 * 1024;
// The bit of the VP8X flags byte, at file offset 20, that orientation() tests before reading the
// rest of the file.
constexpr std::uint8_t kVp8xExifFlag = 0x08;

// Turns a libwebp status into the user-facing failure text. Any value not listed falls through to
// the generic text.
std::string status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "WebP decoder ran out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "Invalid WebP parameters";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "Invalid WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "Unsupported WebP feature";
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_USER_ABORT:
      return "WebP decoding was interrupted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "Truncated WebP data";
  }
  return "Invalid WebP data";
}

struct DemuxDeleter {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

class WebpDecoder final : public RasterDecoder {
 public:
  explicit WebpDecoder(ImageReader reader) : reader_(std::move(reader)) {}

  // Reads just enough of the file for the features (size, alpha, animation).
  Status read_header() {
    if (auto first = read_more(kFirstRead); !first) return first;
    // WebPGetFeatures reports NOT_ENOUGH_DATA while the header is incomplete. Reading continues
    // until it succeeds, hits another error, or the file ends short, which fails as truncated
    // data.
    for (;;) {
      const VP8StatusCode status = WebPGetFeatures(data_.data(), data_.size(), &features_);
      if (status == VP8_STATUS_OK) return success();
      if (status != VP8_STATUS_NOT_ENOUGH_DATA) return fail(status_text(status));
      if (at_end_) return fail(status_text(status));
      if (auto more = read_more(std::max(kFirstRead, data_.size())); !more) return more;
    }
  }

  // These values come from features_, so they are valid only after read_header has succeeded,
  // which open_webp_decoder guarantees.
  std::uint32_t width() const override { return static_cast<std::uint32_t>(features_.width); }
  std::uint32_t height() const override { return static_cast<std::uint32_t>(features_.height); }
  ColorType color_type() const override {
    return features_.has_alpha ? ColorType::Rgba8 : ColorType::Rgb8;
  }

  // The VP8X fourcc must sit at offset 12 and the flags at offset 20, hence the 21-byte minimum.
  // The chunk is copied into `value` before the iterator is released, because the span points into
  // the demuxer's data.
  Result<int> orientation() override {
    // Only an extended file whose header announces EXIF holds the chunk; it may sit at the end.
    if (data_.size() < 21 || std::memcmp(data_.data() + 12, "VP8X", 4) != 0 ||
        !(data_[20] & kVp8xExifFlag)) {
      return fail("No EXIF orientation");
    }
    if (auto all = read_all(); !all) return all.failure();
    const WebPData whole{data_.data(), data_.size()};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&whole));
    if (!demux) return fail("Invalid WebP container");
    WebPChunkIterator chunk;
    if (!WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) return fail("No EXIF orientation");
    const auto value = exif_orientation(std::span(chunk.chunk.bytes, chunk.chunk.size));
    WebPDemuxReleaseChunkIterator(&chunk);
    if (!value) return fail("No EXIF orientation");
    return *value;
  }

  Result<DecodedFrame> decode() override {
    // The size test runs before the rest of the file is read, so an oversized image fails without
    // loading everything.
    if (auto checked = check_frame_allocation(width(), height(), color_type()); !checked) {
      return checked.failure();
    }
    if (auto all = read_all(); !all) return all.failure();
    return features_.has_animation ? decode_first_frame() : decode_still();
  }

 private:
  // Caps the buffer at kDecoderAllocationLimit. For example, with 10 bytes of room left, a 64 KiB
  // request reads only 10. A full read then leaves at_end_ false, and the next call fails with the
  // memory text. A short read, whether from end of file or an error, sets at_end_.
  Status read_more(std::size_t amount) {
    const std::size_t old_size = data_.size();
    if (old_size >= kDecoderAllocationLimit) return fail(std::string(kMemoryLimitText));
    amount = std::min<std::size_t>(amount, kDecoderAllocationLimit - old_size);
    data_.resize(old_size + amount);
    const std::size_t got = std::fread(data_.data() + old_size, 1, amount, reader_.file.get());
    data_.resize(old_size + got);
    if (got < amount) at_end_ = true;
    return success();
  }

  Status read_all() {
    while (!at_end_) {
      if (auto more = read_more(std::max(kFirstRead, data_.size())); !more) return more;
    }
    return success();
  }

  // Decodes straight into the frame buffer. The stride is width times bytes per pixel, for example
  // 100 RGB pixels give 300.
  Result<DecodedFrame> decode_still() {
    auto frame = allocate_frame(width(), height(), color_type(), FrameFill::WrittenWhole);
    if (!frame) return frame.failure();
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return fail("Invalid WebP parameters");
    config.output.colorspace = features_.has_alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = frame->data.data();
    config.output.u.RGBA.stride =
        static_cast<int>(std::size_t{frame->width} * bytes_per_pixel(frame->type));
    config.output.u.RGBA.size = frame->data.size();
    const VP8StatusCode status = WebPDecode(data_.data(), data_.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return fail(status_text(status));
    return frame;
  }

  // The animation decoder composites frames onto an RGBA canvas that it owns, so the pixels are
  // copied out before `anim` is destroyed. The canvas must match the header size, because the copy
  // length comes from width() and height().
  Result<DecodedFrame> decode_first_frame() {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return fail("Invalid WebP parameters");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData whole{data_.data(), data_.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> anim(WebPAnimDecoderNew(&whole, &options));
    if (!anim) return fail("Invalid WebP animation");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(anim.get(), &info) || info.canvas_width != width() ||
        info.canvas_height != height()) {
      return fail("Invalid WebP animation");
    }
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp) || !canvas) {
      return fail("Invalid WebP bitstream in the first frame");
    }
    auto frame = allocate_frame(width(), height(), color_type(), FrameFill::WrittenWhole);
    if (!frame) return frame.failure();
    const std::size_t pixels = std::size_t{frame->width} * frame->height;
    if (frame->type == ColorType::Rgba8) {
      std::memcpy(frame->data.data(), canvas, pixels * 4);
    } else {
      // For an opaque image the fourth byte is dropped: canvas pixel i starts at byte i*4 and is
      // written at byte i*3.
      for (std::size_t i = 0; i < pixels; ++i) std::memcpy(&frame->data[i * 3], canvas + i * 4, 3);
    }
    return frame;
  }

  ImageReader reader_;
  // All bytes read so far; the header parse, the demuxer and the decoders each read this same
  // buffer.
  std::vector<std::uint8_t> data_;
  bool at_end_ = false;
  WebPBitstreamFeatures features_{};
};

}  // namespace

DecoderResult open_webp_decoder(ImageReader reader) {
  auto decoder = std::make_unique<WebpDecoder>(std::move(reader));
  // A decoder is returned only once its header has parsed, so callers can rely on its width,
  // height and colour type.
  if (auto header = decoder->read_header(); !header) return header.failure();
  return std::unique_ptr<RasterDecoder>(std::move(decoder));
}

}  // namespace kel
