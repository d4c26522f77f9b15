// A read-only stream over a block of memory that the caller owns and keeps alive.
#pragma once

#include "platform/rtl/Classes.hpp"

namespace tags::id3 {

class TReadMemoryStream : public rtl::TCustomMemoryStream {
public:
  // No copy is made: the caller keeps the `memorySize` bytes at `address` alive and unchanged.
  TReadMemoryStream(const void* address, int64_t memorySize);
  // Always raises: "TReadMemoryStream does not support Write()."; the position is left as it was.
  int64_t Write(const void* buffer, int64_t count) override;
};

}  // namespace tags::id3
