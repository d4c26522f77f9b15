#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "platform/winshell/FileOperations.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"

using namespace winshell;
using testsupport::U;

namespace {
std::string Slurp(const std::string& path) {
  const auto b = testsupport::ReadFile(path);
  return std::string(b.begin(), b.end());
}
}  // namespace

TEST(Trash, InfoFilesMatchWhatGioWrites) {
  testsupport::TShellTestEnv env;
  const std::string gioData = env.Dir.File("gio-data");
  const std::string work = env.Dir.File("work");
  ::mkdir(work.c_str(), 0755);
  const std::vector<std::string> names = {"a b.txt", "\xC3\xBCn\xC3\xAF #%&+=@!~'().txt", "plain", "plain", "a b.txt"};
  auto makeAll = [&](const std::function<void(const std::string&)>& trash) {
    for (const auto& n : names) {
      testsupport::WriteFile(work + "/" + n, "x");
      trash(work + "/" + n);
    }
    ::mkdir((work + "/dir").c_str(), 0755);
    testsupport::WriteFile(work + "/dir/inner", "y");
    trash(work + "/dir");
  };
  makeAll([&](const std::string& p) {
    ASSERT_EQ(testsupport::Run("env HOME=" + testsupport::Quote(env.Home) + " XDG_DATA_HOME=" +
                               testsupport::Quote(gioData) + " gio trash " + testsupport::Quote(p)),
              0);
  });
  makeAll([&](const std::string& p) { ASSERT_EQ(MoveToTrash(U(p)), com::S_OK) << p; });
  const std::string ours = env.Home + "/.local/share/Trash";
  const std::string theirs = gioData + "/Trash";
  std::string oursList, theirsList;
  testsupport::Run("cd " + testsupport::Quote(ours) + " && find . | sort", &oursList);
  testsupport::Run("cd " + testsupport::Quote(theirs) + " && find . | sort", &theirsList);
  EXPECT_EQ(oursList, theirsList);
  const std::regex date("DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
  std::string infos;
  testsupport::Run("ls " + testsupport::Quote(theirs + "/info"), &infos);
  std::istringstream lines(infos);
  std::string info;
  int compared = 0;
  while (std::getline(lines, info)) {
    const std::string a = Slurp(ours + "/info/" + info), b = Slurp(theirs + "/info/" + info);
    EXPECT_EQ(std::regex_replace(a, date, "D\n"), std::regex_replace(b, date, "D\n")) << info;
    EXPECT_TRUE(std::regex_search(a, date)) << a;
    struct stat st;
    ASSERT_EQ(::stat((ours + "/info/" + info).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ++compared;
  }
  EXPECT_EQ(compared, 6);
  EXPECT_EQ(Slurp(ours + "/files/dir/inner"), "y");
}

TEST(Trash, AnEntryThatCannotBeTrashedIsKeptUnlessTheHostConfirms) {
  testsupport::TShellTestEnv env;
  // Another file system than the home's trash: the move cannot be a rename.
  struct stat shm, home;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(env.Home.c_str(), &home) != 0 || shm.st_dev == home.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  const std::string file = "/dev/shm/ardune-trash-test-" + std::to_string(::getpid());
  testsupport::WriteFile(file, "keep me");
  SHFILEOPSTRUCT op;
  op.wFunc = FO_DELETE;
  op.pFrom = {U(file)};
  op.fFlags = FOF_ALLOWUNDO | FOF_NO_CONNECTED_ELEMENTS | FOF_WANTNUKEWARNING;
  int asked = 0;
  op.ConfirmPermanentDelete = [&](const String&) {
    ++asked;
    return false;
  };
  EXPECT_NE(SHFileOperation(op), 0);
  EXPECT_TRUE(op.fAnyOperationsAborted);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Slurp(file), "keep me");
  // No stray info file is left behind.
  std::string left;
  testsupport::Run("ls -A " + testsupport::Quote(env.Home + "/.local/share/Trash/info"), &left);
  EXPECT_EQ(left, "");
  op.ConfirmPermanentDelete = [](const String&) { return true; };
  EXPECT_EQ(SHFileOperation(op), 0);
  EXPECT_FALSE(testsupport::FileExistsOS(file));
}

TEST(Trash, DeletingToTheTrashThroughTheFileOperation) {
  testsupport::TShellTestEnv env;
  testsupport::WriteFile(env.Dir.File("one"), "1");
  testsupport::WriteFile(env.Dir.File("two"), "2");
  SHFILEOPSTRUCT op;
  op.wFunc = FO_DELETE;
  op.pFrom = {U(env.Dir.File("one")), U(env.Dir.File("two"))};
  op.fFlags = FOF_ALLOWUNDO;
  EXPECT_EQ(SHFileOperation(op), 0);
  EXPECT_FALSE(testsupport::FileExistsOS(env.Dir.File("one")));
  EXPECT_EQ(Slurp(env.Home + "/.local/share/Trash/files/two"), "2");
  EXPECT_NE(MoveToTrash(U(env.Dir.File("missing"))), com::S_OK);
  EXPECT_EQ(EscapeTrashPath("/a b/%/\xFF"), "/a%20b/%25/%FF");
}

TEST(Copy, ContentModeTimesLinksAndFolders) {
  testsupport::TempDir src, dest;
  ::mkdir(src.File("tree").c_str(), 0750);
  testsupport::WriteFile(src.File("tree/script.sh"), "#!/bin/sh\n");
  ::chmod(src.File("tree/script.sh").c_str(), 0751);
  const struct timespec times[2] = {{1000000000, 5}, {1200000000, 123456789}};
  ::utimensat(AT_FDCWD, src.File("tree/script.sh").c_str(), times, 0);
  ASSERT_EQ(::symlink("script.sh", src.File("tree/link").c_str()), 0);
  ASSERT_EQ(::symlink("/nowhere/at/all", src.File("tree/dangling").c_str()), 0);
  ::mkdir(src.File("tree/sub").c_str(), 0700);
  testsupport::WriteFile(src.File("tree/sub/deep.txt"), "deep");
  ASSERT_EQ(::mkfifo(src.File("tree/pipe").c_str(), 0644), 0);
  ::utimensat(AT_FDCWD, src.File("tree").c_str(), times, 0);

  String created;
  ASSERT_EQ(CopyItem(U(src.File("tree")), U(dest.Path()), &created), com::S_OK);
  EXPECT_EQ(created, U(dest.File("tree")));
  EXPECT_EQ(Slurp(dest.File("tree/script.sh")), "#!/bin/sh\n");
  EXPECT_EQ(Slurp(dest.File("tree/sub/deep.txt")), "deep");
  struct stat st;
  ASSERT_EQ(::stat(dest.File("tree/script.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  ASSERT_EQ(::stat(dest.File("tree").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);  // set after its content was copied
  ASSERT_EQ(::lstat(dest.File("tree/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // links stay links
  char buf[64] = {};
  ASSERT_GT(::readlink(dest.File("tree/dangling").c_str(), buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "/nowhere/at/all");
  EXPECT_NE(::lstat(dest.File("tree/pipe").c_str(), &st), 0);  // special files are skipped
}

TEST(Copy, ClashingNamesAreKeptApart) {
  testsupport::TempDir src, dest;
  testsupport::WriteFile(src.File("song.mp3"), "new");
  testsupport::WriteFile(src.File("noext"), "new");
  ::mkdir(src.File("album").c_str(), 0755);
  testsupport::WriteFile(dest.File("song.mp3"), "old");
  testsupport::WriteFile(dest.File("song (2).mp3"), "old2");
  testsupport::WriteFile(dest.File("noext"), "old");
  ::mkdir(dest.File("album").c_str(), 0755);
  struct TCase {
    const char* Source;
    const char* Expected;
  } cases[] = {{"song.mp3", "song (3).mp3"}, {"noext", "noext (2)"}, {"album", "album (2)"}, {"song.mp3", "song (4).mp3"}};
  for (const auto& c : cases) {
    String created;
    ASSERT_EQ(CopyItem(U(src.File(c.Source)), U(dest.Path()), &created), com::S_OK) << c.Source;
    EXPECT_EQ(created, U(dest.File(c.Expected)));
  }
  EXPECT_EQ(Slurp(dest.File("song.mp3")), "old");  // nothing overwritten
  EXPECT_EQ(Slurp(dest.File("song (2).mp3")), "old2");
  EXPECT_EQ(Slurp(dest.File("song (3).mp3")), "new");
}

TEST(Copy, IntoItselfIsRefusedAndSpecialFilesAreSkipped) {
  testsupport::TempDir dir;
  ::mkdir(dir.File("folder").c_str(), 0755);
  ::mkdir(dir.File("folder/inner").c_str(), 0755);
  ASSERT_EQ(::symlink("folder/inner", dir.File("alias").c_str()), 0);
  EXPECT_EQ(CopyItem(U(dir.File("folder")), U(dir.File("folder"))), COPY_E_DEST_INSIDE_SOURCE);
  EXPECT_EQ(CopyItem(U(dir.File("folder")), U(dir.File("folder/inner"))), COPY_E_DEST_INSIDE_SOURCE);
  EXPECT_EQ(CopyItem(U(dir.File("folder")), U(dir.File("alias"))), COPY_E_DEST_INSIDE_SOURCE);  // through a link
  std::string listing;
  testsupport::Run("find " + testsupport::Quote(dir.File("folder")) + " | wc -l", &listing);
  EXPECT_EQ(listing, "2\n");  // nothing was made
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  testsupport::TempDir dest;
  EXPECT_EQ(CopyItem(U(dir.File("fifo")), U(dest.Path())), COPY_S_SKIPPED_SPECIAL);
  EXPECT_TRUE(dest.List().empty());
  EXPECT_NE(CopyItem(U(dir.File("missing")), U(dest.Path())), com::S_OK);
  EXPECT_NE(CopyItem(U(dir.File("folder")), U(dir.File("missing"))), com::S_OK);
}

TEST(Copy, AHalfWrittenCopyIsRemoved) {
  testsupport::TempDir src, dest;
  testsupport::WriteFile(src.File("big.bin"), std::string(200000, 'b'));
  // A child process whose files may not grow beyond 64 KB: the copy fails in the middle.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const HRESULT hr = CopyItem(U(src.File("big.bin")), U(dest.Path()));
    struct stat st;
    const bool left = ::lstat(dest.File("big.bin").c_str(), &st) == 0;
    ::_exit(com::FAILED(hr) && !left ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(dest.List().empty());
}

TEST(Copy, TheFileOperationCopiesItemLists) {
  testsupport::TempDir src, dest;
  testsupport::WriteFile(src.File("a.txt"), "a");
  testsupport::WriteFile(src.File("b.txt"), "b");
  TFileOperation op;
  op.SetOperationFlags(FOFX_NOMINIMIZEBOX);
  std::vector<TItemIDList> items = {*SHParsePath(U(src.File("a.txt"))), *SHParsePath(U(src.File("b.txt")))};
  ASSERT_EQ(op.CopyItems(items, *SHParsePath(U(dest.Path()))), com::S_OK);
  EXPECT_TRUE(dest.List().empty());  // nothing happens before PerformOperations
  EXPECT_EQ(op.PerformOperations(), com::S_OK);
  EXPECT_EQ(dest.List(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_FALSE(op.AnyOperationsAborted());
  PItemIDList drives;
  SHGetSpecialFolderLocation(CSIDL_DRIVES, drives);
  EXPECT_EQ(op.CopyItems(items, *drives), com::E_INVALIDARG);  // no folder to copy into
}
