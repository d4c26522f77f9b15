// The EXIF value classes: flash, versions, resolutions, ISO speed ratings and GPS coordinates.
#include <cstring>

#include "pictures/Wrx.Exif.hpp"
#include "pictures/Wrx.Exif.UpdateScope.hpp"

namespace pictures {

using rtl::String;

namespace {

String ExtendedText(double v) { return rtl::FloatToStr(v); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// GPS XMP names.
bool TryGetGPSTagXmpName(TTiffTagID id, String& name) {
  // The reference tags of the coordinates (1, 3, 19 and 21) have no entry because their letter has
  // no XMP property of its own: TGPSCoordinate appends it to the text of the coordinate it belongs
  // to.
  static const struct {
    TTiffTagID ID;
    const char16_t* Name;
  } names[] = {{0, u"GPSVersionID"},        {2, u"GPSLatitude"},      {4, u"GPSLongitude"},
               {5, u"GPSAltitudeRef"},      {6, u"GPSAltitude"},      {7, u"GPSTimeStamp"},
               {8, u"GPSSatellites"},       {9, u"GPSStatus"},        {10, u"GPSMeasureMode"},
               {11, u"GPSDOP"},             {12, u"GPSSpeedRef"},     {13, u"GPSSpeed"},
               {14, u"GPSTrackRef"},        {15, u"GPSTrack"},        {16, u"GPSImgDirectionRef"},
               {17, u"GPSImgDirection"},    {18, u"GPSMapDatum"},     {20, u"GPSDestLatitude"},
               {22, u"GPSDestLongitude"},   {23, u"GPSDestBearingRef"}, {24, u"GPSDestBearing"},
               {26, u"GPSDestDistance"},    {30, u"GPSDifferential"}};
  for (const auto& n : names) {
    if (n.ID == id) {
      name = n.Name;
      return true;
    }
  }
  // An ID outside the table leaves `name` as the caller passed it.
  return false;
}

// ---------------------------------------------------------------------------------------------
// TExifFlashInfo.
uint16_t TExifFlashInfo::BitSet() const {
  uint16_t v;
  // A tag that cannot be read as a word counts as 0, so the getters below see all bits clear
  // instead of failing.
  return FOwner->RawSection(esDetails).TryGetWordValue(ttFlash, 0, v) ? v : 0;
}

// Every change to the flash bits ends here, which keeps the tag and the XMP mirror in step. Zero
// is never stored: it removes the tag, while the mirror, when there is one, is still told the
// value.
void TExifFlashInfo::SetBitSet(uint16_t value) {
  TExifSection& details = FOwner->Sections(esDetails);
  if (value == 0) {
    details.Remove(ttFlash);
  } else {
    details.SetWordValue(ttFlash, 0, value);
  }
  if (auto* xmp = FOwner->XMPMirror()) xmp->UpdateFlash(value);
}

// Reads the whole word, changes one bit and writes the word back, so the other bits survive.
// Clearing the last set bit, as with 0x10 and bit 4, gives 0 and thereby removes the tag.
void TExifFlashInfo::SetBit(int bit, bool on) {
  uint16_t v = BitSet();
  v = static_cast<uint16_t>(on ? (v | (1u << bit)) : (v & ~(1u << bit)));
  SetBitSet(v);
}

// The mode lies in bits 3 and 4: 0x08 alone is compulsory fire, 0x10 alone is suppression, both
// are auto and neither is unknown. For example, 0x19 has both set and reads as efAuto.
TExifFlashMode TExifFlashInfo::Mode() const {
  const uint16_t v = BitSet();
  if (!(v & 0x10)) return (v & 0x08) ? efCompulsoryFire : efUnknown;
  return (v & 0x08) ? efAuto : efCompulsorySuppression;
}

void TExifFlashInfo::SetMode(TExifFlashMode value) {
  // Both mode bits are cleared first so that nothing of the old mode remains; efUnknown sets
  // neither again. Going from 0x19 to efCompulsoryFire gives 0x01, then 0x09.
  uint16_t v = BitSet() & ~0x18u;
  if (value == efCompulsorySuppression || value == efAuto) v |= 0x10;
  if (value == efCompulsoryFire || value == efAuto) v |= 0x08;
  SetBitSet(v);
}

// Bit 2 tells whether there is a detection result at all, and bit 1 is looked at only when it is
// set. A word with 0x02 alone therefore reads as esNoDetectionFunction.
TExifStrobeLight TExifFlashInfo::StrobeLight() const {
  const uint16_t v = BitSet();
  if (!(v & 0x04)) return esNoDetectionFunction;
  return (v & 0x02) ? esDetected : esUndetected;
}

void TExifFlashInfo::SetStrobeLight(TExifStrobeLight value) {
  // Clears bits 1 and 2 together; esNoDetectionFunction matches neither test below and leaves them
  // clear.
  uint16_t v = BitSet() & ~0x06u;
  if (value == esUndetected) v |= 0x04;
  if (value == esDetected) v |= 0x06;
  SetBitSet(v);
}

TTiffLongWordFraction TExifFlashInfo::StrobeEnergy() const {
  return FOwner->RawSection(esDetails).GetFractionValue(ttFlashEnergy, 0);
}

void TExifFlashInfo::SetStrobeEnergy(TTiffLongWordFraction value) {
  FOwner->Sections(esDetails).SetFractionValue(ttFlashEnergy, 0, value);
  FOwner->MirrorSimple(u"exif", u"FlashEnergy", value.AsString());
}

bool TExifFlashInfo::MissingOrInvalid() const {
  TExifSection& d = FOwner->RawSection(esDetails);
  // Either tag with a usable type is enough to count as present. The signed types are accepted
  // beside the unsigned ones.
  return !d.TagExists(ttFlash, {tdWord, tdSmallInt}) && !d.TagExists(ttFlashEnergy, {tdLongWordFraction, tdLongIntFraction});
}

// A null source is passed on as a bit set of 0, which removes the flash tag, and as the fraction
// 0/0, whose zero denominator marks it as missing. The scope reports both writes as one change.
void TExifFlashInfo::Assign(const TExifFlashInfo* source) {
  TUpdateScope scope(FOwner);
  SetBitSet(source ? source->BitSet() : 0);
  SetStrobeEnergy(source ? source->StrobeEnergy() : TTiffLongWordFraction(0, 0));
}

// ---------------------------------------------------------------------------------------------
// TCustomExifVersion.
TExifSection& TCustomExifVersion::Section() const { return FOwner->RawSection(FDetails.Section); }

// `offset` counts from the major digit: MajorIndex is added to reach the element in the tag. An
// element that cannot be read gives 0.
uint8_t TCustomExifVersion::GetValue(int32_t offset) const {
  uint8_t b;
  if (!Section().TryGetByteValue(FDetails.TagID, FDetails.MajorIndex + offset, b)) return 0;
  // Accepts both ways of storing a digit: a raw 2 is returned as it is, and the character '2'
  // (0x32) also becomes 2.
  return b < '0' ? b : static_cast<uint8_t>(b - '0');
}

void TCustomExifVersion::SetValue(int32_t offset, uint8_t value) {
  // With StoreAsChar the digit 2 is stored as 0x32, otherwise as the byte 2; GetValue reads back
  // either.
  const uint8_t stored = static_cast<uint8_t>(FDetails.StoreAsChar ? value + '0' : value);
  TExifSection& s = FOwner->Sections(FDetails.Section);
  const int32_t index = FDetails.MajorIndex + offset;
  // The element write with the class's data type; byte-sized, so ElementWrite semantics apply.
  TExifTag* tag = s.Find(FDetails.TagID);
  if (FDetails.DataType == tdByte) {
    s.SetByteValue(FDetails.TagID, index, stored);
    return;
  }
  if (!tag) {
    // A new version written as characters reads "0" in the places before the major digit (0230,
    // not 00 32 33 30).
    tag = s.Add(FDetails.TagID, FDetails.DataType, FDetails.MajorIndex + 3);
    // The bytes are written straight into the tag's buffer, so Changed has to be called afterwards
    // for the tag to take note of it.
    std::memset(tag->DataBytes(), '0', static_cast<size_t>(tag->DataSize()));
    tag->DataBytes()[index] = stored;
    tag->Changed(tcData);
    return;
  }
  // The count is raised when the index needs it but never lowered, so elements behind the version
  // digits are kept.
  tag->UpdateData(FDetails.DataType, std::max(index + 1, tag->ElementCount()), nullptr);
  // Writing the digit that is already there does not report a data change.
  if (tag->DataBytes()[index] != stored) {
    tag->DataBytes()[index] = stored;
    tag->Changed(tcData);
  }
}

// Minor and release follow the separator without one between them: 2, 3 and 0 give "2.30" where
// the decimal separator is a point.
String TCustomExifVersion::AsString() const {
  if (MissingOrInvalid()) return {};
  return rtl::IntToStr(Major()) + String(1, rtl::FormatSettings().DecimalSeparator) + rtl::IntToStr(Minor()) +
         rtl::IntToStr(Release());
}

void TCustomExifVersion::SetAsString(const String& value) {
  if (value.empty()) {
    Assign(nullptr);
    return;
  }
  // Digits are taken by position, and a position past the end counts as 0. "2.31" gives 2, 3 and
  // 1, while "2.3" gives release 0. Position 1 is skipped, so it does not matter which separator
  // stands there.
  auto digit = [&](size_t i) -> uint8_t { return i < value.size() ? static_cast<uint8_t>(value[i] - u'0') : 0; };
  TUpdateScope scope(FOwner);
  SetMajor(digit(0));
  if (value.size() > 1) {
    SetMinor(digit(2));
    SetRelease(digit(3));
  } else {
    SetMinor(0);
    SetRelease(0);
  }
}

// Copies the digits rather than the bytes, so source and target may differ in data type, in the
// place of the major digit and in character or raw storage. A null or invalid source removes the
// tag.
void TCustomExifVersion::Assign(const TCustomExifVersion* source) {
  if (!source || source->MissingOrInvalid()) {
    FOwner->Sections(FDetails.Section).Remove(FDetails.TagID);
    return;
  }
  TUpdateScope scope(FOwner);
  SetMajor(source->Major());
  SetMinor(source->Minor());
  SetRelease(source->Release());
}

// ---------------------------------------------------------------------------------------------
// TCustomExifResolution.
TCustomExifResolution::TCustomExifResolution(TCustomExifData* owner, TTagInfo info)
    : FOwner(owner), FInfo(info), FSection(&owner->RawSection(info.Section)) {}

TTiffLongWordFraction TCustomExifResolution::X() const { return FSection->GetFractionValue(FInfo.XTagID, 0); }
TTiffLongWordFraction TCustomExifResolution::Y() const { return FSection->GetFractionValue(FInfo.YTagID, 0); }

void TCustomExifResolution::SetValue(TTiffTagID id, const char16_t* name, TTiffLongWordFraction value) {
  FSection->SetFractionValue(id, 0, value);
  // Without a schema the resolution has no XMP counterpart and only the tag is written.
  if (FInfo.Schema) FOwner->MirrorSimple(FInfo.Schema, name, value.AsString());
}

// A missing unit reads as 1, the value for which ToString adds no suffix.
uint16_t TCustomExifResolution::Units() const { return FSection->GetWordValue(FInfo.UnitTagID, 0, 1); }

void TCustomExifResolution::SetUnits(uint16_t value) {
  FSection->SetWordValue(FInfo.UnitTagID, 0, value);
  if (!FInfo.Schema) return;
  // Unit 1 is also what Units() falls back to, so the mirror drops the property for it, although
  // the tag itself stores the 1.
  if (value == 1)
    FOwner->MirrorRemove(FInfo.Schema, FInfo.UnitName);
  else
    FOwner->MirrorSimple(FInfo.Schema, FInfo.UnitName, rtl::IntToStr(value));
}

// Both axes must be unsigned fractions; the unit is not required, since Units() has a default.
bool TCustomExifResolution::MissingOrInvalid() const {
  return !FSection->TagExists(FInfo.XTagID, {tdLongWordFraction}) || !FSection->TagExists(FInfo.YTagID, {tdLongWordFraction});
}

String TCustomExifResolution::ToString() const {
  if (MissingOrInvalid()) return {};
  const uint16_t unit = Units();
  // 2 stands for inches and 3 for centimetres. With 300/1 on both axes and unit 2 the result is
  // 300" x 300".
  const String suffix = unit == 2 ? u"\"" : unit == 3 ? u"cm" : u"";
  return ExtendedText(X().Quotient()) + suffix + u" x " + ExtendedText(Y().Quotient()) + suffix;
}

void TCustomExifResolution::Assign(const TCustomExifResolution* source) {
  TUpdateScope scope(FOwner);
  // Clearing has to remove the three mirrored properties as well as the tags, or the XMP would
  // still show the old resolution.
  if (!source || source->MissingOrInvalid()) {
    FSection->Remove({FInfo.XTagID, FInfo.YTagID, FInfo.UnitTagID});
    if (FInfo.Schema) {
      FOwner->MirrorRemove(FInfo.Schema, FInfo.XName);
      FOwner->MirrorRemove(FInfo.Schema, FInfo.YName);
      FOwner->MirrorRemove(FInfo.Schema, FInfo.UnitName);
    }
    return;
  }
  SetX(source->X());
  SetY(source->Y());
  // A source without a unit tag supplies the default, so the target then gets an explicit 1.
  SetUnits(source->Units());
}

// ---------------------------------------------------------------------------------------------
// TISOSpeedRatings.
TExifTag* TISOSpeedRatings::Tag() const { return FOwner->RawSection(esDetails).Find(ttISOSpeedRatings); }

bool TISOSpeedRatings::MissingOrInvalid() const {
  TExifTag* t = Tag();
  return !t || t->DataType() != tdWord;
}

String TISOSpeedRatings::AsString() const { return MissingOrInvalid() ? String() : Tag()->AsString(); }

// Rebuilds the whole XMP sequence from the tag's present elements, so it must run after the tag
// was changed. Without a tag the list passed on is empty.
void TISOSpeedRatings::MirrorWhole() {
  std::vector<String> items;
  if (TExifTag* t = Tag())
    for (int32_t i = 0; i < t->ElementCount(); ++i) items.push_back(t->ElementAsString(i));
  if (auto* xmp = FOwner->XMPMirror()) xmp->UpdateArray(u"exif", u"ISOSpeedRatings", xaSeq, items);
}

void TISOSpeedRatings::SetAsString(const String& value) {
  if (value.empty()) {
    Assign(nullptr);
    return;
  }
  TExifSection& d = FOwner->Sections(esDetails);
  TExifTag* t = d.Find(ttISOSpeedRatings);
  if (!t) t = d.Add(ttISOSpeedRatings, tdWord, 0);
  t->SetAsString(value);
  // The mirror is filled from the tag's elements and not from `value`, so it shows what the tag
  // made of the text.
  MirrorWhole();
}

int32_t TISOSpeedRatings::Count() const {
  TExifTag* t = Tag();
  return t ? t->ElementCount() : 0;
}

void TISOSpeedRatings::SetCount(int32_t value) {
  // A count of zero or less goes through Assign(nullptr), which removes the tag and the XMP
  // property together.
  if (value <= 0) {
    Assign(nullptr);
    return;
  }
  TExifSection& d = FOwner->Sections(esDetails);
  if (TExifTag* t = d.Find(ttISOSpeedRatings))
    t->SetElementCount(value);
  else
    d.Add(ttISOSpeedRatings, tdWord, value);
}

uint16_t TISOSpeedRatings::Items(int32_t index) const {
  TExifTag* t = Tag();
  return t ? t->ReadWord(index, 0) : 0;
}

void TISOSpeedRatings::SetItems(int32_t index, uint16_t value) {
  TExifTag* t = Tag();
  // The order of the tests matters: MissingOrInvalid() is true when there is no tag, so `t` is not
  // dereferenced while null. An index at or past the count raises an error; it does not extend the
  // list.
  if (MissingOrInvalid() || index < 0 || index >= t->ElementCount()) RaiseListIndexError(index);
  FOwner->Sections(esDetails).SetWordValue(ttISOSpeedRatings, index, value);
  if (auto* xmp = FOwner->XMPMirror())
    xmp->UpdateArrayItem(u"exif", u"ISOSpeedRatings", t->ElementCount(), index, rtl::IntToStr(value));
}

void TISOSpeedRatings::Assign(const TISOSpeedRatings* source) {
  // Stops a self-assignment before the tag would be updated from its own buffer.
  if (source == this) return;
  TExifSection& d = FOwner->Sections(esDetails);
  if (!source || source->MissingOrInvalid()) {
    d.Remove(ttISOSpeedRatings);
    FOwner->MirrorRemove(u"exif", u"ISOSpeedRatings");
    return;
  }
  TExifTag* from = source->Tag();
  TExifTag* t = d.Find(ttISOSpeedRatings);
  if (!t) t = d.Add(ttISOSpeedRatings, tdWord, 0);
  // The raw bytes can be copied because the check above admits only a source of type tdWord, the
  // type given to the target.
  t->UpdateData(tdWord, from->ElementCount(), from->DataBytes());
  MirrorWhole();
}

// ---------------------------------------------------------------------------------------------
// GPS coordinates.
TGPSCoordinate::TGPSCoordinate(TCustomExifData* owner, TTiffTagID tagID)
    : FOwner(owner), FRefTagID(static_cast<TTiffTagID>(tagID - 1)), FTagID(tagID) {
  // An ID without an XMP name leaves FXMPName empty. The reference tag is the one just below the
  // coordinate: latitude 2 has its letter in tag 1, longitude 4 in tag 3.
  TryGetGPSTagXmpName(tagID, FXMPName);
}

TTiffLongWordFraction TGPSCoordinate::Value(int32_t index) const {
  return FOwner->RawSection(esGPS).GetFractionValue(FTagID, index);
}

char16_t TGPSCoordinate::DirectionChar() const {
  TExifTag* ref = FOwner->RawSection(esGPS).Find(FRefTagID);
  // The count of an ASCII tag includes its terminator, so one element or fewer leaves no room for
  // a letter.
  if (!ref || ref->DataType() != tdAscii || ref->ElementCount() <= 1) return 0;
  char16_t c = ref->DataBytes()[0];
  if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return c;
}

// XMP keeps number and letter in one property, so changing the letter means writing the
// coordinate's whole text again. For the same reason 0 removes the entire property and not just
// the letter, though the tag with the degrees stays.
void TGPSCoordinate::SetDirectionChar(char16_t value) {
  TExifSection& gps = FOwner->Sections(esGPS);
  if (value == 0) {
    gps.Remove(FRefTagID);
    FOwner->MirrorRemove(u"exif", FXMPName);
    return;
  }
  if (value >= u'a' && value <= u'z') value = static_cast<char16_t>(value - 32);
  String before = AsString();
  gps.SetStringValue(FRefTagID, String(1, value));
  // Strips the old letters from the end, so that N replaced by S does not become NS. The text is
  // empty when degrees or minutes are missing, and the mirror is then left alone.
  while (!before.empty() && ((before.back() >= u'A' && before.back() <= u'Z') || (before.back() >= u'a' && before.back() <= u'z')))
    before.pop_back();
  if (!before.empty()) FOwner->MirrorSimple(u"exif", FXMPName, before + value);
}

String TGPSCoordinate::AsString() const {
  const auto d = Degrees(), m = Minutes(), s = Seconds();
  if (d.Denominator == 0 || m.Denominator == 0) return {};
  const String suffix = FOwner->RawSection(esGPS).GetStringValue(FRefTagID);
  // Valid seconds give three parts. Otherwise the minutes are written as a decimal quotient, so
  // that 61/2 keeps its half minute.
  if (s.Denominator != 0) return d.AsString() + u"," + m.AsString() + u"," + s.AsString() + suffix;
  return d.AsString() + u"," + ExtendedText(m.Quotient()) + suffix;
}

bool TGPSCoordinate::MissingOrInvalid() const {
  // Seconds are optional, but a coordinate without a direction counts as invalid even though
  // AsString still gives its text.
  return Degrees().Denominator == 0 || Minutes().Denominator == 0 || DirectionChar() == 0;
}

void TGPSCoordinate::AssignValue(TTiffLongWordFraction degrees, TTiffLongWordFraction minutes,
                                 TTiffLongWordFraction seconds, char16_t direction) {
  TUpdateScope scope(FOwner);
  TExifSection& gps = FOwner->Sections(esGPS);
  // A zero denominator in the seconds means there are none, and the tag then holds two fractions
  // instead of three.
  const int32_t count = seconds.Denominator != 0 ? 3 : 2;
  TExifTag* tag = gps.Find(FTagID);
  if (!tag)
    tag = gps.Add(FTagID, tdLongWordFraction, count);
  else
    tag->UpdateData(tdLongWordFraction, count, nullptr);
  const TTiffLongWordFraction parts[3] = {degrees, minutes, seconds};
  for (int32_t i = 0; i < count; ++i) {
    // Each fraction takes 8 bytes, numerator first: degrees at 0, minutes at 8 and seconds at 16.
    std::memcpy(tag->DataBytes() + 8 * i, &parts[i].Numerator, 4);
    std::memcpy(tag->DataBytes() + 8 * i + 4, &parts[i].Denominator, 4);
  }
  tag->Changed(tcData);
  // Must come last: it builds the XMP text from AsString(), which has to see the new fractions.
  SetDirectionChar(direction);
}

void TGPSCoordinate::Assign(const TGPSCoordinate* source) {
  // The tag with the degrees alone decides whether there is something to copy; a null source and
  // one without that tag both clear the target.
  TExifTag* from = source ? source->FOwner->RawSection(esGPS).Find(source->FTagID) : nullptr;
  TUpdateScope scope(FOwner);
  TExifSection& gps = FOwner->Sections(esGPS);
  if (!from) {
    gps.Remove({FTagID, FRefTagID});
    FOwner->MirrorRemove(u"exif", FXMPName);
    return;
  }
  // Compares section and tag ID instead of object addresses, so two objects that stand for the
  // same tag are recognised too.
  if (from->Section() == &gps && FTagID == source->FTagID) {
    SetDirectionChar(DirectionChar());  // assigned to itself: the XMP mirror catches up
    return;
  }
  TExifTag* tag = gps.Find(FTagID);
  if (!tag) tag = gps.Add(FTagID, from->DataType(), from->ElementCount());
  tag->Assign(from);
  // As in AssignValue, the direction follows the fractions because the mirrored text is made from
  // them.
  SetDirectionChar(source->DirectionChar());
}

TGPSLatitudeRef TGPSLatitude::Direction() const {
  const char16_t c = DirectionChar();
  // A letter of the other axis, such as E in a latitude, reads as ltMissingOrInvalid.
  // DirectionChar() has already turned lower case into upper case.
  return c == u'N' ? ltNorth : c == u'S' ? ltSouth : ltMissingOrInvalid;
}

TGPSLongitudeRef TGPSLongitude::Direction() const {
  const char16_t c = DirectionChar();
  return c == u'W' ? lnWest : c == u'E' ? lnEast : lnMissingOrInvalid;
}

}  // namespace pictures
