/*
 * Implements the waiting of TEvent and the life of TThread: a thread runs Execute once, swallows
 * what it throws and sets FFinished last.
 */
#include "platform/rtl/SyncObjs.hpp"

#include <chrono>

namespace rtl {

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FSignaled = true;
  }
  // With manual reset off, the first waiter to get the mutex clears the flag, and the rest go on
  // waiting.
  FCond.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(FMutex);
  FSignaled = false;
}

bool TEvent::WaitFor(int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(FMutex);
  bool ok;
  if (timeoutMs < 0) {
    FCond.wait(lock, [&] { return FSignaled; });
    ok = true;
  } else {
    ok = FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FSignaled; });
  }
  if (ok && !FManualReset) FSignaled = false;
  return ok;
}

TThread::~TThread() {
  Terminate();
  if (FThread.joinable()) FThread.join();
}

void TThread::Start() {
  // A finished thread is not started again.
  if (FThread.joinable() || FFinished) return;
  FThread = std::thread([this] {
    try {
      Execute();
    } catch (...) {
      // An exception that leaves a thread ends only that thread, as on the platform.
    }
    FFinished = true;
  });
}

void TThread::WaitFor() {
  // A thread that waits for itself returns at once, as joining itself can never succeed.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TThread::Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace rtl
