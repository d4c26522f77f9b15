#include "platform/rtl/SafeReplace.hpp"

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

namespace detail {
std::atomic<int> gReadWatchers{0};
}  // namespace detail

std::function<void(const char*)> TSafeFileReplace::FaultHook;
bool TSafeFileReplace::UnnamedCopies = true;
int64_t TSafeFileReplace::WriteBackLimit = int64_t(16) << 30;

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

// ---------------------------------------------------------------------------------------------
// What names a file for the journal: its file system and its inode. The file system by its own
// identity where it keeps one that does not follow the device it is attached as (ext4, btrfs and
// the others whose statfs id comes from their superblock's UUID; XFS, whose statfs id is its
// device, by the UUID its geometry gives), else by the device (a volume that comes back under
// another device number then names its files anew: see README).

struct TXfsGeometryV1 {  // struct xfs_fsop_geom_v1
  uint32_t BlockSize, RtExtSize, AgBlocks, AgCount, LogBlocks, SectSize, InodeSize, ImaxPct;
  uint64_t DataBlocks, RtBlocks, RtExtents, LogStart;
  unsigned char Uuid[16];
  uint32_t Sunit, Swidth;
  int32_t Version;
  uint32_t Flags, LogSectSize, RtSectSize, DirBlockSize;
};
static_assert(sizeof(TXfsGeometryV1) == 112, "the kernel's struct xfs_fsop_geom_v1");
constexpr unsigned long kXfsGeometryV1 = _IOR('X', 100, TXfsGeometryV1);
constexpr long kXfsMagic = 0x58465342;

uint64_t Tagged(const char* tag, const void* data, size_t n) {
  uint8_t buf[32] = {};
  const size_t t = std::strlen(tag);
  std::memcpy(buf, tag, t);
  std::memcpy(buf + t, data, std::min(n, sizeof buf - t));
  return HashBytes(buf, t + std::min(n, sizeof buf - t));
}

// `sf` describes the file system of the file of device `dev`; `fd`, when not -1, is open on it.
uint64_t FsIdentityFrom(const struct statfs& sf, dev_t dev, int fd) {
  if (sf.f_type == kXfsMagic && fd >= 0) {
    TXfsGeometryV1 g{};
    if (::ioctl(fd, kXfsGeometryV1, &g) == 0) return Tagged("xfs", g.Uuid, sizeof g.Uuid);
  }
  uint32_t v[2];
  std::memcpy(v, &sf.f_fsid, sizeof v);
  const uint64_t fsid = uint64_t(v[1]) << 32 | v[0];
  // What the kernel gives file systems whose id is their device (huge_encode_dev).
  const uint64_t major = ::major(dev), minor = ::minor(dev);
  const uint64_t encoded = (minor & 0xff) | (major << 8) | ((minor & ~uint64_t(0xff)) << 12);
  if (fsid != 0 && fsid != encoded && sf.f_type != kXfsMagic) return Tagged("fsid", &fsid, sizeof fsid);
  const uint64_t d = uint64_t(dev);
  return Tagged("dev", &d, sizeof d);
}

uint64_t FsIdentity(int fd, dev_t dev) {
  struct statfs sf;
  if (::fstatfs(fd, &sf) != 0) {
    const uint64_t d = uint64_t(dev);
    return Tagged("dev", &d, sizeof d);
  }
  return FsIdentityFrom(sf, dev, fd);
}

// The same for the file named `path` (of device `dev`), opened only on XFS (its UUID needs a handle).
uint64_t FsIdentityOfPath(const std::string& path, dev_t dev) {
  struct statfs sf;
  if (::statfs(path.c_str(), &sf) != 0) {
    const uint64_t d = uint64_t(dev);
    return Tagged("dev", &d, sizeof d);
  }
  if (sf.f_type != kXfsMagic) return FsIdentityFrom(sf, dev, -1);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  const uint64_t id = FsIdentityFrom(sf, dev, fd);
  if (fd >= 0) ::close(fd);
  return id;
}

// A journal entry's name: "f<file system, 16 hex digits>-<inode>". An earlier version named them
// "<device>-<inode>" (and looked for them in other places, see JournalPlaces).
std::string JournalEntryName(uint64_t fs, uint64_t ino) {
  char name[64];
  std::snprintf(name, sizeof name, "f%016llx-%llu", (unsigned long long)fs, (unsigned long long)ino);
  return name;
}
std::string LegacyEntryName(uint64_t dev, uint64_t ino) { return std::to_string(dev) + "-" + std::to_string(ino); }

// The mark a copy of ours carries from its creation: an extended attribute naming the original
// (its journal entry's name). The clean-up removes no file without it; the original never keeps it
// (it is never copied from the original, and is taken off the copy once it took the original's
// name). An earlier version's copies name the original's device and inode ("<device>:<inode>").
constexpr char kMarkName[] = "user.ardune.copy";
constexpr char kMarkPrefix[] = "ardune copy of ";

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

// The mark a file carries while a write-back into it is under way: set (and synced) before the
// first byte of the file changes, taken off once its journal entry is gone. It names the
// write-back (a random nonce its journal entry repeats) and proves the file's two whole states
// (size and a hash over its block hashes, before and after), so that a file whose entry is gone
// (the journal cleaned or aged out, another /var/tmp) is still known to be half-written, and an
// entry is settled only against the file it marked (not a copy of the volume made before).
constexpr char kWriteBackMarkName[] = "user.ardune.writeback";

struct TFileMark {
  std::string Nonce;
  int64_t OldSize = 0, NewSize = 0;
  uint64_t OldRoot = 0, NewRoot = 0;
  bool KeepTime = false;
  int64_t ModSec = 0, ModNsec = 0;
};

uint64_t RootOf(const std::vector<uint64_t>& hashes) { return HashBytes(hashes.data(), hashes.size() * 8); }

std::string EncodeFileMark(const TFileMark& m) {
  char text[200];
  std::snprintf(text, sizeof text, "ardune write-back %s %lld %016llx %lld %016llx %d %lld %lld", m.Nonce.c_str(),
                (long long)m.OldSize, (unsigned long long)m.OldRoot, (long long)m.NewSize,
                (unsigned long long)m.NewRoot, m.KeepTime ? 1 : 0, (long long)m.ModSec, (long long)m.ModNsec);
  return text;
}

// Whether the file open as `fd` carries the mark (whatever it says).
bool FileMarked(int fd) { return ::fgetxattr(fd, kWriteBackMarkName, nullptr, 0) >= 0; }
bool FileMarkedAt(const std::string& path) { return ::getxattr(path.c_str(), kWriteBackMarkName, nullptr, 0) >= 0; }

// The mark of the file open as `fd`; false when it has none or one that says nothing we wrote.
bool ReadFileMark(int fd, TFileMark& m) {
  char value[256];
  const ssize_t n = ::fgetxattr(fd, kWriteBackMarkName, value, sizeof value - 1);
  if (n <= 0) return false;
  value[n] = '\0';
  char nonce[40] = {};
  long long oldSize = -1, newSize = -1, sec = 0, nsec = 0;
  unsigned long long oldRoot = 0, newRoot = 0;
  int keep = 0;
  if (std::sscanf(value, "ardune write-back %39s %lld %llx %lld %llx %d %lld %lld", nonce, &oldSize, &oldRoot, &newSize,
                  &newRoot, &keep, &sec, &nsec) != 8 || oldSize < 0 || newSize < 0)
    return false;
  m = {nonce, oldSize, newSize, oldRoot, newRoot, keep != 0, sec, nsec};
  return EncodeFileMark(m) == std::string(value, size_t(n));
}

std::string NonceOfFileMark(int fd) {
  TFileMark m;
  return ReadFileMark(fd, m) ? m.Nonce : std::string();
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

// Syncs the folder `path` names.
void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

struct TCloser {
  int Fd;
  ~TCloser() {
    if (Fd >= 0) ::close(Fd);
  }
};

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

// How often a journal folder that other write-backs of the user keep removing is made again.
constexpr int kFolderAttempts = 10;

// A folder of the user's own: made (mode 0700) where missing, and taken only when it is a folder (no
// link to one) owned by the user that no one else may write.
bool PrivateFolder(const std::string& path, bool make) {
  struct stat st;
  // Another write-back of this user removes the folder once it finds it empty, between our mkdir
  // and our look at it too: one removed meanwhile is made again.
  for (int attempt = 0; attempt < (make ? kFolderAttempts : 1); ++attempt) {
    if (make) {
      for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
      }
    }
    if (::lstat(path.c_str(), &st) == 0)
      return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
    if (errno != ENOENT) return false;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Where the journal lives: "/var/tmp/ardune-writeback-<uid>" for every process of the user. Not
// the home folder (mounted only at login for some users: a save from a cron job and a load from
// the desktop would look in two places) nor /tmp (emptied at boot, which a killed write-back's
// entry and copy must outlive). An earlier version kept its entries in
// "<home>/.local/state/ardune/writeback" (the passwd entry's home) or "/tmp/ardune-writeback-<uid>",
// named "<device>-<inode>": those places are looked in too, where they were there when the process
// first looked, so that what it left is still settled.

struct TPlacesForTests {
  std::string VarTmp, Tmp, Home;
} gPlacesForTests;
std::atomic<int> gJournalState{0};  // 0: not resolved, 1: being resolved, 2: resolved
char gJournalFolder[PATH_MAX];
constexpr int kLegacyPlaces = 2;
char gLegacyFolders[kLegacyPlaces][PATH_MAX];  // "" where there is none

std::string HomeOfUser(uid_t me) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size_t(size > 1024 ? size : 16384));
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(me, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return {};
}

void ResolveJournalFolders() {
  const uid_t me = ::geteuid();
  const bool forTests = !gPlacesForTests.VarTmp.empty();
  const std::string own = "/ardune-writeback-" + std::to_string(me);
  const std::string folder = (forTests ? gPlacesForTests.VarTmp : std::string("/var/tmp")) + own;
  std::snprintf(gJournalFolder, sizeof gJournalFolder, "%s", folder.c_str());
  std::string home = forTests ? gPlacesForTests.Home : HomeOfUser(me);
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const std::string legacy[kLegacyPlaces] = {
      home.size() > 1 && home[0] == '/' ? home + "/.local/state/ardune/writeback" : std::string(),
      (forTests ? gPlacesForTests.Tmp : std::string("/tmp")) + own};
  for (int i = 0; i < kLegacyPlaces; ++i) {
    struct stat st;
    const bool there = !legacy[i].empty() && legacy[i] != folder && legacy[i].size() < PATH_MAX &&
                       ::lstat(legacy[i].c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::snprintf(gLegacyFolders[i], PATH_MAX, "%s", there ? legacy[i].c_str() : "");
  }
}

void ForgetJournalFolder() { gJournalState.store(0, std::memory_order_release); }

void ResolveOnce() {
  if (gJournalState.load(std::memory_order_acquire) == 2) return;
  int expected = 0;
  if (gJournalState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    // A forked child may be another user by its first load: it resolves the folders again.
    static const bool registered = ::pthread_atfork(nullptr, nullptr, ForgetJournalFolder) == 0;
    (void)registered;
    ResolveJournalFolders();
    gJournalState.store(2, std::memory_order_release);
    return;
  }
  while (gJournalState.load(std::memory_order_acquire) != 2) ::sched_yield();
}

const char* JournalFolder() {
  ResolveOnce();
  return gJournalFolder;
}

// A place an entry may be in: the journal folder, or one an earlier version used.
struct TPlace {
  std::string Folder;
  bool Legacy = false;
};

// The places in the order they are settled: an earlier version's entries are the older ones.
std::vector<TPlace> JournalPlaces() {
  ResolveOnce();
  std::vector<TPlace> places;
  for (int i = 0; i < kLegacyPlaces; ++i)
    if (gLegacyFolders[i][0]) places.push_back({gLegacyFolders[i], true});
  places.push_back({gJournalFolder, false});
  return places;
}

// What the file of `st` (open as `fd`) is named in the journal.
struct TFileKey {
  uint64_t Fs = 0, Ino = 0;
};
TFileKey KeyOf(int fd, const struct stat& st) { return {FsIdentity(fd, st.st_dev), uint64_t(st.st_ino)}; }

std::string EntryIn(const TPlace& place, const TFileKey& key, const struct stat& st) {
  return place.Folder + "/" +
         (place.Legacy ? LegacyEntryName(uint64_t(st.st_dev), uint64_t(st.st_ino)) : JournalEntryName(key.Fs, key.Ino));
}

// "f<hex>-<digits>" (or an earlier version's "<digits>-<digits>"): a journal entry, or the empty one
// a write-back begins with.
bool IsEntryName(const std::string& name) {
  unsigned long long a = 0, b = 0;
  int used = 0;
  if (name.size() > 1 && name[0] == 'f' && std::sscanf(name.c_str(), "f%16llx-%llu%n", &a, &b, &used) == 2 &&
      size_t(used) == name.size())
    return JournalEntryName(a, b) == name;
  if (name.empty() || name[0] < '0' || name[0] > '9') return false;
  if (std::sscanf(name.c_str(), "%llu-%llu%n", &a, &b, &used) != 2 || size_t(used) != name.size()) return false;
  return LegacyEntryName(a, b) == name;
}

// Whether an entry in any place names the file of `st` (named `key` in the journal).
// Only an entry the user's own write-back can have made counts: a file of the user's in a folder of
// the user's own. A file of that name that another user put in a folder of that name (which anyone
// may make in /tmp or /var/tmp) is never settled, and it keeps no save from writing in place.
bool PendingFor(const struct stat& st, const TFileKey& key) {
  struct stat est;
  for (const TPlace& place : JournalPlaces())
    if (::lstat(EntryIn(place, key, st).c_str(), &est) == 0 && S_ISREG(est.st_mode) && est.st_uid == ::geteuid() &&
        PrivateFolder(place.Folder, false))
      return true;
  return false;
}

TPendingWriteBack SettlePending(const std::string& name, int lockedOriginal, String* keptCopy);

// The file's birth time where the file system keeps one ("-" else): a journal entry names the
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

// ---------------------------------------------------------------------------------------------
// What proves a file is as a write-back left it: a hash of every 4 KB block (the unit a killed
// write leaves whole or untouched) of the original and of the copy.

constexpr int64_t kProofBlock = 4096;

// Reads exactly `n` bytes at `offset`; false on an error or a short file.
bool ReadAllAt(int fd, uint8_t* p, int64_t n, int64_t offset) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, size_t(n), offset);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= r;
    offset += r;
  }
  return true;
}

// The hashes of the first `size` bytes of `fd`, block by block (the last one short).
bool HashBlocks(int fd, int64_t size, std::vector<uint64_t>& out) {
  out.clear();
  out.reserve(size_t((size + kProofBlock - 1) / kProofBlock));
  std::vector<uint8_t> buf(size_t(1) << 20);
  for (int64_t pos = 0; pos < size;) {
    const int64_t n = std::min<int64_t>(int64_t(buf.size()), size - pos);
    if (!ReadAllAt(fd, buf.data(), n, pos)) return false;
    for (int64_t i = 0; i < n; i += kProofBlock)
      out.push_back(HashBytes(buf.data() + i, size_t(std::min(kProofBlock, n - i))));
    pos += n;
  }
  return true;
}

// The hash of the bytes [from, to) of `fd` (0 for none); false when they cannot be read.
bool HashRange(int fd, int64_t from, int64_t to, uint64_t& hash) {
  hash = 0;
  if (to <= from) return true;
  std::vector<uint8_t> buf(size_t(to - from));
  if (!ReadAllAt(fd, buf.data(), to - from, from)) return false;
  hash = HashBytes(buf.data(), buf.size());
  return true;
}

// The hashes of the blocks of the first `size` bytes of `fd` that `known` does not give (a block
// `known` answers false for is read and hashed), in `out`; false when one cannot be read.
bool HashMissingBlocks(int fd, int64_t size, const std::function<bool(size_t, uint64_t&)>& known,
                       std::vector<uint64_t>& out) {
  const size_t count = size_t((size + kProofBlock - 1) / kProofBlock);
  out.assign(count, 0);
  std::vector<uint8_t> buf;
  for (size_t i = 0; i < count;) {
    if (known(i, out[i])) {
      ++i;
      continue;
    }
    // A run of blocks nobody saw, read in pieces of up to 1 MiB.
    size_t end = i + 1;
    uint64_t scratch = 0;
    while (end < count && end - i < 256 && !known(end, scratch)) ++end;
    const int64_t from = int64_t(i) * kProofBlock, to = std::min(size, int64_t(end) * kProofBlock);
    buf.resize(size_t(to - from));
    if (!ReadAllAt(fd, buf.data(), to - from, from)) return false;
    for (size_t b = i; b < end; ++b) {
      const int64_t at = int64_t(b) * kProofBlock - from;
      out[b] = HashBytes(buf.data() + at, size_t(std::min<int64_t>(kProofBlock, to - from - at)));
    }
    i = end;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The block hashes a write-back's entry needs, taken in the passes a save makes anyway: the
// original's from the bytes the save reads of it to make its copy, the copy's from the bytes the
// save writes into it. Only what was not seen (or was written again out of order) is read again.

// The original's blocks, from every read through the caller's handle of it (ReadWatch). They prove
// the file only while it is as it was when the watching began: the write-back takes them when its
// size, modification and change times are the same then, and the change time lay far enough back
// at the start for any later change to show in it (the clock file times are taken from had moved
// on since; by two seconds where the file system keeps whole seconds). Else it reads the file.
}  // namespace

class TOriginalBlocks {
public:
  explicit TOriginalBlocks(int fd) : Fd(fd) {
    FWatching = ::fstat(fd, &FSnapshot) == 0;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const bool wholeSeconds = FSnapshot.st_ctim.tv_nsec == 0 && FSnapshot.st_mtim.tv_nsec == 0;
    const int64_t changed = int64_t(FSnapshot.st_ctim.tv_sec) * 1000000000 + FSnapshot.st_ctim.tv_nsec;
    const int64_t then = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    FSettled = FWatching && changed + (wholeSeconds ? int64_t(2000000000) : int64_t(0)) < then;
    if (!FSettled) return;
    FBlocks = size_t((FSnapshot.st_size + kProofBlock - 1) / kProofBlock);
    FHashes.assign(FBlocks, 0);
    FKnown.assign(FBlocks, 0);
    std::lock_guard<std::mutex> lock(Mutex());
    Watched().push_back(this);
    detail::gReadWatchers.fetch_add(1, std::memory_order_relaxed);
    FRegistered = true;
  }
  ~TOriginalBlocks() { Stop(); }
  TOriginalBlocks(const TOriginalBlocks&) = delete;
  TOriginalBlocks& operator=(const TOriginalBlocks&) = delete;

  // The hashes of the first `size` bytes of the file open as `fd`, from what was read while
  // watching where they still prove it (the file as it is now is as it was then), the rest read now.
  bool Take(int fd, int64_t size, std::vector<uint64_t>& out) {
    Stop();
    struct stat st;
    const bool same = FSettled && ::fstat(fd, &st) == 0 && size == FSnapshot.st_size &&
                      st.st_dev == FSnapshot.st_dev && st.st_ino == FSnapshot.st_ino &&
                      st.st_size == FSnapshot.st_size && st.st_mtim.tv_sec == FSnapshot.st_mtim.tv_sec &&
                      st.st_mtim.tv_nsec == FSnapshot.st_mtim.tv_nsec &&
                      st.st_ctim.tv_sec == FSnapshot.st_ctim.tv_sec && st.st_ctim.tv_nsec == FSnapshot.st_ctim.tv_nsec;
    return HashMissingBlocks(fd, size,
                             [&](size_t i, uint64_t& h) {
                               if (!same || !FKnown[i]) return false;
                               h = FHashes[i];
                               return true;
                             },
                             out);
  }

  // The watch a caller began on `fd` (TWatchedOriginalReads), or none.
  static std::shared_ptr<TOriginalBlocks> Early(int fd) {
    std::lock_guard<std::mutex> lock(Mutex());
    for (const auto& w : EarlyWatches())
      if (w->Fd == fd) return w;
    return nullptr;
  }
  static void BeginEarly(const std::shared_ptr<TOriginalBlocks>& w) {
    std::lock_guard<std::mutex> lock(Mutex());
    EarlyWatches().push_back(w);
  }
  static void EndEarly(const std::shared_ptr<TOriginalBlocks>& w) {
    {
      std::lock_guard<std::mutex> lock(Mutex());
      auto& e = EarlyWatches();
      e.erase(std::remove(e.begin(), e.end(), w), e.end());
    }
    w->Stop();
  }

  static void Note(int fd, int64_t offset, const uint8_t* data, int64_t count) {
    std::lock_guard<std::mutex> lock(Mutex());
    for (TOriginalBlocks* w : Watched())
      if (w->Fd == fd) w->Seen(offset, data, count);
  }

  const int Fd;

private:
  struct TPartial {
    std::vector<uint8_t> Bytes;
    std::vector<bool> Have;
    int64_t Missing = 0;
  };

  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<TOriginalBlocks*>& Watched() {
    static std::vector<TOriginalBlocks*> w;
    return w;
  }
  static std::vector<std::shared_ptr<TOriginalBlocks>>& EarlyWatches() {
    static std::vector<std::shared_ptr<TOriginalBlocks>> w;
    return w;
  }

  void Stop() {
    if (!FRegistered) return;
    std::lock_guard<std::mutex> lock(Mutex());
    auto& w = Watched();
    w.erase(std::remove(w.begin(), w.end(), this), w.end());
    detail::gReadWatchers.fetch_sub(1, std::memory_order_relaxed);
    FRegistered = false;
    FPartial.clear();
  }

  void Seen(int64_t offset, const uint8_t* data, int64_t count) {
    const int64_t size = FSnapshot.st_size;
    const int64_t end = std::min(size, offset + count);
    for (int64_t at = offset; at < end;) {
      const size_t block = size_t(at / kProofBlock);
      const int64_t start = int64_t(block) * kProofBlock, stop = std::min(start + kProofBlock, size);
      const int64_t upto = std::min(stop, end);
      if (!FKnown[block]) {
        if (at == start && upto == stop) {
          FHashes[block] = HashBytes(data + (at - offset), size_t(stop - start));
          FKnown[block] = 1;
        } else if (FPartial.size() < 64 || FPartial.count(block)) {
          // A read that begins or ends inside the block: its bytes wait for the rest of it.
          TPartial& p = FPartial[block];
          if (p.Bytes.empty()) {
            p.Bytes.resize(size_t(stop - start));
            p.Have.assign(size_t(stop - start), false);
            p.Missing = stop - start;
          }
          for (int64_t i = at; i < upto; ++i) {
            p.Bytes[size_t(i - start)] = data[i - offset];
            if (!p.Have[size_t(i - start)]) {
              p.Have[size_t(i - start)] = true;
              --p.Missing;
            }
          }
          if (p.Missing == 0) {
            FHashes[block] = HashBytes(p.Bytes.data(), p.Bytes.size());
            FKnown[block] = 1;
            FPartial.erase(block);
          }
        }
      }
      at = upto;
    }
  }

  struct stat FSnapshot {};
  bool FWatching = false, FSettled = false, FRegistered = false;
  size_t FBlocks = 0;
  std::vector<uint64_t> FHashes;
  std::vector<uint8_t> FKnown;
  std::map<size_t, TPartial> FPartial;
};

namespace {

// The copy: a stream whose writes are hashed block by block as they come, in order from the start;
// blocks written again out of order (a size patched at a container's head) are marked and read
// again. A write that would take it past `Limit` (a write-back's proof limit) is refused. Only a
// copy that will be written back is hashed (`Proving`).
class TCopyStream : public THandleStream {
public:
  explicit TCopyStream(int fd) : THandleStream(fd) {}
  bool Proving = false;
  int64_t Limit = INT64_MAX;

  int64_t Write(const void* buffer, int64_t count) override {
    if (!Proving) return THandleStream::Write(buffer, count);
    if (count <= 0) return 0;
    const int64_t at = ::lseek(FHandle, 0, SEEK_CUR);
    if (at >= 0 && at + count > Limit)
      throw EWriteError(u"The new content is too large to be written back in place (over " +
                        FromUtf8(std::to_string(Limit >> 30)) + u" GiB)");
    const int64_t n = THandleStream::Write(buffer, count);
    if (n > 0) Seen(at, static_cast<const uint8_t*>(buffer), n);
    return n;
  }
  void SetSize(int64_t newSize) override {
    if (!Proving) return THandleStream::SetSize(newSize);
    if (newSize > Limit)
      throw EWriteError(u"The new content is too large to be written back in place (over " +
                        FromUtf8(std::to_string(Limit >> 30)) + u" GiB)");
    THandleStream::SetSize(newSize);
    if (newSize == FFrontier) return;
    // Cut or grown behind the writes: what stands from there on is read again.
    FHashes.resize(std::min(FHashes.size(), size_t(std::min(newSize, FFrontier) / kProofBlock)));
    FFrontier = int64_t(FHashes.size()) * kProofBlock;
    FPartial.clear();
    FBroken = true;
  }

  // The hashes of the copy open as `fd`, `size` bytes long.
  bool Take(int fd, int64_t size, std::vector<uint64_t>& out) {
    return HashMissingBlocks(fd, size,
                             [&](size_t i, uint64_t& h) {
                               if (FDirty.count(i)) return false;
                               if (i < FHashes.size()) {
                                 h = FHashes[i];
                                 return true;
                               }
                               // The last block, short, written in order to the end.
                               if (FBroken || i != FHashes.size() || FFrontier != size || FPartial.empty()) return false;
                               h = HashBytes(FPartial.data(), FPartial.size());
                               return true;
                             },
                             out);
  }

private:
  void Seen(int64_t at, const uint8_t* data, int64_t n) {
    if (at < 0) {
      FBroken = true;
      return;
    }
    if (at < FFrontier) {
      const int64_t upto = std::min(at + n, FFrontier);
      for (int64_t b = at / kProofBlock; b <= (upto - 1) / kProofBlock; ++b) FDirty.insert(size_t(b));
      if (at + n <= FFrontier) return;
      data += FFrontier - at;
      n -= FFrontier - at;
      at = FFrontier;
    }
    if (at > FFrontier) FBroken = true;  // a gap: nothing from the frontier on is known
    if (FBroken) return;
    while (n > 0) {
      const int64_t take = std::min<int64_t>(n, kProofBlock - int64_t(FPartial.size()));
      FPartial.insert(FPartial.end(), data, data + take);
      data += take;
      n -= take;
      FFrontier += take;
      if (int64_t(FPartial.size()) == kProofBlock) {
        FHashes.push_back(HashBytes(FPartial.data(), FPartial.size()));
        FPartial.clear();
      }
    }
  }

  int64_t FFrontier = 0;  // the bytes before it were written in order from the start
  bool FBroken = false;   // written elsewhere than at the frontier: nothing after it is known
  std::vector<uint64_t> FHashes;
  std::vector<uint8_t> FPartial;  // the written bytes of the block at the frontier
  std::set<size_t> FDirty;
};

// ---------------------------------------------------------------------------------------------
// A journal entry: what is being written back into which file, from which copy, and what proves
// either of them.

struct TJournal {
  bool Legacy = false;  // an earlier version's: its file and copy named by device and inode
  uint64_t Fs = 0, Ino = 0;  // the original's file system (its device for an earlier version's) and inode
  uint64_t Dev = 0;          // the original's device when the write-back began
  std::string Birth = "-";
  int64_t OldSize = 0, NewSize = 0;
  int64_t ModSec = 0, ModNsec = 0;
  bool KeepTime = false;  // the save keeps the original's modification time
  uint64_t CopyFs = 0, CopyIno = 0;  // as Fs and Ino, of the copy
  std::string Copy;      // the complete copy where it was made
  std::string Original;  // the original's name as the save had it
  std::vector<uint64_t> Old, New;  // block hashes of the original and of the copy
  uint64_t OldTail = 0;  // hash of the original from NewSize to the end of that block (NewSize < OldSize)
  std::string Nonce = "-";  // the mark the write-back gave the file ("-": none, see TFileMark)
};

constexpr char kJournalMagic[] = "ardune write-back 4";
constexpr char kUnmarkedMagic[] = "ardune write-back 3";  // an entry of a version that marked no file
constexpr char kLegacyMagic[] = "ardune write-back 2";
// The largest file an entry proves (it then holds 32 MB of hashes per side): no write-back writes
// a larger one (TSafeFileReplace::WriteBackLimit).
constexpr int64_t kMaxProofSize = int64_t(16) << 30;

void PutHashes(std::string& out, const std::vector<uint64_t>& hashes) {
  const size_t at = out.size();
  out.resize(at + hashes.size() * 8);
  if (!hashes.empty()) std::memcpy(out.data() + at, hashes.data(), hashes.size() * 8);
}

std::string EncodeJournal(const TJournal& j) {
  char head[512];
  std::snprintf(head, sizeof head, "%s\n%016llx %llu %llu %s %lld %lld %lld %d %lld %016llx %llu %016llx %s\n",
                kJournalMagic, (unsigned long long)j.Fs, (unsigned long long)j.Ino, (unsigned long long)j.Dev,
                j.Birth.c_str(), (long long)j.OldSize, (long long)j.ModSec, (long long)j.ModNsec, j.KeepTime ? 1 : 0,
                (long long)j.NewSize, (unsigned long long)j.CopyFs, (unsigned long long)j.CopyIno,
                (unsigned long long)j.OldTail, j.Nonce.c_str());
  std::string out = head;
  for (const std::string* path : {&j.Copy, &j.Original}) out += std::to_string(path->size()) + "\n" + *path + "\n";
  PutHashes(out, j.Old);
  PutHashes(out, j.New);
  const uint64_t sum = HashBytes(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  out.append(reinterpret_cast<const char*>(&sum), 8);
  return out;
}

bool DecodeJournal(const std::string& text, TJournal& j) {
  if (text.size() < 8) return false;
  const size_t body = text.size() - 8;
  uint64_t sum = 0;
  std::memcpy(&sum, text.data() + body, 8);
  if (sum != HashBytes(reinterpret_cast<const uint8_t*>(text.data()), body)) return false;
  const size_t l1 = text.find('\n');
  const size_t l2 = l1 == std::string::npos ? l1 : text.find('\n', l1 + 1);
  if (l2 == std::string::npos || l2 > body) return false;
  j.Legacy = text.compare(0, l1, kLegacyMagic) == 0;
  const bool unmarked = text.compare(0, l1, kUnmarkedMagic) == 0;
  if (!j.Legacy && !unmarked && text.compare(0, l1, kJournalMagic) != 0) return false;
  const std::string fields = text.substr(l1 + 1, l2 - l1 - 1);
  char birth[64] = {}, nonce[40] = {'-'};
  unsigned long long fs = 0, dev = 0, ino = 0, copyFs = 0, copyIno = 0, tail = 0;
  long long oldSize = -1, newSize = -1, sec = 0, nsec = 0;
  int keep = 0;
  if (j.Legacy) {
    if (std::sscanf(fields.c_str(), "%llu %llu %63s %lld %lld %lld %d %lld %llu %llu %llx", &dev, &ino, birth,
                    &oldSize, &sec, &nsec, &keep, &newSize, &copyFs, &copyIno, &tail) != 11)
      return false;
    fs = dev;
  } else if (std::sscanf(fields.c_str(), "%llx %llu %llu %63s %lld %lld %lld %d %lld %llx %llu %llx %39s", &fs, &ino, &dev,
                         birth, &oldSize, &sec, &nsec, &keep, &newSize, &copyFs, &copyIno, &tail,
                         nonce) != (unmarked ? 12 : 13)) {
    return false;
  }
  j.Nonce = nonce;
  if (oldSize < 0 || newSize < 0 || oldSize > kMaxProofSize || newSize > kMaxProofSize) return false;
  j.Fs = fs;
  j.Dev = dev;
  j.Ino = ino;
  j.Birth = birth;
  j.OldSize = oldSize;
  j.NewSize = newSize;
  j.ModSec = sec;
  j.ModNsec = nsec;
  j.KeepTime = keep != 0;
  j.CopyFs = copyFs;
  j.CopyIno = copyIno;
  j.OldTail = tail;
  size_t pos = l2 + 1;
  for (std::string* path : {&j.Copy, &j.Original}) {
    const size_t nl = text.find('\n', pos);
    if (nl == std::string::npos || nl >= body) return false;
    char* end = nullptr;
    const unsigned long long length = std::strtoull(text.c_str() + pos, &end, 10);
    if (end != text.c_str() + nl || length > body - nl - 1) return false;
    *path = text.substr(nl + 1, size_t(length));
    pos = nl + 1 + size_t(length);
    if (pos >= body || text[pos] != '\n') return false;
    ++pos;
  }
  const size_t oldCount = size_t((j.OldSize + kProofBlock - 1) / kProofBlock);
  const size_t newCount = size_t((j.NewSize + kProofBlock - 1) / kProofBlock);
  if (body - pos != (oldCount + newCount) * 8) return false;
  j.Old.resize(oldCount);
  j.New.resize(newCount);
  if (oldCount) std::memcpy(j.Old.data(), text.data() + pos, oldCount * 8);
  if (newCount) std::memcpy(j.New.data(), text.data() + pos + oldCount * 8, newCount * 8);
  return !j.Copy.empty() && j.Copy[0] == '/';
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

// Reserves room for `newSize` bytes without changing the file's size (readers that look for tags
// at its end never see zeros there), then writes `from`'s content into `to` from its start, cuts it
// to the new size and syncs it. 0, or the error that stopped it; `started` tells whether a byte of
// `to` may have changed. Every write begins on a block boundary, so a write killed half-way leaves
// whole blocks of the new content behind whole blocks of the old.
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
    const ssize_t r = ::pread(from, buf.data(), size_t(std::min<off_t>(off_t(buf.size()), newSize - pos)), pos);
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

// Whether no one else holds the file open as `fd`: a write lease is taken (`leased`; the caller
// gives it up), else its lock, which a running save holds on its copy.
bool HeldByNoOne(int fd, bool& leased) {
  leased = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  return leased || (errno != EAGAIN && errno != EBUSY && ::flock(fd, LOCK_EX | LOCK_NB) == 0);
}

// ---------------------------------------------------------------------------------------------
// Leftovers: only a plain file of ours with no other name that carries our mark (the one naming
// `mark`'s original, or any of ours when `mark` is empty) and that no one holds open. A write lease
// is granted only on a file no other open handle refers to, and it keeps anyone from opening it
// until the name is gone; where leases are not to be had, a file a running save holds is known by
// its lock. `markOf` receives the mark found.
bool RemoveIfLitter(const std::string& path, const std::string& mark, std::string* markOf = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  TCloser closer{fd};
  struct stat st, now;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) return false;
  char value[96];
  const ssize_t n = ::fgetxattr(fd, kMarkName, value, sizeof value);
  if (n <= 0) return false;
  const std::string found(value, size_t(n));
  if (mark.empty() ? found.rfind(kMarkPrefix, 0) != 0 : found != mark) return false;
  if (markOf) *markOf = found;
  bool leased = false;
  const bool mine = HeldByNoOne(fd, leased);
  bool removed = false;
  if (mine && ::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
    removed = ::unlink(path.c_str()) == 0;
  if (leased) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return removed;
}

// Removes from the journal folder what killed write-backs left there: partial entries
// ("<device>-<inode>.new.<random>") and copies made there that no complete entry may name (an entry
// of their original that is missing or empty); the folder itself once empty. Entries themselves are
// settled only under their file's lock (FinishPendingWriteBack).
void SweepJournal(const std::string& folder) {
  // A folder of that name that is not the user's own is neither read nor removed: every write-back
  // is refused there.
  if (!PrivateFolder(folder, false)) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    names.push_back(e->d_name);
  }
  ::closedir(dir);
  // The mark a file made for the entry `entry` carries.
  auto markOf = [](const std::string& entry) {
    std::string mark = kMarkPrefix + entry;
    if (entry[0] != 'f') mark[mark.find('-', sizeof kMarkPrefix - 1)] = ':';
    return mark;
  };
  for (const std::string& name : names) {
    if (IsEntryName(name)) continue;
    const std::string path = folder + "/" + name;
    const size_t dot = name.find(".new.");
    if (dot != std::string::npos && IsEntryName(name.substr(0, dot)) && name.size() == dot + 13) {
      RemoveIfLitter(path, markOf(name.substr(0, dot)));
      continue;
    }
    // A copy: kept while a complete entry of its original may still need it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    char value[96];
    const ssize_t n = ::fgetxattr(fd, kMarkName, value, sizeof value);
    ::close(fd);
    const std::string mark = n > 0 ? std::string(value, size_t(n)) : std::string();
    bool legacy = false;
    const std::string entryName = EntryOfMark(mark, legacy);
    if (entryName.empty()) continue;
    struct stat est;
    if (::lstat((folder + "/" + entryName).c_str(), &est) == 0 && est.st_size > 0) continue;
    RemoveIfLitter(path, mark);
  }
  ::rmdir(folder.c_str());  // when empty: nothing is left behind
}

// Makes the empty journal entry a write-back begins with, before any file of it is named: a kill
// from here on leaves something the next load of the original finds with its one stat. An empty
// one that is there already is taken over; a complete one is never overwritten.
bool BeginEntry(const std::string& folder, const std::string& entry) {
  int fd = -1;
  // A folder that another write-back of this user emptied and removed meanwhile is made again.
  for (int attempt = 0; attempt < kFolderAttempts && fd < 0; ++attempt) {
    if (!PrivateFolder(folder, true)) return false;
    fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && errno != ENOENT) return false;
  }
  if (fd < 0) return false;
  TCloser closer{fd};
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
         st.st_size == 0;
}

// Removes an entry that is still empty (one a write-back began and no longer needs).
void RemoveEmptyEntry(const std::string& entry) {
  struct stat st;
  if (::lstat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(entry.c_str());
}

void EndEntry(const std::string& folder, const std::string& entry) {
  ::unlink(entry.c_str());
  SyncFolder(folder);
  SweepJournal(folder);
}

// Removes the copies of ours beside the file `name` (the original `st`) that killed saves left
// (RemoveLeftoverTemporaries), whatever name they were made for (the mark names the inode; `fs`
// is the original's file system), an earlier version's too; the caller holds the original's lock.
void RemoveCopiesBeside(const std::string& name, const struct stat& st, uint64_t fs) {
  const std::string target = ResolveTarget(name);
  const std::string folder = FolderOf(target);
  const std::string mark = MarkValue(fs, uint64_t(st.st_ino));
  const std::string legacyMark = LegacyMarkValue(uint64_t(st.st_dev), uint64_t(st.st_ino));
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    if (IsAnyTemporaryName(e->d_name)) names.push_back(e->d_name);
  }
  ::closedir(dir);
  for (const std::string& n : names)
    if (!RemoveIfLitter(folder + "/" + n, mark)) RemoveIfLitter(folder + "/" + n, legacyMark);
}

// A handle of the locked file `fd` to write with (`fd` itself, or a second one for a handle opened
// for reading: the lock stays with the first); -1 when the file may not be written.
int WritableHandle(int fd, const std::string& name, const struct stat& st, bool& own) {
  own = false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return fd;
  int w = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (w < 0) w = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat now;
  if (w >= 0 && (::fstat(w, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
    ::close(w);
    w = -1;
  }
  own = w >= 0;
  return w;
}

// Renames the copy of a write-back that will not be finished to a name the user finds beside the
// file, "<name>.unfinished-save<.ext>" (with "-2", "-3", ... when taken), never over an existing file,
// and takes our mark off it: no clean-up takes it for a leftover. Where it cannot go beside the
// file (another file system, a folder we may not write) it stays in its own folder under that name.
std::string KeepCopy(const std::string& copy, int copyFd, const std::string& originalName, const std::string& beside) {
  std::string base = BaseNameOf(originalName);
  if (base.empty()) base = "file";
  const size_t dot = base.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : base.substr(dot);
  // A name that has no room for the addition keeps as much of its stem as fits (whole characters).
  auto fitted = [&](const std::string& suffix) {
    std::string e = ext;
    if (e.size() + suffix.size() >= NAME_MAX) e.clear();
    std::string s = stem;
    const size_t room = NAME_MAX - e.size() - suffix.size();
    if (s.size() > room) {
      size_t cut = room;
      while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
      s.resize(cut);
    }
    return s + suffix + e;
  };
  std::string kept;
  for (const std::string& folder : {beside, FolderOf(copy)}) {
    for (int n = 1; n <= 1000 && kept.empty(); ++n) {
      const std::string name =
          folder + "/" + fitted(".unfinished-save" + (n > 1 ? "-" + std::to_string(n) : std::string()));
      if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
        kept = name;
      } else if (errno == EINVAL || errno == ENOSYS) {
        // No RENAME_NOREPLACE here: a second name, then the first one goes.
        if (::link(copy.c_str(), name.c_str()) == 0) {
          ::unlink(copy.c_str());
          kept = name;
        } else if (errno != EEXIST) {
          break;
        }
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (!kept.empty()) break;
  }
  // Without our mark even where it could not be renamed: no clean-up takes it for a leftover once
  // its entry is gone.
  ::fremovexattr(copyFd, kMarkName);
  if (kept.empty()) return copy;
  SyncFolder(FolderOf(kept));
  return kept;
}

// Where the file stands against its journal entry.
enum class TState { Original, Copy, Between, Other, Unreadable };

// `fd` is the original (of `size` bytes), `copy` the entry's copy or -1. Between: the copy up to
// some byte and the original after it; a block boundary unless the write passed the original's end
// (then the file is the copy's start) or the whole copy was written over a longer original not yet
// cut.
TState StateOf(int fd, int64_t size, const TJournal& j, int copy) {
  std::vector<uint64_t> h;
  if (!HashBlocks(fd, size, h)) return TState::Unreadable;
  if (size == j.NewSize && h == j.New) return TState::Copy;
  if (size == j.OldSize && h == j.Old) return TState::Original;
  const size_t n = h.size();
  size_t a = 0;  // leading blocks as the copy's
  while (a < n && a < j.New.size() && h[a] == j.New[a]) ++a;
  if (size > j.OldSize) {
    if (size > j.NewSize) return TState::Other;
    const size_t whole = size_t(size / kProofBlock);
    if (a < whole) return TState::Other;
    if (size % kProofBlock == 0) return TState::Between;
    if (copy < 0) return TState::Between;  // cannot be finished without the copy anyway
    const int64_t from = int64_t(whole) * kProofBlock;
    std::vector<uint8_t> mine(size_t(size - from)), theirs(size_t(size - from));
    if (!ReadAllAt(fd, mine.data(), size - from, from)) return TState::Unreadable;
    if (!ReadAllAt(copy, theirs.data(), size - from, from)) return TState::Unreadable;
    return mine == theirs ? TState::Between : TState::Other;
  }
  if (size != j.OldSize) return TState::Other;
  size_t b = n;  // the blocks from b on are the original's
  while (b > 0 && h[b - 1] == j.Old[b - 1]) --b;
  if (a >= b) return TState::Between;
  if (j.NewSize < j.OldSize && j.NewSize % kProofBlock != 0) {
    const size_t m = size_t(j.NewSize / kProofBlock);
    const int64_t start = int64_t(m) * kProofBlock, end = std::min(start + kProofBlock, j.OldSize);
    uint64_t head = 0, tail = 0;
    if (a >= m && b <= m + 1 && HashRange(fd, start, j.NewSize, head) && HashRange(fd, j.NewSize, end, tail) &&
        head == j.New[m] && tail == j.OldTail)
      return TState::Between;
  }
  return TState::Other;
}

// The mark the copies of the entry's original carry.
std::string MarkOf(const TJournal& j) { return j.Legacy ? LegacyMarkValue(j.Fs, j.Ino) : MarkValue(j.Fs, j.Ino); }

// Whether the copy open as `fd` carries the mark naming the original, or sits on a file system
// that keeps no extended attributes (no copy there can carry one: the entry's device, inode and
// block hashes are its only proof).
bool MarkedOrUnmarkable(int fd, const std::string& mark) {
  if (HasMark(fd, mark)) return true;
  char value[96];
  return ::fgetxattr(fd, kMarkName, value, sizeof value) < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP);
}

// Whether `name` and `own` are "<stem>.<random>" names of the same stem.
bool SameStem(const std::string& name, const std::string& own) {
  const size_t n = own.size();
  if (name.size() != n || n < 10 || own[n - 9] != '.' || name.compare(0, n - 8, own, 0, n - 8) != 0) return false;
  return std::all_of(name.end() - 8, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The entry's copy: where it was made, else under its name in the folder the original is now
// reached through (a folder renamed or moved on the same file system keeps the copy beside it),
// else under any name in those folders (a copy another program renamed). Taken only when it is the
// very file (device and inode), ours, with one link and our mark naming the original (where its
// file system keeps marks), whatever it holds now (CopyIntact tells). `ownName` tells whether it
// still has the name it was made with.
int OpenCopy(const TJournal& j, const std::string& originalName, std::string& path, bool& ownName) {
  const std::string mark = MarkOf(j);
  auto take = [&](const std::string& place) {
    const int fd = ::open(place.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_ino) == j.CopyIno &&
        (j.Legacy ? uint64_t(st.st_dev) : FsIdentity(fd, st.st_dev)) == j.CopyFs && st.st_uid == ::geteuid() &&
        st.st_nlink == 1 && MarkedOrUnmarkable(fd, mark)) {
      path = place;
      return fd;
    }
    ::close(fd);
    return -1;
  };
  const std::string base = BaseNameOf(j.Copy);
  std::vector<std::string> folders{FolderOf(j.Copy), FolderOf(originalName)};
  char real[PATH_MAX];
  if (::realpath(originalName.c_str(), real)) folders.push_back(FolderOf(real));
  int fd = take(j.Copy);
  for (size_t i = 1; i < folders.size() && fd < 0; ++i) fd = take(folders[i] + "/" + base);
  ownName = fd >= 0;
  for (const std::string& folder : folders) {
    if (fd >= 0) break;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    while (const dirent* e = ::readdir(dir)) {
      if (uint64_t(e->d_ino) != j.CopyIno || (e->d_type != DT_REG && e->d_type != DT_UNKNOWN)) continue;
      fd = take(folder + "/" + e->d_name);
      if (fd >= 0) {
        // The write-back's own when only the random part differs (the name it drew was taken).
        ownName = SameStem(e->d_name, base);
        break;
      }
    }
    ::closedir(dir);
  }
  return fd;
}

// Whether the copy open as `fd` still holds the new content the entry proves.
bool CopyIntact(int fd, const TJournal& j) {
  struct stat st;
  std::vector<uint64_t> hashes;
  return ::fstat(fd, &st) == 0 && st.st_size == j.NewSize && HashBlocks(fd, j.NewSize, hashes) && hashes == j.New;
}

// The copy has served (or was never needed): it goes only while it is as the write-back made it,
// under the name it was made with. One that someone changed or gave a name of their own is theirs
// now: it stays where it is, without our mark (no clean-up takes it for a leftover).
void ReleaseCopy(const std::string& path, int fd, const TJournal& j, bool ownName) {
  if (!ownName || !CopyIntact(fd, j)) {
    ::fremovexattr(fd, kMarkName);
    return;
  }
  struct stat st, now;
  if (::fstat(fd, &st) == 0 && ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
    ::unlink(path.c_str());
  SyncFolder(FolderOf(path));
}

void SetModTime(int fd, const TJournal& j) {
  if (!j.KeepTime) return;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(j.ModSec), long(j.ModNsec)}};
  ::futimens(fd, times);
}

// Settles the journal entry in `place` of the file open as `fd` (locked exclusively by the caller,
// named `key` in the journal), reached as `name`.
TPendingWriteBack SettleEntry(int fd, const struct stat& st, const TFileKey& key, const TPlace& place,
                              const std::string& name, String* keptCopy) {
  const std::string& folder = place.Folder;
  const std::string entry = EntryIn(place, key, st);
  struct stat est;
  if (::lstat(entry.c_str(), &est) != 0 || !PrivateFolder(folder, false)) return TPendingWriteBack::None;
  std::string text;
  {
    const int efd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (efd < 0) return TPendingWriteBack::None;
    TCloser closer{efd};
    if (::fstat(efd, &est) != 0 || !S_ISREG(est.st_mode) || est.st_uid != ::geteuid() || est.st_nlink != 1)
      return TPendingWriteBack::None;
    if (est.st_size > 2 * (kMaxProofSize / kProofBlock + 1) * 8 + 2 * PATH_MAX + 1024)
      return TPendingWriteBack::Unfinished;  // no entry of ours is that large
    text.resize(size_t(est.st_size));
    if (!text.empty() && !ReadAllAt(efd, reinterpret_cast<uint8_t*>(text.data()), est.st_size, 0))
      return TPendingWriteBack::Unfinished;
  }
  if (text.empty()) {
    // Begun, but not a byte of the file changed: only leftovers (a copy named beside the file or
    // in the journal folder, a partial entry), removed as a killed save's are. The file's mark,
    // set before the entry was complete, goes first: it told of nothing written.
    ::fremovexattr(fd, kWriteBackMarkName);
    RemoveCopiesBeside(name, st, key.Fs);
    EndEntry(folder, entry);
    return TPendingWriteBack::Cleared;
  }
  TJournal j;
  const bool readable = DecodeJournal(text, j) && j.Legacy == place.Legacy && j.Ino == uint64_t(st.st_ino) &&
                        j.Fs == (place.Legacy ? uint64_t(st.st_dev) : key.Fs);
  // Another file of the same name in the journal: a file system that shares its identity with this
  // one (a copy of the volume) attached beside it under another device, while the entry's own file
  // is still reached by the name the save had, on the device it had. Its entry is not this file's
  // to settle (its copy, and the proof, are that file's). A volume attached anew under another
  // device leaves no file there: the entry is this file's, and a file of another birth on the
  // inode is another file.
  const std::string birth = BirthOf(fd);
  if (readable && !place.Legacy && j.Dev != uint64_t(st.st_dev)) {
    struct stat ost;
    if (::stat(j.Original.c_str(), &ost) == 0 && uint64_t(ost.st_dev) == j.Dev && uint64_t(ost.st_ino) == j.Ino &&
        S_ISREG(ost.st_mode) && FsIdentityOfPath(j.Original, ost.st_dev) == j.Fs)
      return TPendingWriteBack::None;
  }
  std::string copyPath;
  bool ownName = false;
  int copy = readable ? OpenCopy(j, name, copyPath, ownName) : -1;
  char real[PATH_MAX];
  const std::string beside = FolderOf(::realpath(name.c_str(), real) ? std::string(real) : name);
  // The write-back marked the file it wrote before its entry was complete: a file without that
  // mark is not the one it wrote. Only on the volume it wrote (its copy beside this file, or this
  // very file still reached by the name the save had, on the device it had) is that another file
  // on the inode (a backup put back, another song), which keeps the new content beside it; else it
  // is a copy of the volume made before the save (an image of the card) and settles nothing.
  bool foreign = false;
  if (readable && j.Nonce != "-" && NonceOfFileMark(fd) != j.Nonce) {
    struct stat ost;
    const bool named = uint64_t(st.st_dev) == j.Dev && ::stat(j.Original.c_str(), &ost) == 0 &&
                       ost.st_dev == st.st_dev && ost.st_ino == st.st_ino;
    if (!named && (copy < 0 || j.CopyFs != key.Fs)) {
      if (copy >= 0) ::close(copy);
      return TPendingWriteBack::None;
    }
    foreign = true;
  }
  if (!readable) {
    // An entry that proves nothing of the file: one of the earlier kind ("ardune write-back 1":
    // device, inode, birth time and size on its second line, the copy's path on its third), or one
    // that was damaged or edited. The file stays as it is; the new content, the copy named there
    // or any copy of ours made for this file beside it or in the journal folder, is kept for the
    // user.
    std::vector<std::string> copies;
    const size_t l1 = text.find('\n'), l2 = l1 == std::string::npos ? l1 : text.find('\n', l1 + 1);
    if (l2 != std::string::npos && text.compare(0, l1, "ardune write-back 1") == 0 && text.back() == '\n')
      copies.push_back(text.substr(l2 + 1, text.size() - l2 - 2));
    for (const std::string& place : {beside, folder}) {
      if (DIR* dir = ::opendir(place.c_str())) {
        while (const dirent* e = ::readdir(dir))
          if ((e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && IsAnyTemporaryName(e->d_name))
            copies.push_back(place + "/" + e->d_name);
        ::closedir(dir);
      }
    }
    const std::string mark = place.Legacy ? LegacyMarkValue(uint64_t(st.st_dev), uint64_t(st.st_ino))
                                          : MarkValue(key.Fs, key.Ino);
    String first;
    for (const std::string& path : copies) {
      const int c = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
      if (c < 0) continue;
      TCloser copyCloser{c};
      struct stat cst;
      if (::fstat(c, &cst) != 0 || !S_ISREG(cst.st_mode) || cst.st_uid != ::geteuid() || cst.st_nlink != 1 ||
          !HasMark(c, mark))
        continue;
      // One that someone holds open is a running save's (a save without the caller's lock takes
      // the file's only to write it back).
      bool leased = false;
      if (!HeldByNoOne(c, leased)) continue;
      const std::string kept = KeepCopy(path, c, name, beside);
      if (leased) ::fcntl(c, F_SETLEASE, F_UNLCK);
      if (first.empty()) first = FromUtf8(kept);
    }
    if (keptCopy) *keptCopy = first;
    EndEntry(folder, entry);
    return TPendingWriteBack::Kept;
  }
  TCloser copyCloser{copy};
  TState state = TState::Other;
  if (!foreign && (j.Birth == "-" || birth == "-" || j.Birth == birth)) state = StateOf(fd, st.st_size, j, copy);
  // The file's mark goes once its entry is gone (a kill in between leaves a file that proves itself
  // whole by its mark); only the mark of this entry's write-back.
  auto unmark = [&] {
    if (!foreign) ::fremovexattr(fd, kWriteBackMarkName);
  };
  // Once the file is settled the copy goes (or stays as someone else's, see ReleaseCopy), and the
  // entry last: a kill in between leaves an entry that still proves the file and names the copy.
  switch (state) {
    case TState::Unreadable:
      return TPendingWriteBack::Unfinished;
    case TState::Copy:
      // Written whole before the write-back stopped.
      SetModTime(fd, j);
      if (::fsync(fd) != 0) return TPendingWriteBack::Unfinished;
      if (copy >= 0) ReleaseCopy(copyPath, copy, j, ownName);
      EndEntry(folder, entry);
      unmark();
      return TPendingWriteBack::Finished;
    case TState::Original:
      if (copy >= 0) ReleaseCopy(copyPath, copy, j, ownName);
      EndEntry(folder, entry);
      unmark();
      return TPendingWriteBack::Undone;
    case TState::Between: {
      if (copy < 0 || !CopyIntact(copy, j)) return TPendingWriteBack::Unfinished;
      bool own = false;
      const int w = WritableHandle(fd, name, st, own);
      if (w < 0) return TPendingWriteBack::Unfinished;
      TCloser writerCloser{own ? w : -1};
      bool started = false;
      if (CopyContentInto(copy, w, off_t(j.NewSize), st.st_size, started, Step) != 0)
        return TPendingWriteBack::Unfinished;
      SetModTime(w, j);
      ReleaseCopy(copyPath, copy, j, ownName);
      EndEntry(folder, entry);
      unmark();
      return TPendingWriteBack::Finished;
    }
    case TState::Other:
      break;
  }
  // Not as the write-back left it: the file stays as it is; the new content stays for the user.
  if (copy >= 0) {
    const std::string kept = KeepCopy(copyPath, copy, j.Original.empty() ? name : j.Original, beside);
    if (keptCopy) *keptCopy = FromUtf8(kept);
  }
  // The mark first: a kill before the entry goes leaves an unmarked file on the volume the entry
  // names, which is kept as it is again.
  unmark();
  EndEntry(folder, entry);
  return TPendingWriteBack::Kept;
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
    FMark = MarkValue(lockedOriginal ? FsIdentity(lockedOriginal->Handle(), st.st_dev) : FsIdentityOfPath(target, st.st_dev),
                      uint64_t(st.st_ino));
    FCopyMark = FMark;
    // A rebuild of a copy another save of this process handed out by name: the new file is that
    // copy from now on, marked as it is (a kill leaves it for the next save of the original to take
    // away, and a killed write-back from it is finished by the next load).
    const std::string inherited = MarkOfNamedCopy(target);
    if (!inherited.empty()) {
      FCopyMark = inherited;
      FRebuildsCopy = true;
    }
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
    // A write-back of it that was interrupted is settled first; the caller read the file before
    // that, so its save is refused unless the file is still what it read (its next load sees the
    // settled file).
    const TPendingWriteBack pending = FinishPendingWriteBack(FTarget, FLocked);
    if (pending != TPendingWriteBack::None && pending != TPendingWriteBack::Cleared &&
        pending != TPendingWriteBack::Undone)
      throw EFOpenError(u"Cannot open file \"" + FTarget + u"\" for writing. It changed while it was read");
    RemoveLeftoverTemporaries(FTarget);
  } else if (exists) {
    // The same without the caller's lock: under the original's own, taken for it.
    const TPendingWriteBack pending = FinishPendingWriteBack(FTarget);
    if (pending == TPendingWriteBack::Busy)
      throw EFileHeld(u"Cannot open file \"" + FTarget +
                      u"\". The process cannot access the file because it is being used by another process");
    if (pending != TPendingWriteBack::None && pending != TPendingWriteBack::Cleared &&
        pending != TPendingWriteBack::Undone)
      throw EFOpenError(u"Cannot open file \"" + FTarget + u"\" for writing. It changed while it was read");
    // Copies beside it wait for a save under its lock; what killed write-backs left in the journal
    // folder is known as such without it.
    SweepJournal(JournalFolder());
  }
  // A save that would have to write back more than a journal entry proves is refused before anything
  // is written: a second name of the file is known now, the rest once the copy is made (nothing is
  // written into it before the end of this constructor).
  const bool tooLarge = exists && st.st_size > WriteBackLimit;
  auto tooLargeError = [&] {
    return EWriteError(u"Cannot write \"" + FTarget + u"\". It is too large to be written back in place (over " +
                       FromUtf8(std::to_string(WriteBackLimit >> 30)) + u" GiB)");
  };
  if (tooLarge && st.st_nlink > 1) throw tooLargeError();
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
    // No file can be made beside it: the complete copy is made in the user's journal folder and
    // written back into the original. Without one of the user's own nothing is written.
    if (tooLarge) throw tooLargeError();
    const std::string folder = JournalFolder();
    if (PrivateFolder(folder, true)) {
      FJournalFolder = folder;
      FStem = folder + "/" + BaseNameOf(target) + hint;
      fd = CreateUnnamed(folder);
      if (fd < 0) {
        // Named from its creation: the journal entry is begun first, so that the next load of the
        // original finds what a kill leaves there.
        const std::string entry = folder + "/" + FMark.substr(sizeof kMarkPrefix - 1);
        if (BeginEntry(folder, entry)) {
          FPlaceholder = entry;
          fd = CreateExclusive(FStem, candidate);
          if (fd < 0) {
            const int error = errno;
            RemoveEmptyEntry(entry);
            FPlaceholder.clear();
            errno = error;
          }
        } else {
          errno = EACCES;
        }
      }
      FWriteBack = FTempElsewhere = fd >= 0;
    } else {
      errno = EACCES;
    }
  }
  if (fd < 0)
    throw EFCreateError(u"Cannot create file \"" + FromUtf8(candidate.empty() ? FStem : candidate) + u"\". " +
                        FromUtf8(std::strerror(errno)));
  try {
    FTempName = FromUtf8(candidate);
    FStream = std::make_unique<TCopyStream>(fd);
    // Marked at once: the clean-up takes no file for a copy of ours without it (a file system without
    // extended attributes keeps such a copy for the user to remove).
    if (!FCopyMark.empty()) ::fsetxattr(fd, kMarkName, FCopyMark.data(), FCopyMark.size(), 0);
    if (!exists) {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd, 0666 & ~mask);
    } else if (!FTempElsewhere) {
      // Another name of the same inode would keep the old content after a rename.
      if (st.st_nlink > 1 || !CopyIdentity(target, st, fd)) FWriteBack = true;
    }
    if (FWriteBack && tooLarge) throw tooLargeError();
    if (FWriteBack) {
      static_cast<TCopyStream&>(*FStream).Proving = true;
      static_cast<TCopyStream&>(*FStream).Limit = WriteBackLimit;
      // The original's block hashes are taken from what the caller reads of it through its handle.
      // A caller that began watching them earlier (TWatchedOriginalReads) has them from then on.
      if (FLocked >= 0) FOriginalBlocks = TOriginalBlocks::Early(FLocked);
      if (FLocked >= 0 && !FOriginalBlocks) FOriginalBlocks = std::make_shared<TOriginalBlocks>(FLocked);
    }
  } catch (...) {
    FStream.reset();
    ::close(fd);
    if (!candidate.empty()) ::unlink(candidate.c_str());
    if (!FPlaceholder.empty()) RemoveEmptyEntry(FPlaceholder);
    throw;
  }
}

TSafeFileReplace::~TSafeFileReplace() {
  if (!FCommitted) Abandon();
}

const String& TSafeFileReplace::TempFileName() {
  FNameGiven = true;
  if (FTempName.empty() && FStream) {
    std::string name;
    if (!LinkUnnamed(FStream->Handle(), FStem, name))
      throw EFCreateError(u"Cannot create file \"" + FromUtf8(FStem) + u"\". " + FromUtf8(std::strerror(errno)));
    FTempName = FromUtf8(name);
  }
  // Asked for by name, the copy is opened by name (a saver working on it takes its own lock); the
  // original's lock keeps the next save of it, and so its clean-up, away meanwhile.
  if (FStream) ::flock(FStream->Handle(), LOCK_UN);
  if (FStream && FHandedOut.empty() && !FTempName.empty()) {
    FHandedOut = FileNameToOS(FTempName);
    HandOutNamedCopy(FHandedOut, FCopyMark);
  }
  return FTempName;
}

void TSafeFileReplace::Abandon() {
  FOriginalBlocks.reset();
  // The copy's name goes only while it holds this save's copy (or the file a rebuild of it by name
  // put there): another file under that name is not ours.
  const int rebuilt = FHandedOut.empty() ? -1 : TakeBackNamedCopy(FHandedOut);
  FHandedOut.clear();
  const std::string name = FileNameToOS(FTempName);
  if (!FTempName.empty() && !FCommitted && FKeptName.empty() &&
      ((FStream && NamesFile(name, FStream->Handle())) || NamesFile(name, rebuilt)))
    ::unlink(name.c_str());
  if (rebuilt >= 0) ::close(rebuilt);
  if (FStream) {
    ::close(FStream->Handle());
    FStream.reset();
  }
  FTempName.clear();
  // The journal entry begun for a copy named in the journal folder goes after the copy.
  if (!FPlaceholder.empty() && FKeptName.empty()) RemoveEmptyEntry(FPlaceholder);
  FPlaceholder.clear();
  // The private journal folder the copy was made in goes again once empty.
  if (FKeptName.empty() && !FJournalFolder.empty()) ::rmdir(FJournalFolder.c_str());
}

// The content a caller that asked for the copy's name left there: this save's own copy, or the file
// a rebuild of it by name put in its place (held since), and only while the name still holds it,
// ours (owner, one name, our mark). From here on the save works on that handle alone: it never
// opens the name again, so nothing another user renames over it reaches the original.
void TSafeFileReplace::TakeNamedCopy() {
  const std::string name = FileNameToOS(FTempName);
  const int rebuilt = TakeBackNamedCopy(FHandedOut);
  FHandedOut.clear();
  const int fd = rebuilt >= 0 ? rebuilt : FStream->Handle();
  struct stat st;
  const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
                    NamesFile(name, fd) && (FCopyMark.empty() || MarkedOrUnmarkable(fd, FCopyMark));
  if (!ours) {
    if (rebuilt >= 0) ::close(rebuilt);
    throw EWriteError(u"Cannot write \"" + FTarget + u"\". Another file took the place of its copy \"" + FTempName + u"\"");
  }
  if (rebuilt < 0) return;
  ::close(FStream->Handle());
  FStream = std::make_unique<TCopyStream>(rebuilt);
}

void TSafeFileReplace::Commit() {
  if (!FStream) throw EInOutError(u"The replacement file is no longer open");
  try {
    if (!FHandedOut.empty()) TakeNamedCopy();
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
    if (FTempName.empty()) {
      std::string name;
      if (!LinkUnnamed(FStream->Handle(), FStem, name))
        throw EFCreateError(u"Cannot create file \"" + FromUtf8(FStem) + u"\". " + FromUtf8(std::strerror(errno)));
      FTempName = FromUtf8(name);
    }
    Step("rename");
    if (!NamesFile(FileNameToOS(FTempName), FStream->Handle()))
      throw EInOutError(u"Cannot replace \"" + FTarget + u"\". Another file took the place of its copy");
    if (::rename(FileNameToOS(FTempName).c_str(), FileNameToOS(FTarget).c_str()) != 0)
      throw EInOutError(u"Cannot replace \"" + FTarget + u"\". " + FromUtf8(std::strerror(errno)));
  } catch (...) {
    Abandon();
    throw;
  }
  FCommitted = true;
  const int fd = FStream->Handle();
  FStream.reset();
  TCloser closer{fd};
  FTempName.clear();
  const std::string target = FileNameToOS(FTarget);
  // The name is the folder's: in a folder others may write, another file may have taken the copy's
  // name between our look and the rename. What the original's name holds now is said.
  if (!NamesFile(target, fd))
    throw EInOutError(u"Cannot replace \"" + FTarget + u"\". Another file took the place of its copy");
  if (FRebuildsCopy) {
    // This copy of a copy is that copy now, still marked; its save takes it from here.
    NoteRebuiltCopy(target, fd);
  } else {
    // The copy is the file now: its mark goes (it was synced whole before the rename).
    ::fremovexattr(fd, kMarkName);
  }
  SyncFolderOf(target);
}

void TSafeFileReplace::WriteBack() {
  const std::string target = FileNameToOS(FTarget);
  // Always through the handle: a copy a caller rebuilt by name was taken over before
  // (TakeNamedCopy).
  const int from = ::fcntl(FStream->Handle(), F_DUPFD_CLOEXEC, 0);
  if (from < 0) throw EWriteError(u"Stream write error");
  TCloser fromCloser{from};
  struct stat tst;
  // Synced by Commit() just before, unless a caller may have rebuilt it by name.
  if (::fstat(from, &tst) != 0 || !S_ISREG(tst.st_mode) || (FNameGiven && ::fsync(from) != 0))
    throw EWriteError(u"Stream write error");
  const off_t newSize = tst.st_size;
  const int to = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (to < 0)
    throw EFOpenError(u"Cannot open file \"" + FTarget + u"\" for writing. " + FromUtf8(std::strerror(errno)));
  TCloser closer{to};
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
  } else {
    // The file the copy was made from, and no write-back of it left to settle that changed it (an
    // entry this save began itself, for its copy in the journal folder, is its own).
    const TPendingWriteBack pending =
        FPlaceholder.empty() ? FinishPendingWriteBack(FTarget, to) : TPendingWriteBack::None;
    if ((!FMark.empty() && FMark != MarkValue(FsIdentity(to, ost.st_dev), uint64_t(ost.st_ino))) ||
        (pending != TPendingWriteBack::None && pending != TPendingWriteBack::Cleared &&
         pending != TPendingWriteBack::Undone))
      throw EFOpenError(u"Cannot open file \"" + FTarget + u"\" for writing. It changed while it was read");
  }
  const off_t oldSize = ost.st_size;

  // The journal: from here until the last byte of the write-back is synced, an entry in the user's
  // journal folder named after the original's device and inode tells the next load or save of the
  // file (FinishPendingWriteBack) that a write-back may have stopped half-way, and, once complete
  // (renamed into place, synced, before the first byte of the original changes), what proves the
  // file is as the write-back left it and where its copy is. It is begun empty, so that a kill at
  // any step leaves something that one stat finds; an unnamed copy gets its name only once the
  // complete entry names it, so that an empty entry never stands for a copy with a name (the next
  // load may come through another name of the file, in another folder).
  Step("journal");
  const std::string folder = JournalFolder();
  const TFileKey key = KeyOf(to, ost);
  const std::string entry = folder + "/" + JournalEntryName(key.Fs, key.Ino);
  if (!BeginEntry(folder, entry)) throw EWriteError(u"Cannot write the journal of \"" + FTarget + u"\"");
  FPlaceholder.clear();  // the entry is this write-back's from here on
  const bool nameLater = FTempName.empty();
  std::string copy = nameLater ? FStem + "." + RandomSuffix() : FileNameToOS(FTempName);
  std::string fresh;
  bool fileMarked = false;
  try {
    Step("entry");
    TJournal j;
    j.Fs = key.Fs;
    j.Ino = key.Ino;
    j.Dev = uint64_t(ost.st_dev);
    j.Birth = BirthOf(to);
    j.OldSize = oldSize;
    j.ModSec = ost.st_mtim.tv_sec;
    j.ModNsec = ost.st_mtim.tv_nsec;
    j.KeepTime = PreserveModTime && FOriginalTime;
    if (j.KeepTime) {
      j.ModSec = FOriginalTime->Seconds;
      j.ModNsec = FOriginalTime->Nanoseconds;
    }
    j.NewSize = newSize;
    j.CopyFs = FsIdentity(from, tst.st_dev);
    j.CopyIno = uint64_t(tst.st_ino);
    j.Copy = copy;
    j.Original = target;
    if (newSize > WriteBackLimit || oldSize > WriteBackLimit || newSize > kMaxProofSize || oldSize > kMaxProofSize)
      throw EWriteError(u"\"" + FTarget + u"\" is too large to be written back in place");
    // The hashes of what the save read of the original and wrote into its copy; only what it did
    // not see (or wrote again out of order, or a caller that asked for the copy's name may have
    // rebuilt) is read for them.
    auto* written = dynamic_cast<TCopyStream*>(FStream.get());
    const bool oldHashed =
        FOriginalBlocks ? FOriginalBlocks->Take(to, oldSize, j.Old) : HashBlocks(to, oldSize, j.Old);
    FOriginalBlocks.reset();
    const bool newHashed = written && written->Proving && !FNameGiven ? written->Take(from, newSize, j.New)
                                                                       : HashBlocks(from, newSize, j.New);
    if (!oldHashed || !newHashed) throw EWriteError(u"Cannot read \"" + FTarget + u"\"");
    if (newSize < oldSize && newSize % kProofBlock != 0 &&
        !HashRange(to, newSize, std::min<int64_t>(oldSize, (newSize / kProofBlock + 1) * kProofBlock), j.OldTail))
      throw EWriteError(u"Cannot read \"" + FTarget + u"\"");
    // The file itself says from here on that a write-back of it is under way, and which (the
    // complete entry names the same nonce): synced before the entry is complete, so that no entry
    // ever stands for an unmarked file. Where the file system keeps no extended attributes the
    // journal alone tells it.
    Step("mark");
    const TFileMark fileMark{RandomSuffix() + RandomSuffix(), oldSize, int64_t(newSize), RootOf(j.Old), RootOf(j.New),
                             j.KeepTime, j.ModSec, j.ModNsec};
    const std::string markText = EncodeFileMark(fileMark);
    if (::fsetxattr(to, kWriteBackMarkName, markText.data(), markText.size(), 0) == 0) {
      fileMarked = true;
      j.Nonce = fileMark.Nonce;
      if (::fsync(to) != 0) throw EWriteError(u"Cannot write \"" + FTarget + u"\"");
    } else if (errno != ENOTSUP && errno != EOPNOTSUPP) {
      throw EWriteError(u"Cannot mark \"" + FTarget + u"\" for writing back. " + FromUtf8(std::strerror(errno)));
    }
    const std::string text = EncodeJournal(j);
    // Written unnamed, marked and synced before it gets a name (where the file system cannot make
    // unnamed files: named at once, then marked), so that whatever a kill leaves of it carries the
    // mark the clean-up asks for (not where the file system keeps no extended attributes: it then
    // stays for the user).
    int jfd = CreateUnnamed(folder);
    const bool unnamed = jfd >= 0;
    if (!unnamed) jfd = CreateExclusive(entry + ".new", fresh);
    const std::string mark = MarkValue(key.Fs, key.Ino);
    if (jfd >= 0) ::fsetxattr(jfd, kMarkName, mark.data(), mark.size(), 0);
    // Held open until it has its name: no clean-up takes a file someone holds.
    TCloser entryCloser{jfd};
    bool ok = jfd >= 0 && WriteAllAt(jfd, text.data(), text.size(), 0) && ::fsync(jfd) == 0;
    if (ok && unnamed) ok = LinkUnnamed(jfd, entry + ".new", fresh);
    if (ok) Step("entry rename");
    ok = ok && ::rename(fresh.c_str(), entry.c_str()) == 0;
    if (!ok) throw EWriteError(u"Cannot write the journal of \"" + FTarget + u"\"");
    fresh.clear();
    SyncFolder(folder);
    if (nameLater) {
      // The name the entry gives it, else (taken meanwhile: a forked process draws the same
      // random names) another of the same stem, which the settling finds by its inode and still
      // takes for the copy's own (OpenCopy).
      const std::string path = "/proc/self/fd/" + std::to_string(FStream->Handle());
      int linked = -1;
      for (int attempt = 0; attempt < 100 && linked != 0; ++attempt) {
        if (attempt > 0) copy = FStem + "." + RandomSuffix();
        linked = ::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, copy.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno != EEXIST) break;
      }
      if (linked != 0) {
        // Nothing of the original changed and the copy has no name: the entry goes.
        const int error = errno;
        ::unlink(entry.c_str());
        SyncFolder(folder);
        ::rmdir(folder.c_str());
        throw EFCreateError(u"Cannot create file \"" + FromUtf8(FStem) + u"\". " + FromUtf8(std::strerror(error)));
      }
      FTempName = FromUtf8(copy);
      SyncFolder(FolderOf(copy));
    }
  } catch (...) {
    if (!fresh.empty()) ::unlink(fresh.c_str());
    RemoveEmptyEntry(entry);
    if (fileMarked && !PendingFor(ost, key)) ::fremovexattr(to, kWriteBackMarkName);
    throw;
  }

  bool started = false;
  const int failed = CopyContentInto(from, to, newSize, oldSize, started, Step);
  if (failed != 0 && !started) {
    // Nothing of the original changed (no room): no journal, and the copy goes with Abandon().
    ::unlink(entry.c_str());
    SyncFolder(folder);
    ::rmdir(folder.c_str());
    if (fileMarked) ::fremovexattr(to, kWriteBackMarkName);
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
  // The file holds the new content, synced: the copy goes, then the entry (a kill in between leaves
  // an entry that proves the file whole and a copy no longer needed).
  Step("forget");
  if (NamesFile(copy, from)) ::unlink(copy.c_str());
  FTempName.clear();
  EndEntry(folder, entry);
  // The mark last: a kill before it leaves a marked file that proves itself whole (its new state).
  if (fileMarked) ::fremovexattr(to, kWriteBackMarkName);
  closer.Fd = -1;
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

void RemoveLeftoverTemporaries(std::u16string_view originalName) {
  const std::string target = ResolveTarget(FileNameToOS(originalName));
  // What killed write-backs of any file left in the journal folder goes too.
  SweepJournal(JournalFolder());
  struct stat ost;
  if (::stat(target.c_str(), &ost) != 0) return;
  // A write-back of it that is not settled may still need its copy.
  const uint64_t fs = FsIdentityOfPath(target, ost.st_dev);
  if (PendingFor(ost, {fs, uint64_t(ost.st_ino)}) || FileMarkedAt(target)) return;
  RemoveCopiesBeside(target, ost, fs);
}

TWatchedOriginalReads::TWatchedOriginalReads(THandleStream& lockedOriginal)
    : FBlocks(std::make_shared<TOriginalBlocks>(lockedOriginal.Handle())) {
  TOriginalBlocks::BeginEarly(FBlocks);
}

TWatchedOriginalReads::~TWatchedOriginalReads() { TOriginalBlocks::EndEarly(FBlocks); }

TPendingWriteBack FinishPendingWriteBack(std::u16string_view originalName, int lockedOriginal, String* keptCopy) {
  try {
    return SettlePending(FileNameToOS(originalName), lockedOriginal, keptCopy);
  } catch (const std::bad_alloc&) {
    return TPendingWriteBack::Unfinished;
  }
}

namespace {

// Settles the write-back the mark of the file open as `fd` (locked exclusively) tells of, where no
// journal entry does: the file is left as it is and unmarked when it is whole, in the state before
// the write-back or after it; else it is not read as whole (Unfinished) and every copy stays.
TPendingWriteBack SettleFileMark(int fd, const struct stat& st) {
  TFileMark m;
  std::vector<uint64_t> hashes;
  if (!ReadFileMark(fd, m) || !HashBlocks(fd, st.st_size, hashes)) return TPendingWriteBack::Unfinished;
  const uint64_t root = RootOf(hashes);
  if (st.st_size == m.NewSize && root == m.NewRoot) {
    if (m.KeepTime) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(m.ModSec), long(m.ModNsec)}};
      ::futimens(fd, times);
    }
    if (::fsync(fd) != 0) return TPendingWriteBack::Unfinished;
    ::fremovexattr(fd, kWriteBackMarkName);
    return TPendingWriteBack::Finished;
  }
  if (st.st_size == m.OldSize && root == m.OldRoot) {
    ::fremovexattr(fd, kWriteBackMarkName);
    return TPendingWriteBack::Undone;
  }
  return TPendingWriteBack::Unfinished;
}

// Settles the entries of the file open as `fd` (locked exclusively) in every place, an earlier
// version's first; what the last one did, or where one stopped (Busy, Unfinished), that.
TPendingWriteBack SettleEntries(int fd, struct stat st, const std::string& name, String* keptCopy) {
  const TFileKey key = KeyOf(fd, st);
  TPendingWriteBack result = TPendingWriteBack::None;
  for (const TPlace& place : JournalPlaces()) {
    struct stat est;
    if (::lstat(EntryIn(place, key, st).c_str(), &est) != 0) continue;
    const TPendingWriteBack settled = SettleEntry(fd, st, key, place, name, keptCopy);
    if (settled == TPendingWriteBack::Busy || settled == TPendingWriteBack::Unfinished) return settled;
    if (settled == TPendingWriteBack::None || result == TPendingWriteBack::Kept) continue;
    result = settled;
    // The file may be other than it was: what the next place proves is looked at anew.
    if (::fstat(fd, &st) != 0) return TPendingWriteBack::Unfinished;
  }
  // Still marked: a write-back began and no entry settled it (its entry is gone, or it stopped
  // before its entry was complete).
  if (FileMarked(fd)) {
    if (::fstat(fd, &st) != 0) return TPendingWriteBack::Unfinished;
    const TPendingWriteBack marked = SettleFileMark(fd, st);
    if (marked == TPendingWriteBack::Unfinished) return marked;
    if (result == TPendingWriteBack::None) result = marked;
  }
  return result;
}

TPendingWriteBack SettlePending(const std::string& name, int lockedOriginal, String* keptCopy) {
  struct stat st;
  if (lockedOriginal >= 0) {
    if (::fstat(lockedOriginal, &st) != 0 || !S_ISREG(st.st_mode) || !WriteBackPending(lockedOriginal))
      return TPendingWriteBack::None;
    return SettleEntries(lockedOriginal, st, name, keptCopy);
  }
  // The quick answer for almost every file: no journal entry names it.
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (!PendingFor(st, {FsIdentityOfPath(name, st.st_dev), uint64_t(st.st_ino)}) && !FileMarkedAt(name)))
    return TPendingWriteBack::None;
  // Only under the lock every saver takes: a write-back that is still running holds it. A file we
  // may not write is locked through a handle for reading (the settling may need no write).
  int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY))
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? TPendingWriteBack::Busy : TPendingWriteBack::Unfinished;
  TCloser closer{fd};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return TPendingWriteBack::Busy;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return TPendingWriteBack::None;
  if (st.st_nlink == 0) return TPendingWriteBack::Busy;  // replaced meanwhile: the caller looks again
  return SettleEntries(fd, st, name, keptCopy);
}

}  // namespace

bool WriteBackPending(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (PendingFor(st, KeyOf(fd, st)) || FileMarked(fd));
}

std::string WriteBackJournalFolder() { return JournalFolder(); }

std::string WriteBackEntryOf(std::u16string_view fileName) {
  const std::string name = FileNameToOS(fileName);
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return {};
  return std::string(JournalFolder()) + "/" + JournalEntryName(FsIdentityOfPath(name, st.st_dev), uint64_t(st.st_ino));
}

void SetJournalPlacesForTests(const std::string& varTmp, const std::string& tmp, const std::string& home) {
  gPlacesForTests = {varTmp, tmp, home};
  ForgetJournalFolder();
}

void detail::NoteReadWatched(int fd, int64_t offset, const void* data, int64_t count) {
  TOriginalBlocks::Note(fd, offset, static_cast<const uint8_t*>(data), count);
}

void SetJournalHomeForTests(const std::string& home) {
  if (home.empty()) SetJournalPlacesForTests("", "", "");
  else SetJournalPlacesForTests(home, home + "/tmp", home);
}

}  // namespace rtl
