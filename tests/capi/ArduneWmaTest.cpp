// Tag type 9 (WMA) through the flat interface: the WMA attributes of a handle loaded, read, written
// and saved into an ASF file that mutagen reads back with the types kept; memory saves refuse WMA.
#include <gtest/gtest.h>

#include <string>

#include "capi/Ardune.h"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

std::u16string Text16(const VarnelChar* s) { return s ? std::u16string(s) : std::u16string(u"<null>"); }

std::string Mutagen(const std::string& path, const std::string& script) {
  std::string out;
  EXPECT_EQ(RunPython("import sys\nfrom mutagen.asf import ASF\nf=ASF(sys.argv[1])\n" + script, path, &out), 0) << out;
  return out;
}

}  // namespace

TEST(ArduneWma, AttributesLoadedReadWrittenAndSaved) {
  TempDir d;
  const auto path = CopyFixture(d, "wma/mutagen-types.wma");
  const std::u16string file = U(path);
  VarnelHandle h = Varnel_Create();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Varnel_Load(h, file.c_str(), VARNEL_TT_WMA, 1), 0);
  EXPECT_EQ(Varnel_Loaded(h, VARNEL_TT_WMA), -1);
  EXPECT_EQ(Text16(Varnel_GetTag(h, u"Title", VARNEL_TT_WMA)), u"Sine Title");
  EXPECT_EQ(Text16(Varnel_GetTag(h, u"TITLE", VARNEL_TT_AUTOMATIC)), u"Sine Title") << "parsed into the merged list";
  EXPECT_EQ(Text16(Varnel_GetTag(h, u"WM/TrackNumber", VARNEL_TT_WMA)), u"7");
  const int32_t count = Varnel_TagCount(h, VARNEL_TT_WMA);
  ASSERT_GT(count, 10);
  VarnelExtTag rec{};
  ASSERT_EQ(Varnel_GetTagEx(h, u"WM/AlbumTitle", VARNEL_TT_WMA, &rec), -1);
  EXPECT_EQ(Text16(rec.Value), u"An Album");
  ASSERT_EQ(Varnel_GetTagByIndexEx(h, rec.Index, VARNEL_TT_WMA, &rec), -1);
  EXPECT_EQ(Text16(rec.Name), u"WM/AlbumTitle");
  EXPECT_EQ(Varnel_GetTagByIndexEx(h, count, VARNEL_TT_WMA, &rec), 0);

  // A number attribute stays a number; a new one is text; a deleted one is gone from the file; the
  // stream-1 record of WM/Mood stays as it was.
  EXPECT_EQ(Varnel_SetTag(h, u"WM/SharedUserRating", u"75", VARNEL_TT_WMA), -1);
  EXPECT_EQ(Varnel_SetTag(h, u"WM/Composer", u"Flat", VARNEL_TT_WMA), -1);
  EXPECT_GE(Varnel_AddTag(h, u"WM/Mood", u"Bright", VARNEL_TT_WMA), 0);
  EXPECT_EQ(Varnel_DeleteTag(h, u"WM/Lyrics", VARNEL_TT_WMA), -1);
  EXPECT_EQ(Varnel_DeleteTag(h, u"WM/Lyrics", VARNEL_TT_WMA), 0);
  ASSERT_EQ(Varnel_SaveEx(h, file.c_str(), VARNEL_TT_WMA), 0);
  EXPECT_EQ(Mutagen(path, "for k in ['WM/SharedUserRating','WM/Composer','WM/Mood','WM/TrackNumber']:\n"
                          "  print(k, ' '.join('%s:%s' % (type(v).__name__, v.value) for v in f[k]))\n"
                          "print('WM/Lyrics' in f, len(f['WM/Picture']))\n"),
            "WM/SharedUserRating ASFDWordAttribute:75\nWM/Composer ASFUnicodeAttribute:Flat ASFUnicodeAttribute:Second\n"
            "WM/Mood ASFUnicodeAttribute:Bright ASFUnicodeAttribute:Calm\nWM/TrackNumber ASFDWordAttribute:7\nFalse 1\n");

  // The merged list saved as WMA; memory saves cannot take WMA.
  ASSERT_EQ(Varnel_Load(h, file.c_str(), VARNEL_TT_AUTOMATIC, 1), 0);
  EXPECT_EQ(Varnel_SetTag(h, u"ALBUM", u"Flat album", VARNEL_TT_AUTOMATIC), -1);
  ASSERT_EQ(Varnel_Save(h, file.c_str(), VARNEL_TT_WMA), 0);
  EXPECT_EQ(Mutagen(path, "print(f['WM/AlbumTitle'][0], f['Title'][0])\n"), "Flat album Sine Title\n");
  const Bytes bytes = ReadFile(path);
  void* data = nullptr;
  int64_t size = 0;
  VarnelSaveHandle saved = nullptr;
  EXPECT_EQ(Varnel_SaveToMemory(h, bytes.data(), int64_t(bytes.size()), VARNEL_TT_WMA, &data, &size, &saved), 10);
  EXPECT_EQ(saved, nullptr);
  EXPECT_EQ(Varnel_SaveEx(h, d.FileU("missing.wma").c_str(), VARNEL_TT_WMA), 2);
  EXPECT_EQ(Varnel_Free(h), -1);
}
