// A picture read from the merged list stays valid, with its bytes, until that picture changes, the
// next automatic load or Varnel_Free (capi/Ardune.h). A load of one format alone of the same,
// unchanged file (by name or from memory), merged into the list with picture parsing switched off,
// changes no picture; the pointers handed out before must still show their bytes. The merged
// pictures of FLAC, ID3v2 and MP4 share their bytes with the format's items, which such a load
// retires and keeps; those of APEv2 and Ogg are copies of their own, freed with the list's entries.
// Built with AddressSanitizer (the project's test build), a freed picture is reported where it is
// read; in any build, the picture read again with parsing on shows the same bytes at the same
// address (the handle kept them).
#include <gtest/gtest.h>

#include <string>

#include "capi/Ardune.h"
#include "tests/support/TestSupport.hpp"

namespace merged_picture_pointers_test {

using namespace testsupport;

struct TCase {
  const char* Name;
  const char* Fixture;
  int32_t Type;
  bool FromMemory;
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }

class MergedPicturePointers : public ::testing::TestWithParam<TCase> {};

TEST_P(MergedPicturePointers, KeepTheirBytesAcrossAOneFormatReloadWithParsingOff) {
  const TCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.Fixture);
  const Bytes image = ReadFile(path);
  const std::u16string name = U(path);
  VarnelHandle h = Varnel_Create();
  ASSERT_EQ(Varnel_Load(h, name.c_str(), VARNEL_TT_AUTOMATIC, 0), 0);
  ASSERT_GE(Varnel_CoverArtCount(h, VARNEL_TT_AUTOMATIC), 1);
  VarnelCoverArt read{};
  ASSERT_EQ(Varnel_GetCoverArt(h, VARNEL_TT_AUTOMATIC, 0, &read), -1);
  ASSERT_GT(read.DataSize, 0);
  const std::string bytes(static_cast<const char*>(read.Data), size_t(read.DataSize));
  // The same file again, that format alone, merged, with picture parsing off.
  Varnel_SetConfig(h, 0, VARNEL_OPT_PARSE_COVER_ARTS, VARNEL_TT_AUTOMATIC);
  if (c.FromMemory)
    ASSERT_EQ(Varnel_LoadFromMemory(h, image.data(), int64_t(image.size()), c.Type, -1), 0);
  else
    ASSERT_EQ(Varnel_Load(h, name.c_str(), c.Type, -1), 0);
  // Pictures of the same size with other bytes, added to the list: memory let go by the reload may
  // take them, and a picture that lost its bytes then shows theirs, with or without AddressSanitizer.
  const std::string other(bytes.size(), '\x5A');
  for (int i = 0; i < 4; ++i) {
    VarnelCoverArt added{};
    added.Name = u"";
    added.Data = other.data();
    added.DataSize = int64_t(other.size());
    added.Description = u"";
    added.CoverType = 3;
    added.MIMEType = u"image/png";
    ASSERT_GE(Varnel_AddCoverArt(h, VARNEL_TT_AUTOMATIC, added), 0);
  }
  EXPECT_EQ(std::string(static_cast<const char*>(read.Data), size_t(read.DataSize)), bytes)
      << "the picture read before the reload lost its bytes";
  // Read again with picture parsing on, the unchanged picture shows the bytes the handle kept, at the
  // address handed out before.
  Varnel_SetConfig(h, 1, VARNEL_OPT_PARSE_COVER_ARTS, VARNEL_TT_AUTOMATIC);
  if (c.FromMemory)
    ASSERT_EQ(Varnel_LoadFromMemory(h, image.data(), int64_t(image.size()), c.Type, -1), 0);
  else
    ASSERT_EQ(Varnel_Load(h, name.c_str(), c.Type, -1), 0);
  VarnelCoverArt again{};
  ASSERT_EQ(Varnel_GetCoverArt(h, VARNEL_TT_AUTOMATIC, 0, &again), -1);
  EXPECT_EQ(again.Data, read.Data) << "the unchanged picture moved";
  EXPECT_EQ(again.DataSize, read.DataSize);
  EXPECT_EQ(std::string(static_cast<const char*>(read.Data), size_t(read.DataSize)), bytes);
  Varnel_Free(h);
}

INSTANTIATE_TEST_SUITE_P(Formats, MergedPicturePointers,
                         ::testing::Values(TCase{"ApeByName", "ape/cover.ape", VARNEL_TT_APEV2, false},
                                           TCase{"ApeFromMemory", "ape/cover.ape", VARNEL_TT_APEV2, true},
                                           TCase{"OggByName", "guard/two.ogg", VARNEL_TT_OPUSVORBIS, false},
                                           TCase{"OggFromMemory", "guard/two.ogg", VARNEL_TT_OPUSVORBIS, true},
                                           TCase{"FlacByName", "guard/two.flac", VARNEL_TT_FLAC, false},
                                           TCase{"ID3v2ByName", "guard/two.mp3", VARNEL_TT_ID3V2, false},
                                           TCase{"Mp4FromMemory", "guard/two.m4a", VARNEL_TT_MP4, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace merged_picture_pointers_test
