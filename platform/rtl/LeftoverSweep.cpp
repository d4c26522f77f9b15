// What killed saves left behind: their copies beside the file and in the journal folder.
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

// Whether no one else holds the file open as `fd`: a write lease is taken (`leased`; the caller
// gives it up), else its lock, which a running save holds on its copy.
bool HeldByNoOne(int fd, bool& leased) {
  leased = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  return leased || (errno != EAGAIN && errno != EBUSY && ::flock(fd, LOCK_EX | LOCK_NB) == 0);
}

// ---------------------------------------------------------------------------------------------
// Leftovers: only a plain file of ours with no other name that carries our mark (the one naming
// `mark`'s original, or any of ours when `mark` is empty; on a file system that keeps no marks, a
// name drawn for it, see OwnSuffix) and that no one holds open. A write lease
// is granted only on a file no other open handle refers to, and it keeps anyone from opening it
// until the name is gone; where leases are not to be had, a file a running save holds is known by
// its lock. `markOf` receives the mark found.
bool RemoveIfLitter(const std::string& path, const std::string& mark, std::string* markOf) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  TCloser closer{fd};
  struct stat st, now;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) return false;
  char value[96];
  const ssize_t n = ::fgetxattr(fd, kMarkName, value, sizeof value);
  std::string found;
  if (n > 0) {
    found.assign(value, size_t(n));
  } else if (n < 0 && !mark.empty() && Unmarkable(fd) && HasOwnSuffix(BaseNameOf(path), mark)) {
    // Where no mark can be kept, a name drawn for `mark`'s original tells the file is ours.
    found = mark;
  } else {
    return false;
  }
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
    // The proof of a copy kept for the copies of a volume goes once that copy has gone (a kill
    // between the two).
    const size_t tail = sizeof kProofSuffix - 1;
    if (name.size() > tail && name.compare(name.size() - tail, tail, kProofSuffix) == 0) {
      struct stat pst, cst;
      if (::lstat((folder + "/" + name.substr(0, name.size() - tail)).c_str(), &cst) != 0 && errno == ENOENT &&
          ::lstat(path.c_str(), &pst) == 0 && S_ISREG(pst.st_mode) && pst.st_uid == ::geteuid() && pst.st_nlink == 1)
        ::unlink(path.c_str());
      continue;
    }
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

}  // namespace replace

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

}  // namespace rtl
