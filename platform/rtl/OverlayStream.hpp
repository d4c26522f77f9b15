// A file seen as it will be after a series of writes, before any of them reaches the file.
//
// TOverlayStream reads from an open file but keeps every write and size change in memory, so code
// that edits a stream in place can run against it and be checked whole first. What it holds can then
// be applied to the file in place (ApplyInPlace: the bytes it overwrites are kept, and put back when
// any step fails) or copied out whole into a new file (CopyTo).
//
// It holds at most `holdLimit` bytes of written data and reads at most `readLimit` bytes from the
// file; past either it raises EWriteError or EReadError and reports Overflowed() from then on. Code
// that moves the bulk of a large file (rewrites it from its start) thus stops early instead of
// reading the file into memory, and the caller takes another way.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "platform/rtl/Classes.hpp"

namespace rtl {

class TOverlayStream : public TStream {
public:
  TOverlayStream(THandleStream& file, int64_t holdLimit, int64_t readLimit);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override;

  // Moves what the stream shows from `at` on to `at + by` without reading or holding it. Towards
  // the end (by > 0) the bytes in between read as zeros until written: a tag at the start of a
  // large file can outgrow its room while the other writers go on working on the same view.
  // Towards the start (by < 0) the `-by` bytes in front of `at` are dropped: a tag at the start is
  // removed. The file is then copied out once (CopyTo). Once only: a second move raises EWriteError
  // and reports Overflowed(), as a stream that would hold too much does.
  void Shift(int64_t at, int64_t by);
  bool Shifted() const { return FShifted; }

  // A writer about to rewrite `count` bytes of what the stream shows (every page behind a header it
  // renumbers, say) says so first: when the stream could not hold them it overflows now
  // (EWriteError, Overflowed()), before the writer read them, so that the caller takes its other way
  // without a pass over the file spent here.
  void WillWrite(int64_t count);

  // A limit was passed; what the stream holds is then incomplete.
  bool Overflowed() const { return FOverflowed; }
  // The file's size when the stream was made.
  int64_t FileSize() const { return FFileSize; }
  // Something differs from the file: a write, or another size.
  bool Changed() const { return !FExtents.empty() || FSize != FFileSize; }
  // The content shown is the file's own, byte for byte (what was written equals what it covers).
  // Reads back only the ranges written, outside the read limit.
  bool MatchesFile();
  // The bytes written over the file's old length (not those appended past it).
  int64_t OverwrittenBytes() const;
  // The file gets shorter and bytes written reach its new end: the bytes in front of the cut change
  // as well as the length, which no single write can do (content moved down to the new end).
  bool RewritesShorterEnd() const;
  // The bytes written over the file's old length outside the stretch that reaches past its old end
  // (which ApplyInPlace writes in one call).
  int64_t OverwrittenOutsideTail() const;
  // The bytes held (written data, appended or not).
  int64_t HeldBytes() const { return FHeld; }
  // The most bytes any view of this process held at once so far (for tests: a save's memory).
  static int64_t LargestHeldInProcess();
  // Reads from now on are not counted against the read limit: once the writers are done, looking at
  // what the stream shows (as a load of the result would) must not stop the save.
  void EndReadLimit() { FReadLimit = INT64_MAX; }

  // The `bytes.size()` bytes at `position`, in the stretch written past the file's old end, are
  // written there as `bytes` first and as what the stream shows only once that stretch is on the
  // disk; the file is synced again before anything inside its old length is overwritten. So a new
  // container written behind the old one (a moov) first carries a type readers skip ("free"), turns
  // into the one they take only when it is whole, and the old one is given up last: a save killed
  // or cut by a power loss at any step leaves the old container or the new one to read, never
  // neither nor a cut one. False (and nothing kept) when the range is not inside that stretch.
  bool PublishAfterSync(int64_t position, const Bytes& bytes);

  // Writes the content as this stream shows it, from its start, into `out` (in large blocks).
  void CopyTo(TStream& out);

  // Makes the file hold what this stream shows, writing only what changed (not synced). A growth
  // is reserved first without changing the file's size, so that a full disk is found before any byte
  // of the file is overwritten and no reader sees zeros in the meantime. The stretch that reaches
  // past the old end is written in one call; the changes inside the old length follow from the end
  // towards the start (a container's size at its head last), and a shrinking file is cut last. The
  // bytes overwritten and cut off are kept in memory, and on any failure they are put back and the
  // old length restored before EWriteError is raised. Nothing may have written to the file meanwhile.
  void ApplyInPlace();

  // For tests: called before each step of ApplyInPlace ("reserve", "append" for the stretch past the
  // old end, "publish" for the bytes PublishAfterSync names, "overwrite" once per block inside it,
  // "truncate"); a hook that throws makes that step fail.
  static std::function<void(const char* step)> FaultHook;

private:
  void Hold(int64_t position, const uint8_t* data, int64_t count);
  void HoldZeros(int64_t from, int64_t to);
  void ReadFile(int64_t position, void* buffer, int64_t count);
  // Fills [position, position + count) of the view with what lies under the written blocks: the
  // file's bytes where it is still seen (through the move), zeros elsewhere.
  void ReadBase(int64_t position, uint8_t* out, int64_t count);
  // The file offset a view position shows when not written (-1: none, a moved gap).
  int64_t FileOffsetOf(int64_t position) const;
  void Overflow(bool writing);

  THandleStream& FFile;
  int64_t FHoldLimit;
  int64_t FReadLimit;
  int64_t FFileSize = 0;
  int64_t FKeep = 0;  // the file's bytes below this file offset are seen (a cut ends them)
  bool FShifted = false;
  int64_t FShiftAt = 0;  // view positions from FShiftAt + FShiftBy show the file's from FShiftAt
  int64_t FShiftBy = 0;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  int64_t FHeld = 0;
  int64_t FReadFromFile = 0;
  bool FOverflowed = false;
  std::map<int64_t, Bytes> FExtents;  // start -> data; never overlapping
  int64_t FPublishAt = -1;            // PublishAfterSync's position, -1: none
  Bytes FPublishFirst;                // what is written there first
};

}  // namespace rtl
