/*
 * Turns file data, durations and long texts into what a view can display; the routines keep no
 * state and can be called in any order. Both cutting routines pass lvshared::TruncateToFit a width
 * test measured on the canvas and differ only in the end they cut.
 */
#include "listview/FMX.TolvexHelper.hpp"

#include <cstdio>

#include "lvshared/TolvexText.hpp"

namespace listview {

namespace {

// With a maximum of 100, a text 98 wide fits and one 99 wide does not.
bool Fits(const String& s, const fmx::TCanvas& canvas, float maxWidth) {
  return canvas.TextWidth(s) + 1 <= maxWidth - 1;
}

String TwoDigits(int64_t v) {
  String s = rtl::IntToStr(v);
  return s.size() < 2 ? u"0" + s : s;
}

}  // namespace

String TruncateTextRight(const String& Text, const fmx::TCanvas& Canvas, float MaxWidth) {
  return lvshared::TruncateToFit(Text, true, [&](const String& s) { return Fits(s, Canvas, MaxWidth); });
}

String TruncateTextLeft(const String& Text, const fmx::TCanvas& Canvas, float MaxWidth) {
  return lvshared::TruncateToFit(Text, false, [&](const String& s) { return Fits(s, Canvas, MaxWidth); });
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
  // What is left below a second is padded to three digits and then cut, not rounded: 3725047
  // leaves 47, so "047" becomes "04" and the result is 01:02:05.04.
  const int64_t r = MSecs - (3600000 * h + 60000 * m + 1000 * sec);
  String ms = rtl::IntToStr(r);
  while (ms.size() < 3) ms = u"0" + ms;
  return TwoDigits(h) + u":" + TwoDigits(m) + u":" + TwoDigits(sec) + u"." + ms.substr(0, 2);
}

String ExtractFileNameNoExt(const String& FileName) {
  const String name = rtl::ExtractFileName(FileName);
  // Searches the name only, so a dot in a folder name is never taken for the extension.
  const size_t dot = name.find_last_of(u'.');
  if (dot == String::npos) return name;
  return name.substr(0, dot);
}

}  // namespace listview
