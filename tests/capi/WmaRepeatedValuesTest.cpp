// A repeated WMA attribute whose list holds one value twice ("Rock", "Pop", "Rock"): the save writes
// the three values in the list's order (mutagen reads them so), and a new load reads the three back.
#include <gtest/gtest.h>

#include <string>

#include "capi/Ardune.h"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

const char* const kRepeatedReader = R"PY(
import sys
from mutagen.asf import ASF
path, name = sys.argv[1].split("|")
print(" ".join(str(v) for v in ASF(path).get(name, [])))
)PY";

struct TRepeated {
  const char* Name;
  const char16_t* Field;
  const char* Attribute;
};
const TRepeated kRepeated[] = {
    {"Genre", u"GENRE", "WM/Genre"},
    {"Artist", u"ARTIST", "Author"},  // the Content Description's attribute
};

// The values of the merged field, in the list's order.
std::string RepeatedFieldValues(VarnelHandle h, const char16_t* field) {
  std::string values;
  for (int32_t i = 0; i < Varnel_TagCount(h, VARNEL_TT_AUTOMATIC); ++i) {
    VarnelExtTagFull t{};
    if (!Varnel_GetTagByIndexEx(h, i, VARNEL_TT_AUTOMATIC, &t) || !t.Name) continue;
    if (std::u16string(t.Name) == field) values += (values.empty() ? "" : " ") + S(t.Value ? t.Value : u"");
  }
  return values;
}

class WmaRepeatedValues : public ::testing::TestWithParam<TRepeated> {};

TEST_P(WmaRepeatedValues, AValueListedTwiceIsSavedAndReadTwice) {
  const TRepeated& r = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, "wma/ffmpeg-wmav2.wma", "a.wma");
  const std::u16string file = U(path);
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, file.c_str(), VARNEL_TT_AUTOMATIC, 1), 0);
  Varnel_DeleteTag(h, r.Field, VARNEL_TT_AUTOMATIC);
  for (const char16_t* value : {u"Rock", u"Pop", u"Rock"}) Varnel_AddTag(h, r.Field, value, VARNEL_TT_AUTOMATIC);
  ASSERT_EQ(RepeatedFieldValues(h, r.Field), "Rock Pop Rock") << "the list saved";
  ASSERT_EQ(Varnel_Save(h, file.c_str(), VARNEL_TT_AUTOMATIC), 0);
  Varnel_Free(h);

  std::string out;
  ASSERT_EQ(RunPython(kRepeatedReader, path + "|" + r.Attribute, &out, true), 0) << out;
  EXPECT_EQ(out, "Rock Pop Rock\n") << "as mutagen reads the file";

  h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, file.c_str(), VARNEL_TT_AUTOMATIC, 1), 0);
  const std::string values = RepeatedFieldValues(h, r.Field);
  Varnel_Free(h);
  EXPECT_EQ(values, "Rock Pop Rock") << "as a new load reads the file";
}

INSTANTIATE_TEST_SUITE_P(Attributes, WmaRepeatedValues, ::testing::ValuesIn(kRepeated),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
