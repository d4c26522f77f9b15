/*
 * Cuts texts by giving a shared truncation routine a test that measures in the bitmap's font, and
 * leaves byte sizes to the run time.
 */
#include "vcl/TolvexHelper.hpp"

#include "lvshared/TolvexText.hpp"

namespace vcl_tolvex {

namespace {

// For a width of 100, a text 98 wide fits and one 99 wide does not.
bool Fits(const String& s, gr32::TBitmap32& bitmap, double width) { return bitmap.TextWidth(s) + 1 <= width - 1; }

}  // namespace

String TruncateTextRight(const String& Text, int Width, gr32::TBitmap32& Bitmap) {
  return lvshared::TruncateToFit(Text, true, [&](const String& s) { return Fits(s, Bitmap, Width); });
}

String TruncateTextLeft(const String& Text, gr32::TBitmap32& Bitmap, float Width) {
  return lvshared::TruncateToFit(Text, false, [&](const String& s) { return Fits(s, Bitmap, Width); });
}

String FormatByteSize(int64_t Size) { return rtl::ByteSizeToText(Size); }

}  // namespace vcl_tolvex
