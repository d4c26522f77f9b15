// The parts of the safe file replace (platform/rtl/SafeReplace.hpp), each in a unit of its own:
// the copy and its mark (SafeReplaceCopy.cpp), the write-back journal and the file's own mark
// (WriteBackJournal.cpp), the settling of a write-back a kill interrupted (WriteBackSettle.cpp) and
// the clean-up of what killed saves left (LeftoverSweep.cpp). The order of the writes of a save and
// of a write-back is decided in one place, TSafeFileReplace (SafeReplace.cpp). For those units only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/SafeReplace.hpp"

namespace rtl::replace {

// Calls the test hook (TSafeFileReplace::FaultHook) before a step.
void Step(const char* name);

// The mark a copy of ours carries from its creation: an extended attribute naming the original
// (its journal entry's name). The clean-up removes no file without it; the original never keeps it
// (it is never copied from the original, and is taken off the copy once it took the original's
// name). An earlier version's copies name the original's device and inode ("<device>:<inode>").
inline constexpr char kMarkName[] = "user.ardune.copy";

inline constexpr char kMarkPrefix[] = "ardune copy of ";

// The mark a file carries while a write-back into it is under way: set (and synced) before the
// first byte of the file changes, taken off once its journal entry is gone. It names the
// write-back (a random nonce its journal entry repeats) and proves the file's two whole states
// (size and a hash over its block hashes, before and after), so that a file whose entry is gone
// (the journal cleaned or aged out, another /var/tmp) is still known to be half-written, and an
// entry is settled only against the file it marked (not a copy of the volume made before).
inline constexpr char kWriteBackMarkName[] = "user.ardune.writeback";

// What a write-back's copy in the journal folder carries once it finished a file that may be one
// of several copies of a volume that cannot be told apart (no medium the kernel tells, and another
// device than the save wrote on): the entry's name and that device ("<entry> <device>"). That copy
// is no leftover: it stays for the other copies of the volume, each of which its own mark proves
// against it, and goes once it served a file on the device the save wrote on (or when the system's
// clean-up of /var/tmp takes it).
inline constexpr char kKeptName[] = "user.ardune.kept";

// What the proof kept beside such a copy is named by: "<copy>.proof" (the entry it was).
inline constexpr char kProofSuffix[] = ".proof";

struct TFileMark {
  std::string Nonce;
  int64_t OldSize = 0, NewSize = 0;
  uint64_t OldRoot = 0, NewRoot = 0;
  bool KeepTime = false;
  int64_t ModSec = 0, ModNsec = 0;
};

struct TCloser {
  int Fd;
  ~TCloser() {
    if (Fd >= 0) ::close(Fd);
  }
};

// How often a journal folder that other write-backs of the user keep removing is made again.
inline constexpr int kFolderAttempts = 10;

// A place an entry may be in: the journal folder, or one an earlier version used.
struct TPlace {
  std::string Folder;
  bool Legacy = false;
};

// What the file of `st` (open as `fd`) is named in the journal.
struct TFileKey {
  uint64_t Fs = 0, Ino = 0;
};

// ---------------------------------------------------------------------------------------------
// What proves a file is as a write-back left it: a hash of every 4 KB block (the unit a killed
// write leaves whole or untouched) of the original and of the copy.

inline constexpr int64_t kProofBlock = 4096;

// ---------------------------------------------------------------------------------------------
// A journal entry: what is being written back into which file, from which copy, and what proves
// either of them.

struct TJournal {
  bool Legacy = false;  // an earlier version's: its file and copy named by device and inode
  uint64_t Fs = 0, Ino = 0;  // the original's file system (its device for an earlier version's) and inode
  uint64_t Dev = 0;          // the original's device when the write-back began
  uint64_t Medium = 0;       // what that device reads (MediumOf), 0 when not known
  bool HasMedium = false;    // the entry tells Medium (an earlier version's tells none)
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

// The largest file an entry proves (it then holds 32 MB of hashes per side): no write-back writes
// a larger one (TSafeFileReplace::WriteBackLimit).
inline constexpr int64_t kMaxProofSize = int64_t(16) << 30;

// The largest journal entry of ours: the hashes of both sides at that size, two paths and its head.
inline constexpr int64_t kMaxEntrySize = 2 * (kMaxProofSize / kProofBlock + 1) * 8 + 2 * PATH_MAX + 1024;

// Where the file stands against its journal entry.
enum class TState { Original, Copy, Between, Other, Unreadable };

// SafeReplaceCopy.cpp: the copy, where and how it is made, the identity it gets, its mark, and
// the copies handed out by name (see TSafeFileReplace::TempFileName).
std::string RandomSuffix();
std::string ResolveTarget(const std::string& name);
std::string FolderOf(const std::string& path);
void SyncFolderOf(const std::string& path);
std::string BaseNameOf(const std::string& path);
std::string MarkValue(uint64_t fs, uint64_t ino);
std::string LegacyMarkValue(uint64_t dev, uint64_t ino);
std::string EntryOfMark(const std::string& mark, bool& legacy);
bool HasMark(int fd, const std::string& expected);
std::vector<std::string> AttributeNames(const std::function<ssize_t(char*, size_t)>& list);
bool CopyExtendedAttributes(const std::string& original, int fd);
bool CopyIdentity(const std::string& original, const struct stat& st, int fd);
bool IsAnyTemporaryName(const std::string& entry);
std::string OwnSuffix(const std::string& mark);
bool HasOwnSuffix(const std::string& name, const std::string& mark);
bool Unmarkable(int fd);
int CreateExclusive(const std::string& stem, std::string& name, const std::string& mark = std::string());
int CreateUnnamed(const std::string& folder);
bool LinkUnnamed(int fd, const std::string& stem, std::string& name, const std::string& mark = std::string());
void SyncFolder(const std::string& dir);
void HandOutNamedCopy(const std::string& path, const std::string& mark);
std::string MarkOfNamedCopy(const std::string& path);
void NoteRebuiltCopy(const std::string& path, int fd);
int TakeBackNamedCopy(const std::string& path);
bool NamesFile(const std::string& path, int fd);
bool MarkedOrUnmarkable(int fd, const std::string& mark);
bool SameStem(const std::string& name, const std::string& own);

// WriteBackJournal.cpp: what names a file (its file system and inode), the journal's places, the
// file's own mark, the proof (block hashes), an entry, and the write of the content back.
uint64_t Tagged(const char* tag, const void* data, size_t n);
uint64_t FsIdentityFrom(const struct statfs& sf, dev_t dev, int fd);
uint64_t FsIdentity(int fd, dev_t dev);
uint64_t FsIdentityOfPath(const std::string& path, dev_t dev);
uint64_t MediumOf(int fd, dev_t dev);
uint64_t EarlierMediumOf(dev_t dev);
uint64_t DeviceOf(int fd, dev_t dev);
uint64_t DeviceOfPath(const std::string& path, dev_t dev);
std::string JournalEntryName(uint64_t fs, uint64_t ino);
std::string LegacyEntryName(uint64_t dev, uint64_t ino);
uint64_t RootOf(const std::vector<uint64_t>& hashes);
std::string NewNonce();
std::string EncodeFileMark(const TFileMark& m);
bool FileMarked(int fd);
bool FileMarkedAt(const std::string& path);
bool ReadFileMark(int fd, TFileMark& m);
std::string NonceOfFileMark(int fd);
bool PrivateFolder(const std::string& path, bool make);
void ResolveJournalFolders();
void ForgetJournalFolder();
void ResolveOnce();
const char* JournalFolder();
std::vector<TPlace> JournalPlaces();
TFileKey KeyOf(int fd, const struct stat& st);
std::string EntryIn(const TPlace& place, const TFileKey& key, const struct stat& st);
bool IsEntryName(const std::string& name);
bool PendingFor(const struct stat& st, const TFileKey& key);
std::string BirthOf(int fd);
bool ReadAllAt(int fd, uint8_t* p, int64_t n, int64_t offset);
bool HashBlocks(int fd, int64_t size, std::vector<uint64_t>& out);
bool HashRange(int fd, int64_t from, int64_t to, uint64_t& hash);
bool HashMissingBlocks(int fd, int64_t size, const std::function<bool(size_t, uint64_t&)>& known,
                       std::vector<uint64_t>& out);
void PutHashes(std::string& out, const std::vector<uint64_t>& hashes);
std::string EncodeJournal(const TJournal& j);
bool DecodeJournal(const std::string& text, TJournal& j);
bool WriteAllAt(int fd, const char* data, size_t n, off_t offset);
int CopyContentInto(int from, int to, off_t newSize, off_t oldSize, bool& started,
                    const std::function<void(const char*)>& step);
bool BeginEntry(const std::string& folder, const std::string& entry);
void RemoveEmptyEntry(const std::string& entry);
bool EndEntry(const std::string& folder, const std::string& entry);

// LeftoverSweep.cpp: what killed saves left beside the file and in the journal folder.
bool HeldByNoOne(int fd, bool& leased);
bool RemoveIfLitter(const std::string& path, const std::string& mark, std::string* markOf = nullptr);
void SweepJournal(const std::string& folder);
void RemoveCopiesBeside(const std::string& name, const struct stat& st, uint64_t fs);

// WriteBackSettle.cpp: settling a write-back a kill interrupted.
int WritableHandle(int fd, const std::string& name, const struct stat& st, bool& own);
std::string KeepCopy(const std::string& copy, int copyFd, const std::string& originalName, const std::string& beside);
TState StateOf(int fd, int64_t size, const TJournal& j, int copy);
std::string MarkOf(const TJournal& j);
int OpenCopy(const TJournal& j, const std::string& originalName, dev_t fileDev, std::string& path, bool& ownName);
bool CopyIntact(int fd, const TJournal& j);
void ReleaseCopy(const std::string& path, int fd, const TJournal& j, bool ownName, bool keep);
void SetModTime(int fd, const TJournal& j);
TPendingWriteBack SettleEntry(int fd, const struct stat& st, const TFileKey& key, const TPlace& place,
                              const std::string& name, String* keptCopy);
int MarkedCopyBeside(const std::string& name, const struct stat& st, uint64_t fs, const TFileMark& m,
                     std::string& path);
bool MayBeBetween(int fd, int64_t size, const TFileMark& m, int copy);
TPendingWriteBack SettleFileMark(int fd, const struct stat& st, const std::string& name, String* keptCopy);
TPendingWriteBack SettleEntries(int fd, struct stat st, const std::string& name, String* keptCopy);
TPendingWriteBack SettlePending(const std::string& name, int lockedOriginal, String* keptCopy);

}  // namespace rtl::replace
