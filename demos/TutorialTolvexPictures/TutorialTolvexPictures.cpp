// TutorialTolvexPictures: the picture demo.
//   TutorialTolvexPictures          runs the form in a window (headless without a display)
//   --list                          presses "List" at the start
//   --save FILE                     once the rows and their thumbnails have come to rest, saves the
//                                   form's own picture to FILE (PNG)
//   --exit-after MS                 closes MS milliseconds after the start (after --save: after saving)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "demos/TutorialTolvexPictures/Unit1.hpp"
#include "demos/common/DemoRunner.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Clock.hpp"

namespace {

// Every file row has its thumbnail and every row and sub-item has finished its animation.
bool RowsAtRest(listview::TTolvex& lv) {
  if (lv.InQueue->Count() > 0 || lv.Items.Count() == 0) return false;
  for (auto* row : lv.Items) {
    if (row->AnimState != listview::asFinished) return false;
    auto* data = dynamic_cast<shell::TTolvexFileData*>(row->Data);
    if (data && !data->IsFolder && row->PictureItems.Count() == 0) return false;
    for (auto* t : row->TextItems)
      if (t->AnimState != listview::asFinished) return false;
    for (auto* p : row->PictureItems)
      if (p->AnimState != listview::asFinished) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool list = false;
  long exitAfter = -1;
  std::string save;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list") list = true;
    else if (a == "--exit-after" && i + 1 < argc) exitAfter = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--save" && i + 1 < argc) save = argv[++i];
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
  demos::RunDemoForm(
      app, *form, save, exitAfter, [&] { return RowsAtRest(*form->TolvexPictures1); }, [&] { return form->TolvexPictures1->Items.Count(); });
  delete form;
  return 0;
}
