// Feeds arbitrary bytes to the ID3v2 reader and runs every reading and writing path over what it
// loaded; the first byte chooses buffered or direct reading.
#include <cstddef>
#include <cstdint>

#include "tests/tags/id3/Id3v2Exercise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  id3v2test::ExerciseId3v2(data + 1, size - 1, data[0] & 1);
  return 0;
}
