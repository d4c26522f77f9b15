/*
 * Exercises the headless backend at both ends: injected events come out first in, first out
 * through PollEvent or WaitEvent, and a presented surface can be read back as pixels or as a PNG.
 */
#include <gtest/gtest.h>

#include "platform/ui/Backend.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

TEST(HeadlessBackend, InjectedEventsComeOutInOrder) {
  ui::THeadlessBackend b(50, 40);
  ui::TInputEvent down;
  down.Kind = ui::TEventKind::MouseDown;
  down.X = 3;
  ui::TInputEvent key;
  key.Kind = ui::TEventKind::KeyDown;
  key.Key = 65;
  b.Inject(down);
  b.Inject(key);
  ui::TInputEvent ev;
  ASSERT_TRUE(b.PollEvent(ev));
  EXPECT_EQ(ev.Kind, ui::TEventKind::MouseDown);
  EXPECT_EQ(ev.X, 3);
  ASSERT_TRUE(b.WaitEvent(ev, 100));
  EXPECT_EQ(ev.Key, 65);
  EXPECT_FALSE(b.PollEvent(ev));
}

TEST(HeadlessBackend, KeepsThePresentedFrameAndWritesItAsPng) {
  testsupport::TempDir dir;
  ui::THeadlessBackend b(4, 3);
  // Nothing has been presented yet, so there is no frame to save.
  EXPECT_FALSE(b.SavePng(dir.File("none.png")));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 3);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  b.Present(s);
  cairo_surface_destroy(s);  // the backend keeps its own copy
  ASSERT_TRUE(b.SavePng(dir.File("frame.png")));
  const auto png = testsupport::ReadFile(dir.File("frame.png"));
  ASSERT_GT(png.size(), 8u);
  // A PNG begins with the byte 89 and then the letters PNG.
  EXPECT_EQ(png[1], 'P');
  const uint32_t* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b.Frame()));
  // ARGB32 pixels are native-endian words with alpha on top, so opaque red reads FFFF0000 on any
  // byte order.
  EXPECT_EQ(px[0], 0xFFFF0000u);
  EXPECT_EQ(b.PresentCount(), 1);
}

}  // namespace
