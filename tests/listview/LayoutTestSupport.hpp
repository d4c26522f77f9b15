// A list view whose layout and header internals the tests may call, on the fixture's form, and
// helpers to build columns, rows and pointer input.
#pragma once

#include <vector>

#include "tests/listview/ListViewTestSupport.hpp"

namespace lvtest {

class TProbe : public TTolvex {
public:
  using TTolvex::TTolvex;
  using TTolvex::ColumnHeaderAtPos;
  using TTolvex::GetVerticalOffset;
  using TTolvex::MultiColumnIndexAtPos;
  float LeftFillerWidth() const { return FColumnLeftMargin->Width(); }
  TTolvexColumn* LeftFiller() const { return FColumnLeftMargin.get(); }
  TTolvexColumn* RightFiller() const { return FColumnRightMargin.get(); }
};

class ProbeTest : public ListViewTest {
protected:
  ProbeTest() { UseDisplaySize(Width, Height); }

  // Replaces the fixture's list view by a probe of the given size.
  void UseDisplaySize(int w, int h) {
    delete LV;
    Form->SetClientSize(w, h);
    P = new TProbe(Form.get());
    P->SetParent(Form.get());
    P->SetBounds(0, 0, float(w), float(h));
    P->Realign();
    LV = P;
  }
  // Columns of these widths, numbered by their position.
  void SetColumns(const std::vector<float>& widths, const std::vector<String>& captions = {}) {
    LV->ClearColumns();
    for (size_t i = 0; i < widths.size(); ++i) {
      auto* col = new TTolvexColumn(LV);
      if (i < captions.size()) col->SetCaption(captions[i]);
      col->SetWidth(widths[i]);
      col->Index = LV->Columns.Add(col);
    }
  }
  // Rows of these heights, taken in and laid out, their arrival over.
  void AddRows(const std::vector<int>& heights) {
    for (int h : heights) {
      auto* row = new TTolvexItem;
      row->Height = h;
      row->AddText(u"r");
      LV->InQueue->Add(row);
    }
    LV->ParseInQueueAll();
    LV->RecalcSize();
    Advance(1000);
    LV->UpdateDisplay(true);
  }
  void Mouse(ui::TEventKind kind, float x, float y, int wheel = 0) {
    ui::TInputEvent ev;
    ev.Kind = kind;
    ev.X = x;
    ev.Y = y;
    ev.WheelDelta = wheel;
    if (kind == ui::TEventKind::MouseMove && FDown) ev.Shift = ui::sbLeft;
    if (kind == ui::TEventKind::MouseDown) FDown = true;
    if (kind == ui::TEventKind::MouseUp) FDown = false;
    Form->HandleEvent(ev);
  }
  void Move(float x, float y) { Mouse(ui::TEventKind::MouseMove, x, y); }
  void Down(float x, float y) { Mouse(ui::TEventKind::MouseDown, x, y); }
  void Up(float x, float y) { Mouse(ui::TEventKind::MouseUp, x, y); }

  TProbe* P = nullptr;
  bool FDown = false;
};

}  // namespace lvtest
