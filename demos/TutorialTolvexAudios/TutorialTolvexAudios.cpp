// TutorialTolvexAudios: the audio demo, the system's main program.
//   TutorialTolvexAudios                   runs the form in a window (headless without a display)
//   --list                                 presses "List" at the start (the XDG music folder)
//   --save FILE                            once every row has arrived with its cover and come to
//                                          rest, saves the form's picture to FILE (PNG) and prints
//                                          the row count
//   --exit-after MS                        closes MS milliseconds after the save (or the start)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "demos/TutorialTolvexAudios/Unit1.hpp"
#include "demos/common/DemoRunner.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Clock.hpp"

namespace {

bool RowsAtRest(listview::TTolvex& lv, bool needCovers) {
  if (lv.InQueue->Count() > 0 || lv.Items.Count() == 0) return false;
  for (auto* row : lv.Items) {
    if (row->AnimState != listview::asFinished) return false;
    for (auto* t : row->TextItems)
      if (t->AnimState != listview::asFinished) return false;
    for (auto* p : row->PictureItems)
      if (p->AnimState != listview::asFinished) return false;
    auto* data = dynamic_cast<shell::TTolvexFileData*>(row->Data);
    if (needCovers && data && !data->IsFolder && row->PictureItems.Count() == 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool list = false;
  std::string save;
  long exitAfter = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list") list = true;
    else if (a == "--save" && i + 1 < argc) save = argv[++i];
    else if (a == "--exit-after" && i + 1 < argc) exitAfter = std::strtol(argv[++i], nullptr, 10);
    else {
      std::fprintf(stderr, "usage: %s [--list] [--save FILE] [--exit-after MS]\n", argv[0]);
      return 2;
    }
  }

  fmx::TApplication& app = fmx::Application();
  app.Initialize();
  auto* form = new demos::TForm1(nullptr);
  app.MainForm = form;
  form->Show();
  if (list) form->Button2Click(form->Button2);

  // Files without tags never get a cover: after 15 seconds the picture is taken without them.
  const int64_t coverWait = ui::NowMs() + 15000;
  demos::RunDemoForm(
      app, *form, save, exitAfter, [&] { return RowsAtRest(*form->TolvexAudios1, ui::NowMs() < coverWait); }, [&] { return form->TolvexAudios1->Items.Count(); });
  delete form;
  return 0;
}
