/*
 * Checks the shell helper functions against real files made in temporary folders: turning paths
 * into item lists and back, disk sizes, shortcut resolution, file times and the lookup of special
 * folders. Expected values come from the system itself, such as the output of df, or from fixed
 * numbers. Two tests change state the whole process shares, the working folder and TZ, and put it
 * back before the next test runs.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "shell/FMX.Windows.TolvexFilesystemHelpers.hpp"
#include "shell/LumrikShellChangeNotifier.hpp"
#include "shell/LumrikShellGlobal.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"

using namespace shell;
using testsupport::U;

namespace {

// The folder the process works in, given back however a test that changes it ends: the tests after
// it in the process run where ctest started them.
class TWorkingFolderKept {
public:
  // Holds the folder by descriptor, not by name, so going back needs no path. If the open fails,
  // FFolder is -1 and the destructor does nothing.
  TWorkingFolderKept() : FFolder(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~TWorkingFolderKept() {
    // ADD_FAILURE records the failure and carries on, so the descriptor is still closed below.
    if (FFolder >= 0 && ::fchdir(FFolder) != 0) ADD_FAILURE() << "the working folder could not be given back";
    if (FFolder >= 0) ::close(FFolder);
  }
  // A copy would close the same descriptor a second time.
  TWorkingFolderKept(const TWorkingFolderKept&) = delete;
  TWorkingFolderKept& operator=(const TWorkingFolderKept&) = delete;

private:
  int FFolder;
};

}  // namespace

TEST(ShellHelpers, PathsAndListsRoundTrip) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("a b.txt"), "x");
  auto list = PathToPIDL(U(dir.File("a b.txt")));
  ASSERT_TRUE(list);
  EXPECT_EQ(PIDLToPath(list.get()), U(dir.File("a b.txt")));
  EXPECT_FALSE(PathToPIDL(U(dir.File("missing"))));
  EXPECT_FALSE(PathToPIDL(u""));
  EXPECT_EQ(PIDLToPath(nullptr), u"");
  // A list can exist without a path: the pointer is set here, yet the path comes back empty.
  auto drives = GetSpecialFolderPIDL(sfDrives);
  ASSERT_TRUE(drives);
  EXPECT_EQ(PIDLToPath(drives.get()), u"");  // the drives folder has no path
  EXPECT_FALSE(GetSpecialFolderPIDL(sfControls));
}

TEST(ShellHelpers, PathsLongerThanThePlatformLimit) {
  // Declared before dir, so it is destroyed after it. It also runs when an ASSERT leaves the test
  // early, deep inside the tree.
  const TWorkingFolderKept folder;
  testsupport::TempDir dir;
  // 40 levels of 120 characters: about 4.8 KB, beyond PATH_MAX; made one level at a time.
  std::string path = dir.Path();
  const std::string level(120, 'd');
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  // Each step uses a relative name, because a system call given the full path would fail once that
  // exceeds PATH_MAX. The levels add 40 * 121 = 4840 characters, slashes included.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(::mkdir(level.c_str(), 0755), 0);
    ASSERT_EQ(::chdir(level.c_str()), 0);
    path += "/" + level;
  }
  testsupport::WriteFile("leaf.txt", "x");
  // Away from the deep folder, the lookup below has to cope with the whole absolute path.
  ASSERT_EQ(::chdir("/"), 0);
  path += "/leaf.txt";
  ASSERT_GT(path.size(), 4096u);
  auto list = PathToPIDL(U(path));
  ASSERT_TRUE(list);
  EXPECT_EQ(PIDLToPath(list.get()), U(path));
  winshell::SHFILEINFO info;
  EXPECT_TRUE(winshell::SHGetFileInfo(*list, winshell::SHGFI_ATTRIBUTES, info));
  EXPECT_TRUE(info.dwAttributes & winshell::SFGAO_FILESYSTEM);
  // Clean up level by level as well.
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  std::string rel;
  for (int i = 0; i < 40; ++i) ASSERT_EQ(::chdir(level.c_str()), 0);
  ::unlink("leaf.txt");
  // Deepest first, since rmdir only removes an empty folder; that is also why the leaf goes before
  // the loop.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(::chdir(".."), 0);
    ::rmdir(level.c_str());
  }
  ASSERT_EQ(::chdir("/"), 0);
}

TEST(ShellHelpers, DiskSizesOfFoldersOnly) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("file"), "x");
  std::string out;
  // -B1 makes df print bytes, and tail drops its heading line.
  ASSERT_EQ(testsupport::Run("df -B1 --output=size " + testsupport::Quote(dir.Path()) + " | tail -1", &out), 0);
  EXPECT_EQ(GetDiskSize(U(dir.Path())), std::atoll(out.c_str()));
  // Free space may change between two readings, so no exact figure is compared.
  EXPECT_GT(GetDiskFree(U(dir.Path())), 0);
  EXPECT_EQ(GetDiskSize(U(dir.File("file"))), 0);  // a file on a valid drive
  EXPECT_EQ(GetDiskFree(U(dir.File("file"))), 0);
  EXPECT_EQ(GetDiskSize(u"/no/such/folder"), 0);
  EXPECT_EQ(GetDiskSize(u""), 0);
}

TEST(ShellHelpers, ResolveShortcutTable) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("song.mp3"), "ID3");
  ::mkdir(dir.File("sub").c_str(), 0755);
  // A relative link target counts from the link's own folder, so this one leads from sub up to
  // song.mp3.
  ASSERT_EQ(::symlink("../song.mp3", dir.File("sub/song.lnk").c_str()), 0);
  ASSERT_EQ(::symlink("gone.mp3", dir.File("dangling.lnk").c_str()), 0);
  struct TCase {
    std::string Name;
    std::string Target;
    std::u16string Description;
  } cases[] = {
      {"sub/song.lnk", dir.File("song.mp3"), u"MP3 audio"},
      {"dangling.lnk", dir.File("dangling.lnk"), u""},  // cannot be resolved: its own name
      {"song.mp3", dir.File("song.mp3"), u""},          // no shortcut at all
      {"missing.lnk", "", u""},
  };
  for (const auto& c : cases) {
    // Zeroed so that missing.lnk, for which lstat fills in nothing, still compares equal. lstat
    // looks at the link, not at its target.
    struct stat before {}, after {};
    ::lstat(dir.File(c.Name).c_str(), &before);
    // The old text shows that both outputs are overwritten, even when the result is empty.
    String description = u"old", target = u"old";
    ResolveShortcut(U(dir.File(c.Name)), 0, description, target);
    EXPECT_EQ(target, U(c.Target)) << c.Name;
    EXPECT_EQ(description, c.Description) << c.Name;
    // Resolving never writes to the shortcut.
    ::lstat(dir.File(c.Name).c_str(), &after);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
  }
}

TEST(ShellHelpers, FileTimesBecomeLocalTimesOfTwoSecondResolution) {
  const char* oldTz = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = oldTz ? oldTz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct TCase {
    int64_t Unix;
    int Year, Month, Day, Hour, Min, Sec;
  } cases[] = {{1700000001, 2023, 11, 14, 22, 13, 20},  // 21 s: odd seconds go down
               {315532800, 1980, 1, 1, 0, 0, 0}};
  for (const auto& c : cases) {
    // The fraction of 999999999 ns must not round up: 22:13:21.999999999 still gives 22:13:20.
    const auto ft = winshell::UnixToFileTime(rtl::TFileTime{c.Unix, 999999999});
    EXPECT_EQ(FileTimeToDateTime(ft), rtl::EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Min, c.Sec, 0)) << c.Unix;
  }
  EXPECT_EQ(FileTimeToDateTime(winshell::UnixToFileTime(rtl::TFileTime{0, 0})), 0.0);  // before 1980
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // Berlin is one hour ahead of UTC in November, so 22:13:20 becomes 23:13:20.
  EXPECT_EQ(FileTimeToDateTime(winshell::UnixToFileTime(rtl::TFileTime{1700000000, 0})),
            rtl::EncodeDateTime(2023, 11, 14, 23, 13, 20, 0));
  // An unset TZ and an empty one differ, so the null pointer decides which is restored.
  if (oldTz) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(ShellGlobal, SpecialFoldersByOrdinalAndName) {
  testsupport::TShellTestEnv env;
  EXPECT_EQ(SpecialFolderCSIDL[sfDesktop], 0x00);
  EXPECT_EQ(SpecialFolderCSIDL[sfBitBucket], 0x0A);
  EXPECT_EQ(SpecialFolderCSIDL[sfDrives], 0x11);
  EXPECT_EQ(SpecialFolderCSIDL[sfAltStartUp], 0x1D);
  EXPECT_EQ(SpecialFolderCSIDL[sfHistory], 0x22);
  for (int i = 0; i < SpecialFolderCount; ++i) EXPECT_EQ(SpecialFolderByName(SpecialFolderNames[size_t(i)]), i);
  // Names match regardless of case.
  EXPECT_EQ(SpecialFolderByName(u"SFDRIVES"), sfDrives);
  EXPECT_FALSE(SpecialFolderByName(u"sfNothing"));

  auto desktop = GetSpecialFolderPIDL(sfDesktop);
  ASSERT_TRUE(desktop);
  // The desktop is the root of the shell namespace: its list is present but has no items, which
  // differs from a null list.
  EXPECT_TRUE(desktop->IsEmpty());
  EXPECT_EQ(PIDLToPath(desktop.get()), U(env.Home + "/Schreibtisch"));
  auto personal = GetSpecialFolderPIDL(sfPersonal);
  ASSERT_TRUE(personal);
  EXPECT_EQ(PIDLToPath(personal.get()), U(env.Home + "/Dokumente"));
  auto bin = GetSpecialFolderPIDL(sfBitBucket);
  ASSERT_TRUE(bin);
  EXPECT_EQ(PIDLToPath(bin.get()), U(env.Home + "/.local/share/Trash/files"));
  FreePIDL(std::move(bin));
}

TEST(ShellGlobal, GetShellFolderPIDL) {
  testsupport::TempDir dir;
  auto drives = GetShellFolderPIDL(u"sfDrives");
  ASSERT_TRUE(drives);
  auto expected = GetSpecialFolderPIDL(sfDrives);
  // The two lists are separate objects, so their contents are compared, not their pointers.
  EXPECT_TRUE(winshell::ILIsEqual(drives.get(), expected.get()));
  auto folder = GetShellFolderPIDL(U(dir.Path()));  // no trailing delimiter
  ASSERT_TRUE(folder);
  EXPECT_EQ(PIDLToPath(folder.get()), U(dir.Path()));
  EXPECT_FALSE(GetShellFolderPIDL(U(dir.File("missing"))));
  EXPECT_FALSE(GetShellFolderPIDL(u"sfControls"));  // no control panel here
  auto parsed = PathToShellPIDL(U(dir.Path()));
  EXPECT_TRUE(winshell::ILIsEqual(parsed.get(), folder.get()));
}
