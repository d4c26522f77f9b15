// TutorialTolvexFilesystemDragDrop: the drag-and-drop demo.
//   TutorialTolvexFilesystemDragDrop [FOLDER] runs the form in a window (headless without a display);
//                                             "List" shows FOLDER in the left view (the drives when
//                                             none is given)
//   --list                                    presses "List" at the start
//   --exit-after MS                           closes after MS milliseconds
//   --report FILE                             at the end writes the right list's file names to FILE,
//                                             one a line
//   --ready FILE                              creates FILE once the left view's rows came to rest
//   --dropped FILE                            creates FILE once the right list has a row at rest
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
//   --keys FILE                               runs until the window is closed and appends what the
//                                             keyboard did to FILE, one a line: "focus NAME" each
//                                             time the focus moves ("left list", "right list", a
//                                             button's caption, "check box FILE" for a row's box,
//                                             "none"); "left N" and "right N" when a list's N rows
//                                             came to rest; "left selected N" when the left list's
//                                             selection changes; "cursor FILE in view" (or "out of
//                                             view") when the right list's selected row changed and
//                                             its view stands still; "checked FILE" and "unchecked
//                                             FILE" when a row's box changes; "message TEXT" for
//                                             each message (line ends as spaces)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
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

// What the keyboard did, for a script that drives the window with keys alone (see --keys).
class TKeyReport {
public:
  TKeyReport(std::string file, demos::TForm1& form) : FFile(std::move(file)), FForm(form) {}
  void Check() {
    if (FFile.empty()) return;
    if (const fmx::TControl* focused = FForm.Focused(); focused != FFocused) {
      FFocused = focused;
      Line("focus " + FocusName(focused));
    }
    CheckRows(*FForm.TolvexFilesystem1, "left", FLeftRows);
    CheckRows(*FForm.TolvexFilesystem2, "right", FRightRows);
    if (const int selected = FForm.TolvexFilesystem1->SelCount(); selected != FLeftSelected) {
      FLeftSelected = selected;
      Line("left selected " + std::to_string(selected));
    }
    CheckCursor();
    for (auto* row : FForm.TolvexFilesystem2->Items) {
      fmx::TCheckBox* box = demos::TForm1::RowCheckBox(row);
      if (!box) continue;
      auto [at, added] = FChecked.try_emplace(row->GUID, box->IsChecked());
      if (!added && at->second != box->IsChecked()) Line((box->IsChecked() ? "checked " : "unchecked ") + Name(row));
      at->second = box->IsChecked();
    }
    if (FForm.LastMessage != FMessage) {
      FMessage = FForm.LastMessage;
      std::string text = winshell::PathToOS(FMessage);
      for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
      Line("message " + text);
    }
  }

private:
  static std::string Name(listview::TTolvexItem* row) {
    auto* data = row ? dynamic_cast<shell::TTolvexFileData*>(row->Data) : nullptr;
    return data ? winshell::PathToOS(rtl::ExtractFileName(data->FileName)) : "?";
  }
  std::string FocusName(const fmx::TControl* c) const {
    if (!c) return "none";
    for (const fmx::TFmxObject* o = c; o; o = o->Parent()) {
      if (o == FForm.TolvexFilesystem1) return "left list";
      if (o == FForm.TolvexFilesystem2) {
        if (dynamic_cast<const fmx::TCheckBox*>(c)) {
          for (const fmx::TFmxObject* p = c; p; p = p->Parent())
            if (auto* container = dynamic_cast<const listview::TTolvexContainerRectangle*>(p))
              return "check box " + Name(container->Item);
          return "check box";
        }
        return "right list";
      }
    }
    if (auto* t = dynamic_cast<const fmx::TTextControl*>(c)) return rtl::ToUtf8(t->Text());
    return "control";
  }
  void CheckRows(shell::TTolvexFilesystem& view, const char* side, int& reported) {
    if (!demos::RowsAtRest(view, false) || view.Items.Count() == reported) return;
    reported = view.Items.Count();
    Line(std::string(side) + " " + std::to_string(reported));
  }
  // The right list's selected row, once the view stands still: in view when the whole row is shown
  // below the header.
  void CheckCursor() {
    shell::TTolvexFilesystem& lv = *FForm.TolvexFilesystem2;
    listview::TTolvexItem* row = lv.Selected();
    if (row == FCursor || !row || lv.RollView().AnimState != listview::asFinished) {
      if (!row) FCursor = nullptr;
      return;
    }
    FCursor = row;
    const float top = row->GetY(), bottom = top + float(row->Height);
    const bool inView = row->Selected() && top >= lv.GetColumnHeaderHeight() && bottom <= lv.Display->Height();
    Line("cursor " + Name(row) + (inView ? " in view" : " out of view"));
  }
  void Line(const std::string& text) { std::ofstream(FFile, std::ios::app) << text << "\n"; }
  std::string FFile;
  demos::TForm1& FForm;
  const fmx::TControl* FFocused = nullptr;
  listview::TTolvexItem* FCursor = nullptr;
  int FLeftRows = 0, FRightRows = 0, FLeftSelected = 0;
  std::map<rtl::TGUID, bool> FChecked;
  rtl::String FMessage;
};

}  // namespace

int main(int argc, char** argv) {
  std::string folder, report, ready, dropped, stages, events, layout, keys;
  demos::TDemoOptions options("--list");
  options.TakesSave = false;
  options.FileOptions = {{"--report", &report}, {"--ready", &ready},   {"--dropped", &dropped},
                         {"--stages", &stages}, {"--events", &events}, {"--layout", &layout},
                         {"--keys", &keys}};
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
  // Its own loop: the markers for the script that drives the drag, until the window is closed (a
  // script closes it with SIGTERM) or --exit-after ends it.
  TKeyReport keyReport(keys, *form);
  if (options.ExitAfter >= 0 || !ready.empty() || !dropped.empty() || !stages.empty() || !events.empty() ||
      !keys.empty()) {
    int64_t deadline = options.ExitAfter >= 0 ? ui::NowMs() + options.ExitAfter : INT64_MAX;
    bool readyDone = ready.empty(), droppedDone = dropped.empty();
    TDragStages drag(stages);
    while (!form->CloseRequested() && ui::NowMs() < deadline) {
      demo.App.ProcessMessages();
      drag.Check(*form);
      rowReport.Check();
      keyReport.Check();
      if (!readyDone && demos::RowsAtRest(*form->TolvexFilesystem1, false)) {
        Touch(ready);
        readyDone = true;
      }
      if (!droppedDone && demos::RowsAtRest(*form->TolvexFilesystem2, false)) {
        form->PaintNow();
        Touch(dropped);
        droppedDone = true;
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
