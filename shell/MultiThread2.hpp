// A pool of worker threads over a queue of work objects. Producers on any thread add work; each
// thread takes the oldest object, hands it to the worker callback with the shared parameter object,
// and may hand back a result and a progress marker through the result queue. A message queue
// carries free-form objects from the workers to the owner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/SyncObjs.hpp"

namespace shell {

// The base of every object the pool carries and frees.
class TObject {
public:
  virtual ~TObject() = default;
};

// A first-in first-out queue of objects under one lock. The queue does not own what it holds,
// except that Clear frees every object still queued.
class TMultiThreadMessageQueue {
public:
  TMultiThreadMessageQueue() = default;
  TMultiThreadMessageQueue(const TMultiThreadMessageQueue&) = delete;
  TMultiThreadMessageQueue& operator=(const TMultiThreadMessageQueue&) = delete;
  void Add(TObject* obj);
  // The oldest object, or null when the queue is empty.
  TObject* Pop();
  // The oldest object, waiting for one to be added for as long as `stop` answers false; null once it
  // answers true with nothing queued. `stop` is asked under the queue's lock, so a Wake that follows
  // the change of its answer is never missed: the wait has no timeout to fall back on. An object
  // added goes to the waiter that began to wait last: a pool with little to do keeps giving it to the
  // same few threads, whose stacks and memory are warm, instead of waking each in turn.
  TObject* WaitPop(const std::function<bool()>& stop);
  // Has every wait of WaitPop ask its `stop` again (a pool that stops).
  void Wake();
  void Clear();
  int Count();
  // How many calls of WaitPop are waiting now.
  int Waiting();

private:
  struct TWaiter {
    std::condition_variable_any Woken;
    bool Called = false;
  };
  rtl::TCriticalSection FCriticalSection;
  std::vector<TWaiter*> FWaiters;  // the latest last
  std::deque<TObject*> FTObjectQueue;
};

// The marker a thread queues after each work object when progress is reported.
class TProgress : public TObject {
public:
  int Dummy = 0;
};

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };
enum TThreadCount { tcAutomatic, tcManual };

class TMultiThreadThread;
using TThreadStartCallback = std::function<void(TMultiThreadThread* Thread, TObject* Parameters)>;
using TThreadFinishedCallback = std::function<void(TMultiThreadThread* Thread, TObject* Parameters)>;
using TThreadWorkerCallback =
    std::function<void(TMultiThreadThread* Thread, TObject* Parameters, TObject*& Data, TObject*& Results)>;
using TThreadResultsCallback = std::function<void(void* Sender, TObject*& Results)>;
using TThreadMessage = std::function<void(void* Sender, TObject*& MessageObject)>;

// What one thread runs with, copied when the pool starts.
struct TMultiThreadSettings {
  TThreadWorkerCallback WorkerCallback;
  TThreadPriority ThreadPriority = tpNormal;
  TThreadStartCallback ThreadStartCallback;
  TThreadFinishedCallback ThreadFinishedCallback;
  TMultiThreadMessageQueue* WorkMessageQueue = nullptr;
  TMultiThreadMessageQueue* MessageQueue = nullptr;
  TMultiThreadMessageQueue* ResultMessageQueue = nullptr;
  TObject* Parameters = nullptr;
  bool AutoFreeData = true;
  bool AutoFreeResults = true;
  bool ReportProgress = true;
};

class TMultiThreadThread : public rtl::TThread {
public:
  explicit TMultiThreadThread(const TMultiThreadSettings& ThreadSettings);
  ~TMultiThreadThread() override;
  // Queues an object for the owner's message queue (for use inside a worker callback).
  void SendMessage(TObject* MessageObject);
  // The work object in hand (set while the worker runs).
  TObject* Data = nullptr;

protected:
  void Execute() override;

private:
  TMultiThreadSettings FSettings;
  TObject* FResults = nullptr;
};

// The number of processors.
int CPUCount();
// Applies a priority to the calling thread (lowering always works; raising may be refused).
void SetCurrentThreadPriority(TThreadPriority priority);

class TMultiThread2 {
public:
  TMultiThread2();
  ~TMultiThread2();
  TMultiThread2(const TMultiThread2&) = delete;
  TMultiThread2& operator=(const TMultiThread2&) = delete;

  TThreadCount ThreadCount = tcAutomatic;
  int ThreadCountManual = 4;
  bool AutoFreeData = true;
  bool AutoFreeResults = true;
  bool AutoFreeMessages = true;
  bool AutoFreeParameters = true;
  TThreadStartCallback ThreadStartCallback;
  TThreadFinishedCallback ThreadFinishedCallback;
  TThreadWorkerCallback ThreadWorkerCallback;
  TThreadResultsCallback ThreadResultsCallback;
  TThreadMessage ThreadMessage;
  bool ReportProgress = true;

  TThreadPriority ThreadPriority = tpNormal;
  // Shared read-only by the threads; owned when AutoFreeParameters.
  TObject* Parameters = nullptr;
  TMultiThreadMessageQueue* WorkMessageQueue;
  TMultiThreadMessageQueue* MessageQueue;
  TMultiThreadMessageQueue* ResultMessageQueue;

  // Starts the threads with the current settings; a running pool is stopped first (its jobs in
  // hand end), so a second Start never leaves threads behind.
  void Start();
  void Stop() { TerminateAllThreads(); }
  // Queues a work object (the pool owns it when AutoFreeData); true.
  bool AddWork(TObject* Data);
  bool Active() const { return !FThreads.empty(); }
  // Frees every queued object of the three queues and zeroes the outstanding work. Jobs in hand end.
  void Clear();
  // Asks every thread to end, waits for each (it finishes its job in hand) and frees it.
  void TerminateAllThreads();
  // Drains the message queue into ThreadMessage (on the owner's thread).
  void CheckIncomingMessages();
  // Drains the result queue: progress markers lower the outstanding work, results go to
  // ThreadResultsCallback.
  void CheckIncomingResults();

  int64_t WorkLeft() const { return int64_t(FWorkToDo.load()); }
  bool WorkFinished() const { return FWorkToDo.load() == 0; }
  int ThreadCountUse() const { return FThreadCountUse; }

private:
  std::vector<std::unique_ptr<TMultiThreadThread>> FThreads;
  int FThreadCountUse = 0;
  std::atomic<uint64_t> FWorkToDo{0};
};

}  // namespace shell
