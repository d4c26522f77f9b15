// Built apart with ThreadSanitizer by the pool's tests: producers on several threads, workers that
// post results and messages, the owner draining, clearing and restarting, and a free while jobs run.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "shell/MultiThread2.hpp"

using namespace shell;

namespace {
std::atomic<int> gFreed{0};
struct TJob : TObject {
  explicit TJob(int v) : Value(v) {}
  ~TJob() override { ++gFreed; }
  int Value;
};
struct TResult : TObject {
  explicit TResult(int v) : Value(v) {}
  int Value;
};
struct TParams : TObject {
  int Add = 1;
};
}  // namespace

int main() {
  std::atomic<long> worked{0};
  for (int round = 0; round < 3; ++round) {
    auto pool = std::make_unique<TMultiThread2>();
    pool->ThreadCount = tcManual;
    pool->ThreadCountManual = 4;
    pool->ThreadPriority = tpLower;
    pool->Parameters = new TParams;
    pool->ThreadWorkerCallback = [&](TMultiThreadThread* t, TObject* p, TObject*& data, TObject*& results) {
      const int v = static_cast<TJob*>(data)->Value + static_cast<TParams*>(p)->Add;
      ++worked;
      if (v % 7 == 0) throw v;
      if (v % 5 == 0) t->SendMessage(new TResult(v));
      results = new TResult(v);
    };
    long results = 0, messages = 0;
    pool->ThreadResultsCallback = [&](void*, TObject*&) { ++results; };
    pool->ThreadMessage = [&](void*, TObject*&) { ++messages; };
    pool->Start();
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p)
      producers.emplace_back([&, p] {
        for (int i = 0; i < 300; ++i) pool->WorkMessageQueue->Add(new TJob(p * 1000 + i));
      });
    for (int i = 0; i < 200; ++i) {
      pool->AddWork(new TJob(i));
      pool->CheckIncomingResults();
      pool->CheckIncomingMessages();
      if (i == 100) pool->Start();  // restart while busy
      if (i == 150) pool->Clear();
    }
    for (auto& t : producers) t.join();
    pool.reset();  // jobs in hand end, the rest is freed
  }
  std::printf("worked %ld freed %d\n", worked.load(), gFreed.load());
  return 0;
}
