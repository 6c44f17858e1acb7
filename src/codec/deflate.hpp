#pragma once
// Whole-buffer deflate through libdeflate, whose slowest levels come close to the shortest
// streams deflate allows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct libdeflate_compressor;

namespace kel {

class Deflater {
 public:
  // `level` runs from 1 (fastest) to 12 (smallest). Throws std::bad_alloc without memory.
  explicit Deflater(int level);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Length of the raw deflate stream of `data`, for comparing candidates.
  std::size_t deflated_size(std::span<const std::uint8_t> data);
  // The whole zlib stream (header, deflate data, Adler-32) of `data`.
  std::vector<std::uint8_t> zlib_stream(std::span<const std::uint8_t> data);

 private:
  std::uint8_t* scratch_for(std::size_t bound);

  libdeflate_compressor* compressor_;
  std::unique_ptr<std::uint8_t[]> scratch_;  // left uninitialised: only written bytes are read
  std::size_t scratch_size_ = 0;
};

}  // namespace kel
