/*
 * Checks the images the shell gives for items: thumbnails for pictures and drawn icons for the
 * rest. Items are created from paths and asked for a bitmap of a given size, which the tests
 * delete after use. COM must be initialised on the calling thread for both steps, so the tests
 * hold a scope object while they work with items.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "platform/com/ComObj.hpp"
#include "platform/winshell/ShellImages.hpp"
#include "tests/support/TestSupport.hpp"

using namespace winshell;
using testsupport::U;

namespace {

// COM for the calling thread while the object lives.
struct TComScope {
  // Initialisation counts for the calling thread, so the object must be destroyed on the thread
  // that made it.
  TComScope() { com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED); }
  ~TComScope() { com::CoUninitialize(); }
};

// Looks at the top byte of each pixel, its alpha; one fully opaque pixel is enough to tell that
// something was drawn.
bool HasOpaquePixel(const TDib& dib) {
  for (uint32_t p : dib.Pixels)
    if ((p >> 24) == 0xFF) return true;
  return false;
}

}  // namespace

TEST(ShellItemImages, AThreadWithoutComGetsNotInitialised) {
  std::unique_ptr<TShellItem> item;
  HRESULT hr = com::S_OK;
  // A new thread has not initialised COM. Joining it at once makes hr and item ready to read here.
  std::thread([&] { hr = SHCreateItemFromParsingName(U(testsupport::Fixture("shell/wide.png")), item); }).join();
  EXPECT_EQ(hr, com::CO_E_NOTINITIALIZED);
  EXPECT_FALSE(item);
  TComScope com;
  ASSERT_EQ(SHCreateItemFromParsingName(U(testsupport::Fixture("shell/wide.png")), item), com::S_OK);
  HBITMAP bitmap = nullptr;
  // The scope on the main thread does not cover this one, so an item made properly still refuses
  // to give its image here.
  std::thread([&] { hr = item->GetImage(32, 32, 0, bitmap); }).join();
  EXPECT_EQ(hr, com::CO_E_NOTINITIALIZED);
  EXPECT_FALSE(bitmap);
}

TEST(ShellItemImages, PicturesGiveThumbnailsThatKeepTheirAspect) {
  TComScope com;
  // The longer side is fitted to the box: wide.png becomes 160 by 80 in a box of 160. small.png
  // stays at 100 by 50 there, as pictures are not enlarged, and thin.png keeps a height of 1
  // instead of shrinking to nothing.
  struct TCase {
    const char* Fixture;
    int Box;
    int Width, Height;
  } cases[] = {{"shell/wide.png", 160, 160, 80}, {"shell/small.png", 160, 100, 50}, {"shell/photo.jpg", 50, 50, 25},
               {"shell/small.gif", 20, 20, 10},  {"shell/small.bmp", 64, 30, 30},  {"shell/thin.png", 100, 100, 1}};
  for (const auto& c : cases) {
    std::unique_ptr<TShellItem> item;
    ASSERT_EQ(SHCreateItemFromParsingName(U(testsupport::Fixture(c.Fixture)), item), com::S_OK) << c.Fixture;
    HBITMAP bitmap = nullptr;
    ASSERT_EQ(item->GetImage(c.Box, c.Box, SIIGBF_THUMBNAILONLY, bitmap), com::S_OK) << c.Fixture;
    EXPECT_EQ(bitmap->Width, c.Width) << c.Fixture;
    EXPECT_EQ(bitmap->Height, c.Height) << c.Fixture;
    EXPECT_TRUE(HasOpaquePixel(*bitmap)) << c.Fixture;
    DeleteObject(bitmap);
  }
  // The top-left pixel of the red-to-blue gradient is red: rows run from the top.
  HBITMAP wide = LoadPictureThumbnail(U(testsupport::Fixture("shell/wide.png")), 100, 100);
  ASSERT_TRUE(wide);
  // Red sits in bits 16 to 23 of a pixel and blue in the lowest eight.
  EXPECT_GT((wide->Pixels[0] >> 16) & 0xFF, 200u);
  EXPECT_LT(wide->Pixels[0] & 0xFF, 60u);
  DeleteObject(wide);
}

TEST(ShellItemImages, HugeHeadersAreRefusedBeforeAnyPixels) {
  // Decoding any of these would ask for gigabytes; the sanitizer build would stop at once.
  for (const char* f : {"shell/huge.png", "shell/huge.jpg", "shell/huge.gif"}) {
    EXPECT_EQ(LoadPictureThumbnail(U(testsupport::Fixture(f)), 64, 64), nullptr) << f;
    TComScope com;
    std::unique_ptr<TShellItem> item;
    ASSERT_EQ(SHCreateItemFromParsingName(U(testsupport::Fixture(f)), item), com::S_OK);
    HBITMAP bitmap = nullptr;
    // With the thumbnail-only flag the refusal comes back as an error; without it, the same item
    // falls back to an icon.
    EXPECT_EQ(item->GetImage(64, 64, SIIGBF_THUMBNAILONLY, bitmap), com::E_FAIL) << f;
    ASSERT_EQ(item->GetImage(64, 64, 0, bitmap), com::S_OK) << f;  // the picture icon instead
    EXPECT_EQ(bitmap->Width, 64);
    DeleteObject(bitmap);
  }
}

TEST(ShellItemImages, OtherItemsGetTheLayersOwnIcons) {
  TComScope com;
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("notes.txt"), "text");
  ::mkdir(dir.File("folder").c_str(), 0755);
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0644), 0);  // never opened, or the test would hang
  for (const char* name : {"notes.txt", "folder", "pipe"}) {
    std::unique_ptr<TShellItem> item;
    ASSERT_EQ(SHCreateItemFromParsingName(U(dir.File(name)), item), com::S_OK) << name;
    HBITMAP bitmap = nullptr;
    ASSERT_EQ(item->GetImage(48, 40, 0, bitmap), com::S_OK) << name;
    // Icons take exactly the size asked for, even when it is not square, unlike thumbnails.
    EXPECT_EQ(bitmap->Width, 48);
    EXPECT_EQ(bitmap->Height, 40);
    EXPECT_TRUE(HasOpaquePixel(*bitmap)) << name;
    DeleteObject(bitmap);
  }
  // Every icon id draws something distinct from the plain page.
  HBITMAP page = DrawShellIcon(siFile, 32, 32);
  for (int id = 0; id < siCount; ++id) {
    HBITMAP icon = DrawShellIcon(TShellIconId(id), 32, 32);
    ASSERT_TRUE(icon);
    // siFile is the plain page itself, so it is left out of the comparison.
    if (id != siFile) {
      EXPECT_NE(icon->Pixels, page->Pixels) << id;
    }
    DeleteObject(icon);
  }
  DeleteObject(page);
  EXPECT_EQ(DrawShellIcon(siFile, 0, 10), nullptr);
  std::unique_ptr<TShellItem> missing;
  EXPECT_EQ(SHCreateItemFromParsingName(U(dir.File("missing")), missing), HResultFromWin32(ERROR_FILE_NOT_FOUND));
}
