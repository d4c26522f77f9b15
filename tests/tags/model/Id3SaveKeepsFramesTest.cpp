// A save through the tag model that changed only the title (or deleted the artist) keeps every
// other ID3v2 frame and the ID3v1 block as they were: long play counters, pictures other readers
// cannot parse, no genre, texts loading trims, the readable part of a damaged frame. mutagen reads
// every ID3v2 frame and the raw ID3v1 block before and after a merged and an ID3v2 or ID3v1 save.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tags/model/ModelTestSupport.hpp"

namespace {

using tags::model::TTags;
using tags::model::TTagType;
using namespace testsupport;

// One line per ID3v2 frame as mutagen reads it, "key<TAB>frame", in key order, with its text
// encoding left out (a rewritten text may take another one), and the ID3v1 block's title, artist
// and other bytes as hex. Left out is the TXXX frame a save gives the popularimeter's rating (a
// field without a frame of its own).
const char* kFrameView = R"PY(
import re, sys
from mutagen.id3 import ID3, ID3NoHeaderError
path = sys.argv[1]
lines = []
try:
    for key, frame in sorted(ID3(path).items()):
        if key != "TXXX:RATING":
            lines.append(key + "\t" + re.sub(r"encoding=<[^>]*>, ", "", repr(frame)))
except ID3NoHeaderError:
    pass
with open(path, "rb") as fh:
    fh.seek(0, 2)
    if fh.tell() >= 128:
        fh.seek(-128, 2)
        block = fh.read(128)
        if block[:3] == b"TAG":
            lines += ["ID3v1 title\t" + block[3:33].hex(), "ID3v1 artist\t" + block[33:63].hex(),
                      "ID3v1 rest\t" + block[63:].hex()]
print("\n".join(lines))
)PY";

enum class TChange { SetTitle, DeleteArtist };

// The view's lines, but those of the changed field.
std::string FrameView(const std::string& path, TChange change) {
  std::string out;
  EXPECT_EQ(RunPython(kFrameView, path, &out, true), 0) << out;
  const std::vector<std::string> changed = change == TChange::SetTitle ? std::vector<std::string>{"TIT2", "ID3v1 title"}
                                                                         : std::vector<std::string>{"TPE1", "ID3v1 artist"};
  std::string kept;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (std::find(changed.begin(), changed.end(), line.substr(0, line.find('\t'))) == changed.end()) kept += line + "\n";
  return kept;
}

struct TKeepCase {
  const char* Fixture;
  TTagType Type;
  TChange Change;
  const char* Shows;  // what the file holds that a save used to lose or change
};

constexpr TTagType kMerged = tags::model::ttAutomatic;
constexpr TTagType kId3v1 = tags::model::ttID3v1;
constexpr TTagType kId3v2 = tags::model::ttID3v2;
constexpr const char* kLongCounter = "a PCNT counter of five bytes (above 32 bits)";
constexpr const char* kOddPicture = "an APIC frame of a MIME type alone that mutagen skips, a COMM with two texts";
constexpr const char* kNoGenre = "an ID3v1 block without a genre (255)";
constexpr const char* kTrailingBlank = "a compressed TIT2 whose text ends in a blank";
constexpr const char* kDamagedSize = "a TPE1 whose size runs past the tag's end, its text inside the tag";

const TKeepCase kKeepCases[] = {
    {"id3v2frames/mutagen_frames.mp3", kMerged, TChange::SetTitle, kLongCounter},
    {"id3v2frames/mutagen_frames.mp3", kId3v2, TChange::SetTitle, kLongCounter},
    {"id3v2frames/hand_frames.mp3", kMerged, TChange::SetTitle, kOddPicture},
    {"id3v2frames/hand_frames.mp3", kId3v2, TChange::SetTitle, kOddPicture},
    {"preserve/v1_track.mp3", kMerged, TChange::SetTitle, kNoGenre},
    {"preserve/v1_track.mp3", kId3v1, TChange::SetTitle, kNoGenre},
    {"id3v2/v23_compressed.mp3", kMerged, TChange::DeleteArtist, kTrailingBlank},
    {"id3v2/v23_compressed.mp3", kId3v2, TChange::DeleteArtist, kTrailingBlank},
    {"id3v2/damaged_frame_size.mp3", kMerged, TChange::SetTitle, kDamagedSize},
    {"id3v2/damaged_frame_size.mp3", kId3v2, TChange::SetTitle, kDamagedSize},
};

}  // namespace

TEST(Id3SaveKeepsFrames, OnlyTheChangedFieldChanges) {
  for (const auto& c : kKeepCases) {
    SCOPED_TRACE(std::string(c.Fixture) + " (" + c.Shows + "), save type " + std::to_string(int(c.Type)));
    TempDir dir;
    const std::string path = CopyFixture(dir, c.Fixture);
    const std::string before = FrameView(path, c.Change);
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    if (c.Change == TChange::SetTitle)
      ASSERT_GE(t.SetTag(u"TITLE", u"New title"), 0);
    else
      ASSERT_TRUE(t.Delete(u"ARTIST"));
    ASSERT_EQ(t.SaveToFile(U(path), c.Type), 0);
    EXPECT_EQ(FrameView(path, c.Change), before);
    TTags reread;
    ASSERT_EQ(reread.LoadFromFile(U(path)), 0);
    EXPECT_EQ(modeltest::Values(reread, u"GENRE"), modeltest::Values(t, u"GENRE"));
    if (c.Change == TChange::DeleteArtist) {
      EXPECT_EQ(modeltest::Values(reread, u"ARTIST"), "");
    }
  }
}
