// An MP4 save keeps the children of every item in their order: a "covr" item whose children are
// data, data, name (tests/fixtures/mp4/make-covr-name.sh) keeps its name element behind the
// pictures, so that TagLib, which reads the data elements up to the first other child, and mutagen
// read every cover after a save of another field, on every save route (the tag model by name, one
// format, into a stream over the file; the flat library's Varnel_Save, Varnel_SaveEx,
// Varnel_SaveToMemory and Varnel_SaveToMemoryEx; COM's SaveToFile and SaveToFileEx), and after a
// save that adds a picture the new one joins them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "capi/Ardune.h"
#include "com/Varnel_TLB.hpp"
#include "platform/com/ComObj.hpp"
#include "platform/rtl/Classes.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

namespace mp4_item_child_order {

using testsupport::Bytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::U;

// Each case copies an MP4 fixture, changes it through one save route and compares what two
// independent readers report. Cases() pairs fixtures with routes, and Save() does the load, the
// edit and the save with one object on one path. Since that path is overwritten, the test takes
// TagLib's covers and the audio's MD5 before calling Save() and compares both afterwards.
// MutagenView() reads the saved file alone, because its expected comment and child order are known
// beforehand.
enum class TRoute {
  ModelAutomatic,
  ModelOneFormat,
  ModelStream,
  FlatSave,
  FlatSaveEx,
  FlatSaveToMemory,
  FlatSaveToMemoryEx,
  ComSave,
  ComSaveEx
};

// The switch has no default, so a compiler that warns about unhandled enumerators points out a
// route added without a name. The "?" would not do as a test name, since GoogleTest takes letters,
// digits and underscores.
const char* NameOf(TRoute r) {
  switch (r) {
    case TRoute::ModelAutomatic: return "ModelAutomatic";
    case TRoute::ModelOneFormat: return "ModelOneFormat";
    case TRoute::ModelStream: return "ModelStream";
    case TRoute::FlatSave: return "FlatSave";
    case TRoute::FlatSaveEx: return "FlatSaveEx";
    case TRoute::FlatSaveToMemory: return "FlatSaveToMemory";
    case TRoute::FlatSaveToMemoryEx: return "FlatSaveToMemoryEx";
    case TRoute::ComSave: return "ComSave";
    case TRoute::ComSaveEx: return "ComSaveEx";
  }
  return "?";
}

// Fixture is a borrowed pointer that is read long after Cases() has returned, so it has to point
// at something like a string literal.
struct TCase {
  const char* Fixture;
  TRoute Route;
  bool AddsAPicture;  // the save also adds a third cover
};

// GoogleTest needs a unique name for each case. The suffix keeps apart the two cases that share a
// fixture and a route, for example "..._FlatSave_Comment" and "..._FlatSave_AddsAPicture".
std::string NameOf(const TCase& c) {
  return testsupport::TestName(c.Fixture) + "_" + NameOf(c.Route) + (c.AddsAPicture ? "_AddsAPicture" : "_Comment");
}

void PrintTo(const TCase& c, std::ostream* os) { *os << NameOf(c); }

// TagLib's covers: their count, then format, size and sum of each.
std::string TagLibCovers(const std::string& path) {
  std::string out;
  // Leak detection is switched off for the reader so that a leak report at its exit cannot turn
  // the expected code 0 into a failure. EXPECT is used because ASSERT cannot return from a
  // function that answers a string.
  EXPECT_EQ(testsupport::Run("ASAN_OPTIONS=detect_leaks=0 " + testsupport::Quote(TAGLIB_MP4_COVERS) + " " +
                                 testsupport::Quote(path),
                             &out),
            0)
      << out;
  return out;
}

// mutagen's view: the comment, the covers (format and size), and the children of every "covr" item
// in file order.
std::string MutagenView(const std::string& path) {
  // The raw string leaves \xa9 for Python to decode. The walk descends through moov, udta, meta
  // and ilst, skipping the 4 bytes of version and flags that meta holds before its children. A
  // size below 8 or past the end stops that level, while children() steps at least 8 bytes, so a
  // zero size cannot loop forever.
  static const char* const kScript = R"(
import struct, sys
from mutagen.mp4 import MP4
p = sys.argv[1]
m = MP4(p)
print('comment', m.get('\xa9cmt', ['-'])[0])
print('covers', [(int(c.imageformat), len(c)) for c in m.get('covr', [])])
data = open(p, 'rb').read()
def walk(start, end, path):
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack('>I4s', data[pos:pos + 8])
        if size < 8 or pos + size > end:
            return
        if path == [b'moov', b'udta', b'meta', b'ilst'] and kind == b'covr':
            print('covr', [struct.unpack('>I4s', data[q:q + 8])[1].decode() for q in children(pos + 8, pos + size)])
        elif kind in (b'moov', b'udta', b'meta', b'ilst'):
            walk(pos + 8 + (4 if kind == b'meta' else 0), pos + size, path + [kind])
        pos += size
def children(start, end):
    pos = start
    while pos + 8 <= end:
        yield pos
        pos += max(8, struct.unpack('>I', data[pos:pos + 4])[0])
walk(0, len(data), [])
)";
  std::string out;
  EXPECT_EQ(testsupport::RunPython(kScript, path, &out, true), 0) << out;
  return out;
}

struct TBstr {
  com::BSTR B;
  explicit TBstr(const std::u16string& text) : B(com::SysAllocString(text)) {}
  ~TBstr() { com::SysFreeString(B); }
};

// MutagenView() prints the comment on one line and the test looks for that whole line, so this
// text must hold no line break, nor the word "covers " that the test searches for next.
const std::u16string kComment = u"A comment saved later";

class Mp4ItemChildOrder : public ::testing::TestWithParam<TCase> {
protected:
  // The registry file is set before the server is registered. COM answers S_FALSE to a repeated
  // initialisation on a thread, so expecting S_OK relies on each TearDown balancing its SetUp.
  void SetUp() override {
    com::SetRegistryFile(FDir.File("registry"));
    ASSERT_EQ(com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED), com::S_OK);
    ASSERT_EQ(com::RegisterServerModule(VARNEL_COM_SERVER), com::S_OK);
  }
  void TearDown() override { com::CoUninitialize(); }

  // Loads `path`, sets the comment (and adds `picture`), saves; answers the save's code.
  int Save(const TCase& c, const std::string& path, const std::string& picture) {
    switch (c.Route) {
      case TRoute::ModelAutomatic:
      case TRoute::ModelOneFormat:
      case TRoute::ModelStream: {
        tags::model::TTags tags;
        EXPECT_EQ(tags.LoadFromFile(U(path)), 0);
        tags.SetTag(u"COMMENT", kComment);
        if (c.AddsAPicture) {
          EXPECT_NE(tags.AddCoverArt(u"Third", U(picture)), nullptr);
        }
        if (c.Route == TRoute::ModelAutomatic) return tags.SaveToFile(U(path));
        if (c.Route == TRoute::ModelOneFormat) return tags.SaveToFile(U(path), tags::model::ttMP4);
        // The stream is opened after the load and the edits. The answer is computed before `file`
        // is destroyed, and the stream is gone by the time the readers open the path.
        rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
        return tags.SaveToStream(file);
      }
      case TRoute::FlatSave:
      case TRoute::FlatSaveEx:
      case TRoute::FlatSaveToMemory:
      case TRoute::FlatSaveToMemoryEx: {
        // The Ex routes address one format, so they use the MP4 item's own name and type; the
        // others use the general name and the automatic type. The load is automatic for both.
        const bool ex = c.Route == TRoute::FlatSaveEx || c.Route == TRoute::FlatSaveToMemoryEx;
        const int type = ex ? VARNEL_TT_MP4 : VARNEL_TT_AUTOMATIC;
        VarnelHandle h = Varnel_Create();
        EXPECT_EQ(Varnel_Load(h, U(path).c_str(), VARNEL_TT_AUTOMATIC, -1), 0);
        Varnel_SetTag(h, ex ? u"\u00A9cmt" : u"COMMENT", kComment.c_str(), type);
        if (c.AddsAPicture) {
          EXPECT_GE(Varnel_AddCoverArtFromFileAutomatic(h, type, U(picture).c_str(), u"Third", u"", 3, 0), 0);
        }
        int code = -1;
        if (c.Route == TRoute::FlatSave) {
          code = Varnel_Save(h, U(path).c_str(), type);
        } else if (c.Route == TRoute::FlatSaveEx) {
          code = Varnel_SaveEx(h, U(path).c_str(), type);
        } else {
          // The memory routes take the current file as input and hand back a complete new one. It
          // is written over `path` so that the same checks apply, but only on code 0, and before
          // the handle that came with it is freed.
          const Bytes before = ReadFile(path);
          void* data = nullptr;
          int64_t size = 0;
          VarnelSaveHandle saved = nullptr;
          code = (ex ? Varnel_SaveToMemoryEx : Varnel_SaveToMemory)(h, before.data(), int64_t(before.size()), type,
                                                                   &data, &size, &saved);
          if (code == 0) {
            const auto* p = static_cast<const uint8_t*>(data);
            testsupport::WriteFile(path, Bytes(p, p + size));
          }
          Varnel_FreeSaveHandle(&saved);
        }
        Varnel_Free(h);
        return code;
      }
      case TRoute::ComSave:
      case TRoute::ComSaveEx: {
        const bool ex = c.Route == TRoute::ComSaveEx;
        const int type = ex ? VARNEL_TT_MP4 : VARNEL_TT_AUTOMATIC;
        varnelcom::ITagManager* manager = nullptr;
        EXPECT_EQ(com::CoCreateInstance(varnelcom::CLASS_TagManager, nullptr, com::CLSCTX_INPROC_SERVER,
                                        varnelcom::IID_ITagManager, reinterpret_cast<void**>(&manager)),
                  com::S_OK);
        // The failure is already recorded above; -1 avoids using a null pointer and makes the
        // caller's ASSERT stop the test.
        if (!manager) return -1;
        TBstr name(U(path)), field(ex ? u"\u00A9cmt" : u"COMMENT"), value(kComment);
        EXPECT_EQ(int(manager->LoadFromFile(name.B, VARNEL_TT_AUTOMATIC)), 0);
        manager->SetTag(field.B, value.B, type);
        if (c.AddsAPicture) {
          TBstr file(U(picture)), title(u"Third"), description(u"");
          EXPECT_EQ(int(manager->AddCoverArtFromFile(file.B, title.B, description.B, 3, type)), 0);
        }
        const int code = int(ex ? manager->SaveToFileEx(name.B, type) : manager->SaveToFile(name.B, type));
        // Releasing here means the manager is let go before TearDown calls CoUninitialize.
        manager->Release();
        return code;
      }
    }
    return -1;
  }

  TempDir FDir;
};

TEST_P(Mp4ItemChildOrder, EveryReaderReadsEveryCover) {
  const TCase& c = GetParam();
  const std::string path = testsupport::CopyFixture(FDir, c.Fixture, "song.m4a");
  const std::string picture = testsupport::CopyFixture(FDir, "mp4/cover.png");
  const std::string audio = testsupport::AudioMd5(path);
  const std::string before = TagLibCovers(path);
  // The reader's output begins with the count on its own line. Checking for "2\n" also justifies
  // cutting exactly two characters off below.
  ASSERT_EQ(before.substr(0, 2), "2\n") << before;
  ASSERT_EQ(Save(c, path, picture), 0);
  std::string expected = before;
  if (c.AddsAPicture) {
    // The third cover as TagLib reads it from a file of its own.
    const std::string alone = FDir.File("alone.m4a");
    testsupport::WriteFile(alone, ReadFile(testsupport::Fixture(c.Fixture)));
    tags::model::TTags tags;
    ASSERT_EQ(tags.LoadFromFile(U(alone)), 0);
    while (tags.CoverArtCount() > 0) tags.DeleteCoverArt(0);
    ASSERT_NE(tags.AddCoverArt(u"Third", U(picture)), nullptr);
    ASSERT_EQ(tags.SaveToFile(U(alone)), 0);
    const std::string third = TagLibCovers(alone);
    ASSERT_EQ(third.substr(0, 2), "1\n");
    // Old covers come first and the new one last: "2\nA\nB\n" and "1\nC\n" give "3\nA\nB\nC\n".
    expected = "3\n" + before.substr(2) + third.substr(2);
  }
  EXPECT_EQ(TagLibCovers(path), expected);
  const std::string view = MutagenView(path);
  EXPECT_NE(view.find("comment " + testsupport::S(kComment) + "\n"), std::string::npos) << view;
  const size_t covers = view.find("covers ");
  ASSERT_NE(covers, std::string::npos) << view;
  const std::string line = view.substr(covers, view.find('\n', covers) - covers);
  // mutagen's covers print as a list of pairs, such as [(14, 900), (14, 700)], so the opening
  // parentheses count the covers.
  EXPECT_EQ(std::count(line.begin(), line.end(), '('), c.AddsAPicture ? 3 : 2) << line;
  // A new picture has to be placed before the name element; appended after it, the list would end
  // in 'name', 'data' and not match.
  EXPECT_NE(view.find(c.AddsAPicture ? "covr ['data', 'data', 'data', 'name']\n" : "covr ['data', 'data', 'name']\n"),
            std::string::npos)
      << view;
  EXPECT_EQ(testsupport::AudioMd5(path), audio);
}

// Two fixtures, each with nine comment saves and three that add a picture, make 24 cases. The
// picture cases take the automatic file save of the model, the flat library and COM.
std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  for (const char* fixture : {"mp4/covr-name.m4a", "mp4/covr-name-moov-last.m4a"}) {
    for (TRoute r : {TRoute::ModelAutomatic, TRoute::ModelOneFormat, TRoute::ModelStream, TRoute::FlatSave,
                     TRoute::FlatSaveEx, TRoute::FlatSaveToMemory, TRoute::FlatSaveToMemoryEx, TRoute::ComSave,
                     TRoute::ComSaveEx})
      cases.push_back({fixture, r, false});
    for (TRoute r : {TRoute::ModelAutomatic, TRoute::FlatSave, TRoute::ComSave}) cases.push_back({fixture, r, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Routes, Mp4ItemChildOrder, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace mp4_item_child_order
