// How often loading a file copies its cover picture. A cover can be tens of megabytes, and every
// copy a load makes is memory a list of covers (the audio view's cover workers) takes again and
// again: the bytes memory streams take on the loading thread are counted, and the bytes the read
// cache keeps, which does not depend on the allocator.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/rtl/CachedReadStream.hpp"
#include "platform/rtl/Classes.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using tags::model::TTags;
using testsupport::Bytes;

constexpr size_t kCover = 1 << 20;  // large beside everything else the load holds
constexpr int64_t kSmall = 64 << 10;  // what the rest of the file (its headers, the title) may take

// plain.mp3 behind an ID3v2.3 tag holding a title and one APIC frame of kCover JPEG-looking bytes.
Bytes Mp3WithCover(Bytes& picture) {
  picture.assign(kCover, 0);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 2654435761u >> 24);
  const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
  std::copy(std::begin(jpeg), std::end(jpeg), picture.begin());
  auto be32 = [](Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
  };
  Bytes frames;
  auto frame = [&](const char* id, const Bytes& content) {
    frames.insert(frames.end(), id, id + 4);
    be32(frames, uint32_t(content.size()));
    frames.push_back(0);
    frames.push_back(0);
    frames.insert(frames.end(), content.begin(), content.end());
  };
  frame("TIT2", testsupport::BytesOf(std::string("\0Title", 6)));
  Bytes apic = testsupport::BytesOf(std::string("\0image/jpeg\0\3\0", 14));
  apic.insert(apic.end(), picture.begin(), picture.end());
  frame("APIC", apic);
  Bytes file = {'I', 'D', '3', 3, 0, 0};
  const uint32_t size = uint32_t(frames.size());
  for (int shift = 21; shift >= 0; shift -= 7) file.push_back(uint8_t((size >> shift) & 0x7F));
  file.insert(file.end(), frames.begin(), frames.end());
  const Bytes audio = testsupport::ReadFile(testsupport::Fixture("model/plain.mp3"));
  file.insert(file.end(), audio.begin(), audio.end());
  return file;
}

struct TCopiesCase {
  const char* Name;
  bool ParseCoverArts;
  int Copies;  // whole copies of the cover the load makes, each at its exact size
};

class CoverCopies : public ::testing::TestWithParam<TCopiesCase> {};

// With covers: the frame's own bytes (kept for saving), taken at their exact size in one piece,
// which the cover art shows instead of a copy of the picture. Without: the picture frame is
// skipped, not read. Either way the read cache the load
// goes through keeps none of the picture: a cover job would hold it until its load ends.
TEST_P(CoverCopies, ALoadCopiesTheCoverAtMostAsOftenAsItKeepsIt) {
  const TCopiesCase& c = GetParam();
  testsupport::TempDir dir;
  Bytes picture;
  testsupport::WriteFile(dir.File("cover.mp3"), Mp3WithCover(picture));
  TTags tags;
  tags.ParseCoverArts = c.ParseCoverArts;
  const int64_t before = rtl::TMemoryStream::BytesTakenOnThisThread();
  const int64_t keptBefore = rtl::TCachedReadStream::BytesKeptOnThisThread();
  ASSERT_EQ(tags.LoadFromFile(dir.FileU("cover.mp3")), 0);
  const int64_t taken = rtl::TMemoryStream::BytesTakenOnThisThread() - before;
  const int64_t kept = rtl::TCachedReadStream::BytesKeptOnThisThread() - keptBefore;
  EXPECT_EQ(tags.GetTag(u"TITLE"), u"Title");
  if (c.ParseCoverArts) {
    ASSERT_EQ(tags.CoverArtCount(), 1);
    rtl::TMemoryStream& art = tags.CoverArts[0]->Stream;
    ASSERT_EQ(size_t(art.Size()), picture.size());
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), art.Data()));
    EXPECT_EQ(tags.CoverArts[0]->MIMEType, u"image/jpeg");
  } else {
    EXPECT_EQ(tags.CoverArtCount(), 0);
  }
  EXPECT_GE(taken, int64_t(kCover) * c.Copies);
  EXPECT_LT(taken, int64_t(kCover) * c.Copies + kSmall) << "the load took " << taken << " bytes into memory streams";
  EXPECT_LT(kept, kSmall) << "the read cache kept " << kept << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Mp3, CoverCopies,
                         ::testing::Values(TCopiesCase{"WithCoverArts", true, 1}, TCopiesCase{"WithoutCoverArts", false, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A FLAC picture and an MP4 cover atom are copied out of the file in one bulk copy, which the load's
// read cache does not keep either (it kept the whole picture in 1 MiB blocks), and which the cover
// art shows instead of a copy of its own. A second load takes the memory the first one let go
// instead of fresh pages from the system. mutagen puts the picture into plain fixtures.
struct TTaggerCase {
  const char* Name;
  const char* Fixture;
  const char* Copy;    // the copy's name
  const char* Tagger;  // Python: `path` is the file, `data` the picture
};

const TTaggerCase kTaggerCases[] = {
    {"Flac", "model/plain.flac", "cover.flac",
     "from mutagen.flac import FLAC, Picture\n"
     "f = FLAC(path); p = Picture(); p.type = 3; p.mime = 'image/jpeg'; p.data = data; f.add_picture(p); f.save()"},
    {"Mp4", "model/plain.m4a", "cover.m4a",
     "from mutagen.mp4 import MP4, MP4Cover\n"
     "f = MP4(path); f['covr'] = [MP4Cover(data, MP4Cover.FORMAT_JPEG)]; f.save()"},
};

class CoverReadCache : public ::testing::TestWithParam<TTaggerCase> {};

TEST_P(CoverReadCache, KeepsNoneOfTheCover) {
  const TTaggerCase& c = GetParam();
  testsupport::TempDir dir;
  Bytes picture;
  Mp3WithCover(picture);
  testsupport::WriteFile(dir.File("cover.jpg"), picture);
  const std::string file = testsupport::CopyFixture(dir, c.Fixture, c.Copy);
  const std::string script = std::string("import sys\npath = sys.argv[1]; data = open(sys.argv[2], 'rb').read()\n") + c.Tagger;
  testsupport::WriteFile(dir.File("tag.py"), script);
  ASSERT_EQ(testsupport::Run("/usr/bin/python3 " + testsupport::Quote(dir.File("tag.py")) + " " + testsupport::Quote(file) +
                             " " + testsupport::Quote(dir.File("cover.jpg"))),
            0);
  for (int load = 1; load <= 2; ++load) {
    SCOPED_TRACE(load);
    TTags tags;
    const int64_t keptBefore = rtl::TCachedReadStream::BytesKeptOnThisThread();
    const int64_t takenBefore = rtl::TMemoryStream::BytesTakenOnThisThread();
    const int64_t mappedBefore = rtl::TStreamMemory::BytesMappedOnThisThread();
    ASSERT_EQ(tags.LoadFromFile(rtl::FromUtf8(file)), 0);
    const int64_t kept = rtl::TCachedReadStream::BytesKeptOnThisThread() - keptBefore;
    const int64_t taken = rtl::TMemoryStream::BytesTakenOnThisThread() - takenBefore;
    const int64_t mapped = rtl::TStreamMemory::BytesMappedOnThisThread() - mappedBefore;
    ASSERT_EQ(tags.CoverArtCount(), 1);
    rtl::TMemoryStream& art = tags.CoverArts[0]->Stream;
    ASSERT_EQ(size_t(art.Size()), picture.size());
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), art.Data()));
    EXPECT_LT(kept, kSmall) << "the read cache kept " << kept << " bytes";
    EXPECT_LT(taken, int64_t(kCover) + kSmall) << "the load took " << taken << " bytes into memory streams";
    if (load == 2) {
      EXPECT_LT(mapped, kSmall) << "the load had " << mapped << " bytes mapped afresh";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CoverReadCache, ::testing::ValuesIn(kTaggerCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
