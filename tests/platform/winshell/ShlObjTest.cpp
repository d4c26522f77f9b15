/*
 * Checks the shell namespace layer against real files, links and mounts, and against what
 * xdg-user-dir and df print. A path is parsed into an item list, a folder object is opened on that
 * list, and its enumeration yields child lists that count from the folder; joined to the folder's
 * own list, they turn back into paths. Files live in a temporary folder made by the test that uses
 * them. The known-folder tests also change the environment of the whole process, so their
 * environment object has to exist before the first lookup and outlive the last one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "platform/winshell/ShlObj.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"

using namespace winshell;
using testsupport::TShellTestEnv;
using testsupport::U;

namespace {

// A path that does not parse is recorded as a failure but does not stop the test: the caller goes
// on with an empty list, which stands for the desktop. Paths must therefore exist before they are
// passed here.
TItemIDList ListOf(const std::string& path) {
  auto list = SHParsePath(PathFromOS(path));
  EXPECT_TRUE(list.has_value()) << path;
  return list ? *list : TItemIDList();
}

std::string Touch(const std::string& path, const std::string& content = "x") {
  testsupport::WriteFile(path, content);
  return path;
}

}  // namespace

TEST(ShellPaths, NamesThatAreNotUtf8RoundTrip) {
  testsupport::TempDir dir;
  // The hyphen and the dot also end the hex escapes before them; a hex digit in that place would
  // be read as part of the escape.
  const std::string name = std::string("caf\xE9-\xFF\xFE.txt");  // Latin-1 bytes, not UTF-8
  Touch(dir.File(name));
  // The desktop is the root of the namespace, so an absolute list can be bound from it directly.
  auto folder = SHGetDesktopFolder()->BindToObject(ListOf(dir.Path()));
  ASSERT_TRUE(folder);
  std::vector<TItemIDList> children;
  ASSERT_EQ(folder->EnumObjects(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, children), com::S_OK);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].Id(0), name);
  // Enumeration gives a child as a single identifier relative to its folder. It has to be joined
  // to the folder's absolute list before it can be turned into a path.
  const TItemIDList abs = folder->Absolute().Combine(children[0]);
  const String path = SHGetPathFromIDList(abs);
  EXPECT_EQ(PathToOS(path), dir.File(name));
  // The path parses back to the very list the enumeration gave.
  EXPECT_EQ(ListOf(PathToOS(path)), abs);
  EXPECT_EQ(PathFromOS(PathToOS(path)), path);
}

TEST(ShellPaths, ListsHangBelowTheComputerAndTheirMountPoint) {
  // The mount point is one identifier holding its whole path, placed after the computer; further
  // levels take one identifier each, so /usr would be the computer, "/" and "usr".
  const TItemIDList root = ListOf("/");
  ASSERT_EQ(root.Count(), 2u);
  EXPECT_EQ(root.Id(0), ComputerId);
  EXPECT_EQ(root.Id(1), "/");
  // /proc/self is a symbolic link. Getting the same text back shows that parsing keeps the link's
  // name instead of following it.
  const TItemIDList proc = ListOf("/proc/self");
  EXPECT_EQ(SHGetPathFromIDList(proc), u"/proc/self");
  PItemIDList drives;
  ASSERT_EQ(SHGetSpecialFolderLocation(CSIDL_DRIVES, drives), com::S_OK);
  // The computer lies above the file system and has no path, which is reported as an empty string.
  EXPECT_EQ(SHGetPathFromIDList(*drives), u"");
  EXPECT_FALSE(SHParsePath(u"relative/path"));
  EXPECT_FALSE(SHParsePath(u"/no/such/entry/anywhere"));
  // ".." and "." are taken lexically, doubled delimiters ignored.
  testsupport::TempDir dir;
  ::mkdir(dir.File("a").c_str(), 0755);
  // Worked through: "a" is entered, "." is dropped, ".." takes "a" off again, and the second "a"
  // is entered, which leaves dir/a. The trailing delimiter adds no level.
  EXPECT_EQ(ListOf(dir.Path() + "//a/./../a/"), ListOf(dir.File("a")));
}

TEST(ShellPaths, ListOperations) {
  TItemIDList list({ComputerId, "/", "usr"});
  auto clone = ILClone(&list);
  EXPECT_TRUE(ILIsEqual(&list, clone.get()));
  // Shortens the clone to the computer and "/" while the original keeps three identifiers, so the
  // two must share no storage. Joining the removed "usr" to the clone later restores equality.
  EXPECT_TRUE(ILRemoveLastID(clone.get()));
  EXPECT_FALSE(ILIsEqual(&list, clone.get()));
  auto last = ILFindLastID(&list);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Id(0), "usr");
  auto combined = ILCombine(clone.get(), last.get());
  EXPECT_TRUE(ILIsEqual(&list, combined.get()));
  // An empty list has no last identifier to remove or find, and a null pointer does not count as
  // equal to an empty list.
  TItemIDList empty;
  EXPECT_FALSE(ILRemoveLastID(&empty));
  EXPECT_FALSE(ILFindLastID(&empty));
  EXPECT_FALSE(ILIsEqual(nullptr, &empty));
}

TEST(ShellFolder, EnumerationHidesDotNamesUnlessAsked) {
  testsupport::TempDir dir;
  Touch(dir.File("visible"));
  Touch(dir.File(".hidden"));
  ::mkdir(dir.File("sub").c_str(), 0755);
  auto folder = SHGetDesktopFolder()->BindToObject(ListOf(dir.Path()));
  ASSERT_TRUE(folder);
  // Collects the names for one set of flags. They are sorted because the test makes no claim about
  // enumeration order, only about which names appear.
  auto names = [&](uint32_t flags) {
    std::vector<TItemIDList> c;
    folder->EnumObjects(flags, c);
    std::vector<std::string> n;
    for (auto& l : c) n.push_back(l.Id(0));
    std::sort(n.begin(), n.end());
    return n;
  };
  EXPECT_EQ(names(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS), (std::vector<std::string>{"sub", "visible"}));
  EXPECT_EQ(names(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN),
            (std::vector<std::string>{".hidden", "sub", "visible"}));
  EXPECT_EQ(names(SHCONTF_FOLDERS), (std::vector<std::string>{"sub"}));
  EXPECT_EQ(names(SHCONTF_NONFOLDERS), (std::vector<std::string>{"visible"}));
}

TEST(ShellFolder, TheComputerHoldsTheMountedFileSystems) {
  PItemIDList drives;
  ASSERT_EQ(SHGetSpecialFolderLocation(CSIDL_DRIVES, drives), com::S_OK);
  TShellFolder computer(*drives);
  std::vector<TItemIDList> mounts;
  computer.EnumObjects(SHCONTF_FOLDERS, mounts);
  ASSERT_FALSE(mounts.empty());
  EXPECT_EQ(mounts[0].Id(0), "/");
  // A child of the computer carries its full mount path as identifier, so it can be handed to
  // IsMountPoint without being joined to anything.
  for (const auto& m : mounts) {
    // A scratch volume another program removed since the listing is no mount point any more.
    if (!IsMountPoint(PathFromOS(m.Id(0)))) {
      const auto now = ReadMounts();
      EXPECT_TRUE(std::none_of(now.begin(), now.end(), [&](const TMountPoint& p) { return p.Path == m.Id(0); }))
          << m.Id(0) << " is listed and mounted, but not taken for a mount point";
    }
    // Searching backwards from position 0 can match only at the start, so a result of 0 would mean
    // that the mount path begins with /proc.
    EXPECT_NE(m.Id(0).rfind("/proc", 0), 0u);
  }
  std::vector<TItemIDList> desktop;
  SHGetDesktopFolder()->EnumObjects(SHCONTF_FOLDERS, desktop);
  ASSERT_FALSE(desktop.empty());
  EXPECT_EQ(desktop[0].Id(0), ComputerId);
}

// Expected is the complete attribute word, because the table is queried with a mask of all ones:
// an extra bit fails a case just as a lacking one does.
struct TAttributeCase {
  const char* Name;
  uint32_t Expected;
};

TEST(ShellFolder, AttributeTable) {
  testsupport::TempDir dir;
  Touch(dir.File("file.txt"));
  Touch(dir.File(".dotfile"));
  ::mkdir(dir.File("folder").c_str(), 0755);
  // Relative link targets are looked up from the folder that holds the link, so bare names suffice
  // here. "gone" is never created, which makes the third link dangle; it still counts as an
  // existing entry, unlike "missing", which yields 0.
  ASSERT_EQ(::symlink("file.txt", dir.File("link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink("folder", dir.File("link-to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("gone", dir.File("dangling").c_str()), 0);
  const uint32_t entry = SFGAO_FILESYSTEM | SFGAO_CANRENAME | SFGAO_CANDELETE;
  // A link to a folder carries these bits as well as the link bit, so it can be browsed like the
  // folder it points to.
  const uint32_t folderBits = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
  const TAttributeCase cases[] = {
      {"file.txt", entry},
      {".dotfile", entry | SFGAO_HIDDEN},
      {"folder", entry | folderBits},
      {"link-to-file", entry | SFGAO_LINK},
      {"link-to-folder", entry | folderBits | SFGAO_LINK},
      {"dangling", entry | SFGAO_LINK},
      {"missing", 0},
  };
  TShellFolder folder(ListOf(dir.Path()));
  for (const auto& c : cases)
    EXPECT_EQ(folder.GetAttributesOf(TItemIDList({c.Name}), 0xFFFFFFFF), c.Expected) << c.Name;
  // Levels above the file system.
  PItemIDList drives;
  SHGetSpecialFolderLocation(CSIDL_DRIVES, drives);
  // An empty list makes the desktop, and below it the computer's absolute list is also its child
  // list. The computer lacks the file system bit, "/" has it, and neither may be renamed or
  // deleted.
  const TShellFolder desktop(TItemIDList{});
  EXPECT_EQ(desktop.GetAttributesOf(*drives, 0xFFFFFFFF), SFGAO_FOLDER | SFGAO_FILESYSANCESTOR);
  EXPECT_EQ(TShellFolder(*drives).GetAttributesOf(TItemIDList({"/"}), 0xFFFFFFFF),
            SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_FILESYSTEM);
  // The mask is applied.
  EXPECT_EQ(folder.GetAttributesOf(TItemIDList({"folder"}), SFGAO_FOLDER), SFGAO_FOLDER);
}

TEST(ShellFolder, EntriesOfAFolderWithoutWriteAccessCannotBeRenamedOrDeleted) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write everywhere";
  testsupport::TempDir dir;
  ::mkdir(dir.File("ro").c_str(), 0755);
  // The file has to be created while the folder is still writable. Renaming and deleting change
  // the folder, not the file, so the folder's mode decides both attributes even though the file
  // itself is left alone.
  Touch(dir.File("ro/file"));
  ::chmod(dir.File("ro").c_str(), 0555);
  TShellFolder folder(ListOf(dir.File("ro")));
  EXPECT_EQ(folder.GetAttributesOf(TItemIDList({"file"}), SFGAO_CANRENAME | SFGAO_CANDELETE), 0u);
  ::chmod(dir.File("ro").c_str(), 0755);
}

TEST(ShellFolder, DisplayNames) {
  testsupport::TempDir dir;
  Touch(dir.File("Song.mp3"));
  TShellFolder folder(ListOf(dir.Path()));
  String name;
  const TItemIDList child({"Song.mp3"});
  folder.GetDisplayNameOf(child, SHGDN_NORMAL, name);
  EXPECT_EQ(name, u"Song.mp3");
  // With the in-folder flag the parsing name stays relative to the folder; the parsing flag alone
  // gives the full path.
  folder.GetDisplayNameOf(child, SHGDN_INFOLDER | SHGDN_FORPARSING, name);
  EXPECT_EQ(name, u"Song.mp3");
  folder.GetDisplayNameOf(child, SHGDN_FORPARSING, name);
  EXPECT_EQ(name, U(dir.File("Song.mp3")));
  // The computer is shown under a readable name, not under its raw identifier.
  SHGetDesktopFolder()->GetDisplayNameOf(TItemIDList({ComputerId}), SHGDN_NORMAL, name);
  EXPECT_EQ(name, u"Computer");
}

TEST(ShellFolder, CompareIDsTable) {
  testsupport::TempDir dir;
  // "a" and "A" must be two separate files, so the temporary folder has to be on a file system
  // that tells letter case apart.
  for (const char* f : {"file10", "file2", "File1", "apple", "Banana", "a", "A", "z-folder-last-by-name"})
    Touch(dir.File(f));
  ::mkdir(dir.File("zeta").c_str(), 0755);
  ::mkdir(dir.File("Alpha").c_str(), 0755);
  TShellFolder folder(ListOf(dir.Path()));
  struct TCase {
    const char* A;
    const char* B;
    int Expected;
  } cases[] = {
      {"zeta", "apple", -1},   // folders first
      {"Alpha", "zeta", -1},   // folders among themselves by name
      {"file2", "file10", -1}, // digits by value
      {"File1", "file2", -1},  // letter case ignored
      {"apple", "Banana", -1},
      {"A", "a", -1},          // same name but for case: the raw bytes decide
      {"a", "a", 0},
  };
  for (const auto& c : cases) {
    // The order comes back in the low 16 bits of the result, as a signed number: 0xFFFF there
    // reads as -1. Without the cast to int16_t it would look like 65535.
    const HRESULT ab = folder.CompareIDs(0, TItemIDList({c.A}), TItemIDList({c.B}));
    const HRESULT ba = folder.CompareIDs(0, TItemIDList({c.B}), TItemIDList({c.A}));
    EXPECT_EQ(int16_t(ab & 0xFFFF), c.Expected) << c.A << " " << c.B;
    // Swapping the arguments must flip the sign, otherwise a sort based on this comparison would
    // have no defined outcome.
    EXPECT_EQ(int16_t(ba & 0xFFFF), -c.Expected) << c.B << " " << c.A;
  }
  // The order is total and consistent: sorting any shuffle gives one result.
  std::vector<TItemIDList> all;
  folder.EnumObjects(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, all);
  auto less = [&](const TItemIDList& x, const TItemIDList& y) { return int16_t(folder.CompareIDs(0, x, y) & 0xFFFF) < 0; };
  std::sort(all.begin(), all.end(), less);
  std::vector<std::string> first;
  for (auto& l : all) first.push_back(l.Id(0));
  // The two folders lead, "A" (0x41) comes before "a" (0x61) by raw byte, and file2 precedes
  // file10 because 2 is less than 10. The last name is a plain file, so its "z" puts it at the
  // end.
  EXPECT_EQ(first, (std::vector<std::string>{"Alpha", "zeta", "A", "a", "apple", "Banana", "File1", "file2", "file10",
                                             "z-folder-last-by-name"}));
  // The fixed seed makes the shuffles repeatable, so a failing round can be run again.
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(all.begin(), all.end(), rng);
    std::sort(all.begin(), all.end(), less);
    std::vector<std::string> again;
    for (auto& l : all) again.push_back(l.Id(0));
    EXPECT_EQ(again, first);
    // The listing's sort (each entry read once) gives the same order.
    std::shuffle(all.begin(), all.end(), rng);
    std::vector<std::string> sorted;
    // SortedOrder returns positions in the given vector and leaves the vector as it was, hence the
    // lookup through all[i].
    for (size_t i : folder.SortedOrder(all)) sorted.push_back(all[i].Id(0));
    EXPECT_EQ(sorted, first);
  }
}

TEST(ShellFolder, RenameTable) {
  testsupport::TempDir dir;
  TShellFolder folder(ListOf(dir.Path()));
  struct TCase {
    // A string object rather than a pointer, since the case with an embedded NUL must keep its
    // length of 3; read as a terminated string it would be just "a", a valid name.
    std::u16string NewName;
    HRESULT Expected;
  } cases[] = {
      {u"renamed.txt", com::S_OK},
      {u"other.txt", HResultFromWin32(ERROR_ALREADY_EXISTS)},
      {u"", HResultFromWin32(ERROR_INVALID_NAME)},
      {u".", HResultFromWin32(ERROR_INVALID_NAME)},
      {u"..", HResultFromWin32(ERROR_INVALID_NAME)},
      {u"a/b", HResultFromWin32(ERROR_INVALID_NAME)},
      {std::u16string(u"a\0b", 3), HResultFromWin32(ERROR_INVALID_NAME)},
      {u"Gr\u00FC\u00DFe \u266B.txt", com::S_OK},
  };
  for (const auto& c : cases) {
    // Both files are written anew in each round, because a successful rename takes source.txt
    // away.
    Touch(dir.File("source.txt"), "source");
    Touch(dir.File("other.txt"), "other");
    TItemIDList newChild;
    EXPECT_EQ(folder.SetNameOf(TItemIDList({"source.txt"}), c.NewName, SHGDN_INFOLDER | SHGDN_FORPARSING, &newChild),
              c.Expected)
        << testsupport::S(c.NewName);
    EXPECT_EQ(testsupport::ReadFile(dir.File("other.txt")), testsupport::BytesOf("other"));  // never replaced
    if (c.Expected == com::S_OK) {
      EXPECT_EQ(newChild.Id(0), PathToOS(c.NewName));
      EXPECT_EQ(testsupport::ReadFile(dir.File(PathToOS(c.NewName))), testsupport::BytesOf("source"));
      EXPECT_FALSE(testsupport::FileExistsOS(dir.File("source.txt")));
      ::unlink(dir.File(PathToOS(c.NewName)).c_str());
    } else {
      EXPECT_TRUE(testsupport::FileExistsOS(dir.File("source.txt")));
    }
  }
  // The computer's levels cannot be renamed.
  PItemIDList drives;
  SHGetSpecialFolderLocation(CSIDL_DRIVES, drives);
  // Any failure code will do here; the test does not fix which one.
  EXPECT_NE(TShellFolder(*drives).SetNameOf(TItemIDList({"/"}), u"x", 0, nullptr), com::S_OK);
}

TEST(KnownFolders, EqualWhatXdgUserDirPrints) {
  TShellTestEnv env;
  struct TCase {
    const char* Xdg;
    int Csidl;
  } cases[] = {{"MUSIC", CSIDL_MYMUSIC}, {"PICTURES", CSIDL_MYPICTURES}, {"DESKTOP", CSIDL_DESKTOPDIRECTORY},
               {"DOCUMENTS", CSIDL_PERSONAL}, {"VIDEOS", CSIDL_MYVIDEO}, {"TEMPLATES", CSIDL_TEMPLATES}};
  // VIDEOS and TEMPLATES have no entry in the file the environment writes, so these two cases
  // compare the fallback with the one the tool prints. Each folder is asked for by its XDG name
  // and by its number, and both answers must agree with the tool.
  for (const auto& c : cases) {
    std::string printed;
    ASSERT_EQ(testsupport::Run(env.EnvPrefix() + "xdg-user-dir " + c.Xdg, &printed), 0);
    while (!printed.empty() && printed.back() == '\n') printed.pop_back();
    EXPECT_EQ(PathToOS(XdgUserDir(c.Xdg)), printed) << c.Xdg;
    EXPECT_EQ(PathToOS(SpecialFolderPath(c.Csidl)), printed) << c.Xdg;
  }
  // Read each time: a changed file is seen at once.
  testsupport::WriteFile(env.Home + "/.config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Other\"\n");
  EXPECT_EQ(PathToOS(XdgUserDir("MUSIC")), env.Home + "/Other");
  // The rewritten file no longer names a desktop, so the answer falls back to Desktop under the
  // home folder, although Schreibtisch still exists on disk.
  EXPECT_EQ(PathToOS(XdgUserDir("DESKTOP")), env.Home + "/Desktop");
}

TEST(KnownFolders, ListsOfKnownAndSpecialFolders) {
  TShellTestEnv env;
  PItemIDList music;
  ASSERT_EQ(SHGetKnownFolderIDList(FOLDERID_Music, 0, nullptr, music), com::S_OK);
  EXPECT_EQ(PathToOS(SHGetPathFromIDList(*music)), env.Home + "/Musik");
  PItemIDList desktop;
  ASSERT_EQ(SHGetKnownFolderIDList(FOLDERID_Desktop, 0, nullptr, desktop), com::S_OK);
  // The known desktop folder is the root of the namespace, an empty list, and not the directory
  // Schreibtisch.
  EXPECT_TRUE(desktop->IsEmpty());
  PItemIDList trash;
  ASSERT_EQ(SHGetSpecialFolderLocation(CSIDL_BITBUCKET, trash), com::S_OK);
  // The environment does not create the trash folder beforehand, yet its location must be
  // available; it follows XDG_DATA_HOME.
  EXPECT_EQ(PathToOS(SHGetPathFromIDList(*trash)), env.Home + "/.local/share/Trash/files");
  PItemIDList none;
  // An unsupported number must fail and leave the output pointer null.
  EXPECT_EQ(SHGetSpecialFolderLocation(0x03 /* control panel */, none), com::E_INVALIDARG);
  EXPECT_FALSE(none);
  // The desktop holds the computer and the entries of the desktop folder.
  Touch(env.Home + "/Schreibtisch/note.txt");
  std::vector<TItemIDList> items;
  SHGetDesktopFolder()->EnumObjects(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, items);
  ASSERT_EQ(items.size(), 2u);
  // Entry 0 is the computer. The note's child list already serves as an absolute one because the
  // desktop's own list is empty.
  EXPECT_EQ(PathToOS(SHGetPathFromIDList(items[1])), env.Home + "/Schreibtisch/note.txt");
}

TEST(Drives, SizesEqualDf) {
  testsupport::TempDir dir;
  std::string out;
  // -B1 makes df count in bytes and tail drops the header line. "avail" is what ordinary users may
  // still fill, which can be less than the free blocks.
  ASSERT_EQ(testsupport::Run("df -B1 --output=size,avail " + testsupport::Quote(dir.Path()) + " | tail -1", &out), 0);
  uint64_t dfSize = 0, dfAvail = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%lu %lu", &dfSize, &dfAvail), 2);
  // The total must match exactly, while the free space may differ by 64 MiB, that is 67,108,864
  // bytes, either way.
  uint64_t total = 0, freeBytes = 0;
  ASSERT_TRUE(GetDiskFreeSpace(U(dir.Path()), total, freeBytes));
  EXPECT_EQ(total, dfSize);
  // Other writers may change the free space between the two reads.
  EXPECT_NEAR(double(freeBytes), double(dfAvail), 64.0 * 1024 * 1024);
  EXPECT_FALSE(GetDiskFreeSpace(u"/no/such/folder", total, freeBytes));
}

TEST(Drives, DriveRootIsAMountPoint) {
  testsupport::TempDir dir;
  EXPECT_TRUE(IsMountPoint(u"/"));
  EXPECT_TRUE(IsMountPoint(u"/proc"));
  // An ordinary directory inside a mounted file system is not a mount point, and a path that does
  // not exist gives false as well.
  EXPECT_FALSE(IsMountPoint(U(dir.Path())));
  EXPECT_FALSE(IsMountPoint(u"/no/such/folder"));
}

TEST(FileInfo, TypeNamesFromTheSharedMimeDatabase) {
  testsupport::TempDir dir;
  // The files hold the same single byte, so the type has to come from the name; the upper-case
  // extension shows that letter case does not matter for it.
  Touch(dir.File("song.MP3"));
  Touch(dir.File("picture.png"));
  Touch(dir.File("notes.txt"));
  Touch(dir.File("unknown.qqqzz"));
  ::mkdir(dir.File("folder").c_str(), 0755);
  struct TCase {
    const char* Name;
    const char16_t* Type;
    TShellIconId Icon;
  } cases[] = {{"song.MP3", u"MP3 audio", siAudio},
               {"picture.png", u"PNG image", siPicture},
               {"notes.txt", u"plain text document", siText},
               {"unknown.qqqzz", u"unknown", siFile},
               {"folder", u"folder", siFolder}};
  for (const auto& c : cases) {
    SHFILEINFO info;
    ASSERT_TRUE(SHGetFileInfo(ListOf(dir.File(c.Name)), SHGFI_TYPENAME | SHGFI_ICON | SHGFI_DISPLAYNAME, info));
    EXPECT_EQ(info.szTypeName, c.Type) << c.Name;
    EXPECT_EQ(info.iIcon, c.Icon) << c.Name;
    EXPECT_EQ(info.szDisplayName, U(c.Name));
  }
  SHFILEINFO none;
  // The list is put together by hand, since ListOf would report a failure for a path that does not
  // exist.
  EXPECT_FALSE(SHGetFileInfo(TItemIDList({ComputerId, "/", "no-such-entry-here"}), SHGFI_TYPENAME, none));
}

TEST(Shortcuts, LinksResolveAgainstTheirFolder) {
  testsupport::TempDir dir;
  ::mkdir(dir.File("sub").c_str(), 0755);
  Touch(dir.File("target.txt"));
  // Seen from sub, "../target.txt" is the target in the parent folder. Resolved against the
  // working directory of the test it would lead elsewhere.
  ASSERT_EQ(::symlink("../target.txt", dir.File("sub/rel").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("target.txt").c_str(), dir.File("abs").c_str()), 0);
  String target;
  ASSERT_TRUE(ReadShortcut(U(dir.File("sub/rel")), target));
  EXPECT_EQ(target, U(dir.File("target.txt")));
  ASSERT_TRUE(ReadShortcut(U(dir.File("abs")), target));
  EXPECT_EQ(target, U(dir.File("target.txt")));
  // target still holds the path from the previous call, so the check after this one proves that a
  // failed read clears it.
  EXPECT_FALSE(ReadShortcut(U(dir.File("target.txt")), target));
  EXPECT_TRUE(target.empty());
}
