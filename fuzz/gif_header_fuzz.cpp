// The GIF size check that runs before FreeImage may decode a GIF: a bounded walk over the header,
// the colour table and the extension blocks up to the first image.
#include <cstddef>
#include <cstdint>

#include "platform/winshell/FreeImageApi.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  winshell::GifSizeSane(data, size);
  return 0;
}
