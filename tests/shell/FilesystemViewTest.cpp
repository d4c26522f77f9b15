// The shell view on a headless form over temporary folders: listing order and filters, counts,
// abandoned listings, drive rows, the drive bar, the notifier's row changes after rename, trash
// and copy, the context menu's owner window, and drops.
#include <gtest/gtest.h>

#include <chrono>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "listview/FMX.TolvexHelper.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/rtl/SysUtils.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"
#include "platform/winshell/FileOperations.hpp"
#include "platform/winshell/ShellNotify.hpp"
#include "platform/fmx/FMX.Menus.hpp"
#include "shell/ContextMenu.hpp"
#include "shell/FMX.Windows.TolvexFilesystem.hpp"
#include "shell/FreeImageLoader.hpp"
#include "platform/winshell/ShellDialogs.hpp"
#include "tests/support/Tmpfs.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"
#include "tests/shell/ShellViewTestSupport.hpp"

namespace {

using namespace shell;
using rtl::String;
using shelltest::FromOS;
using shelltest::ToOS;

class FilesystemView : public ::testing::Test, protected shelltest::THeadlessFilesystemView {
protected:
  void Make(const std::string& name, const std::string& content = "x") {
    testsupport::WriteFile(Folder + "/" + name, content);
  }
  void MakeDir(const std::string& name) { ::mkdir((Folder + "/" + name).c_str(), 0755); }
  void List() {
    View->ListFolder(FromOS(Folder));
    View->ParseInQueueAll();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (auto* row : View->Items) out.push_back(ToOS(dynamic_cast<TTolvexFileData*>(row->Data)->Name));
    return out;
  }
  std::vector<std::string> Shown() {
    std::vector<std::string> out;
    for (auto* row : View->Items) out.push_back(ToOS(row->TextItems[0]->Text));
    return out;
  }
  // Delivers what inotify has seen so far.
  void Notifications() {
    for (int i = 0; i < 20; ++i) {
      ::usleep(20000);
      if (winshell::SHChangeNotifyProcess() > 0) break;
    }
    winshell::SHChangeNotifyProcess();
    View->ParseInQueueAll();
  }

};

TEST_F(FilesystemView, ListingOrderTable) {
  Make("b.txt", "12345");
  Make("a.txt", "123");
  Make("c.txt", "123");
  MakeDir("zdir");
  MakeDir("adir");
  struct Case {
    TTolvexSortCriteria criteria;
    TTolvexSortCriteriaOrder order;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {sscName, sscoAscending, {"adir", "zdir", "a.txt", "b.txt", "c.txt"}},
      {sscName, sscoDescending, {"c.txt", "b.txt", "a.txt", "zdir", "adir"}},
      // Folders first whatever the direction; equal sizes by name; two folders by name.
      {sscSize, sscoAscending, {"adir", "zdir", "a.txt", "c.txt", "b.txt"}},
      // Descending negates the name tie-break of two folders too, but folders stay first.
      {sscSize, sscoDescending, {"zdir", "adir", "b.txt", "c.txt", "a.txt"}},
  };
  for (const auto& c : cases) {
    View->SortCriteria = c.criteria;
    View->SortCriteriaOrder = c.order;
    List();
    EXPECT_EQ(Names(), c.expected) << int(c.criteria) << " " << int(c.order);
    EXPECT_EQ(View->FolderCount, 2);
    EXPECT_EQ(View->FileCount, 3);
  }
}

TEST_F(FilesystemView, ExtensionFilterAndShownNames) {
  Make("song.Mp3");
  Make("loud.MP3");
  Make("wave.wav");
  Make("noext");
  ::symlink((Folder + "/song.Mp3").c_str(), (Folder + "/link").c_str());
  MakeDir("sub");
  View->FilterFileTypes.Add(u"mp3");
  // By size the link (the size of the link itself) comes after the one-byte files.
  View->SortCriteria = sscName;
  List();
  EXPECT_EQ(Names(), (std::vector<std::string>{"sub", "link", "loud.MP3", "song.Mp3"}));
  View->SortCriteria = sscSize;
  List();
  EXPECT_EQ(Names(), (std::vector<std::string>{"sub", "loud.MP3", "song.Mp3", "link"}));
  View->SortCriteria = sscName;
  struct Case {
    bool show;
    TTolvexFileExtensionCase ecase;
    std::string shown;
  };
  const Case cases[] = {{true, sfecNoChange, "song.Mp3"}, {true, sfecUpperCase, "song.MP3"},
                        {true, sfecLowerCase, "song.mp3"}, {false, sfecNoChange, "song"}};
  for (const auto& c : cases) {
    View->ShowFileExtension = c.show;
    View->ShowFileExtensionCase = c.ecase;
    List();
    EXPECT_EQ(Shown().back(), c.shown);
  }
}

TEST_F(FilesystemView, FolderRowsPutTheDateOnTheSizeLine) {
  Make("f.bin", std::string(2048, 'x'));
  MakeDir("d");
  List();
  ASSERT_EQ(View->Items.Count(), 2);
  auto* folder = View->Items[0];
  auto* file = View->Items[1];
  // name, description, date (on the size line)
  ASSERT_EQ(folder->TextItems.Count(), 3);
  EXPECT_EQ(folder->TextItems[2]->Position.Y, float(View->ItemFileProperties().Size.Y));
  // name, description, size, date
  ASSERT_EQ(file->TextItems.Count(), 4);
  EXPECT_EQ(ToOS(file->TextItems[2]->Text), "2.00 KB");
  EXPECT_EQ(file->TextItems[3]->Position.Y, float(View->ItemFileProperties().DateTime.Y));
}

TEST_F(FilesystemView, SecondListingFromProgressAbandonsTheFirst) {
  for (int i = 0; i < 6; ++i) Make("f" + std::to_string(i));
  std::string other = Env.Dir.Path() + "/other";
  ::mkdir(other.c_str(), 0755);
  testsupport::WriteFile(other + "/only", "1");
  int progress = 0;
  View->OnListingProgress = [&](TTolvexFilesystem* v, int p, int) {
    if (p == 2 && progress++ == 0) v->ListFolder(FromOS(other));
  };
  View->ListFolder(FromOS(Folder));
  View->ParseInQueueAll();
  EXPECT_EQ(Names(), std::vector<std::string>{"only"});
  EXPECT_EQ(View->FileCount, 1);
}

TEST_F(FilesystemView, ListingFinishedWithNoTimerEnds) {
  Make("a");
  Make("b");
  int finished = 0;
  View->OnListingFinished = [&](TTolvexFilesystem*) { ++finished; };
  View->ListFolder(FromOS(Folder));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(View->InQueue->Count(), 0);
}

TEST_F(FilesystemView, ViewFreedDuringItsListing) {
  for (int i = 0; i < 4; ++i) Make("f" + std::to_string(i));
  View->OnListingProgress = [&](TTolvexFilesystem* v, int p, int) {
    if (p == 1) {
      View = nullptr;
      delete v;
    }
  };
  TTolvexFilesystem* v = View;
  v->ListFolder(FromOS(Folder));
  EXPECT_EQ(View, nullptr);
}

TEST_F(FilesystemView, DriveRowsFromTheMountTable) {
  // Other programs mount and unmount meanwhile: the listing is checked against a table that held
  // still while it was made (the kernel says whether it did: two equal reads of the table may have
  // a scratch volume mounted and gone between them).
  std::vector<std::string> mounts;
  bool heldStill = false;
  for (int attempt = 0; attempt < 50 && !heldStill; ++attempt) {
    testsupport::TMountTableWatch table;
    mounts.clear();
    for (const auto& m : winshell::ReadMounts()) mounts.push_back(m.Path);
    View->ListFolder(int(winshell::CSIDL_DRIVES));
    View->ParseInQueueAll();
    heldStill = !table.Changed();
  }
  ASSERT_TRUE(heldStill) << "the mount table never held still for a listing";
  ASSERT_EQ(View->Items.Count(), int(mounts.size()));
  for (auto* row : View->Items) {
    auto* data = dynamic_cast<TTolvexFileData*>(row->Data);
    ASSERT_TRUE(data->IsDrive) << ToOS(data->FileName);
    if (data->DriveSize == 0) continue;
    ASSERT_GE(row->PictureItems.Count(), 2);  // the bar, then the icon
    EXPECT_EQ(row->PictureItems[0]->Align, listview::paCustom);
    // name, description, usage (no date: it would take the usage text's line)
    ASSERT_EQ(row->TextItems.Count(), 3);
    const std::string usage = ToOS(row->TextItems[2]->Text);
    EXPECT_NE(usage.find(" free, "), std::string::npos) << usage;
    EXPECT_TRUE(usage.ends_with("% full")) << usage;
  }
}

TEST_F(FilesystemView, DriveBarPixels) {
  struct Case {
    int64_t used;
    bool red;
  };
  const Case cases[] = {{50, false}, {95, true}, {100, false}};
  for (const auto& c : cases) {
    std::unique_ptr<fmx::TBitmap> bar(View->DrawDriveUsageBar(100, c.used, 300));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->Width(), 200);  // MaxWidth
    EXPECT_EQ(bar->Height(), 14);
    const fmx::TAlphaColor px = bar->Pixel(20, 10);
    const int r = (px >> 16) & 0xFF, b = px & 0xFF;
    if (c.red) {
      EXPECT_GT(r, b + 100) << std::hex << px;
    } else {
      EXPECT_GT(b, r + 50) << std::hex << px;
    }
    // Past the used share stays unfilled inside the frame.
    if (c.used == 50) {
      EXPECT_EQ((bar->Pixel(150, 7) >> 24) & 0xFF, 0u);
    }
  }
  EXPECT_EQ(View->DrawDriveUsageBar(100, 50, 4), nullptr);
}

TEST_F(FilesystemView, ColumnResizeUsesTheEventsWidth) {
  View->ListFolder(int(winshell::CSIDL_DRIVES));
  View->ParseInQueueAll();
  TTolvexItem* drive = nullptr;
  for (auto* row : View->Items)
    if (dynamic_cast<TTolvexFileData*>(row->Data)->DriveSize > 0) drive = row;
  ASSERT_NE(drive, nullptr);
  bool allow = true;
  View->ColumnResizeInternal(View, View->Columns[1], 60, allow);
  ASSERT_TRUE(drive->PictureItems[0]->Bitmap);
  EXPECT_EQ(drive->PictureItems[0]->Bitmap->Width(), 60 - 1 - 4);
  View->ColumnResizeInternal(View, View->Columns[1], 8, allow);
  EXPECT_FALSE(drive->PictureItems[0]->Bitmap);
}

TEST_F(FilesystemView, RowsThatAreNotOnTheFileSystemHaveNoFileName) {
  View->ListFolder(int(winshell::CSIDL_DESKTOP));
  View->ParseInQueueAll();
  bool computer = false;
  for (auto* row : View->Items) {
    auto* data = dynamic_cast<TTolvexFileData*>(row->Data);
    if (data->PIDL->Count() == 1 && data->PIDL->Id(0) == winshell::ComputerId) {
      computer = true;
      EXPECT_TRUE(data->FileName.empty());
    }
  }
  EXPECT_TRUE(computer);
}

TEST_F(FilesystemView, RenameTrashAndCopyFollowedByTheirNotifications) {
  Make("one.txt");
  Make("two.txt");
  List();
  ASSERT_EQ(View->Items.Count(), 2);
  // A rename from outside renames the row; its description stays.
  ASSERT_EQ(::rename((Folder + "/one.txt").c_str(), (Folder + "/uno.txt").c_str()), 0);
  Notifications();
  ASSERT_EQ(View->Items.Count(), 2);
  auto* data = dynamic_cast<TTolvexFileData*>(View->Items[0]->Data);
  EXPECT_EQ(ToOS(data->FileName), Folder + "/uno.txt");
  EXPECT_EQ(ToOS(View->Items[0]->TextItems[0]->Text), "uno.txt");
  // Delete to the trash: one row goes, counts lowered once although the notification follows.
  View->Items[1]->SetSelected(true);
  View->DeleteSelected();
  EXPECT_FALSE(rtl::FileExists(FromOS(Folder + "/two.txt")));
  EXPECT_TRUE(rtl::FileExists(winshell::TrashFolder() + u"/files/two.txt"));
  Notifications();
  EXPECT_EQ(View->Items.Count(), 1);
  EXPECT_EQ(View->FileCount, 1);
  // A copy into the listed folder adds its row through the notification.
  std::string outside = Env.Dir.Path() + "/three.txt";
  testsupport::WriteFile(outside, "3");
  EXPECT_TRUE(ShellCopyItems({FromOS(outside)}, FromOS(Folder)));
  Notifications();
  EXPECT_EQ(Names(), (std::vector<std::string>{"uno.txt", "three.txt"}));
  EXPECT_EQ(View->FileCount, 2);
}

TEST_F(FilesystemView, AnimatedDeleteThenNotificationCountsOnce) {
  Make("a");
  Make("b");
  List();
  View->AnimationOptions().DeleteAnimation = true;
  View->Items[0]->SetSelected(true);
  View->DeleteSelected();
  EXPECT_EQ(View->FileCount, 1);
  Notifications();
  EXPECT_EQ(View->FileCount, 1);
}

TEST_F(FilesystemView, DropWithoutAListedFolderOnlyAddsRows) {
  MakeDir("target");
  Make("f.txt");
  fmx::TDragObject drag;
  drag.Files = {FromOS(Folder + "/f.txt"), FromOS(Folder + "/target")};
  // Even over a folder row, nothing is copied.
  View->AddItem(FromOS(Folder + "/target"));
  View->ParseInQueueAll();
  View->HotItem = View->Items[0];
  fmx::TDragOperation op;
  View->FilesystemDragOver(View, drag, {1, 1}, op);
  View->HotItem = View->Items[0];
  View->FilesystemDragDrop(View, drag, {1, 1});
  View->ParseInQueueAll();
  EXPECT_EQ(View->Items.Count(), 3);
  EXPECT_FALSE(rtl::FileExists(FromOS(Folder + "/target/f.txt")));
}

TEST_F(FilesystemView, DropOntoAFolderRowCopiesAndInsideItsSourceIsRefused) {
  MakeDir("target");
  Make("f.txt");
  List();
  TTolvexItem* target = View->Items[0];
  fmx::TDragObject drag;
  drag.Files = {FromOS(Folder + "/f.txt")};
  View->HotItem = target;
  View->FilesystemDragDrop(View, drag, {1, 1});
  EXPECT_TRUE(rtl::FileExists(FromOS(Folder + "/target/f.txt")));
  // A folder dropped into a folder inside it is refused: nothing is copied and nothing is thrown.
  drag.Files = {FromOS(Folder)};
  View->HotItem = target;
  EXPECT_NO_THROW(View->FilesystemDragDrop(View, drag, {1, 1}));
  std::string left;
  testsupport::Run("ls -A " + testsupport::Quote(Folder + "/target"), &left);
  EXPECT_EQ(left, "f.txt\n");
}

TEST_F(FilesystemView, OwnerWindowSubclassedOnceAndRestored) {
  int reached = 0;
  ui::HWND wnd = ui::AllocateHWnd([&](ui::HWND, uint32_t, ui::WPARAM, ui::LPARAM) -> ui::LRESULT {
    ++reached;
    return 7;
  });
  const ui::TWndProcPtr original = ui::GetWindowProc(wnd);
  View->SetWindowHandle(wnd);
  View->SetWindowHandle(wnd);  // ignored: no procedure that calls itself
  EXPECT_EQ(ui::SendMessage(wnd, ui::WM_USER, 0, 0), 7);
  EXPECT_EQ(reached, 1);
  // No menu open: the menu messages go on to the form's procedure.
  EXPECT_EQ(ui::SendMessage(wnd, ui::WM_DRAWITEM, 0, 0), 7);
  delete View;
  View = nullptr;
  EXPECT_EQ(ui::GetWindowProc(wnd), original);
  ui::DeallocateHWnd(wnd);
}

TEST_F(FilesystemView, ContextMenuForTheSelectedRowsThroughTheOwnerWindow) {
  for (const char* n : {"a", "b", "c", "d"}) Make(n);
  List();
  int drawnThroughOwner = 0;
  ui::HWND wnd = ui::AllocateHWnd([](ui::HWND, uint32_t, ui::WPARAM, ui::LPARAM) -> ui::LRESULT { return 0; });
  View->SetWindowHandle(wnd);
  int menus = 0;
  winshell::SetPopupMenuPresenter([&](winshell::HMENU m, int, int, ui::HWND owner) -> uint32_t {
    ++menus;
    for (const auto& item : m->Items) {
      winshell::DRAWITEMSTRUCT draw;
      draw.itemID = item.Id;
      draw.menu = m;
      ui::SendMessage(owner, ui::WM_DRAWITEM, 0, reinterpret_cast<ui::LPARAM>(&draw));
      if (!draw.text.empty()) ++drawnThroughOwner;
    }
    return m->Items[1].Id;  // "Move to Trash"
  });
  // No selection: no menu.
  View->DisplayMouseDown(View->Display, fmx::TMouseButton::mbRight, 0, -50, -50);
  EXPECT_EQ(menus, 0);
  View->SetSelected(View->Items[0]);
  for (int i = 0; i < 3; ++i) View->Items[i]->SetSelected(true);
  ASSERT_EQ(View->SelCount(), 3);
  // A press outside the rows leaves the selection as it is; one menu for the three rows.
  View->DisplayMouseDown(View->Display, fmx::TMouseButton::mbRight, 0, -50, -50);
  winshell::SetPopupMenuPresenter(nullptr);
  EXPECT_EQ(menus, 1);
  EXPECT_EQ(drawnThroughOwner, 3);
  for (const char* n : {"a", "b", "c"}) EXPECT_FALSE(rtl::FileExists(FromOS(Folder + "/" + n))) << n;
  EXPECT_TRUE(rtl::FileExists(FromOS(Folder + "/d")));
  // The rows go through the notifications.
  Notifications();
  EXPECT_EQ(Names(), std::vector<std::string>{"d"});
  EXPECT_EQ(View->FileCount, 1);
  delete View;
  View = nullptr;
  ui::DeallocateHWnd(wnd);
}

TEST_F(FilesystemView, RenameThroughTheCaptionEdit) {
  Make("doc.txt");
  View->ShowFileExtensionCase = sfecUpperCase;
  List();
  TTolvexItem* row = View->Items[0];
  View->DoRename(row, -1, -1);
  ASSERT_EQ(View->EditItem, row);
  EXPECT_EQ(ToOS(View->CaptionEdit->Text()), "doc.txt");
  EXPECT_EQ(View->CaptionEdit->SelStart(), 0);
  EXPECT_EQ(View->CaptionEdit->SelLength(), 3);
  View->CaptionEdit->SetText(u"new.md");
  View->ApplyEdit();
  EXPECT_TRUE(rtl::FileExists(FromOS(Folder + "/new.md")));
  EXPECT_EQ(ToOS(row->TextItems[0]->Text), "new.MD");
  auto* data = dynamic_cast<TTolvexFileData*>(row->Data);
  PItemIDList expected = PathToPIDL(FromOS(Folder + "/new.md"));
  EXPECT_TRUE(winshell::ILIsEqual(data->PIDL.get(), expected.get()));
  EXPECT_EQ(View->EditItem, nullptr);
}

TEST_F(FilesystemView, RenameWithoutAListedFolderKeepsTheRowsOwnParent) {
  Make("loose.txt");
  View->AddItem(FromOS(Folder + "/loose.txt"));
  View->ParseInQueueAll();
  ASSERT_EQ(View->Items.Count(), 1);
  TTolvexItem* row = View->Items[0];
  View->DoRename(row, -1, -1);
  ASSERT_EQ(View->EditItem, row);
  View->CaptionEdit->SetText(u"renamed.txt");
  View->ApplyEdit();
  auto* data = dynamic_cast<TTolvexFileData*>(row->Data);
  PItemIDList expected = PathToPIDL(FromOS(Folder + "/renamed.txt"));
  EXPECT_TRUE(winshell::ILIsEqual(data->PIDL.get(), expected.get()));
  EXPECT_EQ(ToOS(data->FileName), Folder + "/renamed.txt");
}

TEST_F(FilesystemView, AFolderThatCannotBeOpenedShowsNothingAndTakesNoDrops) {
  Make("plain");
  Make("payload");
  View->ListFolder(FromOS(Folder + "/plain"));
  View->ParseInQueueAll();
  EXPECT_EQ(View->Items.Count(), 0);
  fmx::TDragObject drag;
  drag.Files = {FromOS(Folder + "/payload")};
  fmx::TDragOperation op;
  View->FilesystemDragOver(View, drag, {1, 1}, op);
  EXPECT_EQ(op, fmx::TDragOperation::None);
  View->FilesystemDragDrop(View, drag, {1, 1});
  EXPECT_EQ(testsupport::ReadFile(Folder + "/plain").size(), 1u);
}

TEST_F(FilesystemView, NotifierEventsByExactValue) {
  // The view's handlers: the changes of entries and drives, and the listed folder's own update (read
  // it again; its path may no longer lead to it).
  EXPECT_EQ(View->ShellChangeNotifier->EventMask(), 0x221FFu | winshell::SHCNE_UPDATEDIR);
  TLumrikShellChangeNotifier notifier(nullptr);
  int created = 0, renamed = 0;
  String name;
  bool interrupt = false;
  notifier.OnCreate = [&](void*, const TItemIDList*, const String& n, bool i) {
    ++created;
    name = n;
    interrupt = i;
  };
  notifier.OnRenameItem = [&](void*, const TItemIDList*, const TItemIDList*, const String&, const String&, bool) {
    ++renamed;
  };
  PItemIDList item = PathToPIDL(FromOS(Folder));
  const TItemIDList* lists[2] = {item.get(), nullptr};
  auto send = [&](uint32_t event) {
    ui::SendMessage(notifier.WndHandle, notifier.MsgId, reinterpret_cast<ui::WPARAM>(lists), ui::LPARAM(int64_t(event)));
  };
  send(winshell::SHCNE_CREATE | winshell::SHCNE_RENAMEITEM);  // a combination fires nothing
  EXPECT_EQ(created + renamed, 0);
  send(winshell::SHCNE_CREATE | winshell::SHCNE_INTERRUPT);
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(interrupt);
  EXPECT_EQ(ToOS(name), Folder);
  EXPECT_EQ(notifier.PrevEvent, winshell::SHCNE_CREATE);
  Clock.Advance(1100);
  EXPECT_EQ(notifier.PrevEvent, 0u);
  EXPECT_TRUE(notifier.PrevItemName1.empty());
  // Other messages do nothing.
  EXPECT_EQ(ui::SendMessage(notifier.WndHandle, ui::WM_USER, 0, 0), 0);
}

TEST_F(FilesystemView, IconsFromThePoolReachOnlyTheirOwnListing) {
  // Pictures get their own thumbnails from the pool.
  const auto png = testsupport::ReadFile(testsupport::Fixture("pictures/size-photo.png"));
  for (int i = 0; i < 5; ++i) Make("f" + std::to_string(i) + ".png", std::string(png.begin(), png.end()));
  View->SetMultiThreadedFilesystem(true);
  View->ListFolder(FromOS(Folder));
  ASSERT_NE(View->IconLoaderThread(), nullptr);
  // A second listing at once: icons of the first that are still queued or under way never show.
  View->ListFolder(FromOS(Folder));
  bool all = false;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !all && std::chrono::steady_clock::now() < until;) {
    ::usleep(10000);
    View->ParseInQueueAll();
    all = View->Items.Count() == 5;
    for (auto* row : View->Items) all = all && row->PictureItems.Count() == 1;
  }
  EXPECT_TRUE(all);
  for (auto* row : View->Items) {
    ASSERT_EQ(row->PictureItems.Count(), 1);
    EXPECT_EQ(row->PictureItems[0]->ListingID, View->CurrentListingID);
    ASSERT_TRUE(row->PictureItems[0]->Bitmap);
    EXPECT_FALSE(row->PictureItems[0]->Bitmap->IsEmpty());
  }
  // Off: the pool is freed and rows get their icons at once.
  View->SetMultiThreadedFilesystem(false);
  EXPECT_EQ(View->IconLoaderThread(), nullptr);
  List();
  for (auto* row : View->Items) EXPECT_EQ(row->PictureItems.Count(), 1);
}

// Entries that are not pictures show the icon of their kind from the image list: one bitmap for all
// text files and one for all folders, in both icon modes, and no pixels held by the rows themselves.
TEST_F(FilesystemView, OtherEntriesShareTheIconOfTheirKind) {
  for (const bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "icon pool" : "icons at once");
    for (int i = 0; i < 4; ++i) Make("t" + std::to_string(i) + ".txt");
    MakeDir("d1");
    MakeDir("d2");
    View->SetMultiThreadedFilesystem(threaded);
    List();
    ASSERT_EQ(View->Items.Count(), 6);
    std::set<int> folders, files;
    for (auto* row : View->Items) {
      ASSERT_EQ(row->PictureItems.Count(), 1);
      auto* pic = row->PictureItems[0];
      EXPECT_FALSE(pic->Bitmap);
      ASSERT_GE(pic->ImageListIndex, 0);
      ASSERT_LT(pic->ImageListIndex, View->ImageList.Count());
      EXPECT_FALSE(View->ImageList[pic->ImageListIndex]->IsEmpty());
      (dynamic_cast<TTolvexFileData*>(row->Data)->IsFolder ? folders : files).insert(pic->ImageListIndex);
    }
    EXPECT_EQ(folders.size(), 1u);
    EXPECT_EQ(files.size(), 1u);
    EXPECT_NE(*folders.begin(), *files.begin());
    EXPECT_EQ(View->IconLoaderThread(), nullptr);
  }
  // A cleared image list gets the icons again.
  View->ClearImageList();
  List();
  for (auto* row : View->Items) {
    ASSERT_EQ(row->PictureItems.Count(), 1);
    EXPECT_LT(row->PictureItems[0]->ImageListIndex, View->ImageList.Count());
  }
}

// Input through the form: a click on a row and keys to the focused view.
class FilesystemViewInput : public FilesystemView {
protected:
  void Settle() {
    Clock.Advance(3000);
    View->UpdateDisplay(true);
    Form->ProcessMessages();
  }
  void Mouse(ui::TEventKind kind, fmx::TPointF p, ui::TMouseButtonId button = ui::TMouseButtonId::Left) {
    ui::TInputEvent ev;
    ev.Kind = kind;
    ev.X = p.X;
    ev.Y = p.Y;
    ev.Button = button;
    Form->HandleEvent(ev);
  }
  void ClickRow(TTolvexItem* row) {
    Clock.Advance(1000);
    const fmx::TPointF p = View->Display->LocalToAbsolute({row->GetX() + 200, row->GetY() + 20});
    Mouse(ui::TEventKind::MouseMove, p);
    Mouse(ui::TEventKind::MouseDown, p);
    Mouse(ui::TEventKind::MouseUp, p);
  }
  void Key(uint16_t key, uint32_t shift = 0) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::KeyDown;
    ev.Key = key;
    ev.Shift = shift;
    Form->HandleEvent(ev);
  }
  void SelectAllRows() {
    ASSERT_GT(View->Items.Count(), 0);
    ClickRow(View->Items[0]);
    Key('A', ui::sbCtrl);
    ASSERT_EQ(View->SelCount(), View->Items.Count());
  }
  static std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  }
  TTolvexItem* RowNamed(const std::string& name) {
    for (auto* row : View->Items)
      if (ToOS(dynamic_cast<TTolvexFileData*>(row->Data)->Name) == name) return row;
    ADD_FAILURE() << name << " has no row";
    return View->Items[0];
  }
  bool OnDisk(const std::string& name) {
    struct stat st;
    return ::lstat((Folder + "/" + name).c_str(), &st) == 0;
  }
};

// Delete with every row selected trashes every entry: names that are not UTF-8, a dangling link and
// two links that point at each other are asked about by their raw bytes, never followed; each
// row goes with its entry and the counts follow.
TEST_F(FilesystemViewInput, DeleteKeyTrashesEverySelectedEntry) {
  Make("plain.txt");
  Make("caf\xe9.txt");
  Make("\xff\xfe.bin");
  ASSERT_EQ(::symlink("nowhere", (Folder + "/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop-b", (Folder + "/loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", (Folder + "/loop-b").c_str()), 0);
  const std::vector<std::string> names = {"plain.txt", "caf\xe9.txt", "\xff\xfe.bin", "dangling", "loop-a", "loop-b"};
  List();
  Settle();
  ASSERT_EQ(View->Items.Count(), 6);
  ASSERT_EQ(View->FileCount, 6);
  SelectAllRows();
  Key(fmx::vk::Delete);
  for (const auto& n : names) {
    EXPECT_FALSE(OnDisk(n)) << n;
    struct stat st;
    EXPECT_EQ(::lstat((ToOS(winshell::TrashFolder()) + "/files/" + n).c_str(), &st), 0) << n;
  }
  EXPECT_EQ(View->Items.Count(), 0);
  EXPECT_EQ(View->FileCount, 0);
  Notifications();
  EXPECT_EQ(View->Items.Count(), 0);
  EXPECT_EQ(View->FileCount, 0);
}

// A row goes only when its entry is really gone: with the view's AllowDelete off nothing is trashed
// and every row stays.
TEST_F(FilesystemViewInput, DeleteKeyWithAllowDeleteOffKeepsFilesAndRows) {
  Make("a.txt");
  Make("b\xe9.txt");
  List();
  Settle();
  View->AllowDelete = false;
  SelectAllRows();
  Key(fmx::vk::Delete);
  EXPECT_TRUE(OnDisk("a.txt"));
  EXPECT_TRUE(OnDisk("b\xe9.txt"));
  EXPECT_EQ(View->Items.Count(), 2);
  EXPECT_EQ(View->FileCount, 2);
}

// Another program writes "beta.txt.part" and renames it over "beta.txt" (as browsers and many
// editors save): the view keeps one row per file, and beta.txt's row holds the new file's size and
// type; with the delete animation on or off.
TEST_F(FilesystemViewInput, ARenameOverAnExistingFileLeavesOneRowWithTheNewEntry) {
  for (const bool animate : {false, true}) {
    SCOPED_TRACE(animate ? "delete animation" : "no delete animation");
    for (const char* n : {"alpha.txt", "beta.txt", "beta.txt.part", "gamma.txt"}) ::unlink((Folder + "/" + n).c_str());
    View->AnimationOptions().DeleteAnimation = animate;
    Make("alpha.txt", "a");
    Make("beta.txt", "old");
    Make("gamma.txt", "g");
    List();
    Settle();
    ASSERT_EQ(View->Items.Count(), 3);
    Make("beta.txt.part", "new content!");
    Notifications();
    Settle();
    ASSERT_EQ(Sorted(Names()), (std::vector<std::string>{"alpha.txt", "beta.txt", "beta.txt.part", "gamma.txt"}));
    const String partType = dynamic_cast<TTolvexFileData*>(RowNamed("beta.txt.part")->Data)->Description;
    ASSERT_EQ(::rename((Folder + "/beta.txt.part").c_str(), (Folder + "/beta.txt").c_str()), 0);
    Notifications();
    Settle();
    Settle();
    ASSERT_EQ(Sorted(Names()), (std::vector<std::string>{"alpha.txt", "beta.txt", "gamma.txt"}));
    EXPECT_EQ(View->FileCount, 3);
    TTolvexItem* beta = RowNamed("beta.txt");
    auto* data = dynamic_cast<TTolvexFileData*>(beta->Data);
    EXPECT_EQ(ToOS(data->FileName), Folder + "/beta.txt");
    EXPECT_EQ(data->Size, 12);
    PItemIDList list = PathToPIDL(FromOS(Folder + "/beta.txt"));
    const String textType = TTolvexFilesystem::TypeNameOf(list.get());
    EXPECT_NE(textType, partType);
    EXPECT_EQ(data->Description, textType);
    ASSERT_GE(beta->TextItems.Count(), 3);
    EXPECT_EQ(ToOS(beta->TextItems[0]->Text), "beta.txt");
    EXPECT_EQ(beta->TextItems[1]->Text, textType);
    EXPECT_EQ(beta->TextItems[2]->Text, listview::FormatByteSize(12));
    // Everything selected: three rows, three files.
    SelectAllRows();
    EXPECT_EQ(View->SelCount(), 3);
  }
}

// A file renamed to a name of another type, with F2 in the view or by another program: its row shows
// the type, icon and picture a fresh listing shows for the new name.
TEST_F(FilesystemViewInput, ARenamedFileTakesTheTypeIconAndPictureOfItsNewName) {
  enum class How { F2, OtherProgram };
  for (const How how : {How::F2, How::OtherProgram}) {
    SCOPED_TRACE(how == How::F2 ? "F2 in the view" : "another program");
    ::unlink((Folder + "/gamma.png").c_str());
    // A picture saved under a text name.
    fmx::TBitmap picture(16, 12);
    picture.SaveToFile(FromOS(Folder + "/gamma.txt"));
    List();
    Settle();
    ASSERT_EQ(View->Items.Count(), 1);
    TTolvexItem* row = View->Items[0];
    const String oldType = dynamic_cast<TTolvexFileData*>(row->Data)->Description;
    if (how == How::F2) {
      ClickRow(row);
      Key(fmx::vk::F2);
      ASSERT_EQ(View->EditItem, row);
      Key(fmx::vk::End);
      for (int i = 0; i < 3; ++i) Key(fmx::vk::Back);
      // Each letter as a keyboard sends it: the key, then its text.
      for (const char16_t c : std::u16string(u"png")) {
        Key(uint16_t(c - u'a' + 'A'));
        ui::TInputEvent text;
        text.Kind = ui::TEventKind::Text;
        text.Text = String(1, c);
        Form->HandleEvent(text);
      }
      ASSERT_EQ(ToOS(View->CaptionEdit->Text()), "gamma.png");
      Key(fmx::vk::Return);
      ASSERT_EQ(View->EditItem, nullptr);
    } else {
      ASSERT_EQ(::rename((Folder + "/gamma.txt").c_str(), (Folder + "/gamma.png").c_str()), 0);
    }
    Notifications();
    Settle();
    ASSERT_TRUE(OnDisk("gamma.png"));
    ASSERT_EQ(View->Items.Count(), 1);
    ASSERT_EQ(View->Items[0], row);
    // What a fresh listing of the folder shows.
    auto* fresh = new TTolvexFilesystem(Form.get());
    fresh->SetMultiThreadedFilesystem(false);
    fresh->ListFolder(FromOS(Folder));
    fresh->ParseInQueueAll();
    ASSERT_EQ(fresh->Items.Count(), 1);
    TTolvexItem* want = fresh->Items[0];
    auto* got = dynamic_cast<TTolvexFileData*>(row->Data);
    auto* expected = dynamic_cast<TTolvexFileData*>(want->Data);
    EXPECT_NE(expected->Description, oldType);
    EXPECT_EQ(got->Description, expected->Description);
    EXPECT_EQ(got->SysIconIndex, expected->SysIconIndex);
    // Name, type and size as listed (a refreshed date reads the file's time at full seconds, the
    // listing at the two seconds of a DOS date).
    ASSERT_EQ(row->TextItems.Count(), want->TextItems.Count());
    ASSERT_GE(row->TextItems.Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(row->TextItems[i]->Text, want->TextItems[i]->Text) << i;
    ASSERT_EQ(row->PictureItems.Count(), 1);
    ASSERT_EQ(want->PictureItems.Count(), 1);
    auto *pic = row->PictureItems[0], *wantPic = want->PictureItems[0];
    EXPECT_EQ(pic->ImageListIndex, wantPic->ImageListIndex);
    ASSERT_EQ(bool(pic->Bitmap), bool(wantPic->Bitmap));
    if (pic->Bitmap) {
      EXPECT_EQ(pic->Bitmap->Width(), wantPic->Bitmap->Width());
      EXPECT_EQ(pic->Bitmap->Height(), wantPic->Bitmap->Height());
    }
    delete fresh;
    ::rename((Folder + "/gamma.png").c_str(), (Folder + "/gamma.txt").c_str());
    ::unlink((Folder + "/gamma.txt").c_str());
  }
}

// Delete, or "Move to Trash" in the context menu, on a file of another file system (a small tmpfs
// of the test's own): the file goes to that file system's trash, with an info file that says where
// it came from, and its row goes. Where that file system has no trash to offer, the user is asked
// whether to delete the file for good: No keeps file and row, yes deletes both.
TEST_F(FilesystemViewInput, DeleteOnAnotherFileSystemUsesTheTrashOfThatFileSystem) {
  enum class Way { DeleteKey, MoveToTrash };
  const struct {
    const char* What;
    Way How;
    bool NoTrash;
    bool Answer;
  } cases[] = {
      {"Delete", Way::DeleteKey, false, false},
      {"Move to Trash", Way::MoveToTrash, false, false},
      {"Delete, no trash there, the user says no", Way::DeleteKey, true, false},
      {"Move to Trash, no trash there, the user says no", Way::MoveToTrash, true, false},
      {"Delete, no trash there, the user says yes", Way::DeleteKey, true, true},
  };
  {
    testsupport::TScopedTmpfs probe(Env.Dir.Path() + "/probe");
    if (!probe.Ok()) GTEST_SKIP() << probe.Why();
  }
  ui::HWND wnd = ui::AllocateHWnd([](ui::HWND, uint32_t, ui::WPARAM, ui::LPARAM) -> ui::LRESULT { return 0; });
  View->SetWindowHandle(wnd);
  std::vector<std::string> questions;
  bool answer = false;
  auto previous = winshell::SetShellQuestionHandler([&](ui::HWND owner, const String& text) {
    EXPECT_EQ(owner, wnd);
    questions.push_back(ToOS(text));
    return answer;
  });
  winshell::SetPopupMenuPresenter([](winshell::HMENU m, int, int, ui::HWND) -> uint32_t {
    for (const auto& item : m->Items)
      if (item.Text == u"Move to Trash") return item.Id;
    return 0;
  });
  const std::string uid = std::to_string(::geteuid());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    testsupport::TScopedTmpfs vol(Env.Dir.Path() + "/vol" + std::to_string(n++));
    ASSERT_TRUE(vol.Ok()) << vol.Why();
    if (c.NoTrash) testsupport::WriteFile(vol.Path() + "/.Trash-" + uid, "not a folder");
    Folder = vol.Path() + "/docs";
    ::mkdir(Folder.c_str(), 0755);
    Make("a.txt", "a");
    Make("b.txt", "b");
    List();
    Settle();
    ASSERT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.txt"}));
    questions.clear();
    answer = c.Answer;
    ClickRow(View->Items[0]);
    if (c.How == Way::DeleteKey) {
      Key(fmx::vk::Delete);
    } else {
      Clock.Advance(1000);
      Mouse(ui::TEventKind::MouseDown,
            View->Display->LocalToAbsolute({View->Items[0]->GetX() + 200, View->Items[0]->GetY() + 20}),
            ui::TMouseButtonId::Right);
    }
    Notifications();
    Settle();
    const bool gone = !c.NoTrash || c.Answer;
    EXPECT_EQ(OnDisk("a.txt"), !gone);
    EXPECT_TRUE(OnDisk("b.txt"));
    const std::vector<std::string> rows = gone ? std::vector<std::string>{"b.txt"} : std::vector<std::string>{"a.txt", "b.txt"};
    EXPECT_EQ(Names(), rows);
    EXPECT_EQ(View->FileCount, gone ? 1 : 2);
    EXPECT_EQ(questions.size(), c.NoTrash ? 1u : 0u);
    if (!questions.empty()) {
      EXPECT_NE(questions[0].find("\"a.txt\""), std::string::npos) << questions[0];
    }
    const std::string trash = vol.Path() + "/.Trash-" + uid;
    if (!c.NoTrash) {
      EXPECT_EQ(testsupport::ReadFile(trash + "/files/a.txt").size(), 1u);
      const auto info = testsupport::ReadFile(trash + "/info/a.txt.trashinfo");
      EXPECT_NE(std::string(info.begin(), info.end()).find("\nPath=docs/a.txt\n"), std::string::npos);
    }
    // Nothing went to the home's trash.
    struct stat st;
    EXPECT_NE(::lstat((ToOS(winshell::TrashFolder()) + "/files/a.txt").c_str(), &st), 0);
    View->Clear(true);
    Settle();
    View->ListFolder(FromOS(Env.Dir.Path()));  // the notifier lets go of the volume
    View->ParseInQueueAll();
  }
  winshell::SetPopupMenuPresenter(nullptr);
  winshell::SetShellQuestionHandler(std::move(previous));
  delete View;
  View = nullptr;
  ui::DeallocateHWnd(wnd);
}

// The shell's icon handle of an entry, kept in the row's data object.
TEST_F(FilesystemView, RowsKeepTheShellIconHandle) {
  Make("a.txt");
  MakeDir("sub");
  List();
  ASSERT_EQ(View->Items.Count(), 2);
  for (auto* row : View->Items) {
    auto* data = dynamic_cast<TTolvexFileData*>(row->Data);
    ASSERT_NE(data->IconHandle, 0u);
    EXPECT_EQ(int(winshell::IconOfHandle(data->IconHandle)), data->SysIconIndex);
  }
  EXPECT_EQ(winshell::IconOfHandle(dynamic_cast<TTolvexFileData*>(View->Items[0]->Data)->IconHandle),
            winshell::siFolder);
}

// A file rewritten while it is listed: the refreshed row shows one icon, in both icon modes, and a
// file row's texts stay its own.
TEST_F(FilesystemView, ARefreshedRowShowsOneIcon) {
  for (const bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "icon pool" : "icons at once");
    Make("a.txt", "1");
    View->SetMultiThreadedFilesystem(threaded);
    View->ListFolder(FromOS(Folder));
    auto iconsIn = [&](int want) {
      for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
           std::chrono::steady_clock::now() < until;) {
        View->ParseInQueueAll();
        if (View->Items.Count() == 1 && View->Items[0]->PictureItems.Count() >= want) return;
        ::usleep(10000);
      }
    };
    iconsIn(1);
    ASSERT_EQ(View->Items.Count(), 1);
    TTolvexItem* row = View->Items[0];
    ASSERT_EQ(row->PictureItems.Count(), 1);
    Make("a.txt", "12345");
    Notifications();
    // The refresh's icon job has run when the pool is idle again (its results taken in).
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         std::chrono::steady_clock::now() < until;) {
      auto* pool = View->IconLoaderThread();
      if (pool) pool->CheckIncomingResults();
      if (!pool || pool->WorkFinished()) break;
      ::usleep(10000);
    }
    View->ParseInQueueAll();
    ASSERT_EQ(View->Items.Count(), 1);
    EXPECT_EQ(row->PictureItems.Count(), 1);
    EXPECT_EQ(ToOS(row->TextItems[0]->Text), "a.txt");
    EXPECT_EQ(row->TextItems[2]->Text, listview::FormatByteSize(5));
  }
}

// A right click on a selected row opens the shell's menu as a popup on the form: its entries are
// the owner-drawn commands (texts through the owner window), and a click on one runs it; Escape
// closes it and nothing happens.
TEST_F(FilesystemViewInput, RightClickShowsThePopupMenuOnTheForm) {
  Make("a");
  Make("b");
  List();
  Settle();
  ui::HWND wnd = ui::AllocateHWnd([](ui::HWND, uint32_t, ui::WPARAM, ui::LPARAM) -> ui::LRESULT { return 0; });
  View->SetWindowHandle(wnd);
  shell::TFormPopupMenus menus(*Form);
  std::vector<std::string> shown;
  fmx::TRectF box;
  int opened = 0;
  fmx::SetPopupMenuShownHook([&](fmx::TPopupMenuBox& b) {
    ++opened;
    box = b.Box();
    shown.clear();
    for (const auto& e : b.Entries()) shown.push_back(ToOS(e.Text(false)));
  });
  ClickRow(View->Items[0]);
  ASSERT_TRUE(View->Items[0]->Selected());
  const fmx::TPointF p = View->Display->LocalToAbsolute({View->Items[0]->GetX() + 200, View->Items[0]->GetY() + 20});
  auto* headless = Form->Headless();
  auto queue = [&](ui::TEventKind kind, fmx::TPointF at, ui::TMouseButtonId button = ui::TMouseButtonId::Left,
                   uint16_t key = 0) {
    ui::TInputEvent ev;
    ev.Kind = kind;
    ev.X = at.X;
    ev.Y = at.Y;
    ev.Button = button;
    ev.Key = key;
    headless->Inject(ev);
  };
  // Escape first: the menu closes and nothing is done.
  Clock.Advance(1000);
  queue(ui::TEventKind::MouseUp, p, ui::TMouseButtonId::Right);
  queue(ui::TEventKind::KeyDown, p, ui::TMouseButtonId::Left, fmx::vk::Escape);
  Mouse(ui::TEventKind::MouseDown, p, ui::TMouseButtonId::Right);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(shown, (std::vector<std::string>{"Open", "Move to Trash", "Create Link"}));
  EXPECT_EQ(fmx::ActivePopupMenu(), nullptr);
  EXPECT_TRUE(OnDisk("a"));
  // The menu opens where the pointer is; a click on its second entry trashes the selected file.
  EXPECT_EQ(box.Left, p.X);
  EXPECT_EQ(box.Top, p.Y);
  const fmx::TPointF trash{p.X + 20, p.Y + 2 + fmx::TPopupMenuBox::EntryHeight * 1.5f};
  Clock.Advance(1000);
  queue(ui::TEventKind::MouseUp, p, ui::TMouseButtonId::Right);
  queue(ui::TEventKind::MouseMove, trash);
  queue(ui::TEventKind::MouseDown, trash);
  queue(ui::TEventKind::MouseUp, trash);
  Mouse(ui::TEventKind::MouseDown, p, ui::TMouseButtonId::Right);
  EXPECT_EQ(opened, 2);
  EXPECT_FALSE(OnDisk("a"));
  EXPECT_TRUE(OnDisk("b"));
  Notifications();
  EXPECT_EQ(Names(), std::vector<std::string>{"b"});
  fmx::SetPopupMenuShownHook(nullptr);
  delete View;
  View = nullptr;
  ui::DeallocateHWnd(wnd);
}

}  // namespace
