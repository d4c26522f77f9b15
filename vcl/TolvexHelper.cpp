#include "vcl/TolvexHelper.hpp"

#include <cmath>

namespace vcl_tolvex {

namespace {

constexpr int64_t MSecsPerDay = 86400000;

bool OnlyBlanks(const String& s) {
  for (char16_t c : s)
    if (c > u' ') return false;
  return true;
}

bool Fits(const String& s, gr32::TBitmap32& bitmap, double width) { return bitmap.TextWidth(s) + 1 <= width - 1; }

String Truncate(const String& text, gr32::TBitmap32& bitmap, double width, bool right) {
  if (Fits(text, bitmap, width)) return text;
  const bool dots = !OnlyBlanks(text);
  const size_t n = text.size();
  for (size_t k = 1; k <= n; ++k) {
    const String kept = right ? text.substr(0, n - k) : text.substr(k);
    const String s = dots ? (right ? kept + u"..." : u"..." + kept) : kept;
    if (Fits(s, bitmap, width)) return s;
  }
  return dots ? String(u"...") : String();
}

}  // namespace

int64_t MSecsBetweenTimes(rtl::TDateTime A, rtl::TDateTime B) {
  // As a time stamp of the difference: whole days and the magnitude of the milliseconds of the
  // rest of a day.
  const double span = std::abs(A - B);
  const double days = std::trunc(span);
  const int64_t ms = std::llround((span - days) * double(MSecsPerDay));
  return int64_t(days) * MSecsPerDay + ms;
}

String TruncateTextRight(const String& Text, int Width, gr32::TBitmap32& Bitmap) {
  return Truncate(Text, Bitmap, Width, true);
}

String TruncateTextLeft(const String& Text, gr32::TBitmap32& Bitmap, float Width) {
  return Truncate(Text, Bitmap, Width, false);
}

String FormatByteSize(int64_t Size) { return rtl::ByteSizeToText(Size); }

}  // namespace vcl_tolvex
