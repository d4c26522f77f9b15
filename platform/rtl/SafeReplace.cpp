#include "platform/rtl/SafeReplace.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace rtl {

std::function<void(const char*)> TSafeFileReplace::FaultHook;
bool TSafeFileReplace::UnnamedCopies = true;

namespace {

void Step(const char* name) {
  if (TSafeFileReplace::FaultHook) TSafeFileReplace::FaultHook(name);
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(8, 'x');
  for (auto& c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
  return s;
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

// The mark a copy of ours carries from its creation: an extended attribute naming the original's
// device and inode. The clean-up removes no file without it; the original never keeps it (it is
// never copied from the original, and is taken off the copy once it took the original's name).
constexpr char kMarkName[] = "user.ardune.copy";

std::string MarkValue(dev_t dev, ino_t ino) {
  return "ardune copy of " + std::to_string(uint64_t(dev)) + ":" + std::to_string(uint64_t(ino));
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
    if (name == kMarkName) continue;  // a mark a killed save left on the original is no attribute of it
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

bool IsOurTemporaryName(const std::string& entry, const std::string& base) {
  if (entry.size() <= base.size() || entry.compare(0, base.size(), base) != 0) return false;
  size_t pos = base.size();
  while (pos < entry.size()) {
    bool hinted = false;
    for (const char* hint : kHints) {
      const size_t n = std::strlen(hint);
      if (entry.compare(pos, n, hint) == 0 && entry.size() >= pos + n + 9 && entry[pos + n] == '.') {
        bool random = true;
        for (size_t i = pos + n + 1; i < pos + n + 9; ++i)
          random = random && ((entry[i] >= 'a' && entry[i] <= 'z') || (entry[i] >= 'A' && entry[i] <= 'Z') ||
                              (entry[i] >= '0' && entry[i] <= '9'));
        if (!random) continue;
        pos += n + 9;
        hinted = true;
        break;
      }
    }
    if (!hinted) return false;
  }
  return true;
}

// A temporary file is locked by the save that made it for as long as it is in use: a file that
// carries our name pattern but is locked belongs to a save still running.
int CreateExclusive(const std::string& stem, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = stem + "." + RandomSuffix();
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

// Gives the unnamed file open as `fd` a unique name "<stem>.<random>".
bool LinkUnnamed(int fd, const std::string& stem, std::string& name) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = stem + "." + RandomSuffix();
    if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Writes all of `n` bytes at `offset`; false on a failure.
bool WriteAllAt(int fd, const char* data, size_t n, off_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, data, n, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= size_t(w);
    offset += w;
  }
  return true;
}

// Syncs the folder `path` names.
void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// A folder of the user's own: made (mode 0700) where missing, and taken only when it is a folder (no
// link to one) owned by the user that no one else may write.
bool PrivateFolder(const std::string& path, bool make) {
  if (make) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
      const std::string part = path.substr(0, slash);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
      if (slash == std::string::npos) break;
    }
  }
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 022) == 0;
}

// Where a write-back keeps its journal (and its copy, when the original's folder may not be
// written): the user's state folder, else a private folder in the temporary one. The next load or
// save looks in both.
std::vector<std::string> JournalFolders() {
  std::vector<std::string> folders;
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string homeDir = home && *home == '/' ? home : "";
  if (homeDir.empty())
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir == '/') homeDir = pw->pw_dir;
  if (state && *state == '/') folders.push_back(std::string(state) + "/ardune/writeback");
  else if (!homeDir.empty()) folders.push_back(homeDir + "/.local/state/ardune/writeback");
  const char* tmp = std::getenv("TMPDIR");
  folders.push_back(std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/ardune-writeback-" + std::to_string(::geteuid()));
  return folders;
}

// The first journal folder that is, or can be made, the user's own and writable ("" when none).
std::string JournalFolderToWrite() {
  for (const std::string& folder : JournalFolders())
    if (PrivateFolder(folder, true) && ::access(folder.c_str(), W_OK | X_OK) == 0) return folder;
  return {};
}

std::string JournalEntryName(dev_t dev, ino_t ino) {
  return std::to_string(uint64_t(dev)) + "-" + std::to_string(uint64_t(ino));
}

// The file's birth time where the file system keeps one ("" else): a journal entry names the
// original by device and inode, which a file made after the original was deleted may get again.
std::string BirthOf(int fd) {
#ifdef STATX_BTIME
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    return std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
#else
  (void)fd;
#endif
  return "-";
}

// A journal entry: what was being written back into which file, from which copy.
struct TJournal {
  std::string Folder, Path;  // the entry's folder and name
  std::string Birth;
  uint64_t Dev = 0, Ino = 0;
  int64_t Size = 0;
  std::string Copy;  // the complete new content
};

constexpr char kJournalMagic[] = "ardune write-back 1";

bool ReadJournal(const std::string& path, TJournal& j) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size < 8192) {
    text.resize(size_t(st.st_size));
    if (::pread(fd, text.data(), text.size(), 0) != ssize_t(text.size())) text.clear();
  }
  ::close(fd);
  // magic \n dev ino birth size \n copy \n
  const size_t l1 = text.find('\n'), l2 = l1 == std::string::npos ? l1 : text.find('\n', l1 + 1);
  if (l2 == std::string::npos || text.compare(0, l1, kJournalMagic) != 0 || text.back() != '\n') return false;
  char birth[64] = {};
  unsigned long long dev = 0, ino = 0;
  long long size = -1;
  const std::string fields = text.substr(l1 + 1, l2 - l1 - 1);
  if (std::sscanf(fields.c_str(), "%llu %llu %63s %lld", &dev, &ino, birth, &size) != 4 || size < 0) return false;
  j.Dev = dev;
  j.Ino = ino;
  j.Birth = birth;
  j.Size = size;
  j.Copy = text.substr(l2 + 1, text.size() - l2 - 2);
  return !j.Copy.empty() && j.Copy[0] == '/';
}

// Reserves room for `newSize` bytes without changing the file's size (readers that look for tags
// at its end never see zeros there), then writes `from`'s content into `to` from its start, cuts it
// to the new size and syncs it. 0, or the error that stopped it; `started` tells whether a byte of
// `to` may have changed.
int CopyContentInto(int from, int to, off_t newSize, off_t oldSize, bool& started,
                    const std::function<void(const char*)>& step) {
  started = false;
  if (newSize > oldSize) {
    int failed = 0;
    try {
      step("extend");
      if (::fallocate(to, FALLOC_FL_KEEP_SIZE, oldSize, newSize - oldSize) != 0 && errno != EOPNOTSUPP &&
          errno != ENOSYS)
        failed = errno;
    } catch (...) {
      failed = EIO;
    }
    if (failed != 0) return failed;
  }
  started = true;
  std::vector<char> buf(1 << 20);
  off_t pos = 0;
  while (pos < newSize) {
    const ssize_t r = ::pread(from, buf.data(), buf.size(), pos);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r < 0 ? errno : EIO;
    if (!WriteAllAt(to, buf.data(), size_t(r), pos)) return errno ? errno : EIO;
    if (pos == 0) {
      try {
        step("writeback");
      } catch (...) {
        return EIO;
      }
    }
    pos += r;
  }
  if (::ftruncate(to, newSize) != 0) return errno;
  if (::fsync(to) != 0) return errno;
  return 0;
}

}  // namespace

TSafeFileReplace::TSafeFileReplace(std::u16string_view originalName, std::u16string_view nameHint,
                                   THandleStream* lockedOriginal) {
  const std::string target = ResolveTarget(FileNameToOS(originalName));
  FTarget = FromUtf8(target);
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  // A file its owner protected is never replaced behind its back: the rename would succeed in any
  // folder we may write, whatever the file's own mode says.
  // Only a regular file is rebuilt: a device, a FIFO, a socket or a folder in its place would be
  // replaced by a plain file (or the rename would fail only at the end).
  if (exists && !S_ISREG(st.st_mode))
    throw EFOpenError(u"Cannot open file \"" + FTarget + u"\" for writing. It is not a regular file");
  if (exists && FileIsReadOnlyOS(target))
    throw EFOpenError(u"Cannot open file \"" + FTarget + u"\" for writing. Access is denied");
  if (exists) {
    FOriginalTime = TFileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    FMark = MarkValue(st.st_dev, st.st_ino);
  }
  if (exists && lockedOriginal) {
    // The caller's handle keeps every other saver and reader away until the last write: its lock
    // is made exclusive (a reader's shared lock would let a second saver in).
    struct stat lst;
    if (::fstat(lockedOriginal->Handle(), &lst) != 0 || lst.st_dev != st.st_dev || lst.st_ino != st.st_ino)
      throw EFOpenError(u"Cannot open file \"" + FTarget + u"\" for writing. It changed while it was read");
    if (::flock(lockedOriginal->Handle(), LOCK_EX | LOCK_NB) != 0)
      throw EFileHeld(u"Cannot open file \"" + FTarget +
                      u"\". The process cannot access the file because it is being used by another process");
    FLocked = lockedOriginal->Handle();
  }
  Step("create");
  const std::string hint = FileNameToOS(nameHint);
  // Copies that an earlier save of this file left behind when it was killed go first; only under
  // the original's lock, which keeps every other save of it (and the copies it uses) away.
  if (FLocked >= 0) {
    // A write-back of it that was interrupted is finished first; the caller read the file before
    // that, so its save is refused (its next load sees the finished file).
    if (FinishPendingWriteBack(FTarget, FLocked))
      throw EFOpenError(u"Cannot open file \"" + FTarget + u"\" for writing. It changed while it was read");
    RemoveLeftoverTemporaries(FTarget);
  }
  // The copy has no name until it is complete (a save killed meanwhile leaves nothing behind);
  // where the file system cannot make an unnamed file, it gets a unique name at once, which the
  // next save of the original removes if this one never comes to its end.
  std::string candidate;
  FStem = target + hint;
  int fd = CreateUnnamed(FolderOf(target));
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOENT)) {
    fd = -1;
  } else if (fd < 0) {
    fd = CreateExclusive(FStem, candidate);
  }
  if (fd < 0 && exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    // No file can be made beside it: the complete copy is made elsewhere, private to the user
    // (where the write-back's journal goes), and written back into the original.
    std::string folder = JournalFolderToWrite();
    FJournalFolder = folder;
    if (folder.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      folder = tmp && *tmp ? tmp : "/tmp";
    }
    FStem = folder + "/" + BaseNameOf(target) + hint;
    fd = CreateUnnamed(folder);
    if (fd < 0) fd = CreateExclusive(FStem, candidate);
    FWriteBack = FTempElsewhere = fd >= 0;
  }
  if (fd < 0)
    throw EFCreateError(u"Cannot create file \"" + FromUtf8(candidate.empty() ? FStem : candidate) + u"\". " +
                        FromUtf8(std::strerror(errno)));
  try {
    FTempName = FromUtf8(candidate);
    FStream = std::make_unique<THandleStream>(fd);
    // Marked at once: the clean-up takes no file for a copy of ours without it (a file system without
    // extended attributes keeps such a copy for the user to remove).
    if (!FMark.empty()) ::fsetxattr(fd, kMarkName, FMark.data(), FMark.size(), 0);
    if (!exists) {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd, 0666 & ~mask);
    } else if (!FTempElsewhere) {
      // Another name of the same inode would keep the old content after a rename.
      if (st.st_nlink > 1 || !CopyIdentity(target, st, fd)) FWriteBack = true;
    }
  } catch (...) {
    FStream.reset();
    ::close(fd);
    if (!candidate.empty()) ::unlink(candidate.c_str());
    throw;
  }
}

TSafeFileReplace::~TSafeFileReplace() {
  if (!FCommitted) Abandon();
}

const String& TSafeFileReplace::TempFileName() {
  if (FTempName.empty() && FStream) {
    std::string name;
    if (!LinkUnnamed(FStream->Handle(), FStem, name))
      throw EFCreateError(u"Cannot create file \"" + FromUtf8(FStem) + u"\". " + FromUtf8(std::strerror(errno)));
    FTempName = FromUtf8(name);
  }
  // Asked for by name, the copy is opened by name (a saver working on it takes its own lock); the
  // original's lock keeps the next save of it, and so its clean-up, away meanwhile.
  if (FStream) ::flock(FStream->Handle(), LOCK_UN);
  return FTempName;
}

void TSafeFileReplace::Abandon() {
  if (FStream) {
    ::close(FStream->Handle());
    FStream.reset();
  }
  if (!FTempName.empty() && !FCommitted && FKeptName.empty()) ::unlink(FileNameToOS(FTempName).c_str());
  FTempName.clear();
  // The private journal folder the copy was made in goes again once empty.
  if (FKeptName.empty() && !FJournalFolder.empty()) ::rmdir(FJournalFolder.c_str());
}

void TSafeFileReplace::Commit() {
  if (!FStream) throw EInOutError(u"The replacement file is no longer open");
  try {
    Step("sync");
    if (::fsync(FStream->Handle()) != 0) throw EWriteError(u"Stream write error");
    if (FWriteBack) {
      WriteBack();
      Abandon();  // the copy has served
      FCommitted = true;
      if (!FTempElsewhere) SyncFolderOf(FileNameToOS(FTarget));
      return;
    }
    if (PreserveModTime && FOriginalTime) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {FOriginalTime->Seconds, FOriginalTime->Nanoseconds}};
      ::futimens(FStream->Handle(), times);
    }
    // The complete copy gets its name only now, just before it takes the original's.
    TempFileName();
    Step("rename");
    if (::rename(FileNameToOS(FTempName).c_str(), FileNameToOS(FTarget).c_str()) != 0)
      throw EInOutError(u"Cannot replace \"" + FTarget + u"\". " + FromUtf8(std::strerror(errno)));
  } catch (...) {
    Abandon();
    throw;
  }
  FCommitted = true;
  // The copy is the file now: its mark goes (it was synced whole before the rename).
  const int fd = FStream->Handle();
  FStream.reset();
  ::fremovexattr(fd, kMarkName);
  ::close(fd);
  SyncFolderOf(FileNameToOS(FTarget));
  FTempName.clear();
}

void TSafeFileReplace::WriteBack() {
  const std::string target = FileNameToOS(FTarget);
  // By name where it has one: a caller may have rebuilt the temporary file in its turn (a merged
  // save works on it by name), so the handle may no longer be the file that carries the content.
  const int from = FTempName.empty() ? ::dup(FStream->Handle())
                                     : ::open(FileNameToOS(FTempName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (from < 0) throw EWriteError(u"Stream write error");
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } fromCloser{from};
  struct stat tst;
  if (::fstat(from, &tst) != 0 || !S_ISREG(tst.st_mode) || ::fsync(from) != 0) throw EWriteError(u"Stream write error");
  const off_t newSize = tst.st_size;
  const int to = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (to < 0)
    throw EFOpenError(u"Cannot open file \"" + FTarget + u"\" for writing. " + FromUtf8(std::strerror(errno)));
  Closer closer{to};
  struct stat ost;
  if (::fstat(to, &ost) != 0 || !S_ISREG(ost.st_mode))
    throw EFOpenError(u"Cannot open file \"" + FTarget + u"\" for writing. It is not a regular file");
  // Overwriting the file in place is never done without the lock every saver takes: a second save
  // starting meanwhile would read a half-written file. The caller's locked handle holds it already
  // (and must be the same file); else it is taken here, and a file another saver or reader holds is
  // left as it was.
  if (FLocked >= 0) {
    struct stat lst;
    if (::fstat(FLocked, &lst) != 0 || lst.st_dev != ost.st_dev || lst.st_ino != ost.st_ino)
      throw EFOpenError(u"Cannot open file \"" + FTarget + u"\" for writing. It was replaced meanwhile");
  } else if (::flock(to, LOCK_EX | LOCK_NB) != 0) {
    throw EFileHeld(u"Cannot open file \"" + FTarget +
                    u"\". The process cannot access the file because it is being used by another process");
  }
  const off_t oldSize = ost.st_size;

  // The journal: from here until the last byte of the write-back is synced, the complete copy has a
  // name, and an entry in the user's journal folder (keyed by the original's device and inode) names
  // it, so that the next load or save of the file finishes an interrupted write-back first
  // (FinishPendingWriteBack). Without a journal folder the write-back goes on as before: a failure
  // keeps the copy and names it.
  Step("journal");
  if (FTempName.empty()) {
    std::string name;
    if (!LinkUnnamed(FStream->Handle(), FStem, name))
      throw EFCreateError(u"Cannot create file \"" + FromUtf8(FStem) + u"\". " + FromUtf8(std::strerror(errno)));
    FTempName = FromUtf8(name);
  }
  const std::string copy = ResolveTarget(FileNameToOS(FTempName));
  SyncFolder(FolderOf(copy));
  std::string entry;
  std::string journalFolder = JournalFolderToWrite();
  // A folder that another save of this user emptied and removed meanwhile is made again.
  for (int attempt = 0; attempt < 3 && !journalFolder.empty(); ++attempt) {
    std::string probe;
    const int pfd = CreateExclusive(journalFolder + "/" + JournalEntryName(ost.st_dev, ost.st_ino) + ".new", probe);
    if (pfd >= 0) {
      ::close(pfd);
      ::unlink(probe.c_str());
      break;
    }
    journalFolder = errno == ENOENT ? JournalFolderToWrite() : std::string();
  }
  if (!journalFolder.empty()) {
    const std::string text = std::string(kJournalMagic) + "\n" + std::to_string(uint64_t(ost.st_dev)) + " " +
                             std::to_string(uint64_t(ost.st_ino)) + " " + BirthOf(to) + " " +
                             std::to_string(int64_t(newSize)) + "\n" + copy + "\n";
    std::string fresh;
    const int jfd = CreateExclusive(journalFolder + "/" + JournalEntryName(ost.st_dev, ost.st_ino) + ".new", fresh);
    bool ok = jfd >= 0 && WriteAllAt(jfd, text.data(), text.size(), 0) && ::fsync(jfd) == 0;
    if (jfd >= 0) ::close(jfd);
    entry = journalFolder + "/" + JournalEntryName(ost.st_dev, ost.st_ino);
    ok = ok && ::rename(fresh.c_str(), entry.c_str()) == 0;
    if (!ok) {
      if (!fresh.empty()) ::unlink(fresh.c_str());
      throw EWriteError(u"Cannot write the journal of \"" + FTarget + u"\"");
    }
    SyncFolder(journalFolder);
  }

  bool started = false;
  const int failed = CopyContentInto(from, to, newSize, oldSize, started, Step);
  if (failed != 0 && !started) {
    // Nothing of the original changed (no room): no journal, and the copy goes with Abandon().
    if (!entry.empty()) {
      ::unlink(entry.c_str());
      ::rmdir(journalFolder.c_str());
    }
    throw EWriteError(u"Cannot write \"" + FTarget + u"\". " + FromUtf8(std::strerror(failed)));
  }
  if (failed != 0) {
    // The original changed: the complete copy and its journal entry stay, and the next load or save
    // of the file finishes the write-back from them.
    FKeptName = FTempName;
    throw EWriteError(u"Writing \"" + FTarget + u"\" failed half-way (" + FromUtf8(std::strerror(failed)) +
                      u"); its complete new content is kept in \"" + FTempName + u"\"");
  }
  if (PreserveModTime && FOriginalTime) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {FOriginalTime->Seconds, FOriginalTime->Nanoseconds}};
    ::futimens(to, times);
  }
  // The copy goes first, the journal entry last: an entry whose copy is gone tells of a write-back
  // that ended.
  Step("forget");
  ::unlink(copy.c_str());
  FTempName.clear();
  if (!entry.empty()) {
    ::unlink(entry.c_str());
    SyncFolder(journalFolder);
    ::rmdir(journalFolder.c_str());  // when empty: nothing is left behind in the temporary folder
  }
  closer.fd = -1;
  ::close(to);
}

bool SafeReplaceFile(std::u16string_view originalName, const std::function<void(TStream&)>& writer,
                     std::u16string_view nameHint, bool preserveModTime, THandleStream* lockedOriginal) {
  try {
    TSafeFileReplace r(originalName, nameHint, lockedOriginal);
    r.PreserveModTime = preserveModTime;
    writer(r.Stream());
    r.Commit();
    return true;
  } catch (const Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace rtl

namespace rtl {

void RemoveLeftoverTemporaries(std::u16string_view originalName) {
  const std::string target = ResolveTarget(FileNameToOS(originalName));
  const std::string folder = FolderOf(target), base = BaseNameOf(target);
  struct stat ost;
  if (::stat(target.c_str(), &ost) != 0) return;
  const std::string mark = MarkValue(ost.st_dev, ost.st_ino);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    const std::string name = e->d_name;
    if (!IsOurTemporaryName(name, base)) continue;
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st, now;
    // Only a plain file of ours with no other name that carries our mark naming this original, and
    // that no one holds open: a write lease is granted only on a file no other open handle refers
    // to, and it keeps anyone from opening it until the name is gone. Where leases are not to be
    // had, a copy that a running save holds is known by its lock.
    bool mine = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && st.st_nlink == 1 &&
                HasMark(fd, mark);
    bool leased = false;
    if (mine) {
      if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) leased = true;
      else mine = errno != EAGAIN && errno != EBUSY && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    if (mine && ::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
      ::unlink(path.c_str());
    if (leased) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
  }
  ::closedir(dir);
}

bool FinishPendingWriteBack(std::u16string_view originalName, int lockedOriginal) {
  const std::string target = ResolveTarget(FileNameToOS(originalName));
  struct stat st;
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The quick answer for almost every file: no journal entry names it.
  const std::string entryName = JournalEntryName(st.st_dev, st.st_ino);
  std::string folder, entry;
  for (const std::string& f : JournalFolders()) {
    struct stat jst;
    if (::lstat((f + "/" + entryName).c_str(), &jst) == 0 && PrivateFolder(f, false)) {
      folder = f;
      entry = f + "/" + entryName;
      break;
    }
  }
  if (entry.empty()) return false;

  // Only under the lock every saver takes: a write-back that is still running holds it.
  int fd = lockedOriginal;
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{-1};
  if (fd < 0) {
    fd = closer.fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  }
  struct stat now;
  if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) return false;
  TJournal j;
  if (!ReadJournal(entry, j) || j.Dev != uint64_t(st.st_dev) || j.Ino != uint64_t(st.st_ino)) return false;
  if (j.Birth != BirthOf(fd)) {
    // Another file that got the inode of one whose write-back was interrupted: the entry is stale.
    ::unlink(entry.c_str());
    return false;
  }
  const int from = ::open(j.Copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (from < 0) {
    // The copy went after the last byte was synced: the write-back had ended.
    if (errno == ENOENT) ::unlink(entry.c_str());
    return false;
  }
  Closer fromCloser{from};
  struct stat cst;
  if (::fstat(from, &cst) != 0 || !S_ISREG(cst.st_mode) || cst.st_uid != ::geteuid() || cst.st_size != j.Size)
    return false;
  bool started = false;
  if (CopyContentInto(from, fd, off_t(j.Size), now.st_size, started, [](const char*) {}) != 0) return false;
  ::unlink(j.Copy.c_str());
  ::unlink(entry.c_str());
  SyncFolder(folder);
  ::rmdir(folder.c_str());
  return true;
}

}  // namespace rtl
