#include <gtest/gtest.h>

#include "platform/rtl/Classes.hpp"
#include "platform/wmf/WMMetadataEditor.hpp"
#include "tests/support/TestSupport.hpp"

using namespace wmf;
using namespace testsupport;

namespace {

// Name, type and value of every attribute, in order, as one text.
std::string AttributesOf(IWMHeaderInfo3& info) {
  std::string out;
  WORD count = 0;
  EXPECT_EQ(info.GetAttributeCountEx(0, &count), com::S_OK);
  for (WORD i = 0; i < count; ++i) {
    WORD nameLen = 0, lang = 0;
    DWORD len = 0;
    WMT_ATTR_DATATYPE type{};
    EXPECT_EQ(info.GetAttributeByIndexEx(0, i, nullptr, &nameLen, &type, &lang, nullptr, &len), com::S_OK);
    std::u16string name(nameLen, u'\0');
    Bytes value(len);
    EXPECT_EQ(info.GetAttributeByIndexEx(0, i, name.data(), &nameLen, &type, &lang, value.data(), &len), com::S_OK);
    // A picture's structure holds addresses into the editor's own memory: its size stands for it.
    const bool picture = S(name).rfind("WM/Picture", 0) == 0;
    out += S(name) + "/" + std::to_string(type) + "/" +
           (picture ? std::to_string(len) : std::string(value.begin(), value.end())) + "\n";
  }
  return out;
}

struct TEditor {
  com::ComPtr<IWMMetadataEditor> Editor;
  com::ComPtr<IWMMetadataEditorStream> FromStream;
  com::ComPtr<IWMHeaderInfo3> Info;
  TEditor() {
    EXPECT_EQ(WMCreateEditor(Editor.Put()), com::S_OK);
    EXPECT_EQ(Editor->QueryInterface(IID_IWMMetadataEditorStream, reinterpret_cast<void**>(FromStream.Put())),
              com::S_OK);
    EXPECT_EQ(Editor->QueryInterface(IID_IWMHeaderInfo3, reinterpret_cast<void**>(Info.Put())), com::S_OK);
  }
};

// The header read from an open stream is the header read by name; the stream can go right after.
TEST(MetadataEditorStream, ReadsWhatOpeningByNameReads) {
  for (const char* name : {"wma/ffmpeg-wmav2.wma", "wma/mutagen-types.wma"}) {
    SCOPED_TRACE(name);
    const std::u16string file = U(Fixture(name));
    TEditor byName, byStream;
    ASSERT_EQ(byName.Editor->Open(file.c_str()), com::S_OK);
    {
      rtl::TFileStream stream(file, rtl::fmOpenRead | rtl::fmShareDenyWrite);
      stream.SetPosition(1000);  // read from the start wherever the caller left it
      ASSERT_EQ(byStream.FromStream->OpenFromStream(file.c_str(), &stream), com::S_OK);
    }
    const std::string attributes = AttributesOf(*byName.Info.Get());
    EXPECT_NE(attributes, "");
    EXPECT_EQ(AttributesOf(*byStream.Info.Get()), attributes);
  }
}

TEST(MetadataEditorStream, RefusesWhatIsNotASF) {
  TEditor e;
  const std::u16string name = u"x.wma";
  rtl::TMemoryStream empty;
  EXPECT_EQ(e.FromStream->OpenFromStream(name.c_str(), &empty), NS_E_INVALID_INPUT_FORMAT);
  const std::u16string mp3 = U(Fixture("model/multi.mp3"));
  rtl::TFileStream other(mp3, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  EXPECT_EQ(e.FromStream->OpenFromStream(mp3.c_str(), &other), NS_E_INVALID_INPUT_FORMAT);
  // A header object whose size runs past the stream.
  const Bytes wma = ReadFile(Fixture("wma/ffmpeg-wmav2.wma"));
  rtl::TMemoryStream cut;
  cut.WriteBuffer(wma.data(), 40);
  EXPECT_EQ(e.FromStream->OpenFromStream(name.c_str(), &cut), NS_E_INVALID_INPUT_FORMAT);
  EXPECT_EQ(e.FromStream->OpenFromStream(name.c_str(), nullptr), com::E_POINTER);
  EXPECT_EQ(e.FromStream->OpenFromStream(nullptr, &cut), com::E_POINTER);
  WORD count = 0;
  EXPECT_NE(e.Info->GetAttributeCountEx(0, &count), com::S_OK) << "nothing is open after a refusal";
}

}  // namespace
