// The locked first-in first-out queue through which producers on any thread hand objects to the
// user-interface thread. The queue owns what it holds: taking an object out hands it to the
// caller, and Clear (and the destructor) frees what is left, oldest first.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/rtl/SyncObjs.hpp"

namespace lvshared {

template <class T>
class TLockedObjectQueue {
public:
  TLockedObjectQueue() = default;
  ~TLockedObjectQueue() { Clear(); }
  TLockedObjectQueue(const TLockedObjectQueue&) = delete;
  TLockedObjectQueue& operator=(const TLockedObjectQueue&) = delete;

  // Removes and returns the oldest object, or null when the queue is empty (one locked step).
  T* TryPop() {
    std::lock_guard<rtl::TCriticalSection> lock(FCriticalSection);
    if (FTObjectQueue.empty()) return nullptr;
    auto [item, marked] = FTObjectQueue.front();
    FTObjectQueue.pop_front();
    FMarked -= marked;
    return item;
  }
  // Hands at most the objects queued when the call began, oldest first, to Take (which owns each
  // from then on), so that producers that keep adding cannot hold the taking thread here. Stops
  // early at a null entry or when the queue runs empty.
  template <class TTake>
  void TakeQueued(TTake&& Take) {
    for (int32_t n = Count(); n > 0; --n) {
      T* item = TryPop();
      if (!item) break;
      Take(item);
    }
  }
  int32_t Count() {
    std::lock_guard<rtl::TCriticalSection> lock(FCriticalSection);
    return int32_t(FTObjectQueue.size());
  }
  // How many of the queued objects were pushed marked (see Push).
  int32_t MarkedCount() {
    std::lock_guard<rtl::TCriticalSection> lock(FCriticalSection);
    return FMarked;
  }
  // Takes every queued object out under the lock, then frees them, oldest first.
  void Clear() {
    std::deque<std::pair<T*, bool>> taken;
    {
      std::lock_guard<rtl::TCriticalSection> lock(FCriticalSection);
      taken.swap(FTObjectQueue);
      FMarked = 0;
    }
    for (auto& entry : taken) delete entry.first;
  }

protected:
  // Appends Item as it is (a null too); the flavours' Add decide what they accept. A marked object
  // counts in MarkedCount while it is queued (a flavour marks the kind it needs to count).
  void Push(T* Item, bool Marked = false) {
    std::lock_guard<rtl::TCriticalSection> lock(FCriticalSection);
    FTObjectQueue.push_back({Item, Marked});
    FMarked += Marked;
  }

private:
  std::deque<std::pair<T*, bool>> FTObjectQueue;
  int32_t FMarked = 0;
  rtl::TCriticalSection FCriticalSection;
};

}  // namespace lvshared
