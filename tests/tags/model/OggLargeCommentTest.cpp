// A comment packet far larger than a page (100 KB of lyrics) is paged as the Ogg format defines it:
// granule position -1 on the pages where no packet ends, the continuation flag on the pages that
// go on with a packet, page numbers without gaps for the edited stream only, right checksums. The
// file's own readers (ffprobe, ogginfo, mutagen) read the file afterwards, the audio decodes as
// before, and a second save changes nothing. Files made by oggenc, opusenc and ffmpeg
// (tests/fixtures/opus/make.sh): Vorbis, Opus, and Theora + Vorbis in one file (also with the Theora
// header packets on pages of their own, the Vorbis header page between them).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/tags/model/ModelTestSupport.hpp"

namespace {

using tags::model::TTags;
using namespace testsupport;

using modeltest::kOggPageCheck;
using modeltest::LargeLyrics;
using modeltest::OgginfoFaults;


// mutagen's lyrics (as a length) and title of the stream that holds them.
const char* kMutagenLyrics = R"PY(
import sys, mutagen
f = mutagen.File(sys.argv[1])
tags = f.tags if f is not None else None
if tags is None:
    print('no tags'); sys.exit(1)
lyrics = tags.get('lyrics') or tags.get('LYRICS') or []
print('lyrics %d' % (len(lyrics[0]) if lyrics else 0))
)PY";

struct TLargeCommentCase {
  const char* Name;
  const char* Fixture;
  bool AppendedTag;  // ogginfo takes the tag behind the last page for a hole in the data
};


void PrintTo(const TLargeCommentCase& c, std::ostream* os) { *os << c.Fixture; }

std::string LargeCommentCaseName(const ::testing::TestParamInfo<TLargeCommentCase>& info) { return info.param.Name; }

class OggLargeComment : public ::testing::TestWithParam<TLargeCommentCase> {};

TEST_P(OggLargeComment, IsPagedAsTheOggFormatDefines) {
  const TLargeCommentCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.Fixture);
  const std::string audioBefore = AudioMd5(path);
  ASSERT_FALSE(audioBefore.empty());

  const std::u16string lyrics = LargeLyrics();
  {
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    t.SetTag(u"LYRICS", lyrics);
    ASSERT_EQ(t.SaveToFile(U(path)), 0);
  }

  std::string out;
  EXPECT_EQ(testsupport::Run(std::string(SystemPython()) + " " + Quote(kOggPageCheck) + " " + Quote(path), &out, true), 0) << out;
  EXPECT_EQ(testsupport::Run("ffprobe -v error -show_streams " + Quote(path) + " 2>&1 >/dev/null", &out, true), 0);
  EXPECT_EQ(out, "") << "ffprobe";
  if (!c.AppendedTag) {
    EXPECT_EQ(OgginfoFaults(path), "");
  }
  EXPECT_EQ(RunPython(kMutagenLyrics, path, &out, true), 0) << out;
  EXPECT_EQ(out, "lyrics " + std::to_string(rtl::ToUtf8(lyrics).size()) + "\n");
  EXPECT_EQ(AudioMd5(path), audioBefore);

  TTags back;
  ASSERT_EQ(back.LoadFromFile(U(path)), 0);
  EXPECT_TRUE(back.GetTag(u"LYRICS") == lyrics);

  // A save with nothing changed leaves every byte.
  const Bytes once = ReadFile(path);
  ASSERT_EQ(back.SaveToFile(U(path)), 0);
  EXPECT_TRUE(ReadFile(path) == once) << "a second save changed the file";
}

INSTANTIATE_TEST_SUITE_P(Files, OggLargeComment,
                         ::testing::Values(TLargeCommentCase{"Vorbis", "opus/vorbis.ogg", false},
                                           TLargeCommentCase{"Opus", "opus/opus.opus", false},
                                           TLargeCommentCase{"TheoraAndVorbis", "opus/theora.ogv", false},
                                           TLargeCommentCase{"TheoraHeadersOnPagesOfTheirOwn", "opus/theora_split.ogv", false},
                                           TLargeCommentCase{"VorbisWithId3v1", "opus/id3v1.ogg", true}),
                         LargeCommentCaseName);

}  // namespace
