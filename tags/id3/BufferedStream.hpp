// A stream that serves the many small reads and writes of tag parsing through a 1024-byte window
// held inside the object, so that they do not each reach the wrapped stream.
#pragma once

#include <cstdint>

#include "platform/rtl/Classes.hpp"

namespace tags::id3 {

class TBufferedStream : public rtl::TStream {
public:
  static constexpr int32_t BufferSize = 1024;

  // Remembers `stream` (not owned) with its current position and size; read mode, empty window.
  explicit TBufferedStream(rtl::TStream& stream);
  // Writes pending bytes, swallowing a failure: writers call Flush() first and report its outcome.
  ~TBufferedStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  // Reads as Read does; what the window does not hold is read from the wrapped stream with its
  // ReadThrough (not kept by a read cache there): for payloads no other reader looks at.
  int64_t ReadThrough(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
  using rtl::TStream::WriteBuffer;
  int64_t GetSize() override { return FStreamSize; }
  void SetSize(int64_t newSize) override;

  // Writes the pending bytes of the window now; raises EWriteError when the wrapped stream does
  // not take them all. Does nothing in read mode.
  void Flush();
  // The wrapped stream.
  rtl::TStream& Inner() const { return *FStream; }

private:
  int64_t ReadFrom(void* buffer, int64_t count, bool keep);
  // Writes the window, moves FStreamPos behind it and empties the window.
  void WriteBuffer();

  uint8_t FBuf[BufferSize];
  int32_t FBufPos = 0;
  int32_t FBufSize = 0;
  rtl::TStream* FStream;
  int64_t FStreamPos = 0;
  int64_t FStreamSize = 0;
  bool FWriting = false;
};

}  // namespace tags::id3
