// The typed properties of the EXIF data object: which tag each reads and writes, how a missing value
// is reported, and which XMP property each setter keeps in step.
#include <cmath>
#include <cstring>

#include "pictures/Wrx.Exif.hpp"
#include "pictures/Wrx.Exif.UpdateScope.hpp"

namespace pictures {

using rtl::String;

namespace {

// Ties one tag number to the XMP property that repeats its value. The section is not part of the
// entry, so a caller must already know that the number belongs to the Details section.
struct TMirror {
  TTiffTagID ID;
  const char16_t* Schema;
  const char16_t* Name;
};

// XMP mirrors of the simple-valued tags, by section.
constexpr TMirror DetailsMirrors[] = {
    {33434, u"exif", u"ExposureTime"},         {33437, u"exif", u"FNumber"},
    {37122, u"exif", u"CompressedBitsPerPixel"}, {37378, u"exif", u"ApertureValue"},
    {37381, u"exif", u"MaxApertureValue"},     {37382, u"exif", u"SubjectDistance"},
    {41988, u"exif", u"DigitalZoomRatio"},     {37377, u"exif", u"ShutterSpeedValue"},
    {37379, u"exif", u"BrightnessValue"},      {37380, u"exif", u"ExposureBiasValue"},
    {40962, u"exif", u"PixelXDimension"},      {40963, u"exif", u"PixelYDimension"},
    {34852, u"exif", u"SpectralSensitivity"},  {40964, u"exif", u"RelatedSoundFile"},
    {42016, u"exif", u"ImageUniqueID"},        {34850, u"exif", u"ExposureProgram"},
    {37383, u"exif", u"MeteringMode"},         {37384, u"exif", u"LightSource"},
    {41495, u"exif", u"SensingMethod"},        {41985, u"exif", u"CustomRendered"},
    {41986, u"exif", u"ExposureMode"},         {41990, u"exif", u"SceneCaptureType"},
    {41991, u"exif", u"GainControl"},          {41992, u"exif", u"Contrast"},
    {41993, u"exif", u"Saturation"},           {41994, u"exif", u"Sharpness"},
    {41996, u"exif", u"SubjectDistanceRange"}, {40961, u"exif", u"ColorSpace"},
    {41989, u"exif", u"FocalLengthIn35mmFilm"}, {41492, u"exif", u"SubjectLocation"},
};

// Returns nullptr for a tag without a table entry, and the setters then write the tag alone. Tag
// 41493, for example, passes through SetDetailsFraction but has no mirror.
const TMirror* FindMirror(TTiffTagID id) {
  for (const auto& m : DetailsMirrors)
    if (m.ID == id) return &m;
  return nullptr;
}

// The accepted range of each code property (the low byte is checked; 255 always passes).
struct TCodeRange {
  // Part of the key, because a tag number has a meaning only within its own directory. Entry 30
  // counts for the GPS section alone.
  TExifSectionKind Section;
  TTiffTagID ID;
  // The largest accepted value, itself included.
  uint8_t Max;
};
// Code() consults this table only while EnsureEnumsInRange is on. Tags 40961 and 37384 are absent
// because Code() tests them with rules of their own, and a tag that is neither here nor there
// passes unchecked.
constexpr TCodeRange CodeRanges[] = {
    {esDetails, 34850, 8}, {esDetails, 37383, 6}, {esDetails, 41495, 8}, {esDetails, 41985, 1},
    {esDetails, 41986, 2}, {esDetails, 41990, 3}, {esDetails, 41991, 4}, {esDetails, 41992, 2},
    {esDetails, 41993, 2}, {esDetails, 41994, 2}, {esDetails, 41996, 3}, {esGPS, 30, 1},
};

// Changes ASCII letters only, so the digits '2' and '3' used by tag 10 come through as they are.
char16_t UpperLetter(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Letters of the GPS letter codes, by ordinal (ordinal 0 is the missing value).
const char16_t* GPSLetters(TTiffTagID id) {
  // The position of a letter in the string is its enum ordinal. In "\0KMN" K is 1, M is 2 and N is
  // 3, so reordering the letters would change the meaning of stored values.
  switch (id) {
    case 9: return u"\0AV";
    // The literal is split because "\023" would be read as a single octal escape instead of a NUL
    // followed by '2' and '3'.
    case 10: return u"\0" u"23";
    case 12: case 25: return u"\0KMN";
    case 14: case 16: case 23: return u"\0TM";
    default: return u"\0";
  }
}
// Counts the entries of GPSLetters with the NUL at position 0 included. That leading NUL makes the
// length impossible to measure at run time, so the two switches must be changed together.
int GPSLetterCount(TTiffTagID id) {
  switch (id) {
    case 9: case 10: case 14: case 16: case 23: return 3;
    case 12: case 25: return 4;
    // With a count of 1 the search loop in GPSLetter never runs and SetGPSLetter accepts no
    // ordinal, so an unlisted tag reads as missing.
    default: return 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Mirrors.
void TCustomExifData::MirrorSimple(std::u16string_view schema, std::u16string_view name, const String& value) {
  // The XMP object is optional. Without one the setters still write their tags and the mirror step
  // does nothing.
  if (FXMP) FXMP->UpdateSimple(schema, name, value);
}

void TCustomExifData::MirrorRemove(std::u16string_view schema, std::u16string_view name) {
  if (FXMP) FXMP->Remove(schema, name);
}

// ---------------------------------------------------------------------------------------------
// General strings.
void TCustomExifData::SetGeneralString(TTiffTagID id, const String& v) { Sections(esGeneral).SetStringValue(id, v); }

void TCustomExifData::SetCameraMake(const String& v) {
  SetGeneralString(271, v);
  MirrorSimple(u"tiff", u"Make", v);
}

void TCustomExifData::SetCameraModel(const String& v) {
  SetGeneralString(272, v);
  MirrorSimple(u"tiff", u"Model", v);
}

void TCustomExifData::SetCopyright(const String& v) {
  SetGeneralString(33432, v);
  // dc:rights is a language alternative in XMP, not a simple value, so it cannot go through
  // MirrorSimple.
  if (FXMP) FXMP->UpdateLangAlt(u"dc", u"rights", v);
}

void TCustomExifData::SetImageDescription(const String& v) {
  SetGeneralString(270, v);
  // dc:description also mirrors XPSubject: an empty description leaves a subject's mirror alone.
  if (FXMP && (!v.empty() || XMPWritePolicy() == xwRemove || !RawSection(esGeneral).Find(40095)))
    FXMP->UpdateLangAlt(u"dc", u"description", v);
}

void TCustomExifData::SetSoftware(const String& v) {
  SetGeneralString(305, v);
  MirrorSimple(u"xmp", u"CreatorTool", v);
  MirrorSimple(u"tiff", u"Software", v);
}

// ---------------------------------------------------------------------------------------------
// Fractions.
TTiffLongWordFraction TCustomExifData::DetailsFraction(TTiffTagID id) const {
  return RawSection(esDetails).GetFractionValue(id, 0);
}

void TCustomExifData::SetDetailsFraction(TTiffTagID id, TTiffLongWordFraction v) {
  Sections(esDetails).SetFractionValue(id, 0, v);
  if (const TMirror* m = FindMirror(id)) MirrorSimple(m->Schema, m->Name, v.AsString());
}

// Reads the two 32-bit halves as unsigned and reinterprets each as signed. A stored 0xFFFFFFFF/3
// comes back as -1/3.
TTiffLongIntFraction TCustomExifData::DetailsSignedFraction(TTiffTagID id) const {
  const TTiffLongWordFraction f = RawSection(esDetails).GetFractionValue(id, 0);
  return {static_cast<int32_t>(f.Numerator), static_cast<int32_t>(f.Denominator)};
}

void TCustomExifData::SetDetailsSignedFraction(TTiffTagID id, TTiffLongIntFraction v) {
  Sections(esDetails).SetSignedFractionValue(id, 0, v);
  if (const TMirror* m = FindMirror(id)) MirrorSimple(m->Schema, m->Name, v.AsString());
}

// ---------------------------------------------------------------------------------------------
// Date-times.
TDateTimeTagValue TCustomExifData::DateTime() const { return RawSection(esGeneral).GetDateTimeValue(306, 37520); }
// The second tag number is the EXIF companion that holds the fraction of a second for this
// date-time.
TDateTimeTagValue TCustomExifData::DateTimeOriginal() const {
  return RawSection(esDetails).GetDateTimeValue(36867, 37521);
}
TDateTimeTagValue TCustomExifData::DateTimeDigitized() const {
  return RawSection(esDetails).GetDateTimeValue(36868, 37522);
}

void TCustomExifData::SetDateTime(TDateTimeTagValue v) {
  Sections(esGeneral).SetDateTimeValue(306, 37520, v);
  if (FXMP) FXMP->UpdateDateTime(u"tiff", u"DateTime", v);
}

void TCustomExifData::SetDateTimeOriginal(TDateTimeTagValue v) {
  Sections(esDetails).SetDateTimeValue(36867, 37521, v);
  if (FXMP) FXMP->UpdateDateTime(u"exif", u"DateTimeOriginal", v);
}

void TCustomExifData::SetDateTimeDigitized(TDateTimeTagValue v) {
  Sections(esDetails).SetDateTimeValue(36868, 37522, v);
  if (FXMP) FXMP->UpdateDateTime(u"exif", u"DateTimeDigitized", v);
}

// ---------------------------------------------------------------------------------------------
// Pixel sizes and Details strings.
TLongWordTagValue TCustomExifData::PixelSize(TTiffTagID id) const { return RawSection(esDetails).GetLongWordValue(id, 0); }

// Writes the size in the narrowest change to the file: an existing single word stays a word while
// the value fits, and anything else becomes a long. Setting 4000 keeps a word tag, and setting
// 70000 turns it into a long.
void TCustomExifData::SetPixelSize(TTiffTagID id, TLongWordTagValue v) {
  TExifSection& d = Sections(esDetails);
  const TMirror* m = FindMirror(id);
  // A missing value takes the tag and its mirror away together, so the XMP does not keep a size
  // that the EXIF data no longer has.
  if (v.MissingOrInvalid()) {
    d.Remove(id);
    if (m) MirrorRemove(m->Schema, m->Name);
    return;
  }
  TExifTag* tag = d.Find(id);
  if (tag && v.FValue <= 65535 && tag->DataType() == tdWord && tag->ElementCount() == 1) {
    d.SetWordValue(id, 0, static_cast<uint16_t>(v.FValue));
  } else {
    // Gives the old tag the shape of exactly one long first. It may hold another type or several
    // elements, and the value below is written to element 0 only.
    if (tag) tag->UpdateData(tdLongWord, 1, nullptr);
    d.SetLongWordValue(id, 0, v.FValue);
  }
  if (m) MirrorSimple(m->Schema, m->Name, rtl::UIntToStr(v.FValue));
}

String TCustomExifData::DetailsString(TTiffTagID id) const { return RawSection(esDetails).GetStringValue(id); }

void TCustomExifData::SetDetailsString(TTiffTagID id, const String& v) {
  Sections(esDetails).SetStringValue(id, v);
  if (const TMirror* m = FindMirror(id)) MirrorSimple(m->Schema, m->Name, v);
}

// ---------------------------------------------------------------------------------------------
// Windows strings.
void TCustomExifData::SetTitle(const String& v) {
  Sections(esGeneral).SetWindowsStringValue(40091, v);
  if (FXMP) FXMP->UpdateLangAlt(u"dc", u"title", v);
}

void TCustomExifData::SetKeywords(const String& v) {
  Sections(esGeneral).SetWindowsStringValue(40094, v);
  if (!FXMP) return;
  std::vector<String> items;
  // Empty text must produce an empty list. Pushing it would put one blank keyword into both
  // arrays.
  if (!v.empty()) items.push_back(v);
  FXMP->UpdateArray(u"dc", u"subject", xaBag, items);
  FXMP->UpdateArray(u"MicrosoftPhoto", u"LastKeywordXMP", xaBag, items);
}

void TCustomExifData::SetSubject(const String& v) {
  Sections(esGeneral).SetWindowsStringValue(40095, v);
  // SetImageDescription hands its text to this same property, so the order of the two calls
  // matters. Rewrite calls this setter second.
  if (FXMP) FXMP->UpdateLangAlt(u"dc", u"description", v);
}

// ---------------------------------------------------------------------------------------------
// GPS.
TTiffLongWordFraction TCustomExifData::GPSFraction(TTiffTagID id) const { return RawSection(esGPS).GetFractionValue(id, 0); }

void TCustomExifData::SetGPSFraction(TTiffTagID id, TTiffLongWordFraction v) {
  Sections(esGPS).SetFractionValue(id, 0, v);
  String name;
  // GPS names come from TryGetGPSTagXmpName instead of the Details table. A tag it has no name for
  // is written without a mirror.
  if (TryGetGPSTagXmpName(id, name)) MirrorSimple(u"exif", name, v.AsString());
}

String TCustomExifData::GPSString(TTiffTagID id) const { return RawSection(esGPS).GetStringValue(id); }

void TCustomExifData::SetGPSString(TTiffTagID id, const String& v) {
  Sections(esGPS).SetStringValue(id, v);
  String name;
  if (TryGetGPSTagXmpName(id, name)) MirrorSimple(u"exif", name, v);
}

// Turns the stored text into an enum ordinal by its first character, ignoring case. For tag 12
// both "K" and "km" give 1. Empty text and unknown letters give 0, the missing value.
uint8_t TCustomExifData::GPSLetter(TTiffTagID id) const {
  const String s = RawSection(esGPS).GetStringValue(id);
  if (s.empty()) return 0;
  const char16_t c = UpperLetter(s[0]);
  const char16_t* letters = GPSLetters(id);
  // Starts at 1 because position 0 is the placeholder for the missing value, not a letter.
  for (int i = 1; i < GPSLetterCount(id); ++i)
    if (letters[i] == c) return static_cast<uint8_t>(i);
  return 0;
}

void TCustomExifData::SetGPSLetter(TTiffTagID id, uint8_t v) {
  // An ordinal outside the letter list becomes empty text, which also keeps the index within the
  // string. For tag 12, 2 gives "M" while 0 and 4 give an empty string.
  const String text = v > 0 && v < GPSLetterCount(id) ? String(1, GPSLetters(id)[v]) : String();
  Sections(esGPS).SetStringValue(id, text);
  String name;
  // These three tags have their XMP names spelled out here, and the other letter tags ask
  // TryGetGPSTagXmpName.
  if (id == 9 || id == 10 || id == 12) {
    name = id == 9 ? u"GPSStatus" : id == 10 ? u"GPSMeasureMode" : u"GPSSpeedRef";
    MirrorSimple(u"exif", name, text);
  } else if (TryGetGPSTagXmpName(id, name)) {
    MirrorSimple(u"exif", name, text);
  }
}

TGPSDirectionRef TCustomExifData::GPSDirectionRef(TTiffTagID id) const { return TGPSDirectionRef(GPSLetter(id)); }
void TCustomExifData::SetGPSDirectionRef(TTiffTagID id, TGPSDirectionRef v) { SetGPSLetter(id, v); }

// Tag 7 holds three fractions: part 0 is the hours, 1 the minutes and 2 the seconds.
TTiffLongWordFraction TCustomExifData::GPSTimeStamp(int32_t part) const { return RawSection(esGPS).GetFractionValue(7, part); }

void TCustomExifData::SetGPSTimeStamp(int32_t part, TTiffLongWordFraction v) {
  Sections(esGPS).SetFractionValue(7, part, v);
  // A part changed on its own makes the combined XMP time stamp stale, so the mirror is dropped.
  // During an update it is left alone, because SetGPSDateTimeUTC sets the parts one by one and
  // then writes the mirror whole.
  if (!Updating()) MirrorRemove(u"exif", u"GPSTimeStamp");
}

// The enum is the stored byte plus one, since a stored 0 is a real value and ordinal 0 is needed
// for a missing tag. Byte 0 gives ordinal 1 and byte 1 gives 2. A larger byte is reported as
// missing while EnsureEnumsInRange is on.
TGPSAltitudeRef TCustomExifData::GPSAltitudeRef() const {
  uint8_t b;
  if (!RawSection(esGPS).TryGetByteValue(5, 0, b)) return alTagMissing;
  if (b <= 1) return TGPSAltitudeRef(b + 1);
  return EnsureEnumsInRange ? alTagMissing : TGPSAltitudeRef(b + 1);
}

void TCustomExifData::SetGPSAltitudeRef(TGPSAltitudeRef v) {
  if (v == alTagMissing) {
    Sections(esGPS).Remove(5);
    MirrorRemove(u"exif", u"GPSAltitudeRef");
    return;
  }
  // Undoes the shift of the getter. The missing value must have been handled before this line,
  // because subtracting one from it would not give a valid byte.
  Sections(esGPS).SetByteValue(5, 0, static_cast<uint8_t>(v - 1));
  MirrorSimple(u"exif", u"GPSAltitudeRef", rtl::IntToStr(v - 1));
}

// Joins the date text of tag 29 with the three time fractions of tag 7. A date without a usable
// time is returned alone, and a time without a date borrows its day from the picture's own
// date-times. With neither part, or with no day to borrow, the result is missing.
TDateTimeTagValue TCustomExifData::GPSDateTimeUTC() const {
  rtl::TDateTime date = 0;
  const String stamp = GPSString(29);
  // Only the length and the digit groups are checked, not the separators, so "2024:05:17" and
  // "2024-05-17" both parse. From here on a date of 0 means that there is none.
  if (stamp.size() == 10) {
    int32_t y, m, d;
    if (!rtl::TryStrToInt(stamp.substr(0, 4), y) || !rtl::TryStrToInt(stamp.substr(5, 2), m) ||
        !rtl::TryStrToInt(stamp.substr(8, 2), d) || !rtl::TryEncodeDate(y, m, d, date))
      date = 0;
  }
  const auto h = GPSTimeStamp(0), mi = GPSTimeStamp(1), s = GPSTimeStamp(2);
  rtl::TDateTime time = 0;
  // The denominators are tested first, so no quotient is taken of an absent or zero-denominator
  // part. Each part is then cut to a whole number: 25/2 seconds counts as 12.
  bool hasTime = h.Denominator && mi.Denominator && s.Denominator &&
                 rtl::TryEncodeTime(static_cast<int>(std::trunc(h.Quotient())), static_cast<int>(std::trunc(mi.Quotient())),
                                    static_cast<int>(std::trunc(s.Quotient())), 0, time);
  if (!hasTime) return date != 0 ? TDateTimeTagValue(date) : TDateTimeTagValue();
  if (date == 0) {
    TDateTimeTagValue base = DateTime();
    if (base.FValue == 0) base = DateTimeOriginal();
    if (base.MissingOrInvalid()) return {};
    // Only the day is borrowed. The picture's own time of day is cut off so that the GPS time can
    // take its place.
    date = std::trunc(base.FValue);
  }
  // In a TDateTime before day zero the fraction still counts forward through the day although the
  // number is negative. Day -1 at 06:00 is -1.25, so the time must be subtracted there.
  return date < 0 ? date - time : date + time;
}

void TCustomExifData::SetGPSDateTimeUTC(TDateTimeTagValue v) {
  // Keeps the SetGPSTimeStamp calls below from each removing the XMP time stamp that the last line
  // writes.
  TUpdateScope scope(this);
  if (v.MissingOrInvalid()) {
    Sections(esGPS).Remove({29, 7});
    MirrorRemove(u"exif", u"GPSTimeStamp");
    return;
  }
  int y, mo, d, h, mi, s, ms;
  rtl::DecodeDateTime(v.FValue, y, mo, d, h, mi, s, ms);
  char buf[16];
  // Zero padding gives exactly the ten characters that GPSDateTimeUTC requires, for example
  // "2024:05:07".
  std::snprintf(buf, sizeof buf, "%.4d:%.2d:%.2d", y, mo, d);
  Sections(esGPS).SetStringValue(29, rtl::FromUtf8(buf));
  // The denominator of 1 matters even at midnight: 0/1 reads back as a present time, while a zero
  // denominator would read as no time. Milliseconds do not go into the tag.
  SetGPSTimeStamp(0, {static_cast<uint32_t>(h), 1});
  SetGPSTimeStamp(1, {static_cast<uint32_t>(mi), 1});
  SetGPSTimeStamp(2, {static_cast<uint32_t>(s), 1});
  if (FXMP) FXMP->UpdateDateTime(u"exif", u"GPSTimeStamp", v);
}

// ---------------------------------------------------------------------------------------------
// Orientation, codes and byte codes.
TTiffOrientation TCustomExifData::OrientationOf(TExifSectionKind kind) const {
  // Read as a long: some cameras (Fujifilm) store it as one.
  uint32_t v;
  // A value above 16 bits cannot be an orientation. Below that only the low byte counts, so 0x0106
  // reads as 6.
  if (!RawSection(kind).TryGetLongWordValue(274, 0, v) || v > 0xFFFF) return toUndefined;
  if (EnsureEnumsInRange && (v & 0xFF) > 8) return toUndefined;
  return TTiffOrientation(v & 0xFF);
}

void TCustomExifData::SetOrientationOf(TExifSectionKind kind, TTiffOrientation v) {
  if (v == toUndefined)
    Sections(kind).Remove(274);
  else
    Sections(kind).SetWordValue(274, 0, v);
  // Only the main picture's orientation has an XMP counterpart. Setting another section's, such as
  // the thumbnail's, must not overwrite it.
  if (kind != esGeneral) return;
  if (v == toUndefined)
    MirrorRemove(u"tiff", u"Orientation");
  else
    MirrorSimple(u"tiff", u"Orientation", rtl::IntToStr(v));
}

// Returns the stored word, or the value that stands for missing: 0 for tag 40961 and -1 for the
// others, where 0 is a valid code. With EnsureEnumsInRange on, a code outside its range is also
// reported as missing.
TExifCode TCustomExifData::Code(TExifSectionKind section, TTiffTagID id) const {
  uint16_t v;
  const TExifCode missing = id == 40961 ? 0 : -1;
  if (!RawSection(section).TryGetWordValue(id, 0, v)) return missing;
  if (EnsureEnumsInRange) {
    if (id == 40961) {
      // Accepts 1, 2 and 0xFFFD to 0xFFFF, and reports any other number as missing.
      if (v != 1 && v != 2 && v < 0xFFFD) return 0;
    } else if (id == 37384) {
      // This tag accepts its whole low byte range plus 0xFFFF, which is why the table of maxima
      // cannot describe it.
      if (v > 255 && v != 0xFFFF) return -1;
    } else {
      for (const auto& r : CodeRanges)
        if (r.ID == id && r.Section == section && (v & 0xFF) != 255 && (v & 0xFF) > r.Max) return -1;
    }
  }
  return static_cast<TExifCode>(v);
}

void TCustomExifData::SetCode(TExifSectionKind section, TTiffTagID id, TExifCode v) {
  const TExifCode missing = id == 40961 ? 0 : -1;
  String name;
  const char16_t* schema = u"exif";
  // The section test is needed because FindMirror goes by number alone. GPS codes get their names
  // from the GPS lookup, and codes of other sections have no mirror.
  if (const TMirror* m = FindMirror(id); m && section == esDetails)
    name = m->Name;
  else if (section == esGPS)
    TryGetGPSTagXmpName(id, name);
  // The same missing value that Code() returns removes the tag, so a code read and written back
  // leaves an absent tag absent.
  if (v == missing) {
    Sections(section).Remove(id);
    if (!name.empty()) MirrorRemove(schema, name);
    return;
  }
  Sections(section).SetWordValue(id, 0, static_cast<uint16_t>(v));
  if (!name.empty()) MirrorSimple(schema, name, rtl::IntToStr(static_cast<uint16_t>(v)));
}

// Zero stands for a missing tag and for an out-of-range byte, so a stored 0 cannot be told from
// either.
uint8_t TCustomExifData::ByteCode(TTiffTagID id, uint8_t max) const {
  uint8_t b;
  if (!RawSection(esDetails).TryGetByteValue(id, 0, b)) return 0;
  return EnsureEnumsInRange && b > max ? 0 : b;
}

void TCustomExifData::SetByteCode(TTiffTagID id, uint8_t v, std::u16string_view xmpName) {
  TExifSection& d = Sections(esDetails);
  if (v == 0) {
    d.Remove(id);
    MirrorRemove(u"exif", xmpName);
    return;
  }
  TExifTag* tag = d.Find(id);
  // Converts a tag of another type while keeping its element count, raised to at least 1 so that
  // the first byte accessed below exists.
  if (tag) tag->UpdateData(tdUndefined, std::max(1, tag->ElementCount()), nullptr);
  else tag = d.Add(id, tdUndefined, 1);
  if (tag->DataBytes()[0] != v) {
    tag->DataBytes()[0] = v;
    // The byte was written straight into the tag's buffer, so the tag has to be told of the
    // change. An equal byte skips the notice.
    tag->Changed(tcData);
  }
  MirrorSimple(u"exif", xmpName, rtl::IntToStr(v));
}

// ---------------------------------------------------------------------------------------------
// Author, comments, rating, subject location, 35 mm focal length, offset schema.
String TCustomExifData::Author() const {
  // The Windows tag is preferred and the ASCII tag 315 is only the fallback. SetAuthor depends on
  // this order.
  String s = RawSection(esGeneral).GetWindowsStringValue(40093);
  return s.empty() ? RawSection(esGeneral).GetStringValue(315) : s;
}

void TCustomExifData::SetAuthor(const String& v) {
  if (FXMP) {
    std::vector<String> items;
    if (!v.empty()) items.push_back(v);
    FXMP->UpdateArray(u"dc", u"creator", xaSeq, items);
    FXMP->UpdateSimple(u"tiff", u"Artist", v);
  }
  TExifSection& g = Sections(esGeneral);
  TUpdateScope scope(this);
  if (v.empty()) {
    g.Remove({315, 40093});
  } else if (std::any_of(v.begin(), v.end(), [](char16_t c) { return c >= 0x80; })) {
    // Tag 315 is an ASCII tag, so text with a character from 0x80 up goes into the Windows tag
    // alone, and the old ASCII value is removed instead of staying behind with another name.
    g.Remove(315);
    g.SetWindowsStringValue(40093, v);
  } else if (g.Find(315)) {
    g.SetStringValue(315, v);
    // An existing Windows tag must follow tag 315, because Author() reads it first and would go on
    // returning the old name. It is not created here when only tag 315 is in use.
    if (g.Find(40093)) g.SetWindowsStringValue(40093, v);
  } else {
    g.SetWindowsStringValue(40093, v);
  }
}

// Prefers the Windows comment tag and falls back to the EXIF user comment, whose first 8 bytes
// name the character set. Trailing spaces and control characters are cut from the fallback text. A
// character set other than the two tested gives an empty string.
String TCustomExifData::Comments() const {
  String s = RawSection(esGeneral).GetWindowsStringValue(40092);
  if (!s.empty()) return s;
  TExifTag* tag = RawSection(esDetails).Find(ttUserComment);
  // More than 9 elements means at least two bytes behind the 8-byte prefix, enough for one UTF-16
  // unit. It also guarantees that both prefix comparisons stay within the data.
  if (!tag || (tag->DataType() != tdByte && tag->DataType() != tdUndefined) || tag->ElementCount() <= 9) return {};
  const uint8_t* p = tag->DataBytes();
  const size_t n = static_cast<size_t>(tag->ElementCount()) - 8;
  if (std::memcmp(p, "UNICODE\0", 8) == 0) {
    // The text follows the byte order of the EXIF block it was read from.
    String text = Endianness() == BigEndian ? rtl::Utf16BEDecode(p + 8, n) : rtl::Utf16LEDecode(p + 8, n);
    while (!text.empty() && text.back() < 0x21) text.pop_back();
    return text;
  }
  if (std::memcmp(p, "ASCII\0\0\0", 8) == 0) {
    size_t len = n;
    while (len > 0 && p[8 + len - 1] < 0x21) --len;
    return rtl::AnsiDecode(p + 8, len);
  }
  return {};
}

void TCustomExifData::SetComments(const String& v) {
  if (FXMP) FXMP->UpdateLangAlt(u"exif", u"UserComment", v);
  TUpdateScope scope(this);
  if (v.empty()) {
    Sections(esGeneral).Remove(40092);
    Sections(esDetails).Remove(ttUserComment);
    return;
  }
  Sections(esGeneral).SetWindowsStringValue(40092, v);
  TExifTag* tag = Sections(esDetails).Find(ttUserComment);
  // The user comment is updated only where the file already has one. Otherwise the Windows tag
  // written above carries the text alone.
  if (!tag) return;
  // The prefix takes 8 bytes and each UTF-16 unit 2, so "Hi" needs 12.
  const int32_t needed = 8 + 2 * static_cast<int32_t>(v.size());
  // When the section cannot grow and the old data is too small for the new text, the user comment
  // is emptied, so that it does not keep a text that differs from the Windows tag.
  if (tag->OriginalDataSize() < needed && !tag->Section()->IsExtendable()) {
    tag->SetElementCount(0);
    return;
  }
  rtl::Bytes bytes{'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
  const rtl::Bytes text = Endianness() == BigEndian ? rtl::Utf16BEEncode(v) : rtl::Utf16LEEncode(v);
  bytes.insert(bytes.end(), text.begin(), text.end());
  tag->UpdateData(tdByte, needed, bytes.data());
}

// Tag 18246 decides when it is present, even if its value is out of range. The XMP rating is
// consulted only when the tag cannot be read.
TWindowsStarRating TCustomExifData::UserRating() const {
  uint16_t v;
  if (RawSection(esGeneral).TryGetWordValue(18246, 0, v)) {
    if (EnsureEnumsInRange && (v & 0xFF) > 5) return urUndefined;
    return TWindowsStarRating(v);
  }
  if (!FXMP) return urUndefined;
  int32_t n;
  if (!rtl::TryStrToInt(FXMP->ReadSimple(u"xmp", u"Rating"), n)) return urUndefined;
  // A negative XMP rating, such as the -1 that XMP uses for a rejected picture, counts as
  // undefined here.
  if (EnsureEnumsInRange && (n < 0 || n > 5)) return urUndefined;
  return TWindowsStarRating(static_cast<uint16_t>(n));
}

void TCustomExifData::SetUserRating(TWindowsStarRating v) {
  if (v == urUndefined)
    Sections(esGeneral).Remove(18246);
  else
    Sections(esGeneral).SetWordValue(18246, 0, v);
  // The MicrosoftPhoto rating is on a percent scale while xmp:Rating counts stars: three stars
  // become "50" and "3". The index is the number of stars, and no stars gives empty text in both.
  static const char16_t* const ms[] = {u"", u"1", u"25", u"50", u"75", u"99"};
  // Above five stars (read back with the range check off) the mirrors take the largest rating.
  const int idx = v > 5 ? 5 : v;
  MirrorSimple(u"MicrosoftPhoto", u"Rating", ms[idx]);
  MirrorSimple(u"xmp", u"Rating", idx == 0 ? String() : rtl::IntToStr(idx));
}

TSmallPoint TCustomExifData::SubjectLocation() const {
  TExifTag* tag = RawSection(esDetails).Find(41492);
  if (!tag || (tag->DataType() != tdWord && tag->DataType() != tdSmallInt) || tag->ElementCount() < 2) return {};
  // The first two elements are taken as signed coordinates, and further ones are ignored.
  return {static_cast<int16_t>(tag->ReadWord(0, 0)), static_cast<int16_t>(tag->ReadWord(1, 0))};
}

void TCustomExifData::SetSubjectLocation(TSmallPoint v) {
  // The point (0, 0) is also what the getter returns for a missing tag, so it removes the tag
  // instead of storing zeros.
  if (v == TSmallPoint{}) {
    Sections(esDetails).Remove(41492);
    MirrorRemove(u"exif", u"SubjectLocation");
    return;
  }
  TUpdateScope scope(this);
  Sections(esDetails).SetWordValue(41492, 0, static_cast<uint16_t>(v.X));
  Sections(esDetails).SetWordValue(41492, 1, static_cast<uint16_t>(v.Y));
  if (FXMP) FXMP->UpdateArray(u"exif", u"SubjectLocation", xaSeq, {rtl::IntToStr(v.X), rtl::IntToStr(v.Y)});
}

// Returns the stored value, or else an estimate from the focal length and the sensor size. The
// estimate scales the focal length by the ratio of the 35 mm frame's diagonal, about 43.27 mm, to
// the sensor's diagonal. It is missing when an input is absent or zero.
TWordTagValue TCustomExifData::FocalLengthIn35mmFilm() const {
  TWordTagValue stored = RawSection(esDetails).GetWordValue(41989, 0);
  if (!stored.MissingOrInvalid()) return stored;
  static const double diagonal = std::sqrt(1872.0);  // of the 36 x 24 mm frame
  const auto f = FocalLength();
  const auto w = ExifImageWidth(), h = ExifImageHeight();
  auto& fpr = const_cast<TCustomExifData*>(this)->FocalPlaneResolution();
  const uint16_t unit = fpr.Units();
  // Millimetres per resolution unit: 2 is the inch and 3 the centimetre. Any other unit gives 0,
  // which the test below rejects.
  const double d = unit == 2 ? 25.4 : unit == 3 ? 10.0 : 0;
  const double xr = fpr.X().Quotient(), yr = fpr.Y().Quotient();
  if (f.Denominator == 0 || f.Numerator == 0 || w.MissingOrInvalid() || w.FValue == 0 || h.MissingOrInvalid() ||
      h.FValue == 0 || d == 0 || xr == 0 || yr == 0)
    return {};
  // Pixels divided by pixels per unit give the sensor's sides. At 2000 pixels per centimetre, 4800
  // x 3200 pixels make 24 x 16 mm with a diagonal of about 28.84 mm, so a 35 mm lens gives 52.5,
  // cut to 52.
  const double sx = d * w.FValue / xr, sy = d * h.FValue / yr;
  const double r = std::trunc(f.Quotient() * diagonal / std::sqrt(sx * sx + sy * sy));
  if (r < 0 || r > 65535) return {};
  return TWordTagValue(static_cast<uint16_t>(r));
}

void TCustomExifData::SetFocalLengthIn35mmFilm(TWordTagValue v) {
  if (v.MissingOrInvalid()) {
    Sections(esDetails).Remove(41989);
    MirrorRemove(u"exif", u"FocalLengthIn35mmFilm");
    return;
  }
  Sections(esDetails).SetWordValue(41989, 0, v.FValue);
  MirrorSimple(u"exif", u"FocalLengthIn35mmFilm", rtl::IntToStr(v.FValue));
}

TLongIntTagValue TCustomExifData::OffsetSchema() const {
  TExifTag* tag = RawSection(esDetails).Find(ttOffsetSchema);
  // Accepts the 4-byte integer types, signed or unsigned. A single-precision float has the same
  // size but its bits are not an integer, so it is excluded by name.
  if (!tag || tag->ElementCount() < 1 || TiffElementSize(tag->DataType()) != 4 || tag->DataType() == tdSingle) return {};
  return TLongIntTagValue(static_cast<int32_t>(tag->ReadLongWord(0, 0)));
}

void TCustomExifData::SetOffsetSchema(TLongIntTagValue v) {
  if (v.MissingOrInvalid())
    Sections(esDetails).Remove(ttOffsetSchema);
  else
    Sections(esDetails).SetLongIntValue(ttOffsetSchema, 0, v.FValue);
}

// ---------------------------------------------------------------------------------------------
// Rewrite: every typed property read and written back, so each value takes the form its setter
// writes and its XMP mirror follows.
void TCustomExifData::Rewrite() {
  // One scope covers the whole pass, and the setters that open a scope of their own nest inside
  // it.
  TUpdateScope scope(this);
  SetCameraMake(CameraMake());
  SetCameraModel(CameraModel());
  SetCopyright(Copyright());
  SetDateTime(DateTime());
  SetImageDescription(ImageDescription());
  SetOrientation(Orientation());
  Resolution().Assign(&Resolution());
  SetSoftware(Software());
  SetAuthor(Author());
  // Comments() may have found its text in the user comment alone. Writing it back then also
  // creates the Windows tag.
  SetComments(Comments());
  SetKeywords(Keywords());
  SetSubject(Subject());
  SetTitle(Title());
  // The getter falls back to XMP, so a rating that exists only there gains its EXIF tag here.
  SetUserRating(UserRating());
  SetDetailsFraction(37378, ApertureValue());
  SetDetailsSignedFraction(37379, BrightnessValue());
  SetCode(esDetails, 40961, ColorSpace());
  // With EnsureEnumsInRange on, an out-of-range code reads as missing, so writing it back removes
  // the tag and its mirror. The other range-checked codes behave the same way.
  SetCode(esDetails, 41992, Code(esDetails, 41992));
  SetDetailsFraction(37122, CompressedBitsPerPixel());
  SetDateTimeOriginal(DateTimeOriginal());
  SetDateTimeDigitized(DateTimeDigitized());
  SetDetailsFraction(41988, DigitalZoomRatio());
  ExifVersion().Assign(&ExifVersion());
  SetExifImageWidth(ExifImageWidth());
  SetExifImageHeight(ExifImageHeight());
  SetExposureBiasValue(ExposureBiasValue());
  SetDetailsFraction(41493, ExposureIndex());
  SetCode(esDetails, 41986, Code(esDetails, 41986));
  SetExposureProgram(ExposureProgram());
  SetExposureTime(ExposureTime());
  SetFileSource(FileSource());
  Flash().Assign(&Flash());
  FlashPixVersion().Assign(&FlashPixVersion());
  SetFNumber(FNumber());
  SetFocalLength(FocalLength());
  // Reads the tag itself, not FocalLengthIn35mmFilm(). That getter may return an estimate, which
  // would then be stored in the file as if the camera had recorded it.
  SetFocalLengthIn35mmFilm(RawSection(esDetails).GetWordValue(41989, 0));
  FocalPlaneResolution().Assign(&FocalPlaneResolution());
  SetCode(esDetails, 41991, Code(esDetails, 41991));
  SetDetailsString(42016, DetailsString(42016));
  if (!ISOSpeedRatings().MissingOrInvalid()) ISOSpeedRatings().SetAsString(ISOSpeedRatings().AsString());
  SetCode(esDetails, 37384, LightSource());
  SetDetailsFraction(37381, MaxApertureValue());
  SetMeteringMode(MeteringMode());
  SetDetailsString(40964, DetailsString(40964));
  for (TTiffTagID id : {41985, 41993, 41990}) SetCode(esDetails, id, Code(esDetails, id));
  SetSceneType(SceneType());
  SetCode(esDetails, 41495, Code(esDetails, 41495));
  SetCode(esDetails, 41994, Code(esDetails, 41994));
  SetDetailsSignedFraction(37377, ShutterSpeedValue());
  SetDetailsString(34852, DetailsString(34852));
  SetDetailsFraction(37382, SubjectDistance());
  SetCode(esDetails, 41996, Code(esDetails, 41996));
  SetSubjectLocation(SubjectLocation());
  GPSVersion().Assign(&GPSVersion());
  GPSLatitude().Assign(&GPSLatitude());
  GPSLongitude().Assign(&GPSLongitude());
  SetGPSAltitudeRef(GPSAltitudeRef());
  SetGPSFraction(6, GPSFraction(6));
  SetGPSString(8, GPSString(8));
  SetGPSStatus(GPSStatus());
  SetGPSMeasureMode(GPSMeasureMode());
  SetGPSFraction(11, GPSFraction(11));
  SetGPSSpeedRef(GPSSpeedRef());
  SetGPSFraction(13, GPSFraction(13));
  SetGPSDirectionRef(14, GPSDirectionRef(14));
  SetGPSFraction(15, GPSFraction(15));
  SetGPSDirectionRef(16, GPSDirectionRef(16));
  SetGPSFraction(17, GPSFraction(17));
  SetGPSString(18, GPSString(18));
  GPSDestLatitude().Assign(&GPSDestLatitude());
  GPSDestLongitude().Assign(&GPSDestLongitude());
  SetGPSDirectionRef(23, GPSDirectionRef(23));
  SetGPSFraction(24, GPSFraction(24));
  SetGPSDestDistanceRef(GPSDestDistanceRef());
  SetGPSFraction(26, GPSFraction(26));
  SetCode(esGPS, 30, Code(esGPS, 30));
  // This can fill in what was missing: a time without a date gets the borrowed day, and a date
  // without a time is stored with 00:00:00. When no date-time can be formed, both GPS tags are
  // removed.
  SetGPSDateTimeUTC(GPSDateTimeUTC());
  SetThumbnailOrientation(ThumbnailOrientation());
  ThumbnailResolution().Assign(&ThumbnailResolution());
}

}  // namespace pictures
