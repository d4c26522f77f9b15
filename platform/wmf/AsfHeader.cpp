/*
 * Reads an ASF header into memory, turns its records into one list of attributes, lets callers add
 * and delete entries, and writes the header out again. Load keeps the raw bytes in FBody and notes
 * each object by offset and size, so that objects without editable attributes can be copied back
 * from there. The parse methods fill FAttributes; AddAttribute and DeleteAttribute work on that
 * list and on FDeleted and leave FBody alone. Serialize rebuilds the attribute objects from the
 * lists. Load appends to its lists without clearing them, so it is meant to run once per object,
 * before the other calls.
 */
#include "platform/wmf/AsfHeader.hpp"

#include <algorithm>
#include <cstring>

namespace wmf {

namespace asfid {
// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be private to this source file.
const TGUID Header = TGUID::Literal(u"{75B22630-668E-11CF-A6D9-00AA0062CE6C}");
const TGUID Data = TGUID::Literal(u"{75B22636-668E-11CF-A6D9-00AA0062CE6C}");
const TGUID FileProperties = TGUID::Literal(u"{8CABDCA1-A947-11CF-8EE4-00C00C205365}");
const TGUID StreamProperties = TGUID::Literal(u"{B7DC0791-A9B7-11CF-8EE6-00C00C205365}");
const TGUID CodecList = TGUID::Literal(u"{86D15240-311D-11D0-A3A4-00A0C90348F6}");
const TGUID ContentDescription = TGUID::Literal(u"{75B22633-668E-11CF-A6D9-00AA0062CE6C}");
const TGUID ExtendedContentDescription = TGUID::Literal(u"{D2D0A440-E307-11D2-97F0-00A0C95EA850}");
const TGUID HeaderExtension = TGUID::Literal(u"{5FBF03B5-A92E-11CF-8EE3-00C00C205365}");
const TGUID Metadata = TGUID::Literal(u"{C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA}");
const TGUID MetadataLibrary = TGUID::Literal(u"{44231C94-9498-49D1-A141-1D134E457054}");
const TGUID Padding = TGUID::Literal(u"{1806D474-CADF-4509-A4BA-9AABCB96AAE8}");
const TGUID ContentEncryption = TGUID::Literal(u"{2211B3FB-BD23-11D2-B4B7-00A0C955FC6E}");
const TGUID ExtendedContentEncryption = TGUID::Literal(u"{298AE614-2622-4C17-B935-DAE07EE9289C}");
const TGUID DigitalSignature = TGUID::Literal(u"{2211B3FC-BD23-11D2-B4B7-00A0C955FC6E}");
// From here to BinaryMedia the ids are stream types, compared with the first field of a Stream
// Properties body and not with object ids.
const TGUID AudioMedia = TGUID::Literal(u"{F8699E40-5B4D-11CF-A8FD-00805F5C442B}");
const TGUID VideoMedia = TGUID::Literal(u"{BC19EFC0-5B4D-11CF-A8FD-00805F5C442B}");
const TGUID CommandMedia = TGUID::Literal(u"{59DACFC0-59E6-11D0-A3AC-00A0C90348F6}");
const TGUID ImageMedia = TGUID::Literal(u"{B61BE100-5B4E-11CF-A8FD-00805F5C442B}");
const TGUID FileTransferMedia = TGUID::Literal(u"{91BD222C-F21C-497A-8B6D-5AA86BFC0185}");
const TGUID BinaryMedia = TGUID::Literal(u"{3AFB65E2-47EF-40F2-AC2C-70A90D71D343}");
const TGUID HeaderExtensionReserved1 = TGUID::Literal(u"{ABD3D211-A9BA-11CF-8EE6-00C00C205365}");
}  // namespace asfid

namespace {

constexpr size_t kObjectHeader = 24;  // GUID + 64-bit size
// The largest byte length that a 16-bit length field can record; PlaceAttribute picks an object
// for a value by it.
constexpr size_t kMaxWordValue = 0xFFFF;

// The number is put together byte by byte, so the pointer needs no alignment and the host's byte
// order does not matter.
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t LE32(const uint8_t* p) {
  // Each byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted by
  // 24 would not fit a signed int.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t LE64(const uint8_t* p) { return uint64_t(LE32(p)) | (uint64_t(LE32(p + 4)) << 32); }

// The first three fields are little-endian and the last eight bytes are stored as they are read.
// The id 75B22630-668E-11CF-A6D9-00AA0062CE6C therefore lies in the file as 30 26 B2 75 8E 66 CF
// 11 A6 D9 00 AA 00 62 CE 6C.
TGUID GuidAt(const uint8_t* p) {
  TGUID g;
  g.D1 = LE32(p);
  g.D2 = LE16(p + 4);
  g.D3 = LE16(p + 6);
  std::memcpy(g.D4.data(), p + 8, 8);
  return g;
}

// Bounds-checked reading of one object body.
class Cursor {
public:
  Cursor(const uint8_t* p, size_t n) : FP(p), FN(n) {}
  size_t Left() const { return FN - FPos; }
  // Returns a pointer into the caller's buffer, not a copy, so it is good only as long as that
  // buffer. When too little is left it raises and the position stays where it was.
  const uint8_t* Take(size_t n) {
    // The request is compared with what is left and not added to the position, so a huge length
    // cannot wrap round and pass.
    if (n > Left()) throw EAsfFormatError(u"ASF object too short");
    const uint8_t* p = FP + FPos;
    FPos += n;
    return p;
  }
  uint16_t U16() { return LE16(Take(2)); }
  uint32_t U32() { return LE32(Take(4)); }
  uint64_t U64() { return LE64(Take(8)); }

private:
  const uint8_t* FP;
  size_t FN;
  size_t FPos = 0;
};

// UTF-16LE text of `n` bytes, cut at the first NUL.
String Utf16Text(const uint8_t* p, size_t n) {
  String s = rtl::Utf16LEDecode(p, n);
  const auto z = s.find(u'\0');
  if (z != String::npos) s.resize(z);
  return s;
}

class Writer {
public:
  Bytes Out;
  // Only the low 16 bits are written, so a caller has to know that its length or count fits.
  void U16(uint32_t v) {
    Out.push_back(uint8_t(v));
    Out.push_back(uint8_t(v >> 8));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) Out.push_back(uint8_t(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) Out.push_back(uint8_t(v >> (8 * i)));
  }
  void Raw(const Bytes& b) { Out.insert(Out.end(), b.begin(), b.end()); }
  void Raw(const uint8_t* p, size_t n) { Out.insert(Out.end(), p, p + n); }
  void Guid(const TGUID& g) {
    U32(g.D1);
    U16(g.D2);
    U16(g.D3);
    Raw(g.D4.data(), 8);
  }
  void Object(const TGUID& id, const Bytes& body) {
    Guid(id);
    // The stored size counts the object's own 24-byte start: a body of 10 bytes gives 34. Load
    // takes the same 24 off again.
    U64(kObjectHeader + body.size());
    Raw(body);
  }
};

// Text with its NUL in UTF-16LE.
Bytes TextWithNul(const String& s) {
  Bytes b = rtl::Utf16LEEncode(s);
  b.push_back(0);
  b.push_back(0);
  return b;
}

// ASF stores value types as 0 text, 1 bytes, 2 BOOL, 3 DWORD, 4 QWORD, 5 WORD, 6 GUID.
WMT_ATTR_DATATYPE FromAsfType(uint16_t t) {
  switch (t) {
    case 0: return WMT_TYPE_STRING;
    case 1: return WMT_TYPE_BINARY;
    case 2: return WMT_TYPE_BOOL;
    case 3: return WMT_TYPE_DWORD;
    case 4: return WMT_TYPE_QWORD;
    case 5: return WMT_TYPE_WORD;
    case 6: return WMT_TYPE_GUID;
    default: return WMT_TYPE_UNKNOWN;
  }
}

// The inverse of FromAsfType for codes 0 to 6. A type with no code of its own is written as bytes.
uint16_t ToAsfType(WMT_ATTR_DATATYPE t) {
  switch (t) {
    case WMT_TYPE_STRING: return 0;
    case WMT_TYPE_BINARY: return 1;
    case WMT_TYPE_BOOL: return 2;
    case WMT_TYPE_DWORD: return 3;
    case WMT_TYPE_QWORD: return 4;
    case WMT_TYPE_WORD: return 5;
    case WMT_TYPE_GUID: return 6;
    default: return 1;
  }
}

// Gives the width of a value as the editor sees it, so BOOL is 4 even where an object stores 2. A
// result of 0 means the length is free, as for text and bytes.
size_t FixedSize(WMT_ATTR_DATATYPE t) {
  switch (t) {
    case WMT_TYPE_DWORD:
    case WMT_TYPE_BOOL: return 4;
    case WMT_TYPE_QWORD: return 8;
    case WMT_TYPE_WORD: return 2;
    case WMT_TYPE_GUID: return 16;
    default: return 0;
  }
}

// A stored value as the editor reports it: text without NUL, BOOL widened to 4 bytes, numbers
// padded or cut to their width.
Bytes NormaliseValue(WMT_ATTR_DATATYPE type, const uint8_t* p, size_t n) {
  if (type == WMT_TYPE_STRING) return rtl::Utf16LEEncode(Utf16Text(p, n));
  if (type == WMT_TYPE_BOOL) {
    uint32_t v = 0;
    // Up to four bytes are gathered, so the 2-byte and 4-byte stored forms both work. The bytes 00
    // 01 give 256, which is reported as 1.
    for (size_t i = 0; i < std::min<size_t>(n, 4); ++i) v |= uint32_t(p[i]) << (8 * i);
    Bytes b(4, 0);
    b[0] = v ? 1 : 0;
    return b;
  }
  const size_t fixed = FixedSize(type);
  if (fixed) {
    // The zero fill supplies the missing high bytes of a short number: a DWORD stored as the two
    // bytes 34 12 becomes 34 12 00 00.
    Bytes b(fixed, 0);
    std::memcpy(b.data(), p, std::min(fixed, n));
    return b;
  }
  return Bytes(p, p + n);
}

// The stored form of a value: text with NUL; BOOL 4 bytes in the Extended Content Description and
// 2 bytes in the Metadata and Metadata Library objects.
Bytes StoredValue(const TAsfAttribute& a, bool wordBool) {
  if (a.Type == WMT_TYPE_STRING) {
    Bytes b = a.Value;
    b.push_back(0);
    b.push_back(0);
    return b;
  }
  if (a.Type == WMT_TYPE_BOOL) {
    // Any non-zero byte counts as true, so the test does not depend on the width of the value.
    const bool on = std::any_of(a.Value.begin(), a.Value.end(), [](uint8_t x) { return x != 0; });
    Bytes b(wordBool ? 2 : 4, 0);
    b[0] = on ? 1 : 0;
    return b;
  }
  return a.Value;
}

// The order is that of the five lengths and texts in the Content Description. Reading and writing
// both use the index, so a changed order would put texts under the wrong names.
const char16_t* const kContentDescriptionNames[5] = {u"Title", u"Author", u"Copyright", u"Description", u"Rating"};

// AddAttribute refuses these names. Signature_Name and NumberOfFrames are refused too, although
// AddDerivedAttributes creates no entry for them.
const char16_t* const kDerivedNames[] = {
    u"Duration",      u"Bitrate",          u"Seekable",          u"Stridable",
    u"Broadcast",     u"Is_Protected",     u"Is_Trusted",        u"Signature_Name",
    u"HasAudio",      u"HasImage",         u"HasScript",         u"HasVideo",
    u"CurrentBitrate", u"OptimalBitrate",  u"HasAttachedImages", u"Can_Skip_Backward",
    u"Can_Skip_Forward", u"NumberOfFrames", u"FileSize",         u"HasArbitraryDataStream",
    u"HasFileTransferStream", u"WM/ContainerFormat"};

}  // namespace

// The comparison is exact, including upper and lower case.
bool TAsfHeader::IsDerivedName(std::u16string_view name) {
  for (const auto* n : kDerivedNames)
    if (name == n) return true;
  return false;
}

// Moves the stream's position; Load goes back to 0 by itself, so the two can be called one after
// the other.
bool TAsfHeader::StartsWithHeader(rtl::TStream& stream, int64_t fileSize) {
  uint8_t head[16];
  stream.SetPosition(0);
  return fileSize >= 30 && stream.Read(head, 16) == 16 && GuidAt(head) == asfid::Header;
}

void TAsfHeader::Load(rtl::TStream& stream, int64_t fileSize) {
  FFileSize = fileSize;
  uint8_t head[30];
  stream.SetPosition(0);
  // The 30 bytes are the id (16), the header size (8), the object count (4) and two reserved
  // bytes.
  if (fileSize < 30 || stream.Read(head, 30) != 30) throw EAsfFormatError(u"Not an ASF file");
  if (GuidAt(head) != asfid::Header) throw EAsfFormatError(u"Not an ASF file");
  const uint64_t size = LE64(head + 16);
  // The lower limit keeps size - 30 below from wrapping, and the upper one keeps a false size from
  // asking for more memory than the file is long.
  if (size < 30 || size > static_cast<uint64_t>(fileSize)) throw EAsfFormatError(u"ASF header size out of range");
  FHeaderSize = static_cast<int64_t>(size);
  const uint32_t count = LE32(head + 24);
  FReserved[0] = head[28];
  FReserved[1] = head[29];
  FBody = Bytes(size - 30);
  const Bytes& body = FBody;
  if (!body.empty()) stream.ReadBuffer(FBody.data(), static_cast<int64_t>(body.size()));

  size_t pos = 0;
  uint32_t seen = 0;
  // A rest of fewer than 24 bytes cannot hold an object start, so it ends the loop and is then
  // refused by the check that the objects fill the header.
  while (pos + kObjectHeader <= body.size()) {
    const TGUID id = GuidAt(body.data() + pos);
    const uint64_t osize = LE64(body.data() + pos + 16);
    // The lower limit also makes each round move forward; a size of 0 would otherwise loop for
    // ever. The upper one compares with the rest, as pos + osize could wrap.
    if (osize < kObjectHeader || osize > body.size() - pos) throw EAsfFormatError(u"ASF object size out of range");
    FObjects.push_back({id, pos + kObjectHeader, static_cast<size_t>(osize) - kObjectHeader});
    pos += static_cast<size_t>(osize);
    ++seen;
  }
  // The object count is informative only; the objects must fill the header exactly.
  (void)count;
  (void)seen;
  if (pos != body.size()) throw EAsfFormatError(u"ASF header objects do not fill the header");

  // Derived attributes first, then the attribute objects in file order.
  for (const auto& o : FObjects)
    if (o.Id == asfid::FileProperties || o.Id == asfid::StreamProperties || o.Id == asfid::ContentEncryption ||
        o.Id == asfid::ExtendedContentEncryption || o.Id == asfid::DigitalSignature)
      ParseObject(o.Id, BodyData(o), o.Size, false);
  // Needs the durations, flags and stream kinds gathered by the pass above, so it cannot run
  // earlier, wherever those objects lie in the header.
  AddDerivedAttributes();
  for (const auto& o : FObjects)
    if (!(o.Id == asfid::FileProperties || o.Id == asfid::StreamProperties))
      ParseObject(o.Id, BodyData(o), o.Size, false);
  // One order whatever the objects' order in the file: derived, Content Description, Extended
  // Content Description, Metadata, Metadata Library; file order within each.
  auto byPlace = [](const TAsfAttribute& a, const TAsfAttribute& b) { return a.Place < b.Place; };
  // The sort has to be stable, because entries of one object compare equal and their file order is
  // the order of a name's values. It is needed when, say, the Header Extension precedes the
  // Content Description.
  if (!std::is_sorted(FAttributes.begin(), FAttributes.end(), byPlace))  // mostly they are
    std::stable_sort(FAttributes.begin(), FAttributes.end(), byPlace);
  // Ranks are given after the sort so that they match the order the editor sees; PlaceAttribute
  // goes on counting from here.
  for (auto& a : FAttributes) a.Rank = FNextRank++;
}

// Hands a body to the parser for its id. An id not handled here is passed over without error, and
// Serialize still copies the object. The Metadata objects count only inside the Header Extension,
// and an extension inside an extension is not opened, so the recursion goes one level deep.
void TAsfHeader::ParseObject(const TGUID& id, const uint8_t* body, size_t size, bool inExtension) {
  if (id == asfid::FileProperties) ParseFileProperties(body, size);
  else if (id == asfid::StreamProperties) ParseStreamProperties(body, size);
  else if (id == asfid::CodecList) ParseCodecList(body, size);
  else if (id == asfid::ContentDescription) ParseContentDescription(body, size);
  else if (id == asfid::ExtendedContentDescription) ParseExtendedContent(body, size);
  else if (id == asfid::Metadata && inExtension) ParseMetadata(body, size, false);
  else if (id == asfid::MetadataLibrary && inExtension) ParseMetadata(body, size, true);
  else if (id == asfid::ContentEncryption || id == asfid::ExtendedContentEncryption) FIsProtected = true;
  else if (id == asfid::DigitalSignature) FIsSigned = true;
  else if (id == asfid::HeaderExtension && !inExtension) {
    Cursor c(body, size);
    const uint8_t* fixed = c.Take(18);
    // Should the header hold two Header Extensions, the prefix of the later one stays, while the
    // children of both gather in FExtensionObjects and are written as one extension.
    FExtensionPrefix.assign(fixed, fixed + 18);  // reserved GUID and reserved word
    const uint32_t dataSize = c.U32();
    // The children must take up exactly the rest of the object, neither more nor less.
    if (dataSize != c.Left()) throw EAsfFormatError(u"ASF header extension size out of range");
    FHasExtension = true;
    const uint8_t* p = c.Take(dataSize);
    size_t pos = 0;
    while (pos + kObjectHeader <= dataSize) {
      const TGUID cid = GuidAt(p + pos);
      const uint64_t osize = LE64(p + pos + 16);
      if (osize < kObjectHeader || osize > dataSize - pos) throw EAsfFormatError(u"ASF object size out of range");
      const uint8_t* ob = p + pos + kObjectHeader;
      const size_t on = static_cast<size_t>(osize) - kObjectHeader;
      // The offset is taken from the start of FBody, which holds because the body passed in points
      // into FBody. Body and BodyData can then serve children and top-level objects alike.
      FExtensionObjects.push_back({cid, static_cast<size_t>(ob - FBody.data()), on});
      ParseObject(cid, ob, on, true);
      pos += static_cast<size_t>(osize);
    }
    if (pos != dataSize) throw EAsfFormatError(u"ASF header extension is damaged");
  }
}

// The fields follow one another without gaps, so the ones not needed must still be read to reach
// the next. Together they take 80 bytes; a shorter body raises.
void TAsfHeader::ParseFileProperties(const uint8_t* body, size_t size) {
  Cursor c(body, size);
  c.Take(16);                // file id
  c.U64();                   // file size (the real size is taken from the file)
  c.U64();                   // creation date
  FPackets = c.U64();
  FPlayDuration = c.U64();
  c.U64();                   // send duration
  FPreroll = c.U64();
  FFlags = c.U32();
  c.U32();
  c.U32();                   // min and max packet size
  FMaxBitrate = c.U32();
}

void TAsfHeader::ParseStreamProperties(const uint8_t* body, size_t size) {
  Cursor c(body, size);
  const TGUID type = GuidAt(c.Take(16));
  if (type == asfid::AudioMedia && !FHasAudio) {
    // The first audio stream's format: a WAVEFORMATEX at the start of the type-specific data (behind
    // the error-correction type, time offset, both data lengths, flags and the reserved word). A
    // record too short to hold it leaves the format unknown.
    if (c.Left() >= 38 + 16) {
      // These skips, the length between them and the type-specific length make the 38 of the test
      // above: 24 + 4 + 10. The other 16 are the format fields up to the bits per sample, so none
      // of these reads can raise.
      c.Take(16 + 8);
      const uint32_t typeSpecific = c.U32();
      c.Take(4 + 2 + 4);
      if (typeSpecific >= 16 && c.Left() >= 16) {
        c.U16();  // format tag
        FAudioFormat.Channels = c.U16();
        FAudioFormat.SamplesPerSec = c.U32();
        c.Take(4 + 2);  // average bytes per second, block alignment
        FAudioFormat.BitsPerSample = c.U16();
      }
    }
  }
  // Set only after the format was read, since the test above uses it to know the first audio
  // stream. If that stream's record was too short, later ones are not tried.
  if (type == asfid::AudioMedia) FHasAudio = true;
  else if (type == asfid::VideoMedia) FHasVideo = true;
  else if (type == asfid::ImageMedia) FHasImage = true;
  else if (type == asfid::CommandMedia) FHasScript = true;
  else if (type == asfid::FileTransferMedia) FHasFileTransfer = true;
  else if (type == asfid::BinaryMedia) FHasBinary = true;
}

void TAsfHeader::ParseCodecList(const uint8_t* body, size_t size) {
  Cursor c(body, size);
  c.Take(16);
  const uint32_t count = c.U32();
  for (uint32_t i = 0; i < count; ++i) {
    TAsfCodec codec;
    codec.Type = c.U16();
    // Names and descriptions are counted in 16-bit units, hence the doubling: 5 units take 10
    // bytes. The codec information further down is counted in bytes.
    const size_t nameChars = c.U16();
    codec.Name = Utf16Text(c.Take(nameChars * 2), nameChars * 2);
    const size_t descChars = c.U16();
    codec.Description = Utf16Text(c.Take(descChars * 2), descChars * 2);
    const size_t infoBytes = c.U16();
    const uint8_t* info = c.Take(infoBytes);
    codec.Info.assign(info, info + infoBytes);
    FCodecs.push_back(std::move(codec));
  }
}

void TAsfHeader::ParseContentDescription(const uint8_t* body, size_t size) {
  Cursor c(body, size);
  uint16_t lengths[5];
  // All five lengths stand before the first text, so they are read in a loop of their own. They
  // are byte counts.
  for (auto& l : lengths) l = c.U16();
  for (int i = 0; i < 5; ++i) {
    const uint8_t* p = c.Take(lengths[i]);
    // A length of 0 is no attribute; a text of its terminator alone is an empty one, which stays.
    if (lengths[i] == 0) continue;
    String text = Utf16Text(p, lengths[i]);
    TAsfAttribute a;
    a.Name = kContentDescriptionNames[i];
    a.Type = WMT_TYPE_STRING;
    a.Value = rtl::Utf16LEEncode(text);
    a.Place = TAsfAttribute::apContentDescription;
    FAttributes.push_back(std::move(a));
  }
}

void TAsfHeader::ParseExtendedContent(const uint8_t* body, size_t size) {
  Cursor c(body, size);
  const uint16_t count = c.U16();
  // The count is not checked beforehand; if it promises more records than the body holds, a read
  // past the end raises.
  for (uint16_t i = 0; i < count; ++i) {
    TAsfAttribute a;
    const uint16_t nameLen = c.U16();
    a.Name = Utf16Text(c.Take(nameLen), nameLen);
    a.Type = FromAsfType(c.U16());
    const uint16_t valueLen = c.U16();
    const uint8_t* v = c.Take(valueLen);
    a.Value = NormaliseValue(a.Type, v, valueLen);
    a.Place = TAsfAttribute::apExtendedContent;
    FAttributes.push_back(std::move(a));
  }
}

void TAsfHeader::ParseMetadata(const uint8_t* body, size_t size, bool library) {
  Cursor c(body, size);
  const uint16_t count = c.U16();
  for (uint16_t i = 0; i < count; ++i) {
    TAsfAttribute a;
    a.Language = c.U16();  // reserved (0) in the Metadata object
    a.Stream = c.U16();
    // Here both lengths and the type come before the name, unlike the Extended Content
    // Description, where the name follows its length directly. The value length has 32 bits.
    const uint16_t nameLen = c.U16();
    a.Type = FromAsfType(c.U16());
    const uint32_t valueLen = c.U32();
    a.Name = Utf16Text(c.Take(nameLen), nameLen);
    const uint8_t* v = c.Take(valueLen);
    a.Value = NormaliseValue(a.Type, v, valueLen);
    a.Place = library ? TAsfAttribute::apMetadataLibrary : TAsfAttribute::apMetadata;
    // BuildMetadata writes 0 there as well. Clearing it also lets a deleted value be matched again
    // when it is added back with language 0.
    if (!library) a.Language = 0;
    // Only stream 0 means the whole file. Records of other streams are kept apart, so the editor
    // does not list them but BuildMetadata can write them back.
    if (a.Stream == 0) FAttributes.push_back(std::move(a));
    else FOtherStreamRecords.push_back(std::move(a));
  }
}

void TAsfHeader::AddDerivedAttributes() {
  auto add = [&](const char16_t* name, WMT_ATTR_DATATYPE type, uint64_t value) {
    TAsfAttribute a;
    a.Name = name;
    a.Type = type;
    a.Value.resize(FixedSize(type));
    // Writes the value little-endian at the width of its type. A bit rate of 128000 (0x1F400) as
    // DWORD becomes 00 F4 01 00.
    for (size_t i = 0; i < a.Value.size(); ++i) a.Value[i] = uint8_t(value >> (8 * i));
    a.Place = TAsfAttribute::apDerived;
    FAttributes.push_back(std::move(a));
  };
  FAttributes.reserve(FAttributes.size() + 20);  // the twenty below
  // Duration: the play duration without the preroll, in 100-ns units.
  const uint64_t prerollHns = FPreroll * 10000;
  add(u"Duration", WMT_TYPE_QWORD, FPlayDuration > prerollHns ? FPlayDuration - prerollHns : 0);
  add(u"Bitrate", WMT_TYPE_DWORD, FMaxBitrate);
  add(u"Seekable", WMT_TYPE_BOOL, (FFlags & 2) != 0);
  add(u"Stridable", WMT_TYPE_BOOL, 0);
  add(u"Broadcast", WMT_TYPE_BOOL, (FFlags & 1) != 0);
  add(u"Is_Protected", WMT_TYPE_BOOL, FIsProtected);
  add(u"Is_Trusted", WMT_TYPE_BOOL, 0);
  add(u"HasAudio", WMT_TYPE_BOOL, FHasAudio);
  add(u"HasImage", WMT_TYPE_BOOL, FHasImage);
  add(u"HasScript", WMT_TYPE_BOOL, FHasScript);
  add(u"HasVideo", WMT_TYPE_BOOL, FHasVideo);
  add(u"CurrentBitrate", WMT_TYPE_DWORD, FMaxBitrate);
  add(u"OptimalBitrate", WMT_TYPE_DWORD, FMaxBitrate);
  add(u"HasAttachedImages", WMT_TYPE_BOOL, 0);
  add(u"Can_Skip_Backward", WMT_TYPE_BOOL, 0);
  add(u"Can_Skip_Forward", WMT_TYPE_BOOL, 0);
  // The size passed to Load, not the one stored in the File Properties, which may be stale.
  add(u"FileSize", WMT_TYPE_QWORD, static_cast<uint64_t>(FFileSize));
  add(u"HasArbitraryDataStream", WMT_TYPE_BOOL, FHasBinary);
  add(u"HasFileTransferStream", WMT_TYPE_BOOL, FHasFileTransfer);
  add(u"WM/ContainerFormat", WMT_TYPE_DWORD, 0);  // ASF
}

int TAsfHeader::AddAttribute(const String& name, WMT_ATTR_DATATYPE type, WORD language, const BYTE* value,
                             DWORD length) {
  const int index = PlaceAttribute(name, type, language, value, length);
  // Only the place changes in this step, not the position in the list, so the index stays right.
  if (index >= 0) KeepOrderOfValues(FAttributes[static_cast<size_t>(index)]);
  return index;
}

// Readers meet the values of a name object by object (Content Description, Extended Content
// Description, Metadata, Metadata Library: the order of `TPlace`), so a value added after others of
// its name goes to no object read before one that holds an earlier value: to the Extended Content
// Description when that is where the latest of them lies and the value fits there, else to the
// Metadata Library, which holds any value (as mutagen keeps the further values of a name).
void TAsfHeader::KeepOrderOfValues(TAsfAttribute& a) {
  // Starts at the lowest place, so with no other value of this name the next test returns and the
  // chosen place stands.
  TAsfAttribute::TPlace latest = TAsfAttribute::apDerived;
  for (const auto& x : FAttributes)
    if (&x != &a && x.Name == a.Name && x.Place > latest) latest = x.Place;
  // Say one Author lies in the Content Description and a second in the Metadata Library. If the
  // first is deleted and added back, PlaceAttribute returns it to the Content Description, where
  // it would be read before the second; it goes to the Metadata Library instead.
  if (a.Place >= latest) return;
  const bool fitsExtended = a.Type != WMT_TYPE_GUID && a.Language == 0 && StoredValue(a, false).size() <= kMaxWordValue;
  a.Place = latest == TAsfAttribute::apExtendedContent && fitsExtended ? TAsfAttribute::apExtendedContent
                                                                        : TAsfAttribute::apMetadataLibrary;
}

int TAsfHeader::PlaceAttribute(const String& name, WMT_ATTR_DATATYPE type, WORD language, const BYTE* value,
                               DWORD length) {
  if (name.empty() || IsDerivedName(name) || type > WMT_TYPE_GUID) return -1;
  if (length > 0 && !value) return -1;
  const size_t fixed = FixedSize(type);
  // A number must come at its exact width, so a BOOL is passed as 4 bytes and not as 2.
  if (fixed && length != fixed) return -1;
  TAsfAttribute a;
  a.Name = name;
  a.Type = type;
  a.Language = language;
  // Done before the search in FDeleted, whose values have the same form. Text passed with its NUL
  // thus matches text held without it, and any non-zero BOOL matches 1.
  a.Value = NormaliseValue(type, value, length);
  const size_t stored = StoredValue(a, false).size();
  const size_t nameBytes = (name.size() + 1) * 2;
  // A rank is used up even if the value is refused below. Gaps do no harm, as ranks are only
  // compared.
  a.Rank = FNextRank++;
  // A value put back as it was (an editor deletes every attribute and adds those it keeps) keeps its
  // object, unless the Content Description already holds that name again. Of equal deleted values
  // (one value stored in two objects) the first in the editor's order is put back first.
  auto d = FDeleted.end();
  for (auto x = FDeleted.begin(); x != FDeleted.end(); ++x)
    if (x->Name == a.Name && x->Type == a.Type && x->Language == a.Language && x->Value == a.Value &&
        (d == FDeleted.end() || x->Rank < d->Rank))
      d = x;
  if (d != FDeleted.end()) {
    const bool taken = d->Place == TAsfAttribute::apContentDescription &&
                       std::any_of(FAttributes.begin(), FAttributes.end(), [&](const TAsfAttribute& x) {
                         return x.Place == TAsfAttribute::apContentDescription && x.Name == a.Name;
                       });
    if (!taken) {
      // This is the one way a value gets into the Metadata object; the choice for new values
      // further down does not offer it.
      a.Place = d->Place;
      // Taken off the list so that one deletion is undone only once; a second add of the same
      // value finds another deleted one or is placed as new.
      FDeleted.erase(d);
      FAttributes.push_back(std::move(a));
      return static_cast<int>(FAttributes.size()) - 1;
    }
  }
  bool inDescription = false;
  if (type == WMT_TYPE_STRING && language == 0) {
    // Only text without a language can go to the Content Description, which stores neither a type
    // nor a language.
    for (int i = 0; i < 5; ++i)
      if (name == kContentDescriptionNames[i]) inDescription = true;
    // A second value of the same name goes to the extended description.
    if (inDescription)
      for (const auto& x : FAttributes)
        if (x.Place == TAsfAttribute::apContentDescription && x.Name == name) inDescription = false;
  }
  // Text of 32766 units takes 65534 bytes with its NUL and still fits. One unit more makes 65536,
  // and the value falls through to the Metadata Library with its 32-bit length.
  if (inDescription && stored <= kMaxWordValue) {
    a.Place = TAsfAttribute::apContentDescription;
  } else if (type != WMT_TYPE_GUID && language == 0 && stored <= kMaxWordValue && nameBytes <= kMaxWordValue) {
    a.Place = TAsfAttribute::apExtendedContent;
  } else if (nameBytes <= kMaxWordValue) {
    a.Place = TAsfAttribute::apMetadataLibrary;
  } else {
    return -1;
  }
  FAttributes.push_back(std::move(a));
  return static_cast<int>(FAttributes.size()) - 1;
}

bool TAsfHeader::DeleteAttribute(int index) {
  if (index < 0 || index >= static_cast<int>(FAttributes.size())) return false;
  if (FAttributes[static_cast<size_t>(index)].Place == TAsfAttribute::apDerived) return false;
  // The entry keeps its place and rank, by which PlaceAttribute can put it back. Later entries
  // move down by one index, so a caller deleting several should go from the highest index down.
  FDeleted.push_back(std::move(FAttributes[static_cast<size_t>(index)]));
  FAttributes.erase(FAttributes.begin() + index);
  return true;
}

Bytes TAsfHeader::BuildContentDescription() const {
  Bytes texts[5];
  bool any = false;
  for (int i = 0; i < 5; ++i)
    for (const auto& a : FAttributes)
      if (a.Place == TAsfAttribute::apContentDescription && a.Name == kContentDescriptionNames[i]) {
        // Empty text becomes its NUL alone, 2 bytes, and so stays distinct from a missing entry,
        // whose length is 0. ParseContentDescription relies on the same difference.
        texts[i] = StoredValue(a, false);
        any = true;
        break;
      }
  // An empty result tells Serialize to leave the object out.
  if (!any) return {};
  Writer w;
  for (const auto& t : texts) w.U16(static_cast<uint32_t>(t.size()));
  for (const auto& t : texts) w.Raw(t);
  return w.Out;
}

Bytes TAsfHeader::BuildExtendedContent() const {
  Writer w;
  uint32_t count = 0;
  for (const auto& a : FAttributes) {
    if (a.Place != TAsfAttribute::apExtendedContent) continue;
    const Bytes name = TextWithNul(a.Name);
    const Bytes value = StoredValue(a, false);
    w.U16(static_cast<uint32_t>(name.size()));
    w.Raw(name);
    w.U16(ToAsfType(a.Type));
    w.U16(static_cast<uint32_t>(value.size()));
    w.Raw(value);
    ++count;
  }
  if (count == 0) return {};
  Writer head;
  // The count stands first but is known only after the loop, so the records are collected in a
  // writer of their own and added behind it.
  head.U16(count);
  head.Raw(w.Out);
  return head.Out;
}

Bytes TAsfHeader::BuildMetadata(bool library) const {
  const auto place = library ? TAsfAttribute::apMetadataLibrary : TAsfAttribute::apMetadata;
  Writer w;
  uint32_t count = 0;
  auto emit = [&](const TAsfAttribute& a) {
    const Bytes name = TextWithNul(a.Name);
    const Bytes value = StoredValue(a, true);
    w.U16(library ? a.Language : 0);
    w.U16(a.Stream);
    w.U16(static_cast<uint32_t>(name.size()));
    w.U16(ToAsfType(a.Type));
    w.U32(static_cast<uint32_t>(value.size()));
    w.Raw(name);
    w.Raw(value);
    ++count;
  };
  // Records of single streams come first, then those of the whole file. Each list keeps its own
  // order, so the values of a name are read back in the order they have here.
  for (const auto& a : FOtherStreamRecords)
    if (a.Place == place) emit(a);
  for (const auto& a : FAttributes)
    if (a.Place == place) emit(a);
  if (count == 0) return {};
  // The count has 16 bits; 65536 records would be written as 0.
  if (count > 0xFFFF) throw EAsfFormatError(u"Too many metadata records");
  Writer head;
  head.U16(count);
  head.Raw(w.Out);
  return head.Out;
}

Bytes TAsfHeader::BuildHeaderExtension(bool& any) const {
  const Bytes metadata = BuildMetadata(false);
  const Bytes library = BuildMetadata(true);
  Writer children;
  bool wroteMetadata = false, wroteLibrary = false;
  for (const auto& o : FExtensionObjects) {
    if (o.Id == asfid::Metadata) {
      // The rebuilt object takes the place of the first one. Further ones are dropped, because
      // their records were already merged into the same list at load.
      if (!metadata.empty() && !wroteMetadata) children.Object(o.Id, metadata);
      wroteMetadata = true;
    } else if (o.Id == asfid::MetadataLibrary) {
      if (!library.empty() && !wroteLibrary) children.Object(o.Id, library);
      wroteLibrary = true;
    } else if (o.Id != asfid::Padding) {
      children.Object(o.Id, Body(o));
    }
  }
  if (!wroteMetadata && !metadata.empty()) children.Object(asfid::Metadata, metadata);
  if (!wroteLibrary && !library.empty()) children.Object(asfid::MetadataLibrary, library);
  // An extension that was in the file is kept even when no child is left; a new one is made only
  // if it has something to hold.
  any = FHasExtension || !children.Out.empty();
  Writer w;
  if (FHasExtension) {
    w.Raw(FExtensionPrefix);
  } else {
    // These 18 bytes stand in for the prefix that a loaded extension would have supplied.
    w.Guid(asfid::HeaderExtensionReserved1);
    w.U16(6);
  }
  w.U32(static_cast<uint32_t>(children.Out.size()));
  w.Raw(children.Out);
  return w.Out;
}

// Changes nothing in the object, so it can be called again with another padding size. Old padding
// is dropped, both here and inside the extension.
Bytes TAsfHeader::Serialize(int64_t paddingBody, uint64_t newFileSize) const {
  Writer objects;
  uint32_t count = 0;
  const Bytes description = BuildContentDescription();
  const Bytes extended = BuildExtendedContent();
  bool extensionNeeded = false;
  const Bytes extension = BuildHeaderExtension(extensionNeeded);
  bool wroteDescription = false, wroteExtended = false, wroteExtension = false;
  // Top-level objects all go through here, which keeps the count in step with what is written.
  auto put = [&](const TGUID& id, const Bytes& body) {
    objects.Object(id, body);
    ++count;
  };
  for (const auto& o : FObjects) {
    if (o.Id == asfid::Padding) continue;
    if (o.Id == asfid::ContentDescription) {
      if (!description.empty() && !wroteDescription) put(o.Id, description);
      wroteDescription = true;
    } else if (o.Id == asfid::ExtendedContentDescription) {
      if (!extended.empty() && !wroteExtended) put(o.Id, extended);
      wroteExtended = true;
    } else if (o.Id == asfid::HeaderExtension) {
      if (!wroteExtension) put(o.Id, extension);
      wroteExtension = true;
    } else if (o.Id == asfid::FileProperties && o.Size >= 24) {
      // The stored file size moves by what the file grows or shrinks, and is otherwise kept as the
      // file gave it: players trust the play duration only while this field is near the real size,
      // so correcting a stale one would change the duration they show.
      Bytes body = Body(o);
      uint64_t stored = 0;
      for (int i = 7; i >= 0; --i) stored = (stored << 8) | body[16 + i];
      // The sum is unsigned and wraps, so shrinking works too: a stored 1000 with a file going
      // from 900 to 850 bytes becomes 950.
      stored += newFileSize - static_cast<uint64_t>(FFileSize);
      for (int i = 0; i < 8; ++i) body[16 + i] = uint8_t(stored >> (8 * i));
      put(o.Id, body);
    } else {
      put(o.Id, Body(o));
    }
  }
  // Objects the file did not have are added after the existing ones and ahead of the padding.
  if (!wroteDescription && !description.empty()) put(asfid::ContentDescription, description);
  if (!wroteExtended && !extended.empty()) put(asfid::ExtendedContentDescription, extended);
  if (!wroteExtension && extensionNeeded) put(asfid::HeaderExtension, extension);
  // A padding body of 0 still writes an object of 24 bytes; only a negative value leaves it out.
  if (paddingBody >= 0) put(asfid::Padding, Bytes(static_cast<size_t>(paddingBody), 0));

  Writer w;
  w.Guid(asfid::Header);
  // The total includes the 30 bytes of the header's own start, as Load expects when it takes them
  // off.
  w.U64(30 + objects.Out.size());
  w.U32(count);
  w.Raw(FReserved, 2);
  w.Raw(objects.Out);
  return w.Out;
}

}  // namespace wmf
