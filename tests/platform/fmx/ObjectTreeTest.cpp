/*
 * Checks who frees what in a tree where each object may have an owner and, separately, a parent.
 * The tests build panels under a headless form, delete some of them in different orders, then read
 * the Components and Children lists to see that both links were dropped. The later tests check
 * that the form lets go of a freed control and that the order of Children is the z-order.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/fmx/FMX.StdCtrls.hpp"
#include "tests/platform/fmx/FormTestSupport.hpp"

namespace {

using namespace fmx;

using fmxtest::NewForm;

// Counts destructions.
class TCounted : public TPanel {
public:
  TCounted(TFmxObject* owner, int& counter) : TPanel(owner), FCounter(counter) {}
  // The counter belongs to the test and must outlive the object, so tests declare it before the
  // form.
  ~TCounted() override { ++FCounter; }

private:
  int& FCounter;
};

TEST(ObjectTree, OwnerFreesWhatItOwnsAndParentFreesItsChildren) {
  int freed = 0;
  {
    auto form = NewForm(200, 100);
    auto* a = new TCounted(form.get(), freed);
    a->SetParent(form.get());
    auto* b = new TCounted(a, freed);  // owned and parented by a
    b->SetParent(a);
    auto* c = new TCounted(nullptr, freed);  // no owner, parented by b
    c->SetParent(b);
    // Only a is owned by the form: b belongs to a, and c has no owner.
    EXPECT_EQ(form->Components().size(), 1u);
    EXPECT_EQ(b->Children().size(), 1u);
  }
  // b is both owned and parented by a, yet counts once. c is reached only through its parent b.
  EXPECT_EQ(freed, 3);
}

TEST(ObjectTree, AChildFreedFirstUnlinksFromOwnerAndParent) {
  auto form = NewForm(200, 100);
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  auto* child = new TPanel(form.get());  // owned by the form, parented to the panel
  child->SetParent(panel);
  delete child;
  EXPECT_TRUE(panel->Children().empty());
  // The panel is the one component left, as the child was owned by the form too.
  EXPECT_EQ(form->Components().size(), 1u);
  // Freeing the panel now frees nothing twice (ASan would tell).
  delete panel;
  EXPECT_TRUE(form->Children().empty());
  EXPECT_TRUE(form->Components().empty());
}

TEST(ObjectTree, AParentFreesAChildOwnedElsewhereAndTheOwnerForgetsIt) {
  auto form = NewForm(200, 100);
  auto owner = std::make_unique<TFmxObject>(nullptr);
  auto* parent = new TPanel(form.get());
  parent->SetParent(form.get());
  auto* child = new TPanel(owner.get());
  child->SetParent(parent);
  // The child goes with its parent although another object owns it. Had it stayed in that owner's
  // list, the owner would delete it again at the end of the test.
  delete parent;
  EXPECT_TRUE(owner->Components().empty());
}

TEST(ObjectTree, FreedControlsAreForgottenByTheForm) {
  auto form = NewForm(200, 100);
  auto* edit = new TEdit(form.get());
  edit->SetParent(form.get());
  edit->SetBounds(0, 0, 100, 20);
  edit->SetFocus();
  ui::TInputEvent move;
  move.Kind = ui::TEventKind::MouseMove;
  // The point (5, 5) lies inside the 100 x 20 edit, so the move makes it hovered and the press
  // makes it captured.
  move.X = 5;
  move.Y = 5;
  form->HandleEvent(move);
  ui::TInputEvent down = move;
  down.Kind = ui::TEventKind::MouseDown;
  form->HandleEvent(down);
  EXPECT_EQ(form->Focused(), edit);
  EXPECT_EQ(form->Captured(), edit);
  EXPECT_EQ(form->Hovered(), edit);
  delete edit;
  EXPECT_EQ(form->Focused(), nullptr);
  EXPECT_EQ(form->Captured(), nullptr);
  EXPECT_EQ(form->Hovered(), nullptr);
  ui::TInputEvent up = move;
  up.Kind = ui::TEventKind::MouseUp;
  form->HandleEvent(up);  // nothing left to deliver to
}

TEST(ObjectTree, ZOrderFollowsBringToFrontAndSendToBack) {
  auto form = NewForm(200, 100);
  auto* a = new TPanel(form.get());
  auto* b = new TPanel(form.get());
  auto* c = new TPanel(form.get());
  for (auto* p : {a, b, c}) p->SetParent(form.get());
  a->BringToFront();
  // Children runs from back to front: a, b, c becomes b, c, a.
  EXPECT_EQ(form->Children(), (std::vector<TFmxObject*>{b, c, a}));
  c->SendToBack();
  EXPECT_EQ(form->Children(), (std::vector<TFmxObject*>{c, b, a}));
}

}  // namespace
