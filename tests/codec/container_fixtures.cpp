/*
 * Builds JPEG, PNG and WebP files that carry EXIF, ICC or XMP through libjpeg, libpng and
 * libwebp's muxer, and reads them back out through the same libraries. The anonymous helpers write
 * TIFF fields in either byte order and connect libpng's I/O callbacks to in-memory byte vectors.
 * make_exif and make_icc build the metadata blocks, the *_file functions embed them, and the
 * read_back_* functions return std::nullopt when a library refuses a file. Each libjpeg and libpng
 * routine arms its setjmp before the library can fail, so an error lands in cleanup that destroys
 * the codec struct. riff_codes lists chunk codes without any library.
 */
#include "codec/container_fixtures.hpp"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "codec/jpeg/jump_error.hpp"

namespace kel::test {
namespace {

// Writes the low 16 bits of v, low byte first when little; 0x012A gives 2A 01 little-endian and 01
// 2A big-endian.
void put16(Bytes& b, bool little, std::uint32_t v) {
  const std::uint8_t lo = v & 0xFF, hi = (v >> 8) & 0xFF;
  b.push_back(little ? lo : hi);
  b.push_back(little ? hi : lo);
}

// The two 16-bit halves go in the same order as the bytes inside them, so 8 gives 08 00 00 00
// little-endian and 00 00 00 08 big-endian.
void put32(Bytes& b, bool little, std::uint32_t v) {
  if (little) {
    put16(b, true, v & 0xFFFF);
    put16(b, true, v >> 16);
  } else {
    put16(b, false, v >> 16);
    put16(b, false, v & 0xFFFF);
  }
}

// A 12-byte IFD entry of type 2 (ASCII) and count 4. The text plus its terminator fills the 4-byte
// value field, so the value sits inline instead of at an offset.
void put_ascii_entry(Bytes& b, bool little, std::uint16_t tag, const char (&text)[4]) {
  put16(b, little, tag);
  put16(b, little, 2);
  put32(b, little, 4);
  b.insert(b.end(), text, text + 4);
}

// Writes Orientation (tag 274) with the given type and count, always as 12 bytes. Type 4 puts 6 in
// the whole 32-bit field. Any other type writes two 16-bit slots: 6, then 6 again only when count
// exceeds 1.
void put_orientation(Bytes& b, bool little, std::uint16_t type, std::uint32_t count) {
  put16(b, little, 274);
  put16(b, little, type);
  put32(b, little, count);
  if (type == 4) {
    put32(b, little, 6);
  } else {
    put16(b, little, 6);
    put16(b, little, count > 1 ? 6 : 0);
  }
}

// Keeps the first three bytes of every 4-byte RGBA pixel, dropping alpha for libjpeg's 3-component
// input.
Bytes opaque_rgb(const RgbaBuffer& image) {
  Bytes rgb;
  rgb.reserve(std::size_t{image.width} * image.height * 3);
  for (std::size_t i = 0; i < image.byte_size(); i += 4) {
    rgb.insert(rgb.end(), image.pixels.begin() + i, image.pixels.begin() + i + 3);
  }
  return rgb;
}

// Owns a buffer that libjpeg allocates with malloc (the memory destination, the reassembled ICC
// profile); freeing a null pointer does nothing.
struct MallocBuffer {
  unsigned char* data = nullptr;
  ~MallocBuffer() { std::free(data); }
};

// Jumps back to the setjmp in png_file or read_back_png. png_ignore drops warnings, so only errors
// abort.
void png_fail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void png_ignore(png_structp, png_const_charp) {}

struct PngReader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  // Subtracting first cannot wrap, because `at` never passes the size. png_error does not return,
  // so nothing is copied past the end.
  if (reader->bytes.size() - reader->at < length) png_error(png, "read past end");
  std::memcpy(out, reader->bytes.data() + reader->at, length);
  reader->at += length;
}

void png_write_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void png_flush_nothing(png_structp) {}

// A non-owning view: the vector must outlive every use of the returned WebPData.
WebPData webp_data(const Bytes& bytes) {
  return WebPData{bytes.data(), bytes.size()};
}

}  // namespace

// Layout: an 8-byte header points to IFD0 at 8. IFD0 is a count (2 bytes), three entries (36) and
// the next-IFD offset (4), so it ends at 50. With orientation_in_ifd1_only, IFD1 fills 50 to 68
// (count, one entry, a zero link) and the Software text starts at 68. Otherwise the text starts at
// 50 and the link is 0. IFD0's tags stay ascending: 271, 272 or 274, then 305.
Bytes make_exif(const ExifSpec& spec) {
  const bool le = spec.little_endian;
  Bytes b;
  b.push_back(le ? 'I' : 'M');
  b.push_back(le ? 'I' : 'M');
  put16(b, le, 42);
  put32(b, le, 8);
  const std::uint32_t ifd1 = spec.orientation_in_ifd1_only ? 50 : 0;
  const std::uint32_t software = spec.orientation_in_ifd1_only ? 68 : 50;
  put16(b, le, 3);
  put_ascii_entry(b, le, 271, "Kel");
  if (spec.orientation_in_ifd1_only) {
    put_ascii_entry(b, le, 272, "K-1");
  } else {
    put_orientation(b, le, spec.orientation_type, spec.orientation_count);
  }
  put16(b, le, 305);
  put16(b, le, 2);
  put32(b, le, 10);
  put32(b, le, software);
  put32(b, le, ifd1);
  if (spec.orientation_in_ifd1_only) {
    put16(b, le, 1);
    put_orientation(b, le, 3, 1);
    put32(b, le, 0);
  }
  // Ten bytes are inserted: eight letters and two zeros, matching the count of 10 written for
  // Software.
  const char text[] = "Kelvanto\0\0";
  b.insert(b.end(), text, text + 10);
  // Padding only lengthens: a size below the built length leaves the block as is.
  if (b.size() < spec.size) b.resize(spec.size, 0);
  return b;
}

// Offset 30 is the value field of IFD0's second entry (8 + 2 + 12 + 8). For a SHORT Orientation,
// writing 1 in the block's order there makes it upright.
Bytes upright(Bytes block, bool little_endian) {
  block[kOrientationValueAt] = little_endian ? 1 : 0;
  block[kOrientationValueAt + 1] = little_endian ? 0 : 1;
  return block;
}

Bytes make_icc(std::string_view colour_space, std::size_t size) {
  Bytes p(size, 0);
  // The filler past the 128-byte header and the tag count varies with position: byte 132 is (132 *
  // 31 + 7) mod 256 = 3.
  for (std::size_t i = 132; i < size; ++i) p[i] = static_cast<std::uint8_t>(i * 31 + 7);
  auto be32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) p[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
  };
  // Copies exactly four bytes, so colour_space needs at least four characters, as in "RGB ".
  auto text = [&](std::size_t at, std::string_view t) { std::memcpy(p.data() + at, t.data(), 4); };
  // Header fields are big-endian: size, CMM, version, class, colour space, PCS, the signature at
  // 36 and the illuminant at 68 to 79. Writes reach offset 131, so size must cover that.
  be32(0, static_cast<std::uint32_t>(size));
  text(4, "kelv");
  be32(8, 0x02100000);
  text(12, "mntr");
  text(16, colour_space);
  text(20, "XYZ ");
  text(36, "acsp");
  be32(68, 0x0000F6D6);  // D50
  be32(72, 0x00010000);
  be32(76, 0x0000D32D);
  be32(128, 0);  // no tags
  return p;
}

Bytes jpeg_file(const RgbaBuffer& image, Metadata metadata) {
  const Bytes rgb = opaque_rgb(image);
  MallocBuffer out;
  unsigned long size = 0;
  jpeg_compress_struct c;
  jpeg::JumpErrorManager error;
  c.err = jpeg::jump_on_error(error);
  // A libjpeg error jumps here; the struct is destroyed before throwing.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&c);
    throw std::runtime_error("libjpeg refused the fixture");
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out.data, &size);
  c.image_width = image.width;
  c.image_height = image.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  // libjpeg accepts markers only between jpeg_start_compress and the first scanline. The APP1
  // payload is the 6-byte "Exif\0\0" prefix followed by the TIFF block.
  if (metadata.exif) {
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), metadata.exif->begin(), metadata.exif->end());
    jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  }
  if (metadata.icc) {
    // libjpeg splits the profile into numbered APP2 "ICC_PROFILE" pieces.
    jpeg_write_icc_profile(&c, metadata.icc->data(), static_cast<unsigned>(metadata.icc->size()));
  }
  while (c.next_scanline < c.image_height) {
    // libjpeg takes a non-const row but only reads it.
    JSAMPROW row =
        const_cast<JSAMPROW>(rgb.data() + std::size_t{c.next_scanline} * image.width * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The result is copied out before MallocBuffer frees libjpeg's output.
  return Bytes(out.data, out.data + size);
}

Bytes png_file(const RgbaBuffer& image, Metadata metadata, bool palette) {
  Bytes out;
  Bytes indexes;
  if (palette) {
    // Palette pixels cycle through the 16 indexes in raster order; a 6x4 image gets 0 to 15, then
    // 0 to 7.
    indexes.resize(std::size_t{image.width} * image.height);
    for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = static_cast<std::uint8_t>(i % 16);
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_ignore);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng refused the fixture");
  }
  png_set_write_fn(png, &out, png_write_memory, png_flush_nothing);
  png_set_IHDR(png, info, image.width, image.height, 8,
               palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[16];
  for (int i = 0; i < 16; ++i) {
    // Entry i is (16i, 255 - 16i, 90), so entry 1 is (16, 239, 90).
    colours[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 16), 90};
  }
  if (palette) png_set_PLTE(png, info, colours, 16);
  // eXIf and iCCP are attached before png_write_info, which writes them ahead of the image data.
  if (metadata.exif) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(metadata.exif->size()),
                   const_cast<png_bytep>(metadata.exif->data()));
  }
  if (metadata.icc) {
    png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, metadata.icc->data(),
                 static_cast<png_uint_32>(metadata.icc->size()));
  }
  png_write_info(png, info);
  // One index byte per palette pixel, or four RGBA bytes.
  const std::size_t stride = palette ? image.width : std::size_t{image.width} * 4;
  const std::uint8_t* rows = palette ? indexes.data() : image.pixels.data();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, rows + y * stride);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes webp_file(const RgbaBuffer& source, WebpKind kind, Metadata metadata) {
  RgbaBuffer image = source;
  if (kind == WebpKind::Lossy) {
    // Plain lossy forces every alpha to 255, so the encoder has no transparency to keep;
    // LossyAlpha keeps the source alpha.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  }
  std::uint8_t* encoded = nullptr;
  const int stride = static_cast<int>(image.width * 4);
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  const std::size_t size = kind == WebpKind::Lossless
                               ? WebPEncodeLosslessRGBA(image.pixels.data(), w, h, stride, &encoded)
                               : WebPEncodeRGBA(image.pixels.data(), w, h, stride, 80.0f, &encoded);
  if (size == 0) throw std::runtime_error("libwebp refused the fixture");
  Bytes bitstream(encoded, encoded + size);
  WebPFree(encoded);
  // With no metadata the encoder's own bitstream is the file.
  if (!metadata.exif && !metadata.icc && !metadata.xmp) return bitstream;

  const WebPData image_data = webp_data(bitstream);
  // The last argument 1 makes the muxer keep its own copy of the bitstream.
  WebPMux* mux = WebPMuxCreate(&image_data, 1);
  if (!mux) throw std::runtime_error("libwebp's muxer refused the fixture");
  // Null chunks are skipped. On failure the muxer is deleted before throwing, so it is not leaked.
  auto set = [&](const char* code, const Bytes* bytes) {
    if (!bytes) return;
    const WebPData d = webp_data(*bytes);
    if (WebPMuxSetChunk(mux, code, &d, 1) != WEBP_MUX_OK) {
      WebPMuxDelete(mux);
      throw std::runtime_error("libwebp's muxer refused a chunk");
    }
  };
  set("EXIF", metadata.exif);
  set("ICCP", metadata.icc);
  set("XMP ", metadata.xmp);
  WebPData assembled;
  WebPDataInit(&assembled);
  const WebPMuxError status = WebPMuxAssemble(mux, &assembled);
  WebPMuxDelete(mux);
  if (status != WEBP_MUX_OK) throw std::runtime_error("libwebp's muxer failed");
  Bytes out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return out;
}

std::optional<ReadBack> read_back_jpeg(std::span<const std::uint8_t> file) {
  ReadBack back;
  MallocBuffer icc;
  Bytes row;
  jpeg_decompress_struct d;
  jpeg::JumpErrorManager error;
  d.err = jpeg::jump_on_error(error);
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&d);
    return std::nullopt;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  // Markers are saved before the header is read, so marker_list holds the APP1 segments and
  // jpeg_read_icc_profile can join the APP2 pieces.
  jpeg_save_markers(&d, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&d, TRUE);
  for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      // Every Exif APP1 is counted, but only the first one's TIFF block is kept.
      if (back.exif_segments++ == 0) back.exif = Bytes(m->data + 6, m->data + m->data_length);
    }
  }
  unsigned icc_length = 0;
  if (jpeg_read_icc_profile(&d, &icc.data, &icc_length)) {
    back.icc = Bytes(icc.data, icc.data + icc_length);
  }
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  row.resize(std::size_t{d.output_width} * 3);
  // Every scanline is decoded so libjpeg checks all the entropy-coded data, not only the header.
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  back.width = d.output_width;
  back.height = d.output_height;
  // Damaged data often only raises warnings; any warning makes the file count as refused. The
  // count is read before the struct is destroyed.
  const long warnings = error.pub.num_warnings;
  jpeg_destroy_decompress(&d);
  if (warnings != 0) return std::nullopt;
  return back;
}

std::optional<ReadBack> read_back_png(std::span<const std::uint8_t> file) {
  ReadBack back;
  PngReader reader{file};
  Bytes pixels;
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_ignore);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &reader, png_read_memory);
  png_read_info(png, info);
  // These transforms turn palette, grey, low-depth and 16-bit images into 8-bit RGBA, so every row
  // has exactly width * 4 bytes, matching `pixels`.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  back.width = png_get_image_width(png, info);
  back.height = png_get_image_height(png, info);
  pixels.resize(std::size_t{back.width} * back.height * 4);
  rows.resize(back.height);
  for (std::uint32_t y = 0; y < back.height; ++y)
    rows[y] = pixels.data() + std::size_t{y} * back.width * 4;
  png_read_image(png, rows.data());
  // Reading the end also takes in chunks placed after the image data, such as a late eXIf.
  png_read_end(png, info);
  png_uint_32 exif_length = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exif_length, &exif) != 0)
    back.exif = Bytes(exif, exif + exif_length);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_length) != 0) {
    back.icc = Bytes(profile, profile + profile_length);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return back;
}

std::optional<ReadBack> read_back_webp(std::span<const std::uint8_t> file) {
  int width = 0, height = 0;
  // The full decode rejects files whose pixels fail; the pixels themselves are not kept.
  std::uint8_t* pixels = WebPDecodeRGBA(file.data(), file.size(), &width, &height);
  if (!pixels) return std::nullopt;
  WebPFree(pixels);
  const WebPData data{file.data(), file.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return std::nullopt;
  ReadBack back;
  back.width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  back.height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  back.webp_flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
  WebPChunkIterator it;
  // Chunk number 1 is the first chunk with that code. The iterator is released only when a chunk
  // was found.
  if (WebPDemuxGetChunk(demux, "EXIF", 1, &it)) {
    back.exif = Bytes(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  if (WebPDemuxGetChunk(demux, "ICCP", 1, &it)) {
    back.icc = Bytes(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  WebPDemuxDelete(demux);
  // A canvas size that differs from the decoded size counts as a refusal.
  if (back.width != static_cast<std::uint32_t>(width) ||
      back.height != static_cast<std::uint32_t>(height)) {
    return std::nullopt;
  }
  return back;
}

std::vector<std::string> riff_codes(std::span<const std::uint8_t> file) {
  std::vector<std::string> codes;
  // Skips the 12-byte RIFF header and does not check its size field.
  std::size_t pos = 12;
  while (pos + 8 <= file.size()) {
    codes.emplace_back(reinterpret_cast<const char*>(file.data() + pos), 4);
    const std::size_t size =
        file[pos + 4] | file[pos + 5] << 8 | file[pos + 6] << 16 | std::size_t{file[pos + 7]} << 24;
    pos += 8 + size + (size & 1);
  }
  return codes;
}

}  // namespace kel::test
