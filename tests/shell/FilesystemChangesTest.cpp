// The shell view against changes made by other programs, through the notifier's own path (inotify,
// delivered by the change-notification timer's step): every order of create, rename and delete
// within one batch of notifications or across two leaves one row per entry of the folder, in
// place; a listed folder that is renamed is followed, one that goes or cannot be read says so; and
// delete and rename act only on the entry a row was listed with.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"
#include "platform/winshell/FileOperations.hpp"
#include "platform/winshell/ShellDialogs.hpp"
#include "platform/winshell/ShellNotify.hpp"
#include "shell/FMX.Windows.TolvexFilesystem.hpp"
#include "shell/FreeImageLoader.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"
#include "tests/platform/fmx/FormTestSupport.hpp"
#include "tests/shell/ShellViewTestSupport.hpp"
#include "tests/support/Permissions.hpp"
#include "tests/tags/model/LoopVolume.hpp"

namespace {

using namespace shell;
using rtl::String;
using shelltest::FromOS;
using shelltest::ToOS;

using testsupport::TScopedPermissionsApply;

class FilesystemChanges : public ::testing::Test, protected shelltest::THeadlessFilesystemView {
protected:
  FilesystemChanges()
      : PreviousMessage(winshell::SetShellMessageHandler([this](ui::HWND, const String& text) {
          Messages.push_back(ToOS(text));
        })) {}
  ~FilesystemChanges() override {
    Form.reset();
    winshell::SetShellMessageHandler(std::move(PreviousMessage));
  }

  std::string P(const std::string& name) const { return Folder + "/" + name; }
  void Write(const std::string& name, const std::string& content) { testsupport::WriteFile(P(name), content); }
  void List(const std::string& folder) {
    View->ListFolder(FromOS(folder));
    View->ParseInQueueAll();
  }
  // One batch: what inotify holds now, delivered as the notifier's timer delivers it.
  void Deliver() {
    winshell::SHChangeNotifyProcess();
    View->ParseInQueueAll();
  }
  // The event loop running for `ms` milliseconds: the notifier's timer with its retries and searches
  // comes due, and what it tells is taken in.
  void RunTimersFor(int ms) {
    for (int t = 0; t < ms; t += 100) {
      Clock.Advance(100);
      View->ParseInQueueAll();
    }
  }
  // The rows' entries in view order, rows on their way out left out.
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    for (auto* row : View->Items) {
      if (row->AnimState == listview::asDeleting || row->AnimState == listview::asDeleted) continue;
      auto* data = dynamic_cast<TTolvexFileData*>(row->Data);
      out.push_back(data ? ToOS(rtl::ExtractFileName(data->FileName)) : "message: " + ToOS(row->TextItems[0]->Text));
    }
    return out;
  }
  std::vector<std::string> OnDisk(const std::string& folder) {
    std::vector<std::string> names;
    std::string out;
    testsupport::Run("ls -A " + testsupport::Quote(folder), &out);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
  }
  TTolvexItem* RowOf(const std::string& name) {
    for (auto* row : View->Items)
      if (auto* data = dynamic_cast<TTolvexFileData*>(row->Data); data && ToOS(rtl::ExtractFileName(data->FileName)) == name)
        return row;
    return nullptr;
  }
  void Key(uint16_t key, uint32_t shift = 0) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::KeyDown;
    ev.Key = key;
    ev.Shift = shift;
    Form->HandleEvent(ev);
  }
  // Selects the row alone with a click, as a user does. The clock moves on first (the click is not the
  // second of a double click), which runs the timers, the notifier's among them, unless `soon`.
  void ClickRow(TTolvexItem* row, bool soon = false) {
    if (!soon) Clock.Advance(1000);
    View->UpdateDisplay(true);
    const fmx::TPointF p = View->Display->LocalToAbsolute({row->GetX() + 200, row->GetY() + 20});
    fmxtest::Click(*Form, p.X, p.Y);
  }

  std::vector<std::string> Messages;
  winshell::TShellMessageHandler PreviousMessage;
};

// One step of another program: "+name" writes a new file (content: its name and the step), "-name"
// removes it, "old>new" renames (over an existing entry too), "|" ends a batch of notifications.
struct TChangeCase {
  const char* Name;
  std::vector<std::string> Before;  // files listed first
  std::string Steps;
  std::vector<std::string> Rows;  // the rows afterwards, in view order
};

TEST_F(FilesystemChanges, EveryOrderOfCreateRenameAndDeleteLeavesOneRowPerEntryInPlace) {
  const TChangeCase cases[] = {
      {"download: created under a temporary name and renamed", {"m"}, "+x.part x.part>x.txt", {"m", "x.txt"}},
      {"the same over two batches", {"m"}, "+x.part | x.part>x.txt", {"m", "x.txt"}},
      {"created and removed", {"m"}, "+x -x", {"m"}},
      {"created, renamed and removed", {"m"}, "+x.part x.part>x -x", {"m"}},
      {"created, removed and created again", {"m"}, "+x -x +x", {"m", "x"}},
      {"renamed twice", {"a", "m"}, "a>b b>c", {"c", "m"}},
      {"created and renamed twice", {"m"}, "+x.part x.part>x.tmp x.tmp>x", {"m", "x"}},
      {"renamed away, a new one under the old name", {"a", "m"}, "a>z +a", {"z", "m", "a"}},
      {"renamed away and removed", {"a", "m"}, "a>z -z", {"m"}},
      {"removed and created again (saved in place)", {"a", "m"}, "-a +a", {"a", "m"}},
      {"saved through a temporary file in one batch", {"a", "b", "c"}, "+.b.tmp .b.tmp>b", {"a", "b", "c"}},
      {"saved through a temporary file seen first", {"a", "b", "c"}, "+.b.tmp | .b.tmp>b", {"a", "b", "c"}},
      {"a listed file renamed over another", {"a", "b", "c"}, "a>b", {"b", "c"}},
      {"removed, then another renamed to its name", {"a", "b", "c"}, "-b a>b", {"b", "c"}},
      {"a storm: twenty downloads, two removed, one renamed over another",
       {"m"},
       "+d0.part d0.part>d0 +d1.part d1.part>d1 +d2.part d2.part>d2 +d3.part d3.part>d3 +d4.part d4.part>d4 "
       "+d5.part d5.part>d5 +d6.part d6.part>d6 +d7.part d7.part>d7 +d8.part d8.part>d8 +d9.part d9.part>d9 | "
       "+e0.part +e1.part e0.part>e0 +e2.part e1.part>e1 +e3.part e2.part>e2 -d3 e3.part>e3 +e4.part -d7 "
       "e4.part>e4 +e5.part +e6.part e5.part>e5 e6.part>e6 +e7.part +e8.part e7.part>e7 e8.part>e8 +e9.part "
       "e9.part>d0",
       {"m", "d0", "d1", "d2", "d4", "d5", "d6", "d8", "d9", "e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::Run("rm -rf " + testsupport::Quote(Folder) + " && mkdir " + testsupport::Quote(Folder));
    for (const auto& name : c.Before) Write(name, name);
    List(Folder);
    ASSERT_EQ(Rows(), c.Before);
    std::istringstream steps(c.Steps);
    int step = 0;
    for (std::string s; steps >> s; ++step) {
      if (s == "|") {
        Deliver();
      } else if (s[0] == '+') {
        Write(s.substr(1), s.substr(1) + " from step " + std::to_string(step));
      } else if (s[0] == '-') {
        ASSERT_EQ(::unlink(P(s.substr(1)).c_str()), 0) << s;
      } else {
        const auto arrow = s.find('>');
        ASSERT_EQ(std::rename(P(s.substr(0, arrow)).c_str(), P(s.substr(arrow + 1)).c_str()), 0) << s;
      }
    }
    Deliver();
    EXPECT_EQ(Rows(), c.Rows);
    std::vector<std::string> rows = Rows(), disk = OnDisk(Folder);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, disk);
    EXPECT_EQ(View->FileCount, int(disk.size()));
    // Each row holds its entry's own data: a refreshed row the new file's size.
    for (auto* row : View->Items) {
      auto* data = dynamic_cast<TTolvexFileData*>(row->Data);
      ASSERT_NE(data, nullptr);
      struct stat st;
      ASSERT_EQ(::lstat(ToOS(data->FileName).c_str(), &st), 0) << ToOS(data->FileName);
      EXPECT_EQ(data->Size, st.st_size) << ToOS(data->FileName);
      EXPECT_TRUE(View->RowShowsItsFile(row)) << ToOS(data->FileName);
    }
  }
}

// The listed folder renamed by another program, and a new folder made under its old name with
// another alpha.txt: until the view hears of it, Delete and rename refuse the row (its name holds
// another file now) and say why; once it has, the rows show the renamed folder's entries, files
// created there appear, and Delete trashes the listed file and nothing else. When the folder is
// removed, the view says so.
TEST_F(FilesystemChanges, ARenamedListedFolderIsFollowedAndActionsTouchOnlyTheListedEntry) {
  const std::string shown = P("shown"), moved = P("moved");
  ::mkdir(shown.c_str(), 0755);
  testsupport::WriteFile(shown + "/alpha.txt", "listed");
  testsupport::WriteFile(shown + "/beta.txt", "b");
  List(shown);
  ASSERT_EQ(Rows(), (std::vector<std::string>{"alpha.txt", "beta.txt"}));
  ASSERT_EQ(std::rename(shown.c_str(), moved.c_str()), 0);
  ::mkdir(shown.c_str(), 0755);
  testsupport::WriteFile(shown + "/alpha.txt", "another file");

  // Not heard of yet: the row's name now holds another entry.
  ClickRow(RowOf("alpha.txt"), true);
  Key(113);  // F2
  ASSERT_NE(View->CaptionEdit, nullptr);
  ASSERT_EQ(View->EditItem, RowOf("alpha.txt"));
  View->CaptionEdit->SetText(u"renamed.txt");
  View->ApplyEdit();
  EXPECT_FALSE(testsupport::FileExistsOS(shown + "/renamed.txt"));
  EXPECT_FALSE(testsupport::FileExistsOS(moved + "/renamed.txt"));
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].rfind("Cannot rename \"alpha.txt\": it is no longer the item shown", 0), 0u) << Messages[0];
  ClickRow(RowOf("alpha.txt"), true);  // the keys go to the view again
  Key(fmx::vk::Delete);
  EXPECT_TRUE(testsupport::FileExistsOS(shown + "/alpha.txt"));
  EXPECT_TRUE(testsupport::FileExistsOS(moved + "/alpha.txt"));
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[1].rfind("Cannot delete \"alpha.txt\"", 0), 0u) << Messages[1];

  // Heard of: the rows take the new place, and a file created there appears.
  Deliver();
  EXPECT_EQ(ToOS(View->CurrentFolder), moved);
  EXPECT_EQ(ToOS(dynamic_cast<TTolvexFileData*>(RowOf("alpha.txt")->Data)->FileName), moved + "/alpha.txt");
  testsupport::WriteFile(moved + "/gamma.txt", "g");
  Deliver();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"alpha.txt", "beta.txt", "gamma.txt"}));
  ClickRow(RowOf("alpha.txt"));
  Key(fmx::vk::Delete);
  EXPECT_FALSE(testsupport::FileExistsOS(moved + "/alpha.txt"));
  EXPECT_EQ(testsupport::ReadFile(shown + "/alpha.txt").size(), std::string("another file").size());
  EXPECT_EQ(Messages.size(), 2u);
  Deliver();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"beta.txt", "gamma.txt"}));

  // Removed: the rows go and the view says so; nothing can be dropped into a folder of that name.
  testsupport::Run("rm -rf " + testsupport::Quote(moved));
  Deliver();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"message: The folder \"moved\" no longer exists."}));
  EXPECT_EQ(View->FileCount, 0);
  ::mkdir(moved.c_str(), 0755);
  fmx::TDragObject drag;
  drag.Files = {FromOS(shown + "/alpha.txt")};
  fmx::TDragOperation op;
  View->FilesystemDragOver(View, drag, {1, 1}, op);
  EXPECT_EQ(op, fmx::TDragOperation::None);
}

// A folder above the listed one renamed by another program (the project folder of a listed
// subfolder): until the view hears of it, Delete refuses the row whose name leads nowhere and keeps
// it, saying why (the file is neither trashed nor deleted). Heard of, the view follows the folder to
// its new place: files made there appear and Delete trashes the listed file. A path that no longer
// leads to the folder (a folder above it that cannot be searched) is told, the rows going until it
// leads there again.
TEST_F(FilesystemChanges, AFolderAboveTheListedOneRenamedIsFollowedAndAnUnreachableFolderSaysSo) {
  const std::string project = P("project"), renamed = P("project.old");
  const std::string shown = project + "/shown", moved = renamed + "/shown";
  ::mkdir(project.c_str(), 0755);
  ::mkdir(shown.c_str(), 0755);
  testsupport::WriteFile(shown + "/alpha.txt", "listed");
  testsupport::WriteFile(shown + "/beta.txt", "b");
  List(shown);
  ASSERT_EQ(Rows(), (std::vector<std::string>{"alpha.txt", "beta.txt"}));
  ASSERT_EQ(std::rename(project.c_str(), renamed.c_str()), 0);

  // Not heard of yet: the row's name leads nowhere.
  ClickRow(RowOf("alpha.txt"), true);
  Key(fmx::vk::Delete);
  EXPECT_TRUE(testsupport::FileExistsOS(moved + "/alpha.txt"));
  ASSERT_NE(RowOf("alpha.txt"), nullptr) << "a delete that did nothing took the row away";
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].rfind("Cannot delete \"alpha.txt\": it is no longer the item shown", 0), 0u) << Messages[0];

  // Heard of: the view shows the folder at its new place.
  Deliver();
  EXPECT_EQ(ToOS(View->CurrentFolder), moved);
  EXPECT_EQ(ToOS(dynamic_cast<TTolvexFileData*>(RowOf("alpha.txt")->Data)->FileName), moved + "/alpha.txt");
  testsupport::WriteFile(moved + "/gamma.txt", "g");
  Deliver();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"alpha.txt", "beta.txt", "gamma.txt"}));
  ClickRow(RowOf("alpha.txt"));
  Key(fmx::vk::Delete);
  EXPECT_FALSE(testsupport::FileExistsOS(moved + "/alpha.txt"));
  EXPECT_EQ(Messages.size(), 1u);
  Deliver();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"beta.txt", "gamma.txt"}));

  // Renamed back and a folder made again under the other name: followed back.
  ASSERT_EQ(std::rename(renamed.c_str(), project.c_str()), 0);
  ::mkdir(renamed.c_str(), 0755);
  Deliver();
  EXPECT_EQ(ToOS(View->CurrentFolder), shown);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"beta.txt", "gamma.txt"}));

  // No path leads to it: the view says so, and nothing can be dropped; a path again: the rows again.
  ::chmod(project.c_str(), 0);
  {
    TScopedPermissionsApply asAnyUser;
    ASSERT_TRUE(asAnyUser.Ok());
    Deliver();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"message: The folder \"shown\" can no longer be reached: Access is denied."}));
    EXPECT_EQ(View->FileCount, 0);
    fmx::TDragObject drag;
    drag.Files = {FromOS(renamed)};
    fmx::TDragOperation op;
    View->FilesystemDragOver(View, drag, {1, 1}, op);
    EXPECT_EQ(op, fmx::TDragOperation::None);
  }
  ::chmod(project.c_str(), 0755);
  Deliver();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"beta.txt", "gamma.txt"}));
  EXPECT_EQ(View->FileCount, 2);
  EXPECT_TRUE(View->ListingMessage.empty());
  EXPECT_EQ(Messages.size(), 1u);
}

// The listed folder removed, then a folder above it (its parent, or the one above that) made one
// that may not be searched: whether a folder is at its place can no longer be told, and the view
// no longer says it does not exist; made again meanwhile, it is shown once a path leads to it.
class FilesystemRemovedThenHidden : public FilesystemChanges, public ::testing::WithParamInterface<int> {};

TEST_P(FilesystemRemovedThenHidden, SaysOnlyWhatIsTrue) {
  const std::string top = P("a"), shown = top + "/b/shown";
  const std::string hidden = GetParam() == 2 ? top : top + "/b";
  ASSERT_EQ(testsupport::Run("mkdir -p " + testsupport::Quote(shown)), 0);
  testsupport::WriteFile(shown + "/own.txt", "o");
  // (The view looks with the rights of any user; the folders are changed with the test's own.)
  const auto asViewer = [](const std::function<void()>& look) {
    TScopedPermissionsApply asAnyUser;
    ASSERT_TRUE(asAnyUser.Ok());
    look();
  };
  asViewer([&] { List(shown); });
  ASSERT_EQ(Rows(), (std::vector<std::string>{"own.txt"}));
  ASSERT_EQ(testsupport::Run("rm -rf " + testsupport::Quote(shown)), 0);
  asViewer([&] { Deliver(); });
  ASSERT_EQ(Rows(), (std::vector<std::string>{"message: The folder \"shown\" no longer exists."}));

  ASSERT_EQ(::chmod(hidden.c_str(), 0), 0);
  asViewer([&] { RunTimersFor(1000); });
  EXPECT_EQ(Rows(), (std::vector<std::string>{"message: The folder \"shown\" can no longer be reached: Access is denied."}));
  ASSERT_EQ(::mkdir(shown.c_str(), 0755), 0);
  testsupport::WriteFile(shown + "/again.txt", "a");
  ASSERT_EQ(::chmod(hidden.c_str(), 0755), 0);
  asViewer([&] { RunTimersFor(4000); });
  EXPECT_EQ(Rows(), (std::vector<std::string>{"again.txt"}));
  EXPECT_TRUE(Messages.empty()) << Messages.front();
}

INSTANTIATE_TEST_SUITE_P(Levels, FilesystemRemovedThenHidden, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? std::string("ItsParent") : std::string("TwoLevelsUp"); });

// Files let go on a folder row whose folder was renamed away before the view heard of it: nothing
// is copied anywhere, and the view says why.
TEST_F(FilesystemChanges, ADropOnAFolderRowWhoseFolderWentIsRefusedAndSaidSo) {
  ::mkdir(P("sub").c_str(), 0755);
  Write("a.txt", "a");
  List(Folder);
  ASSERT_EQ(std::rename(P("sub").c_str(), P("elsewhere").c_str()), 0);
  TTolvexItem* sub = RowOf("sub");
  ASSERT_NE(sub, nullptr);
  View->UpdateDisplay(true);
  const fmx::TPointF local{sub->GetX() + 200, sub->GetY() + 20};
  fmx::TDragObject drag;
  drag.Files = {FromOS(P("a.txt"))};
  fmx::TDragOperation op;
  View->FilesystemDragOver(View->Display, drag, local, op);
  ASSERT_EQ(View->HotItem, sub);
  View->FilesystemDragDrop(View->Display, drag, local);
  EXPECT_FALSE(testsupport::FileExistsOS(P("elsewhere/a.txt")));
  EXPECT_FALSE(testsupport::FileExistsOS(P("sub/a.txt")));
  EXPECT_FALSE(testsupport::FileExistsOS(P("a (2).txt")));
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].rfind("Cannot copy into \"sub\": it is no longer the item shown", 0), 0u) << Messages[0];
}

// A folder listed through a link leads there as long as the link does: the view stays at the
// path it was given. When the folder behind the link is renamed, the link leads nowhere and the
// view follows the folder.
TEST_F(FilesystemChanges, AFolderListedThroughALinkStaysAtItsPathUntilTheLinkNoLongerLeadsThere) {
  const std::string real = P("real"), link = P("link");
  ::mkdir(real.c_str(), 0755);
  testsupport::WriteFile(real + "/a.txt", "a");
  ASSERT_EQ(::symlink("real", link.c_str()), 0);
  List(link);
  testsupport::WriteFile(real + "/b.txt", "b");
  Deliver();
  EXPECT_EQ(ToOS(View->CurrentFolder), link);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.txt", "b.txt"}));
  ASSERT_EQ(std::rename(real.c_str(), P("renamed").c_str()), 0);
  Deliver();
  EXPECT_EQ(ToOS(View->CurrentFolder), P("renamed"));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_TRUE(Messages.empty());
}

// The bytes a row holds for its looks: the pixels of its layers (texts, pictures, selection, hot
// track), of its pictures' own bitmaps, and their encoded pictures.
int64_t HeldBytes(TTolvexItem* row) {
  int64_t bytes = 0;
  auto pixels = [&](const fmx::TBitmap* b) {
    if (b) bytes += int64_t(b->Width()) * b->Height() * 4;
  };
  auto layer = [&](const listview::TTolvexLayer& l) {
    if (l) pixels(&l->Bitmap());
  };
  for (auto* t : row->TextItems) layer(t->Layer);
  for (auto* t : row->TextMultiLineItems) layer(t->Layer);
  for (auto* p : row->PictureItems) {
    layer(p->Layer);
    pixels(p->Bitmap.get());
    pixels(p->BitmapSurface.get());
    if (p->BitmapStream) bytes += p->BitmapStream->Size();
  }
  layer(row->Selection->Layer);
  layer(row->HotTrackLayer);
  return bytes;
}

// Rows that arrive by change notification (an archive unpacked into the listed folder: each file
// created, then written and closed) hold what rows of a fresh listing of the same folder hold, once
// at rest: the rows far from the view keep no layers, however they came.
TEST_F(FilesystemChanges, RowsThatArriveHoldWhatListedRowsHold) {
  constexpr int Files = 120;
  auto name = [](int i) {
    char n[32];
    std::snprintf(n, sizeof n, "file%03d.txt", i);
    return std::string(n);
  };
  auto atRest = [this] {
    for (int i = 0; i < 8; ++i) {
      Clock.Advance(500);  // runs the timers: the notifier's, and the one that gives back far rows' layers
      View->ParseInQueueAll();
      View->UpdateDisplay(true);
    }
  };
  auto held = [this](std::vector<int64_t>& perRow) {
    int64_t total = 0;
    perRow.clear();
    for (auto* row : View->Items) {
      perRow.push_back(HeldBytes(row));
      total += perRow.back();
    }
    return total;
  };
  const std::string listed = P("listed"), arrived = P("arrived");
  ::mkdir(listed.c_str(), 0755);
  ::mkdir(arrived.c_str(), 0755);
  for (int i = 0; i < Files; ++i) testsupport::WriteFile(listed + "/" + name(i), name(i));
  List(listed);
  atRest();
  ASSERT_EQ(View->Items.Count(), Files);
  std::vector<int64_t> listedRows, arrivedRows;
  const int64_t listedBytes = held(listedRows);

  List(arrived);
  for (int i = 0; i < Files; ++i) {
    testsupport::WriteFile(arrived + "/" + name(i), name(i));
    if (i % 40 == 39) Deliver();  // in a few batches, as they come
  }
  Deliver();
  atRest();
  ASSERT_EQ(View->Items.Count(), Files);
  const int64_t arrivedBytes = held(arrivedRows);

  // The rows near the view hold their layers in both; the others hold none.
  EXPECT_GT(listedBytes, 0);
  EXPECT_LE(arrivedBytes, listedBytes + listedBytes / 10) << "listed " << listedBytes << ", arrived " << arrivedBytes;
  int listedHolding = 0, arrivedHolding = 0;
  for (int i = 0; i < Files; ++i) {
    listedHolding += listedRows[size_t(i)] > 0;
    arrivedHolding += arrivedRows[size_t(i)] > 0;
  }
  EXPECT_LT(listedHolding, Files / 2);
  EXPECT_LE(arrivedHolding, listedHolding + 1);
}

// A file replaced under a row (renamed over it) before the view heard of it: Delete refuses it; once
// the change arrived the row shows the new file and Delete trashes it.
TEST_F(FilesystemChanges, AnEntryReplacedUnderItsRowIsRefusedUntilTheRowShowsIt) {
  Write("a.txt", "old");
  List(Folder);
  Write(".a.tmp", "the new one");
  ASSERT_EQ(std::rename(P(".a.tmp").c_str(), P("a.txt").c_str()), 0);
  TTolvexItem* row = RowOf("a.txt");
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(View->RowShowsItsFile(row));
  ClickRow(row, true);
  Key(fmx::vk::Delete);
  EXPECT_TRUE(testsupport::FileExistsOS(P("a.txt")));
  EXPECT_EQ(Messages.size(), 1u);
  Deliver();
  ASSERT_EQ(RowOf("a.txt"), row);
  EXPECT_TRUE(View->RowShowsItsFile(row));
  EXPECT_EQ(dynamic_cast<TTolvexFileData*>(row->Data)->Size, 11);
  ClickRow(row);
  Key(fmx::vk::Delete);
  EXPECT_FALSE(testsupport::FileExistsOS(P("a.txt")));
  EXPECT_EQ(Messages.size(), 1u);
}

// A folder that cannot be read (without read permission, or whose names may be read but whose
// entries may not be reached: read permission without search permission) shows why it shows
// nothing, as its only row, never an empty view; given its permissions back, with no more change
// than that, it shows every entry, those made meanwhile too. An empty folder shows no such row.
struct TUnreadableCase {
  const char* Name;
  mode_t Mode;
};
void PrintTo(const TUnreadableCase& c, std::ostream* os) { *os << c.Name; }

class FilesystemUnreadableFolder : public FilesystemChanges, public ::testing::WithParamInterface<TUnreadableCase> {};

TEST_P(FilesystemUnreadableFolder, SaysSoAndShowsItsEntriesOnceItCanBeRead) {
  const std::string locked = P("locked"), empty = P("empty");
  ::mkdir(locked.c_str(), 0755);
  testsupport::WriteFile(locked + "/inside.txt", "x");
  ::chmod(locked.c_str(), GetParam().Mode);
  ::mkdir(empty.c_str(), 0755);
  const std::vector<std::string> unreadable{"message: Cannot read \"locked\": Access is denied."};
  const auto asAnyUser = [](const std::function<void()>& step) {
    TScopedPermissionsApply scope;
    ASSERT_TRUE(scope.Ok());
    step();
  };
  asAnyUser([&] { List(locked); });
  EXPECT_EQ(Rows(), unreadable);
  EXPECT_EQ(ToOS(View->ListingMessage), "Cannot read \"locked\": Access is denied.");
  EXPECT_EQ(View->FileCount + View->FolderCount, 0);
  testsupport::WriteFile(locked + "/made meanwhile.txt", "m");
  asAnyUser([&] { Deliver(); });
  EXPECT_EQ(Rows(), unreadable);
  ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
  asAnyUser([&] { Deliver(); });
  EXPECT_EQ(Rows(), (std::vector<std::string>{"inside.txt", "made meanwhile.txt"}));
  EXPECT_EQ(View->FileCount, 2);
  EXPECT_TRUE(View->ListingMessage.empty());
  // Followed from then on.
  Write("locked/later.txt", "l");
  Deliver();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"inside.txt", "made meanwhile.txt", "later.txt"}));
  List(empty);
  EXPECT_EQ(View->Items.Count(), 0);
  EXPECT_TRUE(View->ListingMessage.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, FilesystemUnreadableFolder,
                         ::testing::Values(TUnreadableCase{"NoPermission000", 0},
                                           TUnreadableCase{"NamesOnly644", 0644},
                                           TUnreadableCase{"NamesOnly444", 0444},
                                           TUnreadableCase{"SearchWithoutRead300", 0300}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The listed folder loses its read permission while files are made, renamed and removed in it, and
// gets it back: while it cannot be read the view says so and shows no rows; readable again, it is
// read anew, so every entry made meanwhile gets its row. Each step is its own batch of
// notifications, or all of them are one.
TEST_F(FilesystemChanges, AFolderThatBecomesReadableAgainIsReadAgain) {
  for (const bool oneBatch : {false, true}) {
    SCOPED_TRACE(oneBatch ? "one batch" : "a batch for each step");
    const std::string shown = P(oneBatch ? "one" : "steps");
    ::mkdir(shown.c_str(), 0755);
    for (const char* name : {"alpha.txt", "beta.txt", "gone.txt"}) testsupport::WriteFile(shown + "/" + name, name);
    List(shown);
    ASSERT_EQ(Rows(), (std::vector<std::string>{"alpha.txt", "beta.txt", "gone.txt"}));
    const std::string unreadable = std::string("message: Cannot read \"") + (oneBatch ? "one" : "steps") +
                                   "\": Access is denied.";
    ASSERT_EQ(::chmod(shown.c_str(), 0), 0);
    if (!oneBatch) {
      TScopedPermissionsApply asAnyUser;
      ASSERT_TRUE(asAnyUser.Ok());
      Deliver();
      EXPECT_EQ(Rows(), (std::vector<std::string>{unreadable}));
      EXPECT_EQ(View->FileCount, 0);
    }
    testsupport::WriteFile(shown + "/new one.txt", "1");
    testsupport::WriteFile(shown + "/new two.txt", "2");
    ASSERT_EQ(std::rename((shown + "/alpha.txt").c_str(), (shown + "/renamed.txt").c_str()), 0);
    ASSERT_EQ(std::remove((shown + "/gone.txt").c_str()), 0);
    if (!oneBatch) {
      TScopedPermissionsApply asAnyUser;
      Deliver();
      EXPECT_EQ(Rows(), (std::vector<std::string>{unreadable}));
    }
    ASSERT_EQ(::chmod(shown.c_str(), 0755), 0);
    ASSERT_EQ(testsupport::Run("touch " + testsupport::Quote(shown)), 0);
    {
      TScopedPermissionsApply asAnyUser;
      Deliver();
    }
    EXPECT_EQ(Rows(), (std::vector<std::string>{"beta.txt", "new one.txt", "new two.txt", "renamed.txt"}));
    EXPECT_EQ(View->FileCount, 4);
    EXPECT_TRUE(View->ListingMessage.empty());
    // Changes go on being followed.
    testsupport::WriteFile(shown + "/later.txt", "l");
    Deliver();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"beta.txt", "new one.txt", "new two.txt", "renamed.txt", "later.txt"}));
  }
}

// Rows fade out when they go. The folder loses its read permission, gets it back and loses it again
// while the rows of the first loss have finished fading but are still in the list (no frame was
// drawn in between): each time the view says so or shows the folder's entries, one row each.
TEST_F(FilesystemChanges, AFolderUnreadableAgainWhileItsOldRowsFadeOut) {
  View->AnimationOptions().DeleteAnimation = true;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) Write(name, name);
  List(Folder);
  ASSERT_EQ(Rows(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
  const std::vector<std::string> unreadable{"message: Cannot read \"folder\": Access is denied."};
  const auto deliverAsAnyUser = [&] {
    TScopedPermissionsApply asAnyUser;
    ASSERT_TRUE(asAnyUser.Ok());
    Deliver();
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(::chmod(Folder.c_str(), 0), 0);
    deliverAsAnyUser();
    EXPECT_EQ(Rows(), unreadable);
    Clock.Clock().Step(5000);
    Write("made" + std::to_string(round) + ".txt", "m");
    ASSERT_EQ(::chmod(Folder.c_str(), 0755), 0);
    deliverAsAnyUser();
    EXPECT_EQ(Rows(), OnDisk(Folder));
    Clock.Clock().Step(5000);
  }
  EXPECT_EQ(View->FileCount, 7);
}

// The listed folder on a volume of its own, an ext4 image, which gives a freed inode to the next
// folder or file made in the same group at once: the listed folder as the user meets it (readable,
// without read permission, hidden by the folder above it that may not be searched) is removed, and
// another folder elsewhere takes its inode. The view never shows that folder, never goes there, and
// nothing pressed acts on it; what it says is true: the folder is gone. A folder made again at the
// listed place, with another inode or the same one, is read as soon as it is there (and the folder
// above may be searched), each entry getting its row, and Delete acts on what those rows show.
struct TPlaceCase {
  const char* Name;
  mode_t FolderMode;  // the listed folder's
  mode_t AboveMode;   // the folder above it's, while it is removed
  const char* Listed;  // what the view shows at first
  const char* Gone;    // what it says once the folder went and another took its inode
};
void PrintTo(const TPlaceCase& c, std::ostream* os) { *os << c.Name; }

class FilesystemFolderPlace : public FilesystemChanges, public ::testing::WithParamInterface<TPlaceCase> {
protected:
  // Lets the notifier's timer run as the event loop runs it (its retries and searches come due) as
  // any user, taking in what it tells.
  void Settle() {
    TScopedPermissionsApply asAnyUser;
    ASSERT_TRUE(asAnyUser.Ok());
    for (int t = 0; t < 4000; t += 100) {
      Clock.Advance(100);
      View->ParseInQueueAll();
    }
  }
  static ino_t InodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Every row selected with Ctrl+A (from a click on the first) and Delete pressed.
  void DeleteEveryRow() {
    ASSERT_GT(View->Items.Count(), 0);
    ClickRow(View->Items[0], true);
    Key('A', ui::sbCtrl);
    TScopedPermissionsApply asAnyUser;
    Key(fmx::vk::Delete);
  }
};

TEST_P(FilesystemFolderPlace, AFolderThatTakesItsInodeIsNeverShownAndOneMadeAgainAtItsPlaceIsRead) {
  const TPlaceCase& c = GetParam();
  testsupport::TempDir volumeDir;
  testsupport::TLoopVolume volume(volumeDir, "ext4");
  if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
  // (Folders below one folder of the volume's top share its group of inodes.)
  const std::string top = volume.Path() + "/T", above = top + "/P", shown = above + "/shown";
  const std::string other = top + "/Q", holiday = other + "/holiday";
  for (const auto& f : {top, above, other, shown}) ASSERT_EQ(::mkdir(f.c_str(), 0755), 0) << f;
  testsupport::WriteFile(shown + "/own.txt", "listed");
  ASSERT_EQ(::chmod(shown.c_str(), c.FolderMode), 0);
  ASSERT_EQ(::chmod(above.c_str(), c.AboveMode), 0);
  {
    TScopedPermissionsApply asAnyUser;
    ASSERT_TRUE(asAnyUser.Ok());
    List(shown);
  }
  ASSERT_EQ(Rows(), (std::vector<std::string>{c.Listed}));
  const ino_t inode = InodeOf(shown);

  // Removed, and a folder elsewhere takes its inode.
  ASSERT_EQ(testsupport::Run("rm -rf " + testsupport::Quote(shown)), 0);
  ASSERT_EQ(::mkdir(holiday.c_str(), 0755), 0);
  testsupport::WriteFile(holiday + "/beach.txt", "not the listed folder's");
  ASSERT_EQ(InodeOf(holiday), inode) << "the volume gave the new folder another inode than the one freed";
  ASSERT_EQ(::chmod(above.c_str(), 0755), 0);
  Settle();
  EXPECT_EQ(ToOS(View->CurrentFolder), shown);
  EXPECT_EQ(Rows(), (std::vector<std::string>{std::string("message: ") + c.Gone}));
  DeleteEveryRow();
  fmx::TDragObject drag;
  drag.Files = {FromOS(P("dropped.txt"))};
  Write("dropped.txt", "d");
  {
    TScopedPermissionsApply asAnyUser;
    View->FilesystemDragDrop(View->Display, drag, {1, 1});
  }
  EXPECT_EQ(OnDisk(holiday), (std::vector<std::string>{"beach.txt"}));

  // Made again at its place (another inode now): read, and Delete trashes what its rows show.
  ASSERT_EQ(::mkdir(shown.c_str(), 0755), 0);
  testsupport::WriteFile(shown + "/back.txt", "b");
  Settle();
  EXPECT_EQ(ToOS(View->CurrentFolder), shown);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"back.txt"}));
  EXPECT_TRUE(View->ListingMessage.empty()) << ToOS(View->ListingMessage);
  EXPECT_EQ(View->FileCount, 1);
  DeleteEveryRow();
  EXPECT_EQ(OnDisk(shown), (std::vector<std::string>{}));
  EXPECT_EQ(OnDisk(holiday), (std::vector<std::string>{"beach.txt"}));

  // Removed and made again with the same inode, the folder above hiding it meanwhile.
  ASSERT_EQ(::chmod(above.c_str(), c.AboveMode), 0);
  const ino_t second = InodeOf(shown);
  ASSERT_EQ(testsupport::Run("rm -rf " + testsupport::Quote(shown)), 0);
  ASSERT_EQ(::mkdir(shown.c_str(), 0755), 0);
  testsupport::WriteFile(shown + "/again.txt", "a");
  ASSERT_EQ(InodeOf(shown), second) << "the volume gave the folder made again another inode than the one freed";
  ASSERT_EQ(::chmod(above.c_str(), 0755), 0);
  Settle();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"again.txt"}));
  EXPECT_TRUE(View->ListingMessage.empty()) << ToOS(View->ListingMessage);
  EXPECT_TRUE(Messages.empty()) << Messages.front();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FilesystemFolderPlace,
    ::testing::Values(TPlaceCase{"Readable", 0755, 0755, "own.txt", "The folder \"shown\" no longer exists."},
                      TPlaceCase{"NoReadPermission", 0, 0755, "message: Cannot read \"shown\": Access is denied.",
                                 "The folder \"shown\" can no longer be reached: The item could not be found."},
                      TPlaceCase{"HiddenByTheFolderAbove", 0755, 0,
                                 "message: Cannot read \"shown\": Access is denied.",
                                 "The folder \"shown\" can no longer be reached: The item could not be found."}),
    [](const auto& info) { return std::string(info.param.Name); });

// A file removed and another made under its name, which takes its inode (an ext4 volume gives it at
// once): until the view hears of it, Delete refuses the row, which shows the file that went, and
// says why; heard of, the row shows the new file and Delete trashes it.
TEST_F(FilesystemChanges, AFileMadeUnderARowsNameOnTheSameInodeIsRefusedUntilTheRowShowsIt) {
  testsupport::TempDir volumeDir;
  testsupport::TLoopVolume volume(volumeDir, "ext4");
  if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
  const std::string folder = volume.Path() + "/T";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  testsupport::WriteFile(folder + "/a.txt", "old");
  List(folder);
  ASSERT_EQ(Rows(), (std::vector<std::string>{"a.txt"}));
  struct stat before, after;
  ASSERT_EQ(::stat((folder + "/a.txt").c_str(), &before), 0);
  ASSERT_EQ(::unlink((folder + "/a.txt").c_str()), 0);
  testsupport::WriteFile(folder + "/a.txt", "the new one");
  ASSERT_EQ(::stat((folder + "/a.txt").c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino) << "the volume gave the new file another inode than the one freed";
  TTolvexItem* row = RowOf("a.txt");
  EXPECT_FALSE(View->RowShowsItsFile(row));
  ClickRow(row, true);
  Key(fmx::vk::Delete);
  EXPECT_TRUE(testsupport::FileExistsOS(folder + "/a.txt"));
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].rfind("Cannot delete \"a.txt\": it is no longer the item shown", 0), 0u) << Messages[0];
  Deliver();
  row = RowOf("a.txt");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(View->RowShowsItsFile(row));
  ClickRow(row);
  Key(fmx::vk::Delete);
  EXPECT_FALSE(testsupport::FileExistsOS(folder + "/a.txt"));
}

// The listed folder's volume (an ext4 image) unmounted and mounted again under another device, as a
// stick plugged in again comes back as another device: the view says the folder can no longer be
// reached while it is away, and shows its entries again once it is back, following it from then
// on (a file made there gets its row, and Delete trashes it).
TEST_F(FilesystemChanges, AListedFolderWhoseVolumeComesBackUnderAnotherDeviceIsShownAgain) {
  testsupport::TempDir volumeDir;
  testsupport::TLoopVolume volume(volumeDir, "ext4");
  if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
  const std::string photos = volume.Path() + "/photos";
  ASSERT_EQ(::mkdir(photos.c_str(), 0755), 0);
  testsupport::WriteFile(photos + "/a.txt", "a");
  testsupport::WriteFile(photos + "/b.txt", "b");
  List(photos);
  ASSERT_EQ(Rows(), (std::vector<std::string>{"a.txt", "b.txt"}));
  ASSERT_TRUE(volume.Renumber()) << volume.Why();
  for (int t = 0; t < 4000; t += 100) {
    Clock.Advance(100);
    View->ParseInQueueAll();
  }
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_TRUE(View->ListingMessage.empty()) << ToOS(View->ListingMessage);
  testsupport::WriteFile(photos + "/c.txt", "c");
  Deliver();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  ClickRow(RowOf("c.txt"));
  Key(fmx::vk::Delete);
  EXPECT_FALSE(testsupport::FileExistsOS(photos + "/c.txt"));
  EXPECT_TRUE(Messages.empty()) << Messages.front();
}

// The inotify watches this process holds (every inotify instance's).
int InotifyWatches() {
  int count = 0;
  if (DIR* fds = ::opendir("/proc/self/fdinfo")) {
    while (dirent* e = ::readdir(fds)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
      for (std::string line; std::getline(info, line);)
        if (line.rfind("inotify wd:", 0) == 0) ++count;
    }
    ::closedir(fds);
  }
  return count;
}

// The listed folder removed and made again, over and over, by every route: in one batch of changes
// or across two, with its inode or another, with another folder taking its inode, renamed away
// while one is made at its name. At every step the view shows what is at the listed place or says
// why it shows nothing, never a folder elsewhere, and it holds no more watches than it began with.
TEST_F(FilesystemChanges, AListedFolderRemovedAndMadeAgainOverAndOverShowsWhatIsThere) {
  testsupport::TempDir volumeDir;
  testsupport::TLoopVolume volume(volumeDir, "ext4");
  if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
  const std::string top = volume.Path() + "/T", shown = top + "/shown";
  ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(shown.c_str(), 0755), 0);
  testsupport::WriteFile(shown + "/first.txt", "f");
  List(shown);
  const int watches = InotifyWatches();
  const auto settle = [&] {
    for (int t = 0; t < 3000; t += 100) {
      Clock.Advance(100);
      View->ParseInQueueAll();
    }
  };
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string file = "r" + std::to_string(round) + ".txt";
    ASSERT_EQ(testsupport::Run("rm -rf " + testsupport::Quote(shown)), 0);
    switch (round % 4) {
      case 0: break;  // made again in the same batch
      case 1:
        settle();
        EXPECT_EQ(Rows(), (std::vector<std::string>{"message: The folder \"shown\" no longer exists."}));
        break;
      case 2:  // another folder takes its inode first
        ASSERT_EQ(::mkdir((top + "/other" + std::to_string(round)).c_str(), 0755), 0);
        testsupport::WriteFile(top + "/other" + std::to_string(round) + "/not.txt", "n");
        settle();
        break;
      case 3:  // one made at its name is renamed away, another made there
        ASSERT_EQ(::mkdir(shown.c_str(), 0755), 0);
        ASSERT_EQ(std::rename(shown.c_str(), (top + "/away" + std::to_string(round)).c_str()), 0);
        break;
    }
    ASSERT_EQ(::mkdir(shown.c_str(), 0755), 0);
    testsupport::WriteFile(shown + "/" + file, "r");
    settle();
    EXPECT_EQ(ToOS(View->CurrentFolder), shown);
    EXPECT_EQ(Rows(), (std::vector<std::string>{file}));
    EXPECT_TRUE(View->ListingMessage.empty()) << ToOS(View->ListingMessage);
  }
  EXPECT_EQ(InotifyWatches(), watches);
  EXPECT_TRUE(Messages.empty()) << Messages.front();
}

// Volumes mounted and unmounted (tmpfs, in a mount namespace of the test's own) while a view shows
// them: the drives listed follow the mount table, a row for each volume mounted and none for one
// that went (its mount point's folder stays, but it is no drive); a folder row whose folder a volume
// was mounted on or unmounted from shows what is at its name now, as a fresh listing shows it: a
// volume with its usage bar and text, or a plain folder with its date.
class FilesystemMounts : public FilesystemChanges {
protected:
  void SetUp() override {
    if (::geteuid() != 0 || !testsupport::TLoopVolume::OwnMountNamespace()) GTEST_SKIP() << "mounts need the superuser";
  }
  void TearDown() override {
    for (auto it = Mounted.rbegin(); it != Mounted.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  void Mount(const std::string& at) {
    ::mkdir(at.c_str(), 0755);
    ASSERT_EQ(::mount("stick", at.c_str(), "tmpfs", 0, "size=4m"), 0) << at;
    Mounted.push_back(at);
  }
  void Unmount(const std::string& at) {
    ASSERT_EQ(::umount2(at.c_str(), 0), 0) << at;
    Mounted.erase(std::find(Mounted.begin(), Mounted.end(), at));
  }
  // Lets the notifier's timer run as the event loop runs it, taking in what it tells.
  void Settle() {
    for (int t = 0; t < 1000; t += 100) {
      Clock.Advance(100);
      View->ParseInQueueAll();
    }
  }
  // What a row shows: its texts, and whether its first picture is a usage bar.
  std::string Shows(TTolvexItem* row) {
    std::string out;
    for (auto* t : row->TextItems) out += ToOS(t->Text) + " | ";
    const bool bar = row->PictureItems.Count() > 0 && row->PictureItems[0]->Align == listview::paCustom;
    return out + (bar ? "bar" : "no bar");
  }
  std::vector<std::string> Drives() {
    std::vector<std::string> out;
    for (auto* row : View->Items)
      if (auto* data = dynamic_cast<TTolvexFileData*>(row->Data);
          data && row->AnimState != listview::asDeleting && row->AnimState != listview::asDeleted)
        out.push_back(ToOS(data->FileName));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> Mounted;
};

TEST_F(FilesystemMounts, TheDrivesFollowTheMountTable) {
  View->ListFolder(int(winshell::CSIDL_DRIVES));
  View->ParseInQueueAll();
  const std::vector<std::string> before = Drives();
  Mount(P("stick1"));
  Mount(P("stick2"));
  Settle();
  std::vector<std::string> with = before;
  with.push_back(P("stick1"));
  with.push_back(P("stick2"));
  std::sort(with.begin(), with.end());
  EXPECT_EQ(Drives(), with);
  Unmount(P("stick1"));
  Unmount(P("stick2"));
  Settle();
  EXPECT_EQ(Drives(), before);
  View->ReloadList();
  View->ParseInQueueAll();
  EXPECT_EQ(Drives(), before);
}

TEST_F(FilesystemMounts, AMountPointsRowShowsWhatIsThereNow) {
  const std::string stick = P("STICK2");
  ::mkdir(stick.c_str(), 0755);
  Write("a.txt", "a");
  // (A fresh listing of the folder as it is now, for each state.)
  const auto fresh = [&] {
    List(Folder);
    return Shows(RowOf("STICK2"));
  };
  const std::string plain = fresh();
  Mount(stick);
  const std::string volume = fresh();
  ASSERT_NE(volume.find("% full"), std::string::npos) << volume;
  ASSERT_NE(plain, volume);
  for (const bool mounted : {true, false}) {
    SCOPED_TRACE(mounted ? "listed mounted, then unmounted" : "listed plain, then mounted over");
    List(Folder);
    ASSERT_EQ(Shows(RowOf("STICK2")), mounted ? volume : plain);
    if (mounted)
      Unmount(stick);
    else
      Mount(stick);
    Settle();
    EXPECT_EQ(Shows(RowOf("STICK2")), mounted ? plain : volume);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"STICK2", "a.txt"}));
    // (Actions act on what it shows: the row shows the entry its name holds.)
    EXPECT_TRUE(View->RowShowsItsFile(RowOf("STICK2")));
  }
}

// A folder of another user that the viewer may write into but not read (a drop box: mode 0733), on
// a volume that keeps no birth time (an ext4 made with 128-byte inodes), which gives a freed inode to
// the next folder made at once: its owner removes it and makes another under its name, on the same
// inode, that holds other things. Until the view hears of it, the row ("box") or the listed folder
// (the box itself) names a folder the view has not read, and what the user does to it (Delete or
// rename the row, drop onto it or into the listed folder) is refused and said so. So with a file of
// that user that the viewer may write but not read (mode 0200), made again on its inode.
enum class TAct { Delete, Rename, DropOnRow, DropIntoListed };
struct TDropBoxCase {
  const char* Name;
  TAct Act;
  bool File = false;  // "box" is a write-only file, else a drop box folder
};
void PrintTo(const TDropBoxCase& c, std::ostream* os) { *os << c.Name; }

class FilesystemDropBoxMadeAgain : public FilesystemChanges, public ::testing::WithParamInterface<TDropBoxCase> {
protected:
  // A folder (holding `content`, a file of that name) or a file (of that content) of another user
  // (nobody's) at `path` that the viewer may write into but not read.
  static void MakeBox(const std::string& path, const std::string& content, bool file) {
    if (file) {
      testsupport::WriteFile(path, content);
    } else {
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
      testsupport::WriteFile(path + "/" + content, content);
    }
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), file ? 0200 : 0733), 0);
  }
  static ino_t InodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

TEST_P(FilesystemDropBoxMadeAgain, IsNotActedOnUntilTheViewShowsIt) {
  const TDropBoxCase& c = GetParam();
  testsupport::TempDir volumeDir;
  testsupport::TLoopVolume volume(volumeDir, "ext4", "-I 128");
  if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
  const std::string top = volume.Path() + "/T", box = top + "/box";
  const bool row = c.Act != TAct::DropIntoListed;
  ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
  MakeBox(box, "old.txt", c.File);
  Write("dropped.txt", "d");
  {
    TScopedPermissionsApply asAnyUser;
    ASSERT_TRUE(asAnyUser.Ok());
    List(row ? top : box);
  }
  ASSERT_EQ(Rows(), (std::vector<std::string>{row ? "box" : "message: Cannot read \"box\": Access is denied."}));
  const ino_t inode = InodeOf(box);

  // Its owner removes it and makes another in its place, which takes its inode.
  ASSERT_EQ(testsupport::Run("rm -rf " + testsupport::Quote(box)), 0);
  MakeBox(box, "new.txt", c.File);
  ASSERT_EQ(InodeOf(box), inode) << "the volume gave the entry made again another inode than the one freed";

  fmx::TDragObject drag;
  drag.Files = {FromOS(P("dropped.txt"))};
  {
    TScopedPermissionsApply asAnyUser;
    switch (c.Act) {
      case TAct::Delete:
        ClickRow(RowOf("box"), true);
        Key(fmx::vk::Delete);
        break;
      case TAct::Rename:
        ClickRow(RowOf("box"), true);
        Key(113);  // F2
        ASSERT_NE(View->CaptionEdit, nullptr);
        View->CaptionEdit->SetText(u"renamed");
        View->ApplyEdit();
        break;
      case TAct::DropOnRow: {
        View->UpdateDisplay(true);
        TTolvexItem* target = RowOf("box");
        const fmx::TPointF local{target->GetX() + 200, target->GetY() + 20};
        fmx::TDragOperation op;
        View->FilesystemDragOver(View->Display, drag, local, op);
        ASSERT_EQ(View->HotItem, target);
        View->FilesystemDragDrop(View->Display, drag, local);
        break;
      }
      case TAct::DropIntoListed: View->FilesystemDragDrop(View->Display, drag, {1, 1}); break;
    }
  }
  // (What is there afterwards is read with the test's own rights: the viewer may not read the
  // write-only file.)
  EXPECT_EQ(OnDisk(top), (std::vector<std::string>{"box"}));
  if (c.File) {
    const testsupport::Bytes content =
        testsupport::FileExistsOS(box) ? testsupport::ReadFile(box) : testsupport::Bytes();
    EXPECT_EQ(std::string(content.begin(), content.end()), "new.txt");
  } else {
    EXPECT_EQ(OnDisk(box), (std::vector<std::string>{"new.txt"}));
  }
  EXPECT_EQ(Messages.size(), 1u) << "the view did not say why it refused";
}

INSTANTIATE_TEST_SUITE_P(Acts, FilesystemDropBoxMadeAgain,
                         ::testing::Values(TDropBoxCase{"DeleteTheRow", TAct::Delete},
                                           TDropBoxCase{"RenameTheRow", TAct::Rename},
                                           TDropBoxCase{"DropOnTheRow", TAct::DropOnRow},
                                           TDropBoxCase{"DropIntoTheListedFolder", TAct::DropIntoListed},
                                           TDropBoxCase{"DeleteTheRowOfAWriteOnlyFile", TAct::Delete, true},
                                           TDropBoxCase{"RenameTheRowOfAWriteOnlyFile", TAct::Rename, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A byte-for-byte copy of the listed folder's volume (taken before a file was added) mounted where
// the volume is, over it or in its place once it is unmounted: the folder at the listed place now is
// the copy's, with the same inode and birth time, on another device. The rows show what is there now
// (the copy's entries, or why nothing is shown), never the entries of the volume it hides.
struct TCloneCase {
  const char* Name;
  bool UnmountFirst;  // the volume unmounted before the copy takes its place, else covered by it
};
void PrintTo(const TCloneCase& c, std::ostream* os) { *os << c.Name; }

class FilesystemCloneAtTheListedPlace : public FilesystemChanges, public ::testing::WithParamInterface<TCloneCase> {};

TEST_P(FilesystemCloneAtTheListedPlace, TheRowsShowWhatIsThereNow) {
  const TCloneCase& c = GetParam();
  testsupport::TempDir volumeDir;
  testsupport::TLoopVolume volume(volumeDir, "ext4");
  if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
  const std::string photos = volume.Path() + "/photos";
  ASSERT_EQ(::mkdir(photos.c_str(), 0755), 0);
  testsupport::WriteFile(photos + "/a.txt", "a");
  ASSERT_TRUE(volume.CloneBeside()) << volume.Why();
  testsupport::WriteFile(photos + "/b.txt", "b");
  List(photos);
  ASSERT_EQ(Rows(), (std::vector<std::string>{"a.txt", "b.txt"}));

  if (c.UnmountFirst) {
    ASSERT_EQ(::umount2(volume.Path().c_str(), 0), 0);
  }
  ASSERT_EQ(::mount(volume.ClonePath().c_str(), volume.Path().c_str(), nullptr, MS_BIND, nullptr), 0);
  struct TUncover {
    std::string At;
    ~TUncover() { ::umount2(At.c_str(), MNT_DETACH); }
  } uncover{volume.Path()};
  ASSERT_EQ(OnDisk(photos), (std::vector<std::string>{"a.txt"}));
  RunTimersFor(4000);
  EXPECT_EQ(Rows(), OnDisk(photos));
  // A file made there now gets its row.
  testsupport::WriteFile(photos + "/c.txt", "c");
  Deliver();
  EXPECT_EQ(Rows(), OnDisk(photos));
}

INSTANTIATE_TEST_SUITE_P(Ways, FilesystemCloneAtTheListedPlace,
                         ::testing::Values(TCloneCase{"MountedOverItsVolume", false},
                                           TCloneCase{"MountedInPlaceOfItsVolume", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A mount point's volume changed without its path leaving the mount table (one volume swapped for
// another between two looks, another mounted over it, the upper of two unmounted), in the drives
// view and as a folder row: its rows show what is there now, as a fresh listing shows it (the volume
// seen at the path, with its free space), one row for the path, and stand for that volume.
struct TMountSceneCase {
  const char* Name;
  bool Drives;        // the drives view, else the folder holding the mount point
  int Before;         // volumes stacked at the mount point before it is listed
  std::string Steps;  // then: "+" mounts another volume over it, "-" unmounts the upper one
};
void PrintTo(const TMountSceneCase& c, std::ostream* os) { *os << c.Name; }

class FilesystemMountScenes : public FilesystemMounts, public ::testing::WithParamInterface<TMountSceneCase> {
protected:
  // Each volume mounted is of another size, so that its free space tells it.
  void MountNext(const std::string& at) {
    static const char* const sizes[] = {"size=4m", "size=64m", "size=1m", "size=16m"};
    ::mkdir(at.c_str(), 0755);
    ASSERT_EQ(::mount("stick", at.c_str(), "tmpfs", 0, sizes[Made++ % 4]), 0) << at;
    Mounted.push_back(at);
  }
  void UnmountUpper(const std::string& at) {
    ASSERT_EQ(::umount2(at.c_str(), 0), 0) << at;
    Mounted.erase(std::find(Mounted.begin(), Mounted.end(), at));
  }
  void ListAgain(bool drives) {
    if (drives)
      View->ListFolder(int(winshell::CSIDL_DRIVES));
    else
      View->ListFolder(FromOS(Folder));
    View->ParseInQueueAll();
  }
  // What each row of `path` shows.
  std::vector<std::string> ShowsAt(const std::string& path) {
    std::vector<std::string> out;
    for (auto* row : View->Items)
      if (auto* data = dynamic_cast<TTolvexFileData*>(row->Data); data && ToOS(data->FileName) == path &&
                                                                 row->AnimState != listview::asDeleting &&
                                                                 row->AnimState != listview::asDeleted)
        out.push_back(Shows(row));
    return out;
  }
  int Made = 0;
};

TEST_P(FilesystemMountScenes, AMountPointsRowsShowTheVolumeThereNow) {
  const TMountSceneCase& c = GetParam();
  const std::string stick = P("STICK");
  for (int i = 0; i < c.Before; ++i) MountNext(stick);
  ListAgain(c.Drives);
  ASSERT_EQ(ShowsAt(stick).size(), 1u);
  for (const char step : c.Steps) {
    if (step == '+')
      MountNext(stick);
    else
      UnmountUpper(stick);
  }
  Settle();
  const std::vector<std::string> shown = ShowsAt(stick);
  // (Actions act on what it shows: the row stands for the volume its path leads to.)
  for (auto* row : View->Items) {
    if (auto* data = dynamic_cast<TTolvexFileData*>(row->Data); data && ToOS(data->FileName) == stick) {
      EXPECT_TRUE(View->RowShowsItsFile(row));
    }
  }
  ListAgain(c.Drives);
  const std::vector<std::string> fresh = ShowsAt(stick);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(shown, fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, FilesystemMountScenes,
    ::testing::Values(TMountSceneCase{"Drives_SwappedForAnotherBetweenTwoLooks", true, 1, "-+"},
                      TMountSceneCase{"Drives_AnotherMountedOverIt", true, 1, "+"},
                      TMountSceneCase{"Drives_TheUpperOfTwoUnmounted", true, 2, "-"},
                      TMountSceneCase{"Folder_SwappedForAnotherBetweenTwoLooks", false, 1, "-+"},
                      TMountSceneCase{"Folder_AnotherMountedOverIt", false, 1, "+"},
                      TMountSceneCase{"Folder_TheUpperOfTwoUnmounted", false, 2, "-"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A row's folder moved away by another program and another folder moved or made under its name, or
// a row's file replaced by another moved over it, before the view hears of it: opening the row (Enter,
// or a double click) never shows or hands on what now has its name (a folder it never listed there,
// or a file the row does not show).
enum class TOpenWay { Enter, DoubleClick };
struct TOpenCase {
  const char* Name;
  bool Folder;        // a folder row ("sub"), else a file row ("a.txt")
  bool MovedIn;       // the other entry moved in under its name, else made there
  TOpenWay Way;
};
void PrintTo(const TOpenCase& c, std::ostream* os) { *os << c.Name; }

class FilesystemOpenReplacedRow : public FilesystemChanges, public ::testing::WithParamInterface<TOpenCase> {};

TEST_P(FilesystemOpenReplacedRow, NeverOpensWhatNowHasItsName) {
  const TOpenCase& c = GetParam();
  const std::string other = Env.Dir.Path() + "/other";
  ::mkdir(P("sub").c_str(), 0755);
  Write("sub/own.txt", "the row's folder's");
  Write("a.txt", "the row's file");
  List(Folder);
  ASSERT_EQ(Rows(), (std::vector<std::string>{"sub", "a.txt"}));
  std::vector<std::string> handed;
  View->OnFileSelect = [&](TTolvexFilesystem*, const TItemIDList*, const String& name) { handed.push_back(ToOS(name)); };

  const std::string name = c.Folder ? "sub" : "a.txt";
  ASSERT_EQ(std::rename(P(name).c_str(), P(name + ".old").c_str()), 0);
  if (c.Folder) {
    const std::string made = c.MovedIn ? other : P("sub");
    ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
    testsupport::WriteFile(made + "/secret.txt", "another folder's");
  } else {
    testsupport::WriteFile(c.MovedIn ? other : P("a.txt"), "another file");
  }
  if (c.MovedIn) {
    ASSERT_EQ(std::rename(other.c_str(), P(name).c_str()), 0);
  }

  TTolvexItem* row = RowOf(name);
  ASSERT_NE(row, nullptr);
  ClickRow(row, true);
  if (c.Way == TOpenWay::Enter)
    Key(13);
  else
    ClickRow(row, true);
  View->ParseInQueueAll();
  EXPECT_NE(ToOS(View->CurrentFolder), P("sub"));
  const std::vector<std::string> rows = Rows();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "secret.txt"), 0);
  EXPECT_EQ(handed, (std::vector<std::string>{}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FilesystemOpenReplacedRow,
    ::testing::Values(TOpenCase{"FolderRow_AnotherMovedIn_Enter", true, true, TOpenWay::Enter},
                      TOpenCase{"FolderRow_AnotherMovedIn_DoubleClick", true, true, TOpenWay::DoubleClick},
                      TOpenCase{"FolderRow_AnotherMadeUnderItsName_Enter", true, false, TOpenWay::Enter},
                      TOpenCase{"FolderRow_AnotherMadeUnderItsName_DoubleClick", true, false, TOpenWay::DoubleClick},
                      TOpenCase{"FileRow_AnotherMovedOverIt_Enter", false, true, TOpenWay::Enter},
                      TOpenCase{"FileRow_AnotherMovedOverIt_DoubleClick", false, true, TOpenWay::DoubleClick}),
    [](const auto& info) { return std::string(info.param.Name); });

// The listed folder renamed on its volume, which is then unmounted and mounted again at the same
// place (under the same device, or another as a stick plugged in again gets), before the view looks:
// the folder is still on the volume, under its new name, and the view finds it there and shows its
// entries (as it does when the volume stays mounted).
struct TRenamedAwayCase {
  const char* Name;
  bool AnotherDevice;
};
void PrintTo(const TRenamedAwayCase& c, std::ostream* os) { *os << c.Name; }

class FilesystemRenamedThenRemounted : public FilesystemChanges, public ::testing::WithParamInterface<TRenamedAwayCase> {};

TEST_P(FilesystemRenamedThenRemounted, TheFolderIsFoundUnderItsNewName) {
  const TRenamedAwayCase& c = GetParam();
  testsupport::TempDir volumeDir;
  testsupport::TLoopVolume volume(volumeDir, "ext4");
  if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
  const std::string photos = volume.Path() + "/photos", pics = volume.Path() + "/pics";
  ASSERT_EQ(::mkdir(photos.c_str(), 0755), 0);
  testsupport::WriteFile(photos + "/a.txt", "a");
  List(photos);
  ASSERT_EQ(Rows(), (std::vector<std::string>{"a.txt"}));
  ASSERT_EQ(std::rename(photos.c_str(), pics.c_str()), 0);
  if (c.AnotherDevice) {
    ASSERT_TRUE(volume.Renumber()) << volume.Why();
  } else {
    // (Its loop device is held meanwhile, so that it stays attached and the volume comes back on it.)
    struct stat before, after;
    ASSERT_EQ(::stat(volume.Path().c_str(), &before), 0);
    const std::string device = "/dev/loop" + std::to_string(::minor(before.st_dev));
    const int hold = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hold, 0) << device;
    const int remounted = testsupport::Run("umount " + testsupport::Quote(volume.Path()) + " && mount " +
                                           testsupport::Quote(device) + " " + testsupport::Quote(volume.Path()));
    ::close(hold);
    ASSERT_EQ(remounted, 0);
    ASSERT_EQ(::stat(volume.Path().c_str(), &after), 0);
    ASSERT_EQ(after.st_dev, before.st_dev);
  }
  RunTimersFor(4000);
  EXPECT_EQ(ToOS(View->CurrentFolder), pics);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.txt"}));
  EXPECT_TRUE(View->ListingMessage.empty()) << ToOS(View->ListingMessage);
}

INSTANTIATE_TEST_SUITE_P(Devices, FilesystemRenamedThenRemounted,
                         ::testing::Values(TRenamedAwayCase{"SameDevice", false},
                                           TRenamedAwayCase{"AnotherDevice", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
