// The shared run loop (DemoLoop.hpp) for the demos whose form is an FMX form, the start-up they
// share and the test of rows at rest their loops wait for.
#pragma once

#include "demos/common/DemoLoop.hpp"
#include "demos/common/DemoOptions.hpp"
#include "listview/FMX.Tolvex.hpp"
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

// A demo program's application and main form: made, initialised and shown on construction, the form
// freed with this object.
template <class Form>
struct TFmxDemo {
  TFmxDemo() : App(fmx::Application()) {
    App.Initialize();
    MainForm = new Form(nullptr);
    App.MainForm = MainForm;
    MainForm->Show();
  }
  ~TFmxDemo() { delete MainForm; }
  TFmxDemo(const TFmxDemo&) = delete;
  TFmxDemo& operator=(const TFmxDemo&) = delete;

  // The shared loop with the program's --save and --exit-after.
  void Run(const TDemoOptions& options, const std::function<bool()>& atRest, const std::function<int()>& rowCount) {
    RunDemoForm(App, *MainForm, options.Save, options.ExitAfter, atRest, rowCount);
  }

  fmx::TApplication& App;
  Form* MainForm = nullptr;
};

// Nothing is queued, there are rows, and every row and each of its texts (with `pictures` its
// pictures too) has finished arriving; `rowReady` may hold a row back for more.
inline bool RowsAtRest(listview::TTolvex& lv, bool pictures,
                       const std::function<bool(listview::TTolvexItem&)>& rowReady = {}) {
  if (lv.InQueue->Count() > 0 || lv.Items.Count() == 0) return false;
  for (auto* row : lv.Items) {
    if (row->AnimState != listview::asFinished) return false;
    for (auto* t : row->TextItems)
      if (t->AnimState != listview::asFinished) return false;
    if (pictures)
      for (auto* p : row->PictureItems)
        if (p->AnimState != listview::asFinished) return false;
    if (rowReady && !rowReady(*row)) return false;
  }
  return true;
}

}  // namespace demos
