// jpeg_size --ardune|--libjpeg FILE...: prints each file's pixel size as read by GetJPEGSize or by
// libjpeg's jpeg_read_header, so that strace can count the system calls of each reader
// (bench/tools/jpeg-size-syscalls.sh).
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "bench/tools/LibjpegSize.hpp"
#include "pictures/ImgSize.hpp"
#include "platform/rtl/SysUtils.hpp"

namespace {

using benchjpeg::LibjpegSize;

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
