// The decode budget: how much pixel memory the picture decodes of all threads may hold at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/winshell/FreeImageApi.hpp"

namespace {

using winshell::TDecodeBudget;
using winshell::TDecodeTicket;

// Waits, yielding, until `done` holds: for a thread that cannot tell it is blocked inside the budget.
template <class F>
bool Eventually(F done) {
  for (long i = 0; i < 200000000; ++i) {
    if (done()) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(DecodeBytes, PixelsAtTheHeadersDepthAndAColourCopyBelow24Bits) {
  struct {
    uint64_t W, H;
    unsigned Bpp;
    uint64_t Bytes;
  } cases[] = {
      {11000, 11000, 24, 363000000ull},  // the large PNGs a pictures folder may hold
      {11000, 11000, 32, 484000000ull},
      {100, 100, 48, 60000},     // 16 bits a channel
      {100, 100, 8, 50000},      // palette: 1 byte and a 32-bit copy
      {3, 1, 1, 13},             // bits rounded up to whole bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(winshell::DecodeBytes(c.W, c.H, c.Bpp), c.Bytes) << c.W << "x" << c.H << "x" << c.Bpp;
}

// Eight loader threads each decode a picture of 40 with a budget of 100: two at a time are inside,
// never more, and every one of them gets its turn. Each waits inside until the test lets one go.
TEST(DecodeBudget, EightThreadsNeverHoldMoreThanTheBudget) {
  TDecodeBudget budget(100);
  std::mutex lock;
  std::condition_variable changed;
  int inside = 0, mostInside = 0, admitted = 0, mayLeave = 0;
  uint64_t mostHeld = 0;
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i)
    workers.emplace_back([&] {
      TDecodeTicket ticket;
      ticket.Take(budget, 40);
      std::unique_lock<std::mutex> g(lock);
      ++inside;
      ++admitted;
      mostInside = std::max(mostInside, inside);
      mostHeld = std::max(mostHeld, budget.InUse());
      changed.notify_all();
      changed.wait(g, [&] { return mayLeave > 0; });
      --mayLeave;
      --inside;
      changed.notify_all();
      // The ticket goes back after this thread left the count.
    });
  for (int round = 0; round < 8; ++round) {
    std::unique_lock<std::mutex> g(lock);
    // Two are inside while at least two remain; then one is let go.
    const int expectInside = std::min(2, 8 - round);
    changed.wait(g, [&] { return inside == expectInside && admitted == round + expectInside; });
    ASSERT_LE(budget.InUse(), budget.Limit());
    ++mayLeave;
    changed.notify_all();
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(mostInside, 2);
  EXPECT_LE(mostHeld, 100u);
  EXPECT_EQ(budget.InUse(), 0u);
  EXPECT_EQ(budget.Admitted(), 8u);
}

// A picture larger than the whole budget is decoded alone, once nothing else is held; a small one
// that asks after it waits its turn even though it would fit, so the large one is never starved.
TEST(DecodeBudget, ALargerRequestGoesAloneAndInTurn) {
  TDecodeBudget budget(100);
  TDecodeTicket first;
  first.Take(budget, 40);
  TDecodeTicket large, small;
  std::thread big([&] { large.Take(budget, 250); });
  ASSERT_TRUE(Eventually([&] { return budget.Waiting() == 1; }));
  std::thread little([&] { small.Take(budget, 10); });
  ASSERT_TRUE(Eventually([&] { return budget.Waiting() == 2; }));
  EXPECT_EQ(budget.InUse(), 40u);  // 10 more would fit, but the large request is first in line

  first.Release();
  ASSERT_TRUE(Eventually([&] { return budget.Admitted() == 2; }));
  big.join();
  EXPECT_EQ(budget.InUse(), 250u);
  EXPECT_EQ(budget.Waiting(), 1u);

  large.Release();
  little.join();
  EXPECT_EQ(budget.InUse(), 10u);
  small.Release();
  small.Release();  // a second release gives back nothing more
  EXPECT_EQ(budget.InUse(), 0u);
}

}  // namespace
