// The VCL list view's locked queue: producers on any thread add items and sub-items, the
// user-interface thread takes them out. Queued objects are freed by Clear and by the destructor.
#pragma once

#include <deque>

#include "platform/rtl/SyncObjs.hpp"
#include "vcl/TolvexObjects.hpp"

namespace vcl_tolvex {

class TTolvexThreadMessageQueue {
public:
  TTolvexThreadMessageQueue() = default;
  ~TTolvexThreadMessageQueue();
  TTolvexThreadMessageQueue(const TTolvexThreadMessageQueue&) = delete;
  TTolvexThreadMessageQueue& operator=(const TTolvexThreadMessageQueue&) = delete;

  void Add(TTolvexItemCustom* Item);
  // The oldest entry, which the caller now owns; null when the queue is empty.
  TTolvexItemCustom* Pop();
  int Count();
  // Frees every queued entry.
  void Clear();

private:
  std::deque<TTolvexItemCustom*> FTObjectQueue;
  rtl::TCriticalSection FCriticalSection;
};

}  // namespace vcl_tolvex
