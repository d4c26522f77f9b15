#include "pictures/ImgSize.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/winshell/PathAt.hpp"
#include "platform/winshell/ShlObj.hpp"

namespace pictures {

namespace {

const uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kPngHeader = 24;          // signature, IHDR length and type, width, height
constexpr size_t kBmpHeader = 14 + 40;     // file header and the info header's first 40 bytes
constexpr size_t kGifHeader = 13;

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
int32_t LittleEndian32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}
int LittleEndian16(const uint8_t* p) { return int(p[0]) | (int(p[1]) << 8); }

// A file opened for the header readers by its raw name bytes (names that are not UTF-8 included).
// Only a regular file is opened: a FIFO, socket, device or folder of that name is refused without
// being opened. The readers use positioned reads only and the descriptor stays non-blocking, so
// whatever is put in the file's place between the check and the open never makes a read wait: a FIFO
// or a socket cannot be opened or read at a position, a folder cannot be read.
class TReadOnlyFile {
public:
  explicit TReadOnlyFile(const rtl::String& fileName) {
    if (fileName.empty()) return;
    const std::string path = winshell::PathToOS(fileName);
    struct stat st;
    if (!winshell::StatPath(path, st) || !S_ISREG(st.st_mode)) return;
    FHandle = winshell::OpenPath(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  }
  ~TReadOnlyFile() {
    if (FHandle >= 0) ::close(FHandle);
  }
  TReadOnlyFile(const TReadOnlyFile&) = delete;
  TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;
  int Handle() const { return FHandle; }

private:
  int FHandle = -1;
};

// One positioned read, tried again only when a signal cut it; the bytes read, 0 at the end, -1 on error.
ssize_t ReadAt(int fd, uint8_t* buffer, size_t count, uint64_t position) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, count, off_t(position));
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Reads up to `count` bytes from the start of a file; the number read, or -1 when it cannot be opened.
int64_t ReadStart(const rtl::String& fileName, uint8_t* buffer, int64_t count) {
  TReadOnlyFile file(fileName);
  if (file.Handle() < 0) return -1;
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ReadAt(file.Handle(), buffer + done, size_t(count - done), uint64_t(done));
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// What the header walkers read from: bytes held in memory, or a file read through a block buffer with
// positioned reads (one read of the first block answers most files; a skip past the buffer costs no
// seek, only the read of the block it lands in). A skip is not checked against the file's size: a
// skip past the end makes the next read fail, which ends the walk just the same.
class TByteCursor {
public:
  TByteCursor(const uint8_t* data, size_t size) : FData(data), FEnd(size) {}
  explicit TByteCursor(int fd) : FFile(fd) {}

  // Reads exactly `count` bytes; false when fewer are left.
  bool Read(uint8_t* out, size_t count) {
    while (count > 0) {
      if (FPos >= FEnd && !Fill()) return false;
      const size_t n = std::min<size_t>(count, size_t(FEnd - FPos));
      std::memcpy(out, FData + (FPos - FStart), n);
      out += n;
      FPos += n;
      count -= n;
    }
    return true;
  }

  bool ReadByte(uint8_t& b) { return Read(&b, 1); }

  // Skips `count` bytes; false when a block of memory has fewer left.
  bool Skip(uint64_t count) {
    if (FFile < 0) {
      if (count > FEnd - FPos) return false;
      FPos += count;
      return true;
    }
    if (count > (uint64_t(1) << 62) - FPos) return false;
    FPos += count;
    return true;
  }

private:
  // Reads the block that holds the current position; false at the end of the file or on an error.
  bool Fill() {
    if (FFile < 0) return false;
    const ssize_t got = ReadAt(FFile, FBuffer, sizeof FBuffer, FPos);
    if (got <= 0) return false;
    FData = FBuffer;
    FStart = FPos;
    FEnd = FPos + uint64_t(got);
    return true;
  }

  int FFile = -1;
  const uint8_t* FData = nullptr;
  uint64_t FStart = 0;  // file position of FData[0]
  uint64_t FPos = 0;
  uint64_t FEnd = 0;  // file position just past the bytes held
  uint8_t FBuffer[4096];
};

// Walks a GIF's blocks to the first image descriptor.
bool GifWalk(TByteCursor& s, int& width, int& height) {
  uint8_t header[kGifHeader];
  if (!s.Read(header, kGifHeader) || std::memcmp(header, "GIF", 3) != 0) return false;
  if (header[10] & 0x80) {
    if (!s.Skip(3 * (uint64_t(2) << (header[10] & 7)))) return false;
  }
  for (;;) {
    uint8_t introducer = 0;
    if (!s.ReadByte(introducer)) return false;
    if (introducer == 0x2C) {  // image descriptor: left, top, width, height, flags
      uint8_t desc[9];
      if (!s.Read(desc, sizeof desc)) return false;
      width = LittleEndian16(desc + 4);
      height = LittleEndian16(desc + 6);
      return true;
    }
    if (introducer != 0x21) return false;  // the trailer (0x3B) or a damaged stream
    uint8_t label = 0;
    if (!s.ReadByte(label)) return false;
    for (;;) {  // data sub-blocks up to the empty one
      uint8_t length = 0;
      if (!s.ReadByte(length)) return false;
      if (length == 0) break;
      if (!s.Skip(length)) return false;
    }
  }
}

// Walks a JPEG's marker segments from SOI to the first frame header (SOF0..SOF15 other than DHT,
// JPG and DAC) and reads its size; no pixel data is read. Every segment length is checked against
// what is left before it is skipped; bytes between segments that start no marker are passed over.
bool JpegWalk(TByteCursor& s, int& width, int& height) {
  uint8_t soi[2];
  if (!s.Read(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return false;
  for (;;) {
    // The next marker: stray bytes before it are stepped over as libjpeg does (with a warning there),
    // so are fill bytes (0xFF) and a stuffed 0xFF 0x00.
    uint8_t marker = 0;
    while (marker == 0) {
      uint8_t b = 0;
      do
        if (!s.ReadByte(b)) return false;
      while (b != 0xFF);
      do
        if (!s.ReadByte(marker)) return false;
      while (marker == 0xFF);
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    // A second start of image, the end of the image or scan data before a frame: libjpeg stops.
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return false;
    uint8_t len[2];
    if (!s.Read(len, 2)) return false;
    const int length = (int(len[0]) << 8) | len[1];
    if (length < 2) {
      // libjpeg takes the length word 0 or 1 of an APPn, COM or DNL segment as nothing to skip and
      // goes on with the bytes behind it; for any other segment it is an error.
      if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE || marker == 0xDC) continue;
      return false;
    }
    const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (isFrame) {
      uint8_t frame[5];  // precision, height, width
      if (length < 2 + 5 || !s.Read(frame, sizeof frame)) return false;
      height = (int(frame[1]) << 8) | frame[2];
      width = (int(frame[3]) << 8) | frame[4];
      return true;
    }
    if (!s.Skip(uint64_t(length - 2))) return false;
  }
}

// Runs a walker over bytes in memory or over a file; the outputs change only when it succeeds.
using TWalker = bool (*)(TByteCursor&, int&, int&);

bool WalkBytes(const uint8_t* Data, size_t Size, TWalker walk, int& Width, int& Height) {
  if (!Data || Size == 0) return false;
  TByteCursor s(Data, Size);
  int w = 0, h = 0;
  if (!walk(s, w, h)) return false;
  Width = w;
  Height = h;
  return true;
}

bool WalkFile(const rtl::String& FileName, TWalker walk, int& Width, int& Height) {
  TReadOnlyFile file(FileName);
  if (file.Handle() < 0) return false;
  TByteCursor s(file.Handle());
  int w = 0, h = 0;
  if (!walk(s, w, h)) return false;
  Width = w;
  Height = h;
  return true;
}

}  // namespace

uint16_t ReadBigEndianWord(rtl::TStream& Stream) {
  uint8_t hi = 0, lo = 0;
  try {
    Stream.Read(&hi, 1);
    Stream.Read(&lo, 1);
  } catch (...) {
  }
  return uint16_t((hi << 8) | lo);
}

bool PNGSizeOf(const uint8_t* Data, size_t Size, int& Width, int& Height) {
  if (!Data || Size < kPngHeader || std::memcmp(Data, kPngSignature, sizeof kPngSignature) != 0) return false;
  const uint32_t w = BigEndian32(Data + 16), h = BigEndian32(Data + 20);
  if (w > uint32_t(INT_MAX) || h > uint32_t(INT_MAX)) return false;
  Width = int(w);
  Height = int(h);
  return true;
}

bool BMPSizeOf(const uint8_t* Data, size_t Size, int& Width, int& Height) {
  if (!Data || Size < kBmpHeader || Data[0] != 'B' || Data[1] != 'M') return false;
  const int32_t w = LittleEndian32(Data + 18), h = LittleEndian32(Data + 22);
  if (h == INT32_MIN) return false;  // no positive counterpart
  Width = w;
  Height = h < 0 ? -h : h;
  return true;
}

bool GIFSizeOf(const uint8_t* Data, size_t Size, int& Width, int& Height) {
  Width = 0;
  Height = 0;
  return WalkBytes(Data, Size, GifWalk, Width, Height);
}

bool GetPNGSize(const rtl::String& FileName, int& Width, int& Height) {
  uint8_t buffer[kPngHeader];
  const int64_t n = ReadStart(FileName, buffer, sizeof buffer);
  return n > 0 && PNGSizeOf(buffer, size_t(n), Width, Height);
}

bool GetBMPSize(const rtl::String& FileName, int& Width, int& Height) {
  uint8_t buffer[kBmpHeader];
  const int64_t n = ReadStart(FileName, buffer, sizeof buffer);
  return n > 0 && BMPSizeOf(buffer, size_t(n), Width, Height);
}

bool GetGIFSize(const rtl::String& FileName, int& Width, int& Height) {
  Width = 0;
  Height = 0;
  return WalkFile(FileName, GifWalk, Width, Height);
}

bool JPEGSizeOf(const uint8_t* Data, size_t Size, int& Width, int& Height) {
  return WalkBytes(Data, Size, JpegWalk, Width, Height);
}

bool GetJPEGSize(const rtl::String& FileName, int& Width, int& Height) {
  return WalkFile(FileName, JpegWalk, Width, Height);
}

}  // namespace pictures
