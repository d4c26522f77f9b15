// Rows of 40 pixels in the test list view (one tile column; row i spans display Y 10 + 48 i to
// 50 + 48 i from X 10 to 534) and pointer and key input injected through the form.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <set>
#include <vector>

#include "tests/listview/ListViewTestSupport.hpp"

namespace lvtest {

class RowsTest : public ListViewTest {
protected:
  static constexpr float RowX = 200;  // in the text's column (Data)
  static float RowY(int i) { return 30.0f + 48.0f * float(i); }

  void Fill(std::initializer_list<const char16_t*> texts) {
    for (const char16_t* t : texts) AddRow(t, 40);
    Advance(1000);
    LV->UpdateDisplay(true);
  }
  void FillNumbered(int n) {
    for (int i = 0; i < n; ++i) AddRow(u"Row " + rtl::IntToStr(i), 40);
    Advance(1000);
    LV->UpdateDisplay(true);
  }
  void Event(ui::TEventKind kind, float x, float y, ui::TMouseButtonId button = ui::TMouseButtonId::Left,
             uint32_t shift = 0) {
    ui::TInputEvent ev;
    ev.Kind = kind;
    ev.X = x;
    ev.Y = y;
    ev.Button = button;
    ev.Shift = shift;
    Form->HandleEvent(ev);
  }
  // A click well apart in time from the one before (no double click).
  void ClickAt(float x, float y, uint32_t shift = 0, ui::TMouseButtonId button = ui::TMouseButtonId::Left) {
    Advance(1000);
    Event(ui::TEventKind::MouseMove, x, y, button, shift);
    Event(ui::TEventKind::MouseDown, x, y, button, shift);
    Event(ui::TEventKind::MouseUp, x, y, button, shift);
  }
  void ClickRow(int i, uint32_t shift = 0, ui::TMouseButtonId button = ui::TMouseButtonId::Left) {
    ClickAt(RowX, RowY(i), shift, button);
  }
  void Key(uint16_t key, uint32_t shift = 0) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::KeyDown;
    ev.Key = key;
    ev.Shift = shift;
    Form->HandleEvent(ev);
  }
  void Type(const String& text) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::Text;
    ev.Text = text;
    Form->HandleEvent(ev);
  }
  // Wheel notches at the display (negative: down), as a pointer sends them.
  void Wheel(int notches) {
    for (int k = 0; k < std::abs(notches); ++k) {
      ui::TInputEvent ev;
      ev.Kind = ui::TEventKind::Wheel;
      ev.X = RowX;
      ev.Y = 100;
      ev.WheelDelta = notches < 0 ? -120 : 120;
      Form->HandleEvent(ev);
    }
  }
  // Display frames for `ms` milliseconds of the clock, 15 apart (the demos' timer).
  void RunFrames(int ms) {
    for (int t = 0; t < ms; t += 15) {
      Advance(15);
      LV->UpdateDisplay(false);
    }
  }
  // A letter key as a window delivers it: the key (its upper-case code), then the lower-case
  // letter it types.
  void Press(char16_t letter) {
    Key(uint16_t(letter - 32));
    Type(String(1, letter));
  }
  std::set<int> SelectedRows() const {
    std::set<int> s;
    for (int i = 0; i < LV->Items.Count(); ++i)
      if (LV->Items[i]->Selected()) s.insert(i);
    return s;
  }
  int AnchorIndex() const { return LV->Selected() ? LV->Items.IndexOf(LV->Selected()) : -1; }
  std::vector<String> Order() const {
    std::vector<String> v;
    for (auto* row : LV->Items) v.push_back(row->TextItems[0]->Text);
    return v;
  }
};

}  // namespace lvtest
