// libjpeg's own header read, the yardstick of the JPEG size benchmark and of the jpeg_size tool.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace benchjpeg {

// libjpeg's error manager, leaving through a long jump instead of ending the program.
struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

inline void ErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->Jump, 1); }

// The picture's size as jpeg_read_header gives it; false when libjpeg cannot read the header.
inline bool LibjpegSize(const char* path, int& width, int& height) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  jpeg_decompress_struct d{};
  TJpegError err;
  d.err = jpeg_std_error(&err.Manager);
  err.Manager.error_exit = ErrorExit;
  bool ok = false;
  if (setjmp(err.Jump) == 0) {
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK) {
      width = int(d.image_width);
      height = int(d.image_height);
      ok = true;
    }
  }
  jpeg_destroy_decompress(&d);
  std::fclose(f);
  return ok;
}

}  // namespace benchjpeg
