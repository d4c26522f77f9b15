// What an automatic save answers with 0 is what the peers read afterwards: fields a WAVE file's own
// chunks cannot hold reach an "id3 " chunk, and deleted MP4 fields leave the file.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

using namespace tags::model;
using testsupport::CopyFixture;
using testsupport::RunPython;
using testsupport::TempDir;
using testsupport::U;

namespace {

// Every ID3v2 frame mutagen.wave reads, one "ID value" line each (pictures as MIME type and size),
// then the raw top-level chunk ids of the file.
const char* kWaveFrames = R"PY(
import sys, struct
from mutagen.wave import WAVE
f = WAVE(sys.argv[1])
for k, v in sorted((f.tags or {}).items()):
    if k.startswith("APIC"):
        print("APIC", v.mime, len(v.data))
    elif hasattr(v, "text"):
        print(k, "|".join(str(x) for x in v.text))
    elif hasattr(v, "data"):
        print(k, v.data.decode("latin-1"))
d = open(sys.argv[1], "rb").read()
p, ids = 12, []
while p + 8 <= len(d):
    cid, size = d[p:p + 4], struct.unpack("<I", d[p + 4:p + 8])[0]
    ids.append(cid.decode("latin-1") + (d[p + 8:p + 12].decode("latin-1") if cid == b"LIST" else ""))
    p += 8 + size + (size & 1)
print("CHUNKS", " ".join(ids))
)PY";

// One starting file for the WAVE tests; Name becomes the last part of the test's name, Fixture is
// the file copied for the run.
struct TWaveCase {
  const char* Name;
  const char* Fixture;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// TWaveCase; without it a failure would print the struct's raw bytes.
void PrintTo(const TWaveCase& c, std::ostream* os) { *os << c.Name; }

class WaveWithoutID3Chunk : public ::testing::TestWithParam<TWaveCase> {};

// Checks one save from three sides: mutagen's view of the file, the MD5 of its audio, and a second
// load by the library.
TEST_P(WaveWithoutID3Chunk, FieldsAndCoverWithoutAnInfoPlaceReachAnID3Chunk) {
  TempDir dir;
  const std::string path = CopyFixture(dir, GetParam().Fixture, "song.wav");
  // Taken before the save, because the copy is rewritten in place; an empty result would make the
  // later comparison meaningless.
  const std::string audio = testsupport::AudioMd5(path);
  ASSERT_FALSE(audio.empty());
  // Frame is searched as a substring of the script's output. Where it holds "ID value", as in
  // "TPE3 The Conductor", the frame ID is pinned too; the gain and the track ID give only the
  // value, so any frame may carry them.
  const struct {
    const char16_t* Name;
    const char16_t* Value;
    const char* Frame;  // what mutagen shows for it
  } fields[] = {
      {u"TITLE", u"New Title", "TIT2 New Title"},
      {u"ALBUMARTIST", u"The Album Artist", "TPE2 The Album Artist"},
      {u"DISCNUMBER", u"2", "TPOS 2"},
      {u"ISRC", u"USRC17607839", "TSRC USRC17607839"},
      {u"REPLAYGAIN_TRACK_GAIN", u"-6.50 dB", "-6.50 dB"},
      {u"MUSICBRAINZ_TRACKID", u"0b1f9d3c-2a4e-4d5f-9c6b-7e8f9a0b1c2d", "0b1f9d3c-2a4e-4d5f-9c6b-7e8f9a0b1c2d"},
      {u"CONDUCTOR", u"The Conductor", "TPE3 The Conductor"},
  };
  {
    // The inner scope destroys this object before the peers open the file, so nothing it still
    // holds can affect what they read.
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    for (const auto& f : fields) t.SetTag(f.Name, f.Value);
    // The assertion guards the next step, which calls back() on the list and needs it not to be
    // empty.
    ASSERT_NE(t.AddCoverArt(u"Cover", U(testsupport::Fixture("mp4/cover.png"))), nullptr);
    t.CoverArts.back()->CoverType = 3;
    ASSERT_EQ(t.SaveToFile(U(path)), 0);
  }
  std::string out;
  ASSERT_EQ(RunPython(kWaveFrames, path, &out), 0) << out;
  for (const auto& f : fields) EXPECT_NE(out.find(f.Frame), std::string::npos) << f.Frame << "\n" << out;
  EXPECT_NE(out.find("APIC image/png 84"), std::string::npos) << out;
  // For a LIST chunk the script appends the four bytes after the size, so a LIST of form INFO
  // prints as LISTINFO.
  EXPECT_NE(out.find("LISTINFO"), std::string::npos) << "INFO keeps what it holds\n" << out;
  EXPECT_EQ(testsupport::AudioMd5(path), audio);

  // A fresh object, so the values compared come from the file and not from the list that was just
  // set.
  TTags again;
  ASSERT_EQ(again.LoadFromFile(U(path)), 0);
  for (const auto& f : fields) EXPECT_EQ(again.GetTag(f.Name), f.Value) << testsupport::S(f.Name);
  EXPECT_EQ(again.CoverArtCount(), 1);
}

// The counterpart of the test above: a title alone fits into INFO, so the save must not add a
// second tag.
TEST_P(WaveWithoutID3Chunk, FieldsThatInfoHoldsAddNoID3Chunk) {
  TempDir dir;
  const std::string path = CopyFixture(dir, GetParam().Fixture, "song.wav");
  {
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    t.SetTag(u"TITLE", u"Only Info");
    ASSERT_EQ(t.SaveToFile(U(path)), 0);
  }
  std::string out;
  ASSERT_EQ(RunPython(kWaveFrames, path, &out), 0) << out;
  // The trailing space belongs to the four-character chunk id, which the script prints unstripped.
  EXPECT_EQ(out.find("id3 "), std::string::npos) << out;
  TTags again;
  ASSERT_EQ(again.LoadFromFile(U(path)), 0);
  EXPECT_EQ(again.GetTag(u"TITLE"), u"Only Info");
}

// Each entry runs through both tests above, so a new fixture must suit both.
const TWaveCase kWaveCases[] = {
    {"InfoOnly", "mp4wav/ffmpeg_info.wav"},
    {"NoTags", "mp4wav/ffmpeg_plain.wav"},
};

// GoogleTest accepts only unique names of letters, digits and underscores here, which limits what
// Name may hold.
INSTANTIATE_TEST_SUITE_P(Ffmpeg, WaveWithoutID3Chunk, ::testing::ValuesIn(kWaveCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The item atoms of moov/udta/meta/ilst, as the raw names stand, and what mutagen reads.
const char* kIlstAtoms = R"PY(
import sys, struct
from mutagen.mp4 import MP4
MP4(sys.argv[1])  # must still load
d = open(sys.argv[1], "rb").read()
def walk(s, e, path):
    p = s
    while p + 8 <= e:
        size, name = struct.unpack(">I4s", d[p:p + 8])
        if size < 8:
            return
        n = name.decode("latin-1")
        if path == "moov/udta/meta/ilst":
            print("ATOM", n)
        if n in ("moov", "udta", "ilst"):
            walk(p + 8, p + size, (path + "/" if path else "") + n)
        if n == "meta":
            walk(p + 12, p + size, path + "/meta")
        p += size
walk(0, len(d), "")
)PY";

// Field is the name the library uses and Atom the raw item name in the file; they are separate
// because one field can be stored under different atoms, as GENRE is under gnre or ©gen.
struct TMP4DeleteCase {
  const char* Name;
  const char* Fixture;
  const char16_t* Field;
  const char* Atom;  // as kIlstAtoms prints it (UTF-8)
};

void PrintTo(const TMP4DeleteCase& c, std::ostream* os) { *os << c.Name; }

class MP4Delete : public ::testing::TestWithParam<TMP4DeleteCase> {};

TEST_P(MP4Delete, TheAtomLeavesTheFile) {
  const TMP4DeleteCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.Fixture, "song.m4a");
  // The prefix and the newline make the search match a whole output line, so "ATOM gnre\n" cannot
  // match part of a longer name.
  const std::string atom = std::string("ATOM ") + c.Atom + "\n";
  std::string before;
  ASSERT_EQ(RunPython(kIlstAtoms, path, &before), 0) << before;
  // The atom must be there at the start, or its absence after the save would prove nothing.
  ASSERT_NE(before.find(atom), std::string::npos) << before;
  {
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    // Exists answers 0 or more for a field in the list and -1 for one that is not, as the last
    // check expects.
    ASSERT_GE(t.Exists(c.Field), 0);
    ASSERT_TRUE(t.Delete(c.Field));
    ASSERT_EQ(t.SaveToFile(U(path)), 0);
  }
  std::string after;
  ASSERT_EQ(RunPython(kIlstAtoms, path, &after), 0) << after;
  EXPECT_EQ(after.find(atom), std::string::npos) << after;
  // Guards against a save that passes by dropping the whole ilst: the title atom must survive the
  // deletion.
  EXPECT_NE(after.find("ATOM \xC2\xA9nam\n"), std::string::npos) << "other items stay\n" << after;
  TTags again;
  ASSERT_EQ(again.LoadFromFile(U(path)), 0);
  EXPECT_EQ(again.Exists(c.Field), -1);
}

// The script decodes names as Latin-1, so byte A9 is printed as the UTF-8 pair C2 A9. The escape
// ends at the g of gen because g is no hex digit; a name going on with a to f would need a split
// literal.
const TMP4DeleteCase kMP4DeleteCases[] = {
    {"GenreNumber", "mp4/atomicparsley.m4a", u"GENRE", "gnre"},
    {"GenreText", "mp4/mutagen.m4a", u"GENRE", "\xC2\xA9gen"},
    {"MediaAtomicParsley", "mp4/atomicparsley.m4a", u"MEDIA", "stik"},
    {"MediaMutagen", "mp4/mutagen.m4a", u"MEDIA", "stik"},
    {"PurchaseCountry", "mp4/kept-items.m4a", u"PURCHASECOUNTRY", "sfID"},
};

INSTANTIATE_TEST_SUITE_P(Peers, MP4Delete, ::testing::ValuesIn(kMP4DeleteCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
