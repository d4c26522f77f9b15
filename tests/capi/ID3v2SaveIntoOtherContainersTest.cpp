// The list (or the ID3v2 object) saved as ID3v2 into a file that holds no ID3v2 tag and whose
// container has no place for one in front: Ogg Vorbis, Opus, MP4, WavPack, Musepack and ASF. The
// handle loaded the file automatically (every format read, no ID3v2 tag found). A save must keep
// every tag it was not asked to change as mutagen reads them (and the audio), or refuse and leave
// the file; an ID3v2 tag put in front of these files makes mutagen read none of their tags (TagLib
// neither, for MP4 and ASF) and, in an MP4 file, moves the media data away from its chunk offsets.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "capi/Ardune.h"
#include "tests/support/TestSupport.hpp"

namespace id3v2_into_other_containers_test {

using namespace testsupport;

struct TCase {
  const char* Name;
  const char* Fixture;
  bool Memory;
  bool FormatObject;  // Varnel_SaveEx / Varnel_SaveToMemoryEx of the ID3v2 object, else the list
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }

class ID3v2SaveIntoOtherContainers : public ::testing::TestWithParam<TCase> {};

TEST_P(ID3v2SaveIntoOtherContainers, KeepsTheFilesOwnTagsAndAudioOrRefuses) {
  const TCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.Fixture);
  const Bytes before = ReadFile(path);
  const std::string audio = AudioMd5(path);
  ASSERT_FALSE(audio.empty());
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, U(path).c_str(), VARNEL_TT_AUTOMATIC, 0), 0);
  ASSERT_EQ(Varnel_Loaded(h, VARNEL_TT_ID3V2), 0);
  ASSERT_EQ(Varnel_SetTag(h, u"TITLE", u"Edited title", VARNEL_TT_AUTOMATIC), -1);
  ASSERT_EQ(Varnel_SetTag(h, u"TIT2", u"Edited title", VARNEL_TT_ID3V2), -1);
  int32_t answer = 0xFFFF;
  std::string saved = path;
  if (c.Memory) {
    void* data = nullptr;
    int64_t size = 0;
    VarnelSaveHandle handle = nullptr;
    answer = c.FormatObject
                 ? Varnel_SaveToMemoryEx(h, before.data(), int64_t(before.size()), VARNEL_TT_ID3V2, &data, &size, &handle)
                 : Varnel_SaveToMemory(h, before.data(), int64_t(before.size()), VARNEL_TT_ID3V2, &data, &size, &handle);
    if (answer == 0) {
      saved = dir.File("saved" + path.substr(path.rfind('.')));
      WriteFile(saved, Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size));
    }
    Varnel_FreeSaveHandle(&handle);
  } else {
    answer = c.FormatObject ? Varnel_SaveEx(h, U(path).c_str(), VARNEL_TT_ID3V2)
                            : Varnel_Save(h, U(path).c_str(), VARNEL_TT_ID3V2);
  }
  Varnel_Free(h);
  if (answer != 0) {
    EXPECT_EQ(answer, 10) << "not a kind of file that takes an ID3v2 tag in front";
    EXPECT_TRUE(ReadFile(path) == before) << "a refused save changed the file";
    return;
  }
  // The file's own tags as mutagen reads them (kept_tags.py fails when mutagen cannot read the file).
  std::string problems;
  const std::string checker = std::string(ARDUNE_SOURCE_DIR) + "/tests/capi/kept_tags.py";
  const int status = testsupport::Run(std::string(SystemPython()) + " " + Quote(checker) + " check " + Quote(Fixture(c.Fixture)) +
                             " " + Quote(saved) + " none vorbis-pictures",
                         &problems, true);
  EXPECT_EQ(status, 0) << problems;
  EXPECT_EQ(AudioMd5(saved), audio) << "the audio changed";
}

std::vector<TCase> Cases() {
  const std::pair<const char*, const char*> files[] = {
      {"OggVorbis", "guard/two.ogg"},        {"Opus", "model/plain.opus"},   {"Mp4", "guard/two.m4a"},
      {"WavPack", "wavpack/fast.wv"},        {"Musepack", "musepack/sv7.mpc"}, {"Asf", "wma/ffmpeg-wmav2.wma"}};
  static std::vector<std::string> names;
  std::vector<TCase> cases;
  names.reserve(64);
  for (const auto& [name, fixture] : files)
    for (bool memory : {false, true}) {
      if (memory && std::string(name) == "Asf") continue;  // ASF files are written by name only
      for (bool object : {false, true}) {
        names.push_back(std::string(name) + (memory ? "_Memory" : "_ByName") + (object ? "_ID3v2Object" : "_List"));
        cases.push_back({names.back().c_str(), fixture, memory, object});
      }
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, ID3v2SaveIntoOtherContainers, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace id3v2_into_other_containers_test
