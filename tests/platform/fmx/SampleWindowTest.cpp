// A small scene shown in a real SDL window (under Xvfb when the tests run without a display),
// captured with ImageMagick's `import`, and compared with the headless backend's picture of the
// same scene. Both pictures are left in the test's working folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/platform/fmx/FormTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace fmxtest;

// Both forms are filled by this one function, so a difference between the pictures comes from the
// backend and not from the scene. The translucent blue rectangle overlaps the red one at x 40 to
// 70, y 30 to 50, which puts a blended area into the comparison.
void BuildScene(TForm& form) {
  form.SetCaption(u"Ardune sample window");
  form.Fill = 0xFFFFFFFF;
  auto* red = Add<TRectangle>(form, &form, 10, 10, 60, 40);
  red->Fill.Color = 0xFFCC2222;
  red->Sides = 0;
  auto* blue = Add<TRectangle>(form, &form, 40, 30, 60, 40);
  blue->Fill.Color = 0xFF2244CC;
  blue->Sides = 0;
  blue->SetOpacity(0.5f);
  auto* label = Add<TLabel>(form, &form, 110, 10, 120, 20);
  label->SetText(u"Tolvex sample");
  label->Font.Family = u"Tahoma";
  label->Font.Size = 14;
  auto* button = Add<TButton>(form, &form, 110, 40, 100, 24);
  button->SetText(u"Fill items");
  auto* check = Add<TCheckBox>(form, &form, 10, 90, 140, 19);
  check->SetText(u"Checked");
  check->SetIsChecked(true);
  auto* bar = Add<TScrollBar>(form, &form, 10, 120, 200, 17);
  bar->SetMax(100);
  bar->SetViewportSize(25);
  bar->SetValue(50);
}

TEST(SampleWindow, RealWindowMatchesTheHeadlessPicture) {
  const char* display = std::getenv("DISPLAY");
  // A missing display or tool skips the test instead of failing it.
  if (!display || !*display) GTEST_SKIP() << "no X display";
  if (!testsupport::HaveTool("import")) GTEST_SKIP() << "ImageMagick missing";

  auto headless = NewForm(240, 150);
  BuildScene(*headless);
  headless->PaintNow();
  ASSERT_TRUE(headless->Headless()->SavePng("sample-headless.png"));

  // The setting matters while the form is constructed, so it is switched off again at once. A null
  // Headless() then proves that a real window was opened.
  Application().SetUsesWindows(true);
  TForm window(nullptr, 240, 150);
  Application().SetUsesWindows(false);
  ASSERT_EQ(window.Headless(), nullptr) << "no SDL window could be opened on " << display;
  BuildScene(window);
  window.Show();
  // About 300 ms of repainting and message handling gives the window time to appear and be drawn
  // before it is captured.
  for (int i = 0; i < 10; ++i) {
    window.Invalidate();
    window.ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  const unsigned long id = ui::NativeWindowId(window.Backend());
  ASSERT_NE(id, 0u);
  std::string out;
  ASSERT_EQ(testsupport::Run("import -window " + std::to_string(id) + " png:sample-window.png", &out, true), 0) << out;

  TBitmap shot, expected;
  shot.LoadFromFile(u"sample-window.png");
  expected.LoadFromFile(u"sample-headless.png");
  // The loops below read both pictures at the same coordinates, so the capture must have exactly
  // the size of the form.
  ASSERT_EQ(shot.Width(), 240);
  ASSERT_EQ(shot.Height(), 150);
  // Solid areas match exactly; over the whole picture almost every pixel does.
  for (auto [x, y] : {std::pair{15, 15}, {95, 65}, {55, 40}, {200, 140}}) EXPECT_EQ(shot.Pixel(x, y), expected.Pixel(x, y)) << x << "," << y;
  int differing = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 240; ++x) {
      const TAlphaColor a = shot.Pixel(x, y), b = expected.Pixel(x, y);
      // Shifts 0, 8 and 16 compare the colour channels and leave out alpha. The break counts a
      // pixel once, however many of its channels differ by more than 2.
      for (int s = 0; s < 24; s += 8)
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 2) {
          ++differing;
          break;
        }
    }
  // Fewer than 360 of the 36000 pixels, one in a hundred, may differ.
  EXPECT_LT(differing, 240 * 150 / 100) << "see sample-window.png and sample-headless.png";
}

}  // namespace
