#include "platform/winshell/FileOperations.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/winshell/PathAt.hpp"

namespace winshell {

namespace {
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
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// The absolute, resolved form of an existing path (links followed), or the path itself.
std::string Resolved(const std::string& path) {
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

HRESULT MoveToTrash(const String& path, String* trashedName) {
  if (trashedName) trashedName->clear();
  std::string source = PathToOS(path);
  struct stat st;
  if (!LStatPath(source, st)) return HResultFromErrno(errno);
  if (source.empty() || source[0] != '/') source = Resolved(".") + "/" + source;
  const String trash = TrashFolder();
  if (!ForceDirectories(trash + u"/files", 0700) || !ForceDirectories(trash + u"/info", 0700))
    return HResultFromWin32(ERROR_ACCESS_DENIED);
  const std::string files = PathToOS(trash) + "/files", info = PathToOS(trash) + "/info";
  const auto [stem, ext] = SplitExt(BaseName(source));
  const time_t now = std::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  const rtl::TDateTime when = rtl::EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                                  local.tm_min, local.tm_sec, 0);
  for (int i = 1; i < 10000; ++i) {
    const std::string name = i == 1 ? stem + ext : stem + "." + std::to_string(i) + ext;
    const std::string infoPath = info + "/" + name + ".trashinfo";
    // The info file claims the name; a name in use by either half is skipped.
    const int fd = OpenPath(infoPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return HResultFromErrno(errno);
    }
    const std::string text = TrashInfoText(source, when);
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
      ::unlink(infoPath.c_str());
      return com::E_FAIL;
    }
    const int error = RenameNoReplacePath(source, files + "/" + name);
    if (error == EEXIST) {
      ::unlink(infoPath.c_str());
      continue;
    }
    if (error != 0) {
      ::unlink(infoPath.c_str());
      return HResultFromErrno(error);
    }
    if (trashedName) *trashedName = PathFromOS(name);
    return com::S_OK;
  }
  return com::E_FAIL;
}

// ---------------------------------------------------------------------------------------------
// Copying.
namespace {
HRESULT CopyInto(const std::string& source, const std::string& target, const struct stat& st);

HRESULT CopyFileData(const std::string& source, const std::string& target, const struct stat& st) {
  const int in = OpenPath(source, O_RDONLY | O_NOFOLLOW);
  if (in < 0) return HResultFromErrno(errno);
  const int out = OpenPath(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (out < 0) {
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
    if (com::FAILED(hr)) break;
  }
  if (com::SUCCEEDED(hr)) {
    ::fchmod(out, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (::close(out) != 0) hr = HResultFromErrno(errno);
  } else {
    ::close(out);
  }
  ::close(in);
  if (com::FAILED(hr)) {
    // Never leave a half-written copy behind.
    TPathAt at(target);
    if (at.Ok()) ::unlinkat(at.Dir(), at.Name(), 0);
  }
  return hr;
}

HRESULT CopyFolder(const std::string& source, const std::string& target, const struct stat& st) {
  if (MkDirPath(target, 0700) != 0) return HResultFromErrno(errno);
  HRESULT result = com::S_OK;
  if (DIR* dir = OpenDirPath(source)) {
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat child;
      if (::fstatat(::dirfd(dir), name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const HRESULT hr = CopyInto(Join(source, name), Join(target, name), child);
      if (com::FAILED(hr) && com::SUCCEEDED(result)) result = hr;
    }
    ::closedir(dir);
  } else {
    result = HResultFromErrno(errno);
  }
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
  if (!StatPath(dest, dst) || !S_ISDIR(dst.st_mode)) return HResultFromWin32(ERROR_FILE_NOT_FOUND);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return COPY_S_SKIPPED_SPECIAL;
  if (S_ISDIR(st.st_mode)) {
    const std::string from = Resolved(src), to = Resolved(dest);
    if (to == from || to.compare(0, from.size() + 1, from + "/") == 0) return COPY_E_DEST_INSIDE_SOURCE;
  }
  const auto [stem, ext] = S_ISDIR(st.st_mode) ? std::make_pair(BaseName(src), std::string())
                                                 : SplitExt(BaseName(src));
  for (int i = 1; i < 10000; ++i) {
    const std::string name = i == 1 ? stem + ext : stem + " (" + std::to_string(i) + ")" + ext;
    const std::string target = Join(dest, name);
    struct stat existing;
    if (LStatPath(target, existing)) continue;
    const HRESULT hr = CopyInto(src, target, st);
    if (hr == HResultFromWin32(ERROR_ALREADY_EXISTS)) continue;  // taken meanwhile: the next name
    if (com::SUCCEEDED(hr) && created) *created = PathFromOS(target);
    return hr;
  }
  return HResultFromWin32(ERROR_ALREADY_EXISTS);
}

HRESULT DeletePermanently(const String& path) {
  const std::string p = PathToOS(path);
  struct stat st;
  if (!LStatPath(p, st)) return HResultFromErrno(errno);
  if (S_ISDIR(st.st_mode)) {
    if (DIR* dir = OpenDirPath(p)) {
      std::vector<std::string> names;
      while (dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      ::closedir(dir);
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
    if (firstError == 0) firstError = int(hr & 0xFFFF) ? int(hr & 0xFFFF) : 1;
  };
  for (const auto& item : op.pFrom) {
    if (op.wFunc == FO_DELETE) {
      HRESULT hr = (op.fFlags & FOF_ALLOWUNDO) ? MoveToTrash(item) : DeletePermanently(item);
      if (com::FAILED(hr) && (op.fFlags & FOF_ALLOWUNDO)) {
        // An entry that cannot go to the trash is deleted for good only when the host agrees.
        if ((op.fFlags & FOF_WANTNUKEWARNING) && op.ConfirmPermanentDelete && op.ConfirmPermanentDelete(item)) {
          hr = DeletePermanently(item);
        } else {
          op.fAnyOperationsAborted = true;
        }
      }
      if (com::FAILED(hr)) fail(hr);
    } else if (op.wFunc == FO_COPY) {
      const HRESULT hr = CopyItem(item, op.pTo);
      if (com::FAILED(hr)) fail(hr);
    } else {
      return int(ERROR_INVALID_NAME);
    }
  }
  return firstError;
}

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
  HRESULT result = com::S_OK;
  for (const auto& [from, to] : FCopies) {
    const HRESULT hr = CopyItem(from, to);
    if (com::FAILED(hr) && com::SUCCEEDED(result)) result = hr;
  }
  FCopies.clear();
  FAborted = com::FAILED(result);
  return result;
}

}  // namespace winshell
