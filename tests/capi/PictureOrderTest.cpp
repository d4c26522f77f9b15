// The order of pictures through a save: a file with a front cover, a back cover and a leaflet page,
// tagged by mutagen; one picture replaced or deleted through the merged list, the file saved and
// read again. Picture i stays picture i: in the file, as mutagen reads it, and in the merged list of
// a new load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/Ardune.h"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

struct TOrderFormat {
  const char* Name;
  const char* Fixture;  // a file without pictures that mutagen gives three
  const char* Copy;
  int32_t TagType;  // the tag that holds the pictures
};
const TOrderFormat kOrderFormats[] = {
    {"Flac", "model/plain.flac", "three.flac", VARNEL_TT_FLAC},
    {"Mp3", "model/plain.mp3", "three.mp3", VARNEL_TT_ID3V2},
    {"Ogg", "model/plain.ogg", "three.ogg", VARNEL_TT_OPUSVORBIS},
    {"Opus", "model/plain.opus", "three.opus", VARNEL_TT_OPUSVORBIS},
    {"M4a", "model/plain.m4a", "three.m4a", VARNEL_TT_MP4},
    {"WavPack", "model/plain.wv", "three.wv", VARNEL_TT_APEV2},
    {"Wav", "model/plain.wav", "three.wav", VARNEL_TT_ID3V2},
};

// A PNG-looking picture whose label follows the signature.
std::string LabelledPicture(const std::string& label) {
  std::string bytes = "\x89PNG\r\n\x1a\n" + label + "|";
  bytes.resize(300 + 10 * label.size(), '.');
  return bytes;
}

// Gives each file the pictures FRONT (type 3), BACK (4) and LEAF (5), in that order. mutagen reads a
// file's pictures in the file's order.
const char* const kOrderTagger = R"PY(
import sys, base64
from mutagen.flac import FLAC, Picture
from mutagen.id3 import ID3, APIC
from mutagen.mp4 import MP4, MP4Cover
from mutagen.oggvorbis import OggVorbis
from mutagen.oggopus import OggOpus
from mutagen.apev2 import APEv2, APEValue, BINARY
from mutagen.wave import WAVE

# Each picture longer than the one before: mutagen writes ID3v2 frames and APEv2 items by size.
sizes = {"FRONT": 300, "BACK": 320, "LEAF": 340}
def picture(label):
    b = b"\x89PNG\r\n\x1a\n" + label.encode() + b"|"
    return b + b"." * (sizes[label] - len(b))

kinds = [("FRONT", 3), ("BACK", 4), ("LEAF", 5)]
for path in sys.argv[1].split("|"):
    if path.endswith(".flac") or path.endswith(".ogg") or path.endswith(".opus"):
        f = FLAC(path) if path.endswith(".flac") else OggVorbis(path) if path.endswith(".ogg") else OggOpus(path)
        blocks = []
        for label, kind in kinds:
            p = Picture(); p.type = kind; p.mime = "image/png"; p.desc = label; p.data = picture(label)
            if path.endswith(".flac"):
                f.add_picture(p)
            else:
                blocks.append(base64.b64encode(p.write()).decode())
        if blocks:
            f["metadata_block_picture"] = blocks
        f.save()
    elif path.endswith(".mp3") or path.endswith(".wav"):
        f = ID3() if path.endswith(".mp3") else WAVE(path)
        if path.endswith(".wav"):
            f.add_tags()
        tags = f if path.endswith(".mp3") else f.tags
        for label, kind in kinds:
            tags.add(APIC(encoding=3, mime="image/png", type=kind, desc=label, data=picture(label)))
        tags.save(path) if path.endswith(".mp3") else f.save()
    elif path.endswith(".m4a"):
        f = MP4(path)
        f["covr"] = [MP4Cover(picture(label), imageformat=MP4Cover.FORMAT_PNG) for label, _ in kinds]
        f.save()
    elif path.endswith(".wv"):
        f = APEv2()
        for label, key in zip(["FRONT", "BACK", "LEAF"], ["Front", "Back", "Leaflet"]):
            f["Cover Art (%s)" % key] = APEValue(label.encode() + b".png\0" + picture(label), BINARY)
        f.save(path)
)PY";

// The labels of a file's pictures in the file's order, as mutagen reads them.
const char* const kOrderReader = R"PY(
import sys, base64
from mutagen.flac import FLAC, Picture
from mutagen.id3 import ID3
from mutagen.mp4 import MP4
from mutagen.oggvorbis import OggVorbis
from mutagen.oggopus import OggOpus
from mutagen.apev2 import APEv2
from mutagen.wave import WAVE

def label(data):
    return data[8:data.index(b"|")].decode()

path = sys.argv[1]
if path.endswith(".flac"):
    datas = [p.data for p in FLAC(path).pictures]
elif path.endswith(".ogg") or path.endswith(".opus"):
    f = OggVorbis(path) if path.endswith(".ogg") else OggOpus(path)
    datas = [Picture(base64.b64decode(v)).data for v in f.get("metadata_block_picture", [])]
elif path.endswith(".mp3"):
    datas = [a.data for a in ID3(path).getall("APIC")]
elif path.endswith(".wav"):
    datas = [a.data for a in WAVE(path).tags.getall("APIC")]
elif path.endswith(".m4a"):
    datas = [bytes(c) for c in MP4(path).get("covr", [])]
else:
    f = APEv2(path)
    datas = [f[k].value.split(b"\0", 1)[1] for k in f.keys() if k.lower().startswith("cover art")]
print(" ".join(label(d) for d in datas))
)PY";

struct TOrderChange {
  const char* Name;
  void (*Run)(VarnelHandle h);
  const char* Expected;  // the labels afterwards
};

void ReplaceMergedPicture(VarnelHandle h, int32_t index) {
  const std::string bytes = LabelledPicture("NEW");
  VarnelCoverArt c{};
  ASSERT_EQ(Varnel_GetCoverArt(h, VARNEL_TT_AUTOMATIC, index, &c), -1);
  c.Data = bytes.data();
  c.DataSize = int64_t(bytes.size());
  c.Description = u"NEW";
  ASSERT_EQ(Varnel_SetCoverArt(h, VARNEL_TT_AUTOMATIC, index, c), -1);
}

const TOrderChange kOrderChanges[] = {
    {"ReplaceFirst", [](VarnelHandle h) { ReplaceMergedPicture(h, 0); }, "NEW BACK LEAF"},
    {"ReplaceMiddle", [](VarnelHandle h) { ReplaceMergedPicture(h, 1); }, "FRONT NEW LEAF"},
    {"DeleteFirst", [](VarnelHandle h) { ASSERT_EQ(Varnel_DeleteCoverArt(h, VARNEL_TT_AUTOMATIC, 0), -1); },
     "BACK LEAF"},
    {"DeleteFirstReplaceLast",
     [](VarnelHandle h) {
       ASSERT_EQ(Varnel_DeleteCoverArt(h, VARNEL_TT_AUTOMATIC, 0), -1);
       ReplaceMergedPicture(h, 1);
     },
     "BACK NEW"},
};

// The labels of the merged pictures of a new load of `file`.
std::string MergedLabels(const std::u16string& file) {
  VarnelHandle h = Varnel_Create();
  std::string labels;
  if (Varnel_Load(h, file.c_str(), VARNEL_TT_AUTOMATIC, 1) == 0) {
    for (int32_t i = 0; i < Varnel_CoverArtCount(h, VARNEL_TT_AUTOMATIC); ++i) {
      VarnelCoverArt c{};
      if (Varnel_GetCoverArt(h, VARNEL_TT_AUTOMATIC, i, &c) != -1 || c.DataSize < 9) continue;
      const std::string data(static_cast<const char*>(c.Data), size_t(c.DataSize));
      labels += (labels.empty() ? "" : " ") + data.substr(8, data.find('|') - 8);
    }
  }
  Varnel_Free(h);
  return labels;
}

struct TOrderCase {
  TOrderFormat Format;
  TOrderChange Change;
};

void PrintTo(const TOrderCase& c, std::ostream* os) { *os << c.Format.Name << " " << c.Change.Name; }

class PictureOrder : public ::testing::TestWithParam<TOrderCase> {
protected:
  // One folder of files with three pictures for the whole suite (one run of mutagen).
  static void SetUpTestSuite() {
    Dir = new TempDir;
    std::string paths;
    for (const TOrderFormat& f : kOrderFormats) {
      paths += (paths.empty() ? "" : "|") + CopyFixture(*Dir, f.Fixture, f.Copy);
    }
    std::string out;
    ASSERT_EQ(RunPython(kOrderTagger, paths, &out, true), 0) << out;
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  static TempDir* Dir;
};
TempDir* PictureOrder::Dir = nullptr;

TEST_P(PictureOrder, KeepsEveryPictureInItsPlace) {
  const TOrderCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(c.Format.Copy);
  WriteFile(path, ReadFile(Dir->File(c.Format.Copy)));
  std::string out;
  ASSERT_EQ(RunPython(kOrderReader, path, &out, true), 0) << out;
  ASSERT_EQ(out, "FRONT BACK LEAF\n") << "the file as mutagen made it";
  const std::u16string file = U(path);
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, file.c_str(), VARNEL_TT_AUTOMATIC, 1), 0);
  ASSERT_EQ(Varnel_CoverArtCount(h, VARNEL_TT_AUTOMATIC), 3);
  c.Change.Run(h);
  ASSERT_EQ(Varnel_Save(h, file.c_str(), VARNEL_TT_AUTOMATIC), 0);
  // A second save of the unchanged list changes nothing of the order.
  ASSERT_EQ(Varnel_Save(h, file.c_str(), VARNEL_TT_AUTOMATIC), 0);
  Varnel_Free(h);
  ASSERT_EQ(RunPython(kOrderReader, path, &out, true), 0) << out;
  EXPECT_EQ(out, std::string(c.Change.Expected) + "\n") << "as mutagen reads the file";
  EXPECT_EQ(MergedLabels(file), c.Change.Expected) << "as a new load reads the file";
}

// A load of the one tag that holds the pictures (parsed into the merged list) reads them again
// unchanged: the merged pictures a caller read stay valid and are handed out again at the same
// address, also after the middle one was replaced and the file saved.
class PictureReload : public PictureOrder {};

TEST_P(PictureReload, MergedPicturesStayAcrossALoadOfTheirTag) {
  const TOrderCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(c.Format.Copy);
  WriteFile(path, ReadFile(Dir->File(c.Format.Copy)));
  const std::u16string file = U(path);
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, file.c_str(), VARNEL_TT_AUTOMATIC, 1), 0);
  c.Change.Run(h);
  ASSERT_EQ(Varnel_Save(h, file.c_str(), VARNEL_TT_AUTOMATIC), 0);
  std::vector<VarnelCoverArt> before(3);
  std::vector<std::string> bytes;
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(Varnel_GetCoverArt(h, VARNEL_TT_AUTOMATIC, i, &before[size_t(i)]), -1);
    bytes.emplace_back(static_cast<const char*>(before[size_t(i)].Data), size_t(before[size_t(i)].DataSize));
  }
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Varnel_Load(h, file.c_str(), c.Format.TagType, 1), 0);
    ASSERT_EQ(Varnel_CoverArtCount(h, VARNEL_TT_AUTOMATIC), 3);
    for (int32_t i = 0; i < 3; ++i) {
      SCOPED_TRACE("picture " + std::to_string(i) + ", load " + std::to_string(round));
      const VarnelCoverArt& b = before[size_t(i)];
      EXPECT_EQ(std::string(static_cast<const char*>(b.Data), size_t(b.DataSize)), bytes[size_t(i)]);
      VarnelCoverArt again{};
      ASSERT_EQ(Varnel_GetCoverArt(h, VARNEL_TT_AUTOMATIC, i, &again), -1);
      EXPECT_EQ(again.Data, b.Data);
    }
  }
  Varnel_Free(h);
}

std::vector<TOrderCase> OrderCases() {
  std::vector<TOrderCase> cases;
  for (const TOrderFormat& f : kOrderFormats)
    for (const TOrderChange& change : kOrderChanges) cases.push_back({f, change});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, PictureOrder, ::testing::ValuesIn(OrderCases()), [](const auto& info) {
  return std::string(info.param.Format.Name) + "_" + info.param.Change.Name;
});

// One change (the middle picture replaced) per format.
INSTANTIATE_TEST_SUITE_P(Formats, PictureReload,
                         ::testing::ValuesIn([] {
                           std::vector<TOrderCase> cases;
                           for (const TOrderFormat& f : kOrderFormats) cases.push_back({f, kOrderChanges[1]});
                           return cases;
                         }()),
                         [](const auto& info) { return std::string(info.param.Format.Name); });

}  // namespace
