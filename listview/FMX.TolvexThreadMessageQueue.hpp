// The list view's locked queue: any thread adds rows and sub-items, the user-interface thread takes
// them out. The queue owns what it holds and frees what is left when it is cleared or destroyed.
#pragma once

#include <deque>

#include "listview/FMX.TolvexObjects.hpp"
#include "platform/rtl/SyncObjs.hpp"

namespace listview {

class TTolvexThreadMessageQueue {
public:
  TTolvexThreadMessageQueue() = default;
  ~TTolvexThreadMessageQueue();
  TTolvexThreadMessageQueue(const TTolvexThreadMessageQueue&) = delete;
  TTolvexThreadMessageQueue& operator=(const TTolvexThreadMessageQueue&) = delete;

  // Appends Item; the queue owns it from now on (a null Item is ignored).
  void Add(TTolvexItemCustom* Item);
  // Removes and returns the oldest object; the caller owns it. Raises EListError when empty.
  TTolvexItemCustom* Pop();
  // Removes and returns the oldest object, or null when the queue is empty (one locked step).
  TTolvexItemCustom* TryPop();
  // Frees every queued object, oldest first.
  void Clear();
  int32_t Count();

private:
  std::deque<TTolvexItemCustom*> FTObjectQueue;
  rtl::TCriticalSection FCriticalSection;
};

}  // namespace listview
