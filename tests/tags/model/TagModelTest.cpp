/*
 * Checks the tag container in memory: its case-insensitive field list, values that hold name and
 * value pairs, cover pictures, the defaults that new objects copy, copying between containers, and
 * the size sum. Most cases fill a fresh TTags by hand; the copy and size cases load model files,
 * because they depend on the native tags behind the common list. The defaults are shared by the
 * whole process, so each test that changes them puts them back before it ends.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/tags/model/ModelTestSupport.hpp"

using namespace tags::model;
using modeltest::Model;
using testsupport::TempDir;
using testsupport::U;

namespace {

TEST(TagList, LookupsIgnoreCaseAndSetTagChangesTheFirstEntry) {
  TTags t;
  t.Add(u"TITLE")->Value = u"one";
  t.Add(u"title")->Value = u"two";
  // The answer is an index, not a truth value: 0 means found in first place, -1 means missing.
  EXPECT_EQ(t.Exists(u"Title"), 0);
  EXPECT_EQ(t.TypeCount(u"TITLE"), 2);
  EXPECT_EQ(t.SetTag(u"tItLe", u"new"), 0);
  EXPECT_EQ(t.Tags[0]->Value, u"new");
  EXPECT_EQ(t.Tags[1]->Value, u"two");
  EXPECT_EQ(t.GetTag(u"TITLE"), u"new");
  // Setting a name that is not there appends it and answers the new index, here 2 behind the two
  // title entries.
  EXPECT_EQ(t.SetTag(u"ALBUM", u"x"), 2);
  EXPECT_EQ(t.Exists(u"missing"), -1);
  EXPECT_EQ(t.Tag(u"missing"), nullptr);
  EXPECT_EQ(t.GetTag(u"missing"), u"");
  // With three entries the valid indexes are 0 to 2, so 3 and -1 are refused and the list stays as
  // it was.
  EXPECT_FALSE(t.Remove(3));
  EXPECT_FALSE(t.Remove(-1));
  EXPECT_TRUE(t.Remove(1));
  EXPECT_EQ(t.Count(), 2);
}

TEST(TagList, MultipleListKeepsDistinctValuesInOrderOfFirstAppearance) {
  TTags t;
  // Five values give three: "A" equals "a" when case is ignored, the second empty text is a
  // duplicate, and an empty text still counts as a value.
  for (const char16_t* v : {u"a", u"A", u"b", u"", u""}) t.Add(u"ARTIST")->Value = v;
  t.Add(u"OTHER")->Value = u"c";
  rtl::TStringList list;
  // This entry must be gone afterwards, which shows that the call clears the list it fills.
  list.Add(u"stale");
  t.GetMultipleList(u"artist", list);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], u"a");
  EXPECT_EQ(list[1], u"b");
  EXPECT_EQ(list[2], u"");
}

TEST(TagList, CapacityGrowsBy256AndDeleteAllTagsResetsIt) {
  TTags t;
  EXPECT_EQ(t.TagsCapacity(), 256u);
  // The 257th entry is the first that does not fit in 256, so the capacity takes one step to 512.
  for (int i = 0; i < 257; ++i) ASSERT_NE(t.Add(u"N"), nullptr);
  EXPECT_EQ(t.TagsCapacity(), 512u);
  t.DeleteAllTags();
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.TagsCapacity(), 256u);
}

TEST(TagList, ListValuesUseAlternatingLines) {
  TTags t;
  TTag* tag = t.Add(u"TIPL");
  rtl::TStringList in;
  in.Add(u"Producer=A");
  in.Add(u"Mixer=B");
  EXPECT_TRUE(tag->SetAsList(in));
  EXPECT_EQ(tag->Value, u"Producer\r\nA\r\nMixer\r\nB\r\n");
  rtl::TStringList out;
  EXPECT_TRUE(tag->GetAsList(out));
  EXPECT_EQ(out, in);
  // `out` still holds two pairs here, so a count of 0 proves that an empty value clears the list.
  tag->Value = u"";
  tag->GetAsList(out);
  EXPECT_EQ(out.Count(), 0);
  tag->Value = u"Producer\r\nA\r\nlonely";
  tag->GetAsList(out);
  ASSERT_EQ(out.Count(), 1) << "an unpaired last line is dropped";
  EXPECT_EQ(t.SetList(u"tipl", in), 0);
  EXPECT_EQ(t.Tags[0]->Value, u"Producer\r\nA\r\nMixer\r\nB\r\n");
}

TEST(TagList, TagAssignKeepsTheTargetsExtTagTypeAndTagKnowsItsIndex) {
  TTags t;
  TTag* a = t.Add(u"A");
  a->Value = u"v";
  a->Language = u"eng";
  a->Description = u"d";
  a->ExtTagType = ettTXXX;
  TTag* b = t.Add(u"B");
  b->ExtTagType = ettWXXX;
  EXPECT_TRUE(b->Assign(a));
  EXPECT_EQ(b->Name, u"A");
  EXPECT_EQ(b->Value, u"v");
  EXPECT_EQ(b->Language, u"eng");
  EXPECT_EQ(b->Description, u"d");
  EXPECT_EQ(b->ExtTagType, ettWXXX);
  EXPECT_EQ(b->GetIndex(), 1);
  // The entry behind the removed one moves from index 1 to 0, and the pointer `b` stays usable.
  a->Remove();
  EXPECT_EQ(t.Count(), 1);
  EXPECT_EQ(b->GetIndex(), 0);
}

TEST(CoverArts, AddFromFileSniffsTheMIMETypeAndDescribesByFileName) {
  TempDir dir;
  const auto png = dir.File("small.png");
  // The eight-byte PNG signature and two zero bytes make up the 10 bytes expected in the stream;
  // no complete picture is needed.
  testsupport::WriteFile(png, testsupport::Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0});
  TTags t;
  TCoverArt* c = t.AddCoverArt(u"Front", U(png));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->MIMEType, u"image/png");
  EXPECT_EQ(c->PictureFormat, tpfPNG);
  EXPECT_EQ(c->Description, u"small.png");
  EXPECT_EQ(c->Stream.Size(), 10);
  EXPECT_EQ(t.AddCoverArt(u"x", U(dir.File("missing.png"))), nullptr);
  EXPECT_EQ(t.CoverArtCount(), 1);

  TCoverArt* plain = t.AddCoverArt(u"Other");
  EXPECT_EQ(plain->Description, u"No description");
  EXPECT_EQ(t.CoverArt(u"front"), c);
  // Naming `t` as parent does not add the copy to its list: index 2 is still out of range below.
  TCoverArt copy(&t);
  // A copy that began at the current position would hold only 5 bytes.
  c->Stream.SetPosition(5);
  copy.Assign(c);
  EXPECT_EQ(copy.Stream.Size(), 10) << "the whole picture, wherever the source stands";
  EXPECT_EQ(copy.MIMEType, u"image/png");
  EXPECT_FALSE(t.DeleteCoverArt(2));
  plain->Delete();
  EXPECT_EQ(t.CoverArtCount(), 1);
}

TEST(Defaults, NewObjectsCopyTheModuleDefaults) {
  const TTagPriority saved = DefaultTagLoadPriority();
  const TTagPriority expected = {ttFlac, ttOpusVorbis, ttMP4, ttWMA, ttID3v2, ttAPEv2, ttWAV, ttID3v1, ttNone};
  EXPECT_EQ(saved, expected);
  {
    TTags t;
    EXPECT_EQ(t.TagLoadPriority, expected);
    EXPECT_TRUE(t.UpperCaseFieldNamesToWrite);
    EXPECT_TRUE(t.MP4KeepPadding);
    EXPECT_FALSE(t.ParseWavPackAudioAttributes);
    EXPECT_TRUE(t.ParseCoverArts);
    EXPECT_EQ(t.FlacTag->PaddingSizeToWrite, 4096u);
    EXPECT_EQ(t.ID3v2Tag->PaddingToWrite, 4096u);
  }
  TTagPriority other = expected;
  // Swaps ttFlac and ttID3v1, so the new order differs from the built-in one at both places.
  std::swap(other[0], other[7]);
  SetDefaultTagLoadPriority(other);
  DefaultPaddingSizeToWrite = 100;
  DefaultParseCoverArts = false;
  {
    TTags t;
    EXPECT_EQ(t.TagLoadPriority, other);
    EXPECT_EQ(t.MP4Tag->PaddingToWrite, 100u);
    EXPECT_FALSE(t.ParseCoverArts);
  }
  // The checks above are EXPECTs, which do not leave the test, so the defaults are restored even
  // after a failure.
  SetDefaultTagLoadPriority(saved);
  DefaultPaddingSizeToWrite = 4096;
  DefaultParseCoverArts = true;
}

// Writers of the defaults and creators of objects at the same time: every object sees one of the
// two whole priority arrays, never a mixture.
TEST(Defaults, WritingWhileOtherThreadsCreateObjectsIsSafe) {
  const TTagPriority saved = DefaultTagLoadPriority();
  TTagPriority a{}, b{};
  // Each array repeats a single value, so an array put together from parts of both would equal
  // neither.
  a.fill(ttAPEv2);
  b.fill(ttWAV);
  std::atomic<bool> stop{false}, mixed{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      SetDefaultTagLoadPriority(i % 2 ? a : b);
      DefaultParseCoverArts = i % 2;
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        TTags t;
        // `saved` is allowed too, since a reader may create its object before the first write.
        if (t.TagLoadPriority != a && t.TagLoadPriority != b && t.TagLoadPriority != saved) mixed = true;
      }
    });
  writer.join();
  for (auto& th : readers) th.join();
  EXPECT_FALSE(mixed);
  SetDefaultTagLoadPriority(saved);
  DefaultParseCoverArts = true;
}

TEST(Assign, RebuildsTheCommonListFromTheSourcesNativeTags) {
  TTags source;
  ASSERT_EQ(source.LoadFromFile(Model("pictures.flac")), 0);
  // The edit never reaches the file or the copy: Assign reads the native FLAC tag, which still
  // holds "Flac title".
  source.SetTag(u"TITLE", u"edited but not saved");
  TTags copy;
  copy.TagLoadPriority = source.TagLoadPriority;
  EXPECT_TRUE(copy.Assign(source));
  EXPECT_TRUE(copy.Loaded);
  EXPECT_EQ(copy.FileName, source.FileName);
  EXPECT_EQ(copy.GetTag(u"TITLE"), u"Flac title");
  EXPECT_EQ(copy.CoverArtCount(), 2);
}

TEST(Size, SumsTheLoadedFormats) {
  TTags t;
  EXPECT_EQ(t.GetSize(), 0);
  ASSERT_EQ(t.LoadFromFile(Model("multi.mp3")), 0);
  ASSERT_TRUE(t.ID3v1Tag->Loaded && t.ID3v2Tag->Loaded && t.APEv2Tag->Loaded);
  // An ID3v1 tag is a fixed block of 128 bytes; the other two sizes come from the loaded tags.
  EXPECT_EQ(t.Size(), 128 + int64_t(t.ID3v2Tag->Size) + t.APEv2Tag->CalculateTagSize());
}

}  // namespace

namespace {

TEST(CoverArts, MIMETypeOfEachPictureFormat) {
  const std::pair<TTagPictureFormat, const char16_t*> table[] = {
      {tpfJPEG, u"image/jpeg"}, {tpfPNG, u"image/png"}, {tpfBMP, u"image/bmp"},
      {tpfGIF, u"image/gif"},   {tpfTIFF, u""},         {tpfUnknown, u""}};
  for (const auto& [format, mime] : table) EXPECT_EQ(MIMETypeOfPictureFormat(format), mime) << format;
}

}  // namespace
