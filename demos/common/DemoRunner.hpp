// The shared run loop (DemoLoop.hpp) for the demos whose form is an FMX form.
#pragma once

#include "demos/common/DemoLoop.hpp"
#include "platform/fmx/FMX.Forms.hpp"

namespace demos {

inline void RunDemoForm(fmx::TApplication& app, fmx::TForm& form, const std::string& save, long exitAfter,
                        const std::function<bool()>& atRest, const std::function<int()>& rowCount) {
  TDemoLoop loop;
  loop.Save = save;
  loop.ExitAfter = exitAfter;
  loop.RunForever = [&] { app.Run(); };
  loop.Step = [&] {
    if (form.CloseRequested()) return false;
    app.ProcessMessages();
    return true;
  };
  loop.AtRest = atRest;
  loop.SavePicture = [&](const std::string& file) {
    form.PaintNow();
    fmx::TBitmap picture;
    form.PaintTo(picture);
    picture.SaveToFile(rtl::String(file.begin(), file.end()));
  };
  loop.RowCount = rowCount;
  RunDemoLoop(loop);
}

}  // namespace demos
