// A handle told not to read pictures (VARNEL_OPT_PARSE_COVER_ARTS off for the merged list, as a
// listing that wants the texts only sets it) loads a file with three pictures, changes the genre in
// the merged list and saves: one format of the file (Varnel_Load and Varnel_Save with the format's
// type), or the file's image in memory (Varnel_LoadFromMemory and Varnel_SaveToMemory, automatic or
// with the format's type). The pictures it never read are the file's still, whether the save writes
// or refuses with 0xFFFF: mutagen reads all three afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/Ardune.h"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

struct TUnreadFormat {
  const char* Name;
  const char* Fixture;
  const char* Copy;
  int32_t TagType;
};
const TUnreadFormat kUnreadFormats[] = {
    {"Flac", "model/plain.flac", "three.flac", VARNEL_TT_FLAC},
    {"Mp3", "model/plain.mp3", "three.mp3", VARNEL_TT_ID3V2},
    {"M4a", "model/plain.m4a", "three.m4a", VARNEL_TT_MP4},
    {"Ogg", "model/plain.ogg", "three.ogg", VARNEL_TT_OPUSVORBIS},
    {"WavPack", "model/plain.wv", "three.wv", VARNEL_TT_APEV2},
    {"Wma", "wma/ffmpeg-wmav2.wma", "three.wma", VARNEL_TT_WMA},
};

// Three PNG-looking pictures into each file, as each format holds them.
const char* const kUnreadTagger = R"PY(
import sys, base64, struct
from mutagen.flac import FLAC, Picture
from mutagen.id3 import ID3, APIC
from mutagen.mp4 import MP4, MP4Cover
from mutagen.oggvorbis import OggVorbis
from mutagen.apev2 import APEv2, APEValue, BINARY
from mutagen.asf import ASF, ASFByteArrayAttribute
def picture(label):
    b = b"\x89PNG\r\n\x1a\n" + label.encode() + b"|"
    return b + b"." * (300 - len(b))
kinds = [("FRONT", 3), ("BACK", 4), ("LEAF", 5)]
for path in sys.argv[1].split("|"):
    ext = path.rsplit(".", 1)[1]
    if ext in ("flac", "ogg"):
        f = FLAC(path) if ext == "flac" else OggVorbis(path)
        blocks = []
        for label, kind in kinds:
            p = Picture(); p.type = kind; p.mime = "image/png"; p.desc = label; p.data = picture(label)
            if ext == "flac":
                f.add_picture(p)
            else:
                blocks.append(base64.b64encode(p.write()).decode())
        if blocks:
            f["metadata_block_picture"] = blocks
        f.save()
    elif ext == "mp3":
        t = ID3()
        for label, kind in kinds:
            t.add(APIC(encoding=3, mime="image/png", type=kind, desc=label, data=picture(label)))
        t.save(path)
    elif ext == "m4a":
        f = MP4(path)
        f["covr"] = [MP4Cover(picture(label), imageformat=MP4Cover.FORMAT_PNG) for label, _ in kinds]
        f.save()
    elif ext == "wv":
        f = APEv2()
        for label, key in zip(["FRONT", "BACK", "LEAF"], ["Front", "Back", "Leaflet"]):
            f["Cover Art (%s)" % key] = APEValue(label.encode() + b"\0" + picture(label), BINARY)
        f.save(path)
    else:
        f = ASF(path)
        f["WM/Picture"] = [ASFByteArrayAttribute(struct.pack("<bI", kind, 300) + "image/png".encode("utf-16-le")
                                                 + b"\0\0" + label.encode("utf-16-le") + b"\0\0" + picture(label))
                           for label, kind in kinds]
        f.save()
)PY";

// The number of pictures as mutagen reads them.
const char* const kUnreadCounter = R"PY(
import sys, mutagen
from mutagen.apev2 import APEv2
path = sys.argv[1]
ext = path.rsplit(".", 1)[1]
if ext == "wv":
    f = APEv2(path)
    print(sum(1 for k in f.keys() if k.lower().startswith("cover art")))
else:
    f = mutagen.File(path)
    print({"flac": lambda: len(f.pictures), "mp3": lambda: len(f.tags.getall("APIC")),
           "m4a": lambda: len(f.tags.get("covr", [])), "ogg": lambda: len(f.get("metadata_block_picture", [])),
           "wma": lambda: len(f.get("WM/Picture", []))}[ext]())
)PY";

enum class TUnreadRoute { FileOneFormat, MemoryAutomatic, MemoryOneFormat };
const char* UnreadRouteName(TUnreadRoute r) {
  switch (r) {
    case TUnreadRoute::FileOneFormat: return "FileOneFormat";
    case TUnreadRoute::MemoryAutomatic: return "MemoryAutomatic";
    case TUnreadRoute::MemoryOneFormat: return "MemoryOneFormat";
  }
  return "";
}

struct TUnreadCase {
  TUnreadFormat Format;
  TUnreadRoute Route;
};
void PrintTo(const TUnreadCase& c, std::ostream* os) { *os << c.Format.Name << " " << UnreadRouteName(c.Route); }

// What UnreadEdit answers when the handle did not take the option, the load or the genre.
constexpr int32_t kNotEdited = -1000;

// Loads, changes the genre and saves as the route does; answers the save's result.
int32_t UnreadEdit(const std::string& path, const TUnreadCase& c) {
  const std::u16string file = U(path);
  VarnelHandle h = Varnel_Create();
  int32_t result = Varnel_SetConfig(h, 0, VARNEL_OPT_PARSE_COVER_ARTS, VARNEL_TT_AUTOMATIC) == -1 ? 0 : kNotEdited;
  if (c.Route == TUnreadRoute::FileOneFormat) {
    if (result == 0) result = Varnel_Load(h, file.c_str(), c.Format.TagType, 1);
    if (result == 0 && Varnel_SetTag(h, u"GENRE", u"Jazz", VARNEL_TT_AUTOMATIC) != -1) result = kNotEdited;
    if (result == 0) result = Varnel_Save(h, file.c_str(), c.Format.TagType);
  } else {
    const int32_t type = c.Route == TUnreadRoute::MemoryAutomatic ? VARNEL_TT_AUTOMATIC : c.Format.TagType;
    const Bytes image = ReadFile(path);
    if (result == 0) result = Varnel_LoadFromMemory(h, image.data(), int64_t(image.size()), type, 1);
    if (result == 0 && Varnel_SetTag(h, u"GENRE", u"Jazz", VARNEL_TT_AUTOMATIC) != -1) result = kNotEdited;
    void* data = nullptr;
    int64_t size = 0;
    VarnelSaveHandle saved = nullptr;
    if (result == 0) result = Varnel_SaveToMemory(h, image.data(), int64_t(image.size()), type, &data, &size, &saved);
    if (result == 0) WriteFile(path, Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size));
    Varnel_FreeSaveHandle(&saved);
  }
  Varnel_Free(h);
  return result;
}

class PicturesUnreadFormatSave : public ::testing::TestWithParam<TUnreadCase> {
protected:
  static void SetUpTestSuite() {
    Dir = new TempDir;
    std::string paths;
    for (const TUnreadFormat& f : kUnreadFormats) paths += (paths.empty() ? "" : "|") + CopyFixture(*Dir, f.Fixture, f.Copy);
    std::string out;
    ASSERT_EQ(RunPython(kUnreadTagger, paths, &out, true), 0) << out;
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  static TempDir* Dir;
};
TempDir* PicturesUnreadFormatSave::Dir = nullptr;

TEST_P(PicturesUnreadFormatSave, KeepsThePicturesItDidNotRead) {
  const TUnreadFormat& f = GetParam().Format;
  TempDir dir;
  const std::string path = dir.File(f.Copy);
  WriteFile(path, ReadFile(Dir->File(f.Copy)));
  std::string out;
  ASSERT_EQ(RunPython(kUnreadCounter, path, &out, true), 0) << out;
  ASSERT_EQ(out, "3\n") << "the file as mutagen made it";

  const int32_t saved = UnreadEdit(path, GetParam());
  ASSERT_NE(saved, kNotEdited) << "the handle did not take the option or the genre";
  // The save writes the pictures back untouched, or refuses as an automatic load's save does.
  EXPECT_TRUE(saved == 0 || saved == 0xFFFF) << saved;

  ASSERT_EQ(RunPython(kUnreadCounter, path, &out, true), 0) << out;
  EXPECT_EQ(out, "3\n") << "pictures as mutagen reads them after the save (answer " << saved << ")";
}

std::vector<TUnreadCase> UnreadCases() {
  std::vector<TUnreadCase> cases;
  for (const TUnreadFormat& f : kUnreadFormats)
    for (const TUnreadRoute r : {TUnreadRoute::FileOneFormat, TUnreadRoute::MemoryAutomatic, TUnreadRoute::MemoryOneFormat})
      if (f.TagType != VARNEL_TT_WMA || r == TUnreadRoute::FileOneFormat) cases.push_back({f, r});  // WMA: files only
  return cases;
}

INSTANTIATE_TEST_SUITE_P(FormatsAndRoutes, PicturesUnreadFormatSave, ::testing::ValuesIn(UnreadCases()),
                         [](const auto& info) {
                           return std::string(info.param.Format.Name) + "_" + UnreadRouteName(info.param.Route);
                         });

}  // namespace
