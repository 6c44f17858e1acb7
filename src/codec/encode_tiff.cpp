/*
 * Turns an RGBA buffer into TIFF bytes in one of two ways, chosen by encode_tiff. Lossless output
 * drives libtiff through callbacks that read, write and seek inside a growable in-memory vector,
 * while a per-handle error handler keeps the first message; fields are set, then strips are
 * written, then the directory. Lossy output encodes a JPEG and lays out a little-endian TIFF by
 * hand: an 8-byte header, the JPEG stream as a single strip, then one 15-entry IFD followed by its
 * out-of-line values.
 */
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "codec/encode_jpeg.hpp"
#include "codec/encoders.hpp"
#include "codec/messages.hpp"

namespace kel {
namespace {

// ---- lossless TIFF through libtiff, written to memory -------------------------------------

struct MemoryFile {
  // position may point past the end of bytes after a seek; the next write resizes the vector up to
  // it.
  std::vector<std::uint8_t> bytes;
  std::uint64_t position = 0;
};

MemoryFile& file_of(thandle_t handle) {
  return *static_cast<MemoryFile*>(handle);
}

tmsize_t read_memory(thandle_t handle, void* buffer, tmsize_t size) {
  MemoryFile& file = file_of(handle);
  // Reading at or past the end yields 0 bytes; otherwise the read is clipped to what remains.
  if (size < 0 || file.position >= file.bytes.size()) return 0;
  const std::uint64_t available = file.bytes.size() - file.position;
  const std::uint64_t count = std::min<std::uint64_t>(available, static_cast<std::uint64_t>(size));
  std::memcpy(buffer, file.bytes.data() + file.position, count);
  file.position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_memory(thandle_t handle, void* buffer, tmsize_t size) {
  MemoryFile& file = file_of(handle);
  if (size < 0) return -1;
  const std::uint64_t end = file.position + static_cast<std::uint64_t>(size);
  try {
    // resize zero-fills any gap between the old end and position left by a seek past the end.
    if (end > file.bytes.size()) file.bytes.resize(end);
  } catch (const std::bad_alloc&) {
    return -1;  // libtiff reports the short write as an error of this handle
  }
  // Skipped for empty writes, where bytes.data() may be null.
  if (size > 0) std::memcpy(file.bytes.data() + file.position, buffer, size);
  file.position = end;
  return size;
}

// Offsets are absolute indices into bytes; SEEK_END counts from the current byte count, and the
// new position is returned.
toff_t seek_memory(thandle_t handle, toff_t offset, int whence) {
  MemoryFile& file = file_of(handle);
  switch (whence) {
    case SEEK_SET:
      file.position = offset;
      break;
    case SEEK_CUR:
      file.position += offset;
      break;
    case SEEK_END:
      file.position = file.bytes.size() + offset;
      break;
    default:
      return static_cast<toff_t>(-1);
  }
  return file.position;
}

// Nothing to release: the MemoryFile belongs to encode_lossless_tiff and outlives the handle.
int close_memory(thandle_t) {
  return 0;
}
toff_t size_of_memory(thandle_t handle) {
  return file_of(handle).bytes.size();
}
// Returning 0 tells libtiff that the file cannot be mapped, so it goes through read_memory
// instead.
int map_nothing(thandle_t, void**, toff_t*) {
  return 0;
}
void unmap_nothing(thandle_t, void*, toff_t) {}

// The first error of one handle; libtiff's process-wide handlers are never touched.
struct TiffErrors {
  bool seen = false;
  char text[512] = {};
};

// Only the first error is kept, so the message names the root cause rather than later failures.
// The detail text is capped at 400 bytes to leave room for the module prefix inside the 512-byte
// text.
int record_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* errors = static_cast<TiffErrors*>(user);
  if (!errors->seen) {
    errors->seen = true;
    char detail[400];
    std::vsnprintf(detail, sizeof detail, format, args);
    if (module && *module) {
      std::snprintf(errors->text, sizeof errors->text, "%s: %s", module, detail);
    } else {
      std::snprintf(errors->text, sizeof errors->text, "%s", detail);
    }
  }
  return 1;  // handled: the global handler stays quiet
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct OpenOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffClose {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffOpenOptions = std::unique_ptr<TIFFOpenOptions, OpenOptionsFree>;
using TiffHandle = std::unique_ptr<TIFF, TiffClose>;

std::string error_or(const TiffErrors& errors, const char* fallback) {
  return errors.seen ? std::string(errors.text) : std::string(fallback);
}

// Declares 8-bit RGB plus one extra sample marked as unassociated alpha (colour not
// premultiplied), compressed with LZW and a horizontal predictor. The && chain stops at the first
// field libtiff rejects.
bool set_rgba_fields(TIFF* tiff, std::uint32_t width, std::uint32_t height) {
  const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  return TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) &&
         TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
         TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) &&
         TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4) &&
         TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra) &&
         TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
         TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
         TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
         TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
}

// The predictor differences rows in place, so every strip goes through a scratch copy.
bool write_strips(TIFF* tiff, const RgbaBuffer& image) {
  // Passing 0 lets libtiff choose the rows per strip; this depends on the width and samples set by
  // set_rgba_fields, so that call must come first.
  const std::uint32_t rows_per_strip = TIFFDefaultStripSize(tiff, 0);
  if (!TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip)) return false;
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  // Sized for one full strip, or for the whole image if it is shorter. For example, with width
  // 100, 20 rows per strip and height 50: row_bytes is 400 and scratch is 8000 bytes; strips start
  // at rows 0, 20 and 40, and the last one copies 10 rows (4000 bytes).
  std::vector<std::uint8_t> scratch(row_bytes * std::min(rows_per_strip, image.height));
  tstrip_t strip = 0;
  for (std::uint32_t first = 0; first < image.height; first += rows_per_strip, ++strip) {
    const std::uint32_t rows = std::min(rows_per_strip, image.height - first);
    const std::size_t size = row_bytes * rows;
    // A copy is needed because the image is const and the predictor rewrites the buffer it is
    // given.
    std::memcpy(scratch.data(), image.pixels.data() + first * row_bytes, size);
    if (TIFFWriteEncodedStrip(tiff, strip, scratch.data(), static_cast<tmsize_t>(size)) < 0) {
      return false;
    }
  }
  // Writes the IFD; without it the file has no directory.
  return TIFFWriteDirectory(tiff) != 0;
}

Result<std::vector<std::uint8_t>> encode_lossless_tiff(const RgbaBuffer& image) {
  MemoryFile file;
  TiffErrors errors;
  TiffOpenOptions options(TIFFOpenOptionsAlloc());
  if (!options) return fail(humanize_error("out of memory"));
  // These handlers are attached to this handle only, and errors receives whatever is reported
  // during open, writing and close.
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), record_error, &errors);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, nullptr);

  // Mode "wl" writes a little-endian file. file and errors are declared before tiff, so they are
  // destroyed after it.
  TiffHandle tiff(TIFFClientOpenExt("memory", "wl", &file, read_memory, write_memory, seek_memory,
                                    close_memory, size_of_memory, map_nothing, unmap_nothing,
                                    options.get()));
  if (!tiff) return fail(humanize_error(error_or(errors, "cannot start the TIFF file")));
  if (!set_rgba_fields(tiff.get(), image.width, image.height) || !write_strips(tiff.get(), image)) {
    return fail(humanize_error(error_or(errors, "cannot write the TIFF file")));
  }
  // Closing flushes the remaining data and can report new errors through record_error, which is
  // why errors.seen is checked only afterwards.
  tiff.reset();
  if (errors.seen) return fail(humanize_error(errors.text));
  return std::move(file.bytes);
}

// ---- JPEG inside a TIFF, laid out by hand --------------------------------------------------

enum : std::uint16_t { kShort = 3, kLong = 4, kRational = 5 };

// Each IFD entry is 12 bytes, so the entries take 180 bytes.
constexpr std::uint16_t kEntryCount = 15;
constexpr std::uint32_t kEntriesSize = kEntryCount * 12;
// Offsets behind the IFD start P.
constexpr std::uint32_t kNextIfdAt = 2 + kEntriesSize;
constexpr std::uint32_t kBitsPerSampleAt = kNextIfdAt + 4;
// Worked out: next-IFD at 182, BitsPerSample at 186 (three SHORTs, 6 bytes, plus 2 padding bytes),
// XResolution at 194, YResolution at 202, and the whole IFD is 210 bytes.
constexpr std::uint32_t kXResolutionAt = kBitsPerSampleAt + 6 + 2;  // two bytes keep it even
constexpr std::uint32_t kYResolutionAt = kXResolutionAt + 8;
constexpr std::uint32_t kIfdSize = kYResolutionAt + 8;

// Appends the low byte first. entry() writes one 12-byte IFD entry with its value inline, so a
// SHORT value lands in the first two bytes of the value field.
class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  }
  void short_entry(std::uint16_t tag, std::uint16_t value) { entry(tag, kShort, 1, value); }
  void long_entry(std::uint16_t tag, std::uint32_t value) { entry(tag, kLong, 1, value); }

 private:
  std::vector<std::uint8_t>& out_;
};

// SOF markers are C0 to CF in the JPEG standard, except C4 (DHT), C8 (JPG) and CC (DAC).
bool is_start_of_frame(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

// Walks the marker segments after SOI up to the first frame header, and divides the first
// component's sampling factors by the second's. For example, luma 0x22 and chroma 0x11 give {2,
// 2}; luma 0x21 and chroma 0x11 give {2, 1}.
ChromaSubsampling jpeg_chroma_subsampling(std::span<const std::uint8_t> jpeg) {
  // TIFF's default for YCbCr, used only if the stream has no readable frame header.
  constexpr ChromaSubsampling kTiffDefault{2, 2};
  std::size_t at = 2;  // behind SOI
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return kTiffDefault;
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    // TEM, RST0 to RST7 and SOI carry no length field.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;  // markers without a segment
      continue;
    }
    // The big-endian length counts its own two bytes, so the segment ends at at + 2 + length.
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (is_start_of_frame(marker)) {
      const std::size_t body = at + 4;
      if (length < 8 || body + length - 2 > jpeg.size()) return kTiffDefault;
      // The frame body holds precision (1 byte), height (2), width (2), then the component count.
      const std::size_t components = jpeg[body + 5];
      if (components < 3 || length < 8 + 3 * components) return kTiffDefault;
      // Each component takes 3 bytes (id, sampling, table); +1 is the first component's sampling
      // byte and +4 the second's.
      const std::uint8_t luma = jpeg[body + 6 + 1];
      const std::uint8_t chroma = jpeg[body + 6 + 3 + 1];
      const int luma_h = luma >> 4, luma_v = luma & 15, chroma_h = chroma >> 4,
                chroma_v = chroma & 15;
      if (chroma_h == 0 || chroma_v == 0) return kTiffDefault;
      return ChromaSubsampling{static_cast<std::uint16_t>(luma_h / chroma_h),
                               static_cast<std::uint16_t>(luma_v / chroma_v)};
    }
    // Reaching SOS means there is no frame header ahead, and a length below 2 would not move past
    // the marker.
    if (marker == 0xDA || length < 2) return kTiffDefault;  // scan data before any frame
    at += 2 + length;
  }
  return kTiffDefault;
}

std::vector<std::uint8_t> wrap_jpeg_in_tiff(std::span<const std::uint8_t> jpeg, std::uint32_t width,
                                            std::uint32_t height) {
  const auto length = static_cast<std::uint32_t>(jpeg.size());
  // The IFD follows the header and the JPEG, padded to an even offset; for example, a 1001-byte
  // JPEG gives 8 + 1001 + 1 = 1010.
  const std::uint32_t ifd = 8 + length + (length % 2);
  // Readers decode the strip with the sampling this tag states, so it must be the stream's.
  const ChromaSubsampling sampling = jpeg_chroma_subsampling(jpeg);

  std::vector<std::uint8_t> out;
  out.reserve(std::size_t{ifd} + kIfdSize);
  LittleEndianWriter w(out);
  out.push_back('I');
  out.push_back('I');
  w.u16(42);
  w.u32(ifd);
  out.insert(out.end(), jpeg.begin(), jpeg.end());
  // Padding keeps the IFD on a word boundary, as TIFF requires.
  if (length % 2) out.push_back(0);

  // The entries are written in ascending tag order, as TIFF requires.
  w.u16(kEntryCount);
  w.long_entry(256, width);                          // ImageWidth
  w.long_entry(257, height);                         // ImageLength
  // Three SHORTs need 6 bytes, more than the 4-byte value field holds, so the entry points at the
  // values placed after the IFD.
  w.entry(258, kShort, 3, ifd + kBitsPerSampleAt);   // BitsPerSample
  w.short_entry(259, 7);                             // Compression: JPEG
  w.short_entry(262, 6);                             // PhotometricInterpretation: YCbCr
  // The strip is the whole JPEG stream at offset 8; tags 513 and 514 point at the same bytes.
  w.long_entry(273, 8);                              // StripOffsets
  w.short_entry(277, 3);                             // SamplesPerPixel
  w.long_entry(278, height);                         // RowsPerStrip
  w.long_entry(279, length);                         // StripByteCounts
  w.entry(282, kRational, 1, ifd + kXResolutionAt);  // XResolution
  w.entry(283, kRational, 1, ifd + kYResolutionAt);  // YResolution
  w.short_entry(296, 2);                             // ResolutionUnit: inch
  w.long_entry(513, 8);                              // JPEGInterchangeFormat
  w.long_entry(514, length);                         // JPEGInterchangeFormatLength
  // Written by hand because its two SHORTs are packed together into the single value field.
  w.u16(530);                                        // YCbCrSubSampling
  w.u16(kShort);
  w.u32(2);
  w.u16(sampling.horizontal);
  w.u16(sampling.vertical);
  w.u32(0);  // no further IFD
  // Out-of-line values, in the order the offset constants expect: BitsPerSample 8, 8, 8, then a
  // padding SHORT.
  w.u16(8);
  w.u16(8);
  w.u16(8);
  w.u16(0);
  // Both resolutions are 72/1 per inch.
  w.u32(72);
  w.u32(1);
  w.u32(72);
  w.u32(1);
  return out;
}

Result<std::vector<std::uint8_t>> encode_tiff(const RgbaBuffer& image, std::uint8_t quality,
                                              bool lossless) {
  // Lossless output keeps alpha through libtiff; otherwise the JPEG path is taken.
  if (lossless) return encode_lossless_tiff(image);
  // Alpha is dropped unread, as for JPEG output: the pipeline puts transparent images on white.
  auto jpeg = encode_jpeg(image, quality);
  if (!jpeg) return jpeg.failure();
  return wrap_jpeg_in_tiff(*jpeg, image.width, image.height);
}

}  // namespace kel
