// Formats the library has no writer for (Matroska/WebM, CAF, AU, Wave64, AC-3, E-AC-3, Creative
// Voice, raw GSM, Speex in Ogg, tracker modules, Shorten): an automatic save of a new title, an
// automatic removal and an added cover are refused with the code for data of a kind the library
// cannot write, and the file stays byte for byte what it was, also under a name (.mp3, .ape) that
// calls for a tag format of ours. Detection reports them as unknown to callers.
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

enum TEdit { eTitle, eRemove, eCover };

struct TCase {
  TUnsupported File;
  TEdit Edit;
};

const char* const kEditNames[] = {"SaveTitle", "RemoveTags", "AddCover"};

void PrintTo(const TCase& c, std::ostream* os) {
  *os << c.File.Fixture << " as " << c.File.Name << ", " << kEditNames[c.Edit];
}

int32_t RunEdit(TEdit edit, const std::string& path) {
  const std::u16string file = U(path);
  if (edit == eRemove) return Varnel_RemoveTag(file.c_str(), VARNEL_TT_AUTOMATIC);
  const VarnelHandle h = Varnel_Create();
  Varnel_Load(h, file.c_str(), VARNEL_TT_AUTOMATIC, -1);
  if (edit == eTitle) {
    Varnel_SetTag(h, u"TITLE", u"New title", VARNEL_TT_AUTOMATIC);
  } else {
    const std::u16string png = U(Fixture("model/cover.png"));
    EXPECT_GE(Varnel_AddCoverArtFromFileAutomatic(h, VARNEL_TT_AUTOMATIC, png.c_str(), u"Cover", u"", 3, 0), 0);
  }
  const int32_t r = Varnel_Save(h, file.c_str(), VARNEL_TT_AUTOMATIC);
  Varnel_Free(h);
  return r;
}

class UnsupportedFormats : public testing::TestWithParam<TCase> {};

TEST_P(UnsupportedFormats, EditIsRefusedAndTheFileStaysAsItWas) {
  const TCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, std::string("unsupported/") + c.File.Fixture, c.File.Name);
  const Bytes before = ReadFile(path);
  EXPECT_EQ(Varnel_GetAudioFormat(U(path).c_str()), 0) << "reported to callers as unknown";
  EXPECT_EQ(RunEdit(c.Edit, path), kNotWritable);
  EXPECT_TRUE(ReadFile(path) == before) << "the file changed";
  EXPECT_EQ(dir.List(), std::vector<std::string>{c.File.Name}) << "a file was left behind";
}

std::vector<TCase> AllCases() {
  std::vector<TCase> cases;
  for (const TUnsupported& f : kFiles)
    for (TEdit e : {eTitle, eRemove, eCover}) cases.push_back({f, e});
  return cases;
}

std::string CaseName(const testing::TestParamInfo<TCase>& info) {
  std::string n = std::string(info.param.File.Fixture) + "_as_" + info.param.File.Name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n + "_" + kEditNames[info.param.Edit];
}

INSTANTIATE_TEST_SUITE_P(Flat, UnsupportedFormats, testing::ValuesIn(AllCases()), CaseName);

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
