// A save after a save leaves every byte, and a save with nothing changed adds no field: the ID3v2
// frames keep their order (TDRC used to move behind every other frame on each save), no tag gains
// a RECORDINGDATE, PLAYCOUNT or RATING value that the user never set, and an APE tag whose header
// lies 128 bytes before the end is not taken for an ID3v1 tag. mutagen reads the files
// (tests/fixtures/merged/make.sh, model/make.sh, ape/make.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tags/model/ModelTestSupport.hpp"

namespace {

using tags::model::TTags;
using namespace testsupport;

// The ID3v2 frames in file order and the APEv2 items with their values, one a line, as mutagen
// reads them (ID3v1 and Lyrics3 are not mutagen's ID3v2 view here: only the real ID3v2 tag).
const char* kMutagenItems = R"PY(
import sys
from mutagen.id3 import ID3, ID3NoHeaderError
from mutagen.apev2 import APEv2, APENoHeaderError
p = sys.argv[1]
try:
    for frame in ID3(p, load_v1=False).values():
        print('id3 %s %s' % (frame.HashKey, frame))
except ID3NoHeaderError:
    pass
try:
    for k, v in APEv2(p).items():
        print('ape %s %r' % (k.lower(), str(v) if v.kind == 0 else v.kind))
except APENoHeaderError:
    pass
)PY";

// The fields of the common list as "NAME=value" lines, sorted: a save moves fields into the other
// tags of the file, which changes the order of the merge and the case of the names, not the fields.
std::string Fields(const TTags& t) {
  std::vector<std::string> lines;
  for (const auto& tag : t.Tags) lines.push_back(S(rtl::UpperCase(tag->Name)) + "=" + S(tag->Value));
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

std::string MutagenItems(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunPython(kMutagenItems, path, &out, true), 0) << out;
  return out;
}

struct TTwiceCase {
  const char* Name;
  const char* Fixture;
};

void PrintTo(const TTwiceCase& c, std::ostream* os) { *os << c.Fixture; }

std::string TwiceCaseName(const ::testing::TestParamInfo<TTwiceCase>& info) { return info.param.Name; }

class SaveTwice : public ::testing::TestWithParam<TTwiceCase> {};

TEST_P(SaveTwice, TheSecondSaveChangesNothingAndNoSaveAddsAField) {
  const TTwiceCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.Fixture);
  const std::string original = MutagenItems(path);

  std::string fieldsBefore;
  {
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    fieldsBefore = Fields(t);
    ASSERT_EQ(t.SaveToFile(U(path)), 0);
  }
  const Bytes once = ReadFile(path);
  const std::string afterOne = MutagenItems(path);
  {
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    // What the first save wrote reads back as the fields it was written from.
    EXPECT_EQ(Fields(t), fieldsBefore);
    ASSERT_EQ(t.SaveToFile(U(path)), 0);
  }
  EXPECT_TRUE(ReadFile(path) == once) << "the second save changed the file; mutagen after one save:\n"
                                      << afterOne << "after two:\n"
                                      << MutagenItems(path);
  // The ID3v2 frames the file held and the save kept stand in the order they stood.
  auto framesAlsoIn = [](const std::string& items, const std::string& other) {
    std::string keys;
    for (size_t p = 0; (p = items.find("id3 ", p)) != std::string::npos; p += 4) {
      const std::string key = items.substr(p + 4, items.find(' ', p + 4) - p - 4);
      if (other.find("id3 " + key + " ") != std::string::npos) keys += key + " ";
    }
    return keys;
  };
  EXPECT_EQ(framesAlsoIn(afterOne, original), framesAlsoIn(original, afterOne));
  EXPECT_EQ(afterOne.find("ape recordingdate"), std::string::npos) << afterOne;
}

INSTANTIATE_TEST_SUITE_P(
    Files, SaveTwice,
    ::testing::Values(TTwiceCase{"Id3v24RecordingTimeBeforeGenre", "merged/id3v24_order.mp3"},
                      TTwiceCase{"Id3v24FromFfmpeg", "values/v24_ffmpeg.mp3"},
                      TTwiceCase{"ApeLyrics3Id3v1WithYearZero", "merged/apev2_lyrics3v2.mp3"},
                      TTwiceCase{"Id3v24ApeId3v1WithCountAndRating", "model/multi.mp3"},
                      TTwiceCase{"ApeHeader128BytesBeforeTheEnd", "ape/locator.ape"},
                      TTwiceCase{"FlacWithLeadingId3v2", "model/pictures.flac"}),
    TwiceCaseName);

}  // namespace
