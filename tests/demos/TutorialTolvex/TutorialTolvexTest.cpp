// The VCL demo's form on a headless backend over a folder of generated pictures and files, and the
// program in a real window under Xvfb with a screenshot.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/stat.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "demos/TutorialTolvex/Unit1.hpp"
#include "demos/common/VclLayout.hpp"
#include "platform/rtl/DateUtils.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"
#include "platform/winshell/ShlObj.hpp"
#include "tests/demos/common/LayoutComesBack.hpp"
#include "tests/demos/common/WindowLayoutComesBack.hpp"
#include "tests/support/Permissions.hpp"
#include "tests/support/TestSupport.hpp"
#include "vcl/TolvexObjects.hpp"

namespace {

using rtl::String;
using tutorial_tolvex::TFileData;
using tutorial_tolvex::TForm1;
using namespace vcl_tolvex;

String U(const std::string& s) { return rtl::FromUtf8(s); }

// root/ with three folders (one with a one-character name), two generated pictures, a text file and
// two names that a wildcard search would confuse ("a?c" matches "abc").
class TutorialDemo : public ::testing::Test {
protected:
  TutorialDemo() : Clock(1000), Engine(8, 16), ScopedEngine(Engine) {
    Root = Dir.Path() + "/root";
    for (const char* d : {"", "/b-folder", "/a-folder", "/x", "/x/deep"}) ::mkdir((Root + d).c_str(), 0755);
    testsupport::WriteFile(Root + "/b-folder/inner.txt", std::string(5, 'i'));
    testsupport::WriteFile(Root + "/notes.txt", std::string(1500, 'n'));
    testsupport::WriteFile(Root + "/a?c", std::string(10, 'q'));
    testsupport::WriteFile(Root + "/abc", std::string(2000, 'a'));
    std::string out;
    EXPECT_EQ(testsupport::Run("convert -size 256x192 gradient:red-blue " + testsupport::Quote(Root + "/photo.png") +
                                   " && convert -size 300x100 xc:orange " + testsupport::Quote(Root + "/wide.png"),
                               &out),
              0)
        << out;
    Form = std::make_unique<TForm1>(std::make_unique<ui::THeadlessBackend>(1267, 821));
    Form->LoadFolder = U(Root);
  }
  TTolvex& LV() { return *Form->Tolvex1; }
  // Runs the timer until every tile has arrived and finished its animation.
  void Settle() {
    for (int i = 0; i < 400; ++i) {
      Clock.Advance(50);
      Form->Timer1Timer(Form->Timer1);
      if (!Form->Loading() && LV().InQueue->Count() == 0 && !LV().Items.empty() && i > 20) break;
    }
    Clock.Advance(3000);
    Form->Timer1Timer(Form->Timer1);
    LV().UpdateDisplay(true);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (TTolvexItem* item : LV().Items) names.push_back(rtl::ToUtf8(item->TextItems[0]->Text));
    return names;
  }
  TTolvexItem* Tile(const std::string& name) {
    for (TTolvexItem* item : LV().Items)
      if (rtl::ToUtf8(item->TextItems[0]->Text) == name) return item;
    return nullptr;
  }
  // A press and release of a mouse button at a point of the form, as the window hands them over.
  void Click(vcl::TPoint at, ui::TMouseButtonId button = ui::TMouseButtonId::Left) {
    for (auto kind : {ui::TEventKind::MouseDown, ui::TEventKind::MouseUp}) {
      ui::TInputEvent click;
      click.Kind = kind;
      click.Button = button;
      click.X = at.X;
      click.Y = at.Y;
      Form->HandleEvent(click);
    }
  }
  void ClickControl(vcl::TControl* c) { Click(c->ClientToScreen({c->Width() / 2, c->Height() / 2})); }
  // The middle of a tile's name, in form coordinates.
  vcl::TPoint NameAt(TTolvexItem* item) {
    TTolvexItemText* name = item->TextItems[0];
    return LV().Display->ClientToScreen({name->GetX() + 4, name->GetY() + 4});
  }
  void Key(uint16_t key) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::KeyDown;
    ev.Key = key;
    Form->HandleEvent(ev);
  }

  testsupport::TempDir Dir;
  std::string Root;
  ui::TScopedTestClock Clock;
  ui::TFixedTextEngine Engine;
  ui::TScopedTextEngine ScopedEngine;
  std::unique_ptr<TForm1> Form;
};

TEST_F(TutorialDemo, FormAsStored) {
  EXPECT_EQ(Form->Caption(), u"Tolvex Tutorial");
  EXPECT_EQ(Form->Width(), 1267);
  EXPECT_EQ(Form->Height(), 821);
  EXPECT_TRUE(Form->KeyPreview);
  EXPECT_EQ(Form->Button1->Caption, u"Load");
  EXPECT_FALSE(Form->Timer1->Enabled());
  EXPECT_EQ(Form->Timer1->Interval(), 15u);
  const std::vector<vcl::TRadioButton*> radios{Form->RadioButton1, Form->RadioButton2, Form->RadioButton3, Form->RadioButton4,
                                               Form->RadioButton5, Form->RadioButton6, Form->RadioButton7, Form->RadioButton8};
  for (size_t i = 0; i < radios.size(); ++i) EXPECT_EQ(radios[i]->Checked(), i == 0 || i == 4) << i;
  EXPECT_EQ(Form->RadioButton4->Caption, u"Fade in");
  EXPECT_EQ(Form->RadioButton4->Parent(), Form->GroupBox1);
  EXPECT_EQ(Form->RadioButton8->Parent(), Form->GroupBox2);
  ASSERT_EQ(Form->Memo1->Lines().size(), 3u);
  EXPECT_EQ(Form->Memo1->Lines()[2], u"Press DEL to remove selected item(s) from the list.");
  EXPECT_TRUE(Form->Memo1->ReadOnly);
  EXPECT_TRUE(LV().DragAndDropOptions().AllowDrag);
  EXPECT_TRUE(LV().DragAndDropOptions().AllowDrop);
  // The drag image may show over every control of the form.
  std::vector<vcl::TControl*> stack{Form.get()};
  while (!stack.empty()) {
    vcl::TControl* c = stack.back();
    stack.pop_back();
    EXPECT_TRUE(c->ControlStyle & vcl::csDisplayDragImage) << rtl::ToUtf8(c->Name);
    for (vcl::TControl* k : c->Controls()) stack.push_back(k);
  }
  // The list view grows with the form; the buttons and boxes stay at the bottom.
  Form->SetBounds(0, 0, 1367, 871);
  EXPECT_EQ(LV().Width(), 1351);
  EXPECT_EQ(LV().Height(), 779);
  EXPECT_EQ(Form->Button1->Top(), 793);
  EXPECT_EQ(Form->GroupBox1->Left(), 89);
  EXPECT_EQ(Form->GroupBox3->Width(), 904);
}

TEST_F(TutorialDemo, LoadListsFoldersThenFilesAsTiles) {
  Form->Button1Click(Form->Button1);
  EXPECT_TRUE(Form->Timer1->Enabled());
  EXPECT_EQ(Form->Caption(), U(Root));
  EXPECT_EQ(Form->CurrentFolder, U(Root));
  Settle();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a-folder", "b-folder", "x", "a?c", "abc", "notes.txt", "photo.png", "wide.png"}));
  const struct {
    const char* Name;
    const char16_t* Size;  // null: whatever the generated picture's size is
    bool Folder;
    int PictureWidth, PictureHeight;  // 0: any non-empty picture (a shell icon)
  } tiles[] = {
      {"a-folder", u"0 Byte", true, 0, 0},        {"a?c", u"10 Byte", false, 0, 0},
      {"abc", u"1.95 KB", false, 0, 0},           {"notes.txt", u"1.46 KB", false, 0, 0},
      // The shell gives 256 x 85 for the wide one; its fit into 120 x 120 truncates to 120 x 39.
      {"photo.png", nullptr, false, 120, 90},     {"wide.png", nullptr, false, 120, 39},
  };
  for (const auto& t : tiles) {
    SCOPED_TRACE(t.Name);
    TTolvexItem* item = Tile(t.Name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Height, 124);
    ASSERT_EQ(item->TextItems.Count(), 3);
    const String path = U(Root + "/" + t.Name);
    EXPECT_EQ(item->TextItems[1]->Text, t.Size ? String(t.Size) : rtl::ByteSizeToText(rtl::FileSizeByName(path)));
    EXPECT_EQ(item->TextItems[2]->Text, rtl::DateTimeToStr(*rtl::FileModifiedLocal(path)));
    for (TTolvexItemText* text : item->TextItems) EXPECT_EQ(text->ColumnIndex, 1);  // the "Data" column
    EXPECT_EQ(item->TextItems[0]->Font.Size, 18);
    EXPECT_EQ(item->TextItems[0]->Font.Color, vcl::clWhite);
    EXPECT_EQ(item->TextItems[1]->Font.Color, vcl::clLime);
    EXPECT_EQ(item->TextItems[2]->Font.Color, vcl::clYellow);
    EXPECT_EQ(item->TextItems[2]->Font.Style, 0u);
    EXPECT_EQ(item->TextItems[2]->Position.Y, 55);
    auto* data = dynamic_cast<TFileData*>(item->Data);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->FileName, path);
    EXPECT_EQ(data->IsFolder, t.Folder);
    ASSERT_EQ(item->PictureItems.Count(), 1);
    TTolvexItemPicture* picture = item->PictureItems[0];
    ASSERT_NE(picture->Layer, nullptr);
    const gr32::TBitmap32& bitmap = picture->Layer->Bitmap();
    EXPECT_FALSE(bitmap.Empty());
    if (t.PictureWidth) {
      EXPECT_EQ(bitmap.Width(), t.PictureWidth);
      EXPECT_EQ(bitmap.Height(), t.PictureHeight);
    }
    // The picture stands centred in the 124-pixel "Icon" column.
    const auto at = picture->Layer->Location();
    EXPECT_NEAR((at.Left + at.Right) / 2, item->GetX() + LV().GetColumnLeftSize(0) + 62, 1.0);
  }
}

// Shrinking the window (below what the bottom row of controls needs, too) and restoring a size brings
// back the layout first shown at that size: the view with its margin, the tiles, the boxes and memo.
TEST_F(TutorialDemo, ALayoutComesBackWithItsWindowSize) {
  ClickControl(Form->Button1);  // "Load"
  Settle();
  ASSERT_FALSE(LV().Items.empty());
  auto layout = [&] { return demos::VclFormLayout(*Form, LV()); };
  auto resize = [&](int w, int h) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::Resize;
    ev.Width = w;
    ev.Height = h;
    Form->HandleEvent(ev);
  };
  auto settle = [&] {  // the timers fire as the clock moves; one frame is painted at the end
    for (int i = 0; i < 100; ++i) Clock.Advance(20);
    Form->ProcessMessages();
  };
  demotest::ExpectLayoutComesBack(layout, resize, settle, demotest::ResizeSequence(Form->Width(), Form->Height()));
}

TEST_F(TutorialDemo, AnAnimationChoiceListsTheFolderAgain) {
  Form->Button1Click(Form->Button1);
  Settle();
  const size_t count = LV().Items.size();
  const int listing = Form->ListingCounter;
  const struct {
    vcl::TRadioButton* TForm1::*Radio;
    bool Picture;  // the choice is for the pictures (else for the texts)
    int Kind;      // 0 slide, 1 zoom, 2 fade
    int X, Y;
  } choices[] = {
      {&TForm1::RadioButton4, true, 2, 0, 0},   {&TForm1::RadioButton2, true, 0, 0, 100},
      {&TForm1::RadioButton3, true, 1, 0, 0},   {&TForm1::RadioButton1, true, 0, -75, 0},
      {&TForm1::RadioButton6, false, 0, 0, 100}, {&TForm1::RadioButton7, false, 1, 0, 0},
      {&TForm1::RadioButton8, false, 2, 0, 0},  {&TForm1::RadioButton5, false, 0, 250, 0},
  };
  int listings = listing;
  for (const auto& c : choices) {
    (Form.get()->*c.Radio)->Click();
    ++listings;
    EXPECT_EQ(Form->ListingCounter, listings);
    Settle();
    ASSERT_EQ(LV().Items.size(), count);
    for (TTolvexItem* item : LV().Items) {
      TTolvexItemCustom* part = c.Picture ? static_cast<TTolvexItemCustom*>(item->PictureItems[0]) : item->TextItems[1];
      TTolvexItemAnimation* a = part->Animation();
      if (c.Kind == 0) {
        auto* xy = dynamic_cast<TTolvexItemAnimationXY*>(a);
        ASSERT_NE(xy, nullptr);
        EXPECT_EQ(xy->X, c.X);
        EXPECT_EQ(xy->Y, c.Y);
        EXPECT_EQ(xy->Duration, 400);
      } else if (c.Kind == 1) {
        EXPECT_NE(dynamic_cast<TTolvexItemAnimationZoom*>(a), nullptr);
      } else {
        EXPECT_NE(dynamic_cast<TTolvexItemAnimationFadeIn*>(a), nullptr);
      }
    }
  }
}

TEST_F(TutorialDemo, DoubleClickOpensFoldersOnly) {
  Form->Button1Click(Form->Button1);
  Settle();
  LV().SetSelected(Tile("notes.txt"));
  Form->Tolvex1DblClick(Form->Tolvex1);
  EXPECT_EQ(Form->CurrentFolder, U(Root));
  EXPECT_EQ(LV().Items.size(), 8u);
  LV().SetSelected(Tile("b-folder"));
  Form->Tolvex1DblClick(Form->Tolvex1);
  Settle();
  EXPECT_EQ(Form->CurrentFolder, U(Root + "/b-folder"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"inner.txt"}));
}

TEST_F(TutorialDemo, BackspaceGoesToTheRealParentUpToTheRoot) {
  Form->EnumFiles(U(Root + "/x/deep"));
  Settle();
  Key(8);
  Settle();
  EXPECT_EQ(Form->CurrentFolder, U(Root + "/x"));  // a one-character name is one level
  EXPECT_EQ(Names(), (std::vector<std::string>{"deep"}));
  Key(8);
  EXPECT_EQ(Form->CurrentFolder, U(Root));
  Form->Tolvex1->Clear(false);
  Form->EnumFiles(u"/usr/");
  Key(8);
  EXPECT_EQ(Form->CurrentFolder, u"/");
  const int listing = Form->ListingCounter;
  Key(8);  // nothing above the root
  EXPECT_EQ(Form->CurrentFolder, u"/");
  EXPECT_EQ(Form->ListingCounter, listing);
}

TEST_F(TutorialDemo, OtherKeysReachTheListView) {
  Form->Button1Click(Form->Button1);
  Settle();
  LV().SetFocus();
  // Typing jumps to the first tile whose name starts with the typed text.
  ui::TInputEvent typed;
  typed.Kind = ui::TEventKind::Text;
  typed.Text = u"no";
  Form->HandleEvent(typed);
  ASSERT_EQ(LV().Selected(), Tile("notes.txt"));
  // A middle click on a name edits it.
  TTolvexItemText* name = Tile("photo.png")->TextItems[0];
  const vcl::TPoint at = LV().Display->ClientToScreen({name->GetX() + 4, name->GetY() + 4});
  for (auto kind : {ui::TEventKind::MouseDown, ui::TEventKind::MouseUp}) {
    ui::TInputEvent click;
    click.Kind = kind;
    click.Button = ui::TMouseButtonId::Middle;
    click.X = at.X;
    click.Y = at.Y;
    Form->HandleEvent(click);
  }
  ASSERT_TRUE(LV().IsEditing());
  EXPECT_EQ(LV().EditTolvexItemText, name);
  LV().CancelEdit();
  // The click also selected the tile; Delete removes it.
  ASSERT_EQ(LV().Selected(), Tile("photo.png"));
  LV().SetFocus();
  Key(46);  // Delete
  Settle();
  EXPECT_EQ(Tile("photo.png"), nullptr);
  EXPECT_EQ(LV().Items.size(), 7u);
  EXPECT_EQ(Form->CurrentFolder, U(Root));
}

// Backspace while a name is being edited goes to the editor: the folder stays listed and the typed
// name is kept; leaving the editor by a click elsewhere applies it.
TEST_F(TutorialDemo, BackspaceWhileEditingGoesToTheEditor) {
  Form->Button1Click(Form->Button1);
  Settle();
  TTolvexItemText* name = Tile("notes.txt")->TextItems[0];
  auto press = [&](vcl::TPoint p, ui::TMouseButtonId button) { Click(LV().Display->ClientToScreen(p), button); };
  press({name->GetX() + 4, name->GetY() + 4}, ui::TMouseButtonId::Middle);
  ASSERT_TRUE(LV().IsEditing());
  ui::TInputEvent typed;
  typed.Kind = ui::TEventKind::Text;
  typed.Text = u"memo.txtx";
  Form->HandleEvent(typed);
  const int listing = Form->ListingCounter;
  Key(8);
  EXPECT_EQ(Form->CurrentFolder, U(Root));
  EXPECT_EQ(Form->ListingCounter, listing);
  ASSERT_TRUE(LV().IsEditing());
  EXPECT_EQ(LV().CaptionEdit->Text(), u"memo.txt");
  // A click on an empty place of the display leaves the editor, which applies the name.
  press({4, LV().Display->Height() - 4}, ui::TMouseButtonId::Left);
  EXPECT_FALSE(LV().IsEditing());
  EXPECT_EQ(name->Text, u"memo.txt");
  // Backspace outside the editor goes to the parent folder again.
  Key(8);
  EXPECT_NE(Form->CurrentFolder, U(Root));
}

TEST_F(TutorialDemo, DragOverAcceptsFolderTilesAndTheDropThereMovesNothing) {
  Form->Button1Click(Form->Button1);
  Settle();
  const std::vector<std::string> before = Names();
  TTolvexItem* folder = Tile("b-folder");
  TTolvexItem* file = Tile("notes.txt");
  auto middle = [&](TTolvexItem* item) { return vcl::TPoint{item->GetX() + LV().GetItemWidth() / 2, item->GetY() + item->Height / 2}; };
  bool accept = false;
  const vcl::TPoint f = middle(folder);
  Form->Tolvex1DragOver(Form->Tolvex1, nullptr, f.X, f.Y, vcl::TDragState::dsDragMove, accept);
  EXPECT_TRUE(accept);
  const vcl::TPoint n = middle(file);
  Form->Tolvex1DragOver(Form->Tolvex1, nullptr, n.X, n.Y, vcl::TDragState::dsDragMove, accept);
  EXPECT_FALSE(accept);
  Form->Tolvex1DragOver(Form->Tolvex1, nullptr, 5, LV().Display->Height() - 5, vcl::TDragState::dsDragMove, accept);
  EXPECT_FALSE(accept);
  // Through the list view: over a folder's middle the host accepts; dropping there changes nothing.
  LV().SetSelected(file);
  file->SetSelected(true);
  LV().DisplayDragOver(LV().Display, nullptr, f.X, f.Y, vcl::TDragState::dsDragMove, accept);
  EXPECT_TRUE(accept);
  LV().DisplayDragDrop(LV().Display, nullptr, f.X, f.Y);
  Settle();
  EXPECT_EQ(Names(), before);
  // Near the top edge of a tile the selected tile moves before it.
  TTolvexItem* target = Tile("a-folder");
  LV().DisplayDragDrop(LV().Display, nullptr, target->GetX() + 40, target->GetY() + 3);
  Settle();
  EXPECT_EQ(Names().front(), "notes.txt");
}

TEST_F(TutorialDemo, AFileWithoutAThumbnailStillGetsItsTile) {
  Form->Button1Click(Form->Button1);
  Settle();
  const size_t count = LV().Items.size();
  Form->LoadFile(U(Root + "/missing"), Form->ListingCounter);
  // Without COM the shell gives no picture at all.
  Form->FormDestroy(Form.get());
  Form->LoadFile(U(Root + "/photo.png"), Form->ListingCounter);
  Form->FormCreate(Form.get());
  // A tile of an older listing is dropped.
  Form->LoadFile(U(Root + "/wide.png"), Form->ListingCounter - 1);
  Settle();
  ASSERT_EQ(LV().Items.size(), count + 1);
  TTolvexItem* item = LV().Items.back();
  EXPECT_EQ(item->TextItems[0]->Text, u"photo.png");
  ASSERT_EQ(item->TextItems.Count(), 3);
  ASSERT_EQ(item->PictureItems.Count(), 1);
  ASSERT_NE(item->PictureItems[0]->Bitmap, nullptr);
  EXPECT_TRUE(item->PictureItems[0]->Bitmap->Empty());
}

// Links that lead nowhere get their tiles as the shell views list them: one whose target is gone and
// two that point at each other, beside a link to a file, which shows the file's size.
TEST_F(TutorialDemo, BrokenLinksGetTilesLikeOtherEntries) {
  const std::string links = Dir.Path() + "/links";
  ::mkdir(links.c_str(), 0755);
  testsupport::WriteFile(links + "/real.txt", std::string(700, 'r'));
  ASSERT_EQ(::symlink("real.txt", (links + "/good").c_str()), 0);
  ASSERT_EQ(::symlink("gone.txt", (links + "/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop-b", (links + "/loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", (links + "/loop-b").c_str()), 0);
  Form->LoadFolder = U(links);
  ClickControl(Form->Button1);
  Settle();
  EXPECT_EQ(Names(), (std::vector<std::string>{"dangling", "good", "loop-a", "loop-b", "real.txt"}));
  for (const std::string name : {"dangling", "loop-a", "loop-b"}) {
    TTolvexItem* tile = Tile(name);
    ASSERT_NE(tile, nullptr) << name;
    auto* data = dynamic_cast<TFileData*>(tile->Data);
    ASSERT_NE(data, nullptr) << name;
    EXPECT_FALSE(data->IsFolder) << name;
    struct stat st;
    ASSERT_EQ(::lstat((links + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(tile->TextItems[1]->Text, rtl::ByteSizeToText(int64_t(st.st_size))) << name;
  }
  EXPECT_EQ(Tile("good")->TextItems[1]->Text, rtl::ByteSizeToText(700));
}

// "Load" pressed again (a refresh), also before the first listing has come to rest, lists each entry
// once.
TEST_F(TutorialDemo, LoadAgainListsEachEntryOnce) {
  const std::vector<std::string> listed{"a-folder", "b-folder", "x", "a?c", "abc", "notes.txt", "photo.png", "wide.png"};
  ClickControl(Form->Button1);
  Settle();
  ASSERT_EQ(Names(), listed);
  ClickControl(Form->Button1);
  Settle();
  EXPECT_EQ(Names(), listed);
  Clock.Advance(1000);
  ClickControl(Form->Button1);
  Clock.Advance(50);
  Form->Timer1Timer(Form->Timer1);
  ClickControl(Form->Button1);
  Settle();
  EXPECT_EQ(Names(), listed);
}

// Names that are not valid UTF-8 (a Latin-1 e-acute, byte E9) are listed as the shell views show
// them, and their tiles still reach the same file or folder: thumbnail, size, date, and a double
// click that opens the folder.
TEST_F(TutorialDemo, NamesThatAreNotUtf8AreListedAndReachTheirEntry) {
  const std::string odd = Dir.Path() + "/odd";
  const std::string picture = "caf\xE9.png", folder = "d\xE9p";
  ::mkdir(odd.c_str(), 0755);
  ::mkdir((odd + "/" + folder).c_str(), 0755);
  testsupport::WriteFile(odd + "/" + folder + "/inner.txt", "inner");
  testsupport::WriteFile(odd + "/" + picture, testsupport::ReadFile(Root + "/photo.png"));
  Form->LoadFolder = U(odd);
  ClickControl(Form->Button1);
  Settle();
  ASSERT_EQ(LV().Items.size(), 2u);
  const struct {
    std::string Name;
    bool Folder;
  } tiles[] = {{folder, true}, {picture, false}};
  for (size_t i = 0; i < 2; ++i) {
    TTolvexItem* item = LV().Items[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(item->TextItems[0]->Text, winshell::PathFromOS(tiles[i].Name));
    auto* data = dynamic_cast<TFileData*>(item->Data);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(winshell::PathToOS(data->FileName), odd + "/" + tiles[i].Name);
    EXPECT_EQ(data->IsFolder, tiles[i].Folder);
    struct stat st;
    ASSERT_EQ(::stat((odd + "/" + tiles[i].Name).c_str(), &st), 0);
    EXPECT_EQ(item->TextItems[2]->Text,
              rtl::DateTimeToStr(rtl::UniversalTimeToLocal(rtl::UnixToDateTime(st.st_mtim.tv_sec)) +
                                 double(st.st_mtim.tv_nsec / 1000000) / rtl::MSecsPerDay));
  }
  // The picture's thumbnail came from the file itself.
  TTolvexItem* photo = LV().Items[1];
  EXPECT_EQ(photo->TextItems[1]->Text, rtl::ByteSizeToText(int64_t(testsupport::ReadFile(Root + "/photo.png").size())));
  const gr32::TBitmap32& thumb = photo->PictureItems[0]->Layer->Bitmap();
  EXPECT_EQ(thumb.Width(), 120);
  EXPECT_EQ(thumb.Height(), 90);
  // A double click on the folder's name opens it.
  const vcl::TPoint at = NameAt(LV().Items[0]);
  Click(at);
  Clock.Advance(100);
  Click(at);
  Settle();
  EXPECT_EQ(winshell::PathToOS(Form->CurrentFolder), odd + "/" + folder);
  EXPECT_EQ(Names(), (std::vector<std::string>{"inner.txt"}));
}

// "Load" returns before the folder's entries are read; the window paints while they are read, a few
// each tick, and shows the tiles that have come so far.
TEST_F(TutorialDemo, TheWindowPaintsTilesWhileTheFolderIsRead) {
  const std::string many = Dir.Path() + "/many";
  ::mkdir(many.c_str(), 0755);
  const auto bytes = testsupport::ReadFile(Root + "/photo.png");
  const int count = 40;
  for (int i = 0; i < count; ++i) testsupport::WriteFile(many + "/p" + std::to_string(100 + i) + ".png", bytes);
  Form->LoadFolder = U(many);
  auto* backend = dynamic_cast<ui::THeadlessBackend*>(&Form->Backend());
  ASSERT_NE(backend, nullptr);
  ClickControl(Form->Button1);
  // Nothing read at the click itself.
  EXPECT_TRUE(Form->Loading());
  EXPECT_EQ(LV().InQueue->Count() + int(LV().Items.size()), 0);
  int framesWhileReading = 0, presents = backend->PresentCount();
  size_t shownWhileReading = 0;
  for (int i = 0; i < 2000 && (Form->Loading() || LV().InQueue->Count() > 0); ++i) {
    Clock.Advance(15);
    const bool reading = Form->Loading();
    Form->ProcessMessages();
    if (reading && backend->PresentCount() > presents) {
      ++framesWhileReading;
      shownWhileReading = std::max(shownWhileReading, LV().Items.size());
    }
    presents = backend->PresentCount();
  }
  EXPECT_GE(framesWhileReading, 2);
  EXPECT_GT(shownWhileReading, 0u);
  EXPECT_LT(shownWhileReading, size_t(count));
  Settle();
  EXPECT_EQ(LV().Items.size(), size_t(count));
}

// A folder whose entries cannot be read (mode 644: its names may be read, its entries not reached)
// or that cannot be read at all (mode 000), loaded as any user: the demo shows the names it can read
// or says that the folder cannot be read, never an empty view without a word. (It showed nothing and
// said nothing: the folder's entries were dropped, or the folder was taken for an empty one.)
class TutorialDemoUnreadableFolder : public TutorialDemo, public ::testing::WithParamInterface<int> {};

TEST_P(TutorialDemoUnreadableFolder, ShowsTheNamesItCanReadOrSaysItCannotReadTheFolder) {
  const std::string shown = Dir.Path() + "/shown";
  ::mkdir(shown.c_str(), 0755);
  testsupport::WriteFile(shown + "/alpha.txt", "alpha");
  testsupport::WriteFile(shown + "/beta.txt", "beta");
  ASSERT_EQ(::chmod(shown.c_str(), mode_t(GetParam())), 0);
  {
    testsupport::TScopedPermissionsApply asAnyUser;
    ASSERT_TRUE(asAnyUser.Ok());
    Form->LoadFolder = U(shown);
    ClickControl(Form->Button1);
    Settle();
  }
  ::chmod(shown.c_str(), 0755);
  // What the form shows of the folder: its tiles' texts, its caption and its note.
  std::string said;
  for (TTolvexItem* item : LV().Items)
    for (TTolvexItemText* text : item->TextItems) said += rtl::ToUtf8(text->Text) + "\n";
  said += rtl::ToUtf8(Form->Caption()) + "\n";
  for (const String& line : Form->Memo1->Lines()) said += rtl::ToUtf8(line) + "\n";
  const bool names = Names() == std::vector<std::string>{"alpha.txt", "beta.txt"};
  const bool cannotRead = said.find("Cannot read \"shown\"") != std::string::npos;
  EXPECT_TRUE(names || cannotRead) << "the form shows:\n" << said;
}

INSTANTIATE_TEST_SUITE_P(Modes, TutorialDemoUnreadableFolder, ::testing::Values(0644, 0000),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0644 ? std::string("Mode644NamesOnly") : std::string("Mode000");
                         });

#if defined(DEMO_PROGRAM)
TEST(TutorialDemoWindow, ScreenshotUnderX) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  if (std::system("command -v import >/dev/null && command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no import/xdotool";
  testsupport::TempDir dir;
  const std::string folder = dir.Path() + "/generated";
  ::mkdir(folder.c_str(), 0755);
  ::mkdir((folder + "/album").c_str(), 0755);
  std::string out;
  ASSERT_EQ(testsupport::Run("cd " + testsupport::Quote(folder) +
                                 " && convert -size 256x192 gradient:red-blue a.png && convert -size 200x300 plasma:fractal -seed 3 b.jpg"
                                 " && convert -size 320x80 xc:teal c.gif",
                             &out),
            0)
      << out;
  const std::string shot = dir.Path() + "/shot.png";
  ASSERT_EQ(testsupport::Run(testsupport::ScriptTimeLimit() + "bash " + DEMO_SCREENSHOT + " " + DEMO_PROGRAM + " " + testsupport::Quote(folder) + " " + shot, &out, true), 0)
      << out;
  EXPECT_NE(out.find("rows: 4"), std::string::npos) << out;
  // The window shows the form: the black list view, and in the second tile of the first row the
  // thumbnail of the red-blue picture, red at its top.
  ASSERT_EQ(testsupport::Run("convert " + testsupport::Quote(shot) +
                                 " -format '%w %h %[pixel:p{600,400}] %[fx:int(255*p{612,40}.r)] %[fx:int(255*p{612,40}.b)]' info:",
                             &out),
            0)
      << out;
  int width = 0, height = 0, red = 0, blue = 0;
  char empty[32] = {};
  ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %31s %d %d", &width, &height, empty, &red, &blue), 5) << out;
  EXPECT_EQ(width, 1267);
  EXPECT_EQ(height, 821);
  EXPECT_STREQ(empty, "srgb(0,0,0)");
  EXPECT_GT(red, 180) << out;
  EXPECT_LT(blue, 80) << out;
  if (const char* keep = std::getenv("TUTORIAL_DEMO_SHOT")) std::system(("cp " + testsupport::Quote(shot) + " " + keep).c_str());
}

// The demo in a real window driven by xdotool: a rename whose Backspace goes to the editor and that a
// click elsewhere applies, Ctrl+A typed without delay, a double click that opens a folder, and
// Backspace that goes back up. The script waits for the demo's report of each step.
TEST(TutorialDemoWindow, EditSelectAndBrowseWithTheKeyboardAndPointer) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
  testsupport::TempDir dir;
  const std::string folder = dir.Path() + "/browse";
  for (const std::string d : {"", "/sub"}) ::mkdir((folder + d).c_str(), 0755);
  testsupport::WriteFile(folder + "/a.txt", "a");
  testsupport::WriteFile(folder + "/b.txt", "b");
  testsupport::WriteFile(folder + "/sub/inner.txt", "i");
  const std::string events = dir.Path() + "/events.txt";
  std::string out;
  ASSERT_EQ(testsupport::Run(testsupport::ScriptTimeLimit() + "bash " + DEMO_INPUT + " " + DEMO_PROGRAM + " " + testsupport::Quote(folder) + " " +
                                 testsupport::Quote(events),
                             &out, true),
            0)
      << out;
  const auto bytes = testsupport::ReadFile(events);
  std::vector<std::string> lines;
  std::string line;
  for (char c : bytes) {
    if (c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  const auto editing = at("editing a.txt"), renamed = at("renamed a.txt -> z");
  ASSERT_LT(renamed, std::ptrdiff_t(lines.size())) << out;
  // Nothing was listed while the name was edited: Backspace went to the editor.
  for (auto i = editing; i < renamed; ++i) EXPECT_NE(lines[size_t(i)].rfind("folder ", 0), 0u) << lines[size_t(i)];
  EXPECT_LT(at("text z"), renamed);
  // Ctrl+A selected all three tiles, then the folder opened and Backspace went back.
  EXPECT_LT(renamed, at("selected 3"));
  EXPECT_LT(at("selected 3"), at("folder " + folder + "/sub"));
  EXPECT_EQ(lines.back(), "folder " + folder);
}
// The demo with the keyboard alone, through the form's own input handling: Tab goes from "Load"
// to the list view, the eight radio buttons and the memo and round again, Shift+Tab back; Space
// and Enter press "Load", Space checks a radio button; the focused control, and only it, is drawn
// in the focus colour, the list view with no tile selected too.
TEST_F(TutorialDemo, TabSpaceAndEnterWorkTheFormAndTheFocusIsDrawn) {
  // The pixels of the focus colour inside each control, from one picture of the form.
  auto focusPixels = [&](const std::vector<vcl::TControl*>& controls) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, Form->Width(), Form->Height());
    cairo_t* cr = cairo_create(surface);
    Form->PaintTo(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<int> counts;
    for (vcl::TControl* c : controls) {
      const vcl::TPoint at = c->ClientToScreen({0, 0});
      int count = 0;
      for (int y = std::max(at.Y, 0); y < std::min(at.Y + c->Height(), Form->Height()); ++y)
        for (int x = std::max(at.X, 0); x < std::min(at.X + c->Width(), Form->Width()); ++x)
          count += (reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF) == 0x3399FF;
      counts.push_back(count);
    }
    cairo_surface_destroy(surface);
    return counts;
  };
  std::vector<vcl::TControl*> shown{Form->Button1,      Form->Tolvex1,      Form->RadioButton1, Form->RadioButton2,
                                    Form->RadioButton3, Form->RadioButton4, Form->RadioButton5, Form->RadioButton6,
                                    Form->RadioButton7, Form->RadioButton8};
  auto holds = [&](vcl::TControl* c) {
    if (c == Form->Tolvex1) return LV().Focused();
    return c->Focused();
  };
  ASSERT_EQ(vcl::TControl::FocusedControl(), nullptr);
  Key(9);  // Tab
  ASSERT_TRUE(Form->Button1->Focused());
  Key(32);  // Space presses "Load"
  Settle();
  ASSERT_EQ(Form->ListingCounter, 1);
  EXPECT_EQ(LV().Items.size(), 8u);
  // One round of Tab: every control once, in order, then "Load" again.
  std::vector<vcl::TControl*> order = shown;
  order.push_back(Form->Memo1);
  for (size_t i = 1; i <= order.size(); ++i) {
    vcl::TControl* expected = order[i % order.size()];
    Key(9);
    ASSERT_TRUE(holds(expected)) << "Tab " << i;
    const std::vector<int> counts = focusPixels(shown);
    for (size_t k = 0; k < shown.size(); ++k) {
      if (shown[k] == expected) EXPECT_GT(counts[k], 40) << "Tab " << i << ": the focused control is not drawn so";
      else EXPECT_EQ(counts[k], 0) << "Tab " << i << ": control " << k << " without the focus is drawn focused";
    }
    if (expected == Form->Tolvex1) {
      EXPECT_EQ(LV().Selected(), nullptr);
    }
  }
  ASSERT_TRUE(Form->Button1->Focused());
  Key(13);  // Enter presses "Load" too
  EXPECT_EQ(Form->ListingCounter, 2);
  Settle();
  // Shift+Tab goes back: the memo, "Fade in" and "Zoom in" of the texts; Space checks it, which lists
  // the folder again with the new animation.
  for (int i = 0; i < 3; ++i) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::KeyDown;
    ev.Key = 9;
    ev.Shift = vcl::ssShift;
    Form->HandleEvent(ev);
  }
  ASSERT_TRUE(Form->RadioButton7->Focused());
  Key(32);
  EXPECT_TRUE(Form->RadioButton7->Checked());
  EXPECT_FALSE(Form->RadioButton5->Checked());
  EXPECT_TRUE(Form->RadioButton1->Checked());  // the other group keeps its choice
  EXPECT_EQ(Form->ListingCounter, 3);
  // Ctrl+Tab and Alt+Tab are left alone.
  for (uint32_t shift : {uint32_t(vcl::ssCtrl), uint32_t(vcl::ssAlt)}) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::KeyDown;
    ev.Key = 9;
    ev.Shift = shift;
    Form->HandleEvent(ev);
    EXPECT_TRUE(Form->RadioButton7->Focused());
  }
}

// The demo in a real window used with the keyboard alone (focus.sh, xdotool): Tab reaches "Load",
// the list view and the eight radio buttons in order and comes round to "Load" again; Space and
// Enter press "Load", Space checks a radio button; Shift+Tab goes back.
TEST(TutorialDemoWindow, TabSpaceAndEnterInARealWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
  testsupport::TempDir dir;
  const std::string folder = dir.Path() + "/keys";
  ::mkdir(folder.c_str(), 0755);
  testsupport::WriteFile(folder + "/a.txt", "a");
  testsupport::WriteFile(folder + "/b.txt", "b");
  const std::string events = dir.Path() + "/events.txt";
  std::string out;
  ASSERT_EQ(testsupport::Run(testsupport::ScriptTimeLimit() + "bash " + DEMO_FOCUS + " " + DEMO_PROGRAM + " " + testsupport::Quote(folder) + " " +
                                 testsupport::Quote(events),
                             &out, true),
            0)
      << out << [&] {
           const auto bytes = testsupport::ReadFile(events);
           return std::string(bytes.begin(), bytes.end());
         }();
  std::vector<std::string> lines;
  std::string line;
  for (char c : testsupport::ReadFile(events)) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.rfind("focus ", 0) == 0 || line.rfind("checked ", 0) == 0 || line.rfind("listing ", 0) == 0) lines.push_back(line);
    line.clear();
  }
  const std::vector<std::string> expected{
      "focus Load",         "listing 1",          "focus list",           "focus RadioButton1",
      "focus RadioButton2", "focus RadioButton3", "listing 2",            "checked RadioButton3",
      "focus RadioButton4", "focus RadioButton5", "focus RadioButton6",   "focus RadioButton7",
      "focus RadioButton8", "listing 3",          "checked RadioButton8", "focus Memo1",
      "focus Load",         "listing 4",          "focus Memo1",          "focus RadioButton8",
      "focus RadioButton7", "listing 5",          "checked RadioButton7"};
  EXPECT_EQ(lines, expected);
}

// The demo in a real window: xdotool shrinks it, drags its border in a burst of sizes, maximises it
// and gives back the sizes it had; at each size shown again, the demo reports the layout first
// shown there (the view with its right margin, the tiles) and the screenshot is the first one.
TEST_F(TutorialDemo, ALayoutComesBackWithItsRealWindowSize) {
  demotest::ExpectWindowLayoutComesBack(
      Dir.Path(), {"Tolvex Tutorial|" + Root, testsupport::Quote(DEMO_PROGRAM) + " " + testsupport::Quote(Root) + " --load"});
}

#endif

}  // namespace
