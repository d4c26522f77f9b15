#include <gtest/gtest.h>

#include <thread>
#include <type_traits>
#include <vector>

#include "tests/listview/ListViewTestSupport.hpp"

namespace {

using namespace lvtest;

// Producers on several threads queue rows and sub-items for their own rows while the interface
// thread takes them in, clears the list and starts new listings. Every object is shown or freed
// exactly once: after the list view is gone, the destructions equal the creations.
TEST_F(ListViewTest, ProducersOnSeveralThreads) {
  constexpr int kThreads = 4, kRowsPerThread = 150;
  std::atomic<int> created{0};
  std::atomic<int> running{kThreads};
  LV->SetItemParseMode(sipmAll);
  std::vector<std::thread> producers;
  for (int p = 0; p < kThreads; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kRowsPerThread; ++i) {
        auto* row = new TCountedItem;
        row->AddText(u"row");  // freed with the row: counted through the row
        ++created;
        const rtl::TGUID guid = row->GUID;
        TTolvexItem* name = row;
        LV->InQueue->Add(row);  // from here on the row belongs to the queue
        // Sub-items name the row by pointer and GUID; the row may be gone when they arrive.
        auto* t = new TCountedText;
        t->Text = u"late";
        t->Parent = name;
        t->ParentGUID = guid;
        t->Index = (i + p) % 3 - 1;
        ++created;
        LV->InQueue->Add(t);
        if (i % 7 == 0) {
          auto* stale = new TCountedItem;
          stale->ListingID = -5;  // never a current listing here
          ++created;
          LV->InQueue->Add(stale);
        }
      }
      --running;
    });
  int rounds = 0;
  while (running > 0 || LV->InQueue->Count() > 0) {
    LV->ParseInQueue();
    Advance(15);
    LV->UpdateDisplay(false);
    if (++rounds % 40 == 0) LV->Clear(false);
    if (rounds % 55 == 0) LV->Clear(true);
    if (rounds % 70 == 0) LV->IncrementListingID();
    std::this_thread::yield();
  }
  for (auto& t : producers) t.join();
  // Some objects may still be queued, some rows shown: the destructor frees both.
  for (int i = 0; i < 3; ++i) {
    auto* extra = new TCountedItem;
    ++created;
    LV->InQueue->Add(extra);
  }
  Form.reset();
  EXPECT_EQ(gFreed.load(), created.load());
}

// Producers stamp their rows with the listing current when they read it, as the shell views'
// workers do, while the interface thread starts new listings: rows of an old listing are dropped,
// rows of the current one are shown, and the listing number is never torn.
static_assert(std::is_same_v<decltype(TTolvex::CurrentListingID), std::atomic<int32_t>>,
              "producer threads read the current listing while the interface thread writes it");

TEST_F(ListViewTest, ProducersStampRowsWithTheCurrentListing) {
  constexpr int kThreads = 4, kRowsPerThread = 200;
  std::atomic<int> running{kThreads};
  std::atomic<int> created{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kThreads; ++p)
    producers.emplace_back([&] {
      for (int i = 0; i < kRowsPerThread; ++i) {
        auto* row = new TCountedItem;
        row->ListingID = LV->CurrentListingID;
        EXPECT_GT(row->ListingID, 0);
        ++created;
        LV->InQueue->Add(row);
        std::this_thread::yield();
      }
      --running;
    });
  int rounds = 0;
  while (running > 0) {
    LV->ParseInQueue();
    if (++rounds % 10 == 0) LV->IncrementListingID();
    std::this_thread::yield();
  }
  for (auto& t : producers) t.join();
  LV->ParseInQueueAll();
  for (auto* row : LV->Items) {
    EXPECT_GT(row->ListingID, 0);
    EXPECT_LE(row->ListingID, LV->CurrentListingID.load());
  }
  // Rows still stamped with the listing before the last one never show. A new listing first, so
  // that the one before it is a real listing even when the producers ended before the loop above
  // began a new one (a listing number of 0 is no listing: such a row is stamped and shown).
  LV->IncrementListingID();
  const int before = LV->Items.Count();
  auto* old = new TCountedItem;
  old->ListingID = LV->CurrentListingID - 1;
  ++created;
  LV->InQueue->Add(old);
  LV->ParseInQueueAll();
  EXPECT_EQ(LV->Items.Count(), before);
  Form.reset();
  EXPECT_EQ(gFreed.load(), created.load());
}

}  // namespace
