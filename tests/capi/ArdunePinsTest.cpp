// How long the pictures a caller reads stay valid: a picture's bytes and texts stay where they were
// handed out until that picture changes, whatever else is added, deleted, changed or read
// meanwhile, and reading an unchanged picture again hands back the pin it already has.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capi/Ardune.h"
#include "capi/ArduneInternal.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

// The pinned Ogg pictures of a handle.
capi::TPinnedCoverArtList& OggPins(VarnelHandle h) {
  return capi::PinnedCovers(*reinterpret_cast<tags::model::TTags*>(h));
}

int64_t PinnedBytes(VarnelHandle h) {
  int64_t total = 0;
  for (const auto& pin : OggPins(h).PinnedCovers) total += pin->PictureBytes.Size();
  return total;
}

// A PNG-looking picture of `size` bytes, filled after the signature with `fill`.
std::string Picture(char fill, size_t size = 600) {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  bytes.resize(size, fill);
  return bytes;
}

int32_t AddPicture(VarnelHandle h, int32_t type, const std::string& bytes, const char16_t* description) {
  VarnelCoverArt c{};
  // An APEv2 picture is an item named by its kind; the other formats keep their own names.
  c.Name = type == VARNEL_TT_APEV2 ? u"Cover Art (Front)" : nullptr;
  c.Data = bytes.data();
  c.DataSize = int64_t(bytes.size());
  c.Description = description;
  c.MIMEType = u"image/png";
  c.CoverType = 3;
  c.PictureFormat = 2;
  return Varnel_AddCoverArt(h, type, c);
}

std::string DataOf(const VarnelCoverArt& c) {
  return c.Data ? std::string(static_cast<const char*>(c.Data), size_t(c.DataSize)) : std::string();
}

// A handle loaded from an Ogg Vorbis file that holds the three pictures A, B and C, the file saved
// by the library and loaded again from memory.
VarnelHandle OggWithThreePictures(const std::string& a, const std::string& b, const std::string& c) {
  const Bytes file = ReadFile(Fixture("ogginplace/vorbis_oggenc.ogg"));
  VarnelHandle h = Varnel_Create();
  EXPECT_EQ(Varnel_LoadFromMemory(h, file.data(), int64_t(file.size()), VARNEL_TT_AUTOMATIC, 1), 0);
  EXPECT_EQ(AddPicture(h, VARNEL_TT_OPUSVORBIS, a, u"A"), 0);
  EXPECT_EQ(AddPicture(h, VARNEL_TT_OPUSVORBIS, b, u"B"), 1);
  EXPECT_EQ(AddPicture(h, VARNEL_TT_OPUSVORBIS, c, u"C"), 2);
  void* data = nullptr;
  int64_t size = 0;
  VarnelSaveHandle saved = nullptr;
  EXPECT_EQ(Varnel_SaveToMemoryEx(h, file.data(), int64_t(file.size()), VARNEL_TT_OPUSVORBIS, &data, &size, &saved), 0);
  const Bytes copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  Varnel_FreeSaveHandle(&saved);
  EXPECT_EQ(Varnel_LoadFromMemory(h, copy.data(), int64_t(copy.size()), VARNEL_TT_AUTOMATIC, 1), 0);
  EXPECT_EQ(Varnel_CoverArtCount(h, VARNEL_TT_OPUSVORBIS), 3);
  return h;
}

TEST(ArdunePins, OggPictureStaysValidWhenOthersAreDeleted) {
  const std::string a = Picture('a'), b = Picture('b'), c = Picture('c');
  VarnelHandle h = OggWithThreePictures(a, b, c);
  VarnelCoverArt ra{}, rb{}, rc{};
  ASSERT_EQ(Varnel_GetCoverArt(h, VARNEL_TT_OPUSVORBIS, 0, &ra), -1);
  ASSERT_EQ(Varnel_GetCoverArt(h, VARNEL_TT_OPUSVORBIS, 1, &rb), -1);
  ASSERT_EQ(Varnel_GetCoverArt(h, VARNEL_TT_OPUSVORBIS, 2, &rc), -1);
  ASSERT_EQ(DataOf(rb), b);
  // A goes, then index 1, which is now C: B never changed.
  ASSERT_EQ(Varnel_DeleteCoverArt(h, VARNEL_TT_OPUSVORBIS, 0), -1);
  ASSERT_EQ(Varnel_DeleteCoverArt(h, VARNEL_TT_OPUSVORBIS, 1), -1);
  EXPECT_EQ(DataOf(rb), b);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(rb.Description)), u"B");
  EXPECT_EQ(OggPins(h).PinnedCovers.size(), 1u) << "the pins of the deleted pictures are released";
  VarnelCoverArt again{};
  ASSERT_EQ(Varnel_GetCoverArt(h, VARNEL_TT_OPUSVORBIS, 0, &again), -1);
  EXPECT_EQ(again.Data, rb.Data);
  Varnel_Free(h);
}

TEST(ArdunePins, RereadingAnUnchangedOggPictureKeepsOnePin) {
  const std::string big = Picture('x', 100 * 1024);
  VarnelHandle h = OggWithThreePictures(Picture('a'), big, Picture('c'));
  VarnelCoverArt first{};
  ASSERT_EQ(Varnel_GetCoverArt(h, VARNEL_TT_OPUSVORBIS, 1, &first), -1);
  for (int i = 0; i < 100; ++i) {
    VarnelCoverArt r{};
    ASSERT_EQ(Varnel_GetCoverArt(h, VARNEL_TT_OPUSVORBIS, 1, &r), -1);
    ASSERT_EQ(r.Data, first.Data);
    ASSERT_EQ(r.Description, first.Description);
  }
  EXPECT_EQ(OggPins(h).PinnedCovers.size(), 1u);
  EXPECT_EQ(PinnedBytes(h), int64_t(big.size()));
  EXPECT_EQ(DataOf(first), big);

  // A changed picture is read with its new bytes; its old pin goes.
  const std::string other = Picture('y', 2000);
  VarnelCoverArt change = first;
  change.Data = other.data();
  change.DataSize = int64_t(other.size());
  ASSERT_EQ(Varnel_SetCoverArt(h, VARNEL_TT_OPUSVORBIS, 1, change), -1);
  VarnelCoverArt after{};
  ASSERT_EQ(Varnel_GetCoverArt(h, VARNEL_TT_OPUSVORBIS, 1, &after), -1);
  EXPECT_EQ(DataOf(after), other);
  EXPECT_EQ(OggPins(h).PinnedCovers.size(), 1u);
  EXPECT_EQ(PinnedBytes(h), int64_t(other.size()));
  Varnel_Free(h);
}

// Every picture kind: B read, then something else happens to the other pictures; B's bytes and
// texts are still where they were handed out.
struct TPinCase {
  const char* Name;
  const char* Fixture;
  int32_t TagType;
};
const TPinCase kPinCases[] = {
    {"Merged", "flac/picture.flac", VARNEL_TT_AUTOMATIC}, {"APEv2", "ape/cover.ape", VARNEL_TT_APEV2},
    {"FLAC", "flac/picture.flac", VARNEL_TT_FLAC},        {"ID3v2", "id3v2/ffmpeg_v24_apic.mp3", VARNEL_TT_ID3V2},
    {"MP4", "mp4/mutagen.m4a", VARNEL_TT_MP4},             {"Ogg", "ogginplace/vorbis_oggenc.ogg", VARNEL_TT_OPUSVORBIS},
};

struct TMeanwhile {
  const char* Name;
  // Runs on a handle whose pictures A, B, C are at cover indexes n, n + 1, n + 2.
  std::function<void(VarnelHandle, int32_t type, int32_t n)> Run;
};
const TMeanwhile kMeanwhile[] = {
    {"DeleteOthers",
     [](VarnelHandle h, int32_t type, int32_t n) {
       EXPECT_EQ(Varnel_DeleteCoverArt(h, type, n), -1);
       EXPECT_EQ(Varnel_DeleteCoverArt(h, type, n + 1), -1);
     }},
    {"AddMany",
     [](VarnelHandle h, int32_t type, int32_t) {
       const std::string more = Picture('m');
       for (int i = 0; i < 40; ++i) EXPECT_GE(AddPicture(h, type, more, u"M"), 0);
     }},
    {"ChangeOthers",
     [](VarnelHandle h, int32_t type, int32_t n) {
       const std::string changed = Picture('z', 900);
       VarnelCoverArt c{};
       c.Data = changed.data();
       c.DataSize = int64_t(changed.size());
       c.Description = u"Z";
       c.MIMEType = u"image/png";
       EXPECT_EQ(Varnel_SetCoverArt(h, type, n, c), -1);
       EXPECT_EQ(Varnel_SetCoverArt(h, type, n + 2, c), -1);
     }},
    {"ReadOthers",
     [](VarnelHandle h, int32_t type, int32_t n) {
       for (int i = 0; i < 20; ++i) {
         VarnelCoverArt r{};
         EXPECT_EQ(Varnel_GetCoverArt(h, type, n + (i % 2) * 2, &r), -1);
       }
     }},
};

TEST(ArdunePins, ReadPictureOutlivesChangesToOthers) {
  const std::string a = Picture('a'), b = Picture('b'), c = Picture('c');
  for (const TPinCase& pc : kPinCases) {
    for (const TMeanwhile& m : kMeanwhile) {
      SCOPED_TRACE(std::string(pc.Name) + " " + m.Name);
      const Bytes file = ReadFile(Fixture(pc.Fixture));
      VarnelHandle h = Varnel_Create();
      ASSERT_EQ(Varnel_LoadFromMemory(h, file.data(), int64_t(file.size()), VARNEL_TT_AUTOMATIC, 1), 0);
      const int32_t n = Varnel_CoverArtCount(h, pc.TagType);
      ASSERT_EQ(AddPicture(h, pc.TagType, a, u"A"), n);
      ASSERT_EQ(AddPicture(h, pc.TagType, b, u"B"), n + 1);
      ASSERT_EQ(AddPicture(h, pc.TagType, c, u"C"), n + 2);
      VarnelCoverArt rb{};
      ASSERT_EQ(Varnel_GetCoverArt(h, pc.TagType, n + 1, &rb), -1);
      ASSERT_EQ(DataOf(rb), b);
      const VarnelChar* name = rb.Name;
      const std::u16string nameText = name ? name : u"";
      m.Run(h, pc.TagType, n);
      EXPECT_EQ(DataOf(rb), b);
      EXPECT_EQ(std::u16string(rb.Name ? rb.Name : u""), nameText);
      const bool textDescription = pc.TagType == VARNEL_TT_AUTOMATIC || pc.TagType == VARNEL_TT_FLAC ||
                                   pc.TagType == VARNEL_TT_OPUSVORBIS;
      if (textDescription) {
        EXPECT_EQ(std::u16string(static_cast<const char16_t*>(rb.Description)), u"B");
        EXPECT_EQ(std::u16string(rb.MIMEType), u"image/png");
      }
      Varnel_Free(h);
    }
  }
}


// Pictures read from a list, then the file saved again and again (nothing else changes, or another
// picture is replaced, or other files are loaded meanwhile): the pictures read keep their bytes,
// and reading them again gives the same bytes. Every kind of list, each on a file of its format.
struct TSavedPinCase {
  const char* Name;
  const char* Fixture;
  const char* Copy;
  int32_t TagType;
};
const TSavedPinCase kSavedPinCases[] = {
    {"MergedFlac", "flac/picture.flac", "a.flac", VARNEL_TT_AUTOMATIC},
    {"FLAC", "flac/picture.flac", "a.flac", VARNEL_TT_FLAC},
    {"MergedMp3", "id3v2/ffmpeg_v24_apic.mp3", "a.mp3", VARNEL_TT_AUTOMATIC},
    {"ID3v2", "id3v2/ffmpeg_v24_apic.mp3", "a.mp3", VARNEL_TT_ID3V2},
    {"MergedApe", "ape/cover.ape", "a.ape", VARNEL_TT_AUTOMATIC},
    {"APEv2", "ape/cover.ape", "a.ape", VARNEL_TT_APEV2},
    {"MergedMp4", "mp4/mutagen.m4a", "a.m4a", VARNEL_TT_AUTOMATIC},
    {"MP4", "mp4/mutagen.m4a", "a.m4a", VARNEL_TT_MP4},
    {"MergedOgg", "ogginplace/vorbis_oggenc.ogg", "a.ogg", VARNEL_TT_AUTOMATIC},
    {"Ogg", "ogginplace/vorbis_oggenc.ogg", "a.ogg", VARNEL_TT_OPUSVORBIS},
    {"Opus", "opus/opus.opus", "a.opus", VARNEL_TT_OPUSVORBIS},
};

struct TBetweenSaves {
  const char* Name;
  // Runs before each save on the handle h, whose merged list holds at least two pictures.
  void (*Run)(VarnelHandle h, int save);
};
const TBetweenSaves kBetweenSaves[] = {
    {"Nothing", [](VarnelHandle, int) {}},
    {"ReplaceTheLastMergedPicture",
     [](VarnelHandle h, int save) {
       const std::string other = Picture(char('0' + save), 700 + 50 * save);
       VarnelCoverArt c{};
       c.Data = other.data();
       c.DataSize = int64_t(other.size());
       c.Description = u"Other";
       c.MIMEType = u"image/png";
       c.PictureFormat = 2;
       c.CoverType = 4;
       EXPECT_EQ(Varnel_SetCoverArt(h, VARNEL_TT_AUTOMATIC, Varnel_CoverArtCount(h, VARNEL_TT_AUTOMATIC) - 1, c), -1);
     }},
    {"LoadOtherFiles",
     [](VarnelHandle, int) {
       for (const char* fixture : {"mp4/mutagen.m4a", "flac/picture.flac", "id3v2/ffmpeg_v24_apic.mp3"}) {
         const Bytes file = ReadFile(Fixture(fixture));
         VarnelHandle other = Varnel_Create();
         EXPECT_EQ(Varnel_LoadFromMemory(other, file.data(), int64_t(file.size()), VARNEL_TT_AUTOMATIC, 1), 0);
         VarnelCoverArt r{};
         Varnel_GetCoverArt(other, VARNEL_TT_MP4, 0, &r);
         Varnel_Free(other);
       }
     }},
};

struct TSavedPinRun {
  TSavedPinCase File;
  TBetweenSaves Between;
};

void PrintTo(const TSavedPinRun& run, std::ostream* os) { *os << run.File.Name << " " << run.Between.Name; }

class PicturesAcrossSaves : public ::testing::TestWithParam<TSavedPinRun> {};

TEST_P(PicturesAcrossSaves, ReadPicturesKeepTheirBytes) {
  const TSavedPinCase& pc = GetParam().File;
  const TBetweenSaves& between = GetParam().Between;
  TempDir dir;
  const std::u16string file = U(CopyFixture(dir, pc.Fixture, pc.Copy));
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, file.c_str(), VARNEL_TT_AUTOMATIC, 1), 0);
  // Two more pictures in the merged list; saved, so that every list holds them.
  ASSERT_GE(AddPicture(h, VARNEL_TT_AUTOMATIC, Picture('a'), u"A"), 0);
  ASSERT_GE(AddPicture(h, VARNEL_TT_AUTOMATIC, Picture('b'), u"B"), 0);
  ASSERT_EQ(Varnel_Save(h, file.c_str(), VARNEL_TT_AUTOMATIC), 0);
  const int32_t count = Varnel_CoverArtCount(h, pc.TagType);
  ASSERT_GE(count, 2);
  // Every picture but the last (which the replacing case changes).
  std::vector<VarnelCoverArt> read(size_t(count - 1));
  std::vector<std::string> bytes;
  for (int32_t i = 0; i + 1 < count; ++i) {
    ASSERT_EQ(Varnel_GetCoverArt(h, pc.TagType, i, &read[size_t(i)]), -1);
    bytes.push_back(DataOf(read[size_t(i)]));
  }
  for (int save = 1; save <= 4; ++save) {
    SCOPED_TRACE("save " + std::to_string(save));
    between.Run(h, save);
    const std::u16string title = u"Save " + std::u16string(1, char16_t(u'0' + save));
    ASSERT_EQ(Varnel_SetTag(h, u"TITLE", title.c_str(), VARNEL_TT_AUTOMATIC), -1);
    ASSERT_EQ(Varnel_Save(h, file.c_str(), VARNEL_TT_AUTOMATIC), 0);
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(DataOf(read[i]), bytes[i]) << "picture " << i;
      VarnelCoverArt again{};
      ASSERT_EQ(Varnel_GetCoverArt(h, pc.TagType, int32_t(i), &again), -1);
      EXPECT_EQ(DataOf(again), bytes[i]) << "picture " << i;
    }
  }
  Varnel_Free(h);
}

std::vector<TSavedPinRun> SavedPinRuns() {
  std::vector<TSavedPinRun> runs;
  for (const TSavedPinCase& file : kSavedPinCases)
    for (const TBetweenSaves& between : kBetweenSaves) runs.push_back({file, between});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Formats, PicturesAcrossSaves, ::testing::ValuesIn(SavedPinRuns()), [](const auto& info) {
  return std::string(info.param.File.Name) + "_" + info.param.Between.Name;
});

// A load of one format alone, of the file as it stands (by name or from memory, with or without
// merging it into the list), replaces that format's items: the pictures read from them before stay
// valid (the header's promise lasts until the picture changes, the next automatic load or
// Varnel_Free), with the merged pictures deleted first so that nothing else holds their bytes, and
// reading them again hands back the same pointers.
struct TReloadRun {
  TSavedPinCase File;
  bool FromMemory;
  bool Merge;
};

void PrintTo(const TReloadRun& run, std::ostream* os) { *os << run.File.Name; }

class PicturesAcrossOneFormatReloads : public ::testing::TestWithParam<TReloadRun> {};

TEST_P(PicturesAcrossOneFormatReloads, KeepTheirPointers) {
  const TReloadRun& run = GetParam();
  const TSavedPinCase& pc = run.File;
  TempDir dir;
  const std::string path = CopyFixture(dir, pc.Fixture, pc.Copy);
  const std::u16string file = U(path);
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, file.c_str(), VARNEL_TT_AUTOMATIC, 1), 0);
  // Two pictures of the format's own, saved.
  ASSERT_GE(AddPicture(h, pc.TagType, Picture('a'), u"A"), 0);
  ASSERT_GE(AddPicture(h, pc.TagType, Picture('b', 900), u"B"), 0);
  ASSERT_EQ(Varnel_SaveEx(h, file.c_str(), pc.TagType), 0);
  ASSERT_EQ(Varnel_Load(h, file.c_str(), VARNEL_TT_AUTOMATIC, 1), 0);
  const Bytes image = ReadFile(path);
  const int32_t count = Varnel_CoverArtCount(h, pc.TagType);
  ASSERT_GE(count, 2);
  std::vector<VarnelCoverArt> read(static_cast<size_t>(count));
  std::vector<std::string> bytes;
  for (int32_t i = 0; i < count; ++i) {
    ASSERT_EQ(Varnel_GetCoverArt(h, pc.TagType, i, &read[size_t(i)]), -1);
    bytes.push_back(DataOf(read[size_t(i)]));
  }
  while (Varnel_CoverArtCount(h, VARNEL_TT_AUTOMATIC) > 0) ASSERT_EQ(Varnel_DeleteCoverArt(h, VARNEL_TT_AUTOMATIC, 0), -1);
  for (int reload = 1; reload <= 3; ++reload) {
    SCOPED_TRACE("reload " + std::to_string(reload));
    const int32_t parse = run.Merge ? -1 : 0;
    if (run.FromMemory)
      Varnel_LoadFromMemory(h, image.data(), int64_t(image.size()), pc.TagType, parse);
    else
      Varnel_Load(h, file.c_str(), pc.TagType, parse);
    ASSERT_EQ(Varnel_CoverArtCount(h, pc.TagType), count);
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(DataOf(read[i]), bytes[i]) << "picture " << i;
      VarnelCoverArt again{};
      ASSERT_EQ(Varnel_GetCoverArt(h, pc.TagType, int32_t(i), &again), -1);
      EXPECT_EQ(again.Data, read[i].Data) << "picture " << i << " came back at another address";
      EXPECT_EQ(DataOf(again), bytes[i]) << "picture " << i;
    }
  }
  Varnel_Free(h);
}

std::vector<TReloadRun> ReloadRuns() {
  std::vector<TReloadRun> runs;
  for (const TSavedPinCase& file : kSavedPinCases) {
    if (file.TagType == VARNEL_TT_AUTOMATIC) continue;
    for (bool memory : {false, true})
      for (bool merge : {false, true}) runs.push_back({file, memory, merge});
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Formats, PicturesAcrossOneFormatReloads, ::testing::ValuesIn(ReloadRuns()),
                         [](const auto& info) {
                           return std::string(info.param.File.Name) + (info.param.FromMemory ? "_FromMemory" : "_ByName") +
                                  (info.param.Merge ? "_Merged" : "_NotMerged");
                         });

}  // namespace
