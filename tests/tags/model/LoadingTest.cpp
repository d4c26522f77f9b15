/*
 * Loads model audio files through TTags and checks the fields and cover arts that come out once
 * the tags of one file are merged. The Merge tests read one file per format, or one with several
 * tags, and compare field values, some of them after changing TagLoadPriority or ParseCoverArts.
 * The Loading tests pin result codes, equal results from file, memory and stream, tolerance of
 * damage and the amount read. The Delete test goes the other way, from a deleted field to the
 * frames of the ID3v2 tag. The last test feeds hand-built picture comments straight to the
 * decoder.
 */
#include <gtest/gtest.h>

#include "tags/id3/ReadMemoryStream.hpp"
#include "tests/tags/model/ModelTestSupport.hpp"

using namespace tags::model;
using modeltest::Dump;
using modeltest::Model;
using modeltest::Values;
using testsupport::TempDir;
using testsupport::U;

namespace {

// Moves one type to the front and keeps the default order of the rest. With a default of A, B, C
// and first = C, the result is C, A, B.
TTagPriority WithFirst(TTagType first) {
  TTagPriority p = DefaultTagLoadPriority();
  TTagPriority out{};
  out[0] = first;
  size_t k = 1;
  // Skipping `first` here keeps it from standing in the list twice. The bound on k matters when
  // `first` is not in the default list: there is then one type too many, and the last default one
  // is dropped instead of being written past the end.
  for (TTagType t : p)
    if (t != first && k < out.size()) out[k++] = t;
  return out;
}

// An MP3 with ID3v2, APEv2 and ID3v1 (made by mutagen and a raw ID3v1 block).
TEST(Merge, HighestPriorityWinsAndFieldsOnlyLowerFormatsCarryStay) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("multi.mp3")), 0);
  ASSERT_TRUE(t.Loaded);
  EXPECT_TRUE(t.ID3v1Tag->Loaded);
  EXPECT_TRUE(t.ID3v2Tag->Loaded);
  EXPECT_TRUE(t.APEv2Tag->Loaded);
  EXPECT_EQ(Values(t, u"TITLE"), "Title B");
  EXPECT_EQ(Values(t, u"ALBUM"), "Album V1") << "only ID3v1 has an album";
  EXPECT_EQ(Values(t, u"YEAR"), "1999");
  EXPECT_EQ(Values(t, u"PUBLISHER"), "Label APE") << "only APEv2 has a publisher";
  EXPECT_EQ(Values(t, u"ARTIST"), "Artist one|Artist two") << "one field per value of a text frame";
  EXPECT_EQ(Values(t, u"GENRE"), "Rock") << "TCON (17) decoded";

  // The priority changes after the load, so the merged fields and pictures are emptied before
  // LoadTags() merges again. Otherwise "Title B" from the first merge could still be there and
  // hide the effect of the new order.
  t.TagLoadPriority = WithFirst(ttID3v1);
  t.DeleteAllTags();
  t.DeleteAllCoverArts();
  t.LoadTags();
  EXPECT_EQ(Values(t, u"TITLE"), "Title A");
  EXPECT_EQ(Values(t, u"TRACKNUMBER"), "9");
}

TEST(Merge, ApeTrackWithSlashGivesNumberAndTotal) {
  TTags t;
  // Set before the load, since LoadFromFile() does the merge itself. The tags of this file
  // disagree on purpose: track 7 of 12 in APEv2, 3 of 10 in ID3v2 and 9 in ID3v1, so the numbers
  // tell which one won.
  t.TagLoadPriority = WithFirst(ttAPEv2);
  ASSERT_EQ(t.LoadFromFile(Model("multi.mp3")), 0);
  EXPECT_EQ(Values(t, u"TRACKNUMBER"), "7");
  EXPECT_EQ(Values(t, u"TOTALTRACKS"), "12");
  EXPECT_EQ(Values(t, u"TITLE"), "Title APE");
  EXPECT_EQ(Values(t, u"TRACK"), "") << "the key TRACK becomes TRACKNUMBER";
}

TEST(Merge, ID3v2TrackAndDiscAreSplitLikeTheOtherFormats) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("multi.mp3")), 0);
  EXPECT_EQ(Values(t, u"TRACKNUMBER"), "3");
  EXPECT_EQ(Values(t, u"TOTALTRACKS"), "10");
  EXPECT_EQ(Values(t, u"DISCNUMBER"), "1");
  EXPECT_EQ(Values(t, u"TOTALDISCS"), "2");
}

TEST(Merge, ListFramesBecomeRoleEqualsNameLines) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("multi.mp3")), 0);
  // Each role ends with its own CR LF, the last one too, so the field is not a list joined by
  // separators.
  EXPECT_EQ(Values(t, u"TIPL"), "Producer=P. One\r\nMixer=M. Two\r\n");
  EXPECT_EQ(Values(t, u"ARTISTURL"), "http://artist.example/");
}

// FLAC with two PICTURE blocks behind an ID3v2 tag with one APIC frame.
TEST(Merge, FlacPicturesReplaceTheID3v2Picture) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("pictures.flac")), 0);
  ASSERT_TRUE(t.FlacTag->Loaded);
  ASSERT_TRUE(t.ID3v2Tag->Loaded);
  EXPECT_EQ(Values(t, u"TITLE"), "Flac title");
  EXPECT_EQ(Values(t, u"ARTIST"), "a|b");
  EXPECT_EQ(Values(t, u"TRACKNUMBER"), "4");
  EXPECT_EQ(Values(t, u"TOTALTRACKS"), "9");
  // Two and not three: the APIC picture of the ID3v2 tag is gone. This must be an ASSERT, because
  // the next lines index CoverArts.
  ASSERT_EQ(t.CoverArtCount(), 2);
  const TCoverArt& a = *t.CoverArts[0];
  const TCoverArt& b = *t.CoverArts[1];
  EXPECT_EQ(a.Name, u"Cover art 1");
  EXPECT_EQ(b.Name, u"Cover art 2");
  EXPECT_EQ(a.CoverType, 3u);
  EXPECT_EQ(b.CoverType, 4u);
  EXPECT_EQ(a.PictureFormat, tpfPNG);
  EXPECT_EQ(b.PictureFormat, tpfJPEG);
  EXPECT_EQ(a.MIMEType, u"image/png");
  EXPECT_EQ(a.Description, u"pic1");
  EXPECT_EQ(a.Width, 2u);
  EXPECT_EQ(a.ColorDepth, 24u);
}

TEST(Merge, WithoutParseCoverArtsFlacStillDeletesEarlierPicturesAndAddsNone) {
  TTags t;
  t.ParseCoverArts = false;
  ASSERT_EQ(t.LoadFromFile(Model("pictures.flac")), 0);
  EXPECT_EQ(t.CoverArtCount(), 0);
  // A picture put in by hand stands for one that an earlier reader left. LoadFlacTags() removes it
  // even though ParseCoverArts is off and no FLAC picture takes its place.
  t.AddCoverArt(u"earlier");
  t.LoadFlacTags();
  EXPECT_EQ(t.CoverArtCount(), 0);
}

TEST(Merge, MP4ItemsFreeformAtomsAndCovers) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("tagged.m4a")), 0);
  EXPECT_EQ(Values(t, u"TITLE"), "MP4 title");
  EXPECT_EQ(Values(t, u"RELEASEDATE"), "2001");
  EXPECT_EQ(Values(t, u"MOOD_NOTE"), "serene");
  EXPECT_EQ(Values(t, u"GENRE"), "Jazz");
  EXPECT_EQ(Values(t, u"TRACKNUMBER"), "5");
  EXPECT_EQ(Values(t, u"TOTALTRACKS"), "11");
  EXPECT_EQ(Values(t, u"DISCNUMBER"), "1");
  EXPECT_EQ(Values(t, u"TOTALDISCS"), "3");
  ASSERT_EQ(t.CoverArtCount(), 2);
  EXPECT_EQ(t.CoverArts[0]->Name, u"Cover art 1");
  EXPECT_EQ(t.CoverArts[0]->MIMEType, u"image/png");
  EXPECT_EQ(t.CoverArts[1]->PictureFormat, tpfJPEG);
  EXPECT_EQ(t.CoverArts[1]->CoverType, 3u);
}

TEST(Merge, WaveInfoAndBroadcastPseudoFields) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("info.wav")), 0);
  EXPECT_EQ(Values(t, u"TITLE"), "Wav title");
  EXPECT_EQ(Values(t, u"COMMENT"), "wav note");
  EXPECT_EQ(Values(t, u"BEXT Description"), "Bext description");
  EXPECT_EQ(Values(t, u"BEXT Originator"), "Ardune");
  EXPECT_EQ(Values(t, u"BEXT TimeReference"), "1234");
  EXPECT_EQ(t.TypeCount(u"CART Title"), 0) << "no cart chunk";

  // Overwriting the entry with ttNone turns one format off while the array keeps its size and the
  // other types their places. The file still counts as loaded, but none of its fields reach the
  // merged list.
  TTagPriority noWav = DefaultTagLoadPriority();
  for (auto& e : noWav)
    if (e == ttWAV) e = ttNone;
  TTags u;
  u.TagLoadPriority = noWav;
  ASSERT_EQ(u.LoadFromFile(Model("info.wav")), 0);
  EXPECT_TRUE(u.Loaded);
  EXPECT_EQ(u.Count(), 0);
}

TEST(Loading, ResultCodesAndLoadedFlag) {
  TTags t;
  // An untagged file is no error: the result is 0 and the name is kept, and only Loaded tells that
  // no tag was found. A missing file gives 5 and clears the name left by the load before it.
  EXPECT_EQ(t.LoadFromFile(Model("plain.wv")), 0);
  EXPECT_FALSE(t.Loaded);
  EXPECT_EQ(t.FileName, Model("plain.wv"));
  EXPECT_EQ(t.LoadFromFile(Model("missing.mp3")), 5);
  EXPECT_FALSE(t.Loaded);
  EXPECT_EQ(t.FileName, u"");

  rtl::TMemoryStream empty;
  EXPECT_EQ(t.LoadFromStream(empty), 5);
  const uint8_t byte = 0;
  // Set only now, after the loads above, so that nothing but the three refused calls can touch it.
  // A null pointer, a zero size and a negative size all give 2.
  t.SetTag(u"KEEP", u"x");
  EXPECT_EQ(t.LoadFromMemory(nullptr, 10), 2);
  EXPECT_EQ(t.LoadFromMemory(&byte, 0), 2);
  EXPECT_EQ(t.LoadFromMemory(&byte, -1), 2);
  EXPECT_EQ(t.GetTag(u"KEEP"), u"x") << "a refused memory load leaves the object untouched";
}

TEST(Loading, FromMemoryAndStreamGiveWhatTheFileGives) {
  for (const char* name : {"multi.mp3", "pictures.flac", "tagged.m4a", "info.wav"}) {
    SCOPED_TRACE(name);
    TTags fromFile;
    ASSERT_EQ(fromFile.LoadFromFile(Model(name)), 0);
    // The same bytes are read apart from TTags, so both objects start from identical data. Only
    // FileName may differ, as memory has no name to give.
    const auto bytes = testsupport::ReadFile(testsupport::Fixture(std::string("model/") + name));
    TTags fromMemory;
    ASSERT_EQ(fromMemory.LoadFromMemory(bytes.data(), int64_t(bytes.size())), 0);
    EXPECT_TRUE(fromMemory.Loaded);
    EXPECT_EQ(fromMemory.FileName, u"");
    EXPECT_EQ(Dump(fromMemory), Dump(fromFile));
    EXPECT_EQ(fromMemory.CoverArtCount(), fromFile.CoverArtCount());
  }
}

// A reader that fails on damaged data leaves the others loaded.
TEST(Loading, DamagedTagsNeverFailTheLoad) {
  auto bytes = testsupport::ReadFile(testsupport::Fixture("model/multi.mp3"));
  // Prefixes of 0, 97, 194... bytes cut the tags at many different places. The empty prefix is
  // raised to 1 byte, because a size of 0 is refused with 2 and would not test a reader at all.
  for (size_t cut = 0; cut < bytes.size(); cut += 97) {
    TTags t;
    EXPECT_EQ(t.LoadFromMemory(bytes.data(), int64_t(cut ? cut : 1)), 0);
  }
  // Each round inverts one byte in a fresh copy, so damage does not add up from round to round.
  for (size_t i = 0; i < bytes.size(); i += 13) {
    auto damaged = bytes;
    damaged[i] ^= 0xFF;
    TTags t;
    EXPECT_EQ(t.LoadFromMemory(damaged.data(), int64_t(damaged.size())), 0);
  }
}

// Every reader but ID3v1 sees an untagged file; loading reads the tag regions and headers only.
TEST(Loading, ReadsOnlyTagRegionsAndHeadersNotTheAudio) {
  struct TCountingStream : rtl::TMemoryStream {
    int64_t BytesRead = 0;
    int64_t Read(void* buffer, int64_t count) override {
      const int64_t r = rtl::TMemoryStream::Read(buffer, count);
      // Adds what was really read and not what was asked for, so a short read at the end of the
      // stream does not inflate the sum.
      BytesRead += r;
      return r;
    }
  };
  const auto head = testsupport::ReadFile(testsupport::Fixture("model/plain.mp3"));
  TCountingStream s;
  s.WriteBuffer(head.data(), int64_t(head.size()));
  // 4 MiB of filler stand for the audio. The limit below is 512 KiB, an eighth of that, so a load
  // that runs through the whole payload fails whatever the size of the tags.
  std::vector<uint8_t> payload(4 << 20, 0x55);
  s.WriteBuffer(payload.data(), int64_t(payload.size()));
  TTags t;
  t.LoadFromStream(s, true);
  EXPECT_LT(s.BytesRead, 512 * 1024) << "of " << s.Size();
}

}  // namespace

namespace {

const TTag* Find(const TTags& t, const std::u16string& name) { return t.Tag(name); }

TEST(Merge, ID3v2UserFramesCommentsPicturesAndCounters) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("multi.mp3")), 0);
  const TTag* mood = Find(t, u"MOOD_NOTE");
  ASSERT_NE(mood, nullptr);
  EXPECT_EQ(mood->Value, u"calm");
  EXPECT_EQ(mood->Description, u"MOOD_NOTE");
  EXPECT_EQ(mood->ExtTagType, ettTXXX);
  // Exists() answers -1 for a field that is not there.
  EXPECT_EQ(t.Exists(u"BLANK"), -1) << "a TXXX value that is blank after trimming gives no field";
  const TTag* home = Find(t, u"HOMEPAGE");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->Value, u"http://example.org/");
  EXPECT_EQ(home->ExtTagType, ettWXXX);
  const TTag* comment = Find(t, u"COMMENT");
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->Value, u"ein Kommentar");
  EXPECT_EQ(comment->Language, u"deu");
  EXPECT_EQ(comment->Description, u"note");
  // A text frame carries no language, and the field then holds three spaces, not an empty string.
  EXPECT_EQ(Find(t, u"TITLE")->Language, u"   ");
  EXPECT_EQ(Values(t, u"LYRICS"), "la la");
  EXPECT_EQ(Values(t, u"PLAYCOUNT"), "42");
  EXPECT_EQ(Values(t, u"RATING"), "196");
  ASSERT_EQ(t.CoverArtCount(), 1);
  const TCoverArt& c = *t.CoverArts[0];
  EXPECT_EQ(c.Name, u"Cover art 1");
  EXPECT_EQ(c.MIMEType, u"image/png");
  EXPECT_EQ(c.Description, u"front");
  EXPECT_EQ(c.CoverType, 3u);
  EXPECT_EQ(c.PictureFormat, tpfPNG);

  TTags noPictures;
  noPictures.ParseCoverArts = false;
  ASSERT_EQ(noPictures.LoadFromFile(Model("multi.mp3")), 0);
  EXPECT_EQ(noPictures.CoverArtCount(), 0);
}

// A TXXX field deleted takes the TXXX frame of that description and value with it, not others.
TEST(Delete, UserTextFieldTakesOnlyItsOwnFrame) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("multi.mp3")), 0);
  // The new frame differs from MOOD_NOTE only in the case of its description and in its value, so
  // a match on the description without regard to case would take both. The count goes from 3 to 2:
  // the frame with the blank value and this one stay.
  const int other = t.ID3v2Tag->AddFrame(u"TXXX");
  t.ID3v2Tag->SetUnicodeUserDefinedTextInformation(other, u"mood_note", u"stormy");
  ASSERT_EQ(t.ID3v2Tag->FrameTypeCount(u"TXXX"), 3);
  EXPECT_TRUE(t.Delete(u"MOOD_NOTE"));
  ASSERT_EQ(t.ID3v2Tag->FrameTypeCount(u"TXXX"), 2);
  for (int i = 0; i < t.ID3v2Tag->FrameCount(); ++i) {
    // The getter below is meant for TXXX frames, so frames of other kinds are passed over.
    if (!tags::id3::IsSameFrameID(t.ID3v2Tag->Frames[size_t(i)]->ID, u"TXXX")) continue;
    std::u16string description;
    EXPECT_NE(t.ID3v2Tag->GetUnicodeUserDefinedTextInformation(i, description), u"calm");
  }
  EXPECT_TRUE(t.Delete(u"HOMEPAGE"));
  EXPECT_EQ(t.ID3v2Tag->FrameTypeCount(u"WXXX"), 0);
}

}  // namespace

namespace {

TEST(Merge, OggCommentsAndPictureComments) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("tagged.ogg")), 0);
  ASSERT_TRUE(t.OggVorbisAndOpusTag->Loaded);
  EXPECT_EQ(Values(t, u"TITLE"), "Ogg title");
  EXPECT_EQ(Values(t, u"ARTIST"), "x|y");
  EXPECT_EQ(Values(t, u"TRACKNUMBER"), "2");
  EXPECT_EQ(Values(t, u"TOTALTRACKS"), "5");
  // The picture comment becomes a cover art and leaves no text field behind. The cover takes the
  // comment's key as its name, where the other formats number theirs.
  EXPECT_EQ(t.Exists(u"METADATA_BLOCK_PICTURE"), -1);
  ASSERT_EQ(t.CoverArtCount(), 1);
  const TCoverArt& c = *t.CoverArts[0];
  EXPECT_EQ(c.Name, u"METADATA_BLOCK_PICTURE");
  EXPECT_EQ(c.MIMEType, u"image/png");
  EXPECT_EQ(c.Description, u"ogg cover");
  EXPECT_EQ(c.CoverType, 3u);
  EXPECT_EQ(c.Width, 2u);
  EXPECT_EQ(c.PictureFormat, tpfPNG);
  // Deleting the merged field must reach the Ogg tag beneath it as well.
  EXPECT_TRUE(t.Delete(u"TITLE"));
  EXPECT_EQ(t.OggVorbisAndOpusTag->FrameExists(u"TITLE"), -1);
}

// A FLAC PICTURE structure as a picture comment carries it, base64-encoded.
std::u16string PictureComment(uint32_t mimeLength, const std::string& mime, uint32_t pictureLength,
                              const std::string& picture) {
  // The two lengths come in apart from the strings, so a case can claim a length that its data
  // does not have.
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) {
    // Highest byte first, as FLAC stores its numbers: 9 becomes 0, 0, 0, 9. The counter has to be
    // signed, since the loop ends when it drops to -8.
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
  };
  u32(3);
  u32(mimeLength);
  b.insert(b.end(), mime.begin(), mime.end());
  u32(4);
  for (char ch : std::string("desc")) b.push_back(uint8_t(ch));
  // Width, height, colour depth and number of palette colours, in the order of the FLAC structure.
  // The test below looks for the 7 and the 9.
  for (uint32_t v : {7u, 9u, 24u, 0u}) u32(v);
  u32(pictureLength);
  b.insert(b.end(), picture.begin(), picture.end());
  return rtl::FromUtf8(tags::formats::Base64Encode(b.data(), b.size()));
}

TEST(PictureComment, LengthsAreCheckedBeforeAnythingIsAllocated) {
  struct TCase {
    const char* Name;
    std::u16string Text;
    bool Ok;
    int64_t PictureSize;
  };
  // Both false lengths sit at awkward places for 32-bit arithmetic: 0xFFFFFFF0 is -16 when taken
  // as signed, and 0x7FFFFFFF is the largest signed value, with only 3 bytes behind it. In
  // "\x89PN" the escape ends at P, which is no hex digit, so the picture is 3 bytes long.
  const TCase cases[] = {
      {"well formed", PictureComment(9, "image/png", 3, "\x89PN"), true, 3},
      {"picture length 0", PictureComment(9, "image/png", 0, ""), true, 0},
      {"characters outside the alphabet are skipped",
       u"  " + PictureComment(9, "image/png", 3, "abc") + u"\r\n", true, 3},
      {"MIME length of 4 GB", PictureComment(0xFFFFFFF0u, "image/png", 3, "abc"), false, 0},
      {"picture length past the end", PictureComment(9, "image/png", 0x7FFFFFFF, "abc"), false, 0},
      {"not base64 at all", u"!!!!", false, 0},
  };
  for (const auto& c : cases) {
    rtl::TMemoryStream picture;
    tags::formats::TOpusVorbisCoverArtInfo info;
    // A leftover value that a successful decode must overwrite. It tells most with picture length
    // 0, where the field has to go from 77 to 0.
    info.SizeOfPictureData = 77;
    EXPECT_EQ(VorbisGetCoverArtFromFrame(c.Text, picture, info), c.Ok) << c.Name;
    // Holds for the refused cases too: they must leave the stream empty, with no partial picture
    // in it.
    EXPECT_EQ(picture.Size(), c.PictureSize) << c.Name;
    if (c.Ok) {
      EXPECT_EQ(info.MIMEType, u"image/png") << c.Name;
      EXPECT_EQ(info.Description, u"desc");
      EXPECT_EQ(info.Width, 7u);
      EXPECT_EQ(info.Height, 9u);
      EXPECT_EQ(info.SizeOfPictureData, uint32_t(c.PictureSize));
      // The stream is handed back at its start, so a caller can read the picture without seeking
      // first.
      EXPECT_EQ(picture.Position(), 0);
    }
  }
}

}  // namespace
