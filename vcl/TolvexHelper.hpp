// Routines of the VCL list view and its demo: the millisecond clock of every animation, cutting a
// text to a pixel width with "...", measured in a Graphics32 bitmap's font, and the byte-size
// text.
#pragma once

#include <cstdint>

#include "platform/gr32/GR32.hpp"
#include "platform/rtl/DateUtils.hpp"

namespace vcl_tolvex {

using rtl::String;

// Milliseconds between two moments less than a day apart, never negative (either order).
inline int64_t MSecsBetweenTimes(rtl::TDateTime A, rtl::TDateTime B) {
  const int64_t ms = rtl::MilliSecondsFromTo(B, A);
  return ms < 0 ? -ms : ms;
}

// The longest of Text, Text less its last character + "...", less two + "...", ... down to "..."
// whose width plus 1 is at most Width - 1 in the bitmap's font. Blank texts are cut without
// "..." down to the empty text.
String TruncateTextRight(const String& Text, int Width, gr32::TBitmap32& Bitmap);
// The same with "..." in front of what is left of the end of the text.
String TruncateTextLeft(const String& Text, gr32::TBitmap32& Bitmap, float Width);

// "1023 Byte", "1.50 KB", ... "EB" with the run time's decimal separator.
String FormatByteSize(int64_t Size);

}  // namespace vcl_tolvex
