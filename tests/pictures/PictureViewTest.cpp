// The picture view on a headless form: name tables, the row height table, listings of a folder of
// ImageMagick/exiftool pictures with the loader pool drained, the row without its description text,
// single-threaded rows, and data objects the view refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "listview/FMX.TolvexHelper.hpp"
#include "pictures/FMX.Windows.TolvexPictures.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"
#include "platform/winshell/ShellNotify.hpp"
#include "platform/winshell/ShlObj.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"

namespace {

using namespace pictures;

std::string ToOS(const String& s) { return winshell::PathToOS(s); }
String FromOS(const std::string& s) { return winshell::PathFromOS(s); }

class PictureView : public ::testing::Test {
protected:
  PictureView()
      : Clock(1000),
        Engine(8, 16),
        ScopedEngine(Engine),
        Form(std::make_unique<fmx::TForm>(nullptr, std::make_unique<ui::THeadlessBackend>(900, 600))) {
    shell::LoadFreeImageLibrary();
    Folder = Env.Dir.Path() + "/pics";
    ::mkdir(Folder.c_str(), 0755);
    for (auto name : {"exif-ii.jpg", "size-photo.png", "size-comma.gif", "size-topdown.bmp"})
      Copy(name, name);
    // Not listed: an icon by name and a text file.
    Copy("size-photo.png", "x.ico");
    testsupport::WriteFile(Folder + "/notes.txt", "hello");
    View = new TTolvexPictures(Form.get());
    View->SetParent(Form.get());
    View->SetBounds(0, 0, 900, 600);
    View->SetMultiThreadedFilesystem(false);
  }
  ~PictureView() override { Form.reset(); }

  void Copy(const std::string& fixture, const std::string& name) {
    testsupport::WriteFile(Folder + "/" + name, testsupport::ReadFile(testsupport::Fixture("pictures/" + fixture)));
  }
  // Lists the folder and takes in rows and results until every row has its thumbnail.
  // Lists the folder and takes in what the pool posts until `expectPictures` rows have their
  // thumbnail, no row with a thumbnail still says "Loading..." (the size text follows the thumbnail)
  // and `expectSummaries` rows have their EXIF summary (read after both).
  void ListAndDrain(size_t expectPictures, size_t expectSummaries = 0) {
    View->ListFolder(FromOS(Folder));
    // (The bound only ends a wait that would never end: a loaded machine decodes slowly.)
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(280);
         std::chrono::steady_clock::now() < until;) {
      View->ParseInQueueAll();
      size_t withPicture = 0, withSummary = 0;
      bool loading = false;
      for (auto* row : View->Items) {
        withPicture += row->PictureItems.Count() > 0;
        withSummary += row->TextMultiLineItems.Count() > 0;
        if (row->PictureItems.Count() > 0)
          for (auto* t : row->TextItems) loading = loading || t->Text == u"Loading...";
      }
      if (withPicture >= expectPictures && withSummary >= expectSummaries && !loading) break;
      ::usleep(10000);
    }
    View->ParseInQueueAll();
  }
  // Delivers what inotify has seen so far (the view's notifier reacts on this thread).
  void Notifications() {
    for (int i = 0; i < 20; ++i) {
      ::usleep(20000);
      if (winshell::SHChangeNotifyProcess() > 0) break;
    }
    winshell::SHChangeNotifyProcess();
  }
  // Takes in what the pool posts until `done` holds.
  void DrainUntil(const std::function<bool()>& done) {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(280);
         !done() && std::chrono::steady_clock::now() < until;) {
      View->ParseInQueueAll();
      ::usleep(10000);
    }
    View->ParseInQueueAll();
  }
  std::map<std::string, TTolvexItem*> Rows() {
    std::map<std::string, TTolvexItem*> out;
    for (auto* row : View->Items) out[ToOS(rtl::ExtractFileName(dynamic_cast<TTolvexFileData*>(row->Data)->FileName))] = row;
    return out;
  }

  // A folder of 40 pictures listed; the rows at the top are near the view, the rest far from it.
  void ListFortyPictures() {
    View->ShowFolders = false;
    const char* fixtures[] = {"exif-ii.jpg", "size-photo.png", "size-comma.gif", "size-topdown.bmp"};
    for (int i = 0; i < 36; ++i) {
      const std::string fixture = fixtures[i % 4];
      Copy(fixture, "more" + std::to_string(10 + i) + fixture.substr(fixture.rfind('.')));
    }
    ListAndDrain(40);
    // Every job of the listing ended and what it made (thumbnails, sizes, EXIF summaries) is taken in:
    // what the tests check next is not mixed with the listing's last results.
    DrainAll();
    ASSERT_EQ(View->Items.Count(), 40);
    Settle();
  }
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      Clock.Advance(5000);
      View->UpdateDisplay(true);
    }
  }
  // Turns the mouse wheel over the view through the form, then lets the view come to rest.
  void Wheel(int notches) {
    for (int i = 0; i < std::abs(notches); ++i) {
      ui::TInputEvent ev;
      ev.Kind = ui::TEventKind::Wheel;
      ev.X = 450;
      ev.Y = 300;
      ev.WheelDelta = notches < 0 ? -120 : 120;
      Form->HandleEvent(ev);
    }
    Settle();
  }
  // Pumps the view's queue (and the pool's progress) until done(). With takeIn false nothing is taken
  // into the list view. Between two looks this thread waits a millisecond rather than spinning: the
  // workers run at a lower priority and, on a busy machine, would hardly get a processor beside a
  // spinning interface thread. (The bound only ends a wait that would never end; ctest stops a test
  // at 300 s.)
  bool PumpUntil(const std::function<bool()>& done, bool takeIn = true) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(280);
    while (!done() && std::chrono::steady_clock::now() < bound) {
      if (auto* pool = View->PictureLoaderThread()) pool->CheckIncomingResults();
      if (takeIn) View->ParseInQueueAll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // Takes in what the workers make until the view has nothing left to do: no job waits or is being
  // worked on, no result waits, nothing is queued.
  void DrainAll() {
    ASSERT_TRUE(PumpUntil([&] {
      shell::TMultiThread2* pool = View->PictureLoaderThread();
      return View->PictureJobsWaiting() == 0 && View->PictureResultsWaiting() == 0 && View->InQueue->Count() == 0 &&
             (!pool || pool->WorkFinished());
    }));
  }

  testsupport::TShellTestEnv Env;
  ui::TScopedTestClock Clock;
  ui::TFixedTextEngine Engine;
  ui::TScopedTextEngine ScopedEngine;
  std::unique_ptr<fmx::TForm> Form;
  TTolvexPictures* View = nullptr;
  std::string Folder;
};

TEST(PictureNames, FormatAndCompressionTable) {
  struct Case {
    int format;
    const char16_t* name;
    const char16_t* compression;
  } cases[] = {
      {-1, u"Unknown picture format", u""},
      {0, u"Windows or OS/2 Bitmap", u"(lossless)"},
      {2, u"JPEG - JFIF Compliant", u"(lossy)"},
      {3, u"JPEG Network Graphics", u"(lossy)"},
      {9, u"Kodak PhotoCD", u"(lossy)"},
      {13, u"Portable Network Graphics", u"(lossless)"},
      {25, u"Graphics Interchange Format", u"(lossless)"},
      {29, u"ILM OpenEXR", u"(lossy)"},
      {31, u"JPEG-2000 File Format", u"(lossy)"},
      {34, u"RAW camera image", u"(lossless)"},
      {35, u"Unknown picture format", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TTolvexPictures::GetFileTypeString(c.format), c.name) << c.format;
    EXPECT_EQ(TTolvexPictures::GetCompressionModeString(c.format), c.compression) << c.format;
  }
}

TEST_F(PictureView, RowHeightTable) {
  auto& I = View->ItemPictureProperties().Icon;
  I.Width = I.Height = 256;
  I.Y = 16;
  View->AutoAdjustItemHeightToPicture = true;
  struct Case {
    int w, h, height;
  } cases[] = {{300, 200, 207}, {300, 600, 292}, {100, 50, 120}, {0, 0, 260}, {2000, 1000, 164}};
  for (const auto& c : cases) EXPECT_EQ(View->PictureRowHeight(c.w, c.h), c.height) << c.w << "x" << c.h;
  View->AutoAdjustItemHeightToPicture = false;
  EXPECT_EQ(View->PictureRowHeight(300, 200), 260);
}

TEST_F(PictureView, ThreadedListingFillsInSizesThumbnailsAndExif) {
  View->ShowFolders = false;
  ListAndDrain(4, 1);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  const std::map<std::string, std::pair<std::string, std::string>> expect = {
      {"exif-ii.jpg", {"48 x 32", "JPEG - JFIF Compliant (lossy)"}},
      {"size-photo.png", {"40 x 30", "Portable Network Graphics (lossless)"}},
      {"size-comma.gif", {"21 x 13", "Graphics Interchange Format (lossless)"}},
      {"size-topdown.bmp", {"33 x 17", "Windows or OS/2 Bitmap (lossless)"}},
  };
  for (const auto& [name, e] : expect) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(rows.count(name));
    auto* row = rows[name];
    ASSERT_GE(row->TextItems.Count(), 3);
    EXPECT_EQ(ToOS(row->TextItems[0]->Text), name);
    EXPECT_EQ(ToOS(row->TextItems[1]->Text), e.second);
    EXPECT_EQ(ToOS(row->TextItems[2]->Text), e.first);  // the worker's text took the place of "Loading..."
    ASSERT_EQ(row->PictureItems.Count(), 1);
    ASSERT_TRUE(row->PictureItems[0]->Bitmap);
    EXPECT_FALSE(row->PictureItems[0]->Bitmap->IsEmpty());
    auto* data = dynamic_cast<TTolvexPictureData*>(row->Data);
    ASSERT_NE(data, nullptr);
  }
  // The header pre-read: the BMP is top-down, its height positive.
  auto* bmp = dynamic_cast<TTolvexPictureData*>(rows["size-topdown.bmp"]->Data);
  EXPECT_EQ(bmp->Width, 33);
  EXPECT_EQ(bmp->Height, 17);
  // Only the JPEG carries EXIF: its summary is a multi-line text.
  ASSERT_EQ(rows["exif-ii.jpg"]->TextMultiLineItems.Count(), 1);
  const String summary = rows["exif-ii.jpg"]->TextMultiLineItems[0]->Text.Text();
  EXPECT_NE(ToOS(summary).find("Fixture Cam"), std::string::npos) << ToOS(summary);
  EXPECT_EQ(rows["size-photo.png"]->TextMultiLineItems.Count(), 0);
  EXPECT_NE(View->PictureLoaderThread(), nullptr);
  View->SetMultiThreadedPictureLoading(false);
  EXPECT_EQ(View->PictureLoaderThread(), nullptr);
}

TEST_F(PictureView, WithoutDescriptionTheSizeReplacesLoadingInSecondPlace) {
  View->ShowFolders = false;
  View->ItemPictureProperties().Description.Visible = false;
  ListAndDrain(4);
  for (auto* row : View->Items) {
    ASSERT_GE(row->TextItems.Count(), 3);
    EXPECT_NE(ToOS(row->TextItems[1]->Text).find(" x "), std::string::npos) << ToOS(row->TextItems[1]->Text);
    // The size text after it stays where it was.
    const auto* data = dynamic_cast<TTolvexFileData*>(row->Data);
    EXPECT_EQ(row->TextItems[2]->Text, listview::FormatByteSize(data->Size));
  }
}

TEST_F(PictureView, SingleThreadedRowsCarryTheirThumbnailAtOnce) {
  View->ShowFolders = false;
  View->SetMultiThreadedPictureLoading(false);
  View->ListFolder(FromOS(Folder));
  View->ParseInQueueAll();
  EXPECT_EQ(View->Items.Count(), 4);
  for (auto* row : View->Items) {
    ASSERT_EQ(row->PictureItems.Count(), 1);
    EXPECT_NE(ToOS(row->TextItems[2]->Text), "Loading...");
  }
  EXPECT_EQ(View->PictureLoaderThread(), nullptr);
}

TEST_F(PictureView, RefusedEntriesFreeTheirDataObject) {
  // Leaks of these objects are reported by the sanitizer build.
  View->ShowFolders = false;
  auto folderList = shell::PathToPIDL(FromOS(Folder));
  EXPECT_FALSE(View->AddItem(std::move(folderList), u"pics", winshell::SFGAO_FOLDER, View->CurrentListingID,
                             new TTolvexPictureData()));
  EXPECT_FALSE(View->AddItem(FromOS(Folder + "/missing.png"), u"missing.png", 0, View->CurrentListingID,
                             new TTolvexPictureData()));
  EXPECT_FALSE(View->AddItem(FromOS(Folder + "/x.ico"), u"x.ico", 0, View->CurrentListingID, new TTolvexPictureData()));
  View->OnCanAdd = [](shell::TTolvexFilesystem*, const shell::TItemIDList*, const String&, bool, bool& add) { add = false; };
  EXPECT_FALSE(View->AddItem(FromOS(Folder + "/size-photo.png"), u"size-photo.png", 0, View->CurrentListingID,
                             new TTolvexPictureData()));
  View->ParseInQueueAll();
  EXPECT_EQ(View->Items.Count(), 0);
}

TEST_F(PictureView, PictureInMemoryKeepsOrShrinksToTheIconBox) {
  auto& I = View->ItemPictureProperties().Icon;
  I.Width = I.Height = 256;
  I.CenterAbsolute = false;
  struct Case {
    int w, h, shownW, shownH;
  } cases[] = {{100, 50, 100, 50}, {1024, 512, 256, 128}, {300, 600, 128, 256}};
  for (const auto& c : cases) {
    View->Clear(false);
    View->ParseInQueueAll();
    auto* bitmap = new fmx::TBitmap(c.w, c.h);
    bitmap->Clear(0xFF336699);
    ASSERT_TRUE(View->AddItem(bitmap, u"/some/where/mem.png", u"made in memory"));
    View->ParseInQueueAll();
    ASSERT_EQ(View->Items.Count(), 1);
    auto* row = View->Items[0];
    ASSERT_EQ(row->PictureItems.Count(), 1);
    EXPECT_EQ(row->PictureItems[0]->Bitmap->Width(), c.shownW) << c.w << "x" << c.h;
    EXPECT_EQ(row->PictureItems[0]->Bitmap->Height(), c.shownH) << c.w << "x" << c.h;
    EXPECT_EQ(ToOS(row->TextItems[0]->Text), "mem.png");
    EXPECT_EQ(ToOS(row->TextItems[2]->Text), std::to_string(c.w) + " x " + std::to_string(c.h));
  }
}

// Pictures that do not decode: a PNG cut after its header (its size is read, the picture never
// decodes) and a .jpg of random bytes. Each row ends with the picture icon and a text in the place
// of "Loading...", so that the view comes to rest.
TEST_F(PictureView, APictureThatDoesNotDecodeEndsWithTheIconAndAText) {
  auto bytes = testsupport::ReadFile(testsupport::Fixture("pictures/size-photo.png"));
  bytes.resize(60);
  testsupport::WriteFile(Folder + "/cut.png", bytes);
  std::string noise(3000, '\0');
  uint32_t seed = 12345;
  for (char& c : noise) c = char((seed = seed * 1103515245u + 12345u) >> 24);
  testsupport::WriteFile(Folder + "/broken.jpg", noise);
  View->ShowFolders = false;
  View->ListFolder(FromOS(Folder));
  std::map<std::string, TTolvexItem*> rows;
  ASSERT_TRUE(PumpUntil([&] {
    rows = Rows();
    for (const char* name : {"cut.png", "broken.jpg"})
      if (!rows.count(name) || rows[name]->PictureItems.Count() == 0 || rows[name]->TextItems[2]->Text == u"Loading...")
        return false;
    return true;
  }));
  struct Case {
    const char* Name;
    int Width, Height;  // as the header told
  };
  for (const Case& c : {Case{"cut.png", 40, 30}, Case{"broken.jpg", 0, 0}}) {
    SCOPED_TRACE(c.Name);
    auto* row = rows[c.Name];
    EXPECT_EQ(ToOS(row->TextItems[2]->Text), "Picture cannot be read");
    ASSERT_EQ(row->PictureItems.Count(), 1);
    ASSERT_TRUE(row->PictureItems[0]->Bitmap);
    // The icon fits the thumbnail box and has visible pixels.
    auto& icon = *row->PictureItems[0]->Bitmap;
    EXPECT_GT(icon.Width(), 16);
    EXPECT_LE(icon.Width(), 256);
    int opaque = 0;
    for (int y = 0; y < icon.Height(); ++y)
      for (int x = 0; x < icon.Width(); ++x) opaque += (icon.Pixel(x, y) >> 24) > 128;
    EXPECT_GT(opaque, icon.Width() * icon.Height() / 10);
    EXPECT_EQ(row->TextMultiLineItems.Count(), 0);
    auto* data = dynamic_cast<TTolvexPictureData*>(row->Data);
    EXPECT_EQ(data->Width, c.Width);
    EXPECT_EQ(data->Height, c.Height);
  }
}

// A picture file created in the listed folder and closed by its writer is reported twice (created,
// then written): its row holds one thumbnail, whichever job's picture arrives first.
TEST_F(PictureView, ANewFileClosedAfterWritingHoldsOneThumbnail) {
  View->ShowFolders = false;
  ListAndDrain(4, 1);
  testsupport::WriteFile(Folder + "/fresh.jpg", testsupport::ReadFile(testsupport::Fixture("pictures/exif-ii.jpg")));
  Notifications();
  ASSERT_TRUE(PumpUntil([&] {
    auto rows = Rows();
    return rows.count("fresh.jpg") && rows["fresh.jpg"]->PictureItems.Count() > 0 &&
           View->PictureLoaderThread()->WorkFinished() && View->InQueue->Count() == 0;
  }));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 5u);
  for (auto& [name, row] : rows) {
    EXPECT_EQ(row->PictureItems.Count(), 1) << name;
    EXPECT_LE(row->TextMultiLineItems.Count(), 1) << name;
  }
  EXPECT_EQ(ToOS(rows["fresh.jpg"]->TextItems[2]->Text), "48 x 32");
}

// After End, the rows the view shows get their thumbnails before every other row, with as many
// workers as the machine has: the pool is held while a folder of 60 pictures is listed and the view
// goes to its end, then let go.
TEST_F(PictureView, RowsNearTheViewGetTheirThumbnailsFirst) {
  View->ShowFolders = false;
  ListAndDrain(4);
  auto* pool = View->PictureLoaderThread();
  ASSERT_NE(pool, nullptr);
  pool->Stop();
  const std::string many = Env.Dir.Path() + "/many";
  ::mkdir(many.c_str(), 0755);
  const auto jpeg = testsupport::ReadFile(testsupport::Fixture("pictures/exif-ii.jpg"));
  for (int i = 0; i < 60; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/p%03d.jpg", i);
    testsupport::WriteFile(many + name, jpeg);
  }
  View->ListFolder(FromOS(many));
  View->ParseInQueueAll();
  Settle();
  ASSERT_EQ(View->Items.Count(), 60);
  // Focus by a click, then End; the view rolls to its end and the workers learn where it is.
  ui::TInputEvent ev;
  ev.X = 450;
  ev.Y = 100;
  for (auto kind : {ui::TEventKind::MouseMove, ui::TEventKind::MouseDown, ui::TEventKind::MouseUp}) {
    ev.Kind = kind;
    Form->HandleEvent(ev);
  }
  ev = ui::TInputEvent();
  ev.Kind = ui::TEventKind::KeyDown;
  ev.Key = 35;  // End
  Form->HandleEvent(ev);
  Settle();
  ASSERT_GT(View->ScrollBarVertical->Value(), 0);
  ASSERT_EQ(View->ItemAtPos(450, 550), View->Items[59]);
  int32_t first = 0, last = 0;
  ASSERT_TRUE(View->RowsInSight(first, last));
  ASSERT_EQ(last, 59);
  // All the workers: one the system leaves waiting (a busy machine) may end a job taken first after
  // the others, but the thumbnails of rows out of sight wait until those in sight have arrived.
  pool->Start();
  // The round of intake in which each row's thumbnail arrived (one round takes in all that waits,
  // those in sight handed on first).
  std::vector<int> arrival(60, -1);
  int rounds = 0, arrived = 0;
  ASSERT_TRUE(PumpUntil([&] {
    ++rounds;
    for (int i = 0; i < 60; ++i)
      if (arrival[i] < 0 && View->Items[i]->PictureItems.Count() > 0) arrival[i] = rounds, ++arrived;
    return arrived == 60;
  }));
  for (int in = first; in <= last; ++in)
    for (int out = 0; out < first; ++out) EXPECT_LE(arrival[in], arrival[out]) << in << " " << out;
}

TEST_F(PictureView, ThemeTable) {
  struct Case {
    const char* name;
    std::function<void(TTolvexPictures*)> apply;
    fmx::TAlphaColor background, fileNameColor;
    int iconW, iconH, itemHeight, spacing;
    bool detailsVisible;
  } cases[] = {
      {"black", [](TTolvexPictures* v) { v->SetDefaultBlackColorTheme(); }, 0xFF000000, 0xFFFFFFFF, 256, 256, 260, 10, true},
      {"white", [](TTolvexPictures* v) { v->SetDefaultWhiteColorTheme(); }, 0xFFFFFFFF, 0xFF000000, 256, 256, 260, 10, true},
      {"black above", [](TTolvexPictures* v) { v->SetDefaultBlackColorThemeFileNameAbove(); }, 0xFF000000, 0xFFFFFFFF, 256, 220, 260, 10, true},
      {"white above", [](TTolvexPictures* v) { v->SetDefaultWhiteColorThemeFileNameAbove(); }, 0xFFFFFFFF, 0xFF000000, 256, 220, 260, 10, true},
      {"icons 160", [](TTolvexPictures* v) { v->SetDefaultWhiteColorIconViewTheme(160); }, 0xFFFFFFFF, 0xFF000000, 192, 160, 194, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.apply(View);
    auto& P = View->ItemPictureProperties();
    EXPECT_EQ(View->BackgroundColor(), c.background);
    EXPECT_EQ(P.FileName.Font.Color, c.fileNameColor);
    EXPECT_EQ(P.Icon.Width, c.iconW);
    EXPECT_EQ(P.Icon.Height, c.iconH);
    EXPECT_EQ(P.ItemHeight(), c.itemHeight);
    EXPECT_EQ(View->ItemSpacingX, c.spacing);
    for (auto* t : {&P.Description, &P.Dimensions, &P.Size, &P.DateTime,
                    static_cast<shell::TTolvexFileItemTextProperties*>(&P.EXIF)})
      EXPECT_EQ(t->Visible, c.detailsVisible);
    if (c.detailsVisible) {
      EXPECT_EQ(P.Dimensions.Y, 47);
      EXPECT_EQ(P.EXIF.Y, 102);
      EXPECT_EQ(P.Dimensions.Font.Size, 14);
    }
  }
}

TEST_F(PictureView, RenameAndDescriptionQueueTextsInTheirPlaces) {
  View->ShowFolders = false;
  View->SetMultiThreadedPictureLoading(false);
  View->ListFolder(FromOS(Folder));
  View->ParseInQueueAll();
  auto* row = Rows()["size-photo.png"];
  ASSERT_NE(row, nullptr);
  View->RenameItem(row, u"renamed.png");
  View->ReSetItemDescription(row, u"PNG picture");
  View->ParseInQueueAll();
  EXPECT_EQ(ToOS(row->TextItems[0]->Text), "renamed.png");
  // The name stays in its column (the themes put it above the details, in column 0).
  EXPECT_EQ(row->TextItems[0]->ColumnIndex, View->ItemPictureProperties().FileName.ColumnIndex);
  EXPECT_EQ(row->TextItems[0]->ColumnIndex, 0);
  EXPECT_EQ(ToOS(row->TextItems[1]->Text), "PNG picture (lossless)");
  // The same description as stored queues nothing.
  auto* data = dynamic_cast<TTolvexFileData*>(row->Data);
  const String stored = data->Description;
  View->ReSetItemDescription(row, stored);
  View->ParseInQueueAll();
  EXPECT_EQ(ToOS(row->TextItems[1]->Text), "PNG picture (lossless)");
}

TEST_F(PictureView, FoldersShowOnlyWhenAsked) {
  ::mkdir((Folder + "/sub").c_str(), 0755);
  View->ShowFolders = true;
  View->SetMultiThreadedPictureLoading(false);
  View->ListFolder(FromOS(Folder));
  View->ParseInQueueAll();
  EXPECT_EQ(View->Items.Count(), 5);
  View->ShowFolders = false;
  View->ListFolder(FromOS(Folder));
  View->ParseInQueueAll();
  EXPECT_EQ(View->Items.Count(), 4);
}

// A listed picture rewritten on disk: the shell's refresh keeps the picture row's own texts (format,
// new pixel size, byte size), its height and one thumbnail (the new picture's), in both loading modes.
TEST_F(PictureView, ARefreshedPictureRowKeepsItsOwnTextsHeightAndThumbnail) {
  for (const bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "threaded" : "on the caller's thread");
    View->ShowFolders = false;
    View->SetMultiThreadedPictureLoading(threaded);
    Copy("exif-ii.jpg", "exif-ii.jpg");
    ListAndDrain(4, threaded ? 1 : 0);
    TTolvexItem* row = Rows()["exif-ii.jpg"];
    ASSERT_NE(row, nullptr);
    const float height = row->Height;
    ASSERT_EQ(row->PictureItems.Count(), 1);
    EXPECT_EQ(row->PictureItems[0]->Bitmap->Width(), 48);
    // Another picture (40 x 30, no EXIF) written over the listed file.
    Copy("size-photo.jpg", "exif-ii.jpg");
    Notifications();
    DrainUntil([&] {
      return row->PictureItems.Count() > 0 && row->PictureItems[0]->Bitmap &&
             row->PictureItems[0]->Bitmap->Width() == 40 && row->TextItems.Count() > 2 &&
             row->TextItems[2]->Text != u"Loading...";
    });
    ASSERT_EQ(View->Items.Count(), 4);
    ASSERT_EQ(Rows()["exif-ii.jpg"], row);
    ASSERT_GE(row->TextItems.Count(), 4);
    EXPECT_EQ(ToOS(row->TextItems[0]->Text), "exif-ii.jpg");
    EXPECT_EQ(ToOS(row->TextItems[1]->Text), "JPEG - JFIF Compliant (lossy)");
    EXPECT_EQ(ToOS(row->TextItems[2]->Text), "40 x 30");
    const auto size = testsupport::ReadFile(Folder + "/exif-ii.jpg").size();
    EXPECT_EQ(row->TextItems[3]->Text, listview::FormatByteSize(int64_t(size)));
    EXPECT_EQ(row->Height, height);
    ASSERT_EQ(row->PictureItems.Count(), 1);
    EXPECT_EQ(row->PictureItems[0]->Bitmap->Width(), 40);
    EXPECT_EQ(row->PictureItems[0]->Bitmap->Height(), 30);
    EXPECT_LE(row->TextMultiLineItems.Count(), 1);
    auto* data = dynamic_cast<TTolvexPictureData*>(row->Data);
    EXPECT_EQ(data->Width, 40);
    EXPECT_EQ(data->Height, 30);
  }
}

// An editor saves a listed picture the safe way: it writes a hidden temporary picture (seen by the
// view as a row of its own) and renames it over the listed one. The listed picture's tile is
// refreshed where it stands, with the new picture, and the temporary file's tile goes.
TEST_F(PictureView, APictureSavedThroughATemporaryFileKeepsItsPlace) {
  View->ShowFolders = false;
  View->SetMultiThreadedPictureLoading(false);
  ListAndDrain(4);
  auto names = [&] {
    std::vector<std::string> out;
    for (auto* row : View->Items)
      if (row->AnimState != listview::asDeleting && row->AnimState != listview::asDeleted)
        out.push_back(ToOS(rtl::ExtractFileName(dynamic_cast<TTolvexFileData*>(row->Data)->FileName)));
    return out;
  };
  const std::vector<std::string> before = names();
  ASSERT_EQ(before.size(), 4u);
  TTolvexItem* row = Rows()["exif-ii.jpg"];
  ASSERT_NE(row, nullptr);
  Copy("size-photo.jpg", ".exif-ii.tmp.jpg");
  Notifications();
  View->ParseInQueueAll();
  ASSERT_EQ(names().size(), 5u);
  ASSERT_EQ(std::rename((Folder + "/.exif-ii.tmp.jpg").c_str(), (Folder + "/exif-ii.jpg").c_str()), 0);
  Notifications();
  View->ParseInQueueAll();
  Settle();
  EXPECT_EQ(names(), before);
  ASSERT_EQ(Rows()["exif-ii.jpg"], row);
  auto* data = dynamic_cast<TTolvexPictureData*>(row->Data);
  EXPECT_EQ(data->Width, 40);
  EXPECT_EQ(data->Height, 30);
  ASSERT_EQ(row->PictureItems.Count(), 1);
  EXPECT_EQ(row->PictureItems[0]->Bitmap->Width(), 40);
  // The tile stands for the saved picture now: actions on it are allowed.
  EXPECT_TRUE(View->RowShowsItsFile(row));
}

// Names that are not UTF-8 are listed by their raw bytes; the header size is read through them.
TEST_F(PictureView, NamesThatAreNotUtf8GetTheirRows) {
  View->ShowFolders = false;
  Copy("size-photo.jpg", "pic\xe9.jpg");
  ListAndDrain(5);
  auto rows = Rows();
  ASSERT_EQ(rows.count("pic\xe9.jpg"), 1u);
  TTolvexItem* row = rows["pic\xe9.jpg"];
  EXPECT_EQ(ToOS(row->TextItems[0]->Text), "pic\xe9.jpg");
  EXPECT_EQ(ToOS(row->TextItems[2]->Text), "40 x 30");
  auto* data = dynamic_cast<TTolvexPictureData*>(row->Data);
  EXPECT_EQ(data->Width, 40);
  EXPECT_GT(data->Size, 0);
  EXPECT_NE(data->FileDate, 0);
  ASSERT_EQ(row->PictureItems.Count(), 1);
}

// Picture rows far from the view keep no thumbnail pixels (nor a layer); scrolled away and back
// through the form, the rows paint the very same thumbnails as before.
TEST_F(PictureView, FarRowsKeepNoThumbnailPixelsAndPaintTheSameWhenBackNear) {
  ListFortyPictures();
  auto holdsPixels = [](TTolvexItem* row) {
    auto* p = row->PictureItems[0];
    return p->Bitmap || p->BitmapStream || p->BitmapSurface || p->Layer;
  };
  TTolvexItem* first = View->Items[0];
  TTolvexItem* last = View->Items[39];
  ASSERT_EQ(first->PictureItems.Count(), 1);
  ASSERT_EQ(last->PictureItems.Count(), 1);
  EXPECT_TRUE(first->PictureItems[0]->Layer);
  EXPECT_FALSE(holdsPixels(last));
  fmx::TBitmap before;
  Form->PaintTo(before);

  // Thumbnails made again are made by the view's workers, never on this (the interface) thread. A
  // worker holds the thumbnail it makes again until the test has seen the far row await it: anything
  // that takes the queue in meanwhile would otherwise hand the pixels over before the check (the
  // view's notifier does on every change of the mount table, which other programs make at any time).
  // The workers share what they count and wait for with the test, and outlive its body: a worker may
  // still make a thumbnail of a row that went by while the view is taken down.
  struct TReloads {
    std::thread::id InterfaceThread = std::this_thread::get_id();
    std::atomic<int> Here{0}, Away{0};
    std::atomic<bool> Seen{false};
  };
  const auto reloads = std::make_shared<TReloads>();
  struct TLetGo {  // however the test ends, no worker is left holding
    TReloads& R;
    ~TLetGo() { R.Seen = true; }
  } letGo{*reloads};
  for (auto* row : View->Items) {
    ASSERT_EQ(row->PictureItems.Count(), 1);
    auto* pic = row->PictureItems[0];
    ASSERT_TRUE(pic->Reload);
    pic->Reload = [inner = pic->Reload, reloads] {
      const bool here = std::this_thread::get_id() == reloads->InterfaceThread;
      ++(here ? reloads->Here : reloads->Away);
      while (!here && !reloads->Seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return inner();
    };
  }
  // Pumps the queue until no row awaits its thumbnail (the workers' pixels come back through it).
  auto picturesBack = [&] {
    EXPECT_TRUE(PumpUntil([&] {
      for (auto* row : View->Items)
        if (row->PictureItems[0]->ReloadTicket != 0) return false;
      return true;
    }));
    Settle();
  };

  Wheel(-400);
  EXPECT_FALSE(holdsPixels(first));
  EXPECT_TRUE(last->PictureItems[0]->Layer);
  EXPECT_NE(last->PictureItems[0]->ReloadTicket, 0u) << "the thumbnail is made again off the interface thread";
  reloads->Seen = true;
  picturesBack();
  EXPECT_TRUE(last->PictureItems[0]->BitmapStream);

  Wheel(400);
  ASSERT_DOUBLE_EQ(View->ScrollBarVertical->Value(), 0);
  EXPECT_TRUE(first->PictureItems[0]->Layer);
  EXPECT_FALSE(holdsPixels(last));
  picturesBack();
  EXPECT_EQ(reloads->Here.load(), 0);
  EXPECT_GT(reloads->Away.load(), 0);
  fmx::TBitmap after;
  Form->PaintTo(after);
  ASSERT_EQ(after.Width(), before.Width());
  ASSERT_EQ(after.Height(), before.Height());
  int differing = 0;
  for (int y = 0; y < after.Height(); ++y)
    for (int x = 0; x < after.Width(); ++x) differing += after.Pixel(x, y) != before.Pixel(x, y);
  EXPECT_EQ(differing, 0);
}

// A folder of many pictures listed while the list view takes nothing in (its intake is slower than
// the workers): the thumbnails that wait for it hold pixels only for the rows in or near sight, so
// what a listing holds follows the view, not the folder. Taken in, the rows in sight show their
// thumbnails, and rows far away get theirs made again when the view comes to them.
TEST_F(PictureView, WaitingThumbnailsHoldPixelsOnlyNearTheRowsInSight) {
  View->ShowFolders = false;
  constexpr int count = 150;
  const char* fixtures[] = {"exif-ii.jpg", "size-photo.png", "size-comma.gif", "size-topdown.bmp"};
  for (int i = 4; i < count; ++i) {
    const std::string fixture = fixtures[i % 4];
    Copy(fixture, "many" + std::to_string(1000 + i) + fixture.substr(fixture.rfind('.')));
  }
  View->ListFolder(FromOS(Folder));
  ASSERT_GT(View->InQueue->Count(), 0);
  // Every job ends while the rows wait in the queue.
  ASSERT_TRUE(PumpUntil([&] {
    if (auto* pool = View->PictureLoaderThread()) pool->CheckIncomingResults();
    return View->PictureJobsWaiting() == 0 && View->PictureLoaderThread() &&
           View->PictureLoaderThread()->WorkFinished();
  }, /*takeIn=*/false));
  ASSERT_GE(View->PictureResultsWaiting(), size_t(2 * count));  // a thumbnail and a size text each
  const size_t withPixels = View->PicturePixelsWaiting();
  EXPECT_GT(withPixels, 0u);
  EXPECT_LE(withPixels, 40u) << "thumbnails of rows far from sight hold pixels";

  View->ParseInQueueAll();
  ASSERT_EQ(View->Items.Count(), count);
  Settle();
  ASSERT_TRUE(PumpUntil([&] {
    for (auto* row : View->Items)
      if (row->PictureItems.Count() != 1 || row->PictureItems[0]->ReloadTicket != 0) return false;
    return true;
  }));
  Settle();
  auto shows = [](TTolvexItem* row) {
    auto* p = row->PictureItems[0];
    return p->Layer && p->Layer->Bitmap().Width() > 0;
  };
  EXPECT_TRUE(shows(View->Items[0]));
  EXPECT_FALSE(View->Items[count - 1]->PictureItems[0]->Layer);
  // End: the last rows come near and get their thumbnails made again.
  Wheel(-2000);
  ASSERT_TRUE(PumpUntil([&] { return View->Items[count - 1]->PictureItems[0]->ReloadTicket == 0; }));
  Settle();
  EXPECT_TRUE(shows(View->Items[count - 1]));
  EXPECT_FALSE(View->Items[0]->PictureItems[0]->Layer);
}

// "Clear all" and "List" again and again while the workers are busy, the view scrolled to the end in
// between: nothing of an earlier listing is left waiting, and the last listing gets every thumbnail,
// those of rows out of sight too (no job of an earlier listing is still counted as running in sight).
TEST_F(PictureView, ListingAgainAndAgainLeavesNothingWaiting) {
  View->ShowFolders = false;
  const char* fixtures[] = {"exif-ii.jpg", "size-photo.png", "size-comma.gif", "size-topdown.bmp"};
  for (int i = 4; i < 40; ++i) {
    const std::string fixture = fixtures[i % 4];
    Copy(fixture, "again" + std::to_string(10 + i) + fixture.substr(fixture.rfind('.')));
  }
  for (int round = 0; round < 30; ++round) {
    View->ListFolder(FromOS(Folder));
    for (int step = 0; step < round % 4; ++step) View->ParseInQueue();
    if (round % 3 == 0) {
      View->ParseInQueueAll();
      Wheel(-40);
    }
    View->Clear(round % 2 == 0);
    Clock.Advance(50);
  }
  ListAndDrain(40);
  ASSERT_EQ(View->Items.Count(), 40);
  ASSERT_TRUE(PumpUntil([&] {
    Clock.Advance(20);
    for (auto* row : View->Items)
      if (row->PictureItems.Count() != 1) return false;
    return View->PictureJobsWaiting() == 0 && View->PictureResultsWaiting() == 0 &&
           View->PictureLoaderThread()->WorkFinished();
  }));
  for (auto* row : View->Items) {
    const auto name = ToOS(rtl::ExtractFileName(dynamic_cast<TTolvexFileData*>(row->Data)->FileName));
    ASSERT_GE(row->TextItems.Count(), 3) << name;
    EXPECT_NE(row->TextItems[2]->Text, u"Loading...") << name;
  }
}

// Rows freed while the workers make their thumbnails again: the pixels that come back find no row
// and are dropped (the freed rows are never looked into).
TEST_F(PictureView, ThumbnailsMadeAgainForRowsFreedMeanwhileAreDropped) {
  ListFortyPictures();
  std::atomic<bool> open{false};
  std::atomic<int> entered{0};
  for (auto* row : View->Items) {
    auto* pic = row->PictureItems[0];
    pic->Reload = [inner = pic->Reload, &open, &entered] {
      ++entered;
      while (!open) std::this_thread::yield();
      return inner();
    };
  }
  Wheel(-400);
  int awaited = 0;
  for (auto* row : View->Items) awaited += row->PictureItems[0]->ReloadTicket != 0;
  ASSERT_GT(awaited, 0);
  ASSERT_TRUE(PumpUntil([&] { return entered > 0; }));
  View->Clear(false);
  ASSERT_EQ(View->Items.Count(), 0);
  open = true;
  ASSERT_TRUE(View->PictureLoaderThread());
  EXPECT_TRUE(PumpUntil([&] { return View->PictureLoaderThread()->WorkFinished(); }));
  View->ParseInQueueAll();
  Settle();
  EXPECT_EQ(View->Items.Count(), 0);
  EXPECT_EQ(View->InQueue->Count(), 0);
}

// The rows a picture view awaits pixels for: near the view (their thumbnail has its layer) and
// still waiting for the thumbnail made again.
int RowsAwaitingPixels(TTolvexPictures& view) {
  int n = 0;
  for (auto* row : view.Items)
    for (auto* p : row->PictureItems) n += p->Layer && p->ReloadTicket != 0;
  return n;
}

// A scroll storm: the view goes to the end and back six times and six times more, the rows coming near each time ask
// for their thumbnails again. With the workers stopped, the jobs that wait never outnumber the rows
// (a request asked anew, or a row that gave its layers back, frees its earlier job); with them
// running, the pool's progress markers do not pile up. Once the scrolling stops, every row near the
// view gets its thumbnail.
TEST_F(PictureView, AScrollStormQueuesNoMoreThanTheRowsAndLosesNoThumbnail) {
  ListFortyPictures();
  auto* pool = View->PictureLoaderThread();
  ASSERT_NE(pool, nullptr);
  // The view's own timers (the workers' view of the rows in sight, the hand-over of their results).
  auto tick = [&] {
    Clock.Advance(20);
    Form->ProcessMessages();
  };
  auto storm = [&](int repeats) {
    for (int i = 0; i < repeats; ++i) {
      for (int notches : {-400, 400}) {
        Wheel(notches);
        tick();
        View->ParseInQueue();
        EXPECT_LE(View->PictureJobsWaiting(), size_t(View->Items.Count())) << i;
      }
    }
  };
  pool->Stop();
  Wheel(-400);
  ASSERT_EQ(View->ItemAtPos(450, 550), View->Items[39]) << "the wheel reaches the end";
  Wheel(400);
  storm(6);
  pool->Start();
  storm(6);
  EXPECT_LE(pool->ResultMessageQueue->Count(), pool->ThreadCountUse() + 1) << "progress markers are taken";
  // Scrolling has stopped: the view's timer and intake alone bring every awaited thumbnail.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (RowsAwaitingPixels(*View) > 0 && std::chrono::steady_clock::now() < deadline) {
    tick();
    View->ParseInQueue();
    std::this_thread::yield();
  }
  EXPECT_EQ(RowsAwaitingPixels(*View), 0);
  for (auto* row : View->Items) {
    auto* p = row->PictureItems[0];
    if (p->Layer) {
      EXPECT_GT(p->Layer->Bitmap().Width(), 0) << row->Index;
    }
  }
}

// The pool freed while a worker makes a thumbnail again: the freeing waits for that job, nothing it
// made is left waiting to be handed on, and the view then takes in nothing for it.
TEST_F(PictureView, FreeingTheBusyPoolLeavesNoResultsBehind) {
  ListFortyPictures();
  std::atomic<bool> open{false};
  std::atomic<int> entered{0};
  for (auto* row : View->Items) {
    auto* pic = row->PictureItems[0];
    pic->Reload = [inner = pic->Reload, &open, &entered] {
      ++entered;
      while (!open) std::this_thread::yield();
      return inner();
    };
  }
  Wheel(-400);
  ASSERT_GT(RowsAwaitingPixels(*View), 0);
  ASSERT_TRUE(PumpUntil([&] { return entered > 0; }));
  std::thread opener([&] {
    std::this_thread::yield();
    open = true;
  });
  View->StopPictureLoaderThreads();
  opener.join();
  EXPECT_EQ(View->PictureLoaderThread(), nullptr);
  EXPECT_EQ(View->PictureJobsWaiting(), 0u);
  EXPECT_EQ(View->PictureResultsWaiting(), 0u);
  View->ParseInQueueAll();
  EXPECT_EQ(View->InQueue->Count(), 0);
}

}  // namespace

namespace {

// A tall picture replaced on disk by a wide one, seen through the change notification, in the
// picture demo's arrangement (rows as high as their picture, tiles packed in columns): the tile is
// laid out for the new picture. Its thumbnail lies within the tile's own box, the tile keeps to its
// new height, and the tile below it in its column starts below it.
class ReplacedPicture : public PictureView, public ::testing::WithParamInterface<bool> {};

TEST_P(ReplacedPicture, TileIsLaidOutForTheNewSize) {
  if (!testsupport::HaveTool("convert")) GTEST_SKIP() << "ImageMagick convert missing";
  const bool threaded = GetParam();
  const std::string pics = Env.Dir.Path() + "/tiles";
  ::mkdir(pics.c_str(), 0755);
  auto make = [&](const std::string& size, const std::string& name) {
    const std::string cmd = "convert -size " + size + " xc:#3366cc '" + pics + "/" + name + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  };
  for (const char* name : {"a-tall.png", "b.png", "c.png", "d.png", "e.png", "f.png", "g.png", "h.png"})
    make(std::string(name) == "a-tall.png" ? "100x400" : "200x150", name);
  View->ShowFolders = false;
  View->SetMultiThreadedPictureLoading(threaded);
  View->SetDefaultBlackColorThemeFileNameAbove();
  View->AutoAdjustItemHeightToPicture = true;
  View->MultiColumnCompact = true;
  View->ItemSpacingX = View->ItemSpacingY = 10;
  View->RecalcSize();
  View->ListFolder(FromOS(pics));
  auto rowOf = [&](const std::string& name) -> TTolvexItem* {
    for (auto* row : View->Items)
      if (ToOS(rtl::ExtractFileName(dynamic_cast<TTolvexFileData*>(row->Data)->FileName)) == name) return row;
    return nullptr;
  };
  DrainUntil([&] {
    if (View->Items.Count() < 8) return false;
    for (auto* row : View->Items)
      if (row->PictureItems.Count() == 0 || !row->PictureItems[0]->Bitmap) return false;
    return true;
  });
  ASSERT_EQ(View->Items.Count(), 8);
  Settle();
  TTolvexItem* row = rowOf("a-tall.png");
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->PictureItems[0]->Bitmap->Height(), 220);
  const float tallHeight = float(row->Height);

  make("400x100", "a-tall.png");
  Notifications();
  // The pool's progress markers are taken in as the view's timer takes them, until every job ended.
  ASSERT_TRUE(PumpUntil([&] {
    return row->PictureItems.Count() > 0 && row->PictureItems[0]->Bitmap &&
           row->PictureItems[0]->Bitmap->Width() == 256 && (!threaded || View->PictureLoaderThread()->WorkFinished());
  }));
  Settle();
  ASSERT_EQ(rowOf("a-tall.png"), row);
  listview::TTolvexItemPicture* pic = row->PictureItems[0];
  ASSERT_NE(pic->Layer, nullptr);
  ASSERT_EQ(pic->Layer->Bitmap().Height(), 64);
  EXPECT_LT(float(row->Height), tallHeight);
  EXPECT_EQ(row->Height, View->PictureRowHeight(400, 100));
  // The thumbnail in the tile, where a fresh listing puts it.
  const float top = row->GetY(), bottom = top + float(row->Height);
  EXPECT_FLOAT_EQ(pic->Layer->Y(), pic->GetY());
  EXPECT_GE(pic->Layer->Y(), top);
  EXPECT_LE(pic->Layer->Y() + pic->Layer->Height(), bottom);
  // The next tile in the same column starts below this one.
  for (auto* other : View->Items)
    if (other != row && other->GetX() == row->GetX() && other->GetY() > top) {
      EXPECT_GE(other->GetY(), bottom) << "row " << other->Index;
      for (auto* t : other->TextItems)
        if (t->Layer) {
          EXPECT_GE(t->Layer->Y(), pic->Layer->Y() + pic->Layer->Height()) << "row " << other->Index;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Loading, ReplacedPicture, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Threaded" : "OnTheCallersThread"; });

}  // namespace

namespace {

// A picture row's thumbnail, its size text and its EXIF summary come from the file the row was
// listed with, or the row gets none: another picture renamed over its name once the row is listed
// (before a worker decodes it), or before a far row's thumbnail is made again, is not shown for
// it while the row still stands for the file it listed (the notification that refreshes the row
// for the new file comes later, or never for a row whose folder is not watched).
struct TListedFileCase {
  const char* Name;
  bool Replaced;
  bool AfterTheThumbnail;  // replaced once the row has its thumbnail, before it is made again
};
void PrintTo(const TListedFileCase& c, std::ostream* os) { *os << c.Name; }

class ListedPicture : public PictureView, public ::testing::WithParamInterface<TListedFileCase> {};

TEST_P(ListedPicture, RowShowsNothingOfAnotherFileRenamedOverIt) {
  const TListedFileCase& c = GetParam();
  View->ShowFolders = false;
  // The listed picture is 48 x 32 from "Ardune Fixture Cam"; the other 16 x 12 from a Canon.
  const std::string listed = Folder + "/exif-ii.jpg";
  bool replaced = false;
  auto replace = [&] {
    const std::string other = Folder + "/.exif-ii.jpg.new";
    testsupport::WriteFile(other, testsupport::ReadFile(testsupport::Fixture("pictures/canon-makernote.jpg")));
    return ::rename(other.c_str(), listed.c_str()) == 0;
  };
  if (c.Replaced && !c.AfterTheThumbnail)
    View->OnAddFileItem = [&](shell::TTolvexFilesystem*, TTolvexItem*, TTolvexFileData* data) {
      if (ToOS(data->FileName) == listed && !replaced) replaced = replace();
    };
  ListAndDrain(4, c.Replaced && !c.AfterTheThumbnail ? 0 : 1);
  DrainAll();
  auto rows = Rows();
  ASSERT_TRUE(rows.count("exif-ii.jpg"));
  TTolvexItem* row = rows["exif-ii.jpg"];
  if (c.Replaced && c.AfterTheThumbnail) replaced = replace();
  if (c.Replaced) {
    ASSERT_TRUE(replaced);
    ASSERT_FALSE(View->RowShowsItsFile(row)) << "the row was refreshed for the new file";
  }

  ASSERT_GE(row->TextItems.Count(), 3);
  const std::string size = ToOS(row->TextItems[2]->Text);
  EXPECT_NE(size, "16 x 12") << "the size of the file renamed over it";
  if (!c.Replaced || c.AfterTheThumbnail) {
    EXPECT_EQ(size, "48 x 32");
  }
  for (auto* summary : row->TextMultiLineItems)
    EXPECT_EQ(ToOS(summary->Text.Text()).find("Canon"), std::string::npos) << "the EXIF of the file renamed over it";
  ASSERT_EQ(row->PictureItems.Count(), 1);
  listview::TTolvexItemPicture* pic = row->PictureItems[0];
  if (pic->Bitmap) {
    EXPECT_NE(pic->Bitmap->Width(), 16) << "the thumbnail of the file renamed over it";
  }
  if (!c.Replaced || c.AfterTheThumbnail) {
    ASSERT_TRUE(pic->Reload);
  }
  if (!pic->Reload) return;
  // The thumbnail made again (as for a row that comes back near the view).
  std::unique_ptr<rtl::TStream> again = pic->Reload();
  if (!again) {
    EXPECT_TRUE(c.Replaced);
    return;
  }
  fmx::TBitmap made;
  again->SetPosition(0);
  made.LoadFromStream(*again);
  EXPECT_NE(made.Width(), 16) << "the thumbnail made again from the file renamed over it";
  if (!c.Replaced) {
    EXPECT_EQ(made.Width(), 48);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ListedPicture,
    ::testing::Values(TListedFileCase{"Untouched", false, false},
                      TListedFileCase{"RenamedOverOnceListed", true, false},
                      TListedFileCase{"RenamedOverBeforeItsThumbnailIsMadeAgain", true, true}),
    [](const ::testing::TestParamInfo<TListedFileCase>& i) { return std::string(i.param.Name); });

}  // namespace
