/*
 * Holds IPTC tags in nine sections, reads them from a raw stream or from a JPEG, PSD or TIFF
 * picture, and writes them back while the rest of the picture is carried over. A found block can
 * be parked unparsed in TIPTCData; NeedLazyLoad parses it when a section or the encoding flag is
 * first asked for, and until then saving copies its bytes as they are. Tags belong to their
 * section and report changes to it, and the section tracks whether its list is known to be in ID
 * order, which lets lookups stop early. Text is decoded by one UTF-8 flag per TIPTCData, which
 * loading takes from tag 1:90 and saving writes back there. The functions at the end, which find
 * and replace metadata blocks, are written to serve both IPTC and XMP.
 */
#include "pictures/Wrx.Exif.IPTC.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/rtl/SafeReplace.hpp"

namespace pictures {

using rtl::String;
using rtl::TStream;

namespace {

constexpr uint8_t UTF8Marker[3] = {0x1B, 0x25, 0x47};  // ESC % G in 1:90
// Index 1 holds '8' and index 8 holds '1', so a higher ordinal up to 8 means a lower digit; 9 and
// 10 hold '9' and '0'. Index 0 is a zero byte that stands for no priority.
constexpr char PriorityChars[] = "\0" "87654321" "90";  // by TIPTCPriority ordinal

// A block cut from a TIFF tag is identified by the tag's ID alone; the bytes are not looked at.
class TRawTiffTagBlock : public TMetadataBlock {
public:
  TRawTiffTagBlock(TStream& source, int32_t size, TTiffTagID id) : TMetadataBlock(source, size), FID(id) {}
  bool HasIPTCBlockID() override { return FID == ttIPTC; }
  bool HasXMPBlockID() override { return FID == ttXMP; }

private:
  TTiffTagID FID;
};

String Digits(int value, int width) {
  char buf[16];
  // The precision pads with zeros but does not cut: Digits(7, 2) gives "07" and Digits(123, 2)
  // gives "123".
  std::snprintf(buf, sizeof buf, "%.*d", width, value);
  return rtl::FromUtf8(buf);
}

// Accepts plain digits only, so signs and blanks fail. There is no overflow check; the callers
// here pass at most four digits.
bool ParseDigits(std::u16string_view s, int& value) {
  value = 0;
  if (s.empty()) return false;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  return true;
}

}  // namespace

// The first tag with the ID decides the result: if it is empty or its data reaches outside the
// stream, the answer is null and no later tag is tried.
IMetadataBlockPtr LoadRawTiffTagBlock(IFoundTiffDirectory& directory, TTiffTagID id) {
  for (const auto& info : directory.TagInfo()) {
    if (info.ID != id) continue;
    const int32_t size = info.DataSize();
    if (size <= 0) return nullptr;
    auto parser = directory.Parser();
    TStream& stream = parser->Stream();
    const int64_t pos = parser->BasePosition() + info.DataOffset;
    // The range is tested in 64 bits, so a large offset plus size cannot wrap. ChargeLoad comes
    // last and is asked only for a range that lies inside the stream.
    if (pos < 0 || pos + size > stream.Size() || !parser->ChargeLoad(size)) return nullptr;
    stream.SetPosition(pos);
    return std::make_shared<TRawTiffTagBlock>(stream, size, id);
  }
  return nullptr;
}

// Names the datasets whose bytes are a big-endian number and not text. Reading, writing and the
// re-encoding in SetUTF8Encoded all rely on this one list, so they have to agree on it.
bool IsIPTCNumberDataset(TIPTCSectionID section, TIPTCTagID id) {
  if (section == 1) return id == 0 || id == 20 || id == 22 || id == 120 || id == 122;
  return section == 2 && id == 0;
}

// ---------------------------------------------------------------------------------------------
// TIPTCTag
bool TIPTCTag::UTF8Encoded() const { return !FSection || FSection->Owner()->UTF8EncodedNoLoad(); }

void TIPTCTag::SetDataSize(int32_t value) {
  value = std::max(0, value);
  if (value == DataSize()) return;
  // Existing bytes stay in place: shrinking cuts the end and growing adds zeros.
  FData.resize(static_cast<size_t>(value), 0);
  Changed(ctData);
}

void TIPTCTag::SetID(TIPTCTagID value) {
  if (value == FID) return;
  FID = value;
  Changed(ctID);
}

int TIPTCTag::Index() const { return FSection ? FSection->IndexOf(this) : -1; }

// Index() is -1 only for a tag that is not in the list, so an out-of-range value makes Move throw;
// without a section the call does nothing.
void TIPTCTag::SetIndex(int value) {
  if (FSection) FSection->Move(Index(), value);
}

// Numbers are read big-endian, so the bytes 01 02 give "258". A number dataset with a size other
// than 1, 2 or 4 falls through and is read as text.
String TIPTCTag::AsString() const {
  if (FSection && IsIPTCNumberDataset(FSection->ID(), FID)) {
    const uint8_t* p = FData.data();
    switch (FData.size()) {
      case 1: return rtl::IntToStr(p[0]);
      case 2: return rtl::IntToStr(BigEndianWord(p));
      case 4: return rtl::IntToStr(static_cast<int32_t>(BigEndianLongWord(p)));
      default: break;
    }
  }
  return ReadString();
}

void TIPTCTag::SetAsString(const String& value) {
  if (FSection && IsIPTCNumberDataset(FSection->ID(), FID)) {
    const auto n = static_cast<uint16_t>(rtl::StrToInt(value));
    // A number is stored as two bytes, high byte first, whatever size the tag had before: 258
    // becomes 01 02.
    const uint8_t bytes[2] = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    UpdateData(2, bytes);
  } else {
    WriteString(value);
  }
}

String TIPTCTag::ReadString() const {
  if (UTF8Encoded()) return rtl::Utf8Decode(std::string_view(reinterpret_cast<const char*>(FData.data()), FData.size()));
  return rtl::AnsiDecode(FData.data(), FData.size());
}

void TIPTCTag::WriteString(const String& value) {
  const std::string bytes = UTF8Encoded() ? rtl::Utf8Encode(value) : rtl::AnsiEncode(value);
  WriteString(std::string_view(bytes));
}

void TIPTCTag::WriteString(std::string_view rawBytes) { UpdateData(static_cast<int32_t>(rawBytes.size()), rawBytes.data()); }

void TIPTCTag::UpdateData(const void* buffer) { UpdateData(DataSize(), buffer); }

// Replaces the whole content. The storage is zeroed before the copy, so a null buffer leaves
// newSize zero bytes, and the buffer must not point into this tag's own data.
void TIPTCTag::UpdateData(int32_t newSize, const void* buffer) {
  newSize = std::max(0, newSize);
  FData.assign(static_cast<size_t>(newSize), 0);
  if (newSize > 0 && buffer) std::memcpy(FData.data(), buffer, static_cast<size_t>(newSize));
  Changed(ctData);
}

// The tag gets the full newSize even when the stream ends early: with 10 bytes asked for and 4
// left, it holds those 4 and then 6 zeros.
void TIPTCTag::UpdateData(int32_t newSize, TStream& source) {
  newSize = std::max(0, newSize);
  const int64_t available = std::max<int64_t>(0, source.Size() - source.Position());
  rtl::Bytes bytes(static_cast<size_t>(newSize), 0);
  const int64_t n = std::min<int64_t>(newSize, available);
  if (n > 0) source.ReadBuffer(bytes.data(), n);
  UpdateData(newSize, bytes.data());
}

void TIPTCTag::Assign(const TIPTCTag* source) {
  if (!source) {
    UpdateData(0, nullptr);
    return;
  }
  SetID(source->FID);
  UpdateData(source->DataSize(), source->Data());
}

// A new ID may put the tag out of order, so the sorted flag is dropped; a change of data cannot
// affect the order.
void TIPTCTag::Changed(TChangeType changeType) {
  if (!FSection) return;
  if (changeType == ctID) FSection->FDefinitelySorted = false;
  FSection->Changed();
}

// The section owns the tag and destroys it here, so neither the tag nor a pointer to it may be
// used afterwards.
void TIPTCTag::Delete() {
  if (FSection) FSection->Delete(Index());
}

// ---------------------------------------------------------------------------------------------
// TIPTCSection
int TIPTCSection::IndexOf(const TIPTCTag* tag) const {
  for (size_t i = 0; i < FTags.size(); ++i)
    if (FTags[i].get() == tag) return static_cast<int>(i);
  return -1;
}

// When tags were just removed, their old place wins, so replacements land where the originals
// stood. Otherwise the result is one past the last tag with a lower ID, also in an unsorted list:
// for IDs 5, 25, 80 a new 40 goes to index 2.
int TIPTCSection::InsertionPoint(TIPTCTagID id, int removedAt) const {
  if (removedAt >= 0) return removedAt;
  int index = 0;
  for (size_t i = 0; i < FTags.size(); ++i)
    if (FTags[i]->ID() < id) index = static_cast<int>(i) + 1;
  return index;
}

TIPTCTag* TIPTCSection::Add(TIPTCTagID id) {
  // No ID is lower than 0, so InsertionPoint would put such a tag at the front; it goes to the end
  // instead.
  if (id == 0) return Insert(Count(), id);
  return Insert(InsertionPoint(id, -1), id);
}

TIPTCTag* TIPTCSection::Append(TIPTCTagID id) { return Insert(Count(), id); }

TIPTCTag* TIPTCSection::Insert(int index, TIPTCTagID id) {
  index = std::clamp(index, 0, Count());
  // Comparing with the two neighbours is enough to keep the flag true, because the rest of the
  // list does not change. Inserting 40 between 5 and 80 keeps it; inserting 40 before 5 clears it.
  // An insert never sets the flag.
  if (index < Count() && id > FTags[static_cast<size_t>(index)]->ID()) FDefinitelySorted = false;
  if (index > 0 && id < FTags[static_cast<size_t>(index) - 1]->ID()) FDefinitelySorted = false;
  auto tag = std::make_unique<TIPTCTag>(this, id);
  TIPTCTag* result = tag.get();
  FTags.insert(FTags.begin() + index, std::move(tag));
  Changed();
  return result;
}

// Returns the first tag with the ID, or false with tag set to null. The early stop depends on
// FDefinitelySorted being true only for a list that really is in order; a wrong flag would hide
// tags that exist.
bool TIPTCSection::Find(TIPTCTagID id, TIPTCTag*& tag) const {
  for (const auto& t : FTags) {
    if (t->ID() == id) {
      tag = t.get();
      return true;
    }
    if (FDefinitelySorted && t->ID() > id) break;
  }
  tag = nullptr;
  return false;
}

bool TIPTCSection::TagExists(TIPTCTagID id, int32_t minSize) const {
  TIPTCTag* tag;
  return Find(id, tag) && tag->DataSize() >= minSize;
}

TIPTCTag* TIPTCSection::AddOrUpdate(TIPTCTagID id, int32_t newSize, const void* buffer) {
  TIPTCTag* tag;
  if (!Find(id, tag)) tag = Add(id);
  tag->UpdateData(newSize, buffer);
  return tag;
}

int TIPTCSection::Remove(TIPTCTagID id) {
  TIPTCTagIDs ids;
  ids.set(id);
  return Remove(ids);
}

// Returns the lowest index removed, or -1 if nothing matched. Going from the end keeps the indexes
// still to be visited valid, and because no tag before the lowest one was touched, the result can
// be used directly as an insertion index.
int TIPTCSection::Remove(const TIPTCTagIDs& ids) {
  int lowest = -1;
  for (int i = Count() - 1; i >= 0; --i)
    if (ids.test(FTags[static_cast<size_t>(i)]->ID())) {
      Delete(i);
      lowest = i;
    }
  return lowest;
}

void TIPTCSection::Delete(int index) {
  if (index < 0 || index >= Count()) throw rtl::EListError(u"List index out of bounds (" + rtl::IntToStr(index) + u")");
  // The tag is held in a local until the function ends, so it can be taken out of the list and
  // detached before the section is notified and the tag destroyed.
  auto tag = std::move(FTags[static_cast<size_t>(index)]);
  FTags.erase(FTags.begin() + index);
  tag->FSection = nullptr;
  Changed();
  // A list of one tag or none is in order whatever came before, so the flag can be restored
  // without a sort.
  if (Count() <= 1) FDefinitelySorted = true;
}

// newIndex is the position in the finished list: moving index 0 to 2 in A, B, C gives B, C, A.
void TIPTCSection::Move(int currentIndex, int newIndex) {
  if (currentIndex < 0 || currentIndex >= Count() || newIndex < 0 || newIndex >= Count())
    throw rtl::EListError(u"List index out of bounds (" + rtl::IntToStr(newIndex) + u")");
  auto tag = std::move(FTags[static_cast<size_t>(currentIndex)]);
  FTags.erase(FTags.begin() + currentIndex);
  FTags.insert(FTags.begin() + newIndex, std::move(tag));
  Changed();
  FDefinitelySorted = false;
}

void TIPTCSection::Clear() {
  // An empty section is not reported as changed.
  if (!FTags.empty()) {
    for (auto& t : FTags) t->FSection = nullptr;
    FTags.clear();
    Changed();
  }
  FDefinitelySorted = true;
}

void TIPTCSection::Sort() {
  if (FDefinitelySorted) return;
  // Tags of one number keep their order.
  std::vector<std::pair<uint32_t, std::unique_ptr<TIPTCTag>>> keyed;
  keyed.reserve(FTags.size());
  // std::sort is not stable, so the key holds the ID in the top 8 bits and the old index in the
  // lower 24: ID 25 at index 3 gives 0x19000003. This holds up to 16,777,216 tags; a larger index
  // would run into the ID bits. Only the owning pointers move, so outside pointers to tags stay
  // valid.
  for (size_t i = 0; i < FTags.size(); ++i) keyed.emplace_back((uint32_t{FTags[i]->ID()} << 24) | uint32_t(i), std::move(FTags[i]));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < FTags.size(); ++i) FTags[i] = std::move(keyed[i].second);
  Changed();
  FDefinitelySorted = true;
}

String TIPTCSection::GetStringValue(TIPTCTagID id) const {
  TIPTCTag* tag;
  return Find(id, tag) ? tag->AsString() : String();
}

// An empty value removes every tag with the ID, while any other value changes just the first one
// and leaves further repeats alone.
void TIPTCSection::SetStringValue(TIPTCTagID id, const String& value) {
  if (value.empty()) {
    Remove(id);
    return;
  }
  TIPTCTag* tag;
  if (!Find(id, tag)) tag = Add(id);
  tag->SetAsString(value);
}

TWordTagValue TIPTCSection::GetWordValue(TIPTCTagID id) const {
  TIPTCTag* tag;
  // Only a value of exactly two bytes counts; other sizes are reported as missing.
  if (Find(id, tag) && tag->DataSize() == 2) return TWordTagValue(BigEndianWord(tag->Data()));
  return {};
}

void TIPTCSection::SetWordValue(TIPTCTagID id, TWordTagValue value) {
  if (value.MissingOrInvalid()) {
    Remove(id);
    return;
  }
  const uint8_t bytes[2] = {static_cast<uint8_t>(value.FValue >> 8), static_cast<uint8_t>(value.FValue)};
  TIPTCTag* tag;
  if (!Find(id, tag)) tag = Add(id);
  tag->UpdateData(2, bytes);
}

// Reads the first eight characters as year, month and day and ignores what follows. "20240307" is
// 7 March 2024, while "20240230" is refused by TryEncodeDate and comes back as missing.
TDateTimeTagValue TIPTCSection::GetDateValue(TIPTCTagID id) const {
  const String s = GetStringValue(id);
  int y, m, d;
  rtl::TDateTime date;
  if (s.size() >= 8 && ParseDigits(std::u16string_view(s).substr(0, 4), y) &&
      ParseDigits(std::u16string_view(s).substr(4, 2), m) && ParseDigits(std::u16string_view(s).substr(6, 2), d) &&
      rtl::TryEncodeDate(y, m, d, date))
    return TDateTimeTagValue(date);
  return {};
}

void TIPTCSection::SetDateValue(TIPTCTagID id, TDateTimeTagValue value) {
  if (value.MissingOrInvalid()) {
    Remove(id);
    return;
  }
  int y, m, d;
  rtl::DecodeDate(value, y, m, d);
  SetStringValue(id, Digits(y, 4) + Digits(m, 2) + Digits(d, 2));
}

// Combines a date tag with a time tag of the form HHMMSS+HHMM. A time that does not parse, offset
// included, is dropped and the date is returned alone. With asUtc, 20240101 and 003000+0100 give
// 1800 - 3600 = -1800 seconds, that is 23:30 on 31 December 2023.
TDateTimeTagValue TIPTCSection::GetDateTimeValue(TIPTCTagID dateID, TIPTCTagID timeID, bool asUtc) const {
  const TDateTimeTagValue date = GetDateValue(dateID);
  const String t = GetStringValue(timeID);
  bool haveTime = false;
  int64_t seconds = 0;
  if (t.size() == 11 && (t[6] == u'+' || t[6] == u'-')) {
    std::u16string_view v(t);
    int h, n, s, oh, om;
    if (ParseDigits(v.substr(0, 2), h) && ParseDigits(v.substr(2, 2), n) && ParseDigits(v.substr(4, 2), s) &&
        ParseDigits(v.substr(7, 2), oh) && ParseDigits(v.substr(9, 2), om) && h < 24 && n < 60 && s < 60) {
      haveTime = true;
      seconds = h * 3600 + n * 60 + s;
      // The offset is taken off as one span, so it carries across midnight into the date.
      if (asUtc) seconds -= (t[6] == u'+' ? 1 : -1) * (int64_t{oh} * 3600 + om * 60);
    }
  }
  if (!haveTime) return date;
  if (date.MissingOrInvalid()) {
    // Without a date there is no day to carry into, so the time wraps within 24 hours. The
    // remainder of a negative number is negative in C++, hence the added day: -1800 becomes 84600,
    // or 23:30.
    seconds = ((seconds % 86400) + 86400) % 86400;
    return TDateTimeTagValue(seconds / 86400.0);
  }
  return TDateTimeTagValue(rtl::MillisecondsToDateTime(rtl::DateTimeToMilliseconds(date) + double(seconds) * 1000.0));
}

void TIPTCSection::SetDateTimeValue(TIPTCTagID dateID, TIPTCTagID timeID, TDateTimeTagValue value,
                                    bool aheadOfUtc, uint8_t utcOffsetHrs, uint8_t utcOffsetMins) {
  if (value.MissingOrInvalid()) {
    TIPTCTagIDs ids;
    ids.set(dateID).set(timeID);
    Remove(ids);
    return;
  }
  SetDateValue(dateID, value);
  int y, m, d, h, n, s, ms;
  rtl::DecodeDateTime(value, y, m, d, h, n, s, ms);
  // The time is written as given, with the offset beside it and not applied, and milliseconds are
  // dropped: 14:05:09 at 5:30 ahead of UTC becomes "140509+0530".
  SetStringValue(timeID, Digits(h, 2) + Digits(n, 2) + Digits(s, 2) + (aheadOfUtc ? u"+" : u"-") +
                             Digits(utcOffsetHrs, 2) + Digits(utcOffsetMins, 2));
}

void TIPTCSection::SetDateTimeValue(TIPTCTagID dateID, TIPTCTagID timeID, TDateTimeTagValue value) {
  int offset = 0;  // minutes east of UTC in force at that date-time
  // The bias is what must be added to local time to reach UTC, so its sign is turned: a bias of
  // -330 becomes 330 minutes east and is stored as +0530. A missing value skips the lookup, and
  // the call below then removes both tags.
  if (!value.MissingOrInvalid()) offset = -rtl::LocalToUTCBiasMinutes(value);
  const int magnitude = std::abs(offset);
  SetDateTimeValue(dateID, timeID, value, offset >= 0, static_cast<uint8_t>(magnitude / 60),
                   static_cast<uint8_t>(magnitude % 60));
}

TIPTCPriority TIPTCSection::GetPriorityValue(TIPTCTagID id) const {
  TIPTCTag* tag;
  // A zero byte is refused here and not looked up, since it matches the table's entry for a
  // missing priority.
  if (!Find(id, tag) || tag->DataSize() != 1 || tag->Data()[0] == 0) return ipTagMissing;
  for (int p = ipLowest; p <= ipReserved; ++p)
    if (static_cast<uint8_t>(PriorityChars[p]) == tag->Data()[0]) return static_cast<TIPTCPriority>(p);
  return ipTagMissing;
}

void TIPTCSection::SetPriorityValue(TIPTCTagID id, TIPTCPriority value) {
  if (value == ipTagMissing || value > ipReserved) {
    Remove(id);
    return;
  }
  TIPTCTag* tag;
  if (!Find(id, tag)) tag = Add(id);
  tag->UpdateData(1, &PriorityChars[value]);
}

// Walks the whole list without stopping early, so repeats are found even when they do not stand
// together.
std::vector<String> TIPTCSection::GetRepeatableValue(TIPTCTagID id) const {
  std::vector<String> result;
  for (const auto& t : FTags)
    if (t->ID() == id) result.push_back(t->AsString());
  return result;
}

void TIPTCSection::GetRepeatableValue(TIPTCTagID id, rtl::TStrings& dest, bool clearDestFirst) const {
  if (clearDestFirst) dest.Clear();
  for (const auto& v : GetRepeatableValue(id)) dest.Add(v);
}

void TIPTCSection::SetRepeatableValue(TIPTCTagID id, const std::vector<String>& values) {
  // Remove runs before InsertionPoint, so the index fits the list without the old tags. With IDs
  // 5, 25, 25, 80 the removal returns 1, and three new values go to indexes 1, 2 and 3, in the
  // order given.
  int index = InsertionPoint(id, Remove(id));
  for (const auto& v : values) Insert(index++, id)->SetAsString(v);
}

void TIPTCSection::SetRepeatableValue(TIPTCTagID id, const rtl::TStrings& values) {
  SetRepeatableValue(id, values.Items());
}

// The n-th key is paired with the n-th value, wherever the tags stand in the list. The shorter
// side is filled with empty strings, so three keys and two values end in a line such as "key=".
void TIPTCSection::GetRepeatablePairs(TIPTCTagID keyID, TIPTCTagID valueID, rtl::TStrings& dest,
                                      bool clearDestFirst) const {
  auto keys = GetRepeatableValue(keyID);
  auto values = GetRepeatableValue(valueID);
  const size_t n = std::max(keys.size(), values.size());
  keys.resize(n);
  values.resize(n);
  if (clearDestFirst) dest.Clear();
  for (size_t i = 0; i < n; ++i) dest.Add(keys[i] + u"=" + values[i]);
}

void TIPTCSection::SetRepeatablePairs(TIPTCTagID keyID, TIPTCTagID valueID, const rtl::TStrings& pairs) {
  TIPTCTagIDs ids;
  ids.set(keyID).set(valueID);
  // The pairs take the place of the first tag removed of either ID; the lower ID matters only when
  // there was none. Keys and values then alternate, which usually leaves the section marked as
  // unsorted.
  int index = InsertionPoint(std::min(keyID, valueID), Remove(ids));
  for (int i = 0; i < pairs.Count(); ++i) {
    const String name = pairs.Names(i), value = pairs.ValueFromIndex(i);
    if (!name.empty()) Insert(index++, keyID)->SetAsString(name);
    if (!value.empty()) Insert(index++, valueID)->SetAsString(value);
  }
}

// ---------------------------------------------------------------------------------------------
// TIPTCData
TIPTCData::TIPTCData() : FTiffRewriteCallback(this, ttIPTC) {
  // Section n always sits at index n - 1; lookups, loading and saving depend on it.
  for (int i = 0; i < 9; ++i) FSections[i] = std::make_unique<TIPTCSection>(this, static_cast<TIPTCSectionID>(i + 1));
}

TIPTCData::~TIPTCData() = default;

std::unique_ptr<TIPTCData> TIPTCData::CreateAsSubComponent() {
  auto result = std::make_unique<TIPTCData>();
  result->FName = "IPTCData";
  return result;
}

void TIPTCData::NeedLazyLoad() {
  if (!FDataToLazyLoad) return;
  // The pending block is taken out first because LoadFromStream gets back here through
  // AddFromStream and must find nothing left to load. The local keeps the block alive while it is
  // being read.
  IMetadataBlockPtr block = std::move(FDataToLazyLoad);
  FDataToLazyLoad = nullptr;
  block->Data().SetPosition(0);
  LoadFromStream(block->Data());
}

void TIPTCData::SetDataToLazyLoad(IMetadataBlockPtr value) {
  if (value == FDataToLazyLoad) return;
  // Clear comes before the assignment because it also drops any pending block.
  Clear();
  FDataToLazyLoad = std::move(value);
}

TIPTCSection* TIPTCData::GetSectionByID(TIPTCSectionID id) {
  NeedLazyLoad();
  if (id < 1 || id > 9) throw rtl::EArgumentOutOfRangeException(u"Invalid IPTC section ID " + rtl::IntToStr(id));
  return FSections[id - 1].get();
}

std::vector<TIPTCSection*> TIPTCData::GetEnumerator() {
  NeedLazyLoad();
  std::vector<TIPTCSection*> result;
  for (auto& s : FSections) result.push_back(s.get());
  return result;
}

// Discards a pending block unread. The UTF-8 flag is left as it was, so LoadFromStream sets it
// again itself.
void TIPTCData::Clear() {
  FDataToLazyLoad = nullptr;
  FLoadErrors = {};
  for (auto& s : FSections) s->Clear();
}

void TIPTCData::Assign(TIPTCData* source) {
  if (source == this) return;
  if (!source) {
    Clear();
    return;
  }
  // An unparsed source is not forced to load: both objects share the block, and each parses it on
  // its own when needed.
  if (source->FDataToLazyLoad) {
    SetDataToLazyLoad(source->FDataToLazyLoad);
    return;
  }
  FDataToLazyLoad = nullptr;
  for (int i = 0; i < 9; ++i) {
    FSections[i]->Clear();
    for (const auto& tag : source->FSections[i]->FTags)
      FSections[i]->Add(tag->ID())->UpdateData(tag->DataSize(), tag->Data());
  }
}

// Adds to the tags already held, so a pending block is loaded first and its tags come before the
// new ones. Append keeps the order of the stream. The loop counts on TryReadIPTCHeader for section
// numbers from 1 to 9 and for leaving the stream at the tag's data.
void TIPTCData::AddFromStream(TStream& stream) {
  NeedLazyLoad();
  TIPTCHeaderInfo info;
  while (TryReadIPTCHeader(stream, info, false)) {
    TIPTCTag* tag = FSections[info.SectionNo - 1]->Append(info.TagID);
    tag->UpdateData(info.DataSize, stream);
    // The marker can only switch UTF-8 on; other content in 1:90 leaves the flag as it was.
    if (info.SectionNo == 1 && info.TagID == 90 && tag->DataSize() == 3 &&
        std::memcmp(tag->Data(), UTF8Marker, 3) == 0)
      FUTF8Encoded = true;
  }
}

void TIPTCData::LoadFromStream(TStream& stream) {
  Clear();
  FUTF8Encoded = FAlwaysAssumeUTF8Encoding;
  AddFromStream(stream);
  for (auto& s : FSections) {
    // Appending tags reports changes, so the modified flags are cleared after the load. The order
    // is then measured afresh; repeated IDs still count as sorted.
    s->FModified = false;
    s->FDefinitelySorted = std::is_sorted(s->FTags.begin(), s->FTags.end(),
                                          [](const auto& a, const auto& b) { return a->ID() < b->ID(); });
  }
}

void TIPTCData::SaveToStream(TStream& stream) {
  // A block that was never parsed is written back byte for byte, without the marker being
  // adjusted.
  if (FDataToLazyLoad) {
    auto& data = FDataToLazyLoad->Data();
    data.SetPosition(0);
    stream.CopyFrom(data, data.Size());
    return;
  }
  TIPTCSection& envelope = *FSections[0];
  TIPTCTag* marker;
  // Brings 1:90 into line with the flag before anything is written, so the next load picks the
  // same encoding. This can change the envelope section during a save, and marker is gone after
  // Delete.
  const bool hasMarker = envelope.Find(90, marker) && marker->DataSize() == 3 &&
                         std::memcmp(marker->Data(), UTF8Marker, 3) == 0;
  if (FUTF8Encoded && !hasMarker) envelope.AddOrUpdate(90, 3, UTF8Marker);
  if (!FUTF8Encoded && hasMarker) marker->Delete();
  for (auto& section : FSections)
    for (const auto& tag : section->FTags) {
      uint8_t head[9] = {0x1C, section->ID(), tag->ID()};
      const int32_t size = tag->DataSize();
      int headSize = 5;
      // Sizes up to 32767 fit in two bytes with the top bit clear: 300 gives 01 2C. A larger size
      // has FF FC in that place, followed by four big-endian bytes, so 40000 gives FF FC 00 00 9C
      // 40 and a head of nine bytes.
      if (size <= 32767) {
        head[3] = static_cast<uint8_t>(size >> 8);
        head[4] = static_cast<uint8_t>(size);
      } else {
        head[3] = 0xFF, head[4] = 0xFC;
        for (int i = 0; i < 4; ++i) head[5 + i] = static_cast<uint8_t>(uint32_t(size) >> (24 - 8 * i));
        headSize = 9;
      }
      stream.WriteBuffer(head, headSize);
      if (size > 0) stream.WriteBuffer(tag->Data(), size);
    }
}

bool TIPTCData::Empty() {
  // A pending block counts as content without being parsed, whether or not it turns out to hold
  // tags.
  if (FDataToLazyLoad) return false;
  return std::all_of(std::begin(FSections), std::end(FSections), [](const auto& s) { return s->Count() == 0; });
}

bool TIPTCData::Modified() {
  if (FDataToLazyLoad) return false;
  return std::any_of(std::begin(FSections), std::end(FSections), [](const auto& s) { return s->Modified(); });
}

void TIPTCData::SetModified(bool value) {
  // Loading has to happen first, since it resets the modified flags and would undo the value set
  // here.
  NeedLazyLoad();
  for (auto& s : FSections) s->FModified = value;
}

bool TIPTCData::UTF8Encoded() {
  // The flag depends on a marker inside the data, so it is not known until the block is parsed.
  NeedLazyLoad();
  return FUTF8Encoded;
}

void TIPTCData::SetUTF8Encoded(bool value) {
  NeedLazyLoad();
  if (value == FUTF8Encoded) return;
  // Works in two passes: each text is decoded under the old flag, then the flag changes, then the
  // texts are encoded under the new one. Switching earlier would decode the old bytes wrongly.
  // Number datasets are left out because their bytes are not text.
  std::vector<std::pair<TIPTCTag*, String>> texts;
  for (auto& section : FSections)
    for (const auto& tag : section->FTags)
      if (!IsIPTCNumberDataset(section->ID(), tag->ID())) texts.emplace_back(tag.get(), tag->ReadString());
  FUTF8Encoded = value;
  for (auto& [tag, text] : texts) tag->WriteString(text);
}

void TIPTCData::SortTags() {
  NeedLazyLoad();
  for (auto& s : FSections) s->Sort();
}

TIPTCActionAdvised TIPTCData::ActionAdvised() {
  const int32_t n = rtl::StrToIntDef(ApplicationSection()->GetStringValue(42), -1);
  // Missing or non-numeric text becomes -1 and, like any number outside 1 to 99, is reported as
  // missing.
  return n >= 1 && n <= 99 ? static_cast<TIPTCActionAdvised>(n) : iaTagMissing;
}

void TIPTCData::SetActionAdvised(TIPTCActionAdvised value) {
  if (value == iaTagMissing) ApplicationSection()->Remove(42);
  else ApplicationSection()->SetStringValue(42, Digits(value, 2));
}

// ---------------------------------------------------------------------------------------------
// Pictures.
bool TIPTCData::LoadFromGraphic(TStream& stream) {
  IMetadataBlockPtr found;
  TEndianness endianness;
  bool known = true;
  if (HasJPEGHeader(stream)) {
    for (auto& run : FindAdobeApp13Runs(stream)) {
      auto blocks = run.Joined->GetEnumerator();
      while (!found && blocks->MoveNext())
        if (blocks->Current()->IsIPTCBlock(true)) found = blocks->Current();
      if (found) break;
    }
  } else if (HasPSDHeader(stream)) {
    found = FindPSDResource(stream, &IMetadataBlock::IsIPTCBlock);
  } else if (ProbeTiffHeader(stream, endianness)) {
    found = FindTiffMetadataTag(stream, ttIPTC);
  } else {
    known = false;
  }
  LoadFromFoundBlock(*this, found);
  return known;
}

bool TIPTCData::LoadFromGraphic(IStreamPersist& graphic) {
  return LoadFromGraphicStream(graphic, [this](TStream& stream) { return LoadFromGraphic(stream); });
}

bool TIPTCData::LoadFromGraphic(std::u16string_view fileName) {
  return LoadFromGraphicFile(fileName, [this](TStream& stream) { return LoadFromGraphic(stream); });
}

void TIPTCData::PickSaveMethod(TStream& stream, TGraphicSaveMethod& method) {
  // The three functions capture this, so the chosen method must not outlive the object.
  method = PickGraphicSaveMethod(
      stream, [this](TStream& in, TStream& out) { SaveToJPEG(in, out); },
      [this](TStream& in, TStream& out) { SavePSDResource(in, out, 1028, *this, &IMetadataBlock::IsIPTCBlock); },
      [this](TStream& in, TStream& out) { RewriteTiffKeepingMakerNote(in, out, FTiffRewriteCallback); });
}

void TIPTCData::SaveToGraphic(std::u16string_view fileName) {
  UpdateGraphicFile(fileName, [this](TStream& s, TGraphicSaveMethod& m) { PickSaveMethod(s, m); });
}

void TIPTCData::SaveToGraphic(IStreamPersist& graphic) {
  UpdateGraphicPersist(graphic, [this](TStream& s, TGraphicSaveMethod& m) { PickSaveMethod(s, m); });
}

// Rewrites only the App13 runs that have to change and copies the bytes between them. The first
// loop examines every run before anything goes to out, so the exception for a cut resource is
// thrown with the output still untouched.
void TIPTCData::SaveToJPEG(TStream& in, TStream& out) {
  const int64_t start = in.Position();
  const std::vector<TAdobeApp13Run> runs = FindAdobeApp13Runs(in);
  auto copyUpTo = [&](int64_t& pos, int64_t end) {
    in.SetPosition(pos);
    out.CopyFrom(in, end - pos);
    pos = end;
  };
  // The resources of each run: those that load whole, and the bytes after them that make no whole
  // resource (one cut short with nothing to continue it), which are written back as they are.
  struct TRunResources {
    std::vector<IAdobeResBlockPtr> Blocks;
    rtl::Bytes Tail;
    bool HoldsIPTC = false;
  };
  std::vector<TRunResources> resources(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    TRunResources& r = resources[i];
    SplitAdobeResources(*runs[i].Joined, r.Blocks, r.Tail);
    for (auto& block : r.Blocks)
      r.HoldsIPTC = r.HoldsIPTC || block->IsIPTCBlock(true) || IsIPTCDigestBlock(*block);
    // The tail is written back as it stands, so it must not be the remains of a resource that this
    // save is meant to replace.
    if (IsCutResourceReplacedBy(r.Tail, {1028, PhotoshopIPTCDigestID})) throw EAdobeResourceCut();
  }
  // With nothing to store, the IPTC counts as already written: old blocks are still removed but no
  // new one is added.
  bool written = Empty();
  int64_t pos = start;
  // A run that takes the new IPTC or loses old IPTC is written back as one list of resources, split
  // again over as many segments as it needs; any other run stays as the file holds it.
  for (size_t i = 0; i < runs.size(); ++i) {
    const TAdobeApp13Run& run = runs[i];
    TRunResources& r = resources[i];
    // The first run takes the new block even if it held no IPTC. With two runs of which only the
    // second holds old IPTC, the first is rewritten with the new block and the second without its
    // old one.
    if (written && !r.HoldsIPTC) continue;
    copyUpTo(pos, run.Offset);
    std::vector<IAdobeResBlockPtr> blocks;
    if (!written) {
      blocks.push_back(CreateAdobeBlock(1028, this));
      written = true;
    }
    for (auto& block : r.Blocks)
      if (!block->IsIPTCBlock(true) && !IsIPTCDigestBlock(*block)) blocks.push_back(block);
    WriteAdobeApp13Segments(out, blocks, r.Tail);
    // Moving past the run keeps its old bytes from being copied later.
    pos = run.End;
  }
  // Reached only when there is IPTC to store and the file has no App13 run, as a first run would
  // have taken it. The new segment goes before the first one that is neither APP0 nor APP1, which
  // keeps those leading segments in front.
  if (!written) {
    in.SetPosition(start);
    TJPEGMarkers all;
    all.set();
    auto parser = JPEGHeader(&in, all);
    int64_t insertAt = -1;
    while (parser->MoveNext()) {
      auto segment = parser->Current();
      if (segment->Offset() >= pos && segment->MarkerNum() != jm::APP0 && segment->MarkerNum() != jm::APP1) {
        insertAt = segment->Offset();
        break;
      }
    }
    if (insertAt >= 0) {
      copyUpTo(pos, insertAt);
      WriteAdobeApp13Segments(out, {CreateAdobeBlock(1028, this)});
    }
  }
  in.SetPosition(pos);
  out.CopyRemainingFrom(in);
}

void TIPTCTiffRewriteCallback::AddTagsToWrite(TTiffDirectoryRewriter& sender) {
  TSimpleTiffRewriteCallbackImpl::AddTagsToWrite(sender);
  auto source = sender.Source();
  if (!source || source->Parent()) return;  // a sub-directory's rewrite runs inside its parent's
  // Cleared for each top-level directory, so a decision made for the first one does not reach
  // those after it. Sub-directories return above and leave their parent's decision alone.
  FReplacePhotoshop = false;
  if (source->Index() != 0) return;
  ITiffTagPtr tag;
  if (!source->FindTag(TiffPhotoshopTagID, tag)) return;
  auto& data = tag->Data();
  const auto* original = static_cast<const uint8_t*>(data.Memory());
  // The blocks are rewritten only when writing all of them gives back the very bytes read, so that
  // nothing is lost of a tag this reader does not fully understand.
  rtl::TMemoryStream all, kept;
  // Two copies are built from the same blocks: all, to compare with the original, and kept, which
  // lacks the digest. The unsplit tail goes into both.
  bool hasDigest = false;
  const TAdobeResourceList list = SplitAdobeResources(original, static_cast<size_t>(data.Size()));
  if (IsCutResourceReplacedBy(list.Tail, {PhotoshopIPTCDigestID})) return;
  for (auto& block : list.Blocks) {
    block->SaveToStream(all);
    if (IsIPTCDigestBlock(*block))
      hasDigest = true;
    else
      block->SaveToStream(kept);
  }
  if (!list.Tail.empty()) {
    all.WriteBuffer(list.Tail.data(), int64_t(list.Tail.size()));
    kept.WriteBuffer(list.Tail.data(), int64_t(list.Tail.size()));
  }
  // Without a digest there is nothing to take out and the tag is left alone. The sizes are
  // compared first so that memcmp stays within both buffers.
  if (!hasDigest || all.Size() != data.Size() || std::memcmp(all.Memory(), original, static_cast<size_t>(all.Size())) != 0)
    return;
  // The bytes go into a member because AddTag is given a pointer to it. If nothing is left besides
  // the digest, no tag is added and, as FilterSourceTag drops the old one, the tag disappears.
  FPhotoshopBlocks.Bytes = kept.ToBytes();
  FReplacePhotoshop = true;
  if (!FPhotoshopBlocks.Empty()) sender.AddTag(TiffPhotoshopTagID, &FPhotoshopBlocks, tag->DataType());
}

void TIPTCTiffRewriteCallback::FilterSourceTag(ITiffDirectory& source, TTiffTagID id, uint16_t dataType,
                                               bool& writeTag) {
  TSimpleTiffRewriteCallbackImpl::FilterSourceTag(source, id, dataType, writeTag);
  // Drops the source tag that AddTagsToWrite has replaced; a tag with the same ID in a
  // sub-directory is kept.
  if (id == TiffPhotoshopTagID && FReplacePhotoshop && !source.Parent()) writeTag = false;
}

// ---------------------------------------------------------------------------------------------
// Shared by the IPTC and XMP components.
IMetadataBlockPtr FindPSDResource(TStream& stream, bool (IMetadataBlock::*isBlock)(bool)) {
  TPSDInfo info;
  auto parser = ParsePSDHeader(&stream, info);
  while (parser->MoveNext())
    if (((*parser->Current()).*isBlock)(true)) return parser->Current();
  return nullptr;
}

IMetadataBlockPtr FindTiffMetadataTag(TStream& stream, TTiffTagID id) {
  auto parser = OpenTiffParser(&stream);
  auto directories = parser->GetEnumerator();
  // Only the first directory is searched; a file without one gives null.
  if (!directories.MoveNext()) return nullptr;
  return LoadRawTiffTagBlock(*directories.Current(), id);
}

// Puts the new block first, followed by the old ones that are neither of the replaced kind nor,
// for IPTC, its digest. An empty source adds nothing, so saving it removes the old data. The check
// for a cut resource comes before any output.
void SavePSDResource(TStream& in, TStream& out, uint16_t typeID, IStreamPersistEx& source,
                     bool (IMetadataBlock::*isBlock)(bool)) {
  const TPSDResources old = ReadPSDResources(in);
  const bool iptc = typeID == 1028;
  if (iptc ? IsCutResourceReplacedBy(old.List.Tail, {typeID, PhotoshopIPTCDigestID})
           : IsCutResourceReplacedBy(old.List.Tail, {typeID}))
    throw EAdobeResourceCut();
  std::vector<IAdobeResBlockPtr> blocks;
  if (!source.Empty()) blocks.push_back(CreateAdobeBlock(typeID, &source));
  for (auto& block : old.List.Blocks)
    if (!((*block).*isBlock)(true) && !(iptc && IsIPTCDigestBlock(*block))) blocks.push_back(block);
  WritePSDResources(in, out, old, blocks);
}

TGraphicSaveMethod PickGraphicSaveMethod(TStream& stream, TGraphicSaveMethod jpeg, TGraphicSaveMethod psd,
                                         TGraphicSaveMethod tiff) {
  TEndianness endianness;
  if (HasJPEGHeader(stream)) return jpeg;
  if (HasPSDHeader(stream)) return psd;
  if (ProbeTiffHeader(stream, endianness)) return tiff;
  // An empty function tells the caller that the format is not one of the three.
  return {};
}

}  // namespace pictures
