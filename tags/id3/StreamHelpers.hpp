// Byte helpers shared by every tag module: zero-filling reads, syncsafe integers, byte order, 64-bit
// halves and the two ways of measuring an ID3v2 tag in front of audio data.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/rtl/Classes.hpp"

namespace tags::id3 {

// Reads up to `count` bytes into `buffer` and returns the number read; the part not read is set to
// zero (also when the stream raises), so a truncated file yields zero fields.
int64_t Read2(rtl::TStream& stream, void* buffer, int64_t count);

// Big-endian syncsafe integer of `count` bytes (7 bits each, top bit ignored); only the low 32 bits
// remain.
void UnSyncSafe(const uint8_t* data, uint8_t count, uint32_t& value);
uint32_t UnSyncSafe(const uint8_t* data, uint8_t count);
// The inverse: `count` bytes, 7 bits each, the last the lowest; higher bits are dropped.
void SyncSafe(uint32_t value, uint8_t* dest, uint8_t count);

uint32_t ReverseBytes32(uint32_t value);
inline uint32_t ReverseBytes(uint32_t value) { return ReverseBytes32(value); }
uint16_t ReverseBytes16(uint16_t value);
// Dest[i] = Source[9 - i]: a big-endian 80-bit extended float into the little-endian memory layout.
void ReverseExtended(const uint8_t source[10], uint8_t dest[10]);
// The value of an 80-bit IEEE 754 extended float held little-endian (as ReverseExtended leaves it).
double ExtendedToDouble(const uint8_t littleEndian[10]);
// The inverse: a double as an 80-bit extended float, little-endian (significand with its explicit
// integer bit in bytes 0..7, sign and biased exponent in bytes 8..9). Exact for every double.
void DoubleToExtended(double value, uint8_t littleEndian[10]);

int64_t MakeInt64(uint32_t lo, int32_t hi);
uint32_t LowDWordOfInt64(int64_t value);
int32_t HighDWordOfInt64(int64_t value);

// Big- and little-endian integers from bytes.
inline uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t BE24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
inline uint32_t BE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t BE64(const uint8_t* p) { return (uint64_t(BE32(p)) << 32) | BE32(p + 4); }
inline uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t LE64(const uint8_t* p) { return uint64_t(LE32(p)) | (uint64_t(LE32(p + 4)) << 32); }
inline void PutBE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void PutBE24(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 16); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v); }
inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void PutBE64(uint8_t* p, uint64_t v) { PutBE32(p, uint32_t(v >> 32)); PutBE32(p + 4, uint32_t(v)); }
inline void PutLE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void PutLE64(uint8_t* p, uint64_t v) { PutLE32(p, uint32_t(v)); PutLE32(p + 4, uint32_t(v >> 32)); }

// ID3v2 tag size at an address: the 10 bytes there; "ID3" gives the syncsafe size of bytes 6..9
// plus 10 (a footer is not counted), anything else 0. Reads exactly 10 bytes.
uint32_t GetID3v2Size(const void* address);
// The same test at the stream's CURRENT position; the position is put back in every case. No
// comparison with the stream size is made.
uint32_t GetID3v2Size(rtl::TStream& stream);
// The FLAC, Ogg and WAV modules' variant: looks at offset 0; 0 when the size passes the stream size
// (an equal size still counts). The position is NOT put back: the stream stands behind the bytes read.
uint32_t GetID3v2SizeAtStart(rtl::TStream& stream);
// The room a tag takes at the stream's position: the header's size, plus a version 2.4 footer; 0
// when no "ID3" stands there. The position is put back.
int64_t GetID3v2TagRoom(rtl::TStream& stream);
// The room of every ID3v2 tag that stands in a row from offset 0, footers counted: the first tag,
// then each whole tag directly behind the one before, as a tagger that put its tag in front of
// another's leaves them. A header that follows counts only when it is one (version 2 to 4, a
// syncsafe size) and its tag ends within the stream. 0 when the stream starts with no tag; the
// position is put back at 0. What a format stands behind, and what a removal of ID3v2 takes.
int64_t GetStackedID3v2SizeAtStart(rtl::TStream& stream);

// The file opened with `mode` (the rtl fmOpen*/fmShare* flags), or null when it cannot be opened.
std::unique_ptr<rtl::TFileStream> OpenFileOrNull(std::u16string_view fileName, uint32_t mode);

}  // namespace tags::id3
