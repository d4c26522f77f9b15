// A save through the tag model that changed only the title keeps every other ID3v2 frame and the
// ID3v1 block as they were: long play counters, pictures other readers cannot parse, no genre.
// mutagen reads every ID3v2 frame and the raw ID3v1 block before and after a merged and an ID3v2 or
// ID3v1 save.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/tags/model/ModelTestSupport.hpp"

namespace {

using tags::model::TTags;
using tags::model::TTagType;
using namespace testsupport;

// One line per ID3v2 frame as mutagen reads it, in its key order, with its text encoding left out
// (a rewritten text may take another one), and the ID3v1 block's bytes after the title, as hex.
// Title frames are left out, and so is the TXXX frame a save gives the popularimeter's rating (a
// field without a frame of its own).
const char* kFrameView = R"PY(
import re, sys
from mutagen.id3 import ID3, ID3NoHeaderError
path = sys.argv[1]
lines = []
try:
    for key, frame in sorted(ID3(path).items()):
        if frame.FrameID != "TIT2" and key != "TXXX:RATING":
            lines.append(key + "\t" + re.sub(r"encoding=<[^>]*>, ", "", repr(frame)))
except ID3NoHeaderError:
    pass
with open(path, "rb") as fh:
    fh.seek(0, 2)
    if fh.tell() >= 128:
        fh.seek(-128, 2)
        block = fh.read(128)
        if block[:3] == b"TAG":
            lines.append("ID3v1\t" + block[33:].hex())
print("\n".join(lines))
)PY";

std::string FrameView(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunPython(kFrameView, path, &out, true), 0) << out;
  return out;
}

struct TKeepCase {
  const char* Fixture;
  TTagType Type;
  const char* Shows;  // what the file holds that a save used to lose or change
};

const TKeepCase kKeepCases[] = {
    {"id3v2frames/mutagen_frames.mp3", tags::model::ttAutomatic, "a PCNT counter of five bytes (above 32 bits)"},
    {"id3v2frames/mutagen_frames.mp3", tags::model::ttID3v2, "a PCNT counter of five bytes (above 32 bits)"},
    {"id3v2frames/hand_frames.mp3", tags::model::ttAutomatic,
     "an APIC frame of a MIME type alone that mutagen skips, a COMM with two texts"},
    {"id3v2frames/hand_frames.mp3", tags::model::ttID3v2,
     "an APIC frame of a MIME type alone that mutagen skips, a COMM with two texts"},
    {"preserve/v1_track.mp3", tags::model::ttAutomatic, "an ID3v1 block without a genre (255)"},
    {"preserve/v1_track.mp3", tags::model::ttID3v1, "an ID3v1 block without a genre (255)"},
};

}  // namespace

TEST(Id3SaveKeepsFrames, OnlyTheTitleChanges) {
  for (const auto& c : kKeepCases) {
    SCOPED_TRACE(std::string(c.Fixture) + " (" + c.Shows + "), save type " + std::to_string(int(c.Type)));
    TempDir dir;
    const std::string path = CopyFixture(dir, c.Fixture);
    const std::string before = FrameView(path);
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    ASSERT_GE(t.SetTag(u"TITLE", u"New title"), 0);
    ASSERT_EQ(t.SaveToFile(U(path), c.Type), 0);
    EXPECT_EQ(FrameView(path), before);
    TTags reread;
    ASSERT_EQ(reread.LoadFromFile(U(path)), 0);
    EXPECT_EQ(modeltest::Values(reread, u"GENRE"), modeltest::Values(t, u"GENRE"));
  }
}
