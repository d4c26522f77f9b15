#include "platform/rtl/Hash.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ARDUNE_HASH_VECTORS 1
#endif

namespace rtl {

namespace {

constexpr uint64_t kKey0 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kKey1 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kKey2 = 0x165667B19E3779F9ULL;
constexpr uint64_t kKey3 = 0xD6E8FEB86659FD93ULL;

inline uint64_t Rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);  // little-endian machines only, as the rest of the library
  return v;
}
// The two halves of the 128-bit product folded together.
inline uint64_t Fold(uint64_t x, uint64_t y) {
  const __uint128_t m = static_cast<__uint128_t>(x) * y;
  return uint64_t(m) ^ uint64_t(m >> 64);
}
// One pair of words into an accumulator: their keyed product and the words themselves (a word equal
// to its key would otherwise hide its partner), then a rotation that makes the order count.
inline uint64_t Step(uint64_t acc, uint64_t x, uint64_t y, uint64_t kx, uint64_t ky) {
  return Rotl(acc + Fold(x ^ kx, y ^ ky) + x + y, 23);
}

// 64-byte stripes into eight 64-bit sums: each 8-byte word, keyed by its lane and by the stripe's
// place (so that swapped stripes count), gives the product of its two 32-bit halves, and its
// neighbour word in the pair is added beside it (a half equal to its key would otherwise hide the
// other). Sums lose nothing as products chained would; the last bytes, the length and an avalanche
// follow. The SSE2 and AVX2 forms compute the same sums, two and four lanes at a time.
const uint64_t kLaneKeys[8] = {kKey0, kKey1, kKey2, kKey3, kKey1 ^ kKey2, kKey0 ^ kKey3, kKey3 + kKey1, kKey2 + kKey0};
constexpr uint64_t kPlaceStep = kKey3 | 1;

uint64_t Finish(const uint64_t lanes[8], const uint8_t* p, const uint8_t* end, size_t count, uint64_t seed) {
  uint64_t h = seed ^ (uint64_t(count) * kKey1);
  for (int i = 0; i < 8; i += 2) h = Step(h, lanes[i], lanes[i + 1], kKey0, kKey1);
  for (; end - p >= 16; p += 16) h = Step(h, Load64(p), Load64(p + 8), kKey2, kKey3);
  uint64_t last[2] = {0, 0};
  std::memcpy(last, p, size_t(end - p));
  h = Step(h, last[0], last[1] ^ uint64_t(end - p), kKey0, kKey3);
  h ^= h >> 33;
  h *= kKey1;
  h ^= h >> 29;
  h *= kKey2;
  h ^= h >> 32;
  return h;
}

void InitialLanes(uint64_t lanes[8], uint64_t seed) {
  const uint64_t init[8] = {seed, kKey0, kKey2, kKey1, ~seed, kKey3, kKey1, kKey2};
  std::memcpy(lanes, init, sizeof init);
}

#if defined(ARDUNE_HASH_VECTORS)
__attribute__((target("sse2"))) uint64_t HashSse2(const uint8_t* p, size_t count, uint64_t seed) {
  const uint8_t* const end = p + count;
  uint64_t lanes[8];
  InitialLanes(lanes, seed);
  __m128i acc[4], key[4];
  for (int i = 0; i < 4; ++i) {
    acc[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 2 * i));
    key[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLaneKeys + 2 * i));
  }
  __m128i place = _mm_setzero_si128();
  const __m128i step = _mm_set1_epi64x(int64_t(kPlaceStep));
  for (; end - p >= 64; p += 64) {
    for (int i = 0; i < 4; ++i) {
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const __m128i dk = _mm_xor_si128(d, _mm_add_epi64(key[i], place));
      const __m128i product = _mm_mul_epu32(dk, _mm_shuffle_epi32(dk, _MM_SHUFFLE(2, 3, 0, 1)));
      acc[i] = _mm_add_epi64(acc[i], _mm_add_epi64(product, _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2))));
    }
    place = _mm_add_epi64(place, step);
  }
  for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 2 * i), acc[i]);
  return Finish(lanes, p, end, count, seed);
}

__attribute__((target("avx2"))) uint64_t HashAvx2(const uint8_t* p, size_t count, uint64_t seed) {
  const uint8_t* const end = p + count;
  uint64_t lanes[8];
  InitialLanes(lanes, seed);
  __m256i acc[2], key[2];
  for (int i = 0; i < 2; ++i) {
    acc[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 4 * i));
    key[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLaneKeys + 4 * i));
  }
  __m256i place = _mm256_setzero_si256();
  const __m256i step = _mm256_set1_epi64x(int64_t(kPlaceStep));
  for (; end - p >= 64; p += 64) {
    for (int i = 0; i < 2; ++i) {
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
      const __m256i dk = _mm256_xor_si256(d, _mm256_add_epi64(key[i], place));
      const __m256i product = _mm256_mul_epu32(dk, _mm256_shuffle_epi32(dk, _MM_SHUFFLE(2, 3, 0, 1)));
      acc[i] = _mm256_add_epi64(acc[i], _mm256_add_epi64(product, _mm256_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2))));
    }
    place = _mm256_add_epi64(place, step);
  }
  for (int i = 0; i < 2; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 4 * i), acc[i]);
  return Finish(lanes, p, end, count, seed);
}
#endif

}  // namespace

namespace detail {

uint64_t HashBytesPortable(const void* data, size_t count, uint64_t seed) {
  const auto* p = static_cast<const uint8_t*>(data);
  const uint8_t* const end = p + count;
  uint64_t lanes[8];
  InitialLanes(lanes, seed);
  uint64_t place = 0;
  for (; end - p >= 64; p += 64) {
    uint64_t words[8];
    for (int j = 0; j < 8; ++j) words[j] = Load64(p + 8 * j);
    for (int j = 0; j < 8; ++j) {
      const uint64_t keyed = words[j] ^ (kLaneKeys[j] + place);
      lanes[j] += uint64_t(uint32_t(keyed)) * (keyed >> 32) + words[j ^ 1];
    }
    place += kPlaceStep;
  }
  return Finish(lanes, p, end, count, seed);
}

}  // namespace detail

uint64_t HashBytes(const void* data, size_t count, uint64_t seed) {
#if defined(ARDUNE_HASH_VECTORS)
  static const int form = __builtin_cpu_supports("avx2") ? 2 : __builtin_cpu_supports("sse2") ? 1 : 0;
  const auto* p = static_cast<const uint8_t*>(data);
  if (form == 2) return HashAvx2(p, count, seed);
  if (form == 1) return HashSse2(p, count, seed);
#endif
  return detail::HashBytesPortable(data, count, seed);
}

}  // namespace rtl
