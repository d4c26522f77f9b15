// A Varnel handle for the length of a test: created, loaded from a path and read by name.
#pragma once

#include <string>

#include "capi/Ardune.h"
#include "tests/support/TestSupport.hpp"

namespace capitest {

struct THandle {
  VarnelHandle H = Varnel_Create();
  THandle() = default;
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  ~THandle() { Varnel_Free(H); }
  int Load(const std::string& path) { return Varnel_Load(H, testsupport::U(path).c_str(), VARNEL_TT_AUTOMATIC, 0); }
  // The value as UTF-8, "<null>" when there is none.
  std::string Get(const char16_t* name, int32_t type) {
    const VarnelChar* v = Varnel_GetTag(H, name, type);
    return v ? testsupport::S(v) : std::string("<null>");
  }
};

}  // namespace capitest
