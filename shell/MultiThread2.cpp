#include "shell/MultiThread2.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace shell {

// ---------------------------------------------------------------------------------------------
void TMultiThreadMessageQueue::Add(TObject* obj) {
  std::lock_guard<rtl::TCriticalSection> g(FCriticalSection);
  FTObjectQueue.push_back(obj);
  // One waiter per object added, the latest first. A waiter called that finds the queue empty (a
  // thread that was not waiting took the object) waits again.
  if (!FWaiters.empty()) {
    TWaiter* w = FWaiters.back();
    FWaiters.pop_back();
    w->Called = true;
    w->Woken.notify_one();
  }
}

TObject* TMultiThreadMessageQueue::WaitPop(const std::function<bool()>& stop) {
  std::unique_lock<rtl::TCriticalSection> g(FCriticalSection);
  while (FTObjectQueue.empty() && !stop()) {
    TWaiter self;
    FWaiters.push_back(&self);
    self.Woken.wait(g, [&] { return self.Called; });
  }
  if (FTObjectQueue.empty()) return nullptr;
  TObject* obj = FTObjectQueue.front();
  FTObjectQueue.pop_front();
  return obj;
}

void TMultiThreadMessageQueue::Wake() {
  // Under the lock: every waiter has looked at its `stop` already and is called now.
  std::lock_guard<rtl::TCriticalSection> g(FCriticalSection);
  for (TWaiter* w : FWaiters) {
    w->Called = true;
    w->Woken.notify_one();
  }
  FWaiters.clear();
}

int TMultiThreadMessageQueue::Waiting() {
  std::lock_guard<rtl::TCriticalSection> g(FCriticalSection);
  return int(FWaiters.size());
}

TObject* TMultiThreadMessageQueue::Pop() {
  std::lock_guard<rtl::TCriticalSection> g(FCriticalSection);
  if (FTObjectQueue.empty()) return nullptr;
  TObject* obj = FTObjectQueue.front();
  FTObjectQueue.pop_front();
  return obj;
}

void TMultiThreadMessageQueue::Clear() {
  std::deque<TObject*> taken;
  {
    std::lock_guard<rtl::TCriticalSection> g(FCriticalSection);
    taken.swap(FTObjectQueue);
  }
  for (TObject* obj : taken) delete obj;
}

int TMultiThreadMessageQueue::Count() {
  std::lock_guard<rtl::TCriticalSection> g(FCriticalSection);
  return int(FTObjectQueue.size());
}

// ---------------------------------------------------------------------------------------------
int CPUCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? int(n) : 1;
}

void SetCurrentThreadPriority(TThreadPriority priority) {
  static const int kNice[] = {19, 10, 5, 0, -5, -10, -15};
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  ::setpriority(PRIO_PROCESS, tid, kNice[priority]);  // a refused raise keeps the current priority
}

TMultiThreadThread::TMultiThreadThread(const TMultiThreadSettings& ThreadSettings) : FSettings(ThreadSettings) {}

TMultiThreadThread::~TMultiThreadThread() {
  Terminate();
  if (FSettings.WorkMessageQueue) FSettings.WorkMessageQueue->Wake();
  WaitFor();
}

void TMultiThreadThread::SendMessage(TObject* MessageObject) {
  if (MessageObject) FSettings.MessageQueue->Add(MessageObject);
}

void TMultiThreadThread::Execute() {
  try {
    SetCurrentThreadPriority(FSettings.ThreadPriority);
    if (FSettings.ThreadStartCallback) FSettings.ThreadStartCallback(this, FSettings.Parameters);
    while (!Terminated()) {
      try {
        // An idle worker sleeps until work is added or the pool stops: no timed wake-ups at rest.
        TObject* work = FSettings.WorkMessageQueue->WaitPop([this] { return Terminated(); });
        if (!work) continue;
        Data = work;
        if (FSettings.WorkerCallback) {
          FResults = nullptr;
          try {
            FSettings.WorkerCallback(this, FSettings.Parameters, Data, FResults);
          } catch (...) {
            // A failing job produces nothing.
          }
        }
        // The job's result goes into the queue ahead of its progress marker: the owner that stops
        // reading once the last marker brought the count of work to 0 has taken every result.
        if (FResults) {
          // A result made while the pool stops has no one to take it.
          if (!Terminated()) FSettings.ResultMessageQueue->Add(FResults);
          else delete FResults;
          FResults = nullptr;
        }
        if (FSettings.AutoFreeData && Data) delete Data;
        Data = nullptr;
        if (FSettings.ReportProgress) FSettings.ResultMessageQueue->Add(new TProgress);
      } catch (...) {
      }
    }
    if (FSettings.ThreadFinishedCallback) FSettings.ThreadFinishedCallback(this, FSettings.Parameters);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------------
TMultiThread2::TMultiThread2()
    : WorkMessageQueue(new TMultiThreadMessageQueue),
      MessageQueue(new TMultiThreadMessageQueue),
      ResultMessageQueue(new TMultiThreadMessageQueue) {}

TMultiThread2::~TMultiThread2() {
  Clear();
  Stop();
  if (AutoFreeParameters) delete Parameters;
  Parameters = nullptr;
  // Whatever the threads queued while they stopped.
  WorkMessageQueue->Clear();
  MessageQueue->Clear();
  ResultMessageQueue->Clear();
  delete WorkMessageQueue;
  delete MessageQueue;
  delete ResultMessageQueue;
}

void TMultiThread2::Start() {
  if (Active()) TerminateAllThreads();
  const int count = ThreadCount == tcManual ? ThreadCountManual : CPUCount();
  TMultiThreadSettings settings;
  settings.WorkerCallback = ThreadWorkerCallback;
  settings.ThreadPriority = ThreadPriority;
  settings.ThreadStartCallback = ThreadStartCallback;
  settings.ThreadFinishedCallback = ThreadFinishedCallback;
  settings.WorkMessageQueue = WorkMessageQueue;
  settings.MessageQueue = MessageQueue;
  settings.ResultMessageQueue = ResultMessageQueue;
  settings.Parameters = Parameters;
  settings.AutoFreeData = AutoFreeData;
  settings.AutoFreeResults = AutoFreeResults;
  settings.ReportProgress = ReportProgress;
  FThreadCountUse = count > 0 ? count : 0;
  for (int i = 0; i < FThreadCountUse; ++i) {
    FThreads.push_back(std::make_unique<TMultiThreadThread>(settings));
    FThreads.back()->Start();
  }
}

bool TMultiThread2::AddWork(TObject* Data) {
  WorkMessageQueue->Add(Data);
  ++FWorkToDo;
  return true;
}

void TMultiThread2::Clear() {
  WorkMessageQueue->Clear();
  MessageQueue->Clear();
  ResultMessageQueue->Clear();
  FWorkToDo = 0;
}

void TMultiThread2::TerminateAllThreads() {
  for (auto& t : FThreads) t->Terminate();
  WorkMessageQueue->Wake();
  for (auto& t : FThreads) t->WaitFor();
  FThreads.clear();
}

void TMultiThread2::CheckIncomingMessages() {
  while (TObject* obj = MessageQueue->Pop()) {
    if (ThreadMessage) {
      try {
        ThreadMessage(this, obj);
      } catch (...) {
        if (AutoFreeMessages) delete obj;
        throw;
      }
    }
    if (AutoFreeMessages) delete obj;
  }
}

void TMultiThread2::CheckIncomingResults() {
  while (TObject* obj = ResultMessageQueue->Pop()) {
    if (dynamic_cast<TProgress*>(obj)) {
      // Markers of jobs that were in hand at a Clear find the counter at 0 already.
      uint64_t left = FWorkToDo.load();
      while (left > 0 && !FWorkToDo.compare_exchange_weak(left, left - 1)) {
      }
      delete obj;
      continue;
    }
    if (ThreadResultsCallback) {
      try {
        ThreadResultsCallback(this, obj);
      } catch (...) {
        if (AutoFreeResults) delete obj;
        throw;
      }
    }
    if (AutoFreeResults) delete obj;
  }
}

}  // namespace shell
