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

#include "platform/rtl/SafeReplaceParts.hpp"

namespace rtl {

using namespace replace;

namespace detail {
std::atomic<int> gReadWatchers{0};

}  // namespace detail

std::function<void(const char*)> TSafeFileReplace::FaultHook;
bool TSafeFileReplace::UnnamedCopies = true;
int64_t TSafeFileReplace::WriteBackLimit = int64_t(16) << 30;

namespace replace {

void Step(const char* name) {
  if (TSafeFileReplace::FaultHook) TSafeFileReplace::FaultHook(name);
}

}  // namespace replace

// ---------------------------------------------------------------------------------------------
// The block hashes a write-back's entry needs, taken in the passes a save makes anyway: the
// original's from the bytes the save reads of it to make its copy, the copy's from the bytes the
// save writes into it. Only what was not seen (or was written again out of order) is read again.

// The original's blocks, from every read through the caller's handle of it (ReadWatch). They prove
// the file only while it is as it was when the watching began: the write-back takes them when its
// size, modification and change times are the same then, and the change time lay far enough back
// at the start for any later change to show in it (the clock file times are taken from had moved
// on since; by two seconds where the file system keeps whole seconds). Else it reads the file.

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

}  // namespace

String NameOfOpenFile(const THandleStream& file) {
  // The kernel's own name of the handle's file (for a removed one, a name that no longer holds it).
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(file.Handle())).c_str(), buf, sizeof buf - 1);
  const std::string name = n > 0 ? std::string(buf, size_t(n)) : std::string();
  struct stat st, fst;
  if (::fstat(file.Handle(), &fst) != 0 || name.empty() || name[0] != '/' || ::stat(name.c_str(), &st) != 0 ||
      st.st_dev != fst.st_dev || st.st_ino != fst.st_ino || !S_ISREG(st.st_mode))
    return String();
  return FromUtf8(name);
}

TSafeFileReplace::TSafeFileReplace(std::u16string_view originalName, std::u16string_view nameHint,
                                   THandleStream* lockedOriginal, bool keepFile) {
  const std::string target = ResolveTarget(FileNameToOS(originalName));
  FTarget = FromUtf8(target);
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (keepFile && !exists)
    throw EFOpenError(u"Cannot open file \"" + FTarget + u"\" for writing. It does not exist");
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
    FOriginalOwner = int64_t(st.st_uid);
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
  if (tooLarge && (st.st_nlink > 1 || keepFile)) throw tooLargeError();
  // The copy has no name until it is complete (a save killed meanwhile leaves nothing behind);
  // where the file system cannot make an unnamed file, it gets a unique name at once, which the
  // next save of the original removes if this one never comes to its end.
  std::string candidate;
  FStem = target + hint;
  int fd = CreateUnnamed(FolderOf(target));
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOENT)) {
    fd = -1;
  } else if (fd < 0) {
    fd = CreateExclusive(FStem, candidate, FCopyMark);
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
          fd = CreateExclusive(FStem, candidate, FCopyMark);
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
      // Another name of the same inode would keep the old content after a rename (so would a
      // caller's handle that is to show the new one).
      if (st.st_nlink > 1 || keepFile || !CopyIdentity(target, st, fd)) FWriteBack = true;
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
    if (!LinkUnnamed(FStream->Handle(), FStem, name, FCopyMark))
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
  // The user's, or the original owner's (the identity a copy gets where it can be given).
  const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    (st.st_uid == ::geteuid() || int64_t(st.st_uid) == FOriginalOwner) && st.st_nlink == 1 &&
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
      if (!LinkUnnamed(FStream->Handle(), FStem, name, FCopyMark))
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
  // A copy named from its creation where no mark can be kept: its name would let the clean-up of
  // killed saves take it, and from the first byte written back on it may be the only whole new
  // content. It gets a name drawn for no file, the one the entry gives it, before that byte.
  const std::string ownName = !nameLater && Unmarkable(from) && HasOwnSuffix(BaseNameOf(copy), FCopyMark) ? copy : "";
  if (!ownName.empty()) copy = FStem + "." + RandomSuffix();
  std::string fresh;
  bool fileMarked = false;
  try {
    Step("entry");
    TJournal j;
    j.Fs = key.Fs;
    j.Ino = key.Ino;
    j.Dev = DeviceOf(to, ost.st_dev);
    j.Medium = MediumOf(to, ost.st_dev);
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
    const TFileMark fileMark{NewNonce(), oldSize, int64_t(newSize), RootOf(j.Old), RootOf(j.New),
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
    const std::string mark = MarkValue(key.Fs, key.Ino);
    if (!unnamed) jfd = CreateExclusive(entry + ".new", fresh, mark);
    if (jfd >= 0) ::fsetxattr(jfd, kMarkName, mark.data(), mark.size(), 0);
    // Held open until it has its name: no clean-up takes a file someone holds.
    TCloser entryCloser{jfd};
    bool ok = jfd >= 0 && WriteAllAt(jfd, text.data(), text.size(), 0) && ::fsync(jfd) == 0;
    if (ok && unnamed) ok = LinkUnnamed(jfd, entry + ".new", fresh, mark);
    if (ok) Step("entry rename");
    ok = ok && ::rename(fresh.c_str(), entry.c_str()) == 0;
    if (!ok) throw EWriteError(u"Cannot write the journal of \"" + FTarget + u"\"");
    fresh.clear();
    SyncFolder(folder);
    if (!ownName.empty()) {
      // Renamed (a kill before leaves it to be found by its inode); where the file system renames
      // nothing without replacing (NFS), a second name is made and the first one goes. Else it
      // keeps its name, which the settling takes for the copy's own as well.
      bool renamed = ::renameat2(AT_FDCWD, ownName.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) == 0;
      if (!renamed && (errno == EINVAL || errno == ENOSYS) && ::link(ownName.c_str(), copy.c_str()) == 0) {
        ::unlink(ownName.c_str());
        renamed = true;
      }
      if (renamed) {
        FTempName = FromUtf8(copy);
        SyncFolder(FolderOf(copy));
      } else {
        copy = ownName;
      }
    }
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
  const bool ended = EndEntry(folder, entry);
  // The mark last: a kill before it leaves a marked file that proves itself whole (its new state);
  // an entry that could not go keeps it too (the entry still names the file).
  if (fileMarked && ended) ::fremovexattr(to, kWriteBackMarkName);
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

TWatchedOriginalReads::TWatchedOriginalReads(THandleStream& lockedOriginal)
    : FBlocks(std::make_shared<TOriginalBlocks>(lockedOriginal.Handle())) {
  TOriginalBlocks::BeginEarly(FBlocks);
}

TWatchedOriginalReads::~TWatchedOriginalReads() { TOriginalBlocks::EndEarly(FBlocks); }

void detail::NoteReadWatched(int fd, int64_t offset, const void* data, int64_t count) {
  TOriginalBlocks::Note(fd, offset, static_cast<const uint8_t*>(data), count);
}

}  // namespace rtl
