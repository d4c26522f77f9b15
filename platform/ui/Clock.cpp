/*
 * Supplies the user interface's milliseconds from a replaceable clock and runs timers against
 * them. Timers register themselves in one process-wide list when constructed; ProcessTimers fires
 * the due ones, while NextTimerDue and NextTimerWake tell a caller how long it may sleep. The
 * clock, the date-time base and the list are static state without a lock, so they belong to one
 * thread. TScopedTestClock drives the same timer code in simulated time.
 */
#include "platform/ui/Clock.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

namespace ui {

namespace {

class TSteadyClock : public IClock {
public:
  int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};

TSteadyClock& SteadyClock() {
  static TSteadyClock clock;
  return clock;
}

struct TClockState {
  IClock* Current = nullptr;
  rtl::TDateTime BaseDateTime = 0;
  int64_t BaseMs = 0;
  bool HaveBase = false;
};

TClockState& State() {
  static TClockState state;
  return state;
}

void Rebase() {
  auto& s = State();
  s.BaseDateTime = rtl::Now();
  s.BaseMs = NowMs();
  s.HaveBase = true;
}

}  // namespace

int64_t NowMs() {
  auto& s = State();
  return s.Current ? s.Current->NowMs() : SteadyClock().NowMs();
}

void SetClock(IClock* clock) {
  // The new clock must be in place first: Rebase reads NowMs(), and a base taken from the old
  // clock would make NowDateTime jump.
  State().Current = clock;
  Rebase();
}

rtl::TDateTime NowDateTime() {
  auto& s = State();
  if (!s.HaveBase) Rebase();
  // The sum counts in days: 43,200,000 ms on the clock add 0.5.
  return s.BaseDateTime + double(NowMs() - s.BaseMs) / 86400000.0;
}

// ---------------------------------------------------------------------------------------------
struct TTimerList {
  std::vector<TTimerEntry*> Timers;
  uint64_t NextSequence = 1;
  uint64_t Round = 0;

  static TTimerList& Get() {
    static TTimerList list;
    return list;
  }
  static void MarkFired(TTimerEntry& t) { t.FRound = Get().Round; }
  static void Restart(TTimerEntry& t) {
    t.FDue = NowMs() + t.FInterval;
    t.FSequence = Get().NextSequence++;
  }
  // The armed timer that is due earliest at or before `now` and has not fired in this round.
  TTimerEntry* NextDue(int64_t now) {
    TTimerEntry* best = nullptr;
    for (auto* t : Timers) {
      if (!t->Armed() || t->FDue > now || t->FRound == Round) continue;
      if (!best || t->FDue < best->FDue || (t->FDue == best->FDue && t->FSequence < best->FSequence)) best = t;
    }
    return best;
  }
};

TTimerEntry::TTimerEntry() { TTimerList::Get().Timers.push_back(this); }

TTimerEntry::~TTimerEntry() {
  auto& v = TTimerList::Get().Timers;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void TTimerEntry::Restart() { TTimerList::Restart(*this); }

void TTimerEntry::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  if (value) Restart();
}

void TTimerEntry::SetInterval(uint32_t value) {
  if (value == FInterval) return;
  FInterval = value;
  if (FEnabled) Restart();
}

int ProcessTimers() {
  auto& list = TTimerList::Get();
  ++list.Round;
  // Read once, so time spent in handlers makes no further timers due in this call.
  const int64_t now = NowMs();
  int fired = 0;
  // Each turn searches the list afresh, so handlers may add or remove timers.
  while (TTimerEntry* t = list.NextDue(now)) {
    // Marked and restarted before the handler runs: the timer may be gone afterwards, and a
    // handler that disables it or changes its interval has the last word.
    TTimerList::MarkFired(*t);
    // The next period counts from now, so a late timer does not fire in a burst.
    TTimerList::Restart(*t);
    ++fired;
    if (t->OnFire) {
      auto handler = t->OnFire;  // the handler may free the timer
      handler();
    }
  }
  return fired;
}

int64_t NextTimerDue() {
  int64_t due = -1;
  for (auto* t : TTimerList::Get().Timers)
    if (t->Armed() && (due < 0 || t->DueMs() < due)) due = t->DueMs();
  return due;
}

int64_t NextTimerWake() {
  const auto& timers = TTimerList::Get().Timers;
  auto slack = [](const TTimerEntry* t) -> int64_t {
    return t->Interval() >= 50 ? std::max<int64_t>(t->Interval() / 4, 25) : 0;
  };
  // A 15 ms timer due at 100 and a 50 ms one due at 90 give min(100, 90 + 25) = 100, so both fire
  // on a wake-up at 100.
  int64_t latest = -1;  // the latest wake-up that keeps every timer within its slack
  for (const auto* t : timers)
    if (t->Armed() && (latest < 0 || t->DueMs() + slack(t) < latest)) latest = t->DueMs() + slack(t);
  if (latest < 0) return -1;
  int64_t wake = -1;  // the last due time up to then, so that no timer fires later than it must
  for (const auto* t : timers)
    if (t->Armed() && t->DueMs() <= latest && t->DueMs() > wake) wake = t->DueMs();
  return wake;
}

// ---------------------------------------------------------------------------------------------
TScopedTestClock::TScopedTestClock(int64_t start) : FClock(start) { SetClock(&FClock); }

TScopedTestClock::~TScopedTestClock() { SetClock(nullptr); }

void TScopedTestClock::Advance(int64_t ms) {
  const int64_t target = FClock.NowMs() + ms;
  for (;;) {
    const int64_t due = NextTimerDue();
    if (due < 0 || due > target) break;
    // Moved before firing, so a restart counts from the due time: a 10 ms timer started at 0 fires
    // at 10 and 20 during Advance(25). An overdue timer does not turn the clock back.
    if (due > FClock.NowMs()) FClock.Set(due);
    ProcessTimers();
  }
  FClock.Set(target);
}

}  // namespace ui
