// Streams and string lists of the run-time library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.hpp"

namespace rtl {

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// The stream contract: 64-bit positions and sizes. Read returns what it could read (0 at the end);
// Write returns what it wrote. ReadBuffer/WriteBuffer raise EReadError/EWriteError on a short transfer.
class TStream {
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Reads as Read does; a stream that keeps what it reads for later reads (a read cache) does not
  // keep these bytes: for the bulk of a picture or other payload that is read once.
  virtual int64_t ReadThrough(void* buffer, int64_t count) { return Read(buffer, count); }
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // Default size: seek to the end and back.
  virtual int64_t GetSize();
  // Default: raises EStreamError (a stream that cannot change its size).
  virtual void SetSize(int64_t newSize);

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
  int64_t Size() { return GetSize(); }

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies exactly `count` bytes from the source's current position; a count of 0 copies nothing.
  // Raises EReadError when the source has fewer bytes, EWriteError when this stream takes fewer.
  // A copy of a mebibyte or more reads the source with ReadThrough.
  int64_t CopyFrom(TStream& source, int64_t count);
  // Every byte from the source's position to its end.
  int64_t CopyRemainingFrom(TStream& source);
};

// A stream over a block of memory it does not own; Write is the descendants' business.
class TCustomMemoryStream : public TStream {
public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void* Memory() const { return FMemory; }
  // Saves the whole memory block to a stream or file.
  void SaveToStream(TStream& stream);
  void SaveToFile(std::u16string_view fileName);

protected:
  void SetPointer(void* ptr, int64_t size);
  void* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// Memory of streams: blocks of a mebibyte and more are pages of their own, taken from the system
// and handed back to it when the stream lets them go, as the run time's memory manager does for
// large blocks. A picture or tag of tens of megabytes, read on any thread, so leaves nothing
// behind in a thread's heap; smaller blocks come from the heap. The large blocks let go of last,
// up to KeptLimit bytes in all, are kept for the next large requests of any thread: a request takes
// the smallest kept block that holds it, as it is (never cut or grown), so that loading one file
// after another, whatever the sizes of their covers, reuses pages already written instead of
// having the system fault in fresh ones for every load. A block is mapped a little longer than
// asked (up to an eighth), so that it also serves a slightly larger request later; pages never
// written cost no memory.
struct TStreamMemory {
  static constexpr size_t LargeBlock = size_t(1) << 20;
  static constexpr size_t KeptLimit = size_t(32) << 20;
  static void* Allocate(size_t bytes);
  static void Free(void* block, size_t bytes) noexcept;
  // A large block handed out for `bytes` made to hold `newBytes` without copying it (its mapping
  // grown or moved by the system), `newBytes` then set to what it holds (up to an eighth more); null,
  // the block untouched, when it is not a large block or the system cannot.
  static void* Grow(void* block, size_t bytes, size_t& newBytes) noexcept;
  // The bytes of large blocks the calling thread had the system map afresh so far, as mapped (what
  // a kept block supplied does not count).
  static int64_t BytesMappedOnThisThread() noexcept;
  // What is kept now for the next large requests.
  static int64_t BytesKept() noexcept;
  // The most bytes of large blocks handed out at once in the process (as asked for) since the last
  // StartLargestLive, which starts the count at what is handed out now.
  static int64_t LargestLive() noexcept;
  static void StartLargestLive() noexcept;
};

template <class T>
struct TStreamAllocator {
  using value_type = T;
  TStreamAllocator() noexcept = default;
  template <class U>
  TStreamAllocator(const TStreamAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(TStreamMemory::Allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { TStreamMemory::Free(p, n * sizeof(T)); }
  friend bool operator==(const TStreamAllocator&, const TStreamAllocator&) noexcept { return true; }
};

// A growable stream that owns its memory. Several streams may show the same memory (ShareBytes):
// a picture inside a tag frame is then held once, by the frame and by the cover that shows it. The
// first change to one of them (Write, SetSize, FillRange) gives that one a copy of its own, so the
// others keep what they showed. Memory() of a stream that shares its bytes is for reading only.
class TMemoryStream : public TCustomMemoryStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t newSize) override;
  void Clear();
  void LoadFromStream(TStream& stream);  // the whole stream, from its start
  void LoadFromFile(std::u16string_view fileName);
  const uint8_t* Data() const { return static_cast<const uint8_t*>(FMemory); }
  Bytes ToBytes() const { return Bytes(Data(), Data() + FSize); }
  // Takes the other stream's memory, size and position without copying a byte; the other stream
  // is left empty.
  void TakeOver(TMemoryStream& other) noexcept;
  // Shows `count` bytes of `source` from `offset` (both cut to what the source holds) without
  // copying them, from position 0; what this stream held before is let go.
  void ShareBytes(const TMemoryStream& source, int64_t offset, int64_t count);
  // Whether another stream shows (some of) the same memory.
  bool SharesBytes() const noexcept;
  // Room for `count` bytes at `start`, to be filled at once through the pointer returned: the
  // stream grows to hold them (bytes between its old end and `start` are zeros, the room itself is
  // not cleared, as the caller overwrites it) and has memory of its own afterwards. A filler that
  // fails half-way sets the size back to what it filled.
  uint8_t* FillRange(int64_t start, int64_t count);
  // `stream` as a memory stream when it is exactly one: a class made from it may write or grow
  // otherwise (a full disk, say), so its own Write and SetSize must see every change.
  static TMemoryStream* Plain(TStream& stream) noexcept;
  // Makes the bytes from `start` to `end` a room of `count` bytes, to be filled at once through the
  // pointer returned: what stands behind moves inside the stream's own block, grown exactly as far
  // as needed, so that no copy of it is held. The room itself is not cleared.
  uint8_t* ReplaceRange(int64_t start, int64_t end, int64_t count);
  // Room for at least `capacity` bytes in memory of its own, what it holds kept: a stream about to
  // be written that far grows without moving its bytes on the way.
  void Reserve(int64_t capacity);
  // The bytes memory streams of the calling thread have taken for their memory so far (each time a
  // stream had to move to a new block, that block's size): what a reader copied into memory.
  static int64_t BytesTakenOnThisThread() noexcept;

private:
  struct TBlock;
  // Whether it shows the whole of a block no other stream shows (it may write there as it is).
  bool OwnsBlock() const noexcept;
  // Makes the stream `newSize` bytes long in memory of its own; new bytes are zeros when `clear`.
  void Resize(int64_t newSize, bool clear);
  // Makes the large block of its own hold `capacity` bytes where its pages are; false when it cannot.
  bool GrowOwnBlock(size_t capacity) noexcept;
  TBlock* FBlock = nullptr;  // shared by the streams that show it; null when empty
};

// Makes `stream` hold the bytes of `rebuilt`, at position 0: a plain memory stream takes rebuilt's
// block itself (a copy would hold the file once more), any other stream gets them written from its
// start and is cut behind them.
void TakeRebuilt(TStream& stream, TMemoryStream& rebuilt);

// File open modes: one access mode or'ed with one sharing mode; fmCreate alone.
enum : uint32_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,
};

// A stream over an open file descriptor.
class THandleStream : public TStream {
public:
  explicit THandleStream(int fd) : FHandle(fd) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  int Handle() const { return FHandle; }
  // Flushes the file's data to the disk; raises EWriteError on failure.
  void Sync();

protected:
  int FHandle = -1;
};

// A file opened by name. Sharing is kept with advisory locks (flock) taken without waiting, so two
// openers that may not share the file conflict with EFOpenError: readers that deny writers share a
// lock; writers and exclusive openers take it alone. fmCreate creates or truncates and is exclusive.
// Only a regular file (or a link to one) is opened: a FIFO, a socket, a device or a folder of that
// name raises EFOpenError (EFCreateError for fmCreate) at once, without being opened.
class TFileStream : public THandleStream {
public:
  TFileStream(std::u16string_view fileName, uint32_t mode);
  ~TFileStream() override;
  const String& FileName() const { return FFileName; }

private:
  String FFileName;
};

// A list of strings. Text joins with CR LF and splits at CR LF, lone CR and lone LF; Names and
// ValueFromIndex split an entry at its first "=".
class TStringList {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const String& operator[](int index) const { return FItems.at(static_cast<size_t>(index)); }
  String& operator[](int index) { return FItems.at(static_cast<size_t>(index)); }
  const String& Strings(int index) const { return (*this)[index]; }
  int Add(const String& s);
  void Insert(int index, const String& s);
  void Delete(int index);
  void Clear() { FItems.clear(); }
  int IndexOf(std::u16string_view s) const;      // letter case ignored (ASCII), -1 when absent
  int IndexOfName(std::u16string_view name) const;  // letter case ignored (ASCII)
  String Names(int index) const;
  String ValueFromIndex(int index) const;
  String Values(std::u16string_view name) const;
  void SetValues(std::u16string_view name, const String& value);  // empty value deletes the entry
  String Text() const;
  void SetText(std::u16string_view text);
  void Assign(const TStringList& other) { FItems = other.FItems; }
  void AddStrings(const TStringList& other);
  void Sort();  // ordinal, stable
  const std::vector<String>& Items() const { return FItems; }
  bool operator==(const TStringList& other) const = default;

private:
  std::vector<String> FItems;
};
using TStrings = TStringList;

}  // namespace rtl
