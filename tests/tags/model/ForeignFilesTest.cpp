// The clean-up that every changing save or removal runs (copies a killed save left beside the file)
// removes only copies it made: files of the same name pattern that another program or the user made
// stay, whether another process is still writing one or nobody holds it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

using namespace tags::model;
using testsupport::CopyFixture;
using testsupport::TempDir;
using testsupport::U;

namespace {

enum class TForeignOp { TitleSave, Removal };

struct TForeignCase {
  const char* Name;
  const char* Fixture;  // under tests/fixtures
  TForeignOp Op;
};

void PrintTo(const TForeignCase& c, std::ostream* os) { *os << c.Name; }

// Another program's work file: `mktemp "<file>.tmp.XXXXXXXX"`, opened for writing and held open
// (a shell waiting for a line) until Finish().
class TForeignWriter {
public:
  explicit TForeignWriter(const std::string& file) {
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return;
    std::fflush(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      ::execl("/bin/sh", "sh", "-c",
              "f=$(mktemp \"$0.tmp.XXXXXXXX\") && exec 3>>\"$f\" && printf 'being written' >&3 && "
              "printf '%s\\n' \"$f\" && read line",
              file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    FInput = in[1];
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') Name += c;
    ::close(out[0]);
  }
  void Finish() {
    if (FInput >= 0) ::close(FInput);
    FInput = -1;
    if (FPid > 0) ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
  ~TForeignWriter() { Finish(); }
  std::string Name;

private:
  pid_t FPid = -1;
  int FInput = -1;
};

class ForeignFiles : public ::testing::TestWithParam<TForeignCase> {};

TEST_P(ForeignFiles, NoneIsDeletedBySaveOrRemoval) {
  const TForeignCase& c = GetParam();
  TempDir dir;
  const std::string ext = std::string(c.Fixture).substr(std::string(c.Fixture).rfind('.'));
  const std::string song = CopyFixture(dir, c.Fixture, "song" + ext);
  // The user's own files, named like our copies: a dated backup and notes.
  const std::vector<std::string> users{song + ".tmp.20251216", song + "~.notes001"};
  for (const std::string& f : users) testsupport::WriteFile(f, std::string("the user's"));
  TForeignWriter writer(song);
  ASSERT_FALSE(writer.Name.empty()) << "mktemp failed";

  if (c.Op == TForeignOp::Removal) {
    EXPECT_EQ(RemoveTagsFromFile(U(song), ttAutomatic), 0);
  } else {
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(song)), 0);
    t.SetTag(u"TITLE", u"Changed title");
    EXPECT_EQ(t.SaveToFile(U(song)), 0);
  }
  const std::vector<uint8_t> held = testsupport::ReadFile(writer.Name);
  writer.Finish();
  EXPECT_EQ(std::string(held.begin(), held.end()), "being written") << "another program's work file";
  for (const std::string& f : users) {
    const std::vector<uint8_t> b = testsupport::ReadFile(f);
    EXPECT_EQ(std::string(b.begin(), b.end()), "the user's") << f;
  }
  // The change itself was made.
  TTags back;
  ASSERT_EQ(back.LoadFromFile(U(song)), 0);
  if (c.Op == TForeignOp::TitleSave) {
    EXPECT_EQ(back.GetTag(u"TITLE"), u"Changed title");
  }
}

const TForeignCase kForeignCases[] = {
    {"Mp3TitleSave", "killpoint/three.mp3", TForeignOp::TitleSave},
    {"FlacSave", "model/plain.flac", TForeignOp::TitleSave},
    {"Mp3Removal", "killpoint/three.mp3", TForeignOp::Removal},
};

INSTANTIATE_TEST_SUITE_P(Cases, ForeignFiles, ::testing::ValuesIn(kForeignCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
