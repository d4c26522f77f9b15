// JPEG segment parser, Photoshop resource blocks, PSD header and the JPEG metadata rewrite.
#include "fuzz/PictureParsers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  picturefuzz::ExerciseJpeg(data, size);
  return 0;
}
