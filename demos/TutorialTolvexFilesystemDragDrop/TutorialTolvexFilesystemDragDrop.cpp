// TutorialTolvexFilesystemDragDrop: the drag-and-drop demo.
//   TutorialTolvexFilesystemDragDrop          runs the form in a window (headless without a display)
//   --list                                    presses "List" at the start
//   --exit-after MS                           closes after MS milliseconds
//   --report FILE                             at the end writes the right list's file names to FILE,
//                                             one a line
//   --ready FILE                              creates FILE once the left view's rows came to rest
//   --dropped FILE                            creates FILE once the right list has a row at rest, and
//                                             closes two seconds later
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "demos/TutorialTolvexFilesystemDragDrop/Unit1.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/winshell/ShlObj.hpp"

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

void Touch(const std::string& file) { std::ofstream(file) << "1\n"; }

}  // namespace

int main(int argc, char** argv) {
  bool list = false;
  long exitAfter = -1;
  std::string report, ready, dropped;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list") list = true;
    else if (a == "--exit-after" && i + 1 < argc) exitAfter = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--report" && i + 1 < argc) report = argv[++i];
    else if (a == "--ready" && i + 1 < argc) ready = argv[++i];
    else if (a == "--dropped" && i + 1 < argc) dropped = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--list] [--exit-after MS] [--report FILE] [--ready FILE] [--dropped FILE]\n", argv[0]);
      return 2;
    }
  }
  fmx::TApplication& app = fmx::Application();
  app.Initialize();
  auto* form = new demos::TForm1(nullptr);
  app.MainForm = form;
  form->Show();
  if (list) form->Button2Click(form->Button2);
  if (exitAfter >= 0 || !ready.empty() || !dropped.empty()) {
    int64_t deadline = exitAfter >= 0 ? ui::NowMs() + exitAfter : INT64_MAX;
    bool readyDone = ready.empty(), droppedDone = dropped.empty();
    while (!form->CloseRequested() && ui::NowMs() < deadline) {
      app.ProcessMessages();
      if (!readyDone && RowsAtRest(*form->TolvexFilesystem1)) {
        Touch(ready);
        readyDone = true;
      }
      if (!droppedDone && RowsAtRest(*form->TolvexFilesystem2)) {
        form->PaintNow();
        Touch(dropped);
        droppedDone = true;
        deadline = std::min(deadline, ui::NowMs() + 2000);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    app.Run();
  }
  if (!report.empty()) {
    std::ofstream out(report);
    for (auto* row : form->TolvexFilesystem2->Items)
      if (auto* data = dynamic_cast<shell::TTolvexFileData*>(row->Data)) out << winshell::PathToOS(data->FileName) << "\n";
  }
  delete form;
  return 0;
}
