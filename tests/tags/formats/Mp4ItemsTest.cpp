// Item accessors by name: texts, numbers, genre, media kind, store country, lists and freeform items.
#include <gtest/gtest.h>

#include "Mp4TestSupport.hpp"

using namespace rtl;
using namespace tags::formats;
using namespace mp4test;

namespace {
// The item must exist and hold at least one data element, since neither is checked here.
Bytes FirstPayload(TMP4Tag& tag, std::u16string_view name) { return tag.FindAtom(name)->Datas[0]->Data.ToBytes(); }
}  // namespace

TEST(Mp4Items, EmptyTextDeletesOnlyTheFirstItem) {
  TMP4Tag tag;
  // Clearing an absent item counts as success and must not leave an empty item behind.
  EXPECT_TRUE(tag.SetText(u"\u00A9nam", u""));
  EXPECT_EQ(tag.Count(), 0);
  tag.AddAtom(u"\u00A9nam")->SetAsText(u"one");
  tag.AddAtom(u"\u00A9nam")->SetAsText(u"two");
  EXPECT_TRUE(tag.SetText(u"\u00A9nam", u""));
  ASSERT_EQ(tag.Count(), 1);
  EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"two");
  // The byte form names the same item.
  EXPECT_EQ(tag.GetText(TAtomName{0xA9, 'n', 'a', 'm'}), u"two");
}

TEST(Mp4Items, TrackAndDiscLayouts) {
  TMP4Tag tag;
  // The payload is two zero bytes, the number, the total and two more zero bytes, with both values
  // as big-endian 16-bit. The disc item below lacks the trailing pair and is 6 bytes long.
  tag.SetTrack(3, 12);
  EXPECT_EQ(FirstPayload(tag, u"trkn"), (Bytes{0, 0, 0, 3, 0, 0x0C, 0, 0}));
  EXPECT_EQ(tag.GetTrack(), 3);
  EXPECT_EQ(tag.GetTotalTracks(), 12);
  tag.SetDisc(1, 2);
  EXPECT_EQ(FirstPayload(tag, u"disk"), (Bytes{0, 0, 0, 1, 0, 2}));
  // A zero number with a non-zero total is still stored; the item is removed when both are zero,
  // as the track call below shows.
  tag.SetDisc(0, 5);
  EXPECT_EQ(FirstPayload(tag, u"disk"), (Bytes{0, 0, 0, 0, 0, 5}));
  EXPECT_TRUE(tag.SetTrack(0, 0));
  EXPECT_FALSE(tag.FindAtom(u"trkn"));
}

TEST(Mp4Items, Genre) {
  TMP4Tag tag;
  // Genre names match without regard to case and are stored as a number counted from 1, so Blues
  // is 1.
  EXPECT_TRUE(tag.SetGenre(u"blues"));
  EXPECT_EQ(FirstPayload(tag, u"gnre"), (Bytes{0, 1}));
  EXPECT_EQ(tag.GetGenre(), u"Blues");
  EXPECT_TRUE(tag.SetGenre(u"Psybient"));
  EXPECT_EQ(FirstPayload(tag, u"gnre"), (Bytes{0, 192}));
  // A name missing from the table cannot be stored as a number. The numeric item has to go, or it
  // would contradict the text item that now carries the genre.
  EXPECT_TRUE(tag.SetGenre(u"Not A Genre"));
  EXPECT_FALSE(tag.FindAtom(u"gnre"));
  EXPECT_EQ(tag.GetText(u"\u00A9gen"), u"Not A Genre");
  // Neither 0 nor 200 maps to a genre name, so GetGenre falls back to the text item left by the
  // step above.
  for (uint16_t bad : {0, 200}) {
    tag.SetInteger16(u"gnre", bad);
    EXPECT_EQ(tag.GetGenre(), u"Not A Genre");
  }
  EXPECT_EQ(GenreToIndex(u"BLUES"), 1);
  EXPECT_EQ(GenreToIndex(u""), -1);
}

TEST(Mp4Items, MediaKind) {
  TMP4Tag tag;
  // Unlike genres, media kinds must match in case, and an unknown name fails without creating an
  // item.
  EXPECT_FALSE(tag.SetMediaType(u"music"));
  EXPECT_EQ(tag.Count(), 0);
  EXPECT_TRUE(tag.SetMediaType(u"Music"));
  EXPECT_EQ(FirstPayload(tag, u"stik"), (Bytes{0, 1}));
  EXPECT_EQ(tag.GetMediaType(), u"Music");
  EXPECT_TRUE(tag.SetMediaType(u"Movie"));
  EXPECT_EQ(FirstPayload(tag, u"stik"), (Bytes{0, 9}));
  // The one-byte form that iTunes, mutagen and AtomicParsley write.
  tag.SetInteger8(u"stik", 10);
  EXPECT_EQ(tag.GetMediaType(), u"TV Show");
  // Two numbers read as Movie: 0 here and 9, which is the one SetMediaType writes. A number
  // without a name, such as 3, gives empty text.
  EXPECT_EQ(MediaTypeToStr(0), u"Movie");
  EXPECT_EQ(MediaTypeToStr(3), u"");
}

TEST(Mp4Items, StoreCountry) {
  TMP4Tag tag;
  EXPECT_EQ(tag.GetPurchaseCountry(), u"");
  tag.SetPurchaseCountry(u"Japan");
  EXPECT_EQ(tag.GetInteger32(u"sfID"), 143462u);
  EXPECT_EQ(tag.GetPurchaseCountry(), u"Japan");
  // A store number without a known country is accepted as digits and comes back as the same
  // digits, so unknown stores survive a round trip.
  tag.SetPurchaseCountry(u"143500");
  EXPECT_EQ(tag.GetPurchaseCountry(), u"143500");
  tag.SetPurchaseCountry(u"");
  EXPECT_EQ(tag.GetInteger32(u"sfID"), 0u);
}

TEST(Mp4Items, MultipleValues) {
  TMP4Tag tag;
  TStringList l;
  l.Add(u"A");
  l.Add(u"B");
  tag.SetMultipleValuesCommaSeparated(u"\u00A9ART", l);
  EXPECT_EQ(tag.Count(), 1);
  EXPECT_EQ(tag.GetText(u"\u00A9ART"), u"A, B");
  // The joined "A, B" item from the previous step must be replaced, not kept: the count afterwards
  // is 2, one item per value.
  tag.SetMultipleValuesMultipleAtoms(u"\u00A9ART", l);
  TStringList back;
  EXPECT_TRUE(tag.GetMultipleValuesMultipleAtoms(u"\u00A9ART", back));
  EXPECT_EQ(back, l);
  EXPECT_EQ(tag.Count(), 2);
  EXPECT_TRUE(tag.DeleteAllAtoms(u"\u00A9ART"));
  // Nothing is left to delete the second time, and that is reported as false.
  EXPECT_FALSE(tag.DeleteAllAtoms(u"\u00A9ART"));
}

// A conversion mode and the places where a value must then appear: the Xtra entry, the freeform
// item or both.
struct CommonCase {
  TMP4XtraUsageConversion conversion;
  bool xtra, freeform;
};

void PrintTo(const CommonCase& c, std::ostream* os) { *os << int(c.conversion); }

class Mp4ItemsCommon : public testing::TestWithParam<CommonCase> {};

TEST_P(Mp4ItemsCommon, WhereABridgedNameIsWritten) {
  TMP4Tag tag;
  tag.XtraUsageConversion = GetParam().conversion;
  // WRITTEN_BY is bridged to the Xtra name WM/Writer. The freeform lookup below uses other letter
  // case on purpose, as both its name and mean are matched without regard to case.
  EXPECT_TRUE(tag.SetCommon(u"WRITTEN_BY", u"com.apple.iTunes", u"Someone"));
  EXPECT_EQ(tag.FindAtomXtra(u"WM/Writer") != nullptr, GetParam().xtra);
  EXPECT_EQ(tag.FindAtomCommon(u"----", u"written_by", u"COM.APPLE.ITUNES") != nullptr, GetParam().freeform);
}

// Parse mode alone leaves Xtra untouched on writing, while WriteJustXtra suppresses the freeform
// item.
INSTANTIATE_TEST_SUITE_P(Conversions, Mp4ItemsCommon,
                         testing::Values(CommonCase{mp4eucParseAndWrite, true, true},
                                         CommonCase{mp4eucWriteJustXtra, true, false},
                                         CommonCase{mp4eucParse, false, true}),
                         [](const auto& info) {
                           // Builds names such as WriteJustXtra_Xtra; googletest requires them to
                           // be unique within the suite.
                           const auto& c = info.param;
                           return std::string(c.conversion == mp4eucParseAndWrite ? "ParseAndWrite"
                                              : c.conversion == mp4eucWriteJustXtra ? "WriteJustXtra"
                                              : c.conversion == mp4eucParse         ? "Parse"
                                                                                    : "Other") +
                                  (c.xtra ? "_Xtra" : "") + (c.freeform ? "_Freeform" : "");
                         });

TEST(Mp4Items, RatingBridge) {
  TMP4Tag tag;
  // Xtra ratings run to 99 and common ones to 255, and conversion drops the fraction. 50*255/99 is
  // 128.8 and gives 128; back again, 128*99/255 is 49.7 and gives 49.
  tag.SetIntegerXtra(u"WM/SharedUserRating", 99);
  EXPECT_EQ(tag.GetCommon(u"RATING", u"com.apple.iTunes"), u"255");
  tag.SetIntegerXtra(u"WM/SharedUserRating", 50);
  EXPECT_EQ(tag.GetCommon(u"RATING", u"com.apple.iTunes"), u"128");
  int64_t v = 0;
  tag.SetCommon(u"RATING", u"com.apple.iTunes", u"255");
  EXPECT_TRUE(tag.GetIntegerXtra(u"WM/SharedUserRating", v));
  EXPECT_EQ(v, 99);
  // A "Rating=" prefix before the number is accepted.
  tag.SetCommon(u"RATING", u"com.apple.iTunes", u"Rating=128");
  tag.GetIntegerXtra(u"WM/SharedUserRating", v);
  EXPECT_EQ(v, 49);
  // Text that is not a number must leave the stored Xtra rating alone.
  tag.SetCommon(u"RATING", u"com.apple.iTunes", u"lots");
  tag.GetIntegerXtra(u"WM/SharedUserRating", v);
  EXPECT_EQ(v, 49);
  // With the freeform item first, it wins only when asked to.
  tag.FindAtomCommon(u"----", u"RATING", u"com.apple.iTunes")->SetAsText(u"7");
  EXPECT_EQ(tag.GetCommon(u"RATING", u"com.apple.iTunes"), u"126");
  tag.XtraPriority = mp4epCommonHasPriority;
  EXPECT_EQ(tag.GetCommon(u"RATING", u"com.apple.iTunes"), u"7");
}

TEST(Mp4Items, AssignCopiesItemsAndXtras) {
  TMP4Tag src;
  src.SetText(u"\u00A9nam", u"T");
  src.SetTrack(1, 2);
  src.SetTextXtra(u"WM/Writer", u"W");
  src.PaddingToWrite = 100;
  TMP4Tag copy;
  copy.Assign(&src);
  EXPECT_EQ(copy.GetText(u"\u00A9nam"), u"T");
  EXPECT_EQ(copy.GetTrack(), 1);
  EXPECT_EQ(copy.GetTextXtra(u"WM/Writer"), u"W");
  EXPECT_EQ(copy.PaddingToWrite, 100u);
  // Each copied item needs its new tag as parent; one still pointing at the source would be tied
  // to the wrong list.
  EXPECT_EQ(copy.FindAtom(u"trkn")->Parent, &copy);
}

TEST(Mp4Items, DeleteThroughTheItem) {
  TMP4Tag tag;
  tag.AddAtom(u"\u00A9nam");
  TMP4Atom* second = tag.AddAtom(u"\u00A9ART");
  EXPECT_EQ(second->GetIndex(), 1);
  second->Delete();
  EXPECT_EQ(tag.Count(), 1);
  // Only one item remains, at index 0, so index 1 is out of range and the call returns false.
  EXPECT_FALSE(tag.DeleteAtom(1));
  EXPECT_TRUE(tag.DeleteAtom(u"\u00A9nam"));
}
