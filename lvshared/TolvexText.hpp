// Text routines of both list-view flavours that do not depend on how a flavour measures text.
#pragma once

#include <vector>

#include "platform/rtl/SysUtils.hpp"

namespace lvshared {

// True when the text holds nothing but blanks and control characters (or nothing at all).
inline bool OnlyBlanks(const rtl::String& Text) {
  for (char16_t c : Text)
    if (c > u' ') return false;
  return true;
}

// The text as one line: each control character becomes the symbol that stands for it (a line feed
// "␤", a carriage return "␍", other C0 controls U+2400 and on, DEL "␡"; the line and
// paragraph separators "␤" too) and a tab a space, one unit for one unit, so that positions
// and lengths stay those of the text.
inline rtl::String OneLine(const rtl::String& Text) {
  rtl::String line = Text;
  for (char16_t& c : line) {
    if (c == u'\t') c = u' ';
    else if (c == u'\n' || c == 0x2028 || c == 0x2029 || c == 0x85) c = 0x2424;
    else if (c < 0x20) c = char16_t(0x2400 + c);
    else if (c == 0x7F) c = 0x2421;
  }
  return line;
}

// True when a cut between Text[At - 1] and Text[At] would part a UTF-16 surrogate pair.
inline bool SplitsSurrogatePair(const rtl::String& Text, size_t At) {
  return At > 0 && At < Text.size() && Text[At - 1] >= 0xD800 && Text[At - 1] <= 0xDBFF && Text[At] >= 0xDC00 &&
         Text[At] <= 0xDFFF;
}

// The first candidate for which Fits(candidate) holds: Text itself, then Text less one, two, ...
// characters at its end (AtEnd) or its start, with "..." where they were cut, down to "..." alone,
// which is the answer when nothing fits. A text of blanks and control characters is cut without
// "..." down to the empty text. A cut never parts a surrogate pair. The candidates are one line
// (OneLine): a name holding a line break is drawn on its row's line, not over the next.
//
// A candidate that keeps more of the text is never narrower than one that keeps less, so the
// candidates that fit are those that keep at most some number of units: that number is found by
// doubling the kept length from the shortest candidate and then halving the gap, which measures a
// few candidates no longer than twice the answer instead of one candidate per removed unit.
template <class TFits>
rtl::String TruncateToFit(const rtl::String& Whole, bool AtEnd, TFits&& Fits) {
  const rtl::String Text = OneLine(Whole);
  if (Fits(Text)) return Text;
  const bool dots = !OnlyBlanks(Whole);
  const size_t n = Text.size();
  // The kept lengths that cut no surrogate pair, shortest first (0 is always one of them).
  std::vector<size_t> kept;
  kept.reserve(n);
  for (size_t k = 0; k < n; ++k)
    if (!SplitsSurrogatePair(Text, AtEnd ? k : n - k)) kept.push_back(k);
  auto candidate = [&](size_t i) {
    const rtl::String part = AtEnd ? Text.substr(0, kept[i]) : Text.substr(n - kept[i]);
    return dots ? (AtEnd ? part + u"..." : u"..." + part) : part;
  };
  // Find the last index whose candidate fits: fits(lo) holds (or lo is "none"), fits(hi) fails.
  const size_t none = kept.size();
  size_t lo = none, hi = none, step = 1;
  for (size_t i = 0; i < kept.size(); i += step, step *= 2) {
    if (!Fits(candidate(i))) {
      hi = i;
      break;
    }
    lo = i;
  }
  if (lo == none) return dots ? rtl::String(u"...") : rtl::String();
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (Fits(candidate(mid)))
      lo = mid;
    else
      hi = mid;
  }
  return candidate(lo);
}

}  // namespace lvshared
