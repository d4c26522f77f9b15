/*
 * Moves fixed-size numbers, signatures and text between a stream and memory, reversing bytes where
 * the stream's order differs from the host's. The reads that answer with a bool loop over partial
 * reads and rewind on failure, so a caller can try another interpretation from the same position.
 * ReadByte and ReadDouble rely on the stream's own ReadBuffer instead. Signed and unsigned writers
 * of one width share a single path.
 */
#include "pictures/Wrx.Exif.StreamHelper.hpp"

#include <bit>
#include <cstring>

namespace pictures {

using rtl::TStream;

namespace {
uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }
}  // namespace

int32_t SwapLongInt(int32_t value) {
  return static_cast<int32_t>(Swap32(static_cast<uint32_t>(value)));
}

uint32_t SwapLongWord(uint32_t value) { return Swap32(value); }

double SwapDouble(double value) {
  // The bits are reversed as an integer, because a numeric conversion would alter them: 1.0, held
  // as 0x3FF0000000000000, becomes 0x000000000000F03F.
  return std::bit_cast<double>(Swap64(std::bit_cast<uint64_t>(value)));
}

bool TryReadBuffer(TStream& stream, void* buffer, int64_t count) {
  // A zero count succeeds without touching the stream; a negative one fails.
  if (count <= 0) return count == 0;
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // One Read may deliver less than asked, so only a result of zero or below ends the loop early.
  while (done < count) {
    const int64_t r = stream.Read(p + done, count - done);
    if (r <= 0) break;
    done += r;
  }
  if (done == count) return true;
  if (done > 0) stream.Seek(-done, rtl::soCurrent);
  return false;
}

bool ReadWord(TStream& stream, TEndianness endianness, uint16_t& value) {
  uint16_t v = 0;
  if (!TryReadBuffer(stream, &v, 2)) return false;
  // Assigned only after a full read, so on failure the caller's variable keeps its value. Bytes 01
  // 02 load as 0x0201 and become 0x0102 for BigEndian.
  value = endianness == BigEndian ? Swap16(v) : v;
  return true;
}

bool ReadLongInt(TStream& stream, TEndianness endianness, int32_t& value) {
  int32_t v = 0;
  if (!TryReadBuffer(stream, &v, 4)) return false;
  value = endianness == BigEndian ? SwapLongInt(v) : v;
  return true;
}

bool ReadLongWord(TStream& stream, TEndianness endianness, uint32_t& value) {
  uint32_t v = 0;
  if (!TryReadBuffer(stream, &v, 4)) return false;
  value = endianness == BigEndian ? SwapLongWord(v) : v;
  return true;
}

uint8_t ReadByte(TStream& stream) {
  uint8_t b = 0;
  stream.ReadBuffer(&b, 1);
  return b;
}

double ReadDouble(TStream& stream, TEndianness endianness) {
  double d = 0;
  stream.ReadBuffer(&d, 8);
  return endianness == BigEndian ? SwapDouble(d) : d;
}

bool TryReadHeader(TStream& stream, const void* header, uint8_t length, bool peek) {
  // 255 is the largest value `length` can hold, so every header fits.
  uint8_t buf[255] = {};
  int64_t done = 0;
  while (done < length) {
    const int64_t r = stream.Read(buf + done, length - done);
    if (r <= 0) break;
    done += r;
  }
  // The count is tested first; otherwise the buffer's zero fill could match a header ending in
  // zeros after a short read.
  const bool ok = done == length && std::memcmp(buf, header, length) == 0;
  if ((peek || !ok) && done > 0) stream.Seek(-done, rtl::soCurrent);
  return ok;
}

void WriteWord(TStream& stream, uint16_t value, TEndianness endianness) {
  if (endianness == BigEndian) value = Swap16(value);
  stream.WriteBuffer(&value, 2);
}

void WriteSmallInt(TStream& stream, int16_t value, TEndianness endianness) {
  // The cast keeps the bit pattern: -2 is written as 0xFFFE.
  WriteWord(stream, static_cast<uint16_t>(value), endianness);
}

void WriteLongWord(TStream& stream, uint32_t value, TEndianness endianness) {
  if (endianness == BigEndian) value = Swap32(value);
  stream.WriteBuffer(&value, 4);
}

void WriteLongInt(TStream& stream, int32_t value, TEndianness endianness) {
  WriteLongWord(stream, static_cast<uint32_t>(value), endianness);
}

void WriteDouble(TStream& stream, TEndianness endianness, double value) {
  if (endianness == BigEndian) value = SwapDouble(value);
  stream.WriteBuffer(&value, 8);
}

void WriteWideChars(TStream& stream, std::u16string_view text, TEndianness endianness) {
  if (text.empty()) return;
  // Bytes are ordered within each code unit, so a surrogate pair keeps its sequence.
  const rtl::Bytes b = endianness == BigEndian ? rtl::Utf16BEEncode(text) : rtl::Utf16LEEncode(text);
  stream.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
}

void WriteRawBytes(TStream& stream, std::string_view bytes) {
  // An empty view may carry a null data pointer.
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void WriteUTF8Format(TStream& stream, std::u16string_view text) { WriteRawBytes(stream, rtl::Utf8Encode(text)); }

}  // namespace pictures
