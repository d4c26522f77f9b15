// The Xtra atom: typed values, date conversion, the atom's layout and its loading.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Mp4TestSupport.hpp"

using namespace rtl;
using namespace tags::formats;
using namespace mp4test;
using testsupport::Fixture;
using testsupport::U;

namespace {

// Runs a test with the local time zone at UTC.
class Mp4XtraUtc : public testing::Test {
protected:
  // The old value is copied into a string because the pointer from getenv may become invalid once
  // setenv changes the variable. tzset makes the C library take over the new zone.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    FOld = tz ? tz : "";
    FHad = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Restores the variable, or removes it if it did not exist before, so that later tests in this
  // process see the original zone.
  void TearDown() override {
    if (FHad) setenv("TZ", FOld.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

private:
  std::string FOld;
  // Tells an unset TZ from one set to an empty string, which FOld alone cannot do.
  bool FHad = false;
};

Bytes Value(TMP4Xtra& x) { return x.Data.ToBytes(); }

// The fixed part takes 18 bytes: entry size, name length, count and value size at 4 each, and the
// type at 2. The value size counts itself and the type, hence the + 6. A valueSize other than 0
// replaces the computed one to build damaged entries, while the entry size stays correct.
Bytes XtraEntry(const std::string& name, uint16_t type, const Bytes& value, uint32_t valueSize = 0) {
  return Cat({BE32(static_cast<uint32_t>(name.size() + value.size() + 18)), BE32(static_cast<uint32_t>(name.size())),
              Text(name), BE32(1), BE32(valueSize ? valueSize : static_cast<uint32_t>(value.size() + 6)), BE16(type),
              value});
}

// Builds a file whose udta holds the Xtra atom on either side of the meta. The meta always has a
// title, so tests can check that the normal items load whatever happens to the Xtra atom.
Bytes WithXtra(const Bytes& xtra, bool beforeMeta) {
  const Bytes meta = Atom("meta", Cat({Zeros(4), Atom("ilst", TextItem("\xA9nam", "Abc"))}));
  return Cat({Ftyp(), Atom("moov", Atom("udta", beforeMeta ? Cat({xtra, meta}) : Cat({meta, xtra})))});
}

}  // namespace

// The sizes add up from the inside: 6 bytes of UTF-16 text give a value size of 6 + 6 = 0x0C, the
// entry takes 18 + 9 + 6 = 33 = 0x21, and the atom 33 + 8 = 0x29. The text is little-endian and
// has no terminating zero.
TEST(Mp4Xtra, TextEntryLayout) {
  TMP4Tag tag;
  EXPECT_TRUE(tag.SetTextXtra(u"WM/Writer", u"Abc"));
  TMemoryStream s;
  EXPECT_TRUE(tag.CreateXtraAtomStream(s));
  const Bytes expected = Cat({BE32(0x29), Text("Xtra"), BE32(0x21), BE32(9), Text("WM/Writer"), BE32(1), BE32(0x0C),
                              BE16(8), Bytes{0x41, 0, 0x62, 0, 0x63, 0}});
  EXPECT_EQ(s.ToBytes(), expected);
}

// An integer is stored as type 19 in 8 little-endian bytes, so 99 becomes 63 followed by seven
// zeros. The lookup uses another spelling of the name to show that case does not matter.
TEST(Mp4Xtra, IntegersAndOpaqueValues) {
  TMP4Tag tag;
  tag.SetIntegerXtra(u"WM/SharedUserRating", 99);
  TMP4Xtra* x = tag.FindAtomXtra(u"wm/shareduserrating");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->PropType, 19);
  EXPECT_EQ(Value(*x), (Bytes{0x63, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(x->GetAsText(), u"99");
  const Bytes ff = {0xFF, 0xFF, 0xFF, 0xFF};
  x->Data.Clear();
  // A value of only 4 bytes is read as an unsigned number. Sign extension would give -1 here.
  x->Data.WriteBuffer(ff.data(), 4);
  EXPECT_EQ(x->GetAsText(), u"4294967295");
  // A type without a text form of its own is described by its length instead.
  x->PropType = 11;
  x->Data.SetSize(2);
  EXPECT_EQ(x->GetAsText(), u"2 bytes");
}

TEST(Mp4Xtra, GuidsKeepTheirMemoryLayout) {
  TMP4Tag tag;
  const TGUID g = TGUID::Parse(u"{D1607DBC-E25B-4EB9-9640-F7FE5B0EF6A4}");
  tag.SetGUIDXtra(u"WM/MediaClassPrimaryID", g);
  TMP4Xtra* x = tag.FindAtomXtra(u"WM/MediaClassPrimaryID");
  // The first group of the GUID is a 32-bit number in little-endian order, so D1607DBC starts with
  // its last byte, BC.
  EXPECT_EQ(Value(*x)[0], 0xBC);
  EXPECT_EQ(x->GetAsText(), u"{D1607DBC-E25B-4EB9-9640-F7FE5B0EF6A4}");
}

// A calendar time and its count of 100-nanosecond steps since the start of 1601. One day is 86400
// * 10^7 = 864000000000 steps, which is the value listed for 2 January 1601.
struct DateCase {
  int y, mo, d, h, mi, s;
  uint64_t ticks;
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << c.y << "-" << c.mo << "-" << c.d; }

// Combines the UTC fixture with the parameters, since the expected counts only hold when local
// time is UTC.
class Mp4XtraDates : public Mp4XtraUtc, public testing::WithParamInterface<DateCase> {};

// Checks the stored count against the table and then converts it back. The dates include 1900 and
// 2100, which are no leap years, and 2000 and 2400, which are.
TEST_P(Mp4XtraDates, OneFixedDayOffsetBothWays) {
  const DateCase& c = GetParam();
  TMP4Tag tag;
  const TDateTime dt = EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, 0);
  ASSERT_TRUE(tag.SetFileTimeXtra(u"WM/EncodingTime", dt));
  TMP4Xtra* x = tag.FindAtomXtra(u"WM/EncodingTime");
  EXPECT_EQ(x->PropType, 21);
  const Bytes v = Value(*x);
  ASSERT_EQ(v.size(), 8u);
  uint64_t ticks = 0;
  // Starts at the last byte because the value is little-endian, so the highest byte is shifted in
  // first.
  for (int i = 7; i >= 0; --i) ticks = ticks << 8 | v[static_cast<size_t>(i)];
  EXPECT_EQ(ticks, c.ticks);
  TDateTime back = 0;
  EXPECT_TRUE(tag.GetFileTimeXtra(u"WM/EncodingTime", back));
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(back, y, mo, d, h, mi, s, ms);
  EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s}), (std::vector<int>{c.y, c.mo, c.d, c.h, c.mi, c.s}));
}

// Expected tick counts from Python's datetime, an independent calendar.
INSTANTIATE_TEST_SUITE_P(Dates, Mp4XtraDates,
                         testing::Values(DateCase{2018, 6, 15, 12, 0, 0, 131735376000000000ull},
                                         DateCase{1601, 1, 2, 0, 0, 0, 864000000000ull},
                                         DateCase{1850, 3, 1, 6, 30, 0, 78627690000000000ull},
                                         DateCase{1900, 3, 1, 0, 0, 0, 94405824000000000ull},
                                         DateCase{2000, 2, 29, 0, 0, 0, 125962560000000000ull},
                                         DateCase{2100, 3, 2, 0, 0, 0, 157521024000000000ull},
                                         DateCase{2400, 2, 29, 23, 59, 59, 252191231990000000ull}),
                         [](const auto& info) {
                           // The longest of these names, such as D2018_06_15_T120000, has 19
                           // characters and fits the buffer with its terminating zero.
                           char name[32];
                           const auto& c = info.param;
                           std::snprintf(name, sizeof name, "D%04d_%02d_%02d_T%02d%02d%02d", c.y, c.mo, c.d, c.h, c.mi, c.s);
                           return std::string(name);
                         });

// An empty name or an empty text adds nothing. Setting a name that exists replaces its value
// instead of adding a second entry, and names match without regard to case.
TEST(Mp4Xtra, ListOperations) {
  TMP4Tag tag;
  EXPECT_FALSE(tag.SetTextXtra(u"WM/Writer", u""));
  EXPECT_FALSE(tag.SetTextXtra(u"", u"x"));
  tag.SetTextXtra(u"WM/Writer", u"A");
  tag.SetTextXtra(u"WM/Writer", u"B");
  EXPECT_EQ(tag.Xtras.size(), 1u);
  EXPECT_EQ(tag.GetTextXtra(u"wm/writer"), u"B");
  EXPECT_EQ(tag.FindAtomXtra(u"WM/Writer")->GetIndex(), 0);
  tag.SetFileTimeXtra(u"WM/EncodingTime", 40000.5);
  EXPECT_EQ(tag.Xtras.size(), 2u);
  // A date of 0 means removal: the call succeeds and the entry is gone afterwards.
  EXPECT_TRUE(tag.SetFileTimeXtra(u"WM/EncodingTime", 0));
  EXPECT_EQ(tag.FindAtomXtraIndex(u"WM/EncodingTime"), -1);
  // An index past the end of the list is refused and leaves the remaining entry alone.
  EXPECT_FALSE(tag.DeleteXtra(5));
  EXPECT_TRUE(tag.DeleteXtra(u"WM/WRITER"));
  EXPECT_TRUE(tag.Xtras.empty());
}

// One item has a name but no value, the other has neither. With nothing to store, the function
// returns false and writes not even an empty atom header.
TEST(Mp4Xtra, ItemsWithoutValueAreLeftOut) {
  TMP4Tag tag;
  tag.AddXtra(u"WM/Empty")->PropType = 8;
  tag.AddXtra(u"");
  TMemoryStream s;
  EXPECT_FALSE(tag.CreateXtraAtomStream(s));
  EXPECT_EQ(s.Size(), 0);
}

TEST_F(Mp4XtraUtc, FixtureValues) {
  TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("mp4/xtra.m4a"))), 1);  // an empty ilst: no items
  ASSERT_EQ(tag.Xtras.size(), 4u);
  EXPECT_EQ(tag.GetTextXtra(u"WM/Writer"), u"Writer Name");
  EXPECT_EQ(tag.GetTextXtra(u"WM/SharedUserRating"), u"50");
  EXPECT_EQ(tag.GetTextXtra(u"WM/EncodingTime"), u"2018-06-15 12:00:00");
  EXPECT_EQ(tag.GetTextXtra(u"WM/MediaClassPrimaryID"), u"{D1607DBC-E25B-4EB9-9640-F7FE5B0EF6A4}");
  // The rating has no item in the ilst, so it comes from the Xtra value 50, converted to 128 on
  // the scale of the common field. The writer is found the same way.
  EXPECT_EQ(tag.GetCommon(u"RATING", u"com.apple.iTunes"), u"128");
  EXPECT_EQ(tag.GetCommon(u"WRITTEN_BY", u"com.apple.iTunes"), u"Writer Name");
}

// The position of the Xtra atom relative to the meta must not matter. With ParseXtra off it is
// skipped, and the title still has to load in both orders.
TEST(Mp4Xtra, ReadBeforeOrAfterMetaAndOnlyWhenAsked) {
  const Bytes xtra = Atom("Xtra", XtraEntry("WM/Writer", 8, Bytes{0x41, 0}));
  for (bool before : {true, false}) {
    TMP4Tag tag;
    EXPECT_EQ(Load(tag, WithXtra(xtra, before)), 0);
    EXPECT_EQ(tag.GetTextXtra(u"WM/Writer"), u"A");
    EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"Abc");
    TMP4Tag skip;
    skip.ParseXtra = false;
    EXPECT_EQ(Load(skip, WithXtra(xtra, before)), 0);
    EXPECT_TRUE(skip.Xtras.empty());
    EXPECT_EQ(skip.GetText(u"\u00A9nam"), u"Abc");
  }
}

// A value size of 6 covers only the size field and the type. That is the smallest valid entry, so
// it is kept with empty data.
TEST(Mp4Xtra, EntryOfValueSizeSixHasNoValue) {
  TMP4Tag tag;
  EXPECT_EQ(Load(tag, WithXtra(Atom("Xtra", XtraEntry("WM/Writer", 8, {})), false)), 0);
  ASSERT_EQ(tag.Xtras.size(), 1u);
  EXPECT_EQ(tag.Xtras[0]->Data.Size(), 0);
}

// Three lengths that cannot be true: a name and a value reaching far beyond the atom, and a value
// size of 3, less than the 6 bytes its own fields need. Loading reports 5 but still delivers the
// title.
TEST(Mp4Xtra, DamagedLengthsAre5) {
  const Bytes hugeName = Cat({BE32(30), BE32(0x7FFFFFFF), Text("WM/Writer")});
  const Bytes hugeValue = XtraEntry("WM/Writer", 8, Bytes{0x41, 0}, 0x7FFFFFFF);
  const Bytes tinyValue = XtraEntry("WM/Writer", 8, Bytes{0x41, 0}, 3);
  for (const Bytes& body : {hugeName, hugeValue, tinyValue}) {
    TMP4Tag tag;
    EXPECT_EQ(Load(tag, WithXtra(Atom("Xtra", body), false)), 5);
    EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"Abc");
  }
}

TEST(Mp4Xtra, EmptyValuesReadAsZero) {
  TMP4Tag tag;
  const uint16_t types[] = {MP4XtraTypeGUID, MP4XtraTypeInteger, MP4XtraTypeText, MP4XtraTypeFileTime};
  // AddXtra always appends, unlike the Set methods, so four entries of the same name arise and are
  // addressed by index below.
  for (uint16_t type : types) tag.AddXtra(u"WM/Empty")->PropType = type;
  EXPECT_EQ(tag.Xtras[0]->GetAsText(), u"{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(tag.Xtras[1]->GetAsText(), u"");
  EXPECT_EQ(tag.Xtras[2]->GetAsText(), u"");
  TDateTime dt = 1;
  EXPECT_TRUE(tag.Xtras[3]->GetAsDateTime(dt));
}
