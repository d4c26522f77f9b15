#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Clock.hpp"

namespace {

using ui::TTimerEntry;

struct TRecorder {
  std::vector<std::string> Log;
  std::vector<int64_t> Times;
  void Bind(TTimerEntry& t, const std::string& name) {
    t.OnFire = [this, name] {
      Log.push_back(name);
      Times.push_back(ui::NowMs());
    };
  }
};

TEST(Clock, TestClockReplacesAndSteps) {
  ui::TScopedTestClock clock(1000);
  EXPECT_EQ(ui::NowMs(), 1000);
  const rtl::TDateTime before = ui::NowDateTime();
  clock.Clock().Step(1500);
  EXPECT_EQ(ui::NowMs(), 2500);
  EXPECT_NEAR((ui::NowDateTime() - before) * 86400000.0, 1500.0, 0.01);
}

TEST(Clock, TimersFireInDueOrderOnTheTestClock) {
  ui::TScopedTestClock clock;
  TRecorder rec;
  TTimerEntry a, b, c;
  rec.Bind(a, "a");
  rec.Bind(b, "b");
  rec.Bind(c, "c");
  a.SetInterval(40);
  b.SetInterval(15);
  c.SetInterval(15);  // same period as b, armed later: fires after it
  a.SetEnabled(true);
  b.SetEnabled(true);
  c.SetEnabled(true);
  clock.Advance(45);
  EXPECT_EQ(rec.Log, (std::vector<std::string>{"b", "c", "b", "c", "a", "b", "c"}));
  EXPECT_EQ(rec.Times, (std::vector<int64_t>{15, 15, 30, 30, 40, 45, 45}));
  EXPECT_EQ(ui::NowMs(), 45);
}

TEST(Clock, EnablingOrChangingTheIntervalRestartsATimer) {
  ui::TScopedTestClock clock;
  TRecorder rec;
  TTimerEntry t;
  rec.Bind(t, "t");
  t.SetInterval(100);
  t.SetEnabled(true);
  clock.Advance(60);
  t.SetInterval(50);  // counts again from 60
  clock.Advance(40);
  EXPECT_TRUE(rec.Log.empty());
  clock.Advance(10);
  EXPECT_EQ(rec.Times, (std::vector<int64_t>{110}));
  t.SetEnabled(false);
  clock.Advance(30);
  t.SetEnabled(true);  // counts from 140
  clock.Advance(49);
  EXPECT_EQ(rec.Log.size(), 1u);
  clock.Advance(1);
  EXPECT_EQ(rec.Times.back(), 190);
  // Setting the same value again changes nothing.
  t.SetEnabled(true);
  t.SetInterval(50);
  EXPECT_EQ(t.DueMs(), 240);
}

TEST(Clock, ZeroIntervalNeverFiresAndNextDueReportsNone) {
  ui::TScopedTestClock clock;
  TRecorder rec;
  TTimerEntry t;
  rec.Bind(t, "t");
  t.SetInterval(0);
  t.SetEnabled(true);
  EXPECT_EQ(ui::NextTimerDue(), -1);
  clock.Advance(1000);
  EXPECT_TRUE(rec.Log.empty());
}

TEST(Clock, ALateTimerFiresOnceAndCountsItsNextPeriodFromNow) {
  ui::TScopedTestClock clock;
  TRecorder rec;
  TTimerEntry t;
  rec.Bind(t, "t");
  t.SetInterval(15);
  t.SetEnabled(true);
  clock.Clock().Step(100);  // the loop was busy
  EXPECT_EQ(ui::ProcessTimers(), 1);
  EXPECT_EQ(t.DueMs(), 115);
}

TEST(Clock, AHandlerMayFreeTimersThatAreAlsoDue) {
  ui::TScopedTestClock clock;
  TRecorder rec;
  auto first = std::make_unique<TTimerEntry>();
  auto second = std::make_unique<TTimerEntry>();
  first->SetInterval(10);
  second->SetInterval(10);
  first->OnFire = [&] {
    rec.Log.push_back("first");
    second.reset();
    first.reset();
  };
  rec.Bind(*second, "second");
  first->SetEnabled(true);
  second->SetEnabled(true);
  clock.Advance(10);
  EXPECT_EQ(rec.Log, (std::vector<std::string>{"first"}));
}

}  // namespace

namespace {

// A timer of `interval` ms armed at the test clock's current time.
std::unique_ptr<ui::TTimerEntry> Armed(uint32_t interval) {
  auto t = std::make_unique<ui::TTimerEntry>();
  t->SetInterval(interval);
  t->SetEnabled(true);
  return t;
}

}  // namespace

// The event loop wakes when a timer is due; a timer of 50 ms or more joins the wake-up of another
// timer due within a quarter of its interval (at least 25 ms) after it, and is never made later
// than that.
TEST(Clock, TimersOfFiftyMsOrMoreShareTheWakeUpOfATimerDueSoonAfter) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<int64_t, uint32_t>> Timers;  // armed at (time, interval)
    int64_t Wake;
  };
  const TCase cases[] = {
      {"nothing armed", {}, -1},
      {"a lone short timer, when due", {{0, 15}}, 15},
      {"a lone long timer, when due", {{0, 50}}, 50},
      {"a long timer waits for a short one due soon after", {{0, 50}, {45, 15}}, 60},
      {"a 50 ms timer waits up to 25 ms", {{0, 50}, {60, 15}}, 75},
      {"a 50 ms timer does not wait past 25 ms", {{0, 50}, {61, 15}}, 50},
      {"a long timer waits up to its quarter", {{0, 1000}, {1235, 15}}, 1250},
      {"a long timer does not wait past its quarter", {{0, 1000}, {1236, 15}}, 1000},
      {"a short timer never waits", {{0, 15}, {0, 1000}}, 15},
      {"two long timers meet", {{0, 1000}, {0, 1200}}, 1200},
  };
  for (const auto& c : cases) {
    ui::TScopedTestClock clock(0);
    std::vector<std::unique_ptr<ui::TTimerEntry>> timers;
    for (const auto& [at, interval] : c.Timers) {
      clock.Clock().Set(at);
      timers.push_back(Armed(interval));
    }
    EXPECT_EQ(ui::NextTimerWake(), c.Wake) << c.Name;
  }
}

namespace {

// The event loop as the programs run it: it sleeps until NextTimerWake, wakes `late` ms after that
// (a sleep is never exact), fires what is due and sleeps again. Answers the number of wake-ups in
// `span` ms and how often each of `timers` fired.
int WakeUpsOver(ui::TScopedTestClock& clock, int64_t span, int64_t late, const std::vector<ui::TTimerEntry*>& timers,
                std::vector<int>& fired) {
  fired.assign(timers.size(), 0);
  for (size_t i = 0; i < timers.size(); ++i) timers[i]->OnFire = [&fired, i] { ++fired[i]; };
  const int64_t end = clock.Clock().NowMs() + span;
  int wakes = 0;
  for (;;) {
    const int64_t wake = ui::NextTimerWake();
    if (wake < 0 || wake + late > end) break;
    clock.Clock().Set(std::max(wake + late, clock.Clock().NowMs()));
    ++wakes;
    ui::ProcessTimers();
  }
  return wakes;
}

}  // namespace

// A program at rest runs its 15 ms intake timer and the shell's 50 ms change-notification timer.
// Even when every wake-up comes a millisecond or two late, the 50 ms timer fires on the wake-ups of
// the 15 ms one and never wakes the program on its own.
TEST(Clock, AFiftyMsTimerRidesOnTheWakeUpsOfAFifteenMsTimerThatComeLate) {
  for (int64_t late : {0, 1, 2, 3}) {
    ui::TScopedTestClock clock(1000);
    auto tick = Armed(15);
    auto notify = Armed(50);
    std::vector<int> fired;
    const int wakes = WakeUpsOver(clock, 3000, late, {tick.get(), notify.get()}, fired);
    EXPECT_EQ(wakes, fired[0]) << "late by " << late << " ms: wake-ups of the 50 ms timer alone";
    EXPECT_GE(fired[1], 3000 / (50 + 25 + late)) << "late by " << late;
    EXPECT_GE(fired[0], 3000 / (15 + late) - 1) << "late by " << late;
  }
}
