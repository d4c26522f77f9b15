// Through the VarnelCOM server (which loads with ParseTags on): another program's change of a file is
// not written over because the object loaded one format of a second file in between; the save
// answers 14, as without that load.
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
  void SaveAfterALoadOfAnotherFile(bool ex);
  TempDir FDir;
  ITagManager* FTags = nullptr;
};

// Loads ID3v2 of A and APEv2 of B, lets another program add a frame to A's ID3v2 tag, edits the title
// and saves into A: the list into ID3v2 (SaveToFile) or the ID3v2 object itself (SaveToFileEx).
void VarnelCOMUnshownTags::SaveAfterALoadOfAnotherFile(bool ex) {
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
  ASSERT_EQ(SetTitle(ex ? u"TIT2" : u"TITLE", ex ? 5 : 1), S_OK);
  if (const HRESULT answer = Save(a, 5, ex); answer != S_OK) {
    EXPECT_EQ(answer, HRESULT(14)) << "changed since the load, as without the load of B";
    EXPECT_TRUE(ReadFile(a) == changed);
    return;
  }
  std::string publisher;
  RunPython("import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
            "print(t['TPUB'].text[0] if 'TPUB' in t else '(none)', end='')\n",
            a, &publisher);
  EXPECT_EQ(publisher, "Other program label");
}

TEST_F(VarnelCOMUnshownTags, LoadOfAnotherFileDoesNotHideAChangeOfTheFirst) { SaveAfterALoadOfAnotherFile(true); }

TEST_F(VarnelCOMUnshownTags, LoadOfAnotherFileDoesNotHideAChangeOfTheFirstFromAListSave) {
  SaveAfterALoadOfAnotherFile(false);
}

}  // namespace com_unshown_tags_test
