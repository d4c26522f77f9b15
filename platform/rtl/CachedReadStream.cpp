#include "platform/rtl/CachedReadStream.hpp"

#include "platform/rtl/ReadWatch.hpp"
#include "platform/rtl/SafeReplace.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace rtl {

namespace {
thread_local int64_t tlsCachedBytesKept = 0;
}

int64_t TCachedReadStream::BytesKeptOnThisThread() noexcept { return tlsCachedBytesKept; }

std::function<void()> TCachedReadStream::LockWaitHook;

std::unique_ptr<TCachedReadStream> TCachedReadStream::OpenFile(std::u16string_view fileName, TOpenResult& result,
                                                               int64_t waitMs) {
  result = orCannotOpen;
  const std::string os = FileNameToOS(fileName);
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  auto elapsedMs = [&] {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
  };
  int64_t pause = 1;  // ms, doubling up to 50 while a writer holds the file
  auto nap = [&] {
    if (LockWaitHook) LockWaitHook();
    const int64_t ms = std::min(pause, std::max<int64_t>(1, waitMs - elapsedMs()));
    const timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000};
    ::nanosleep(&t, nullptr);
    pause = std::min<int64_t>(pause * 2, 50);
  };
  bool kept = false;      // a write-back another save left was not ours to finish
  bool settled = false;   // an entry that names the file is none of ours to settle: read it as it is
  int settles = 0;
  // A saver that replaces the file renames its copy over the name while it holds the old file's
  // lock; a reader that waited for that lock then starts again on the new file. Bounded, as a
  // program replacing the file over and over could keep it from ever settling.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // Never waits for a FIFO's writer nor takes a terminal; a FIFO, socket, device or folder is
    // refused once open, before it is read or waited for.
    const int fd = ::open(os.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) result = orNoFile;
      return nullptr;
    }
    struct stat st;
    // A writer holds the file (a save under way): wait for it, a bounded time.
    bool locked = false, regular = true;
    for (;;) {
      if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        locked = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) break;
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        regular = false;
        break;
      }
      if (elapsedMs() >= waitMs) break;
      nap();
    }
    if (regular && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) regular = false;
    if (!regular || !locked) {
      ::close(fd);
      if (!regular) result = orNoFile;
      return nullptr;
    }
    // No name leads to the file any more: a saver renamed its copy over it before the lock was
    // ours (or it was deleted); the name is opened again. Where a file system counts no links,
    // the name still leading to this file says it was not.
    if (st.st_nlink == 0) {
      struct stat named;
      if (::stat(os.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
        ::close(fd);
        continue;
      }
    }
    // A write-back into it that another save left unsettled is settled first, under the lock
    // every saver takes (so this reader lets go of its own); a statfs and one stat tell there is none.
    if (!settled && WriteBackPending(fd)) {
      ::close(fd);
      const TPendingWriteBack pending = FinishPendingWriteBack(fileName);
      if (pending == TPendingWriteBack::None || (pending != TPendingWriteBack::Busy && ++settles >= 3)) settled = true;
      switch (pending) {
        case TPendingWriteBack::Unfinished:
          result = orUnfinishedSave;
          return nullptr;
        case TPendingWriteBack::Kept:
          kept = true;
          break;
        case TPendingWriteBack::Busy:
          // Another process holds it (a reader, or a saver about to): waited for as a writer is.
          if (elapsedMs() >= waitMs) return nullptr;
          nap();
          break;
        default:
          break;
      }
      continue;
    }
    result = kept ? orOpenedKeptSave : orOpened;
    auto stream = std::unique_ptr<TCachedReadStream>(new TCachedReadStream(fd, st.st_size));
    stream->FStat = st;
    stream->FHasStat = true;
    return stream;
  }
  return nullptr;
}

TCachedReadStream::TCachedReadStream(int fd, int64_t size) : FHandle(fd), FOwnsHandle(true), FSize(size) {}

TCachedReadStream::TCachedReadStream(TStream& source) : FSource(&source) {
  if (auto* handle = dynamic_cast<THandleStream*>(&source)) FHandle = handle->Handle();
  FSize = std::max<int64_t>(0, source.Size());
}

TCachedReadStream::~TCachedReadStream() {
  if (FOwnsHandle && FHandle >= 0) ::close(FHandle);
}

int64_t TCachedReadStream::ReadSource(int64_t offset, void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  if (FHandle >= 0) {
    while (done < count) {
      const ssize_t r = ::pread(FHandle, p + done, static_cast<size_t>(count - done), offset + done);
      if (r < 0 && errno == EINTR) continue;
      ++FSourceReads;
      if (r <= 0) {
        FReadFailed = true;  // an error, or the file ended before its size
        break;
      }
      NoteRead(FHandle, offset + done, p + done, r);
      done += r;
    }
  } else {
    if (FSource->Seek(offset, soBeginning) != offset) {
      FReadFailed = true;
      return 0;
    }
    while (done < count) {
      const int64_t r = FSource->Read(p + done, count - done);
      ++FSourceReads;
      if (r <= 0) {
        FReadFailed = true;
        break;
      }
      done += r;
    }
  }
  FSourceBytes += done;
  if (OnSourceRead && done > 0) OnSourceRead(offset, static_cast<const uint8_t*>(buffer), done);
  return done;
}

int64_t TCachedReadStream::Read(void* buffer, int64_t count) { return ReadKeeping(buffer, count, true); }

int64_t TCachedReadStream::ReadThrough(void* buffer, int64_t count) { return ReadKeeping(buffer, count, false); }

int64_t TCachedReadStream::ReadKeeping(void* buffer, int64_t count, bool keep) {
  if (count <= 0 || FPosition >= FSize) return 0;
  auto* dest = static_cast<uint8_t*>(buffer);
  int64_t end = FPosition + std::min(count, FSize - FPosition);
  int64_t pos = FPosition;
  while (pos < end) {
    if (FLast && pos >= FLastStart && pos < FLastStart + int64_t(FLast->size())) {
      const int64_t n = std::min(end, FLastStart + int64_t(FLast->size())) - pos;
      std::memcpy(dest, FLast->data() + (pos - FLastStart), size_t(n));
      dest += n;
      pos += n;
      continue;
    }
    // The kept block at or before `pos`, and whether it holds `pos`.
    auto next = FBlocks.upper_bound(pos);
    if (next != FBlocks.begin()) {
      auto held = std::prev(next);
      const int64_t heldEnd = held->first + int64_t(held->second.size());
      if (pos < heldEnd) {
        FLastStart = held->first;
        FLast = &held->second;
        continue;
      }
    }
    // A gap up to the next kept block (whose start is aligned, as is the end of the one before).
    const int64_t gapEnd = std::min(end, next == FBlocks.end() ? end : next->first);
    int64_t from = pos - pos % BlockSize;
    if (next != FBlocks.begin()) {
      const auto before = std::prev(next);
      from = std::max(from, before->first + int64_t(before->second.size()));  // after a short block
    }
    int64_t to = std::min(FSize, (gapEnd + BlockSize - 1) / BlockSize * BlockSize);
    if (next != FBlocks.end()) to = std::min(to, next->first);
    if (!keep || FKept + (to - from) > CacheLimit) {
      const int64_t got = ReadSource(pos, dest, gapEnd - pos);
      dest += got;
      pos += got;
      if (pos < gapEnd) break;
      continue;
    }
    TBlock block(size_t(to - from));
    const int64_t got = ReadSource(from, block.data(), to - from);
    if (got <= pos - from) break;  // the file ended early
    if (got < to - from) end = std::min(end, from + got);
    block.resize(size_t(got));
    FKept += got;
    tlsCachedBytesKept += got;
    FBlocks.emplace(from, std::move(block));
  }
  const int64_t read = pos - FPosition;
  FPosition = pos;
  return read;
}

int64_t TCachedReadStream::Write(const void*, int64_t) { throw EStreamError(u"The stream is read-only"); }

int64_t TCachedReadStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == soBeginning ? 0 : (origin == soCurrent ? FPosition : FSize);
  int64_t target = 0;
  const bool overflow = __builtin_add_overflow(base, offset, &target);
  if (!overflow && target >= 0 && target <= FSize) {
    FPosition = target;
    return FPosition;
  }
  if (FHandle >= 0) {
    // As a file stream: the file system decides whether a position past the end is possible; a
    // refused one (or one before the start) leaves the position where it was.
    if (!overflow && target >= 0 && ::lseek(FHandle, target, SEEK_SET) == target) FPosition = target;
    return FPosition;
  }
  if (overflow) return FPosition;
  FPosition = FSource->Seek(target, soBeginning);
  return FPosition;
}

}  // namespace rtl
