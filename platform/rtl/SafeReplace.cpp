#include "platform/rtl/SafeReplace.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace rtl {

std::function<void(const char*)> TSafeFileReplace::FaultHook;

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
    ssize_t size = ::getxattr(original.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return false;
    std::string value(size_t(size), '\0');
    size = ::getxattr(original.c_str(), name.c_str(), value.data(), value.size());
    if (size < 0) return false;
    if (::fsetxattr(fd, name.c_str(), value.data(), size_t(size), 0) != 0) return false;
  }
  for (const std::string& name : AttributeNames([&](char* b, size_t n) { return ::flistxattr(fd, b, n); })) {
    bool known = false;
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

int CreateExclusive(const std::string& stem, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = stem + "." + RandomSuffix();
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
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

}  // namespace

TSafeFileReplace::TSafeFileReplace(std::u16string_view originalName, std::u16string_view nameHint) {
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
  }
  Step("create");
  const std::string hint = FileNameToOS(nameHint);
  std::string candidate;
  int fd = CreateExclusive(target + hint, candidate);
  if (fd < 0 && exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    // No file can be made beside it: the complete copy is made elsewhere, private to the user,
    // and written back into the original.
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    fd = CreateExclusive(folder + "/" + BaseNameOf(target) + hint, candidate);
    FWriteBack = FTempElsewhere = fd >= 0;
  }
  if (fd < 0)
    throw EFCreateError(u"Cannot create file \"" + FromUtf8(candidate) + u"\". " + FromUtf8(std::strerror(errno)));
  try {
    FTempName = FromUtf8(candidate);
    FStream = std::make_unique<THandleStream>(fd);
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
    ::unlink(candidate.c_str());
    throw;
  }
}

TSafeFileReplace::~TSafeFileReplace() {
  if (!FCommitted) Abandon();
}

void TSafeFileReplace::Abandon() {
  if (FStream) {
    ::close(FStream->Handle());
    FStream.reset();
  }
  if (!FTempName.empty() && !FCommitted && FKeptName.empty()) ::unlink(FileNameToOS(FTempName).c_str());
  FTempName.clear();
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
    const int fd = FStream->Handle();
    FStream.reset();
    if (::close(fd) != 0) throw EWriteError(u"Stream write error");
    Step("rename");
    if (::rename(FileNameToOS(FTempName).c_str(), FileNameToOS(FTarget).c_str()) != 0)
      throw EInOutError(u"Cannot replace \"" + FTarget + u"\". " + FromUtf8(std::strerror(errno)));
  } catch (...) {
    Abandon();
    throw;
  }
  FCommitted = true;
  SyncFolderOf(FileNameToOS(FTarget));
  FTempName.clear();
}

void TSafeFileReplace::WriteBack() {
  const std::string target = FileNameToOS(FTarget);
  // By name: a caller may have rebuilt the temporary file in its turn (a merged save works on it
  // by name), so the handle may no longer be the file that carries the content.
  const int from = ::open(FileNameToOS(FTempName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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
  const off_t oldSize = ost.st_size;

  // Room first: a full disk is found before the first byte of the original changes.
  if (newSize > oldSize) {
    int failed = 0;
    try {
      Step("extend");
      failed = ::posix_fallocate(to, oldSize, newSize - oldSize);
    } catch (...) {
      failed = EIO;
    }
    if (failed != 0) {
      if (::ftruncate(to, oldSize) != 0) { /* the size did not change, or cannot be put back */ }
      throw EWriteError(u"Cannot write \"" + FTarget + u"\". " + FromUtf8(std::strerror(failed)));
    }
  }

  // From here on the original changes: a failure keeps the complete copy.
  auto fail = [&](int err) {
    FKeptName = FTempName;
    throw EWriteError(u"Writing \"" + FTarget + u"\" failed half-way (" + FromUtf8(std::strerror(err)) +
                      u"); its complete new content is kept in \"" + FTempName + u"\"");
  };
  std::vector<char> buf(1 << 20);
  off_t pos = 0;
  while (pos < newSize) {
    const ssize_t r = ::pread(from, buf.data(), buf.size(), pos);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) fail(r < 0 ? errno : EIO);
    if (!WriteAllAt(to, buf.data(), size_t(r), pos)) fail(errno);
    if (pos == 0) {
      try {
        Step("writeback");
      } catch (...) {
        fail(EIO);
      }
    }
    pos += r;
  }
  if (::ftruncate(to, newSize) != 0) fail(errno);
  if (PreserveModTime && FOriginalTime) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {FOriginalTime->Seconds, FOriginalTime->Nanoseconds}};
    ::futimens(to, times);
  }
  if (::fsync(to) != 0) fail(errno);
  closer.fd = -1;
  if (::close(to) != 0) fail(errno);
}

bool SafeReplaceFile(std::u16string_view originalName, const std::function<void(TStream&)>& writer,
                     std::u16string_view nameHint, bool preserveModTime) {
  try {
    TSafeFileReplace r(originalName, nameHint);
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
