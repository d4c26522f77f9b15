/*
 * Presents a Linux file system as a shell namespace of item ID lists, and answers questions about
 * attributes, names, types, icons and times for the items in it. A list is either empty (the
 * desktop), rooted at ComputerId and followed by a mount point and entry names, or a chain of
 * names below the desktop folder. SHParsePath turns a path into such a list by way of the mount
 * table, and OSPathOf turns a list back into a path; TShellFolder and SHGetFileInfo work on the
 * lists through AttributesOfAbsolute and DisplayNameOfAbsolute. Strings are UTF-16 inside and
 * bytes at system calls, converted by PathFromOS and PathToOS.
 */
#include "platform/winshell/ShlObj.hpp"

#include "platform/winshell/PathAt.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace winshell {

// ---------------------------------------------------------------------------------------------
// Paths at the OS boundary.
namespace {
// Length of the valid UTF-8 sequence at `s[i]`, 0 when it is not one; its code point in `cp`.
size_t Utf8Sequence(std::string_view s, size_t i, char32_t& cp) {
  // The lead byte fixes the length and gives the top bits, then each continuation byte adds six:
  // C3 A9 starts with cp = 3 and ends as (3 << 6) | 0x29 = 0xE9. C0 and C1 are no lead bytes
  // because they could only encode values that fit in one byte, and F5 and above would pass
  // 0x10FFFF.
  const auto b = static_cast<unsigned char>(s[i]);
  size_t n;
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms and encoded surrogates are refused here. PathFromOS depends on the latter:
  // since no valid sequence yields a code point in D800 to DFFF, a lone unit in DC80 to DCFF can
  // only stand for an escaped byte.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}
}  // namespace

// File names are arbitrary bytes, so invalid UTF-8 must survive the trip to UTF-16 and back, or
// the file could not be opened again by its converted name. Each byte that starts no valid
// sequence becomes one lone low surrogate, which PathToOS turns back into that byte.
String PathFromOS(std::string_view bytes) {
  String out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const size_t n = Utf8Sequence(bytes, i, cp);
    if (n == 0) {
      // Only bytes from 0x80 up get here, since ASCII is a valid sequence by itself; 0xFF becomes
      // 0xDCFF, and the units stay within DC80 to DCFF.
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i])));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

// Reverses PathFromOS. An escape is recognised only when its unit is reached on its own: a high
// surrogate takes the low one after it in the same step, so the second half of a real pair is not
// mistaken for an escaped byte.
std::string PathToOS(std::u16string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    char32_t c = path[i];
    if (c >= 0xDC80 && c <= 0xDCFF) {  // an escaped byte
      out.push_back(static_cast<char>(c - 0xDC00));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
      // For D83D DE00 this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra increment
      // skips the low half just used.
      c = 0x10000 + ((c - 0xD800) << 10) + (path[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate that is neither part of a pair nor an escape has no UTF-8 form, so it is
      // written as the replacement character; such a name does not convert back to what it was.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Item ID lists.
const std::string ComputerId = "/";

TItemIDList TItemIDList::LastId() const {
  if (FIds.empty()) return {};
  return TItemIDList({FIds.back()});
}

bool TItemIDList::RemoveLastId() {
  if (FIds.empty()) return false;
  FIds.pop_back();
  return true;
}

TItemIDList TItemIDList::Combine(const TItemIDList& relative) const {
  TItemIDList r = *this;
  r.FIds.insert(r.FIds.end(), relative.FIds.begin(), relative.FIds.end());
  return r;
}

PItemIDList ILClone(const TItemIDList* list) { return list ? std::make_unique<TItemIDList>(*list) : nullptr; }

// A null on one side yields a copy of the other, so the result is a list of its own that shares
// nothing with the arguments; it is null only when both are.
PItemIDList ILCombine(const TItemIDList* parent, const TItemIDList* relative) {
  if (!parent && !relative) return nullptr;
  if (!parent) return ILClone(relative);
  if (!relative) return ILClone(parent);
  return std::make_unique<TItemIDList>(parent->Combine(*relative));
}

// Null equals nothing, not even another null.
bool ILIsEqual(const TItemIDList* a, const TItemIDList* b) { return a && b && *a == *b; }

// Returns a new one-id list rather than a pointer into the given one, so changing the result
// leaves the original as it was.
PItemIDList ILFindLastID(const TItemIDList* list) {
  if (!list || list->IsEmpty()) return nullptr;
  return std::make_unique<TItemIDList>(list->LastId());
}

bool ILRemoveLastID(TItemIDList* list) { return list && list->RemoveLastId(); }

// Several errno values fold into one Win32 code, so callers cannot tell a missing file from a path
// that runs through a non-folder, or a read-only file system from missing permission. Values
// without a case become E_FAIL.
HRESULT HResultFromErrno(int error) {
  switch (error) {
    case 0: return com::S_OK;
    case ENOENT:
    case ENOTDIR: return HResultFromWin32(ERROR_FILE_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS: return HResultFromWin32(ERROR_ACCESS_DENIED);
    case EEXIST:
    case ENOTEMPTY: return HResultFromWin32(ERROR_ALREADY_EXISTS);
    case EINVAL:
    case ENAMETOOLONG: return HResultFromWin32(ERROR_INVALID_NAME);
    default: return com::E_FAIL;
  }
}

// ---------------------------------------------------------------------------------------------
// Mount points.
namespace {
// The mount table writes blanks and similar characters as a backslash with three octal digits,
// because blanks separate its fields: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash
// without three digits after it is copied as it is.
std::string UnescapeMountField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(s[i + 2])) && std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool IsDirectoryOS(const std::string& path) {
  struct stat st;
  return StatPath(path, st) && S_ISDIR(st.st_mode);
}

// Tells kernel and runtime mounts from volumes worth showing as drives, first by type and then by
// place. The character after the prefix is checked so that "/dev" covers "/dev/shm" but not
// "/devices".
bool PseudoFileSystem(const std::string& type, const std::string& path) {
  static const char* const kTypes[] = {"proc",     "sysfs",     "cgroup",    "cgroup2",    "devpts",     "mqueue",
                                       "debugfs",  "tracefs",   "securityfs", "pstore",    "bpf",        "configfs",
                                       "fusectl",  "hugetlbfs", "autofs",     "binfmt_misc", "devtmpfs", "nsfs",
                                       "efivarfs", "rpc_pipefs", "nfsd",      "selinuxfs"};
  for (const char* t : kTypes)
    if (type == t) return true;
  if (path == "/") return false;
  for (const char* prefix : {"/proc", "/sys", "/dev", "/run"}) {
    const size_t n = std::char_traits<char>::length(prefix);
    if (path.compare(0, n, prefix) == 0 && (path.size() == n || path[n] == '/')) return true;
  }
  return false;
}

// (statx's mount id that is never used again, asked by its number for headers that lack its name.)
constexpr unsigned kMountIdUnique = 0x4000U;

std::vector<TMountPoint> ReadAllMounts() {
  std::vector<TMountPoint> all;
  // (mountinfo: mount id, parent id, major:minor, root, mount point, options, optional fields up to
  // "-", then type and source.)
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string parent, majorMinor, root, path, options, field, dev, type;
    uint64_t id = 0;
    // The id is read as a number, so a line that does not begin with one, or is cut short, is
    // skipped and the rest of the table is still used.
    if (!(fields >> id >> parent >> majorMinor >> root >> path >> options)) continue;
    // The number of optional fields varies from line to line, so the "-" is the only way to find
    // where type and source begin. If the line ends first, field holds something else and the test
    // below drops the line.
    while (fields >> field && field != "-") {
    }
    if (field != "-" || !(fields >> type >> dev)) continue;
    unsigned major = 0, minor = 0;
    if (std::sscanf(majorMinor.c_str(), "%u:%u", &major, &minor) != 2) continue;
    TMountPoint m{UnescapeMountField(path), UnescapeMountField(dev), type, id, makedev(major, minor)};
    // A later mount on the same place hides the earlier one.
    all.erase(std::remove_if(all.begin(), all.end(), [&](const TMountPoint& o) { return o.Path == m.Path; }),
              all.end());
    all.push_back(std::move(m));
  }
  return all;
}

// The deepest mount point that holds `path` (normalised, absolute).
std::string MountOf(const std::string& path, const std::vector<TMountPoint>& mounts) {
  // Starting from "/" and accepting only longer paths makes the deepest match win whatever the
  // table's order, and gives an answer even for an empty table.
  std::string best = "/";
  for (const auto& m : mounts) {
    if (PseudoFileSystem(m.FsType, m.Path)) continue;
    if (m.Path.size() <= best.size()) continue;
    // The character after the prefix must end the segment, so "/mnt/data" holds "/mnt/data/x" but
    // not "/mnt/database". The folder test comes last because it needs a system call, and so runs
    // only for mounts that really match.
    if (path.compare(0, m.Path.size(), m.Path) == 0 && (path.size() == m.Path.size() || path[m.Path.size()] == '/') &&
        IsDirectoryOS(m.Path))  // a file mounted over a file is no drive
      best = m.Path;
  }
  return best;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}
}  // namespace

// Gives the drives in table order, except that "/" is put first and is made up when the table has
// no usable entry for it. Callers can therefore count on a non-empty result that begins with the
// root.
std::vector<TMountPoint> ReadMounts() {
  std::vector<TMountPoint> out;
  for (auto& m : ReadAllMounts())
    if (!PseudoFileSystem(m.FsType, m.Path) && (m.Path == "/" || IsDirectoryOS(m.Path))) {
      // (The mount table's ids are given again once freed: a volume swapped for another between two
      // looks could have the same. The id the system never gives again is taken where it has one.)
      struct statx sx;
      // A kernel that does not know the requested bit leaves it out of stx_mask even when the call
      // succeeds, so both are checked; otherwise the id from the mount table stays in place.
      if (::statx(AT_FDCWD, m.Path.c_str(), AT_NO_AUTOMOUNT, kMountIdUnique, &sx) == 0 && (sx.stx_mask & kMountIdUnique))
        m.MountId = sx.stx_mnt_id;
      out.push_back(std::move(m));
    }
  auto root = std::find_if(out.begin(), out.end(), [](const TMountPoint& m) { return m.Path == "/"; });
  if (root == out.end()) {
    out.insert(out.begin(), TMountPoint{"/", "", ""});
  } else if (root != out.begin()) {
    TMountPoint r = *root;
    out.erase(root);
    out.insert(out.begin(), r);
  }
  return out;
}

// A folder is taken for a mount point when its ".." lies on another device. The inode comparison
// is for "/", whose ".." is the folder itself.
bool IsMountPoint(const String& path) {
  const std::string p = PathToOS(path);
  struct stat self, parent;
  if (!StatPath(p, self) || !S_ISDIR(self.st_mode)) return false;
  if (!StatPath(JoinPath(p, ".."), parent)) return false;
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

bool GetDiskFreeSpace(const String& path, uint64_t& total, uint64_t& freeBytes) {
  struct statvfs st;
  // O_PATH needs no read permission on the folder itself, so the space of a volume can be asked
  // for even where its contents may not be listed.
  const int fd = OpenPath(PathToOS(path), O_PATH);
  if (fd < 0) return false;
  const int r = ::fstatvfs(fd, &st);
  ::close(fd);
  if (r != 0) return false;
  // Block counts are in units of f_frsize, and the cast widens them before the multiplication. The
  // free figure uses f_bavail, the blocks an ordinary user may still take, so it can be lower than
  // all that is unused. Both outputs keep their old values when the function fails.
  total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Special and known folders.
String HomeFolder() {
  const char* home = std::getenv("HOME");
  return PathFromOS(home ? home : "/");
}

// Looks in user-dirs.dirs first, then at an environment variable of the same key, then falls back
// to the Desktop folder for DESKTOP and to the home folder for other names. The result is a path
// only; nothing here checks that the folder exists.
String XdgUserDir(const std::string& name) {
  const std::string home = PathToOS(HomeFolder());
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  const std::string config = (configHome && *configHome) ? configHome : home + "/.config";
  const std::string key = "XDG_" + name + "_DIR";
  std::optional<std::string> value;
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#') continue;
    // Comparing with the "=" included keeps a longer key that merely starts the same from
    // matching. The loop goes on after a match, so the last assignment in the file wins, as it
    // would in a shell.
    if (line.compare(i, key.size() + 1, key + "=") != 0) continue;
    std::string v = line.substr(i + key.size() + 1);
    if (v.size() >= 2 && v.front() == '"') {
      const size_t close = v.rfind('"');
      // Keeps what stands between the first and the last quote, which drops anything after the
      // closing one. With no closing quote, rfind finds the opening one at 0 and the rest of the
      // line is taken.
      v = v.substr(1, close > 0 ? close - 1 : std::string::npos);
    }
    std::string unescaped;
    for (size_t k = 0; k < v.size(); ++k) {
      // Handling the backslash before $HOME is what lets "\$HOME" stay literal. Otherwise
      // "$HOME/Music" with a home of /home/u becomes /home/u/Music; k moves on by 4 here and by 1
      // in the loop, past the five characters of the name.
      if (v[k] == '\\' && k + 1 < v.size()) {
        unescaped.push_back(v[++k]);
      } else if (v.compare(k, 5, "$HOME") == 0) {
        unescaped += home;
        k += 4;
      } else {
        unescaped.push_back(v[k]);
      }
    }
    value = unescaped;
  }
  if (!value) {
    if (const char* env = std::getenv(key.c_str())) value = env;
  }
  // A value that is present but empty counts as not set, so callers do not get an empty path from
  // such an entry.
  if (!value || value->empty()) value = name == "DESKTOP" ? home + "/Desktop" : home;
  return PathFromOS(*value);
}

// Creates each leading part in turn: for "/a/b" the loop stops at i = 2 and i = 4 and makes "/a",
// then "/a/b". The mode goes to every folder created on the way, not just to the last.
bool ForceDirectories(const String& path, unsigned mode) {
  const std::string os = PathToOS(path);
  for (size_t i = 1; i <= os.size(); ++i) {
    if (i < os.size() && os[i] != '/') continue;
    const std::string part = os.substr(0, i);
    if (MkDirPath(part, mode) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the final check is what
  // makes sure that a folder is there.
  struct stat st;
  return StatPath(os, st) && S_ISDIR(st.st_mode);
}

String TrashFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const std::string base = (dataHome && *dataHome) ? dataHome : PathToOS(HomeFolder()) + "/.local/share";
  return PathFromOS(base + "/Trash");
}

// Gives an empty string for ids that have no path, CSIDL_DRIVES among them;
// SHGetSpecialFolderLocation relies on that to reject them. An XDG variable that is set but empty
// counts as unset.
String SpecialFolderPath(int csidl) {
  switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return XdgUserDir("DESKTOP");
    case CSIDL_PERSONAL: return XdgUserDir("DOCUMENTS");
    case CSIDL_MYMUSIC: return XdgUserDir("MUSIC");
    case CSIDL_MYVIDEO: return XdgUserDir("VIDEOS");
    case CSIDL_MYPICTURES: return XdgUserDir("PICTURES");
    case CSIDL_TEMPLATES: return XdgUserDir("TEMPLATES");
    case CSIDL_PROFILE: return HomeFolder();
    case CSIDL_APPDATA: {
      const char* c = std::getenv("XDG_CONFIG_HOME");
      return (c && *c) ? PathFromOS(c) : HomeFolder() + u"/.config";
    }
    case CSIDL_BITBUCKET: return TrashFolder() + u"/files";
    case CSIDL_FONTS: {
      const char* d = std::getenv("XDG_DATA_HOME");
      return ((d && *d) ? PathFromOS(d) : HomeFolder() + u"/.local/share") + u"/fonts";
    }
    case CSIDL_INTERNET_CACHE: {
      const char* c = std::getenv("XDG_CACHE_HOME");
      return (c && *c) ? PathFromOS(c) : HomeFolder() + u"/.cache";
    }
    default: return {};
  }
}

// The desktop and the computer are places of the namespace rather than paths, so their lists are
// built directly; the others are parsed from a path and must exist. The output is cleared first
// and stays null on failure. CSIDL_DESKTOPDIRECTORY differs from CSIDL_DESKTOP in giving the list
// of the real folder, rooted at the computer.
HRESULT SHGetSpecialFolderLocation(int csidl, PItemIDList& list) {
  list.reset();
  if (csidl == CSIDL_DESKTOP) {
    list = std::make_unique<TItemIDList>();
    return com::S_OK;
  }
  if (csidl == CSIDL_DRIVES) {
    list = std::make_unique<TItemIDList>(std::vector<std::string>{ComputerId});
    return com::S_OK;
  }
  const String path = SpecialFolderPath(csidl);
  if (path.empty()) return com::E_INVALIDARG;
  // The trash may not exist until something is put in it, and SHParsePath would then fail, so it
  // is created here, open to its owner alone. If that does not work, the parse below reports it.
  if (csidl == CSIDL_BITBUCKET) ForceDirectories(path, 0700);
  auto parsed = SHParsePath(path);
  if (!parsed) return HResultFromWin32(ERROR_FILE_NOT_FOUND);
  list = std::make_unique<TItemIDList>(std::move(*parsed));
  return com::S_OK;
}

// These ids do nothing until SHGetKnownFolderIDList compares against them; a new one also needs a
// branch there, or it is answered with E_INVALIDARG.
const rtl::TGUID FOLDERID_Desktop{0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
const rtl::TGUID FOLDERID_Documents{0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
const rtl::TGUID FOLDERID_Music{0x4BD8D571, 0x6D19, 0x48D3, {0xBE, 0x97, 0x42, 0x22, 0x20, 0x08, 0x0E, 0x43}};
const rtl::TGUID FOLDERID_Pictures{0x33E28130, 0x4E1E, 0x4676, {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}};
const rtl::TGUID FOLDERID_Videos{0x18989B1D, 0x99B5, 0x455B, {0x84, 0x1C, 0xAB, 0x7C, 0x74, 0xE4, 0xDD, 0xFC}};
const rtl::TGUID FOLDERID_Downloads{0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
const rtl::TGUID FOLDERID_Profile{0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
const rtl::TGUID FOLDERID_ComputerFolder{0x0AC0837C, 0xBBF8, 0x452A, {0x85, 0x0D, 0x79, 0xD0, 0x8E, 0x66, 0x7C, 0xA7}};
const rtl::TGUID FOLDERID_RecycleBinFolder{0xB7534046, 0x3ECB, 0x4C18, {0xBE, 0x4E, 0x64, 0xCD, 0x4C, 0xB7, 0xD6, 0xAC}};

HRESULT SHGetKnownFolderIDList(const rtl::TGUID& id, uint32_t, void*, PItemIDList& list) {
  list.reset();
  if (id == FOLDERID_Desktop) return SHGetSpecialFolderLocation(CSIDL_DESKTOP, list);
  if (id == FOLDERID_ComputerFolder) return SHGetSpecialFolderLocation(CSIDL_DRIVES, list);
  if (id == FOLDERID_Documents) return SHGetSpecialFolderLocation(CSIDL_PERSONAL, list);
  if (id == FOLDERID_Music) return SHGetSpecialFolderLocation(CSIDL_MYMUSIC, list);
  if (id == FOLDERID_Pictures) return SHGetSpecialFolderLocation(CSIDL_MYPICTURES, list);
  if (id == FOLDERID_Videos) return SHGetSpecialFolderLocation(CSIDL_MYVIDEO, list);
  if (id == FOLDERID_Profile) return SHGetSpecialFolderLocation(CSIDL_PROFILE, list);
  if (id == FOLDERID_RecycleBinFolder) return SHGetSpecialFolderLocation(CSIDL_BITBUCKET, list);
  // There is no CSIDL for downloads to pass on, so the folder is looked up by its XDG key, whose
  // name is in the singular.
  if (id == FOLDERID_Downloads) {
    auto parsed = SHParsePath(XdgUserDir("DOWNLOAD"));
    if (!parsed) return HResultFromWin32(ERROR_FILE_NOT_FOUND);
    list = std::make_unique<TItemIDList>(std::move(*parsed));
    return com::S_OK;
  }
  return com::E_INVALIDARG;
}

// ---------------------------------------------------------------------------------------------
// Paths and lists.
namespace {
// The OS path of an absolute list, nullopt when it has none.
std::optional<std::string> OSPathOf(const TItemIDList& list) {
  const auto& ids = list.Ids();
  if (ids.empty()) return PathToOS(XdgUserDir("DESKTOP"));
  std::string path;
  size_t i;
  // ComputerId cannot clash with a desktop entry, as no file name may contain a slash. The id
  // after it is a whole mount path, and the later ones are single names: "/", "/mnt/usb", "a"
  // gives /mnt/usb/a. The computer alone has no path.
  if (ids[0] == ComputerId) {
    if (ids.size() < 2) return std::nullopt;
    path = ids[1];
    i = 2;
  } else {
    path = PathToOS(XdgUserDir("DESKTOP"));
    i = 0;
  }
  for (; i < ids.size(); ++i) path = JoinPath(path, ids[i]);
  return path;
}

// Lexically normalised absolute path: no empty, "." or ".." segments, no trailing slash.
std::optional<std::vector<std::string>> Segments(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string> segs;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string s = path.substr(i, j - i);
    // Dots are resolved on the text alone, without looking at symbolic links, and ".." at the root
    // is dropped: "/a/./b/../c/" gives a, c. For "/" the result is an empty vector, which differs
    // from the nullopt of a relative path.
    if (s == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!s.empty() && s != ".") {
      segs.push_back(std::move(s));
    }
    i = j + 1;
  }
  return segs;
}

// True for files and folders inside a drive or on the desktop; false for the desktop, the computer
// and the drives. Renaming and the rename and delete attributes depend on it.
bool IsEntryList(const TItemIDList& list) {
  const auto& ids = list.Ids();
  if (ids.empty()) return false;
  if (ids[0] == ComputerId) return ids.size() >= 3;
  return true;
}

bool ValidName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find(u'/') == std::u16string_view::npos && name.find(u'\0') == std::u16string_view::npos;
}
}  // namespace

String SHGetPathFromIDList(const TItemIDList& absolute) {
  auto p = OSPathOf(absolute);
  return p ? PathFromOS(*p) : String();
}

// Normalises the path, checks that it exists without following a final link (so a dangling link
// parses), and splits it at its mount point. With a volume on /mnt/usb, "/mnt/usb/a/b" becomes
// "/", "/mnt/usb", "a", "b". A path below the desktop folder also comes out rooted at the
// computer, so it is not equal to the short list for the same file.
std::optional<TItemIDList> SHParsePath(const String& path) {
  const std::string os = PathToOS(path);
  auto segs = Segments(os);
  if (!segs) return std::nullopt;
  std::string norm;
  for (const auto& s : *segs) norm += "/" + s;
  if (norm.empty()) norm = "/";
  struct stat st;
  // (A path hidden by a folder above it that may not be searched names a place all the same: what
  // it leads to is learnt once it can be reached.)
  if (!LStatPath(norm, st) && errno != EACCES) return std::nullopt;
  const std::string mount = MountOf(norm, ReadAllMounts());
  TItemIDList list({ComputerId, mount});
  if (norm.size() > mount.size()) {
    // The remainder starts with a slash in both cases, since the root mount keeps the whole path
    // and any other mount is cut just before the separator; Segments therefore has a value here
    // and can be dereferenced.
    auto rest = Segments(norm.substr(mount == "/" ? 0 : mount.size()));
    for (auto& s : *rest) list.Append(std::move(s));
  }
  return list;
}

// ---------------------------------------------------------------------------------------------
// Attributes and names.
namespace {
// A result of 0 means that the item does not exist, and ParseDisplayName and SHGetFileInfo use it
// as that test. An existing file has at least SFGAO_FILESYSTEM.
uint32_t AttributesOfAbsolute(const TItemIDList& list) {
  const auto& ids = list.Ids();
  if (ids.empty()) return SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_FILESYSTEM;
  if (ids[0] == ComputerId && ids.size() == 1) return SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
  const auto path = OSPathOf(list);
  if (!path) return 0;
  struct stat lst, st;
  if (!LStatPath(*path, lst)) return 0;
  uint32_t a = SFGAO_FILESYSTEM;
  // Existence and the link flag come from the entry itself, the folder flag from what it leads to.
  // A link to a folder is thus both link and folder, and a dangling link still has attributes.
  const bool followed = StatPath(*path, st);
  if (followed && S_ISDIR(st.st_mode)) a |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
  if (S_ISLNK(lst.st_mode)) a |= SFGAO_LINK;
  if (IsEntryList(list)) {
    if (!ids.back().empty() && ids.back()[0] == '.') a |= SFGAO_HIDDEN;
    const size_t slash = path->rfind('/');
    const std::string dir = slash == 0 ? "/" : path->substr(0, slash);
    // Renaming or deleting changes the folder that holds the entry, so that folder's write
    // permission is what counts, not the entry's own.
    if (WritablePath(dir)) a |= SFGAO_CANRENAME | SFGAO_CANDELETE;
  }
  return a;
}

String DisplayNameOfAbsolute(const TItemIDList& list, uint32_t flags) {
  const auto& ids = list.Ids();
  if (ids.empty()) return (flags & SHGDN_FORPARSING) ? XdgUserDir("DESKTOP") : String(u"Desktop");
  if (ids[0] == ComputerId && ids.size() == 1) return u"Computer";
  // SHGDN_FORPARSING alone asks for the full path; together with SHGDN_INFOLDER it falls through
  // to the last name. Drives show their whole mount path, as that is their id.
  if ((flags & SHGDN_FORPARSING) && !(flags & SHGDN_INFOLDER)) return SHGetPathFromIDList(list);
  if (ids[0] == ComputerId && ids.size() == 2) return PathFromOS(ids[1]);
  return PathFromOS(ids.back());
}

// Natural order: digit runs compare by value, the rest by upper-cased code unit.
int NaturalCompare(const String& a0, const String& b0) {
  const String a = rtl::UpperCase(a0), b = rtl::UpperCase(b0);
  size_t i = 0, j = 0;
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      // Leading zeros are skipped but the last digit is kept, so "000" still compares as "0".
      // After that a longer run is the larger number and equal lengths compare digit by digit, so
      // runs of any length work without overflow: "a010" against "a9" compares "10" with "9" and
      // gives 1.
      size_t is = i, js = j;
      while (is + 1 < ie && a[is] == u'0') ++is;
      while (js + 1 < je && b[js] == u'0') ++js;
      if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
      for (; is < ie; ++is, ++js)
        if (a[is] != b[js]) return a[is] < b[js] ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  // One string has run out, and the one with something left sorts later. A result of 0 does not
  // mean identical strings: "a07" and "A7" compare equal, so callers break such ties by the raw
  // ids.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// The sign travels in the low 16 bits, so -1 becomes 0x0000FFFF, which is not negative as an
// HRESULT. Readers must cast the low word to int16_t before testing it, as SortedOrder does.
HRESULT CompareResult(int r) { return static_cast<HRESULT>(static_cast<uint16_t>(static_cast<int16_t>(r))); }
}  // namespace

// Gives one-id lists relative to this folder, in no particular order; SortedOrder does the
// sorting. The computer lists drives, and only when folders are wanted. The desktop offers the
// computer first and reports success even if its folder cannot be read, so the computer stays
// reachable.
HRESULT TShellFolder::EnumObjects(uint32_t flags, std::vector<TItemIDList>& children) const {
  children.clear();
  const bool wantFolders = flags & SHCONTF_FOLDERS, wantFiles = flags & SHCONTF_NONFOLDERS;
  const bool hidden = flags & SHCONTF_INCLUDEHIDDEN;
  const auto& ids = FAbsolute.Ids();
  if (!ids.empty() && ids[0] == ComputerId && ids.size() == 1) {
    if (wantFolders)
      for (const auto& m : ReadMounts()) children.push_back(TItemIDList({m.Path}));
    return com::S_OK;
  }
  if (ids.empty() && wantFolders) children.push_back(TItemIDList({ComputerId}));
  const auto path = OSPathOf(FAbsolute);
  if (!path) return com::E_FAIL;
  DIR* dir = OpenDirPath(*path);
  if (!dir) return ids.empty() ? com::S_OK : HResultFromErrno(errno);
  // A folder whose names may be read but whose entries may not be reached (read permission without
  // search permission) cannot be read either: none of its entries could be shown or opened.
  if (struct stat self; ::fstatat(::dirfd(dir), ".", &self, 0) != 0) {
    // errno is saved because closedir may overwrite it before it is turned into a result.
    const int error = errno;
    ::closedir(dir);
    return ids.empty() ? com::S_OK : HResultFromErrno(error);
  }
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!hidden && name[0] == '.') continue;
    struct stat st;
    // The entry is looked up through the open folder and links are followed, so a link to a folder
    // is listed among the folders. An entry that cannot be examined, such as a dangling link,
    // counts as a file.
    const bool isDir = ::fstatat(::dirfd(dir), name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    if (isDir ? !wantFolders : !wantFiles) continue;
    children.push_back(TItemIDList({name}));
  }
  ::closedir(dir);
  return com::S_OK;
}

// Returns null for an empty list, a missing item or anything that is not a folder, so a folder
// obtained here existed at the time of the call. It may disappear later; the object holds only the
// list.
std::unique_ptr<TShellFolder> TShellFolder::BindToObject(const TItemIDList& relative) const {
  if (relative.IsEmpty()) return nullptr;
  TItemIDList abs = FAbsolute.Combine(relative);
  if (!(AttributesOfAbsolute(abs) & SFGAO_FOLDER)) return nullptr;
  return std::make_unique<TShellFolder>(std::move(abs));
}

uint32_t TShellFolder::GetAttributesOf(const TItemIDList& relative, uint32_t mask) const {
  return AttributesOfAbsolute(FAbsolute.Combine(relative)) & mask;
}

HRESULT TShellFolder::GetDisplayNameOf(const TItemIDList& relative, uint32_t flags, String& name) const {
  const TItemIDList abs = FAbsolute.Combine(relative);
  name = DisplayNameOfAbsolute(abs, flags);
  return com::S_OK;
}

// Renames within the same folder. The checks run from the arguments to the file system, and
// newChild is written only on success. Drives and the computer are refused because IsEntryList is
// false for them.
HRESULT TShellFolder::SetNameOf(const TItemIDList& child, const String& newName, uint32_t,
                                TItemIDList* newChild) const {
  if (child.Count() != 1) return com::E_INVALIDARG;
  if (!ValidName(newName)) return HResultFromWin32(ERROR_INVALID_NAME);
  const TItemIDList abs = FAbsolute.Combine(child);
  if (!IsEntryList(abs)) return HResultFromWin32(ERROR_ACCESS_DENIED);
  const auto oldPath = OSPathOf(abs);
  const auto dirPath = OSPathOf(FAbsolute);
  if (!oldPath || !dirPath) return com::E_FAIL;
  const std::string newBytes = PathToOS(newName);
  const std::string newPath = JoinPath(*dirPath, newBytes);
  // Keeping the same name is a success without touching the disk; a rename that refuses to replace
  // would meet the entry itself as its target.
  if (newBytes != child.Id(0)) {
    if (const int error = RenameNoReplacePath(*oldPath, newPath)) return HResultFromErrno(error);
  }
  if (newChild) *newChild = TItemIDList({newBytes});
  return com::S_OK;
}

// The first id that differs decides: folders come before files, then natural order of the names,
// then the raw bytes. The last step keeps different ids from comparing equal, for instance "a" and
// "A". If one list is the beginning of the other, the shorter comes first.
HRESULT TShellFolder::CompareIDs(uint32_t, const TItemIDList& a, const TItemIDList& b) const {
  TItemIDList pa = FAbsolute, pb = FAbsolute;
  const size_t n = std::min(a.Count(), b.Count());
  for (size_t i = 0; i < n; ++i) {
    pa.Append(a.Id(i));
    pb.Append(b.Id(i));
    if (a.Id(i) == b.Id(i)) continue;
    const bool fa = AttributesOfAbsolute(pa) & SFGAO_FOLDER, fb = AttributesOfAbsolute(pb) & SFGAO_FOLDER;
    if (fa != fb) return CompareResult(fa ? -1 : 1);
    const int r = NaturalCompare(DisplayNameOfAbsolute(pa, SHGDN_INFOLDER), DisplayNameOfAbsolute(pb, SHGDN_INFOLDER));
    if (r != 0) return CompareResult(r);
    return CompareResult(a.Id(i) < b.Id(i) ? -1 : 1);
  }
  if (a.Count() == b.Count()) return CompareResult(0);
  return CompareResult(a.Count() < b.Count() ? -1 : 1);
}

// Returns positions into children rather than moving them. Attributes and names are fetched once
// for each child before sorting, because the attributes cost system calls, and because an answer
// that changed during the sort would break the consistent order std::stable_sort requires.
std::vector<size_t> TShellFolder::SortedOrder(const std::vector<TItemIDList>& children) const {
  struct TKey {
    bool Folder = false;
    String Name;
  };
  std::vector<TKey> keys(children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i].Count() != 1) continue;
    const TItemIDList absolute = FAbsolute.Combine(children[i]);
    keys[i].Folder = AttributesOfAbsolute(absolute) & SFGAO_FOLDER;
    keys[i].Name = DisplayNameOfAbsolute(absolute, SHGDN_INFOLDER);
  }
  std::vector<size_t> order(children.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const TItemIDList& la = children[a];
    const TItemIDList& lb = children[b];
    // Lists that are not a single id have no key and go through CompareIDs; the casts recover the
    // sign that CompareResult packed into the low word.
    if (la.Count() != 1 || lb.Count() != 1) return int16_t(uint16_t(uint32_t(CompareIDs(0, la, lb)) & 0xFFFF)) < 0;
    if (la.Id(0) == lb.Id(0)) return false;
    if (keys[a].Folder != keys[b].Folder) return keys[a].Folder;
    const int r = NaturalCompare(keys[a].Name, keys[b].Name);
    if (r != 0) return r < 0;
    return la.Id(0) < lb.Id(0);
  });
  return order;
}

// Accepts either an absolute path, which must lie in or below this folder, or one name that exists
// in it; a relative path with slashes fails as an invalid name. The result is relative to this
// folder, and empty when the path is the folder itself.
HRESULT TShellFolder::ParseDisplayName(const String& name, TItemIDList& result) const {
  if (!name.empty() && name[0] == u'/') {
    auto list = SHParsePath(name);
    if (!list) return HResultFromWin32(ERROR_FILE_NOT_FOUND);
    const auto& ids = list->Ids();
    const auto& base = FAbsolute.Ids();
    // The comparison is by ids, so the path must reach this folder in the same form. The desktop
    // has no ids and accepts every path that parses.
    if (ids.size() < base.size() || !std::equal(base.begin(), base.end(), ids.begin()))
      return com::E_INVALIDARG;
    result = TItemIDList(std::vector<std::string>(ids.begin() + base.size(), ids.end()));
    return com::S_OK;
  }
  if (!ValidName(name)) return HResultFromWin32(ERROR_INVALID_NAME);
  TItemIDList child({PathToOS(name)});
  if (AttributesOfAbsolute(FAbsolute.Combine(child)) == 0) return HResultFromWin32(ERROR_FILE_NOT_FOUND);
  result = std::move(child);
  return com::S_OK;
}

std::unique_ptr<TShellFolder> SHGetDesktopFolder() { return std::make_unique<TShellFolder>(TItemIDList()); }

// Splits a list into its parent folder and last id without checking that either exists, unlike
// BindToObject. The desktop has no parent and gives null.
std::unique_ptr<TShellFolder> SHBindToParent(const TItemIDList& absolute, TItemIDList* last) {
  if (absolute.IsEmpty()) return nullptr;
  TItemIDList parent = absolute;
  parent.RemoveLastId();
  if (last) *last = absolute.LastId();
  return std::make_unique<TShellFolder>(std::move(parent));
}

// ---------------------------------------------------------------------------------------------
// The shared MIME database.
namespace {
// One line of a globs2 file. Weight is its priority in MimeTypeOfName, where the highest wins. A
// glob with neither IsSuffix nor IsLiteral set stays in the list but matches nothing.
struct TGlob {
  int Weight;
  std::string Type;
  std::string Pattern;  // "*.ext" or a literal name
  bool CaseSensitive;
  // Made once when the globs are read: what a name is compared with (lower-cased unless the glob is
  // case-sensitive), the tail of a "*tail" pattern, and whether the pattern is of a kind matched here.
  std::string Match;
  bool IsSuffix = false, IsLiteral = false;
};

std::string LowerAscii(std::string s);

// The user's own folder comes first, and the order matters: MimeTypeComment stops at the first
// folder that has a usable entry, and equal globs are settled in favour of the earlier one.
std::vector<std::string> MimeDirs() {
  std::vector<std::string> dirs;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  dirs.push_back(std::string((dataHome && *dataHome) ? dataHome : PathToOS(HomeFolder()) + "/.local/share") +
                 "/mime");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string list = (dataDirs && *dataDirs) ? dataDirs : "/usr/local/share:/usr/share";
  if (list.find("/usr/share") == std::string::npos) list += ":/usr/share";
  std::istringstream in(list);
  std::string d;
  while (std::getline(in, d, ':'))
    if (!d.empty()) dirs.push_back(d + "/mime");
  return dirs;
}

const std::vector<TGlob>& Globs() {
  // Read at the first call and kept for the life of the process; the language makes the
  // initialisation run once even when threads race for it. Later changes to the database are not
  // seen, and pointers into the vector stay valid.
  static const std::vector<TGlob> globs = [] {
    std::vector<TGlob> g;
    for (const auto& dir : MimeDirs()) {
      std::ifstream in(dir + "/globs2");
      std::string line;
      while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::istringstream ls(line);
        std::string part;
        while (std::getline(ls, part, ':')) f.push_back(part);
        if (f.size() < 3) continue;
        const bool cs = f.size() > 3 && f[3].find("cs") != std::string::npos;
        // A line such as "50:text/x-demo:*.Demo" gives weight 50, that type and, without the "cs"
        // flag, the suffix ".demo" to compare with lower-cased names.
        TGlob glob{std::atoi(f[0].c_str()), f[1], f[2], cs, {}, false, false};
        const std::string pattern = cs ? glob.Pattern : LowerAscii(glob.Pattern);
        if (pattern.size() > 1 && pattern[0] == '*' && pattern.find_first_of("*?[", 1) == std::string::npos) {
          glob.IsSuffix = true;
          glob.Match = pattern.substr(1);
        } else if (pattern.find_first_of("*?[") == std::string::npos) {
          glob.IsLiteral = true;
          glob.Match = pattern;
        }
        g.push_back(std::move(glob));
      }
    }
    return g;
  }();
  return globs;
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool GlobMatches(const TGlob& g, const std::string& name, const std::string& lower) {
  const std::string& subject = g.CaseSensitive ? name : lower;
  const std::string& m = g.Match;
  if (g.IsSuffix) return subject.size() >= m.size() && subject.compare(subject.size() - m.size(), m.size(), m) == 0;
  if (g.IsLiteral) return subject == m;
  return false;  // other wildcards are rare and left out
}
}  // namespace

std::string MimeTypeOfName(const std::string& nameBytes, bool isFolder) {
  if (isFolder) return "inode/directory";
  const std::string lower = LowerAscii(nameBytes);
  const TGlob* best = nullptr;
  for (const auto& g : Globs()) {
    if (!GlobMatches(g, nameBytes, lower)) continue;
    // Weight decides first, then the longer pattern, so for "a.tar.gz" the glob "*.tar.gz" beats
    // "*.gz" of the same weight. A full tie keeps the glob read first.
    if (!best || g.Weight > best->Weight || (g.Weight == best->Weight && g.Pattern.size() > best->Pattern.size()))
      best = &g;
  }
  return best ? best->Type : "application/octet-stream";
}

// The lock guards only the cache and is not held while files are read, so two threads may look up
// the same type at once and store the same text. A type without a usable description yields its
// own name, and that is cached too.
String MimeTypeComment(const std::string& mimeType) {
  static std::mutex lock;
  static std::unordered_map<std::string, String> cache;
  {
    std::lock_guard<std::mutex> g(lock);
    if (auto it = cache.find(mimeType); it != cache.end()) return it->second;
  }
  String comment = PathFromOS(mimeType);
  if (mimeType.find("..") == std::string::npos) {
    for (const auto& dir : MimeDirs()) {
      std::ifstream in(dir + "/" + mimeType + ".xml");
      if (!in) continue;
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string xml = ss.str();
      // Only a tag without attributes matches, which passes over comments marked with a language
      // and finds the plain one. The 9 added below is the length of "<comment>".
      const size_t open = xml.find("<comment>");
      if (open == std::string::npos) continue;
      const size_t start = open + 9, end = xml.find("</comment>", start);
      if (end == std::string::npos) continue;
      std::string text = xml.substr(start, end - start);
      std::string out;
      for (size_t i = 0; i < text.size(); ++i) {
        static const std::pair<const char*, char> kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool done = false;
        for (const auto& [ent, ch] : kEntities) {
          const size_t n = std::char_traits<char>::length(ent);
          // The text is decoded in a single pass and the output is not looked at again, so
          // "&amp;lt;" correctly ends as "&lt;" and not as "<".
          if (text.compare(i, n, ent) == 0) {
            out.push_back(ch);
            i += n - 1;
            done = true;
            break;
          }
        }
        if (!done) out.push_back(text[i]);
      }
      comment = rtl::FromUtf8(out);
      break;
    }
  }
  std::lock_guard<std::mutex> g(lock);
  cache[mimeType] = comment;
  return comment;
}

TShellIconId IconIdOfMimeType(const std::string& mimeType) {
  if (mimeType == "inode/directory") return siFolder;
  if (mimeType.rfind("image/", 0) == 0) return siPicture;
  if (mimeType.rfind("audio/", 0) == 0) return siAudio;
  if (mimeType.rfind("video/", 0) == 0) return siVideo;
  if (mimeType.rfind("text/", 0) == 0) return siText;
  static const char* const kArchives[] = {"application/zip", "application/x-tar", "application/gzip",
                                          "application/x-7z-compressed", "application/x-xz",
                                          "application/x-bzip2", "application/vnd.rar", "application/x-compressed-tar"};
  for (const char* a : kArchives)
    if (mimeType == a) return siArchive;
  return siFile;
}

// The output is reset first, so fields that were not asked for, and the whole structure on
// failure, hold their defaults. A missing item returns false.
bool SHGetFileInfo(const TItemIDList& absolute, uint32_t flags, SHFILEINFO& info) {
  info = SHFILEINFO();
  const uint32_t attrs = AttributesOfAbsolute(absolute);
  if (attrs == 0) return false;
  const auto& ids = absolute.Ids();
  const bool isComputer = !ids.empty() && ids[0] == ComputerId && ids.size() == 1;
  const bool isDrive = !ids.empty() && ids[0] == ComputerId && ids.size() == 2;
  if (flags & SHGFI_ATTRIBUTES) info.dwAttributes = attrs;
  if (flags & SHGFI_DISPLAYNAME) info.szDisplayName = DisplayNameOfAbsolute(absolute, SHGDN_NORMAL);
  const bool folder = attrs & SFGAO_FOLDER;
  const std::string mime = MimeTypeOfName(ids.empty() ? std::string() : ids.back(), folder);
  if (flags & SHGFI_TYPENAME) {
    if (isComputer) info.szTypeName = u"System Folder";
    else if (isDrive) info.szTypeName = u"Local Disk";
    else info.szTypeName = MimeTypeComment(mime);
  }
  if (flags & (SHGFI_ICON | SHGFI_SYSICONINDEX)) {
    if (isComputer) info.iIcon = siComputer;
    else if (isDrive) info.iIcon = siDrive;
    else if (attrs & SFGAO_LINK && !folder) info.iIcon = siLink;
    else info.iIcon = IconIdOfMimeType(mime);
  }
  // This reads iIcon, which the block above has already filled, since SHGFI_ICON alone is enough
  // to enter it.
  if (flags & SHGFI_ICON) info.hIcon = IconHandleOf(TShellIconId(info.iIcon));
  return true;
}

// Handles are icon ids plus one, which leaves 0 free to mean no icon: handle 1 is id 0. Anything
// out of range is shown as a plain file.
TShellIconId IconOfHandle(HICON icon) {
  return icon >= 1 && icon <= HICON(siCount) ? TShellIconId(icon - 1) : siFile;
}

// Handles are plain numbers with nothing behind them to release, so this only reports whether the
// handle is in range.
bool DestroyIcon(HICON icon) { return icon >= 1 && icon <= HICON(siCount); }

// ---------------------------------------------------------------------------------------------
// Shortcuts and file times.
bool ReadShortcut(const String& link, String& target) {
  target.clear();
  const std::string path = PathToOS(link);
  std::string buf;
  if (!ReadLinkPath(path, buf)) return false;
  if (buf.empty()) return false;
  // A relative target counts from the folder that holds the link, not from the current one: "../x"
  // in /home/u/link gives /home/u/../x, normalised below to /home/x. Only one link is read; a
  // target that is itself a link is returned as it is.
  if (buf[0] != '/') {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    buf = JoinPath(dir, buf);
  }
  auto segs = Segments(buf);
  if (segs) {
    std::string norm;
    for (const auto& s : *segs) norm += "/" + s;
    buf = norm.empty() ? "/" : norm;
  }
  target = PathFromOS(buf);
  return true;
}

FILETIME UnixToFileTime(const rtl::TFileTime& t) {
  constexpr int64_t kEpochDifference = 11644473600LL;  // seconds from 1601 to 1970
  // File times count 100-nanosecond steps from 1601, so Unix second 0 becomes 11644473600 *
  // 10000000 = 116444736000000000. Anything finer than 100 ns is cut off, and times before 1601
  // become 0, as the result is unsigned.
  const int64_t ticks = (t.Seconds + kEpochDifference) * 10000000LL + t.Nanoseconds / 100;
  const uint64_t u = ticks < 0 ? 0 : uint64_t(ticks);
  return FILETIME{uint32_t(u & 0xFFFFFFFFu), uint32_t(u >> 32)};
}

int CompareFileTime(const FILETIME& a, const FILETIME& b) {
  const uint64_t x = uint64_t(a.dwHighDateTime) << 32 | a.dwLowDateTime;
  const uint64_t y = uint64_t(b.dwHighDateTime) << 32 | b.dwLowDateTime;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Describes the entry itself, so a link reports its own times and size and is not a directory even
// when it leads to one. Changed is the time of the last change to the inode, not of creation.
bool GetFileTimes(const String& path, TFileTimes& times) {
  struct stat st;
  if (!LStatPath(PathToOS(path), st)) return false;
  times.Modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  times.Accessed = {st.st_atim.tv_sec, st.st_atim.tv_nsec};
  times.Changed = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  times.Size = st.st_size;
  times.IsDirectory = S_ISDIR(st.st_mode);
  return true;
}

// A final link is not followed, so a dangling one exists here while FileExists and
// DirectoryExists, which follow it, both say no.
bool PathExists(const String& path) {
  struct stat st;
  return !path.empty() && LStatPath(PathToOS(path), st);
}

bool FileExists(const String& path) {
  struct stat st;
  return !path.empty() && StatPath(PathToOS(path), st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(const String& path) {
  struct stat st;
  return !path.empty() && StatPath(PathToOS(path), st) && S_ISDIR(st.st_mode);
}

// Returns -1 for whatever is not a regular file, which keeps a missing file apart from an empty
// one.
int64_t FileSizeOf(const String& path) {
  struct stat st;
  if (path.empty() || !StatPath(PathToOS(path), st) || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

namespace {
// Takes over the descriptor and closes it on destruction, so the caller of OpenFileForReading ends
// the file's use by letting the stream go.
class TReadStream : public rtl::THandleStream {
public:
  using rtl::THandleStream::THandleStream;
  ~TReadStream() override { ::close(Handle()); }
};
}  // namespace

std::unique_ptr<rtl::THandleStream> OpenFileForReading(const String& path) {
  if (path.empty()) return nullptr;
  // A FIFO, socket, device or folder is refused without being opened; one put in the file's place
  // meanwhile is refused after the open, which does not wait for a writer.
  struct stat st;
  // A failed lookup is let through on purpose: the open below then fails and gives the same null.
  if (StatPath(PathToOS(path), st) && !S_ISREG(st.st_mode)) return nullptr;
  const int fd = OpenPath(PathToOS(path), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  // The check is repeated on the descriptor, which cannot be exchanged as a path can. O_NONBLOCK
  // was needed only for the open and is cleared so that the stream reads in the ordinary way; if
  // that fails, the descriptor is closed here, as no stream owns it yet.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<TReadStream>(fd);
}

}  // namespace winshell
