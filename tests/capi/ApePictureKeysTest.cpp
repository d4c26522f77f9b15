// APEv2 keys are unique: every picture item a save writes gets a key of its own that names its
// picture type, the first front cover "Cover Art (Front)", a further picture of a type "Cover Art
// (<type> 2)", "... 3" and so on. mutagen then reads each picture as an item of its own, and a new
// load reads them all back in their order, each with its type. The same through every way a caller
// saves pictures: the merged list of the flat library (saved automatically, as APEv2, into memory),
// the APEv2 tag's own items (named by the caller), the C++ tag model and the COM server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capi/Ardune.h"
#include "tags/model/Varnel.hpp"
#include "tests/capi/ComSession.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

// A PNG-looking picture whose label follows the signature.
std::string KeyPicture(const std::string& label) {
  std::string bytes = "\x89PNG\r\n\x1a\n" + label + "|";
  bytes.resize(200 + 10 * label.size(), '.');
  return bytes;
}

// The starting files: a WavPack file whose APEv2 tag mutagen gave a title and no picture, a front
// cover ("FRONT"), or a front and a back cover ("BACK").
struct TKeyStart {
  const char* Copy;
  const char* Pictures;  // label=key pairs for the tagger
};
const TKeyStart kNoPicture{"none.wv", ""};
const TKeyStart kFront{"front.wv", "FRONT=Cover Art (Front)"};
const TKeyStart kFrontBack{"frontback.wv", "FRONT=Cover Art (Front),BACK=Cover Art (Back)"};

const char* const kKeyTagger = R"PY(
import sys
from mutagen.apev2 import APEv2, APEValue, BINARY
# mutagen writes the items by the size of their values: the front cover's is the smaller.
sizes = {"FRONT": 300, "BACK": 320}
def picture(label):
    b = b"\x89PNG\r\n\x1a\n" + label.encode() + b"|"
    return b + b"." * (sizes[label] - len(b))
for job in sys.argv[1].split("|"):
    path, pictures = job.split(">")
    f = APEv2()
    f["Title"] = "Keys"
    for pair in filter(None, pictures.split(",")):
        label, key = pair.split("=")
        f[key] = APEValue(label.encode() + b"\0" + picture(label), BINARY)
    f.save(path)
)PY";

// Every item of the file's APEv2 tag holding a picture, as mutagen reads it: "<key>=<label>", the key
// in lower case, in the file's order.
const char* const kKeyReader = R"PY(
import sys
from mutagen.apev2 import APEv2
f = APEv2(sys.argv[1])
found = []
for key in f.keys():
    value = f[key].value
    at = value.find(b"\x89PNG") if isinstance(value, bytes) else -1
    if at >= 0:
        found.append(key.lower() + "=" + value[at + 8:value.index(b"|", at)].decode())
print(" ".join(found))
)PY";

// One picture as a route adds it: its label and picture type; the APEv2 key a caller of the tag's
// own items gives it is the one of its type.
struct TKeyPicture {
  const char* Label;
  int32_t Type;
};

std::u16string KeyOfType(int32_t type) {
  switch (type) {
    case 3: return u"Cover Art (Front)";
    case 4: return u"Cover Art (Back)";
    default: return u"Cover Art (Other)";
  }
}

// The pictures of a loaded file as one route changes and saves them.
class TKeyEditor {
public:
  virtual ~TKeyEditor() = default;
  virtual bool Load(const std::string& path) = 0;
  virtual void Add(const TKeyPicture& p) = 0;
  // The picture at `index` gets the bytes of `label` and no name of its own; its type stays.
  virtual void Replace(int32_t index, const std::string& label) = 0;
  virtual int32_t Save() = 0;
};

// A flat handle; `type` 1 edits the merged list, 2 the APEv2 tag's own items. `saveType` 0 saves into
// memory (with Varnel_SaveToMemory for the merged list, Varnel_SaveToMemoryEx for the tag's own).
class TKeyFlatEditor : public TKeyEditor {
public:
  TKeyFlatEditor(int32_t type, int32_t saveType, bool ex) : FType(type), FSaveType(saveType), FEx(ex) {}
  ~TKeyFlatEditor() override { Varnel_Free(FHandle); }
  bool Load(const std::string& path) override {
    FPath = path;
    if (FSaveType == 0) {
      FImage = ReadFile(path);
      return Varnel_LoadFromMemory(FHandle, FImage.data(), int64_t(FImage.size()), VARNEL_TT_AUTOMATIC, 1) == 0;
    }
    return Varnel_Load(FHandle, U(path).c_str(), VARNEL_TT_AUTOMATIC, 1) == 0;
  }
  void Add(const TKeyPicture& p) override {
    const std::string bytes = KeyPicture(p.Label);
    const std::u16string description = U(p.Label), key = KeyOfType(p.Type);
    VarnelCoverArt c{};
    c.Name = FType == VARNEL_TT_APEV2 ? key.c_str() : nullptr;
    c.Data = bytes.data();
    c.DataSize = int64_t(bytes.size());
    c.Description = description.c_str();
    c.CoverType = p.Type;
    c.MIMEType = u"image/png";
    c.PictureFormat = 2;  // PNG
    ASSERT_GE(Varnel_AddCoverArt(FHandle, FType, c), 0);
  }
  void Replace(int32_t index, const std::string& label) override {
    const std::string bytes = KeyPicture(label);
    const std::u16string description = U(label);
    VarnelCoverArt c{};
    ASSERT_EQ(Varnel_GetCoverArt(FHandle, FType, index, &c), -1);
    c.Name = nullptr;
    c.Data = bytes.data();
    c.DataSize = int64_t(bytes.size());
    c.Description = description.c_str();
    ASSERT_EQ(Varnel_SetCoverArt(FHandle, FType, index, c), -1);
  }
  int32_t Save() override {
    if (FSaveType != 0) {
      const std::u16string file = U(FPath);
      return FEx ? Varnel_SaveEx(FHandle, file.c_str(), FSaveType) : Varnel_Save(FHandle, file.c_str(), FSaveType);
    }
    void* data = nullptr;
    int64_t size = 0;
    VarnelSaveHandle saved = nullptr;
    const int32_t result = FEx ? Varnel_SaveToMemoryEx(FHandle, FImage.data(), int64_t(FImage.size()), FType, &data, &size, &saved)
                               : Varnel_SaveToMemory(FHandle, FImage.data(), int64_t(FImage.size()), FType, &data, &size, &saved);
    if (result == 0) WriteFile(FPath, Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size));
    Varnel_FreeSaveHandle(&saved);
    return result;
  }

private:
  VarnelHandle FHandle = Varnel_Create();
  int32_t FType, FSaveType;
  bool FEx;
  std::string FPath;
  Bytes FImage;
};

class TKeyModelEditor : public TKeyEditor {
public:
  bool Load(const std::string& path) override {
    FFile = U(path);
    return FTags.LoadFromFile(FFile) == 0;
  }
  void Add(const TKeyPicture& p) override {
    tags::model::TCoverArt* c = FTags.AddCoverArt(u"");
    ASSERT_NE(c, nullptr);
    const std::string bytes = KeyPicture(p.Label);
    c->Stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    c->Stream.SetPosition(0);
    c->Description = U(p.Label);
    c->CoverType = uint32_t(p.Type);
    c->MIMEType = u"image/png";
    c->PictureFormat = tags::model::tpfPNG;
  }
  void Replace(int32_t index, const std::string& label) override {
    tags::model::TCoverArt& c = *FTags.CoverArts[size_t(index)];
    const std::string bytes = KeyPicture(label);
    c.Stream.Clear();
    c.Stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    c.Stream.SetPosition(0);
    c.Description = U(label);
    c.Name.clear();
  }
  int32_t Save() override { return FTags.SaveToFile(FFile, tags::model::ttAutomatic); }

private:
  tags::model::TTags FTags;
  std::u16string FFile;
};

// The COM server adds pictures from files, into the merged list (type 1, saved with SaveToFile) or
// into the APEv2 tag's own items (type 2, named by the caller, saved with SaveToFileEx).
class TKeyComEditor : public TKeyEditor {
public:
  TKeyComEditor(const TempDir& dir, int32_t type) : FDir(dir), FType(type) {}
  bool Load(const std::string& path) override {
    FPath = path;
    return FCom.Start(FDir) && FCom.Load(path, VARNEL_TT_AUTOMATIC) == 0;
  }
  void Add(const TKeyPicture& p) override {
    const std::string file = FDir.File(std::string(p.Label) + ".png");
    WriteFile(file, KeyPicture(p.Label));
    const std::u16string name = FType == VARNEL_TT_APEV2 ? KeyOfType(p.Type) : u"";
    ASSERT_EQ(FCom.AddCoverArtFromFile(file, name, U(p.Label), p.Type, FType), 0);
  }
  void Replace(int32_t, const std::string&) override { FAIL() << "not through COM"; }
  int32_t Save() override { return FType == VARNEL_TT_APEV2 ? FCom.SaveEx(FPath, FType) : FCom.Save(FPath, FType); }

private:
  const TempDir& FDir;
  int32_t FType;
  capitest::TComSession FCom;
  std::string FPath;
};

struct TKeyRoute {
  const char* Name;
  std::unique_ptr<TKeyEditor> (*Make)(const TempDir& dir);
  bool Replaces;  // can replace a picture
};
const TKeyRoute kKeyRoutes[] = {
    {"FlatMerged", [](const TempDir&) -> std::unique_ptr<TKeyEditor> {
       return std::make_unique<TKeyFlatEditor>(VARNEL_TT_AUTOMATIC, VARNEL_TT_AUTOMATIC, false);
     }, true},
    {"FlatMergedSavedAsApe", [](const TempDir&) -> std::unique_ptr<TKeyEditor> {
       return std::make_unique<TKeyFlatEditor>(VARNEL_TT_AUTOMATIC, VARNEL_TT_APEV2, false);
     }, true},
    {"FlatMergedMemory", [](const TempDir&) -> std::unique_ptr<TKeyEditor> {
       return std::make_unique<TKeyFlatEditor>(VARNEL_TT_AUTOMATIC, 0, false);
     }, true},
    {"FlatApeItems", [](const TempDir&) -> std::unique_ptr<TKeyEditor> {
       return std::make_unique<TKeyFlatEditor>(VARNEL_TT_APEV2, VARNEL_TT_APEV2, true);
     }, true},
    {"FlatApeItemsMemory", [](const TempDir&) -> std::unique_ptr<TKeyEditor> {
       return std::make_unique<TKeyFlatEditor>(VARNEL_TT_APEV2, 0, true);
     }, true},
    {"TagModel", [](const TempDir&) -> std::unique_ptr<TKeyEditor> { return std::make_unique<TKeyModelEditor>(); },
     true},
    {"ComMerged", [](const TempDir& dir) -> std::unique_ptr<TKeyEditor> {
       return std::make_unique<TKeyComEditor>(dir, VARNEL_TT_AUTOMATIC);
     }, false},
    {"ComApeItems", [](const TempDir& dir) -> std::unique_ptr<TKeyEditor> {
       return std::make_unique<TKeyComEditor>(dir, VARNEL_TT_APEV2);
     }, false},
};

struct TKeyEdit {
  const char* Name;
  const TKeyStart* Start;
  void (*Run)(TKeyEditor& e);
  bool Replaces;
  const char* Expected;  // the picture items afterwards, as kKeyReader prints them
  const char* Types;     // the labels and types of a new load's pictures
};
const TKeyEdit kKeyEdits[] = {
    {"TwoFrontCovers", &kNoPicture,
     [](TKeyEditor& e) {
       e.Add({"ONE", 3});
       e.Add({"TWO", 3});
     },
     false, "cover art (front)=ONE cover art (front 2)=TWO", "ONE:3 TWO:3"},
    {"FrontBesideKeptFront", &kFront, [](TKeyEditor& e) { e.Add({"NEW", 3}); }, false,
     "cover art (front)=FRONT cover art (front 2)=NEW", "FRONT:3 NEW:3"},
    {"ReplacedBackBesideKeptFront", &kFrontBack, [](TKeyEditor& e) { e.Replace(1, "NEW"); }, true,
     "cover art (front)=FRONT cover art (back)=NEW", "FRONT:3 NEW:4"},
    {"BackCoverAlone", &kNoPicture, [](TKeyEditor& e) { e.Add({"BACK", 4}); }, false, "cover art (back)=BACK",
     "BACK:4"},
    {"SeveralOfEachType", &kNoPicture,
     [](TKeyEditor& e) {
       for (const TKeyPicture& p : {TKeyPicture{"F1", 3}, {"B1", 4}, {"B2", 4}, {"O1", 0}, {"F2", 3}}) e.Add(p);
     },
     false,
     "cover art (front)=F1 cover art (back)=B1 cover art (back 2)=B2 cover art (other)=O1 cover art (front 2)=F2",
     "F1:3 B1:4 B2:4 O1:0 F2:3"},
};

// The labels and picture types of the merged pictures of a new load.
std::string LoadedPictureTypes(const std::string& path) {
  VarnelHandle h = Varnel_Create();
  std::string out;
  if (Varnel_Load(h, U(path).c_str(), VARNEL_TT_AUTOMATIC, 1) == 0) {
    for (int32_t i = 0; i < Varnel_CoverArtCount(h, VARNEL_TT_AUTOMATIC); ++i) {
      VarnelCoverArt c{};
      if (Varnel_GetCoverArt(h, VARNEL_TT_AUTOMATIC, i, &c) != -1 || c.DataSize < 9) continue;
      const std::string data(static_cast<const char*>(c.Data), size_t(c.DataSize));
      out += (out.empty() ? "" : " ") + data.substr(8, data.find('|') - 8) + ":" + std::to_string(c.CoverType);
    }
  }
  Varnel_Free(h);
  return out;
}

struct TKeyCase {
  TKeyEdit Edit;
  TKeyRoute Route;
};
void PrintTo(const TKeyCase& c, std::ostream* os) { *os << c.Edit.Name << " " << c.Route.Name; }

class ApePictureKeys : public ::testing::TestWithParam<TKeyCase> {
protected:
  // The starting files, made once by mutagen.
  static void SetUpTestSuite() {
    Dir = new TempDir;
    std::string jobs;
    for (const TKeyStart* s : {&kNoPicture, &kFront, &kFrontBack})
      jobs += (jobs.empty() ? "" : "|") + CopyFixture(*Dir, "model/plain.wv", s->Copy) + ">" + s->Pictures;
    std::string out;
    ASSERT_EQ(RunPython(kKeyTagger, jobs, &out, true), 0) << out;
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  static TempDir* Dir;
};
TempDir* ApePictureKeys::Dir = nullptr;

TEST_P(ApePictureKeys, EveryPictureItemHasAKeyOfItsOwn) {
  const TKeyCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("a.wv");
  WriteFile(path, ReadFile(Dir->File(c.Edit.Start->Copy)));
  {
    const std::unique_ptr<TKeyEditor> editor = c.Route.Make(dir);
    ASSERT_TRUE(editor->Load(path));
    c.Edit.Run(*editor);
    ASSERT_EQ(editor->Save(), 0);
    // A second save of the same list changes no key.
    ASSERT_EQ(editor->Save(), 0);
  }
  std::string out;
  ASSERT_EQ(RunPython(kKeyReader, path, &out, true), 0) << out;
  EXPECT_EQ(out, std::string(c.Edit.Expected) + "\n") << "as mutagen reads the file";
  EXPECT_EQ(LoadedPictureTypes(path), c.Edit.Types) << "as a new load reads the file";
}

std::vector<TKeyCase> KeyCases() {
  std::vector<TKeyCase> cases;
  for (const TKeyEdit& e : kKeyEdits)
    for (const TKeyRoute& r : kKeyRoutes)
      if (r.Replaces || !e.Replaces) cases.push_back({e, r});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EditsAndRoutes, ApePictureKeys, ::testing::ValuesIn(KeyCases()), [](const auto& info) {
  return std::string(info.param.Edit.Name) + "_" + info.param.Route.Name;
});

}  // namespace
