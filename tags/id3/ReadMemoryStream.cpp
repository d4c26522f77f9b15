/*
 * Exposes a caller's memory block as a read-only stream; a null address or non-positive size gives
 * an empty one.
 */
#include "tags/id3/ReadMemoryStream.hpp"

namespace tags::id3 {

TReadMemoryStream::TReadMemoryStream(const void* address, int64_t memorySize) {
  SetPointer(const_cast<void*>(address), address && memorySize > 0 ? memorySize : 0);
}

int64_t TReadMemoryStream::Write(const void*, int64_t) {
  throw rtl::Exception(u"TReadMemoryStream does not support Write().");
}

}  // namespace tags::id3
