/*
 * Writes frames whose DCT coefficients are already quantised, through libjpeg's transcoding path,
 * with a caller-given progressive scan script. A CoefficientWriter is used in order: prepare
 * builds the compressor, quantisation tables and zeroed padding for a FrameGeometry; plane hands
 * out row pointers into libjpeg's coefficient arrays, which the encoder fills; write turns the
 * ScanScript into jpeg_scan_info and compresses into a byte vector. The compressor, arrays,
 * staging buffer and destination all live in one State, so row pointers stay valid until the
 * writer is destroyed. Library errors return through setjmp as a false result.
 */
#include "codec/jpeg/writer.hpp"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <new>
#include <type_traits>

#include "codec/encoders.hpp"
#include "codec/jpeg/jump_error.hpp"

namespace kel {

namespace {
constexpr std::size_t kStagingStep = 4096;
constexpr std::size_t kStagingMax = 65536;
}  // namespace

// Sizes the staging buffer at an eighth of the pixel count, rounded up to 4096 and kept within
// 4096..65536: 100x100 gives 1250, so 4096; 1000x1000 gives 126976, so 65536.
std::size_t jpeg_staging_size(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t eighth = std::uint64_t{width} * height / 8;
  const std::uint64_t rounded = (eighth + kStagingStep - 1) / kStagingStep * kStagingStep;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(rounded, kStagingStep, kStagingMax));
}

namespace jpeg {
namespace {

// Blocks are filled through CoefficientBlock views of libjpeg's JBLOCK rows, so both layouts must
// match.
static_assert(std::is_same_v<JCOEF, std::int16_t>);
static_assert(sizeof(JBLOCK) == sizeof(CoefficientBlock));

// Collects the compressed bytes: the staging buffer is handed to the library whole and appended
// to the output every time it fills.
struct Destination {
  // Being first lets destination_of cast cinfo->dest, which points at pub, back to the whole
  // Destination.
  jpeg_destination_mgr pub;  // first member, as above
  JOCTET* staging;
  std::size_t staging_size;
  std::vector<std::uint8_t>* output;
  // Read by write after compression finishes, since the callbacks themselves cannot report a
  // failure.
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
    // libjpeg calls this only when the buffer is full, and free_in_buffer is not consulted, so the
    // whole buffer is taken.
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
  // Only the last, partly filled buffer is flushed here.
  const std::size_t used = dest.staging_size - dest.pub.free_in_buffer;
  try {
    dest.output->insert(dest.output->end(), dest.staging, dest.staging + used);
  } catch (const std::bad_alloc&) {
    dest.out_of_memory = true;
  }
}

std::uint32_t round_up(std::uint32_t value, std::uint32_t step) {
  return (value + step - 1) / step * step;
}

std::uint32_t blocks_for(std::uint32_t samples, int factor, int max_factor) {
  // Rounds up samples * factor / (max_factor * 8); with width 100 and subsampling, luma (2 of 2)
  // gets 13 blocks and chroma (1 of 2) gets 7.
  const std::uint64_t scaled = std::uint64_t{samples} * static_cast<unsigned>(factor);
  const std::uint64_t per_block = static_cast<std::uint64_t>(max_factor) * 8;
  return static_cast<std::uint32_t>((scaled + per_block - 1) / per_block);
}

using BasicTable = std::array<unsigned int, kBlockSize>;

// jpeg_add_quant_table takes unsigned int entries; at scale 100 they are stored as given.
BasicTable basic_table(const QuantTable& table) {
  BasicTable basic{};
  std::copy(table.begin(), table.end(), basic.begin());
  return basic;
}

}  // namespace

FrameGeometry frame_geometry(std::uint32_t width, std::uint32_t height, bool subsample_chroma) {
  FrameGeometry frame{width, height, {}};
  // Only luma carries the larger factor, so chroma covers twice as many pixels per block in each
  // direction.
  const int luma = subsample_chroma ? 2 : 1;
  for (int c = 0; c < 3; ++c) {
    ComponentGeometry& geometry = frame.components[c];
    geometry.h_samp = geometry.v_samp = c == 0 ? luma : 1;
    geometry.blocks_across = blocks_for(width, geometry.h_samp, luma);
    geometry.blocks_down = blocks_for(height, geometry.v_samp, luma);
  }
  return frame;
}

// Owns the compressor so it is destroyed on every path, a fatal error included. Between each
// setjmp and the library calls after it only trivially destructible objects live, so a jump
// out of the library skips no destructor.
struct CoefficientWriter::State {
  jpeg_compress_struct cinfo{};
  JumpErrorManager error{};
  // Set just after jpeg_create_compress, so the destructor never destroys a compressor that was
  // not created, even when prepare fails first.
  bool created = false;
  FrameGeometry frame;
  jvirt_barray_ptr arrays[3] = {};
  JBLOCKARRAY rows[3] = {};
  std::vector<jpeg_scan_info> scan_info;
  std::vector<JOCTET> staging;
  Destination dest{};

  ~State() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

CoefficientWriter::CoefficientWriter() : state_(std::make_unique<State>()) {}
CoefficientWriter::~CoefficientWriter() = default;

bool CoefficientWriter::prepare(const FrameGeometry& frame, const QuantTables& tables) {
  // Refused here, as libjpeg would refuse it later, before any samples are made.
  if (frame.width == 0 || frame.height == 0 || frame.width > JPEG_MAX_DIMENSION ||
      frame.height > JPEG_MAX_DIMENSION) {
    return false;
  }
  State& s = *state_;
  s.frame = frame;
  const BasicTable luma = basic_table(tables.luma);
  const BasicTable chroma = basic_table(tables.chroma);
  jpeg_compress_struct& cinfo = s.cinfo;
  // The tables are built before setjmp so no later jump skips their construction.
  cinfo.err = jump_on_error(s.error);
  if (setjmp(s.error.jump)) return false;

  jpeg_create_compress(&cinfo);
  s.created = true;
  cinfo.in_color_space = JCS_RGB;
  cinfo.input_components = 3;
  // in_color_space and input_components must be set before jpeg_set_defaults, which chooses YCbCr
  // output and gives component 0 table 0 and components 1 and 2 table 1.
  jpeg_set_defaults(&cinfo);
  cinfo.image_width = frame.width;
  cinfo.image_height = frame.height;
  // FALSE for force_baseline keeps entries above 255 instead of clamping them.
  jpeg_add_quant_table(&cinfo, 0, luma.data(), 100, FALSE);
  jpeg_add_quant_table(&cinfo, 1, chroma.data(), 100, FALSE);
  cinfo.optimize_coding = TRUE;
  for (int c = 0; c < 3; ++c) {
    const ComponentGeometry& geometry = frame.components[c];
    jpeg_component_info& component = cinfo.comp_info[c];
    component.h_samp_factor = geometry.h_samp;
    component.v_samp_factor = geometry.v_samp;
    // libjpeg walks whole MCUs, so the arrays round up to the sampling factors.
    const JDIMENSION across = round_up(geometry.blocks_across, geometry.h_samp);
    const JDIMENSION down = round_up(geometry.blocks_down, geometry.v_samp);
    // Not pre-zeroed: the encoder writes every block that holds samples and zeroes the rest.
    s.arrays[c] = cinfo.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo),
                                                 JPOOL_IMAGE, FALSE, across, down, down);
  }
  // All virtual arrays must be requested before this call; each was given its full height as the
  // access limit, so one access below reaches every row.
  cinfo.mem->realize_virt_arrays(reinterpret_cast<j_common_ptr>(&cinfo));
  for (int c = 0; c < 3; ++c) {
    const ComponentGeometry& geometry = frame.components[c];
    const JDIMENSION across = round_up(geometry.blocks_across, geometry.h_samp);
    const JDIMENSION down = round_up(geometry.blocks_down, geometry.v_samp);
    s.rows[c] = cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), s.arrays[c],
                                              0, down, TRUE);
    // libjpeg stands in dummy blocks for these; they are zeroed so nothing undefined is left.
    for (JDIMENSION y = 0; y < down; ++y) {
      // Rows that hold samples are zeroed only past blocks_across; padding rows entirely. With
      // blocks_across 13 and h_samp 2, across is 14 and only column 13 is zeroed.
      const JDIMENSION from = y < geometry.blocks_down ? geometry.blocks_across : 0;
      std::fill_n(&s.rows[c][y][from][0], (across - from) * kBlockSize, JCOEF{0});
    }
  }
  return true;
}

BlockPlane CoefficientWriter::plane(int component) const {
  const State& s = *state_;
  const ComponentGeometry& geometry = s.frame.components[component];
  BlockPlane plane{
      geometry.blocks_across, geometry.blocks_down, geometry.h_samp, geometry.v_samp, {}};
  // Only the rows that hold samples are exposed; padding rows keep the zeros written by prepare.
  plane.rows.assign(s.rows[component], s.rows[component] + geometry.blocks_down);
  return plane;
}

bool CoefficientWriter::write(const ScanScript& scans, std::vector<std::uint8_t>& output) {
  State& s = *state_;
  s.scan_info.assign(scans.size(), jpeg_scan_info{});
  for (std::size_t i = 0; i < scans.size(); ++i) {
    const Scan& scan = scans[i];
    jpeg_scan_info& info = s.scan_info[i];
    info.comps_in_scan = scan.component_count;
    for (int c = 0; c < scan.component_count; ++c) info.component_index[c] = scan.components[c];
    info.Ss = scan.spectral_start;
    info.Se = scan.spectral_end;
    info.Ah = scan.high_bit;
    info.Al = scan.low_bit;
  }
  // Vectors are resized before setjmp, so a jump out of the library skips no allocation in
  // progress.
  s.staging.resize(jpeg_staging_size(s.cinfo.image_width, s.cinfo.image_height));
  // Resetting clears out_of_memory from any earlier write.
  s.dest = Destination{};
  s.dest.pub.init_destination = init_destination;
  s.dest.pub.empty_output_buffer = empty_output_buffer;
  s.dest.pub.term_destination = term_destination;
  s.dest.staging = s.staging.data();
  s.dest.staging_size = s.staging.size();
  s.dest.output = &output;

  jpeg_compress_struct& cinfo = s.cinfo;
  if (setjmp(s.error.jump)) return false;
  cinfo.dest = &s.dest.pub;
  // Must be set before jpeg_write_coefficients, which chooses the scan sequence from it and
  // otherwise would not use this script.
  cinfo.scan_info = s.scan_info.data();
  cinfo.num_scans = static_cast<int>(s.scan_info.size());
  jpeg_write_coefficients(&cinfo, s.arrays);
  jpeg_finish_compress(&cinfo);
  // The compression may complete yet have lost bytes in a callback, so that flag decides the
  // result.
  return !s.dest.out_of_memory;
}

}  // namespace jpeg
}  // namespace kel
