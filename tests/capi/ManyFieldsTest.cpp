// 20,000 custom fields through the flat library, as a caller adds them: added to the merged list
// of a plain file and saved; mutagen reads every one back. MP3 (ID3v2 TXXX frames), M4A (freeform
// items) and Ogg Vorbis (Vorbis comments, written as FLAC comments and APEv2 items are). A save that
// looks for each field's frames or items through the whole tag again costs many minutes here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "capi/Ardune.h"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

constexpr int kFields = 20000;

std::string FieldName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "CUSTOM%05d", i);
  return name;
}
std::string FieldValue(int i) { return "value " + std::to_string(i); }

struct TManyFieldsCase {
  const char* Fixture;
  // Python reading `p` with mutagen into `d`: every custom item's name and its first value.
  const char* Reader;
};

const TManyFieldsCase kManyFieldsCases[] = {
    {"model/plain.mp3",
     "from mutagen.id3 import ID3\n"
     "d = {f.desc: str(f.text[0]) for f in ID3(p).getall('TXXX')}\n"},
    {"model/plain.m4a",
     "from mutagen.mp4 import MP4\n"
     "d = {k.split(':', 2)[2]: bytes(v[0]).decode() for k, v in MP4(p).tags.items() if k.startswith('----:')}\n"},
    {"model/plain.ogg",
     "from mutagen.oggvorbis import OggVorbis\n"
     "d = {}\n"
     "for k, v in OggVorbis(p).tags: d.setdefault(k, v)\n"},
};

struct THandle {
  VarnelHandle H = Varnel_Create();
  ~THandle() { Varnel_Free(H); }
};

class ManyFieldsTest : public ::testing::TestWithParam<TManyFieldsCase> {};

TEST_P(ManyFieldsTest, EveryFieldSavedReadsBack) {
  TempDir dir;
  const std::string path = CopyFixture(dir, GetParam().Fixture);
  const std::u16string file = U(path);
  {
    const THandle h;
    ASSERT_EQ(Varnel_Load(h.H, file.c_str(), VARNEL_TT_AUTOMATIC, 1), 0);
    for (int i = 0; i < kFields; ++i)
      ASSERT_GE(Varnel_AddTag(h.H, U(FieldName(i)).c_str(), U(FieldValue(i)).c_str(), VARNEL_TT_AUTOMATIC), 0) << i;
    ASSERT_EQ(Varnel_Save(h.H, file.c_str(), VARNEL_TT_AUTOMATIC), 0);
  }
  const std::string script = std::string("import sys\np = sys.argv[1]\n") + GetParam().Reader +
                             "n = " + std::to_string(kFields) +
                             "\n"
                             "print(sum(1 for k in d if k.startswith('CUSTOM')),"
                             " sum(1 for i in range(n) if d.get('CUSTOM%05d' % i) != 'value %d' % i))\n";
  std::string out;
  ASSERT_EQ(RunPython(script, path, &out, true), 0) << out;
  EXPECT_EQ(out, std::to_string(kFields) + " 0\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, ManyFieldsTest, ::testing::ValuesIn(kManyFieldsCases),
                         [](const auto& info) { return TestName(info.param.Fixture); });

}  // namespace
