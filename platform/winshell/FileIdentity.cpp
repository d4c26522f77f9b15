#include "platform/winshell/FileIdentity.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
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

// Device, inode, kind and birth time, as statx told them.
void FromStatx(const struct statx& sx, TFileIdentity& identity) {
  identity.Device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  identity.Inode = sx.stx_ino;
  identity.IsDirectory = S_ISDIR(sx.stx_mode);
  if (sx.stx_mask & STATX_BTIME) {
    identity.HasBirth = true;
    identity.BirthSeconds = sx.stx_btime.tv_sec;
    identity.BirthNanoseconds = sx.stx_btime.tv_nsec;
  }
}

// The file system's handle of the entry `Name` of `Dir` names (no open: only the folders above it
// are searched); false where the file system gives none or it is longer than an identity keeps.
bool HandleOf(int dir, const char* name, bool followLinks, TFileIdentity& identity) {
  struct {
    file_handle Head;
    unsigned char Bytes[sizeof(TFileIdentity::Handle)];
  } h;
  h.Head.handle_bytes = sizeof h.Bytes;
  int mountId = 0;
  const int flags = (followLinks ? AT_SYMLINK_FOLLOW : 0) | (*name ? 0 : AT_EMPTY_PATH);
  if (::name_to_handle_at(dir, name, &h.Head, &mountId, flags) != 0) return false;
  if (h.Head.handle_bytes > sizeof h.Bytes) return false;
  identity.HandleSize = uint8_t(h.Head.handle_bytes);
  identity.HandleType = h.Head.handle_type;
  std::copy(h.Head.f_handle, h.Head.f_handle + h.Head.handle_bytes, identity.Handle.begin());
  return true;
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
  if (a.HandleSize && b.HandleSize) {
    ++compared;
    if (a.HandleType != b.HandleType || a.HandleSize != b.HandleSize ||
        !std::equal(a.Handle.begin(), a.Handle.begin() + a.HandleSize, b.Handle.begin()))
      return false;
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
  FromStatx(sx, identity);
  if (!identity.HasBirth) {
    const int saved = errno;
    HandleOf(at.Dir(), at.Name(), followLinks, identity);
    if (S_ISDIR(sx.stx_mode)) identity.HasGeneration = GenerationOf(path, followLinks, sx, identity.Generation);
    errno = saved;
  }
  return true;
}

bool IdentityOfDescriptor(int fd, TFileIdentity& identity, struct statx* out) {
  identity = TFileIdentity();
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  FromStatx(sx, identity);
  if (!identity.HasBirth) {
    const int saved = errno;
    HandleOf(fd, "", false, identity);  // as a path's identity carries it, to be compared with one
    long value = 0;
    identity.HasGeneration = ::ioctl(fd, FS_IOC_GETVERSION, &value) == 0;
    if (identity.HasGeneration) identity.Generation = uint32_t(value);
    errno = saved;
  }
  if (out) *out = sx;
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
