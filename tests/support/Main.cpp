// The main of every test program: GoogleTest's own, and a guard for the cases that fork. A child
// that leaves a case's body without ending (an ASSERT or an exception in its branch) would go on
// to run the cases after it in its process, beside the parent that runs them too: it ends where
// its case does, with a failure its parent sees.
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace {

class TForkedChildGuard : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { FPid = ::getpid(); }
  void OnTestEnd(const testing::TestInfo& info) override {
    if (::getpid() == FPid) return;
    const std::string said = std::string("A process forked by ") + info.test_suite_name() + "." + info.name() +
                             " returned into GoogleTest: it ends here, failing\n";
    // Nothing of the parent's buffers is written twice: no flush, no exit handler.
    if (::write(2, said.data(), said.size()) < 0) {
    }
    ::_exit(1);
  }
  pid_t FPid = 0;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new TForkedChildGuard);
  return RUN_ALL_TESTS();
}
