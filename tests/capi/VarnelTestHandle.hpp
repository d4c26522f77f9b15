// A Varnel handle for the length of a test: created, loaded from a path and read by name; and
// the edits of its pictures that several tests make.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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

// Swaps the pictures at `a` and `b` of the merged list of `handle` through the flat library, as a
// caller does: each record's texts and bytes are copied before either picture changes.
inline void SwapCoverArts(VarnelHandle handle, int32_t a, int32_t b) {
  struct TCopy {
    VarnelCoverArt Record{};
    std::u16string Name, Description, Mime;
    std::string Bytes;
  } copies[2];
  for (int i = 0; i < 2; ++i) {
    TCopy& c = copies[i];
    ASSERT_EQ(Varnel_GetCoverArt(handle, VARNEL_TT_AUTOMATIC, i == 0 ? a : b, &c.Record), -1);
    if (c.Record.Name) c.Name = c.Record.Name;
    if (c.Record.Description) c.Description = static_cast<const char16_t*>(c.Record.Description);
    if (c.Record.MIMEType) c.Mime = c.Record.MIMEType;
    c.Bytes.assign(static_cast<const char*>(c.Record.Data), size_t(c.Record.DataSize));
  }
  for (TCopy& c : copies) {
    c.Record.Name = c.Name.c_str();
    c.Record.Description = c.Description.c_str();
    c.Record.MIMEType = c.Mime.c_str();
    c.Record.Data = c.Bytes.data();
  }
  ASSERT_EQ(Varnel_SetCoverArt(handle, VARNEL_TT_AUTOMATIC, a, copies[1].Record), -1);
  ASSERT_EQ(Varnel_SetCoverArt(handle, VARNEL_TT_AUTOMATIC, b, copies[0].Record), -1);
}

}  // namespace capitest
