// The item model of the "ilst" list: items, their "data" elements and the "mean"/"name" sub-atoms.
#include <algorithm>
#include <cstring>

#include "tags/formats/Mp4Tags.hpp"
#include "tags/id3/StreamHelpers.hpp"
#include "tags/formats/Mp4Boxes.hpp"

namespace tags::formats {

using namespace rtl;
using id3::BE16;
using id3::BE32;
using id3::BE64;
using id3::LE32;
using id3::PutBE16;
using id3::PutBE32;
using id3::PutBE64;
using mp4::SizeOf;

// ---------------------------------------------------------------------------------------------
// Atom names.
bool IsSameAtomName(const TAtomName& name, std::u16string_view text) {
  // A text shorter than four characters is compared as if filled up with zeros, the same form
  // StringToAtomName gives it: "ab" equals the bytes 61 62 00 00.
  for (size_t i = 0; i < 4; ++i) {
    const char16_t c = i < text.size() ? text[i] : u'\0';
    if (c != static_cast<char16_t>(name[i])) return false;
  }
  return true;
}

bool IsSameAtomName(const TAtomName& a, const TAtomName& b) { return a == b; }

bool StringToAtomName(std::u16string_view text, TAtomName& name) {
  name = ClearAtomName();
  // Only the low byte of each character is kept, so U+00A9 becomes the single byte A9. Unused
  // places keep the zeros from ClearAtomName.
  for (size_t i = 0; i < 4 && i < text.size(); ++i) name[i] = static_cast<uint8_t>(text[i] & 0xFF);
  return true;
}

TAtomName StringToAtomName(std::u16string_view text) {
  TAtomName n;
  StringToAtomName(text, n);
  return n;
}

// Each byte becomes one character with no UTF-8 decoding, so the result is four characters long
// and StringToAtomName turns it back into the same bytes.
String AtomNameToString(const TAtomName& name) {
  String s(4, u'\0');
  for (size_t i = 0; i < 4; ++i) s[i] = static_cast<char16_t>(name[i]);
  return s;
}

TAtomName ClearAtomName() { return TAtomName{}; }

namespace {

String Utf8Of(const uint8_t* data, size_t count) {
  return Utf8Decode(std::string_view(reinterpret_cast<const char*>(data), count));
}

// `size` is that of the whole atom and includes the eight bytes written here. `name` must hold at
// least four bytes, since exactly four are copied.
void WriteHeader(TStream& s, uint32_t size, const char* name) {
  uint8_t h[8];
  PutBE32(h, size);
  std::memcpy(h + 4, name, 4);
  s.WriteBuffer(h, 8);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// "mean" and "name".
String TMP4AtomText::GetAsText() {
  String result;
  // The text starts behind the four bytes that SetAsText writes as zeros. A shorter body gives an
  // empty string and leaves AlreadyParsed as it was.
  if (Data.Size() >= 4) {
    result = Utf8Of(Data.Data() + 4, static_cast<size_t>(Data.Size() - 4));
    AlreadyParsed = true;
  }
  Data.SetPosition(0);
  return result;
}

// An empty text leaves Data wholly empty, without the four zeros, and that is how the item knows
// the part is absent. The text "abc" gives 4 + 3 = 7 bytes here and 15 in the file, header
// included.
bool TMP4AtomText::SetAsText(std::u16string_view text) {
  Data.Clear();
  if (!text.empty()) {
    const uint8_t zero[4] = {0, 0, 0, 0};
    Data.WriteBuffer(zero, 4);
    const std::string utf8 = Utf8Encode(text);
    Data.WriteBuffer(utf8.data(), static_cast<int64_t>(utf8.size()));
    Data.SetPosition(0);
  }
  return true;
}

void TMP4AtomText::Clear() { Data.Clear(); }

bool TMP4AtomText::Write(TStream& stream) {
  // An empty part reports false, so TMP4Atom::Write tests the size before it calls this.
  if (Data.Size() == 0) return false;
  try {
    WriteHeader(stream, static_cast<uint32_t>(Data.Size() + 8), FKind);
    stream.WriteBuffer(Data.Data(), Data.Size());
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Only the bytes are taken over. A null or empty source leaves this part empty, which means
// absent.
bool TMP4AtomText::AssignText(const TMP4AtomText* source) {
  Data.Clear();
  if (source && SizeOf(source->Data) > 0) Data.WriteBuffer(source->Data.Data(), SizeOf(source->Data));
  Data.SetPosition(0);
  return true;
}

// ---------------------------------------------------------------------------------------------
// "data" elements.
void TMP4AtomData::ReadFirst(uint8_t* dest, int count) {
  // Reads from the first byte wherever the position was, then rewinds so that the next reader of
  // Data starts at the beginning too.
  Data.SetPosition(0);
  id3::Read2(Data, dest, count);
  Data.SetPosition(0);
}

// The setters replace a value through here, with type 1 for text and lists and 0 for integers.
// `bytes` must not point into this element's own Data, which is cleared before the copy. Reserved
// is left as it is.
void TMP4AtomData::SetPayload(const uint8_t* bytes, size_t count, uint32_t type) {
  Data.Clear();
  if (count) Data.WriteBuffer(bytes, static_cast<int64_t>(count));
  Data.SetPosition(0);
  DataType = type;
}

Bytes TMP4AtomData::GetAsBytes() {
  Bytes b = Data.ToBytes();
  if (!b.empty()) AlreadyParsed = true;
  return b;
}

String TMP4AtomData::GetAsText() {
  // Type 1 is UTF-8 text. Any other type gives an empty string and does not count as parsed.
  if (DataType != 1) return String();
  AlreadyParsed = true;
  return Utf8Of(Data.Data(), static_cast<size_t>(Data.Size()));
}

uint8_t TMP4AtomData::GetAsInteger8() {
  // A type that is refused reads as 0, which the caller cannot tell from a stored 0; AlreadyParsed
  // is then not set.
  if (!IsIntegerType()) return 0;
  uint8_t b[1];
  ReadFirst(b, 1);
  AlreadyParsed = true;
  return b[0];
}

uint16_t TMP4AtomData::GetAsInteger16() {
  if (!IsIntegerType()) return 0;
  uint8_t b[2];
  ReadFirst(b, 2);
  AlreadyParsed = true;
  return BE16(b);
}

uint32_t TMP4AtomData::GetAsInteger32() {
  if (!IsIntegerType()) return 0;
  uint8_t b[4];
  ReadFirst(b, 4);
  AlreadyParsed = true;
  // Only a payload of exactly four bytes is taken big-endian; shorter ones keep their first byte
  // lowest, so that a one-byte payload reads as its own value.
  return Data.Size() == 4 ? BE32(b) : LE32(b);
}

bool TMP4AtomData::GetAsInteger48(uint32_t& LowDWord, uint16_t& HighWord, uint64_t& Value) {
  // The results are zeroed first so that they are defined when false is returned.
  LowDWord = 0;
  HighWord = 0;
  Value = 0;
  if (!IsIntegerType()) return false;
  uint8_t b[6];
  ReadFirst(b, 6);
  AlreadyParsed = true;
  // The high 16 bits come first, then the low 32. The bytes 00 01 00 00 00 02 give HighWord 1,
  // LowDWord 2 and Value 4294967298.
  HighWord = BE16(b);
  LowDWord = BE32(b + 2);
  Value = (uint64_t(HighWord) << 32) + LowDWord;
  return true;
}

bool TMP4AtomData::GetAsInteger64(uint32_t& LowDWord, uint32_t& HighDWord, uint64_t& Value) {
  LowDWord = 0;
  HighDWord = 0;
  Value = 0;
  if (!IsIntegerType()) return false;
  uint8_t b[8];
  ReadFirst(b, 8);
  AlreadyParsed = true;
  // The halves are read from the same eight bytes as Value: 00 00 00 01 00 00 00 02 gives
  // HighDWord 1, LowDWord 2 and Value 4294967298.
  Value = BE64(b);
  HighDWord = BE32(b);
  LowDWord = BE32(b + 4);
  return true;
}

bool TMP4AtomData::GetAsBool() { return GetAsInteger8() != 0; }

bool TMP4AtomData::GetAsInteger(uint64_t& Value) {
  Value = 0;
  bool ok = false;
  uint32_t lo = 0, hi32 = 0;
  uint16_t hi16 = 0;
  // The payload's size chooses the width. An empty payload, or one of 3, 5, 7 or more than 8
  // bytes, has no integer form here and returns false with Value 0.
  switch (Data.Size()) {
    case 1: Value = GetAsInteger8(); ok = true; break;
    case 2: Value = GetAsInteger16(); ok = true; break;
    case 4: Value = GetAsInteger32(); ok = true; break;
    case 6: ok = GetAsInteger48(lo, hi16, Value); break;
    case 8: ok = GetAsInteger64(lo, hi32, Value); break;
    default: break;
  }
  AlreadyParsed = true;
  return ok;
}

bool TMP4AtomData::GetAsList(TStrings& List) {
  List.Clear();
  if (DataType != 1) return false;
  AlreadyParsed = true;
  const uint8_t* p = Data.Data();
  const size_t n = static_cast<size_t>(Data.Size());
  size_t pos = 0;
  // Takes the bytes up to the next CR LF or the end of the payload. A lone LF stays in the text.
  // The bytes are gathered before decoding, which keeps UTF-8 sequences together; a CR byte cannot
  // occur inside one.
  auto line = [&]() {
    std::string s;
    while (pos < n) {
      const uint8_t c = p[pos++];
      if (c == 0x0D) {
        if (pos < n && p[pos] == 0x0A) {
          ++pos;
          break;
        }
        continue;  // a lone CR is dropped
      }
      s.push_back(static_cast<char>(c));
    }
    return Utf8Decode(s);
  };
  while (pos < n) {
    // Two separate statements fix the order of the reads; within one expression the two calls
    // could run in either order. The lines "a" and "b" give "a=b", and a last name without a value
    // line gives "a=".
    const String name = line();
    const String value = line();
    List.Add(name + u"=" + value);
  }
  return List.Count() > 0;
}

bool TMP4AtomData::SetAsText(std::u16string_view Text) {
  const std::string utf8 = Utf8Encode(Text);
  SetPayload(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), 1);
  return true;
}

bool TMP4AtomData::SetAsInteger8(uint8_t Value) {
  SetPayload(&Value, 1, 0);
  return true;
}

bool TMP4AtomData::SetAsInteger16(uint16_t Value) {
  uint8_t b[2];
  PutBE16(b, Value);
  SetPayload(b, 2, 0);
  return true;
}

bool TMP4AtomData::SetAsInteger32(uint32_t Value) {
  uint8_t b[4];
  PutBE32(b, Value);
  SetPayload(b, 4, 0);
  return true;
}

bool TMP4AtomData::SetAsInteger48(uint64_t Value) {
  // The casts split the value into its low 32 bits and the 16 above them; bits 48 to 63 are
  // dropped.
  return SetAsInteger48(static_cast<uint32_t>(Value), static_cast<uint16_t>(Value >> 32));
}

bool TMP4AtomData::SetAsInteger48(uint32_t LowDWord, uint16_t HighWord) {
  uint8_t b[6];
  PutBE16(b, HighWord);
  PutBE32(b + 2, LowDWord);
  SetPayload(b, 6, 0);
  return true;
}

bool TMP4AtomData::SetAsInteger64(uint64_t Value) {
  uint8_t b[8];
  PutBE64(b, Value);
  SetPayload(b, 8, 0);
  return true;
}

bool TMP4AtomData::SetAsInteger64(uint32_t LowDWord, uint32_t HighDWord) {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return SetAsInteger64((uint64_t(HighDWord) << 32) | LowDWord);
}

bool TMP4AtomData::SetAsBool(bool Value) { return SetAsInteger8(Value ? 1 : 0); }

// Writes the form GetAsList reads: "a=b" becomes a, CR LF, b, CR LF. Names and values must not
// contain CR LF themselves, as it would read back as a line end and shift the pairs behind it.
bool TMP4AtomData::SetAsList(const TStrings& List) {
  std::string out;
  for (int i = 0; i < List.Count(); ++i) {
    out += Utf8Encode(List.Names(i));
    out += "\r\n";
    out += Utf8Encode(List.ValueFromIndex(i));
    out += "\r\n";
  }
  SetPayload(reinterpret_cast<const uint8_t*>(out.data()), out.size(), 1);
  return true;
}

// Empties the element but leaves it in its item's list, with Parent and Index unchanged.
void TMP4AtomData::Clear() {
  DataType = 0;
  Data.Clear();
  SourceOffset = SkippedSize = -1;
}

// The parent destroys this element, so the caller must not use it after true is returned. The
// elements behind it move down by one index.
bool TMP4AtomData::Delete() { return Parent ? Parent->DeleteData(Index) : false; }

// The payload is shown, not copied (a cover of megabytes is held once); the first change to either
// element gives that one bytes of its own.
bool TMP4AtomData::Assign(const TMP4AtomData* MP4AtomData) {
  // The source must be another element, since this one is emptied before the source is read.
  // Parent and Index are not copied: they describe this element's own place.
  Clear();
  if (MP4AtomData) {
    DataType = MP4AtomData->DataType;
    Reserved = MP4AtomData->Reserved;
    Data.ShareBytes(MP4AtomData->Data, 0, SizeOf(MP4AtomData->Data));
    SourceOffset = MP4AtomData->SourceOffset;
    // A skipped size is taken over only with an empty payload; an element that holds its bytes
    // gets -1.
    SkippedSize = Data.Size() == 0 ? MP4AtomData->SkippedSize : -1;
  }
  return true;
}

bool TMP4AtomData::Write(TStream& MP4Stream) {
  try {
    uint8_t h[16];
    // The 16 bytes are size, name, type and Reserved, four each. CalculateAtomSize adds the same
    // 16 per element, so both must change together. A text of 3 bytes gives a size of 19.
    PutBE32(h, static_cast<uint32_t>(Data.Size() + 16));
    std::memcpy(h + 4, "data", 4);
    PutBE32(h + 8, DataType);
    std::memcpy(h + 12, Reserved.data(), 4);
    MP4Stream.WriteBuffer(h, 16);
    if (Data.Size() > 0) MP4Stream.WriteBuffer(Data.Data(), Data.Size());
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Items.
TMP4Atom::TMP4Atom() = default;

TMP4Atom::~TMP4Atom() {
  Clear();
  ID = ClearAtomName();
}

TMP4AtomData* TMP4Atom::AddData() {
  try {
    auto d = std::make_unique<TMP4AtomData>();
    d->Parent = this;
    // Index is the element's place in Datas, and DeleteData relies on it. The item keeps
    // ownership; the returned pointer survives growth of the list, which moves only the owning
    // pointers, but not deletion or Clear.
    d->Index = static_cast<int32_t>(Datas.size());
    Datas.push_back(std::move(d));
    return Datas.back().get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The item's setters go through here, so they change the first element and leave further ones
// alone. With none present one is created, and failure has to throw because a reference cannot be
// null.
TMP4AtomData& TMP4Atom::FirstOrNewData() {
  if (Datas.empty()) {
    TMP4AtomData* d = AddData();
    if (!d) throw EOutOfMemory("Out of memory");
  }
  return *Datas.front();
}

String TMP4Atom::GetAsText() {
  TMP4AtomData* d = FirstData();
  if (!d) return String();
  AlreadyParsed = true;
  // Text is returned as it is; another type is tried as an integer and shown in decimal. A payload
  // of a size GetAsInteger does not take gives an empty string.
  if (d->DataType == 1) return d->GetAsText();
  uint64_t v = 0;
  if (d->GetAsInteger(v)) return UIntToStr(v);
  return String();
}

bool TMP4Atom::GetAsInteger(uint64_t& Value) {
  Value = 0;
  TMP4AtomData* d = FirstData();
  if (!d) return false;
  AlreadyParsed = true;
  return d->GetAsInteger(Value);
}

uint8_t TMP4Atom::GetAsInteger8() {
  TMP4AtomData* d = FirstData();
  if (!d) return 0;
  AlreadyParsed = true;
  return d->GetAsInteger8();
}

uint16_t TMP4Atom::GetAsInteger16() {
  TMP4AtomData* d = FirstData();
  if (!d) return 0;
  AlreadyParsed = true;
  return d->GetAsInteger16();
}

uint32_t TMP4Atom::GetAsInteger32() {
  TMP4AtomData* d = FirstData();
  if (!d) return 0;
  AlreadyParsed = true;
  return d->GetAsInteger32();
}

bool TMP4Atom::GetAsInteger48(uint32_t& LowDWord, uint16_t& HiWord, uint64_t& Value) {
  LowDWord = 0;
  HiWord = 0;
  Value = 0;
  TMP4AtomData* d = FirstData();
  if (!d) return false;
  AlreadyParsed = true;
  return d->GetAsInteger48(LowDWord, HiWord, Value);
}

bool TMP4Atom::GetAsInteger64(uint32_t& LowDWord, uint32_t& HiDWord, uint64_t& Value) {
  LowDWord = 0;
  HiDWord = 0;
  Value = 0;
  TMP4AtomData* d = FirstData();
  if (!d) return false;
  AlreadyParsed = true;
  return d->GetAsInteger64(LowDWord, HiDWord, Value);
}

bool TMP4Atom::GetAsBool() {
  TMP4AtomData* d = FirstData();
  if (!d) return false;
  AlreadyParsed = true;
  return d->GetAsBool();
}

bool TMP4Atom::GetAsList(TStrings& List) {
  TMP4AtomData* d = FirstData();
  if (!d) return false;
  AlreadyParsed = true;
  return d->GetAsList(List);
}

String TMP4Atom::GetAsCommonText(String& _name, String& _mean) {
  // Both references are overwritten in any case, with an empty string for a part that is absent.
  _name = name.GetAsText();
  _mean = mean.GetAsText();
  AlreadyParsed = true;
  return GetAsText();
}

bool TMP4Atom::SetAsText(std::u16string_view Text) { return FirstOrNewData().SetAsText(Text); }
bool TMP4Atom::SetAsInteger8(uint8_t Value) { return FirstOrNewData().SetAsInteger8(Value); }
bool TMP4Atom::SetAsInteger16(uint16_t Value) { return FirstOrNewData().SetAsInteger16(Value); }
bool TMP4Atom::SetAsInteger32(uint32_t Value) { return FirstOrNewData().SetAsInteger32(Value); }
bool TMP4Atom::SetAsInteger48(uint64_t Value) { return FirstOrNewData().SetAsInteger48(Value); }
bool TMP4Atom::SetAsInteger48(uint32_t LowDWord, uint16_t HiWord) {
  return FirstOrNewData().SetAsInteger48(LowDWord, HiWord);
}
bool TMP4Atom::SetAsInteger64(uint64_t Value) { return FirstOrNewData().SetAsInteger64(Value); }
bool TMP4Atom::SetAsInteger64(uint32_t LowDWord, uint32_t HiDWord) {
  return FirstOrNewData().SetAsInteger64(LowDWord, HiDWord);
}
bool TMP4Atom::SetAsBool(bool Value) { return FirstOrNewData().SetAsBool(Value); }
bool TMP4Atom::SetAsList(const TStrings& List) { return FirstOrNewData().SetAsList(List); }

// An empty _name or _mean removes that part. A freeform item is then no longer whole, and Write
// goes by its kept bytes instead of the value set here.
bool TMP4Atom::SetAsCommonText(std::u16string_view _name, std::u16string_view _mean, std::u16string_view Value) {
  return name.SetAsText(_name) && mean.SetAsText(_mean) && SetAsText(Value);
}

void TMP4Atom::Clear() {
  // The kept bytes have to go with the parts; otherwise a freeform item, not whole once emptied,
  // would still be written with its old content. ID, Flags and Parent stay.
  KeptBytes.clear();
  PartsBehindData = false;
  Datas.clear();
  mean.Clear();
  name.Clear();
}

bool TMP4Atom::IsFreeform() const { return ID == TAtomName{'-', '-', '-', '-'}; }

bool TMP4Atom::IsWholeFreeform() const { return SizeOf(mean.Data) > 0 && SizeOf(name.Data) > 0 && !Datas.empty(); }

namespace {

bool SameBytes(const TMemoryStream& m, const uint8_t* bytes, uint64_t count) {
  // The test for zero comes before memcmp because `bytes` is null when the walk met no such child.
  return static_cast<uint64_t>(SizeOf(m)) == count && (count == 0 || std::memcmp(m.Data(), bytes, count) == 0);
}

}  // namespace

// The children of the kept bytes are walked as the reader walks an item's children (32-bit and
// 64-bit size forms, up to the first that is shorter than its header or runs past the item, the last
// "mean" and "name" counting, a "data" element too short for its type and locale read as an empty
// one): the parts are as read when every one of them is still what that walk gives.
bool TMP4Atom::WritesKeptBytes() const {
  // Decided before any comparison: a change to the parts of such an item does not reach the output
  // until mean, name and at least one data element are all there.
  if (IsFreeform() && !IsWholeFreeform()) return true;
  const size_t n = KeptBytes.size();
  if (n < 8) return false;
  const uint8_t* p = KeptBytes.data();
  // After a change of ID the kept bytes carry the wrong name, so the item is built from its parts.
  if (std::memcmp(p + 4, ID.data(), 4) != 0) return false;
  // A size field of 1 means that a 64-bit size follows the name, which makes the header 16 bytes.
  // Either way `pos` starts no higher than `n`, so the unsigned `n - pos` below cannot wrap.
  size_t pos = BE32(p) == 1 && n >= 16 ? 16 : 8;
  const uint8_t* meanBytes = nullptr;
  const uint8_t* nameBytes = nullptr;
  uint64_t meanCount = 0, nameCount = 0;
  size_t data = 0;
  while (n - pos >= 8) {
    const uint8_t* child = p + pos;
    uint64_t size = BE32(child);
    uint64_t header = 8;
    if (size == 1) {
      if (n - pos < 16) break;
      size = BE64(child + 8);
      header = 16;
    }
    // This also stops at a size of 0, which would otherwise keep `pos` in place for ever, and
    // keeps `pos` from passing `n`. Leaving the loop is not a mismatch: what lies behind stays
    // part of the kept bytes.
    if (size < header || size > n - pos) break;
    const uint8_t* body = child + header;
    const uint64_t count = size - header;
    if (std::memcmp(child + 4, "mean", 4) == 0) {
      meanBytes = body;
      meanCount = count;
    } else if (std::memcmp(child + 4, "name", 4) == 0) {
      nameBytes = body;
      nameCount = count;
    } else if (std::memcmp(child + 4, "data", 4) == 0) {
      // More "data" children than elements means that an element was deleted since the item was
      // read.
      if (data >= Datas.size()) return false;
      const TMP4AtomData& d = *Datas[data++];
      // Tested first because the comparison in the other branch reads eight bytes of the body.
      if (count < 8) {
        static const std::array<uint8_t, 4> zero{};
        if (d.DataType != 0 || d.Reserved != zero || SizeOf(d.Data) != 0) return false;
      } else if (d.DataType != BE32(body) || std::memcmp(d.Reserved.data(), body + 4, 4) != 0 ||
                 !SameBytes(d.Data, body + 8, count - 8)) {
        return false;
      }
    }
    pos += static_cast<size_t>(size);
  }
  // The count catches elements added since the read. A part without a child in the kept bytes has
  // count 0 and must still be empty.
  return data == Datas.size() && SameBytes(mean.Data, meanBytes, meanCount) &&
         SameBytes(name.Data, nameBytes, nameCount);
}

uint32_t TMP4Atom::CalculateAtomSize() const {
  // An item not read whole is written as the file held it while its parts are as read (a freeform
  // one while it is not whole, or not at all when nothing of it was kept).
  if (WritesKeptBytes()) return static_cast<uint32_t>(KeptBytes.size());
  // Must match what Write puts out, as Write stores this number in the header. With a mean body of
  // 20 bytes, a name body of 11 and one data payload of 3 it is 8 + 28 + 19 + 19 = 74.
  uint32_t size = 8;
  const auto m = static_cast<uint32_t>(SizeOf(mean.Data));
  const auto n = static_cast<uint32_t>(SizeOf(name.Data));
  if (m > 0) size += m + 8;
  if (n > 0) size += n + 8;
  for (const auto& d : Datas) size += static_cast<uint32_t>(SizeOf(d->Data)) + 16;
  return size;
}

bool TMP4Atom::Write(TStream& MP4Stream) {
  try {
    if (WritesKeptBytes()) {
      if (KeptBytes.size() >= 8) {
        // The size is set in a copy, so that KeptBytes stays as read for later comparisons.
        Bytes kept = KeptBytes;
        // The size field fitted to the bytes, in the form the item had (32-bit, or 1 and 64-bit).
        if (BE32(kept.data()) == 1 && kept.size() >= 16)
          PutBE64(kept.data() + 8, kept.size());
        else
          PutBE32(kept.data(), static_cast<uint32_t>(kept.size()));
        MP4Stream.WriteBuffer(kept.data(), static_cast<int64_t>(kept.size()));
      }
      return true;
    }
    uint8_t h[8];
    PutBE32(h, CalculateAtomSize());
    std::memcpy(h + 4, ID.data(), 4);
    MP4Stream.WriteBuffer(h, 8);
    // The parts go before the data elements unless PartsBehindData is set; a freeform item has
    // them in front regardless of that flag. Just one of the two writeParts calls below takes
    // effect.
    const bool partsLast = PartsBehindData && !IsFreeform();
    auto writeParts = [&] {
      // An absent part counts as success here, since its own Write would return false.
      return (mean.Data.Size() == 0 || mean.Write(MP4Stream)) && (name.Data.Size() == 0 || name.Write(MP4Stream));
    };
    if (!partsLast && !writeParts()) return false;
    for (auto& d : Datas)
      if (!d->Write(MP4Stream)) return false;
    return !partsLast || writeParts();
  } catch (const Exception&) {
    return false;
  }
}

void TMP4Atom::Delete() {
  if (Parent) {
    const int i = GetIndex();
    if (i >= 0) Parent->DeleteAtom(i);
  }
}

bool TMP4Atom::DeleteData(int AtomIndex) {
  if (AtomIndex < 0 || AtomIndex >= Count()) return false;
  // Destroys the element at once and leaves an empty slot, which the compaction removes.
  Datas[static_cast<size_t>(AtomIndex)].reset();
  CompactAtomDataList();
  return true;
}

bool TMP4Atom::Deletemean() {
  mean.Clear();
  return true;
}

bool TMP4Atom::Deletename() {
  name.Clear();
  return true;
}

void TMP4Atom::CompactAtomDataList() {
  // Move the single empty slot to the end, keeping order, then drop it.
  Datas.erase(std::remove(Datas.begin(), Datas.end(), nullptr), Datas.end());
  // TMP4AtomData::Delete passes its Index back to DeleteData, so an old number would delete the
  // wrong element. After index 1 of three is removed, the former 2 becomes 1.
  for (size_t i = 0; i < Datas.size(); ++i) Datas[i]->Index = static_cast<int32_t>(i);
}

bool TMP4Atom::Assign(const TMP4Atom* MP4Atom) {
  // The source must be another item, because this one is emptied first. Parent is not copied, so
  // the item stays in its own list or outside any.
  Clear();
  if (MP4Atom) {
    ID = MP4Atom->ID;
    Flags = MP4Atom->Flags;
    for (const auto& src : MP4Atom->Datas) {
      TMP4AtomData* d = AddData();
      // AddData has already set Parent and Index to this item; the element's Assign leaves them
      // alone.
      if (d) d->Assign(src.get());
    }
    mean.Assign(&MP4Atom->mean);
    name.Assign(&MP4Atom->name);
    // The copy needs these too, or it would be written differently from its source.
    KeptBytes = MP4Atom->KeptBytes;
    PartsBehindData = MP4Atom->PartsBehindData;
  }
  return true;
}

void TMP4Atom::ReSetAlreadyParsedState() {
  for (auto& d : Datas) d->AlreadyParsed = false;
}

// Items do not store their position, so the parent's list is searched. -1 means no parent, or a
// parent that does not list this item.
int TMP4Atom::GetIndex() const {
  if (!Parent) return -1;
  for (size_t i = 0; i < Parent->Atoms.size(); ++i)
    if (Parent->Atoms[i].get() == this) return static_cast<int>(i);
  return -1;
}

}  // namespace tags::formats
