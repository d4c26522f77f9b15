#include "platform/winshell/FileIdentity.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/winshell/PathAt.hpp"

namespace winshell {

namespace {

// The generation number of the folder at `path`, read from a descriptor opened for the call that
// still is the entry `statx` described.
bool GenerationOf(const std::string& path, bool followLinks, const struct statx& sx, uint32_t& generation) {
  const int fd = OpenPath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  struct stat st;
  long value = 0;
  const bool ok = ::fstat(fd, &st) == 0 && st.st_ino == sx.stx_ino &&
                  st.st_dev == makedev(sx.stx_dev_major, sx.stx_dev_minor) && ::ioctl(fd, FS_IOC_GETVERSION, &value) == 0;
  ::close(fd);
  if (ok) generation = uint32_t(value);
  return ok;
}

// Whether the marks both carry agree, and how many they both carry.
bool MarksAgree(const TFileIdentity& a, const TFileIdentity& b, int& compared) {
  compared = 0;
  if (a.HasBirth && b.HasBirth) {
    ++compared;
    if (a.BirthSeconds != b.BirthSeconds || a.BirthNanoseconds != b.BirthNanoseconds) return false;
  }
  if (a.HasGeneration && b.HasGeneration) {
    ++compared;
    if (a.Generation != b.Generation) return false;
  }
  return true;
}

}  // namespace

bool IdentityOfPath(const std::string& path, bool followLinks, TFileIdentity& identity) {
  identity = TFileIdentity();
  TPathAt at(path);
  if (!at.Ok()) return false;
  struct statx sx;
  if (::statx(at.Dir(), at.Name(), followLinks ? 0 : AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0)
    return false;
  identity.Device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  identity.Inode = sx.stx_ino;
  identity.IsDirectory = S_ISDIR(sx.stx_mode);
  if (sx.stx_mask & STATX_BTIME) {
    identity.HasBirth = true;
    identity.BirthSeconds = sx.stx_btime.tv_sec;
    identity.BirthNanoseconds = sx.stx_btime.tv_nsec;
  } else if (S_ISDIR(sx.stx_mode)) {
    const int saved = errno;
    identity.HasGeneration = GenerationOf(path, followLinks, sx, identity.Generation);
    errno = saved;
  }
  return true;
}

bool SameEntry(const TFileIdentity& a, const TFileIdentity& b) {
  int compared;
  return a.Device == b.Device && a.Inode == b.Inode && MarksAgree(a, b, compared);
}

bool ProvedSameFile(const TFileIdentity& a, const TFileIdentity& b) {
  int compared;
  return a.Inode == b.Inode && MarksAgree(a, b, compared) && compared > 0;
}

TFolderAtPath LookAtFolder(const std::string& path, const TFileIdentity& known, TFileIdentity& now, int& error) {
  error = 0;
  if (path.empty() || path[0] != '/') {
    error = ENOENT;
    return TFolderAtPath::Nowhere;
  }
  if (!IdentityOfPath(path, true, now)) {
    error = errno;
    return TFolderAtPath::Nowhere;
  }
  if (!now.IsDirectory) {
    error = ENOTDIR;
    return TFolderAtPath::Nowhere;
  }
  if (SameEntry(now, known)) return TFolderAtPath::Same;
  if (now.Device == known.Device) return TFolderAtPath::Replaced;
  return ProvedSameFile(now, known) ? TFolderAtPath::Remounted : TFolderAtPath::Other;
}

}  // namespace winshell
