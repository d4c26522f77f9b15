// Saves that write what the handle's list does not show over what the file holds. A save must keep
// every tag and picture it was not asked to change, as mutagen reads them, or refuse with 0xFFFF and
// leave the file as it was; and it must never write a format the handle did not load from that file
// over that format's tag there.
//
// - An MP3 whose ID3v2 tag and APEv2 tag hold pictures of their own: the merged list shows one
//   format's pictures (or text), and a save writes them over the other format's.
// - A memory load of a file's bytes with picture parsing off, then a save by the file's name.
// - A load of one format from a second file between the load of the first file and its save: the
//   first file's change by another program goes unseen.
// - Every format of one file, then one format of a second file alone: the first file's list is
//   written over the second file's frames.
// - An ID3v1 tag loaded but not merged into the list: a save of the list into it empties the fields
//   the list does not show.
// - A handle that loaded nothing from a file writes its ID3v2 tag over the file's.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "capi/Ardune.h"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

namespace saves_over_unshown_tags_test {

using namespace testsupport;

constexpr int32_t kRefused = 0xFFFF;
const std::string kChecker = std::string(ARDUNE_SOURCE_DIR) + "/tests/capi/kept_tags.py";

// The problems kept_tags.py finds between `before` and `after` (empty when every item and picture
// not asked to change is still there).
std::string KeptTagsProblems(const std::string& before, const std::string& after, const std::string& edit,
                             const std::string& main) {
  std::string problems;
  const int status = Run(std::string(SystemPython()) + " " + Quote(kChecker) + " check " + Quote(before) + " " +
                             Quote(after) + " " + Quote(edit) + " " + Quote(main),
                         &problems, true);
  return status == 0 ? std::string() : (problems.empty() ? std::string("kept_tags.py failed") : problems);
}

// guard/two.mp3 (ID3v2: three text frames, a PNG and a JPEG picture; APEv2: Title, Publisher) with an
// APEv2 picture of its own ("Cover Art (Front)", a picture the ID3v2 tag does not hold) and its own
// APEv2 title.
std::string MakeMp3WithApePicture(const TempDir& dir, const std::string& name) {
  const std::string path = CopyFixture(dir, "guard/two.mp3", name);
  std::string out;
  const int status = RunPython(
      "import sys\n"
      "from mutagen.apev2 import APEv2, APEValue, BINARY\n"
      "png = bytes.fromhex('89504e470d0a1a0a0000000d49484452000000010000000108020000009077'\n"
      "                    '53de0000000c4944415408d763f8cfc0000003010100c9fe92ef0000000049454e44ae426082')\n"
      "a = APEv2(sys.argv[1])\n"
      "a['Title'] = 'Ape own title'\n"
      "a['Cover Art (Front)'] = APEValue(b'red.png\\x00' + png, BINARY)\n"
      "a.save(sys.argv[1])\n",
      path, &out, true);
  EXPECT_EQ(status, 0) << out;
  return path;
}

// The APEv2 title of an MP3 file as mutagen reads it.
std::string ApeTitle(const std::string& path) {
  std::string out;
  RunPython("import sys\nfrom mutagen.apev2 import APEv2\nprint(str(APEv2(sys.argv[1]).get('Title', '')), end='')\n",
            path, &out);
  return out;
}

// A save either refuses (0xFFFF, the file as it was) or keeps what it was not asked to change.
void ExpectKeptOrRefused(int32_t answer, const std::string& pristine, const std::string& path, const Bytes& before,
                         const std::string& edit, const std::string& main) {
  if (answer != 0) {
    EXPECT_EQ(answer, kRefused);
    EXPECT_TRUE(ReadFile(path) == before) << "a refused save changed the file";
    return;
  }
  EXPECT_EQ(KeptTagsProblems(pristine, path, edit, main), "");
}

// ---------------------------------------------------------------------------------------------
// The ID3v2 and APEv2 tags of one MP3 file each hold pictures of their own.

TEST(SavesOverUnshownTags, AutomaticSaveAfterAutomaticLoadKeepsTheApePictureTheListDoesNotShow) {
  TempDir dir;
  const std::string pristine = MakeMp3WithApePicture(dir, "pristine.mp3");
  const std::string path = MakeMp3WithApePicture(dir, "song.mp3");
  const Bytes before = ReadFile(path);
  const std::u16string name = U(path);
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, name.c_str(), VARNEL_TT_AUTOMATIC, 0), 0);
  ASSERT_EQ(Varnel_CoverArtCount(h, VARNEL_TT_APEV2), 1);
  ASSERT_EQ(Varnel_CoverArtCount(h, VARNEL_TT_ID3V2), 2);
  ASSERT_EQ(Varnel_SetTag(h, u"TITLE", u"Edited title", VARNEL_TT_AUTOMATIC), -1);
  const int32_t answer = Varnel_Save(h, name.c_str(), VARNEL_TT_AUTOMATIC);
  Varnel_Free(h);
  ExpectKeptOrRefused(answer, pristine, path, before, "title=Edited title", "id3-pictures");
}

// The memory route: the list saved into the APEv2 tag of a copy of the file's bytes.
TEST(SavesOverUnshownTags, MemoryListSaveIntoApeAfterAutomaticMemoryLoadKeepsTheApePictureTheListDoesNotShow) {
  TempDir dir;
  const std::string pristine = MakeMp3WithApePicture(dir, "pristine.mp3");
  const Bytes image = ReadFile(pristine);
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_LoadFromMemory(h, image.data(), int64_t(image.size()), VARNEL_TT_AUTOMATIC, 0), 0);
  ASSERT_EQ(Varnel_SetTag(h, u"TITLE", u"Edited title", VARNEL_TT_AUTOMATIC), -1);
  void* data = nullptr;
  int64_t size = 0;
  VarnelSaveHandle saved = nullptr;
  const int32_t answer =
      Varnel_SaveToMemory(h, image.data(), int64_t(image.size()), VARNEL_TT_APEV2, &data, &size, &saved);
  const std::string out = dir.File("saved.mp3");
  if (answer == 0) WriteFile(out, Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size));
  Varnel_FreeSaveHandle(&saved);
  Varnel_Free(h);
  if (answer != 0) {
    EXPECT_EQ(answer, kRefused);
    return;
  }
  EXPECT_EQ(KeptTagsProblems(pristine, out, "title=Edited title", "id3-pictures"), "");
}

TEST(SavesOverUnshownTags, ModelAutomaticSaveKeepsTheApePictureTheListDoesNotShow) {
  TempDir dir;
  const std::string pristine = MakeMp3WithApePicture(dir, "pristine.mp3");
  const std::string path = MakeMp3WithApePicture(dir, "song.mp3");
  const Bytes before = ReadFile(path);
  tags::model::TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  t.SetTag(u"TITLE", u"Edited title");
  const int answer = t.SaveToFile(U(path), tags::model::ttAutomatic);
  ExpectKeptOrRefused(answer, pristine, path, before, "title=Edited title", "id3-pictures");
}

// ID3v2 merged, then APEv2 merged (the list now shows the APEv2 picture): the list saved into the
// ID3v2 tag puts the APEv2 picture in place of the two ID3v2 pictures.
TEST(SavesOverUnshownTags, ListSaveIntoID3v2AfterMergingApeKeepsTheID3v2Pictures) {
  TempDir dir;
  const std::string pristine = MakeMp3WithApePicture(dir, "pristine.mp3");
  const std::string path = MakeMp3WithApePicture(dir, "song.mp3");
  const Bytes before = ReadFile(path);
  const std::u16string name = U(path);
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, name.c_str(), VARNEL_TT_ID3V2, -1), 0);
  ASSERT_EQ(Varnel_Load(h, name.c_str(), VARNEL_TT_APEV2, -1), 0);
  ASSERT_EQ(Varnel_SetTag(h, u"TITLE", u"Edited title", VARNEL_TT_AUTOMATIC), -1);
  const int32_t answer = Varnel_Save(h, name.c_str(), VARNEL_TT_ID3V2);
  Varnel_Free(h);
  ExpectKeptOrRefused(answer, pristine, path, before, "title=Edited title", "id3-pictures");
}

// The same edit of another field: the APEv2 title, which the list does not show (the ID3v2 title
// stands there), is not asked to change.
TEST(SavesOverUnshownTags, AutomaticSaveOfAnotherFieldKeepsTheApeTitleTheListDoesNotShow) {
  TempDir dir;
  const std::string path = MakeMp3WithApePicture(dir, "song.mp3");
  ASSERT_EQ(ApeTitle(path), "Ape own title");
  const Bytes before = ReadFile(path);
  const std::u16string name = U(path);
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, name.c_str(), VARNEL_TT_AUTOMATIC, 0), 0);
  ASSERT_EQ(Varnel_SetTag(h, u"ARTIST", u"Edited artist", VARNEL_TT_AUTOMATIC), -1);
  const int32_t answer = Varnel_Save(h, name.c_str(), VARNEL_TT_AUTOMATIC);
  Varnel_Free(h);
  if (answer != 0) {
    EXPECT_EQ(answer, kRefused);
    EXPECT_TRUE(ReadFile(path) == before);
    return;
  }
  EXPECT_EQ(ApeTitle(path), "Ape own title");
}

// ---------------------------------------------------------------------------------------------
// A memory load of exactly the file's bytes, picture parsing off, then a save by the file's name:
// the save goes into the source the load read, whose pictures it left unread.

class MemoryLoadThenSaveByName : public ::testing::TestWithParam<const char*> {};

TEST_P(MemoryLoadThenSaveByName, KeepsThePicturesOrRefuses) {
  const std::string fixture = std::string("guard/") + GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, fixture);
  const Bytes before = ReadFile(path);
  const std::u16string name = U(path);
  VarnelHandle h = Varnel_Create();
  Varnel_SetConfig(h, 0, VARNEL_OPT_PARSE_COVER_ARTS, VARNEL_TT_AUTOMATIC);
  ASSERT_EQ(Varnel_LoadFromMemory(h, before.data(), int64_t(before.size()), VARNEL_TT_AUTOMATIC, 0), 0);
  ASSERT_EQ(Varnel_SetTag(h, u"TITLE", u"Edited title", VARNEL_TT_AUTOMATIC), -1);
  const int32_t answer = Varnel_Save(h, name.c_str(), VARNEL_TT_AUTOMATIC);
  Varnel_Free(h);
  const std::string main = std::string(GetParam()) == "two.m4a"                                      ? "mp4-pictures"
                           : (std::string(GetParam()) == "two.flac" || std::string(GetParam()) == "two.ogg") ? "vorbis-pictures"
                                                                                                      : "id3-pictures";
  ExpectKeptOrRefused(answer, Fixture(fixture), path, before, "title=Edited title", main);
}

INSTANTIATE_TEST_SUITE_P(Files, MemoryLoadThenSaveByName,
                         ::testing::Values("two.mp3", "two.flac", "two.ogg", "two.m4a", "two.wav"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(4);
                         });

// ---------------------------------------------------------------------------------------------
// One handle, one format of file A, then one format of file B, then A saved: another program's
// change of A between its load and its save is kept, or the save refused (as it is without B).

TEST(SavesOverUnshownTags, OneFormatLoadOfAnotherFileDoesNotHideAChangeOfTheFirst) {
  TempDir dir;
  const std::string a = CopyFixture(dir, "guard/two.mp3", "a.mp3");
  const std::string b = CopyFixture(dir, "guard/two.mp3", "b.mp3");
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, U(a).c_str(), VARNEL_TT_ID3V2, 0), 0);
  ASSERT_EQ(Varnel_Load(h, U(b).c_str(), VARNEL_TT_APEV2, 0), 0);
  // Another program adds a frame to A's ID3v2 tag.
  std::string out;
  ASSERT_EQ(RunPython("import sys\nfrom mutagen.id3 import ID3, TPUB\n"
                      "t = ID3(sys.argv[1]); t.add(TPUB(encoding=3, text=['Other program label'])); t.save(v2_version=3)\n",
                      a, &out, true),
            0)
      << out;
  const Bytes changed = ReadFile(a);
  ASSERT_EQ(Varnel_SetTag(h, u"TIT2", u"Edited title", VARNEL_TT_ID3V2), -1);
  const int32_t answer = Varnel_SaveEx(h, U(a).c_str(), VARNEL_TT_ID3V2);
  Varnel_Free(h);
  if (answer != 0) {
    EXPECT_TRUE(ReadFile(a) == changed) << "a refused save changed the file";
    return;
  }
  std::string publisher;
  RunPython("import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
            "print(t['TPUB'].text[0] if 'TPUB' in t else '(none)', end='')\n",
            a, &publisher);
  EXPECT_EQ(publisher, "Other program label") << "the other program's frame was written over";
}

// One handle: every format of file X, then the ID3v2 tag of file Y alone (not merged into the list);
// a title edit saved into Y writes X's artist and album over Y's own, which the list never showed.
class ListOfAnotherFile : public ::testing::TestWithParam<bool> {};

TEST_P(ListOfAnotherFile, IsNotWrittenOverTheFramesOfAFormatLoadedAloneFromThisFile) {
  const bool memory = GetParam();
  TempDir dir;
  const std::string x = CopyFixture(dir, "guard/two.mp3", "x.mp3");
  const std::string y = CopyFixture(dir, "guard/two.mp3", "y.mp3");
  std::string out;
  // Y: its own artist and album, no pictures.
  ASSERT_EQ(RunPython("import sys\nfrom mutagen.id3 import ID3, TPE1, TALB\n"
                      "t = ID3(sys.argv[1]); t.delall('APIC'); t.add(TPE1(encoding=3, text=['Y artist']))\n"
                      "t.add(TALB(encoding=3, text=['Y album'])); t.save(v2_version=3)\n",
                      y, &out, true),
            0)
      << out;
  const Bytes xImage = ReadFile(x), yImage = ReadFile(y);
  VarnelHandle h = Varnel_Create();
  if (memory) {
    ASSERT_EQ(Varnel_LoadFromMemory(h, xImage.data(), int64_t(xImage.size()), VARNEL_TT_AUTOMATIC, 0), 0);
    ASSERT_EQ(Varnel_LoadFromMemory(h, yImage.data(), int64_t(yImage.size()), VARNEL_TT_ID3V2, 0), 0);
  } else {
    ASSERT_EQ(Varnel_Load(h, U(x).c_str(), VARNEL_TT_AUTOMATIC, 0), 0);
    ASSERT_EQ(Varnel_Load(h, U(y).c_str(), VARNEL_TT_ID3V2, 0), 0);
  }
  ASSERT_EQ(Varnel_SetTag(h, u"TITLE", u"Edited title", VARNEL_TT_AUTOMATIC), -1);
  int32_t answer = kRefused;
  std::string saved = y;
  if (memory) {
    void* data = nullptr;
    int64_t size = 0;
    VarnelSaveHandle handle = nullptr;
    answer = Varnel_SaveToMemory(h, yImage.data(), int64_t(yImage.size()), VARNEL_TT_AUTOMATIC, &data, &size, &handle);
    if (answer == 0) {
      saved = dir.File("saved.mp3");
      WriteFile(saved, Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size));
    }
    Varnel_FreeSaveHandle(&handle);
  } else {
    answer = Varnel_Save(h, U(y).c_str(), VARNEL_TT_AUTOMATIC);
  }
  Varnel_Free(h);
  if (answer != 0) {
    EXPECT_EQ(answer, kRefused);
    EXPECT_TRUE(ReadFile(y) == yImage);
    return;
  }
  std::string frames;
  RunPython("import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
            "print(str(t.get('TPE1')), str(t.get('TALB')), sep='|', end='')\n",
            saved, &frames);
  EXPECT_EQ(frames, "Y artist|Y album") << "Y's own frames, which the save was not asked to change";
}

INSTANTIATE_TEST_SUITE_P(Routes, ListOfAnotherFile, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FromMemory" : "ByName"; });

// ---------------------------------------------------------------------------------------------
// ID3v1 fields the list does not show.

// guard/two.mp3 with an ID3v1 tag behind its APEv2 tag: title, artist, album, year, comment, track
// and genre.
std::string MakeMp3WithID3v1(const TempDir& dir, const std::string& name) {
  const std::string path = CopyFixture(dir, "guard/two.mp3", name);
  auto field = [](const std::string& text, size_t size) {
    Bytes b(text.begin(), text.end());
    b.resize(size, 0);
    return b;
  };
  Bytes file = ReadFile(path);
  const Bytes tag = Cat({Str("TAG"), field("Guard title", 30), field("Guard artist", 30), field("Guard album", 30),
                         field("1999", 4), field("Only in ID3v1", 28), Bytes{0, 7, 8}});
  file.insert(file.end(), tag.begin(), tag.end());
  WriteFile(path, file);
  return path;
}

// The ID3v1 fields of a file as mutagen parses them ("" when it has none).
std::string ID3v1Fields(const std::string& path) {
  std::string out;
  RunPython("import sys\nfrom mutagen.id3 import ParseID3v1\nd = open(sys.argv[1], 'rb').read()[-128:]\n"
            "t = ParseID3v1(d) if d[:3] == b'TAG' else None\n"
            "print(sorted((k, str(v)) for k, v in (t or {}).items() if k != 'TIT2'), end='')\n",
            path, &out);
  return out;
}

struct TID3v1Case {
  const char* Name;
  bool Memory;
  bool Priority;      // automatic load with a load priority that leaves ID3v1 out
  int32_t SaveType;
};

void PrintTo(const TID3v1Case& c, std::ostream* os) { *os << c.Name; }

class ID3v1FieldsTheListDoesNotShow : public ::testing::TestWithParam<TID3v1Case> {};

TEST_P(ID3v1FieldsTheListDoesNotShow, AreKeptByATitleSave) {
  const TID3v1Case& c = GetParam();
  TempDir dir;
  const std::string path = MakeMp3WithID3v1(dir, "song.mp3");
  const std::string fields = ID3v1Fields(path);
  ASSERT_NE(fields.find("Guard artist"), std::string::npos) << fields;
  const Bytes before = ReadFile(path);
  const std::u16string name = U(path);
  VarnelHandle h = Varnel_Create();
  if (c.Priority) {
    const int32_t priority[9] = {VARNEL_TT_ID3V2, VARNEL_TT_APEV2, VARNEL_TT_FLAC, VARNEL_TT_MP4, VARNEL_TT_OPUSVORBIS,
                                 VARNEL_TT_WAV,   VARNEL_TT_WMA,   0,             0};
    ASSERT_EQ(Varnel_SetTagLoadPriority(h, priority), -1);
    ASSERT_EQ(Varnel_Load(h, name.c_str(), VARNEL_TT_AUTOMATIC, 0), 0);
  } else if (c.Memory) {
    ASSERT_EQ(Varnel_LoadFromMemory(h, before.data(), int64_t(before.size()), VARNEL_TT_ID3V1, 0), 0);
  } else {
    ASSERT_EQ(Varnel_Load(h, name.c_str(), VARNEL_TT_ID3V1, 0), 0);
  }
  ASSERT_EQ(Varnel_Loaded(h, VARNEL_TT_ID3V1), -1);
  ASSERT_EQ(Varnel_SetTag(h, u"TITLE", u"Edited title", VARNEL_TT_AUTOMATIC), -1);
  int32_t answer = kRefused;
  std::string saved = path;
  if (c.Memory) {
    void* data = nullptr;
    int64_t size = 0;
    VarnelSaveHandle handle = nullptr;
    answer = Varnel_SaveToMemory(h, before.data(), int64_t(before.size()), c.SaveType, &data, &size, &handle);
    if (answer == 0) {
      saved = dir.File("saved.mp3");
      WriteFile(saved, Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size));
    }
    Varnel_FreeSaveHandle(&handle);
  } else {
    answer = Varnel_Save(h, name.c_str(), c.SaveType);
  }
  Varnel_Free(h);
  if (answer != 0) {
    EXPECT_EQ(answer, kRefused);
    EXPECT_TRUE(ReadFile(path) == before);
    return;
  }
  EXPECT_EQ(ID3v1Fields(saved), fields) << "ID3v1 fields the save was not asked to change";
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ID3v1FieldsTheListDoesNotShow,
    ::testing::Values(TID3v1Case{"OneFormatByName_SaveID3v1", false, false, VARNEL_TT_ID3V1},
                      TID3v1Case{"OneFormatFromMemory_SaveID3v1", true, false, VARNEL_TT_ID3V1},
                      TID3v1Case{"OneFormatFromMemory_SaveAutomatic", true, false, VARNEL_TT_AUTOMATIC},
                      TID3v1Case{"AutomaticWithoutID3v1InTheLoadPriority_SaveAutomatic", false, true,
                                 VARNEL_TT_AUTOMATIC}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// A handle that loaded nothing from the file (none at all, or a load of a missing file that failed)
// writes its ID3v2 tag over the file's: the file's other frames and both pictures go.

class HandleThatDidNotLoadTheFile : public ::testing::TestWithParam<bool> {};

TEST_P(HandleThatDidNotLoadTheFile, DoesNotWriteItsID3v2OverTheFiles) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "guard/two.mp3", "song.mp3");
  const Bytes before = ReadFile(path);
  VarnelHandle h = Varnel_Create();
  if (GetParam()) {
    ASSERT_NE(Varnel_Load(h, dir.FileU("missing.mp3").c_str(), VARNEL_TT_AUTOMATIC, 0), 0);
  }
  ASSERT_EQ(Varnel_SetTag(h, u"TITLE", u"Edited title", VARNEL_TT_AUTOMATIC), -1);
  const int32_t answer = Varnel_Save(h, U(path).c_str(), VARNEL_TT_AUTOMATIC);
  Varnel_Free(h);
  ExpectKeptOrRefused(answer, Fixture("guard/two.mp3"), path, before, "title=Edited title", "id3-pictures");
}

INSTANTIATE_TEST_SUITE_P(Loads, HandleThatDidNotLoadTheFile, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AfterAFailedLoad" : "FreshHandle"; });

}  // namespace saves_over_unshown_tags_test
