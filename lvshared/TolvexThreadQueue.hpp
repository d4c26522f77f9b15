// The locked first-in first-out queue through which producers on any thread hand objects to the
// user-interface thread. The queue owns what it holds: taking an object out hands it to the
// caller, and Clear (and the destructor) frees what is left, oldest first.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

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
    T* item = FTObjectQueue.front();
    FTObjectQueue.pop_front();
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
  // Takes every queued object out under the lock, then frees them, oldest first.
  void Clear() {
    std::deque<T*> taken;
    {
      std::lock_guard<rtl::TCriticalSection> lock(FCriticalSection);
      taken.swap(FTObjectQueue);
    }
    for (T* item : taken) delete item;
  }

protected:
  // Appends Item as it is (a null too); the flavours' Add decide what they accept.
  void Push(T* Item) {
    std::lock_guard<rtl::TCriticalSection> lock(FCriticalSection);
    FTObjectQueue.push_back(Item);
  }

private:
  std::deque<T*> FTObjectQueue;
  rtl::TCriticalSection FCriticalSection;
};

}  // namespace lvshared
