// Settling a write-back a kill interrupted, from its journal entry or from the file's own mark.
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

// The entry's proof of every block kept beside a copy kept for the copies of a volume: a copy of
// the volume whose entry is gone (the first one settled ended it) is told from it, block by block,
// from another program's edit.
std::string ProofOf(const std::string& copyPath) { return copyPath + kProofSuffix; }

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
  // Kept already by a load killed before the copy's mark went: it keeps that name.
  for (int n = 1; n <= 1000 && kept.empty(); ++n)
    if (BaseNameOf(copy) == fitted(".unfinished-save" + (n > 1 ? "-" + std::to_string(n) : std::string())))
      kept = copy;
  for (const std::string& folder : {beside, FolderOf(copy)}) {
    if (!kept.empty()) break;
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
  // its entry is gone. It is the user's now, no longer kept for the copies of a volume.
  ::fremovexattr(copyFd, kMarkName);
  if (::fremovexattr(copyFd, kKeptName) == 0) ::unlink(ProofOf(copy).c_str());
  if (kept.empty()) return copy;
  SyncFolder(FolderOf(kept));
  return kept;
}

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

// A copy kept in the journal folder for the copies of a volume (kKeptName): the entry it belongs
// to, and the device its save wrote on. False for any other file.
bool ReadKept(int fd, std::string& entry, uint64_t& dev) {
  char value[96];
  const ssize_t n = ::fgetxattr(fd, kKeptName, value, sizeof value - 1);
  if (n <= 0) return false;
  value[n] = '\0';
  char name[64];
  unsigned long long device = 0;
  int end = 0;
  if (std::sscanf(value, "%63s %llu%n", name, &device, &end) != 2 || end != int(n)) return false;
  entry = name;
  dev = device;
  return true;
}

bool KeptFor(int fd, const std::string& entryName) {
  std::string entry;
  uint64_t dev = 0;
  return ReadKept(fd, entry, dev) && entry == entryName;
}

// Gives the entry's copy open as `fd`, in the journal folder, to every copy of the volume (see
// kKeptName). False where its file system keeps no such mark: it then serves the first file only.
bool KeepForOtherCopies(int fd, const TJournal& j) {
  const std::string value = JournalEntryName(j.Fs, j.Ino) + " " + std::to_string(j.Dev);
  return ::fsetxattr(fd, kKeptName, value.data(), value.size(), 0) == 0;
}

// Ends the entry `entry` of a copy kept for the copies of a volume: it becomes that copy's proof
// (one rename: a kill leaves the entry or the proof). Where it cannot (a name too long), it ends.
bool EndEntryKeepingItsProof(const std::string& folder, const std::string& entry, const std::string& copyPath) {
  if (::rename(entry.c_str(), ProofOf(copyPath).c_str()) != 0) return EndEntry(folder, entry);
  SyncFolder(folder);
  return true;
}

// The mark the copies of the entry's original carry.
std::string MarkOf(const TJournal& j) { return j.Legacy ? LegacyMarkValue(j.Fs, j.Ino) : MarkValue(j.Fs, j.Ino); }

// The entry's copy: where it was made, else under its name in the folder the original is now
// reached through (a folder renamed or moved on the same file system keeps the copy beside it),
// else under any name in those folders (a copy another program renamed). Taken only when it is the
// very file (device and inode), ours, with one link and our mark naming the original (where its
// file system keeps marks), whatever it holds now (CopyIntact tells). A copy made on the
// original's own file system is taken only on the device of the original open now (`fileDev`): one
// on another device is a copy of the volume's (an image mounted beside it) and belongs to that one's
// file. `ownName` tells whether it still has the name it was made with.
int OpenCopy(const TJournal& j, const std::string& originalName, dev_t fileDev, std::string& path, bool& ownName) {
  const std::string mark = MarkOf(j);
  auto take = [&](const std::string& place) {
    const int fd = ::open(place.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_ino) == j.CopyIno &&
        (j.Legacy ? uint64_t(st.st_dev) : FsIdentity(fd, st.st_dev)) == j.CopyFs &&
        (j.Legacy || j.CopyFs != j.Fs || st.st_dev == fileDev) && st.st_uid == ::geteuid() &&
        st.st_nlink == 1 &&
        (MarkedOrUnmarkable(fd, mark) || (!j.Legacy && KeptFor(fd, JournalEntryName(j.Fs, j.Ino))))) {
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

// Removes the copy open as `fd` under `path`, while that name is still the very file.
void RemoveCopy(const std::string& path, int fd) {
  struct stat st, now;
  if (::fstat(fd, &st) == 0 && ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
    ::unlink(path.c_str());
  SyncFolder(FolderOf(path));
}

// Removes a copy kept for the copies of a volume, and its proof after it.
void RemoveKept(const std::string& path, int fd) {
  RemoveCopy(path, fd);
  ::unlink(ProofOf(path).c_str());
}

// The copy has served (or was never needed): it goes only while it is as the write-back made it,
// under the name it was made with. One that someone changed or gave a name of their own is theirs
// now: it stays where it is, without our marks (no clean-up takes it for a leftover). One kept for
// the other copies of the volume (`keep`) stays, without the mark that names its entry.
void ReleaseCopy(const std::string& path, int fd, const TJournal& j, bool ownName, bool keep) {
  if (keep) {
    ::fremovexattr(fd, kMarkName);
    return;
  }
  if (!ownName || !CopyIntact(fd, j)) {
    ::fremovexattr(fd, kMarkName);
    ::fremovexattr(fd, kKeptName);
    ::unlink(ProofOf(path).c_str());
    return;
  }
  RemoveKept(path, fd);
}

// Whether the first bytes of the file open as `fd` are every block of the new content the entry
// proves.
bool NewContentWritten(int fd, const TJournal& j) {
  std::vector<uint64_t> hashes;
  return HashBlocks(fd, j.NewSize, hashes) && hashes == j.New;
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
    if (est.st_size > kMaxEntrySize)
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
  // A file on another medium than the write-back's (an image of the card, mounted in its place or
  // beside it, whatever device number it got) is a copy of the volume: the entry, and its copy in
  // the journal folder, stay for the volume's own file, wherever that is attached again. The copy
  // answers for itself: by its own mark, and the copy beside it it holds when the image was made
  // after the kill. A medium the kernel does not tell now (an image whose file was removed once it
  // was attached) is not known to be the write-back's either; nor is one it tells where the
  // write-back's was told as none (a card whose image file was removed once attached, and an image
  // of it taken later): an entry names no medium only where the kernel told none.
  // (An entry an earlier version wrote names the medium as that version did: see EarlierMediumOf.)
  if (readable && !place.Legacy && j.HasMedium && MediumOf(fd, st.st_dev) != j.Medium &&
      EarlierMediumOf(st.st_dev) != j.Medium)
    return TPendingWriteBack::None;
  const uint64_t device = DeviceOf(fd, st.st_dev);
  if (readable && !place.Legacy && j.Dev != device) {
    struct stat ost;
    if (::stat(j.Original.c_str(), &ost) == 0 && uint64_t(ost.st_ino) == j.Ino &&
        DeviceOfPath(j.Original, ost.st_dev) == j.Dev &&
        S_ISREG(ost.st_mode) && FsIdentityOfPath(j.Original, ost.st_dev) == j.Fs)
      return TPendingWriteBack::None;
  }
  std::string copyPath;
  bool ownName = false;
  int copy = readable ? OpenCopy(j, name, st.st_dev, copyPath, ownName) : -1;
  char real[PATH_MAX];
  const std::string beside = FolderOf(::realpath(name.c_str(), real) ? std::string(real) : name);
  // The write-back marked the file it wrote before its entry was complete: a file without that
  // mark is not the one it wrote. Only on the volume it wrote (its copy beside this file, or this
  // very file still reached by the name the save had, on the device it had) is that another file
  // on the inode (a backup put back, another song), which keeps the new content beside it; else it
  // is a copy of the volume made before the save (an image of the card) and settles nothing.
  bool foreign = false;
  bool named = false;
  if (readable && j.Nonce != "-" && NonceOfFileMark(fd) != j.Nonce) {
    struct stat ost;
    named = device == j.Dev && ::stat(j.Original.c_str(), &ost) == 0 && ost.st_dev == st.st_dev &&
            ost.st_ino == st.st_ino;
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
  // Where the kernel told no medium for the volume, a copy of it (an image of the card taken after
  // the kill) cannot be told from it: a file on another device than the one the save wrote on may
  // be such a copy, loaded while the volume's song is out of reach, and the volume's song still
  // needs the copy the journal folder holds (its folder may not be written: it has none beside it).
  // That copy serves the file and stays for the others (kKeptName); it goes once it served a file
  // on the device the save wrote on.
  // (An earlier version named a btrfs volume's device by the number btrfs makes up: never a block
  // device's, nor the mark of several.)
  const bool elsewhere = device != j.Dev && uint64_t(st.st_dev) != j.Dev;
  bool keep = copy >= 0 && elsewhere && KeptFor(copy, JournalEntryName(j.Fs, j.Ino));
  auto keepForOthers = [&] {
    if (!keep && copy >= 0 && elsewhere && !place.Legacy && (!j.HasMedium || j.Medium == 0) &&
        FolderOf(copyPath) == folder)
      keep = KeepForOtherCopies(copy, j);
  };
  // A kept copy takes the entry as its proof.
  auto endEntry = [&] { return keep ? EndEntryKeepingItsProof(folder, entry, copyPath) : EndEntry(folder, entry); };
  // The file's mark goes once its entry is gone (a kill in between leaves a file that proves itself
  // whole by its mark); only the mark of this entry's write-back. An entry that cannot go (its
  // folder made read-only) keeps the mark too: the entry proves the file whole at the next load, and
  // without the mark the file would be taken for another one on the inode.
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
      if (copy >= 0) ReleaseCopy(copyPath, copy, j, ownName, keep);
      if (endEntry()) unmark();
      return TPendingWriteBack::Finished;
    case TState::Original:
      if (copy >= 0) ReleaseCopy(copyPath, copy, j, ownName, keep);
      if (endEntry()) unmark();
      return TPendingWriteBack::Undone;
    case TState::Between: {
      // A shrinking write-back that wrote all of its new content and stopped before its cut is
      // finished by the cut alone: the entry proves every block, no copy is needed.
      const bool cutOnly = j.NewSize < st.st_size && NewContentWritten(fd, j);
      if (!cutOnly && (copy < 0 || !CopyIntact(copy, j))) return TPendingWriteBack::Unfinished;
      keepForOthers();
      bool own = false;
      const int w = WritableHandle(fd, name, st, own);
      if (w < 0) return TPendingWriteBack::Unfinished;
      TCloser writerCloser{own ? w : -1};
      bool started = false;
      if (cutOnly ? (::ftruncate(w, off_t(j.NewSize)) != 0 || ::fsync(w) != 0)
                  : CopyContentInto(copy, w, off_t(j.NewSize), st.st_size, started, Step) != 0)
        return TPendingWriteBack::Unfinished;
      SetModTime(w, j);
      if (copy >= 0) ReleaseCopy(copyPath, copy, j, ownName, keep);
      if (endEntry()) unmark();
      return TPendingWriteBack::Finished;
    }
    case TState::Other:
      break;
  }
  // Not as the write-back left it: the file stays as it is; the new content stays for the user
  // (where the file may be a copy of the volume, in the journal folder for the others too).
  if (copy >= 0) {
    keepForOthers();
    if (keep) {
      ::fremovexattr(copy, kMarkName);
      if (keptCopy) *keptCopy = FromUtf8(copyPath);
    } else {
      const std::string kept = KeepCopy(copyPath, copy, j.Original.empty() ? name : j.Original, beside);
      if (keptCopy) *keptCopy = FromUtf8(kept);
    }
  }
  // The mark first: a kill before the entry goes leaves an unmarked file on the volume the entry
  // names, which is kept as it is again.
  unmark();
  endEntry();
  return TPendingWriteBack::Kept;
}

// The copy of the write-back the mark `m` of the file (the original `st`, reached as `name`) tells
// of, beside the file: a plain file of ours with one link, marked as a copy of this file, holding
// the new content the mark proves. Open for reading, or -1.
int MarkedCopyBeside(const std::string& name, const struct stat& st, uint64_t fs, const TFileMark& m,
                     std::string& path) {
  const std::string folder = FolderOf(ResolveTarget(name));
  const std::string mark = MarkValue(fs, uint64_t(st.st_ino));
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return -1;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir))
    if ((e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && IsAnyTemporaryName(e->d_name)) names.push_back(e->d_name);
  ::closedir(dir);
  for (const std::string& n : names) {
    const std::string place = folder + "/" + n;
    const int c = ::open(place.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (c < 0) continue;
    struct stat cst;
    std::vector<uint64_t> hashes;
    if (::fstat(c, &cst) == 0 && S_ISREG(cst.st_mode) && cst.st_uid == ::geteuid() && cst.st_nlink == 1 &&
        cst.st_size == m.NewSize && HasMark(c, mark) && HashBlocks(c, m.NewSize, hashes) &&
        RootOf(hashes) == m.NewRoot) {
      path = place;
      return c;
    }
    ::close(c);
  }
  return -1;
}

// The copy kept in the journal folder for the copies of the volume of the file `st` (on the file
// system `fs`) that holds the new content the mark `m` proves (see kKeptName). Open for reading, or
// -1; `saved` tells whether `st` is on the device the save wrote on (`device`, its DeviceOf).
int KeptCopyFor(const struct stat& st, uint64_t device, uint64_t fs, const TFileMark& m, std::string& path,
                bool& saved, TJournal& proof, bool& proven) {
  const std::string folder = JournalFolder();
  if (!PrivateFolder(folder, false)) return -1;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return -1;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir))
    if ((e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && !IsEntryName(e->d_name)) names.push_back(e->d_name);
  ::closedir(dir);
  const std::string entryName = JournalEntryName(fs, uint64_t(st.st_ino));
  for (const std::string& n : names) {
    const std::string place = folder + "/" + n;
    const int c = ::open(place.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (c < 0) continue;
    struct stat cst;
    std::string entry;
    uint64_t dev = 0;
    std::vector<uint64_t> hashes;
    if (::fstat(c, &cst) == 0 && S_ISREG(cst.st_mode) && cst.st_uid == ::geteuid() && cst.st_nlink == 1 &&
        cst.st_size == m.NewSize && ReadKept(c, entry, dev) && entry == entryName &&
        HashBlocks(c, m.NewSize, hashes) && RootOf(hashes) == m.NewRoot) {
      path = place;
      saved = device == dev || uint64_t(st.st_dev) == dev;
      // Its proof, where it is whole and of this very write-back.
      proven = false;
      const int p = ::open(ProofOf(place).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
      struct stat pst;
      if (p >= 0 && ::fstat(p, &pst) == 0 && S_ISREG(pst.st_mode) && pst.st_uid == ::geteuid() &&
          pst.st_nlink == 1 && pst.st_size > 0 &&
          pst.st_size <= kMaxEntrySize) {
        std::string text(size_t(pst.st_size), '\0');
        proven = ReadAllAt(p, reinterpret_cast<uint8_t*>(text.data()), pst.st_size, 0) && DecodeJournal(text, proof) &&
                 !proof.Legacy && proof.Fs == fs && proof.Ino == uint64_t(st.st_ino) && proof.Nonce == m.Nonce &&
                 proof.NewSize == m.NewSize && proof.OldSize == m.OldSize;
      }
      if (p >= 0) ::close(p);
      return c;
    }
    ::close(c);
  }
  return -1;
}

// Whether the file open as `fd` (of `size` bytes) may be as the write-back of the mark `m` left it,
// from its copy `copy`: the copy's start over the original's length, or the original's length
// beginning with the copy's first block (the write-back writes from the start, a page at least, and
// the file is not the original, whose root the caller compared). Without its entry's proof of every
// block the original's rest cannot be told; a file whose head is not the copy's was edited by
// someone else.
bool MayBeBetween(int fd, int64_t size, const TFileMark& m, int copy) {
  if (size < m.OldSize || size > m.NewSize) return false;
  const int64_t head = size == m.OldSize ? std::min(size, kProofBlock) : size;
  std::vector<uint8_t> mine(1 << 20), theirs(1 << 20);
  for (int64_t pos = 0; pos < head;) {
    const int64_t n = std::min<int64_t>(int64_t(mine.size()), head - pos);
    if (!ReadAllAt(fd, mine.data(), n, pos) || !ReadAllAt(copy, theirs.data(), n, pos) ||
        std::memcmp(mine.data(), theirs.data(), size_t(n)) != 0)
      return false;
    pos += n;
  }
  return true;
}

// Settles the write-back the mark of the file open as `fd` (locked exclusively, reached as `name`)
// tells of, where no journal entry does (its entry is gone: the journal cleaned or aged out,
// another /var/tmp, or settled through a copy of the volume that has the same file and copy): the
// file is left as it is and unmarked when it is whole, in the state before the write-back or after
// it. Else the write-back is finished from its copy beside the file, which the mark proves whole;
// a file that cannot be as the write-back left it stays as it is and the copy is kept for the user
// (Kept, `keptCopy`). Without the copy it is not read as whole (Unfinished) and every copy stays.
TPendingWriteBack SettleFileMark(int fd, const struct stat& st, const std::string& name, String* keptCopy) {
  TFileMark m;
  std::vector<uint64_t> hashes;
  if (!ReadFileMark(fd, m) || !HashBlocks(fd, st.st_size, hashes)) return TPendingWriteBack::Unfinished;
  const uint64_t root = RootOf(hashes);
  const TJournal times = [&] {
    TJournal j;
    j.KeepTime = m.KeepTime;
    j.ModSec = m.ModSec;
    j.ModNsec = m.ModNsec;
    return j;
  }();
  if (st.st_size == m.NewSize && root == m.NewRoot) {
    SetModTime(fd, times);
    if (::fsync(fd) != 0) return TPendingWriteBack::Unfinished;
    // Its copy, where a kill left it beside the whole file, has served; the mark last (as below).
    const uint64_t fs = FsIdentity(fd, st.st_dev);
    std::string copyPath;
    const int copy = MarkedCopyBeside(name, st, fs, m, copyPath);
    if (copy >= 0) {
      TCloser copyCloser{copy};
      RemoveCopy(copyPath, copy);
    }
    // One kept in the journal folder for the copies of the volume goes once the file on the device
    // its save wrote on is whole.
    bool saved = false, proven = false;
    TJournal proof;
    const int kept = KeptCopyFor(st, DeviceOf(fd, st.st_dev), fs, m, copyPath, saved, proof, proven);
    if (kept >= 0) {
      TCloser keptCloser{kept};
      if (saved) RemoveKept(copyPath, kept);
    }
    ::fremovexattr(fd, kWriteBackMarkName);
    return TPendingWriteBack::Finished;
  }
  if (st.st_size == m.OldSize && root == m.OldRoot) {
    ::fremovexattr(fd, kWriteBackMarkName);
    return TPendingWriteBack::Undone;
  }
  // From its copy beside the file, else from the one the journal folder keeps for every copy of
  // its volume (which stays for the others unless this is the file its save wrote).
  const uint64_t fs = FsIdentity(fd, st.st_dev);
  std::string copyPath;
  bool shared = false, saved = false, proven = false;
  TJournal proof;
  int copy = MarkedCopyBeside(name, st, fs, m, copyPath);
  if (copy < 0) shared = (copy = KeptCopyFor(st, DeviceOf(fd, st.st_dev), fs, m, copyPath, saved, proof, proven)) >= 0;
  if (copy < 0) return TPendingWriteBack::Unfinished;
  TCloser copyCloser{copy};
  // With the entry's proof (kept beside a copy kept for the copies of the volume) every block is
  // told; without it, only what MayBeBetween can. A copy kept for the copies of the volume whose
  // proof is gone or damaged (another program cut or removed it) does not tell a file of the
  // original's length from one another program edited past its first block: it is not written.
  const TState state = proven                                 ? StateOf(fd, st.st_size, proof, copy)
                       : shared && st.st_size == m.OldSize ? TState::Other
                                                              : TState::Between;
  if (state == TState::Unreadable) return TPendingWriteBack::Unfinished;
  if (state != TState::Between || !MayBeBetween(fd, st.st_size, m, copy)) {
    const std::string kept =
        shared && !saved ? copyPath : KeepCopy(copyPath, copy, name, FolderOf(ResolveTarget(name)));
    if (keptCopy) *keptCopy = FromUtf8(kept);
    ::fremovexattr(fd, kWriteBackMarkName);
    return TPendingWriteBack::Kept;
  }
  bool own = false;
  const int w = WritableHandle(fd, name, st, own);
  if (w < 0) return TPendingWriteBack::Unfinished;
  TCloser writerCloser{own ? w : -1};
  bool started = false;
  if (CopyContentInto(copy, w, off_t(m.NewSize), st.st_size, started, Step) != 0)
    return TPendingWriteBack::Unfinished;
  SetModTime(w, times);
  // The copy goes once the file holds its content, synced; the mark last (a kill in between leaves
  // a marked file that proves itself whole).
  if (!shared) {
    RemoveCopy(copyPath, copy);
  } else if (saved) {
    RemoveKept(copyPath, copy);
  }
  ::fremovexattr(fd, kWriteBackMarkName);
  return TPendingWriteBack::Finished;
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
  // before its entry was complete). An entry that settled the file but could not go keeps the mark
  // with it.
  if (FileMarked(fd)) {
    if (::fstat(fd, &st) != 0) return TPendingWriteBack::Unfinished;
    if (result != TPendingWriteBack::None && PendingFor(st, KeyOf(fd, st))) return result;
    const TPendingWriteBack marked = SettleFileMark(fd, st, name, keptCopy);
    if (marked == TPendingWriteBack::Unfinished || marked == TPendingWriteBack::Kept) return marked;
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

}  // namespace replace

TPendingWriteBack FinishPendingWriteBack(std::u16string_view originalName, int lockedOriginal, String* keptCopy) {
  try {
    return SettlePending(FileNameToOS(originalName), lockedOriginal, keptCopy);
  } catch (const std::bad_alloc&) {
    return TPendingWriteBack::Unfinished;
  }
}

}  // namespace rtl
