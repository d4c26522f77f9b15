// TutorialTolvexFilesystemDragDrop: the drag-and-drop demo.
//   TutorialTolvexFilesystemDragDrop          runs the form in a window (headless without a display)
//   --list                                    presses "List" at the start
//   --exit-after MS                           closes after MS milliseconds
//   --report FILE                             at the end writes the right list's file names to FILE,
//                                             one a line
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "demos/TutorialTolvexFilesystemDragDrop/Unit1.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/winshell/ShlObj.hpp"

int main(int argc, char** argv) {
  bool list = false;
  long exitAfter = -1;
  std::string report;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list") list = true;
    else if (a == "--exit-after" && i + 1 < argc) exitAfter = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--report" && i + 1 < argc) report = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--list] [--exit-after MS] [--report FILE]\n", argv[0]);
      return 2;
    }
  }
  fmx::TApplication& app = fmx::Application();
  app.Initialize();
  auto* form = new demos::TForm1(nullptr);
  app.MainForm = form;
  form->Show();
  if (list) form->Button2Click(form->Button2);
  if (exitAfter >= 0) {
    const int64_t deadline = ui::NowMs() + exitAfter;
    while (!form->CloseRequested() && ui::NowMs() < deadline) {
      app.ProcessMessages();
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
