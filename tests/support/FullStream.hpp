// A memory stream that takes no byte past `Limit`, as a full disk would: a write stops there, a
// larger size is refused (EWriteError).
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/rtl/Classes.hpp"

namespace testsupport {

class TFullStream : public rtl::TMemoryStream {
public:
  explicit TFullStream(int64_t limit = INT64_MAX) : Limit(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t room = std::max<int64_t>(Limit - Position(), 0);
    return rtl::TMemoryStream::Write(buffer, std::min(count, room));
  }
  void SetSize(int64_t newSize) override {
    if (newSize > Limit) throw rtl::EWriteError(u"full");
    rtl::TMemoryStream::SetSize(newSize);
  }
  int64_t Limit;
};

}  // namespace testsupport
