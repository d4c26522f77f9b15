// TutorialTolvexTextList: the text-list demo.
//   TutorialTolvexTextList                 runs the form in a window (headless without a display)
//   --fill                                 presses "Fill items" at the start
//   --save FILE                            once every row has arrived and come to rest, saves the
//                                          form's picture to FILE (PNG) and prints the row count
//   --exit-after MS                        closes MS milliseconds after the save (or the start)
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

#include "demos/TutorialTolvexTextList/Unit1.hpp"
#include "demos/common/DemoRunner.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Clock.hpp"

namespace {

bool RowsAtRest(listview::TTolvex& lv) {
  if (lv.InQueue->Count() > 0 || lv.Items.Count() == 0) return false;
  for (auto* row : lv.Items) {
    if (row->AnimState != listview::asFinished) return false;
    for (auto* t : row->TextItems)
      if (t->AnimState != listview::asFinished) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool fill = false;
  std::string save;
  long exitAfter = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--fill") fill = true;
    else if (a == "--save" && i + 1 < argc) save = argv[++i];
    else if (a == "--exit-after" && i + 1 < argc) exitAfter = std::strtol(argv[++i], nullptr, 10);
    else {
      std::fprintf(stderr, "usage: %s [--fill] [--save FILE] [--exit-after MS]\n", argv[0]);
      return 2;
    }
  }

  fmx::TApplication& app = fmx::Application();
  app.Initialize();
  auto* form = new demos::TForm1(nullptr);
  app.MainForm = form;
  form->Show();
  if (fill) form->Button1Click(form->Button1);

  demos::RunDemoForm(
      app, *form, save, exitAfter, [&] { return RowsAtRest(*form->Tolvex1); }, [&] { return form->Tolvex1->Items.Count(); });
  delete form;
  return 0;
}
