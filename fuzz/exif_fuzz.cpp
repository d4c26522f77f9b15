// EXIF loading (JPEG, PSD, TIFF and bare TIFF blocks), the values read from it, maker notes, and
// writing the block and the picture anew.
#include "fuzz/PictureParsers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  picturefuzz::ExerciseExif(data, size);
  return 0;
}
