// Small helpers shared by the picture-metadata tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "tests/support/TestSupport.hpp"

namespace pictest {

using testsupport::Bytes;

inline void Fill(rtl::TMemoryStream& s, const Bytes& b) {
  s.SetSize(0);
  if (!b.empty()) s.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  s.SetPosition(0);
}

inline Bytes Contents(rtl::TMemoryStream& s) { return s.ToBytes(); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// UTF-8 test text to and from the UTF-16 of the metadata classes.
inline std::u16string U(const std::string& s) { return rtl::FromUtf8(s); }
inline std::string A(const std::u16string& s) { return rtl::ToUtf8(s); }

inline Bytes FixtureBytes(const std::string& name) { return testsupport::ReadFile(testsupport::Fixture("pictures/" + name)); }

// The output of a command, "" when it failed.
inline std::string Output(const std::string& command) {
  std::string out;
  return testsupport::Run(command, &out) == 0 ? out : std::string();
}

// Pixels of two pictures differ in this many places (compare -metric AE); -1 when it cannot say.
inline long PixelDifference(const std::string& a, const std::string& b) {
  std::string out;
  testsupport::Run("compare -metric AE " + testsupport::Quote(a) + " " + testsupport::Quote(b) + " null:", &out, true);
  try {
    return std::stol(out);
  } catch (...) {
    return -1;
  }
}

}  // namespace pictest
