// The order of pictures through a save: a file with a front cover, a back cover and a leaflet page,
// tagged by mutagen; pictures replaced, swapped, added or deleted through the merged list, the file
// saved and read again. The file holds the pictures in the list's order, as mutagen reads it, and so
// does the merged list of a new load. The flat library edits every format; WMA, whose attribute
// objects a save may move pictures between, is also edited through the tag model, saved as its own
// type, and edited through the COM server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capi/Ardune.h"
#include "tags/model/Varnel.hpp"
#include "tests/capi/ComSession.hpp"
#include "tests/capi/VarnelTestHandle.hpp"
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
    {"Wma", "wma/ffmpeg-wmav2.wma", "three.wma", VARNEL_TT_WMA},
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
from mutagen.asf import ASF, ASFByteArrayAttribute
from mutagen.wave import WAVE
import struct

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
    elif path.endswith(".wma"):
        # mutagen puts the first value of a name into the Extended Content Description, the others
        # into the Metadata Library.
        f = ASF(path)
        f["WM/Picture"] = [ASFByteArrayAttribute(struct.pack("<bI", kind, len(picture(label)))
                                                 + "image/png".encode("utf-16-le") + b"\0\0"
                                                 + label.encode("utf-16-le") + b"\0\0" + picture(label))
                           for label, kind in kinds]
        f.save()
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
from mutagen.asf import ASF
from mutagen.wave import WAVE
import struct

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
elif path.endswith(".wma"):
    values = [bytes(v.value) for v in ASF(path).get("WM/Picture", [])]
    datas = [v[len(v) - struct.unpack("<I", v[1:5])[0]:] for v in values]
else:
    f = APEv2(path)
    datas = [f[k].value.split(b"\0", 1)[1] for k in f.keys() if k.lower().startswith("cover art")]
print(" ".join(label(d) for d in datas))
)PY";

// The pictures of a loaded file as one route edits and saves them.
class TOrderEditor {
public:
  virtual ~TOrderEditor() = default;
  // False when the file could not be loaded (the test reports it).
  virtual bool Load(const std::string& path) = 0;
  virtual void Replace(int32_t index, const std::string& bytes, const std::u16string& description) = 0;
  virtual void Add(const std::string& bytes, const std::u16string& description) = 0;
  virtual void Delete(int32_t index) = 0;
  // The two pictures change places, each with all it holds (type, description, MIME type).
  virtual void Swap(int32_t a, int32_t b) = 0;
  virtual int32_t Save() = 0;
};

// The merged list of a flat handle; the file saved with Varnel_Save as `saveType`.
class TOrderFlatEditor : public TOrderEditor {
public:
  explicit TOrderFlatEditor(int32_t saveType) : FSaveType(saveType) {}
  ~TOrderFlatEditor() override { Varnel_Free(FHandle); }
  bool Load(const std::string& path) override {
    FFile = U(path);
    return Varnel_Load(FHandle, FFile.c_str(), VARNEL_TT_AUTOMATIC, 1) == 0 &&
           Varnel_CoverArtCount(FHandle, VARNEL_TT_AUTOMATIC) == 3;
  }
  void Replace(int32_t index, const std::string& bytes, const std::u16string& description) override {
    VarnelCoverArt c{};
    ASSERT_EQ(Varnel_GetCoverArt(FHandle, VARNEL_TT_AUTOMATIC, index, &c), -1);
    c.Data = bytes.data();
    c.DataSize = int64_t(bytes.size());
    c.Description = description.c_str();
    ASSERT_EQ(Varnel_SetCoverArt(FHandle, VARNEL_TT_AUTOMATIC, index, c), -1);
  }
  void Add(const std::string& bytes, const std::u16string& description) override {
    VarnelCoverArt c{};
    c.Data = bytes.data();
    c.DataSize = int64_t(bytes.size());
    c.Description = description.c_str();
    c.CoverType = 3;
    c.MIMEType = u"image/png";
    c.PictureFormat = 2;  // PNG
    ASSERT_GE(Varnel_AddCoverArt(FHandle, VARNEL_TT_AUTOMATIC, c), 0);
  }
  void Delete(int32_t index) override { ASSERT_EQ(Varnel_DeleteCoverArt(FHandle, VARNEL_TT_AUTOMATIC, index), -1); }
  void Swap(int32_t a, int32_t b) override { capitest::SwapCoverArts(FHandle, a, b); }
  int32_t Save() override { return Varnel_Save(FHandle, FFile.c_str(), FSaveType); }

private:
  VarnelHandle FHandle = Varnel_Create();
  int32_t FSaveType;
  std::u16string FFile;
};

// The pictures of the C++ tag model.
class TOrderModelEditor : public TOrderEditor {
public:
  bool Load(const std::string& path) override {
    FFile = U(path);
    return FTags.LoadFromFile(FFile) == 0 && FTags.CoverArtCount() == 3;
  }
  void Replace(int32_t index, const std::string& bytes, const std::u16string& description) override {
    tags::model::TCoverArt& c = *FTags.CoverArts[size_t(index)];
    c.Stream.Clear();
    c.Stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    c.Stream.SetPosition(0);
    c.Description = description;
  }
  void Add(const std::string& bytes, const std::u16string& description) override {
    tags::model::TCoverArt* c = FTags.AddCoverArt(u"");
    ASSERT_NE(c, nullptr);
    c->Stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    c->Stream.SetPosition(0);
    c->Description = description;
    c->CoverType = 3;
    c->MIMEType = u"image/png";
    c->PictureFormat = tags::model::tpfPNG;
  }
  void Delete(int32_t index) override { ASSERT_TRUE(FTags.DeleteCoverArt(index)); }
  void Swap(int32_t a, int32_t b) override {
    tags::model::TCoverArt held(&FTags);
    ASSERT_TRUE(held.Assign(FTags.CoverArts[size_t(a)].get()));
    ASSERT_TRUE(FTags.CoverArts[size_t(a)]->Assign(FTags.CoverArts[size_t(b)].get()));
    ASSERT_TRUE(FTags.CoverArts[size_t(b)]->Assign(&held));
  }
  int32_t Save() override { return FTags.SaveToFile(FFile, tags::model::ttAutomatic); }

private:
  tags::model::TTags FTags;
  std::u16string FFile;
};

// The COM server's TagManager: pictures are only added (from a file) and deleted there.
class TOrderComEditor : public TOrderEditor {
public:
  explicit TOrderComEditor(const TempDir& dir) : FDir(dir) {}
  bool Load(const std::string& path) override {
    FPath = path;
    return FCom.Start(FDir) && FCom.Load(path, VARNEL_TT_AUTOMATIC) == 0;
  }
  void Replace(int32_t, const std::string&, const std::u16string&) override { FAIL() << "not through COM"; }
  void Add(const std::string& bytes, const std::u16string& description) override {
    const std::string file = FDir.File("added.png");
    WriteFile(file, bytes);
    ASSERT_EQ(FCom.AddCoverArtFromFile(file, u"", description, 3, VARNEL_TT_AUTOMATIC), 0);
  }
  void Delete(int32_t index) override { ASSERT_EQ(FCom.DeleteCoverArt(index, VARNEL_TT_AUTOMATIC), 0); }
  void Swap(int32_t, int32_t) override { FAIL() << "not through COM"; }
  int32_t Save() override { return FCom.Save(FPath, VARNEL_TT_AUTOMATIC); }

private:
  const TempDir& FDir;
  capitest::TComSession FCom;
  std::string FPath;
};

enum class TOrderRoute { Flat, FlatOwnType, Model, Com };
const char* OrderRouteName(TOrderRoute r) {
  switch (r) {
    case TOrderRoute::Flat: return "Flat";
    case TOrderRoute::FlatOwnType: return "FlatOwnType";
    case TOrderRoute::Model: return "Model";
    case TOrderRoute::Com: return "Com";
  }
  return "";
}

struct TOrderChange {
  const char* Name;
  void (*Run)(TOrderEditor& e);
  const char* Expected;  // the labels afterwards
  bool ReplacesPictures;  // not to be done through COM
};

const TOrderChange kOrderChanges[] = {
    {"ReplaceFirst", [](TOrderEditor& e) { e.Replace(0, LabelledPicture("NEW"), u"NEW"); }, "NEW BACK LEAF", true},
    {"ReplaceMiddle", [](TOrderEditor& e) { e.Replace(1, LabelledPicture("NEW"), u"NEW"); }, "FRONT NEW LEAF", true},
    {"ReplaceLast", [](TOrderEditor& e) { e.Replace(2, LabelledPicture("NEW"), u"NEW"); }, "FRONT BACK NEW", true},
    {"DeleteFirst", [](TOrderEditor& e) { e.Delete(0); }, "BACK LEAF", false},
    {"DeleteFirstReplaceLast",
     [](TOrderEditor& e) {
       e.Delete(0);
       e.Replace(1, LabelledPicture("NEW"), u"NEW");
     },
     "BACK NEW", true},
    {"SwapFirstTwo", [](TOrderEditor& e) { e.Swap(0, 1); }, "BACK FRONT LEAF", true},
    {"AddThenDeleteFirst",
     [](TOrderEditor& e) {
       e.Add(LabelledPicture("NEW"), u"NEW");
       e.Delete(0);
     },
     "BACK LEAF NEW", false},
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
  TOrderRoute Route = TOrderRoute::Flat;
};

void PrintTo(const TOrderCase& c, std::ostream* os) {
  *os << c.Format.Name << " " << c.Change.Name << " " << OrderRouteName(c.Route);
}

std::unique_ptr<TOrderEditor> MakeOrderEditor(const TOrderCase& c, const TempDir& dir) {
  switch (c.Route) {
    case TOrderRoute::Flat: return std::make_unique<TOrderFlatEditor>(VARNEL_TT_AUTOMATIC);
    case TOrderRoute::FlatOwnType: return std::make_unique<TOrderFlatEditor>(c.Format.TagType);
    case TOrderRoute::Model: return std::make_unique<TOrderModelEditor>();
    case TOrderRoute::Com: return std::make_unique<TOrderComEditor>(dir);
  }
  return nullptr;
}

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
  {
    const std::unique_ptr<TOrderEditor> editor = MakeOrderEditor(c, dir);
    ASSERT_TRUE(editor->Load(path));
    c.Change.Run(*editor);
    ASSERT_EQ(editor->Save(), 0);
    // A second save of the unchanged list changes nothing of the order.
    ASSERT_EQ(editor->Save(), 0);
  }
  ASSERT_EQ(RunPython(kOrderReader, path, &out, true), 0) << out;
  EXPECT_EQ(out, std::string(c.Change.Expected) + "\n") << "as mutagen reads the file";
  EXPECT_EQ(MergedLabels(U(path)), c.Change.Expected) << "as a new load reads the file";
}

void ReplaceMergedPicture(VarnelHandle h, int32_t index) {
  const std::string bytes = LabelledPicture("NEW");
  VarnelCoverArt c{};
  ASSERT_EQ(Varnel_GetCoverArt(h, VARNEL_TT_AUTOMATIC, index, &c), -1);
  c.Data = bytes.data();
  c.DataSize = int64_t(bytes.size());
  c.Description = u"NEW";
  ASSERT_EQ(Varnel_SetCoverArt(h, VARNEL_TT_AUTOMATIC, index, c), -1);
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
  ReplaceMergedPicture(h, 1);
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

// Every change of every format through the flat library; WMA's also through the other routes (COM
// only where it can make the change).
std::vector<TOrderCase> OrderCases() {
  std::vector<TOrderCase> cases;
  for (const TOrderFormat& f : kOrderFormats)
    for (const TOrderChange& change : kOrderChanges) {
      cases.push_back({f, change, TOrderRoute::Flat});
      if (f.TagType != VARNEL_TT_WMA) continue;
      for (const TOrderRoute r : {TOrderRoute::FlatOwnType, TOrderRoute::Model, TOrderRoute::Com})
        if (r != TOrderRoute::Com || !change.ReplacesPictures) cases.push_back({f, change, r});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, PictureOrder, ::testing::ValuesIn(OrderCases()), [](const auto& info) {
  const std::string name = std::string(info.param.Format.Name) + "_" + info.param.Change.Name;
  return info.param.Route == TOrderRoute::Flat ? name : name + "_" + OrderRouteName(info.param.Route);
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
