// The list of owned objects of both list-view flavours (a row's sub-item lists; in the FMX
// flavour also the control's rows, columns and pictures): it owns what it holds, frees an object
// only after it has left its slot (so a destructor that looks at the list sees it without that
// object), and raises rtl::EListError for a bad index, as the platform list does.
#pragma once

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/rtl/SysUtils.hpp"

namespace lvshared {

// The slots of an owned list: the first few live inside the list itself (a row's sub-item lists
// rarely hold more, and a list of many rows then costs no separate block per list), the rest in
// one array that doubles as it fills.
template <class T, size_t N = 4>
class TObjectSlotArray {
public:
  TObjectSlotArray() = default;
  TObjectSlotArray(const TObjectSlotArray&) = delete;
  TObjectSlotArray& operator=(const TObjectSlotArray&) = delete;
  ~TObjectSlotArray() {
    if (FData != FInline) delete[] FData;
  }

  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  T** begin() { return FData; }
  T** end() { return FData + FSize; }
  T* const* begin() const { return FData; }
  T* const* end() const { return FData + FSize; }
  T*& operator[](size_t i) { return FData[i]; }
  T* operator[](size_t i) const { return FData[i]; }
  T* back() const { return FData[FSize - 1]; }
  void push_back(T* item) {
    if (FSize == FCapacity) Grow();
    FData[FSize++] = item;
  }
  void insert(size_t at, T* item) {
    if (FSize == FCapacity) Grow();
    std::copy_backward(FData + at, FData + FSize, FData + FSize + 1);
    FData[at] = item;
    ++FSize;
  }
  void erase(size_t at) {
    std::copy(FData + at + 1, FData + FSize, FData + at);
    --FSize;
  }
  void pop_back() { --FSize; }
  void clear() { FSize = 0; }
  // Keeps the first Count slots (Count <= size()).
  void truncate(size_t Count) { FSize = Count; }
  // Hands every slot to Other, which must be empty (its room is given back), and is empty afterwards.
  void MoveTo(TObjectSlotArray& Other) {
    if (Other.FData != Other.FInline) {
      delete[] Other.FData;
      Other.FData = Other.FInline;
      Other.FCapacity = N;
    }
    if (FData == FInline) {
      std::copy(FInline, FInline + FSize, Other.FInline);
    } else {
      Other.FData = FData;
      Other.FCapacity = FCapacity;
      FData = FInline;
      FCapacity = N;
    }
    Other.FSize = FSize;
    FSize = 0;
  }

private:
  void Grow() {
    T** data = new T*[FCapacity * 2];
    std::copy(FData, FData + FSize, data);
    if (FData != FInline) delete[] FData;
    FData = data;
    FCapacity *= 2;
  }
  T* FInline[N] = {};
  T** FData = FInline;
  size_t FSize = 0, FCapacity = N;
};

template <class T>
class TTolvexObjectList {
public:
  TTolvexObjectList() = default;
  TTolvexObjectList(const TTolvexObjectList&) = delete;
  TTolvexObjectList& operator=(const TTolvexObjectList&) = delete;
  ~TTolvexObjectList() { Clear(); }

  int Count() const { return int(FItems.size()); }
  T* operator[](int index) const { return FItems[Check(index)]; }
  // Takes ownership; returns the position.
  int Add(T* item) {
    std::unique_ptr<T> owned(item);
    Changed(Count());
    FItems.push_back(item);
    owned.release();
    return Count() - 1;
  }
  void Insert(int index, T* item) {
    std::unique_ptr<T> owned(item);
    if (index < 0 || index > Count()) RangeError(index);
    Changed(index);
    FItems.insert(size_t(index), item);
    owned.release();
  }
  int IndexOf(const T* item) const {
    for (int i = 0; i < Count(); ++i)
      if (FItems[size_t(i)] == item) return i;
    return -1;
  }
  // Takes the object out of the list without freeing it.
  std::unique_ptr<T> Extract(int index) {
    std::unique_ptr<T> p(FItems[Check(index)]);
    Changed(index);
    FItems.erase(size_t(index));
    return p;
  }
  // Frees the object at the position and removes the slot.
  void Delete(int index) { Extract(index).reset(); }
  // Takes out, in one pass, every object for which Pred holds (the others keep their order) and
  // hands them over in list order without freeing them: removing many objects costs one pass over
  // the list, not a shift of the slots after each.
  template <class TPred>
  std::vector<std::unique_ptr<T>> ExtractIf(TPred Pred) {
    size_t count = 0;
    for (T* item : FItems)
      if (Pred(item)) ++count;
    std::vector<std::unique_ptr<T>> taken;
    if (count == 0) return taken;
    taken.reserve(count);  // the only step that may fail, before anything has moved
    size_t kept = 0;
    for (size_t i = 0; i < FItems.size(); ++i) {
      T* item = FItems[i];
      if (taken.size() < count && Pred(item)) {
        if (taken.empty()) Changed(int(i));
        taken.emplace_back(item);
      } else {
        FItems[kept++] = item;
      }
    }
    FItems.truncate(kept);
    return taken;
  }
  // Puts `item` in the slot and frees the object that held it (after the slot changed hands).
  void Replace(int index, T* item) {
    std::unique_ptr<T> old(FItems[Check(index)]);
    Changed(index);
    FItems[size_t(index)] = item;
    old.reset();
  }
  void Exchange(int a, int b) {
    std::swap(FItems[Check(a)], FItems[Check(b)]);
    Changed(std::min(a, b));
  }
  // Takes every object out, then frees them first to last (a destructor that looks at the list
  // finds it empty; objects added meanwhile go the same way). Ahead(taken, position) is told of
  // each position before its object goes: a caller asks there for the memory it frees next.
  template <class TAhead>
  void Clear(TAhead Ahead) {
    Changed(0);
    while (!FItems.empty()) {
      TObjectSlotArray<T> taken;
      FItems.MoveTo(taken);
      for (size_t i = 0; i < taken.size(); ++i) {
        Ahead(static_cast<const TObjectSlotArray<T>&>(taken), i);
        delete taken[i];
      }
      // The list keeps its room, as it did before it was cleared.
      taken.clear();
      if (FItems.empty()) taken.MoveTo(FItems);
    }
  }
  void Clear() {
    Clear([](const TObjectSlotArray<T>&, size_t) {});
  }
  // The slots themselves (the list still owns what they hold): whoever takes them may reorder
  // anything.
  TObjectSlotArray<T>& Raw() {
    Changed(0);
    return FItems;
  }
  // The first position whose object may have changed since the last call (Count() or more when
  // none has); the list forgets it. Lets a reader keep what it derived from the list's order.
  int TakeFirstChanged() const {
    const int first = FFirstChanged;
    FFirstChanged = INT_MAX;
    return first;
  }

  T* const* begin() const { return FItems.begin(); }
  T* const* end() const { return FItems.end(); }

private:
  size_t Check(int index) const {
    if (index < 0 || index >= Count()) RangeError(index);
    return size_t(index);
  }
  [[noreturn]] static void RangeError(int index) {
    throw rtl::EListError(u"List index out of bounds (" + rtl::IntToStr(index) + u")");
  }
  void Changed(int index) { FFirstChanged = std::min(FFirstChanged, std::max(0, index)); }
  TObjectSlotArray<T> FItems;
  mutable int FFirstChanged = 0;
};

// Sets the Index of every object in the list to its position there.
template <class T>
void ReIndexObjects(const TTolvexObjectList<T>& List) {
  for (int i = 0; i < List.Count(); ++i) List[i]->Index = i;
}

}  // namespace lvshared
