// The copy a save writes: where and how it is made, the identity it gets, its mark, and the copies
// handed out by name.
#include "platform/rtl/SafeReplaceParts.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <random>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/Hash.hpp"
#include "platform/rtl/ReadWatch.hpp"

namespace rtl {

using namespace replace;

namespace replace {

std::string RandomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(8, 'x');
  for (auto& c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
  return s;
}

namespace {

const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The four characters a hash of `drawn` and `mark` gives.
std::string CheckOf(const std::string& drawn, const std::string& mark) {
  const std::string text = "ardune own name " + drawn + " " + mark;
  uint64_t h = HashBytes(text.data(), text.size());
  std::string s(4, 'x');
  for (auto& c : s) {
    c = kAlphabet[h % (sizeof kAlphabet - 1)];
    h /= sizeof kAlphabet - 1;
  }
  return s;
}

}  // namespace

// Where a file system keeps no extended attributes, the name of a file we make tells whose it is:
// its eight characters are four drawn at random and four that a hash of them and of the mark the
// file would carry gives. Only a file made for that mark's original is known by it (no other
// program's file of a like name is taken for ours).
std::string OwnSuffix(const std::string& mark) {
  const std::string drawn = RandomSuffix().substr(0, 4);
  return drawn + CheckOf(drawn, mark);
}

bool HasOwnSuffix(const std::string& name, const std::string& mark) {
  if (name.size() < 9 || name[name.size() - 9] != '.') return false;
  return name.compare(name.size() - 4, 4, CheckOf(name.substr(name.size() - 8, 4), mark)) == 0;
}

// Whether the file open as `fd` is on a file system that keeps no extended attributes.
bool Unmarkable(int fd) {
  char value[8];
  return ::fgetxattr(fd, kMarkName, value, sizeof value) < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP);
}

// The real file behind a link, so that replacing it keeps the link.
std::string ResolveTarget(const std::string& name) {
  char buf[PATH_MAX];
  if (::realpath(name.c_str(), buf)) return buf;
  return name;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

void SyncFolderOf(const std::string& path) {
  const std::string dir = FolderOf(path);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string MarkValue(uint64_t fs, uint64_t ino) { return kMarkPrefix + JournalEntryName(fs, ino); }

std::string LegacyMarkValue(uint64_t dev, uint64_t ino) {
  return kMarkPrefix + std::to_string(dev) + ":" + std::to_string(ino);
}

// The entry a mark's copy belongs to ("" for none): its name, and whether it is an earlier version's.
std::string EntryOfMark(const std::string& mark, bool& legacy) {
  unsigned long long a = 0, b = 0;
  if (std::sscanf(mark.c_str(), "ardune copy of f%16llx-%llu", &a, &b) == 2 && mark == MarkValue(a, b)) {
    legacy = false;
    return JournalEntryName(a, b);
  }
  if (std::sscanf(mark.c_str(), "ardune copy of %llu:%llu", &a, &b) == 2 && mark == LegacyMarkValue(a, b)) {
    legacy = true;
    return LegacyEntryName(a, b);
  }
  return {};
}

bool HasMark(int fd, const std::string& expected) {
  char value[96];
  const ssize_t n = ::fgetxattr(fd, kMarkName, value, sizeof value);
  return n == ssize_t(expected.size()) && std::memcmp(value, expected.data(), expected.size()) == 0;
}

// The names of a file's extended attributes (those the caller may read), or nothing.
std::vector<std::string> AttributeNames(const std::function<ssize_t(char*, size_t)>& list) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = list(nullptr, 0);
    if (size <= 0) return {};
    std::string buf(size_t(size), '\0');
    const ssize_t got = list(buf.data(), buf.size());
    if (got < 0 && errno == ERANGE) continue;  // grew in between
    if (got < 0) return {};
    std::vector<std::string> names;
    for (size_t pos = 0; pos < size_t(got);) {
      const size_t end = buf.find('\0', pos);
      if (end == std::string::npos || end > size_t(got)) break;
      if (end > pos) names.push_back(buf.substr(pos, end - pos));
      pos = end + 1;
    }
    return names;
  }
  return {};
}

// Gives the file open as `fd` the extended attributes of `original` (the POSIX ACL travels as
// "system.posix_acl_access") and drops any it has that the original lacks (a folder's default ACL
// inherited at creation). False when one could not be read, set or dropped.
bool CopyExtendedAttributes(const std::string& original, int fd) {
  const std::vector<std::string> names =
      AttributeNames([&](char* b, size_t n) { return ::listxattr(original.c_str(), b, n); });
  for (const std::string& name : names) {
    // A mark a killed save left on the original is no attribute of it.
    if (name == kMarkName || name == kWriteBackMarkName) continue;
    ssize_t size = ::getxattr(original.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return false;
    std::string value(size_t(size), '\0');
    size = ::getxattr(original.c_str(), name.c_str(), value.data(), value.size());
    if (size < 0) return false;
    if (::fsetxattr(fd, name.c_str(), value.data(), size_t(size), 0) != 0) return false;
  }
  for (const std::string& name : AttributeNames([&](char* b, size_t n) { return ::flistxattr(fd, b, n); })) {
    bool known = name == kMarkName;  // the copy's own
    for (const std::string& n : names) known = known || n == name;
    if (!known && ::fremovexattr(fd, name.c_str()) != 0) return false;
  }
  return true;
}

// Gives the new file open as `fd` the identity of the original described by `st` (at `original`):
// owner, group, mode and extended attributes. False when any of it could not be given.
bool CopyIdentity(const std::string& original, const struct stat& st, int fd) {
  const bool owned = ::fchown(fd, st.st_uid, st.st_gid) == 0;
  ::fchmod(fd, st.st_mode & 07777);
  if (!owned) return false;
  if (!CopyExtendedAttributes(original, fd)) return false;
  struct stat now;
  // The mode last: an ACL sets the group bits, and the kernel drops set-id bits it will not grant.
  if (::fchmod(fd, st.st_mode & 07777) != 0 || ::fstat(fd, &now) != 0) return false;
  return now.st_uid == st.st_uid && now.st_gid == st.st_gid && (now.st_mode & 07777) == (st.st_mode & 07777);
}

// The suffixes a temporary file of ours carries behind the original's name: a hint, a dot and
// eight letters or digits (a copy of a copy repeats the pattern).
const char* const kHints[] = {".rest.tmp", ".tmp", "~"};

// Whether `entry` carries our temporary suffixes behind some name (a copy of a file that since got
// another name, or of another name of the same inode).
bool IsAnyTemporaryName(const std::string& entry) {
  std::string rest = entry;
  int stripped = 0;
  for (;;) {
    bool hinted = false;
    for (const char* hint : kHints) {
      const size_t n = std::strlen(hint);
      if (rest.size() <= n + 9) continue;
      const size_t at = rest.size() - 9 - n;
      if (rest.compare(at, n, hint) != 0 || rest[at + n] != '.') continue;
      bool random = true;
      for (size_t i = at + n + 1; i < rest.size(); ++i)
        random = random && ((rest[i] >= 'a' && rest[i] <= 'z') || (rest[i] >= 'A' && rest[i] <= 'Z') ||
                            (rest[i] >= '0' && rest[i] <= '9'));
      if (!random) continue;
      rest.resize(at);
      hinted = true;
      ++stripped;
      break;
    }
    if (!hinted) break;
  }
  return stripped > 0 && !rest.empty();
}

// A temporary file is locked by the save that made it for as long as it is in use: a file that
// carries our name pattern but is locked belongs to a save still running. Its name is drawn for
// `mark` (see OwnSuffix) unless that is empty.
int CreateExclusive(const std::string& stem, std::string& name, const std::string& mark) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = stem + "." + (mark.empty() ? RandomSuffix() : OwnSuffix(mark));
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// An unnamed file in `folder` (O_TMPFILE), locked; -1 where the file system cannot make one.
int CreateUnnamed(const std::string& folder) {
#ifdef O_TMPFILE
  if (!TSafeFileReplace::UnnamedCopies) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
  return fd;
#else
  (void)folder;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// Gives the unnamed file open as `fd` a unique name "<stem>.<random>" (drawn for `mark`, see OwnSuffix).
bool LinkUnnamed(int fd, const std::string& stem, std::string& name, const std::string& mark) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = stem + "." + (mark.empty() ? RandomSuffix() : OwnSuffix(mark));
    if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Syncs the folder `path` names.
void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// ---------------------------------------------------------------------------------------------
// Copies handed out by name (TempFileName) while their save lives. A caller may rebuild such a copy
// by name in its turn (a format's own saver working on it makes a copy of the copy and renames it
// over the name): that rebuild gives its new file the mark of the copy it replaces and hands it,
// held open, to the save the copy belongs to. The save then writes or renames only its own copy or
// that file, and only while the name still holds it: whatever else stands under the name (a file
// another user renamed over it in a folder others may write) never reaches the original.

struct TNamedCopy {
  std::string Mark;  // the mark the copy carries (naming the original)
  int Rebuilt = -1;  // the file a rebuild by name put in the copy's place, held open
};

std::mutex& NamedCopiesMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, TNamedCopy>& NamedCopies() {
  static std::map<std::string, TNamedCopy> m;
  return m;
}

void HandOutNamedCopy(const std::string& path, const std::string& mark) {
  std::lock_guard<std::mutex> lock(NamedCopiesMutex());
  NamedCopies().emplace(path, TNamedCopy{mark, -1});
}

// The mark of the copy handed out as `path` ("" when none is).
std::string MarkOfNamedCopy(const std::string& path) {
  std::lock_guard<std::mutex> lock(NamedCopiesMutex());
  const auto it = NamedCopies().find(path);
  return it == NamedCopies().end() ? std::string() : it->second.Mark;
}

// A rebuild of the copy handed out as `path` put the file open as `fd` under its name.
void NoteRebuiltCopy(const std::string& path, int fd) {
  std::lock_guard<std::mutex> lock(NamedCopiesMutex());
  const auto it = NamedCopies().find(path);
  if (it == NamedCopies().end()) return;
  if (it->second.Rebuilt >= 0) ::close(it->second.Rebuilt);
  it->second.Rebuilt = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // Its lock was the rebuild's: the next saver working on the copy by name takes its own.
  if (it->second.Rebuilt >= 0) ::flock(it->second.Rebuilt, LOCK_UN);
}

// Ends the hand-out of `path`; answers the file a rebuild put under its name (the caller closes it),
// or -1.
int TakeBackNamedCopy(const std::string& path) {
  std::lock_guard<std::mutex> lock(NamedCopiesMutex());
  const auto it = NamedCopies().find(path);
  if (it == NamedCopies().end()) return -1;
  const int fd = it->second.Rebuilt;
  NamedCopies().erase(it);
  return fd;
}

// Whether `path` names the very file open as `fd` (no link followed).
bool NamesFile(const std::string& path, int fd) {
  struct stat a, b;
  return fd >= 0 && ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Whether the copy open as `fd` carries the mark naming the original, or sits on a file system
// that keeps no extended attributes (no copy there can carry one: the entry's device, inode and
// block hashes are its only proof).
bool MarkedOrUnmarkable(int fd, const std::string& mark) {
  if (HasMark(fd, mark)) return true;
  return Unmarkable(fd);
}

// Whether `name` and `own` are "<stem>.<random>" names of the same stem.
bool SameStem(const std::string& name, const std::string& own) {
  const size_t n = own.size();
  if (name.size() != n || n < 10 || own[n - 9] != '.' || name.compare(0, n - 8, own, 0, n - 8) != 0) return false;
  return std::all_of(name.end() - 8, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace replace

}  // namespace rtl
