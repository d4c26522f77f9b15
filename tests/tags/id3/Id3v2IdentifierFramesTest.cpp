// Unique file identifiers (UFID), ownership (OWNE), audio encryption (AENC), album colours.
#include <gtest/gtest.h>

#include "platform/rtl/DateUtils.hpp"
#include "tests/tags/id3/Id3v2FramesTestHelpers.hpp"

using namespace tags::id3;
using namespace id3v2test;

// Each row runs on a frame created as UFID, the OWNE, AENC and colour rows too, so the index
// overloads must write by position whatever identifier the frame carries.
TEST(Id3v2IdentifierFrames, SettersWriteTheirLayouts) {
  // Characters beyond one byte are narrowed differently by field: in UFID U+0142 keeps its low
  // byte 0x42, while in the OWNE price U+20AC becomes 0x80, its Windows-1252 byte, not 0xAC. AENC
  // numbers are stored high byte first, album colours low byte first.
  ExpectSetterBytes(
      {
          {"UFID", [](TID3v2Tag& t) { return t.SetUFID(0, u"own", u"A\u0142"); }, {'o', 'w', 'n', 0, 'A', 0x42}},
          {"OWNE text date",
           [](TID3v2Tag& t) { return t.SetOWNE(0, u"\u20ac1", u"20190305", u"S"); },
           Cat({Bytes{1, 0x80, '1', 0}, Str("20190305"), Marked(u"S")})},
          {"OWNE date",
           [](TID3v2Tag& t) { return t.SetOWNE(0, u"1", rtl::EncodeDate(2019, 3, 5), u""); },
           Cat({Bytes{1, '1', 0}, Str("20190305"), Marked(u"")})},
          // The date field is always eight bytes so that the seller stays where readers look.
          {"OWNE short date text", [](TID3v2Tag& t) { return t.SetOWNE(0, u"1", u"2019", u"S"); },
           Cat({Bytes{1, '1', 0}, Str("2019"), Z(4), Marked(u"S")})},
          {"OWNE long date text", [](TID3v2Tag& t) { return t.SetOWNE(0, u"1", u"2019030599", u"S"); },
           Cat({Bytes{1, '1', 0}, Str("20190305"), Marked(u"S")})},
          {"OWNE year below 1000", [](TID3v2Tag& t) { return t.SetOWNE(0, u"", rtl::EncodeDate(999, 12, 1), u""); },
           Cat({Bytes{1, 0}, Str("09991201"), Marked(u"")})},
          {"AENC", [](TID3v2Tag& t) { return t.SetAENC(0, u"o", 1, 2, Bytes{0xAA}); }, {'o', 0, 0, 1, 0, 2, 0xAA}},
          {"album colours", [](TID3v2Tag& t) { return t.SetAlbumColors(0, 0x11223344, 0xAABBCCDD); },
           {0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA}},
      },
      "UFID");
}

TEST(Id3v2IdentifierFrames, UniqueFileIdentifiers) {
  TID3v2Tag tag;
  SetFrames(tag, {{"UFID", {'o', 0, 'A', 0, 'B'}}, {"UFID", {'O', 'w', 'n', 0}}, {"UFID", {}}});
  String owner;
  // The text form drops the zero inside the identifier, so A, 0, B reads as "AB"; the byte form
  // below keeps all three bytes.
  EXPECT_EQ(tag.GetUFID(0, owner), u"AB");
  EXPECT_EQ(owner, u"o");
  rtl::Bytes id;
  tag.GetUFIDBytes(0, owner, id);
  EXPECT_EQ(id, (Bytes{'A', 0, 'B'}));
  // The empty frame must also clear owner, which still holds "o" from frame 0.
  EXPECT_EQ(tag.GetUFID(2, owner), u"");
  EXPECT_EQ(owner, u"");
  EXPECT_EQ(tag.GetUFID(u"UFID", owner), u"AB");
  EXPECT_EQ(tag.GetUFID(u"XXXX", owner), u"");

  String identifier = u"old";
  // Owners match without regard to case: "OWN" finds "Own" in frame 1, whose empty identifier
  // replaces "old".
  EXPECT_EQ(tag.FindUFIDByOwnerIdentifier(u"OWN", identifier), 1);
  EXPECT_EQ(identifier, u"");
  EXPECT_EQ(tag.FindUFIDByOwnerIdentifier(u"O", identifier), 0);
  EXPECT_EQ(identifier, u"AB");
  EXPECT_EQ(tag.FindUFIDByOwnerIdentifier(u"none", identifier), -1);
  EXPECT_EQ(identifier, u"");
  // A matching owner is rewritten in place, taking the new spelling "own". An unknown owner gets a
  // new frame at the end, index 3, and the empty frame 2 is not reused.
  EXPECT_TRUE(tag.SetUFIDByOwnerIdentifier(u"own", u"id1"));
  EXPECT_TRUE(tag.SetUFIDByOwnerIdentifier(u"new", u"id2"));
  ASSERT_EQ(tag.FrameCount(), 4);
  EXPECT_EQ(tag.GetUFID(1, owner), u"id1");
  EXPECT_EQ(owner, u"own");
  EXPECT_EQ(tag.GetUFID(3, owner), u"id2");
}

TEST(Id3v2IdentifierFrames, Ownership) {
  // The first content byte selects the seller's encoding, 1 for UTF-16 and 0 for Latin-1; the
  // price stays single-byte in both. Date parts that cannot be read fall back separately: "2019"
  // gives 1 January 2019, and "abcdefgh" gives 1 January 2000.
  const struct {
    const char* name;
    Bytes content;
    std::u16string price, date, seller;
    rtl::TDateTime decoded;
  } cases[] = {
      {"written by us", Cat({Bytes{1}, Str("EUR1"), Z(), Str("20190305"), Marked(u"S\u00fc")}), u"EUR1", u"20190305",
       u"S\u00fc", rtl::EncodeDate(2019, 3, 5)},
      {"latin-1 seller", Cat({Bytes{0}, Str("1"), Z(), Str("20001231"), Str("Shop")}), u"1", u"20001231", u"Shop",
       rtl::EncodeDate(2000, 12, 31)},
      {"date not digits", Cat({Bytes{0}, Str("1"), Z(), Str("abcdefgh")}), u"1", u"abcdefgh", u"",
       rtl::EncodeDate(2000, 1, 1)},
      {"date cut short", Cat({Bytes{0}, Str("1"), Z(), Str("2019")}), u"1", std::u16string(u"2019") + std::u16string(4, 0),
       u"", rtl::EncodeDate(2019, 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TID3v2Tag tag;
    SetFrames(tag, {{"OWNE", c.content}});
    String price, date, seller;
    EXPECT_TRUE(tag.GetOWNE(0, price, date, seller));
    EXPECT_EQ(price, c.price);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(seller, c.seller);
    // Starts at a value no row expects, so a call that leaves it untouched fails the comparison.
    rtl::TDateTime when = -1;
    EXPECT_TRUE(tag.GetOWNE(u"OWNE", price, when, seller));
    EXPECT_EQ(when, c.decoded);
  }
  TID3v2Tag tag;
  String price = u"p", date = u"d", seller = u"s";
  rtl::TDateTime when = 5;
  // With no frame to read, both overloads return false and still reset their outputs: the strings
  // to empty, the date to 0.
  EXPECT_FALSE(tag.GetOWNE(u"OWNE", price, date, seller));
  EXPECT_EQ(price + date + seller, u"");
  EXPECT_FALSE(tag.GetOWNE(0, price, when, seller));
  EXPECT_EQ(when, 0);
  // Setting by identifier creates the missing frame, which is then read back as index 0.
  EXPECT_TRUE(tag.SetOWNE(u"OWNE", u"1", rtl::EncodeDate(2019, 3, 5), u"S"));
  EXPECT_TRUE(tag.GetOWNE(0, price, when, seller));
  EXPECT_EQ(when, rtl::EncodeDate(2019, 3, 5));
}

TEST(Id3v2IdentifierFrames, AudioEncryptionAndColours) {
  TID3v2Tag tag;
  SetFrames(tag, {{"AENC", {'o', 0, 0x01, 0x02, 0x03, 0x04, 9, 8}}, {"AENC", {'o', 0, 0x01}}, {"XCOL", {1, 0, 0, 0, 2}}});
  String owner;
  uint16_t start = 9, length = 9;
  rtl::Bytes info;
  tag.GetAENC(0, owner, start, length, info);
  EXPECT_EQ(owner, u"o");
  EXPECT_EQ(start, 0x0102);
  EXPECT_EQ(length, 0x0304);
  EXPECT_EQ(info, (Bytes{9, 8}));
  tag.GetAENC(1, owner, start, length, info);
  // Only the high byte of the start is present, so 0x01 reads as 0x0100 and the absent length as
  // 0.
  EXPECT_EQ(start, 0x0100);
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(info.empty());
  tag.GetAENC(u"ZZZZ", owner, start, length, info);
  EXPECT_EQ(owner, u"");

  uint32_t title = 7, text = 7;
  EXPECT_TRUE(tag.GetAlbumColors(u"XCOL", title, text));
  EXPECT_EQ(title, 1u);
  // The second colour has just its low byte, 2; the three missing bytes count as zero.
  EXPECT_EQ(text, 2u);
  title = text = 7;
  EXPECT_FALSE(tag.GetAlbumColors(u"YCOL", title, text));
  // Unlike GetOWNE, a failed colour read leaves the title as it was.
  EXPECT_EQ(title, 7u);
  // The failed read added no frame, so the setter's new YCOL lands at index 3.
  EXPECT_EQ(tag.FrameCount(), 3);
  EXPECT_TRUE(tag.SetAlbumColors(u"YCOL", 3, 4));
  EXPECT_TRUE(tag.GetAlbumColors(3, title, text));
  EXPECT_EQ(text, 4u);
}
