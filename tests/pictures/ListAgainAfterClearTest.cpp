// "Clear all" and then "List" again on each view that lists a folder (picture, audio, plain
// file-system view), pressed through the form as the demos' buttons are: the new listing shows the
// folder as it is then, one row per entry, also when another program changes the folder while the
// listing still reads it (the listing lets the window's messages in after each row, and the change
// notification of the folder it lists is already on).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/pictures/FolderViewHarness.hpp"
#include "platform/winshell/ShellNotify.hpp"

// (A namespace of its own: the folder's tests are compiled together.)
namespace listagainaftercleartest {

using folderviewharness::TFolderViewHarness;
using folderviewharness::TKind;

// What another program does in the folder while the new listing reads it.
enum class TChange {
  FolderTouched,     // the folder's own attributes change (chmod, touch): the view reads it again
  SavedThroughTemp,  // a file not listed yet is saved through a temporary file renamed over it
  RemovedAndMade,    // a file not listed yet is removed and written again under its name
  Removed,           // a file not listed yet is removed
};

struct TCase {
  TKind Kind;
  TChange Change;
};

std::string CaseName(const TCase& c) {
  const char* changes[] = {"FolderTouched", "SavedThroughTemp", "RemovedAndMade", "Removed"};
  return std::string(folderviewharness::KindName(c.Kind)) + "_" + changes[int(c.Change)];
}

class ListAgainAfterClear : public ::testing::TestWithParam<TCase>, protected TFolderViewHarness {
protected:
  ListAgainAfterClear() : TFolderViewHarness(900, 700) { SetUp900x700(GetParam().Kind, Files); }

  // The file name of each row at rest, with how many rows show it.
  std::map<std::string, int> RowsByFile() {
    std::map<std::string, int> out;
    for (auto* row : View->Items) {
      if (row->AnimState == listview::asDeleting || row->AnimState == listview::asDeleted) continue;
      auto* data = dynamic_cast<shell::TTolvexFileData*>(row->Data);
      ++out[data ? winshell::PathToOS(data->FileName) : std::string("(no data)")];
    }
    return out;
  }

  static constexpr int Files = 40;
};

TEST_P(ListAgainAfterClear, ShowsEachEntryOnceWhenTheFolderChangesWhileItIsRead) {
  const TCase c = GetParam();
  // A first listing, cleared.
  Click(ListButton);
  Settle();
  ASSERT_EQ(View->Items.Count(), Files);
  Click(ClearButton);
  Settle();
  ASSERT_EQ(View->Items.Count(), 0);

  // "List" again. After its fourth row another program changes the folder; the change is delivered
  // with the listing's next round of messages (the event loop's notification timer is due).
  const int late = 30;  // a file the listing has not reached yet
  const std::string latePath = Folder + "/f" + std::to_string(100 + late) + Extension(late);
  bool changed = false;
  View->OnListingProgress = [&](shell::TTolvexFilesystem*, int progress, int total) {
    if (total != Files - 1 || progress != 3 || changed) return;
    changed = true;
    switch (c.Change) {
      case TChange::FolderTouched:
        ASSERT_EQ(::chmod(Folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(Folder.c_str(), 0755), 0);
        break;
      case TChange::SavedThroughTemp: {
        const std::string temp = Write(late, "f" + std::to_string(100 + late) + ".saving");
        ASSERT_EQ(::rename(temp.c_str(), latePath.c_str()), 0);
        break;
      }
      case TChange::RemovedAndMade:
        ASSERT_EQ(::unlink(latePath.c_str()), 0);
        Write(late, "f" + std::to_string(100 + late));
        break;
      case TChange::Removed: ASSERT_EQ(::unlink(latePath.c_str()), 0); break;
    }
    Clock.Advance(winshell::ChangeNotifyInterval + 1);
  };
  Click(ListButton);  // returns when the listing has ended
  View->OnListingProgress = nullptr;
  ASSERT_TRUE(changed);
  for (auto* pool : Pools()) pool->Stop();
  Settle();

  // The folder as it is now: every file once.
  const auto rows = RowsByFile();
  std::string twice;
  for (const auto& [file, count] : rows)
    if (count != 1) twice += "  " + file + ": " + std::to_string(count) + " rows\n";
  EXPECT_EQ(twice, "") << "entries shown more than once";
  const bool removed = c.Change == TChange::Removed;
  EXPECT_EQ(View->Items.Count(), removed ? Files - 1 : Files);
  EXPECT_EQ(rows.count(latePath), removed ? 0u : 1u) << (removed ? "a row for a file that is gone" : "");
}

std::vector<TCase> Cases() {
  std::vector<TCase> out;
  for (TKind kind : {TKind::Pictures, TKind::Audios, TKind::Filesystem})
    for (TChange change :
         {TChange::FolderTouched, TChange::SavedThroughTemp, TChange::RemovedAndMade, TChange::Removed})
      out.push_back({kind, change});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Views, ListAgainAfterClear, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace listagainaftercleartest
