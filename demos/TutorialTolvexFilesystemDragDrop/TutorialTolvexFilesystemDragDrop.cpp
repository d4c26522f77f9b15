// TutorialTolvexFilesystemDragDrop: the drag-and-drop demo.
//   TutorialTolvexFilesystemDragDrop [FOLDER] runs the form in a window (headless without a display);
//                                             "List" shows FOLDER in the left view (the drives when
//                                             none is given)
//   --list                                    presses "List" at the start
//   --exit-after MS                           closes after MS milliseconds
//   --report FILE                             at the end writes the right list's file names to FILE,
//                                             one a line
//   --ready FILE                              creates FILE once the left view's rows came to rest
//   --dropped FILE                            creates FILE once the right list has a row at rest, and
//                                             closes two seconds later
//   --stages FILE                             appends each stage of a drag to FILE as it is reached,
//                                             one a line: "pressed" (the button went down on the left
//                                             view), "dragging" (a drag runs), "over" (the drag is
//                                             over the right list), "ended" (the drag is over, dropped
//                                             or not); then the stages of the next drag
//   --events FILE                             runs until the window is closed and appends what the
//                                             left view shows each time its rows came to rest (see
//                                             demos/common/RowReport.hpp)
//   --layout FILE                             reports the form's layout at each new window size
//                                             once it came to rest (see
//                                             demos/common/LayoutReport.hpp)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "demos/TutorialTolvexFilesystemDragDrop/Unit1.hpp"
#include "demos/common/DemoRunner.hpp"
#include "demos/common/FmxLayout.hpp"
#include "demos/common/RowReport.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/winshell/ShlObj.hpp"

namespace {

void Touch(const std::string& file) { std::ofstream(file) << "1\n"; }

bool Inside(const fmx::TFmxObject* object, const fmx::TFmxObject* ancestor) {
  for (; object; object = object->Parent())
    if (object == ancestor) return true;
  return false;
}

// The stages of a drag from the left view to the right list, each written once when reached so
// that a script driving the pointer can wait for one before its next move.
class TDragStages {
public:
  explicit TDragStages(std::string file) : FFile(std::move(file)) {}
  void Check(demos::TForm1& form) {
    if (FFile.empty()) return;
    if (FReached == 0 && Inside(form.Captured(), form.TolvexFilesystem1)) Reach("pressed");
    if (FReached == 1 && form.Dragging()) Reach("dragging");
    if (FReached == 2 && form.Dragging() && Inside(form.Hovered(), form.TolvexFilesystem2)) Reach("over");
    if (FReached >= 2 && !form.Dragging()) {
      Reach("ended");
      FReached = 0;
    }
    // A press let go without a drag: the next press starts anew.
    if (FReached == 1 && !form.Dragging() && !form.Captured()) FReached = 0;
  }

private:
  void Reach(const char* stage) {
    std::ofstream(FFile, std::ios::app) << stage << "\n";
    ++FReached;
  }
  std::string FFile;
  int FReached = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string folder, report, ready, dropped, stages, events, layout;
  demos::TDemoOptions options("--list");
  options.TakesSave = false;
  options.FileOptions = {{"--report", &report}, {"--ready", &ready},   {"--dropped", &dropped},
                         {"--stages", &stages}, {"--events", &events}, {"--layout", &layout}};
  options.Argument = &folder;
  options.ArgumentName = "FOLDER";
  if (!demos::ParseDemoOptions(argc, argv, options)) return 2;

  demos::TFmxDemo<demos::TForm1> demo;
  auto* form = demo.MainForm;
  if (!folder.empty()) form->StartFolder = winshell::PathFromOS(folder);
  demos::TRowReport rowReport(events, *form->TolvexFilesystem1);
  if (options.Start) form->Button2Click(form->Button2);
  demos::TLayoutReport layoutReport(layout, demos::FmxLayoutSource(*form, true, [&] {
    return !options.Start || demos::RowsAtRest(*form->TolvexFilesystem1, false);
  }));
  // Its own loop: two markers for the script that drives the drag, then a short while to show the drop.
  if (options.ExitAfter >= 0 || !ready.empty() || !dropped.empty() || !stages.empty() || !events.empty()) {
    int64_t deadline = options.ExitAfter >= 0 ? ui::NowMs() + options.ExitAfter : INT64_MAX;
    bool readyDone = ready.empty(), droppedDone = dropped.empty();
    TDragStages drag(stages);
    while (!form->CloseRequested() && ui::NowMs() < deadline) {
      demo.App.ProcessMessages();
      drag.Check(*form);
      rowReport.Check();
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
