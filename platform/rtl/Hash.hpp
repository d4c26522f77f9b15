// A 64-bit hash of a run of bytes, for telling whether bytes seen earlier are still the same: the
// load guard's stretches (kept in memory) and the write-back journal's blocks (kept on disk and
// checked by another process, possibly another build of the library). It gives the same value on
// every machine and in every build: the vector forms compute exactly what the portable one does.
// Not a defence against someone who crafts collisions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtl {

uint64_t HashBytes(const void* data, size_t count, uint64_t seed = 0);

namespace detail {
// The portable form, which HashBytes answers on machines without the vector forms (for tests).
uint64_t HashBytesPortable(const void* data, size_t count, uint64_t seed);
}  // namespace detail

}  // namespace rtl
