// A set of object addresses in one array (open addressing with linear probing; a removal shifts the
// entries after it back, so no marks of removed entries build up). Asking whether an address is in
// the set never follows the address (the object may be gone), and adding or removing an address
// costs no allocation of its own: a list view asks it of every row it takes in and forgets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lvshared {

template <class T>
class TPointerSet {
public:
  bool Contains(const T* Object) const {
    if (FCount == 0 || !Object) return false;
    for (size_t i = Home(Object);; i = (i + 1) & Mask()) {
      if (FSlots[i] == Object) return true;
      if (!FSlots[i]) return false;
    }
  }
  void Insert(const T* Object) {
    if (!Object) return;
    if ((FCount + 1) * 4 > FSlots.size() * 3) Grow();
    size_t i = Home(Object);
    for (; FSlots[i]; i = (i + 1) & Mask())
      if (FSlots[i] == Object) return;
    FSlots[i] = Object;
    ++FCount;
  }
  void Erase(const T* Object) {
    if (FCount == 0 || !Object) return;
    size_t i = Home(Object);
    for (; FSlots[i] != Object; i = (i + 1) & Mask())
      if (!FSlots[i]) return;
    // Entries after the hole that would no longer be found move into it.
    for (size_t j = (i + 1) & Mask(); FSlots[j]; j = (j + 1) & Mask()) {
      const size_t home = Home(FSlots[j]);
      const bool reachable = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (reachable) continue;
      FSlots[i] = FSlots[j];
      i = j;
    }
    FSlots[i] = nullptr;
    --FCount;
  }
  // Empties the set and gives its array back.
  void Clear() {
    std::vector<const T*>().swap(FSlots);
    FCount = 0;
  }
  size_t Size() const { return FCount; }
  bool Empty() const { return FCount == 0; }

private:
  size_t Mask() const { return FSlots.size() - 1; }
  size_t Home(const T* Object) const {
    uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(Object));
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return size_t(x) & Mask();
  }
  void Grow() {
    std::vector<const T*> old(FSlots.empty() ? 16 : FSlots.size() * 2, nullptr);
    old.swap(FSlots);
    FCount = 0;
    for (const T* o : old)
      if (o) Insert(o);
  }
  std::vector<const T*> FSlots;  // a power of two long (or empty); null is a free slot
  size_t FCount = 0;
};

}  // namespace lvshared
