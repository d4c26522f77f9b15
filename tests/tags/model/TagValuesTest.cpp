// Values read from files of other taggers and edits written back without stale copies: track totals in
// TRCK and TXXX, the APEv2 "Track" item, values of a multi-value TXXX frame, ID3v2.4 recording times and
// genre numbers, the ID3v1 track after a save, and MP4 files whose data looks like MPEG syncs. mutagen
// and ffprobe read the same files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tags/model/ModelTestSupport.hpp"

namespace {

using tags::model::TTags;
using modeltest::Values;
using namespace testsupport;

std::u16string Path(const std::string& p) { return U(p); }

// Runs a mutagen script over the file and answers its output without the last line break.
std::string Mutagen(const std::string& script, const std::string& path) {
  std::string out;
  EXPECT_EQ(RunPython(script, path, &out, true), 0) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The ID3v2 frames as mutagen reads them ("KEY=value|value" lines, sorted), without upgrading the tag.
const char* kID3Frames = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
lines = []
for key in sorted(t.keys()):
    f = t[key]
    lines.append(key + '=' + '|'.join(str(x) for x in getattr(f, 'text', [getattr(f, 'url', '')])))
print(' '.join(lines))
)PY";

// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// The index of the first field of that name and value; -1 when none.
int FieldIndex(const TTags& t, const std::u16string& name, const std::u16string& value) {
  for (int i = 0; i < t.Count(); ++i)
    if (rtl::SameText(t.Tags[size_t(i)]->Name, name) && t.Tags[size_t(i)]->Value == value) return i;
  return -1;
}

// ---- track totals -------------------------------------------------------------------------------

TEST(TrackTotal, ATotalInTRCKAndInTXXXIsOneField) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Path(Fixture("values/trck_txxx.mp3"))), 0);
  EXPECT_EQ(Values(t, u"TRACKNUMBER"), "3");
  EXPECT_EQ(Values(t, u"TOTALTRACKS"), "12");
}

// A changed total goes into TRCK; a TXXX:TOTALTRACKS that the file had is set to it, none is added.
// A deleted total leaves neither.
TEST(TrackTotal, ChangedTotalLeavesNoStaleCopy) {
  const struct {
    const char* File;
    const char16_t* Total;  // null: TOTALTRACKS deleted
    const char* Frames;     // after the first save
  } cases[] = {
      {"trck_txxx.mp3", u"15", "TIT2=Counted TRCK=3/15 TXXX:TOTALTRACKS=15"},
      {"trck.mp3", u"15", "TRCK=3/15"},
      {"trck_txxx.mp3", nullptr, "TIT2=Counted TRCK=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Frames);
    TempDir dir;
    const std::string path = CopyFixture(dir, std::string("values/") + c.File);
    {
      TTags t;
      ASSERT_EQ(t.LoadFromFile(Path(path)), 0);
      if (c.Total)
        t.SetTag(u"TOTALTRACKS", c.Total);
      else
        EXPECT_TRUE(t.Delete(u"TOTALTRACKS"));
      ASSERT_EQ(t.SaveToFile(Path(path)), 0);
    }
    EXPECT_EQ(Mutagen(kID3Frames, path), c.Frames);
    // Saved once more unchanged: nothing grows.
    TTags t;
    ASSERT_EQ(t.LoadFromFile(Path(path)), 0);
    EXPECT_EQ(Values(t, u"TOTALTRACKS"), c.Total ? S(c.Total) : "");
    EXPECT_EQ(Values(t, u"TRACKNUMBER"), "3");
    ASSERT_EQ(t.SaveToFile(Path(path)), 0);
    EXPECT_EQ(Mutagen(kID3Frames, path), c.Frames);
  }
}

// The APEv2 "Track" item (number/total) is what the TRACKNUMBER field came from: a new number replaces
// it, and no TRACKNUMBER or TOTALTRACKS item is added beside it.
TEST(TrackTotal, APEv2TrackItemIsReplaced) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "values/ape_track.mp3");
  {
    TTags t;
    ASSERT_EQ(t.LoadFromFile(Path(path)), 0);
    EXPECT_EQ(Values(t, u"TRACKNUMBER"), "6");
    EXPECT_EQ(Values(t, u"TOTALTRACKS"), "10");
    t.SetTag(u"TRACKNUMBER", u"5");
    ASSERT_EQ(t.SaveToFile(Path(path)), 0);
  }
  const char* script = R"PY(
import sys
from mutagen.apev2 import APEv2
a = APEv2(sys.argv[1])
print(' '.join(sorted(k.upper() + '=' + str(v) for k, v in a.items())))
)PY";
  EXPECT_EQ(Mutagen(script, path), "TITLE=Ape title TRACK=5/10");
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Path(path)), 0);
  EXPECT_EQ(Values(t, u"TRACKNUMBER"), "5");
  EXPECT_EQ(Values(t, u"TOTALTRACKS"), "10");
}

// ---- deleting one value of a multi-value TXXX frame ---------------------------------------------

TEST(TxxxValues, DeletingEachValueEmptiesTheFrame) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "values/mood.mp3");
  const struct {
    const char16_t* Value;
    const char* Frames;
  } steps[] = {
      {u"happy", "TIT2=Moody TXXX:MOOD=sad TXXX:NOTE=kept"},
      {u"sad", "TIT2=Moody TXXX:NOTE=kept"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(S(step.Value));
    TTags t;
    ASSERT_EQ(t.LoadFromFile(Path(path)), 0);
    const int i = FieldIndex(t, u"MOOD", step.Value);
    ASSERT_GE(i, 0) << modeltest::Dump(t);
    EXPECT_TRUE(t.Delete(i));
    ASSERT_EQ(t.SaveToFile(Path(path)), 0);
    EXPECT_EQ(Mutagen(kID3Frames, path), step.Frames);
  }
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Path(path)), 0);
  EXPECT_EQ(Values(t, u"MOOD"), "");
  EXPECT_EQ(Values(t, u"NOTE"), "kept");
}

// ---- ID3v2.4 recording time and genres -----------------------------------------------------------

TEST(Id3v24Values, YearAndGenreNumbersAsOtherReadersShowThem) {
  const struct {
    const char* File;
    const char* Year;
    const char* RecordingDate;
    const char* Genre;
  } cases[] = {
      {"v24_ffmpeg.mp3", "2019", "2019", "House"},
      {"v24_time.mp3", "2019", "2019-05-07T10:30", "House|Rock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string path = Fixture(std::string("values/") + c.File);
    TTags t;
    ASSERT_EQ(t.LoadFromFile(Path(path)), 0);
    EXPECT_EQ(Values(t, u"YEAR"), c.Year);
    EXPECT_EQ(Values(t, u"RECORDINGDATE"), c.RecordingDate);
    EXPECT_EQ(Values(t, u"GENRE"), c.Genre);
    // mutagen's view: the year of TDRC and the genre names.
    const char* script = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
print(t['TDRC'].text[0].year, '|'.join(t['TCON'].genres), sep=';')
)PY";
    EXPECT_EQ(Mutagen(script, path), std::string(c.Year) + ";" + c.Genre);
  }
}

// YEAR and RECORDINGDATE both write TDRC in a v2.4 tag: a changed year keeps the rest of the time
// stamp, a changed RECORDINGDATE is written whole; TYER is never added, and both fields show the
// written stamp afterwards.
TEST(Id3v24Values, YearAndRecordingDateLandInTDRC) {
  const struct {
    const char* File;
    const char16_t* Name;
    const char16_t* Value;
    const char* Year;
    const char* RecordingDate;
    const char* Frames;
  } cases[] = {
      {"v24_time.mp3", u"YEAR", u"2021", "2021", "2021-05-07T10:30", "TCON=House|Rock TDRC=2021-05-07 10:30 TIT2=Timed"},
      {"v24_time.mp3", u"RECORDINGDATE", u"2018-01-02", "2018", "2018-01-02", "TCON=House|Rock TDRC=2018-01-02 TIT2=Timed"},
      {"v24_ffmpeg.mp3", u"YEAR", u"2020", "2020", "2020", "TCON=House TDRC=2020 TIT2=Dated TSSE=Lavf59.27.100"},
      {"mood.mp3", u"YEAR", u"1999", "1999", "", "TDRC=1999 TIT2=Moody TXXX:MOOD=happy|sad TXXX:NOTE=kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " " + S(c.Name));
    TempDir dir;
    const std::string path = CopyFixture(dir, std::string("values/") + c.File);
    {
      TTags t;
      ASSERT_EQ(t.LoadFromFile(Path(path)), 0);
      t.SetTag(c.Name, c.Value);
      ASSERT_EQ(t.SaveToFile(Path(path)), 0);
      EXPECT_EQ(Values(t, u"YEAR"), c.Year);
      EXPECT_EQ(Values(t, u"RECORDINGDATE"), *c.RecordingDate ? c.RecordingDate : "");
    }
    EXPECT_EQ(Mutagen(kID3Frames, path), c.Frames);
    TTags t;
    ASSERT_EQ(t.LoadFromFile(Path(path)), 0);
    EXPECT_EQ(Values(t, u"YEAR"), c.Year);
    EXPECT_EQ(Values(t, u"RECORDINGDATE"), *c.RecordingDate ? c.RecordingDate : c.Year);
  }
}

// ---- a save keeps the ID3v2 frames the user did not change ----------------------------------------

// Every ID3v2 frame as mutagen reads it (version 2.2 and 2.3 frames under their version 2.4 names), one
// "KEY=value|value" line each, sorted; comments are keyed by description and language.
const char* kID3FramesUpgraded = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
print('\n'.join(sorted(k + '=' + '|'.join(str(x) for x in getattr(t[k], 'text', [])) for k in t.keys())))
)PY";

// Files written by mutagen and iTunes-style version 2.2 tags: several comments (descriptions such as
// "iTunNORM", a German one, the plain one), and 2.2 frames that have a 2.3 counterpart (TT1, TT3,
// TST, TSP, TSA, TS2, TSC, TCM, TBP, TPA). A save that changes title and artist, merged and ID3v2
// alone, leaves every other frame as mutagen read it before.
TEST(Id3v2Kept, SaveChangingTitleAndArtistKeepsEveryOtherFrame) {
  for (const char* file : {"comments_v24.mp3", "comments_v23.mp3", "itunes_v22.mp3"}) {
    for (const tags::model::TTagType type : {tags::model::ttAutomatic, tags::model::ttID3v2}) {
      SCOPED_TRACE(std::string(file) + (type == tags::model::ttAutomatic ? " merged" : " ID3v2"));
      TempDir dir;
      const std::string path = CopyFixture(dir, std::string("values/") + file);
      std::string expected;
      for (const std::string& line : Lines(Mutagen(kID3FramesUpgraded, path))) {
        if (line.rfind("TIT2=", 0) == 0)
          expected += "TIT2=New Title\n";
        else if (line.rfind("TPE1=", 0) == 0)
          expected += "TPE1=New Artist\n";
        else
          expected += line + "\n";
      }
      ASSERT_NE(expected.find("COMM"), std::string::npos);
      TTags t;
      ASSERT_EQ(t.LoadFromFile(Path(path)), 0);
      t.SetTag(u"TITLE", u"New Title");
      t.SetTag(u"ARTIST", u"New Artist");
      ASSERT_EQ(t.SaveToFile(Path(path), type), 0);
      EXPECT_EQ(Mutagen(kID3FramesUpgraded, path) + "\n", expected);
    }
  }
}

// The common COMMENT field is the plain comment (no description), though iTunes puts its "iTunNORM"
// comment first: changing COMMENT changes that frame alone.
TEST(Id3v2Kept, CommentFieldIsThePlainComment) {
  const struct {
    const char* File;
    const char* Plain;
  } cases[] = {{"comments_v24.mp3", "Plain comment"}, {"comments_v23.mp3", "Plain comment"}, {"itunes_v22.mp3", "Plain 22"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TempDir dir;
    const std::string path = CopyFixture(dir, std::string("values/") + c.File);
    std::string expected;
    for (const std::string& line : Lines(Mutagen(kID3FramesUpgraded, path)))
      expected += (line.rfind("COMM::eng=", 0) == 0 ? std::string("COMM::eng=Changed") : line) + "\n";
    TTags t;
    ASSERT_EQ(t.LoadFromFile(Path(path)), 0);
    EXPECT_EQ(S(t.GetTag(u"COMMENT")), c.Plain);
    t.SetTag(u"COMMENT", u"Changed");
    ASSERT_EQ(t.SaveToFile(Path(path)), 0);
    EXPECT_EQ(Mutagen(kID3FramesUpgraded, path) + "\n", expected);

    // Deleting the field takes that comment alone away.
    expected.erase(0, expected.find('\n') + 1);  // "COMM::eng=..." sorts first
    auto comments = [&t] {  // descriptions of the COMM frames the ID3v2 reader holds
      std::string out;
      for (int i = 0; i < t.ID3v2Tag->FrameCount(); ++i) {
        if (!tags::id3::IsSameFrameID(t.ID3v2Tag->Frames[size_t(i)]->ID, u"COMM")) continue;
        tags::id3::TLanguageID language{};
        std::u16string description;
        t.ID3v2Tag->GetUnicodeContent(i, language, description);
        out += "[" + S(description) + "]";
      }
      return out;
    };
    std::string kept = comments();
    kept.erase(kept.find("[]"), 2);
    EXPECT_TRUE(t.Delete(u"COMMENT"));
    EXPECT_EQ(comments(), kept);  // the native tag loses the same frame
    ASSERT_EQ(t.SaveToFile(Path(path)), 0);
    EXPECT_EQ(Mutagen(kID3FramesUpgraded, path) + "\n", expected);
  }
}

// ---- the ID3v1 values after a save and a delete ---------------------------------------------------

TEST(Id3v1Values, TrackTextFollowsTheSaveAndTheDelete) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "model/multi.mp3");
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Path(path)), 0);
  ASSERT_EQ(t.ID3v1Tag->TrackString, u"9");
  t.SetTag(u"TRACKNUMBER", u"5");
  ASSERT_EQ(t.SaveToFile(Path(path)), 0);
  EXPECT_EQ(t.ID3v1Tag->TrackString, u"5");
  const char* script = R"PY(
import sys
print(open(sys.argv[1], 'rb').read()[-128:][126])
)PY";
  EXPECT_EQ(Mutagen(script, path), "5");
  EXPECT_TRUE(t.Delete(u"TRACKNUMBER"));
  EXPECT_EQ(t.ID3v1Tag->TrackString, u"");
}

// The ID3v1 track byte of a merged save: the number of "5/9", no track for a number the byte cannot
// hold; the model's track text after the save is what a reload gives ("0" for no track behind a
// short comment).
TEST(Id3v1Values, TrackByteFromTheTrackNumberField) {
  const struct {
    const char16_t* Field;
    const char* Byte;   // byte 126 of the file's ID3v1 block
    const char* Text;   // TrackString after the save and after a reload
  } cases[] = {{u"5/9", "5", "5"}, {u"12", "12", "12"}, {u"255", "255", "255"}, {u"300", "0", "0"},
               {u"256", "0", "0"}, {u"0", "0", "0"},    {u"-3", "0", "0"},    {u"x", "0", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(S(c.Field));
    TempDir dir;
    const std::string path = CopyFixture(dir, "model/multi.mp3");
    TTags t;
    ASSERT_EQ(t.LoadFromFile(Path(path)), 0);
    t.SetTag(u"TRACKNUMBER", c.Field);
    ASSERT_EQ(t.SaveToFile(Path(path)), 0);
    EXPECT_EQ(Mutagen("import sys\nprint(open(sys.argv[1], 'rb').read()[-128:][126])\n", path), c.Byte);
    EXPECT_EQ(S(t.ID3v1Tag->TrackString), c.Text);
    TTags back;
    ASSERT_EQ(back.LoadFromFile(Path(path)), 0);
    EXPECT_EQ(S(back.ID3v1Tag->TrackString), c.Text);
  }
}

// ---- MP4 files are not MPEG streams ----------------------------------------------------------------

TEST(Mp4NotMpeg, StereoAACWithSyncLikeBytes) {
  const std::string path = Fixture("values/aac_stereo.m4a");
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Path(path)), 0);
  EXPECT_EQ(t.ID3v2Tag->SourceFileType(), tags::id3::sftUnknown);
  std::string out;
  ASSERT_EQ(testsupport::Run("ffprobe -v error -select_streams a:0 -show_entries stream=channels,sample_rate -of csv=p=0 " +
                    Quote(path),
                &out),
            0);
  EXPECT_EQ(out, std::to_string(t.SourceAudioAttributes->SamplesPerSec()) + "," +
                     std::to_string(t.SourceAudioAttributes->Channels()) + "\n");
  EXPECT_EQ(t.SourceAudioAttributes->Channels(), 2);
  EXPECT_EQ(tags::model::DetectAudioFileFormat(Path(path)), tags::model::affMP4);
}

}  // namespace
