#include "pictures/ImgSize.hpp"

#include <climits>
#include <cstring>
#include <memory>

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

// Files are opened by their raw name bytes (names that are not UTF-8 included).
std::unique_ptr<rtl::THandleStream> OpenForReading(const rtl::String& fileName) {
  return winshell::OpenFileForReading(fileName);
}

// Reads up to `count` bytes from the start of a file; the number read, or -1 when it cannot be opened.
int64_t ReadStart(const rtl::String& fileName, uint8_t* buffer, int64_t count) {
  auto file = OpenForReading(fileName);
  if (!file) return -1;
  try {
    int64_t done = 0;
    while (done < count) {
      const int64_t n = file->Read(buffer + done, count - done);
      if (n <= 0) break;
      done += n;
    }
    return done;
  } catch (...) {
    return -1;
  }
}

// Reads exactly `count` bytes; false at the end of the stream.
bool ReadExact(rtl::TStream& s, uint8_t* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const int64_t n = s.Read(buffer + done, count - done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Skips `count` bytes; false when fewer are left.
bool Skip(rtl::TStream& s, int64_t count) {
  const int64_t pos = s.Position();
  if (count > s.GetSize() - pos) return false;
  s.Seek(count, rtl::soCurrent);
  return true;
}

// Walks a GIF's blocks to the first image descriptor.
bool GifWalk(rtl::TStream& s, int& width, int& height) {
  uint8_t header[kGifHeader];
  if (!ReadExact(s, header, kGifHeader) || std::memcmp(header, "GIF", 3) != 0) return false;
  if (header[10] & 0x80) {
    if (!Skip(s, 3 * (int64_t(2) << (header[10] & 7)))) return false;
  }
  for (;;) {
    uint8_t introducer = 0;
    if (!ReadExact(s, &introducer, 1)) return false;
    if (introducer == 0x2C) {  // image descriptor: left, top, width, height, flags
      uint8_t desc[9];
      if (!ReadExact(s, desc, sizeof desc)) return false;
      width = LittleEndian16(desc + 4);
      height = LittleEndian16(desc + 6);
      return true;
    }
    if (introducer != 0x21) return false;  // the trailer (0x3B) or a damaged stream
    uint8_t label = 0;
    if (!ReadExact(s, &label, 1)) return false;
    for (;;) {  // data sub-blocks up to the empty one
      uint8_t length = 0;
      if (!ReadExact(s, &length, 1)) return false;
      if (length == 0) break;
      if (!Skip(s, length)) return false;
    }
  }
}

// Walks a JPEG's marker segments from SOI to the first frame header (SOF0..SOF15 other than DHT,
// JPG and DAC) and reads its size; no pixel data is read. Every segment length is checked against
// what the stream has left before it is skipped.
bool JpegWalk(rtl::TStream& s, int& width, int& height) {
  uint8_t soi[2];
  if (!ReadExact(s, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return false;
  for (;;) {
    uint8_t b = 0;
    if (!ReadExact(s, &b, 1)) return false;
    if (b != 0xFF) return false;  // segments follow one another without gaps
    uint8_t marker = 0xFF;
    while (marker == 0xFF)  // fill bytes
      if (!ReadExact(s, &marker, 1)) return false;
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return false;  // end of image or scan data before a frame
    uint8_t len[2];
    if (!ReadExact(s, len, 2)) return false;
    const int length = (int(len[0]) << 8) | len[1];
    if (length < 2) return false;
    const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (isFrame) {
      uint8_t frame[5];  // precision, height, width
      if (length < 2 + 5 || !ReadExact(s, frame, sizeof frame)) return false;
      height = (int(frame[1]) << 8) | frame[2];
      width = (int(frame[3]) << 8) | frame[4];
      return true;
    }
    if (!Skip(s, length - 2)) return false;
  }
}

// Runs a walker over bytes in memory or over a file; the outputs change only when it succeeds.
using TWalker = bool (*)(rtl::TStream&, int&, int&);

bool WalkBytes(const uint8_t* Data, size_t Size, TWalker walk, int& Width, int& Height) {
  if (!Data || Size == 0) return false;
  rtl::TMemoryStream s;
  s.WriteBuffer(Data, int64_t(Size));
  s.SetPosition(0);
  int w = 0, h = 0;
  if (!walk(s, w, h)) return false;
  Width = w;
  Height = h;
  return true;
}

bool WalkFile(const rtl::String& FileName, TWalker walk, int& Width, int& Height) {
  auto file = OpenForReading(FileName);
  if (!file) return false;
  try {
    int w = 0, h = 0;
    if (!walk(*file, w, h)) return false;
    Width = w;
    Height = h;
    return true;
  } catch (...) {
    return false;
  }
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
