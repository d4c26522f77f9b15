// The picture header readers (JPEG, PNG, GIF, BMP sizes) over arbitrary bytes, and the file readers over
// the same bytes written to a temporary file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "pictures/ImgSize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int w = 0, h = 0;
  pictures::PNGSizeOf(data, size, w, h);
  pictures::BMPSizeOf(data, size, w, h);
  pictures::GIFSizeOf(data, size, w, h);
  pictures::JPEGSizeOf(data, size, w, h);
  static const std::string path = "/tmp/img_size_fuzz." + std::to_string(::getpid());
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    const rtl::String name = rtl::FromUtf8(path);
    pictures::GetPNGSize(name, w, h);
    pictures::GetBMPSize(name, w, h);
    pictures::GetGIFSize(name, w, h);
    pictures::GetJPEGSize(name, w, h);
    std::remove(path.c_str());
  }
  return 0;
}
