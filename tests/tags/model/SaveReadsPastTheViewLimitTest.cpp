// A save of a file larger than the save's view may hold, whose new tag outgrows its room (Ogg pages
// renumbered, FLAC metadata or an MP4 moov in front of the media moved), reads the file at most 1.2
// times where a new copy takes the file's place (one name) and 2.2 times where it is written back
// (a second hard link): the view gives up before it reads the audio, not after reading as much as it
// may, and no route reads the file once more for nothing. The view's limits are lowered to four
// fifths of the file (of 8 to 30 MB), as 64 MiB is for a file of 80 MB; the few hundred kilobytes
// the load and the check that the file is still the one loaded read at its start are counted too.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tags/model/Varnel.hpp"
#include "tags/model/VarnelSaveEngine.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tags/model/ChildReads.hpp"

namespace savereadspastlimit {

using namespace tags::model;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::U;

struct TLimitReadCase {
  const char* Name;
  const char* Make;  // ffmpeg's output arguments (240 s of noise)
  const char* Extension;
  bool HardLinked;
};

void PrintTo(const TLimitReadCase& c, std::ostream* os) { *os << c.Name; }

class SaveReadsPastTheViewLimit : public ::testing::TestWithParam<TLimitReadCase> {};

TEST_P(SaveReadsPastTheViewLimit, AtMostOneAndAFifthOrTwoAndAFifthTimesTheFile) {
  const TLimitReadCase& c = GetParam();
  TempDir dir;
  const std::string journal = dir.File("journal");
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  const std::string path = dir.File(std::string("f") + c.Extension);
  std::string out;
  ASSERT_EQ(testsupport::MakeNoiseSong(path, "240", c.Make, out), 0) << out;
  if (c.HardLinked) {
    ASSERT_EQ(::link(path.c_str(), dir.File("link").c_str()), 0);
  }
  ASSERT_TRUE(testsupport::WaitUntilLastChangeIsPast(path));
  const int64_t size = int64_t(ReadFile(path).size());
  ASSERT_GT(size, int64_t(1) << 20);
  const ino_t inode = testsupport::InodeOf(path);

  // The load (prepared in the child) is not counted: the save's own reads.
  std::unique_ptr<TTags> tags;
  const testsupport::TChildReads run = testsupport::ReadsOfRouteInChild(
      journal,
      [&]() -> int64_t {
        tags->SetTag(u"TITLE", u"A title of twenty ch");
        tags->SetTag(u"COMMENT", U(std::string(20000, 'c')));
        return tags->SaveToFile(U(path));
      },
      [&] {
        OverlayLimits.Hold = OverlayLimits.Read = size * 4 / 5;
        tags = std::make_unique<TTags>();
        return tags->LoadFromFile(U(path)) == 0 ? 0 : 90;
      });
  ASSERT_EQ(run.Exit, 0) << "90: the load failed";
  ASSERT_EQ(run.Answer, 0) << "the save failed";
  EXPECT_EQ(testsupport::InodeOf(path) == inode, c.HardLinked) << (c.HardLinked ? "not written back" : "not replaced");
  EXPECT_GT(int64_t(ReadFile(path).size()), size) << "the tag did not grow";
  EXPECT_LE(run.Read * 100 / size, c.HardLinked ? 220 : 120)
      << "read " << double(run.Read) / double(size) << " times the file";
}

const TLimitReadCase kLimitReadCases[] = {
    {"OggFlac", "-ar 44100 -c:a flac -f ogg", ".oga", false},
    {"OggFlacHardLinked", "-ar 44100 -c:a flac -f ogg", ".oga", true},
    {"Opus", "-ar 48000 -c:a libopus -b:a 256k", ".opus", false},
    {"OpusHardLinked", "-ar 48000 -c:a libopus -b:a 256k", ".opus", true},
    {"OggVorbis", "-ar 44100 -c:a libvorbis -q:a 8", ".ogg", false},
    {"OggVorbisHardLinked", "-ar 44100 -c:a libvorbis -q:a 8", ".ogg", true},
    {"Flac", "-ar 44100 -c:a flac", ".flac", false},
    {"FlacHardLinked", "-ar 44100 -c:a flac", ".flac", true},
    {"M4aMoovFirst", "-ar 44100 -c:a aac -b:a 256k -movflags +faststart", ".m4a", false},
    {"M4aMoovFirstHardLinked", "-ar 44100 -c:a aac -b:a 256k -movflags +faststart", ".m4a", true},
};

INSTANTIATE_TEST_SUITE_P(Files, SaveReadsPastTheViewLimit, ::testing::ValuesIn(kLimitReadCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace savereadspastlimit
