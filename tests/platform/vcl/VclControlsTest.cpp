/*
 * Exercises VCL controls on forms with a headless backend: layout, ownership, scrolling, timers,
 * input, drag and drop, bitmaps and repainting. Most tests build controls owned by a form on the
 * stack, which frees them, then pass in made-up events and read back control state, logs filled by
 * event handlers, or the count of presented frames. Time in the timer tests moves only when the
 * test clock is advanced. The focused control and the drag manager are reached without a form, so
 * they are state that one test could leave behind for the next.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ui/Clock.hpp"
#include "platform/vcl/Vcl.Forms.hpp"

namespace {

using namespace vcl;

TEST(VclAlign, BottomRightAndClientShareTheParent) {
  TForm form(nullptr, 300, 200);
  auto* bottom = new TPanel(&form);
  bottom->SetParent(&form);
  bottom->SetHeight(17);
  bottom->SetAlign(TAlign::alBottom);
  auto* right = new TScrollBar(&form);
  right->SetParent(&form);
  right->SetKind(TScrollBarKind::sbVertical);
  right->SetWidth(17);
  right->SetAlign(TAlign::alRight);
  auto* client = new TPanel(&form);
  client->SetParent(&form);
  client->SetAlign(TAlign::alClient);
  // The bottom panel takes the full width, so its top is 200 - 17 = 183. The scroll bar gets the
  // height left above it, and the client the remaining 300 - 17 = 283 by 183.
  EXPECT_EQ(bottom->BoundsRect().Top, 183);
  EXPECT_EQ(bottom->Width(), 300);
  EXPECT_EQ(right->Left(), 283);
  EXPECT_EQ(right->Height(), 183);
  EXPECT_EQ(client->Width(), 283);
  EXPECT_EQ(client->Height(), 183);
  // A hidden or zero-sized aligned control gives its room to the client.
  right->SetWidth(0);
  bottom->SetHeight(0);
  EXPECT_EQ(client->Width(), 300);
  EXPECT_EQ(client->Height(), 200);
}

TEST(VclComponent, OwnerFreesWhatItOwnsAndControlsLeaveTheirParent) {
  auto* owner = new TPanel(nullptr);
  auto* child = new TPanel(owner);
  child->SetParent(owner);
  // Owner and parent differ here: `child` owns this panel, but it is shown in `owner`. Deleting
  // `child` must therefore take two controls out of `owner`'s list, though only one was its
  // component.
  auto* other = new TPanel(child);
  other->SetParent(owner);
  EXPECT_EQ(owner->Controls().size(), 2u);
  delete child;  // frees `other` too
  EXPECT_TRUE(owner->Controls().empty());
  EXPECT_EQ(owner->ComponentCount(), 0);
  delete owner;
}

TEST(VclScrollBar, PositionStaysInRangeAndReportsChanges) {
  TScrollBar bar(nullptr);
  int changes = 0;
  bar.OnChange = [&](TObject*) { ++changes; };
  bar.SetMax(1000);
  bar.SetPageSize(300);
  // The page must fit inside the range, so the highest position is 1000 - 300 + 1 = 701; 900 and
  // 5000 are cut to that, and -5 is raised to 0.
  const struct {
    int Set, Expected;
  } cases[] = {{100, 100}, {-5, 0}, {900, 701}, {701, 701}, {5000, 701}};
  int expectedChanges = 0, last = 0;
  for (const auto& c : cases) {
    bar.SetPosition(c.Set);
    EXPECT_EQ(bar.Position(), c.Expected) << c.Set;
    // A change counts only if the position after clamping differs from the last one. The five
    // calls give 100, 0, 701, 701, 701, so three changes.
    if (c.Expected != last) ++expectedChanges;
    last = c.Expected;
  }
  EXPECT_EQ(changes, expectedChanges);
  // A page larger than the range is refused.
  EXPECT_THROW(bar.SetPageSize(2000), rtl::EInvalidOperation);
  // The maximum may not drop below the page size of 300 either, and the refused call leaves the
  // old value in place.
  EXPECT_THROW(bar.SetMax(100), rtl::EInvalidOperation);
  EXPECT_EQ(bar.Max(), 1000);
}

TEST(VclTimer, FiresOnTheTestClock) {
  ui::TScopedTestClock clock;
  TTimer timer(nullptr);
  timer.SetInterval(15);
  int fired = 0;
  timer.OnTimer = [&](TObject*) { ++fired; };
  // Six whole intervals fit into the step, 6 * 15 = 90, and the timer fires for each of them, not
  // once for the whole step.
  clock.Advance(100);
  EXPECT_EQ(fired, 6);
  timer.SetEnabled(false);
  clock.Advance(100);
  EXPECT_EQ(fired, 6);
}

TEST(VclForm, PressCapturesClickAndWheelReachControls) {
  ui::TScopedTestClock clock;
  TForm form(nullptr, 200, 100);
  auto* a = new TPanel(&form);
  a->SetParent(&form);
  a->SetBounds(0, 0, 100, 100);
  auto* b = new TPanel(&form);
  b->SetParent(&form);
  b->SetBounds(100, 0, 100, 100);
  int clicks = 0, moves = 0, wheel = 0;
  TPoint last;
  a->OnClick = [&](TObject*) { ++clicks; };
  a->OnMouseMove = [&](TObject*, TShiftState, int x, int y) {
    ++moves;
    last = {x, y};
  };
  b->OnMouseWheel = [&](TObject*, TShiftState, int d, TPoint, bool& h) {
    wheel += d;
    h = true;
  };
  auto send = [&](ui::TEventKind k, double x, double y, int delta = 0) {
    ui::TInputEvent ev;
    ev.Kind = k;
    ev.X = x;
    ev.Y = y;
    ev.WheelDelta = delta;
    form.HandleEvent(ev);
  };
  send(ui::TEventKind::MouseDown, 10, 10);
  send(ui::TEventKind::MouseMove, 150, 20);  // captured by a
  EXPECT_EQ(moves, 1);
  // While captured, the mouse position is still given relative to `a`, so x may lie beyond its
  // width of 100.
  EXPECT_EQ(last, (TPoint{150, 20}));
  send(ui::TEventKind::MouseUp, 150, 20);  // released outside: no click
  EXPECT_EQ(clicks, 0);
  send(ui::TEventKind::MouseDown, 10, 10);
  send(ui::TEventKind::MouseUp, 12, 10);
  EXPECT_EQ(clicks, 1);
  // The point lies in `b`, which gets the wheel although `a` took the last press.
  send(ui::TEventKind::Wheel, 150, 50, -120);
  EXPECT_EQ(wheel, -120);
  form.PaintFrame();
  // None of the events above presented a frame by itself; the only one comes from the explicit
  // PaintFrame.
  EXPECT_EQ(static_cast<ui::THeadlessBackend&>(form.Backend()).PresentCount(), 1);
}

TEST(VclDrag, DropsOnTheAcceptingTargetAndTellsTheSource) {
  TForm form(nullptr, 200, 100);
  auto* source = new TPanel(&form);
  source->SetParent(&form);
  source->SetBounds(0, 0, 100, 100);
  auto* target = new TPanel(&form);
  target->SetParent(&form);
  target->SetBounds(100, 0, 100, 100);
  std::vector<std::string> log;
  target->OnDragOver = [&](TObject*, TObject* src, int, int, TDragState st, bool& accept) {
    // The handler gets the dragged control itself as the source here, as no OnStartDrag puts a
    // drag object in its place.
    accept = src == source;
    log.push_back(st == TDragState::dsDragEnter ? "enter" : st == TDragState::dsDragMove ? "move" : "leave");
  };
  target->OnDragDrop = [&](TObject*, TObject*, int x, int y) { log.push_back("drop " + std::to_string(x) + "," + std::to_string(y)); };
  source->OnEndDrag = [&](TObject*, TObject* t, int, int) { log.push_back(t == target ? "end on target" : "end nowhere"); };
  // The drag starts at once, without waiting for the mouse to move, so Dragging() holds before any
  // event is sent.
  source->BeginDrag(true);
  EXPECT_TRUE(source->Dragging());
  auto send = [&](ui::TEventKind k, double x, double y) {
    ui::TInputEvent ev;
    ev.Kind = k;
    ev.X = x;
    ev.Y = y;
    form.HandleEvent(ev);
  };
  send(ui::TEventKind::MouseMove, 150, 10);
  send(ui::TEventKind::MouseMove, 160, 10);
  send(ui::TEventKind::MouseUp, 160, 20);
  // The drop point is relative to the target: 160 - 100 = 60. The source hears of the end after
  // the target has handled the drop, and no "leave" comes before a successful drop.
  EXPECT_EQ(log, (std::vector<std::string>{"enter", "move", "move", "drop 60,20", "end on target"}));
  EXPECT_FALSE(DragManager().Active());
}

// Hands one event straight to the form, past the message loop. The position is in the form's
// coordinates; key tests pass 0, 0 for it.
void Send(TForm& form, ui::TEventKind k, double x, double y, uint16_t key = 0) {
  ui::TInputEvent ev;
  ev.Kind = k;
  ev.X = x;
  ev.Y = y;
  ev.Key = key;
  form.HandleEvent(ev);
}

TEST(VclAnchors, ControlsFollowTheEdgesTheyAreAnchoredTo) {
  TForm form(nullptr, 300, 200);
  struct Case {
    TAnchors anchors;
    TRect after;  // after the form grows by (100, 50)
  };
  // Each panel starts as (10, 20, 60, 50). Anchored to one side of an axis, it keeps its size and
  // follows that edge: bottom alone moves 20..50 to 70..100. Anchored to both sides it stretches:
  // left and right give 10..160.
  const Case cases[] = {
      {akLeft | akTop, {10, 20, 60, 50}},
      {akLeft | akBottom, {10, 70, 60, 100}},
      {akLeft | akRight | akBottom, {10, 70, 160, 100}},
      {akLeft | akTop | akRight | akBottom, {10, 20, 160, 100}},
      {akRight | akTop, {110, 20, 160, 50}},
  };
  std::vector<TPanel*> panels;
  for (const Case& c : cases) {
    auto* p = new TPanel(&form);
    p->SetParent(&form);
    p->SetBounds(10, 20, 50, 30);
    p->Anchors = c.anchors;
    panels.push_back(p);
  }
  // The panels must have their bounds and anchors before this call, as the distances to keep are
  // those in the 300 by 200 form.
  form.SetBounds(0, 0, 400, 250);
  for (size_t i = 0; i < panels.size(); ++i) {
    const TRect r = panels[i]->BoundsRect();
    const TRect& want = cases[i].after;
    EXPECT_EQ(r.Left, want.Left) << i;
    EXPECT_EQ(r.Top, want.Top) << i;
    EXPECT_EQ(r.Right, want.Right) << i;
    EXPECT_EQ(r.Bottom, want.Bottom) << i;
  }
}

TEST(VclRadioButton, OneCheckedPerParentAndClickOnlyOnChange) {
  TForm form(nullptr, 300, 200);
  auto* group1 = new TGroupBox(&form);
  group1->SetParent(&form);
  group1->SetBounds(0, 0, 150, 100);
  auto* group2 = new TGroupBox(&form);
  group2->SetParent(&form);
  group2->SetBounds(150, 0, 150, 100);
  std::vector<TRadioButton*> radios;
  int clicks = 0;
  for (int i = 0; i < 4; ++i) {
    auto* r = new TRadioButton(&form);
    r->SetParent(i < 2 ? group1 : group2);
    // The buttons lie at y = 10 and y = 40 in each group, so the clicks below at (20, 45) hit the
    // second one, which covers 40 to 57.
    r->SetBounds(10, 10 + (i % 2) * 30, 100, 17);
    r->OnClick = [&](TObject*) { ++clicks; };
    radios.push_back(r);
  }
  radios[0]->SetChecked(true);
  radios[2]->SetChecked(true);
  // Checking a button from code runs its OnClick too, just as a mouse click does.
  EXPECT_EQ(clicks, 2);
  // A click on the second button of the first group moves the check there only.
  Send(form, ui::TEventKind::MouseDown, 20, 45);
  Send(form, ui::TEventKind::MouseUp, 20, 45);
  // The button that loses its mark runs no OnClick, so the count below grows by one and not by
  // two.
  EXPECT_FALSE(radios[0]->Checked());
  EXPECT_TRUE(radios[1]->Checked());
  EXPECT_TRUE(radios[2]->Checked());
  EXPECT_EQ(clicks, 3);
  // Clicking it again changes nothing.
  Send(form, ui::TEventKind::MouseDown, 20, 45);
  Send(form, ui::TEventKind::MouseUp, 20, 45);
  EXPECT_EQ(clicks, 3);
}

TEST(VclForm, KeyPreviewSeesKeysFirstAndCanSwallowThem) {
  TForm form(nullptr, 200, 100);
  auto* edit = new TEdit(&form);
  edit->SetParent(&form);
  edit->SetFocus();
  std::vector<std::string> log;
  edit->OnKeyDown = [&](TObject*, uint16_t& key, TShiftState) { log.push_back("edit " + std::to_string(key)); };
  form.OnKeyDown = [&](TObject*, uint16_t& key, TShiftState) {
    log.push_back("form " + std::to_string(key));
    // The key is passed by reference, and setting it to 0 ends its journey: the log below has
    // "form 8" but no "edit 8".
    if (key == 8) key = 0;
  };
  Send(form, ui::TEventKind::KeyDown, 0, 0, 65);
  EXPECT_EQ(log, (std::vector<std::string>{"edit 65"}));  // without KeyPreview the form is not asked
  log.clear();
  form.KeyPreview = true;
  Send(form, ui::TEventKind::KeyDown, 0, 0, 65);
  Send(form, ui::TEventKind::KeyDown, 0, 0, 8);
  EXPECT_EQ(log, (std::vector<std::string>{"form 65", "edit 65", "form 8"}));
}

// A composite control that answers for the part that really takes the keyboard.
class TComposite : public TPanel {
public:
  // The edit is both owned by the composite and placed in it, so deleting the composite frees the
  // edit, even while it has the focus.
  explicit TComposite(TComponent* owner) : TPanel(owner), Part(new TEdit(this)) { Part->SetParent(this); }
  void SetFocus() override { Part->SetFocus(); }
  bool Focused() const override { return Part->Focused(); }
  TEdit* Part;
};

TEST(VclForm, KeysAndCharactersReachThePartThatHasTheFocus) {
  TForm form(nullptr, 200, 100);
  auto* composite = new TComposite(&form);
  composite->SetParent(&form);
  std::vector<std::string> log;
  // This handler must stay silent: the composite reports itself as focused, yet keys have to go to
  // the inner edit alone.
  composite->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { log.push_back("composite"); };
  composite->Part->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { log.push_back("part"); };
  composite->SetFocus();
  Send(form, ui::TEventKind::KeyDown, 0, 0, 46);
  // Typed characters come as an event of their own, apart from KeyDown, so this one changes the
  // edit's text without adding to the log.
  ui::TInputEvent text;
  text.Kind = ui::TEventKind::Text;
  text.Text = u"ab";
  form.HandleEvent(text);
  EXPECT_EQ(log, (std::vector<std::string>{"part"}));
  EXPECT_EQ(composite->Part->Text(), u"ab");
  // A freed control no longer has the keyboard.
  delete composite;
  EXPECT_EQ(TControl::FocusedControl(), nullptr);
  // Nothing is checked after this; the form just has to take a key with no focused control and not
  // reach for the freed edit.
  Send(form, ui::TEventKind::KeyDown, 0, 0, 46);
}

TEST(VclForm, CaptionIsTheTitleAndTheCursorFollowsTheControl) {
  TForm form(nullptr, 200, 100);
  // The cast is unchecked and relies on the form having been given a headless backend.
  auto& backend = static_cast<ui::THeadlessBackend&>(form.Backend());
  form.SetCaption(u"/tmp/pictures");
  EXPECT_EQ(backend.Title(), u"/tmp/pictures");
  auto* p = new TPanel(&form);
  p->SetParent(&form);
  p->SetBounds(0, 0, 100, 100);
  // The cursor changes during the move itself, so the form must look at it after this handler has
  // run, or the backend would be one move behind.
  p->OnMouseMove = [&](TObject*, TShiftState, int x, int) { p->Cursor = x > 90 ? TCursor::crHSplit : TCursor::crDefault; };
  Send(form, ui::TEventKind::MouseMove, 95, 10);
  EXPECT_EQ(backend.Cursor(), ui::TCursorKind::SizeWE);
  Send(form, ui::TEventKind::MouseMove, 50, 10);
  EXPECT_EQ(backend.Cursor(), ui::TCursorKind::Default);
}

// Gives a drag its picture. GetDragImages returns the address of a member, so the object has to
// outlive the drag that uses it.
class TImageDragObject : public TDragControlObject {
public:
  using TDragControlObject::TDragControlObject;
  TDragImageList* GetDragImages() override { return &Images; }
  TDragImageList Images;
};

TEST(VclDrag, TheDragImageShowsOnlyOverControlsThatAllowIt) {
  TForm form(nullptr, 200, 100);
  auto* source = new TPanel(&form);
  source->SetParent(&form);
  source->SetBounds(0, 0, 100, 100);
  auto* other = new TPanel(&form);
  other->SetParent(&form);
  other->SetBounds(100, 0, 100, 100);
  TImageDragObject object(source);
  object.Images.Image.SetSize(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) object.Images.Image.SetPixel(x, y, 0xFFFF0000);
  // Puts the test's own object, which lives on the stack, in place of the drag's default one.
  source->OnStartDrag = [&](TObject*, TDragObject*& obj) { obj = &object; };
  // Only the source gets this flag. At x = 40 the pointer is over it and the picture shows; at x =
  // 140 it is over `other`, which lacks the flag.
  source->ControlStyle |= csDisplayDragImage;
  source->BeginDrag(true);
  Send(form, ui::TEventKind::MouseMove, 40, 40);
  form.PaintFrame();
  EXPECT_TRUE(form.DragImageShown());
  Send(form, ui::TEventKind::MouseMove, 140, 40);
  form.PaintFrame();
  EXPECT_FALSE(form.DragImageShown());
  // Ends the drag without a drop while the drag object and the controls still exist, since the
  // drag manager outlives them.
  DragManager().End(false);
}

TEST(VclBitmap, PngRoundTripKeepsStraightAlpha) {
  TBitmap b;
  b.SetSize(3, 2);
  b.SetPixel(0, 0, 0x80FF0000);
  b.SetPixel(2, 1, 0xFF00FF00);
  // Cairo keeps colour premultiplied by alpha: red 0xFF at alpha 0x80 is stored as 0x80. Reading
  // it back has to divide by the alpha to give 0xFF again.
  cairo_surface_t* s = b.ToSurface();
  TBitmap c;
  c.FromSurface(s);
  // The surface belongs to the caller; `c` must hold its own pixels by now, as they are read after
  // this.
  cairo_surface_destroy(s);
  EXPECT_EQ(c.Pixel(0, 0), 0x80FF0000u);
  EXPECT_EQ(c.Pixel(2, 1), 0xFF00FF00u);
  // A pixel that was never set is fully transparent, and the round trip must cope with its alpha
  // of 0.
  EXPECT_EQ(c.Pixel(1, 0), 0u);
  TPngImage png;
  png.LoadFromResourceName(u"TOLVEXARROWDOWN");
  EXPECT_EQ(png.Width(), 23);
  EXPECT_EQ(png.Height(), 14);
  EXPECT_ANY_THROW(png.LoadFromResourceName(u"NOSUCHPICTURE"));
  EXPECT_THROW(png.LoadFromBytes(rtl::Bytes{1, 2, 3}), EInvalidGraphic);
}

}  // namespace

namespace {

// A round of the message loop paints only when something may show differently: input, an
// invalidated control, a new size. A timer that changes nothing brings no frame.
TEST(VclFrames, ARoundPaintsOnlyWhenSomethingChanged) {
  ui::TScopedTestClock clock(1000);
  TForm form(nullptr, 120, 80);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  TTimer timer(nullptr);
  timer.SetInterval(15);
  int ticks = 0;
  timer.OnTimer = [&](TObject*) { ++ticks; };
  auto& backend = static_cast<ui::THeadlessBackend&>(form.Backend());
  form.ProcessMessages();
  EXPECT_EQ(backend.PresentCount(), 1);  // the first frame
  form.ProcessMessages();
  // Long enough for one 15 ms interval but not for two, so exactly one tick is expected.
  clock.Advance(20);
  form.ProcessMessages();
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(backend.PresentCount(), 1);  // nothing changed
  // Asking for a repaint is enough for a new frame, even if the panel would look the same.
  panel->Invalidate();
  form.ProcessMessages();
  EXPECT_EQ(backend.PresentCount(), 2);
  panel->SetBounds(10, 10, 30, 30);
  form.ProcessMessages();
  EXPECT_EQ(backend.PresentCount(), 3);
  panel->SetVisible(false);
  form.ProcessMessages();
  EXPECT_EQ(backend.PresentCount(), 4);
  // This event goes through the backend's queue, because ProcessMessages has to fetch it there.
  // Input brings a frame even though no handler is set; the round after it finds the queue empty
  // and paints nothing.
  ui::TInputEvent move;
  move.Kind = ui::TEventKind::MouseMove;
  move.X = 5;
  move.Y = 5;
  backend.Inject(move);
  form.ProcessMessages();
  EXPECT_EQ(backend.PresentCount(), 5);
  form.ProcessMessages();
  EXPECT_EQ(backend.PresentCount(), 5);
}

// The frame kept between paints shows exactly what a new one would: a translucent panel colour
// over nothing is not left over from the previous frame.
TEST(VclFrames, AKeptFrameShowsTheSameAsANewOne) {
  TForm form(nullptr, 40, 30);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(0, 0, 20, 30);
  panel->Color = 0x0000FF;
  panel->BevelOuter = TBevelCut::bvNone;
  auto& backend = static_cast<ui::THeadlessBackend&>(form.Backend());
  form.PaintFrame();
  // The second paint goes over the kept frame, where any trace of the first colour would differ
  // from the fresh surface painted below.
  panel->Color = 0x00FF00;
  form.PaintFrame();
  cairo_surface_t* expected = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 30);
  cairo_t* cr = cairo_create(expected);
  form.PaintTo(cr);
  cairo_destroy(cr);
  // Cairo requires a flush before the pixel memory is read directly.
  cairo_surface_flush(expected);
  cairo_surface_t* got = backend.Frame();
  ASSERT_NE(got, nullptr);
  // Rows are compared one by one over 40 * 4 bytes, as the two strides may differ and bytes past
  // the row's end have no meaning.
  for (int y = 0; y < 30; ++y)
    ASSERT_EQ(std::memcmp(cairo_image_surface_get_data(got) + y * cairo_image_surface_get_stride(got),
                          cairo_image_surface_get_data(expected) + y * cairo_image_surface_get_stride(expected), 40 * 4),
              0)
        << y;
  cairo_surface_destroy(expected);
}

}  // namespace
