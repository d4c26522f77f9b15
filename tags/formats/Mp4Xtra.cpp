// The "Xtra" atom of moov/udta: Windows Media style name/value properties with typed values.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tags/formats/Mp4Tags.hpp"
#include "tags/id3/StreamHelpers.hpp"
#include "tags/formats/Mp4Boxes.hpp"

namespace tags::formats {

using namespace rtl;
using id3::BE16;
using id3::BE32;
using id3::LE16;
using id3::LE32;
using id3::LE64;
using id3::PutBE16;
using id3::PutBE32;
using id3::PutLE16;
using id3::PutLE32;
using id3::PutLE64;
using id3::Read2;
using mp4::SizeOf;

namespace {

constexpr size_t kXtraListFirstBlock = 256;  // taken by the first AddXtra

[[noreturn]] void CorruptedXtra() { throw EStreamError(u"Corrupted MP4 file. Atom name: Xtra"); }

void SetBytes(TMemoryStream& data, const uint8_t* bytes, size_t count) {
  data.Clear();
  if (count) data.WriteBuffer(bytes, static_cast<int64_t>(count));
  data.SetPosition(0);
}

String TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return FromUtf8(buf);
}

String DateTimeText(TDateTime dt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", y);
  return FromUtf8(buf) + u"-" + TwoDigits(mo) + u"-" + TwoDigits(d) + u" " + TwoDigits(h) + u":" +
         TwoDigits(mi) + u":" + TwoDigits(s);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Date-times. One fixed distance between the two origins: no calendar arithmetic, so every date
// converts alike (leap days and dates outside 2000-2100 included).
uint64_t DateTimeToMP4FileTime(TDateTime utc) {
  const double ms = std::nearbyint(DateTimeToMilliseconds(utc) + static_cast<double>(MP4FileTimeDayOffset) * MSecsPerDay);
  if (ms <= 0) return 0;
  return static_cast<uint64_t>(ms) * 10000u;
}

TDateTime MP4FileTimeToDateTime(uint64_t ticks) {
  const uint64_t ms = ticks / 10000u;
  return MillisecondsToDateTime(static_cast<double>(ms) - static_cast<double>(MP4FileTimeDayOffset) * MSecsPerDay);
}

// ---------------------------------------------------------------------------------------------
// One property.
void TMP4Xtra::Clear() {
  Name.clear();
  PropType = 0;
  Data.Clear();
}

bool TMP4Xtra::Assign(const TMP4Xtra* Xtra) {
  if (!Xtra) {
    Clear();
    return true;
  }
  Name = Xtra->Name;
  PropType = Xtra->PropType;
  SetBytes(Data, Xtra->Data.Data(), static_cast<size_t>(SizeOf(Xtra->Data)));
  return true;
}

int TMP4Xtra::GetIndex() const {
  if (!Parent) return -1;
  for (size_t i = 0; i < Parent->Xtras.size(); ++i)
    if (Parent->Xtras[i].get() == this) return static_cast<int>(i);
  return -1;
}

String TMP4Xtra::GetAsText() {
  switch (PropType) {
    case MP4XtraTypeGUID: {
      TGUID g;
      GetAsGUID(g);
      return g.ToString();
    }
    case MP4XtraTypeInteger: {
      int64_t v = 0;
      return GetAsInteger(v) ? IntToStr(v) : String();
    }
    case MP4XtraTypeText: {
      AlreadyParsed = true;
      String s = Utf16LEDecode(Data.Data(), static_cast<size_t>(Data.Size()));
      // Writers store a terminating zero character; it is not part of the text.
      while (!s.empty() && s.back() == u'\0') s.pop_back();
      return s;
    }
    case MP4XtraTypeFileTime: {
      TDateTime dt = 0;
      GetAsDateTime(dt);
      return DateTimeText(dt);
    }
    default:
      return IntToStr(Data.Size()) + u" bytes";
  }
}

bool TMP4Xtra::GetAsInteger(int64_t& Value) {
  Value = 0;
  AlreadyParsed = true;
  uint8_t p[8] = {};
  if (Data.Size() > 0) std::memcpy(p, Data.Data(), static_cast<size_t>(std::min<int64_t>(Data.Size(), 8)));
  switch (Data.Size()) {
    case 1: Value = p[0]; return true;
    case 2: Value = LE16(p); return true;
    case 4: Value = LE32(p); return true;
    case 8: Value = static_cast<int64_t>(LE64(p)); return true;
    default: return false;
  }
}

bool TMP4Xtra::GetAsGUID(TGUID& Value) {
  uint8_t b[16] = {};
  if (Data.Size() > 0) std::memcpy(b, Data.Data(), static_cast<size_t>(std::min<int64_t>(Data.Size(), 16)));
  Value.D1 = LE32(b);
  Value.D2 = LE16(b + 4);
  Value.D3 = LE16(b + 6);
  std::memcpy(Value.D4.data(), b + 8, 8);
  AlreadyParsed = true;
  return true;
}

bool TMP4Xtra::GetAsDateTime(TDateTime& Value) {
  uint8_t b[8] = {};
  if (Data.Size() > 0) std::memcpy(b, Data.Data(), static_cast<size_t>(std::min<int64_t>(Data.Size(), 8)));
  Value = UniversalTimeToLocal(MP4FileTimeToDateTime(LE64(b)));
  AlreadyParsed = true;
  return true;
}

bool TMP4Xtra::SetAsText(std::u16string_view Value) {
  const Bytes b = Utf16LEEncode(Value);
  SetBytes(Data, b.data(), b.size());
  PropType = MP4XtraTypeText;
  return true;
}

bool TMP4Xtra::SetAsInteger(int64_t Value) {
  uint8_t b[8];
  PutLE64(b, static_cast<uint64_t>(Value));
  SetBytes(Data, b, 8);
  PropType = MP4XtraTypeInteger;
  return true;
}

bool TMP4Xtra::SetAsGUID(const TGUID& Value) {
  uint8_t b[16];
  PutLE32(b, Value.D1);
  PutLE16(b + 4, Value.D2);
  PutLE16(b + 6, Value.D3);
  std::memcpy(b + 8, Value.D4.data(), 8);
  SetBytes(Data, b, 16);
  PropType = MP4XtraTypeGUID;
  return true;
}

bool TMP4Xtra::SetAsDateTime(TDateTime Value) {
  uint8_t b[8];
  PutLE64(b, DateTimeToMP4FileTime(LocalTimeToUniversal(Value)));
  SetBytes(Data, b, 8);
  PropType = MP4XtraTypeFileTime;
  return true;
}

// ---------------------------------------------------------------------------------------------
// The tag's Xtra list.
TMP4Xtra* TMP4Tag::AddXtra(std::u16string_view FieldName) {
  auto x = std::make_unique<TMP4Xtra>();
  x->Name = String(FieldName);
  x->Parent = this;
  if (Xtras.capacity() == 0) Xtras.reserve(kXtraListFirstBlock);
  Xtras.push_back(std::move(x));
  return Xtras.back().get();
}

int TMP4Tag::FindAtomXtraIndex(std::u16string_view FieldName) {
  for (size_t i = 0; i < Xtras.size(); ++i)
    if (SameText(Xtras[i]->Name, FieldName)) return static_cast<int>(i);
  return -1;
}

TMP4Xtra* TMP4Tag::FindAtomXtra(std::u16string_view FieldName) {
  const int i = FindAtomXtraIndex(FieldName);
  return i < 0 ? nullptr : Xtras[static_cast<size_t>(i)].get();
}

bool TMP4Tag::DeleteXtra(int Index) {
  if (Index < 0 || Index >= static_cast<int>(Xtras.size())) return false;
  Xtras.erase(Xtras.begin() + Index);
  return true;
}

bool TMP4Tag::DeleteXtra(std::u16string_view FieldName) { return DeleteXtra(FindAtomXtraIndex(FieldName)); }

void TMP4Tag::ClearXtras() { Xtras.clear(); }

String TMP4Tag::GetTextXtra(std::u16string_view FieldName) {
  TMP4Xtra* x = FindAtomXtra(FieldName);
  return x ? x->GetAsText() : String();
}

bool TMP4Tag::SetTextXtra(std::u16string_view FieldName, std::u16string_view Value) {
  if (FieldName.empty()) return false;
  if (Value.empty()) return DeleteXtra(FieldName);
  TMP4Xtra* x = FindAtomXtra(FieldName);
  if (!x) x = AddXtra(FieldName);
  return x->SetAsText(Value);
}

bool TMP4Tag::GetIntegerXtra(std::u16string_view FieldName, int64_t& Value) {
  Value = 0;
  TMP4Xtra* x = FindAtomXtra(FieldName);
  return x ? x->GetAsInteger(Value) : false;
}

bool TMP4Tag::SetIntegerXtra(std::u16string_view FieldName, int64_t Value) {
  if (FieldName.empty()) return false;
  TMP4Xtra* x = FindAtomXtra(FieldName);
  if (!x) x = AddXtra(FieldName);
  return x->SetAsInteger(Value);
}

bool TMP4Tag::GetGUIDXtra(std::u16string_view FieldName, TGUID& Value) {
  Value = TGUID{};
  TMP4Xtra* x = FindAtomXtra(FieldName);
  return x ? x->GetAsGUID(Value) : false;
}

bool TMP4Tag::SetGUIDXtra(std::u16string_view FieldName, const TGUID& Value) {
  if (FieldName.empty()) return false;
  TMP4Xtra* x = FindAtomXtra(FieldName);
  if (!x) x = AddXtra(FieldName);
  return x->SetAsGUID(Value);
}

bool TMP4Tag::GetFileTimeXtra(std::u16string_view FieldName, TDateTime& Value) {
  Value = 0;
  TMP4Xtra* x = FindAtomXtra(FieldName);
  return x ? x->GetAsDateTime(Value) : false;
}

bool TMP4Tag::SetFileTimeXtra(std::u16string_view FieldName, TDateTime Value) {
  if (FieldName.empty()) return false;
  if (Value == 0) return DeleteXtra(FieldName);
  TMP4Xtra* x = FindAtomXtra(FieldName);
  if (!x) x = AddXtra(FieldName);
  return x->SetAsDateTime(Value);
}

bool TMP4Tag::LoadXtra(TStream& MP4Stream, uint64_t XtraAtomSize) {
  const int64_t start = MP4Stream.Position();
  const int64_t left = MP4Stream.Size() - start;
  const int64_t end = start + static_cast<int64_t>(std::min<uint64_t>(XtraAtomSize, static_cast<uint64_t>(std::max<int64_t>(left, 0))));
  bool any = false;
  while (MP4Stream.Position() < end) {
    const int64_t entryStart = MP4Stream.Position();
    uint8_t h[8];
    if (end - entryStart < 8) CorruptedXtra();
    Read2(MP4Stream, h, 8);
    const uint32_t entrySize = BE32(h);
    const uint32_t nameLength = BE32(h + 4);
    if (nameLength > end - MP4Stream.Position()) CorruptedXtra();
    std::string name(nameLength, '\0');
    Read2(MP4Stream, name.data(), nameLength);
    uint8_t v[10];
    if (end - MP4Stream.Position() < 10) CorruptedXtra();
    Read2(MP4Stream, v, 10);
    const uint32_t valueSize = BE32(v + 4);
    if (valueSize < 6 || valueSize - 6 > end - MP4Stream.Position()) CorruptedXtra();
    TMP4Xtra* x = AddXtra(Utf8Decode(name));
    x->PropType = BE16(v + 8);
    if (valueSize > 6) x->Data.CopyFrom(MP4Stream, valueSize - 6);
    x->Data.SetPosition(0);
    any = true;
    // Only the first value of an entry is kept; the entry's own size skips any further ones.
    const int64_t consumed = MP4Stream.Position() - entryStart;
    if (entrySize > consumed && entrySize <= end - entryStart) MP4Stream.Seek(entryStart + entrySize, soBeginning);
  }
  return any;
}

bool TMP4Tag::CreateXtraAtomStream(TMemoryStream& XtraStream) {
  if (Xtras.empty()) return false;
  const int64_t start = XtraStream.Position();
  const uint8_t header[8] = {0, 0, 0, 0, 'X', 't', 'r', 'a'};
  XtraStream.WriteBuffer(header, 8);
  bool any = false;
  for (const auto& x : Xtras) {
    if (x->Name.empty() || x->PropType == 0 || x->Data.Size() == 0) continue;
    const std::string name = Utf8Encode(x->Name);
    const auto n = static_cast<uint32_t>(name.size());
    const auto d = static_cast<uint32_t>(x->Data.Size());
    uint8_t h[8];
    PutBE32(h, n + d + 18);
    PutBE32(h + 4, n);
    XtraStream.WriteBuffer(h, 8);
    XtraStream.WriteBuffer(name.data(), n);
    uint8_t v[10];
    PutBE32(v, 1);
    PutBE32(v + 4, d + 6);
    PutBE16(v + 8, x->PropType);
    XtraStream.WriteBuffer(v, 10);
    XtraStream.WriteBuffer(x->Data.Data(), d);
    any = true;
  }
  if (!any) {
    XtraStream.SetSize(start);
    return false;
  }
  uint8_t size[4];
  PutBE32(size, static_cast<uint32_t>(XtraStream.Size() - start));
  XtraStream.Seek(start, soBeginning);
  XtraStream.WriteBuffer(size, 4);
  return true;
}

}  // namespace tags::formats
