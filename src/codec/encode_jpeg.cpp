#include "codec/encode_jpeg.hpp"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <new>

#include "codec/encoders.hpp"
#include "codec/messages.hpp"

namespace kel {
namespace {

constexpr JDIMENSION kRowBatch = 16;
constexpr std::size_t kStagingStep = 4096;
constexpr std::size_t kStagingMax = 65536;

// The library reports fatal errors through error_exit and must not return into it, so each
// compressor owns a jump target; warnings and trace messages are dropped.
struct ErrorManager {
  jpeg_error_mgr pub;  // first member: the library hands back a pointer to it
  std::jmp_buf jump;
};

[[noreturn]] void jump_out(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void drop_message(j_common_ptr) {}

// Collects the compressed bytes: the staging buffer is handed to the library whole and appended
// to the output every time it fills.
struct Destination {
  jpeg_destination_mgr pub;  // first member, as above
  JOCTET* staging;
  std::size_t staging_size;
  std::vector<std::uint8_t>* output;
  bool out_of_memory;
};

Destination& destination_of(j_compress_ptr cinfo) {
  return *reinterpret_cast<Destination*>(cinfo->dest);
}

void init_destination(j_compress_ptr cinfo) {
  Destination& dest = destination_of(cinfo);
  dest.pub.next_output_byte = dest.staging;
  dest.pub.free_in_buffer = dest.staging_size;
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  Destination& dest = destination_of(cinfo);
  try {
    dest.output->insert(dest.output->end(), dest.staging, dest.staging + dest.staging_size);
  } catch (const std::bad_alloc&) {
    // No exception may cross the library; refusing the bytes stops the compression instead.
    dest.out_of_memory = true;
    return FALSE;
  }
  init_destination(cinfo);
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  Destination& dest = destination_of(cinfo);
  const std::size_t used = dest.staging_size - dest.pub.free_in_buffer;
  try {
    dest.output->insert(dest.output->end(), dest.staging, dest.staging + used);
  } catch (const std::bad_alloc&) {
    dest.out_of_memory = true;
  }
}

// Owns the compressor so it is destroyed on every path, a fatal error included.
struct Compressor {
  jpeg_compress_struct cinfo{};
  ErrorManager error{};
  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() { jpeg_destroy_compress(&cinfo); }
};

std::vector<JSAMPLE> rgb_scratch(const RgbaBuffer& image) {
  const std::size_t count = std::size_t{image.width} * image.height;
  std::vector<JSAMPLE> rgb(count * 3);
  const std::uint8_t* src = image.pixels.data();
  JSAMPLE* dst = rgb.data();
  for (std::size_t i = 0; i < count; ++i, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
  return rgb;
}

// Full chroma from 90 up keeps fine coloured detail where the caller asked for high quality.
void set_chroma_sampling(jpeg_compress_struct& cinfo, std::uint8_t quality) {
  if (cinfo.num_components < 3) return;
  const int luma = quality >= 90 ? 1 : 2;
  cinfo.comp_info[0].h_samp_factor = luma;
  cinfo.comp_info[0].v_samp_factor = luma;
  for (int c = 1; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
}

void apply_settings(jpeg_compress_struct& cinfo, std::uint8_t quality) {
  jpeg_set_quality(&cinfo, quality, FALSE);
  jpeg_simple_progression(&cinfo);
  cinfo.optimize_coding = TRUE;
  set_chroma_sampling(cinfo, quality);
}

enum class Outcome { Done, RowsRefused, Fatal };

// Everything between setjmp and the library calls is trivially destructible, so a jump out of
// the library skips no destructor.
Outcome compress(Compressor& compressor, Destination& dest, JSAMPLE* rgb, std::uint32_t width,
                 std::uint32_t height, std::uint8_t quality) {
  jpeg_compress_struct& cinfo = compressor.cinfo;
  cinfo.err = jpeg_std_error(&compressor.error.pub);
  compressor.error.pub.error_exit = jump_out;
  compressor.error.pub.output_message = drop_message;
  if (setjmp(compressor.error.jump)) return Outcome::Fatal;

  jpeg_create_compress(&cinfo);
  cinfo.in_color_space = JCS_RGB;
  cinfo.input_components = 3;
  jpeg_set_defaults(&cinfo);
  cinfo.image_width = width;
  cinfo.image_height = height;
  apply_settings(cinfo, quality);

  cinfo.dest = &dest.pub;
  jpeg_start_compress(&cinfo, TRUE);

  const std::size_t stride = std::size_t{width} * 3;
  JSAMPROW rows[kRowBatch];
  for (JDIMENSION first = 0; first < height;) {
    const JDIMENSION batch = std::min<JDIMENSION>(kRowBatch, height - first);
    for (JDIMENSION i = 0; i < batch; ++i) rows[i] = rgb + (first + i) * stride;
    for (JDIMENSION done = 0; done < batch;) {
      const JDIMENSION accepted = jpeg_write_scanlines(&cinfo, rows + done, batch - done);
      if (accepted == 0) return Outcome::RowsRefused;
      done += accepted;
    }
    first += batch;
  }
  jpeg_finish_compress(&cinfo);
  return Outcome::Done;
}

}  // namespace

std::size_t jpeg_staging_size(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t eighth = std::uint64_t{width} * height / 8;
  const std::uint64_t rounded = (eighth + kStagingStep - 1) / kStagingStep * kStagingStep;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(rounded, kStagingStep, kStagingMax));
}

Result<std::vector<std::uint8_t>> encode_jpeg(const RgbaBuffer& image, std::uint8_t quality) {
  std::vector<JSAMPLE> rgb = rgb_scratch(image);
  std::vector<JOCTET> staging(jpeg_staging_size(image.width, image.height));
  std::vector<std::uint8_t> output;

  Destination dest{};
  dest.pub.init_destination = init_destination;
  dest.pub.empty_output_buffer = empty_output_buffer;
  dest.pub.term_destination = term_destination;
  dest.staging = staging.data();
  dest.staging_size = staging.size();
  dest.output = &output;

  Outcome outcome;
  {
    Compressor compressor;
    outcome = compress(compressor, dest, rgb.data(), image.width, image.height, quality);
  }
  if (outcome == Outcome::Done && !dest.out_of_memory) return output;
  // The destination refuses bytes only when the output cannot grow.
  if (outcome == Outcome::RowsRefused) return fail(humanize_error("unexpected end of file"));
  return fail(std::string(msg::kFailed));
}

void flatten_on_white(RgbaBuffer& image) {
  const std::size_t count = std::size_t{image.width} * image.height;
  std::uint8_t* px = image.pixels.data();
  for (std::size_t i = 0; i < count; ++i, px += 4) {
    if (px[3] == 255) continue;  // the formula leaves opaque pixels as they are
    const float a = static_cast<float>(px[3]) / 255.0f;
    for (int c = 0; c < 3; ++c) {
      const float v = static_cast<float>(px[c]) * a + (1.0f - a) * 255.0f;
      px[c] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
    }
    px[3] = 255;
  }
}

}  // namespace kel
