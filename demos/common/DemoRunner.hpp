// The run loop the demo programs share. Without --save and --exit-after a demo runs the message loop
// until its form closes. With --save FILE it runs its own loop until `atRest` holds, then saves the
// form's picture to FILE and prints "rows: N"; with --exit-after MS it closes MS milliseconds after
// that save (or after the start when nothing is to be saved).
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Clock.hpp"

namespace demos {

inline void RunDemoForm(fmx::TApplication& app, fmx::TForm& form, const std::string& save, long exitAfter,
                        const std::function<bool()>& atRest, const std::function<int()>& rowCount) {
  bool saved = save.empty();
  int64_t deadline = exitAfter >= 0 && save.empty() ? ui::NowMs() + exitAfter : -1;
  if (save.empty() && deadline < 0) {
    app.Run();
    return;
  }
  while (!form.CloseRequested()) {
    app.ProcessMessages();
    if (!saved && atRest()) {
      form.PaintNow();
      fmx::TBitmap picture;
      form.PaintTo(picture);
      picture.SaveToFile(rtl::String(save.begin(), save.end()));
      std::printf("rows: %d\n", rowCount());
      std::fflush(stdout);
      saved = true;
      if (exitAfter >= 0) deadline = ui::NowMs() + exitAfter;
    }
    if (deadline >= 0 && ui::NowMs() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace demos
