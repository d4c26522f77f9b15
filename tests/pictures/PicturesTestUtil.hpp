// Small helpers shared by the picture-metadata tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "pictures/Wrx.Exif.TiffUtils.hpp"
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

using testsupport::Cat;

using testsupport::Str;

// UTF-8 test text to and from the UTF-16 of the metadata classes.
using testsupport::U;
inline std::string A(const std::u16string& s) { return rtl::ToUtf8(s); }

// A Photoshop image resource: signature, type, name padded to an even size, data size and the data
// (padded to an even size unless `pad` is false, as some writers leave a last resource).
inline Bytes PhotoshopResource(uint16_t type, const std::string& name, const Bytes& data, bool pad = true) {
  Bytes b = {'8', 'B', 'I', 'M', uint8_t(type >> 8), uint8_t(type), uint8_t(name.size())};
  b.insert(b.end(), name.begin(), name.end());
  if (name.size() % 2 == 0) b.push_back(0);
  const uint32_t n = uint32_t(data.size());
  for (int shift : {24, 16, 8, 0}) b.push_back(uint8_t(n >> shift));
  b.insert(b.end(), data.begin(), data.end());
  if (pad && data.size() % 2 == 1) b.push_back(0);
  return b;
}

inline Bytes FixtureBytes(const std::string& name) { return testsupport::ReadFile(testsupport::Fixture("pictures/" + name)); }

// The output of a command, "" when it failed.
inline std::string Output(const std::string& command) {
  std::string out;
  return testsupport::Run(command, &out) == 0 ? out : std::string();
}

// A tool's output (with its errors) on a file, "" when it failed.
inline std::string ToolOn(const std::string& command, const std::string& file) {
  return Output(command + " " + testsupport::Quote(file) + " 2>&1");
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

// exiftool's numbers as text: a fraction by its quotient, a number read back from exiftool's text.
inline std::string Frac(pictures::TTiffLongWordFraction f) { return std::to_string(f.Quotient()); }
inline double Num(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

}  // namespace pictest
