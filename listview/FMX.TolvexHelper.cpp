#include "listview/FMX.TolvexHelper.hpp"


#include <cmath>
#include <cstdio>

namespace listview {

namespace {

constexpr int64_t MSecsPerDay = 86400000;

bool OnlyBlanks(const String& s) {
  for (char16_t c : s)
    if (c > u' ') return false;
  return true;
}

bool Fits(const String& s, const fmx::TCanvas& canvas, float maxWidth) {
  return canvas.TextWidth(s) + 1 <= maxWidth - 1;
}

// Removes one more character each step, from the end (right) or the start (left).
String Truncate(const String& text, const fmx::TCanvas& canvas, float maxWidth, bool right) {
  if (Fits(text, canvas, maxWidth)) return text;
  const bool dots = !OnlyBlanks(text);
  const size_t n = text.size();
  String s;
  for (size_t k = 1; k <= n; ++k) {
    const String kept = right ? text.substr(0, n - k) : text.substr(k);
    s = dots ? (right ? kept + u"..." : u"..." + kept) : kept;
    if (Fits(s, canvas, maxWidth) || kept.empty()) return s;
  }
  return dots ? String(u"...") : String();
}

String TwoDigits(int64_t v) {
  String s = rtl::IntToStr(v);
  return s.size() < 2 ? u"0" + s : s;
}

}  // namespace

int64_t MSecsBetweenTimes(rtl::TDateTime StartTime, rtl::TDateTime EndTime) {
  // Whole days and the milliseconds of the rest of a day, both with the sign of the span, in
  // 64 bits (long spans do not wrap).
  const double span = EndTime - StartTime;
  const double days = std::trunc(span);
  const int64_t ms = std::llround(std::abs(span - days) * double(MSecsPerDay));
  const int64_t whole = int64_t(days) * MSecsPerDay;
  return span < 0 ? whole - ms : whole + ms;
}

String TruncateTextRight(const String& Text, const fmx::TCanvas& Canvas, float MaxWidth) {
  return Truncate(Text, Canvas, MaxWidth, true);
}

String TruncateTextLeft(const String& Text, const fmx::TCanvas& Canvas, float MaxWidth) {
  return Truncate(Text, Canvas, MaxWidth, false);
}

int64_t GetFileSizeByName(const String& FileName) {
  if (FileName.empty()) return -1;
  return rtl::FileSizeByName(FileName);
}

String FormatByteSize(int64_t Size) { return rtl::ByteSizeToText(Size); }

rtl::TDateTime GetFileTimeStamp(const String& FileName) {
  if (FileName.empty() || rtl::DirectoryExists(FileName)) return 0;
  return rtl::FileModifiedLocal(FileName).value_or(0);
}

String FormatDuration(int64_t MSecs) {
  // The "no value" marker and negative counts show as zero.
  if (MSecs == 4294967295LL || MSecs < 0) MSecs = 0;
  const int64_t s = MSecs / 1000;
  const int64_t h = s / 3600;
  const int64_t m = (s - 3600 * h) / 60;
  const int64_t sec = s - 3600 * h - 60 * m;
  const int64_t r = MSecs - (3600000 * h + 60000 * m + 1000 * sec);
  String ms = rtl::IntToStr(r);
  while (ms.size() < 3) ms = u"0" + ms;
  return TwoDigits(h) + u":" + TwoDigits(m) + u":" + TwoDigits(sec) + u"." + ms.substr(0, 2);
}

String ExtractFileNameNoExt(const String& FileName) {
  const String name = rtl::ExtractFileName(FileName);
  const size_t dot = name.find_last_of(u'.');
  if (dot == String::npos) return name;
  return name.substr(0, dot);
}

}  // namespace listview
