#include "platform/rtl/Classes.hpp"

#include "platform/rtl/ReadWatch.hpp"
#include "platform/rtl/SafeReplace.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <new>
#include <typeinfo>
#include <unordered_map>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

// ---------------------------------------------------------------------------------------------
int64_t TStream::GetSize() {
  const int64_t pos = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError(u"Stream does not support SetSize"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count < 0) throw EReadError(u"Stream read error");
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t r = Read(p + done, count - done);
    if (r <= 0) throw EReadError(u"Stream read error");
    done += r;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count < 0) throw EWriteError(u"Stream write error");
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t w = Write(p + done, count - done);
    if (w <= 0) throw EWriteError(u"Stream write error");
    done += w;
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count <= 0) return 0;
  // A memory stream takes its new size in one piece: grown a piece at a time, a large copy (a
  // cover of tens of megabytes) would leave a trail of freed blocks of every size up to its own,
  // which the allocator keeps for the thread that copied. A plain memory stream (one that sees no
  // write of its own) has the bytes read straight into its memory, not through a buffer. A copy
  // that fails half-way leaves the stream as long as what was copied, as before. A copy of at least
  // a piece is a payload (a picture, an atom's data): a read cache below does not keep it.
  auto* memory = dynamic_cast<TMemoryStream*>(this);
  const int64_t oldSize = memory ? memory->Size() : 0;
  const int64_t start = memory ? memory->Position() : 0;
  constexpr int64_t Piece = 1 << 20;
  const bool bulk = count >= Piece;
  auto readPiece = [&](uint8_t* into, int64_t n) {
    if (!bulk) return source.ReadBuffer(into, n);
    for (int64_t got = 0; got < n;) {
      const int64_t r = source.ReadThrough(into + got, n - got);
      if (r <= 0) throw EReadError(u"Stream read error");
      got += r;
    }
  };
  if (memory && typeid(*memory) == typeid(TMemoryStream)) {
    uint8_t* dest = memory->FillRange(start, count);
    int64_t done = 0;
    try {
      while (done < count) {
        const int64_t n = std::min<int64_t>(count - done, Piece);
        readPiece(dest + done, n);
        done += n;
      }
    } catch (...) {
      memory->SetPosition(start + done);
      if (memory->Size() > oldSize) memory->SetSize(std::max(oldSize, start + done));
      throw;
    }
    memory->SetPosition(start + count);
    return count;
  }
  if (memory && start + count > oldSize) memory->SetSize(start + count);
  try {
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, Piece)));
    int64_t left = count;
    while (left > 0) {
      const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
      readPiece(buf.data(), n);
      WriteBuffer(buf.data(), n);
      left -= n;
    }
  } catch (...) {
    if (memory && memory->Size() > oldSize) memory->SetSize(std::max(oldSize, memory->Position()));
    throw;
  }
  return count;
}

int64_t TStream::CopyRemainingFrom(TStream& source) {
  const int64_t count = source.Size() - source.Position();
  return CopyFrom(source, count);
}

// ---------------------------------------------------------------------------------------------
void TCustomMemoryStream::SetPointer(void* ptr, int64_t size) {
  FMemory = ptr;
  FSize = size;
}

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition >= FSize) return 0;
  const int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, static_cast<const uint8_t*>(FMemory) + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == soCurrent) target = FPosition + offset;
  else if (origin == soEnd) target = FSize + offset;
  if (target < 0) target = 0;  // positions past the end are allowed, as for files
  FPosition = target;
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
  if (FSize > 0) stream.WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(std::u16string_view fileName) {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

namespace {

thread_local int64_t tlsMemoryStreamBytesTaken = 0;
thread_local int64_t tlsBytesMapped = 0;

size_t PageRounded(size_t bytes) {
  static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// The length a large block is mapped with: the request rounded up to a multiple of the largest power
// of two not above an eighth of it (at most an eighth more), in whole pages. Pages past what a
// stream writes are never touched, so they cost no memory; the room lets the block serve later
// requests of about the same size (a cover a little larger than the last one).
size_t MappedLength(size_t bytes) {
  size_t step = 1;
  while (step * 2 <= bytes / 8) step *= 2;
  return PageRounded((bytes + step - 1) / step * step);
}

// The large blocks: those handed out with their mapped lengths (a kept block that serves a request
// is longer than it), and those let go of lately, kept for the next large requests of any thread.
struct TLargeBlocks {
  struct TKept {
    void* Block;
    size_t Length;  // whole pages
    uint64_t Age;   // when it was let go
  };
  std::mutex Lock;
  std::unordered_map<void*, size_t> Live;
  std::vector<TKept> Kept;
  size_t Total = 0;
  uint64_t Clock = 0;
  size_t LiveTotal = 0, LargestLive = 0;  // bytes asked for by the blocks handed out now, and the most at once

  void Counted(size_t bytes, bool out) {
    std::lock_guard<std::mutex> guard(Lock);
    LiveTotal = out ? LiveTotal + bytes : LiveTotal - bytes;
    LargestLive = std::max(LargestLive, LiveTotal);
  }

  // Takes the kept block of at least `length` bytes let go of last as it is: never cut or grown, so
  // that its pages, written once, are there for the new stream without being faulted in again, and
  // the memory used last (still in the processor's caches) is used first.
  void* Take(size_t length) {
    std::lock_guard<std::mutex> guard(Lock);
    size_t best = Kept.size();
    for (size_t i = 0; i < Kept.size(); ++i)
      if (Kept[i].Length >= length && (best == Kept.size() || Kept[i].Age > Kept[best].Age)) best = i;
    if (best == Kept.size()) return nullptr;
    const TKept taken = Kept[best];
    Live.emplace(taken.Block, taken.Length);
    Kept[best] = Kept.back();
    Kept.pop_back();
    Total -= taken.Length;
    return taken.Block;
  }

  // A block mapped for a request: its length is remembered for Free, and the list of kept blocks
  // gets room for every block there is, so that keeping one never needs memory.
  void Handed(void* block, size_t length) {
    std::lock_guard<std::mutex> guard(Lock);
    Kept.reserve(Live.size() + Kept.size() + 1);
    Live.emplace(block, length);
  }

  // Makes a block handed out hold `bytes`: within its mapped length as it is, else remapped by the
  // system (its pages moved, not copied). Null when it is no block of these or cannot grow.
  // `length` is set to what it holds for the stream then.
  void* Grow(void* block, size_t bytes, size_t& length) {
    std::lock_guard<std::mutex> guard(Lock);
    const auto live = Live.find(block);
    if (live == Live.end()) return nullptr;
    length = live->second;
    // Up to an eighth more than asked, as a block is mapped: a stream growing a little at a time asks
    // again only a few times.
    const size_t grown = MappedLength(bytes);
    if (bytes <= length) {
      length = std::min(length, grown);
      return block;
    }
    void* moved = ::mremap(block, length, grown, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    Live.erase(live);
    Live.emplace(moved, grown);
    tlsBytesMapped += int64_t(grown - length);
    length = grown;
    return moved;
  }

  // Keeps a block let go, handing the blocks let go longest ago back to the system while the total
  // is over the limit. A block over the limit goes back at once.
  void Keep(void* block) noexcept {
    std::lock_guard<std::mutex> guard(Lock);
    const auto live = Live.find(block);
    if (live == Live.end()) return;  // not one of these blocks
    const size_t length = live->second;
    Live.erase(live);
    if (length > TStreamMemory::KeptLimit) {
      ::munmap(block, length);
      return;
    }
    Kept.push_back({block, length, ++Clock});  // room made in Handed
    Total += length;
    while (Total > TStreamMemory::KeptLimit) {
      size_t drop = 0;
      for (size_t i = 1; i < Kept.size(); ++i)
        if (Kept[i].Age < Kept[drop].Age) drop = i;
      Total -= Kept[drop].Length;
      ::munmap(Kept[drop].Block, Kept[drop].Length);
      Kept[drop] = Kept.back();
      Kept.pop_back();
    }
  }
};

// Never destroyed: streams freed while the process ends still find it. A fork holds the lock
// across, so that a child never starts with it taken by a thread it does not have.
TLargeBlocks& LargeBlocks() {
  static TLargeBlocks* blocks = [] {
    auto* made = new TLargeBlocks;
    ::pthread_atfork([] { LargeBlocks().Lock.lock(); }, [] { LargeBlocks().Lock.unlock(); },
                     [] { LargeBlocks().Lock.unlock(); });
    return made;
  }();
  return *blocks;
}

}  // namespace

void* TStreamMemory::Allocate(size_t bytes) {
  if (bytes < LargeBlock) return ::operator new(bytes);
  const size_t length = MappedLength(bytes);
  if (length <= KeptLimit)
    if (void* kept = LargeBlocks().Take(PageRounded(bytes))) {
      LargeBlocks().Counted(bytes, true);
      return kept;
    }
  void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  try {
    LargeBlocks().Handed(block, length);
  } catch (...) {
    ::munmap(block, length);
    throw std::bad_alloc();
  }
  tlsBytesMapped += int64_t(length);
  LargeBlocks().Counted(bytes, true);
  return block;
}

void* TStreamMemory::Grow(void* block, size_t bytes, size_t& newBytes) noexcept {
  if (bytes < LargeBlock || newBytes < bytes) return nullptr;
  size_t length = 0;
  void* grown = LargeBlocks().Grow(block, newBytes, length);
  if (!grown) return nullptr;
  newBytes = length;
  LargeBlocks().Counted(newBytes - bytes, true);
  return grown;
}

void TStreamMemory::Free(void* block, size_t bytes) noexcept {
  if (!block) return;
  if (bytes < LargeBlock) {
    ::operator delete(block);
    return;
  }
  LargeBlocks().Counted(bytes, false);
  LargeBlocks().Keep(block);
}

int64_t TStreamMemory::BytesMappedOnThisThread() noexcept { return tlsBytesMapped; }

int64_t TStreamMemory::BytesKept() noexcept {
  std::lock_guard<std::mutex> guard(LargeBlocks().Lock);
  return int64_t(LargeBlocks().Total);
}

int64_t TStreamMemory::LargestLive() noexcept {
  std::lock_guard<std::mutex> guard(LargeBlocks().Lock);
  return int64_t(LargeBlocks().LargestLive);
}

void TStreamMemory::StartLargestLive() noexcept {
  std::lock_guard<std::mutex> guard(LargeBlocks().Lock);
  LargeBlocks().LargestLive = LargeBlocks().LiveTotal;
}

// ---------------------------------------------------------------------------------------------
// A memory stream's block: how many streams show it, how many bytes it holds, then the bytes.
struct TMemoryStream::TBlock {
  std::atomic<int64_t> Users{1};
  size_t Capacity = 0;
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }

  static TBlock* Make(size_t capacity) {
    void* memory = nullptr;
    try {
      memory = TStreamMemory::Allocate(sizeof(TBlock) + capacity);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory(u"Out of memory");
    }
    auto* block = ::new (memory) TBlock;
    block->Capacity = capacity;
    tlsMemoryStreamBytesTaken += int64_t(capacity);
    return block;
  }
  static void Release(TBlock* block) noexcept {
    if (!block || block->Users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const size_t bytes = sizeof(TBlock) + block->Capacity;
    block->~TBlock();
    TStreamMemory::Free(block, bytes);
  }
};
static_assert(sizeof(std::atomic<int64_t>) + sizeof(size_t) == 16, "a block's bytes stay 16-byte aligned");

TMemoryStream::~TMemoryStream() { TBlock::Release(FBlock); }

void TMemoryStream::Resize(int64_t newSize, bool clear) {
  if (newSize < 0) throw EStreamError(u"Invalid stream size");
  const size_t size = static_cast<size_t>(newSize), old = static_cast<size_t>(FSize);
  const bool own = OwnsBlock();
  // A large block of its own grows where its pages are: nothing is copied, and the old and the new
  // block are never held at once.
  if (own && size > FBlock->Capacity) GrowOwnBlock(size);
  if (!own || size > FBlock->Capacity) {
    // A block of its own: grown as a vector grows (twice the old capacity at least), or, leaving
    // shared bytes, exactly as large as asked.
    const size_t capacity = own ? std::max(size, 2 * FBlock->Capacity) : size;
    if (capacity == 0) {
      Clear();
      return;
    }
    TBlock* block = TBlock::Make(capacity);
    if (FSize > 0) std::memcpy(block->Bytes(), FMemory, std::min(old, size));
    TBlock::Release(FBlock);
    FBlock = block;
  }
  if (clear && size > old) std::memset(FBlock->Bytes() + old, 0, size - old);
  SetPointer(FBlock->Bytes(), newSize);
  if (FPosition > newSize) FPosition = newSize;
}

bool TMemoryStream::OwnsBlock() const noexcept {
  return FBlock && FBlock->Users.load(std::memory_order_acquire) == 1 && FMemory == FBlock->Bytes();
}

void TMemoryStream::SetSize(int64_t newSize) { Resize(newSize, true); }

// A large block of its own grows where its pages are: nothing is copied, and the old and the new
// block are never held at once.
bool TMemoryStream::GrowOwnBlock(size_t capacity) noexcept {
  const size_t old = FBlock->Capacity;  // (the block may move)
  size_t bytes = sizeof(TBlock) + capacity;
  void* grown = TStreamMemory::Grow(FBlock, sizeof(TBlock) + old, bytes);
  if (!grown) return false;
  // What it was given (up to an eighth more than asked): a stream written a little at a time asks
  // again only past that.
  tlsMemoryStreamBytesTaken += int64_t(bytes - sizeof(TBlock) - old);
  FBlock = static_cast<TBlock*>(grown);
  FBlock->Capacity = bytes - sizeof(TBlock);
  SetPointer(FBlock->Bytes(), FSize);
  return true;
}

void TakeRebuilt(TStream& stream, TMemoryStream& rebuilt) {
  if (TMemoryStream* memory = TMemoryStream::Plain(stream)) {
    memory->TakeOver(rebuilt);
  } else {
    stream.SetPosition(0);
    stream.WriteBuffer(rebuilt.Data(), rebuilt.Size());
    if (stream.Size() != rebuilt.Size()) stream.SetSize(rebuilt.Size());
  }
  stream.SetPosition(0);
}

TMemoryStream* TMemoryStream::Plain(TStream& stream) noexcept {
  auto* memory = dynamic_cast<TMemoryStream*>(&stream);
  return memory && typeid(*memory) == typeid(TMemoryStream) ? memory : nullptr;
}

uint8_t* TMemoryStream::ReplaceRange(int64_t start, int64_t end, int64_t count) {
  if (start < 0 || end < start || end > FSize || count < 0) throw EStreamError(u"Invalid stream range");
  const int64_t size = FSize, newSize = size - (end - start) + count;
  if (newSize == 0) {
    Clear();
    return nullptr;
  }
  Reserve(newSize);
  Resize(std::max(size, newSize), false);
  uint8_t* bytes = FBlock->Bytes();
  std::memmove(bytes + start + count, bytes + end, size_t(size - end));
  Resize(newSize, false);
  FPosition = start + count;
  return bytes + start;
}

void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= 0) return;
  const bool own = OwnsBlock();
  if (own && size_t(capacity) <= FBlock->Capacity) return;
  if (own && GrowOwnBlock(size_t(capacity))) return;
  TBlock* block = TBlock::Make(std::max(size_t(capacity), size_t(FSize)));
  if (FSize > 0) std::memcpy(block->Bytes(), FMemory, size_t(FSize));
  TBlock::Release(FBlock);
  FBlock = block;
  SetPointer(FBlock->Bytes(), FSize);
}

uint8_t* TMemoryStream::FillRange(int64_t start, int64_t count) {
  if (start < 0 || count < 0) throw EStreamError(u"Invalid stream size");
  const int64_t old = FSize, end = std::max(FSize, start + count);
  Resize(end, false);
  if (start > old) std::memset(FBlock->Bytes() + old, 0, size_t(start - old));
  return FBlock ? FBlock->Bytes() + start : nullptr;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = FPosition + count;
  if (end > FSize || SharesBytes() || FMemory != FBlock->Bytes()) Resize(std::max(end, FSize), true);
  std::memcpy(FBlock->Bytes() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

void TMemoryStream::TakeOver(TMemoryStream& other) noexcept {
  if (&other == this) return;
  TBlock::Release(FBlock);
  FBlock = other.FBlock;
  SetPointer(other.FMemory, other.FSize);
  FPosition = other.FPosition;
  other.FBlock = nullptr;
  other.SetPointer(nullptr, 0);
  other.FPosition = 0;
}

void TMemoryStream::ShareBytes(const TMemoryStream& source, int64_t offset, int64_t count) {
  offset = std::clamp<int64_t>(offset, 0, source.FSize);
  count = std::clamp<int64_t>(count, 0, source.FSize - offset);
  if (count == 0 || !source.FBlock) {
    Clear();
    return;
  }
  uint8_t* bytes = static_cast<uint8_t*>(source.FMemory) + offset;
  if (source.FBlock != FBlock) {
    source.FBlock->Users.fetch_add(1, std::memory_order_relaxed);
    TBlock::Release(FBlock);
    FBlock = source.FBlock;
  }
  SetPointer(bytes, count);
  FPosition = 0;
}

bool TMemoryStream::SharesBytes() const noexcept {
  return FBlock && FBlock->Users.load(std::memory_order_acquire) != 1;
}

int64_t TMemoryStream::BytesTakenOnThisThread() noexcept { return tlsMemoryStreamBytesTaken; }

void TMemoryStream::Clear() {
  TBlock::Release(FBlock);
  FBlock = nullptr;
  SetPointer(nullptr, 0);
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  const int64_t n = stream.Size();
  SetSize(n);
  FPosition = 0;
  if (n > 0) stream.ReadBuffer(FMemory, n);
}

void TMemoryStream::LoadFromFile(std::u16string_view fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

// ---------------------------------------------------------------------------------------------
int64_t THandleStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t at = ReadsWatched() ? ::lseek(FHandle, 0, SEEK_CUR) : -1;
  for (;;) {
    const ssize_t r = ::read(FHandle, buffer, static_cast<size_t>(count));
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && at >= 0) NoteRead(FHandle, at, buffer, r);
    return r < 0 ? 0 : r;
  }
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    const ssize_t w = ::write(FHandle, buffer, static_cast<size_t>(count));
    if (w < 0 && errno == EINTR) continue;
    return w < 0 ? 0 : w;
  }
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == soBeginning ? SEEK_SET : (origin == soCurrent ? SEEK_CUR : SEEK_END);
  const off_t r = ::lseek(FHandle, offset, whence);
  if (r < 0) {
    // A negative target: stay where the platform's file streams stay, at a valid position.
    return ::lseek(FHandle, 0, SEEK_CUR);
  }
  return r;
}

int64_t THandleStream::GetSize() {
  struct stat st;
  if (::fstat(FHandle, &st) != 0) return TStream::GetSize();
  return st.st_size;
}

void THandleStream::SetSize(int64_t newSize) {
  const int64_t pos = Position();
  if (::ftruncate(FHandle, newSize) != 0) throw EStreamError(u"Stream size could not be changed");
  if (pos > newSize) Seek(newSize, soBeginning);
}

void THandleStream::Sync() {
  if (::fsync(FHandle) != 0) throw EWriteError(u"Stream write error");
}

// ---------------------------------------------------------------------------------------------
namespace {

// Only a regular file (or a link to one) is ever opened by name: a FIFO would wait for a writer, a
// device would be read or written as a file, and a folder holds no file's bytes. The name is asked
// first, so that no such node is opened at all, and the opened handle again, so that a node put in
// the file's place meanwhile is refused too. The open itself never waits (O_NONBLOCK, cleared again
// on the regular file) and never makes a terminal ours.
std::string NotARegularFile(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "Is a directory";
  if (S_ISFIFO(st.st_mode)) return "Is a pipe";
  if (S_ISSOCK(st.st_mode)) return "Is a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "Is a device";
  return S_ISREG(st.st_mode) ? std::string() : "Is not a regular file";
}

// The handle of the regular file `os` opened with `flags`, or -1 with `why` set.
int OpenRegularFile(const std::string& os, int flags, std::string& why) {
  struct stat st;
  if (::stat(os.c_str(), &st) == 0 && !(why = NotARegularFile(st)).empty()) return -1;
  const int fd = ::open(os.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !(why = NotARegularFile(st)).empty() ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    if (why.empty()) why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TFileStream::TFileStream(std::u16string_view fileName, uint32_t mode)
    : THandleStream(-1), FFileName(fileName) {
  const std::string os = FileNameToOS(fileName);
  int flags = O_CLOEXEC;
  int lock = LOCK_EX;
  std::string why;
  if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
    flags |= O_RDWR | O_CREAT;
    if (FileIsReadOnlyOS(os))
      throw EFCreateError(u"Cannot create file \"" + String(fileName) + u"\". Access is denied");
    FHandle = OpenRegularFile(os, flags, why);
    if (FHandle < 0) throw EFCreateError(u"Cannot create file \"" + String(fileName) + u"\". " + FromUtf8(why));
    if (::flock(FHandle, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(FHandle, 0) != 0) {
      const int e = errno;
      ::close(FHandle);
      FHandle = -1;
      throw EFCreateError(u"Cannot create file \"" + String(fileName) + u"\". " + FromUtf8(std::strerror(e)));
    }
    return;
  }
  const uint32_t access = mode & 0x3;
  const uint32_t share = mode & 0xF0;
  flags |= access == fmOpenRead ? O_RDONLY : (access == fmOpenWrite ? O_WRONLY : O_RDWR);
  // Readers that only keep writers away share the lock; everyone else needs it alone.
  if (access == fmOpenRead && (share == fmShareDenyWrite || share == fmShareDenyNone || share == fmShareCompat))
    lock = LOCK_SH;
  // A read-only file refuses writers, whoever asks (the superuser's open would succeed).
  if (access != fmOpenRead && FileIsReadOnlyOS(os))
    throw EFOpenError(u"Cannot open file \"" + String(fileName) + u"\". Access is denied");
  // A reader by name (a format object's own load) never reads a file a killed save's write-back
  // left half-written: the write-back is settled first (a stat tells there is none), and a file it
  // cannot finish is not opened.
  if (access == fmOpenRead && FinishPendingWriteBack(fileName) == TPendingWriteBack::Unfinished)
    throw EFOpenError(u"Cannot open file \"" + String(fileName) + u"\". A save of it was stopped half-way");
  FHandle = OpenRegularFile(os, flags, why);
  if (FHandle < 0) throw EFOpenError(u"Cannot open file \"" + String(fileName) + u"\". " + FromUtf8(why));
  if (share != fmShareDenyNone && ::flock(FHandle, lock | LOCK_NB) != 0) {
    ::close(FHandle);
    FHandle = -1;
    throw EFileHeld(u"Cannot open file \"" + String(fileName) +
                    u"\". The process cannot access the file because it is being used by another process");
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// ---------------------------------------------------------------------------------------------
int TStringList::Add(const String& s) {
  FItems.push_back(s);
  return Count() - 1;
}

void TStringList::Insert(int index, const String& s) {
  if (index < 0 || index > Count()) throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  FItems.insert(FItems.begin() + index, s);
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  FItems.erase(FItems.begin() + index);
}

int TStringList::IndexOf(std::u16string_view s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(FItems[static_cast<size_t>(i)], s)) return i;
  return -1;
}

int TStringList::IndexOfName(std::u16string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const auto& item = FItems[static_cast<size_t>(i)];
    const auto p = item.find(u'=');
    if (p != String::npos && SameText(std::u16string_view(item).substr(0, p), name)) return i;
  }
  return -1;
}

String TStringList::Names(int index) const {
  const auto& item = (*this)[index];
  const auto p = item.find(u'=');
  return p == String::npos ? String() : item.substr(0, p);
}

String TStringList::ValueFromIndex(int index) const {
  const auto& item = (*this)[index];
  const auto p = item.find(u'=');
  return p == String::npos ? String() : item.substr(p + 1);
}

String TStringList::Values(std::u16string_view name) const {
  const int i = IndexOfName(name);
  return i < 0 ? String() : ValueFromIndex(i);
}

void TStringList::SetValues(std::u16string_view name, const String& value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
  } else if (i >= 0) {
    FItems[static_cast<size_t>(i)] = String(name) + u"=" + value;
  } else {
    Add(String(name) + u"=" + value);
  }
}

String TStringList::Text() const {
  String out;
  for (const auto& s : FItems) {
    out += s;
    out += u"\r\n";
  }
  return out;
}

void TStringList::SetText(std::u16string_view text) {
  FItems.clear();
  // One allocation for the lines: a line ends at CR LF, CR or LF, and text after the last end is a line.
  size_t lines = 0;
  for (size_t k = 0; k < text.size(); ++k)
    if (text[k] == u'\n' || (text[k] == u'\r' && (k + 1 == text.size() || text[k + 1] != u'\n'))) ++lines;
  if (!text.empty() && text.back() != u'\r' && text.back() != u'\n') ++lines;
  FItems.reserve(lines);
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != u'\r' && text[j] != u'\n') ++j;
    FItems.emplace_back(text.substr(i, j - i));
    if (j < text.size()) j += (text[j] == u'\r' && j + 1 < text.size() && text[j + 1] == u'\n') ? 2 : 1;
    i = j;
  }
}

void TStringList::AddStrings(const TStringList& other) {
  FItems.insert(FItems.end(), other.FItems.begin(), other.FItems.end());
}

void TStringList::Sort() { std::stable_sort(FItems.begin(), FItems.end()); }

}  // namespace rtl
