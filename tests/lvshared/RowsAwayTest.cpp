// The queue of rows gone far from the view and the step that gives their layers back: the rows
// leave in the order they joined, the oldest first, whatever was taken out of the middle (also
// after the queue packed its holes away), and the timer is armed only while rows wait, for the
// oldest one's due time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <utility>
#include <vector>

#include "lvshared/TolvexControlSteps.hpp"
#include "lvshared/TolvexRowSet.hpp"

namespace {

struct TAwayRow {
  int Id = 0;
  int64_t AwayTicket = -1;
};

using TQueue = lvshared::TRowQueue<TAwayRow, &TAwayRow::AwayTicket>;

struct FakeTimer {
  bool On = false;
  uint32_t Wait = 0;
  bool Enabled() const { return On; }
  void SetEnabled(bool v) { On = v; }
  void SetInterval(uint32_t v) { Wait = v; }
};

// The same queue kept the plain way: a list searched on every change.
struct Model {
  std::deque<std::pair<TAwayRow*, int64_t>> Rows;
  bool Contains(const TAwayRow* r) const {
    return std::any_of(Rows.begin(), Rows.end(), [&](auto& e) { return e.first == r; });
  }
  void Add(TAwayRow* r, int64_t since) {
    if (!Contains(r)) Rows.emplace_back(r, since);
  }
  void Remove(TAwayRow* r) {
    Rows.erase(std::remove_if(Rows.begin(), Rows.end(), [&](auto& e) { return e.first == r; }), Rows.end());
  }
};

TEST(RowsAwayTest, RandomChangesLeaveInJoiningOrder) {
  for (const size_t rowsCount : {3u, 40u, 500u}) {
    std::mt19937 rng{uint32_t(rowsCount)};
    std::vector<TAwayRow> rows(rowsCount);
    for (size_t i = 0; i < rows.size(); ++i) rows[i].Id = int(i);
    TQueue queue;
    Model model;
    FakeTimer timer;
    int64_t now = 0;
    for (int step = 0; step < 20000; ++step) {
      TAwayRow* r = &rows[rng() % rows.size()];
      switch (rng() % 8) {
        case 0:
        case 1:
        case 2:
          queue.Add(r, now);
          model.Add(r, now);
          break;
        case 3:
        case 4:
        case 5:
          queue.Remove(r);
          model.Remove(r);
          break;
        case 6:
          now += int64_t(rng() % 300);
          break;
        default: {
          const size_t max = rng() % (rowsCount + 1);
          std::vector<TAwayRow*> released, expected;
          while (!model.Rows.empty() &&
                 (model.Rows.size() > max || model.Rows.front().second + lvshared::RowLayersKeepMs <= now)) {
            expected.push_back(model.Rows.front().first);
            model.Rows.pop_front();
          }
          timer.On = false;  // as the timer's handler does
          lvshared::ReleaseRowsAway(queue, timer, now, max, [&](TAwayRow* x) { released.push_back(x); });
          ASSERT_EQ(released, expected) << "step " << step;
          ASSERT_EQ(timer.On, !model.Rows.empty());
          if (timer.On) {
            const int64_t due = model.Rows.front().second + lvshared::RowLayersKeepMs - now;
            EXPECT_EQ(int64_t(timer.Wait), std::max(due, lvshared::RowLayersReleaseStepMs));
          }
        }
      }
      ASSERT_EQ(queue.Size(), model.Rows.size()) << "step " << step;
      ASSERT_EQ(queue.Contains(r), model.Contains(r)) << "step " << step;
      if (!model.Rows.empty()) {
        ASSERT_EQ(queue.Front(), model.Rows.front().first) << "step " << step;
        ASSERT_EQ(queue.FrontSince(), model.Rows.front().second) << "step " << step;
      }
    }
    queue.Clear();
    for (auto& row : rows) EXPECT_EQ(row.AwayTicket, -1);
  }
}

// One row waits at the front while many others come and go behind it: the holes they leave are
// packed away, and the rows still waiting keep their order and can still be taken out.
TEST(RowsAwayTest, HolesBehindAWaitingRowArePackedAway) {
  std::vector<TAwayRow> rows(1002);
  TQueue queue;
  queue.Add(&rows[0], 0);
  for (int round = 0; round < 100; ++round)
    for (int i = 2; i < 1002; ++i) {
      queue.Add(&rows[size_t(i)], round);
      queue.Remove(&rows[size_t(i)]);
    }
  queue.Add(&rows[1], 100);
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_EQ(queue.Front(), &rows[0]);
  queue.Remove(&rows[0]);
  EXPECT_EQ(queue.Front(), &rows[1]);
  EXPECT_EQ(queue.FrontSince(), 100);
  EXPECT_EQ(queue.TakeFront(), &rows[1]);
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(rows[1].AwayTicket, -1);
}

// Nothing waiting: the timer stops; a row added later than its due time is not released early.
TEST(RowsAwayTest, TheTimerRunsOnlyWhileRowsWait) {
  TAwayRow a, b;
  TQueue queue;
  FakeTimer timer;
  int released = 0;
  auto release = [&](TAwayRow*) { ++released; };
  lvshared::ReleaseRowsAway(queue, timer, 0, 100, release);
  EXPECT_FALSE(timer.On);
  queue.Add(&a, 1000);
  lvshared::ReleaseRowsAway(queue, timer, 1000, 100, release);
  EXPECT_TRUE(timer.On);
  EXPECT_EQ(timer.Wait, uint32_t(lvshared::RowLayersKeepMs));
  queue.Add(&b, 1500);
  timer.On = false;
  lvshared::ReleaseRowsAway(queue, timer, 1000 + lvshared::RowLayersKeepMs, 100, release);
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(timer.On);
  EXPECT_EQ(timer.Wait, 500u);
  queue.Remove(&b);
  lvshared::ReleaseRowsAway(queue, timer, 2600, 100, release);
  EXPECT_FALSE(timer.On);
  EXPECT_EQ(released, 1);
}

}  // namespace
