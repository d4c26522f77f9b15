/*
 * Checks that deleting a field from the merged list of a TTags also removes the matching items
 * from the native tags behind it. The tests fill a TTags by loading a fixture or by hand, delete
 * by index or by name, and then look at the merged list, the native tags or both. Everything
 * happens in memory, as no test saves.
 */
#include <gtest/gtest.h>

#include "tests/tags/model/ModelTestSupport.hpp"

using namespace tags::model;
using modeltest::Model;
using modeltest::Values;

namespace {

TEST(Delete, RemovesOnlyTheNativeItemsWithTheFieldsValue) {
  TTags t;
  t.APEv2Tag->AddTextFrame(u"Artist", u"a");
  t.APEv2Tag->AddTextFrame(u"ARTIST", u"b");
  t.FlacTag->AddTextTag(u"artist", u"A");
  t.FlacTag->AddTextTag(u"ARTIST", u"b");
  // No file was read, so the flags are set by hand before LoadTags builds the list. The four
  // native items fold into two values, since a and A count as one.
  t.APEv2Tag->Loaded = t.FlacTag->Loaded = true;
  t.LoadTags();
  ASSERT_EQ(Values(t, u"ARTIST"), "A|b");
  t.Add(u"ARTIST")->Value = u"a";
  // Index 2 is the entry added by hand, behind A and b. Its value picks the native items, so one
  // goes from each tag, while the merged entry A at index 0 stays.
  EXPECT_TRUE(t.Delete(2));
  EXPECT_EQ(Values(t, u"ARTIST"), "A|b");
  ASSERT_EQ(t.APEv2Tag->Count(), 1);
  EXPECT_EQ(t.APEv2Tag->Frames[0]->GetAsText(), u"b");
  ASSERT_EQ(t.FlacTag->Count(), 1) << "letter case of name and value is ignored";
  EXPECT_EQ(t.FlacTag->Tags[0]->GetAsText(), u"b");
}

TEST(Delete, TitleEmptiesID3v1AndDeletesTheFirstTIT2Only) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("multi.mp3")), 0);
  t.ID3v2Tag->AddFrame(u"TIT2");
  const int before = t.ID3v2Tag->FrameTypeCount(u"TIT2");
  ASSERT_EQ(before, 2);
  EXPECT_TRUE(t.Delete(u"title"));
  EXPECT_EQ(t.ID3v1Tag->Title, u"");
  EXPECT_EQ(t.ID3v1Tag->Artist, u"Artist V1");
  EXPECT_EQ(t.ID3v2Tag->FrameTypeCount(u"TIT2"), 1);
  EXPECT_EQ(t.Exists(u"TITLE"), -1);
  EXPECT_GE(t.APEv2Tag->FrameExists(u"Title"), 0) << "another value under the same name stays";
  EXPECT_TRUE(t.Delete(u"TRACKNUMBER"));
  EXPECT_EQ(t.ID3v1Tag->Track, 0);
  EXPECT_EQ(t.ID3v2Tag->FrameExists(u"TRCK"), -1);
}

TEST(Delete, MP4ItemsAndFreeformAtoms) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("tagged.m4a")), 0);
  EXPECT_TRUE(t.Delete(u"MOOD_NOTE"));
  EXPECT_EQ(t.MP4Tag->FindAtomCommon(u"----", u"MOOD_NOTE", u"com.apple.iTunes"), nullptr);
  // The date is listed as RELEASEDATE, so YEAR finds nothing and must leave the atom for the next
  // call.
  EXPECT_TRUE(t.Delete(u"YEAR") == false);
  EXPECT_TRUE(t.Delete(u"RELEASEDATE"));
  EXPECT_EQ(t.MP4Tag->FindAtom(u"\u00A9day"), nullptr);
  EXPECT_NE(t.MP4Tag->FindAtom(u"\u00A9nam"), nullptr);
}

TEST(Delete, WaveInfoItemsAndBroadcastFields) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("info.wav")), 0);
  ASSERT_GE(t.WAVTag->FrameExists(u"INAM"), 0);
  EXPECT_TRUE(t.Delete(u"TITLE"));
  EXPECT_EQ(t.WAVTag->FrameExists(u"INAM"), -1) << "the INFO item the field name maps to";
  EXPECT_TRUE(t.Delete(u"bext originator"));
  EXPECT_EQ(t.WAVTag->BEXT->GetOriginator(), u"");
  EXPECT_EQ(t.WAVTag->BEXT->GetDescription(), u"Bext description");
  EXPECT_TRUE(t.Delete(u"BEXT TimeReference"));
  EXPECT_EQ(t.WAVTag->BEXT->GetTimeReference(), 0u);

  // Slots 0 to 7 get the values 10 to 17, so clearing a neighbour of slot 3 by mistake would show.
  for (int k = 0; k < 8; ++k) t.WAVTag->CART->SetPostTimer(k, tags::formats::TCART_TIMER{u"SEG" + rtl::IntToStr(k), 10u + k});
  t.Add(u"CART PostTimer3")->Value = u"SEG3 13";
  EXPECT_TRUE(t.Delete(u"CART PostTimer3"));
  for (int k = 0; k < 8; ++k) {
    tags::formats::TCART_TIMER timer;
    t.WAVTag->CART->GetPostTimer(k, timer);
    EXPECT_EQ(timer.Value, k == 3 ? 0u : 10u + k) << k;
  }
}

TEST(Delete, IndexOutOfRangeClearByNameAndRemoveEmptyTags) {
  TTags t;
  for (const char16_t* v : {u"x", u"", u"", u"y"}) t.Add(u"N")->Value = v;
  t.Add(u"OTHER")->Value = u"z";
  EXPECT_FALSE(t.Delete(-1));
  // With five entries the last valid index is 4.
  EXPECT_FALSE(t.Delete(5));
  EXPECT_FALSE(t.Delete(u"missing"));
  EXPECT_EQ(t.Count(), 5);
  t.RemoveEmptyTags();
  EXPECT_EQ(Values(t, u"N"), "x|y");
  t.Add(u"n")->Value = u"w";
  // The name matches in any letter case: x, y and the new w make 3, and only OTHER is left.
  EXPECT_EQ(t.Clear(u"N"), 3);
  EXPECT_EQ(t.Count(), 1);
  EXPECT_TRUE(t.Tags[0]->Delete());
  EXPECT_EQ(t.Count(), 0);
}

}  // namespace
