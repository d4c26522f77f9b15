// The write-back journal: the identity that names a file, the places entries live in, an entry
// and the proof it holds, and the mark a file carries while a write-back is under way.
#include "platform/rtl/SafeReplaceParts.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <pthread.h>
#include <pwd.h>
#include <random>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/random.h>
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

namespace {

// What the small text file `path` (a sysfs attribute) holds, without the line end the kernel puts
// after it; empty when there is none. A path is told as it is: a file's name may hold spaces and
// line ends of its own.
std::string AttributeOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  char buf[PATH_MAX + 2];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return {};
  std::string text(buf, size_t(n));
  if (text.back() == '\n') text.pop_back();
  return text;
}

// The first line of the small text file `path` (a sysfs attribute), without its trailing space;
// empty when there is none.
std::string FirstLineOf(const std::string& path) {
  std::string line = AttributeOf(path);
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// What the block device `dev` reads its file system from, as text, `at` bytes into it: the
// image file of a loop device (its inode, and the medium of the volume it is on, else that volume's
// file system) and where in that file the volume begins (the loop device's offset and its
// partition's start: two volumes of one image file, a partition attached by offset or through the
// loop device's partitions, are told apart), or the medium of the
// block device a loop device reads; else the serial the disk itself tells (a SCSI or NVMe wwid or
// serial, an SD card's cid, a device-mapper volume's uuid, a USB device's serial), with the
// partition's number. Empty when none is known: a file system on no block device, a disk that tells
// none, a loop device whose image file no name reaches any more. `born`: with the image file's birth
// (an earlier version named it without).
std::string MediumText(dev_t dev, uint64_t at, int depth, bool born) {
  if (::major(dev) == 0 || depth > 8) return {};
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", ::major(dev), ::minor(dev));
  char real[PATH_MAX];
  if (!::realpath(link, real)) return {};
  std::string disk = real, part = FirstLineOf(disk + "/partition");
  uint64_t start = 0;  // the partition's, in bytes
  if (!part.empty()) {
    start = std::strtoull(FirstLineOf(disk + "/start").c_str(), nullptr, 10) * 512;
    disk = FolderOf(disk);
  }
  const std::string backing = AttributeOf(disk + "/loop/backing_file");
  if (!backing.empty()) {
    at += start + std::strtoull(FirstLineOf(disk + "/loop/offset").c_str(), nullptr, 10);
    // An image file no name reaches any more is told as "<its last name> (deleted)": whatever has
    // that name now (a link anyone may make to another image) is another file. The name the kernel
    // tells is the file's own, through no link.
    static constexpr char kDeleted[] = " (deleted)";
    const size_t tail = sizeof kDeleted - 1;
    if (backing.size() >= tail && backing.compare(backing.size() - tail, tail, kDeleted) == 0) return {};
    struct stat st;
    if (::lstat(backing.c_str(), &st) != 0) return {};
    if (S_ISBLK(st.st_mode)) return MediumText(st.st_rdev, at, depth + 1, born);
    if (!S_ISREG(st.st_mode)) return {};
    // A file system known only by its device number (FAT, exFAT, many FUSE file systems) numbers its
    // files anew at each mount: an image file there is not known again once that volume comes back.
    const uint64_t fs = FsIdentityOfPath(backing, st.st_dev), device = uint64_t(st.st_dev);
    if (fs == Tagged("dev", &device, sizeof device)) return {};
    // The image file's volume by its own medium where the kernel tells one: a copy of that whole
    // volume (a drive of card images, cloned) has the same file system identity and inodes.
    const std::string host = MediumText(st.st_dev, 0, depth + 1, born);
    char text[128];
    std::snprintf(text, sizeof text, "%016llx %llu", (unsigned long long)fs, (unsigned long long)st.st_ino);
    std::string file = host.empty() ? std::string(text) : "[" + host + "] " + std::to_string(st.st_ino);
    // The image file's birth, where its file system keeps one: a copy made on the inode the image
    // left when it was moved away (or removed) is another file.
#ifdef STATX_BTIME
    struct statx sx;
    if (born && ::statx(AT_FDCWD, backing.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_INO, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME) && sx.stx_ino == uint64_t(st.st_ino))
      file += " born " + std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
#endif
    return "loop " + file + (at == 0 ? std::string(" part ") : " at " + std::to_string(at));
  }
  std::string id;
  for (const char* attribute : {"dm/uuid", "wwid", "device/wwid", "device/cid", "device/serial", "serial"}) {
    const std::string value = FirstLineOf(disk + "/" + attribute);
    if (!value.empty()) {
      id = std::string(attribute) + " " + value;
      break;
    }
  }
  // A USB disk's serial is its USB device's, a few folders above the disk's own (up to the bus).
  if (id.empty() && ::realpath((disk + "/device").c_str(), real)) {
    for (std::string up = real; id.empty() && up.size() > 1 && BaseNameOf(up).rfind("usb", 0) != 0;
         up = FolderOf(up)) {
      if (FirstLineOf(up + "/idVendor").empty()) continue;
      const std::string serial = FirstLineOf(up + "/serial");
      if (serial.empty()) break;  // a USB disk that tells no serial
      id = "usb " + FirstLineOf(up + "/idVendor") + ":" + FirstLineOf(up + "/idProduct") + " " + serial;
    }
  }
  if (id.empty()) return {};
  id += " part " + part;
  if (at != 0) id += " at " + std::to_string(at);  // a loop device's offset into it
  return id;
}

// The block devices a btrfs volume (the file open as `fd`) reads, by their ids: false for another
// file system, or where one of them is not known (a missing device has no path). `whole`: every
// device the kernel counts was found (a sprout's seed devices are told by id beside its own, but
// not counted in num_devices).
struct TBtrfsDevice {
  uint64_t Id;
  dev_t Number;
};
bool BtrfsDevices(int fd, std::vector<TBtrfsDevice>& devices, bool& whole) {
  struct statfs sf;
  if (fd < 0 || ::fstatfs(fd, &sf) != 0 || sf.f_type != BTRFS_SUPER_MAGIC) return false;
  btrfs_ioctl_fs_info_args info{};
  if (::ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0 || info.num_devices == 0 || info.max_id > 4096) return false;
  for (uint64_t id = 1; id <= info.max_id; ++id) {
    btrfs_ioctl_dev_info_args device{};
    device.devid = id;
    if (::ioctl(fd, BTRFS_IOC_DEV_INFO, &device) != 0) continue;
    const char* path = reinterpret_cast<const char*>(device.path);
    struct stat st;
    if (::strnlen(path, sizeof device.path) == sizeof device.path || ::stat(path, &st) != 0 || !S_ISBLK(st.st_mode))
      return false;
    devices.push_back({id, st.st_rdev});
  }
  whole = devices.size() >= info.num_devices;
  return !devices.empty();
}

// What a btrfs volume reads its file system from (the device number its files have is one it
// makes up, of no block device): the medium of each of its devices, by their ids. Empty when one
// of them tells none, or one is missing.
std::string BtrfsMediumText(int fd, bool born) {
  std::vector<TBtrfsDevice> devices;
  bool whole = false;
  if (!BtrfsDevices(fd, devices, whole) || !whole) return {};
  std::string text = "btrfs";
  for (const TBtrfsDevice& d : devices) {
    const std::string medium = MediumText(d.Number, 0, 1, born);
    if (medium.empty()) return {};
    text += " " + std::to_string(d.Id) + " [" + medium + "]";
  }
  return text;
}

// A medium's text as an entry names it: a hash, never 0 (0: none told).
uint64_t MediumNumber(const std::string& text) {
  if (text.empty()) return 0;
  const uint64_t h = HashBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return h == 0 ? 1 : h;
}

}  // namespace

// The device the file open as `fd` (on the device `dev`) is on, as a journal entry tells it
// (TJournal::Dev): `dev`, but for btrfs, whose device number is one it makes up and gives to
// whatever btrfs is mounted next (an image of the volume, in its place), the numbers of the block
// devices it reads; `dev` where one of them is not known.
uint64_t DeviceOf(int fd, dev_t dev) {
  std::vector<TBtrfsDevice> found;
  bool whole = false;
  if (::major(dev) != 0 || !BtrfsDevices(fd, found, whole)) return uint64_t(dev);
  if (found.size() == 1) return uint64_t(found[0].Number);
  // Several devices: their ids and numbers, as a number no single device has (its top bit set).
  std::vector<uint64_t> devices;
  for (const TBtrfsDevice& d : found) {
    devices.push_back(d.Id);
    devices.push_back(uint64_t(d.Number));
  }
  return HashBytes(devices.data(), devices.size() * 8) | uint64_t(1) << 63;
}

uint64_t DeviceOfPath(const std::string& path, dev_t dev) {
  if (::major(dev) != 0) return uint64_t(dev);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  const uint64_t device = DeviceOf(fd, dev);
  if (fd >= 0) ::close(fd);
  return device;
}

// What the volume of the file open as `fd` (on the device `dev`) reads its file system from
// (MediumText; for btrfs, BtrfsMediumText), known the same wherever it is attached again (another
// loop device, a stick plugged into another port). A copy of the volume (an image of a card,
// mounted) has the same file system and files but another medium. 0 when none is known.
uint64_t MediumOf(int fd, dev_t dev) {
  return MediumNumber(::major(dev) == 0 ? BtrfsMediumText(fd, true) : MediumText(dev, 0, 0, true));
}

// The medium of the volume on the device `dev` as an earlier version named it in its journal
// entries: a loop device's image file without its birth, and none for btrfs.
uint64_t EarlierMediumOf(dev_t dev) {
  return MediumNumber(::major(dev) == 0 ? std::string() : MediumText(dev, 0, 0, false));
}

// A journal entry's name: "f<file system, 16 hex digits>-<inode>". An earlier version named them
// "<device>-<inode>" (and looked for them in other places, see JournalPlaces).
std::string JournalEntryName(uint64_t fs, uint64_t ino) {
  char name[64];
  std::snprintf(name, sizeof name, "f%016llx-%llu", (unsigned long long)fs, (unsigned long long)ino);
  return name;
}

std::string LegacyEntryName(uint64_t dev, uint64_t ino) { return std::to_string(dev) + "-" + std::to_string(ino); }

uint64_t RootOf(const std::vector<uint64_t>& hashes) { return HashBytes(hashes.data(), hashes.size() * 8); }

// A write-back's nonce: from the kernel's random source, never from a generator state a forked
// process shares with its parent (two write-backs must never name one mark).
std::string NewNonce() {
  uint64_t bits[2] = {};
  size_t got = 0;
  while (got < sizeof bits) {
    const ssize_t n = ::getrandom(reinterpret_cast<char*>(bits) + got, sizeof bits - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  if (got < sizeof bits) {
    // No random source: the time, the process and a count, hashed.
    static std::atomic<uint64_t> count{0};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t parts[4] = {uint64_t(now.tv_sec), uint64_t(now.tv_nsec), uint64_t(::getpid()), ++count};
    bits[0] = HashBytes(parts, sizeof parts);
    bits[1] = HashBytes(parts, sizeof parts, bits[0]);
  }
  char text[40];
  std::snprintf(text, sizeof text, "%016llx%016llx", (unsigned long long)bits[0], (unsigned long long)bits[1]);
  return text;
}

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

// The places in the order they are settled: an earlier version's entries are the older ones.
std::vector<TPlace> JournalPlaces() {
  ResolveOnce();
  std::vector<TPlace> places;
  for (int i = 0; i < kLegacyPlaces; ++i)
    if (gLegacyFolders[i][0]) places.push_back({gLegacyFolders[i], true});
  places.push_back({gJournalFolder, false});
  return places;
}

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

constexpr char kJournalMagic[] = "ardune write-back 4";

constexpr char kUnmarkedMagic[] = "ardune write-back 3";  // an entry of a version that marked no file
constexpr char kLegacyMagic[] = "ardune write-back 2";

void PutHashes(std::string& out, const std::vector<uint64_t>& hashes) {
  const size_t at = out.size();
  out.resize(at + hashes.size() * 8);
  if (!hashes.empty()) std::memcpy(out.data() + at, hashes.data(), hashes.size() * 8);
}

std::string EncodeJournal(const TJournal& j) {
  char head[512];
  std::snprintf(head, sizeof head, "%s\n%016llx %llu %llu %s %lld %lld %lld %d %lld %016llx %llu %016llx %s %016llx\n",
                kJournalMagic, (unsigned long long)j.Fs, (unsigned long long)j.Ino, (unsigned long long)j.Dev,
                j.Birth.c_str(), (long long)j.OldSize, (long long)j.ModSec, (long long)j.ModNsec, j.KeepTime ? 1 : 0,
                (long long)j.NewSize, (unsigned long long)j.CopyFs, (unsigned long long)j.CopyIno,
                (unsigned long long)j.OldTail, j.Nonce.c_str(), (unsigned long long)j.Medium);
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
  unsigned long long fs = 0, dev = 0, ino = 0, copyFs = 0, copyIno = 0, tail = 0, medium = 0;
  long long oldSize = -1, newSize = -1, sec = 0, nsec = 0;
  int keep = 0, got = 0;
  if (j.Legacy) {
    if (std::sscanf(fields.c_str(), "%llu %llu %63s %lld %lld %lld %d %lld %llu %llu %llx", &dev, &ino, birth,
                    &oldSize, &sec, &nsec, &keep, &newSize, &copyFs, &copyIno, &tail) != 11)
      return false;
    fs = dev;
  } else {
    // The medium came later: an entry without it names none.
    got = std::sscanf(fields.c_str(), "%llx %llu %llu %63s %lld %lld %lld %d %lld %llx %llu %llx %39s %llx", &fs,
                      &ino, &dev, birth, &oldSize, &sec, &nsec, &keep, &newSize, &copyFs, &copyIno, &tail, nonce,
                      &medium);
    if (unmarked ? got != 12 : got != 13 && got != 14) return false;
  }
  j.Nonce = nonce;
  if (oldSize < 0 || newSize < 0 || oldSize > kMaxProofSize || newSize > kMaxProofSize) return false;
  j.Fs = fs;
  j.Dev = dev;
  j.Medium = medium;
  j.HasMedium = !j.Legacy && !unmarked && got == 14;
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

bool EndEntry(const std::string& folder, const std::string& entry) {
  const bool gone = ::unlink(entry.c_str()) == 0 || errno == ENOENT;
  SyncFolder(folder);
  SweepJournal(folder);
  return gone;
}

}  // namespace replace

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

void SetJournalHomeForTests(const std::string& home) {
  if (home.empty()) SetJournalPlacesForTests("", "", "");
  else SetJournalPlacesForTests(home, home + "/tmp", home);
}

}  // namespace rtl
