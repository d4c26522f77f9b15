// Reads of a file that someone in the process wants to see as they happen: a save that will write
// its new content back into the original takes the hashes its journal entry needs from the bytes
// the save reads of the original anyway, instead of reading the file once more. The file readers
// of this library (THandleStream, TCachedReadStream, TOverlayStream) tell every read they make;
// while nobody watches, that costs one load of a counter.
#pragma once

#include <atomic>
#include <cstdint>

namespace rtl {

namespace detail {
extern std::atomic<int> gReadWatchers;
void NoteReadWatched(int fd, int64_t offset, const void* data, int64_t count);
}  // namespace detail

// Whether anyone watches reads now (a reader then says where it read from).
inline bool ReadsWatched() { return detail::gReadWatchers.load(std::memory_order_relaxed) > 0; }

// `count` bytes at `data` were read from the file open as `fd`, from `offset` on.
inline void NoteRead(int fd, int64_t offset, const void* data, int64_t count) {
  if (count > 0 && offset >= 0 && ReadsWatched()) detail::NoteReadWatched(fd, offset, data, count);
}

}  // namespace rtl
