// Every fixture cut short at every length and with single bytes changed: each case ends quickly
// with a result code (ASan and UBSan watch the rest). The cases of a fixture are split by byte
// position into parts of kPartBytes, one test each, so that no test runs long; together the parts
// take every length and every byte of every fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "Id3v2Exercise.hpp"
#include "Id3v2TestHelpers.hpp"
#include "tags/id3/StreamHelpers.hpp"

using namespace id3v2test;

namespace {

constexpr size_t kPartBytes = 256;

std::vector<std::string> Fixtures() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(testsupport::Fixture("id3v2")))
    if (e.path().extension() == ".mp3") names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

// How much of a file the sweep damages: the tag and the 10 bytes after it.
size_t SweptBytes(const Bytes& data) {
  return std::min(data.size(), size_t(tags::id3::GetID3v2Size(data.data())) + 10);
}

struct TSweepPart {
  std::string File;
  size_t First, End;  // byte positions [First, End) of the tag; the last part also cuts at End
  bool Last;
};

std::vector<TSweepPart> SweepParts() {
  std::vector<TSweepPart> parts;
  for (const std::string& file : Fixtures()) {
    const size_t tagEnd = SweptBytes(testsupport::ReadFile(file));
    for (size_t first = 0; first == 0 || first < tagEnd; first += kPartBytes) {
      const size_t end = std::min(tagEnd, first + kPartBytes);
      parts.push_back({file, first, end, end == tagEnd});
    }
  }
  return parts;
}

class Id3v2Damage : public ::testing::TestWithParam<TSweepPart> {};

TEST_P(Id3v2Damage, TruncationAndBitFlipSweep) {
  const TSweepPart& part = GetParam();
  const auto start = std::chrono::steady_clock::now();
  size_t cases = 0;
  const Bytes data = testsupport::ReadFile(part.File);
  const size_t tagEnd = SweptBytes(data);
  ASSERT_LE(part.End, tagEnd) << "the fixture changed since the parts were listed";
  for (size_t n = part.First; n < part.End + (part.Last ? 1 : 0); ++n, ++cases)
    ExerciseId3v2(data.data(), n, n % 2 == 1);
  for (size_t i = part.First; i < part.End; ++i) {
    for (uint8_t mask : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
      Bytes damaged(data.begin(), data.begin() + std::ptrdiff_t(tagEnd));
      damaged[i] ^= mask;
      ExerciseId3v2(damaged.data(), damaged.size(), (i + mask) % 2 == 0);
      ++cases;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(cases, (part.End - part.First) * 4 + (part.Last ? 1 : 0));
  RecordProperty("cases", int(cases));
  RecordProperty("seconds", std::to_string(seconds));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Id3v2Damage, ::testing::ValuesIn(SweepParts()), [](const auto& info) {
  const TSweepPart& p = info.param;
  std::string name = testsupport::TestName(std::filesystem::path(p.File).filename().string());
  if (p.First > 0 || !p.Last) name += "_Bytes" + std::to_string(p.First) + "To" + std::to_string(p.End - 1);
  return name;
});

// The parts cover every fixture from its first byte to its end, each byte once.
TEST(Id3v2DamageParts, CoverEveryByteOfEveryFixture) {
  const auto files = Fixtures();
  EXPECT_GE(files.size(), 20u);
  const auto parts = SweepParts();
  size_t at = 0;
  for (const std::string& file : files) {
    const size_t tagEnd = SweptBytes(testsupport::ReadFile(file));
    size_t covered = 0;
    for (; at < parts.size() && parts[at].File == file; ++at) {
      EXPECT_EQ(parts[at].First, covered) << file;
      EXPECT_LE(parts[at].End - parts[at].First, kPartBytes) << file;
      covered = parts[at].End;
      EXPECT_EQ(parts[at].Last, covered == tagEnd) << file;
    }
    EXPECT_EQ(covered, tagEnd) << file;
  }
  EXPECT_EQ(at, parts.size());
}

}  // namespace
