#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/MultiThread2.hpp"
#include "tests/support/TestSupport.hpp"

using namespace shell;

namespace {

// A work object that counts how often it ran and whether it was freed.
struct TCounters {
  std::atomic<int> Ran{0};
  std::atomic<int> Freed{0};
};

class TJob : public TObject {
public:
  TJob(TCounters& c, int value = 0) : Counters(c), Value(value) {}
  ~TJob() override { ++Counters.Freed; }
  TCounters& Counters;
  int Value;
};

class TResult : public TObject {
public:
  explicit TResult(int v) : Value(v) {}
  int Value;
};

bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

TEST(MultiThread2, ThreadCounts) {
  struct TCase {
    TThreadCount Count;
    int Manual;
    int Expected;
  } cases[] = {{tcManual, 2, 2}, {tcManual, 1, 1}, {tcAutomatic, 7, CPUCount()}};
  for (const auto& c : cases) {
    std::mutex lock;
    std::set<std::thread::id> started;
    TMultiThread2 pool;
    pool.ThreadCount = c.Count;
    pool.ThreadCountManual = c.Manual;
    pool.ThreadStartCallback = [&](TMultiThreadThread*, TObject*) {
      std::lock_guard<std::mutex> g(lock);
      started.insert(std::this_thread::get_id());
    };
    pool.Start();
    EXPECT_TRUE(pool.Active());
    EXPECT_EQ(pool.ThreadCountUse(), c.Expected);
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> g(lock);
      return int(started.size()) == c.Expected;
    }));
    pool.Stop();
    EXPECT_FALSE(pool.Active());
  }
}

// Work added to an idle pool goes to the thread that became idle last: one job at a time keeps
// going to the same thread (whose stack and heap are warm) instead of waking every thread in turn.
// A burst still spreads over all of them.
TEST(MultiThread2, AnIdlePoolGivesWorkToTheThreadIdleLast) {
  constexpr int Threads = 4;
  TCounters counters;
  std::mutex lock;
  std::vector<std::thread::id> ranOn;
  std::atomic<int> inHand{0};
  std::atomic<bool> hold{false};
  TMultiThread2 pool;
  pool.ThreadCount = tcManual;
  pool.ThreadCountManual = Threads;
  pool.ThreadWorkerCallback = [&](TMultiThreadThread*, TObject*, TObject*&, TObject*&) {
    ++inHand;
    {
      std::lock_guard<std::mutex> g(lock);
      ranOn.push_back(std::this_thread::get_id());
    }
    while (hold) std::this_thread::yield();
    --inHand;
  };
  pool.Start();
  auto idle = [&] { return pool.WorkMessageQueue->Waiting() == Threads; };
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(WaitUntil(idle)) << "job " << i;
    pool.AddWork(new TJob(counters));
  }
  ASSERT_TRUE(WaitUntil([&] { return idle() && counters.Freed == 8; }));
  {
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(ranOn.size(), 8u);
    for (const auto& id : ranOn) EXPECT_EQ(id, ranOn.front());
    ranOn.clear();
  }
  hold = true;
  for (int i = 0; i < Threads; ++i) pool.AddWork(new TJob(counters));
  const bool allBusy = WaitUntil([&] { return inHand == Threads; });
  hold = false;
  EXPECT_TRUE(allBusy);
  ASSERT_TRUE(WaitUntil([&] { return idle() && counters.Freed == 8 + Threads; }));
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(std::set<std::thread::id>(ranOn.begin(), ranOn.end()).size(), size_t(Threads));
}

TEST(MultiThread2, JobsRunWithParametersResultsAndProgress) {
  TCounters counters;
  struct TParams : TObject {
    int Factor = 3;
  };
  TMultiThread2 pool;
  pool.ThreadCount = tcManual;
  pool.ThreadCountManual = 3;
  pool.Parameters = new TParams;  // owned by the pool
  pool.ThreadWorkerCallback = [&](TMultiThreadThread*, TObject* params, TObject*& data, TObject*& results) {
    auto* job = static_cast<TJob*>(data);
    ++job->Counters.Ran;
    results = new TResult(job->Value * static_cast<TParams*>(params)->Factor);
  };
  for (int i = 1; i <= 20; ++i) pool.AddWork(new TJob(counters, i));  // before Start: they wait
  EXPECT_EQ(pool.WorkLeft(), 20);
  pool.Start();
  int sum = 0, results = 0;
  pool.ThreadResultsCallback = [&](void*, TObject*& r) {
    sum += static_cast<TResult*>(r)->Value;
    ++results;
  };
  ASSERT_TRUE(WaitUntil([&] {
    pool.CheckIncomingResults();
    return pool.WorkFinished();
  }));
  EXPECT_EQ(counters.Ran, 20);
  EXPECT_EQ(counters.Freed, 20);
  EXPECT_EQ(results, 20);
  EXPECT_EQ(sum, 3 * 210);
}

// The owner reads results until the work is finished: a job counts as finished only once its
// result is in the queue and its work object is freed. (The job's progress marker came first: the
// count of work reached 0 while the worker still freed the job, and the owner that stopped there
// never saw its result.)
TEST(MultiThread2, WorkIsFinishedOnlyOnceEveryResultIsThere) {
  std::atomic<bool> freeing{false}, release{false};
  class TSlowToFree : public TObject {
  public:
    TSlowToFree(std::atomic<bool>& freeing, std::atomic<bool>& release) : Freeing(freeing), Release(release) {}
    ~TSlowToFree() override {
      Freeing = true;
      while (!Release) std::this_thread::yield();
    }
    std::atomic<bool>& Freeing;
    std::atomic<bool>& Release;
  };
  TMultiThread2 pool;
  pool.ThreadCount = tcManual;
  pool.ThreadCountManual = 1;
  pool.ThreadWorkerCallback = [](TMultiThreadThread*, TObject*, TObject*&, TObject*& results) { results = new TResult(7); };
  int results = 0;
  pool.ThreadResultsCallback = [&](void*, TObject*& r) { results += static_cast<TResult*>(r)->Value == 7; };
  pool.AddWork(new TSlowToFree(freeing, release));
  pool.Start();
  // The worker holds in the job's destructor until released.
  ASSERT_TRUE(WaitUntil([&] { return freeing.load(); }));
  const bool settled = WaitUntil([&] {
    pool.CheckIncomingResults();
    return pool.WorkFinished() || results > 0;
  });
  const bool finishedWhileFreeing = pool.WorkFinished();
  const int resultsThen = results;
  release = true;
  ASSERT_TRUE(settled);
  EXPECT_FALSE(finishedWhileFreeing) << "the work counted as finished while the job was still being freed";
  EXPECT_EQ(resultsThen, 1) << "the job's result came after the work counted as finished";
  ASSERT_TRUE(WaitUntil([&] {
    pool.CheckIncomingResults();
    return pool.WorkFinished();
  }));
  EXPECT_EQ(results, 1);
}

TEST(MultiThread2, WithoutDrainingProgressWorkIsNeverFinished) {
  TCounters counters;
  TMultiThread2 pool;
  pool.ThreadCount = tcManual;
  pool.ThreadCountManual = 2;
  pool.ThreadWorkerCallback = [](TMultiThreadThread*, TObject*, TObject*& data, TObject*&) {
    ++static_cast<TJob*>(data)->Counters.Ran;
  };
  pool.Start();
  for (int i = 0; i < 5; ++i) pool.AddWork(new TJob(counters));
  ASSERT_TRUE(WaitUntil([&] { return counters.Freed == 5; }));
  EXPECT_EQ(pool.WorkLeft(), 5);
  EXPECT_FALSE(pool.WorkFinished());
  ASSERT_TRUE(WaitUntil([&] { return pool.ResultMessageQueue->Count() == 5; }));
  pool.CheckIncomingResults();
  EXPECT_TRUE(pool.WorkFinished());
  // A Clear zeroes the count; markers that arrive afterwards do not take it below zero.
  pool.AddWork(new TJob(counters));
  pool.Clear();
  pool.ResultMessageQueue->Add(new TProgress);
  pool.CheckIncomingResults();
  EXPECT_EQ(pool.WorkLeft(), 0);
}

TEST(MultiThread2, AWorkerThatKeepsItsDataOwnsIt) {
  TCounters counters;
  TObject* kept = nullptr;
  TMultiThread2 pool;
  pool.ThreadCount = tcManual;
  pool.ThreadCountManual = 1;
  pool.ThreadWorkerCallback = [&](TMultiThreadThread*, TObject*, TObject*& data, TObject*&) {
    kept = data;
    data = nullptr;
  };
  pool.Start();
  pool.AddWork(new TJob(counters));
  ASSERT_TRUE(WaitUntil([&] { return pool.ResultMessageQueue->Count() == 1; }));
  pool.Stop();
  EXPECT_EQ(counters.Freed, 0);
  delete kept;
  EXPECT_EQ(counters.Freed, 1);
}

TEST(MultiThread2, FailingJobsDoNotStopThePool) {
  TCounters counters;
  TMultiThread2 pool;
  pool.ThreadCount = tcManual;
  pool.ThreadCountManual = 1;
  pool.ThreadWorkerCallback = [](TMultiThreadThread*, TObject*, TObject*& data, TObject*& results) {
    auto* job = static_cast<TJob*>(data);
    ++job->Counters.Ran;
    if (job->Value % 2) {
      results = new TResult(1);  // made before the failure: freed, never delivered
      throw std::runtime_error("job failed");
    }
    if (job->Value == 4) throw 42;  // not even an exception class
  };
  pool.Start();
  for (int i = 0; i < 8; ++i) pool.AddWork(new TJob(counters, i));
  ASSERT_TRUE(WaitUntil([&] { return counters.Freed == 8; }));
  EXPECT_EQ(counters.Ran, 8);
  pool.Stop();
}

// The job in hand runs until the freeing pool asks its thread to stop, so the queue is dropped while
// it runs however the threads are scheduled.
TEST(MultiThread2, FreeingThePoolWaitsForTheJobInHandAndDropsTheQueue) {
  TCounters counters;
  std::atomic<bool> inJob{false}, finished{false};
  auto pool = std::make_unique<TMultiThread2>();
  pool->ThreadCount = tcManual;
  pool->ThreadCountManual = 1;
  pool->ThreadWorkerCallback = [&](TMultiThreadThread* thread, TObject*, TObject*& data, TObject*&) {
    ++static_cast<TJob*>(data)->Counters.Ran;
    inJob = true;
    while (!thread->Terminated()) std::this_thread::yield();
    finished = true;
  };
  pool->Start();
  for (int i = 0; i < 10; ++i) pool->AddWork(new TJob(counters, i));
  ASSERT_TRUE(WaitUntil([&] { return inJob.load(); }));
  EXPECT_EQ(counters.Freed, 0);
  pool.reset();
  EXPECT_TRUE(finished);  // the destructor returned only after the job ended
  EXPECT_EQ(counters.Ran, 1);     // queued jobs never ran
  EXPECT_EQ(counters.Freed, 10);  // and were freed
}

TEST(MultiThread2, StartingTwiceLeavesNoThreadsBehind) {
  std::atomic<int> started{0}, finishedThreads{0};
  TCounters counters;
  TMultiThread2 pool;
  pool.ThreadCount = tcManual;
  pool.ThreadCountManual = 2;
  pool.ThreadStartCallback = [&](TMultiThreadThread*, TObject*) { ++started; };
  pool.ThreadFinishedCallback = [&](TMultiThreadThread*, TObject*) { ++finishedThreads; };
  pool.ThreadWorkerCallback = [](TMultiThreadThread*, TObject*, TObject*& data, TObject*&) {
    ++static_cast<TJob*>(data)->Counters.Ran;
  };
  pool.Start();
  ASSERT_TRUE(WaitUntil([&] { return started == 2; }));
  pool.Start();
  EXPECT_EQ(finishedThreads, 2);  // the first threads ended before the new ones came
  EXPECT_EQ(pool.ThreadCountUse(), 2);
  pool.AddWork(new TJob(counters));
  ASSERT_TRUE(WaitUntil([&] { return counters.Freed == 1; }));
  pool.Stop();
  EXPECT_EQ(started, 4);
  EXPECT_EQ(finishedThreads, 4);
  pool.Stop();  // stopping a stopped pool does nothing
}

TEST(MultiThread2, MessagesFromWorkersReachTheOwner) {
  TMultiThread2 pool;
  pool.ThreadCount = tcManual;
  pool.ThreadCountManual = 1;
  TCounters counters;
  pool.ThreadWorkerCallback = [](TMultiThreadThread* thread, TObject*, TObject*& data, TObject*&) {
    thread->SendMessage(new TResult(static_cast<TJob*>(data)->Value));
    thread->SendMessage(nullptr);  // ignored
  };
  pool.Start();
  pool.AddWork(new TJob(counters, 7));
  int got = 0;
  pool.ThreadMessage = [&](void*, TObject*& m) { got = static_cast<TResult*>(m)->Value; };
  ASSERT_TRUE(WaitUntil([&] {
    pool.CheckIncomingMessages();
    return got == 7;
  }));
}

TEST(MultiThread2, ThreadsRunAtTheGivenLowerPriority) {
  TMultiThread2 pool;
  pool.ThreadCount = tcManual;
  pool.ThreadCountManual = 1;
  pool.ThreadPriority = tpLower;
  std::atomic<int> nice{-100};
  pool.ThreadStartCallback = [&](TMultiThreadThread*, TObject*) {
    errno = 0;
    nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  };
  const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  pool.Start();
  ASSERT_TRUE(WaitUntil([&] { return nice != -100; }));
  // At least "lower" (nice 5); a process already nicer stays so unless it may raise priorities.
  EXPECT_GE(nice.load(), 5);
  if (before <= 5) {
    EXPECT_EQ(nice.load(), 5);
  }
  // The caller's own priority is untouched.
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))), before);
}

TEST(MultiThread2, QueuesHandOutTheOldestFirstAndClearFrees) {
  TCounters counters;
  TMultiThreadMessageQueue queue;
  EXPECT_EQ(queue.Pop(), nullptr);
  auto* a = new TJob(counters, 1);
  auto* b = new TJob(counters, 2);
  queue.Add(a);
  queue.Add(b);
  EXPECT_EQ(queue.Count(), 2);
  EXPECT_EQ(queue.Pop(), a);
  delete a;
  queue.Add(new TJob(counters, 3));
  queue.Clear();
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(counters.Freed, 3);
}

// The pool, built apart with ThreadSanitizer, under producers, workers and an owner at once.
TEST(MultiThread2, RaceFreeUnderThreadSanitizer) {
  testsupport::TempDir dir;
  const std::string src = ARDUNE_SOURCE_DIR;
  const std::string exe = dir.File("stress");
  std::string out;
  const int built = testsupport::Run("g++ -std=c++20 -g -O1 -fsanitize=thread -pthread -I" + testsupport::Quote(src) +
                                         " " + testsupport::Quote(src + "/shell/MultiThread2.cpp") + " " +
                                         testsupport::Quote(src + "/platform/rtl/SyncObjs.cpp") + " " +
                                         testsupport::Quote(src + "/tests/shell/tsan/MultiThread2Stress.cpp") +
                                         " -o " + testsupport::Quote(exe),
                                     &out, true);
  ASSERT_EQ(built, 0) << out;
  // Leak checking belongs to the sanitizer build of the tests; this run looks for races only.
  const int ran = testsupport::Run("env -u LD_PRELOAD TSAN_OPTIONS=halt_on_error=1:exitcode=66 setarch -R " +
                                       testsupport::Quote(exe),
                                   &out, true);
  EXPECT_EQ(ran, 0) << out;
  EXPECT_NE(out.find("worked"), std::string::npos) << out;
  EXPECT_EQ(out.find("ThreadSanitizer"), std::string::npos) << out;
}
