#include "platform/rtl/OverlayStream.hpp"

#include "platform/rtl/ReadWatch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace rtl {

std::function<void(const char* step)> TOverlayStream::FaultHook;

namespace {
std::atomic<int64_t> gLargestHeld{0};
}  // namespace

int64_t TOverlayStream::LargestHeldInProcess() { return gLargestHeld.load(std::memory_order_relaxed); }

namespace {

// The size up to which a block of written data grows by writes that continue it.
constexpr int64_t kBlock = 1 << 20;

void Step(const char* step) {
  if (TOverlayStream::FaultHook) TOverlayStream::FaultHook(step);
}

void PRead(int fd, int64_t position, void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t r = ::pread(fd, p, static_cast<size_t>(count), position);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw EReadError(u"Stream read error");
    NoteRead(fd, position, p, r);
    p += r;
    position += r;
    count -= r;
  }
}

void PWrite(int fd, int64_t position, const void* buffer, int64_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t w = ::pwrite(fd, p, static_cast<size_t>(count), position);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw EWriteError(u"Stream write error: " + FromUtf8(std::strerror(w < 0 ? errno : ENOSPC)));
    p += w;
    position += w;
    count -= w;
  }
}

void Sync(int fd) {
  if (::fdatasync(fd) != 0) throw EWriteError(u"Cannot sync the file: " + FromUtf8(std::strerror(errno)));
}

void Truncate(int fd, int64_t size) {
  if (::ftruncate(fd, size) != 0) throw EWriteError(u"Cannot set the file size: " + FromUtf8(std::strerror(errno)));
}

}  // namespace

TOverlayStream::TOverlayStream(THandleStream& file, int64_t holdLimit, int64_t readLimit)
    : FFile(file), FHoldLimit(holdLimit), FReadLimit(readLimit) {
  FFileSize = FKeep = FSize = file.Size();
}

void TOverlayStream::Overflow(bool writing) {
  FOverflowed = true;
  if (writing) throw EWriteError(u"Too much data held for one save");
  throw EReadError(u"Too much data read for one save");
}

void TOverlayStream::ReadFile(int64_t position, void* buffer, int64_t count) {
  if (count <= 0) return;
  FReadFromFile += count;
  if (FReadFromFile > FReadLimit) Overflow(false);
  PRead(FFile.Handle(), position, buffer, count);
}

int64_t TOverlayStream::FileOffsetOf(int64_t position) const {
  if (!FShifted || position < std::min(FShiftAt, FShiftAt + FShiftBy)) return position;
  if (position < FShiftAt + FShiftBy) return -1;
  return position - FShiftBy;
}

void TOverlayStream::ReadBase(int64_t position, uint8_t* out, int64_t count) {
  while (count > 0) {
    // The piece up to the next boundary of the move.
    int64_t n = count;
    const int64_t moved = std::min(FShiftAt, FShiftAt + FShiftBy);  // the first position of the move
    if (FShifted && position < moved) n = std::min(n, moved - position);
    else if (FShifted && position < FShiftAt + FShiftBy) n = std::min(n, FShiftAt + FShiftBy - position);
    const int64_t f = FileOffsetOf(position);
    const int64_t seen = f < 0 ? 0 : std::clamp<int64_t>(std::min(FKeep, FFileSize) - f, 0, n);
    if (seen > 0) ReadFile(f, out, seen);
    if (seen < n) std::memset(out + seen, 0, size_t(n - seen));
    out += n;
    position += n;
    count -= n;
  }
}

int64_t TOverlayStream::Read(void* buffer, int64_t count) {
  if (FOverflowed) Overflow(false);
  if (count <= 0 || FPosition >= FSize) return 0;
  count = std::min(count, FSize - FPosition);
  auto* out = static_cast<uint8_t*>(buffer);
  const int64_t from = FPosition, to = FPosition + count;
  // What lies under the written blocks where none covers the range (the file is not read under a
  // block: the usual re-read of a new tag costs nothing), then the blocks.
  int64_t cursor = from;
  auto it = FExtents.upper_bound(from);
  if (it != FExtents.begin()) --it;
  for (; it != FExtents.end() && it->first < to; ++it) {
    const int64_t end = std::min(to, it->first + int64_t(it->second.size()));
    if (end <= cursor) continue;
    const int64_t s = std::max(cursor, it->first);
    if (s > cursor) ReadBase(cursor, out + (cursor - from), s - cursor);
    std::memcpy(out + (s - from), it->second.data() + (s - it->first), size_t(end - s));
    cursor = end;
  }
  if (cursor < to) ReadBase(cursor, out + (cursor - from), to - cursor);
  FPosition = to;
  return count;
}

void TOverlayStream::Shift(int64_t at, int64_t by) {
  if (FOverflowed || FShifted || by == 0 || at < 0 || at > FSize || at + by < 0) Overflow(true);
  // Splits the written block reaching over `p`, if any, so that no block crosses it.
  auto splitAt = [&](int64_t p) {
    auto it = FExtents.upper_bound(p);
    if (it == FExtents.begin()) return;
    auto prev = std::prev(it);
    const int64_t end = prev->first + int64_t(prev->second.size());
    if (prev->first < p && end > p) {
      Bytes back(prev->second.begin() + (p - prev->first), prev->second.end());
      prev->second.resize(size_t(p - prev->first));
      FExtents.emplace(p, std::move(back));
    }
  };
  splitAt(at);
  if (by < 0) {
    // The written bytes in the stretch dropped go with it.
    splitAt(at + by);
    for (auto j = FExtents.lower_bound(at + by); j != FExtents.end() && j->first < at;) {
      FHeld -= int64_t(j->second.size());
      j = FExtents.erase(j);
    }
  }
  // Written blocks at or behind `at` move with the content.
  std::map<int64_t, Bytes> moved;
  for (auto j = FExtents.lower_bound(at); j != FExtents.end(); ++j) moved.emplace(j->first + by, std::move(j->second));
  FExtents.erase(FExtents.lower_bound(at), FExtents.end());
  FExtents.merge(moved);
  // Small blocks that now touch are one.
  for (auto j = FExtents.begin(); j != FExtents.end();) {
    auto next = std::next(j);
    if (next != FExtents.end() && j->first + int64_t(j->second.size()) == next->first &&
        int64_t(j->second.size() + next->second.size()) <= kBlock) {
      j->second.insert(j->second.end(), next->second.begin(), next->second.end());
      FExtents.erase(next);
      continue;
    }
    j = next;
  }
  // The cut, kept in the file's offsets, stays where it is; the content behind `at` now starts
  // at `at + by`.
  FShifted = true;
  FShiftAt = at;
  FShiftBy = by;
  FSize += by;
  if (FPosition >= at) FPosition += by;
  else if (by < 0 && FPosition > at + by) FPosition = at + by;
}

void TOverlayStream::Hold(int64_t position, const uint8_t* data, int64_t count) {
  if (count <= 0) return;
  const int64_t end = position + count;
  // The block that this write overlaps or continues, if any, grows to take it; the blocks it
  // reaches into are merged. A block continued by writes in a row (pages renumbered one after
  // another) grows to kBlock and the next write starts a block of its own: a rewrite of most of the
  // file is then held once, never in one buffer that doubles (and is copied) as it grows.
  auto it = FExtents.upper_bound(position);
  if (it != FExtents.begin()) {
    auto prev = std::prev(it);
    const int64_t prevEnd = prev->first + int64_t(prev->second.size());
    if (prevEnd > position || (prevEnd == position && int64_t(prev->second.size()) < kBlock)) it = prev;
  }
  auto first = it;
  auto last = first;
  while (last != FExtents.end() && last->first < end) ++last;
  int64_t start = position;
  int64_t newEnd = end;
  int64_t held = FHeld;
  for (auto j = first; j != last; ++j) {
    start = std::min(start, j->first);
    newEnd = std::max(newEnd, j->first + int64_t(j->second.size()));
    held -= int64_t(j->second.size());
  }
  if (held + (newEnd - start) > FHoldLimit) Overflow(true);

  Bytes merged;
  auto j = first;
  if (j != last && j->first == start) merged = std::move((j++)->second);  // grows where it stands
  const size_t n = size_t(newEnd - start);
  if (n > merged.capacity() && !merged.empty() && int64_t(n) <= kBlock) merged.reserve(size_t(kBlock));
  merged.resize(n);
  for (; j != last; ++j) std::memcpy(merged.data() + (j->first - start), j->second.data(), j->second.size());
  std::memcpy(merged.data() + (position - start), data, size_t(count));
  FExtents.erase(first, last);
  FExtents.emplace(start, std::move(merged));
  FHeld = held + (newEnd - start);
  if (FHeld > gLargestHeld.load(std::memory_order_relaxed)) gLargestHeld.store(FHeld, std::memory_order_relaxed);
}

// The stretch [from, to) of the file's old length reads as zeros from now on.
void TOverlayStream::HoldZeros(int64_t from, int64_t to) {
  to = std::min(to, FFileSize);
  if (from >= to) return;
  const Bytes zeros(size_t(std::min<int64_t>(to - from, 1 << 20)), 0);
  for (int64_t p = from; p < to; p += int64_t(zeros.size()))
    Hold(p, zeros.data(), std::min<int64_t>(int64_t(zeros.size()), to - p));
}

int64_t TOverlayStream::Write(const void* buffer, int64_t count) {
  if (FOverflowed) Overflow(true);
  if (count <= 0) return 0;
  if (FPosition > FSize) HoldZeros(FSize, FPosition);
  Hold(FPosition, static_cast<const uint8_t*>(buffer), count);
  FPosition += count;
  FSize = std::max(FSize, FPosition);
  return count;
}

int64_t TOverlayStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == soBeginning ? 0 : (origin == soCurrent ? FPosition : FSize);
  const int64_t p = base + offset;
  if (p < 0) throw EStreamError(u"Invalid stream position");
  FPosition = p;
  return p;
}

void TOverlayStream::SetSize(int64_t newSize) {
  if (FOverflowed) Overflow(true);
  if (newSize < 0) throw EStreamError(u"Invalid stream size");
  if (newSize < FSize) {
    // Blocks past the new end go, one reaching over it is cut.
    auto it = FExtents.lower_bound(newSize);
    for (auto j = it; j != FExtents.end(); ++j) FHeld -= int64_t(j->second.size());
    FExtents.erase(it, FExtents.end());
    if (!FExtents.empty()) {
      auto& [start, data] = *FExtents.rbegin();
      if (start + int64_t(data.size()) > newSize) {
        FHeld -= start + int64_t(data.size()) - newSize;
        data.resize(size_t(newSize - start));
      }
    }
    const int64_t f = FileOffsetOf(newSize);
    FKeep = std::min(FKeep, f < 0 ? FShiftAt : f);
  } else if (newSize > FSize) {
    HoldZeros(FSize, newSize);
  }
  FSize = newSize;
}

bool TOverlayStream::MatchesFile() {
  if (FSize != FFileSize || FShifted) return false;
  Bytes old;
  for (const auto& [start, data] : FExtents) {
    for (int64_t done = 0; done < int64_t(data.size());) {
      const int64_t n = std::min<int64_t>(int64_t(data.size()) - done, 1 << 20);
      old.resize(size_t(n));
      PRead(FFile.Handle(), start + done, old.data(), n);
      if (std::memcmp(old.data(), data.data() + done, size_t(n)) != 0) return false;
      done += n;
    }
  }
  return true;
}

int64_t TOverlayStream::OverwrittenBytes() const {
  if (FShifted) return FFileSize;  // all of it moved
  int64_t n = 0;
  for (const auto& [start, data] : FExtents)
    if (start < FFileSize) n += std::min(start + int64_t(data.size()), FFileSize) - start;
  return n;
}

int64_t TOverlayStream::OverwrittenOutsideTail() const {
  int64_t n = 0;
  for (const auto& [start, data] : FExtents) {
    const int64_t end = start + int64_t(data.size());
    if (start >= FFileSize || (FSize > FFileSize && end > FFileSize)) continue;
    n += std::min(end, FFileSize) - start;
  }
  return n;
}

bool TOverlayStream::RewritesShorterEnd() const {
  if (FSize >= FFileSize || FExtents.empty()) return false;
  const auto& [start, data] = *FExtents.rbegin();
  return start < FSize && start + int64_t(data.size()) >= FSize;
}

void TOverlayStream::WillWrite(int64_t count) {
  if (FOverflowed || FHeld + std::max<int64_t>(count, 0) > FHoldLimit) Overflow(true);
}

bool TOverlayStream::PublishAfterSync(int64_t position, const Bytes& bytes) {
  if (FShifted || bytes.empty() || position < FFileSize || position + int64_t(bytes.size()) > FSize) return false;
  FPublishAt = position;
  FPublishFirst = bytes;
  return true;
}

void TOverlayStream::CopyTo(TStream& out) {
  Bytes block(size_t(std::min<int64_t>(std::max<int64_t>(FSize, 1), 4 << 20)));
  const int64_t limit = FReadLimit;
  FReadLimit = INT64_MAX;  // copying out reads the whole file by design
  try {
    FPosition = 0;
    while (FPosition < FSize) {
      const int64_t n = Read(block.data(), int64_t(block.size()));
      out.WriteBuffer(block.data(), n);
    }
  } catch (...) {
    FReadLimit = limit;
    throw;
  }
  FReadLimit = limit;
}

void TOverlayStream::ApplyInPlace() {
  if (FShifted) throw EWriteError(u"Moved content is never written in place");
  const int fd = FFile.Handle();
  // What the file holds where it will be overwritten or cut off, to put back on failure.
  struct TSaved {
    int64_t Start;
    Bytes Data;
  };
  std::vector<TSaved> journal;
  for (const auto& [start, data] : FExtents) {
    if (start >= FFileSize) break;
    TSaved s{start, Bytes(size_t(std::min(start + int64_t(data.size()), FFileSize) - start))};
    PRead(fd, start, s.Data.data(), int64_t(s.Data.size()));
    journal.push_back(std::move(s));
  }
  TSaved cut{FSize, {}};
  if (FSize < FFileSize) {
    cut.Data.resize(size_t(FFileSize - FSize));
    PRead(fd, FSize, cut.Data.data(), int64_t(cut.Data.size()));
  }

  bool touched = false;
  try {
    // The order keeps every tag whole at every step, for readers that find tags from the file's end
    // (APEv2, ID3v1) and from its start (chunk sizes):
    // - room for a growth is reserved without changing the file's size, so no reader ever sees
    //   zeros where a footer or a chunk belongs;
    // - the stretch that reaches past the old end is written in one call, its overwritten part and
    //   its new part together, so a tag at the end (footer included) is old or new, never a mix;
    // - the bytes inside the old length follow, from the end towards the start, so what points at
    //   the new bytes (a container's size at its head) is written after them;
    // - a shrinking file is cut last, once its sizes no longer reach the old end.
    int64_t tailStart = FSize;  // the first byte of the stretch written in one call
    if (FSize > FFileSize) {
      tailStart = FFileSize;
      auto it = FExtents.upper_bound(FFileSize);
      if (it != FExtents.begin()) {
        --it;
        if (it->first < FFileSize && it->first + int64_t(it->second.size()) > FFileSize) tailStart = it->first;
      }
      Step("reserve");
      if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, FFileSize, FSize - FFileSize) != 0 && errno != EOPNOTSUPP &&
          errno != ENOSYS)
        throw EWriteError(u"Cannot reserve room in the file: " + FromUtf8(std::strerror(errno)));
    }
    if (FSize > FFileSize) {
      Bytes tail(size_t(FSize - tailStart));
      const int64_t position = FPosition;
      FPosition = tailStart;
      const int64_t limit = FReadLimit;
      FReadLimit = INT64_MAX;  // the tail is all held but a gap's zeros
      Read(tail.data(), int64_t(tail.size()));
      FReadLimit = limit;
      FPosition = position;
      // Bytes to publish once the stretch is on the disk are written as they read first.
      const bool publish = FPublishAt >= tailStart && FPublishAt + int64_t(FPublishFirst.size()) <= FSize;
      Bytes final;
      if (publish) {
        uint8_t* at = tail.data() + (FPublishAt - tailStart);
        final.assign(at, at + FPublishFirst.size());
        std::memcpy(at, FPublishFirst.data(), FPublishFirst.size());
      }
      Step("append");
      touched = true;
      PWrite(fd, tailStart, tail.data(), int64_t(tail.size()));
      if (publish) {
        Sync(fd);
        Step("publish");
        PWrite(fd, FPublishAt, final.data(), int64_t(final.size()));
        Sync(fd);
      }
    }
    // Inside the old length, from the end towards the start: a container's sizes at its head last.
    for (auto it = FExtents.rbegin(); it != FExtents.rend(); ++it) {
      if (it->first >= tailStart || it->first + int64_t(it->second.size()) > tailStart) continue;
      Step("overwrite");
      touched = true;
      PWrite(fd, it->first, it->second.data(), int64_t(it->second.size()));
    }
    if (FSize < FFileSize) {
      Step("truncate");
      touched = true;
      Truncate(fd, FSize);
    }
    // No fdatasync at the end (but around bytes published after a sync, above, where the order on
    // the disk is what keeps a container to read). It would not make the change atomic (a crash during the writes or during the
    // sync can leave some blocks old and some new either way), and what it would add, that the new
    // tags survive a power loss in the seconds after the save, cost 5 to 100 ms a save on a loaded
    // disk, ten to fifty times the rest of the save; TagLib and mutagen do not sync either. The
    // bytes outside the changed ranges are never written here, so the audio is not at stake, and a
    // full disk shows at the reservation above, before anything changed. Copies that replace the
    // file or are written back into it are synced by TSafeFileReplace, where the sync guards the
    // original.
  } catch (const std::exception& e) {
    if (touched) {
      // Back to the old bytes and the old length; the first failure is the one reported.
      try {
        for (const TSaved& s : journal) PWrite(fd, s.Start, s.Data.data(), int64_t(s.Data.size()));
        Truncate(fd, FFileSize);
        if (!cut.Data.empty()) PWrite(fd, cut.Start, cut.Data.data(), int64_t(cut.Data.size()));
      } catch (...) {
      }
    }
    if (const auto* w = dynamic_cast<const EWriteError*>(&e)) throw *w;
    throw EWriteError(u"Cannot write the file");
  }
}

}  // namespace rtl
