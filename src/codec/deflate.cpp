/*
 * Wraps one libdeflate compressor and a scratch buffer that both methods reuse. Each call
 * compresses the whole input into scratch sized to the library's worst-case bound: deflated_size
 * keeps only the length, while zlib_stream copies the stream out. The scratch only ever grows, so
 * calls with smaller inputs never reallocate it.
 */
#include "codec/deflate.hpp"

#include <libdeflate.h>

#include <new>

namespace kel {

Deflater::Deflater(int level) : compressor_(libdeflate_alloc_compressor(level)) {
  if (!compressor_) throw std::bad_alloc();
}

Deflater::~Deflater() {
  libdeflate_free_compressor(compressor_);
}

std::uint8_t* Deflater::scratch_for(std::size_t bound) {
  // Grows only when the new bound is larger. The old buffer is freed before the new one is
  // allocated, so both are never held at once.
  if (scratch_size_ < bound) {
    scratch_.reset();
    scratch_ = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    scratch_size_ = bound;
  }
  return scratch_.get();
}

std::size_t Deflater::deflated_size(std::span<const std::uint8_t> data) {
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor_, data.size());
  return libdeflate_deflate_compress(compressor_, data.data(), data.size(), scratch_for(bound),
                                     bound);
}

std::vector<std::uint8_t> Deflater::zlib_stream(std::span<const std::uint8_t> data) {
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor_, data.size());
  // The bound is the input's size and more; the untouched part of the scratch is never paged in.
  std::uint8_t* out = scratch_for(bound);
  const std::size_t length =
      libdeflate_zlib_compress(compressor_, data.data(), data.size(), out, bound);
  return std::vector<std::uint8_t>(out, out + length);
}

}  // namespace kel
