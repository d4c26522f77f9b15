// The run loop every demo program shares, whatever its control family. Without --save and
// --exit-after a demo runs its own message loop until its form closes. With --save FILE the loop
// here runs until `AtRest` holds, then saves the form's picture to FILE and prints "rows: N"; with
// --exit-after MS it closes MS milliseconds after that save (or after the start when nothing is to be
// saved).
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/ui/Clock.hpp"

namespace demos {

struct TDemoLoop {
  std::string Save;
  long ExitAfter = -1;
  std::function<void()> RunForever;        // the program's own message loop
  std::function<bool()> Step;              // one round of messages; false once the form is closed
  std::function<bool()> AtRest;            // the picture is ready to be saved
  std::function<void(const std::string&)> SavePicture;
  std::function<int()> RowCount;
};

inline void RunDemoLoop(const TDemoLoop& loop) {
  bool saved = loop.Save.empty();
  int64_t deadline = loop.ExitAfter >= 0 && loop.Save.empty() ? ui::NowMs() + loop.ExitAfter : -1;
  if (loop.Save.empty() && deadline < 0) {
    loop.RunForever();
    return;
  }
  while (loop.Step()) {
    if (!saved && loop.AtRest()) {
      loop.SavePicture(loop.Save);
      std::printf("rows: %d\n", loop.RowCount());
      std::fflush(stdout);
      saved = true;
      if (loop.ExitAfter >= 0) deadline = ui::NowMs() + loop.ExitAfter;
    }
    if (deadline >= 0 && ui::NowMs() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace demos
