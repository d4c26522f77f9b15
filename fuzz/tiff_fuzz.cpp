// TIFF directory parser (main chain, sub-directories, tags, thumbnail) and the rewriter.
#include "fuzz/PictureParsers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  picturefuzz::ExerciseTiff(data, size);
  return 0;
}
