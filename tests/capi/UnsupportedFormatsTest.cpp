// Formats the library has no writer for (Matroska/WebM, CAF, AU, Wave64, AC-3, E-AC-3, Creative
// Voice, raw GSM, Speex in Ogg, tracker modules, Shorten): every edit of the save sweep (automatic
// saves and the automatic removal) is refused with the code for data of a kind the library cannot
// write, and the file stays byte for byte what it was, also under a name (.mp3, .wav, .ogg, .ape)
// that calls for a tag format of ours. Detection reports them as unknown to callers.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "capi/Ardune.h"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

constexpr int32_t kNotWritable = 10;

struct TUnsupported {
  const char* Fixture;  // in tests/fixtures/unsupported
  const char* Name;     // the name the file is saved under
};

const TUnsupported kFiles[] = {
    {"webm.webm", "webm.webm"},     {"webm.webm", "webm.mp3"},       {"mp3_in.mka", "mp3_in.mka"},
    {"mp3_in.mka", "mp3_in.mp3"},   {"caf.caf", "caf.caf"},          {"au.au", "au.au"},
    {"au.au", "au.mp3"},            {"w64.w64", "w64.w64"},          {"w64.w64", "w64.wav"},
    {"ac3.ac3", "ac3.ac3"},         {"eac3.eac3", "eac3.eac3"},      {"voc.voc", "voc.voc"},
    {"gsm.gsm", "gsm.gsm"},         {"speex.spx", "speex.spx"},      {"speex.spx", "speex.ogg"},
    {"mod.mod", "mod.mod"},         {"xm.xm", "xm.xm"},              {"s3m.s3m", "s3m.s3m"},
    {"it.it", "it.it"},             {"shorten.shn", "shorten.shn"},  {"shorten.shn", "shorten.ape"},
};

// The edits of the save sweep, each on a fresh copy: a save without changes, a CJK and emoji title,
// 100 KB of lyrics, a PNG cover, deleting everything and then a title, and the automatic removal.
enum TEdit { eNoChange, eTitle, eLyrics, eCover, eDeleteAllThenTitle, eRemove };
const TEdit kEdits[] = {eNoChange, eTitle, eLyrics, eCover, eDeleteAllThenTitle, eRemove};
const char* const kEditNames[] = {"no-change save", "CJK and emoji title", "100 KB of lyrics", "PNG cover",
                                  "delete everything, then a title", "automatic removal"};

void PrintTo(const TUnsupported& f, std::ostream* os) { *os << f.Fixture << " as " << f.Name; }

int32_t RunEdit(TEdit edit, const std::string& path) {
  const std::u16string file = U(path);
  if (edit == eRemove) return Varnel_RemoveTag(file.c_str(), VARNEL_TT_AUTOMATIC);
  const VarnelHandle h = Varnel_Create();
  Varnel_Load(h, file.c_str(), VARNEL_TT_AUTOMATIC, -1);
  switch (edit) {
    case eTitle: Varnel_SetTag(h, u"TITLE", u"\u65B0\u3057\u3044\u66F2 \U0001F3B5", VARNEL_TT_AUTOMATIC); break;
    case eLyrics: {
      const std::u16string lyrics(100 * 1024, u'l');
      Varnel_SetTag(h, u"LYRICS", lyrics.c_str(), VARNEL_TT_AUTOMATIC);
      break;
    }
    case eCover: {
      const std::u16string png = U(Fixture("model/cover.png"));
      EXPECT_GE(Varnel_AddCoverArtFromFileAutomatic(h, VARNEL_TT_AUTOMATIC, png.c_str(), u"Cover", u"", 3, 0), 0);
      break;
    }
    case eDeleteAllThenTitle:
      while (Varnel_TagCount(h, VARNEL_TT_AUTOMATIC) > 0)
        if (!Varnel_DeleteTagByIndex(h, 0, VARNEL_TT_AUTOMATIC)) break;
      Varnel_SetTag(h, u"TITLE", u"After", VARNEL_TT_AUTOMATIC);
      break;
    default: break;
  }
  const int32_t r = Varnel_Save(h, file.c_str(), VARNEL_TT_AUTOMATIC);
  Varnel_Free(h);
  return r;
}

class UnsupportedFormats : public testing::TestWithParam<TUnsupported> {};

TEST_P(UnsupportedFormats, EveryEditIsRefusedAndTheFileStaysAsItWas) {
  const TUnsupported& f = GetParam();
  for (TEdit edit : kEdits) {
    SCOPED_TRACE(kEditNames[edit]);
    TempDir dir;
    const std::string path = CopyFixture(dir, std::string("unsupported/") + f.Fixture, f.Name);
    const Bytes before = ReadFile(path);
    EXPECT_EQ(Varnel_GetAudioFormat(U(path).c_str()), 0) << "reported to callers as unknown";
    EXPECT_EQ(RunEdit(edit, path), kNotWritable);
    EXPECT_TRUE(ReadFile(path) == before) << "the file changed";
    EXPECT_EQ(dir.List(), std::vector<std::string>{f.Name}) << "a file was left behind";
  }
}

std::string UnsupportedCaseName(const testing::TestParamInfo<TUnsupported>& info) {
  std::string n = std::string(info.param.Fixture) + "_as_" + info.param.Name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Flat, UnsupportedFormats, testing::ValuesIn(kFiles), UnsupportedCaseName);

// The memory forms refuse the same content and hand nothing out.
TEST(UnsupportedFormatsInMemory, SaveAndRemovalAreRefused) {
  for (const char* fixture : {"webm.webm", "au.au", "ac3.ac3", "speex.spx", "xm.xm"}) {
    SCOPED_TRACE(fixture);
    const Bytes data = ReadFile(Fixture(std::string("unsupported/") + fixture));
    const VarnelHandle h = Varnel_Create();
    Varnel_LoadFromMemory(h, data.data(), int64_t(data.size()), VARNEL_TT_AUTOMATIC, -1);
    Varnel_SetTag(h, u"TITLE", u"New title", VARNEL_TT_AUTOMATIC);
    void* out = nullptr;
    int64_t outSize = 0;
    VarnelSaveHandle save = nullptr;
    EXPECT_EQ(Varnel_SaveToMemory(h, data.data(), int64_t(data.size()), VARNEL_TT_AUTOMATIC, &out, &outSize, &save),
              kNotWritable);
    EXPECT_EQ(save, nullptr);
    EXPECT_EQ(Varnel_RemoveTagFromMemory(data.data(), int64_t(data.size()), VARNEL_TT_AUTOMATIC, &out, &outSize, &save),
              kNotWritable);
    EXPECT_EQ(save, nullptr);
    EXPECT_EQ(Varnel_GetAudioFormatMemory(data.data(), int64_t(data.size())), 0);
    Varnel_Free(h);
  }
}

}  // namespace
