// What a load saw of a file, carried by every object that holds what it loaded and by every copy
// made of it, so that a save writes that object into the file only when the load read the file
// whole and the bytes it read are still what the file holds: a load that met a lock or a read error
// does not know the file's tags, and one that another program overtook would write that program's
// changes back to what they were.
//
// The check compares bytes, not times: a load records every stretch it read (offset, length and a
// 64-bit hash of the bytes); a save compares them with the file once it holds it. While the file's
// change time (which no program can set) is still the one the load saw, nothing changed and
// nothing is read again; only a moved change time (a touch, a chmod, a new link or attribute, or a
// write) makes the save read those stretches again. After the object's own save the record is what
// a load of the saved content would have recorded (Restamp), so the same holds for its next save.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/SysUtils.hpp"

namespace rtl {

class TCachedReadStream;
class TStream;

class TLoadGuard {
public:
  enum TVerdict {
    lgAdmit,         // the save may go on
    lgNotReadWhole,  // the load could not read the file whole (Failure() tells the code)
    lgHeld,          // another holds the file: try again later
    lgChanged,       // another program changed the bytes the load read
  };

  // No load recorded: every save is admitted.
  bool Empty() const { return !FRecord; }
  // Whether both guards hold the same record (one was copied from the other since its last load).
  bool SameRecordAs(const TLoadGuard& other) const { return FRecord == other.FRecord; }
  void Clear() { FRecord.reset(); }

  // A load that could not read `fileName` whole answers `code` (5 for a lock, a file that cannot be
  // opened or a read error); a save into that file is refused with it.
  void Fail(const String& fileName, int code);
  // Recording a load of `fileName` open as `st` and read through `file`: every stretch `file` reads
  // until EndLoad is recorded. EndLoad turns a read error the stream met into a failure (5).
  void BeginLoad(const String& fileName, const struct stat& st, TCachedReadStream& file);
  void EndLoad(TCachedReadStream& file);
  // As EndLoad, for a load that read one format of a file whose other formats an earlier load of
  // the same object read: the earlier record goes on guarding them. Still true of the file, it is
  // joined to this one; a failure, or bytes another program changed since, stay as they were and
  // refuse the saves (the earlier formats are not known as the file now holds them).
  void EndLoadKeepingEarlier(TCachedReadStream& file);
  // The load that just ended did not read the file whole after all (pictures it left unread):
  // saves into that file are refused with `code`.
  void Failed(int code);
  // Recording a load from a block of memory, which is known by its bytes alone: its size and a hash
  // of the whole block. No file is named by it.
  void LoadBlock(const void* data, int64_t size);
  // Whether `content`, a copy of a file in memory (no file is named), shows what the load read: the
  // same size and the same bytes at every stretch the load read (the whole block, for a block).
  // Such a copy is the source loaded as far as any save can tell.
  bool ShowsLoaded(TStream& content) const;
  // The code a save into `target` is refused with because the load did not read it whole; 0 when
  // there is none.
  int FailureFor(const String& target) const;
  // The code of a load that did not read the file whole; 0 after one that did.
  int Failure() const { return FRecord ? FRecord->Failure : 0; }
  // Whether `target` is the file loaded (the same device and inode, or the same name); after a load
  // from a block of memory, whether it holds the bytes the load read (the same size and bytes):
  // such a file is that source as far as any save can tell, as a copy of a file in memory is.
  bool Names(const String& target) const;

  // The verdict on a save into `target`: `st` is a stat of it taken while the save holds it and
  // `content` shows it from its start (a view with nothing written yet).
  TVerdict Check(const String& target, const struct stat& st, TStream& content) const;
  // The same for a saver that opens the file itself afterwards: the file is opened for a moment,
  // alone (lgHeld when another holds it), and checked.
  TVerdict Check(const String& target) const;

  // Whether another holds `target` (a lock of its own, shared or exclusive): a save would wait for
  // it, or write over what it is writing.
  static bool Held(const String& target);

  // A saver's answer: 0 to go on, else its own code for a file it cannot open (a load that did not
  // read the file whole, a file another holds, a file a killed save's write-back left half-written
  // that cannot be finished) or for a file changed since the load. A write-back into `target` that a
  // killed save left is settled first, whether this object loaded the file or not.
  int Refusal(const String& target, int cannotOpen, int changed) const;
  // The same for a save into a stream: a handle stream over a file whose write-back is still pending
  // (the caller holds it, so it cannot be settled now) is refused; otherwise only a handle stream
  // over the file loaded is checked (through that stream), and a memory stream that shows what a
  // load that could not read it whole read (ShowsLoaded) is refused; other streams are admitted.
  int Refusal(TStream& stream, int cannotOpen, int changed) const;
  // Settles a write-back into `target` that a killed save left (FinishPendingWriteBack); false when
  // the file stays half-written or another process holds it: nothing may be written into it now.
  static bool SettleBeforeSave(const String& target);

  // After this object's own save into `target`, the file loaded (the caller asked Names before the
  // save, which may have put a new file in its place): the file as it is now counts as the one
  // loaded. `saved` is what a load of the content the save left in the file recorded (the save's
  // view of it before it landed, its copy, or the file read again): a later save compares those
  // stretches whenever it runs, as the change time is the save's own and a change right after it
  // may share it, so only another program's change of those bytes (or of the size) refuses it. With
  // no such record (null, or one that failed) the bytes are not known, and a later check that finds
  // the change time moved refuses.
  void Restamp(const String& target, const TLoadGuard* saved = nullptr);
  // The same after a save into `stream`, a handle stream over the file loaded (IsOver); nothing
  // changes for any other stream.
  void Restamp(TStream& stream, const TLoadGuard* saved);
  // Whether `stream` is a handle stream over the file loaded.
  bool IsOver(TStream& stream) const;

private:
  struct TSpan {
    int64_t Offset;
    int64_t Count;
    uint64_t Hash;
  };
  struct TRecord {
    String FileName;
    bool Identified = false;  // device and inode known
    dev_t Device = 0;
    ino_t Inode = 0;
    int Failure = 0;
    int64_t Size = 0;
    timespec Changed{};
    // The change time may be shared by a later change (it moves in steps of the kernel's clock):
    // the stretches decide then, as when the change time moved.
    bool Recent = false;
    // Whether the stretches tell the content: false after a save that could not record what it wrote.
    bool Spans = true;
    std::vector<TSpan> Stretches;
  };
  // Shared by copies: a record is never changed once the load ended, only replaced.
  std::shared_ptr<const TRecord> FRecord;
  std::shared_ptr<TRecord> FLoading;  // while a load records
  // Sorts `stretches` by offset and drops those the others cover (all showing the same content).
  static void DropCovered(std::vector<TSpan>& stretches);
  static bool SameFile(const TRecord& r, const struct stat& st);
  // The record of the file `st` shows, named `name`, as a save left it (Restamp).
  void Restamp(const String& name, const struct stat& st, const TLoadGuard* saved);
  bool MatchesIdentity(const struct stat& st) const;
  // A load from a block of memory: no file is named, the bytes are.
  static bool IsBlock(const TRecord& r);
  // Whether every stretch of `r` holds the same bytes in `content` (read from its start).
  static bool SameStretches(const TRecord& r, TStream& content);
  // Whether the file `st` shows (named `target` when not empty; read through `content` when given)
  // is the file loaded. For a load from memory: whether it holds the bytes the load read.
  bool NamesFile(const struct stat& st, const String& target, TStream* content = nullptr) const;
  bool ShowsBlock(const struct stat& st, const String& target, TStream* content) const;
  // What ShowsBlock found of a file, while the file stays as it was then (the same identity, size,
  // change and modification times): a save asks several times.
  struct TBlockCache {
    std::shared_ptr<const TRecord> Record;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Changed{};
    timespec Modified{};
    bool Shows = false;
  };
  mutable TBlockCache FBlockCache;
  // The verdict on the file loaded, `st` and `content` showing it as the save holds it.
  TVerdict Verdict(const struct stat& st, TStream& content) const;
  static int Code(TVerdict verdict, int cannotOpen, int changed);
};

// A load by name of one format of a file: the file opened as the tag model opens it (with a shared
// lock, a writer waited for up to `waitMs`, a name that leads to no regular file refused) and read
// through a cache that records into `guard` what the reader reads, joined to what an earlier load
// read of it (EndLoadKeepingEarlier). A file that exists but cannot be opened, stays held or fails a
// read leaves `guard` refusing saves into it (5); a missing one leaves `guard` as it was.
class TGuardedFileLoad {
public:
  TGuardedFileLoad(TLoadGuard& guard, const String& fileName, int64_t waitMs);
  ~TGuardedFileLoad();
  TGuardedFileLoad(const TGuardedFileLoad&) = delete;
  TGuardedFileLoad& operator=(const TGuardedFileLoad&) = delete;

  // Null when the file could not be opened.
  TStream* Stream();
  // Ends the record: false when a read failed (what the reader got is not the file's content).
  bool End();
private:
  TLoadGuard& FGuard;
  std::unique_ptr<TCachedReadStream> FFile;
  bool FRecording = false;
};

}  // namespace rtl
