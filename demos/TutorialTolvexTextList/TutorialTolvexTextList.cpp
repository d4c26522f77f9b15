// TutorialTolvexTextList: the text-list demo.
//   TutorialTolvexTextList                 runs the form in a window (headless without a display)
//   --fill                                 presses "Fill items" at the start
//   --save FILE                            once every row has arrived and come to rest, saves the
//                                          form's picture to FILE (PNG) and prints the row count
//   --exit-after MS                        closes MS milliseconds after the save (or the start)
//   --events FILE                          runs until the window is closed and appends what a
//                                          user's input did to FILE, one line each, for a script
//                                          that drives the window: once the rows came to rest a
//                                          line "row NAME X Y BOTTOM" per row the view shows (the
//                                          left of its name and its bottom in window pixels),
//                                          "view BOTTOM" and "ready"; then "selected NAME" (the
//                                          anchor), "count N" (rows selected), "editing TEXT",
//                                          "renamed OLD -> NEW", "top N" (the view came to rest
//                                          at a new scroll position N), and "rows N" followed by
//                                          "last BOTTOM" (the rows came to rest at a new count N;
//                                          the bottom of the last row in window pixels); with
//                                          "ready" also a line "header CAPTION X Y" per column
//                                          (the middle of its header button in window pixels);
//                                          "dragging CAPTION" once a header button is dragged,
//                                          and "columns CAPTION..." (the columns in their order)
//                                          once, after such a drag, the header and the rows came
//                                          to rest and the window was painted; and "focus NAME"
//                                          each time the focus moves ("list" for the list view,
//                                          a button's or a box's caption)
//   --layout FILE                          reports the form's layout at each new window size once
//                                          it came to rest (see demos/common/LayoutReport.hpp)
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "demos/TutorialTolvexTextList/Unit1.hpp"
#include "demos/common/DemoRunner.hpp"
#include "demos/common/FmxLayout.hpp"

namespace {

using listview::TTolvex;
using listview::TTolvexItem;

// What the user's input did, written for a script that drives the window and waits for each line.
class TEventReport {
public:
  // `painted` tells whether the window shows the form's current state (nothing left to paint).
  TEventReport(std::string file, fmx::TForm& form, TTolvex& lv, std::function<bool()> painted)
      : FFile(std::move(file)), FForm(form), FLV(lv), FPainted(std::move(painted)) {
    lv.OnItemEdit = [this](fmx::TFmxObject*, TTolvexItem*, listview::TTolvexItemText*, const rtl::String& before,
                           const rtl::String& after, bool&) {
      Line("renamed " + rtl::ToUtf8(before) + " -> " + rtl::ToUtf8(after));
    };
  }
  // Called after each round of messages.
  void Check() {
    if (FForm.Focused() != FFocused) {
      FFocused = FForm.Focused();
      Line("focus " + FocusName(FFocused));
    }
    if (!FReady && demos::RowsAtRest(FLV, false)) {
      FReady = true;
      const float bottom = FLV.Display->Height();
      for (auto* row : FLV.Items) {
        if (row->GetY() > bottom || row->GetY() + float(row->Height) < 0) continue;
        const fmx::TPointF at = FLV.Display->LocalToAbsolute({row->GetX() + 30, row->GetY() + 8});
        const fmx::TPointF end = FLV.Display->LocalToAbsolute({0, row->GetY() + float(row->Height)});
        Line("row " + rtl::ToUtf8(row->TextItems[0]->Text) + " " + std::to_string(int(at.X)) + " " +
             std::to_string(int(at.Y)) + " " + std::to_string(int(end.Y)));
      }
      Line("view " + std::to_string(int(FLV.Display->LocalToAbsolute({0, bottom}).Y)));
      for (auto* col : FLV.Columns) {
        if (!col->Layer) continue;
        const fmx::TImage& b = *col->Layer;
        const fmx::TPointF mid = FLV.Display->LocalToAbsolute({b.X() + b.Width() / 2, b.Y() + b.Height() / 2});
        Line("header " + rtl::ToUtf8(col->Caption()) + " " + std::to_string(int(mid.X)) + " " +
             std::to_string(int(mid.Y)));
      }
      Line("ready");
      FTop = int(FLV.ScrollBarVertical->Value());
      FRows = FLV.Items.Count();
    }
    if (!FReady) return;
    if (FLV.Items.Count() != FRows && FLV.RollView().AnimState == listview::asFinished &&
        demos::RowsAtRest(FLV, false)) {
      FRows = FLV.Items.Count();
      const TTolvexItem* last = FLV.Items[FRows - 1];
      Line("rows " + std::to_string(FRows));
      Line("last " + std::to_string(int(FLV.Display->LocalToAbsolute({0, last->GetY() + float(last->Height)}).Y)));
    }
    if (FLV.RollView().AnimState == listview::asFinished && int(FLV.ScrollBarVertical->Value()) != FTop) {
      FTop = int(FLV.ScrollBarVertical->Value());
      Line("top " + std::to_string(FTop));
    }
    TTolvexItem* anchor = FLV.Selected();
    if (anchor != FAnchor) {
      FAnchor = anchor;
      if (anchor && anchor->TextItems.Count() > 0) Line("selected " + rtl::ToUtf8(anchor->TextItems[0]->Text));
    }
    if (FLV.SelCount() != FCount) {
      FCount = FLV.SelCount();
      Line("count " + std::to_string(FCount));
    }
    CheckHeaderDrag();
    const bool editing = FLV.IsEditing();
    if (editing && !FEditing && FLV.CaptionEdit) Line("editing " + rtl::ToUtf8(FLV.CaptionEdit->Text()));
    FEditing = editing;
  }

private:
  // The focused control as the report names it: "list" for the list view (or a part of it), a
  // caption for a button or a box.
  std::string FocusName(const fmx::TControl* c) const {
    if (!c) return "none";
    for (const fmx::TFmxObject* o = c; o; o = o->Parent())
      if (o == &FLV) return "list";
    if (auto* t = dynamic_cast<const fmx::TTextControl*>(c)) return rtl::ToUtf8(t->Text());
    return "control";
  }
  // A dragged header button is drawn see-through; once every button is back in its slot, opaque,
  // the rows came to rest and the window shows it, the columns' order is reported.
  void CheckHeaderDrag() {
    for (auto* col : FLV.Columns)
      if (col->Layer && col->Layer->Opacity() < 1) {
        if (!FHeaderDragged) Line("dragging " + rtl::ToUtf8(col->Caption()));
        FHeaderDragged = true;
        return;
      }
    if (!FHeaderDragged || !FLV.ColumnHeadersAtRest() || !demos::RowsAtRest(FLV, false) || !FPainted()) return;
    FHeaderDragged = false;
    std::string order = "columns";
    for (auto* col : FLV.Columns) order += " " + rtl::ToUtf8(col->Caption());
    Line(order);
  }
  void Line(const std::string& text) { std::ofstream(FFile, std::ios::app) << text << "\n"; }
  std::string FFile;
  fmx::TForm& FForm;
  TTolvex& FLV;
  const fmx::TControl* FFocused = nullptr;
  TTolvexItem* FAnchor = nullptr;
  int FCount = 0, FTop = 0, FRows = 0;
  std::function<bool()> FPainted;
  bool FReady = false, FEditing = false, FHeaderDragged = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string events, layout;
  demos::TDemoOptions options("--fill");
  options.FileOptions = {{"--events", &events}, {"--layout", &layout}};
  if (!demos::ParseDemoOptions(argc, argv, options)) return 2;

  demos::TFmxDemo<demos::TForm1> demo;
  auto* form = demo.MainForm;
  if (options.Start) form->Button1Click(form->Button1);
  demos::TLayoutReport layoutReport(layout, demos::FmxLayoutSource(*form, true, [&] {
    return !options.Start || demos::RowsAtRest(*form->Tolvex1, false);
  }));
  if (!events.empty()) {
    // Rounds of messages, each followed by the report, until the window is closed.
    TEventReport report(events, *form, *form->Tolvex1, [form] { return !form->Dirty(); });
    while (!form->CloseRequested()) {
      demo.App.ProcessMessages();
      report.Check();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }
  demo.Run(
      options, [&] { return demos::RowsAtRest(*form->Tolvex1, false); },
      [&] { return form->Tolvex1->Items.Count(); });
  return 0;
}
