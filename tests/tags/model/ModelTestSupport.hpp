// Helpers shared by the tag model's tests.
#pragma once

#include <sstream>
#include <string>

#include "platform/rtl/SysUtils.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

namespace modeltest {

inline std::u16string Model(const std::string& name) { return testsupport::U(testsupport::Fixture("model/" + name)); }

// "NAME=value" lines of the common list, in order.
inline std::string Dump(const tags::model::TTags& t) {
  std::string out;
  for (const auto& tag : t.Tags) out += testsupport::S(tag->Name) + "=" + testsupport::S(tag->Value) + "\n";
  return out;
}

// The values of every field of that name, in order, joined by '|'.
inline std::string Values(const tags::model::TTags& t, const std::u16string& name) {
  std::string out;
  for (const auto& tag : t.Tags)
    if (rtl::SameText(tag->Name, name)) out += (out.empty() ? "" : "|") + testsupport::S(tag->Value);
  return out;
}

// The page checker of Ogg streams (CRC, sequence numbers, granule positions, packet lengths).
inline const std::string kOggPageCheck = std::string(ARDUNE_SOURCE_DIR) + "/tests/tags/model/oggpages.py";

// The lines of ogginfo's report that tell of a fault; "" when there is none.
inline std::string OgginfoFaults(const std::string& path) {
  std::string out, faults;
  if (testsupport::Run("ogginfo " + testsupport::Quote(path), &out, true) != 0) faults = "ogginfo failed\n";
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos) faults += line + "\n";
  return faults;
}

// 100 KB of lyrics, lines of one verse.
inline std::u16string LargeLyrics() {
  std::u16string text;
  while (text.size() < 100 * 1024) text += u"A line of the verse, sung once more " + rtl::IntToStr(int(text.size())) + u"\n";
  return text;
}

}  // namespace modeltest
