// APEv2 picture keys through edits the key table test does not make: the first of two front covers
// deleted, two front covers reordered, a front cover given another type, pictures of a format the
// tag model takes but the APEv2 reader does not know (TIFF). Afterwards no two items share a key, the
// first front cover holds "Cover Art (Front)" (as mutagen reads the keys), and a new load reads every
// picture back in the list's order with its type.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capi/Ardune.h"
#include "tags/model/Varnel.hpp"
#include "tests/capi/VarnelTestHandle.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

// A WavPack file whose APEv2 tag mutagen gave a title and two pictures: two front covers ("F1" under
// "Cover Art (Front)", "F2" under "Cover Art (Front 2)"), or a front and a back cover. The labels are
// the pictures' descriptions; mutagen writes the smaller items first, so F1 (B1) comes first.
const char* const kEditsTagger = R"PY(
import sys
from mutagen.apev2 import APEv2, APEValue, BINARY
def picture(label, size):
    b = b"\x89PNG\r\n\x1a\n" + label.encode() + b"|"
    return b + b"." * (size - len(b))
for job in sys.argv[1].split("|"):
    path, pictures = job.split(">")
    f = APEv2()
    f["Title"] = "Keys"
    for size, pair in enumerate(filter(None, pictures.split(","))):
        label, key = pair.split("=")
        f[key] = APEValue(label.encode() + b"\0" + picture(label, 300 + 20 * size), BINARY)
    f.save(path)
)PY";

// Every binary item as "<key in lower case>=<description>", sorted by key.
const char* const kEditsReader = R"PY(
import sys
from mutagen.apev2 import APEv2, BINARY
f = APEv2(sys.argv[1])
print(" ".join(sorted(k.lower() + "=" + f[k].value.split(b"\0")[0].decode() for k in f.keys() if f[k].kind == BINARY)))
)PY";

// The descriptions and types of the merged pictures of a new load, in the list's order.
std::string EditsLoadedPictures(const std::string& path) {
  VarnelHandle h = Varnel_Create();
  std::string out;
  if (Varnel_Load(h, U(path).c_str(), VARNEL_TT_AUTOMATIC, 1) == 0) {
    for (int32_t i = 0; i < Varnel_CoverArtCount(h, VARNEL_TT_AUTOMATIC); ++i) {
      VarnelCoverArt c{};
      if (Varnel_GetCoverArt(h, VARNEL_TT_AUTOMATIC, i, &c) != -1) continue;
      const std::u16string description = c.Description ? static_cast<const char16_t*>(c.Description) : u"";
      out += (out.empty() ? "" : " ") + S(description) + ":" + std::to_string(c.CoverType);
    }
  }
  Varnel_Free(h);
  return out;
}

// A little-endian TIFF header and a body without any other picture format's signature.
std::string EditsTiff(const std::string& label) {
  std::string bytes("II*\0\x08\0\0\0", 8);
  bytes += label + "|";
  bytes.resize(400, 't');
  return bytes;
}

// One route's edits of the merged pictures: the flat library or the C++ tag model.
class TEditsEditor {
public:
  virtual ~TEditsEditor() = default;
  virtual bool Load(const std::string& path) = 0;
  virtual void Delete(int32_t index) = 0;
  // The two pictures change places, each with all it holds.
  virtual void Swap(int32_t a, int32_t b) = 0;
  virtual void SetType(int32_t index, int32_t type) = 0;
  virtual void Add(const std::string& bytes, const std::string& description, int32_t type, int32_t format) = 0;
  virtual int32_t Save() = 0;
};

class TEditsFlatEditor : public TEditsEditor {
public:
  ~TEditsFlatEditor() override { Varnel_Free(FHandle); }
  bool Load(const std::string& path) override {
    FFile = U(path);
    return Varnel_Load(FHandle, FFile.c_str(), VARNEL_TT_AUTOMATIC, 1) == 0;
  }
  void Delete(int32_t index) override { ASSERT_EQ(Varnel_DeleteCoverArt(FHandle, VARNEL_TT_AUTOMATIC, index), -1); }
  void Swap(int32_t a, int32_t b) override { capitest::SwapCoverArts(FHandle, a, b); }
  void SetType(int32_t index, int32_t type) override {
    VarnelCoverArt c{};
    ASSERT_EQ(Varnel_GetCoverArt(FHandle, VARNEL_TT_AUTOMATIC, index, &c), -1);
    const std::u16string name = c.Name ? c.Name : u"", mime = c.MIMEType ? c.MIMEType : u"";
    const std::u16string description = c.Description ? static_cast<const char16_t*>(c.Description) : u"";
    const std::string bytes(static_cast<const char*>(c.Data), size_t(c.DataSize));
    c.Name = name.c_str();
    c.MIMEType = mime.c_str();
    c.Description = description.c_str();
    c.Data = bytes.data();
    c.CoverType = type;
    ASSERT_EQ(Varnel_SetCoverArt(FHandle, VARNEL_TT_AUTOMATIC, index, c), -1);
  }
  void Add(const std::string& bytes, const std::string& description, int32_t type, int32_t format) override {
    const std::u16string text = U(description);
    VarnelCoverArt c{};
    c.Data = bytes.data();
    c.DataSize = int64_t(bytes.size());
    c.Description = text.c_str();
    c.CoverType = type;
    c.PictureFormat = format;
    ASSERT_GE(Varnel_AddCoverArt(FHandle, VARNEL_TT_AUTOMATIC, c), 0);
  }
  int32_t Save() override { return Varnel_Save(FHandle, FFile.c_str(), VARNEL_TT_AUTOMATIC); }

private:
  VarnelHandle FHandle = Varnel_Create();
  std::u16string FFile;
};

class TEditsModelEditor : public TEditsEditor {
public:
  bool Load(const std::string& path) override {
    FFile = U(path);
    return FTags.LoadFromFile(FFile) == 0;
  }
  void Delete(int32_t index) override { ASSERT_TRUE(FTags.DeleteCoverArt(index)); }
  // The list itself reordered: the two picture objects change places.
  void Swap(int32_t a, int32_t b) override { std::swap(FTags.CoverArts[size_t(a)], FTags.CoverArts[size_t(b)]); }
  void SetType(int32_t index, int32_t type) override { FTags.CoverArts[size_t(index)]->CoverType = uint32_t(type); }
  void Add(const std::string& bytes, const std::string& description, int32_t type, int32_t format) override {
    tags::model::TCoverArt* c = FTags.AddCoverArt(u"");
    ASSERT_NE(c, nullptr);
    c->Stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    c->Stream.SetPosition(0);
    c->Description = U(description);
    c->CoverType = uint32_t(type);
    c->PictureFormat = tags::model::TTagPictureFormat(format);
  }
  int32_t Save() override { return FTags.SaveToFile(FFile, tags::model::ttAutomatic); }

private:
  tags::model::TTags FTags;
  std::u16string FFile;
};

struct TEditsCase {
  const char* Name;
  const char* Start;  // the starting file: "twofront.wv", "frontback.wv" or "none.wv"
  void (*Run)(TEditsEditor& e);
  const char* Keys;      // as kEditsReader prints them
  const char* Pictures;  // as EditsLoadedPictures gives them
};
const TEditsCase kEditsCases[] = {
    // The second front cover is the only one left: it is the first front cover now.
    {"DeleteFirstOfTwoFrontCovers", "twofront.wv", [](TEditsEditor& e) { e.Delete(0); }, "cover art (front)=F2",
     "F2:3"},
    {"SwapTwoFrontCovers", "twofront.wv", [](TEditsEditor& e) { e.Swap(0, 1); },
     "cover art (front 2)=F1 cover art (front)=F2", "F2:3 F1:3"},
    // The front cover made a leaflet page (type 5), its bytes kept.
    {"FrontCoverRetypedAsLeaflet", "frontback.wv", [](TEditsEditor& e) { e.SetType(0, 5); },
     "cover art (back)=B1 cover art (leaflet)=F1", "F1:5 B1:4"},
    // Two TIFF back covers (the model's picture format 5).
    {"TwoTiffBackCovers", "none.wv",
     [](TEditsEditor& e) {
       e.Add(EditsTiff("T1"), "T1", 4, 5);
       e.Add(EditsTiff("T2"), "T2", 4, 5);
     },
     "cover art (back 2)=T2 cover art (back)=T1", "T1:4 T2:4"},
};

struct TEditsRoute {
  const char* Name;
  std::unique_ptr<TEditsEditor> (*Make)();
};
const TEditsRoute kEditsRoutes[] = {
    {"FlatMerged", []() -> std::unique_ptr<TEditsEditor> { return std::make_unique<TEditsFlatEditor>(); }},
    {"TagModel", []() -> std::unique_ptr<TEditsEditor> { return std::make_unique<TEditsModelEditor>(); }},
};

struct TEditsParam {
  TEditsCase Case;
  TEditsRoute Route;
};
void PrintTo(const TEditsParam& p, std::ostream* os) { *os << p.Case.Name << " " << p.Route.Name; }

class ApePictureKeyEdits : public ::testing::TestWithParam<TEditsParam> {
protected:
  static void SetUpTestSuite() {
    Dir = new TempDir;
    const std::pair<const char*, const char*> starts[] = {
        {"twofront.wv", "F1=Cover Art (Front),F2=Cover Art (Front 2)"},
        {"frontback.wv", "F1=Cover Art (Front),B1=Cover Art (Back)"},
        {"none.wv", ""},
    };
    std::string jobs;
    for (const auto& [copy, pictures] : starts)
      jobs += (jobs.empty() ? "" : "|") + CopyFixture(*Dir, "model/plain.wv", copy) + ">" + pictures;
    std::string out;
    ASSERT_EQ(RunPython(kEditsTagger, jobs, &out, true), 0) << out;
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  static TempDir* Dir;
};
TempDir* ApePictureKeyEdits::Dir = nullptr;

TEST_P(ApePictureKeyEdits, KeysNameEachPictureAndTheFirstFrontCover) {
  const TEditsParam& p = GetParam();
  TempDir dir;
  const std::string path = dir.File("a.wv");
  WriteFile(path, ReadFile(Dir->File(p.Case.Start)));
  {
    const std::unique_ptr<TEditsEditor> editor = p.Route.Make();
    ASSERT_TRUE(editor->Load(path));
    p.Case.Run(*editor);
    ASSERT_EQ(editor->Save(), 0);
  }
  std::string out;
  ASSERT_EQ(RunPython(kEditsReader, path, &out, true), 0) << out;
  EXPECT_EQ(out, std::string(p.Case.Keys) + "\n") << "the picture items as mutagen reads them";
  EXPECT_EQ(EditsLoadedPictures(path), p.Case.Pictures) << "as a new load reads the file";
}

std::vector<TEditsParam> EditsParams() {
  std::vector<TEditsParam> params;
  for (const TEditsCase& c : kEditsCases)
    for (const TEditsRoute& r : kEditsRoutes) params.push_back({c, r});
  return params;
}

INSTANTIATE_TEST_SUITE_P(EditsAndRoutes, ApePictureKeyEdits, ::testing::ValuesIn(EditsParams()), [](const auto& info) {
  return std::string(info.param.Case.Name) + "_" + info.param.Route.Name;
});

}  // namespace

namespace {

using namespace testsupport;

// A front cover in a format the APEv2 reader does not know (WebP, as other taggers store it under
// "Cover Art (Front)") beside a PNG back cover: a save of the title keeps both items (the WebP one
// byte for byte, under its key), and a load reads both as pictures with their types.
const char* const kWebpTagger = R"PY(
import sys
from mutagen.apev2 import APEv2, APEValue, BINARY
f = APEv2()
f["Title"] = "Keys"
f["Cover Art (Front)"] = APEValue(b"front.webp\0RIFF\x20\x01\0\0WEBPVP8 " + b"w" * 280, BINARY)
f["Cover Art (Back)"] = APEValue(b"B1\0\x89PNG\r\n\x1a\nB1|" + b"." * 289, BINARY)
f.save(sys.argv[1])
)PY";

// The binary items' keys, sorted, and whether the WebP item holds the bytes it was given.
const char* const kWebpReader = R"PY(
import sys
from mutagen.apev2 import APEv2, BINARY
f = APEv2(sys.argv[1])
webp = b"front.webp\0RIFF\x20\x01\0\0WEBPVP8 " + b"w" * 280
print(" ".join(sorted(k.lower() for k in f.keys() if f[k].kind == BINARY)),
      "kept" if "Cover Art (Front)" in f and f["Cover Art (Front)"].value == webp else "changed")
)PY";

struct TWebpRoute {
  const char* Name;
  int32_t (*Save)(const std::string& path);
};
const TWebpRoute kWebpRoutes[] = {
    {"FlatAutomatic",
     [](const std::string& path) {
       const std::u16string file = U(path);
       VarnelHandle h = Varnel_Create();
       int32_t r = Varnel_Load(h, file.c_str(), VARNEL_TT_AUTOMATIC, 1);
       if (r == 0 && !Varnel_SetTag(h, u"TITLE", u"New title", VARNEL_TT_AUTOMATIC)) r = -1;
       if (r == 0) r = Varnel_Save(h, file.c_str(), VARNEL_TT_AUTOMATIC);
       Varnel_Free(h);
       return r;
     }},
    {"TagModel",
     [](const std::string& path) {
       tags::model::TTags t;
       if (const int r = t.LoadFromFile(U(path))) return int32_t(r);
       t.SetTag(u"TITLE", u"New title");
       return int32_t(t.SaveToFile(U(path), tags::model::ttAutomatic));
     }},
};

class ApeUnknownPictureFormat : public ::testing::TestWithParam<TWebpRoute> {};

TEST_P(ApeUnknownPictureFormat, SaveOfTheTitleKeepsAWebpFrontCover) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "model/plain.wv", "a.wv");
  std::string out;
  ASSERT_EQ(RunPython(kWebpTagger, path, &out, true), 0) << out;
  ASSERT_EQ(GetParam().Save(path), 0);
  ASSERT_EQ(RunPython(kWebpReader, path, &out, true), 0) << out;
  EXPECT_EQ(out, "cover art (back) cover art (front) kept\n") << "the picture items as mutagen reads them";
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, U(path).c_str(), VARNEL_TT_AUTOMATIC, 1), 0);
  std::string types;
  for (int32_t i = 0; i < Varnel_CoverArtCount(h, VARNEL_TT_AUTOMATIC); ++i) {
    VarnelCoverArt c{};
    if (Varnel_GetCoverArt(h, VARNEL_TT_AUTOMATIC, i, &c) == -1) types += (types.empty() ? "" : " ") + std::to_string(c.CoverType);
  }
  Varnel_Free(h);
  // In the file's order: mutagen wrote the smaller item, the back cover, first.
  EXPECT_EQ(types, "4 3") << "the picture types of a new load";
}

INSTANTIATE_TEST_SUITE_P(Routes, ApeUnknownPictureFormat, ::testing::ValuesIn(kWebpRoutes),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
