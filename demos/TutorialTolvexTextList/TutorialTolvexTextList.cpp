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

  bool saved = save.empty();
  int64_t deadline = exitAfter >= 0 && save.empty() ? ui::NowMs() + exitAfter : -1;
  if (!save.empty() || deadline >= 0) {
    // A loop of its own that watches for the rows to come to rest.
    while (!form->CloseRequested()) {
      app.ProcessMessages();
      if (!saved && RowsAtRest(*form->Tolvex1)) {
        form->PaintNow();
        fmx::TBitmap picture;
        form->PaintTo(picture);
        picture.SaveToFile(rtl::String(save.begin(), save.end()));
        std::printf("rows: %d\n", form->Tolvex1->Items.Count());
        std::fflush(stdout);
        saved = true;
        if (exitAfter >= 0) deadline = ui::NowMs() + exitAfter;
      }
      if (deadline >= 0 && ui::NowMs() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } else {
    app.Run();
  }
  delete form;
  return 0;
}
