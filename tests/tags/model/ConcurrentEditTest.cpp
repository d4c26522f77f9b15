// Two threads edit one file, each its own field, load and save over and over: every load reads the
// file whole (never "nothing there" while the other saves), every save either starts from the
// other's last save or is refused as held by the other or changed since the load, and so no field
// is lost.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/tags/model/ModelTestSupport.hpp"

using namespace tags::model;
using testsupport::S;
using testsupport::TempDir;
using testsupport::U;

namespace {

struct TEditCase {
  const char* Name;
  const char* Fixture;  // with ARTIST and a cover
};

void PrintTo(const TEditCase& c, std::ostream* os) { *os << c.Name; }

struct TEditor {
  std::string LastSaved;  // the value of this thread's last save that went through
  int Saved = 0;
  int Refused = 0;
  std::vector<std::string> Faults;
};

// Rounds per thread: enough for the threads to overtake each other many times, few enough for the
// sanitizer build.
constexpr int kRounds = 30;
// A thread whose saves were all refused goes on until one goes through. While the other still runs,
// the other may hold the file at every one of its saves (on a busy machine, round after round); once
// the other has ended, the file is its own. The bound only ends a loop that would never end.
constexpr int kMaxRounds = 5000;
// A refused save answers why: the file is held by another (try again later) or changed since the
// load (load it again).
constexpr int kHeld = 5;
constexpr int kChangedSinceLoad = 14;

class ConcurrentEdit : public ::testing::TestWithParam<TEditCase> {};

TEST_P(ConcurrentEdit, TwoThreadsKeepEveryField) {
  const TEditCase& c = GetParam();
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, c.Fixture);
  std::string artist;
  int covers = 0;
  {
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    artist = S(t.GetTag(u"ARTIST"));
    covers = t.CoverArtCount();
    ASSERT_FALSE(artist.empty());
    ASSERT_GT(covers, 0);
  }
  auto edit = [&](const char16_t* field, const std::string& prefix, TEditor& e) {
    for (int i = 0; i < kMaxRounds && (i < kRounds || e.Saved == 0); ++i) {
      TTags t;
      const int loaded = t.LoadFromFile(U(path));
      if (loaded != 0) {
        e.Faults.push_back("load " + std::to_string(i) + " answered " + std::to_string(loaded));
        continue;
      }
      if (S(t.GetTag(u"ARTIST")) != artist || t.CoverArtCount() != covers) {
        e.Faults.push_back("load " + std::to_string(i) + " found ARTIST \"" + S(t.GetTag(u"ARTIST")) + "\" and " +
                           std::to_string(t.CoverArtCount()) + " covers");
      }
      const std::string value = prefix + std::to_string(i);
      t.SetTag(field, U(value));
      const int saved = t.SaveToFile(U(path));
      if (saved == 0) {
        e.LastSaved = value;
        ++e.Saved;
      } else if (saved == kHeld || saved == kChangedSinceLoad) {
        ++e.Refused;
      } else {
        e.Faults.push_back("save " + std::to_string(i) + " answered " + std::to_string(saved));
      }
    }
  };
  TEditor titles, albums;
  std::thread a(edit, u"TITLE", "title ", std::ref(titles));
  std::thread b(edit, u"ALBUM", "album ", std::ref(albums));
  a.join();
  b.join();
  for (const TEditor* e : {&titles, &albums})
    for (const std::string& f : e->Faults) ADD_FAILURE() << f;
  EXPECT_GT(titles.Saved, 0);
  EXPECT_GT(albums.Saved, 0);

  TTags back;
  ASSERT_EQ(back.LoadFromFile(U(path)), 0);
  EXPECT_EQ(S(back.GetTag(u"TITLE")), titles.LastSaved) << titles.Saved << " saved, " << titles.Refused << " refused";
  EXPECT_EQ(S(back.GetTag(u"ALBUM")), albums.LastSaved) << albums.Saved << " saved, " << albums.Refused << " refused";
  EXPECT_EQ(S(back.GetTag(u"ARTIST")), artist);
  EXPECT_EQ(back.CoverArtCount(), covers);
}

const TEditCase kEditCases[] = {
    {"Mp3", "model/multi.mp3"},
    {"Flac", "model/pictures.flac"},
    {"M4a", "model/tagged.m4a"},
};

INSTANTIATE_TEST_SUITE_P(Files, ConcurrentEdit, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
