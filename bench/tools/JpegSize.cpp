// jpeg_size --ardune|--libjpeg FILE...: prints each file's pixel size as read by GetJPEGSize or by
// libjpeg's jpeg_read_header, so that strace can count the system calls of each reader
// (bench/tools/jpeg-size-syscalls.sh).
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "pictures/ImgSize.hpp"
#include "platform/rtl/SysUtils.hpp"

namespace {

struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

void ErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->Jump, 1); }

bool LibjpegSize(const char* path, int& width, int& height) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "--ardune") != 0 && std::strcmp(argv[1], "--libjpeg") != 0)) {
    std::fprintf(stderr, "usage: jpeg_size --ardune|--libjpeg FILE...\n");
    return 2;
  }
  const bool ardune = std::strcmp(argv[1], "--ardune") == 0;
  for (int i = 2; i < argc; ++i) {
    int w = -1, h = -1;
    const bool ok = ardune ? pictures::GetJPEGSize(rtl::FromUtf8(argv[i]), w, h) : LibjpegSize(argv[i], w, h);
    std::printf("%s %d %d\n", ok ? "ok" : "no", w, h);
  }
  return 0;
}
