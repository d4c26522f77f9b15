// The event loop of a demo at rest, turned on the test clock as the program's own loop turns it: it
// sleeps until the timers' next wake-up, wakes a little after it (a sleep never ends on the dot), and
// handles what is due. The tests of the demos count what such wake-ups cost.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Clock.hpp"

namespace demotest {

struct TIdleRun {
  int WakeUps = 0;  // times the program was woken
  int Ticks = 0;    // of them, times `timer` fired
  int Frames = 0;   // frames painted
};

// Runs `form`'s loop for `span` ms of the test clock, each wake-up `late` ms after the time asked for.
inline TIdleRun RunLoopAtRest(fmx::TForm& form, fmx::TTimer& timer, ui::TScopedTestClock& clock, int64_t span,
                              int64_t late) {
  TIdleRun run;
  auto handler = timer.OnTimer;
  timer.OnTimer = [&run, handler](fmx::TFmxObject* sender) {
    ++run.Ticks;
    if (handler) handler(sender);
  };
  const int framesBefore = form.Headless()->PresentCount();
  const int64_t end = clock.Clock().NowMs() + span;
  for (;;) {
    const int64_t wake = ui::NextTimerWake();
    if (wake < 0 || wake + late > end) break;
    clock.Clock().Set(std::max(wake + late, clock.Clock().NowMs()));
    ++run.WakeUps;
    form.ProcessMessages();
  }
  run.Frames = form.Headless()->PresentCount() - framesBefore;
  timer.OnTimer = handler;
  return run;
}

}  // namespace demotest
