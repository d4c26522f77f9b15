/*
 * Supplies the low-level steps of tag handling: complete stream reads, 7-bit size coding, byte
 * swapping, 80-bit floating-point conversion and the measuring of ID3v2 tags. Headers in streams
 * are fetched with Read2 and their four size bytes decoded with UnSyncSafe. The functions share no
 * state, but they do move the caller's stream: on return GetID3v2Size and GetID3v2TagRoom have put
 * the position back, GetStackedID3v2SizeAtStart leaves it at 0, and GetID3v2SizeAtStart leaves it
 * after the header.
 */
#include "tags/id3/StreamHelpers.hpp"

#include <cmath>
#include <cstring>

namespace tags::id3 {

// Returns the bytes really read. With 4 bytes left and a count of 10 it returns 4 and zeroes the
// last 6, so header checks on a short read never see uninitialised memory. The same clearing
// happens before an exception is passed on.
int64_t Read2(rtl::TStream& stream, void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  // What is not read stays zero; only that part is cleared (most reads fill the whole buffer).
  auto zeroRest = [&] {
    if (total < count) std::memset(p + total, 0, static_cast<size_t>(count - total));
  };
  try {
    // A stream may hand out fewer bytes than asked before its end (a pipe, a short read): go on.
    while (total < count) {
      const int64_t r = stream.Read(p + total, count - total);
      if (r <= 0) break;
      total += r;
    }
  } catch (...) {
    zeroRest();
    throw;
  }
  zeroRest();
  return total;
}

void UnSyncSafe(const uint8_t* data, uint8_t count, uint32_t& value) {
  value = 0;
  for (int i = 0; i < count; ++i) value = (value << 7) | (data[i] & 0x7F);
}

uint32_t UnSyncSafe(const uint8_t* data, uint8_t count) {
  uint32_t v;
  UnSyncSafe(data, count, v);
  return v;
}

// Stores 7 bits per byte, highest first: 257 in four bytes is 00 00 02 01. Bits beyond 7 * count
// are dropped silently, so four bytes need a value below 2^28.
void SyncSafe(uint32_t value, uint8_t* dest, uint8_t count) {
  for (int i = count - 1; i >= 0; --i) {
    dest[i] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  }
}

uint32_t ReverseBytes32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

uint16_t ReverseBytes16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

void ReverseExtended(const uint8_t source[10], uint8_t dest[10]) {
  uint8_t tmp[10];
  // The temporary copy lets source and dest be the same array.
  for (int i = 0; i < 10; ++i) tmp[i] = source[9 - i];
  std::memcpy(dest, tmp, 10);
}

double ExtendedToDouble(const uint8_t le[10]) {
  uint64_t mantissa = 0;
  for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | le[i];
  const int sign = (le[9] & 0x80) ? -1 : 1;
  const int exponent = ((le[9] & 0x7F) << 8) | le[8];
  if (exponent == 0 && mantissa == 0) return 0.0 * sign;
  // The shift drops the explicit integer bit; any fraction bit left over means NaN, none means
  // infinity.
  if (exponent == 0x7FFF) return mantissa << 1 ? NAN : sign * INFINITY;
  // value = mantissa * 2^(exponent - 16383 - 63)
  return sign * std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
}

void DoubleToExtended(double value, uint8_t le[10]) {
  uint64_t mantissa = 0;
  int exponent = 0;
  if (std::isnan(value)) {
    exponent = 0x7FFF;
    mantissa = 0xC000000000000000ull;
  } else if (std::isinf(value)) {
    exponent = 0x7FFF;
    mantissa = 0x8000000000000000ull;
  } else if (value != 0) {
    // value = m * 2^e with 0.5 <= |m| < 1 (subnormal doubles come back normalised), so the 64-bit
    // significand is |m| * 2^64 with its top bit set, and value = significand * 2^(e - 64).
    int e = 0;
    const double m = std::frexp(std::fabs(value), &e);
    mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
    // frexp scales to 0.5..1 but the format to 1..2, hence e - 1. For 44100, e is 16, so the
    // exponent is 16398 (0x400E) and the significand begins AC 44.
    exponent = e - 1 + 16383;
  }
  for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(mantissa >> (8 * i));
  le[8] = static_cast<uint8_t>(exponent);
  // signbit also catches -0.0, which a comparison with zero would miss.
  le[9] = static_cast<uint8_t>((exponent >> 8) | (std::signbit(value) ? 0x80 : 0));
}

int64_t MakeInt64(uint32_t lo, int32_t hi) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) | lo);
}

uint32_t LowDWordOfInt64(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }
int32_t HighDWordOfInt64(int64_t v) { return static_cast<int32_t>(static_cast<uint64_t>(v) >> 32); }

namespace {
// Adds the 10 header bytes to the announced body, so even an empty tag gives 10 and 0 can only
// mean that there is no tag.
uint32_t SizeFromHeader(const uint8_t h[10]) {
  if (h[0] != 'I' || h[1] != 'D' || h[2] != '3') return 0;
  return UnSyncSafe(h + 6, 4) + 10;
}
}  // namespace

// The caller must provide at least 10 readable bytes; no length is checked.
uint32_t GetID3v2Size(const void* address) {
  uint8_t h[10];
  std::memcpy(h, address, 10);
  return SizeFromHeader(h);
}

uint32_t GetID3v2Size(rtl::TStream& stream) {
  const int64_t pos = stream.Position();
  uint8_t h[10];
  uint32_t result = 0;
  try {
    Read2(stream, h, 10);
    result = SizeFromHeader(h);
  } catch (...) {
    stream.Seek(pos, rtl::soBeginning);
    throw;
  }
  stream.Seek(pos, rtl::soBeginning);
  return result;
}

uint32_t GetID3v2SizeAtStart(rtl::TStream& stream) {
  stream.Seek(0, rtl::soBeginning);
  uint8_t h[10];
  Read2(stream, h, 10);
  const uint32_t size = SizeFromHeader(h);
  // A tag claiming more than the stream holds counts as none here, whereas GetID3v2TagRoom returns
  // the claim and leaves the comparison to its caller.
  if (size == 0 || static_cast<int64_t>(size) > stream.Size()) return 0;
  return size;
}

int64_t GetID3v2TagRoom(rtl::TStream& s) {
  const int64_t pos = s.Position();
  uint8_t h[10];
  const int64_t got = Read2(s, h, 10);
  s.Seek(pos, rtl::soBeginning);
  if (got < 10 || h[0] != 'I' || h[1] != 'D' || h[2] != '3') return 0;
  int64_t size = int64_t(UnSyncSafe(h + 6, 4)) + 10;
  // In version 2.4 this flag announces a 10-byte footer that the size field leaves out: a body of
  // 257 takes 277 bytes in all.
  if (h[3] == 4 && (h[5] & 0x10)) size += 10;
  return size;
}

// Adds up tags standing directly behind one another: 1000 bytes followed by a tag of 500 give
// 1500. The first tag's claim is not checked against the stream size, so callers must compare the
// result.
int64_t GetStackedID3v2SizeAtStart(rtl::TStream& s) {
  s.Seek(0, rtl::soBeginning);
  int64_t total = GetID3v2TagRoom(s);
  const int64_t size = s.Size();
  while (total > 0 && total + 10 <= size) {
    uint8_t h[10];
    s.Seek(total, rtl::soBeginning);
    const int64_t got = Read2(s, h, 10);
    // Later headers must pass stricter tests than the first, so that content merely beginning with
    // "ID3" is not counted as a tag.
    if (got < 10 || std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4 || h[4] == 0xFF ||
        ((h[6] | h[7] | h[8] | h[9]) & 0x80))
      break;
    s.Seek(total, rtl::soBeginning);
    const int64_t next = GetID3v2TagRoom(s);
    // A following tag that claims more than what remains is left out of the total.
    if (next <= 0 || next > size - total) break;
    total += next;
  }
  s.Seek(0, rtl::soBeginning);
  return total;
}

// Only rtl::Exception becomes a null result; other exception types reach the caller.
std::unique_ptr<rtl::TFileStream> OpenFileOrNull(std::u16string_view fileName, uint32_t mode) {
  try {
    return std::make_unique<rtl::TFileStream>(fileName, mode);
  } catch (const rtl::Exception&) {
    return nullptr;
  }
}

}  // namespace tags::id3
