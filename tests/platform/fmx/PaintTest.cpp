/*
 * Paints small bitmaps and headless forms and compares single pixels or whole frames with values
 * worked out by hand. The first tests drive a canvas directly, with the drawing placed between
 * BeginScene and EndScene; others build controls on a form and call PaintTo, changing a property
 * between two paints to see its effect. The parameterised test at the end compares a translucent
 * control with a reference frame composed through cairo, byte for byte.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/platform/fmx/FormTestSupport.hpp"

namespace {

using namespace fmxtest;

// Adds a plain filled rectangle at a place relative to its parent. Without sides no outline is
// drawn, so its pixels hold just the fill colour.
TRectangle* Rect(TForm& f, TControl* parent, float x, float y, float w, float h, TAlphaColor color) {
  auto* r = Add<TRectangle>(f, parent, x, y, w, h);
  r->Fill.Color = color;
  r->Sides = 0;  // no sides
  return r;
}

TEST(Paint, ExactOnePixelFillsAndNoSides) {
  TBitmap b(6, 5);
  TCanvas& c = b.Canvas();
  ASSERT_TRUE(c.BeginScene());
  c.Fill.Kind = TBrushKind::Solid;
  c.Fill.Color = 0xFFFF0000;
  c.FillRect(TRectF(1, 1, 2, 2), 0, 0, AllCorners, 1);  // exactly one pixel
  c.Fill.Color = 0xFF0000FF;
  c.FillRect(TRectF(0, 4, 6, 5), 0, 0, AllCorners, 1);  // exactly the bottom row
  c.EndScene();
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      // Right and bottom edges are exclusive: (1, 1, 2, 2) is pixel (1, 1) alone. Any spill or
      // antialiasing into a neighbour would leave a value other than 0 there.
      const TAlphaColor expected = (x == 1 && y == 1) ? 0xFFFF0000 : y == 4 ? 0xFF0000FF : 0;
      EXPECT_EQ(b.Pixel(x, y), expected) << x << "," << y;
    }
}

TEST(Paint, FrameOfHalfPixelRectangleCoversExactlyTheEdgePixels) {
  TBitmap b(5, 4);
  TCanvas& c = b.Canvas();
  ASSERT_TRUE(c.BeginScene());
  c.Stroke.Kind = TBrushKind::Solid;
  c.Stroke.Color = 0xFF00FF00;
  c.Stroke.Thickness = 1;
  // A stroke of thickness 1 reaches half a pixel to each side of its line. Centred on 0.5 it
  // covers 0 to 1, and centred on 4.5 it covers 4 to 5, so whole pixels are filled and none is
  // blended.
  c.DrawRect(TRectF(0.5f, 0.5f, 4.5f, 3.5f), 0, 0, AllCorners, 1);
  c.EndScene();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool edge = x == 0 || y == 0 || x == 4 || y == 3;
      EXPECT_EQ(b.Pixel(x, y), edge ? 0xFF00FF00 : 0u) << x << "," << y;
    }
}

TEST(Paint, VerticalTwoStopGradientRunsFromTopToBottom) {
  // With 101 rows the centre of row 50 is at 50.5 / 101, exactly half way, which gives about 128.
  // Row 0 is at 0.5 / 101, about 1 of 255, and so the end rows need a small tolerance.
  TBitmap b(1, 101);
  TCanvas& c = b.Canvas();
  ASSERT_TRUE(c.BeginScene());
  c.Fill.Kind = TBrushKind::Gradient;
  c.Fill.Gradient.Stop0.Color = 0xFF000000;
  c.Fill.Gradient.Stop1.Color = 0xFFFFFFFF;
  c.FillRect(TRectF(0, 0, 1, 101), 0, 0, AllCorners, 1);
  c.EndScene();
  EXPECT_LE(b.Pixel(0, 0) & 0xFF, 3u);
  EXPECT_GE(b.Pixel(0, 100) & 0xFF, 252u);
  EXPECT_NEAR(double(b.Pixel(0, 50) & 0xFF), 128.0, 3.0);
}

TEST(Paint, ChildrenDrawInZOrderAndOpacityCompositesTheWholeSubtree) {
  auto form = NewForm(40, 20);
  form->Fill = 0xFFFFFFFF;
  Rect(*form, form.get(), 0, 0, 10, 10, 0xFFFF0000);
  auto* green = Rect(*form, form.get(), 5, 0, 10, 10, 0xFF00FF00);  // on top of red where they meet
  // A half-transparent group: a blue square with a black one inside. Composited as one layer, the
  // black part shows black over white at 50 %, not blue seen through black.
  auto* group = Rect(*form, form.get(), 20, 0, 10, 10, 0xFF0000FF);
  group->SetOpacity(0.5f);
  Rect(*form, group, 0, 0, 5, 10, 0xFF000000);
  TBitmap frame;
  form->PaintTo(frame);
  EXPECT_EQ(frame.Pixel(2, 2), 0xFFFF0000u);
  EXPECT_EQ(frame.Pixel(7, 2), 0xFF00FF00u);
  EXPECT_EQ(frame.Pixel(12, 2), 0xFF00FF00u);
  auto near = [](TAlphaColor c, int r, int g, int b) {
    return std::abs(int((c >> 16) & 0xFF) - r) <= 1 && std::abs(int((c >> 8) & 0xFF) - g) <= 1 &&
           std::abs(int(c & 0xFF) - b) <= 1;
  };
  // Black at 50 % over white is 128 in each channel. Had the two squares been blended one after
  // the other, the blue would have shown through and the result would be near (64, 64, 128).
  EXPECT_TRUE(near(frame.Pixel(22, 2), 128, 128, 128)) << std::hex << frame.Pixel(22, 2);
  EXPECT_TRUE(near(frame.Pixel(27, 2), 128, 128, 255)) << std::hex << frame.Pixel(27, 2);
  // Bring the red square to the front.
  form->Children().front()->BringToFront();
  form->PaintTo(frame);
  // Column 7 is where red (0 to 10) and green (5 to 15) overlap, so it shows which of them is on
  // top.
  EXPECT_EQ(frame.Pixel(7, 2), 0xFFFF0000u);
  // Invisible and fully transparent controls draw nothing.
  green->SetOpacity(0);
  group->SetVisible(false);
  form->PaintTo(frame);
  // Column 12 is covered by green alone, so white here means that green drew nothing.
  EXPECT_EQ(frame.Pixel(12, 2), 0xFFFFFFFFu);
  EXPECT_EQ(frame.Pixel(22, 2), 0xFFFFFFFFu);
}

TEST(Paint, ClippingKeepsChildrenInsideTheirParent) {
  auto form = NewForm(30, 10);
  form->Fill = 0xFFFFFFFF;
  auto* box = Rect(*form, form.get(), 0, 0, 10, 10, 0xFF0000FF);
  // The child starts at 5 inside the box and is 20 wide, so it reaches column 25 while the box
  // ends at 10. Column 15 is therefore red until clipping is on, and column 7 stays red either
  // way.
  Rect(*form, box, 5, 0, 20, 10, 0xFFFF0000);
  TBitmap frame;
  form->PaintTo(frame);
  EXPECT_EQ(frame.Pixel(15, 5), 0xFFFF0000u);
  box->SetClipChildren(true);
  form->PaintTo(frame);
  EXPECT_EQ(frame.Pixel(15, 5), 0xFFFFFFFFu);
  EXPECT_EQ(frame.Pixel(7, 5), 0xFFFF0000u);
}

TEST(Paint, ImageStretchesItsBitmapAndDrawBitmapHonoursOpacity) {
  auto form = NewForm(20, 10);
  form->Fill = 0xFFFFFFFF;
  auto* img = Add<TImage>(*form, form.get(), 0, 0, 20, 10);
  img->HitTest = false;
  // One black pixel has to fill the whole 20 x 10 control, up to the far corner.
  img->Bitmap().SetSize(1, 1);
  img->Bitmap().Clear(0xFF000000);
  TBitmap frame;
  form->PaintTo(frame);
  EXPECT_EQ(frame.Pixel(0, 0), 0xFF000000u);
  EXPECT_EQ(frame.Pixel(19, 9), 0xFF000000u);

  TBitmap dst(2, 1);
  dst.Clear(0xFFFFFFFF);
  TBitmap src(1, 1);
  src.Clear(0xFF000000);
  ASSERT_TRUE(dst.Canvas().BeginScene());
  // The first rectangle is the part of the source, the second its place in the target, here the
  // right pixel only. Black at 0.25 over white leaves 255 * 0.75 = 191.25.
  dst.Canvas().DrawBitmap(src, {0, 0, 1, 1}, {1, 0, 2, 1}, 0.25f);
  dst.Canvas().EndScene();
  EXPECT_EQ(dst.Pixel(0, 0), 0xFFFFFFFFu);
  EXPECT_NEAR(double(dst.Pixel(1, 0) & 0xFF), 191.0, 1.0);
}

TEST(Paint, TextIsDrawnWithTheRequestedAlignment) {
  // This engine gives each character a 4 x 8 cell, so the expected pixels don't depend on
  // installed fonts. It must outlive the scope object that puts it to use.
  ui::TFixedTextEngine engine(4, 8);
  ui::TScopedTextEngine use(engine);
  TBitmap b(40, 20);
  TCanvas& c = b.Canvas();
  ASSERT_TRUE(c.BeginScene());
  c.Fill.Color = 0xFF000000;
  c.FillText(TRectF(0, 0, 40, 20), u"ab", false, 1, 0, TTextAlign::Trailing, TTextAlign::Center);
  c.EndScene();
  // Two 4 x 8 cells at x 32..40, y 6..14; each box one pixel inside its cell.
  EXPECT_EQ(b.Pixel(33, 7), 0xFF000000u);
  EXPECT_EQ(b.Pixel(38, 12), 0xFF000000u);
  // Just left of the first cell and, in the next check, just above it: nothing may be drawn there.
  EXPECT_EQ(b.Pixel(31, 10), 0u);
  EXPECT_EQ(b.Pixel(33, 5), 0u);
  EXPECT_EQ(c.TextWidth(u"abc"), 12);
  EXPECT_EQ(c.TextHeight(u"abc"), 8);
}

TEST(Paint, BeginSceneFailsOnAnEmptyBitmapAndDrawsNothing) {
  TBitmap b;
  // A bitmap without a size has nothing to draw on, so callers must check the result before
  // drawing.
  EXPECT_FALSE(b.Canvas().BeginScene());
  b.Canvas().Clear(0xFF000000);  // ignored outside a scene
  EXPECT_TRUE(b.IsEmpty());
}

// A control at part opacity is composited through a group of only the pixels it can paint. Each
// case's frame must equal, byte for byte, the frame made the long way: the same control painted at
// full opacity alone on a transparent frame, laid at its opacity over the frame painted without it.
struct TranslucentCase {
  const char* Name;
  float Opacity;
  std::function<TControl*(TForm&)> Make;  // the control to make translucent, a child of the form
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const TranslucentCase& c, std::ostream* os) { *os << c.Name; }

class TranslucentControl : public ::testing::TestWithParam<TranslucentCase> {};

// Copies the pixel memory, so the result stays valid when the bitmap is painted again. Cairo
// requires the flush before the data of a surface is read directly.
std::vector<uint8_t> Bytes(TBitmap& b) {
  cairo_surface_flush(b.Surface());
  const uint8_t* d = cairo_image_surface_get_data(b.Surface());
  return {d, d + size_t(cairo_image_surface_get_stride(b.Surface())) * b.Height()};
}

TEST_P(TranslucentControl, PaintsTheSamePixelsAsAGroupOfTheWholeFrame) {
  auto form = NewForm(64, 48);
  form->Fill = 0xFFFFFFFF;
  Rect(*form, form.get(), 0, 0, 30, 48, 0xFF2040C0);
  Rect(*form, form.get(), 30, 20, 34, 10, 0xFFE08020);
  TControl* t = GetParam().Make(*form);
  t->SetOpacity(GetParam().Opacity);
  TBitmap actual;
  form->PaintTo(actual);

  // The expected frame starts as the scene without the control, with the background and both
  // rectangles in place.
  t->SetVisible(false);
  TBitmap expected;
  form->PaintTo(expected);
  t->SetVisible(true);
  // Full opacity here, as the opacity is applied once, by cairo_paint_with_alpha below. Leaving it
  // set would apply it twice.
  t->SetOpacity(1);
  for (TFmxObject* o : form->Children())
    if (TControl* c = o->AsControl(); c && c != t) c->SetVisible(false);
  // The form's own fill must be transparent as well, or the layer would cover the expected frame
  // with white.
  form->Fill = 0;
  TBitmap alone;
  form->PaintTo(alone);
  cairo_t* cr = cairo_create(expected.Surface());
  cairo_set_source_surface(cr, alone.Surface(), 0, 0);
  cairo_paint_with_alpha(cr, GetParam().Opacity);
  cairo_destroy(cr);

  // Puts the siblings and the fill back and paints without the control. This guards against a case
  // that draws nothing, for which the real comparison would pass without testing anything.
  TBitmap without;
  t->SetVisible(false);
  for (TFmxObject* o : form->Children())
    if (TControl* c = o->AsControl()) c->SetVisible(c != t);
  form->Fill = 0xFFFFFFFF;
  form->PaintTo(without);
  EXPECT_NE(Bytes(actual), Bytes(without)) << "the control shows";
  EXPECT_EQ(Bytes(actual), Bytes(expected));
}

TImage* PatternImage(TForm& f, TControl* parent, float x, float y, float w, float h) {
  auto* img = Add<TImage>(f, parent, x, y, w, h);
  img->Bitmap().SetSize(5, 3);
  TCanvas& c = img->Bitmap().Canvas();
  if (c.BeginScene()) {
    for (int i = 0; i < 15; ++i) {
      // Gives the 15 cells different colours, so a shifted or wrongly scaled image shows up. Cell
      // 0 is 0xFF00FF00 and cell 14 is 0xFFEE11E6; red and green stay within a byte because 14 *
      // 17 = 238.
      c.Fill.Color = 0xFF000000u | uint32_t(i * 0x11) << 16 | uint32_t(255 - i * 17) << 8 | uint32_t((i * 53) & 0xFF);
      // Cell i sits in column i % 5 and row i / 5: cell 7 is column 2, row 1.
      c.FillRect(TRectF(float(i % 5), float(i / 5), float(i % 5 + 1), float(i / 5 + 1)), 0, 0, AllCorners, 1);
    }
    c.EndScene();
  }
  return img;
}

const TranslucentCase TranslucentCases[] = {
    {"StretchedImageAtFractionalPlace", 0.37f,
     [](TForm& f) -> TControl* { return PatternImage(f, &f, 10.3f, 7.6f, 17.2f, 9.4f); }},
    {"RoundedFrameAtFractionalPlace", 0.6f,
     [](TForm& f) -> TControl* {
       auto* r = Rect(f, &f, 5.5f, 20.25f, 21.3f, 13.7f, 0x80FF0000);
       r->Sides = AllSides;
       r->Stroke.Thickness = 3;
       r->XRadius = r->YRadius = 4;
       return r;
     }},
    {"ChildReachingOutOfItsParent", 0.5f,
     [](TForm& f) -> TControl* {
       auto* r = Rect(f, &f, 30.7f, 10.2f, 12, 12, 0xFF00A000);
       // The parent is 12 x 12 but the child spans 8.4 to 28.4 across, so a group sized by the
       // parent alone would cut it off.
       PatternImage(f, r, 8.4f, 9.1f, 20, 15);
       return r;
     }},
    {"TranslucentInsideTranslucent", 0.45f,
     [](TForm& f) -> TControl* {
       auto* r = Rect(f, &f, 12.5f, 4.5f, 30, 30, 0xFF808000);
       // The groups nest: the image is laid at 0.7 into a layer that is itself laid at 0.45.
       PatternImage(f, r, 3.3f, 2.2f, 14.6f, 11.1f)->SetOpacity(0.7f);
       return r;
     }},
    {"PaintHandlerDrawingOutsideItsBounds", 0.5f,
     [](TForm& f) -> TControl* {
       auto* c = Add<TControl>(f, &f, 20.5f, 20.5f, 4, 4);
       c->OnPaint = [](TFmxObject*, TCanvas& canvas, const TRectF&) {
         canvas.Fill.Color = 0xFF00FFFF;
         // The control is only 4 x 4, while its handler paints far outside it on every side. The
         // group has to allow for that, as the bounds say nothing about what a handler draws.
         canvas.FillRect(TRectF(-15.5f, -12.25f, 30.75f, 18.5f), 3, 3, AllCorners, 1);
       };
       return c;
     }},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TranslucentControl, ::testing::ValuesIn(TranslucentCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
