/*
 * Runs file system calls on paths that may exceed the kernel's limit for one path string. A long
 * absolute path is walked folder by folder to its parent, and the *at call then gets that
 * descriptor and the last name; other paths go whole, relative to AT_FDCWD. The helpers check Ok()
 * first and keep the TPathAt alive across the call, since its destructor closes the parent.
 */
#include "platform/winshell/PathAt.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace winshell {

namespace {
constexpr size_t kShortPath = 3072;
}

TPathAt::TPathAt(const std::string& path) : FDir(AT_FDCWD), FName(path) {
  if (path.size() < kShortPath || path.empty() || path[0] != '/') return;
  const size_t last = path.find_last_not_of('/');
  const size_t slash = path.rfind('/', last);
  FName = path.substr(slash + 1, last - slash);
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  size_t i = 1;
  // For "/a/b/c" slash is 4: the steps open "a" and "b", leaving "c" in FName. Doubled slashes
  // give j == i and are skipped; a failed step ends the walk with fd negative.
  while (fd >= 0 && i <= slash) {
    size_t j = path.find('/', i);
    if (j == std::string::npos || j > slash) j = slash;
    if (j > i) {
      const int next = ::openat(fd, path.substr(i, j - i).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    i = j + 1;
  }
  FDir = fd;
  FOk = fd >= 0;
}

TPathAt::~TPathAt() {
  // AT_FDCWD is negative, so it is never closed here.
  if (FDir >= 0) ::close(FDir);
}

bool LStatPath(const std::string& path, struct stat& st) {
  TPathAt at(path);
  return at.Ok() && ::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool StatPath(const std::string& path, struct stat& st) {
  TPathAt at(path);
  return at.Ok() && ::fstatat(at.Dir(), at.Name(), &st, 0) == 0;
}

bool WritablePath(const std::string& path) {
  TPathAt at(path);
  // Tests the real user id, not the effective one, and follows links.
  return at.Ok() && ::faccessat(at.Dir(), at.Name(), W_OK, 0) == 0;
}

int OpenPath(const std::string& path, int flags, unsigned mode) {
  TPathAt at(path);
  if (!at.Ok()) return -1;
  return ::openat(at.Dir(), at.Name(), flags | O_CLOEXEC, mode);
}

DIR* OpenDirPath(const std::string& path) {
  const int fd = OpenPath(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  // On success the DIR owns fd; only a failure leaves it to be closed here.
  if (!dir) ::close(fd);
  return dir;
}

bool ReadLinkPath(const std::string& path, std::string& text) {
  TPathAt at(path);
  struct stat st;
  if (!at.Ok() || ::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return false;
  // The spare byte shows truncation: a 10-byte target reads 10 into 11, while a full buffer means
  // doubling and reading again.
  std::string buf(st.st_size > 0 ? size_t(st.st_size) + 1 : 256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(at.Dir(), at.Name(), buf.data(), buf.size());
    if (n < 0) return false;
    if (size_t(n) < buf.size()) {
      buf.resize(size_t(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  text = buf;
  return true;
}

int RenameNoReplacePath(const std::string& from, const std::string& to) {
  TPathAt a(from), b(to);
  if (!a.Ok() || !b.Ok()) return errno ? errno : ENOENT;
  if (::renameat2(a.Dir(), a.Name(), b.Dir(), b.Name(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without no-replace renames: check, then rename.
  struct stat st;
  // Not following links makes a dangling link count as existing.
  if (::fstatat(b.Dir(), b.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(a.Dir(), a.Name(), b.Dir(), b.Name()) == 0 ? 0 : errno;
}

int MkDirPath(const std::string& path, unsigned mode) {
  TPathAt at(path);
  if (!at.Ok()) return -1;
  return ::mkdirat(at.Dir(), at.Name(), mode);
}

}  // namespace winshell
