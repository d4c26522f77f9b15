/*
 * Moves entries to the freedesktop trash, deletes them for good and copies them. SHFileOperation
 * and TFileOperation run lists of items through MoveToTrash, DeletePermanently and CopyItem and
 * show failures to the user. Trashing finds a trash on the entry's own file system, claims a free
 * name there with an info file, then renames the entry into it. Copying picks a free name, then
 * goes by the entry's type, with folders recursing through CopyInto. The copies queued by
 * TFileOperation::CopyItems wait in the object until PerformOperations runs them.
 */
#include "platform/winshell/FileOperations.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/winshell/PathAt.hpp"
#include "platform/winshell/ShellDialogs.hpp"

namespace winshell {

namespace {
// Trailing slashes are ignored: for "/a/b//" `end` is 3 and `slash` is 2, which gives "b". A path
// with nothing but slashes, or an empty one, gives "/".
std::string BaseName(const std::string& path) {
  const size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  const size_t slash = path.rfind('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

std::string Join(const std::string& dir, const std::string& name) {
  return (!dir.empty() && dir.back() == '/') ? dir + name : dir + "/" + name;
}

// "stem.ext" -> (stem, ".ext"); a leading dot alone is no extension.
std::pair<std::string, std::string> SplitExt(const std::string& name) {
  // Only the last dot splits: "a.tar.gz" gives ("a.tar", ".gz"), so a second one in the trash is
  // named "a.tar.2.gz".
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// The absolute, resolved form of an existing path (links followed), or the path itself.
std::string Resolved(const std::string& path) {
  // With a null buffer realpath allocates the result itself, so it has to be freed here once
  // copied.
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return path;
  std::string out = r;
  std::free(r);
  return out;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// The trash.
std::string EscapeTrashPath(const std::string& path) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned so that c >> 4 stays within 0 to 15 for bytes above 127. A space (0x20)
  // becomes "%20", and the UTF-8 bytes C3 A9 become "%C3%A9".
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string TrashInfoText(const std::string& originalPath, rtl::TDateTime when) {
  int y, mo, d, h, mi, s, ms;
  rtl::DecodeDateTime(when, y, mo, d, h, mi, s, ms);
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s);
  return "[Trash Info]\nPath=" + EscapeTrashPath(originalPath) + "\nDeletionDate=" + date + "\n";
}

namespace {
// The parent folder's path, "/" for an entry at the top.
std::string ParentOf(const std::string& path) {
  // Runs of slashes count as one: "/a//b" gives "/a", "/a" gives "/" and a bare "b" gives ".". "/"
  // and "." are their own parents, so a loop that climbs with this must stop at them.
  const size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  const size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return ".";
  const size_t keep = path.find_last_not_of('/', slash);
  return keep == std::string::npos ? "/" : path.substr(0, keep + 1);
}

// The absolute path of an entry: its folder resolved, its own name kept (a link stays the link).
std::string AbsoluteEntryPath(const std::string& path) {
  // Resolving the whole path would follow a link in the last place, and the link's target would be
  // trashed instead of the link.
  const std::string dir = Resolved(ParentOf(path));
  return Join(dir, BaseName(path));
}

// The top folder of the file system that holds `dir` (an absolute, resolved folder).
std::string TopDirOf(const std::string& dir) {
  struct stat here;
  if (!StatPath(dir, here)) return {};
  std::string cur = dir;
  // Climbs while the parent is on the same device. With a volume mounted at "/mnt/usb",
  // "/mnt/usb/a/b" ends at "/mnt/usb", because "/mnt" has another device number. The path must be
  // resolved, as cutting off names past a link would not lead to the real parent.
  while (cur != "/") {
    const std::string up = ParentOf(cur);
    struct stat st;
    if (!StatPath(up, st) || st.st_dev != here.st_dev) break;
    cur = up;
  }
  return cur;
}

// The device of the home trash: that of its folder or of the nearest folder above it that exists.
bool HomeTrashDevice(dev_t& dev) {
  std::string p = PathToOS(TrashFolder());
  for (;;) {
    struct stat st;
    if (StatPath(p, st)) {
      dev = st.st_dev;
      return true;
    }
    // ParentOf gives "/" and "." back unchanged, so without this test the loop would not end.
    if (p == "/" || p.empty() || p == ".") return false;
    p = ParentOf(p);
  }
}

// A folder of ours, made with mode 0700 when missing: a real folder (no link) owned by this user.
bool OwnFolder(const std::string& path) {
  // EEXIST is no failure yet: the check below decides whether what already stands there will do.
  // It uses lstat, so a link to a folder is refused too.
  if (MkDirPath(path, 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return LStatPath(path, st) && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// The trash of the file system whose top folder is `top`, made when missing; empty when there is none.
std::string VolumeTrash(const std::string& top) {
  const std::string uid = std::to_string(::geteuid());
  const std::string shared = Join(top, ".Trash");
  struct stat st;
  // An administrator's shared trash is used only when it is a sticky folder and no link.
  if (LStatPath(shared, st) && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    const std::string mine = Join(shared, uid);
    // When the user's folder in the shared trash cannot be had, the search goes on to the
    // ".Trash-" folder. For user 1000 and top "/mnt/usb" the order is "/mnt/usb/.Trash/1000", then
    // "/mnt/usb/.Trash-1000".
    if (OwnFolder(mine)) return mine;
  }
  const std::string own = Join(top, ".Trash-" + uid);
  return OwnFolder(own) ? own : std::string();
}

struct TTrashPlace {
  std::string Folder;    // the trash folder, holding "files" and "info"
  std::string InfoPath;  // the entry's path as its info file records it
};

// Where an entry given by its absolute path goes: the home trash on the home's file system, else
// the trash of the entry's own file system. False when no trash can take it.
bool TrashPlaceOf(const std::string& entry, TTrashPlace& place) {
  const std::string dir = ParentOf(entry);
  struct stat d;
  if (!StatPath(dir, d)) return false;
  dev_t home;
  // Entries reach the trash by a rename, which cannot cross file systems, so the home trash serves
  // only entries whose folder is on its device.
  if (HomeTrashDevice(home) && home == d.st_dev) {
    const String trash = TrashFolder();
    if (!ForceDirectories(trash, 0700)) return false;
    place.Folder = PathToOS(trash);
    place.InfoPath = entry;
    return true;
  }
  const std::string top = TopDirOf(dir);
  if (top.empty()) return false;
  place.Folder = VolumeTrash(top);
  if (place.Folder.empty()) return false;
  // Cuts the top and its slash: for top "/mnt/usb" (8 characters) "/mnt/usb/docs/a.txt" is
  // recorded as "docs/a.txt". "/" is its own slash, so there only one character goes.
  place.InfoPath = top == "/" ? entry.substr(1) : entry.substr(top.size() + 1);
  return true;
}
}  // namespace

String TrashFolderFor(const String& path) {
  TTrashPlace place;
  return TrashPlaceOf(AbsoluteEntryPath(PathToOS(path)), place) ? PathFromOS(place.Folder) : String();
}

HRESULT MoveToTrash(const String& path, String* trashedName, String* trashFolder) {
  if (trashedName) trashedName->clear();
  if (trashFolder) trashFolder->clear();
  std::string source = PathToOS(path);
  struct stat st;
  if (source.empty() || !LStatPath(source, st)) return HResultFromErrno(errno);
  source = AbsoluteEntryPath(source);
  // A mounted file system's top folder is no entry to trash (nor to delete for good from here).
  struct stat parent;
  // The device differs from the parent's just where something is mounted. The error must not be
  // TRASH_E_NO_TRASH, since SHFileOperation answers that one with the offer to delete for good.
  if (S_ISDIR(st.st_mode) && StatPath(ParentOf(source), parent) && parent.st_dev != st.st_dev)
    return HResultFromWin32(ERROR_ACCESS_DENIED);
  TTrashPlace place;
  if (!TrashPlaceOf(source, place)) return TRASH_E_NO_TRASH;
  const std::string files = place.Folder + "/files", info = place.Folder + "/info";
  if (!OwnFolder(files) || !OwnFolder(info)) return TRASH_E_NO_TRASH;
  const auto [stem, ext] = SplitExt(BaseName(source));
  const time_t now = std::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  const rtl::TDateTime when = rtl::EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                                  local.tm_min, local.tm_sec, 0);
  // Tries "a.txt", "a.2.txt" and so on up to "a.9999.txt", then gives up with E_FAIL.
  for (int i = 1; i < 10000; ++i) {
    const std::string name = i == 1 ? stem + ext : stem + "." + std::to_string(i) + ext;
    const std::string infoPath = info + "/" + name + ".trashinfo";
    // The info file claims the name; a name in use by either half is skipped.
    const int fd = OpenPath(infoPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
      // O_EXCL creates the file or fails in one step, so two processes trashing the same name
      // cannot both claim it; the later one tries the next number.
      if (errno == EEXIST) continue;
      return HResultFromErrno(errno);
    }
    const std::string text = TrashInfoText(place.InfoPath, when);
    // The record is complete and flushed before the entry moves. A short write counts as a
    // failure, and the claimed name is then given up.
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
      ::unlink(infoPath.c_str());
      return com::E_FAIL;
    }
    const int error = RenameNoReplacePath(source, files + "/" + name);
    // "files" can hold a name that has no info file. The claim just made is withdrawn, or it would
    // describe an entry that is not this one.
    if (error == EEXIST) {
      ::unlink(infoPath.c_str());
      continue;
    }
    if (error != 0) {
      ::unlink(infoPath.c_str());
      // A rename can give EXDEV even when the device numbers match, as between two bind mounts of
      // one file system. To the caller that is the same as having no trash.
      return error == EXDEV ? TRASH_E_NO_TRASH : HResultFromErrno(error);
    }
    if (trashedName) *trashedName = PathFromOS(name);
    if (trashFolder) *trashFolder = PathFromOS(place.Folder);
    return com::S_OK;
  }
  return com::E_FAIL;
}

// ---------------------------------------------------------------------------------------------
// Copying.
namespace {
// Declared ahead because CopyFolder and CopyInto call each other.
HRESULT CopyInto(const std::string& source, const std::string& target, const struct stat& st);

HRESULT CopyFileData(const std::string& source, const std::string& target, const struct stat& st) {
  const int in = OpenPath(source, O_RDONLY | O_NOFOLLOW);
  if (in < 0) return HResultFromErrno(errno);
  // O_EXCL makes a name taken since the caller looked fail instead of being overwritten. Mode 0600
  // keeps the copy private to the user until its contents are complete.
  const int out = OpenPath(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (out < 0) {
    // Saved first, as close may change errno.
    const int e = errno;
    ::close(in);
    return HResultFromErrno(e);
  }
  HRESULT hr = com::S_OK;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      hr = HResultFromErrno(errno);
      break;
    }
    // write may take less than it was given: if 40000 of 65536 bytes go out, the next round starts
    // at offset 40000 with 25536 left.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        hr = HResultFromErrno(errno);
        if (hr == com::E_FAIL && (errno == ENOSPC || errno == EFBIG)) hr = HResultFromWin32(112);  // disk full
        break;
      }
      done += w;
    }
    // The break above leaves only the inner loop; this one stops the reading.
    if (com::FAILED(hr)) break;
  }
  if (com::SUCCEEDED(hr)) {
    ::fchmod(out, st.st_mode & 07777);
    // Set after the last write, because each write would move the modification time again.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    // Some file systems, NFS among them, report a failed write only at close, so its result
    // decides whether the copy is good.
    if (::close(out) != 0) hr = HResultFromErrno(errno);
  } else {
    ::close(out);
  }
  ::close(in);
  if (com::FAILED(hr)) {
    // Never leave a half-written copy behind.
    TPathAt at(target);
    // Reached only once this call has created the target, since a failed open returned earlier; a
    // file that was there before is not touched.
    if (at.Ok()) ::unlinkat(at.Dir(), at.Name(), 0);
  }
  return hr;
}

HRESULT CopyFolder(const std::string& source, const std::string& target, const struct stat& st) {
  // Writable for the user whatever the source's mode is: with a source of 0555 applied at once, no
  // child could be created in it.
  if (MkDirPath(target, 0700) != 0) return HResultFromErrno(errno);
  HRESULT result = com::S_OK;
  if (DIR* dir = OpenDirPath(source)) {
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat child;
      // Looked at without following links, so that a link among the children is copied as a link
      // and not as what it points to.
      if (::fstatat(::dirfd(dir), name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const HRESULT hr = CopyInto(Join(source, name), Join(target, name), child);
      // A failed child does not stop the others; the first failure is what the caller gets.
      // COPY_S_SKIPPED_SPECIAL is a success code, so a FIFO inside a folder leaves the result at
      // S_OK.
      if (com::FAILED(hr) && com::SUCCEEDED(result)) result = hr;
    }
    ::closedir(dir);
  } else {
    result = HResultFromErrno(errno);
  }
  // Mode and times come after the children, as each entry created in the folder changes its
  // modification time.
  TPathAt at(target);
  if (at.Ok()) {
    ::fchmodat(at.Dir(), at.Name(), st.st_mode & 07777, 0);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(at.Dir(), at.Name(), times, 0);
  }
  return result;
}

HRESULT CopyLink(const std::string& source, const std::string& target, const struct stat& st) {
  std::string text;
  if (!ReadLinkPath(source, text)) return HResultFromErrno(errno);
  // The link's text is copied as it stands, so a relative link such as "../a" is then read from
  // its new place.
  TPathAt at(target);
  if (!at.Ok() || ::symlinkat(text.c_str(), at.Dir(), at.Name()) != 0) return HResultFromErrno(errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(at.Dir(), at.Name(), times, AT_SYMLINK_NOFOLLOW);
  return com::S_OK;
}

HRESULT CopyInto(const std::string& source, const std::string& target, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return CopyFileData(source, target, st);
  if (S_ISDIR(st.st_mode)) return CopyFolder(source, target, st);
  if (S_ISLNK(st.st_mode)) return CopyLink(source, target, st);
  return COPY_S_SKIPPED_SPECIAL;  // FIFOs, devices and sockets are no content to copy
}
}  // namespace

HRESULT CopyItem(const String& source, const String& destinationFolder, String* created) {
  if (created) created->clear();
  const std::string src = PathToOS(source), dest = PathToOS(destinationFolder);
  struct stat st, dst;
  if (!LStatPath(src, st)) return HResultFromErrno(errno);
  // The destination is followed, unlike the source: a link to a folder will do as a place to copy
  // into.
  if (!StatPath(dest, dst) || !S_ISDIR(dst.st_mode)) return HResultFromWin32(ERROR_FILE_NOT_FOUND);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return COPY_S_SKIPPED_SPECIAL;
  if (S_ISDIR(st.st_mode)) {
    const std::string from = Resolved(src), to = Resolved(dest);
    // The slash in the comparison keeps siblings apart: "/a/bc" starts with "/a/b" but not with
    // "/a/b/". Without this check the recursion would meet its own output.
    if (to == from || to.compare(0, from.size() + 1, from + "/") == 0) return COPY_E_DEST_INSIDE_SOURCE;
  }
  // A folder's name is not split at its dot: "v1.2" becomes "v1.2 (2)", where a file would become
  // "v1 (2).2".
  const auto [stem, ext] = S_ISDIR(st.st_mode) ? std::make_pair(BaseName(src), std::string())
                                                 : SplitExt(BaseName(src));
  for (int i = 1; i < 10000; ++i) {
    const std::string name = i == 1 ? stem + ext : stem + " (" + std::to_string(i) + ")" + ext;
    const std::string target = Join(dest, name);
    struct stat existing;
    // lstat counts a dangling link as a taken name as well.
    if (LStatPath(target, existing)) continue;
    const HRESULT hr = CopyInto(src, target, st);
    // Tested before the removal below, because a target that someone else made meanwhile is not
    // this copy's to delete.
    if (hr == HResultFromWin32(ERROR_ALREADY_EXISTS)) continue;  // taken meanwhile: the next name
    // A folder copied in part goes again, as a half-written file does.
    if (com::FAILED(hr) && S_ISDIR(st.st_mode)) DeletePermanently(PathFromOS(target));
    if (com::SUCCEEDED(hr) && created) *created = PathFromOS(target);
    return hr;
  }
  return HResultFromWin32(ERROR_ALREADY_EXISTS);
}

bool IsSameOrInside(const String& folder, const String& path) {
  const std::string f = Resolved(PathToOS(folder)), p = Resolved(PathToOS(path));
  // The root needs its own case, since "/" plus a slash would be "//", which no resolved path
  // starts with. A path that cannot be resolved is compared as given.
  return p == f || (f == "/" ? !p.empty() && p[0] == '/' : p.compare(0, f.size() + 1, f + "/") == 0);
}

HRESULT DeletePermanently(const String& path) {
  const std::string p = PathToOS(path);
  struct stat st;
  // lstat makes a link to a folder count as a link: it is unlinked itself and the folder behind it
  // stays.
  if (!LStatPath(p, st)) return HResultFromErrno(errno);
  if (S_ISDIR(st.st_mode)) {
    if (DIR* dir = OpenDirPath(p)) {
      // The names are gathered and the folder closed first, so entries are not removed under a
      // running readdir and no descriptor stays open through the recursion.
      std::vector<std::string> names;
      while (dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      ::closedir(dir);
      // Results of the children are not looked at here: one that stays keeps the folder from being
      // empty, so removing the folder fails and reports it.
      for (const auto& n : names) DeletePermanently(PathFromOS(Join(p, n)));
    }
    TPathAt at(p);
    return at.Ok() && ::unlinkat(at.Dir(), at.Name(), AT_REMOVEDIR) == 0 ? com::S_OK : HResultFromErrno(errno);
  }
  TPathAt at(p);
  return at.Ok() && ::unlinkat(at.Dir(), at.Name(), 0) == 0 ? com::S_OK : HResultFromErrno(errno);
}

int SHFileOperation(SHFILEOPSTRUCT& op) {
  op.fAnyOperationsAborted = false;
  int firstError = 0;
  auto fail = [&](HRESULT hr) {
    // Keeps the low 16 bits of the first failure: TRASH_E_NO_TRASH (0x80070032) gives 50. Low bits
    // of zero become 1, so that a failure cannot read as success.
    if (firstError == 0) firstError = int(hr & 0xFFFF) ? int(hr & 0xFFFF) : 1;
  };
  auto quoted = [](const String& item) { return u"\"" + rtl::ExtractFileName(item) + u"\""; };
  for (const auto& item : op.pFrom) {
    if (op.wFunc == FO_DELETE) {
      HRESULT hr = (op.fFlags & FOF_ALLOWUNDO) ? MoveToTrash(item) : DeletePermanently(item);
      if (hr == TRASH_E_NO_TRASH) {
        // An entry that no trash can take is deleted for good only when the user agrees.
        bool agreed = false;
        // Without this flag nobody is asked and `agreed` stays false: the entry is kept and counts
        // as aborted.
        if (op.fFlags & FOF_WANTNUKEWARNING)
          agreed = op.ConfirmPermanentDelete
                       ? op.ConfirmPermanentDelete(item)
                       : ShellQuestion(op.hwnd, quoted(item) + u" cannot be moved to the trash. Do you want to delete "
                                                                u"it permanently?");
        if (agreed) {
          hr = DeletePermanently(item);
        } else {
          op.fAnyOperationsAborted = true;
          fail(hr);
          // Skips the error message below, which is for deletions that were tried and failed.
          continue;
        }
      }
      if (com::FAILED(hr)) {
        ShellMessage(op.hwnd, u"Cannot delete " + quoted(item) + u": " + ShellErrorText(hr));
        fail(hr);
      }
    } else if (op.wFunc == FO_COPY) {
      const HRESULT hr = CopyItem(item, op.pTo);
      if (com::FAILED(hr)) {
        ShellMessage(op.hwnd, u"Cannot copy " + quoted(item) + u": " + ShellErrorText(hr));
        fail(hr);
      }
    } else {
      return int(ERROR_INVALID_NAME);
    }
  }
  return firstError;
}

// Only queues the pairs. Several calls, each with its own destination, add up to one operation
// that PerformOperations runs or undoes as a whole.
HRESULT TFileOperation::CopyItems(const std::vector<TItemIDList>& items, const TItemIDList& destination) {
  const String to = SHGetPathFromIDList(destination);
  if (to.empty()) return com::E_INVALIDARG;
  for (const auto& item : items) {
    const String from = SHGetPathFromIDList(item);
    if (from.empty()) return com::E_INVALIDARG;
    FCopies.emplace_back(from, to);
  }
  return com::S_OK;
}

HRESULT TFileOperation::PerformOperations() {
  auto report = [&](const String& item, HRESULT hr) {
    ShellMessage(FOwner, u"Cannot copy \"" + rtl::ExtractFileName(item) + u"\": " + ShellErrorText(hr));
    // `item` refers to a string inside FCopies, so the message has to be built before the list is
    // cleared, and the caller's loop must end with this return.
    FCopies.clear();
    FAborted = true;
    return hr;
  };
  // A folder copied into itself or into a folder inside it: refused before anything is copied.
  for (const auto& [from, to] : FCopies) {
    struct stat st;
    // A link to a folder is copied as a link and cannot recurse, so it passes. A missing source
    // passes too and is reported by CopyItem below.
    if (!LStatPath(PathToOS(from), st) || !S_ISDIR(st.st_mode)) continue;
    const std::string source = Resolved(PathToOS(from)), target = Resolved(PathToOS(to));
    if (target == source || target.compare(0, source.size() + 1, source + "/") == 0)
      return report(from, COPY_E_DEST_INSIDE_SOURCE);
  }
  // On a failure the copies made so far go again: a failed operation changes nothing.
  std::vector<String> made;
  for (const auto& [from, to] : FCopies) {
    String created;
    const HRESULT hr = CopyItem(from, to, &created);
    if (com::FAILED(hr)) {
      // Newest first, so that a copy placed inside an earlier one would go before it. The item
      // that failed is not in `made`; CopyItem cleans up after itself.
      for (auto it = made.rbegin(); it != made.rend(); ++it) DeletePermanently(*it);
      return report(from, hr);
    }
    // Empty after a skipped special file, which counts as success but leaves nothing to undo.
    if (!created.empty()) made.push_back(created);
  }
  FCopies.clear();
  FAborted = false;
  return com::S_OK;
}

}  // namespace winshell
