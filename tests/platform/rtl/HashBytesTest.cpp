// The hash the load guard keeps of each stretch a load read, and the write-back journal of each
// block, tells any change of those bytes: each bit flipped, blocks swapped, a word that equals the
// hash's key beside a changed word, a stretch one byte longer. It is the same in every build: a
// journal written by one process is checked by another.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "platform/rtl/Hash.hpp"

namespace {

std::vector<uint8_t> Sample(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 37 + (i >> 3));
  return b;
}

TEST(HashBytes, EveryBitFlipChangesIt) {
  for (size_t n : {1u, 7u, 8u, 31u, 32u, 33u, 100u, 4096u}) {
    std::vector<uint8_t> b = Sample(n);
    const uint64_t h = rtl::HashBytes(b.data(), b.size());
    for (size_t i = 0; i < n; ++i)
      for (int bit = 0; bit < 8; ++bit) {
        b[i] ^= uint8_t(1 << bit);
        EXPECT_NE(rtl::HashBytes(b.data(), b.size()), h) << n << " bytes, byte " << i << " bit " << bit;
        b[i] ^= uint8_t(1 << bit);
      }
  }
}

TEST(HashBytes, OrderLengthAndKeyLikeWordsCount) {
  std::vector<uint8_t> b = Sample(256);
  const uint64_t h = rtl::HashBytes(b.data(), b.size());
  std::vector<uint8_t> swapped = b;
  std::swap_ranges(swapped.begin(), swapped.begin() + 32, swapped.begin() + 64);
  EXPECT_NE(rtl::HashBytes(swapped.data(), swapped.size()), h) << "two 32-byte blocks swapped";
  std::vector<uint8_t> longer = b;
  longer.push_back(0);
  EXPECT_NE(rtl::HashBytes(longer.data(), longer.size()), h) << "a zero byte appended";
  EXPECT_NE(rtl::HashBytes(b.data(), b.size() - 1), h) << "the last byte cut";
  // Words that a product-based hash could multiply by zero: every 8-byte value from a few
  // families beside a word that changes.
  std::set<std::vector<uint8_t>> buffers;
  std::set<uint64_t> hashes;
  for (uint64_t x : {0ULL, ~0ULL, 0x9E3779B185EBCA87ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL,
                     0xD6E8FEB86659FD93ULL}) {
    for (uint64_t y = 0; y < 16; ++y) {
      for (size_t lane : {0u, 2u}) {
        std::vector<uint8_t> w(32, 0);
        std::memcpy(w.data() + 8 * lane, &x, 8);
        std::memcpy(w.data() + 8 * (lane + 1), &y, 8);
        hashes.insert(rtl::HashBytes(w.data(), w.size()));
        buffers.insert(w);
      }
    }
  }
  EXPECT_EQ(hashes.size(), buffers.size());
}

TEST(HashBytes, TheVectorFormsAnswerAsThePortableOne) {
  // Every length around the 64-byte stripe and the 16-byte tail, seeds, and bytes of every value.
  std::vector<uint8_t> b(4096 + 200);
  uint64_t x = 0x0123456789ABCDEFULL;
  for (uint8_t& c : b) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    c = uint8_t(x >> 56);
  }
  for (size_t n = 0; n <= 300; ++n)
    for (uint64_t seed : {0ULL, 1ULL, ~0ULL})
      ASSERT_EQ(rtl::HashBytes(b.data(), n, seed), rtl::detail::HashBytesPortable(b.data(), n, seed))
          << n << " bytes, seed " << seed;
  for (size_t n : {4095u, 4096u, 4097u, 4296u})
    ASSERT_EQ(rtl::HashBytes(b.data() + 3, n - 3), rtl::detail::HashBytesPortable(b.data() + 3, n - 3, 0)) << n;
}

}  // namespace
