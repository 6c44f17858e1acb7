#include "codec/jpeg_quant_tables.hpp"

#include <algorithm>
#include <csetjmp>
#include <new>

#include "codec/jpeg_jump_error.hpp"

namespace kel::jpeg {

QuantTables quant_tables(int quality) {
  // libjpeg's own tables and scaling, read off a compressor that is never started.
  jpeg_compress_struct cinfo{};
  JumpErrorManager error{};
  cinfo.err = jump_on_error(error);
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    throw std::bad_alloc();  // setting tables fails only when the library has no memory
  }
  jpeg_create_compress(&cinfo);
  cinfo.in_color_space = JCS_RGB;
  cinfo.input_components = 3;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), FALSE);
  QuantTables tables{};
  std::copy_n(cinfo.quant_tbl_ptrs[0]->quantval, kBlockSize, tables.luma.begin());
  std::copy_n(cinfo.quant_tbl_ptrs[1]->quantval, kBlockSize, tables.chroma.begin());
  jpeg_destroy_compress(&cinfo);
  return tables;
}

}  // namespace kel::jpeg
