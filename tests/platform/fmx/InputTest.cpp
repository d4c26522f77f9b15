/*
 * Follows input from the form to its controls: hit testing, hover, capture, clicks, wheel, keys
 * and focus, then what edits, radio buttons, scroll bars and memos make of it. The helpers call
 * the form's HandleEvent directly, so the effects can be checked as soon as a call returns. Most
 * tests share a fixture with a form, a settable clock and a log, and compare the exact order of
 * the logged events. The last tests make their own form, for handlers that free controls and for
 * text settings.
 */
#include <gtest/gtest.h>

#include "platform/ui/Clock.hpp"
#include "tests/platform/fmx/FormTestSupport.hpp"

namespace {

using namespace fmxtest;

// Records the events of watched controls as short strings, in the order they fire. Watch replaces
// the handlers a control had, and the new ones keep a pointer to this log, so the log must stay
// where it is while events are sent.
struct TLog {
  std::vector<std::string> Items;
  void Watch(TControl* c, const std::string& name) {
    c->OnMouseDown = [this, name](TFmxObject*, TMouseButton, TShiftState s, float x, float y) {
      // Positions are local to the control and cut to whole numbers; a trailing "2" marks a press
      // that carries ssDouble.
      Items.push_back(name + ".down(" + std::to_string(int(x)) + "," + std::to_string(int(y)) + ")" +
                      ((s & ssDouble) ? "2" : ""));
    };
    c->OnMouseUp = [this, name](TFmxObject*, TMouseButton, TShiftState, float x, float y) {
      Items.push_back(name + ".up(" + std::to_string(int(x)) + "," + std::to_string(int(y)) + ")");
    };
    c->OnMouseMove = [this, name](TFmxObject*, TShiftState, float x, float y) {
      Items.push_back(name + ".move(" + std::to_string(int(x)) + "," + std::to_string(int(y)) + ")");
    };
    c->OnMouseEnter = [this, name](TFmxObject*) { Items.push_back(name + ".enter"); };
    c->OnMouseLeave = [this, name](TFmxObject*) { Items.push_back(name + ".leave"); };
    c->OnClick = [this, name](TFmxObject*) { Items.push_back(name + ".click"); };
    c->OnDblClick = [this, name](TFmxObject*) { Items.push_back(name + ".dblclick"); };
    c->OnMouseWheel = [this, name](TFmxObject*, TShiftState, int d, bool&) {
      Items.push_back(name + ".wheel(" + std::to_string(d) + ")");
    };
    // One handler sees both halves of a key press: the key code comes with character 0, the
    // character with key code 0.
    c->OnKeyDown = [this, name](TFmxObject*, uint16_t& k, char16_t& ch, TShiftState) {
      Items.push_back(name + ".key(" + std::to_string(k) + "," + std::to_string(int(ch)) + ")");
    };
    c->OnEnter = [this, name](TFmxObject*) { Items.push_back(name + ".focus"); };
    c->OnExit = [this, name](TFmxObject*) { Items.push_back(name + ".exit"); };
  }
  // Empties the log as it returns it, so each check covers just what happened since the previous
  // one.
  std::vector<std::string> Take() { return std::exchange(Items, {}); }
};

using V = std::vector<std::string>;

class Input : public ::testing::Test {
protected:
  // Members are built in this order, so the test clock is in place before the form exists. Double
  // clicks are timed against it, and time passes by explicit steps.
  ui::TScopedTestClock Clock{10000};
  std::unique_ptr<TForm> Form = NewForm(300, 200);
  TLog Log;
};

TEST_F(Input, PointerEventsGoToTheDeepestVisibleHitTestableControl) {
  // In window coordinates outer covers 10..210 by 10..160, inner starts at (30,30), and clipped
  // spans x 200..240, so its part beyond x 210 is cut off.
  auto* outer = Add<TPanel>(*Form, Form.get(), 10, 10, 200, 150);
  auto* inner = Add<TPanel>(*Form, outer, 20, 20, 100, 100);
  auto* layer = Add<TImage>(*Form, inner, 0, 0, 50, 50);
  layer->HitTest = false;  // a drawing layer lets the pointer through
  auto* hidden = Add<TPanel>(*Form, inner, 60, 60, 30, 30);
  hidden->SetVisible(false);
  auto* clipped = Add<TPanel>(*Form, outer, 190, 0, 40, 40);  // sticks out of outer
  outer->SetClipChildren(true);
  EXPECT_EQ(Form->ObjectAtPoint({35, 35}), inner);   // through the layer
  EXPECT_EQ(Form->ObjectAtPoint({95, 95}), inner);   // the hidden child is skipped
  EXPECT_EQ(Form->ObjectAtPoint({15, 15}), outer);
  EXPECT_EQ(Form->ObjectAtPoint({205, 15}), clipped);
  EXPECT_EQ(Form->ObjectAtPoint({215, 15}), Form.get());  // clipped away from outer
  Form->HitTest = false;
  // A form that takes no hits itself yields null where no control lies, instead of the form.
  EXPECT_EQ(Form->ObjectAtPoint({250, 190}), nullptr);
  // The last child is on top.
  auto* over = Add<TPanel>(*Form, outer, 20, 20, 10, 10);
  EXPECT_EQ(Form->ObjectAtPoint({35, 35}), over);
}

TEST_F(Input, HoverEntersAndLeavesAndMovesCarryLocalCoordinates) {
  auto* a = Add<TPanel>(*Form, Form.get(), 0, 0, 100, 100);
  auto* b = Add<TPanel>(*Form, Form.get(), 100, 0, 100, 100);
  // With the form out of hit testing, x 250 lies over nothing, so b is left and no other control
  // is entered.
  Form->HitTest = false;
  Log.Watch(a, "a");
  Log.Watch(b, "b");
  Move(*Form, 10, 10);
  Move(*Form, 120, 30);
  Move(*Form, 250, 30);
  // b starts at x 100, so window x 120 arrives as 20. The old control's leave comes before the new
  // one's enter.
  EXPECT_EQ(Log.Take(), (V{"a.enter", "a.move(10,10)", "a.leave", "b.enter", "b.move(20,30)", "b.leave"}));
  Move(*Form, 50, 50);
  // The pointer leaves the window: the hovered control gets its leave although no move was sent.
  ui::TInputEvent leave;
  leave.Kind = ui::TEventKind::Leave;
  Form->HandleEvent(leave);
  EXPECT_EQ(Log.Take(), (V{"a.enter", "a.move(50,50)", "a.leave"}));
}

TEST_F(Input, APressCapturesThePointerUntilRelease) {
  auto* a = Add<TPanel>(*Form, Form.get(), 50, 50, 100, 100);
  auto* b = Add<TPanel>(*Form, Form.get(), 200, 50, 50, 50);
  Log.Watch(a, "a");
  Log.Watch(b, "b");
  Move(*Form, 60, 60);
  Down(*Form, 60, 60);
  Move(*Form, 210, 60);  // over b, still a's
  Move(*Form, 10, 5);    // left of and above a: negative coordinates
  Up(*Form, 10, 5);      // released outside: no click
  // While captured, a gets every move in its own coordinates: 210 - 50 = 160, and 10 - 50 = -40.
  // Its leave is held back until after the release, and b hears nothing.
  EXPECT_EQ(Log.Take(), (V{"a.enter", "a.move(10,10)", "a.down(10,10)", "a.move(160,10)", "a.move(-40,-45)",
                           "a.up(-40,-45)", "a.leave"}));
}

TEST_F(Input, ClickFollowsMouseUpAndDoubleClickFollowsTheSecondPress) {
  auto* a = Add<TPanel>(*Form, Form.get(), 0, 0, 100, 100);
  Log.Watch(a, "a");
  Move(*Form, 5, 5);
  // Drops the enter and move entries, so the next check starts at the press.
  Log.Take();
  Down(*Form, 5, 5);
  Up(*Form, 5, 5);
  // The second press comes 200 later and one pixel to the side, which is still close enough for a
  // double click.
  Clock.Clock().Step(200);
  Down(*Form, 6, 5);
  Up(*Form, 6, 5);
  // OnDblClick fires on the second press, before its release, and that release brings no second
  // click.
  EXPECT_EQ(Log.Take(), (V{"a.down(5,5)", "a.up(5,5)", "a.click", "a.down(6,5)2", "a.dblclick", "a.up(6,5)"}));
  // Too slow for a double click.
  Clock.Clock().Step(600);
  Down(*Form, 6, 5);
  Up(*Form, 6, 5);
  // Only the time differs here, as the position is the same: after a gap of 501 the press counts
  // as a new single one.
  Clock.Clock().Step(501);
  Down(*Form, 6, 5);
  EXPECT_EQ(Log.Take(), (V{"a.down(6,5)", "a.up(6,5)", "a.click", "a.down(6,5)"}));
}

TEST_F(Input, AWheelEventIsHandledOnceAndNeverBubblesToTheParent) {
  auto* parent = Add<TPanel>(*Form, Form.get(), 0, 0, 200, 200);
  auto* child = Add<TPanel>(*Form, parent, 10, 10, 50, 50);
  Log.Watch(parent, "parent");
  Log.Watch(child, "child");
  // The position alone picks the target; no move or focus is needed first. The logging handler
  // leaves its bool argument untouched, yet the parent still gets nothing. At (100,100) the
  // pointer is outside the child, so there the parent is the target itself.
  Wheel(*Form, 20, 20, 120);
  Wheel(*Form, 100, 100, -240);
  EXPECT_EQ(Log.Take(), (V{"child.wheel(120)", "parent.wheel(-240)"}));
}

TEST_F(Input, KeysGoToTheFocusedControlAsAKeyCodeAndThenAsACharacter) {
  auto* bar = Add<TScrollBar>(*Form, Form.get(), 0, 0, 17, 100);
  bar->CanFocus = true;
  Log.Watch(bar, "bar");
  Key(*Form, 'A', u'a');  // nobody focused: nothing
  bar->SetFocus();
  Key(*Form, 'A', u'a');
  Key(*Form, vk::Down);
  // 'A' is 65 and 'a' is 97. The down arrow types nothing, so it gives a single entry.
  EXPECT_EQ(Log.Take(), (V{"bar.focus", "bar.key(65,0)", "bar.key(0,97)", "bar.key(40,0)"}));
  // A key the control consumes brings no character.
  bar->OnKeyDown = [&](TFmxObject*, uint16_t& k, char16_t& ch, TShiftState) {
    Log.Items.push_back("consume(" + std::to_string(k) + "," + std::to_string(int(ch)) + ")");
    // Setting the key code to 0 marks the key as consumed. Without that, the handler would run
    // again for the character and log consume(0,98).
    k = 0;
  };
  Key(*Form, 'B', u'b');
  EXPECT_EQ(Log.Take(), (V{"consume(66,0)"}));
}

TEST_F(Input, AnEditTypesCharactersAndReportsEveryChange) {
  auto* edit = Add<TEdit>(*Form, Form.get(), 0, 0, 100, 20);
  int changes = 0;
  edit->OnChange = [&](TFmxObject*) { ++changes; };
  edit->SetText(u"Hello");
  EXPECT_EQ(changes, 1);
  edit->SetText(u"Hello");
  EXPECT_EQ(changes, 1);
  edit->SelectAll();
  edit->SetFocus();
  Key(*Form, 'W', u'W');
  Key(*Form, 'O', u'o');
  Key(*Form, vk::Back);
  Key(*Form, vk::Home);
  Key(*Form, vk::Delete);
  Key(*Form, 'X', u'x');
  EXPECT_EQ(edit->Text(), u"x");
  // Setting "Hello" is the first change. W replaces the whole selection as one change, then o,
  // Back, Delete and x add one each; Home only moves the caret, and setting the same text again
  // did not count.
  EXPECT_EQ(changes, 6);
}

TEST_F(Input, OnExitFiresWhenFocusMovesOnAndHidingDropsFocusSilently) {
  auto* e1 = Add<TEdit>(*Form, Form.get(), 0, 0, 100, 20);
  auto* e2 = Add<TEdit>(*Form, Form.get(), 0, 30, 100, 20);
  auto* panel = Add<TPanel>(*Form, Form.get(), 0, 60, 100, 20);  // cannot take the focus
  Log.Watch(e1, "e1");
  Log.Watch(e2, "e2");
  e1->SetFocus();
  e2->SetFocus();
  // A refused request leaves the focus where it was, and e2 gets no exit.
  panel->SetFocus();
  EXPECT_EQ(Form->Focused(), e2);
  Down(*Form, 5, 5);  // a press on a focusable control focuses it
  Up(*Form, 5, 5);
  // The press also enters e1, since no move came before it. The focus changes hands before the
  // mouse-down handler runs, so that handler already finds e1 focused.
  EXPECT_EQ(Log.Take(), (V{"e1.focus", "e1.exit", "e2.focus", "e1.enter", "e2.exit", "e1.focus", "e1.down(5,5)", "e1.up(5,5)",
                           "e1.click"}));
  e1->SetVisible(false);
  EXPECT_EQ(Form->Focused(), nullptr);
  // Hiding e1 logs neither an exit nor a leave, so code that relies on OnExit does not run in this
  // case.
  EXPECT_TRUE(Log.Take().empty());
  // A hidden control cannot take the focus; one in a hidden parent neither.
  e1->SetFocus();
  EXPECT_EQ(Form->Focused(), nullptr);
  auto* box = Add<TPanel>(*Form, Form.get(), 150, 0, 100, 100);
  auto* inner = Add<TEdit>(*Form, box, 0, 0, 50, 20);
  inner->SetFocus();
  EXPECT_EQ(Form->Focused(), inner);
  // Hiding an ancestor drops the focus just as hiding the control itself does.
  box->SetVisible(false);
  EXPECT_EQ(Form->Focused(), nullptr);
}

TEST_F(Input, AnExitHandlerMayMoveTheFocusItself) {
  auto* e1 = Add<TEdit>(*Form, Form.get(), 0, 0, 100, 20);
  auto* e2 = Add<TEdit>(*Form, Form.get(), 0, 30, 100, 20);
  auto* e3 = Add<TEdit>(*Form, Form.get(), 0, 60, 100, 20);
  e1->SetFocus();
  // This runs in the middle of e2's SetFocus. The inner request wins: the outer call must notice
  // that the focus has moved on and not set it to e2 afterwards.
  e1->OnExit = [&](TFmxObject*) { e3->SetFocus(); };
  e2->SetFocus();
  EXPECT_EQ(Form->Focused(), e3);
}

TEST_F(Input, RadioButtonsOfOneGroupExcludeEachOther) {
  auto* g1 = Add<TGroupBox>(*Form, Form.get(), 0, 0, 150, 100);
  auto* a = Add<TRadioButton>(*Form, g1, 5, 20, 100, 19);
  auto* b = Add<TRadioButton>(*Form, g1, 5, 40, 100, 19);
  auto* other = Add<TRadioButton>(*Form, Form.get(), 160, 20, 100, 19);
  a->GroupName = b->GroupName = u"CaptionAnimation";
  other->GroupName = u"DetailsTextAnimation";
  a->SetIsChecked(true);
  other->SetIsChecked(true);
  // The point is (5,5) inside b. Pressing it must uncheck a, while other keeps its state because
  // its group name differs.
  Down(*Form, 10, 45);
  Up(*Form, 10, 45);
  EXPECT_FALSE(a->IsChecked());
  EXPECT_TRUE(b->IsChecked());
  EXPECT_TRUE(other->IsChecked());
}

TEST_F(Input, ScrollBarReportsOnlyRealChangesAndKeepsItsRange) {
  auto* bar = Add<TScrollBar>(*Form, Form.get(), 0, 0, 17, 100);
  bar->SetOrientation(TOrientation::Vertical);
  int changes = 0;
  bar->OnChange = [&](TFmxObject*) { ++changes; };
  bar->SetMax(500);
  bar->SetViewportSize(100);
  bar->SetValue(0);
  // Setting up the range and setting the value it already has are not changes.
  EXPECT_EQ(changes, 0);
  bar->SetValue(450);
  bar->SetValue(450);
  EXPECT_EQ(changes, 1);
  bar->SetValue(-20);
  EXPECT_EQ(bar->Value(), 0);
  bar->SetValue(900);
  EXPECT_EQ(bar->Value(), 500);  // the bar keeps Min .. Max; the view clamps to Max - ViewportSize itself
  bar->SetMax(300);              // a smaller range pulls the value in, and that is a change
  EXPECT_EQ(bar->Value(), 300);
  // The four changes are to 450, 0, 500 and 300. A value out of range is clamped first, and the
  // clamped result is what gets compared and reported.
  EXPECT_EQ(changes, 4);
}

}  // namespace

namespace {

using namespace fmxtest;

// The form picks a target and then calls handlers that may free it, so it has to check that the
// target still exists before going on. Running through without touching freed memory is the main
// point; the null checks show that the handlers really ran.
TEST(InputSafety, HandlersThatFreeControlsDoNotLeaveDanglingTargets) {
  auto form = NewForm(300, 100);
  auto* a = Add<TPanel>(*form, form.get(), 0, 0, 100, 100);
  auto* b = Add<TEdit>(*form, form.get(), 100, 0, 100, 20);
  auto* c = Add<TEdit>(*form, form.get(), 200, 0, 100, 20);
  // Leaving a frees b, the control the pointer moves onto.
  a->OnMouseLeave = [&](TFmxObject*) { delete b; b = nullptr; };
  // Puts the hover on a first, as otherwise the next move would have no leave to fire.
  Move(*form, 10, 10);
  Move(*form, 110, 10);
  EXPECT_EQ(b, nullptr);
  // Focus leaving c frees the control being pressed.
  auto* d = Add<TEdit>(*form, form.get(), 100, 40, 100, 20);
  c->SetFocus();
  c->OnExit = [&](TFmxObject*) { delete d; d = nullptr; };
  // The press hits d and moves the focus to it, which runs c's exit handler and frees d before the
  // press is delivered.
  Down(*form, 110, 45);
  Up(*form, 110, 45);
  EXPECT_EQ(d, nullptr);
  // After the release no pointer to the freed control may remain as the capture.
  EXPECT_EQ(form->Captured(), nullptr);
}

}  // namespace

namespace {

using namespace fmxtest;

TEST(TextSettings, AnEditorUsesItsOwnFontOnlyWhereTheStyleNoLongerDecides) {
  auto form = NewForm(300, 100);
  // The memo is handled as a TEdit, so both kinds go through the same checks.
  for (TEdit* e : {static_cast<TEdit*>(Add<TEdit>(*form, form.get(), 0, 0, 100, 20)),
                   static_cast<TEdit*>(Add<TMemo>(*form, form.get(), 0, 30, 100, 60))}) {
    ITextSettings* ts = dynamic_cast<ITextSettings*>(e);
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->StyledSettings(), AllStyledSettings);
    ts->TextFont().Family = u"DejaVu Serif";
    ts->TextFont().Size = 18;
    ts->TextFontColor() = 0xFF555555;
    ts->TextHorzAlign() = TTextAlign::Trailing;
    EXPECT_EQ(e->EffectiveFont().Size, 12);  // the style still decides
    EXPECT_EQ(e->EffectiveFontColor(), TAlphaColors::Black);
    // Clears one bit, so just the size comes from the editor's own font; the family still comes
    // from the style.
    ts->SetStyledSettings(ts->StyledSettings() & ~ssSize);
    EXPECT_EQ(e->EffectiveFont().Size, 18);
    EXPECT_EQ(e->EffectiveFont().Family, u"Segoe UI");
    // With no bits left, the family, colour and alignment set above take effect as well.
    ts->SetStyledSettings(0);
    EXPECT_EQ(e->EffectiveFont().Family, u"DejaVu Serif");
    EXPECT_EQ(e->EffectiveFontColor(), 0xFF555555u);
    EXPECT_EQ(e->EffectiveTextAlign(), TTextAlign::Trailing);
  }
}

TEST(TextSettings, MemoEnterStartsANewLineAndLinesSplitTheText) {
  auto form = NewForm(300, 100);
  auto* memo = Add<TMemo>(*form, form.get(), 0, 0, 200, 80);
  memo->SetText(u"First line");
  // Puts the caret at the end, so that the new line is added after the text.
  memo->SetSelStart(int(memo->Text().size()));
  memo->SetFocus();
  // No character is sent along, so the line break comes from the key code alone.
  Key(*form, vk::Return);
  Key(*form, 'S', u'S');
  EXPECT_EQ(memo->Text(), u"First line\r\nS");
  EXPECT_EQ(memo->Lines().Count(), 2);
  Key(*form, vk::Back);
  // The break is stored as two characters, \r\n; removing just one would leave a stray \r in the
  // text.
  Key(*form, vk::Back);  // removes the line break as one
  EXPECT_EQ(memo->Text(), u"First line");
  // Escape and Enter reach the memo's key handler first.
  std::vector<uint16_t> keys;
  memo->OnKeyDown = [&](TFmxObject*, uint16_t& k, char16_t&, TShiftState) {
    keys.push_back(k);
    // Consuming Enter keeps the memo from adding a line. Escape is passed on and leaves the text
    // as it is.
    if (k == vk::Return) k = 0;
  };
  Key(*form, vk::Escape);
  Key(*form, vk::Return);
  EXPECT_EQ(keys, (std::vector<uint16_t>{vk::Escape, vk::Return}));
  EXPECT_EQ(memo->Text(), u"First line");
}

}  // namespace
