/*
 * Checks IPTC data in both directions: from raw datasets or a picture into TIPTCData, and from its
 * setters back into bytes or a picture. The fixture tests compare its reading with exiftool's and
 * let exiftool and exiv2 read what it saved. The stream tests use datasets built by hand, so that
 * exact bytes can be compared, and pass them through memory streams with LoadBytes and SaveBytes.
 * One test switches the process's time zone and restores it, so nothing else in the process may
 * depend on local time meanwhile.
 */
#include "pictures/Wrx.Exif.IPTC.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "tests/pictures/PicturesTestUtil.hpp"

namespace {

using namespace pictures;
using pictest::Bytes;
using pictest::Str;
using testsupport::U;

// Builds one dataset: the marker 0x1C, record, ID, a two-byte size with the high byte first, then
// the data. This short form holds at most 32767 bytes, because a set top bit in the size announces
// the extended form.
Bytes Dataset(uint8_t record, uint8_t id, const std::string& data) {
  Bytes b(5 + data.size());
  b[0] = 0x1C;
  b[1] = record;
  b[2] = id;
  b[3] = uint8_t(data.size() >> 8);
  b[4] = uint8_t(data.size());
  std::copy(data.begin(), data.end(), b.begin() + 5);
  return b;
}

void LoadBytes(TIPTCData& iptc, const Bytes& bytes) {
  rtl::TMemoryStream s;
  pictest::Fill(s, bytes);
  iptc.LoadFromStream(s);
}

// Returns the whole output, so a test can notice an unexpected extra dataset such as the UTF-8
// marker.
Bytes SaveBytes(TIPTCData& iptc) {
  rtl::TMemoryStream s;
  iptc.SaveToStream(s);
  return s.ToBytes();
}

// ---------------------------------------------------------------------------------------------
// Files written by exiftool.
class IPTCFixture : public testing::TestWithParam<const char*> {};

TEST_P(IPTCFixture, ReadsWhatExiftoolWrote) {
  const std::string path = testsupport::Fixture(std::string("pictures/") + GetParam());
  const std::string json = pictest::Output("exiftool -j -G1 -a -IPTC:all " + testsupport::Quote(path));
  // First makes sure that exiftool finds the expected values in the fixture, so a failure here
  // points to the fixture or the tool and not to the reader under test.
  ASSERT_NE(json.find("\"IPTC:City\": \"Zürich\""), std::string::npos) << json;
  ASSERT_NE(json.find("\"IPTC:Keywords\": [\"alpha\",\"Größe\"]"), std::string::npos) << json;
  ASSERT_NE(json.find("\"IPTC:TimeCreated\": \"23:30:00-01:30\""), std::string::npos) << json;

  TIPTCData iptc;
  ASSERT_TRUE(iptc.LoadFromGraphic(U(path)));
  EXPECT_TRUE(iptc.UTF8Encoded());
  EXPECT_EQ(iptc.City(), u"Zürich");
  EXPECT_EQ(iptc.ObjectName(), u"Fixture");
  EXPECT_EQ(iptc.Keywords(), (std::vector<rtl::String>{u"alpha", u"Größe"}));
  EXPECT_EQ(iptc.Urgency(), ipNormal);
  EXPECT_EQ(iptc.DateCreated().FValue, rtl::EncodeDate(2024, 5, 6));
  // This property gives the time as stored, without applying the offset; the next check applies
  // it: 23:30 at -01:30 is 01:00 on the following day.
  EXPECT_DOUBLE_EQ(iptc.DateTimeCreated().FValue, rtl::EncodeDateTime(2024, 5, 6, 23, 30, 0, 0));
  // Taking off the offset of minus 01:30 carries into the next day.
  EXPECT_DOUBLE_EQ(iptc.ApplicationSection()->GetDateTimeValue(55, 60, true).FValue,
                   rtl::EncodeDateTime(2024, 5, 7, 1, 0, 0, 0));
}

TEST_P(IPTCFixture, SavedValuesAreReadByExiftoolAndOtherMetadataStays) {
  testsupport::TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, std::string("pictures/") + GetParam());
  // Taken before the save, so the later comparison shows that writing IPTC left the XMP as it was.
  const std::string xmpBefore = pictest::Output("exiftool -j -G1 -a -XMP:all " + testsupport::Quote(path));
  TIPTCData iptc;
  ASSERT_TRUE(iptc.LoadFromGraphic(U(path)));
  iptc.SetKeywords({u"new", u"Äpfel"});
  iptc.SetCity(u"Genève");
  // The last three arguments give the offset explicitly, here +02:00, so the result does not
  // depend on the machine's time zone.
  iptc.SetDateTimeCreated(rtl::EncodeDateTime(2023, 1, 2, 3, 4, 5, 0), true, 2, 0);
  iptc.SaveToGraphic(U(path));

  const std::string json = pictest::Output("exiftool -j -G1 -a -IPTC:all " + testsupport::Quote(path));
  EXPECT_NE(json.find("\"IPTC:Keywords\": [\"new\",\"Äpfel\"]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"IPTC:City\": \"Genève\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"IPTC:TimeCreated\": \"03:04:05+02:00\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"IPTC:ObjectName\": \"Fixture\""), std::string::npos) << json;
  EXPECT_EQ(pictest::Output("exiftool -j -G1 -a -XMP:all " + testsupport::Quote(path)), xmpBefore);
  // A second, independent reader guards against output that only exiftool tolerates.
  const std::string exiv2 = pictest::Output("exiv2 -pi " + testsupport::Quote(path));
  EXPECT_NE(exiv2.find("Iptc.Application2.City"), std::string::npos) << exiv2;
  EXPECT_NE(exiv2.find("Genève"), std::string::npos) << exiv2;

  TIPTCData again;
  ASSERT_TRUE(again.LoadFromGraphic(U(path)));
  EXPECT_EQ(again.Keywords(), (std::vector<rtl::String>{u"new", u"Äpfel"}));
}

INSTANTIATE_TEST_SUITE_P(Formats, IPTCFixture, testing::Values("meta.jpg", "meta.psd", "meta-be.tif"),
                         [](const auto& info) {
                           // Test names may not contain dots or hyphens, so "meta-be.tif" becomes
                           // "meta_be_tif". The cast in the loop matters because isalnum is
                           // undefined for negative char values.
                           std::string n = info.param;
                           for (auto& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(IPTCPictures, PngIsNotAPictureForIPTC) {
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
  rtl::TMemoryStream s;
  pictest::Fill(s, png);
  TIPTCData iptc;
  // A value is set first so that the check for emptiness shows that a failed load also discards
  // what the object held before.
  iptc.SetCity(u"x");
  EXPECT_FALSE(iptc.LoadFromGraphic(s));
  EXPECT_TRUE(iptc.Empty());
}

TEST(IPTCPictures, EmptyDataLeavesAJpegWithoutApp13Unchanged) {
  rtl::TMemoryStream s;
  const Bytes original = pictest::FixtureBytes("plain.jpg");
  pictest::Fill(s, original);
  TBytesPersist graphic(original);
  TIPTCData iptc;
  // With nothing to store and no APP13 present, the save must not add an empty segment; the file
  // stays the same byte for byte.
  iptc.SaveToGraphic(graphic);
  EXPECT_EQ(graphic.Bytes, original);
}

TEST(IPTCPictures, NewApp13GoesBeforeTheFirstSegmentThatIsNoApp0OrApp1) {
  // The start marker takes 2 bytes, and APP0 and APP1 take 2 + 4 bytes each, so the new segment is
  // expected at offset 2 + 6 + 6 = 14.
  const Bytes jpeg = pictest::Cat({{0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 'J', 'F', 0xFF, 0xE1, 0, 4, 'X', 'Y'},
                                   {0xFF, 0xDB, 0, 4, 1, 2, 0xFF, 0xD9}});
  TBytesPersist graphic(jpeg);
  TIPTCData iptc;
  iptc.SetCity(u"C");
  iptc.SaveToGraphic(graphic);
  const Bytes& out = graphic.Bytes;
  // Ends the test here if nothing was inserted, before the comparisons below index into the
  // output.
  ASSERT_GT(out.size(), jpeg.size());
  EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.begin() + 14, out.begin()));
  EXPECT_EQ(out[14], 0xFF);
  // FF ED is the APP13 marker.
  EXPECT_EQ(out[15], 0xED);
  // The rest is compared from the end of the output, which avoids having to know the size of the
  // inserted segment.
  EXPECT_TRUE(std::equal(jpeg.begin() + 14, jpeg.end(), out.end() - (jpeg.size() - 14)));
  TIPTCData back;
  rtl::TMemoryStream s;
  pictest::Fill(s, out);
  ASSERT_TRUE(back.LoadFromGraphic(s));
  EXPECT_EQ(back.City(), u"C");
}

// ---------------------------------------------------------------------------------------------
// The stream form.
TEST(IPTCStream, LargeDatasetUsesTheFourByteSizeAndBadSizeWordsEndReading) {
  TIPTCData iptc;
  // Turns off the UTF-8 marker dataset, which would otherwise come before the large one and upset
  // the exact size and the header bytes.
  iptc.SetUTF8Encoded(false);
  // 40000 is above the 32767 that the short size can hold, so the extended form is needed.
  iptc.ApplicationSection()->Add(202)->UpdateData(40000, rtl::Bytes(40000, 7).data());
  const Bytes out = SaveBytes(iptc);
  ASSERT_EQ(out.size(), 9u + 40000u);
  // The size word FF FC is -4 as a signed number and says that a four-byte size follows; 00 00 9C
  // 40 is 40000. The header is thus 5 + 4 = 9 bytes long.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 9), (Bytes{0x1C, 2, 202, 0xFF, 0xFC, 0, 0, 0x9C, 0x40}));

  TIPTCData back;
  LoadBytes(back, out);
  EXPECT_EQ(back.ApplicationSection()->Tags(0)->DataSize(), 40000);

  // The second dataset has the size word 80 04, which the reader does not accept, so reading stops
  // there and keeps the dataset before it. The count of 1 also shows that loading replaces the
  // earlier content.
  LoadBytes(back, pictest::Cat({Dataset(2, 5, "a"), {0x1C, 2, 25, 0x80, 0x04, 0, 0, 0, 1, 'x'}}));
  EXPECT_EQ(back.ApplicationSection()->Count(), 1);
}

TEST(IPTCStream, Utf8MarkerSetsTheEncodingAndIsWrittenOrDropped) {
  TIPTCData iptc;
  // Dataset 1:90 with the bytes ESC % G declares UTF-8, so the two bytes C3 BC are read as one
  // letter.
  LoadBytes(iptc, pictest::Cat({Dataset(1, 90, "\x1B%G"), Dataset(2, 90, "Z\xC3\xBCrich")}));
  EXPECT_TRUE(iptc.UTF8Encoded());
  EXPECT_EQ(iptc.City(), u"Zürich");
  iptc.SetUTF8Encoded(false);  // texts are stored again in the ANSI code page
  const Bytes ansi = SaveBytes(iptc);
  // The marker is gone and the letter now takes the single byte FC; the output is the city dataset
  // and nothing else.
  EXPECT_EQ(ansi, Dataset(2, 90, "Z\xFCrich"));
  TIPTCData plain;
  LoadBytes(plain, ansi);
  EXPECT_FALSE(plain.UTF8Encoded());
  EXPECT_EQ(plain.City(), u"Zürich");
}

TEST(IPTCStream, PriorityAndActionValues) {
  // A priority must be exactly one digit. A letter, two digits or a NUL count as missing; the NUL
  // case needs the counted constructor, because a literal would give an empty string.
  struct {
    std::string stored;
    TIPTCPriority expected;
  } cases[] = {{"5", ipNormal}, {"1", ipHighest}, {"9", ipUserDefined}, {"0", ipReserved},
               {"Z", ipTagMissing}, {"55", ipTagMissing}, {std::string(1, '\0'), ipTagMissing}};
  for (const auto& c : cases) {
    TIPTCData iptc;
    LoadBytes(iptc, Dataset(2, 10, c.stored));
    EXPECT_EQ(iptc.Urgency(), c.expected) << c.stored;
  }
  TIPTCData iptc;
  iptc.SetUrgency(ipHigh);
  EXPECT_EQ(iptc.ApplicationSection()->GetStringValue(10), u"3");
  iptc.SetActionAdvised(iaObjectAppend);
  // The action is stored with two digits, while the urgency above takes one.
  EXPECT_EQ(iptc.ApplicationSection()->GetStringValue(42), u"03");
  EXPECT_EQ(iptc.ActionAdvised(), iaObjectAppend);
  iptc.SetModelVersion(TWordTagValue(4));
  EXPECT_EQ(iptc.EnvelopeSection()->Tags(0)->AsString(), u"4");
  // The model version is a number in binary form, so its text has to convert; other text throws
  // instead of being stored.
  EXPECT_THROW(iptc.EnvelopeSection()->Tags(0)->SetAsString(u"four"), rtl::EConvertError);
}

TEST(IPTCSection, OrderingFindAndSort) {
  TIPTCData iptc;
  auto* s = iptc.ApplicationSection();
  s->Add(25)->WriteString(u"a");
  s->Add(25)->WriteString(u"b");
  TIPTCTag* added = s->Add(25);
  // Add puts a new tag before existing ones with the same ID, so adding repeated values one by one
  // reverses their order.
  EXPECT_EQ(added->Index(), 0);  // before both earlier keywords

  TIPTCData loaded;
  // The IDs come in descending order, 20 then 5. Find must therefore not stop at the first larger
  // ID, as it could in a sorted section.
  LoadBytes(loaded, pictest::Cat({Dataset(2, 20, "x"), Dataset(2, 5, "n")}));
  auto* l = loaded.ApplicationSection();
  EXPECT_FALSE(l->DefinitelySorted());
  TIPTCTag* tag;
  EXPECT_TRUE(l->Find(5, tag));

  TIPTCData unsorted;
  LoadBytes(unsorted, pictest::Cat({Dataset(2, 120, "c"), Dataset(2, 5, "n"), Dataset(2, 25, "k")}));
  auto* u = unsorted.ApplicationSection();
  u->Sort();
  EXPECT_EQ(u->Tags(0)->ID(), 5);
  EXPECT_EQ(u->Tags(1)->ID(), 25);
  EXPECT_EQ(u->Tags(2)->ID(), 120);
  EXPECT_TRUE(u->Find(25, tag));
  // Sorting changes the order in which the datasets are written, so it counts as a modification
  // even though no value changed.
  EXPECT_TRUE(u->Modified());
}

TEST(IPTCSection, RepeatablePairsAndLists) {
  TIPTCData iptc;
  rtl::TStringList pairs;
  pairs.Add(u"Ann=Photographer");
  // An entry with nothing after the equals sign must come back in the same form, so the name
  // survives without its title.
  pairs.Add(u"Bob=");
  iptc.SetBylineValues(pairs);
  EXPECT_EQ(iptc.Bylines(), (std::vector<rtl::String>{u"Ann", u"Bob"}));
  rtl::TStringList back;
  iptc.GetBylineValues(back);
  EXPECT_EQ(back.Items(), (std::vector<rtl::String>{u"Ann=Photographer", u"Bob="}));
  // Setting an empty text removes the dataset instead of storing one of zero length.
  iptc.SetCity(u"");
  EXPECT_FALSE(iptc.ApplicationSection()->TagExists(90));
}

TEST(IPTCDates, DateTimesKeepTheirOffsetAndCarryAcrossMidnight) {
  TIPTCData iptc;
  auto* s = iptc.ApplicationSection();
  s->SetStringValue(55, u"20240506");
  s->SetStringValue(60, u"235959-0130");
  // The offset is taken off to get UTC: 23:59:59 minus -01:30 is 01:29:59 on the next day. With
  // false, the stored local time comes back unchanged.
  EXPECT_DOUBLE_EQ(s->GetDateTimeValue(55, 60, true).FValue, rtl::EncodeDateTime(2024, 5, 7, 1, 29, 59, 0));
  EXPECT_DOUBLE_EQ(s->GetDateTimeValue(55, 60, false).FValue, rtl::EncodeDateTime(2024, 5, 6, 23, 59, 59, 0));
  s->SetStringValue(60, u"001000+0200");
  // A positive offset carries the other way: 00:10 minus 02:00 is 22:10 on the day before.
  EXPECT_DOUBLE_EQ(s->GetDateTimeValue(55, 60, true).FValue, rtl::EncodeDateTime(2024, 5, 5, 22, 10, 0, 0));
  // The time cannot be read, so only the date remains and the offset is not applied; otherwise the
  // result would slip to the day before.
  s->SetStringValue(60, u"2510xx+0200");
  EXPECT_DOUBLE_EQ(s->GetDateTimeValue(55, 60, true).FValue, rtl::EncodeDate(2024, 5, 6));
}

TEST(IPTCDates, TheLocalOffsetIsThatOfTheValuesOwnDate) {
  const char* old = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer from getenv; afterwards the
  // pointer serves only to tell whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  TIPTCData iptc;
  // Without an explicit offset the local one is used, and it must be the one in force on the given
  // date: New York is at -05:00 in January and at -04:00 in July, whatever today's date is.
  iptc.SetDateTimeCreated(rtl::EncodeDateTime(2024, 1, 15, 12, 0, 0, 0));
  const rtl::String winter = iptc.ApplicationSection()->GetStringValue(60);
  iptc.SetDateTimeCreated(rtl::EncodeDateTime(2024, 7, 15, 12, 0, 0, 0));
  const rtl::String summer = iptc.ApplicationSection()->GetStringValue(60);
  // A variable that was not set before is removed again, since an empty TZ is not the same as
  // none. tzset then makes the C library take up the change.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  EXPECT_EQ(winter, u"120000-0500");
  EXPECT_EQ(summer, u"120000-0400");
}

TEST(IPTCLazy, PendingBlockIsParsedOnFirstAccessAndWrittenUnchangedOtherwise) {
  const Bytes data = pictest::Cat({Dataset(2, 5, "n"), Dataset(2, 90, "c")});
  TBytesPersist source(data);
  auto block = std::make_shared<TMetadataBlock>(&source);
  TIPTCData iptc;
  iptc.SetDataToLazyLoad(block);
  EXPECT_FALSE(iptc.Empty());
  // This must come before City is read: the save passes the pending bytes through without parsing,
  // while the first access to a value parses the block and lets go of it.
  EXPECT_EQ(SaveBytes(iptc), data);
  EXPECT_EQ(iptc.City(), u"c");
  EXPECT_EQ(iptc.DataToLazyLoad(), nullptr);
}

}  // namespace

namespace {

TEST(IPTCPictures, OnlyTheFirstPhotoshopSegmentGetsTheNewIPTC) {
  // Builds a Photoshop segment with two resource blocks: the IPTC under type 1028 and a second one
  // of the given type, which marks the segment it came from.
  auto app13 = [](const Bytes& iptc, uint16_t otherType) {
    std::vector<IAdobeResBlockPtr> blocks;
    TBytesPersist other(rtl::Bytes{1, 2, 3, 4});
    TBytesPersist data(iptc);
    blocks.push_back(CreateAdobeBlock(1028, &data));
    blocks.push_back(CreateAdobeBlock(otherType, &other));
    rtl::TMemoryStream s;
    WriteJPEGSegment(s, *CreateAdobeApp13Segment(blocks));
    return s.ToBytes();
  };
  const Bytes jpeg = pictest::Cat({{0xFF, 0xD8}, app13(Dataset(2, 90, "old1"), 1000), app13(Dataset(2, 90, "old2"), 1001),
                                   {0xFF, 0xDB, 0, 4, 1, 2, 0xFF, 0xD9}});
  TBytesPersist graphic(jpeg);
  TIPTCData iptc;
  iptc.SetCity(u"new");
  iptc.SaveToGraphic(graphic);

  rtl::TMemoryStream out;
  pictest::Fill(out, graphic.Bytes);
  // Walks only the APP13 segments and lists the block types in each, so both the number of
  // segments and their contents can be compared.
  auto parser = JPEGHeader(&out, JPEGMarkers({jm::APP13}));
  std::vector<std::vector<uint16_t>> types;
  while (parser->MoveNext()) {
    types.emplace_back();
    auto blocks = parser->Current()->GetEnumerator();
    while (blocks->MoveNext()) types.back().push_back(blocks->Current()->TypeID());
  }
  // The first segment keeps its 1028 block, now with the new data. The second loses its outdated
  // one but keeps the unrelated 1001, so no old IPTC is left for a reader to find.
  EXPECT_EQ(types, (std::vector<std::vector<uint16_t>>{{1028, 1000}, {1001}}));
  TIPTCData back;
  // The parser above has moved the stream, so it is rewound before the picture is loaded from it.
  out.SetPosition(0);
  ASSERT_TRUE(back.LoadFromGraphic(out));
  EXPECT_EQ(back.City(), u"new");
}

}  // namespace
