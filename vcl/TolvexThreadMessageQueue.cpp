/*
 * Passes items between threads through a deque guarded by a critical section, oldest first, and
 * frees whatever is still queued on destruction.
 */
#include "vcl/TolvexThreadMessageQueue.hpp"

namespace vcl_tolvex {

TTolvexThreadMessageQueue::~TTolvexThreadMessageQueue() { Clear(); }

void TTolvexThreadMessageQueue::Add(TTolvexItemCustom* Item) {
  FCriticalSection.Enter();
  FTObjectQueue.push_back(Item);
  FCriticalSection.Leave();
}

TTolvexItemCustom* TTolvexThreadMessageQueue::Pop() {
  FCriticalSection.Enter();
  TTolvexItemCustom* item = nullptr;
  if (!FTObjectQueue.empty()) {
    item = FTObjectQueue.front();
    FTObjectQueue.pop_front();
  }
  FCriticalSection.Leave();
  return item;
}

int TTolvexThreadMessageQueue::Count() {
  FCriticalSection.Enter();
  const int n = int(FTObjectQueue.size());
  FCriticalSection.Leave();
  return n;
}

void TTolvexThreadMessageQueue::Clear() {
  std::deque<TTolvexItemCustom*> taken;
  FCriticalSection.Enter();
  // Swapping empties the queue under the lock; the deletes follow after it, so no item's
  // destructor runs while other threads wait.
  taken.swap(FTObjectQueue);
  FCriticalSection.Leave();
  for (TTolvexItemCustom* item : taken) delete item;
}

}  // namespace vcl_tolvex
