// BMP is decoded here: headers CORE, INFO and V2 to V5, 1/4/8-bit palettes, RLE4/RLE8, 16/24/32
// bits with default or explicit bit masks. Every size computation is done in 64 bits.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/decoders.hpp"

namespace kel {
namespace {

// These are the byte sizes of the supported info headers. The size is the header's first field and
// selects its layout.
constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kV2Header = 52;
constexpr std::uint32_t kV3Header = 56;
constexpr std::uint32_t kV4Header = 108;
constexpr std::uint32_t kV5Header = 124;

// The compression field's values that this decoder accepts. kRle8 and kRle4 need 8- and 4-bit
// pixels, and both bitfield kinds need 16 or 32 bits.
enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitfields = 3,
  kAlphaBitfields = 6,
};

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// One channel's bit mask, scaled to 8 bits on extraction.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  // Mask 0x03E0 gives shift 5 and bits 5. A zero mask leaves both at 0, and extract then returns 0
  // for that channel.
  static Channel from(std::uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask != 0) {
      c.shift = std::countr_zero(mask);
      c.bits = std::popcount(mask);
    }
    return c;
  }
  // Shifted down, a contiguous mask is all ones, so adding 1 clears it. For 0x03E0, v = 0x1F and
  // 0x1F & 0x20 = 0. For 0x05, v = 5 and 5 & 6 = 4, so the mask is not contiguous.
  bool contiguous() const {
    const std::uint32_t v = mask >> shift;
    return mask == 0 || (v & (v + 1)) == 0;
  }
  // Wide channels keep their top 8 bits. Narrow ones are scaled with rounding: a 5-bit value of 31
  // gives (31*255+15)/31 = 255, and 16 gives 4095/31 = 132.
  std::uint8_t extract(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    const std::uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    const std::uint32_t max = (1u << bits) - 1;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// Width and height are stored as magnitudes. A negative stored height becomes `top_down`, meaning
// rows run from the top instead of the bottom.
struct BmpHeader {
  std::uint32_t data_offset = 0;
  std::uint32_t header_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  std::uint16_t bit_count = 0;
  std::uint32_t compression = kRgb;
  std::array<Channel, 4> masks{};  // R, G, B, A
  std::vector<Rgb> palette;
};

class BmpDecoder final : public RasterDecoder {
 public:
  explicit BmpDecoder(ImageReader reader) : reader_(std::move(reader)) {}

  // Reads, in order, the 14-byte file header, the 4-byte info header size, and the rest of the
  // info header. It then checks the format, reads the masks and reads the palette. read_masks may
  // move `header_end` past bit masks that follow an INFO header. That is why the data offset check
  // and the palette room use that end.
  Status read_header() {
    std::FILE* f = reader_.file.get();
    std::uint8_t file_header[14];
    if (std::fread(file_header, 1, sizeof file_header, f) != sizeof file_header) {
      return fail("Truncated BMP file header");
    }
    if (file_header[0] != 'B' || file_header[1] != 'M') return fail("Invalid BMP signature");
    h_.data_offset = le32(file_header + 10);

    // The buffer is sized for the largest header and zero-filled, so fields beyond a shorter
    // header read as 0.
    std::uint8_t info[kV5Header] = {};
    if (std::fread(info, 1, 4, f) != 4) return fail("Truncated BMP info header");
    h_.header_size = le32(info);
    switch (h_.header_size) {
      case kCoreHeader:
      case kInfoHeader:
      case kV2Header:
      case kV3Header:
      case kV4Header:
      case kV5Header:
        break;
      default:
        return fail("Unsupported BMP header size " + std::to_string(h_.header_size));
    }
    // The switch above guarantees `header_size` is at least 12, so `header_size - 4` cannot wrap.
    if (std::fread(info + 4, 1, h_.header_size - 4, f) != h_.header_size - 4) {
      return fail("Truncated BMP info header");
    }

    std::uint64_t header_end = 14 + std::uint64_t{h_.header_size};
    // A CORE header has 16-bit unsigned sizes and no compression field, so compression stays kRgb.
    if (h_.header_size == kCoreHeader) {
      h_.width = le16(info + 4);
      h_.height = le16(info + 6);
      h_.bit_count = le16(info + 10);
    } else {
      const auto width = static_cast<std::int32_t>(le32(info + 4));
      const auto height = static_cast<std::int32_t>(le32(info + 8));
      if (width < 0) return fail("Invalid BMP width " + std::to_string(width));
      // INT32_MIN has no positive counterpart, so negating it below would overflow.
      if (height == INT32_MIN) return fail("Invalid BMP height");
      h_.width = static_cast<std::uint32_t>(width);
      h_.top_down = height < 0;
      // For example, a stored height of -100 gives top_down with a height of 100.
      h_.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
      h_.bit_count = le16(info + 14);
      h_.compression = le32(info + 16);
    }
    if (auto ok = check_format(); !ok) return ok;
    if (auto ok = read_masks(info, header_end); !ok) return ok;
    if (h_.data_offset < header_end) return fail("Invalid BMP pixel data offset");
    return read_palette(info, header_end);
  }

  std::uint32_t width() const override { return h_.width; }
  std::uint32_t height() const override { return h_.height; }
  // Only a nonzero alpha mask gives RGBA. Paletted and 24-bit images decode to 3-byte RGB.
  ColorType color_type() const override {
    return h_.masks[3].mask != 0 ? ColorType::Rgba8 : ColorType::Rgb8;
  }
  Result<int> orientation() override { return fail("BMP has no EXIF orientation"); }

  Result<DecodedFrame> decode() override {
    if (auto checked = check_frame_allocation(width(), height(), color_type()); !checked) {
      return checked.failure();
    }
    // Uncompressed rows have a known size: a file too short for them fails before the
    // frame's memory is taken.
    if (h_.compression != kRle8 && h_.compression != kRle4 &&
        file_size() < h_.data_offset + stride() * (height() - 1) + row_bytes()) {
      return fail("Truncated BMP pixel data");
    }
    // The frame is zero-filled so that pixels the RLE runs never reach stay black.
    auto frame = allocate_frame(width(), height(), color_type(), FrameFill::Zeroed);
    if (!frame) return frame.failure();
    if (fseeko(reader_.file.get(), static_cast<off_t>(h_.data_offset), SEEK_SET) != 0) {
      return fail("Truncated BMP pixel data");
    }
    Status read =
        (h_.compression == kRle8 || h_.compression == kRle4) ? read_rle(*frame) : read_rows(*frame);
    if (!read) return read.failure();
    return frame;
  }

 private:
  // Only the listed pairs of compression and bit depth pass. Any other compression value fails.
  Status check_format() {
    const std::uint16_t bits = h_.bit_count;
    switch (h_.compression) {
      case kRgb:
        if (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) {
          return success();
        }
        return fail("Unsupported BMP bit depth " + std::to_string(bits));
      case kRle8:
        if (bits == 8) return success();
        return fail("Invalid BMP: RLE8 with " + std::to_string(bits) + " bits per pixel");
      case kRle4:
        if (bits == 4) return success();
        return fail("Invalid BMP: RLE4 with " + std::to_string(bits) + " bits per pixel");
      case kBitfields:
      case kAlphaBitfields:
        if (bits == 16 || bits == 32) return success();
        return fail("Unsupported BMP bit depth " + std::to_string(bits) + " with bit masks");
      default:
        break;
    }
    return fail("Unsupported BMP compression " + std::to_string(h_.compression));
  }

  // Masks matter only for 16- and 32-bit pixels. kRgb gets fixed defaults: 5-5-5 or 8-8-8, without
  // alpha. Bitfields after an INFO header are read from the file. V2 and later headers carry the
  // masks at offset 40, with alpha at 52 from V3 on.
  Status read_masks(const std::uint8_t* info, std::uint64_t& header_end) {
    if (h_.bit_count != 16 && h_.bit_count != 32) return success();
    std::array<std::uint32_t, 4> masks{};
    if (h_.compression == kRgb) {
      masks = h_.bit_count == 16 ? std::array<std::uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                                 : std::array<std::uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0};
    } else if (h_.header_size == kInfoHeader) {
      // The masks follow a plain info header: three, or four with the alpha mask.
      const std::size_t count = h_.compression == kAlphaBitfields ? 4 : 3;
      std::uint8_t bytes[16];
      // The masks are read as `count` items of 4 bytes each, so a short read shows as fewer items.
      if (std::fread(bytes, 4, count, reader_.file.get()) != count) {
        return fail("Truncated BMP bit masks");
      }
      for (std::size_t i = 0; i < count; ++i) masks[i] = le32(bytes + i * 4);
      header_end += count * 4;
    } else {
      for (std::size_t i = 0; i < 3; ++i) masks[i] = le32(info + 40 + i * 4);
      if (h_.header_size >= kV3Header) masks[3] = le32(info + 52);
    }
    // Masks must not share bits. For example, red 0xF800 and green 0x0FE0 overlap at 0x0800 and
    // fail.
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      h_.masks[i] = Channel::from(masks[i]);
      const bool too_wide = h_.bit_count == 16 && masks[i] > 0xFFFF;
      if (!h_.masks[i].contiguous() || (seen & masks[i]) != 0 || too_wide) {
        return fail("Invalid BMP bit masks");
      }
      seen |= masks[i];
    }
    return success();
  }

  // Writers that leave the colour count at 0 often store fewer entries than the bit depth
  // allows; the pixel data offset tells how many fit.
  Status read_palette(const std::uint8_t* info, std::uint64_t header_end) {
    // Only 1-, 4- and 8-bit images have a palette.
    if (h_.bit_count > 8) return success();
    const std::uint32_t used = h_.header_size == kCoreHeader ? 0 : le32(info + 32);
    const std::uint32_t full = 1u << h_.bit_count;
    // CORE entries are 3 bytes (B, G, R), and later headers use 4 bytes with a trailing reserved
    // byte.
    const std::size_t entry = h_.header_size == kCoreHeader ? 3 : 4;
    // read_header has already checked that data_offset is at least header_end. For example, an
    // offset of 1078 after a 54-byte header leaves room for 1024/4 = 256 entries.
    const std::uint64_t room = (h_.data_offset - header_end) / entry;
    // A used count of 0, or one above 2^bits, means the full count. For 8 bits with used 300 and
    // room 256, the result is 256.
    const auto count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(used == 0 || used > full ? full : used, room));
    std::vector<std::uint8_t> bytes(count * entry);
    if (std::fread(bytes.data(), entry, count, reader_.file.get()) != count) {
      return fail("Truncated BMP palette");
    }
    h_.palette.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* p = bytes.data() + i * entry;
      h_.palette[i] = Rgb{p[2], p[1], p[0]};
    }
    return success();
  }

  // Coordinates outside the frame are ignored, since RLE moves and runs can overshoot. Indexes
  // past the palette give black. Writing 3 bytes fits because paletted images are always Rgb8.
  void put_index(DecodedFrame& frame, std::uint64_t x, std::uint64_t row, std::uint32_t index) {
    if (x >= frame.width || row >= frame.height) return;
    const std::uint64_t y = h_.top_down ? row : frame.height - 1 - row;
    std::uint8_t* out = frame.data.data() + (y * frame.width + x) * 3;
    const Rgb c = index < h_.palette.size() ? h_.palette[index] : Rgb{};
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
  }

  std::uint64_t file_size() const {
    struct stat st;
    if (fstat(fileno(reader_.file.get()), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
  }

  // Bytes of one stored row with and without its padding to four bytes.
  std::uint64_t stride() const { return (std::uint64_t{h_.width} * h_.bit_count + 31) / 32 * 4; }
  std::uint64_t row_bytes() const { return (std::uint64_t{h_.width} * h_.bit_count + 7) / 8; }

  Status read_rows(DecodedFrame& frame) {
    const std::uint64_t bits = h_.bit_count;
    const std::uint64_t stride = this->stride();
    const std::uint64_t needed = row_bytes();
    // The row buffer is checked against the allocation limit before it is allocated.
    if (stride > kDecoderAllocationLimit) return fail(std::string(kMemoryLimitText));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
    const std::size_t channels = bytes_per_pixel(frame.type);
    for (std::uint64_t r = 0; r < frame.height; ++r) {
      const std::size_t got = std::fread(row.data(), 1, row.size(), reader_.file.get());
      // The padding of the last row is often left out.
      if (got < needed || (got < stride && r + 1 < frame.height)) {
        return fail("Truncated BMP pixel data");
      }
      // The leftmost pixel sits in the high bits. With 4 bits, x = 0 shifts by 4 and x = 1 by 0.
      if (bits <= 8) {
        const std::uint32_t per_byte = 8 / static_cast<std::uint32_t>(bits);
        const std::uint32_t low = (1u << bits) - 1;
        for (std::uint64_t x = 0; x < frame.width; ++x) {
          const std::uint8_t byte = row[x / per_byte];
          const auto shift = static_cast<std::uint32_t>(8 - bits - (x % per_byte) * bits);
          put_index(frame, x, r, (byte >> shift) & low);
        }
        continue;
      }
      // Direct-colour rows are written straight into the frame, flipped unless top_down.
      const std::uint64_t y = h_.top_down ? r : frame.height - 1 - r;
      std::uint8_t* out = frame.data.data() + y * frame.width * channels;
      for (std::uint64_t x = 0; x < frame.width; ++x, out += channels) {
        if (bits == 24) {
          const std::uint8_t* p = row.data() + x * 3;
          out[0] = p[2];
          out[1] = p[1];
          out[2] = p[0];
          continue;
        }
        // Sixteen- and 32-bit pixels go through the masks. With Rgb8 only the first three channels
        // are extracted.
        const std::uint32_t pixel =
            bits == 16 ? le16(row.data() + x * 2) : le32(row.data() + x * 4);
        for (std::size_t c = 0; c < channels; ++c) out[c] = h_.masks[c].extract(pixel);
      }
    }
    return success();
  }

  // Run-length data; pixels that the runs skip stay black.
  Status read_rle(DecodedFrame& frame) {
    std::FILE* f = reader_.file.get();
    const bool four = h_.compression == kRle4;
    std::uint64_t x = 0, row = 0;
    // A literal can hold at most 255 pixels, which is at most 256 bytes after padding, so the
    // buffer always suffices.
    std::uint8_t literal[256];  // 255 pixels of RLE8 plus padding
    while (row < frame.height) {
      const int count = std::fgetc(f);
      const int value = count == EOF ? EOF : std::fgetc(f);
      if (value == EOF) return fail("Truncated BMP pixel data");
      if (count > 0) {
        for (int i = 0; i < count; ++i, ++x) {
          const int index = !four ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F);
          put_index(frame, x, row, static_cast<std::uint32_t>(index));
        }
        continue;
      }
      if (value == 0) {  // end of line
        x = 0;
        ++row;
      } else if (value == 1) {  // end of bitmap
        break;
      } else if (value == 2) {  // move
        const int dx = std::fgetc(f);
        const int dy = dx == EOF ? EOF : std::fgetc(f);
        if (dy == EOF) return fail("Truncated BMP pixel data");
        // dx and dy are unsigned bytes, so a move only goes right or down.
        x += static_cast<std::uint64_t>(dx);
        row += static_cast<std::uint64_t>(dy);
      } else {  // literal pixels, padded to a 16-bit boundary
        // For example, RLE4 with 5 literal pixels takes 3 bytes, padded to 4.
        const std::size_t bytes =
            four ? (static_cast<std::size_t>(value) + 1) / 2 : static_cast<std::size_t>(value);
        const std::size_t padded = bytes + (bytes % 2);
        if (std::fread(literal, 1, padded, f) != padded) return fail("Truncated BMP pixel data");
        for (int i = 0; i < value; ++i, ++x) {
          const std::uint8_t byte = literal[four ? i / 2 : i];
          const int index = !four ? byte : (i % 2 == 0 ? byte >> 4 : byte & 0x0F);
          put_index(frame, x, row, static_cast<std::uint32_t>(index));
        }
      }
    }
    // Decoding also succeeds when the data runs out of rows before an end-of-bitmap marker.
    return success();
  }

  ImageReader reader_;
  BmpHeader h_;
};

}  // namespace

// The header is read before the decoder is returned, so width(), height() and color_type() are
// valid for the caller. On failure the decoder and its reader are destroyed.
DecoderResult open_bmp_decoder(ImageReader reader) {
  auto decoder = std::make_unique<BmpDecoder>(std::move(reader));
  if (auto header = decoder->read_header(); !header) return header.failure();
  return std::unique_ptr<RasterDecoder>(std::move(decoder));
}

}  // namespace kel
