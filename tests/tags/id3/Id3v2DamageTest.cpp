// Every fixture cut short at every length and with single bytes changed: each case ends quickly
// with a result code (ASan and UBSan watch the rest).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "Id3v2Exercise.hpp"
#include "Id3v2TestHelpers.hpp"
#include "tags/id3/StreamHelpers.hpp"

using namespace id3v2test;

namespace {

std::vector<std::string> Fixtures() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(testsupport::Fixture("id3v2")))
    if (e.path().extension() == ".mp3") names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Id3v2Damage, TruncationAndBitFlipSweep) {
  const auto start = std::chrono::steady_clock::now();
  size_t cases = 0;
  for (const std::string& file : Fixtures()) {
    const Bytes data = testsupport::ReadFile(file);
    const size_t tagEnd = std::min(data.size(), size_t(tags::id3::GetID3v2Size(data.data())) + 10);
    for (size_t n = 0; n <= tagEnd; ++n, ++cases) ExerciseId3v2(data.data(), n, n % 2 == 1);
    for (size_t i = 0; i < tagEnd; ++i) {
      for (uint8_t mask : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
        Bytes damaged(data.begin(), data.begin() + std::ptrdiff_t(tagEnd));
        damaged[i] ^= mask;
        ExerciseId3v2(damaged.data(), damaged.size(), (i + mask) % 2 == 0);
        ++cases;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(cases, 10000u);
  RecordProperty("cases", int(cases));
  RecordProperty("seconds", std::to_string(seconds));
}

}  // namespace
