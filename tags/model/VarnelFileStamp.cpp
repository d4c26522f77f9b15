/*
 * Remembers a file's identity, size and times at load and later decides whether it still matches.
 * After a recent change the constructor hooks the stream, so each source read adds a span with its
 * CRC-32. StillHolds compares the stat fields first and rereads the spans only if those agree.
 */
#include "tags/model/VarnelFileStamp.hpp"

#include <zlib.h>

#include <time.h>

namespace tags::model {

namespace {

// A change this close before the load may share its times with a change after it.
constexpr int64_t kRecentNs = int64_t(2) * 1000 * 1000 * 1000;
// Stretches kept for the comparison (a load reads a few dozen).
constexpr size_t kMaxSpans = 4096;

bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

uint32_t Checksum(const uint8_t* data, int64_t count) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  while (count > 0) {
    // zlib takes the length as a uInt, so a 3 GiB stretch goes through in three rounds of 1 GiB.
    const uInt n = uInt(std::min<int64_t>(count, 1 << 30));
    crc = ::crc32(crc, data, n);
    data += n;
    count -= n;
  }
  return uint32_t(crc);
}

}  // namespace

TFileStamp::TFileStamp(const struct stat& st, rtl::TCachedReadStream* file)
    : FDevice(st.st_dev), FInode(st.st_ino), FSize(st.st_size), FModified(st.st_mtim), FChanged(st.st_ctim) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A change 1.5 s ago gives 1500000000, under kRecentNs; a change time ahead of the clock gives a
  // negative age, also recent.
  const int64_t age = (int64_t(now.tv_sec) - FChanged.tv_sec) * 1000000000 + (now.tv_nsec - FChanged.tv_nsec);
  FRecent = age < kRecentNs;
  if (FRecent && file) {
    // The callback holds this, so the stamp must neither move nor die while the stream can still
    // call it.
    file->OnSourceRead = [this](int64_t offset, const uint8_t* data, int64_t count) {
      if (FSpans.size() >= kMaxSpans) {
        FTooMany = true;
        return;
      }
      FSpans.push_back({offset, count, Checksum(data, count)});
    };
  }
}

bool TFileStamp::StillHolds(const struct stat& st, rtl::TStream& content) const {
  if (st.st_dev != FDevice || st.st_ino != FInode || st.st_size != FSize || !Same(st.st_mtim, FModified) ||
      !Same(st.st_ctim, FChanged))
    return false;
  if (!FRecent || FTooMany) return true;
  std::vector<uint8_t> bytes;
  // Without spans, as when no stream was given, the stat comparison alone decides.
  for (const TSpan& s : FSpans) {
    bytes.resize(size_t(s.Count));
    content.SetPosition(s.Offset);
    if (content.Read(bytes.data(), s.Count) != s.Count || Checksum(bytes.data(), s.Count) != s.Crc) return false;
  }
  return true;
}

}  // namespace tags::model
