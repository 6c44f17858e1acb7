/*
 * Wraps an already compressed zlib stream in a PNG file. libpng writes the signature, IHDR and the
 * optional PLTE and tRNS, then the stream is handed over as raw IDAT chunks followed by an empty
 * IEND. A Sink carries the output vector and the last error text to libpng's callbacks. The error
 * callback stores the text and longjmps back to the setjmp in write_chunks, whose false return
 * write_file turns into a user message. Writer owns the libpng structs and frees them whenever
 * write_file returns.
 */
#include "codec/png_writer.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

#include "codec/encoders.hpp"

namespace kel::png {
namespace {

static_assert(sizeof(PaletteEntry) == sizeof(png_color), "PLTE entries are three bytes");

// Per-writer state reached through libpng's io and error pointers.
struct Sink {
  std::vector<std::uint8_t>* output;
  char message[256];
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp text) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  // Passing the text through %s keeps it from being read as a format; it is cut to fit the buffer,
  // and null gives an empty message.
  std::snprintf(sink->message, sizeof sink->message, "%s", text ? text : "");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void write_to_sink(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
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

class Writer {
 public:
  explicit Writer(Sink& sink) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    if (png_) info_ = png_create_info_struct(png_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Runs on every path out of write_file, including after a longjmp has ended write_chunks.
  ~Writer() { png_destroy_write_struct(&png_, &info_); }

  bool ready() const { return png_ && info_; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

constexpr png_byte kIdat[5] = "IDAT";
constexpr png_byte kIend[5] = "IEND";

// Only trivially destructible locals live between setjmp and the libpng calls.
bool write_chunks(Writer& writer, Sink& sink, const Header& header,
                  std::span<const std::uint8_t> zlib_stream, std::size_t max_idat_length) {
  png_structp png = writer.png();
  png_infop info = writer.info();
  // A nonzero return means on_png_error jumped back here. Any libpng failure below, including the
  // out-of-memory raised by write_to_sink, ends as false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &sink, write_to_sink, flush_sink);
  png_set_IHDR(png, info, header.width, header.height, 8, header.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!header.palette.empty()) {
    png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(header.palette.data()),
                 static_cast<int>(header.palette.size()));
  }
  if (!header.transparency.empty()) {
    png_set_tRNS(png, info, header.transparency.data(),
                 static_cast<int>(header.transparency.size()), nullptr);
  }
  png_write_info(png, info);
  // libpng compresses image data itself only; a finished stream goes in as plain chunks, which
  // it frames and checksums.
  for (std::size_t at = 0; at < zlib_stream.size(); at += max_idat_length) {
    const std::size_t length = std::min(max_idat_length, zlib_stream.size() - at);
    png_write_chunk(png, kIdat, zlib_stream.data() + at, length);
  }
  png_write_chunk(png, kIend, nullptr, 0);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> write_file(const Header& header,
                                             std::span<const std::uint8_t> zlib_stream,
                                             std::size_t max_idat_length) {
  std::vector<std::uint8_t> output;
  Sink sink{&output, {}};
  Writer writer(sink);
  if (!writer.ready()) return fail(humanize_png_error("out of memory"));
  try {
    // Room for the stream plus the header chunks, so appends seldom reallocate. A failure here is
    // reported before libpng starts.
    output.reserve(zlib_stream.size() + 1024);
  } catch (const std::bad_alloc&) {
    return fail(humanize_png_error("out of memory"));
  }
  if (!write_chunks(writer, sink, header, zlib_stream,
                    std::clamp<std::size_t>(max_idat_length, 1, kMaxChunkLength))) {
    return fail(humanize_png_error(sink.message));
  }
  return output;
}

}  // namespace kel::png
