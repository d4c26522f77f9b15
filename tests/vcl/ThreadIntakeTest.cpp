#include <thread>

#include "tests/vcl/VclListViewSupport.hpp"

namespace {

using namespace vcltest;

class VclThreads : public VclListViewTest {};

// Producers on several threads build items and queue them while the user-interface thread takes
// them in; every item arrives once, and what is still queued at the end is freed with the queue.
TEST_F(VclThreads, ProducersOnSeveralThreads) {
  constexpr int kThreads = 4, kPerThread = 200;
  LV->ItemParseMode = sipmAll;
  std::vector<std::thread> producers;
  for (int p = 0; p < kThreads; ++p)
    producers.emplace_back([this, p] {
      for (int i = 0; i < kPerThread; ++i) {
        auto* item = new TCountedItem;
        item->AddText(u"t");
        item->User = p * kPerThread + i;
        LV->InQueue->Add(item);
      }
    });
  while (int(LV->Items.size()) < kThreads * kPerThread) {
    LV->ParseInQueue();
    std::this_thread::yield();
  }
  for (auto& t : producers) t.join();
  std::vector<bool> seen(kThreads * kPerThread);
  for (TTolvexItem* item : LV->Items) {
    ASSERT_FALSE(seen[size_t(item->User)]);
    seen[size_t(item->User)] = true;
  }
  // Items still queued when the control goes are freed with it.
  for (int i = 0; i < 5; ++i) LV->InQueue->Add(NewItem());
  gFreed = 0;
  delete LV;
  EXPECT_EQ(gFreed, kThreads * kPerThread + 5);
}

}  // namespace
