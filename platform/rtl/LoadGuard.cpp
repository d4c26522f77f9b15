#include "platform/rtl/LoadGuard.hpp"

#include <cstring>
#include <time.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "platform/rtl/CachedReadStream.hpp"
#include "platform/rtl/Classes.hpp"

namespace rtl {

namespace {

// A change this close before the load may share its change time with a change after it (the
// kernel's clock moves in ticks, and some file systems keep whole seconds).
constexpr int64_t kRecentNs = int64_t(2) * 1000 * 1000 * 1000;
// Stretches kept for the comparison (a load reads a few dozen; one per block read at most).
constexpr size_t kMaxSpans = 4096;

constexpr uint64_t kKey0 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kKey1 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kKey2 = 0x165667B19E3779F9ULL;
constexpr uint64_t kKey3 = 0xD6E8FEB86659FD93ULL;

inline uint64_t Rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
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

bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

#if defined(__SSE2__)
// 64-byte stripes into eight 64-bit sums: each 8-byte word, keyed by its lane and by the stripe's
// place (so that swapped stripes count), gives the product of its two halves, and the word itself
// is added beside it (a half equal to its key would otherwise hide the other). Sums lose nothing as
// products chained would; the last bytes, the length and an avalanche follow. The hash never
// leaves the process, so the portable form below may differ from this one; the AVX2 form computes
// the same sums as the SSE2 one, two vectors at a time.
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

uint64_t HashSse2(const uint8_t* p, size_t count, uint64_t seed) {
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

}  // namespace

uint64_t HashBytes(const void* data, size_t count, uint64_t seed) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const auto* p = static_cast<const uint8_t*>(data);
  return avx2 ? HashAvx2(p, count, seed) : HashSse2(p, count, seed);
}

#else
}  // namespace

// Two independent lanes over 32-byte strides, each step one 64x64-bit product (the compiler keeps
// them in registers), then the last words, the length and an avalanche.
uint64_t HashBytes(const void* data, size_t count, uint64_t seed) {
  const auto* p = static_cast<const uint8_t*>(data);
  const uint8_t* const end = p + count;
  uint64_t a = seed ^ kKey2, b = Rotl(seed, 32) ^ kKey3;
  for (; end - p >= 32; p += 32) {
    a = Step(a, Load64(p), Load64(p + 8), kKey0, kKey1);
    b = Step(b, Load64(p + 16), Load64(p + 24), kKey2, kKey3);
  }
  uint64_t h = a ^ Rotl(b, 17) ^ (uint64_t(count) * kKey1);
  for (; end - p >= 8; p += 8) h = Step(h, Load64(p), kKey3, kKey0, kKey1);
  uint64_t last = 0;
  std::memcpy(&last, p, size_t(end - p));
  h = Step(h, last, uint64_t(end - p), kKey2, kKey3);
  h ^= h >> 33;
  h *= kKey1;
  h ^= h >> 29;
  h *= kKey2;
  h ^= h >> 32;
  return h;
}
#endif

void TLoadGuard::Fail(const String& fileName, int code) {
  FLoading.reset();
  auto r = std::make_shared<TRecord>();
  r->FileName = fileName;
  struct stat st;
  if (::stat(FileNameToOS(fileName).c_str(), &st) == 0) {
    r->Identified = true;
    r->Device = st.st_dev;
    r->Inode = st.st_ino;
  }
  r->Failure = code;
  FRecord = std::move(r);
}

void TLoadGuard::BeginLoad(const String& fileName, const struct stat& st, TCachedReadStream& file) {
  FLoading = std::make_shared<TRecord>();
  TRecord& r = *FLoading;
  r.FileName = fileName;
  r.Identified = true;
  r.Device = st.st_dev;
  r.Inode = st.st_ino;
  r.Size = st.st_size;
  r.Changed = st.st_ctim;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  r.Recent = (int64_t(now.tv_sec) - r.Changed.tv_sec) * 1000000000 + (now.tv_nsec - r.Changed.tv_nsec) < kRecentNs;
  r.Stretches.reserve(16);
  TRecord* record = FLoading.get();
  file.OnSourceRead = [record](int64_t offset, const uint8_t* data, int64_t count) {
    if (!record->Spans) return;
    if (record->Stretches.size() >= kMaxSpans) {
      record->Spans = false;
      return;
    }
    record->Stretches.push_back({offset, count, HashBytes(data, size_t(count))});
  };
}

void TLoadGuard::EndLoad(TCachedReadStream& file) {
  file.OnSourceRead = nullptr;
  if (!FLoading) return;
  if (file.ReadFailed()) {
    FLoading->Failure = 5;
    FLoading->Stretches.clear();
  }
  FRecord = std::move(FLoading);
  FLoading.reset();
}

void TLoadGuard::EndLoadKeepingEarlier(TCachedReadStream& file) {
  const std::shared_ptr<const TRecord> earlier = FRecord;
  struct stat st;
  const bool same = earlier && FLoading && !file.ReadFailed() && ::fstat(file.Handle(), &st) == 0 &&
                    (SameFile(*earlier, st) || (!earlier->FileName.empty() && earlier->FileName == FLoading->FileName));
  if (!same) {
    EndLoad(file);
    return;
  }
  // Still recording: what the check reads again is the file as it is now, as this load's reader saw it.
  const bool holds = Verdict(st, file) == lgAdmit;
  file.OnSourceRead = nullptr;
  if (holds) {
    if (!earlier->Spans || !FLoading->Spans || earlier->Stretches.size() + FLoading->Stretches.size() > kMaxSpans)
      FLoading->Spans = false;
    else
      FLoading->Stretches.insert(FLoading->Stretches.end(), earlier->Stretches.begin(), earlier->Stretches.end());
    FRecord = std::move(FLoading);
  }
  FLoading.reset();
}

void TLoadGuard::Failed(int code) {
  if (!FRecord) return;
  auto r = std::make_shared<TRecord>(*FRecord);
  r->Failure = code;
  r->Stretches.clear();
  FRecord = std::move(r);
}

bool TLoadGuard::SameFile(const TRecord& r, const struct stat& st) {
  return r.Identified && st.st_dev == r.Device && st.st_ino == r.Inode;
}

bool TLoadGuard::MatchesIdentity(const struct stat& st) const { return SameFile(*FRecord, st); }

bool TLoadGuard::NamesFile(const struct stat& st, const String& target) const {
  if (MatchesIdentity(st)) return true;
  struct stat loaded;
  if (::stat(FileNameToOS(FRecord->FileName).c_str(), &loaded) == 0)
    return loaded.st_dev == st.st_dev && loaded.st_ino == st.st_ino;
  return !target.empty() && target == FRecord->FileName;
}

bool TLoadGuard::Names(const String& target) const {
  if (!FRecord) return false;
  struct stat st;
  if (::stat(FileNameToOS(target).c_str(), &st) != 0) return target == FRecord->FileName;
  return NamesFile(st, target);
}

int TLoadGuard::FailureFor(const String& target) const {
  return FRecord && FRecord->Failure != 0 && Names(target) ? FRecord->Failure : 0;
}

TLoadGuard::TVerdict TLoadGuard::Verdict(const struct stat& st, TStream& content) const {
  const TRecord& r = *FRecord;
  if (r.Failure != 0) return lgNotReadWhole;
  const bool sameSize = int64_t(st.st_size) == r.Size;
  // The change time moves with every change of the file, content or not, and no program can set
  // it back: while it stands, the file is as loaded.
  if (MatchesIdentity(st) && sameSize && Same(st.st_ctim, r.Changed) && (!r.Recent || !r.Spans)) return lgAdmit;
  if (!r.Spans || !sameSize) return lgChanged;
  // Something moved it (a new time, mode, link or attribute, or a write), or it was too recent to
  // tell: the bytes decide. A file put in its place with the same bytes counts as the same.
  try {
    std::vector<uint8_t> bytes;
    for (const TSpan& s : r.Stretches) {
      bytes.resize(size_t(s.Count));
      content.SetPosition(s.Offset);
      int64_t got = 0;
      while (got < s.Count) {
        const int64_t n = content.Read(bytes.data() + got, s.Count - got);
        if (n <= 0) break;
        got += n;
      }
      if (got != s.Count || HashBytes(bytes.data(), size_t(s.Count)) != s.Hash) return lgChanged;
    }
  } catch (const Exception&) {
    return lgChanged;
  }
  return lgAdmit;
}

TLoadGuard::TVerdict TLoadGuard::Check(const String& target, const struct stat& st, TStream& content) const {
  if (!FRecord || !NamesFile(st, target)) return lgAdmit;
  return Verdict(st, content);
}

TLoadGuard::TVerdict TLoadGuard::Check(const String& target) const {
  if (!FRecord || !Names(target)) return lgAdmit;
  if (FRecord->Failure != 0) return lgNotReadWhole;
  std::unique_ptr<TFileStream> file;
  try {
    // Alone for the moment of the check: a saver or loader of this library holding the file is
    // not waited for.
    file = std::make_unique<TFileStream>(target, fmOpenRead | fmShareExclusive);
  } catch (const EFileHeld&) {
    return lgHeld;
  } catch (const Exception&) {
    return lgAdmit;  // missing or unreadable: the saver answers for it
  }
  struct stat st;
  if (::fstat(file->Handle(), &st) != 0) return lgAdmit;
  return Check(target, st, *file);
}

int TLoadGuard::Code(TVerdict verdict, int cannotOpen, int changed) {
  switch (verdict) {
    case lgAdmit: return 0;
    case lgChanged: return changed;
    default: return cannotOpen;
  }
}

int TLoadGuard::Refusal(const String& target, int cannotOpen, int changed) const {
  if (!FRecord) return 0;
  return Code(Check(target), cannotOpen, changed);
}

int TLoadGuard::Refusal(TStream& stream, int cannotOpen, int changed) const {
  if (!FRecord) return 0;
  auto* handle = dynamic_cast<THandleStream*>(&stream);
  struct stat st;
  if (!handle || ::fstat(handle->Handle(), &st) != 0 || !NamesFile(st, String())) return 0;
  const int64_t position = stream.Position();
  const TVerdict verdict = Verdict(st, stream);
  stream.SetPosition(position);
  return Code(verdict, cannotOpen, changed);
}

bool TLoadGuard::Held(const String& target) {
  try {
    TFileStream file(target, fmOpenRead | fmShareExclusive);
  } catch (const EFileHeld&) {
    return true;
  } catch (const Exception&) {
  }
  return false;
}

void TLoadGuard::Restamp(const String& target) {
  if (!FRecord || FRecord->Failure != 0) return;
  struct stat st;
  if (::stat(FileNameToOS(target).c_str(), &st) != 0) {
    FRecord.reset();
    return;
  }
  auto r = std::make_shared<TRecord>();
  r->FileName = target;
  r->Identified = true;
  r->Device = st.st_dev;
  r->Inode = st.st_ino;
  r->Size = st.st_size;
  r->Changed = st.st_ctim;
  r->Spans = false;
  FRecord = std::move(r);
}

TGuardedFileLoad::TGuardedFileLoad(TLoadGuard& guard, const String& fileName, int64_t waitMs) : FGuard(guard) {
  TCachedReadStream::TOpenResult opened = TCachedReadStream::orCannotOpen;
  FFile = TCachedReadStream::OpenFile(fileName, opened, waitMs);
  if (!FFile) {
    // Not there: nothing was loaded. There but closed to this load (rights, another's lock): its
    // tags are not known, and a save would write over them.
    if (opened != TCachedReadStream::orNoFile && FileExists(fileName)) FGuard.Fail(fileName, 5);
    return;
  }
  struct stat st;
  if (::fstat(FFile->Handle(), &st) != 0) {
    FGuard.Fail(fileName, 5);
    FFile.reset();
    return;
  }
  FGuard.BeginLoad(fileName, st, *FFile);
  FRecording = true;
}

TGuardedFileLoad::~TGuardedFileLoad() { End(); }

TStream* TGuardedFileLoad::Stream() { return FFile.get(); }

bool TGuardedFileLoad::End() {
  if (!FFile) return true;
  if (FRecording) {
    FRecording = false;
    FGuard.EndLoadKeepingEarlier(*FFile);
  }
  return !FFile->ReadFailed();
}

}  // namespace rtl
