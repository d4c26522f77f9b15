#include "listview/FMX.TolvexThreadMessageQueue.hpp"

#include <mutex>

namespace listview {

TTolvexThreadMessageQueue::~TTolvexThreadMessageQueue() { Clear(); }

void TTolvexThreadMessageQueue::Add(TTolvexItemCustom* Item) {
  if (!Item) return;
  std::lock_guard<rtl::TCriticalSection> lock(FCriticalSection);
  FTObjectQueue.push_back(Item);
}

TTolvexItemCustom* TTolvexThreadMessageQueue::Pop() {
  std::lock_guard<rtl::TCriticalSection> lock(FCriticalSection);
  if (FTObjectQueue.empty()) throw rtl::EListError(u"Unbalanced stack or queue operation");
  TTolvexItemCustom* item = FTObjectQueue.front();
  FTObjectQueue.pop_front();
  return item;
}

TTolvexItemCustom* TTolvexThreadMessageQueue::TryPop() {
  std::lock_guard<rtl::TCriticalSection> lock(FCriticalSection);
  if (FTObjectQueue.empty()) return nullptr;
  TTolvexItemCustom* item = FTObjectQueue.front();
  FTObjectQueue.pop_front();
  return item;
}

void TTolvexThreadMessageQueue::Clear() {
  std::lock_guard<rtl::TCriticalSection> lock(FCriticalSection);
  const size_t n = FTObjectQueue.size();
  for (size_t i = 0; i < n; ++i) {
    TTolvexItemCustom* item = FTObjectQueue.front();
    FTObjectQueue.pop_front();
    delete item;
  }
}

int32_t TTolvexThreadMessageQueue::Count() {
  std::lock_guard<rtl::TCriticalSection> lock(FCriticalSection);
  return int32_t(FTObjectQueue.size());
}

}  // namespace listview
