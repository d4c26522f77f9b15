// Byte-order-aware reads and writes for the picture-metadata units.
//
// TIFF data comes in either byte order; JPEG, PSD and IPTC fields are big-endian; the host is
// little-endian. Every routine swaps bytes exactly when it is given BigEndian. No state is kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Classes.hpp"

namespace pictures {

enum TEndianness : uint8_t { SmallEndian = 0, BigEndian = 1 };

int32_t SwapLongInt(int32_t value);
uint32_t SwapLongWord(uint32_t value);
double SwapDouble(double value);

// Reads up to `count` bytes; when fewer arrive the stream is moved back by the bytes that did
// arrive and the answer is false (the buffer may hold the partial bytes).
bool TryReadBuffer(rtl::TStream& stream, void* buffer, int64_t count);
// 2 or 4 bytes through TryReadBuffer; false leaves the stream where it was.
bool ReadWord(rtl::TStream& stream, TEndianness endianness, uint16_t& value);
bool ReadLongInt(rtl::TStream& stream, TEndianness endianness, int32_t& value);
bool ReadLongWord(rtl::TStream& stream, TEndianness endianness, uint32_t& value);
// Raising reads (EReadError "Stream read error" when the stream ends early).
uint8_t ReadByte(rtl::TStream& stream);
double ReadDouble(rtl::TStream& stream, TEndianness endianness);
// True when `length` bytes arrived and equal `header`. The stream moves back by the bytes read when
// `peek` is set or the answer is false.
bool TryReadHeader(rtl::TStream& stream, const void* header, uint8_t length, bool peek = false);

// Writers; they raise EWriteError when the stream takes fewer bytes.
void WriteWord(rtl::TStream& stream, uint16_t value, TEndianness endianness);
void WriteSmallInt(rtl::TStream& stream, int16_t value, TEndianness endianness);
void WriteLongWord(rtl::TStream& stream, uint32_t value, TEndianness endianness);
void WriteLongInt(rtl::TStream& stream, int32_t value, TEndianness endianness);
// The byte order comes before the value here.
void WriteDouble(rtl::TStream& stream, TEndianness endianness, double value);
// The UTF-16 code units without a terminator, high byte first for BigEndian.
void WriteWideChars(rtl::TStream& stream, std::u16string_view text, TEndianness endianness);
void WriteRawBytes(rtl::TStream& stream, std::string_view bytes);
// Writes already formatted text as UTF-8 without terminator or byte-order mark (the C++ caller
// formats with std::format or string concatenation first).
void WriteUTF8Format(rtl::TStream& stream, std::u16string_view text);

// Big-endian helpers for the fixed-order formats (JPEG, PSD, IPTC).
inline uint16_t BigEndianWord(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t BigEndianLongWord(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace pictures
