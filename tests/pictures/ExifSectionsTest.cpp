// EXIF tags and sections: the change protocol, text conversions, typed readers and writers, date-times
// and the value classes.
#include <gtest/gtest.h>

#include <cstring>

#include "pictures/Wrx.Exif.hpp"

using namespace pictures;

namespace {

// Copies exactly DataSize() bytes, so a comparison checks the length and any terminator as well as
// the text.
rtl::Bytes TagBytes(TExifTag* t) { return rtl::Bytes(t->DataBytes(), t->DataBytes() + t->DataSize()); }

TEST(ExifTag, AsciiAndWindowsStringsRoundTrip) {
  TExifData d;
  auto& g = d[esGeneral];
  TExifTag* t = g.Add(270, tdAscii, 0);
  t->SetAsString(u"abc");
  // The terminating NUL belongs to an ASCII tag's data, so three characters take four bytes.
  EXPECT_EQ(TagBytes(t), (rtl::Bytes{'a', 'b', 'c', 0}));
  t->Changed();  // the cache is emptied; the text is read from the bytes again
  EXPECT_EQ(t->AsString(), u"abc");

  g.SetWindowsStringValue(40091, u"Hi");
  TExifTag* w = g.Find(40091);
  // Windows strings hold two bytes per character, low byte first, with a two-byte terminator: "Hi"
  // takes 2 * 2 + 2 = 6 bytes.
  EXPECT_EQ(TagBytes(w), (rtl::Bytes{0x48, 0, 0x69, 0, 0, 0}));
  EXPECT_EQ(g.GetWindowsStringValue(40091), u"Hi");
  EXPECT_EQ(w->AsString(), u"Hi");

  // Ten bytes "Canon" and five NULs: only the last byte is dropped.
  TExifTag* make = g.Add(271, tdAscii, 10);
  // Only five of the ten bytes are written here, so the expected NULs also depend on Add
  // zero-filling the new data.
  std::memcpy(make->DataBytes(), "Canon", 5);
  // The length 9 has to be given, because the expected text contains four NULs that would
  // otherwise end the literal early.
  EXPECT_EQ(g.GetStringValue(271), rtl::String(u"Canon\0\0\0\0", 9));

  d.EnforceASCII = true;
  // The accented letter lies outside ASCII; with EnforceASCII set the write throws instead of
  // storing a replacement character.
  EXPECT_THROW(g.SetStringValue(272, u"Caf\u00e9"), ENotOnlyASCIIError);
}

TEST(ExifTag, NumericTextsAndConversions) {
  TExifData d;
  auto& s = d[esDetails];
  TExifTag* iso = s.Add(ttISOSpeedRatings, tdWord, 0);
  iso->SetAsString(u"100,200");
  // The tag was added with no elements. The text decides the count: two numbers separated by a
  // comma give two elements.
  EXPECT_EQ(iso->ElementCount(), 2);
  EXPECT_EQ(iso->ReadWord(1, 0), 200);
  iso->Changed();
  EXPECT_EQ(iso->AsString(), u"100,200");
  // With two elements the valid indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_THROW(iso->ElementAsString(2), rtl::EListError);
  // A WORD element ends at 65535, so 70000 is refused rather than cut down to its low 16 bits.
  EXPECT_THROW(iso->SetAsString(u"70000"), rtl::EArgumentOutOfRangeException);

  // A BYTE tag of three elements turned into SHORT keeps its values.
  TExifTag* b = s.Add(1000, tdByte, 3);
  b->DataBytes()[0] = 1, b->DataBytes()[1] = 2, b->DataBytes()[2] = 250;
  // The conversion goes element by element. Three one-byte values become three two-byte values, so
  // the size grows from 3 to 6 and 250 stays 250; reinterpreting the old bytes would have merged
  // neighbours.
  b->SetDataType(tdWord);
  EXPECT_EQ(b->DataSize(), 6);
  EXPECT_EQ(b->ReadWord(0, 0), 1);
  EXPECT_EQ(b->ReadWord(2, 0), 250);

  TExifTag* u = s.Add(1001, tdUndefined, 0);
  // Text for an undefined tag is read as pairs of hex digits in either case, one byte per pair.
  // Reading it back from the bytes gives upper case, so "0A0b" returns as "0A0B".
  u->SetAsString(u"0A0b");
  EXPECT_EQ(TagBytes(u), (rtl::Bytes{0x0A, 0x0B}));
  u->Changed();
  EXPECT_EQ(u->AsString(), u"0A0B");
}

TEST(ExifSection, ElementWritesAndFractions) {
  TExifData d;
  auto& s = d[esDetails];
  // Writing element 3 of a tag that does not exist creates it with elements 0 to 3, the first
  // three being zero.
  s.SetWordValue(2000, 3, 7);
  TExifTag* t = s.Find(2000);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ElementCount(), 4);
  // The fallback 9 would come back for an absent element, so reading 0 shows that element 0 really
  // exists.
  EXPECT_EQ(t->ReadWord(0, 9), 0);
  EXPECT_EQ(t->ReadWord(3, 0), 7);

  s.SetFractionValue(33434, 0, {1, 250});
  // The fraction 0/0 stands for a missing value. Writing it to the only element removes the whole
  // tag instead of storing 0/0.
  s.SetFractionValue(33434, 0, {0, 0});
  EXPECT_FALSE(s.Find(33434));
  for (int i = 0; i < 3; ++i) s.SetFractionValue(3000, i, {uint32_t(i + 1), 1});
  // Clearing the last of three elements shortens the tag to two; the tag goes only when no element
  // remains.
  s.SetFractionValue(3000, 2, {0, 0});
  EXPECT_EQ(s.Find(3000)->ElementCount(), 2);
}

TEST(ExifSection, IDChangesKeepOrderAndFind) {
  TExifData d;
  auto& s = d[esGeneral];
  for (TTiffTagID id : {10, 20, 30, 40}) s.Add(id, tdByte, 1);
  // Both changes move a tag past its neighbours: 20 becomes 45 and goes behind 40, then 40 becomes
  // 5 and goes to the front. The section must reorder itself each time.
  s.Find(20)->SetID(45);
  s.Find(40)->SetID(5);
  std::vector<TTiffTagID> ids;
  for (auto* t : s.Tags()) ids.push_back(t->ID());
  EXPECT_EQ(ids, (std::vector<TTiffTagID>{5, 10, 30, 45}));
  // Each tag is looked up under its new ID as well, since a correct listing alone would not show
  // that Find still works after the moves.
  for (TTiffTagID id : ids) EXPECT_TRUE(s.Find(id));
  // An ID may occur only once in a section, whether it arrives by renaming a tag or by adding one.
  EXPECT_THROW(s.Find(5)->SetID(10), ETagAlreadyExists);
  EXPECT_THROW(s.Add(30, tdByte, 1), ETagAlreadyExists);
}

TEST(ExifSection, PlainSectionsRefuseStructuralEdits) {
  TExifData source;
  source.SetCameraMake(u"Ab");
  rtl::TMemoryStream block;
  source.SaveToStream(block);
  // Saving leaves the stream at its end, so it has to be rewound before it is read.
  block.SetPosition(0);
  // The base class loads the same data that TExifData saved, but its sections are not extendable:
  // a value may change only within the room its entry already has.
  TCustomExifData plain;
  plain.LoadFromTiff(block, false);
  EXPECT_FALSE(plain[esGeneral].IsExtendable());
  EXPECT_EQ(plain.CameraMake(), u"Ab");
  plain[esGeneral].SetStringValue(271, u"Abc");  // four bytes still fit the entry
  EXPECT_EQ(plain.CameraMake(), u"Abc");
  // With its NUL this text needs seven bytes, more than the four that an entry can hold in place,
  // so the edit is refused.
  EXPECT_THROW(plain[esGeneral].SetStringValue(271, u"Abcdef"), EIllegalEditOfExifData);
  EXPECT_THROW(plain[esGeneral].SetStringValue(272, u"New"), EIllegalEditOfExifData);
  // Adding a tag and renaming one are refused with the same exception as an oversized value, since
  // both change the entry table.
  EXPECT_THROW(plain[esGeneral].Find(271)->SetID(272), EIllegalEditOfExifData);
  // The refused edits must leave the last accepted value as it was.
  EXPECT_EQ(plain.CameraMake(), u"Abc");
}

TEST(ExifSection, DuplicateEntriesKeepTheFirst) {
  // Entries 271 "A", 271 "B", 272 "C", then one with an invalid type.
  rtl::Bytes tiff{'I', 'I', 42, 0, 8, 0, 0, 0, 4, 0};
  // Builds one 12-byte little-endian directory entry: ID, type, a count of 2, then the value
  // itself. The character and its NUL fit the four-byte value field, so no offset is needed.
  auto entry = [&](uint16_t id, uint16_t type, char c) {
    const uint8_t e[12] = {uint8_t(id), uint8_t(id >> 8), uint8_t(type), 0, 2, 0, 0, 0, uint8_t(c), 0, 0, 0};
    tiff.insert(tiff.end(), e, e + 12);
  };
  entry(271, tdAscii, 'A');
  entry(271, tdAscii, 'B');
  entry(272, tdAscii, 'C');
  // Type 99 is no TIFF data type. The loader keeps the entry as an empty undefined tag marked as
  // not well formed, and loading goes on.
  entry(273, 99, 'D');
  // Four zero bytes as the offset of the next directory mean that none follows.
  tiff.insert(tiff.end(), 4, 0);
  rtl::TMemoryStream s;
  s.WriteBuffer(tiff.data(), static_cast<int64_t>(tiff.size()));
  s.SetPosition(0);
  TExifData d;
  d.LoadFromStream(s);
  // Four entries give three tags, because the second 271 is dropped while the malformed 273 still
  // counts.
  EXPECT_EQ(d[esGeneral].Count(), 3);
  EXPECT_EQ(d.CameraMake(), u"A");
  EXPECT_EQ(d.CameraModel(), u"C");
  TExifTag* bad = d[esGeneral].Find(273);
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->WellFormed());
  EXPECT_EQ(bad->DataType(), tdUndefined);
  EXPECT_EQ(bad->ElementCount(), 0);
}

TEST(ExifSection, PaddingTags) {
  TExifData d;
  TExifTag* t = d[esDetails].Add(5, tdByte, 2);
  // Turns the existing tag itself into padding: its ID changes from 5 to ttPadding, and its data
  // begins with the marker bytes 1C EA.
  t->SetAsPadding(10);
  EXPECT_TRUE(t->IsPadding());
  EXPECT_EQ(t->ID(), ttPadding);
  EXPECT_EQ(t->DataBytes()[0], 0x1C);
  EXPECT_EQ(t->DataBytes()[1], 0xEA);
  EXPECT_TRUE(d[esDetails].RemovePaddingTag());
  EXPECT_EQ(d[esDetails].Count(), 0);
}

TEST(ExifSection, EnumeratorSurvivesDeletingTheCurrentTag) {
  TExifData d;
  auto& s = d[esGeneral];
  for (TTiffTagID id : {1, 2, 3, 4}) s.Add(id, tdByte, 1);
  std::vector<TTiffTagID> seen;
  auto e = s.Enumerate();
  while (e.MoveNext()) {
    seen.push_back(e.Current()->ID());
    // Deleting the current tag moves the later ones down by one place. The enumerator has to allow
    // for that, or the next MoveNext would skip tag 3.
    if (e.Current()->ID() == 2) e.Current()->Delete();
  }
  EXPECT_EQ(seen, (std::vector<TTiffTagID>{1, 2, 3, 4}));
  EXPECT_EQ(s.Count(), 3);
}

TEST(ExifDateTime, TextAndSubSeconds) {
  // A zero date-time is written as 19 blanks, the width of "YYYY:MM:DD HH:MM:SS", and such blanks
  // are read back as missing.
  EXPECT_EQ(ExifDateTimeToText(0), rtl::String(19, u' '));
  EXPECT_TRUE(ExifTextToDateTime(rtl::String(19, u' ')).MissingOrInvalid());
  // The date part must use colons; the same moment written with hyphens counts as invalid.
  EXPECT_TRUE(ExifTextToDateTime(u"2020-01-02 03:04:05").MissingOrInvalid());
  EXPECT_EQ(ExifTextToDateTime(u"2020:01:02 03:04:05").FValue, rtl::EncodeDateTime(2020, 1, 2, 3, 4, 5, 0));

  TExifData d;
  // With this set, the sub-second tag is written although it does not exist beforehand.
  d.AlwaysWritePreciseTimes = true;
  d.SetDateTime(rtl::EncodeDateTime(2021, 3, 4, 12, 0, 0, 5));
  EXPECT_EQ(d[esGeneral].GetStringValue(306), u"2021:03:04 12:00:00");
  // Milliseconds are padded to three digits, so 5 ms becomes "005". Without the zeros it would
  // read back as half a second.
  EXPECT_EQ(d[esDetails].GetStringValue(37520), u"005");
  // The stored digits are the decimals of a second, not a number of milliseconds: "5" means 0.5 s
  // or 500 ms, and "12" means 120 ms.
  d[esDetails].SetStringValue(37520, u"5");
  // Date-times count in days, so the tolerance of 1e-9 is about 0.09 ms, well below one
  // millisecond.
  EXPECT_NEAR(d.DateTime().FValue, rtl::EncodeDateTime(2021, 3, 4, 12, 0, 0, 500), 1e-9);
  d[esDetails].SetStringValue(37520, u"12");
  EXPECT_NEAR(d.DateTime().FValue, rtl::EncodeDateTime(2021, 3, 4, 12, 0, 0, 120), 1e-9);
  // An empty value removes the sub-second tag together with the date-time tag, so no stray
  // fraction is left behind.
  d.SetDateTime(TDateTimeTagValue());
  EXPECT_FALSE(d[esGeneral].Find(306));
  EXPECT_FALSE(d[esDetails].Find(37520));
}

TEST(ExifValues, FlashBits) {
  TExifData d;
  // 0x19 is binary 11001. Bit 0 says fired, bits 1 and 2 are 0 for no strobe detection, and bits 3
  // and 4 are 3 for auto mode. Bit 5, which would mean no flash function, is clear, so Present is
  // true.
  d.Flash().SetBitSet(0x19);
  EXPECT_TRUE(d.Flash().Fired());
  EXPECT_EQ(d.Flash().Mode(), efAuto);
  EXPECT_EQ(d.Flash().StrobeLight(), esNoDetectionFunction);
  EXPECT_TRUE(d.Flash().Present());

  TExifData e;
  e.Flash().SetFired(true);
  EXPECT_EQ(e[esDetails].GetWordValue(ttFlash, 0, 0), 1);
  e.Flash().SetStrobeLight(esDetected);
  e.Flash().SetMode(efCompulsorySuppression);
  // Each setter changes only its own bits: 1 for fired, 3 shifted left by 1 = 6 for detected
  // light, 2 shifted left by 3 = 0x10 for suppression, together 0x17.
  EXPECT_EQ(e.Flash().BitSet(), 1 | 6 | 0x10);
  // Assigning a null source clears the value instead of failing.
  e.Flash().Assign(nullptr);
  EXPECT_TRUE(e.Flash().MissingOrInvalid());
}

TEST(ExifValues, Versions) {
  TExifData d;
  auto* t = d[esDetails].Add(ttExifVersion, tdUndefined, 4);
  std::memcpy(t->DataBytes(), "0230", 4);
  // The four ASCII digits split into a two-digit major part, "02", and one digit each for minor
  // and release: "0230" reads as 2.30.
  EXPECT_EQ(d.ExifVersion().AsString(), u"2.30");
  TExifData e;
  auto* t2 = e[esDetails].Add(ttExifVersion, tdUndefined, 4);
  std::memcpy(t2->DataBytes(), "0231", 4);
  d.ExifVersion().Assign(&e.ExifVersion());
  // Assign copies from the other object's tag, and the release is the last digit of "0231".
  EXPECT_EQ(d.ExifVersion().Release(), 1);

  // The GPS version holds plain numbers in its four bytes, not ASCII digits. Bytes 2, 2, 0 give
  // "2.20", and the release is the third byte.
  auto* g = d[esGPS].Add(ttGPSVersionID, tdByte, 4);
  g->DataBytes()[0] = 2, g->DataBytes()[1] = 2;
  EXPECT_EQ(d.GPSVersion().AsString(), u"2.20");
  d.GPSVersion().SetRelease(3);
  EXPECT_EQ(g->DataBytes()[2], 3);

  d.InteropVersion().SetAsString(u"1.00");
  // The tag is undefined, so its text shows the stored bytes in hex: the ASCII digits "0100"
  // appear as 30 31 30 30.
  EXPECT_EQ(d[esInterop].Find(ttInteropVersion)->AsString(), u"30313030");
}

TEST(ExifValues, ResolutionText) {
  TExifData d;
  d.Resolution().SetX({72, 1});
  d.Resolution().SetY({72, 1});
  EXPECT_EQ(d.Resolution().ToString(), u"72 x 72");
  // Without a unit the text has no suffix; 2 stands for inches and 3 for centimetres, as in the
  // TIFF resolution unit.
  d.Resolution().SetUnits(2);
  EXPECT_EQ(d.Resolution().ToString(), u"72\" x 72\"");
  d.Resolution().SetUnits(3);
  EXPECT_EQ(d.Resolution().ToString(), u"72cm x 72cm");
}

TEST(ExifValues, ISOSpeedRatings) {
  TExifData d;
  d.ISOSpeedRatings().SetAsString(u"100,200");
  EXPECT_EQ(d[esDetails].Find(ttISOSpeedRatings)->DataType(), tdWord);
  EXPECT_EQ(d.ISOSpeedRatings().Count(), 2);
  try {
    // Assigning an item replaces an existing one and never appends, so index 2 fails when there
    // are two items. The try block is there because the test also checks the message; FAIL is
    // reached only when nothing was thrown.
    d.ISOSpeedRatings().SetItems(2, 400);
    FAIL();
  } catch (const rtl::EListError& e) {
    EXPECT_EQ(e.Message(), u"List index out of bounds (2)");
  }
  d.ISOSpeedRatings().SetItems(1, 400);
  EXPECT_EQ(d.ISOSpeedRatings().AsString(), u"100,400");
}

TEST(ExifValues, GPSCoordinates) {
  TExifData d;
  // Seconds of 0/0 are missing, so the text leaves them out instead of showing a zero.
  d.GPSLatitude().Assign(TTiffLongWordFraction(51, 1), TTiffLongWordFraction(30, 1), TTiffLongWordFraction(0, 0), ltNorth);
  EXPECT_EQ(d.GPSLatitude().AsString(), u"51,30N");
  d.GPSLatitude().Assign(51u, 30u, 15u, ltNorth);
  EXPECT_EQ(d.GPSLatitude().AsString(), u"51,30,15N");
  // The direction character is accepted in lower case but stored as the upper-case letter in GPS
  // tag 1.
  d.GPSLatitude().SetDirectionChar(u's');
  EXPECT_EQ(d[esGPS].GetStringValue(1), u"S");
  EXPECT_EQ(d.GPSLatitude().Direction(), ltSouth);
  d.GPSLongitude().Assign(0u, 7u, 39.5, lnWest);
  // Fractional seconds are stored as an exact ratio: 39.5 becomes 79/2.
  EXPECT_EQ(d.GPSLongitude().Seconds().AsString(), u"79/2");
  TExifData e;
  e.GPSLatitude().Assign(&d.GPSLatitude());
  // The copy takes the direction along with the three numbers, so the S set above appears here.
  EXPECT_EQ(e.GPSLatitude().AsString(), u"51,30,15S");
}

}  // namespace
