// Text routines of both list-view flavours that do not depend on how a flavour measures text.
#pragma once

#include "platform/rtl/SysUtils.hpp"

namespace lvshared {

// True when the text holds nothing but blanks and control characters (or nothing at all).
inline bool OnlyBlanks(const rtl::String& Text) {
  for (char16_t c : Text)
    if (c > u' ') return false;
  return true;
}

// The first candidate for which Fits(candidate) holds: Text itself, then Text less one, two, ...
// characters at its end (AtEnd) or its start, with "..." where they were cut, down to "..." alone,
// which is the answer when nothing fits. A text of blanks and control characters is cut without
// "..." down to the empty text.
template <class TFits>
rtl::String TruncateToFit(const rtl::String& Text, bool AtEnd, TFits&& Fits) {
  if (Fits(Text)) return Text;
  const bool dots = !OnlyBlanks(Text);
  const size_t n = Text.size();
  for (size_t k = 1; k <= n; ++k) {
    const rtl::String kept = AtEnd ? Text.substr(0, n - k) : Text.substr(k);
    const rtl::String s = dots ? (AtEnd ? kept + u"..." : u"..." + kept) : kept;
    if (Fits(s)) return s;
  }
  return dots ? rtl::String(u"...") : rtl::String();
}

}  // namespace lvshared
