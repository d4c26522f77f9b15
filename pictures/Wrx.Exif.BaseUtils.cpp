/*
 * Reads, splits and rewrites the metadata held in JPEG marker segments and Photoshop resource
 * blocks, and turns tag text into date and integer values. TJPEGHeaderParser walks a stream from
 * marker to marker and hands out copies of the wanted segments with their offsets, on which
 * UpdateJPEGMetadata and FindAdobeApp13Runs build. TAdobeBlock parses a single resource block; the
 * enumerator, the PSD parser and SplitAdobeResources repeat it to walk a list. Parsers and callers
 * share one stream, so the order of reads and seeks matters, and the parsers keep their own saved
 * positions for it. Lengths in JPEG and PSD structures are big-endian.
 */
#include "pictures/Wrx.Exif.BaseUtils.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/rtl/SafeReplace.hpp"

namespace pictures {

using rtl::TStream;

void RaiseStreamReadError() { throw rtl::EReadError(u"Stream read error"); }

namespace {

// Marked noreturn because TUserMemoryStream::Write has to return an int64_t and yet consists of
// nothing but this call.
[[noreturn]] void RaiseReadOnly() { throw rtl::EStreamError(u"Stream is read-only"); }

// A position beyond the end counts as nothing left rather than as a negative amount, so callers
// can compare a declared length with the result or use it directly as a count.
int64_t BytesLeft(TStream& stream) { return std::max<int64_t>(0, stream.Size() - stream.Position()); }

// Reads `count` bytes from the stream into a new buffer after checking that they are there, so that a
// damaged length never makes a large allocation.
rtl::Bytes ReadChecked(TStream& stream, int64_t count) {
  if (count < 0 || count > BytesLeft(stream)) RaiseStreamReadError();
  rtl::Bytes b(static_cast<size_t>(count));
  if (count > 0) stream.ReadBuffer(b.data(), count);
  return b;
}

const uint8_t* MemoryOf(rtl::TCustomMemoryStream& s) { return static_cast<const uint8_t*>(s.Memory()); }

}  // namespace

// Both identifiers are compared and written by their full array size, so their closing zero bytes
// are part of them and must stay.
const uint8_t ExifSegmentHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
const uint8_t XMPSegmentHeader[29] = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e',
                                      '.', 'c', 'o', 'm', '/', 'x', 'a', 'p', '/', '1', '.', '0', '/', 0};

// ---------------------------------------------------------------------------------------------
int64_t TMetadataBlock::TDataStream::Write(const void* buffer, int64_t count) {
  // Write and SetSize both test the flag, because either one alone can change the length of the
  // data.
  if (DisableChanges) RaiseReadOnly();
  return TMemoryStream::Write(buffer, count);
}

void TMetadataBlock::TDataStream::SetSize(int64_t newSize) {
  if (DisableChanges) RaiseReadOnly();
  TMemoryStream::SetSize(newSize);
}

// A null source gives an empty block. The position is left where the source's writing ended, so a
// caller that wants to read from the start has to rewind first.
TMetadataBlock::TMetadataBlock(IStreamPersist* dataSource) {
  if (dataSource) dataSource->SaveToStream(FData);
}

TMetadataBlock::TMetadataBlock(TStream& dataSource, int32_t bytesToRead) {
  // A count of zero or less reads nothing. The length test comes before the copy, so a source that
  // is too short raises before any of it is consumed.
  if (bytesToRead > 0) {
    if (bytesToRead > BytesLeft(dataSource)) RaiseStreamReadError();
    FData.CopyFrom(dataSource, bytesToRead);
  }
}

// Accepts TIFF data with or without the Exif identifier in front; checkID also demands that the
// block's own identifier matches. It looks at the memory directly, so the stream position does not
// move. With the identifier present and a size of 8, 6 + 4 = 10 runs past the data and the answer
// is false.
bool TMetadataBlock::IsExifBlock(bool checkID) {
  if (checkID && !HasExifBlockID()) return false;
  const int64_t size = FData.Size();
  if (size < 8) return false;
  const uint8_t* p = MemoryOf(FData);
  int64_t off = std::memcmp(p, ExifSegmentHeader, 6) == 0 ? 6 : 0;
  if (off + 4 > size) return false;
  p += off;
  if (!((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M'))) return false;
  // Always assembled low byte first, so the number 42 shows up in two forms: "II" data holds 2A 00
  // and gives 0x002A, "MM" data holds 00 2A and gives 0x2A00.
  const uint16_t magic = static_cast<uint16_t>(p[2] | (p[3] << 8));
  return magic == 0x002A || magic == 0x2A00;
}

bool TMetadataBlock::IsIPTCBlock(bool checkID) {
  // TryReadIPTCHeader starts at the current position, so the data has to be rewound first; its
  // last argument puts the position back after a good header too.
  FData.SetPosition(0);
  if (checkID && !HasIPTCBlockID()) return false;
  TIPTCHeaderInfo info;
  return TryReadIPTCHeader(FData, info, true);
}

bool TMetadataBlock::IsXMPBlock(bool checkID) {
  if (checkID && !HasXMPBlockID()) return false;
  const int64_t size = FData.Size();
  // The minimum size guarantees that the ten-byte comparison below stays inside the data when
  // there is no identifier. The 29-byte comparison has its own size test.
  if (size < 20) return false;
  const uint8_t* p = MemoryOf(FData);
  int64_t off = size >= 29 && std::memcmp(p, XMPSegmentHeader, 29) == 0 ? 29 : 0;
  // With the identifier, at least 39 bytes are needed: a block of 35 bytes that starts with it
  // fails here, because 29 + 10 is past its end.
  return off + 10 <= size && std::memcmp(p + off, "<?xpacket ", 10) == 0;
}

// ---------------------------------------------------------------------------------------------
TUserMemoryStream::TUserMemoryStream(const void* memory, int64_t size) { SetPointer(const_cast<void*>(memory), size); }

void TUserMemoryStream::ChangeMemory(const void* newMemory, int64_t newSize) {
  SetPointer(const_cast<void*>(newMemory), newSize);
  // The old position may lie beyond the end of the new memory, so reading starts again from its
  // beginning.
  FPosition = 0;
}

// Both calls refuse because the constructor and ChangeMemory cast away the const of memory that
// belongs to the caller.
int64_t TUserMemoryStream::Write(const void*, int64_t) { RaiseReadOnly(); }
void TUserMemoryStream::SetSize(int64_t) { RaiseReadOnly(); }

// ---------------------------------------------------------------------------------------------
namespace {

// Digits from s[i]; at least one, at most `maxDigits`.
bool ParseNumber(std::u16string_view s, size_t& i, int maxDigits, int& value) {
  const size_t start = i;
  value = 0;
  // Reaching maxDigits ends the number without an error. "20245" with a limit of 4 gives 2024 and
  // leaves i at the last 5, which the caller then refuses because it is not a separator.
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' && static_cast<int>(i - start) < maxDigits)
    value = value * 10 + (s[i++] - u'0');
  return i > start;
}

}  // namespace

// Takes year, month and day, optionally followed by a space or T and a time of which hours and
// minutes are required, seconds and their fraction optional. Whatever does not fit this form gives
// a default-constructed value, not an exception.
TDateTimeTagValue TDateTimeTagValue::CreateFromString(std::u16string_view text) {
  const rtl::String trimmed = rtl::Trim(text);
  std::u16string_view s = trimmed;
  size_t i = 0;
  int y, m, d, h = 0, n = 0, sec = 0, ms = 0;
  auto isDateSep = [&](size_t k) { return k < s.size() && (s[k] == u'-' || s[k] == u':' || s[k] == u'/'); };
  if (!ParseNumber(s, i, 4, y) || !isDateSep(i)) return {};
  // The first separator is remembered because the second must be the same: "2024-05-01" passes and
  // "2024-05:01" does not.
  const char16_t sep = s[i++];
  if (!ParseNumber(s, i, 2, m) || i >= s.size() || s[i] != sep) return {};
  ++i;
  if (!ParseNumber(s, i, 2, d)) return {};
  if (i < s.size()) {
    if (s[i] != u' ' && s[i] != u'T') return {};
    ++i;
    if (!ParseNumber(s, i, 2, h) || i >= s.size() || s[i] != u':') return {};
    ++i;
    if (!ParseNumber(s, i, 2, n)) return {};
    if (i < s.size() && s[i] == u':') {
      ++i;
      if (!ParseNumber(s, i, 2, sec)) return {};
      if (i < s.size() && s[i] == u'.') {
        ++i;
        if (!ParseNumber(s, i, 3, ms)) return {};
      }
    }
    // Text left over after the time makes the whole value invalid, so "2024-05-01 10:20 pm" is
    // refused rather than cut short.
    if (i != s.size()) return {};
  }
  rtl::TDateTime date, time;
  // Only digit counts have been checked so far; a month of 13 or an hour of 25 is caught by these
  // two calls.
  if (!rtl::TryEncodeDate(y, m, d, date) || !rtl::TryEncodeTime(h, n, sec, ms, time)) return {};
  // A TDateTime before its day 0 (30 December 1899) still counts its fraction away from zero, so
  // the time is subtracted. Day -1 at 06:00 is -1 - 0.25 = -1.25; adding would give -0.75, which
  // is a time on day 0.
  return TDateTimeTagValue(date >= 0 ? date + time : date - time);
}

bool TDateTimeTagValue::operator==(const TDateTimeTagValue& o) const {
  // Two missing values are equal whatever their FValue members hold.
  if (MissingOrInvalid()) return o.MissingOrInvalid();
  return FValue == o.FValue;
}
// A missing value has no place in the order: against any other value both < and > are false. Code
// that sorts by these operators must not take "not less" to mean "greater or equal".
bool TDateTimeTagValue::operator<(const TDateTimeTagValue& o) const {
  return !MissingOrInvalid() && !o.MissingOrInvalid() && FValue < o.FValue;
}
bool TDateTimeTagValue::operator>(const TDateTimeTagValue& o) const {
  return !MissingOrInvalid() && !o.MissingOrInvalid() && FValue > o.FValue;
}
// Two missing values satisfy <= and >= because they compare equal; one missing value against a
// present one satisfies neither.
bool TDateTimeTagValue::operator<=(const TDateTimeTagValue& o) const {
  if (MissingOrInvalid() && o.MissingOrInvalid()) return true;
  return !MissingOrInvalid() && !o.MissingOrInvalid() && FValue <= o.FValue;
}
bool TDateTimeTagValue::operator>=(const TDateTimeTagValue& o) const {
  if (MissingOrInvalid() && o.MissingOrInvalid()) return true;
  return !MissingOrInvalid() && !o.MissingOrInvalid() && FValue >= o.FValue;
}

TLongIntTagValue TLongIntTagValue::CreateFromString(std::u16string_view s) {
  int32_t v;
  return rtl::TryStrToInt(s, v) ? TLongIntTagValue(v) : TLongIntTagValue();
}

// A missing value gives a default-constructed one. The subtraction is done unsigned because signed
// overflow is undefined in C++; -2147483648 therefore comes back unchanged.
TLongIntTagValue TLongIntTagValue::operator-() const {
  // Negating the lowest value wraps as the 32-bit machine arithmetic does.
  return FMissingOrInvalid ? TLongIntTagValue()
                           : TLongIntTagValue(static_cast<int32_t>(0u - static_cast<uint32_t>(FValue)));
}

// Parsed as 64 bits, since the upper half of the range does not fit a signed 32-bit number.
// "4294967295" is accepted, while "4294967296" and "-1" give the default value.
TLongWordTagValue TLongWordTagValue::CreateFromString(std::u16string_view s) {
  int64_t v;
  if (!rtl::TryStrToInt64(s, v) || v < 0 || v > 4294967295LL) return {};
  return TLongWordTagValue(static_cast<uint32_t>(v));
}

TWordTagValue TWordTagValue::CreateFromString(std::u16string_view s) {
  int32_t v;
  // The range is tested before the cast, which would otherwise turn 65536 into 0 and -1 into
  // 65535.
  if (!rtl::TryStrToInt(s, v) || v < 0 || v > 65535) return {};
  return TWordTagValue(static_cast<uint16_t>(v));
}

// ---------------------------------------------------------------------------------------------
TJPEGMarkers JPEGMarkers(std::initializer_list<uint8_t> markers) {
  TJPEGMarkers m;
  for (uint8_t b : markers) m.set(b);
  return m;
}

bool JPEGMarkerHasNoLength(uint8_t marker) {
  // The range from RST0 to EOI also takes in SOI. Readers must ask this before reading a length:
  // after one of these markers the next two bytes already belong to whatever follows.
  return marker == 0x00 || marker == jm::TEM || (marker >= jm::RST0 && marker <= jm::EOI);
}

TUserJPEGSegment::TUserJPEGSegment(uint8_t markerNum, IStreamPersist* source) : FMarkerNum(markerNum) {
  if (source) {
    source->SaveToStream(FData);
    FData.SetPosition(0);
  }
}

// Finds out which Photoshop header the segment starts with and stores its size in
// FAdobeHeaderSize, so it has to run before that size is used. The lower limit of 20 bytes keeps
// both comparisons, of 14 and 19 bytes, inside the data.
bool TUserJPEGSegment::IsAdobeApp13() {
  static const char photoshop3[14] = "Photoshop 3.0";  // with its 0 byte
  FAdobeHeaderSize = 0;
  if (FMarkerNum != jm::APP13 || FData.Size() < 20) return false;
  const uint8_t* p = MemoryOf(FData);
  if (std::memcmp(p, photoshop3, 14) == 0) FAdobeHeaderSize = 14;
  else if (std::memcmp(p, "Adobe_Photoshop2.5:", 19) == 0) FAdobeHeaderSize = 19;
  return FAdobeHeaderSize != 0;
}

IAdobeResBlockEnumeratorPtr TUserJPEGSegment::GetEnumerator() {
  // Other segments get an enumerator without a stream, whose first MoveNext answers false, so
  // callers can loop without a check for null.
  if (!IsAdobeApp13()) return std::make_shared<TAdobeResBlockEnumerator>(nullptr, soReference);
  FData.SetPosition(FAdobeHeaderSize);
  // The enumerator reads FData in place and therefore holds a shared reference to this segment. If
  // no shared_ptr owns the segment, lock() gives null, and the caller has to keep the segment
  // alive during the walk.
  return std::make_shared<TAdobeResBlockEnumerator>(&FData, soReference, weak_from_this().lock());
}

bool TUserJPEGSegment::IsIPTCBlock(bool checkID) {
  // The walk goes through FData itself and so moves its position.
  auto e = GetEnumerator();
  while (e->MoveNext())
    if (e->Current()->IsIPTCBlock(checkID)) return true;
  return false;
}

void TUserJPEGSegment::LoadFromStream(TStream& stream) {
  FData.SetSize(0);
  uint8_t marker;
  // Passes over the 0xFF in front of the marker code together with any fill bytes; the first other
  // byte is the code.
  do marker = ReadByte(stream);
  while (marker == 0xFF);
  FMarkerNum = marker;
  if (JPEGMarkerHasNoLength(marker)) return;
  uint16_t length;
  if (!ReadWord(stream, BigEndian, length)) RaiseStreamReadError();
  // The stored length counts its own two bytes: a length of 16 announces 14 bytes of data.
  const int64_t size = static_cast<uint16_t>(length - 2);
  if (size > BytesLeft(stream)) {
    FData.SetSize(0);
    RaiseStreamReadError();
  }
  FData.SetSize(size);
  FData.SetPosition(0);
  if (size > 0) stream.ReadBuffer(FData.Memory(), size);
}

void TUserJPEGSegment::SaveToStream(TStream& stream) {
  WriteJPEGSegment(stream, FMarkerNum, FData.Memory(), FData.Size());
}

// The source must stand just behind the marker code, or behind the length word when the marker has
// one. From there the offset is counted back to the 0xFF directly before the code: data that
// starts at 6 belongs to a segment at 6 - 4 = 2.
TFoundJPEGSegment::TFoundJPEGSegment(uint8_t markerNum, TStream& source, int32_t dataSize)
    : TUserJPEGSegment(markerNum) {
  const int64_t pos = source.Position();
  if (JPEGMarkerHasNoLength(markerNum)) {
    FOffset = pos - 2;
    return;
  }
  FOffset = pos - 4;
  if (dataSize > 0) {
    // Tested before FData grows, so a false length cannot cause an allocation larger than the
    // source could fill.
    if (dataSize > BytesLeft(source)) RaiseStreamReadError();
    FData.SetSize(dataSize);
    source.ReadBuffer(FData.Memory(), dataSize);
    FData.SetPosition(0);
  }
}

// Counts the 0xFF, the code and, where present, the length word along with the data: 14 bytes of
// data make 18. Offset plus this is the first byte after the segment, which the rewriting and
// joining code relies on.
int32_t TFoundJPEGSegment::TotalSize() {
  return static_cast<int32_t>(FData.Size()) + (JPEGMarkerHasNoLength(FMarkerNum) ? 2 : 4);
}

// ---------------------------------------------------------------------------------------------
namespace {

// Finds FF D9 in entropy-coded data fed in pieces. A 0xFF followed by another 0xFF is a fill byte;
// a 0xFF followed by anything else takes that byte as its follower.
class TEndMarkerScanner {
public:
  // Returns the index within `data` of the D9 byte, or -1.
  int64_t Feed(const uint8_t* data, int64_t count) {
    // FPrevFF outlives the call, so a marker split between two pieces is found: with FF at the end
    // of one and D9 at the start of the next, the second call returns 0.
    int64_t i = 0;
    while (i < count) {
      if (!FPrevFF) {
        // Only a 0xFF can start a marker: jump to the next one.
        const void* ff = std::memchr(data + i, 0xFF, static_cast<size_t>(count - i));
        if (!ff) return -1;
        i = static_cast<const uint8_t*>(ff) - data + 1;
        FPrevFF = true;
        continue;
      }
      const uint8_t b = data[i++];
      if (b == jm::EOI) return i - 1;
      // In FF FF D9 the second FF keeps the flag set and D9 is found at index 2. In FF 00 D9 the
      // 00 clears it, so that D9 is ordinary data.
      FPrevFF = b == 0xFF;
    }
    return -1;
  }

private:
  bool FPrevFF = false;
};

constexpr int64_t ScanChunkSize = 64 * 1024;

// Searches from the stream's position; true with the stream placed after the D9, false with the
// stream at its end. Memory streams are examined in place, others in chunks.
bool FindEndMarker(TStream& stream) {
  TEndMarkerScanner scanner;
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  if (auto* mem = dynamic_cast<rtl::TCustomMemoryStream*>(&stream)) {
    if (start < size) {
      const int64_t at = scanner.Feed(MemoryOf(*mem) + start, size - start);
      if (at >= 0) {
        // The index counts from start and points at the D9 itself: with start 100 and index 9, the
        // stream goes to 110.
        stream.SetPosition(start + at + 1);
        return true;
      }
    }
    stream.Seek(0, rtl::soEnd);
    return false;
  }
  std::vector<uint8_t> chunk(static_cast<size_t>(ScanChunkSize));
  // Holds the stream offset of the chunk's first byte. The stream itself has already moved past
  // the whole chunk when a marker is found, so the place after the D9 has to be worked out from
  // here.
  int64_t pos = start;
  for (;;) {
    const int64_t got = stream.Read(chunk.data(), ScanChunkSize);
    if (got <= 0) break;
    const int64_t at = scanner.Feed(chunk.data(), got);
    if (at >= 0) {
      stream.SetPosition(pos + at + 1);
      return true;
    }
    pos += got;
  }
  stream.Seek(0, rtl::soEnd);
  return false;
}

}  // namespace

TJPEGHeaderParser::TJPEGHeaderParser(TStream* jpegStream, const TJPEGMarkers& markersToLookFor,
                                     TStreamOwnership streamOwnership)
    : FMarkersToLookFor(markersToLookFor), FStream(jpegStream), FStreamOwnership(streamOwnership) {
  try {
    // The JPEG may begin in the middle of a stream, so the start is wherever the caller left the
    // position, and the SOI marker must be there.
    FStartPos = FStream->Position();
    uint8_t soi[2];
    if (!TryReadBuffer(*FStream, soi, 2)) RaiseStreamReadError();
    if (soi[0] != 0xFF || soi[1] != jm::SOI) throw EInvalidJPEGHeader();
    FSavedPos = FStartPos + 2;
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so an owned stream has
    // to be deleted here.
    ReleaseStream();
    throw;
  }
}

TJPEGHeaderParser::~TJPEGHeaderParser() { ReleaseStream(); }

void TJPEGHeaderParser::ReleaseStream() {
  if (FStreamOwnership == soOwned) delete FStream;
  // Clearing the pointer allows a second call, as when MoveNext has finished and the destructor
  // follows, and makes later MoveNext calls answer false.
  FStream = nullptr;
}

// Goes from marker to marker by the segment lengths and stops at one that is wanted. FLastMarker
// outlives the call, because it tells how the walk has to go on or that it is over.
bool TJPEGHeaderParser::MoveNext() {
  FCurrent.reset();
  if (!FStream || FLastMarker == jm::EOI) return false;
  // Every call returns to the saved position, so the caller may move the stream freely between
  // calls.
  FStream->SetPosition(FSavedPos);
  // The loop ends at the first byte that is not 0xFF where a marker should begin. Behind the SOS
  // header this is normally the start of the entropy-coded data.
  while (ReadByte(*FStream) == 0xFF) {
    uint8_t marker;
    do marker = ReadByte(*FStream);
    while (marker == 0xFF);
    FLastMarker = marker;
    uint16_t dataSize = 0;
    if (!JPEGMarkerHasNoLength(marker)) {
      uint16_t length;
      if (!ReadWord(*FStream, BigEndian, length)) RaiseStreamReadError();
      dataSize = static_cast<uint16_t>(length - 2);
    }
    if (FMarkersToLookFor.test(marker)) {
      FCurrent = std::make_shared<TFoundJPEGSegment>(marker, *FStream, dataSize);
      // Building the segment has consumed its data, so this is where the next marker should begin.
      FSavedPos = FStream->Position();
      return true;
    }
    if (marker == jm::EOI) break;
    // For a marker without a length dataSize is 0 and the stream stays where it is.
    FStream->Seek(dataSize, rtl::soCurrent);
  }
  // Entropy-coded data has no length to skip by, so its end can only be found by examining the
  // bytes. That search is made only for callers who asked for EOI; for the others the walk ends
  // here without reading the picture data.
  if (FLastMarker == jm::SOS && FMarkersToLookFor.test(jm::EOI)) {
    FSavedPos = FStream->Position();
    if (FindEndMarker(*FStream)) {
      // FindEndMarker leaves the stream just behind the D9, which is the position the segment's
      // constructor counts its offset back from.
      FCurrent = std::make_shared<TFoundJPEGSegment>(jm::EOI, *FStream, 0);
      FLastMarker = jm::EOI;
      return true;
    }
  }
  ReleaseStream();
  return false;
}

IJPEGHeaderParserPtr JPEGHeader(TStream* jpegStream, const TJPEGMarkers& markersToLookFor,
                                TStreamOwnership streamOwnership) {
  return std::make_shared<TJPEGHeaderParser>(jpegStream, markersToLookFor, streamOwnership);
}

bool HasJPEGHeader(TStream& stream) {
  static const uint8_t soi[2] = {0xFF, jm::SOI};
  return TryReadHeader(stream, soi, 2, true);
}

// The size runs from the current position to just behind the EOI marker. Without one the answer is
// 0 or all the remaining bytes, as the flag selects. The position is put back on return and on an
// exception.
int64_t GetJPEGDataSize(TStream& stream, bool zeroWhenNoEndMarker) {
  const int64_t start = stream.Position();
  int64_t result = zeroWhenNoEndMarker ? 0 : std::max<int64_t>(0, stream.Size() - start);
  try {
    // The parser only borrows the stream, which is still needed after the walk to take and restore
    // positions.
    TJPEGHeaderParser parser(&stream, JPEGMarkers({jm::EOI}), soReference);
    while (parser.MoveNext()) result = stream.Position() - start;
  } catch (...) {
    stream.SetPosition(start);
    throw;
  }
  stream.SetPosition(start);
  return result;
}

void WriteJPEGFileHeader(TStream& stream) {
  static const uint8_t soi[2] = {0xFF, jm::SOI};
  stream.WriteBuffer(soi, 2);
}

void WriteJPEGSegment(TStream& stream, uint8_t markerNum, const void* buffer, int64_t count) {
  // Refused before the first byte is written, so an oversized segment leaves the output as it was.
  if (count < 0 || count > MaxJPEGSegmentDataSize) throw EJPEGSegmentTooLarge();
  if (!buffer) count = 0;
  // The length field includes its own two bytes: 14 bytes of data are written with the length
  // bytes 00 10.
  const uint16_t length = static_cast<uint16_t>(count + 2);
  const uint8_t header[4] = {0xFF, markerNum, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  stream.WriteBuffer(header, 4);
  if (count > 0) stream.WriteBuffer(buffer, count);
}

void WriteJPEGSegment(TStream& stream, uint8_t markerNum, TStream& source, int64_t bytesToWrite) {
  // Zero stands for the whole source from its beginning, wherever its position is; another count
  // is taken from the current position.
  if (bytesToWrite == 0) {
    source.SetPosition(0);
    bytesToWrite = source.Size();
  }
  if (bytesToWrite > MaxJPEGSegmentDataSize) throw EJPEGSegmentTooLarge();
  if (auto* mem = dynamic_cast<rtl::TCustomMemoryStream*>(&source)) {
    // Needed because the write below goes through a raw pointer, which would run past the end of
    // the memory without any error.
    if (bytesToWrite > BytesLeft(source)) RaiseStreamReadError();
    WriteJPEGSegment(stream, markerNum, MemoryOf(*mem) + mem->Position(), bytesToWrite);
    // The bytes were taken without reading the stream, so its position is moved on as a read would
    // have done.
    source.Seek(bytesToWrite, rtl::soCurrent);
    return;
  }
  const rtl::Bytes buf = ReadChecked(source, bytesToWrite);
  WriteJPEGSegment(stream, markerNum, buf.data(), bytesToWrite);
}

void WriteJPEGSegment(TStream& stream, IJPEGSegment& segment) {
  auto& data = segment.Data();
  WriteJPEGSegment(stream, segment.MarkerNum(), data.Memory(), data.Size());
}

namespace {

// The bytes of a new APP1 segment for a metadata source: a segment source as it is, anything else
// behind its identifier. Built before anything is written so that an oversized one is refused early.
rtl::Bytes NewApp1Segment(IStreamPersistEx& source, const uint8_t* ident, size_t identSize) {
  rtl::TMemoryStream out;
  if (auto* seg = dynamic_cast<IJPEGSegment*>(&source)) {
    WriteJPEGSegment(out, *seg);
  } else {
    rtl::TMemoryStream data;
    data.WriteBuffer(ident, static_cast<int64_t>(identSize));
    source.SaveToStream(data);
    WriteJPEGSegment(out, jm::APP1, data.Memory(), data.Size());
  }
  return out.ToBytes();
}

void WriteBytes(TStream& s, const rtl::Bytes& b) {
  if (!b.empty()) s.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
}

}  // namespace

// A null source keeps the old block, an empty one removes it and any other replaces it. The output
// is SOI, the APP0 segments, Exif, XMP and then everything else in its old order.
void UpdateJPEGMetadata(TStream& inStream, TStream& outStream, IStreamPersistEx* newExif, IStreamPersistEx* newXMP) {
  if (!HasJPEGHeader(inStream)) throw EInvalidJPEGHeader();
  const int64_t start = inStream.Position();

  // Everything that can fail on a bad input or an oversized source happens before the first write.
  rtl::Bytes exifBytes, xmpBytes;
  if (newExif && !newExif->Empty()) exifBytes = NewApp1Segment(*newExif, ExifSegmentHeader, sizeof ExifSegmentHeader);
  if (newXMP && !newXMP->Empty()) xmpBytes = NewApp1Segment(*newXMP, XMPSegmentHeader, sizeof XMPSegmentHeader);

  // The parser only moves forward, so removed is in file order. The copying loop below depends on
  // this, as it passes over the segments in a single run through the input.
  std::vector<IFoundJPEGSegmentPtr> app0s, removed;
  IFoundJPEGSegmentPtr oldExif, oldXMP;
  {
    TJPEGHeaderParser parser(&inStream, JPEGMarkers({jm::APP0, jm::APP1}), soReference);
    while (parser.MoveNext()) {
      auto seg = parser.Current();
      if (seg->MarkerNum() == jm::APP0) {
        app0s.push_back(seg);
        removed.push_back(seg);
      } else if (!oldExif && seg->IsExifBlock(true)) {
        // Only the first Exif block and the first XMP block are taken out; later ones stay where
        // they are and are copied with the rest.
        oldExif = seg;
        removed.push_back(seg);
      } else if (!oldXMP && seg->IsXMPBlock(true)) {
        oldXMP = seg;
        removed.push_back(seg);
      }
    }
  }

  WriteJPEGFileHeader(outStream);
  for (auto& seg : app0s) WriteJPEGSegment(outStream, *seg);
  if (!newExif && oldExif) WriteJPEGSegment(outStream, *oldExif);
  WriteBytes(outStream, exifBytes);
  if (!newXMP && oldXMP) WriteJPEGSegment(outStream, *oldXMP);
  WriteBytes(outStream, xmpBytes);

  // The SOI has already been written, so copying starts behind it.
  inStream.SetPosition(start + 2);
  for (auto& seg : removed) {
    // Copies what lies between two removed segments, then the next line skips the segment. If one
    // starts at 20 and takes 100 bytes and the next starts at 150, the 30 bytes from 120 to 150
    // are copied.
    outStream.CopyFrom(inStream, seg->Offset() - inStream.Position());
    inStream.Seek(seg->TotalSize(), rtl::soCurrent);
  }
  outStream.CopyFrom(inStream, BytesLeft(inStream));
  // The output may have held longer content before; what remains beyond the new end is cut off.
  if (outStream.Size() > outStream.Position()) outStream.SetSize(outStream.Position());
}

// ---------------------------------------------------------------------------------------------
namespace {

// UpdateGraphicStream builds smaller streams anew in memory and sends those of this size or above
// through a temporary file.
constexpr int64_t InMemoryRewriteLimit = 16777215;

// An unnamed temporary file, removed by the system when closed.
class TAnonymousTempFile : public rtl::THandleStream {
public:
  TAnonymousTempFile() : THandleStream(-1) {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/wrxexif.XXXXXX";
    // mkstemp puts the real name in place of the X characters, so it needs a writable string. The
    // name is unlinked at once, and the open handle keeps the data until it is closed.
    FHandle = ::mkstemp(name.data());
    if (FHandle < 0) throw rtl::EFCreateError(u"Cannot create temporary file");
    ::unlink(name.c_str());
  }
  ~TAnonymousTempFile() override {
    if (FHandle >= 0) ::close(FHandle);
  }
};

// The callback may read the stream to recognise its format, hence the rewind before and after it.
// An empty method means that the format is not supported, and this is raised before anything has
// been changed.
TGraphicSaveMethod PickSaveMethod(TStream& stream, const TGetGraphicSaveMethod& getSaveMethod) {
  stream.SetPosition(0);
  TGraphicSaveMethod method;
  getSaveMethod(stream, method);
  if (!method) throw EUnsupportedGraphicFormat();
  stream.SetPosition(0);
  return method;
}

}  // namespace

void UpdateGraphicStream(TStream& stream, const TGetGraphicSaveMethod& getSaveMethod) {
  const TGraphicSaveMethod method = PickSaveMethod(stream, getSaveMethod);
  std::unique_ptr<TStream> output;
  if (stream.Size() < InMemoryRewriteLimit) output = std::make_unique<rtl::TMemoryStream>();
  else output = std::make_unique<TAnonymousTempFile>();
  // The new content is completed in a separate stream first. An exception here leaves before the
  // original gets its first write.
  method(stream, *output);
  const int64_t size = output->Size();
  output->SetPosition(0);
  stream.SetPosition(0);
  stream.CopyFrom(*output, size);
  // Shorter content leaves old bytes behind it: after 900 bytes have replaced 1000, the last 100
  // are cut off here.
  stream.SetSize(size);
}

void UpdateGraphicFile(std::u16string_view fileName, const TGetGraphicSaveMethod& getSaveMethod) {
  rtl::TFileStream original(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  const TGraphicSaveMethod method = PickSaveMethod(original, getSaveMethod);
  // The original stays open for reading because the method still needs it while it fills the
  // replacement. Commit is reached only once the method has returned without an exception.
  rtl::TSafeFileReplace replacement(fileName, u".tmp", &original);
  method(original, replacement.Stream());
  replacement.Commit();
}

void UpdateGraphicPersist(IStreamPersist& graphic, const TGetGraphicSaveMethod& getSaveMethod) {
  rtl::TMemoryStream stream;
  graphic.SaveToStream(stream);
  UpdateGraphicStream(stream, getSaveMethod);
  // UpdateGraphicStream leaves the position behind the content it wrote, so loading needs a
  // rewind.
  stream.SetPosition(0);
  graphic.LoadFromStream(stream);
}

// ---------------------------------------------------------------------------------------------
bool TryReadIPTCHeader(TStream& stream, TIPTCHeaderInfo& info, bool alwaysResetPosition) {
  // Remembered so that a refused header can be read again as something else. On success the
  // position stays behind the header unless the caller asked for the reset, and info is filled
  // only on success.
  const int64_t start = stream.Position();
  uint8_t h[5];
  if (!TryReadBuffer(stream, h, 5)) return false;
  bool valid = h[0] == 0x1C && h[1] >= 1 && h[1] <= 9;
  int64_t size = 0;
  if (valid) {
    // A word below 0x8000 is the data size itself. The three larger ones accepted are, read as
    // signed numbers, minus the count of size bytes that follow: 0xFFFC is -4, 0xFFFE is -2 and
    // 0xFFFF is -1. The bytes FF FE 90 00 thus give 36864.
    const uint16_t word = BigEndianWord(h + 3);
    if (word < 0x8000) {
      size = word;
    } else if (word == 0xFFFC) {
      int32_t v;
      valid = ReadLongInt(stream, BigEndian, v) && v >= 0;
      size = v;
    } else if (word == 0xFFFE) {
      uint16_t v;
      valid = ReadWord(stream, BigEndian, v);
      size = v;
    } else if (word == 0xFFFF) {
      uint8_t v;
      valid = TryReadBuffer(stream, &v, 1);
      size = v;
    } else {
      valid = false;
    }
    // A size that runs past the end of the data is a damaged header.
    if (valid && size > BytesLeft(stream)) valid = false;
  }
  if (valid) {
    info.SectionNo = h[1];
    info.TagID = h[2];
    info.DataSize = static_cast<int32_t>(size);
  }
  if (alwaysResetPosition || !valid) stream.SetPosition(start);
  return valid;
}

// The data begins behind the segment's length word with a precision byte, then height, then width,
// so at least 5 bytes must be there. The bytes 08 04 38 07 80 give a height of 1080 and a width of
// 1920.
uint16_t JPEGFrameHeight(const uint8_t* data) { return BigEndianWord(data + 1); }
uint16_t JPEGFrameWidth(const uint8_t* data) { return BigEndianWord(data + 3); }

rtl::String UTF8BytesToString(const char* data, int32_t count) {
  // A negative count would become a huge size_t in the cast below, so it is answered with an empty
  // string.
  if (!data || count <= 0) return {};
  return rtl::Utf8Decode(std::string_view(data, static_cast<size_t>(count)));
}

rtl::String BinToHexStr(const void* buffer, int32_t size) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  rtl::String s;
  const auto* p = static_cast<const uint8_t*>(buffer);
  for (int32_t i = 0; i < size; ++i) {
    // The high half comes first, so the byte 0x4F becomes "4F". A size of zero or less gives an
    // empty string.
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Photoshop resource blocks.
TAdobeBlock::TAdobeBlock() = default;

TAdobeBlock::TAdobeBlock(TStream& stream) { LoadFromStream(stream); }

TAdobeBlock::TAdobeBlock(const std::string& signature, uint16_t typeID, const std::string& name,
                         IStreamPersist* dataSource)
    : TMetadataBlock(dataSource), FSignature(signature), FTypeID(typeID), FName(name) {
  // The base constructor leaves the position behind the bytes it stored; readers expect to begin
  // at the first one.
  FData.SetPosition(0);
}

// Must agree byte for byte with what SaveToStream writes, because section lengths are summed from
// it beforehand. An empty name and 5 bytes of data give 4 + 2 + 1 + 0 + 1 + 4 + 5 = 17, made even
// as 18.
int64_t TAdobeBlock::TotalSize() {
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(FName.size()), 255);
  int64_t total = 4 + 2 + 1 + n + (n % 2 == 0 ? 1 : 0) + 4 + FData.Size();
  return total + (total & 1);
}

void TAdobeBlock::LoadFromStream(TStream& stream) {
  FData.SetSize(0);
  FSignature.clear();
  FName.clear();
  FTypeID = 0;
  // Stays false on every early return below. The fields read up to that point are kept, so a
  // caller can still see how far a damaged block got.
  FLoadedCleanly = false;
  uint8_t h[7];
  if (!TryReadBuffer(stream, h, 7)) return;
  FSignature.assign(reinterpret_cast<const char*>(h), 4);
  FTypeID = BigEndianWord(h + 4);
  const uint8_t n = h[6];
  std::string name(n, '\0');
  if (n > 0 && !TryReadBuffer(stream, name.data(), n)) return;
  FName = name;
  uint8_t pad;
  // The length byte and the name together take an even number of bytes, so a name of even length,
  // an empty one included, is followed by a pad byte.
  if (n % 2 == 0 && !TryReadBuffer(stream, &pad, 1)) return;
  int32_t size;
  if (!ReadLongInt(stream, BigEndian, size) || size < 0) return;
  if (size > 0) {
    // Checked against what is left before anything is allocated.
    if (size > BytesLeft(stream)) return;
    FData.SetSize(size);
    if (!TryReadBuffer(stream, FData.Memory(), size)) {
      FData.SetSize(0);
      return;
    }
    FData.SetPosition(0);
    // If only this pad byte is missing, the data is kept although the block does not count as
    // cleanly loaded. SplitAdobeResources recognises a last block without padding by this.
    if (size % 2 == 1 && !TryReadBuffer(stream, &pad, 1)) return;
  }
  FLoadedCleanly = true;
}

void TAdobeBlock::SaveToStream(TStream& stream) {
  // Tested before the first write, since the reader takes exactly four bytes as the signature.
  if (FSignature.size() != 4) throw EWrxExifException(u"Adobe resource block signature must be four characters");
  stream.WriteBuffer(FSignature.data(), 4);
  WriteWord(stream, FTypeID, BigEndian);
  // The length is stored in one byte, so a longer name is cut at 255 characters; TotalSize applies
  // the same limit.
  const uint8_t n = static_cast<uint8_t>(std::min<size_t>(FName.size(), 255));
  stream.WriteBuffer(&n, 1);
  if (n > 0) stream.WriteBuffer(FName.data(), n);
  const uint8_t zero = 0;
  if (n % 2 == 0) stream.WriteBuffer(&zero, 1);
  const int64_t size = FData.Size();
  WriteLongWord(stream, static_cast<uint32_t>(size), BigEndian);
  if (size > 0) stream.WriteBuffer(FData.Memory(), size);
  if (size % 2 == 1) stream.WriteBuffer(&zero, 1);
}

TAdobeResBlockEnumerator::TAdobeResBlockEnumerator(TStream* stream, TStreamOwnership ownership,
                                                   std::shared_ptr<void> keepAlive)
    : FStream(stream), FStreamOwnership(ownership), FKeepAlive(std::move(keepAlive)) {
  if (FStream) {
    FNextPos = FStream->Position();
    // By default the walk may run to the end of the stream; TAdobeResBlockParser narrows this to
    // the resource section.
    FPosTooFar = FStream->Size();
  }
}

TAdobeResBlockEnumerator::~TAdobeResBlockEnumerator() { ReleaseStream(); }

void TAdobeResBlockEnumerator::ReleaseStream() {
  if (FStreamOwnership == soOwned) delete FStream;
  FStream = nullptr;
}

bool TAdobeResBlockEnumerator::MoveNext() {
  FCurrent.reset();
  if (FStream && FNextPos < FPosTooFar - 12) {
    FStream->SetPosition(FNextPos);
    auto block = std::make_shared<TAdobeBlock>(*FStream);
    FCurrent = block;
    // A damaged block is still handed out, but it ends the walk, because the place where the next
    // one would begin cannot be known.
    FNextPos = block->LoadedCleanly() ? FStream->Position() : FPosTooFar;
    return true;
  }
  ReleaseStream();
  return false;
}

namespace {
// Signature, version 1 and six zero bytes. The header is compared as a whole, so a file with
// another version number is not accepted.
const uint8_t PSDHeader[12] = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
}

// Reads the fixed header and the palette, then sets the inherited walk to the resource section. If
// something here throws, the base class is already complete, so its destructor releases an owned
// stream.
TAdobeResBlockParser::TAdobeResBlockParser(TStream* stream, TStreamOwnership ownership, TPSDInfo& info)
    : TAdobeResBlockEnumerator(stream, ownership) {
  TStream& s = *FStream;
  if (!TryReadHeader(s, PSDHeader, 12, false)) throw EInvalidPSDHeader();
  uint16_t mode;
  if (!ReadWord(s, BigEndian, info.Header.Channels) || !ReadLongInt(s, BigEndian, info.Header.Height) ||
      !ReadLongInt(s, BigEndian, info.Header.Width) || !ReadWord(s, BigEndian, info.Header.Depth) ||
      !ReadWord(s, BigEndian, mode))
    RaiseStreamReadError();
  info.Header.ColorMode = static_cast<TAdobeColorMode>(mode);
  int32_t length;
  if (!ReadLongInt(s, BigEndian, length) || length < 0 || length > BytesLeft(s)) throw EInvalidPSDHeader();
  info.Header.PaletteData = ReadChecked(s, length);
  if (!ReadLongInt(s, BigEndian, length) || length < 0 || length > INT32_MAX - 4) throw EInvalidPSDHeader();
  // The section sizes kept in info include their own 4-byte length field; the upper limit tested
  // above leaves room for adding it.
  info.ResourceSectionSize = length + 4;
  FNextPos = s.Position();
  const int64_t sectionEnd = FNextPos + length;
  FPosTooFar = std::min(s.Size(), sectionEnd);
  if (sectionEnd > s.Size()) {
    // A resource section cut short by the end of the file: its blocks are read up to the end and
    // there is no layer section to measure.
    info.LayersSectionSize = 0;
    return;
  }
  // Moving ahead to the layer section does no harm to the walk, because MoveNext returns to
  // FNextPos before it reads.
  s.SetPosition(sectionEnd);
  if (!ReadLongInt(s, BigEndian, length) || length < 0 || length > INT32_MAX - 4) throw EInvalidPSDHeader();
  info.LayersSectionSize = length + 4;
}

IAdobeResBlockPtr CreateAdobeBlock(uint16_t typeID, IStreamPersist* dataSource) {
  return std::make_shared<TAdobeBlock>("8BIM", typeID, "", dataSource);
}

IJPEGSegmentPtr CreateAdobeApp13Segment(const std::vector<IAdobeResBlockPtr>& blocks) {
  auto seg = std::make_shared<TUserJPEGSegment>(jm::APP13);
  auto& data = seg->DataStream();
  // The 14 bytes include the literal's closing zero, which IsAdobeApp13 compares as well. The size
  // is not checked here: a segment that is too large is refused when it is written, whereas
  // WriteAdobeApp13Segments spreads blocks over several.
  data.WriteBuffer("Photoshop 3.0", 14);
  for (auto& b : blocks)
    if (b) b->SaveToStream(data);
  data.SetPosition(0);
  return seg;
}

namespace {

// How the resource blocks in `p` end: at its end; cut anywhere (in a header, a name or data), or with
// fewer bytes than a block header left behind the last whole block; or with the last block lacking
// only the pad byte after its odd data. A cut segment goes on in the next one; so does one that lacks
// only a pad byte when the next one begins with it. Up to 12 zero bytes at the end begin no block:
// they pad the segment.
enum class TAdobeBlocksEnd { AtEnd, Cut, PadMissing };

TAdobeBlocksEnd AdobeBlocksEnd(const uint8_t* p, size_t size) {
  size_t pos = 0;
  while (pos < size) {
    if (size - pos <= 12 && std::all_of(p + pos, p + size, [](uint8_t b) { return b == 0; }))
      return TAdobeBlocksEnd::AtEnd;
    if (pos + 7 > size) return TAdobeBlocksEnd::Cut;  // signature, type and name length
    const size_t n = p[pos + 6];
    const size_t sizeField = pos + 7 + n + (n % 2 == 0 ? 1 : 0);
    if (sizeField + 4 > size) return TAdobeBlocksEnd::Cut;
    const uint32_t length = (uint32_t(p[sizeField]) << 24) | (uint32_t(p[sizeField + 1]) << 16) |
                            (uint32_t(p[sizeField + 2]) << 8) | uint32_t(p[sizeField + 3]);
    if (length > uint32_t(INT32_MAX)) return TAdobeBlocksEnd::AtEnd;  // damaged, not cut
    // Summed in 64 bits so that a large length cannot wrap. A block with an empty name and 5 data
    // bytes has its size field at 8 and ends at 8 + 4 + 5 + 1 = 18: with 18 bytes present the list
    // is complete, with 17 the pad is missing, with 16 the block is cut.
    const uint64_t end = uint64_t(sizeField) + 4 + length + (length & 1);
    if (end == uint64_t(size) + 1 && (length & 1)) return TAdobeBlocksEnd::PadMissing;
    if (end > size) return TAdobeBlocksEnd::Cut;
    pos = size_t(end);
  }
  return TAdobeBlocksEnd::AtEnd;
}

constexpr int64_t AdobeApp13HeaderSize = 14;
// The header is repeated in each segment, so its bytes are taken off what a segment can carry.
constexpr int64_t AdobeApp13ChunkSize = MaxJPEGSegmentDataSize - AdobeApp13HeaderSize;

}  // namespace

std::vector<TAdobeApp13Run> FindAdobeApp13Runs(TStream& stream) {
  std::vector<IFoundJPEGSegmentPtr> segments;
  {
    auto parser = JPEGHeader(&stream, JPEGMarkers({jm::APP13}));
    while (parser->MoveNext()) segments.push_back(parser->Current());
  }
  std::vector<TAdobeApp13Run> runs;
  for (size_t i = 0; i < segments.size(); ++i) {
    auto* first = dynamic_cast<TUserJPEGSegment*>(segments[i].get());
    if (!first || !first->IsAdobeApp13()) continue;
    const int64_t headerSize = first->AdobeHeaderSize();
    TAdobeApp13Run run;
    run.Offset = segments[i]->Offset();
    run.End = run.Offset + segments[i]->TotalSize();
    auto joined = std::make_shared<TUserJPEGSegment>(jm::APP13);
    auto& data = joined->DataStream();
    // The first segment goes in with its header, so the joined data is recognised as a Photoshop
    // segment like any other.
    data.WriteBuffer(first->DataStream().Memory(), first->DataStream().Size());
    while (i + 1 < segments.size()) {
      // The joined data is examined again after each addition, because a block may stretch over
      // more than two segments.
      const TAdobeBlocksEnd end = AdobeBlocksEnd(MemoryOf(data) + headerSize, size_t(data.Size() - headerSize));
      if (end == TAdobeBlocksEnd::AtEnd) break;
      // A continuation follows at once behind the same header; it may be short (the rest of a block).
      auto* next = dynamic_cast<TUserJPEGSegment*>(segments[i + 1].get());
      // Only a segment that starts exactly where the run ends may continue it, so Offset to End is
      // one unbroken stretch of the file. One with nothing behind its header adds no data and ends
      // the run.
      if (!next || segments[i + 1]->Offset() != run.End || next->DataStream().Size() <= headerSize ||
          std::memcmp(MemoryOf(next->DataStream()), MemoryOf(first->DataStream()), size_t(headerSize)) != 0)
        break;
      // A last block lacking only its pad byte ends the list unless the next segment begins with it.
      if (end == TAdobeBlocksEnd::PadMissing && MemoryOf(next->DataStream())[headerSize] != 0) break;
      data.WriteBuffer(MemoryOf(next->DataStream()) + headerSize, next->DataStream().Size() - headerSize);
      run.End = segments[i + 1]->Offset() + segments[i + 1]->TotalSize();
      // The segment now belongs to this run, so the outer loop must not begin another with it.
      ++i;
    }
    data.SetPosition(0);
    run.Joined = joined;
    runs.push_back(run);
  }
  return runs;
}

// Collects whole blocks and keeps everything from the first one that is not whole as the tail.
// endsWhere tells whether the list really ends with these bytes; only then may a last block lack
// its pad.
TAdobeResourceList SplitAdobeResources(const uint8_t* data, size_t size, bool endsWhere) {
  TAdobeResourceList list;
  TUserMemoryStream stream(data, static_cast<int64_t>(size));
  size_t pos = 0;
  // The smallest resource ("8BIM", its number, an empty name and its pad, a size of 0) takes 12 bytes.
  while (size - pos >= 12) {
    stream.SetPosition(static_cast<int64_t>(pos));
    auto block = std::make_shared<TAdobeBlock>(stream);
    // A last resource whose odd data lacks only its pad byte where the list ends is whole: it is
    // written back padded.
    const bool unpadded = endsWhere && !block->LoadedCleanly() && block->Data().Size() % 2 == 1 &&
                          stream.Position() == int64_t(size);
    if (!block->LoadedCleanly() && !unpadded) break;
    list.Blocks.push_back(block);
    pos = static_cast<size_t>(stream.Position());
  }
  // The tail is kept byte for byte, so that the writing functions can put back what could not be
  // parsed.
  if (pos < size) list.Tail.assign(data + pos, data + size);
  return list;
}

void SplitAdobeResources(IJPEGSegment& segment, std::vector<IAdobeResBlockPtr>& blocks, rtl::Bytes& tail) {
  // Both results are cleared first, so a segment that is not a Photoshop one gives empty results
  // rather than the caller's old ones.
  blocks.clear();
  tail.clear();
  auto* user = dynamic_cast<TUserJPEGSegment*>(&segment);
  if (!user || !user->IsAdobeApp13()) return;
  auto& data = user->DataStream();
  const int64_t header = user->AdobeHeaderSize();
  TAdobeResourceList list = SplitAdobeResources(MemoryOf(data) + header, size_t(data.Size() - header));
  blocks = std::move(list.Blocks);
  tail = std::move(list.Tail);
  data.SetPosition(0);
}

bool IsCutResourceReplacedBy(const rtl::Bytes& tail, std::initializer_list<uint16_t> typeIDs) {
  // Six bytes hold the signature and the type number, so a resource cut anywhere behind them can
  // still be identified. Type bytes 04 04 are compared as 0x0404.
  if (tail.size() < 6 || std::memcmp(tail.data(), "8BIM", 4) != 0) return false;
  const uint16_t type = uint16_t((tail[4] << 8) | tail[5]);
  return std::find(typeIDs.begin(), typeIDs.end(), type) != typeIDs.end();
}

TPSDResources ReadPSDResources(TStream& in) {
  TPSDResources r;
  r.Start = in.Position();
  // The returned parser is dropped at once; only the header and section sizes it stores in the
  // info are needed.
  ParsePSDHeader(&in, r.Info);
  // The section's bytes, up to its end or the end of the file.
  const int64_t sectionStart = r.Start + r.Info.ResourceSectionOffset() + 4;
  const int64_t declaredEnd = sectionStart + r.Info.ResourceSectionSize - 4;
  const int64_t sectionEnd = std::min(in.Size(), declaredEnd);
  rtl::Bytes section;
  if (sectionStart < sectionEnd) {
    in.SetPosition(sectionStart);
    section = ReadChecked(in, sectionEnd - sectionStart);
  }
  // The number of bytes the section declares but the file does not hold. If the section should run
  // from 44 to 144 and the file ends at 120, this is 24.
  r.Missing = declaredEnd - std::max(sectionStart, sectionEnd);
  // A section cut short by the end of the file does not end where its last bytes are.
  r.List = SplitAdobeResources(section.data(), section.size(), r.Missing == 0);
  return r;
}

// Writes the old header and palette, the given blocks and any old tail, then copies the rest of
// the input from the layer section on.
void WritePSDResources(TStream& in, TStream& out, const TPSDResources& old, const std::vector<IAdobeResBlockPtr>& blocks) {
  WritePSDHeader(out, old.Info);
  if (old.List.Tail.empty() && old.Missing == 0) {
    WritePSDResourceSection(out, blocks);
  } else {
    // The section length still counts the bytes the file lacks, so a section cut short by the end of
    // the file stays as the file holds it.
    int64_t total = int64_t(old.List.Tail.size()) + old.Missing;
    for (auto& b : blocks)
      if (b) total += b->TotalSize();
    if (total > INT32_MAX) throw EInvalidPSDHeader();
    // With 60 bytes of blocks, a tail of 10 and 24 missing, the length says 94 while 70 bytes
    // follow.
    WriteLongWord(out, static_cast<uint32_t>(total), BigEndian);
    for (auto& b : blocks)
      if (b) b->SaveToStream(out);
    WriteBytes(out, old.List.Tail);
  }
  in.SetPosition(old.Start + old.Info.LayersSectionOffset());
  out.CopyRemainingFrom(in);
}

void WriteAdobeApp13Segments(TStream& stream, const std::vector<IAdobeResBlockPtr>& blocks, const rtl::Bytes& tail) {
  rtl::TMemoryStream all;
  for (auto& b : blocks)
    if (b) b->SaveToStream(all);
  if (!tail.empty()) all.WriteBuffer(tail.data(), int64_t(tail.size()));
  const auto* p = static_cast<const uint8_t*>(all.Memory());
  const int64_t size = all.Size();
  int64_t done = 0;
  // The bytes are split at a fixed size without regard to where blocks end; FindAdobeApp13Runs
  // joins such pieces again. The test stands at the end, so an empty list still gives one segment
  // with just the header.
  do {
    const int64_t chunk = std::min(AdobeApp13ChunkSize, size - done);
    rtl::TMemoryStream segment;
    segment.WriteBuffer("Photoshop 3.0", AdobeApp13HeaderSize);
    if (chunk > 0) segment.WriteBuffer(p + done, chunk);
    WriteJPEGSegment(stream, jm::APP13, segment.Memory(), segment.Size());
    done += chunk;
  } while (done < size);
}

bool HasPSDHeader(TStream& stream) { return TryReadHeader(stream, PSDHeader, 12, true); }

IAdobeResBlockParserPtr ParsePSDHeader(TStream* stream, TPSDInfo& info, TStreamOwnership ownership) {
  return std::make_shared<TAdobeResBlockParser>(stream, ownership, info);
}

// Must write the fields in the order in which the TAdobeResBlockParser constructor reads them. It
// stops after the palette, so the resource section's length has to be written next.
void WritePSDHeader(TStream& stream, const TPSDInfo& info) {
  stream.WriteBuffer(PSDHeader, 12);
  WriteWord(stream, info.Header.Channels, BigEndian);
  WriteLongInt(stream, info.Header.Height, BigEndian);
  WriteLongInt(stream, info.Header.Width, BigEndian);
  WriteWord(stream, info.Header.Depth, BigEndian);
  WriteWord(stream, static_cast<uint16_t>(info.Header.ColorMode), BigEndian);
  WriteLongWord(stream, static_cast<uint32_t>(info.Header.PaletteData.size()), BigEndian);
  WriteBytes(stream, info.Header.PaletteData);
}

// The length stands in front of the blocks, so the sizes are summed in a first pass before
// anything is written. Null entries are passed over in both passes, and an empty list gives just a
// length of 0.
void WritePSDResourceSection(TStream& stream, const std::vector<IAdobeResBlockPtr>& blocks) {
  int64_t total = 0;
  for (auto& b : blocks)
    if (b) total += b->TotalSize();
  WriteLongWord(stream, static_cast<uint32_t>(total), BigEndian);
  if (total == 0) return;
  for (auto& b : blocks)
    if (b) b->SaveToStream(stream);
}

// Takes what lies between the current position and the end, not the whole stream. Bytes keeps its
// old content if the read raises.
void TBytesPersist::LoadFromStream(TStream& stream) { Bytes = ReadChecked(stream, BytesLeft(stream)); }

void TBytesPersist::SaveToStream(TStream& stream) { WriteBytes(stream, Bytes); }

}  // namespace pictures
