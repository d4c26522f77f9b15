// Free routines the list view and the views built on it share: time differences for animations,
// cutting a text to a pixel width, file size and time stamp, byte-size and duration texts, and a
// file name without folder and extension.
#pragma once

#include <cstdint>

#include "platform/fmx/FMX.Graphics.hpp"
#include "platform/rtl/DateUtils.hpp"
#include "platform/rtl/SysUtils.hpp"

namespace listview {

using rtl::String;

// Milliseconds from StartTime to EndTime (negative when EndTime is earlier).
inline int64_t MSecsBetweenTimes(rtl::TDateTime StartTime, rtl::TDateTime EndTime) {
  return rtl::MilliSecondsFromTo(StartTime, EndTime);
}

// Text cut at its end (or start) with "..." so that it is at most MaxWidth - 2 pixels wide in the
// canvas's current font. A text of blanks and control characters is cut without "...".
String TruncateTextRight(const String& Text, const fmx::TCanvas& Canvas, float MaxWidth);
String TruncateTextLeft(const String& Text, const fmx::TCanvas& Canvas, float MaxWidth);

// Size in bytes of a file (links followed); -1 for a folder or a missing or unreadable file.
int64_t GetFileSizeByName(const String& FileName);

// "1023 Byte", "1.50 KB", "117.70 MB" ... "YB", with the locale's decimal separator.
String FormatByteSize(int64_t Size);

// Last-write time of a file as a local date-time; 0 for a folder or a missing file.
rtl::TDateTime GetFileTimeStamp(const String& FileName);

// "H:MM:SS.hh" with at least two digits of hours; 4294967295 and negative values give 00:00:00.00.
String FormatDuration(int64_t MSecs);

// The name part of a path without its extension ("archive.tar.gz" gives "archive.tar").
String ExtractFileNameNoExt(const String& FileName);

}  // namespace listview
