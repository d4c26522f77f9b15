/*
 * Checks bitmaps and picture resources mainly by passing PNG data through streams and comparing
 * single pixels. Png and Load form the common path: one encodes a bitmap to bytes, the other
 * decodes bytes and turns the exception for an invalid picture into false. Damaged input, copying,
 * resizing and drawing on worker threads are covered as well. The resource tests look up pictures
 * by name and type and decode them the same way.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/fmx/FMX.Resources.hpp"
#include "tests/platform/fmx/FormTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace fmx;

rtl::Bytes Png(const TBitmap& b) {
  rtl::TMemoryStream m;
  b.SaveToStream(m);
  return m.ToBytes();
}

// Only EInvalidGraphic counts as a refused picture; another exception passes through and fails the
// test.
bool Load(TBitmap& b, const rtl::Bytes& bytes) {
  rtl::TMemoryStream m;
  if (!bytes.empty()) m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position at the end of the stream, so without this the decoder would find
  // nothing to read.
  m.SetPosition(0);
  try {
    b.LoadFromStream(m);
    return true;
  } catch (const EInvalidGraphic&) {
    return false;
  }
}

TEST(Bitmap, PngRoundTripKeepsSizeAndPixels) {
  TBitmap b(3, 2);
  b.Clear(0xFF102030);
  ASSERT_TRUE(b.Canvas().BeginScene());
  // ClearRect replaces pixels instead of blending, so pixel (1, 0) becomes fully transparent even
  // over an opaque ground.
  b.Canvas().ClearRect(TRectF(1, 0, 2, 1), 0x00000000);
  b.Canvas().ClearRect(TRectF(2, 1, 3, 2), 0x80FF0000);
  b.Canvas().EndScene();
  TBitmap c;
  ASSERT_TRUE(Load(c, Png(b)));
  EXPECT_EQ(c.Width(), 3);
  EXPECT_EQ(c.Height(), 2);
  EXPECT_EQ(c.Pixel(0, 0), 0xFF102030u);
  EXPECT_EQ(c.Pixel(1, 0), 0u);
  EXPECT_EQ(c.Pixel(2, 1), 0x80FF0000u);
}

TEST(Bitmap, ImageMagickPicturesLoad) {
  if (!testsupport::HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  testsupport::TempDir dir;
  const std::string path = dir.File("rgb.png");
  // PNG24 stores no alpha, so the loader has to supply 0xFF for the pixel compared below.
  ASSERT_EQ(testsupport::Run("convert -size 4x3 xc:'#3366CC' PNG24:" + testsupport::Quote(path)), 0);
  TBitmap b;
  b.LoadFromFile(rtl::FromUtf8(path));
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Pixel(3, 2), 0xFF3366CCu);
  // And ImageMagick reads ours.
  b.SaveToFile(rtl::FromUtf8(dir.File("ours.png")));
  std::string out;
  ASSERT_EQ(testsupport::Run("identify -format '%w %h %[pixel:p{3,2}]' " + testsupport::Quote(dir.File("ours.png")), &out), 0);
  EXPECT_EQ(out.substr(0, 4), "4 3 ");
  // 0x33, 0x66, 0xCC are 51, 102, 204. Only this part is searched for, as the notation around the
  // numbers is the tool's choice.
  EXPECT_NE(out.find("51,102,204"), std::string::npos) << out;
}

TEST(Bitmap, DamagedOrOversizedPicturesFailWithoutTouchingTheBitmap) {
  TBitmap good(2, 2);
  good.Clear(0xFF00FF00);
  const rtl::Bytes png = Png(good);
  std::vector<rtl::Bytes> bad;
  bad.push_back({});                                          // nothing
  bad.push_back(rtl::Bytes(png.begin(), png.begin() + 20));   // cut inside the header
  // The closing IEND chunk takes 12 bytes, so this also removes the last 8 bytes of the chunk
  // before it.
  bad.push_back(rtl::Bytes(png.begin(), png.end() - 20));     // cut inside the data
  rtl::Bytes flipped = png;                                   // picture data no longer matches its checksum
  const std::string text(png.begin(), png.end());
  ASSERT_NE(text.find("IDAT"), std::string::npos);
  // The data starts 4 bytes after the start of the chunk name, so offset 6 alters its third byte
  // and leaves name and length intact.
  flipped[text.find("IDAT") + 6] ^= 0xFF;
  bad.push_back(flipped);
  rtl::Bytes huge = png;                                      // claims 100000 x 100000 pixels
  // Width and height are big-endian at offsets 16 and 20, after the 8-byte signature and the
  // chunk's length and name: 0x000186A0 = 100000.
  huge[16] = 0, huge[17] = 1, huge[18] = 0x86, huge[19] = 0xA0;
  huge[20] = 0, huge[21] = 1, huge[22] = 0x86, huge[23] = 0xA0;
  bad.push_back(huge);
  rtl::Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
  bad.push_back(jpeg);
  for (size_t i = 0; i < bad.size(); ++i) {
    // Size and colour differ from the encoded picture, so a load that changed the bitmap before
    // failing would show.
    TBitmap b(1, 1);
    b.Clear(0xFFFF0000);
    EXPECT_FALSE(Load(b, bad[i])) << i << " of " << png.size();
    EXPECT_EQ(b.Width(), 1) << i;
    EXPECT_EQ(b.Pixel(0, 0), 0xFFFF0000u) << i;
  }
}

TEST(Bitmap, AssignCopiesAndEmptySourceEmpties) {
  TBitmap a(4, 4);
  a.Clear(0xFF0000FF);
  TBitmap b;
  b.Assign(&a);
  // Clearing the source after the copy shows that b holds pixels of its own.
  a.Clear(0);
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Pixel(3, 3), 0xFF0000FFu);
  b.Assign(nullptr);
  EXPECT_TRUE(b.IsEmpty());
}

TEST(Bitmap, TheCanvasKeepsItsFontWhenTheBitmapIsResized) {
  TBitmap b;
  // The font is set while the bitmap has no size yet; SetSize must carry it over to the canvas
  // used afterwards.
  b.Canvas().Font.Size = 30;
  b.SetSize(10, 10);
  EXPECT_EQ(b.Canvas().Font.Size, 30);
  ASSERT_TRUE(b.Canvas().BeginScene());
  b.Canvas().EndScene();
}

TEST(Bitmap, WorkerThreadsDrawMeasureAndEncodeTheirOwnBitmaps) {
  // Sized before the threads start, so no element moves. Each thread writes only its own element
  // and needs no lock.
  std::vector<rtl::Bytes> results(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] {
      TBitmap b(32, 16);
      TCanvas& c = b.Canvas();
      c.Font.Family = u"Tahoma";
      c.Font.Size = 12;
      if (c.BeginScene()) {
        c.Fill.Color = 0xFF000000;
        c.FillText(TRectF(0, 0, 32, 16), u"T" + rtl::IntToStr(int64_t(i)), false, 1, 0, TTextAlign::Leading);
        c.EndScene();
      }
      // Without a usable text width the element stays empty, and the load after the join then
      // fails the test.
      if (c.TextWidth(u"Item") > 0) results[i] = Png(b);
    });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    TBitmap b;
    EXPECT_TRUE(Load(b, r));
    EXPECT_EQ(b.Width(), 32);
  }
}

TEST(Resources, TheFourMarkerPicturesAre23By14Rgba) {
  for (const char16_t* name : {u"TOLVEXARROWDOWN", u"TOLVEXARROWUP", u"TOLVEXARROWDOWNHOT", u"TOLVEXARROWUPHOT"}) {
    TResourceStream s(name, u"PNG");
    TBitmap b;
    b.LoadFromStream(s);
    EXPECT_EQ(b.Width(), 23);
    EXPECT_EQ(b.Height(), 14);
    EXPECT_EQ(b.Pixel(0, 0), 0u);      // transparent ground
    const bool up = std::u16string(name).find(u"UP") != std::u16string::npos;
    // Column 11 is the middle of 23. Rows 3 and 10 mirror each other in a picture of 14 rows,
    // since 13 - 3 = 10.
    const TAlphaColor tip = b.Pixel(11, up ? 3 : 10);  // the chevron's tip: grey 128, opaque
    EXPECT_EQ(tip, 0xFF808080u) << testsupport::S(name);
  }
  TBitmap down, up, hot;
  {
    TResourceStream s(u"TOLVEXARROWDOWN", u"PNG");
    down.LoadFromStream(s);
    TResourceStream t(u"TOLVEXARROWUP", u"PNG");
    up.LoadFromStream(t);
    TResourceStream h(u"TOLVEXARROWDOWNHOT", u"PNG");
    hot.LoadFromStream(h);
  }
  // The down arrow's tip is at the bottom, the up arrow's at the top; the hot one has a halo.
  EXPECT_EQ(down.Pixel(11, 10) >> 24, 0xFFu);
  EXPECT_EQ(up.Pixel(11, 3) >> 24, 0xFFu);
  // Two rows below the tip the plain arrow is fully transparent, while the hot one must still have
  // an alpha above 64 there.
  EXPECT_EQ(down.Pixel(11, 12), 0u);
  EXPECT_GT(hot.Pixel(11, 12) >> 24, 64u);
}

TEST(Resources, MissingResourcesRaiseAndRegisteredOnesAreFound) {
  EXPECT_THROW(TResourceStream(u"NOSUCH", u"PNG"), EResNotFound);
  RegisterResource(u"MYPIC", u"PNG", {1, 2, 3});
  // Registered in capitals and found in lower case: name and type ignore case.
  TResourceStream s(u"mypic", u"png");
  EXPECT_EQ(s.Size(), 3);
  // Registrations outlast the test body, so the entry is removed again, which also lets the check
  // below see it gone.
  UnregisterResource(u"MYPIC", u"PNG");
  EXPECT_FALSE(FindResource(u"MYPIC", u"PNG").has_value());
}

}  // namespace
