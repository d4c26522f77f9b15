// Loops over many rows in order (freeing them, selecting them) touch each row and its elements
// once. The rows and their elements lie scattered over a large heap, so each first touch waits for
// memory; asking for the rows a few steps ahead lets their memory arrive while earlier rows are
// handled. Only addresses of live rows are asked for, and asking never changes what a loop does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace lvshared {

inline void PrefetchBytes(const void* Address, size_t Size) {
  if (!Address) return;
  const char* p = static_cast<const char*>(Address);
  for (size_t k = 0; k < Size; k += 64) __builtin_prefetch(p + k);
}

// How far ahead the row itself is asked for, and (half as far) the elements it points to, which
// can only be read once the row has arrived.
inline constexpr int32_t kRowsAhead = 16;

template <class TRow>
void PrefetchRow(const TRow* Row) {
  PrefetchBytes(Row, sizeof(TRow));
}

template <class TRow>
void PrefetchRowElements(const TRow* Row) {
  if (!Row) return;
  for (const auto* e : Row->TextItems) PrefetchBytes(e, sizeof(*e));
  for (const auto* e : Row->TextMultiLineItems) PrefetchBytes(e, sizeof(*e));
  for (const auto* e : Row->PictureItems) PrefetchBytes(e, sizeof(*e));
  PrefetchBytes(&*Row->Selection, sizeof(*Row->Selection));
  if constexpr (requires { Row->Container.get(); }) PrefetchBytes(Row->Container.get(), sizeof(*Row->Container));
}

// Asks for what the loop at position I of Count, moving by Step (+1 or -1), reaches next; Row(i)
// gives the row at position i.
template <class TGet>
void PrefetchRowsAhead(int64_t I, int64_t Count, int Step, TGet Row) {
  const int64_t far = I + Step * kRowsAhead, near = I + Step * (kRowsAhead / 2);
  if (far >= 0 && far < Count) PrefetchRow(Row(far));
  if (near >= 0 && near < Count) PrefetchRowElements(Row(near));
}

// Loops that free many rows call this with each position I. glibc keeps small freed blocks (a row's
// caption, the lines of its multi-line text) on lists of their own and merges them with their
// neighbours only at the next large request or large free, which after 100,000 rows reads them all
// back from main memory (a third of the time of freeing such a list). A request past the small
// sizes every 256 rows makes that merge happen while the blocks just freed are still in the cache.
// Any other allocator sees one allocation and its free.
inline void MergeFreedBlocksNow(size_t I) {
  if (I % 256 != 255) return;
  void* volatile block = std::malloc(4096);  // volatile: the pair must not be optimised away
  std::free(block);
}

}  // namespace lvshared
