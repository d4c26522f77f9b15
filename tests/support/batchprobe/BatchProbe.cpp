// Cases that end a test process in the ways a batch of cases must not hide (see
// tests/support/check-batches.sh): each does its harm only when ARDUNE_BATCH_PROBE is set, so the
// program lists and runs harmlessly otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool Probing() { return std::getenv("ARDUNE_BATCH_PROBE") != nullptr; }

// A case that leaves the process through exit(): the cases after it in its batch never run, and
// the one that fails among them must still fail the batch.
TEST(ProbeExit, Passes) { SUCCEED(); }
TEST(ProbeExit, CallsExit) {
  if (Probing()) std::exit(0);
}
TEST(ProbeExit, Fails) {
  if (Probing()) FAIL() << "ProbeExit.Fails failed";
}

// The same through _exit(), which runs no handler of the process: the case after it never runs.
TEST(ProbeQuickExit, CallsQuickExit) {
  if (Probing()) ::_exit(0);
}
TEST(ProbeQuickExit, NeverRuns) { SUCCEED(); }

// A case alone whose failure message holds another GoogleTest run's output (a child run of the
// program, as a test of a second process prints it): it failed, whatever that text says.
TEST(ProbeSkipText, FailsQuotingASkip) {
  if (Probing()) FAIL() << "the child said:\n[  SKIPPED ] Child.Case (0 ms)\n";
}

// A case alone that skips, after which its process fails (a leak found at exit, a handler that
// ends it with an error): the process failed, so the test did.
TEST(ProbeFailAfterSkip, Skips) {
  if (Probing()) std::atexit([] { ::_exit(3); });
  GTEST_SKIP() << "a known limit";
}

// A case whose forked child returns from it into GoogleTest (an ASSERT or an exception in the
// child's branch): the child must not go on to run the cases after it, a second time, beside them.
TEST(ProbeChild, ForksAChildThatReturns) {
  if (!Probing()) return;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) return;
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
}
TEST(ProbeChild, RunsOnce) {
  if (!Probing()) return;
  // Each process that runs this case leaves a mark in the folder it runs in: two marks, two runs.
  std::FILE* f = std::fopen("marks", "a");
  ASSERT_NE(f, nullptr);
  std::fputs("ran\n", f);
  std::fclose(f);
}

// A table with a disabled case: GoogleTest disables a test whose suite or own name begins with
// DISABLED_ after a '/' as well ("Table/ProbeDisabled.Case/DISABLED_Off"); no ctest test may name
// it, where it would run nothing. The other case fails, as every probe does.
class ProbeDisabled : public testing::TestWithParam<const char*> {};
TEST_P(ProbeDisabled, Case) {
  if (Probing()) FAIL() << GetParam() << " failed";
}
INSTANTIATE_TEST_SUITE_P(Table, ProbeDisabled, testing::Values("Fails", "DISABLED_Off"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// A case listed when the program was built that it no longer has when run (it registers its cases
// from what it finds at run time): the name runs nothing, which is no pass.
struct TLate : testing::Test {
  void TestBody() override {}
};
const bool Registered = [] {
  if (std::getenv("ARDUNE_BATCH_PROBE_LISTING"))
    testing::RegisterTest("ProbeGone", "ListedThenGone", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> testing::Test* { return new TLate; });
  return true;
}();

}  // namespace
