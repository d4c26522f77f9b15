/*
 * Checks trashing, permanent deletion and copying on real files, each test in temporary folders of
 * its own. The trash tests work under a test home or a mounted volume and compare folder names,
 * info files and modes with the expected layout, twice with what gio writes. The copy tests look
 * at what arrives, what is refused and what is taken back after a failure. Questions and messages
 * to the user are caught by handlers that replace process-wide ones, so a test that sets one puts
 * the previous one back. Where a write must fail midway, a forked child lowers its file size limit
 * and reports through its exit status.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "platform/winshell/FileOperations.hpp"
#include "platform/winshell/ShellDialogs.hpp"
#include "tests/support/Tmpfs.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"

using namespace winshell;
using testsupport::U;

namespace {
// Gives the bytes of a shell string, so that paths, and the texts of questions and messages too,
// compare with plain std::string values.
std::string A(const String& s) { return PathToOS(s); }
std::string Slurp(const std::string& path) {
  const auto b = testsupport::ReadFile(path);
  return std::string(b.begin(), b.end());
}
}  // namespace

// Trashes the same entries from the same paths twice, by gio and then by MoveToTrash, into two
// separate trash folders, and compares the names and info files found in both.
TEST(Trash, InfoFilesMatchWhatGioWrites) {
  testsupport::TShellTestEnv env;
  const std::string gioData = env.Dir.File("gio-data");
  const std::string work = env.Dir.File("work");
  ::mkdir(work.c_str(), 0755);
  // "plain" and "a b.txt" come twice, so the second of each clashes with a name already in the
  // trash and must be renamed the way gio does it. The second name mixes bytes outside ASCII with
  // punctuation, to show which characters get escaped.
  const std::vector<std::string> names = {"a b.txt", "\xC3\xBCn\xC3\xAF #%&+=@!~'().txt", "plain", "plain", "a b.txt"};
  // A name can be written again because the trash call before it moved the file away; that also
  // leaves the work folder ready for the second round. Using one work folder for both rounds keeps
  // the original paths in the info files equal.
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
    // XDG_DATA_HOME sends gio's trash to gio-data/Trash, away from the one under the home that
    // MoveToTrash fills.
    ASSERT_EQ(testsupport::Run("env HOME=" + testsupport::Quote(env.Home) + " XDG_DATA_HOME=" +
                               testsupport::Quote(gioData) + " gio trash " + testsupport::Quote(p)),
              0);
  });
  makeAll([&](const std::string& p) { ASSERT_EQ(MoveToTrash(U(p)), com::S_OK) << p; });
  const std::string ours = env.Home + "/.local/share/Trash";
  const std::string theirs = gioData + "/Trash";
  std::string oursList, theirsList;
  // Each listing is taken from inside its trash folder, so the paths are relative and comparable,
  // and sorted because find gives no fixed order.
  testsupport::Run("cd " + testsupport::Quote(ours) + " && find . | sort", &oursList);
  testsupport::Run("cd " + testsupport::Quote(theirs) + " && find . | sort", &theirsList);
  EXPECT_EQ(oursList, theirsList);
  // The two rounds may fall into different seconds, so the date line is checked for its shape and
  // then replaced by "D" on both sides before the texts are compared.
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
    // Info files tell where the user's files were, so nobody but the owner may read or write them.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ++compared;
  }
  // Five names and the folder make six info files; dir/inner travels with its folder and has none
  // of its own. Without this count an empty listing would pass the loop unchecked.
  EXPECT_EQ(compared, 6);
  EXPECT_EQ(Slurp(ours + "/files/dir/inner"), "y");
}

namespace {
// A path as trash info files escape it, read back.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two characters after the percent sign; a shorter tail is copied as it
    // stands. In "a%20b" the sign is at 1, "20" read as hexadecimal gives 32, a space, and i moves
    // to 3, so that the loop goes on with "b" at 4.
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(char(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}
// The value of one key of an info file ("" when it has none).
std::string InfoField(const std::string& infoFile, const std::string& key) {
  std::istringstream lines(Slurp(infoFile));
  std::string line;
  // The "=" is part of the comparison, so a longer key that merely begins with the wanted one does
  // not match. The first matching line wins.
  while (std::getline(lines, line))
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return {};
}
// Uses lstat, so a link counts as existing even when its target does not.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}
const std::string kUid = std::to_string(::geteuid());
}  // namespace

// An entry on another file system goes to the trash of that file system: "$top/.Trash/$uid" when
// "$top/.Trash" is a sticky folder and no link, else "$top/.Trash-$uid", made with mode 0700. Its
// info file holds the path below the top and the deletion date, and putting the entry back where
// that path says restores it. The home's trash stays empty.
TEST(Trash, AnEntryOnAnotherFileSystemGoesToTheTrashOfThatFileSystem) {
  struct Case {
    const char* Name;
    // Runs on the fresh volume before anything is trashed there, to shape what "$top/.Trash" is.
    std::function<void(const std::string& top)> Prepare;
    std::string Trash;  // below the top
  };
  // The modes are set by chmod after mkdir because the umask takes bits away from the mode given
  // to mkdir, while chmod sets them exactly.
  const Case cases[] = {
      {"no shared trash", [](const std::string&) {}, ".Trash-" + kUid},
      {"a sticky shared trash",
       [](const std::string& top) {
         ::mkdir((top + "/.Trash").c_str(), 0777);
         ::chmod((top + "/.Trash").c_str(), 01777);
       },
       ".Trash/" + kUid},
      {"a shared trash that is not sticky",
       [](const std::string& top) {
         ::mkdir((top + "/.Trash").c_str(), 0777);
         ::chmod((top + "/.Trash").c_str(), 0777);
       },
       ".Trash-" + kUid},
      {"a shared trash that is a link to a sticky folder",
       [](const std::string& top) {
         ::mkdir((top + "/elsewhere").c_str(), 0777);
         ::chmod((top + "/elsewhere").c_str(), 01777);
         // The link's target is a sticky folder, so code that followed the link would accept it;
         // the expected ".Trash-$uid" shows that the link itself is looked at.
         ASSERT_EQ(::symlink("elsewhere", (top + "/.Trash").c_str()), 0);
       },
       ".Trash-" + kUid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a new home and a new volume, so no trash is left over from the case before.
    // The volume is declared after the environment and is therefore unmounted before the
    // environment goes.
    testsupport::TShellTestEnv env;
    testsupport::TScopedTmpfs vol(env.Dir.File("vol"));
    if (!vol.Ok()) GTEST_SKIP() << vol.Why();
    const std::string top = vol.Path();
    c.Prepare(top);
    ::mkdir((top + "/docs").c_str(), 0755);
    ::mkdir((top + "/docs/deep").c_str(), 0755);
    const std::string file = top + "/docs/deep/a b.txt";
    testsupport::WriteFile(file, "data");
    // Asked before the move, so the folder has to be named correctly while the user's own trash
    // folder does not exist yet.
    EXPECT_EQ(A(TrashFolderFor(U(file))), top + "/" + c.Trash);
    String trashed, folder;
    ASSERT_EQ(MoveToTrash(U(file), &trashed, &folder), com::S_OK);
    EXPECT_EQ(A(folder), top + "/" + c.Trash);
    // The name reported is the one inside the "files" folder, not a full path; with no clash it
    // stays as it was.
    EXPECT_EQ(A(trashed), "a b.txt");
    EXPECT_FALSE(Exists(file));
    const std::string trash = top + "/" + c.Trash;
    struct stat st;
    ASSERT_EQ(::lstat(trash.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask takes in the sticky and set-id bits, so the mode must be 0700 and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(Slurp(trash + "/files/a b.txt"), "data");
    const std::string info = trash + "/info/a b.txt.trashinfo";
    EXPECT_EQ(Slurp(info).substr(0, 13), "[Trash Info]\n");
    EXPECT_EQ(InfoField(info, "Path"), "docs/deep/a%20b.txt");
    // regex_match needs the whole value to fit, so a fraction of a second or a time zone after the
    // time would fail.
    EXPECT_TRUE(std::regex_match(InfoField(info, "DeletionDate"), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")));
    EXPECT_FALSE(Exists(env.Home + "/.local/share/Trash/files"));
    // Restored from what the info file says.
    ASSERT_EQ(::rename((trash + "/files/a b.txt").c_str(), (top + "/" + Unescape(InfoField(info, "Path"))).c_str()), 0);
    // The unescaped "docs/deep/a%20b.txt" led the rename back to "docs/deep/a b.txt", so the
    // content is found at the original path again.
    EXPECT_EQ(Slurp(file), "data");
  }
}

// Where no trash can take an entry (its file system has no shared trash and ".Trash-$uid" cannot be
// made), a delete with the warning flag asks whether to delete it for good: the host's own question
// when it has one, else the shell's question to the user. No keeps the entry; yes deletes it.
TEST(Trash, AnEntryNoTrashCanTakeIsDeletedForGoodOnlyWhenTheUserAgrees) {
  testsupport::TShellTestEnv env;
  testsupport::TScopedTmpfs vol(env.Dir.File("vol"));
  if (!vol.Ok()) GTEST_SKIP() << vol.Why();
  // A plain file under the name of the trash folder keeps that folder from being made, even for
  // root, whom permissions would not stop.
  testsupport::WriteFile(vol.Path() + "/.Trash-" + kUid, "not a folder");
  const std::string file = vol.Path() + "/keep me.txt";
  testsupport::WriteFile(file, "keep me");
  EXPECT_TRUE(TrashFolderFor(U(file)).empty());
  EXPECT_EQ(MoveToTrash(U(file)), TRASH_E_NO_TRASH);
  std::vector<std::string> questions;
  std::vector<ui::HWND> owners;
  bool answer = false;
  // The handler reads answer by reference, so each case sets its reply without installing a new
  // handler.
  auto previous = SetShellQuestionHandler([&](ui::HWND owner, const String& text) {
    questions.push_back(A(text));
    owners.push_back(owner);
    return answer;
  });
  struct Case {
    const char* Name;
    uint32_t Flags;
    // Answer is the reply of whoever is asked: the host's callback when HostAsks is set, else the
    // shell's question handler.
    bool HostAsks, Answer;
    int Asked;  // questions of the shell
    bool Kept;
  };
  // The cases share one file and their order matters: the first three must keep it, and the last
  // one deletes it. The first has yes as its answer, so a question asked by mistake would cost the
  // file and show up.
  const Case cases[] = {
      {"no warning flag: kept unasked", FOF_ALLOWUNDO, false, true, 0, true},
      {"the user says no", FOF_ALLOWUNDO | FOF_WANTNUKEWARNING, false, false, 1, true},
      {"the host says no", FOF_ALLOWUNDO | FOF_WANTNUKEWARNING, true, false, 0, true},
      {"the user says yes", FOF_ALLOWUNDO | FOF_WANTNUKEWARNING, false, true, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    questions.clear();
    answer = c.Answer;
    int hostAsked = 0;
    SHFILEOPSTRUCT op;
    // An arbitrary window value, which must reach the question handler as the owner.
    op.hwnd = 42;
    op.wFunc = FO_DELETE;
    op.pFrom = {U(file)};
    op.fFlags = c.Flags;
    // Left unset, the callback hands the question over to the shell's handler; set, it must be
    // called once and the shell must stay silent.
    if (c.HostAsks)
      op.ConfirmPermanentDelete = [&](const String&) {
        ++hostAsked;
        return c.Answer;
      };
    const int result = SHFileOperation(op);
    EXPECT_EQ(int(questions.size()), c.Asked);
    EXPECT_EQ(hostAsked, c.HostAsks ? 1 : 0);
    if (!questions.empty()) {
      // The opening quote right before the name shows that the question gives the file's name
      // without its folder.
      EXPECT_NE(questions[0].find("\"keep me.txt\""), std::string::npos) << questions[0];
      EXPECT_EQ(owners.back(), ui::HWND(42));
    }
    // A kept file goes together with a nonzero result and the aborted flag, so a caller can tell a
    // refusal from a deletion by either of them.
    EXPECT_EQ(Exists(file), c.Kept);
    EXPECT_EQ(result != 0, c.Kept);
    EXPECT_EQ(op.fAnyOperationsAborted, c.Kept);
    // No stray info file anywhere.
    EXPECT_FALSE(Exists(env.Home + "/.local/share/Trash/info"));
  }
  // The top of a mounted file system is not trashed, and nobody is asked to delete it for good.
  questions.clear();
  // With yes as the standing answer, a question asked by mistake could lead on to a deletion,
  // which the check of the file inside the volume would notice.
  answer = true;
  std::vector<std::string> messages;
  auto previousMessage = SetShellMessageHandler([&](ui::HWND, const String& text) { messages.push_back(A(text)); });
  SHFILEOPSTRUCT op;
  op.wFunc = FO_DELETE;
  op.pFrom = {U(vol.Path())};
  op.fFlags = FOF_ALLOWUNDO | FOF_WANTNUKEWARNING;
  EXPECT_NE(SHFileOperation(op), 0);
  EXPECT_TRUE(questions.empty());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Access is denied."), std::string::npos) << messages[0];
  EXPECT_TRUE(Exists(vol.Path() + "/.Trash-" + kUid));
  // Both handlers refer to local variables of this test, so they must be gone before it returns.
  SetShellMessageHandler(std::move(previousMessage));
  SetShellQuestionHandler(std::move(previous));
}

// gio, an independent writer of the freedesktop trash, puts an entry of a mounted volume where we
// put ours, with an info file of the same shape. (gio refuses tmpfs as a system mount: the volume is
// a small ext2 image here.)
TEST(Trash, AVolumesTrashMatchesWhatGioWrites) {
  for (const char* tool : {"gio", "mkfs.ext2"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  testsupport::TShellTestEnv env;
  const std::string image = env.Dir.File("vol.img"), top = env.Dir.File("vol");
  ::mkdir(top.c_str(), 0755);
  ASSERT_EQ(testsupport::Run("truncate -s 2M " + testsupport::Quote(image) + " && mkfs.ext2 -q " + testsupport::Quote(image)), 0);
  std::string out;
  if (testsupport::Run("mount -o loop " + testsupport::Quote(image) + " " + testsupport::Quote(top), &out, true) != 0)
    GTEST_SKIP() << "cannot mount a loop image (the test needs root): " << out;
  // Unmounts on every way out of the test, a failed ASSERT included. It is made after the mount
  // succeeded and after env, so it runs before env is destroyed.
  struct TUnmount {
    std::string Top;
    ~TUnmount() { testsupport::Run("umount " + testsupport::Quote(Top)); }
  } unmount{top};
  ::mkdir((top + "/docs").c_str(), 0755);
  testsupport::WriteFile(top + "/docs/by gio.txt", "g");
  testsupport::WriteFile(top + "/docs/by us.txt", "u");
  // gio goes first and makes the volume's trash folder; MoveToTrash then has to use the same
  // folder beside gio's entry.
  EXPECT_EQ(testsupport::Run(env.EnvPrefix() + "gio trash " + testsupport::Quote(top + "/docs/by gio.txt"), &out, true), 0)
      << out;
  EXPECT_EQ(MoveToTrash(U(top + "/docs/by us.txt")), com::S_OK);
  // The new file system has no shared ".Trash", so the user's own folder at its top is the one
  // expected.
  const std::string trash = top + "/.Trash-" + kUid;
  EXPECT_EQ(Slurp(trash + "/files/by gio.txt"), "g");
  EXPECT_EQ(Slurp(trash + "/files/by us.txt"), "u");
  EXPECT_EQ(InfoField(trash + "/info/by gio.txt.trashinfo", "Path"), "docs/by%20gio.txt");
  EXPECT_EQ(InfoField(trash + "/info/by us.txt.trashinfo", "Path"), "docs/by%20us.txt");
  struct stat st;
  ASSERT_EQ(::stat((trash + "/info/by us.txt.trashinfo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Deletes two files in one operation with the undo flag, which sends them to the home's trash
// without a question. A missing file is an error, and escaping keeps slashes but turns a space, a
// percent sign and a byte outside ASCII into upper-case hexadecimal.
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
  // The first entry is the access time and the second the modification time, each as seconds and
  // nanoseconds. The uneven 123456789 would show a copy that rounds to seconds or microseconds.
  const struct timespec times[2] = {{1000000000, 5}, {1200000000, 123456789}};
  ::utimensat(AT_FDCWD, src.File("tree/script.sh").c_str(), times, 0);
  ASSERT_EQ(::symlink("script.sh", src.File("tree/link").c_str()), 0);
  ASSERT_EQ(::symlink("/nowhere/at/all", src.File("tree/dangling").c_str()), 0);
  ::mkdir(src.File("tree/sub").c_str(), 0700);
  testsupport::WriteFile(src.File("tree/sub/deep.txt"), "deep");
  // Reading a fifo that has no writer would block, so the copy must recognise it without opening
  // it. The folder's own times are set after this, its last entry, because making an entry changes
  // them.
  ASSERT_EQ(::mkfifo(src.File("tree/pipe").c_str(), 0644), 0);
  ::utimensat(AT_FDCWD, src.File("tree").c_str(), times, 0);

  String created;
  // The pipe inside the tree is left out and the result is still S_OK, unlike a pipe copied by
  // itself, which gives COPY_S_SKIPPED_SPECIAL.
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
  // readlink writes no terminating zero; the zeroed buffer and the byte held back supply it.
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
  // The cases run in order into one folder. "song (2).mp3" is taken from the start, so the first
  // copy becomes "song (3).mp3" and the last "song (4).mp3". The number goes before the extension,
  // or at the end when there is none.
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

// The destination is tried as the source itself, as a folder inside it and as a link leading
// there, so comparing the path texts alone would not be enough to refuse all three.
TEST(Copy, IntoItselfIsRefusedAndSpecialFilesAreSkipped) {
  testsupport::TempDir dir;
  ::mkdir(dir.File("folder").c_str(), 0755);
  ::mkdir(dir.File("folder/inner").c_str(), 0755);
  ASSERT_EQ(::symlink("folder/inner", dir.File("alias").c_str()), 0);
  EXPECT_EQ(CopyItem(U(dir.File("folder")), U(dir.File("folder"))), COPY_E_DEST_INSIDE_SOURCE);
  EXPECT_EQ(CopyItem(U(dir.File("folder")), U(dir.File("folder/inner"))), COPY_E_DEST_INSIDE_SOURCE);
  EXPECT_EQ(CopyItem(U(dir.File("folder")), U(dir.File("alias"))), COPY_E_DEST_INSIDE_SOURCE);  // through a link
  std::string listing;
  // find prints the folder and its inner folder, two lines; a copy begun before the refusal would
  // add more.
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
    // The default action of SIGXFSZ ends the process; ignored, it lets the write past 65536 bytes
    // fail with an error that CopyItem can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const HRESULT hr = CopyItem(U(src.File("big.bin")), U(dest.Path()));
    struct stat st;
    // The exit status is 0 when the copy failed and left no file. _exit skips the destructors, so
    // the child does not remove the temporary folders the parent still uses.
    const bool left = ::lstat(dest.File("big.bin").c_str(), &st) == 0;
    ::_exit(com::FAILED(hr) && !left ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to trust, so this comes before the status is
  // read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(dest.List().empty());
}

// A file operation that fails tells the user why, through the shell's message with its owner window,
// and leaves nothing behind: the copies it made before the failure go again, and so does a folder
// copied in part.
TEST(Copy, AFailedFileOperationIsShownAndLeavesNothingBehind) {
  testsupport::TempDir src, dest;
  testsupport::WriteFile(src.File("a.txt"), "a");
  testsupport::WriteFile(src.File("gone.txt"), "g");
  ::mkdir(src.File("tree").c_str(), 0755);
  testsupport::WriteFile(src.File("tree/small.txt"), "s");
  testsupport::WriteFile(src.File("tree/big.bin"), std::string(200000, 'b'));
  std::vector<std::pair<ui::HWND, std::string>> shown;
  auto previous = SetShellMessageHandler([&](ui::HWND owner, const String& text) { shown.emplace_back(owner, A(text)); });
  // The second item is gone when the operation runs: the first one's copy is taken back.
  TFileOperation op;
  op.SetOwnerWindow(7);
  // The item lists are made while both files exist; gone.txt is removed after it has been queued,
  // so the failure comes up when the operation runs.
  std::vector<TItemIDList> items = {*SHParsePath(U(src.File("a.txt"))), *SHParsePath(U(src.File("gone.txt")))};
  ASSERT_EQ(op.CopyItems(items, *SHParsePath(U(dest.Path()))), com::S_OK);
  ::unlink(src.File("gone.txt").c_str());
  EXPECT_TRUE(com::FAILED(op.PerformOperations()));
  EXPECT_TRUE(op.AnyOperationsAborted());
  EXPECT_TRUE(dest.List().empty());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, ui::HWND(7));
  EXPECT_NE(shown[0].second.find("\"gone.txt\""), std::string::npos) << shown[0].second;
  // A folder into a folder inside it: refused before anything is copied.
  TFileOperation into;
  ::mkdir(src.File("tree/inner").c_str(), 0755);
  // a.txt stands before the offending folder, so the empty listing below also shows that no copy
  // of it stays behind.
  items = {*SHParsePath(U(src.File("a.txt"))), *SHParsePath(U(src.File("tree")))};
  ASSERT_EQ(into.CopyItems(items, *SHParsePath(U(src.File("tree/inner")))), com::S_OK);
  EXPECT_EQ(into.PerformOperations(), COPY_E_DEST_INSIDE_SOURCE);
  std::string inner;
  testsupport::Run("ls -A " + testsupport::Quote(src.File("tree/inner")), &inner);
  EXPECT_EQ(inner, "");
  EXPECT_EQ(shown.size(), 2u);
  ::rmdir(src.File("tree/inner").c_str());
  // The handler refers to the local list of messages, so the previous one goes back as soon as the
  // counts are checked.
  SetShellMessageHandler(std::move(previous));
  // A child process whose files may not grow beyond 64 KB: the folder's copy fails in its middle.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child needs no message, just the result, so its handler drops the text.
    SetShellMessageHandler([](ui::HWND, const String&) {});
    // small.txt fits under the limit and the 200000 bytes of big.bin do not, so the folder itself
    // and whatever was copied into it must be removed again.
    TFileOperation part;
    std::vector<TItemIDList> tree = {*SHParsePath(U(src.File("tree")))};
    part.CopyItems(tree, *SHParsePath(U(dest.Path())));
    ::_exit(com::FAILED(part.PerformOperations()) ? 0 : 1);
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
  // The list of drives is a place in the shell without a folder behind it, so it is refused when
  // the copy is queued, not when it runs.
  PItemIDList drives;
  SHGetSpecialFolderLocation(CSIDL_DRIVES, drives);
  EXPECT_EQ(op.CopyItems(items, *drives), com::E_INVALIDARG);  // no folder to copy into
}
