// Keyboard use of a form: Tab and Shift+Tab move the focus along the controls, Space and Enter press
// the focused button, and the focused control is drawn so.
#include <gtest/gtest.h>

#include "tests/platform/fmx/FormTestSupport.hpp"

namespace {

using namespace fmxtest;

class FocusKeys : public ::testing::Test {
protected:
  FocusKeys() : Form(NewForm(400, 200)) {
    First = Add<TButton>(*Form, Form.get(), 10, 10, 80, 30);
    First->SetText(u"First");
    First->OnClick = [this](TFmxObject*) { ++Clicks; };
    Box = Add<TCheckBox>(*Form, Form.get(), 100, 10, 120, 20);
    Box->SetText(u"Box");
    Panel = Add<TPanel>(*Form, Form.get(), 10, 50, 300, 100);
    Inner = Add<TButton>(*Form, Panel, 10, 10, 80, 30);
    Hidden = Add<TButton>(*Form, Panel, 100, 10, 80, 30);
    Hidden->SetVisible(false);
    Skipped = Add<TButton>(*Form, Panel, 190, 10, 80, 30);
    Skipped->TabStop = false;
    Edit = Add<TEdit>(*Form, Form.get(), 10, 160, 200, 24);
  }
  std::unique_ptr<TForm> Form;
  TButton *First, *Inner, *Hidden, *Skipped;
  TCheckBox* Box;
  TPanel* Panel;
  TEdit* Edit;
  int Clicks = 0;
};

// The controls in the order they were added, parents before children; hidden controls and those
// that are no tab stop are passed over, and the order goes round at both ends.
TEST_F(FocusKeys, TabAndShiftTabGoAlongTheControlsInOrder) {
  const std::vector<TControl*> order{First, Box, Inner, Edit};
  EXPECT_EQ(Form->TabOrder(), order);
  ASSERT_EQ(Form->Focused(), nullptr);
  for (size_t round = 0; round < 2; ++round)
    for (TControl* expected : order) {
      Key(*Form, vk::Tab, u'\t');
      EXPECT_EQ(Form->Focused(), expected);
    }
  EXPECT_EQ(Edit->Text(), u"") << "Tab types no character";
  for (size_t i = order.size(); i-- > 0;) {
    Key(*Form, vk::Tab, u'\t', ssShift);
    EXPECT_EQ(Form->Focused(), order[(i + order.size() - 1) % order.size()]);
  }
  // A control focused with the pointer is where Tab goes on from.
  Down(*Form, 150, 20);
  Up(*Form, 150, 20);
  ASSERT_EQ(Form->Focused(), Box);
  Key(*Form, vk::Tab);
  EXPECT_EQ(Form->Focused(), Inner);
  // Ctrl+Tab is left to the focused control.
  Key(*Form, vk::Tab, 0, ssCtrl);
  EXPECT_EQ(Form->Focused(), Inner);
}

// Space and Enter press the focused button (its click, no character typed after it); Space checks
// and unchecks a focused box; other keys press nothing.
TEST_F(FocusKeys, SpaceAndEnterPressTheFocusedButton) {
  First->SetFocus();
  Key(*Form, vk::Space, u' ');
  EXPECT_EQ(Clicks, 1);
  Key(*Form, vk::Return, u'\r');
  EXPECT_EQ(Clicks, 2);
  Key(*Form, 'A', u'a');
  Key(*Form, vk::Space, u' ', ssCtrl);
  EXPECT_EQ(Clicks, 2);
  Key(*Form, vk::Tab);
  ASSERT_EQ(Form->Focused(), Box);
  Key(*Form, vk::Space, u' ');
  EXPECT_TRUE(Box->IsChecked());
  Key(*Form, vk::Space, u' ');
  EXPECT_FALSE(Box->IsChecked());
  // Space in an edit is a character.
  Edit->SetFocus();
  Key(*Form, vk::Space, u' ');
  EXPECT_EQ(Edit->Text(), u" ");
  EXPECT_EQ(Clicks, 2);
}

// The focused button and box are drawn with the focus colour, which the others do not show.
TEST_F(FocusKeys, TheFocusedControlIsDrawnSo) {
  constexpr TAlphaColor FocusBlue = 0xFF3399FF;
  auto blueInside = [&](TControl* c) {
    TBitmap shot;
    Form->PaintTo(shot);
    const TPointF at = c->LocalToAbsolute({0, 0});
    int blue = 0;
    for (int y = int(at.Y); y < int(at.Y + c->Height()); ++y)
      for (int x = int(at.X); x < int(at.X + c->Width()); ++x) blue += shot.Pixel(x, y) == FocusBlue;
    return blue;
  };
  EXPECT_EQ(blueInside(First), 0);
  EXPECT_EQ(blueInside(Box), 0);
  First->SetFocus();
  EXPECT_GT(blueInside(First), 100);
  Key(*Form, vk::Tab);
  EXPECT_EQ(blueInside(First), 0);
  EXPECT_GT(blueInside(Box), 100);
}

// A control that keeps Tab out of its children (a list view's display) is passed through: what it
// holds is no tab stop, and a control inside it that got the focus otherwise hands Tab on from its
// place.
TEST_F(FocusKeys, TabStaysOutOfAControlThatKeepsItOut) {
  Panel->TabIntoChildren = false;
  EXPECT_EQ(Form->TabOrder(), (std::vector<TControl*>{First, Box, Edit}));
  Inner->SetFocus();
  ASSERT_EQ(Form->Focused(), Inner);
  Key(*Form, vk::Tab);
  EXPECT_EQ(Form->Focused(), Edit);
  Inner->SetFocus();
  Key(*Form, vk::Tab, 0, ssShift);
  EXPECT_EQ(Form->Focused(), Box);
}

// A control draws over its children with PaintOver, and a focus change alone asks for a frame.
TEST_F(FocusKeys, PaintOverDrawsOverTheChildren) {
  class TMarked : public TPanel {
  public:
    using TPanel::TPanel;
    bool PaintsOver() const override { return true; }
    void PaintOver(TCanvas& canvas) override {
      canvas.Fill.Kind = TBrushKind::Solid;
      canvas.Fill.Color = 0xFF00FF00;
      canvas.FillRect(TRectF(0, 0, 4, 4), 0, 0, AllCorners, 1);
    }
  };
  auto* marked = Add<TMarked>(*Form, Form.get(), 320, 10, 60, 60);
  auto* child = Add<TPanel>(*Form, marked, 0, 0, 60, 60);
  child->Color = 0xFFFF0000;
  TBitmap shot;
  Form->PaintTo(shot);
  EXPECT_EQ(shot.Pixel(321, 11), 0xFF00FF00u);
  EXPECT_EQ(shot.Pixel(340, 40), 0xFFFF0000u);
  Form->PaintNow();
  ASSERT_FALSE(Form->Dirty());
  First->SetFocus();
  EXPECT_TRUE(Form->Dirty());
}

}  // namespace
