/*
 * Turns paths, item ID lists, file times and links into the plain values a shell view shows, and
 * draws a gradient. The routines keep no state between calls and can be used in any order. Failure
 * comes back as an empty string, a zero or false, so a caller of the disk figures cannot tell a
 * full disk from a failed query.
 */
#include "shell/FMX.Windows.TolvexFilesystemHelpers.hpp"

#include <sys/stat.h>

#include <ctime>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/winshell/PathAt.hpp"
#include "shell/LumrikShellGlobal.hpp"

namespace shell {

String PIDLToPath(const TItemIDList* item) {
  if (!item) return {};
  return winshell::SHGetPathFromIDList(*item);
}

PItemIDList PathToPIDL(const String& path) { return PathToShellPIDL(path); }

namespace {
bool IsDirectory(const String& path) {
  struct stat st;
  return !path.empty() && winshell::StatPath(winshell::PathToOS(path), st) && S_ISDIR(st.st_mode);
}

int64_t DiskValue(const String& path, bool total) {
  if (!IsDirectory(path)) return 0;
  uint64_t size = 0, freeBytes = 0;
  if (!winshell::GetDiskFreeSpace(path, size, freeBytes)) return 0;
  const uint64_t v = total ? size : freeBytes;
  // A figure beyond the signed range gives 0, since the cast could otherwise turn it negative.
  return v > uint64_t(INT64_MAX) ? 0 : int64_t(v);
}
}  // namespace

int64_t GetDiskSize(const String& path) { return DiskValue(path, true); }
int64_t GetDiskFree(const String& path) { return DiskValue(path, false); }

void ResolveShortcut(const String& fileName, HWND, String& description, String& target) {
  description.clear();
  target.clear();
  struct stat st;
  // The link itself is examined here, so a link with a lost target still gets past this test; only
  // a name with nothing there leaves both results empty.
  if (fileName.empty() || !winshell::LStatPath(winshell::PathToOS(fileName), st)) return;
  String resolved;
  struct stat targetStat;
  if (!winshell::ReadShortcut(fileName, resolved) || !winshell::StatPath(winshell::PathToOS(resolved), targetStat)) {
    target = fileName;  // no link, or a link whose target is gone
    return;
  }
  target = resolved.empty() ? fileName : resolved;
  winshell::SHFILEINFO info;
  if (auto list = winshell::SHParsePath(target); list && winshell::SHGetFileInfo(*list, winshell::SHGFI_TYPENAME, info))
    description = info.szTypeName;
}

rtl::TDateTime FileTimeToDateTime(const winshell::FILETIME& time) {
  const uint64_t ticks = uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  // Ticks are 100 ns steps since 1601, and the subtraction moves the epoch to 1970:
  // 116444736000000000 ticks give 11644473600 s, hence Unix time 0.
  const int64_t unixSeconds = int64_t(ticks / 10000000ULL) - 11644473600LL;
  const time_t t = time_t(unixSeconds);
  struct tm local;
  if (!::localtime_r(&t, &local)) return 0;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return 0;
  // Seconds round down to an even number, 37 to 36, and a leap second of 60 is held at 58.
  return rtl::EncodeDateTime(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                             (local.tm_sec / 2) * 2 > 58 ? 58 : (local.tm_sec / 2) * 2, 0);
}

bool GetFileSizeAndDate(const String& path, int64_t& size, rtl::TDateTime& date) {
  size = 0;
  date = 0;
  struct stat st;
  if (path.empty() || !winshell::StatPath(winshell::PathToOS(path), st)) return false;
  if (S_ISREG(st.st_mode)) size = st.st_size;
  if (!S_ISDIR(st.st_mode))
    date = rtl::UniversalTimeToLocal(rtl::UnixToDateTime(st.st_mtim.tv_sec)) +
           double(st.st_mtim.tv_nsec / 1000000) / rtl::MSecsPerDay;
  // Milliseconds are kept as a fraction of a day, so this date can differ from
  // FileTimeToDateTime's for the same instant.
  return true;
}

fmx::TPointF GetMousePos() {
  // One window stands for the screen: the pointer's place on the main form.
  fmx::TForm* form = fmx::Application().MainForm;
  return form ? form->MousePos() : fmx::TPointF{0, 0};
}

bool FillVerticalGradient(fmx::TCanvas& canvas, fmx::TAlphaColor color1, fmx::TAlphaColor color2, float left,
                          float top, float right, float bottom) {
  canvas.Fill.Kind = fmx::TBrushKind::Gradient;
  // The canvas keeps this gradient brush after the call.
  canvas.Fill.Gradient.StartPosition = fmx::TPointF{0, 0};
  canvas.Fill.Gradient.StopPosition = fmx::TPointF{0, 1};
  canvas.Fill.Gradient.Stop0 = fmx::TGradientPoint{color1, 0};
  canvas.Fill.Gradient.Stop1 = fmx::TGradientPoint{color2, 1};
  canvas.FillRect(fmx::TRectF{left, top, right, bottom}, 0, 0, fmx::AllCorners, 1.0f);
  return true;
}

}  // namespace shell
