// Through the VarnelCOM server (which loads with ParseTags on): saves that write what the list does
// not show over the file's tags. An MP3 whose ID3v2 and APEv2 tags each hold pictures of their own;
// a save must keep every tag and picture it was not asked to change, as mutagen reads them, or refuse
// with 0xFFFF and leave the file; and another program's change of a file is not written over because
// the object loaded a second file in between.
#include <gtest/gtest.h>

#include <string>

#include "com/Varnel_TLB.hpp"
#include "platform/com/ComObj.hpp"
#include "tests/support/TestSupport.hpp"

using namespace com;
using namespace varnelcom;

namespace com_unshown_tags_test {

using namespace testsupport;

class VarnelCOMUnshownTags : public ::testing::Test {
protected:
  void SetUp() override {
    SetRegistryFile(FDir.File("registry"));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(RegisterServerModule(VARNEL_COM_SERVER), S_OK);
    ASSERT_EQ(CoCreateInstance(CLASS_TagManager, nullptr, CLSCTX_INPROC_SERVER, IID_ITagManager,
                               reinterpret_cast<void**>(&FTags)),
              S_OK);
  }
  void TearDown() override {
    if (FTags) FTags->Release();
    CoUninitialize();
  }
  HRESULT Load(const std::string& path, int32_t type) {
    BSTR name = SysAllocString(U(path));
    const HRESULT r = FTags->LoadFromFile(name, type);
    SysFreeString(name);
    return r;
  }
  HRESULT SetTitle(const std::u16string& field, int32_t type) {
    BSTR f = SysAllocString(field), v = SysAllocString(std::u16string(u"Edited title"));
    const HRESULT r = FTags->SetTag(f, v, type);
    SysFreeString(f);
    SysFreeString(v);
    return r;
  }
  HRESULT Save(const std::string& path, int32_t type, bool ex = false) {
    BSTR name = SysAllocString(U(path));
    const HRESULT r = ex ? FTags->SaveToFileEx(name, type) : FTags->SaveToFile(name, type);
    SysFreeString(name);
    return r;
  }
  TempDir FDir;
  ITagManager* FTags = nullptr;
};

// guard/two.mp3 with a picture in its APEv2 tag that its ID3v2 tag does not hold.
std::string MakeMp3WithApePicture(const TempDir& dir, const std::string& name) {
  const std::string path = CopyFixture(dir, "guard/two.mp3", name);
  std::string out;
  EXPECT_EQ(RunPython("import sys\nfrom mutagen.apev2 import APEv2, APEValue, BINARY\n"
                      "a = APEv2(sys.argv[1])\n"
                      "a['Cover Art (Front)'] = APEValue(b'red.png\\x00\\x89PNG\\r\\n\\x1a\\nred picture bytes', BINARY)\n"
                      "a.save(sys.argv[1])\n",
                      path, &out, true),
            0)
      << out;
  return path;
}

std::string Problems(const std::string& before, const std::string& after) {
  std::string problems;
  const std::string checker = std::string(ARDUNE_SOURCE_DIR) + "/tests/capi/kept_tags.py";
  Run(std::string(SystemPython()) + " " + Quote(checker) + " check " + Quote(before) + " " + Quote(after) +
          " " + Quote("title=Edited title") + " id3-pictures",
      &problems, true);
  return problems;
}

TEST_F(VarnelCOMUnshownTags, AutomaticSaveKeepsTheApePictureTheListDoesNotShow) {
  const std::string pristine = MakeMp3WithApePicture(FDir, "pristine.mp3");
  const std::string path = MakeMp3WithApePicture(FDir, "song.mp3");
  const Bytes before = ReadFile(path);
  ASSERT_EQ(Load(path, 1), S_OK);
  ASSERT_EQ(SetTitle(u"TITLE", 1), S_OK);
  const HRESULT answer = Save(path, 1);
  if (answer != S_OK) {
    EXPECT_EQ(answer, HRESULT(0xFFFF));
    EXPECT_TRUE(ReadFile(path) == before);
    return;
  }
  EXPECT_EQ(Problems(pristine, path), "");
}

TEST_F(VarnelCOMUnshownTags, ID3v2SaveAfterLoadingID3v2ThenApeKeepsTheID3v2Pictures) {
  const std::string pristine = MakeMp3WithApePicture(FDir, "pristine.mp3");
  const std::string path = MakeMp3WithApePicture(FDir, "song.mp3");
  const Bytes before = ReadFile(path);
  ASSERT_EQ(Load(path, 5), S_OK);
  ASSERT_EQ(Load(path, 2), S_OK);
  ASSERT_EQ(SetTitle(u"TITLE", 1), S_OK);
  const HRESULT answer = Save(path, 5);
  if (answer != S_OK) {
    EXPECT_EQ(answer, HRESULT(0xFFFF));
    EXPECT_TRUE(ReadFile(path) == before);
    return;
  }
  EXPECT_EQ(Problems(pristine, path), "");
}

TEST_F(VarnelCOMUnshownTags, LoadOfAnotherFileDoesNotHideAChangeOfTheFirst) {
  const std::string a = CopyFixture(FDir, "guard/two.mp3", "a.mp3");
  const std::string b = CopyFixture(FDir, "guard/two.mp3", "b.mp3");
  ASSERT_EQ(Load(a, 5), S_OK);
  ASSERT_EQ(Load(b, 2), S_OK);
  std::string out;
  ASSERT_EQ(RunPython("import sys\nfrom mutagen.id3 import ID3, TPUB\n"
                      "t = ID3(sys.argv[1]); t.add(TPUB(encoding=3, text=['Other program label'])); t.save(v2_version=3)\n",
                      a, &out, true),
            0)
      << out;
  const Bytes changed = ReadFile(a);
  ASSERT_EQ(SetTitle(u"TIT2", 5), S_OK);
  if (Save(a, 5, true) != S_OK) {
    EXPECT_TRUE(ReadFile(a) == changed);
    return;
  }
  std::string publisher;
  RunPython("import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
            "print(t['TPUB'].text[0] if 'TPUB' in t else '(none)', end='')\n",
            a, &publisher);
  EXPECT_EQ(publisher, "Other program label");
}

}  // namespace com_unshown_tags_test
