// Keyboard use of a VCL form: Tab and Shift+Tab move the focus along the controls, Space and Enter
// press the focused button, Space checks the focused radio button, and the focused control is drawn
// so.
#include <gtest/gtest.h>

#include <cairo.h>

#include <vector>

#include "platform/vcl/Vcl.Forms.hpp"

namespace {

using namespace vcl;

void Key(TForm& form, uint16_t key, TShiftState shift = 0) {
  ui::TInputEvent ev;
  ev.Kind = ui::TEventKind::KeyDown;
  ev.Key = key;
  ev.Shift = shift;
  form.HandleEvent(ev);
}

template <class T>
T* Add(TForm& form, TControl* parent, int x, int y, int w, int h) {
  auto* c = new T(&form);
  c->SetParent(parent);
  c->SetBounds(x, y, w, h);
  return c;
}

class VclFocusKeys : public ::testing::Test {
protected:
  VclFocusKeys() : Form(nullptr, 400, 240) {
    First = Add<TButton>(Form, &Form, 10, 10, 80, 30);
    First->Caption = u"First";
    First->OnClick = [this](TObject*) { ++Clicks; };
    Group = Add<TGroupBox>(Form, &Form, 100, 10, 200, 80);
    A = Add<TRadioButton>(Form, Group, 10, 20, 100, 17);
    A->Caption = u"A";
    B = Add<TRadioButton>(Form, Group, 10, 45, 100, 17);
    B->Caption = u"B";
    A->SetChecked(true);
    B->OnClick = [this](TObject*) { ++BClicks; };
    Panel = Add<TPanel>(Form, &Form, 10, 100, 300, 60);
    Inner = Add<TButton>(Form, Panel, 10, 10, 80, 30);
    Hidden = Add<TButton>(Form, Panel, 100, 10, 80, 30);
    Hidden->SetVisible(false);
    Skipped = Add<TButton>(Form, Panel, 190, 10, 80, 30);
    Skipped->TabStop = false;
    Edit = Add<TEdit>(Form, &Form, 10, 170, 200, 24);
  }
  TForm Form;
  TButton *First, *Inner, *Hidden, *Skipped;
  TGroupBox* Group;
  TRadioButton *A, *B;
  TPanel* Panel;
  TEdit* Edit;
  int Clicks = 0, BClicks = 0;
};

// The controls in the order they were added, parents before children; hidden controls, those that
// take no focus and those that are no tab stop are passed over; the order goes round at both ends.
TEST_F(VclFocusKeys, TabAndShiftTabGoAlongTheControlsInOrder) {
  const std::vector<TControl*> order{First, A, B, Inner, Edit};
  EXPECT_EQ(Form.TabOrder(), order);
  ASSERT_EQ(TControl::FocusedControl(), nullptr);
  for (int round = 0; round < 2; ++round)
    for (TControl* expected : order) {
      Key(Form, 9);
      EXPECT_EQ(TControl::FocusedControl(), expected);
    }
  for (size_t i = order.size(); i-- > 0;) {
    Key(Form, 9, ssShift);
    EXPECT_EQ(TControl::FocusedControl(), order[(i + order.size() - 1) % order.size()]);
  }
  // Ctrl+Tab and Alt+Tab are left to the focused control.
  TControl* before = TControl::FocusedControl();
  Key(Form, 9, ssCtrl);
  Key(Form, 9, ssAlt);
  EXPECT_EQ(TControl::FocusedControl(), before);
  // A control that keeps Tab out of its children is one stop at most: a control inside it that got
  // the focus otherwise (a click) hands Tab on from its place.
  Panel->TabIntoChildren = false;
  EXPECT_EQ(Form.TabOrder(), (std::vector<TControl*>{First, A, B, Edit}));
  Inner->SetFocus();
  Key(Form, 9);
  EXPECT_EQ(TControl::FocusedControl(), Edit);
  Inner->SetFocus();
  Key(Form, 9, ssShift);
  EXPECT_EQ(TControl::FocusedControl(), B);
}

// The KeyPreview handler sees Tab first and may keep it.
TEST_F(VclFocusKeys, KeyPreviewMayKeepTab) {
  Form.KeyPreview = true;
  Form.OnKeyDown = [](TObject*, uint16_t& key, TShiftState) { key = 0; };
  Key(Form, 9);
  EXPECT_EQ(TControl::FocusedControl(), nullptr);
  Form.OnKeyDown = nullptr;
  Key(Form, 9);
  EXPECT_EQ(TControl::FocusedControl(), First);
}

// Space and Enter press the focused button; Space checks the focused radio button (its OnClick once,
// and the one beside it unchecked); other keys and Space with Ctrl press nothing.
TEST_F(VclFocusKeys, SpaceAndEnterPressTheFocusedButtonAndSpaceChecksARadioButton) {
  First->SetFocus();
  Key(Form, 32);
  EXPECT_EQ(Clicks, 1);
  Key(Form, 13);
  EXPECT_EQ(Clicks, 2);
  Key(Form, 65);
  Key(Form, 32, ssCtrl);
  Key(Form, 13, ssAlt);
  EXPECT_EQ(Clicks, 2);
  B->SetFocus();
  Key(Form, 13);
  EXPECT_FALSE(B->Checked());
  Key(Form, 32);
  EXPECT_TRUE(B->Checked());
  EXPECT_FALSE(A->Checked());
  Key(Form, 32);
  EXPECT_EQ(BClicks, 1);
  // Space in an edit goes on as the edit's key.
  std::vector<uint16_t> seen;
  Edit->OnKeyDown = [&](TObject*, uint16_t& key, TShiftState) { seen.push_back(key); };
  Edit->SetFocus();
  Key(Form, 32);
  EXPECT_EQ(seen, std::vector<uint16_t>{32});
  EXPECT_EQ(Clicks, 2);
}

// The focused button and radio button show the focus colour, which no other control shows.
TEST_F(VclFocusKeys, TheFocusedControlIsDrawnSo) {
  auto focusPixels = [&](TControl* c) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, Form.Width(), Form.Height());
    cairo_t* cr = cairo_create(surface);
    Form.PaintTo(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const TPoint at = c->ClientToScreen({0, 0});
    int count = 0;
    for (int y = at.Y; y < at.Y + c->Height(); ++y)
      for (int x = at.X; x < at.X + c->Width(); ++x)
        count += (reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF) == 0x3399FF;
    cairo_surface_destroy(surface);
    return count;
  };
  for (TControl* c : {static_cast<TControl*>(First), static_cast<TControl*>(A), static_cast<TControl*>(B)})
    EXPECT_EQ(focusPixels(c), 0);
  First->SetFocus();
  EXPECT_GT(focusPixels(First), 200);
  EXPECT_EQ(focusPixels(A), 0);
  Key(Form, 9);
  EXPECT_EQ(focusPixels(First), 0);
  EXPECT_GT(focusPixels(A), 100);
  EXPECT_EQ(focusPixels(B), 0);
  // A focus change alone brings a new frame.
  Form.PaintFrame();
  EXPECT_FALSE(Form.NeedsPaint());
  B->SetFocus();
  EXPECT_TRUE(Form.NeedsPaint());
}

}  // namespace
