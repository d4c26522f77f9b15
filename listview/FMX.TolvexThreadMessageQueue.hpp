// The list view's locked queue: any thread adds rows and sub-items, the user-interface thread takes
// them out. The queue owns what it holds and frees what is left when it is cleared or destroyed.
#pragma once

#include "listview/FMX.TolvexObjects.hpp"
#include "lvshared/TolvexThreadQueue.hpp"

namespace listview {

// TryPop, Count and Clear (frees every queued object, oldest first) come from the shared queue.
class TTolvexThreadMessageQueue : public lvshared::TLockedObjectQueue<TTolvexItemCustom> {
public:
  // Appends Item; the queue owns it from now on (a null Item is ignored).
  void Add(TTolvexItemCustom* Item) {
    if (Item) Push(Item, dynamic_cast<TTolvexItem*>(Item) != nullptr);
  }
  // The rows queued (each takes the next place in the list when it is taken in).
  int32_t RowCount() { return MarkedCount(); }
  // Removes and returns the oldest object; the caller owns it. Raises EListError when empty.
  TTolvexItemCustom* Pop();
};

}  // namespace listview
