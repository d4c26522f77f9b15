// Threads and critical sections.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace rtl {

// A recursive lock, as the platform's critical sections are: the owning thread may enter again.
class TCriticalSection {
public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  // For std::lock_guard.
  void lock() { Enter(); }
  void unlock() { Leave(); }

private:
  std::recursive_mutex FMutex;
};

// An event that one thread sets and others wait for.
class TEvent {
public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : FManualReset(manualReset), FSignaled(initialState) {}
  void SetEvent();
  void ResetEvent();
  // Waits up to `timeoutMs` (negative: forever); true when signalled.
  bool WaitFor(int64_t timeoutMs = -1);

private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FManualReset;
  bool FSignaled;
};

// A thread object: derive and override Execute, or pass a procedure. The thread starts on Start().
// The destructor terminates and waits for it.
class TThread {
public:
  TThread() = default;
  explicit TThread(std::function<void(TThread&)> proc) : FProc(std::move(proc)) {}
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  virtual ~TThread();

  void Start();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  void WaitFor();
  bool Finished() const { return FFinished; }
  bool Started() const { return FThread.joinable() || FFinished; }
  static void Sleep(int ms);

protected:
  virtual void Execute() {
    if (FProc) FProc(*this);
  }

private:
  std::function<void(TThread&)> FProc;
  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
};

}  // namespace rtl
