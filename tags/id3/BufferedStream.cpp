/*
 * Puts one memory window in front of another stream so that many small reads or writes become few
 * large ones. The window starts at FStreamPos in the stream, and FStreamPos + FBufPos is the
 * position callers see. It serves one direction at a time: the first Read after a Write stores the
 * pending bytes, and the first Write after a Read drops the loaded ones. Pending bytes reach the
 * stream when the window fills, on a seek outside it, on a change of direction or size, or by
 * Flush.
 */
#include "tags/id3/BufferedStream.hpp"

#include <algorithm>
#include <cstring>


namespace tags::id3 {

// The stream is not owned and must outlive this object, whose destructor may still write to it.
// Its size is taken once here and tracked from then on.
TBufferedStream::TBufferedStream(rtl::TStream& stream) : FStream(&stream) {
  FStreamPos = stream.Position();
  FStreamSize = stream.Size();
}

TBufferedStream::~TBufferedStream() {
  try {
    Flush();
  } catch (...) {
    // Reported by the explicit Flush() that writers make before they claim success.
  }
}

void TBufferedStream::Flush() {
  if (FWriting && FBufSize > 0) {
    // Keep the logical position: the window is written, then emptied behind it.
    const int64_t logical = FStreamPos + FBufPos;
    WriteBuffer();
    // After writing 50 bytes at 100 and seeking back to 120, the write leaves the stream at 150,
    // so it must return to 120.
    if (logical != FStreamPos) {
      FStream->Seek(logical, rtl::soBeginning);
      FStreamPos = logical;
    }
  }
}

void TBufferedStream::WriteBuffer() {
  const int32_t n = FBufSize;
  // Emptied before the write, so that if it throws, the destructor's Flush does not try the same
  // bytes again.
  FBufPos = 0;
  FBufSize = 0;
  FStream->WriteBuffer(FBuf, n);
  FStreamPos += n;
}

int64_t TBufferedStream::Read(void* buffer, int64_t count) { return ReadFrom(buffer, count, true); }

int64_t TBufferedStream::ReadThrough(void* buffer, int64_t count) { return ReadFrom(buffer, count, false); }

int64_t TBufferedStream::ReadFrom(void* buffer, int64_t count, bool keep) {
  if (FWriting) {
    if (FBufSize > 0) FStream->WriteBuffer(FBuf, FBufSize);
    FWriting = false;
    FStreamPos += FBufPos;
    FStream->Seek(FStreamPos, rtl::soBeginning);
    FBufPos = 0;
    FBufSize = 0;
  }
  auto* dest = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    if (FBufPos == FBufSize && count >= BufferSize) {
      // The window is used up and the rest asked for fills at least a window: read it straight into
      // the caller's buffer (copying it through the window gains nothing). The window stays empty,
      // behind the bytes read.
      FStreamPos += FBufSize;
      FBufPos = 0;
      FBufSize = 0;
      const int64_t r = std::max<int64_t>(keep ? FStream->Read(dest, count) : FStream->ReadThrough(dest, count), 0);
      if (r == 0) break;
      FStreamPos += r;
      dest += r;
      total += r;
      count -= r;
      continue;
    }
    if (FBufPos == FBufSize) {
      FStreamPos += FBufSize;
      const int64_t r = FStream->Read(FBuf, BufferSize);
      // A short read is no end of data; only a read giving nothing stops the loop.
      FBufSize = static_cast<int32_t>(std::max<int64_t>(r, 0));
      FBufPos = 0;
      if (FBufSize == 0) break;
    }
    const int64_t n = std::min<int64_t>(count, FBufSize - FBufPos);
    std::memcpy(dest, FBuf + FBufPos, static_cast<size_t>(n));
    FBufPos += static_cast<int32_t>(n);
    dest += n;
    total += n;
    count -= n;
  }
  return total;
}

int64_t TBufferedStream::Write(const void* buffer, int64_t count) {
  if (!FWriting) {
    FWriting = true;
    // Reading ran ahead: with 300 bytes loaded at 1000 and 10 consumed, the stream stands at 1300
    // but writing must start at 1010.
    FStreamPos += FBufPos;
    FStream->Seek(FStreamPos, rtl::soBeginning);
    FBufPos = 0;
    FBufSize = 0;
  }
  const auto* src = static_cast<const uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    const int64_t n = std::min<int64_t>(count, BufferSize - FBufPos);
    std::memcpy(FBuf + FBufPos, src, static_cast<size_t>(n));
    FBufPos += static_cast<int32_t>(n);
    if (FBufPos > FBufSize) {
      FBufSize = FBufPos;
      if (FStreamPos + FBufSize > FStreamSize) FStreamSize = FStreamPos + FBufSize;
    }
    if (FBufPos == BufferSize) WriteBuffer();
    src += n;
    total += n;
    count -= n;
  }
  return total;
}

int64_t TBufferedStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == rtl::soCurrent) target = FStreamPos + FBufPos + offset;
  else if (origin == rtl::soEnd) target = FStreamSize + offset;
  // FStreamSize counts pending bytes too, so they can be reached, but no seek passes the end.
  target = std::clamp<int64_t>(target, 0, FStreamSize);
  if (target >= FStreamPos && target <= FStreamPos + FBufSize) {
    FBufPos = static_cast<int32_t>(target - FStreamPos);
    return target;
  }
  if (FWriting && FBufSize > 0) WriteBuffer();
  FStream->Seek(target, rtl::soBeginning);
  FStreamPos = target;
  FBufPos = 0;
  FBufSize = 0;
  return target;
}

void TBufferedStream::SetSize(int64_t newSize) {
  if (newSize == FStreamSize) return;
  if (FWriting && FBufSize > 0) WriteBuffer();
  FStream->SetSize(newSize);
  // A changed size moves the position to the new end; an equal size leaves it alone.
  FStream->Seek(newSize, rtl::soBeginning);
  FStreamPos = newSize;
  FStreamSize = newSize;
  FBufPos = 0;
  FBufSize = 0;
}

}  // namespace tags::id3
