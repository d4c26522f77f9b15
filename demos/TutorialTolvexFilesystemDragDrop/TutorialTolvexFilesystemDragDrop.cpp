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
#include <fstream>
#include <string>
#include <thread>

#include "demos/TutorialTolvexFilesystemDragDrop/Unit1.hpp"
#include "demos/common/DemoRunner.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/winshell/ShlObj.hpp"

namespace {

void Touch(const std::string& file) { std::ofstream(file) << "1\n"; }

}  // namespace

int main(int argc, char** argv) {
  std::string report, ready, dropped;
  demos::TDemoOptions options("--list");
  options.TakesSave = false;
  options.FileOptions = {{"--report", &report}, {"--ready", &ready}, {"--dropped", &dropped}};
  if (!demos::ParseDemoOptions(argc, argv, options)) return 2;

  demos::TFmxDemo<demos::TForm1> demo;
  auto* form = demo.MainForm;
  if (options.Start) form->Button2Click(form->Button2);
  // Its own loop: two markers for the script that drives the drag, then a short while to show the drop.
  if (options.ExitAfter >= 0 || !ready.empty() || !dropped.empty()) {
    int64_t deadline = options.ExitAfter >= 0 ? ui::NowMs() + options.ExitAfter : INT64_MAX;
    bool readyDone = ready.empty(), droppedDone = dropped.empty();
    while (!form->CloseRequested() && ui::NowMs() < deadline) {
      demo.App.ProcessMessages();
      if (!readyDone && demos::RowsAtRest(*form->TolvexFilesystem1, false)) {
        Touch(ready);
        readyDone = true;
      }
      if (!droppedDone && demos::RowsAtRest(*form->TolvexFilesystem2, false)) {
        form->PaintNow();
        Touch(dropped);
        droppedDone = true;
        deadline = std::min(deadline, ui::NowMs() + 2000);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    demo.App.Run();
  }
  if (!report.empty()) {
    std::ofstream out(report);
    for (auto* row : form->TolvexFilesystem2->Items)
      if (auto* data = dynamic_cast<shell::TTolvexFileData*>(row->Data)) out << winshell::PathToOS(data->FileName) << "\n";
  }
  return 0;
}
