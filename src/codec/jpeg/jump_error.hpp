#pragma once
// libjpeg reports a fatal error through error_exit, which must not return into the library:
// each compressor or decompressor owns a jump target, set with setjmp before its library calls.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>

namespace kel::jpeg {

struct JumpErrorManager {
  jpeg_error_mgr pub;  // first member: the library hands back a pointer to it
  std::jmp_buf jump;
};

[[noreturn]] inline void jump_to_handler(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JumpErrorManager*>(cinfo->err)->jump, 1);
}

inline void drop_message(j_common_ptr) {}

// Fatal errors jump to `error.jump`; warnings and trace messages are dropped. Gives the manager
// to put in the library struct's `err`.
inline jpeg_error_mgr* jump_on_error(JumpErrorManager& error) {
  jpeg_std_error(&error.pub);
  error.pub.error_exit = jump_to_handler;
  error.pub.output_message = drop_message;
  return &error.pub;
}

}  // namespace kel::jpeg
