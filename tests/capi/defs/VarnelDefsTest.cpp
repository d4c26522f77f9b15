// The loader: every entry point bound from the real library, none from a library that lacks one of
// them or from no library at all; releasing unbinds.
#include <gtest/gtest.h>

#include "capi/defs/VarnelDefs.h"

namespace {

struct LoaderCase {
  const char* Name;
  const char* Library;
  bool Bound;
};

class VarnelDefsLoad : public ::testing::TestWithParam<LoaderCase> {
protected:
  void TearDown() override { FreeVarnel(); }
};

TEST_P(VarnelDefsLoad, BindsAllOrNothing) {
  const LoaderCase& c = GetParam();
  // Entry points bound before must not survive a failed load.
  ASSERT_EQ(InitVarnelFrom(ARDUNE_SHARED_LIBRARY), 1);
  ASSERT_EQ(VarnelBoundCount(), 48);
  EXPECT_EQ(InitVarnelFrom(c.Library), c.Bound ? 1 : 0);
  EXPECT_EQ(VarnelLoaded(), c.Bound ? 1 : 0);
  EXPECT_EQ(VarnelBoundCount(), c.Bound ? 48 : 0);
  EXPECT_EQ(pVarnel_Create != nullptr, c.Bound);
  EXPECT_EQ(pVarnel_AddCoverArtFromFileAutomatic != nullptr, c.Bound);
  EXPECT_EQ(FreeVarnel(), c.Bound ? 1 : 0);
  EXPECT_EQ(VarnelLoaded(), 0);
  EXPECT_EQ(VarnelBoundCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Libraries, VarnelDefsLoad,
                         ::testing::Values(LoaderCase{"Real", ARDUNE_SHARED_LIBRARY, true},
                                           LoaderCase{"MissingTwoNames", ARDUNE_MISSING_LIBRARY, false},
                                           LoaderCase{"NoLibrary", "/nonexistent/libArdune.so.1", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(VarnelDefs, BoundEntryPointsWork) {
  ASSERT_EQ(InitVarnelFrom(ARDUNE_SHARED_LIBRARY), 1);
  VarnelHandle h = pVarnel_Create();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(pVarnel_GetConfig(h, VARNEL_OPT_PADDING, VARNEL_TT_ID3V2), 4096);
  EXPECT_EQ(pVarnel_Free(h), -1);
  EXPECT_EQ(FreeVarnel(), 1);
  EXPECT_EQ(FreeVarnel(), 0);
}

}  // namespace
