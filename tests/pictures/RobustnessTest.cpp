// Truncation and bit-flip sweep over the picture fixtures: every damaged input ends in an exception or
// a quiet "nothing found", never in a crash or sanitizer report, and no parse holds much more memory
// than its input.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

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
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.fixture; }

// What one parse may hold at once: a few copies of the input (segments, rewritten output, the
// rewrite's temporary buffers) plus a fixed allowance for the scanning buffers.
int64_t Bound(size_t inputSize) { return 8 * static_cast<int64_t>(inputSize) + (2 << 20); }

class PictureSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(PictureSweep, TruncatedAndFlippedInputsStayBounded) {
  const Bytes original = pictest::FixtureBytes(GetParam().fixture);
  int64_t worst = 0;
  const size_t stride = original.size() > 4096 ? 3 : 1;
  for (size_t n = 0; n < original.size(); n += stride) {
    worst = std::max(worst, PeakDuring([&] { GetParam().exercise(original.data(), n); }));
  }
  Bytes flipped = original;
  for (size_t i = 0; i < flipped.size(); i += stride) {
    flipped[i] ^= static_cast<uint8_t>(1u << (i % 8));
    worst = std::max(worst, PeakDuring([&] { GetParam().exercise(flipped.data(), flipped.size()); }));
    flipped[i] = original[i];
  }
  EXPECT_LE(worst, Bound(original.size())) << GetParam().fixture;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PictureSweep,
                         ::testing::Values(SweepCase{"full.jpg", picturefuzz::ExerciseJpeg},
                                           SweepCase{"image.psd", picturefuzz::ExerciseJpeg},
                                           SweepCase{"exif.tif", picturefuzz::ExerciseTiff},
                                           SweepCase{"be-tiled.tif", picturefuzz::ExerciseTiff},
                                           SweepCase{"le-strips.tif", picturefuzz::ExerciseTiff},
                                           SweepCase{"exif-mm.jpg", picturefuzz::ExerciseExif},
                                           SweepCase{"exif-raw.tif", picturefuzz::ExerciseExif},
                                           SweepCase{"exif.psd", picturefuzz::ExerciseExif}),
                         [](const auto& info) {
                           std::string n = info.param.fixture;
                           for (auto& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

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
