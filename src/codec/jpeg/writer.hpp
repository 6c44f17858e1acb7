#pragma once
// libjpeg's compressor, fed with coefficients the encoder has already quantised.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/jpeg/block.hpp"
#include "codec/jpeg/quant_tables.hpp"
#include "codec/jpeg/scans.hpp"

namespace kel::jpeg {

struct ComponentGeometry {
  int h_samp = 1;
  int v_samp = 1;
  std::uint32_t blocks_across = 0;  // blocks that hold image samples; libjpeg adds the rest
  std::uint32_t blocks_down = 0;
};

struct FrameGeometry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<ComponentGeometry, 3> components;  // Y, Cb, Cr
};

// 4:2:0 when `subsample_chroma`, else 4:4:4, with libjpeg's block counts.
FrameGeometry frame_geometry(std::uint32_t width, std::uint32_t height, bool subsample_chroma);

class CoefficientWriter {
 public:
  CoefficientWriter();
  ~CoefficientWriter();
  CoefficientWriter(const CoefficientWriter&) = delete;
  CoefficientWriter& operator=(const CoefficientWriter&) = delete;

  // Sets the compressor up for the frame and its tables and makes its coefficient arrays; false
  // when the library refuses (an image too large for JPEG, no memory).
  bool prepare(const FrameGeometry& frame, const QuantTables& tables);

  // Component `component`'s blocks; valid after prepare until the writer goes.
  BlockPlane plane(int component) const;

  // Writes the whole file into `output` with the scans and optimised Huffman tables; false on
  // any library failure or when the output cannot grow.
  bool write(const ScanScript& scans, std::vector<std::uint8_t>& output);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kel::jpeg
