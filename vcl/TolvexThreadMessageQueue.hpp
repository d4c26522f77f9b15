// The VCL list view's locked queue: producers on any thread add items and sub-items, the
// user-interface thread takes them out. Queued objects are freed by Clear and by the destructor.
#pragma once

#include "lvshared/TolvexThreadQueue.hpp"
#include "vcl/TolvexObjects.hpp"

namespace vcl_tolvex {

// Count and Clear (frees every queued entry) come from the shared queue.
class TTolvexThreadMessageQueue : public lvshared::TLockedObjectQueue<TTolvexItemCustom> {
public:
  void Add(TTolvexItemCustom* Item) { Push(Item); }
  // The oldest entry, which the caller now owns; null when the queue is empty.
  TTolvexItemCustom* Pop() { return TryPop(); }
};

}  // namespace vcl_tolvex
