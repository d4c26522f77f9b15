// The routines of the shell view's unit that move between paths, item ID lists and file facts.
// They live here until the view itself joins them.
#pragma once

#include <cstdint>

#include "platform/fmx/FMX.Graphics.hpp"
#include "platform/rtl/DateUtils.hpp"
#include "platform/winshell/ShlObj.hpp"

namespace shell {

using rtl::String;
using winshell::PItemIDList;
using winshell::TItemIDList;
using HWND = uintptr_t;

// The file-system path of a list; empty for a null list or one without a path (desktop items aside,
// the computer).
String PIDLToPath(const TItemIDList* item);
// The desktop folder's parse of a path of any length; null when it does not parse.
PItemIDList PathToPIDL(const String& path);
// Total and free bytes of the file system holding `path`; 0 unless `path` is an existing folder.
int64_t GetDiskSize(const String& path);
int64_t GetDiskFree(const String& path);
// The target of a shortcut (a symbolic link, resolved against its folder) and the type name of the
// target. A link that cannot be resolved (no link, or its target is gone) answers its own name and
// an empty description. The shortcut is never written.
void ResolveShortcut(const String& fileName, HWND wnd, String& description, String& target);
// A file time as a local date-time with the two-second resolution of a DOS time; 0 outside the DOS
// range (1980 to 2107).
rtl::TDateTime FileTimeToDateTime(const winshell::FILETIME& time);
// The size (0 for anything but a regular file) and the local modification time (0 for a folder)
// of what a path names, links followed, read from the path's raw bytes; false when nothing is there.
bool GetFileSizeAndDate(const String& path, int64_t& size, rtl::TDateTime& date);
// The pointer position on the screen (the main form's window stands for it); (0, 0) without one.
fmx::TPointF GetMousePos();
// Fills the rectangle with a vertical gradient from Color1 (top) to Color2 (bottom).
bool FillVerticalGradient(fmx::TCanvas& canvas, fmx::TAlphaColor color1, fmx::TAlphaColor color2, float left,
                          float top, float right, float bottom);

}  // namespace shell
