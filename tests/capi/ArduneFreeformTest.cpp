// MP4 freeform ("----") items through the flat library: an item is written with its "mean", "name"
// and data or not at all. An item the file holds that cannot be read whole is written back as it
// was, a call that names no mean and name is refused, and mutagen reads every saved file as it read
// the file before.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "capi/Ardune.h"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

// The items mutagen reads, one "key=values" line each; "refused: ..." when it cannot read the file.
std::string MutagenItems(const std::string& path) {
  std::string out;
  RunPython("import sys\nfrom mutagen.mp4 import MP4\n"
            "try:\n  f = MP4(sys.argv[1])\nexcept Exception as e:\n  print('refused:', e); sys.exit(0)\n"
            "for k in sorted(f.keys()):\n"
            "  print(repr(k), [bytes(v) if k == 'covr' or k.startswith('----') else v for v in f[k]])\n",
            path, &out);
  return out;
}

struct TFreeformCase {
  const char* Name;
  const char* Fixture;
  // Edits the handle (loaded automatically) and saves it; the saved file must read as `Expected`
  // changes the items mutagen read before (a line replaced, or nothing).
  std::function<void(VarnelHandle, const std::u16string&)> Edit;
  const char* From;  // a line of mutagen's listing before, or ""
  const char* To;    // what it becomes after the save
};

const TFreeformCase kCases[] = {
    {"TitleEditKeepsItemReadWithoutName", "mp4/freeform_name_overrun.m4a",
     [](VarnelHandle h, const std::u16string& file) {
       EXPECT_EQ(Varnel_SetTag(h, u"TITLE", u"New title", VARNEL_TT_AUTOMATIC), -1);
       EXPECT_EQ(Varnel_Save(h, file.c_str(), VARNEL_TT_AUTOMATIC), 0);
     },
     "'©nam' ['Title by mutagen']", "'©nam' ['New title']"},
    {"SingleFormatSaveKeepsItemReadWithoutName", "mp4/freeform_name_overrun.m4a",
     [](VarnelHandle h, const std::u16string& file) {
       EXPECT_EQ(Varnel_SetTag(h, u"\u00A9nam", u"New title", VARNEL_TT_MP4), -1);
       EXPECT_EQ(Varnel_SaveEx(h, file.c_str(), VARNEL_TT_MP4), 0);
     },
     "'©nam' ['Title by mutagen']", "'©nam' ['New title']"},
    {"AddTagWithoutNameRefused", "mp4/mutagen.m4a",
     [](VarnelHandle h, const std::u16string& file) {
       EXPECT_EQ(Varnel_AddTag(h, u"----", u"value", VARNEL_TT_MP4), -1);
       EXPECT_EQ(Varnel_SetTag(h, u"----", u"value", VARNEL_TT_MP4), 0);
       EXPECT_EQ(Varnel_SaveEx(h, file.c_str(), VARNEL_TT_MP4), 0);
     },
     "", ""},
    {"SetTagExWithoutNameOrMeanRefused", "mp4/mutagen.m4a",
     [](VarnelHandle h, const std::u16string& file) {
       for (const auto& [nameValue, meanValue] :
            {std::pair<const VarnelChar*, const VarnelChar*>{nullptr, nullptr},
             {u"Name", nullptr},
             {nullptr, u"com.example"},
             {u"", u"com.example"},
             {u"Name", u""}}) {
         VarnelExtTagMP4 rec{u"----", u"v", 2, nameValue, meanValue, 1, 1, 0};
         EXPECT_EQ(Varnel_SetTagEx(h, VARNEL_TT_MP4, &rec), 0);
         EXPECT_EQ(Varnel_AddTagEx(h, VARNEL_TT_MP4, &rec), -1);
       }
       EXPECT_EQ(Varnel_SaveEx(h, file.c_str(), VARNEL_TT_MP4), 0);
     },
     "", ""},
    // A freeform record with its mean and name writes that item, leaving the others as they were.
    {"SetTagExWithNameAndMeanAddsItsOwnItem", "mp4/mutagen.m4a",
     [](VarnelHandle h, const std::u16string& file) {
       VarnelExtTagMP4 rec{u"----", u"Bright", 12, u"MOOD", u"com.example", 1, 1, 0};
       EXPECT_EQ(Varnel_SetTagEx(h, VARNEL_TT_MP4, &rec), -1);
       EXPECT_EQ(Varnel_SaveEx(h, file.c_str(), VARNEL_TT_MP4), 0);
     },
     "'----:com.apple.iTunes:MOOD' [b'Calm']",
     "'----:com.apple.iTunes:MOOD' [b'Calm']\n'----:com.example:MOOD' [b'Bright']"},
};

TEST(ArduneFreeform, SavedFilesReadAsBefore) {
  for (const TFreeformCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    TempDir d;
    const std::string path = CopyFixture(d, c.Fixture);
    std::string expected = MutagenItems(path);
    ASSERT_EQ(expected.find("refused"), std::string::npos) << expected;
    if (*c.From) {
      const size_t at = expected.find(c.From);
      ASSERT_NE(at, std::string::npos) << expected;
      expected.replace(at, std::string(c.From).size(), c.To);
    }
    VarnelHandle h = Varnel_Create();
    const std::u16string file = U(path);
    ASSERT_EQ(Varnel_Load(h, file.c_str(), VARNEL_TT_AUTOMATIC, 1), 0);
    c.Edit(h, file);
    Varnel_Free(h);
    EXPECT_EQ(MutagenItems(path), expected);
  }
}

}  // namespace
