#pragma once
// The per-format decoder factories behind open_decoder and the checks they share.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "codec/raster_decoder.hpp"

namespace kel {

using DecoderResult = Result<std::unique_ptr<RasterDecoder>>;

DecoderResult open_png_decoder(ImageReader reader);
// A raised `cancel` stops the scans and rows of a JPEG, the one decoding here that can take long.
DecoderResult open_jpeg_decoder(ImageReader reader, const std::atomic<bool>* cancel);
DecoderResult open_gif_decoder(ImageReader reader);
DecoderResult open_webp_decoder(ImageReader reader);
DecoderResult open_tiff_decoder(ImageReader reader);
DecoderResult open_bmp_decoder(ImageReader reader);

inline constexpr std::string_view kMemoryLimitText = "Memory limit exceeded";

// Whether a decoder writes every byte of its frame or fails (then the frame is not filled first),
// or may leave parts unwritten that must read as zeros (transparent black).
enum class FrameFill { WrittenWhole, Zeroed };

// The pixel buffer of a frame. Fails with kMemoryLimitText when the frame would need more than
// kDecoderAllocationLimit bytes, and with an "invalid" text when a side is zero.
Result<DecodedFrame> allocate_frame(std::uint32_t width, std::uint32_t height, ColorType type,
                                    FrameFill fill);

// Only the size test of allocate_frame, for decoders that allocate elsewhere.
Status check_frame_allocation(std::uint32_t width, std::uint32_t height, ColorType type);

}  // namespace kel
