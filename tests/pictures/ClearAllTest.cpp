// "Clear all" on the views that list a folder (the picture view, the audio view and the plain
// file-system view of the drag-and-drop demo), pressed as the demos' button is pressed, through the
// form, whatever may still be feeding the view: the listing still reading the folder, rows and
// results waiting in the queues, jobs waiting in the workers' pools, and changes made in the folder
// afterwards. No row of the cleared listing comes back, nothing of it is kept waiting, and "List"
// lists the folder again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/pictures/FolderViewHarness.hpp"
#include "platform/winshell/ShellNotify.hpp"

// (A namespace of its own: the folder's tests are compiled together.)
namespace clearalltest {

using folderviewharness::TFolderViewHarness;
using folderviewharness::TKind;

// What may still feed the view when "Clear all" is pressed.
enum class TFeeder {
  Listing,       // the listing is still reading the folder (pressed from inside its message pump)
  Waiting,       // the folder listed: rows and results wait in the queues, jobs in the workers' pools
  Notification,  // the folder changes afterwards: a file made, one renamed, one written, its mode changed
};

struct TCase {
  TKind Kind;
  TFeeder Feeder;
};

std::string CaseName(const TCase& c) {
  const char* feeders[] = {"Listing", "Waiting", "Notification"};
  return std::string(folderviewharness::KindName(c.Kind)) + "_" + feeders[int(c.Feeder)];
}

class ClearAll : public ::testing::TestWithParam<TCase>, protected TFolderViewHarness {
protected:
  ClearAll() : TFolderViewHarness(900, 700) { SetUp900x700(GetParam().Kind, Files); }

  // Jobs and results of the view waiting for a worker or for the list view: what a listing holds
  // besides its rows.
  size_t Waiting() {
    size_t n = size_t(View->InQueue->Count());
    if (auto* p = dynamic_cast<pictures::TTolvexPictures*>(View)) {
      n += p->PictureJobsWaiting() + p->PictureResultsWaiting();
    } else {
      for (auto* pool : Pools()) n += size_t(pool->WorkMessageQueue->Count());
    }
    return n;
  }
  // The workers end their jobs in hand and stop; what they made is taken in and the rows' animations
  // (arrival, delete) end.
  void StopWorkersAndSettle() {
    for (auto* pool : Pools()) pool->Stop();
    Settle();
  }
  // Delivers the folder's changes made so far (inotify holds them the moment each call returned).
  void Notifications() {
    winshell::SHChangeNotifyProcess();
    Settle();
  }

  static constexpr int Files = 40;
};

TEST_P(ClearAll, EndsTheListingItClears) {
  const TCase c = GetParam();
  int files = Files;
  switch (c.Feeder) {
    case TFeeder::Listing: {
      // The listing reports its progress after each row; "Clear all" arrives with its next round of
      // messages, after the fourth row.
      int last = -1;
      View->OnListingProgress = [&](shell::TTolvexFilesystem*, int progress, int total) {
        if (total != Files - 1) return;  // (the report at the start)
        last = progress;
        if (progress == 3) ClickLater(ClearButton);
      };
      Click(ListButton);  // returns when the listing has ended
      View->OnListingProgress = nullptr;
      EXPECT_EQ(last, 3) << "the listing went on after Clear all";
      break;
    }
    case TFeeder::Waiting: {
      // The workers stop (their jobs in hand end): the rows and what the workers made wait in the
      // queues, the other jobs in the pools.
      Click(ListButton);
      ASSERT_FALSE(Pools().empty());
      for (auto* pool : Pools()) pool->Stop();
      ASSERT_GT(Waiting(), size_t(Files));
      Click(ClearButton);
      EXPECT_EQ(Waiting(), 0u) << "work of the cleared listing is kept";
      // Started again, the workers find nothing of it to do.
      for (auto* pool : Pools()) pool->Start();
      auto poolsIdle = [&] {
        for (auto* pool : Pools())
          if (pool->WorkMessageQueue->Count() > 0) return false;
        return true;
      };
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!poolsIdle() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      break;
    }
    case TFeeder::Notification: {
      Click(ListButton);
      Settle();
      ASSERT_EQ(View->Items.Count(), Files);
      // Watched while listed: a new file gets its row.
      Write(1, "made-while-listed");
      ++files;
      Notifications();
      ASSERT_EQ(View->Items.Count(), files) << "the listed folder's changes reach the view";
      Click(ClearButton);
      Settle();
      ASSERT_EQ(View->Items.Count(), 0);
      Write(2, "made-after-clear");
      ++files;
      const std::string first = Folder + "/f100" + Fixtures[0].substr(Fixtures[0].rfind('.'));
      ASSERT_EQ(::rename(first.c_str(), (Folder + "/renamed" + Fixtures[0].substr(Fixtures[0].rfind('.'))).c_str()), 0);
      Write(5, "f105");
      ASSERT_EQ(::chmod(Folder.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(Folder.c_str(), 0755), 0);
      Notifications();
      break;
    }
  }
  StopWorkersAndSettle();
  EXPECT_EQ(View->Items.Count(), 0) << "rows of the cleared listing came back";
  EXPECT_EQ(Waiting(), 0u);
  EXPECT_TRUE(View->CurrentFolder.empty()) << "the view still shows the folder it cleared";

  // "List" again: the folder as it is now, every file with its row.
  Click(ListButton);
  Settle();
  EXPECT_EQ(View->Items.Count(), files);
  EXPECT_EQ(winshell::PathToOS(View->CurrentFolder), Folder);
}

std::vector<TCase> Cases() {
  std::vector<TCase> out;
  for (TKind kind : {TKind::Pictures, TKind::Audios, TKind::Filesystem})
    for (TFeeder feeder : {TFeeder::Listing, TFeeder::Waiting, TFeeder::Notification})
      out.push_back({kind, feeder});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Views, ClearAll, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace clearalltest
