// A read-only stream that keeps what it has read: the tag readers of one file all look at the same
// regions (the head, the tail, a container's chunk headers), so one such stream handed to each of
// them reads every byte from the kernel at most once, and a seek costs nothing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/rtl/Classes.hpp"

namespace rtl {

class TCachedReadStream : public TStream {
public:
  // Reads fetch the aligned blocks around them and keep them; once this much is kept, what is
  // missing is read straight into the caller's buffer and not kept (a damaged size in a large file
  // must not double what a reader allocates).
  static constexpr int64_t BlockSize = 4096;
  static constexpr int64_t CacheLimit = 16 << 20;

  enum TOpenResult { orOpened, orNoFile, orCannotOpen, orOpenedKeptSave, orUnfinishedSave };

  // Opens a regular file for reading with a shared lock, as fmOpenRead | fmShareDenyWrite does:
  // one open, one lock, one fstat, and a statfs and one stat that find no write-back journal entry for it.
  // orNoFile: no such regular file; orCannotOpen: it exists but cannot be opened, or a writer kept
  // it locked for `waitMs` milliseconds. The file read is the one the name leads to once the lock
  // is held: a saver that replaced it meanwhile (a copy renamed over the name) is followed to the
  // new file. A write-back into it that a killed save left is settled first
  // (FinishPendingWriteBack): orOpenedKeptSave, opened, but that save's new content was not
  // written into it (the file was not as the write-back left it) and is kept beside it;
  // orUnfinishedSave, not opened: the file is half-written and the write-back cannot be finished.
  static std::unique_ptr<TCachedReadStream> OpenFile(std::u16string_view fileName, TOpenResult& result,
                                                      int64_t waitMs = 0);
  // For tests: called each time the open found the file locked by a writer, before it waits.
  static std::function<void()> LockWaitHook;
  // Called with every stretch read from the file (offset, bytes), for a caller that wants to know
  // later whether those bytes are still what they were.
  std::function<void(int64_t offset, const uint8_t* data, int64_t count)> OnSourceRead;
  // The descriptor read (-1 over a stream that is not a handle stream).
  int Handle() const { return FHandle; }
  // The file as OpenFile's fstat under the lock saw it; false for a stream over a caller's stream.
  bool OpenedStat(struct stat& st) const {
    if (FHasStat) st = FStat;
    return FHasStat;
  }
  // Over a stream that stays the caller's and is not read by anyone else meanwhile. A handle
  // stream is read at absolute offsets; any other stream through Seek and Read. Its size is taken
  // now.
  explicit TCachedReadStream(TStream& source);
  ~TCachedReadStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  // Reads as Read does, but what is missing goes straight into `buffer` and is not kept: for the
  // bulk of a picture or other payload that no other reader looks at again, which would otherwise
  // fill the cache with megabytes held until the stream is freed.
  int64_t ReadThrough(void* buffer, int64_t count) override;
  // Always raises EStreamError: the stream is read-only.
  int64_t Write(const void* buffer, int64_t count) override;
  // Positions inside the file are kept here; one past the end is asked of the source, so that a
  // target the file system refuses leaves the position as a file stream would.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }

  // Whether a read of the source failed (an I/O error) or found the file shorter than its size:
  // what the readers got then is not the file's content.
  bool ReadFailed() const { return FReadFailed; }
  // What the source was asked to read so far (calls and bytes).
  int64_t SourceReads() const { return FSourceReads; }
  int64_t SourceBytes() const { return FSourceBytes; }
  // The bytes the read caches of the calling thread have kept so far (each held until its stream
  // is freed).
  static int64_t BytesKeptOnThisThread() noexcept;

private:
  TCachedReadStream(int fd, int64_t size);
  int64_t ReadKeeping(void* buffer, int64_t count, bool keep);
  // Reads `count` bytes at `offset` from the source into `buffer`; returns what it got.
  int64_t ReadSource(int64_t offset, void* buffer, int64_t count);

  TStream* FSource = nullptr;  // not owned; null when reading an owned descriptor
  struct stat FStat {};
  bool FHasStat = false;
  int FHandle = -1;            // read with pread when >= 0
  bool FOwnsHandle = false;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  // A kept block's bytes: made without clearing them first, as the read that follows fills them (a
  // short read shrinks the block to what it got); a large block is memory of its own, as a memory
  // stream's is.
  template <class T>
  struct TUnclearedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = TUnclearedAllocator<U>;
    };
    TUnclearedAllocator() = default;
    template <class U>
    TUnclearedAllocator(const TUnclearedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    T* allocate(size_t n) { return static_cast<T*>(TStreamMemory::Allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { TStreamMemory::Free(p, n * sizeof(T)); }
  };
  using TBlock = std::vector<uint8_t, TUnclearedAllocator<uint8_t>>;
  std::map<int64_t, TBlock> FBlocks;  // start -> bytes; never overlapping
  int64_t FKept = 0;                 // bytes in FBlocks
  // The block the last read ended in: small reads in a row mostly stay in it.
  int64_t FLastStart = 0;
  const TBlock* FLast = nullptr;
  int64_t FSourceReads = 0;
  int64_t FSourceBytes = 0;
  bool FReadFailed = false;
};

}  // namespace rtl
