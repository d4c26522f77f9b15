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

template <class T>
class TTolvexObjectList {
public:
  TTolvexObjectList() = default;
  TTolvexObjectList(const TTolvexObjectList&) = delete;
  TTolvexObjectList& operator=(const TTolvexObjectList&) = delete;
  ~TTolvexObjectList() { Clear(); }

  int Count() const { return int(FItems.size()); }
  T* operator[](int index) const { return FItems[Check(index)].get(); }
  // Takes ownership; returns the position.
  int Add(T* item) {
    Changed(Count());
    FItems.emplace_back(item);
    return Count() - 1;
  }
  void Insert(int index, T* item) {
    if (index < 0 || index > Count()) RangeError(index);
    Changed(index);
    FItems.emplace(FItems.begin() + index, item);
  }
  int IndexOf(const T* item) const {
    for (int i = 0; i < Count(); ++i)
      if (FItems[size_t(i)].get() == item) return i;
    return -1;
  }
  // Takes the object out of the list without freeing it.
  std::unique_ptr<T> Extract(int index) {
    std::unique_ptr<T> p = std::move(FItems[Check(index)]);
    Changed(index);
    FItems.erase(FItems.begin() + index);
    return p;
  }
  // Frees the object at the position and removes the slot.
  void Delete(int index) { Extract(index).reset(); }
  // Puts `item` in the slot and frees the object that held it (after the slot changed hands).
  void Replace(int index, T* item) {
    std::unique_ptr<T> old = std::move(FItems[Check(index)]);
    Changed(index);
    FItems[size_t(index)].reset(item);
    old.reset();
  }
  void Exchange(int a, int b) {
    std::swap(FItems[Check(a)], FItems[Check(b)]);
    Changed(std::min(a, b));
  }
  // Frees every object, last first; each leaves the list before it is freed.
  void Clear() {
    Changed(0);
    while (!FItems.empty()) {
      std::unique_ptr<T> p = std::move(FItems.back());
      FItems.pop_back();
      p.reset();
    }
  }
  // The slots themselves: whoever takes them may reorder anything.
  std::vector<std::unique_ptr<T>>& Raw() {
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

  class iterator {
  public:
    using It = typename std::vector<std::unique_ptr<T>>::const_iterator;
    explicit iterator(It it) : FIt(it) {}
    T* operator*() const { return FIt->get(); }
    iterator& operator++() {
      ++FIt;
      return *this;
    }
    bool operator!=(const iterator& o) const { return FIt != o.FIt; }

  private:
    It FIt;
  };
  iterator begin() const { return iterator(FItems.begin()); }
  iterator end() const { return iterator(FItems.end()); }

private:
  size_t Check(int index) const {
    if (index < 0 || index >= Count()) RangeError(index);
    return size_t(index);
  }
  [[noreturn]] static void RangeError(int index) {
    throw rtl::EListError(u"List index out of bounds (" + rtl::IntToStr(index) + u")");
  }
  void Changed(int index) { FFirstChanged = std::min(FFirstChanged, std::max(0, index)); }
  std::vector<std::unique_ptr<T>> FItems;
  mutable int FFirstChanged = 0;
};

// Sets the Index of every object in the list to its position there.
template <class T>
void ReIndexObjects(const TTolvexObjectList<T>& List) {
  for (int i = 0; i < List.Count(); ++i) List[i]->Index = i;
}

}  // namespace lvshared
