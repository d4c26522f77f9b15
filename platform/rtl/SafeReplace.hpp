// Rebuilding a file without ever putting the original at risk, and without changing what the file
// is: its inode's other names, owner, group, mode and extended attributes (the POSIX ACL among
// them) stay as they were.
//
// The new content is written to a temporary file made beside the original: unnamed (O_TMPFILE)
// until Commit() links it under a unique name just before the rename, or, where the file system
// cannot make one, created exclusively under "<original><hint>.<random>" (never following a link,
// never reusing an existing name) and locked while in use. It gets the original's owner, group,
// mode and extended attributes. Commit() syncs it and renames it over the original in one step;
// until then the original is untouched, and if anything fails or Commit() is never called the
// temporary file is gone. A save killed meanwhile leaves nothing, or a named copy that the next save
// of that file removes (RemoveLeftoverTemporaries).
//
// Where the new file could not be the same file, Commit() writes the content back into the
// original instead (the same inode): when the original has other hard links, when its owner, group,
// mode or an extended attribute cannot be given to the new file (a group member saving somebody
// else's file), and when no temporary file can be made beside it (a folder the user may not write;
// the temporary copy is then made in the user's journal folder, see WriteBackJournalFolder). The
// write-back holds the library's lock on the original (the caller's handle, or its own) and works
// like a database's journal. Before the first byte of the original changes, the user's journal
// folder holds an entry named after the original's device and inode that proves what the
// write-back may find there later: the original's size, modification time and a hash of each of
// its 4 KB blocks, and the complete copy's name, device, inode, size and block hashes (the copy
// synced and named). The original itself is marked (an extended attribute naming the write-back
// and proving its two whole states) before its first byte changes, and unmarked after the entry
// went, so that a file whose entry is lost is still known for what it is. Room is reserved without
// changing the original's size (a full disk is found there and the original is left as it was),
// then it is written, cut and synced, and only then do the copy, the entry and the mark go. A write-back that fails or is killed half-way is settled by the next
// load or save of the file (FinishPendingWriteBack).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/Classes.hpp"

namespace rtl {

class TOriginalBlocks;

class TSafeFileReplace {
public:
  // `originalName` is the file to replace (it need not exist yet: then the new file is created with
  // mode 0666 less the umask). `nameHint` is appended to the temporary name, which is
  // "<original><nameHint>.<random>", so a format's habitual temporary suffix stays recognisable
  // while no existing file is ever opened or overwritten. Raises EFOpenError when the original exists
  // but is no regular file (a device, a FIFO, a socket, a folder) or may not be written
  // (`FileIsReadOnly`), EFCreateError when no temporary file can be created.
  //
  // `lockedOriginal`, when given, is the caller's open handle of the original (a TFileStream): its
  // lock is made exclusive at once (EFOpenError when another process holds one too), and it must
  // stay open until Commit() returns, so that no other saver or reader gets in between the caller's
  // first read and the last write. Without it, a write-back takes the lock itself (EFOpenError
  // when the file is in use), and a caller that holds the original open with a lock must pass it.
  //
  // `keepFile`: the original itself (its inode) takes the new content, whatever its links: Commit()
  // always writes back. For a caller whose open handle must show the result (a save through a
  // stream over the file); EFOpenError when the original does not exist.
  explicit TSafeFileReplace(std::u16string_view originalName, std::u16string_view nameHint = u".tmp",
                            THandleStream* lockedOriginal = nullptr, bool keepFile = false);
  ~TSafeFileReplace();
  TSafeFileReplace(const TSafeFileReplace&) = delete;
  TSafeFileReplace& operator=(const TSafeFileReplace&) = delete;

  // The temporary file, open for reading and writing, positioned at 0.
  THandleStream& Stream() { return *FStream; }
  // The temporary file's name. The file has none until it is asked for, or until Commit() gives it
  // one just before the rename (where the file system makes unnamed files): a save killed before
  // then leaves nothing behind. A named one carries "<original><nameHint>.<random>", which the next
  // save of the original removes when no save holds it any more. A caller may work on it by name,
  // and rebuild it through a TSafeFileReplace of its own: that one marks its new file as this copy
  // and hands it over, held open. Commit() then takes only this copy or that file, and only while
  // the name still holds it (owned by the user, one name, our mark): another file under the name
  // (one another user renamed over it) is refused, never written into the original.
  const String& TempFileName();
  const String& TargetFileName() const { return FTarget; }

  // Keep the original's modification time on the new file.
  bool PreserveModTime = false;

  // Flushes, syncs and renames the temporary file over the original, then syncs the folder (or
  // writes the content back into the original, see above). Raises EWriteError (flush, sync or the
  // extension of the original failed), EFOpenError (the original cannot be opened for the
  // write-back) or EInOutError (rename failed); the original is then unchanged and the temporary
  // file is gone. Only a write-back that failed after it began to overwrite the original raises
  // EWriteError with the temporary file kept (KeptTempFileName()).
  void Commit();
  // Drops the temporary file; the original stays as it was.
  void Abandon();
  bool Committed() const { return FCommitted; }
  // True when Commit() will write the content back into the original rather than rename.
  bool WritesBack() const { return FWriteBack; }
  // The complete new content left behind by a write-back that failed half-way (else empty).
  const String& KeptTempFileName() const { return FKeptName; }

  // For tests: called before each step ("create", "sync", "rename"; for a write-back "journal" before
  // its entry is begun, "entry" before the complete entry is written (an unnamed copy gets its name
  // only once that entry is in place), "entry rename" before the synced entry takes its name,
  // "extend" before the original grows, "writeback" after the first block reached it and "forget"
  // once the content is synced) with its name; a hook that throws makes that step fail.
  static std::function<void(const char* step)> FaultHook;
  // For tests: false makes every copy named from its creation, as on a file system that cannot make
  // unnamed files.
  static bool UnnamedCopies;
  // The largest file a write-back writes (its journal entry proves at most 16 GiB): a save that
  // would write back a larger original is refused before anything is written (EWriteError from the
  // constructor), one whose new content grows past it when its copy does. Tests lower it.
  static int64_t WriteBackLimit;

private:
  void WriteBack();
  void TakeNamedCopy();
  void DropCopy();

  String FTarget;
  String FKeptName;
  int FLocked = -1;  // the caller's handle of the original, locked exclusively
  bool FWriteBack = false;
  bool FTempElsewhere = false;  // the temporary file is not beside the original
  std::string FJournalFolder;   // the user's journal folder it was made in instead
  std::string FPlaceholder;     // the journal entry begun before a copy was named there
  String FTempName;
  bool FNameGiven = false;  // the caller asked for the copy's name (and may rebuild it by name)
  std::shared_ptr<TOriginalBlocks> FOriginalBlocks;  // the original's blocks as the save reads them
  std::string FMark;      // the mark naming the original, empty for a new file
  std::string FCopyMark;  // the mark the copy carries: FMark, or that of the copy this one rebuilds
  bool FRebuildsCopy = false;  // the original is a copy another save handed out by name
  std::string FHandedOut;      // the copy's name as handed out (TempFileName), while it is
  int64_t FOriginalOwner = -1;  // the original's owner, which its copy gets where it can
  std::string FStem;  // the temporary file's name less its random part
  std::unique_ptr<THandleStream> FStream;
  bool FCommitted = false;
  std::optional<TFileTime> FOriginalTime;
};

// The name the file open as `file` has now (found through the handle, whatever name it was opened
// by), or "" when it has none (removed, or never named) or that name now shows another file.
String NameOfOpenFile(const THandleStream& file);

// Watches, while it lives, what is read of the original through the caller's locked handle
// `lockedOriginal` from now on: a TSafeFileReplace made later over the same handle that writes back
// takes the original's block hashes from those reads too (a save through a view reads the file
// before it knows that it will rebuild it). They prove the original only while it is as it was
// when the watching began (else it is read again).
class TWatchedOriginalReads {
public:
  explicit TWatchedOriginalReads(THandleStream& lockedOriginal);
  ~TWatchedOriginalReads();
  TWatchedOriginalReads(const TWatchedOriginalReads&) = delete;
  TWatchedOriginalReads& operator=(const TWatchedOriginalReads&) = delete;

private:
  std::shared_ptr<TOriginalBlocks> FBlocks;
};

// Convenience: build the replacement with `writer` and commit it. Returns false (original intact) if
// the writer or the commit raised.
// `lockedOriginal` as for TSafeFileReplace.
bool SafeReplaceFile(std::u16string_view originalName, const std::function<void(TStream&)>& writer,
                     std::u16string_view nameHint = u".tmp", bool preserveModTime = false,
                     THandleStream* lockedOriginal = nullptr);

// Removes the temporary files that saves of `originalName` left behind when they were killed (the
// caller holds the original's lock, so no save of it is running; TSafeFileReplace calls it when
// given the caller's locked handle, and the save through the view does): files beside it named
// "<original><hint>.<random>" (the hints ".tmp", ".rest.tmp" and "~"), owned by the caller, with
// one link, that carry the mark every copy gets when it is made (an extended attribute naming the
// original's device and inode) and that no one holds open. No other file is touched: a file of that
// name another program or the user made has no mark. A copy made for another name of the same
// inode goes too; nothing goes while a journal entry names the original (its write-back may still
// need its copy). What killed write-backs of any file left in the journal folder goes as well, and
// the folder once empty.
void RemoveLeftoverTemporaries(std::u16string_view originalName);

// What FinishPendingWriteBack found and did.
enum class TPendingWriteBack {
  None,       // no write-back of the file was pending
  Cleared,    // one had not begun to change the file when it stopped: what it left (its copy, a
              // partial journal entry) went
  Undone,     // the file is the original as the write-back found it: the copy and the entry went
  Finished,   // the file was the copy up to some byte and the original after it: it holds the new
              // content now, whole, and the copy and the entry went (for both: a copy someone
              // changed or renamed meanwhile stays where it is, without our mark)
  Kept,       // the file is neither (another program's edit, a restored backup, another file that got
              // the inode), or the entry proves nothing (of the earlier kind, damaged or edited): the
              // file was left as it is, the entry went and the new content (for an entry that proves
              // nothing: every copy of ours made for the file, beside it or in the journal folder) is
              // kept beside it as "<name>.unfinished-save<.ext>" (`keptCopy`: the first of them)
  Busy,       // another process holds the file (or it was replaced meanwhile): nothing was done
  Unfinished  // the file is half-written but the copy cannot be found or read, or the file cannot be
              // written, or the file carries a write-back's mark and no entry proves it while it is
              // in neither of the states the mark proves: nothing was done, the entry, the mark and
              // every copy stay
};

// Settles a write-back into `originalName` that was interrupted (the process killed, the machine
// stopped) from its journal entry: it is finished only when the file is provably as the write-back
// left it, and anything else is left untouched (see TPendingWriteBack). An entry is settled only
// against the file its write-back marked: a file without that mark (a copy of the volume made
// before the save) settles nothing, except on the volume the entry names, where it is another file
// on the inode. A marked file no entry proves (its journal lost) is left unmarked when it is whole
// (its state before the write-back or after it), else never read as whole. Runs under the lock every
// saver takes (`lockedOriginal`, the caller's handle locked exclusively, or its own); a file
// another process holds is left alone. Every load and save of a file calls it first.
TPendingWriteBack FinishPendingWriteBack(std::u16string_view originalName, int lockedOriginal = -1,
                                         String* keptCopy = nullptr);

// Whether a journal entry names the file open as `fd`, or the file carries the mark of a write-back:
// a look at its file system's identity, one stat and one look at its attributes, the only cost a
// load of a file without one pays (it asks with the file it holds open under
// its shared lock). Entries an earlier version of the library left in its places (below the home
// folder, or in /tmp) count too, where those places were there when the process first looked.
bool WriteBackPending(int fd);

// The user's journal folder: "/var/tmp/ardune-writeback-<uid>", the same for every process of the
// user (whatever its environment, whether the home folder is mounted, before and after a reboot:
// /var/tmp is kept across reboots). Made (mode 0700) by the first write-back that needs it and
// removed again once empty; a folder of that name that is not the user's own (another user's, a
// link, one others may write) is never used: write-backs are then refused. Entries are named after
// the file's file system (its own identity where it keeps one, which stays when the volume comes
// back under another device number) and inode. Resolved once per process (again in a forked child).
std::string WriteBackJournalFolder();
// The journal entry that would name the file `fileName` (whether there is one or not).
std::string WriteBackEntryOf(std::u16string_view fileName);
// For tests: the places the journal lives in, in place of the system's: `varTmp` for /var/tmp (the
// journal folder is "<varTmp>/ardune-writeback-<uid>"), and, for the entries an earlier version
// left, `tmp` for /tmp and `home` for the user's home folder ("" for the system's again).
void SetJournalPlacesForTests(const std::string& varTmp, const std::string& tmp, const std::string& home);
// For tests: every journal place below `home` (as TJournalHomeForTests; "" for the system's again).
void SetJournalHomeForTests(const std::string& home);
// For tests: every journal place below `home` while this object lives (the journal folder
// "<home>/ardune-writeback-<uid>", the earlier version's "<home>/.local/state/ardune/writeback"
// and "<home>/tmp/ardune-writeback-<uid>"), then as the process has them.
class TJournalHomeForTests {
public:
  explicit TJournalHomeForTests(const std::string& home) { SetJournalPlacesForTests(home, home + "/tmp", home); }
  ~TJournalHomeForTests() { SetJournalPlacesForTests("", "", ""); }
  TJournalHomeForTests(const TJournalHomeForTests&) = delete;
  TJournalHomeForTests& operator=(const TJournalHomeForTests&) = delete;
};
// For tests: the journal places given while this object lives, then as the process has them.
class TJournalPlacesForTests {
public:
  TJournalPlacesForTests(const std::string& varTmp, const std::string& tmp, const std::string& home) {
    SetJournalPlacesForTests(varTmp, tmp, home);
  }
  ~TJournalPlacesForTests() { SetJournalPlacesForTests("", "", ""); }
  TJournalPlacesForTests(const TJournalPlacesForTests&) = delete;
  TJournalPlacesForTests& operator=(const TJournalPlacesForTests&) = delete;
};

}  // namespace rtl
