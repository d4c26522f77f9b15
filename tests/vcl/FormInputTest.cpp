// The VCL list view driven the way a user's input reaches it: every press, move, key and typed
// character goes through the form's HandleEvent, never to a handler of the list view directly.
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.hpp"
#include "tests/vcl/VclListViewSupport.hpp"

namespace {

using namespace vcltest;
using vcl::TMouseButton;

class VclFormInput : public VclListViewTest {
protected:
  // A pointer event at a point of the display.
  void Mouse(ui::TEventKind kind, int x, int y, TMouseButton button = TMouseButton::mbLeft, uint32_t shift = 0) {
    const vcl::TPoint at = LV->Display->ClientToScreen({x, y});
    ui::TInputEvent ev;
    ev.Kind = kind;
    ev.X = at.X;
    ev.Y = at.Y;
    ev.Button = button == TMouseButton::mbMiddle ? ui::TMouseButtonId::Middle
                : button == TMouseButton::mbRight ? ui::TMouseButtonId::Right
                                                  : ui::TMouseButtonId::Left;
    ev.Shift = shift;
    Form.HandleEvent(ev);
  }
  void Move(int x, int y, uint32_t shift = 0) { Mouse(ui::TEventKind::MouseMove, x, y, TMouseButton::mbLeft, shift); }
  void Down(int x, int y, TMouseButton b = TMouseButton::mbLeft, uint32_t shift = 0) { Mouse(ui::TEventKind::MouseDown, x, y, b, shift); }
  void Up(int x, int y, TMouseButton b = TMouseButton::mbLeft, uint32_t shift = 0) { Mouse(ui::TEventKind::MouseUp, x, y, b, shift); }
  void Click(int x, int y, TMouseButton b = TMouseButton::mbLeft, uint32_t shift = 0) {
    Move(x, y, shift);
    Down(x, y, b, shift);
    Up(x, y, b, shift);
  }
  // A click in the middle of a row's first text.
  void ClickRow(int index, TMouseButton b = TMouseButton::mbLeft, uint32_t shift = 0) {
    TTolvexItemText* t = LV->Items[size_t(index)]->TextItems[0];
    Click(t->GetX() + 2, t->GetY() + 2, b, shift);
  }
  void Key(uint16_t key, uint32_t shift = 0) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::KeyDown;
    ev.Key = key;
    ev.Shift = shift;
    Form.HandleEvent(ev);
  }
  void Type(const std::u16string& text) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::Text;
    ev.Text = text;
    Form.HandleEvent(ev);
  }
  std::vector<int> SelectedIndexes() const {
    std::vector<int> out;
    for (TTolvexItem* item : LV->Items)
      if (item->Selected()) out.push_back(item->Index);
    return out;
  }
  // The point of the header strip over a column, `dx` pixels right of its left edge.
  vcl::TPoint HeaderPoint(TTolvexColumn* column, int dx) const {
    return {LV->GetColumnHeaderPositionX(column) + LV->MarginHorizontal - LV->LeftPosition + dx, 4};
  }
};

// ---- column header

// A host that rebuilds the columns from its click handler frees the hot column: neither the next
// frame nor the next pointer move may reach it.
TEST_F(VclFormInput, ColumnsRebuiltByTheClickHandlerAreForgotten) {
  LV->ColumnHeader().SetVisible(true);
  AddRows(2);
  int clicks = 0;
  LV->OnColumnClick = [&](TObject*, TTolvexColumn*) {
    ++clicks;
    LV->ClearColumns();
    LV->AddDefaultColumns();
  };
  const vcl::TPoint p = HeaderPoint(LV->Columns[1], 20);
  Move(p.X, p.Y);
  ASSERT_EQ(LV->HotColumnHeader(), LV->Columns[1]);
  Down(p.X, p.Y);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(LV->HotColumnHeader(), nullptr);
  Frame(16);
  Move(p.X + 10, p.Y);
  Up(p.X + 10, p.Y);
  Frame(16);
  ASSERT_EQ(LV->Columns.size(), 2u);
  Move(p.X, p.Y);  // the header works on with the new columns
  EXPECT_EQ(LV->HotColumnHeader(), LV->Columns[1]);
}


// The second press of a double click is the one the list view swallows, not the user's next click.
TEST_F(VclFormInput, DoubleClickSwallowsItsOwnSecondPressOnly) {
  AddRows();
  int doubles = 0;
  LV->OnDblClick = [&](TObject* sender) {
    ++doubles;
    EXPECT_EQ(sender, LV);
  };
  ClickRow(2);
  Clock.Advance(100);
  ClickRow(2);
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(SelectedIndexes(), std::vector<int>({2}));
  Clock.Advance(1000);
  ClickRow(6);
  EXPECT_EQ(SelectedIndexes(), std::vector<int>({6}));
}

// The list view's pointer and key events are the inherited ones, fired from the display and the
// focused scroll bar.
TEST_F(VclFormInput, PointerAndKeyEventsFireUnderTheirNames) {
  AddRows(3);
  std::vector<std::string> seen;
  LV->OnMouseMove = [&](TObject* s, vcl::TShiftState, int x, int y) {
    EXPECT_EQ(s, LV);
    seen.push_back("move " + std::to_string(x) + "," + std::to_string(y));
  };
  LV->OnMouseDown = [&](TObject* s, TMouseButton b, vcl::TShiftState, int x, int y) {
    EXPECT_EQ(s, LV);
    seen.push_back(std::string(b == TMouseButton::mbRight ? "right " : "down ") + std::to_string(x) + "," + std::to_string(y));
  };
  LV->OnKeyDown = [&](TObject* s, uint16_t& key, vcl::TShiftState) {
    EXPECT_EQ(s, LV->ScrollBarVertical);
    seen.push_back("key " + std::to_string(key));
    if (key == 40) key = 0;  // the host takes Down for itself
  };
  TTolvexItemText* t = LV->Items[1]->TextItems[0];
  Move(t->GetX() + 3, t->GetY() + 4);
  Down(t->GetX() + 3, t->GetY() + 4, TMouseButton::mbRight);
  Up(t->GetX() + 3, t->GetY() + 4, TMouseButton::mbRight);
  Key(40);
  Key(38);
  const std::string at = std::to_string(t->GetX() + 3) + "," + std::to_string(t->GetY() + 4);
  EXPECT_EQ(seen, (std::vector<std::string>{"move " + at, "right " + at, "key 40", "key 38"}));
  EXPECT_EQ(LV->Selected(), LV->Items[0]);  // Down went to the host, Up to the list view
}

// Leaving an editor applies it: a click elsewhere ends a caption edit and a memo edit (whose Enter
// is a line break), and the keys reach the list view again.
TEST_F(VclFormInput, LeavingAnEditorAppliesIt) {
  AddRows(4);
  std::vector<std::u16string> edits, memoEdits;
  LV->OnItemEdit = [&](TObject*, TTolvexItem*, TTolvexItemText*, const String&, const String& after, bool&) {
    edits.push_back(after);
  };
  LV->OnItemEditMultiLine = [&](TObject*, TTolvexItem*, TTolvexItemTextMultiLine*, const String&, const String& after,
                                bool&) { memoEdits.push_back(after); };
  int changes = 0;
  LV->OnItemEditChange = [&](TObject*, TTolvexItem*, TTolvexItemText* text, vcl::TEdit* edit) {
    ++changes;
    EXPECT_EQ(text, LV->EditTolvexItemText);
    EXPECT_EQ(edit, LV->CaptionEdit);
  };
  TTolvexItemText* name = LV->Items[1]->TextItems[0];
  name->AllowEdit = true;
  ClickRow(1, TMouseButton::mbMiddle);
  ASSERT_TRUE(LV->IsEditing());
  ASSERT_EQ(LV->EditTolvexItemText, name);
  Type(u"new");
  EXPECT_EQ(changes, 3);
  ClickRow(3);
  EXPECT_EQ(edits, (std::vector<std::u16string>{u"new"}));
  EXPECT_EQ(name->Text, u"new");
  EXPECT_FALSE(LV->IsEditing());
  EXPECT_EQ(SelectedIndexes(), std::vector<int>({3}));
  Key(38);
  EXPECT_EQ(SelectedIndexes(), std::vector<int>({2}));

  // A memo: Enter breaks the line; a click elsewhere applies both lines.
  auto* item = NewItem({u"m"}, 80);
  TTolvexItemTextMultiLine* memo = item->AddTextMultiLine(u"one");
  memo->AllowEdit = true;
  memo->Position.Y = 20;
  LV->InQueue->Add(item);
  LV->ParseInQueueAll();
  Frame(5000);
  Click(memo->GetX() + 2, memo->GetY() + 2, TMouseButton::mbMiddle);
  ASSERT_TRUE(LV->IsEditing());
  ASSERT_EQ(LV->EditTolvexItemTextMultiLine, memo);
  Type(u"two\rthree");
  ClickRow(0);
  ASSERT_EQ(memoEdits.size(), 1u);
  EXPECT_EQ(memoEdits[0], u"two\r\nthree");
  EXPECT_FALSE(LV->IsEditing());

  // A scroll cancels an edit without applying it, and the keys reach the list view again.
  ClickRow(1, TMouseButton::mbMiddle);
  ASSERT_TRUE(LV->IsEditing());
  Type(u"lost");
  LV->ScrollBarVerticalChange(LV->ScrollBarVertical);
  EXPECT_FALSE(LV->IsEditing());
  EXPECT_EQ(name->Text, u"new");
  Key(40);
  EXPECT_EQ(SelectedIndexes(), std::vector<int>({2}));
}

// The rename box is as tall as a line of the name's font.
TEST_F(VclFormInput, RenameBoxFitsTheFont) {
  // Lines as tall as the font is large, as real fonts are.
  struct TSizedEngine : ui::ITextEngine {
    ui::TTextExtent Measure(const ui::TFontSpec& font, std::u16string_view text) override {
      return {double(text.size()) * font.Size / 2, font.Size * 1.25};
    }
    void Draw(cairo_t*, const ui::TFontSpec&, std::u16string_view, double, double) override {}
  } engine;
  ui::TScopedTextEngine scoped(engine);
  AddRows(2);
  TTolvexItemText* name = LV->Items[0]->TextItems[0];
  name->AllowEdit = true;
  for (int size : {8, 18, 36}) {
    name->Font.Size = size;
    Clock.Advance(1000);  // separate clicks, not a double click
    ClickRow(0, TMouseButton::mbMiddle);
    ASSERT_TRUE(LV->IsEditing());
    const double line = engine.Measure(LV->CaptionEdit->Font.Spec(), u"Qy").Height;
    EXPECT_GE(LV->CaptionEdit->Height(), line + 4) << size;
    EXPECT_LE(LV->CaptionEdit->Height(), line + 8) << size;
    Key(27);
    ASSERT_FALSE(LV->IsEditing());
  }
}

// Type-to-find from keys: typed characters, and the keys of the key table whose condition fails
// (Ctrl+A without multi-selection, the cursor keys without selection) search by their code.
TEST_F(VclFormInput, KeysWhoseRuleDoesNotApplySearch) {
  AddRows(4);
  LV->Items[1]->TextItems[0]->Text = u"apple";
  LV->Items[2]->TextItems[0]->Text = u"(draft)";
  LV->Items[3]->TextItems[0]->Text = u"%done";
  LV->SetFocus();
  LV->AllowMultiSelect = false;
  Key(65, vcl::ssCtrl);
  ASSERT_NE(LV->Selected(), nullptr);
  EXPECT_EQ(LV->Selected()->Index, 1);
  EXPECT_EQ(LV->SelCount(), 1);
  Clock.Advance(2000);
  LV->AllowSelect = false;
  Key(40);  // "(" is 40
  EXPECT_EQ(LV->Selected()->Index, 2);
  Clock.Advance(2000);
  Key(37);  // "%" is 37
  EXPECT_EQ(LV->Selected()->Index, 3);
  Clock.Advance(2000);
  // With multi-selection Ctrl+A selects all and searches nothing.
  LV->AllowMultiSelect = true;
  Key(65, vcl::ssCtrl);
  EXPECT_EQ(LV->SelCount(), 4);
  EXPECT_TRUE(LV->JumpToItemString().empty());
}

TEST_F(VclFormInput, SortWithoutAComparisonRaisesTheRunTimeException) {
  AddRows(3);
  try {
    LV->Sort(false);
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(rtl::ToUtf8(e.Message()), "Error sorting items. No OnItemCompare() event specified.");
  }
  EXPECT_EQ(LV->Items[0]->TextItems[0]->Text, u"r0");
}

// The header's writers draw it again; a plain field change does not until Update.
TEST_F(VclFormInput, HeaderWritersRedraw) {
  LV->ColumnHeader().SetVisible(true);
  AddRows(1);
  auto rightEdge = [&] {
    const gr32::TBitmap32& b = LV->Columns[0]->Layer->Bitmap();
    return b.Pixel(b.Width() - 1, 5);
  };
  auto topEdge = [&] { return LV->Columns[0]->Layer->Bitmap().Pixel(5, 0); };
  LV->ColumnHeader().SetDarkColor(0xFF102030);
  EXPECT_EQ(rightEdge(), 0xFF102030u);
  LV->ColumnHeader().SetBrightColor(0xFF405060);
  EXPECT_EQ(topEdge(), 0xFF405060u);
  LV->ColumnHeader().SetRounded(true);
  EXPECT_EQ(LV->Columns[0]->Layer->Bitmap().Pixel(0, 0), 0u);
  const gr32::TColor32 before = LV->Columns[0]->Layer->Bitmap().Pixel(20, 10);
  LV->ColumnHeader().SetTopColor(0xFFFF0000);
  LV->ColumnHeader().SetBottomColor(0xFFFF0000);
  EXPECT_NE(LV->Columns[0]->Layer->Bitmap().Pixel(20, 10), before);
  EXPECT_EQ(gr32::RedComponent(LV->Columns[0]->Layer->Bitmap().Pixel(40, 12)), 0xFFu);
  vcl::TFont font = LV->ColumnHeader().Font;
  font.Size = 30;
  const int height = LV->Columns[0]->Layer->Bitmap().Height();
  struct TSizedEngine : ui::ITextEngine {
    ui::TTextExtent Measure(const ui::TFontSpec& f, std::u16string_view text) override {
      return {double(text.size()) * f.Size / 2, f.Size * 1.25};
    }
    void Draw(cairo_t*, const ui::TFontSpec&, std::u16string_view, double, double) override {}
  } engine;
  ui::TScopedTextEngine scoped(engine);
  LV->ColumnHeader().SetFont(font);
  EXPECT_GT(LV->Columns[0]->Layer->Bitmap().Height(), height);
}

// While a header is dragged to reorder it, the frames leave it where the pointer put it.
TEST_F(VclFormInput, DraggedHeaderStaysUnderThePointer) {
  LV->ColumnHeader().SetVisible(true);
  AddRows(2);
  Frame(16);
  TTolvexColumn* icon = LV->Columns[0];
  const vcl::TPoint p = HeaderPoint(icon, 30);
  const int left = int(icon->Layer->Location().Left);
  Move(p.X, p.Y);
  Down(p.X, p.Y);
  Move(p.X + 10, p.Y, vcl::ssLeft);
  ASSERT_TRUE(LV->ReOrderingColumns);
  Move(p.X + 40, p.Y, vcl::ssLeft);
  ASSERT_EQ(LV->Columns[0], icon);  // still over itself
  for (int i = 0; i < 3; ++i) {
    Frame(16);
    EXPECT_EQ(int(icon->Layer->Location().Left), left + 40) << i;
    EXPECT_EQ(icon->Layer->Bitmap().MasterAlpha, 200u) << i;
  }
  // A resize of the window lays the header out again and draws every header anew.
  ui::TInputEvent resize;
  resize.Kind = ui::TEventKind::Resize;
  resize.Width = Form.Width() - 30;
  resize.Height = Form.Height();
  Form.HandleEvent(resize);
  Frame(16);
  EXPECT_EQ(int(icon->Layer->Location().Left), left + 40);
  EXPECT_EQ(icon->Layer->Bitmap().MasterAlpha, 200u);
  Up(p.X + 40, p.Y);
  Frame(16);
  EXPECT_EQ(int(icon->Layer->Location().Left), left);
  EXPECT_EQ(icon->Layer->Bitmap().MasterAlpha, 255u);
}

}  // namespace
