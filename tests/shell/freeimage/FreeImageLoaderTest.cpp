#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "platform/com/ComObj.hpp"
#include "shell/FMX.Windows.ShellItemImageFactory.hpp"
#include "shell/FreeImageLoader.hpp"
#include "tests/support/TestSupport.hpp"

using namespace shell;
using testsupport::U;

// The leak check at exit of this program does not scan thread-local storage: GCC 12's leak checker
// reads the dynamic thread-local blocks of the codec libraries FreeImage brings in from a stale table
// and crashes there after every test has passed ("Tracer caught signal 11"). Leaks are still found;
// memory held only through thread-local storage would be reported, and none of this program's is.
// These tests are a program of their own so that the other shell tests keep the whole check (and do
// not pay for matching GLib's thread-local blocks against the suppressions at every exit).
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
// GLib keeps a block of its own start-up only through thread-local storage, which is now not scanned.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

// What identify says of an encoded picture: "<format> <width>x<height>".
std::string Identify(rtl::TMemoryStream& stream) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("out"), testsupport::Bytes(stream.Data(), stream.Data() + stream.Size()));
  std::string out;
  testsupport::Run("identify -format '%m %wx%h' " + testsupport::Quote(dir.File("out")), &out);
  return out;
}

testsupport::Bytes FixtureBytes(const std::string& name) { return testsupport::ReadFile(testsupport::Fixture(name)); }

}  // namespace

TEST(FreeImageLoader, TheUnitLoadsTheLibrary) {
  EXPECT_TRUE(FreeImageLoaded);
  // Loading again binds the same entry points once more.
  EXPECT_TRUE(LoadFreeImageLibrary());
  EXPECT_TRUE(FreeImageLoaded);
}

TEST(FreeImageLoader, FitToBoxTable) {
  struct TCase {
    int W, H, MaxW, MaxH;
    bool Keep;
    int ExpectW, ExpectH;
  } cases[] = {
      {1000, 500, 160, 160, true, 160, 80},  {100, 50, 160, 160, true, 100, 50},   // never enlarged
      {1000, 500, 160, 160, false, 160, 160}, {100, 50, 160, 160, false, 160, 160},
      {200, 100, 300, 80, true, 160, 80},    // smaller in one direction only
      {4000, 1, 160, 160, true, 160, 1},     // a thin picture keeps one pixel
      {1, 4000, 160, 160, true, 1, 160},
      {160, 160, 160, 160, true, 160, 160},
  };
  for (const auto& c : cases) {
    int w = -1, h = -1;
    ASSERT_TRUE(winshell::FitSize(c.W, c.H, c.MaxW, c.MaxH, c.Keep, w, h));
    EXPECT_EQ(w, c.ExpectW) << c.W << "x" << c.H;
    EXPECT_EQ(h, c.ExpectH) << c.W << "x" << c.H;
  }
  int w, h;
  EXPECT_FALSE(winshell::FitSize(0, 10, 10, 10, true, w, h));
  EXPECT_FALSE(winshell::FitSize(10, 10, 0, 10, true, w, h));
}

TEST(FreeImageLoader, MemoryToScaledImageStreamTable) {
  struct TCase {
    const char* Fixture;
    winshell::FREE_IMAGE_FORMAT Output;
    int MaxW, MaxH;
    bool Keep;
    const char* Expected;
  } cases[] = {
      {"shell/wide.png", winshell::FIF_PNG, 160, 160, true, "PNG 160x80"},
      {"shell/wide.png", winshell::FIF_PNG, 160, 160, false, "PNG 160x160"},
      {"shell/small.png", winshell::FIF_PNG, 160, 160, true, "PNG 100x50"},
      {"shell/photo.jpg", winshell::FIF_PNG, 300, 80, true, "PNG 160x80"},
      {"shell/photo.jpg", winshell::FIF_JPEG, 100, 100, true, "JPEG 100x50"},
      {"shell/alpha.png", winshell::FIF_JPEG, 32, 32, true, "JPEG 32x16"},  // alpha dropped for JPEG
      {"shell/small.gif", winshell::FIF_PNG, 20, 20, true, "PNG 20x10"},
      {"shell/small.bmp", winshell::FIF_PNG, 10, 20, true, "PNG 10x10"},
      {"shell/thin.png", winshell::FIF_PNG, 160, 160, true, "PNG 160x1"},
  };
  for (const auto& c : cases) {
    const auto bytes = FixtureBytes(c.Fixture);
    rtl::TMemoryStream stream;
    ASSERT_TRUE(MemoryToScaledImageStream(bytes.data(), c.Output, 0, int64_t(bytes.size()), &stream, c.MaxW, c.MaxH,
                                          c.Keep))
        << c.Fixture;
    EXPECT_EQ(stream.Position(), stream.Size());  // left at its end
    EXPECT_EQ(Identify(stream), c.Expected) << c.Fixture;
  }
}

TEST(FreeImageLoader, BadInputAnswersFalseAndLeavesTheStream) {
  rtl::TMemoryStream stream;
  stream.WriteBuffer("keep", 4);
  const auto png = FixtureBytes("shell/wide.png");
  const std::string junk = "this is no picture at all";
  EXPECT_FALSE(MemoryToScaledImageStream(png.data(), winshell::FIF_PNG, 0, 0, &stream, 10, 10, true));
  EXPECT_FALSE(MemoryToScaledImageStream(nullptr, winshell::FIF_PNG, 0, 10, &stream, 10, 10, true));
  EXPECT_FALSE(MemoryToScaledImageStream(junk.data(), winshell::FIF_PNG, 0, int64_t(junk.size()), &stream, 10, 10, true));
  // A damaged picture: the first half of a PNG.
  EXPECT_FALSE(MemoryToScaledImageStream(png.data(), winshell::FIF_PNG, 0, int64_t(png.size() / 2), &stream, 10, 10, true));
  // A box of no size cannot be fitted.
  EXPECT_FALSE(MemoryToScaledImageStream(png.data(), winshell::FIF_PNG, 0, int64_t(png.size()), &stream, 0, 10, true));
  // An impossible output format.
  EXPECT_FALSE(MemoryToScaledImageStream(png.data(), 999, 0, int64_t(png.size()), &stream, 10, 10, true));
  EXPECT_EQ(stream.Size(), 4);
}

TEST(FreeImageLoader, HugeHeadersAreRefusedBeforeDecoding) {
  // Any of these decoded would ask for gigabytes, which the sanitizer build does not survive.
  for (const char* f : {"shell/huge.png", "shell/huge.jpg", "shell/huge.gif"}) {
    const auto bytes = FixtureBytes(f);
    rtl::TMemoryStream stream;
    EXPECT_FALSE(MemoryToScaledImageStream(bytes.data(), winshell::FIF_PNG, 0, int64_t(bytes.size()), &stream, 64, 64,
                                           true))
        << f;
    EXPECT_EQ(stream.Size(), 0) << f;
  }
}

TEST(FreeImageLoader, BitmapHandlesToStreams) {
  winshell::HBITMAP bitmap = winshell::CreateDib(300, 150);
  ASSERT_TRUE(bitmap);
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 300; ++x) bitmap->Pixels[size_t(y) * 300 + size_t(x)] = y < 75 ? 0xFFFF0000 : 0x800000FF;
  rtl::TMemoryStream png;
  ASSERT_TRUE(HBitmapToImageStream(bitmap, winshell::FIF_PNG, 0, &png));
  EXPECT_EQ(Identify(png), "PNG 300x150");
  // Rows keep their order and alpha survives: the top is opaque red, the bottom half-transparent blue.
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("p.png"), testsupport::Bytes(png.Data(), png.Data() + png.Size()));
  std::string pixels;
  testsupport::Run("convert " + testsupport::Quote(dir.File("p.png")) + " -format '%[pixel:p{0,0}] %[pixel:p{0,149}]' info:",
                   &pixels);
  EXPECT_EQ(pixels, "srgba(255,0,0,1) srgba(0,0,255,0.501961)");

  rtl::TMemoryStream jpeg;
  int w = 0, h = 0;
  ASSERT_TRUE(HBitmapToScaledImageStream(bitmap, winshell::FIF_JPEG, 0, &jpeg, 120, 120, true, w, h));
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 60);
  EXPECT_EQ(Identify(jpeg), "JPEG 120x60");
  rtl::TMemoryStream stretched;
  ASSERT_TRUE(HBitmapToScaledImageStream(bitmap, winshell::FIF_PNG, 0, &stretched, 50, 70, false, w, h));
  EXPECT_EQ(Identify(stretched), "PNG 50x70");
  EXPECT_FALSE(HBitmapToImageStream(nullptr, winshell::FIF_PNG, 0, &png));
  winshell::DeleteObject(bitmap);
}

TEST(FreeImageLoader, WithoutTheLibraryEveryConversionAnswersFalse) {
  ASSERT_TRUE(UnloadFreeImageLibrary());
  EXPECT_FALSE(FreeImageLoaded);
  EXPECT_FALSE(UnloadFreeImageLibrary());  // nothing held any more
  const auto bytes = FixtureBytes("shell/wide.png");
  rtl::TMemoryStream stream;
  EXPECT_FALSE(MemoryToScaledImageStream(bytes.data(), winshell::FIF_PNG, 0, int64_t(bytes.size()), &stream, 10, 10, true));
  winshell::HBITMAP bitmap = winshell::CreateDib(4, 4);
  EXPECT_FALSE(HBitmapToImageStream(bitmap, winshell::FIF_PNG, 0, &stream));
  winshell::DeleteObject(bitmap);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_TRUE(LoadFreeImageLibrary());
}

TEST(ShellItemImageFactory, ImagesByPathAndByList) {
  winshell::HBITMAP bitmap = nullptr;
  HRESULT hr = com::S_OK;
  std::thread([&] { hr = GetShellItemImageByPath(U(testsupport::Fixture("shell/wide.png")), 64, 64, bitmap); }).join();
  EXPECT_EQ(hr, com::CO_E_NOTINITIALIZED);
  EXPECT_FALSE(bitmap);

  ASSERT_TRUE(com::SUCCEEDED(ComInitialize()));
  ASSERT_EQ(GetShellItemImageByPath(U(testsupport::Fixture("shell/wide.png")), 120, 120, bitmap), com::S_OK);
  EXPECT_EQ(bitmap->Width, 120);
  EXPECT_EQ(bitmap->Height, 60);
  // The icon pool's road: the image, then a PNG fitted to the icon box.
  rtl::TMemoryStream stream;
  int w = 0, h = 0;
  ASSERT_TRUE(HBitmapToScaledImageStream(bitmap, winshell::FIF_PNG, 0, &stream, 120, 120, true, w, h));
  EXPECT_EQ(Identify(stream), "PNG 120x60");
  winshell::DeleteObject(bitmap);
  bitmap = nullptr;

  auto list = winshell::SHParsePath(U(testsupport::Fixture("shell")));
  ASSERT_TRUE(list);
  ASSERT_EQ(GetShellItemImageByPIDL(&*list, 48, 48, bitmap), com::S_OK);  // a folder: its icon
  EXPECT_EQ(bitmap->Width, 48);
  winshell::DeleteObject(bitmap);
  bitmap = nullptr;
  EXPECT_EQ(GetShellItemImageByPIDL(nullptr, 48, 48, bitmap), com::E_INVALIDARG);
  EXPECT_NE(GetShellItemImageByPath(u"/no/such/file.png", 48, 48, bitmap), com::S_OK);
  EXPECT_FALSE(bitmap);
  ComUninitialize();
}

// A guarded decode with a ticket takes the picture's pixel memory from the shared budget before it
// decodes and holds it until the ticket goes; without a ticket it takes nothing.
TEST(FreeImageLoader, AGuardedDecodeHoldsItsPixelsInTheBudget) {
  const std::string file = testsupport::Fixture("pictures/size-photo.png");
  winshell::TDecodeBudget& budget = winshell::DecodeBudget();
  const uint64_t before = budget.InUse();
  {
    winshell::TDecodeTicket ticket;
    winshell::FIBITMAP* dib = winshell::LoadGuarded(FreeImage(), winshell::FIF_PNG, file, 0, &ticket);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(ticket.Bytes(), winshell::DecodeBytes(FreeImage().GetWidth(dib), FreeImage().GetHeight(dib),
                                                    FreeImage().GetBPP(dib)));
    EXPECT_GT(ticket.Bytes(), 0u);
    EXPECT_EQ(budget.InUse(), before + ticket.Bytes());
    FreeImage().Unload(dib);
  }
  EXPECT_EQ(budget.InUse(), before);
  winshell::FIBITMAP* dib = winshell::LoadGuarded(FreeImage(), winshell::FIF_PNG, file, 0);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(budget.InUse(), before);
  FreeImage().Unload(dib);
}

// With a box, a JPEG is decoded at the reader's smallest scale (1/2, 1/4, 1/8) that still covers the
// box in both directions, so a thumbnail never comes from fewer pixels than it shows; the ticket
// stays that of the whole picture. Other formats, and a decode without a box, are whole.
TEST(FreeImageLoader, AJpegIsDecodedAtTheSmallestScaleThatCoversTheBox) {
  struct TCase {
    const char* Fixture;
    winshell::FREE_IMAGE_FORMAT Format;
    winshell::TDecodeBox Box;
    unsigned Width, Height;
  } cases[] = {
      {"shell/large.jpg", winshell::FIF_JPEG, {100, 100}, 201, 151},    // an eighth: 1605 x 1203 rounded up
      {"shell/large.jpg", winshell::FIF_JPEG, {160, 160}, 402, 301},    // an eighth is 150 high: a quarter
      {"shell/large.jpg", winshell::FIF_JPEG, {500, 10}, 803, 602},     // a half
      {"shell/large.jpg", winshell::FIF_JPEG, {1000, 1000}, 1605, 1203},  // only the whole covers it
      {"shell/large.jpg", winshell::FIF_JPEG, {}, 1605, 1203},          // no box
      {"shell/wide.png", winshell::FIF_PNG, {10, 10}, 1000, 500},       // PNG has no reduced scales
  };
  for (const auto& c : cases) {
    const std::string file = testsupport::Fixture(c.Fixture);
    winshell::TDecodeTicket ticket;
    winshell::TPictureSize size;
    winshell::FIBITMAP* dib =
        winshell::LoadGuarded(FreeImage(), c.Format, file, c.Format == winshell::FIF_JPEG ? winshell::JPEG_ACCURATE : 0,
                              &ticket, c.Box, &size);
    ASSERT_NE(dib, nullptr) << c.Fixture << " " << c.Box.Width;
    // The whole picture's size, whatever the scale decoded.
    EXPECT_EQ(size.Width, c.Format == winshell::FIF_JPEG ? 1605u : 1000u) << c.Fixture << " " << c.Box.Width;
    EXPECT_EQ(size.Height, c.Format == winshell::FIF_JPEG ? 1203u : 500u) << c.Fixture << " " << c.Box.Width;
    EXPECT_EQ(FreeImage().GetWidth(dib), c.Width) << c.Fixture << " " << c.Box.Width;
    EXPECT_EQ(FreeImage().GetHeight(dib), c.Height) << c.Fixture << " " << c.Box.Width;
    const uint64_t whole = c.Format == winshell::FIF_JPEG ? winshell::DecodeBytes(1605, 1203, 24)
                                                          : winshell::DecodeBytes(1000, 500, FreeImage().GetBPP(dib));
    EXPECT_EQ(ticket.Bytes(), whole) << c.Fixture << " " << c.Box.Width;
    FreeImage().Unload(dib);
  }
  // The cover path fits the reduced decode into the box like the whole one, with the same colours
  // at the corners (white at the top, navy at the bottom).
  const auto bytes = FixtureBytes("shell/large.jpg");
  rtl::TMemoryStream stream;
  ASSERT_TRUE(MemoryToScaledImageStream(bytes.data(), winshell::FIF_PNG, 0, int64_t(bytes.size()), &stream, 160, 160,
                                        true));
  EXPECT_EQ(Identify(stream), "PNG 160x120");
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("t.png"), testsupport::Bytes(stream.Data(), stream.Data() + stream.Size()));
  std::string corners;
  testsupport::Run("convert " + testsupport::Quote(dir.File("t.png")) +
                       " -format '%[fx:int(255*p{0,0}.b)] %[fx:int(255*p{0,119}.r)] %[fx:int(255*p{0,119}.b)]' info:",
                   &corners);
  int topBlue = 0, bottomRed = 255, bottomBlue = 0;
  ASSERT_EQ(std::sscanf(corners.c_str(), "%d %d %d", &topBlue, &bottomRed, &bottomBlue), 3) << corners;
  EXPECT_GT(topBlue, 240);
  EXPECT_LT(bottomRed, 15);
  EXPECT_GT(bottomBlue, 110);  // navy is 128 of blue
}
