// The one monotonic millisecond clock of the user interface, and the timers that run on it.
// Every animation and timer reads NowMs(); tests install a TTestClock and step it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/rtl/DateUtils.hpp"

namespace ui {

class IClock {
public:
  virtual ~IClock() = default;
  virtual int64_t NowMs() = 0;
};

// A clock that only moves when told to.
class TTestClock : public IClock {
public:
  explicit TTestClock(int64_t start = 0) : FNow(start) {}
  int64_t NowMs() override { return FNow; }
  void Set(int64_t ms) { FNow = ms; }
  void Step(int64_t ms) { FNow += ms; }

private:
  int64_t FNow;
};

// Milliseconds of the current clock (the steady system clock unless a test clock is installed).
int64_t NowMs();
// Installs `clock` (not owned); nullptr goes back to the system clock.
void SetClock(IClock* clock);
// A local date-time that moves with the clock: the wall time when the clock was installed plus
// the clock's milliseconds since then. Animations compare two of these.
rtl::TDateTime NowDateTime();

// Installs a TTestClock for the lifetime of the object.
class TScopedTestClock {
public:
  explicit TScopedTestClock(int64_t start = 0);
  ~TScopedTestClock();
  TScopedTestClock(const TScopedTestClock&) = delete;
  TScopedTestClock& operator=(const TScopedTestClock&) = delete;
  TTestClock& Clock() { return FClock; }
  // Moves the clock forward by `ms`, stopping at each timer's due time to fire it, in due order.
  void Advance(int64_t ms);

private:
  TTestClock FClock;
};

// A timer of the user-interface thread. It fires from ProcessTimers() (the event loop) once its
// interval has passed on the clock. Enabling it or changing its interval restarts it; an interval
// of 0 never fires.
class TTimerEntry {
public:
  TTimerEntry();
  ~TTimerEntry();
  TTimerEntry(const TTimerEntry&) = delete;
  TTimerEntry& operator=(const TTimerEntry&) = delete;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t value);
  int64_t DueMs() const { return FDue; }
  bool Armed() const { return FEnabled && FInterval > 0; }

  std::function<void()> OnFire;

private:
  friend struct TTimerList;
  void Restart();
  bool FEnabled = false;
  uint32_t FInterval = 1000;
  int64_t FDue = 0;
  uint64_t FSequence = 0;  // orders timers that are due at the same time
  uint64_t FRound = 0;     // last ProcessTimers round that fired this timer
};

// Fires every timer that is due, earliest first (each at most once per call). Returns the count.
int ProcessTimers();
// Due time of the earliest armed timer, or -1 when none is armed.
int64_t NextTimerDue();
// When the event loop should wake for the timers, or -1 when none is armed: a timer of 50 ms or more
// may fire up to a quarter of its interval late, and at least 25 ms, so that it fires on the same
// wake-up as another timer due within that time instead of waking the program once more (a 15 ms
// timer whose wake-ups come a few milliseconds late still carries a 50 ms one); shorter timers fire
// when due.
int64_t NextTimerWake();

}  // namespace ui
