// "Clear all" pressed while the listing is inside one of the view's events for a row (OnCanAdd,
// OnAddItemFileData, OnAddFileItem): a host's handler that lets the window's messages in (a question
// to the user, a progress step) takes the press there, or the handler clears the view itself. The
// listing goes no further, and the row it was building when the view was cleared does not come into
// the cleared view either: once everything has settled, the view shows no row.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/pictures/FolderViewHarness.hpp"

// (A namespace of its own: the folder's tests are compiled together.)
namespace clearallfromahandlertest {

using folderviewharness::TFolderViewHarness;
using folderviewharness::TKind;
using rtl::String;

enum class THandler { CanAdd, AddItemFileData, AddFileItem };

struct TCase {
  TKind Kind;
  THandler Handler;
};

std::string CaseName(const TCase& c) {
  const char* handlers[] = {"OnCanAdd", "OnAddItemFileData", "OnAddFileItem"};
  return std::string(folderviewharness::KindName(c.Kind)) + "_" + handlers[int(c.Handler)];
}

class ClearAllFromAHandler : public ::testing::TestWithParam<TCase>, protected TFolderViewHarness {
protected:
  ClearAllFromAHandler() : TFolderViewHarness(900, 700) { SetUp900x700(GetParam().Kind, Files); }

  static constexpr int Files = 12;
};

TEST_P(ClearAllFromAHandler, TheRowBeingBuiltDoesNotComeIntoTheClearedView) {
  // The handler's fourth call takes the press of "Clear all".
  int calls = 0;
  auto maybeClear = [&] {
    if (++calls == 4) Click(ClearButton);
  };
  switch (GetParam().Handler) {
    case THandler::CanAdd:
      View->OnCanAdd = [&](shell::TTolvexFilesystem*, const shell::TItemIDList*, const String&, bool, bool&) {
        maybeClear();
      };
      break;
    case THandler::AddItemFileData:
      View->OnAddItemFileData = [&](shell::TTolvexFilesystem*, shell::TTolvexFileData*) { maybeClear(); };
      break;
    case THandler::AddFileItem:
      View->OnAddFileItem = [&](shell::TTolvexFilesystem*, listview::TTolvexItem*, shell::TTolvexFileData*) {
        maybeClear();
      };
      break;
  }
  Click(ListButton);  // returns when the listing has ended
  ASSERT_GE(calls, 4);
  for (auto* pool : Pools()) pool->Stop();
  Settle();

  std::string shown;
  for (auto* row : View->Items) {
    auto* data = dynamic_cast<shell::TTolvexFileData*>(row->Data);
    shown += "  " + (data ? winshell::PathToOS(data->FileName) : std::string("(no data)")) + "\n";
  }
  EXPECT_EQ(View->Items.Count(), 0) << "rows in the cleared view:\n" << shown;
  EXPECT_TRUE(View->CurrentFolder.empty());
}

std::vector<TCase> Cases() {
  std::vector<TCase> out;
  for (TKind kind : {TKind::Pictures, TKind::Audios, TKind::Filesystem})
    for (THandler handler : {THandler::CanAdd, THandler::AddItemFileData, THandler::AddFileItem})
      out.push_back({kind, handler});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Views, ClearAllFromAHandler, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace clearallfromahandlertest
