// The small stores behind a list view's rows: the set of live row addresses answers as a plain set
// does through any mix of additions and removals; the owned list keeps order and ownership when it
// outgrows the slots it keeps inside itself; an element's animation slot holds its built-in slide
// until another description is given and frees only what it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "lvshared/TolvexKinds.hpp"
#include "lvshared/TolvexObjectList.hpp"
#include "lvshared/TolvexPointerSet.hpp"

namespace {

struct TStoreRow {
  explicit TStoreRow(int id = 0, int* freed = nullptr) : Id(id), Freed(freed) {}
  ~TStoreRow() {
    if (Freed) ++*Freed;
  }
  int Id = 0;
  int* Freed = nullptr;
  int Index = 0;
};

// Random additions and removals (many colliding in few slots, then a table grown and emptied)
// answer as std::set answers, for members and non-members alike.
TEST(PointerSet, AnswersAsAPlainSetThroughAnyAdditionsAndRemovals) {
  std::vector<TStoreRow> rows(3000);
  for (const size_t pool : {size_t(20), size_t(3000)}) {
    lvshared::TPointerSet<TStoreRow> set;
    std::set<const TStoreRow*> model;
    std::mt19937 rng{uint32_t(pool)};
    for (int step = 0; step < 40000; ++step) {
      const TStoreRow* r = &rows[rng() % pool];
      if (rng() % 3 == 0) {
        set.Erase(r);
        model.erase(r);
      } else {
        set.Insert(r);
        model.insert(r);
      }
      if (step % 97 == 0) {
        for (size_t k = 0; k < pool; ++k) ASSERT_EQ(set.Contains(&rows[k]), model.count(&rows[k]) != 0) << step;
      }
      ASSERT_EQ(set.Size(), model.size());
    }
    set.Clear();
    EXPECT_TRUE(set.Empty());
    EXPECT_FALSE(set.Contains(&rows[0]));
    set.Insert(&rows[1]);
    EXPECT_TRUE(set.Contains(&rows[1]));
    EXPECT_FALSE(set.Contains(nullptr));
  }
}

// Adding, inserting, moving, taking out (one, or every object a test picks in one pass) and freeing
// across the few slots kept inside the list and the array it grows into: the order is a plain
// vector's, what is taken out comes in list order and is not freed by the list, the first changed
// position is told, and every object is freed exactly once.
TEST(OwnedList, KeepsOrderAndFreesEachObjectOnceAcrossItsInnerSlots) {
  int freed = 0, made = 0;
  {
    lvshared::TTolvexObjectList<TStoreRow> list;
    std::vector<int> model;
    std::mt19937 rng(7);
    for (int step = 0; step < 3000; ++step) {
      const unsigned op = rng() % 7;
      const int n = list.Count();
      if (op <= 1 || n < 2) {
        list.Add(new TStoreRow(++made, &freed));
        model.push_back(made);
      } else if (op == 2) {
        const int at = int(rng() % unsigned(n + 1));
        list.Insert(at, new TStoreRow(++made, &freed));
        model.insert(model.begin() + at, made);
      } else if (op == 3) {
        const int at = int(rng() % unsigned(n));
        std::unique_ptr<TStoreRow> out = list.Extract(at);
        ASSERT_EQ(out->Id, model[size_t(at)]);
        model.erase(model.begin() + at);
      } else if (op == 4) {
        const int a = int(rng() % unsigned(n)), b = int(rng() % unsigned(n));
        list.Exchange(a, b);
        std::swap(model[size_t(a)], model[size_t(b)]);
      } else if (op == 5) {
        const int at = int(rng() % unsigned(n));
        list.Delete(at);
        model.erase(model.begin() + at);
      } else {
        const int k = 2 + int(rng() % 5), r = int(rng() % unsigned(k));
        const auto picked = [&](int id) { return id % k == r; };
        std::vector<int> taken, kept;
        int first = INT_MAX;
        for (size_t i = 0; i < model.size(); ++i) {
          if (picked(model[i])) {
            taken.push_back(model[i]);
            first = std::min(first, int(i));
          } else {
            kept.push_back(model[i]);
          }
        }
        list.TakeFirstChanged();
        const int before = freed;
        auto out = list.ExtractIf([&](const TStoreRow* row) { return picked(row->Id); });
        EXPECT_EQ(freed, before);
        std::vector<int> outIds;
        for (const auto& p : out) outIds.push_back(p->Id);
        ASSERT_EQ(outIds, taken) << step;
        EXPECT_EQ(list.TakeFirstChanged(), taken.empty() ? INT_MAX : first) << step;
        model = kept;
      }
      ASSERT_EQ(list.Count(), int(model.size()));
      std::vector<int> ids;
      for (const TStoreRow* r : list) ids.push_back(r->Id);
      ASSERT_EQ(ids, model) << step;
      // Keep it small now and then, so the inner slots are used again after the array grew.
      if (step % 500 == 499) {
        list.Clear();
        model.clear();
      }
    }
    EXPECT_THROW(list.Insert(list.Count() + 1, new TStoreRow), rtl::EListError);
    EXPECT_THROW(list[list.Count()], rtl::EListError);
  }
  EXPECT_EQ(freed, made);
}

// Clear takes every object out first (a destructor that looks at the list finds it empty), then
// frees them first to last, telling the caller each position before its object goes.
TEST(OwnedList, ClearEmptiesTheListFirstThenFreesFirstToLast) {
  struct Noting;
  using List = lvshared::TTolvexObjectList<Noting>;
  struct Noting {
    int Id;
    std::vector<int>* Order;
    const List* Owner;
    std::vector<int>* CountsSeen;
    ~Noting() {
      Order->push_back(Id);
      CountsSeen->push_back(Owner->Count());
    }
  };
  for (const int n : {3, 7}) {  // within the inner slots, and past them
    std::vector<int> order, seen, expected;
    List list;
    for (int i = 0; i < n; ++i) {
      list.Add(new Noting{i, &order, &list, &seen});
      expected.push_back(i);
    }
    std::vector<size_t> told;
    list.Clear([&](const auto& taken, size_t at) {
      EXPECT_EQ(taken.size(), size_t(n));
      told.push_back(at);
    });
    EXPECT_EQ(order, expected);
    EXPECT_EQ(told, std::vector<size_t>(expected.begin(), expected.end()));
    EXPECT_EQ(seen, std::vector<int>(size_t(n), 0));
    EXPECT_EQ(list.Count(), 0);
    list.Add(new Noting{9, &order, &list, &seen});  // usable again; freed with the list
  }
}

// Objects a destructor adds while the list is being cleared go too (here more than the inner
// slots hold, so the list grows while it is empty of what it had).
TEST(OwnedList, ObjectsAddedWhileClearingAreFreedToo) {
  struct Adding;
  using List = lvshared::TTolvexObjectList<Adding>;
  struct Adding {
    List* Owner;
    int* Made;
    int* Freed;
    int More;
    ~Adding() {
      ++*Freed;
      for (int k = 0; k < More; ++k) {
        ++*Made;
        Owner->Add(new Adding{Owner, Made, Freed, 0});
      }
    }
  };
  int made = 0, freed = 0;
  {
    List list;
    for (int i = 0; i < 3; ++i) {
      ++made;
      list.Add(new Adding{&list, &made, &freed, i == 1 ? 6 : 0});
    }
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(freed, made);
  }
  EXPECT_EQ(made, 9);
  EXPECT_EQ(freed, made);
}

// The built-in slide (250 pixels from the right in 400 ms) until another is given; a given one is
// freed when replaced or when the slot goes, the built-in one never (ASan reports a wrong free).
TEST(AnimationSlot, HoldsTheBuiltInSlideUntilGivenAnotherAndFreesOnlyWhatItWasGiven) {
  using namespace lvshared::kinds;
  TTolvexAnimationSlot slot;
  auto* builtIn = dynamic_cast<TTolvexItemAnimationXY*>(slot.get());
  ASSERT_NE(builtIn, nullptr);
  EXPECT_EQ(builtIn->X, 250);
  EXPECT_EQ(builtIn->Y, 0);
  EXPECT_EQ(builtIn->Duration, 400);
  slot->Duration = 90;  // the built-in one can be changed in place
  EXPECT_EQ(slot.get()->Duration, 90);
  slot.reset(slot.get());  // giving it what it holds changes nothing
  EXPECT_EQ(slot.get(), builtIn);
  auto* zoom = CreateItemAnimation(aZoom, 0, 0, 300);
  slot.reset(zoom);
  EXPECT_EQ(slot.get(), zoom);
  slot.reset(CreateItemAnimation(aFade, 0, 0, 200));  // frees the zoom
  EXPECT_NE(dynamic_cast<TTolvexItemAnimationFadeIn*>(slot.get()), nullptr);
  slot.reset();
  EXPECT_FALSE(slot);
  slot.reset(CreateItemAnimation(aXY, 5, 6, 7));  // freed with the slot
  EXPECT_TRUE(slot);
}

}  // namespace
