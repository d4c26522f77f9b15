// Truncation and bit-flip sweep over the picture fixtures: every damaged input ends in an exception or
// a quiet "nothing found", never in a crash or sanitizer report, and no parse holds much more memory
// than its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "fuzz/PictureParsers.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

namespace {

// Live bytes allocated through operator new, and the highest value since the last reset.
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};
constexpr size_t kHeader = 16;

void* Allocate(size_t size) {
  void* p = std::malloc(size + kHeader);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = size;
  const int64_t live = gLive += static_cast<int64_t>(size);
  int64_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + kHeader;
}

void Release(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - kHeader;
  gLive -= static_cast<int64_t>(*reinterpret_cast<size_t*>(base));
  std::free(base);
}

// The most memory held at once while `f` ran, above what was held before it.
template <class F>
int64_t PeakDuring(F&& f) {
  const int64_t before = gLive.load();
  gPeak = before;
  f();
  return gPeak.load() - before;
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
// The nothrow forms too, so that every allocation and release of the program pairs up.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

using pictest::Bytes;

struct SweepCase {
  const char* fixture;
  void (*exercise)(const uint8_t*, size_t);
};

// What one parse may hold at once: a few copies of the input (segments, rewritten output, the
// rewrite's temporary buffers) plus a fixed allowance for the scanning buffers.
int64_t Bound(size_t inputSize) { return 8 * static_cast<int64_t>(inputSize) + (2 << 20); }

const SweepCase kSweepCases[] = {
    {"full.jpg", picturefuzz::ExerciseJpeg},     {"image.psd", picturefuzz::ExerciseJpeg},
    {"exif.tif", picturefuzz::ExerciseTiff},     {"be-tiled.tif", picturefuzz::ExerciseTiff},
    {"le-strips.tif", picturefuzz::ExerciseTiff}, {"exif-mm.jpg", picturefuzz::ExerciseExif},
    {"exif-raw.tif", picturefuzz::ExerciseExif}, {"exif.psd", picturefuzz::ExerciseExif},
    // Saves that keep the bytes they read over entries they have no name for.
    {"sweep-subifds.tif", picturefuzz::ExerciseTiff}, {"sweep-kodak.tif", picturefuzz::ExerciseExif},
    {"sweep-kodak.jpg", picturefuzz::ExerciseExif},    {"sweep-other-image.jpg", picturefuzz::ExerciseExif},
};

// The sweep of a fixture cuts it at every length and flips a bit of every byte (every third length
// and byte of a file over 4 KB), in parts of kPartBytes positions, one test each, so that no test
// runs long.
constexpr size_t kPartBytes = 1024;

struct SweepPart {
  SweepCase sweep;
  size_t first, end;  // positions [first, end) of the file
};
void PrintTo(const SweepPart& p, std::ostream* os) { *os << p.sweep.fixture << " " << p.first << ".." << p.end; }

size_t Stride(size_t fileSize) { return fileSize > 4096 ? 3 : 1; }

std::vector<SweepPart> SweepParts() {
  std::vector<SweepPart> parts;
  for (const SweepCase& c : kSweepCases) {
    const size_t size = pictest::FixtureBytes(c.fixture).size();
    for (size_t first = 0; first < size; first += kPartBytes) parts.push_back({c, first, std::min(size, first + kPartBytes)});
  }
  return parts;
}

class PictureSweep : public ::testing::TestWithParam<SweepPart> {};

TEST_P(PictureSweep, TruncatedAndFlippedInputsStayBounded) {
  const SweepPart& part = GetParam();
  const Bytes original = pictest::FixtureBytes(part.sweep.fixture);
  ASSERT_LE(part.end, original.size()) << "the fixture changed since the parts were listed";
  int64_t worst = 0;
  const size_t stride = Stride(original.size());
  const size_t first = (part.first + stride - 1) / stride * stride;  // on the file's own grid
  for (size_t n = first; n < part.end; n += stride) {
    worst = std::max(worst, PeakDuring([&] { part.sweep.exercise(original.data(), n); }));
  }
  Bytes flipped = original;
  for (size_t i = first; i < part.end; i += stride) {
    flipped[i] ^= static_cast<uint8_t>(1u << (i % 8));
    worst = std::max(worst, PeakDuring([&] { part.sweep.exercise(flipped.data(), flipped.size()); }));
    flipped[i] = original[i];
  }
  EXPECT_LE(worst, Bound(original.size())) << part.sweep.fixture;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PictureSweep, ::testing::ValuesIn(SweepParts()), [](const auto& info) {
  const SweepPart& p = info.param;
  return testsupport::TestName(p.sweep.fixture) + "_Bytes" + std::to_string(p.first) + "To" + std::to_string(p.end - 1);
});

// The parts take every fixture from its first byte to its end.
TEST(PictureSweepParts, CoverEveryByteOfEveryFixture) {
  const auto parts = SweepParts();
  size_t at = 0;
  for (const SweepCase& c : kSweepCases) {
    const size_t size = pictest::FixtureBytes(c.fixture).size();
    EXPECT_GT(size, 0u) << c.fixture;
    size_t covered = 0;
    for (; at < parts.size() && parts[at].sweep.fixture == c.fixture; ++at) {
      EXPECT_EQ(parts[at].first, covered) << c.fixture;
      EXPECT_LE(parts[at].end - parts[at].first, kPartBytes) << c.fixture;
      covered = parts[at].end;
    }
    EXPECT_EQ(covered, size) << c.fixture;
  }
  EXPECT_EQ(at, parts.size());
}

// Directories that all share one offset and entries that all point at the same bytes: the loads
// stop at the budget instead of growing with the number of references.
TEST(PictureBudget, SharedOffsetsDoNotMultiplyTheLoad) {
  Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const uint16_t entries = 2000;
  tiff.push_back(static_cast<uint8_t>(entries));
  tiff.push_back(static_cast<uint8_t>(entries >> 8));
  const uint32_t dataAt = 8 + 2 + 12 * entries + 4;
  for (uint16_t i = 0; i < entries; ++i) {
    const uint16_t id = static_cast<uint16_t>(1000 + i);
    const uint32_t count = 40000;
    const uint8_t e[12] = {uint8_t(id), uint8_t(id >> 8), 7, 0, uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), 0,
                           uint8_t(dataAt), uint8_t(dataAt >> 8), uint8_t(dataAt >> 16), 0};
    tiff.insert(tiff.end(), e, e + 12);
  }
  tiff.insert(tiff.end(), 4, 0);
  tiff.resize(dataAt + 40000, 0x5A);
  // 2000 entries x 40,000 bytes would be 80 MB from a 64 KB file.
  const int64_t peak = PeakDuring([&] { picturefuzz::ExerciseTiff(tiff.data(), tiff.size()); });
  EXPECT_LE(peak, Bound(tiff.size()));
  pictures::TUserMemoryStream in(tiff.data(), static_cast<int64_t>(tiff.size()));
  rtl::TMemoryStream out;
  pictures::RewriteTiffStream(in, out, nullptr);
  EXPECT_LE(out.Size(), 6 * static_cast<int64_t>(tiff.size()) + (1 << 20));
}

}  // namespace
