// Saves into a source the handle loaded that its loads did not read whole. A save must keep every tag
// and picture it was not asked to change, as mutagen reads them, or refuse with the code the file
// route gives and leave the file as it was.
//
// - A memory load of a file's bytes with picture parsing off, then a save by the file's name.
// - A load of one format from a second file between the load of the first file and its save: the
//   first file's change by another program is not written over (14, as without the second load).
// - An ID3v1 tag loaded alone: the automatic save answers alike by memory and by name.
#include <gtest/gtest.h>

#include <string>

#include "capi/Ardune.h"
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
    EXPECT_EQ(answer, 14) << "changed since the load, as without the load of B";
    EXPECT_TRUE(ReadFile(a) == changed) << "a refused save changed the file";
    return;
  }
  std::string publisher;
  RunPython("import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
            "print(t['TPUB'].text[0] if 'TPUB' in t else '(none)', end='')\n",
            a, &publisher);
  EXPECT_EQ(publisher, "Other program label") << "the other program's frame was written over";
}

// ---------------------------------------------------------------------------------------------
// An ID3v1 tag loaded alone, then an automatic save of the list: the ID3v1 tag does not count, the
// content's format (ID3v2, not read) is written too, so the save is refused, by memory as by name.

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

class ID3v1LoadedAlone : public ::testing::TestWithParam<bool> {};

TEST_P(ID3v1LoadedAlone, AutomaticSaveIsRefusedAsByName) {
  const bool memory = GetParam();
  TempDir dir;
  const std::string path = MakeMp3WithID3v1(dir, "song.mp3");
  const Bytes before = ReadFile(path);
  const std::u16string name = U(path);
  VarnelHandle h = Varnel_Create();
  if (memory)
    ASSERT_EQ(Varnel_LoadFromMemory(h, before.data(), int64_t(before.size()), VARNEL_TT_ID3V1, 0), 0);
  else
    ASSERT_EQ(Varnel_Load(h, name.c_str(), VARNEL_TT_ID3V1, 0), 0);
  ASSERT_EQ(Varnel_Loaded(h, VARNEL_TT_ID3V1), -1);
  ASSERT_EQ(Varnel_SetTag(h, u"TITLE", u"Edited title", VARNEL_TT_AUTOMATIC), -1);
  int32_t answer = 0;
  if (memory) {
    void* data = nullptr;
    int64_t size = 0;
    VarnelSaveHandle handle = nullptr;
    answer = Varnel_SaveToMemory(h, before.data(), int64_t(before.size()), VARNEL_TT_AUTOMATIC, &data, &size, &handle);
    EXPECT_EQ(data, nullptr) << "a refused memory save handed out an image";
    Varnel_FreeSaveHandle(&handle);
  } else {
    answer = Varnel_Save(h, name.c_str(), VARNEL_TT_AUTOMATIC);
  }
  Varnel_Free(h);
  EXPECT_EQ(answer, kRefused);
  EXPECT_TRUE(ReadFile(path) == before);
}

INSTANTIATE_TEST_SUITE_P(Routes, ID3v1LoadedAlone, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FromMemory" : "ByName"; });

}  // namespace saves_over_unshown_tags_test
