// Helpers shared by the tag model's tests.
#pragma once

#include <string>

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

}  // namespace modeltest
