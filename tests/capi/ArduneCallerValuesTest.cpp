// Numbers a caller passes are checked before anything is stored: a data type, kind, picture format,
// picture type, tag type, priority entry or size that the item cannot take is refused with the
// export's empty answer (as for a null handle), and the handle holds exactly what it held before.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "capi/Ardune.h"
#include "capi/ArduneInternal.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

// A null pointer and an empty string must stay distinct in the snapshot, so null becomes "<null>"
// while an empty name or value adds nothing.
std::string Text(const VarnelChar* s) { return s ? S(s) : std::string("<null>"); }

// Everything a caller can read of a handle: every item's name, bytes and data type of every tag
// type, the merged list with its kinds, the pictures with their numbers, the post timers.
std::string Snapshot(VarnelHandle h) {
  // The state is flattened into one string, so a single comparison covers it and a failed test
  // prints both states as readable lines.
  std::string s;
  // The count goes in before the items, so an item that was added or removed shows up even if
  // reading it back fails.
  for (int32_t type = 1; type <= 10; ++type) {
    const int32_t count = Varnel_TagCount(h, type);
    s += "type " + std::to_string(type) + " count " + std::to_string(count) + "\n";
    for (int32_t i = 0; i < count; ++i) {
      VarnelTagData d{};
      // The getter answers -1 on success and 0 on refusal, so any nonzero answer counts as read.
      // The data is taken by its size, which keeps zero bytes inside a value in the comparison.
      if (Varnel_GetTagData(h, i, type, &d))
        s += Text(d.Name) + " " + std::to_string(d.DataType) + " " +
             std::string(static_cast<const char*>(d.Data), size_t(d.DataSize)) + "\n";
    }
  }
  // The merged list is read on its own because it carries a kind for each entry, which the loop
  // over the tag types above does not show.
  for (int32_t i = 0; i < Varnel_TagCount(h, VARNEL_TT_AUTOMATIC); ++i) {
    VarnelExtTagFull rec{};
    if (Varnel_GetTagByIndexEx(h, i, VARNEL_TT_AUTOMATIC, &rec))
      s += Text(rec.Name) + "=" + Text(rec.Value) + " " + std::to_string(rec.ExtTagType) + "\n";
  }
  for (int32_t type : {1, 2, 3, 5, 6, 7})
    for (int32_t i = 0; i < Varnel_CoverArtCount(h, type); ++i) {
      VarnelCoverArt c{};
      // Pictures are compared by size, format and type, not by their bytes. The picture that Cover
      // builds is 25 bytes long, so storing it would normally show as a changed size.
      if (Varnel_GetCoverArt(h, type, i, &c))
        s += "picture " + std::to_string(c.DataSize) + " " + std::to_string(c.PictureFormat) + " " +
             std::to_string(c.CoverType) + "\n";
    }
  // Post timers have the indexes 0 to 7. The refusals below use -1 and 8, the nearest indexes on
  // either side.
  for (int32_t i = 0; i < 8; ++i) {
    VarnelCARTPostTimer t{};
    if (Varnel_GetCARTPostTimer(h, i, &t)) s += "timer " + Text(t.Usage) + " " + std::to_string(t.Value) + "\n";
  }
  // The load order is read straight from the tag model behind the handle. The cast holds only
  // while a handle is a pointer to a TTags object, so this line has to follow any change of what
  // Varnel_Create returns.
  const auto& order = reinterpret_cast<tags::model::TTags*>(h)->TagLoadPriority;
  for (auto t : order) s += std::to_string(int(t)) + " ";
  return s;
}

// The first five bytes spell "value", the default size in Data. No positive size used below is
// above 15, so a call that did read the bytes would stay inside these 16.
const uint8_t kBytes[16] = {'v', 'a', 'l', 'u', 'e', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// The result only points at the name and at kBytes. Both live as long as the program, so it can be
// built inside a call and passed on directly.
VarnelTagData Data(int32_t dataType, int64_t size = 5, const VarnelChar* name = u"NAME") {
  return VarnelTagData{name, kBytes, size, dataType};
}

// The picture bytes are static because the returned record keeps a bare pointer to them; a local
// string would be gone before the export reads it.
VarnelCoverArt Cover(int32_t pictureFormat, int32_t coverType) {
  static const std::string png = "\x89PNG\r\n\x1a\nrest of a picture";
  VarnelCoverArt c{};
  c.Data = png.data();
  c.DataSize = int64_t(png.size());
  c.MIMEType = u"image/png";
  c.PictureFormat = pictureFormat;
  c.CoverType = coverType;
  return c;
}

// One call that must be refused. The answer is stored per case because the exports differ: the
// setters and deleters refuse with 0 and answer -1 on success, while the adders refuse with -1, so
// one shared expected value would take a success for a refusal.
struct TRefusal {
  const char* Name;
  const char* Fixture;
  std::function<int32_t(VarnelHandle)> Call;
  int32_t Refused;  // the export's answer for a null handle
};

// Tag types no export serves for writing: below 1, above 10, far out.
const int32_t kBadTypes[] = {-1, 0, 11, 200, INT32_MIN, INT32_MAX};

// Builds the whole table. The calls run only after this function has returned, so each lambda
// captures its numbers by value and builds its record inside its own body; a captured reference to
// a loop variable would dangle.
std::vector<TRefusal> Refusals() {
  std::vector<TRefusal> r;
  // Item data types outside what each kind of item takes.
  const struct {
    const char* Name;
    const char* Fixture;
    int32_t Type;
  } lists[] = {
      {"APEv2", "ape/cover.ape", VARNEL_TT_APEV2},          {"FLAC", "flac/picture.flac", VARNEL_TT_FLAC},
      {"Ogg", "ogginplace/vorbis_oggenc.ogg", VARNEL_TT_OPUSVORBIS}, {"WAV", "wav/cart.wav", VARNEL_TT_WAV},
      {"WMA", "wma/mutagen-types.wma", VARNEL_TT_WMA},
  };
  for (const auto& l : lists) {
    const int32_t type = l.Type;
    // 256 + 1 catches a check made after narrowing: cut to one byte it becomes 1, which could pass
    // for a valid type, while 200 fits a byte and must be refused for its value.
    for (int32_t dataType : {200, -1, 256 + 1, INT32_MIN})
      r.push_back({"SetTagData", l.Fixture,
                   [type, dataType](VarnelHandle h) { return Varnel_SetTagData(h, 0, type, Data(dataType)); }, 0});
    r.push_back({"SetTagDataNegativeSize", l.Fixture,
                 [type](VarnelHandle h) { return Varnel_SetTagData(h, 0, type, Data(1, -1)); }, 0});
    // The index equal to the count is the first one past the last item. It is worked out when the
    // call runs, from the handle it is given, so it fits each fixture without a fixed number.
    r.push_back({"SetTagDataPastTheEnd", l.Fixture,
                 [type](VarnelHandle h) { return Varnel_SetTagData(h, Varnel_TagCount(h, type), type, Data(1)); }, 0});
    r.push_back({"SetTagDataNegativeIndex", l.Fixture,
                 [type](VarnelHandle h) { return Varnel_SetTagData(h, -1, type, Data(1)); }, 0});
  }
  // A WMA number, truth value or GUID of the wrong width; binary without bytes.
  for (const auto& [dataType, size] : std::vector<std::pair<int32_t, int64_t>>{{0, 3}, {3, 8}, {4, 4}, {5, 4}, {6, 15}, {2, 0}})
    r.push_back({"SetTagDataWmaWidth", "wma/mutagen-types.wma",
                 [dataType, size](VarnelHandle h) { return Varnel_SetTagData(h, 0, VARNEL_TT_WMA, Data(dataType, size)); },
                 0});
  // MP4 data types beyond 24 bits, Xtra property types beyond 16 bits.
  for (int32_t dataType : {0x1000000, -1}) {
    // 0x1000000 is one more than 0xFFFFFF, the largest 24-bit number, so its low 24 bits are all
    // zero and a cut value would look like type 0.
    r.push_back({"SetTagDataMP4", "mp4/mutagen.m4a",
                 [dataType](VarnelHandle h) { return Varnel_SetTagData(h, 0, VARNEL_TT_MP4, Data(dataType)); }, 0});
    r.push_back({"SetTagExMP4", "mp4/mutagen.m4a",
                 [dataType](VarnelHandle h) {
                   VarnelExtTagMP4 rec{u"\u00A9nam", u"x", 2, nullptr, nullptr, 1, dataType, 0};
                   return Varnel_SetTagEx(h, VARNEL_TT_MP4, &rec);
                 },
                 0});
    r.push_back({"AddTagExMP4", "mp4/mutagen.m4a",
                 [dataType](VarnelHandle h) {
                   VarnelExtTagMP4 rec{u"\u00A9cmt", u"x", 2, nullptr, nullptr, 1, dataType, 0};
                   return Varnel_AddTagEx(h, VARNEL_TT_MP4, &rec);
                 },
                 -1});
  }
  // 0x10000 is 65536, one more than 16 bits hold; cut to 16 bits it would become 0.
  for (int32_t dataType : {0x10000, -1})
    r.push_back({"SetTagDataXtra", "mp4/xtra.m4a",
                 [dataType](VarnelHandle h) { return Varnel_SetTagData(h, 0, VARNEL_TT_MP4XTRA, Data(dataType, 4)); },
                 0});
  // Merged-list kinds.
  for (int32_t kind : {3, 200, -1}) {
    // Kind 3 is the first one refused: the test of fitting numbers below sets kind 2 and it is
    // taken.
    r.push_back({"SetTagExMergedKind", "flac/picture.flac",
                 [kind](VarnelHandle h) {
                   VarnelExtTagFull rec{u"TITLE", u"x", 2, nullptr, nullptr, kind, 0};
                   return Varnel_SetTagEx(h, VARNEL_TT_AUTOMATIC, &rec);
                 },
                 0});
    r.push_back({"AddTagExMergedKind", "flac/picture.flac",
                 [kind](VarnelHandle h) {
                   VarnelExtTagFull rec{u"TITLE", u"x", 2, nullptr, nullptr, kind, 0};
                   return Varnel_AddTagEx(h, VARNEL_TT_AUTOMATIC, &rec);
                 },
                 -1});
  }
  // Picture formats of the merged list, picture types of APIC frames.
  for (int32_t format : {6, 200, -1}) {
    // Format 6 is the first one refused, since format 5 is taken further down. The picture type
    // stays 3, so the format alone decides the answer.
    r.push_back({"SetCoverArtMergedFormat", "flac/picture.flac",
                 [format](VarnelHandle h) { return Varnel_SetCoverArt(h, VARNEL_TT_AUTOMATIC, 0, Cover(format, 3)); }, 0});
    r.push_back({"AddCoverArtMergedFormat", "flac/picture.flac",
                 [format](VarnelHandle h) { return Varnel_AddCoverArt(h, VARNEL_TT_AUTOMATIC, Cover(format, 3)); }, -1});
  }
  // An APIC frame stores its picture type in one byte. 0x103 cut to a byte is 3, the front cover,
  // and 256 becomes 0, so both would turn into valid types if the check came after the cut.
  for (int32_t coverType : {256, -1, 0x103}) {
    r.push_back({"SetCoverArtApicType", "id3v2/ffmpeg_v24_apic.mp3",
                 [coverType](VarnelHandle h) { return Varnel_SetCoverArt(h, VARNEL_TT_ID3V2, 0, Cover(2, coverType)); },
                 0});
    r.push_back({"AddCoverArtApicType", "id3v2/ffmpeg_v24_apic.mp3",
                 [coverType](VarnelHandle h) { return Varnel_AddCoverArt(h, VARNEL_TT_ID3V2, Cover(2, coverType)); },
                 -1});
  }
  // Load priorities that are no tag types; post timers that do not fit.
  for (int32_t entry : {11, -1, 200})
    r.push_back({"SetTagLoadPriority", "flac/picture.flac",
                 [entry](VarnelHandle h) {
                   // The odd entry is the eighth of nine, behind seven valid ones. An export that
                   // copied entries while checking them would already have changed the order, and
                   // the snapshot would show it.
                   const int32_t order[9] = {2, 3, 4, 5, 6, 7, 8, entry, 1};
                   return Varnel_SetTagLoadPriority(h, order);
                 },
                 0});
  // A usage code has four characters of one byte each. "LONGER" has six; the second has four, but
  // U+0100 does not fit a byte.
  for (const VarnelChar* usage : {u"LONGER", u"\u0100ABC"})
    r.push_back({"SetCARTPostTimerUsage", "wav/cart.wav",
                 [usage](VarnelHandle h) { return Varnel_SetCARTPostTimer(h, 1, usage, 5); }, 0});
  for (int32_t index : {-1, 8, INT32_MIN})
    r.push_back({"SetCARTPostTimerIndex", "wav/cart.wav",
                 [index](VarnelHandle h) { return Varnel_SetCARTPostTimer(h, index, u"ABCD", 5); }, 0});
  // Tag types no export serves, through every writing export.
  for (int32_t type : kBadTypes) {
    // This file has a FLAC item and a picture at index 0, so the calls below name things that
    // exist and the tag type is the only reason to refuse them.
    const char* f = "flac/picture.flac";
    r.push_back({"SetTagBadType", f, [type](VarnelHandle h) { return Varnel_SetTag(h, u"TITLE", u"x", type); }, 0});
    r.push_back({"AddTagBadType", f, [type](VarnelHandle h) { return Varnel_AddTag(h, u"TITLE", u"x", type); }, -1});
    r.push_back({"SetTagExBadType", f,
                 [type](VarnelHandle h) {
                   VarnelExtTagMP4 rec{u"TITLE", u"x", 2, nullptr, nullptr, 1, 1, 0};
                   return Varnel_SetTagEx(h, type, &rec);
                 },
                 0});
    r.push_back({"AddTagExBadType", f,
                 [type](VarnelHandle h) {
                   VarnelExtTagMP4 rec{u"TITLE", u"x", 2, nullptr, nullptr, 1, 1, 0};
                   return Varnel_AddTagEx(h, type, &rec);
                 },
                 -1});
    r.push_back({"DeleteTagBadType", f, [type](VarnelHandle h) { return Varnel_DeleteTag(h, u"TITLE", type); }, 0});
    r.push_back({"DeleteTagByIndexBadType", f, [type](VarnelHandle h) { return Varnel_DeleteTagByIndex(h, 0, type); }, 0});
    r.push_back({"SetTagDataBadType", f, [type](VarnelHandle h) { return Varnel_SetTagData(h, 0, type, Data(1)); }, 0});
    r.push_back({"SetCoverArtBadType", f, [type](VarnelHandle h) { return Varnel_SetCoverArt(h, type, 0, Cover(2, 3)); }, 0});
    r.push_back({"AddCoverArtBadType", f, [type](VarnelHandle h) { return Varnel_AddCoverArt(h, type, Cover(2, 3)); }, -1});
    r.push_back({"DeleteCoverArtBadType", f, [type](VarnelHandle h) { return Varnel_DeleteCoverArt(h, type, 0); }, 0});
    r.push_back({"SetVendorBadType", f, [type](VarnelHandle h) { return Varnel_SetVendor(h, u"v", type); }, 0});
  }
  return r;
}

TEST(ArduneCallerValues, RefusedAndNothingChanges) {
  // Each case loads its fixture into a new handle, so a case that did change something cannot
  // affect the ones after it.
  for (const TRefusal& c : Refusals()) {
    SCOPED_TRACE(std::string(c.Name) + " on " + c.Fixture);
    VarnelHandle h = Varnel_Create();
    ASSERT_EQ(Varnel_Load(h, U(Fixture(c.Fixture)).c_str(), VARNEL_TT_AUTOMATIC, 1), 0);
    // WMA items are loaded as their own type too, as the tests of that type do.
    if (std::string(c.Fixture).ends_with(".wma")) Varnel_Load(h, U(Fixture(c.Fixture)).c_str(), VARNEL_TT_WMA, 0);
    // The snapshot is taken after the last load, since loading WMA items as their own type may
    // itself change what the handle holds.
    const std::string before = Snapshot(h);
    EXPECT_EQ(c.Call(h), c.Refused);
    EXPECT_EQ(Snapshot(h), before);
    EXPECT_EQ(c.Call(nullptr), c.Refused) << "the same answer as for a null handle";
    Varnel_Free(h);
  }
}

// What is refused above is taken when it fits: the same exports with numbers the item takes change
// the item, and a save of it is read back.
TEST(ArduneCallerValues, FittingNumbersAreTaken) {
  TempDir d;
  // The test saves over this file, so it works on a copy and leaves the fixture as it was.
  const std::string path = CopyFixture(d, "wma/mutagen-types.wma");
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, U(path).c_str(), VARNEL_TT_WMA, 0), 0);
  // Stays -1 if no item has the name, and the check after the loop then ends the test before an
  // invalid index reaches the setter.
  int32_t title = -1;
  for (int32_t i = 0; i < Varnel_TagCount(h, VARNEL_TT_WMA); ++i) {
    VarnelTagData t{};
    if (Varnel_GetTagData(h, i, VARNEL_TT_WMA, &t) && Text(t.Name) == "WM/Composer") title = i;
  }
  ASSERT_GE(title, 0);
  // The number 7 as four bytes, lowest first, the width that WMA data type 0 takes; the same type
  // with three bytes is refused above.
  const uint8_t seven[4] = {7, 0, 0, 0};
  EXPECT_EQ(Varnel_SetTagData(h, title, VARNEL_TT_WMA, VarnelTagData{u"WM/Composer", seven, 4, 0}), -1);
  ASSERT_EQ(Varnel_SaveEx(h, U(path).c_str(), VARNEL_TT_WMA), 0);
  std::string out;
  ASSERT_EQ(RunPython("import sys\nfrom mutagen.asf import ASF\nf=ASF(sys.argv[1])\n"
                      "print(' '.join('%s:%s' % (type(v).__name__, v.value) for v in f['WM/Composer']))\n",
                      path, &out),
            0)
      << out;
  // The output is searched, not compared whole, because the script prints every value of
  // WM/Composer and the file may hold others beside the changed one.
  EXPECT_NE(out.find("ASFDWordAttribute:7"), std::string::npos) << out;
  Varnel_Free(h);

  const std::string flac = CopyFixture(d, "flac/picture.flac");
  h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, U(flac).c_str(), VARNEL_TT_AUTOMATIC, 1), 0);
  EXPECT_EQ(Varnel_SetTagData(h, 0, VARNEL_TT_FLAC, VarnelTagData{u"TITLE", kBytes, 5, 2}), -1);
  VarnelTagData back{};
  // Reading the item back shows that the type was stored, not just accepted: the record starts
  // zeroed, so the 2 can only come from the handle.
  ASSERT_EQ(Varnel_GetTagData(h, 0, VARNEL_TT_FLAC, &back), -1);
  EXPECT_EQ(back.DataType, 2);
  VarnelExtTagFull rec{u"TITLE", u"x", 2, nullptr, nullptr, 2, 0};
  EXPECT_EQ(Varnel_SetTagEx(h, VARNEL_TT_AUTOMATIC, &rec), -1);
  EXPECT_EQ(Varnel_SetCoverArt(h, VARNEL_TT_AUTOMATIC, 0, Cover(5, 3)), -1);
  // The last valid index, with a usage shorter than four characters: only longer ones are refused.
  EXPECT_EQ(Varnel_SetCARTPostTimer(h, 7, u"AB", 9), -1);
  Varnel_Free(h);
}

}  // namespace
