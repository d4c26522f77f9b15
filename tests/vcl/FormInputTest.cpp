// The VCL list view driven the way a user's input reaches it: every press, move, key and typed
// character goes through the form's HandleEvent, never to a handler of the list view directly.
#include <cairo.h>

#include <cstring>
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

// ---- the vertical scroll bar and the name editor

// The vertical scroll bar takes the pointer: a press on the track below or above the thumb scrolls by
// a page, and the thumb dragged along the bar carries the view with it until the button is released.
TEST_F(VclFormInput, TheScrollBarTrackAndThumbFollowThePointer) {
  AddRows(40);  // 1600 pixels of rows in a 600-pixel display
  vcl::TScrollBar* bar = LV->ScrollBarVertical;
  ASSERT_GT(bar->Width(), 0);
  const int page = bar->PageSize();
  ASSERT_GT(page, 0);
  // Pointer events at a point of the bar, through the form.
  auto onBar = [&](ui::TEventKind kind, int y, uint32_t shift = 0) {
    const vcl::TPoint p = LV->Display->ScreenToClient(bar->ClientToScreen({bar->Width() / 2, y}));
    Mouse(kind, p.X, p.Y, TMouseButton::mbLeft, shift);
  };
  auto press = [&](int y) {
    Clock.Advance(1000);  // separate presses, not double clicks
    onBar(ui::TEventKind::MouseDown, y);
    onBar(ui::TEventKind::MouseUp, y);
  };
  ASSERT_EQ(bar->Thumb().Start, 0);
  press(bar->Height() - 5);  // below the thumb
  EXPECT_EQ(bar->Position(), page);
  EXPECT_EQ(LV->TopPosition, page);
  press(2);  // above it
  EXPECT_EQ(bar->Position(), 0);
  EXPECT_EQ(LV->TopPosition, 0);

  // The thumb, taken at its middle and moved by a quarter of the free track.
  Clock.Advance(1000);
  const auto thumb = bar->Thumb();
  const double free = bar->Height() - thumb.Length;
  const int grab = int(thumb.Start + thumb.Length / 2);
  onBar(ui::TEventKind::MouseDown, grab);
  EXPECT_EQ(bar->Position(), 0);
  const int maxPosition = bar->Max() - page;
  const int quarter = int(free / 4);
  onBar(ui::TEventKind::MouseMove, grab + quarter, vcl::ssLeft);
  EXPECT_NEAR(bar->Position(), double(quarter) / free * (bar->Max() - bar->PageSize() + 1), 2.0);
  EXPECT_EQ(LV->TopPosition, bar->Position());
  // Past the end the view stops at its last row.
  onBar(ui::TEventKind::MouseMove, bar->Height() + 50, vcl::ssLeft);
  EXPECT_EQ(LV->TopPosition, maxPosition);
  // Back up above the start: the first row.
  onBar(ui::TEventKind::MouseMove, -40, vcl::ssLeft);
  EXPECT_EQ(bar->Position(), 0);
  onBar(ui::TEventKind::MouseMove, grab + quarter, vcl::ssLeft);
  const int kept = bar->Position();
  EXPECT_GT(kept, 0);
  onBar(ui::TEventKind::MouseUp, grab + quarter);
  // Released: moving the pointer over the bar scrolls no more.
  onBar(ui::TEventKind::MouseMove, 5);
  EXPECT_EQ(bar->Position(), kept);
  EXPECT_EQ(LV->TopPosition, kept);
}

// The name editor (a middle click) has a caret: End, Home and the arrow keys move it, Shift extends
// the selection, typing goes in at the caret, Delete and Backspace take the character beside it, and
// the caret is drawn where typing goes. The multi-line editor moves between its lines.
TEST_F(VclFormInput, TheNameEditorsCaretMovesWithHomeEndAndTheArrows) {
  AddRows(4);
  TTolvexItemText* name = LV->Items[1]->TextItems[0];
  name->AllowEdit = true;
  ClickRow(1, TMouseButton::mbMiddle);
  ASSERT_TRUE(LV->IsEditing());
  vcl::TEdit* edit = LV->CaptionEdit;
  ASSERT_EQ(edit->Text(), u"r1");
  // Whether the editor paints its caret at the boundary before character `at` (the fixed text engine
  // leaves those columns blank around its glyph boxes).
  auto caretDrawnAt = [&](int at) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, edit->Width(), edit->Height());
    cairo_t* cr = cairo_create(surface);
    vcl::TForm::PaintControl(edit, cr, 0, 0);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const auto* row = cairo_image_surface_get_data(surface) + 10 * cairo_image_surface_get_stride(surface);
    uint32_t ink, paper;
    std::memcpy(&ink, row + 4 * (2 + 8 * at), 4);
    std::memcpy(&paper, row + 4 * (edit->Width() - 3), 4);
    cairo_surface_destroy(surface);
    return ink != paper;
  };
  const struct {
    std::vector<uint16_t> Keys;
    uint32_t Shift;
    std::u16string Typed, Text;
    int Caret;
  } steps[] = {
      {{35}, 0, u"x", u"r1x", 3},                 // End
      {{36}, 0, u"a", u"ar1x", 1},                // Home
      {{39}, 0, u"b", u"arb1x", 3},               // Right
      {{37, 37}, 0, u"c", u"acrb1x", 2},          // Left twice
      {{35}, vcl::ssShift, u"z", u"acz", 3},      // Shift+End selects to the end; typing replaces it
      {{37, 37}, vcl::ssShift, u"", u"acz", 1},   // Shift+Left twice selects "cz"
      {{37}, 0, u"", u"acz", 1},                  // Left collapses the selection to its start
      {{46}, 0, u"", u"az", 1},                   // Delete takes the character after the caret
      {{36, 8}, 0, u"", u"az", 0},                // Backspace at the start takes nothing
      {{39, 8}, 0, u"q", u"qz", 1},               // Backspace takes the character before it
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(rtl::ToUtf8(step.Text));
    for (uint16_t key : step.Keys) Key(key, step.Shift);
    if (!step.Typed.empty()) Type(step.Typed);
    ASSERT_TRUE(LV->IsEditing());
    EXPECT_EQ(edit->Text(), step.Text);
    EXPECT_EQ(edit->CaretPosition(), step.Caret);
    if (edit->SelLength == 0) {
      EXPECT_TRUE(caretDrawnAt(step.Caret));
      EXPECT_FALSE(caretDrawnAt(step.Caret == 0 ? 1 : 0));
    }
  }
  Key(13);
  EXPECT_FALSE(LV->IsEditing());
  EXPECT_EQ(name->Text, u"qz");

  // The memo (its text ends with a line break): End and Up and Down keep to their lines, Home goes to
  // the line's start, Left steps over a line break at once.
  std::vector<std::u16string> memoEdits;
  LV->OnItemEditMultiLine = [&](TObject*, TTolvexItem*, TTolvexItemTextMultiLine*, const String&, const String& after,
                                bool&) { memoEdits.push_back(after); };
  auto* item = NewItem({u"m"}, 80);
  TTolvexItemTextMultiLine* memo = item->AddTextMultiLine(u"one\r\ntwo");
  memo->AllowEdit = true;
  memo->Position.Y = 20;
  LV->InQueue->Add(item);
  LV->ParseInQueueAll();
  Frame(5000);
  Clock.Advance(1000);
  Click(memo->GetX() + 2, memo->GetY() + 2, TMouseButton::mbMiddle);
  ASSERT_EQ(LV->EditTolvexItemTextMultiLine, memo);
  ASSERT_EQ(LV->MultiLineEditMemo->Text(), u"one\r\ntwo\r\n");
  Key(38);  // Up from the empty last line, where the selection ended: the start of "two"
  Key(35);  // End: the end of "two"
  Key(38);  // Up: the end of "one"
  Type(u"!");
  Key(40);  // Down: the end of the shorter "two"
  Type(u"?");
  Key(36);  // Home: the start of "two?"
  Type(u"x");
  Key(37);
  Key(37);  // two steps left: to the line's start, then over the line break
  Type(u"\r");
  Clock.Advance(1000);
  ClickRow(0);
  ASSERT_EQ(memoEdits.size(), 1u);
  EXPECT_EQ(memoEdits[0], u"one!\r\n\r\nxtwo?\r\n");
}


// ---- page keys

struct VclPageCase {
  const char* Name;
  bool Header;
  int FormHeight;
};

class VclPageKeys : public VclFormInput, public ::testing::WithParamInterface<VclPageCase> {
protected:
  // Presses `key` through the form until `done` holds (at most 30 times), with the view at rest
  // after each press; answers the view's top before the first press and after each one.
  template <class Done>
  std::vector<int> PressUntil(uint16_t key, Done done) {
    std::vector<int> tops{LV->TopPosition};
    for (int k = 0; k < 30 && !done(); ++k) {
      Key(key);
      for (int t = 0; t < 1000; t += 15) Frame(15);
      tops.push_back(LV->TopPosition);
    }
    return tops;
  }
};

// Page Down from the top walks to the last row and Page Up back to the first, each press moving the
// view about one view, or less where it comes to the end of the scroll range. Page Up once moved
// two views; Page Down jumped to the last row when the view's bottom edge fell into the spacing
// between two rows, and selected a wholly shown row at the view's bottom again and again without
// moving.
TEST_P(VclPageKeys, EachPressMovesAboutOneView) {
  const VclPageCase& c = GetParam();
  const int rows = 60;
  ResizeForm(1000, c.FormHeight);
  LV->ColumnHeader().SetVisible(c.Header);
  AddRows(rows);
  ClickRow(0);
  Key(36);
  for (int t = 0; t < 1000; t += 15) Frame(15);
  ASSERT_EQ(LV->TopPosition, 0) << c.Name;
  const int H = LV->Display->Height(), Hh = LV->GetColumnHeaderHeight();
  // A press moves the view more than half of it, at most all of it, the header's strip and the
  // spacing under a row (8); less only where it comes to the end (`end`).
  const auto pageMove = [&](int from, int to, int end) {
    return std::abs(to - from) <= H + Hh + 8 && (std::abs(to - from) > H / 2 || to == end);
  };

  const std::vector<int> down = PressUntil(34, [&] { return SelectedIndexes() == std::vector<int>{rows - 1}; });
  ASSERT_EQ(SelectedIndexes(), std::vector<int>{rows - 1}) << c.Name << ": Page Down stuck at " << LV->TopPosition;
  ASSERT_GT(down.back(), H) << c.Name;
  for (size_t k = 1; k < down.size(); ++k)
    EXPECT_TRUE(pageMove(down[k - 1], down[k], down.back()))
        << c.Name << " Page Down " << k << ": " << down[k - 1] << " to " << down[k];

  const std::vector<int> up = PressUntil(33, [&] { return SelectedIndexes() == std::vector<int>{0}; });
  ASSERT_EQ(SelectedIndexes(), std::vector<int>{0}) << c.Name;
  EXPECT_EQ(up.back(), 0) << c.Name;
  for (size_t k = 1; k < up.size(); ++k)
    EXPECT_TRUE(pageMove(up[k - 1], up[k], 0)) << c.Name << " Page Up " << k << ": " << up[k - 1] << " to " << up[k];
}

INSTANTIATE_TEST_SUITE_P(Table, VclPageKeys,
                         ::testing::Values(VclPageCase{"header, bottom edge in the spacing", true, 420},
                                           VclPageCase{"no header, bottom edge in the spacing", false, 400},
                                           VclPageCase{"header, bottom row wholly shown", true, 450},
                                           VclPageCase{"no header, bottom row wholly shown", false, 430},
                                           VclPageCase{"header, bottom row in part", true, 440},
                                           VclPageCase{"no header, bottom row in part", false, 420},
                                           VclPageCase{"header, bottom row in part, taller", true, 530}),
                         [](const auto& info) { return testsupport::TestName(info.param.Name); });

}  // namespace
