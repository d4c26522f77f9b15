// Every route a save or a removal takes through a copy (written back into the file or renamed over
// it; a file with one name or several; a folder the user may write, shared with a group, or one the
// user may not write), driven step by step:
// - killed before each of its file-changing steps: the next load gives the old content or the new
//   one (never a half-written file as whole), and the next save leaves the folder as it found it;
// - raced before each step by another user of the folder's group, who renames a file of their own
//   over every name the save has made there: the file then holds the old content or the new one,
//   never a byte of the other user's.
// Some cases name every copy from its creation (as on a file system without unnamed files), some
// are saved by the superuser, whose copy gets the user's identity, and some keep their folders on a
// file system without extended attributes (ramfs), where neither the file nor a copy can be marked. The user is "nobody" and the
// other user a second unprivileged uid: the folders' permissions bind only such processes, so the
// cases run where the tests run as the superuser.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/OverlayStream.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tags/model/Varnel.hpp"
#include "tags/model/VarnelSaveEngine.hpp"
#include "tests/support/TestSupport.hpp"

namespace copyroute {

using tags::model::TTags;
using testsupport::Bytes;
using testsupport::TempDir;
using testsupport::U;

constexpr uid_t kUser = 65534, kOther = 65533;
constexpr gid_t kGroup = 65534;

enum class TRoute {
  RemoveFlac,      // one format removed through a complete copy the remover rebuilds by name
  RemoveAllFlac,   // the automatic removal of a FLAC file too large for the view: every remover by name
  SaveRebuild,     // a save that outgrows the tag's room: the view copied out into a new file
  SaveMp3Formats,  // a save of three formats into one file
  SaveStream,      // a save through a stream over the file that outgrows the tag's room: the view
                   // copied out and written back into the file the stream shows
  SaveStreamOggFlac,  // the same for Ogg FLAC pages too many for the view: rebuilt from the stream
                      // into a copy, written back
};

enum class TFolder { Shared, ReadOnly };

struct TRouteCase {
  const char* Name;
  const char* Fixture;
  TRoute Route;
  bool TwoNames;  // a second name in the user's private folder: the copy is written back
  TFolder Folder;
  bool NamedCopies = false;  // copies named from their creation, as where no unnamed file can be made
  uid_t Saver = kUser;       // who saves (the superuser gives the copy the user's identity)
  bool Bare = false;         // the folders on a file system without extended attributes (ramfs)
  bool JournalBare = false;  // the journal so too (a /var/tmp on such a file system)
};

void PrintTo(const TRouteCase& c, std::ostream* os) { *os << c.Name; }

int RunRoute(TRoute route, const std::string& path, bool namedCopies) {
  rtl::TSafeFileReplace::UnnamedCopies = !namedCopies;
  // The copy routes are taken for files larger than the view holds.
  if (route == TRoute::RemoveFlac || route == TRoute::RemoveAllFlac)
    tags::model::OverlayLimits.Hold = tags::model::OverlayLimits.Read = 1024;
  if (route == TRoute::RemoveFlac) return tags::model::RemoveTagsFromFile(U(path), tags::model::ttFlac);
  if (route == TRoute::RemoveAllFlac) return tags::model::RemoveTagsFromFile(U(path), tags::model::ttAutomatic);
  if (route == TRoute::SaveStreamOggFlac) tags::model::OverlayLimits.Hold = 1024;
  TTags t;
  if (t.LoadFromFile(U(path)) != 0) return 90;
  t.SetTag(u"TITLE", u"Ours");
  t.SetTag(u"LYRICS", U(std::string(40000, 'l')));
  if (route == TRoute::SaveStream || route == TRoute::SaveStreamOggFlac) {
    try {
      rtl::TFileStream stream(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
      return t.SaveToStream(stream);
    } catch (const rtl::Exception&) {
      return 91;
    }
  }
  return t.SaveToFile(U(path));
}

// Runs `work` as `uid` (the group's member) in a child; answers its exit code, 100 + the signal that
// ended it.
int AsUser(uid_t uid, const std::string& journal, const std::function<int()>& work) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const gid_t groups[] = {kGroup};
    if (::setgroups(1, groups) != 0 || ::setresgid(kGroup, kGroup, kGroup) != 0 || ::setresuid(uid, uid, uid) != 0)
      ::_exit(95);
    ::umask(022);
    rtl::SetJournalPlacesForTests(journal, journal + "/tmp", journal);
    ::_exit(work());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The other user: a process of its own that, each time it is told to, renames a file of its own
// over every name beside the user's file that the save made (and over nothing else).
class TOtherUser {
public:
  explicit TOtherUser(const Bytes& theirs) {
    if (::pipe(FToOther) != 0 || ::pipe(FToUser) != 0) return;
    std::fflush(nullptr);
    FPid = ::fork();
    if (FPid != 0) return;
    ::close(FToOther[1]);
    ::close(FToUser[0]);
    const gid_t groups[] = {kGroup};
    if (::setgroups(1, groups) != 0 || ::setresgid(kGroup, kGroup, kGroup) != 0 ||
        ::setresuid(kOther, kOther, kOther) != 0)
      ::_exit(95);
    for (;;) {
      char folder[4096] = {};
      uint32_t n = 0;
      if (::read(FToOther[0], &n, 4) != 4 || n >= sizeof folder || ::read(FToOther[0], folder, n) != ssize_t(n))
        ::_exit(0);
      int renamed = 0;
      std::vector<std::string> names;
      if (DIR* d = ::opendir(folder)) {
        while (const dirent* e = ::readdir(d)) {
          const std::string name = e->d_name;
          if (name.rfind("f.", 0) == 0 && (name.find(".tmp.") != std::string::npos || name.find("~.") != std::string::npos))
            names.push_back(name);
        }
        ::closedir(d);
      }
      for (const std::string& name : names) {
        const std::string mine = std::string(folder) + "/.theirs";
        const int fd = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) continue;
        const bool written = ::write(fd, theirs.data(), theirs.size()) == ssize_t(theirs.size());
        ::fchmod(fd, 0666);
        ::close(fd);
        if (written && ::rename(mine.c_str(), (std::string(folder) + "/" + name).c_str()) == 0) ++renamed;
      }
      if (::write(FToUser[1], &renamed, 4) != 4) ::_exit(0);
    }
  }
  ~TOtherUser() {
    ::close(FToOther[1]);
    if (FPid > 0) ::waitpid(FPid, nullptr, 0);
    for (int fd : {FToOther[0], FToUser[0], FToUser[1]}) ::close(fd);
  }
  // Called in the user's process (a fork of this one): the other user acts in `folder` now.
  int Act(const std::string& folder) const {
    const uint32_t n = uint32_t(folder.size());
    if (::write(FToOther[1], &n, 4) != 4 || ::write(FToOther[1], folder.data(), n) != ssize_t(n)) return -1;
    int renamed = -1;
    return ::read(FToUser[0], &renamed, 4) == 4 ? renamed : -1;
  }

private:
  int FToOther[2] = {-1, -1}, FToUser[2] = {-1, -1};
  pid_t FPid = -1;
};

struct TPlaced {
  std::string Folder, Path, Link;
};

// The user's file "f<ext>" in a folder of its own (shared with the group, not sticky; or one the
// user may not write), with a second name in the user's private folder where the case asks.
TPlaced Place(const TempDir& dir, const TRouteCase& c, const std::string& sub) {
  TPlaced p;
  const std::string fixture = testsupport::Fixture(c.Fixture);
  const std::string ext = fixture.substr(fixture.rfind('.'));
  p.Folder = dir.File(sub);
  ::mkdir(p.Folder.c_str(), 0755);
  p.Path = p.Folder + "/f" + ext;
  testsupport::WriteFile(p.Path, testsupport::ReadFile(fixture));
  ::chown(p.Path.c_str(), kUser, kGroup);
  ::chmod(p.Path.c_str(), 0644);
  if (c.TwoNames) {
    const std::string own = dir.File(sub + "-own");
    ::mkdir(own.c_str(), 0700);
    ::chown(own.c_str(), kUser, kGroup);
    p.Link = own + "/g" + ext;
    ::link(p.Path.c_str(), p.Link.c_str());
  }
  if (c.Folder == TFolder::Shared) {
    ::chown(p.Folder.c_str(), 0, kGroup);
    ::chmod(p.Folder.c_str(), 02775);
  } else {
    ::chown(p.Folder.c_str(), kUser, kGroup);
    ::chmod(p.Folder.c_str(), 0555);
  }
  testsupport::WaitUntilLastChangeIsPast(p.Path);
  return p;
}

// The route in the user's process; before step `at` (never when 0) `before` runs. Answers the
// route's result, or the steps it took when `count`.
int Drive(const TRouteCase& c, const std::string& journal, const std::string& path, int at,
          const std::function<void()>& before, bool count) {
  return AsUser(c.Saver, journal, [&] {
    int steps = 0;
    auto hook = [&](const char*) {
      if (++steps == at) before();
    };
    rtl::TOverlayStream::FaultHook = hook;
    rtl::TSafeFileReplace::FaultHook = hook;
    const int r = RunRoute(c.Route, path, c.NamedCopies);
    return count ? (r == 0 ? steps : 200 + (r & 0x3F)) : r;
  });
}

// At most `most` of the steps 1..steps, spread over them (all of them with ARDUNE_FULL_TABLES).
std::vector<int> Sampled(int steps, int most) {
  std::vector<int> at;
  if (steps <= most || testsupport::FullTables()) {
    for (int k = 1; k <= steps; ++k) at.push_back(k);
    return at;
  }
  for (int i = 0; i < most; ++i) at.push_back(1 + i * (steps - 1) / (most - 1));
  return at;
}

// A ramfs mounted over a folder (in a mount namespace of the test's process), for as long as it lives.
class TBareFolder {
public:
  TBareFolder() = default;
  TBareFolder(const TBareFolder&) = delete;
  TBareFolder& operator=(const TBareFolder&) = delete;
  bool Mount(const std::string& folder) {
    static const bool own =
        ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!own || ::mount("none", folder.c_str(), "ramfs", 0, "mode=0755") != 0) return false;
    FFolder = folder;
    return true;
  }
  ~TBareFolder() {
    if (!FFolder.empty() && ::umount(FFolder.c_str()) != 0) ::umount2(FFolder.c_str(), MNT_DETACH);
  }

private:
  std::string FFolder;
};

class CopyRoute : public ::testing::TestWithParam<TRouteCase> {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs two unprivileged users";
    if (GetParam().Bare) {
      ASSERT_TRUE(FBare.Mount(FDir.Path())) << "cannot mount a ramfs here: " << std::strerror(errno);
    }
    ASSERT_EQ(::chmod(FDir.Path().c_str(), 0755), 0);
    // The journal stays on the system's file system (as /var/tmp does) whatever the folders are on,
    // unless the case puts it on one without extended attributes too.
    if (GetParam().JournalBare) {
      ASSERT_TRUE(FJournalBare.Mount(FJournalDir.Path())) << "cannot mount a ramfs here: " << std::strerror(errno);
    }
    ASSERT_EQ(::chmod(FJournalDir.Path().c_str(), 0755), 0);
    FJournal = FJournalDir.File("journal");
    ASSERT_EQ(::mkdir(FJournal.c_str(), 0700), 0);
    ASSERT_EQ(::chown(FJournal.c_str(), kUser, kGroup), 0);
    FOld = testsupport::ReadFile(testsupport::Fixture(GetParam().Fixture));
    const TPlaced done = Place(FDir, GetParam(), "done");
    FSteps = Drive(GetParam(), FJournal, done.Path, 0, [] {}, true);
    ASSERT_GT(FSteps, 0);
    ASSERT_LT(FSteps, 100) << "the route failed (200 + its answer)";
    FNew = testsupport::ReadFile(done.Path);
    ASSERT_TRUE(FNew != FOld) << "the route changed nothing";
    if (GetParam().TwoNames) {
      ASSERT_EQ(testsupport::InodeOf(done.Path), testsupport::InodeOf(done.Link));
    }
  }

  TempDir FDir, FJournalDir;
  TBareFolder FBare, FJournalBare;  // unmounted before their folders go
  std::string FJournal;
  Bytes FOld, FNew;
  int FSteps = 0;
};

TEST_P(CopyRoute, KilledAtEveryStepTheNextLoadFindsTheOldOrTheNewContent) {
  const TRouteCase& c = GetParam();
  for (const int k : Sampled(FSteps, 14)) {
    SCOPED_TRACE("killed before step " + std::to_string(k) + " of " + std::to_string(FSteps));
    const TPlaced p = Place(FDir, c, "k" + std::to_string(k));
    ASSERT_EQ(Drive(c, FJournal, p.Path, k, [] { ::kill(::getpid(), SIGKILL); }, false), 100 + SIGKILL);
    // The next load and save are the same user's (another user's copies are not theirs to take).
    EXPECT_EQ(AsUser(c.Saver, FJournal, [&] { return TTags().LoadFromFile(U(p.Path)); }), 0);
    const Bytes now = testsupport::ReadFile(p.Path);
    EXPECT_TRUE(now == FOld || now == FNew) << "the file is neither the old content nor the new";
    // The next save takes away what the killed one left: the saver's, and the file owner's (the
    // superuser's copy that took the user's identity is the user's to take).
    for (const uid_t saver : c.Saver == kUser ? std::vector<uid_t>{kUser} : std::vector<uid_t>{c.Saver, kUser}) {
      EXPECT_EQ(AsUser(saver, FJournal,
                       [&] {
                         TTags t;
                         if (t.LoadFromFile(U(p.Path)) != 0) return 90;
                         t.SetTag(u"ARTIST", u"Next save");
                         return t.SaveToFile(U(p.Path));
                       }),
                0);
    }
    EXPECT_EQ(testsupport::FolderEntries(p.Folder), std::vector<std::string>{p.Path.substr(p.Path.rfind('/') + 1)});
    EXPECT_EQ(testsupport::FolderEntries(FJournal + "/ardune-writeback-" + std::to_string(c.Saver)),
              std::vector<std::string>{})
        << "the journal keeps what the killed save left";
  }
}

TEST_P(CopyRoute, AnotherUsersFileRenamedOverItsNamesNeverReachesTheFile) {
  const TRouteCase& c = GetParam();
  // The other user's file: the song with its own tags (what a reader would take for the user's).
  Bytes theirs = FOld;
  for (size_t i = theirs.size() / 2; i < theirs.size(); i += 97) theirs[i] = uint8_t(theirs[i] ^ 0x5A);
  const TOtherUser other(theirs);
  for (const int k : Sampled(FSteps, 24)) {
    SCOPED_TRACE("raced before step " + std::to_string(k) + " of " + std::to_string(FSteps));
    const TPlaced p = Place(FDir, c, "r" + std::to_string(k));
    const int r = Drive(c, FJournal, p.Path, k, [&] { other.Act(p.Folder); }, false);
    // The user's file (through its private name where it has one): its old content or the new one.
    const Bytes now = testsupport::ReadFile(c.TwoNames ? p.Link : p.Path);
    EXPECT_TRUE(now != theirs) << "the other user's bytes reached the file";
    if (r == 0) {
      EXPECT_TRUE(now == FNew) << "answered 0, but the file holds other bytes than the save's";
    } else {
      EXPECT_TRUE(now == FOld) << "answered " << r << ", but the file changed";
    }
    if (c.TwoNames) {
      EXPECT_EQ(testsupport::InodeOf(p.Path), testsupport::InodeOf(p.Link));
    }
  }
}

// Killed before each step, with a second name in the user's private folder, in a folder shared with
// the group: another user of the group then renames a file of their own over every name the save
// made beside the file (as a clean-up of "*.tmp.*" files in a shared folder would remove them). The
// user's song, through its private name, is read by the next load as its old content or the new one,
// never refused for good: the other user's hand in the shared folder does not cost the user a song
// that still has a name no one else may touch.
TEST_P(CopyRoute, KilledThenItsCopyTakenByAnotherUserTheSongIsStillWhole) {
  const TRouteCase& c = GetParam();
  if (!c.TwoNames || c.Folder != TFolder::Shared) GTEST_SKIP() << "a song with a private name in a shared folder";
  Bytes theirs = FOld;
  for (size_t i = theirs.size() / 2; i < theirs.size(); i += 97) theirs[i] = uint8_t(theirs[i] ^ 0x5A);
  const TOtherUser other(theirs);
  for (const int k : Sampled(FSteps, 14)) {
    SCOPED_TRACE("killed before step " + std::to_string(k) + " of " + std::to_string(FSteps));
    const TPlaced p = Place(FDir, c, "t" + std::to_string(k));
    ASSERT_EQ(Drive(c, FJournal, p.Path, k, [] { ::kill(::getpid(), SIGKILL); }, false), 100 + SIGKILL);
    other.Act(p.Folder);
    const int loaded = AsUser(c.Saver, FJournal, [&] { return TTags().LoadFromFile(U(p.Link)); });
    const Bytes now = testsupport::ReadFile(p.Link);
    EXPECT_TRUE(now != theirs) << "the other user's bytes reached the file";
    EXPECT_EQ(loaded, 0) << "the song is refused";
    EXPECT_TRUE(now == FOld || now == FNew) << "the song is neither its old content nor the new (lost)";
  }
}

const TRouteCase kCases[] = {
    {"RemoveFlacTwoNamesShared", "model/plain.flac", TRoute::RemoveFlac, true, TFolder::Shared},
    {"RemoveFlacOneNameShared", "model/plain.flac", TRoute::RemoveFlac, false, TFolder::Shared},
    {"RemoveFlacTwoNamesReadOnly", "model/plain.flac", TRoute::RemoveFlac, true, TFolder::ReadOnly},
    {"RemoveFlacOneNameReadOnly", "model/plain.flac", TRoute::RemoveFlac, false, TFolder::ReadOnly},
    {"RemoveAllFlacTwoNamesShared", "model/plain.flac", TRoute::RemoveAllFlac, true, TFolder::Shared},
    {"RemoveAllFlacOneNameShared", "model/plain.flac", TRoute::RemoveAllFlac, false, TFolder::Shared},
    {"RemoveAllFlacOneNameReadOnly", "model/plain.flac", TRoute::RemoveAllFlac, false, TFolder::ReadOnly},
    {"SaveRebuildTwoNamesShared", "model/plain.flac", TRoute::SaveRebuild, true, TFolder::Shared},
    {"SaveRebuildOneNameShared", "model/plain.flac", TRoute::SaveRebuild, false, TFolder::Shared},
    {"SaveRebuildTwoNamesReadOnly", "model/plain.flac", TRoute::SaveRebuild, true, TFolder::ReadOnly},
    {"SaveRebuildOneNameReadOnly", "model/plain.flac", TRoute::SaveRebuild, false, TFolder::ReadOnly},
    {"SaveMp3FormatsTwoNamesShared", "killpoint/three.mp3", TRoute::SaveMp3Formats, true, TFolder::Shared},
    {"SaveMp3FormatsOneNameShared", "killpoint/three.mp3", TRoute::SaveMp3Formats, false, TFolder::Shared},
    {"SaveMp3FormatsOneNameReadOnly", "killpoint/three.mp3", TRoute::SaveMp3Formats, false, TFolder::ReadOnly},
    {"RemoveFlacTwoNamesSharedNamedCopies", "model/plain.flac", TRoute::RemoveFlac, true, TFolder::Shared, true},
    {"SaveRebuildTwoNamesSharedNamedCopies", "model/plain.flac", TRoute::SaveRebuild, true, TFolder::Shared, true},
    {"SaveRebuildOneNameSharedNamedCopies", "model/plain.flac", TRoute::SaveRebuild, false, TFolder::Shared, true},
    {"RemoveFlacOneNameSharedBySuperuser", "model/plain.flac", TRoute::RemoveFlac, false, TFolder::Shared, false, 0},
    {"RemoveAllFlacTwoNamesSharedBySuperuser", "model/plain.flac", TRoute::RemoveAllFlac, true, TFolder::Shared, false, 0},
    {"SaveRebuildTwoNamesSharedBare", "model/plain.flac", TRoute::SaveRebuild, true, TFolder::Shared, false, kUser, true},
    {"SaveRebuildOneNameSharedNamedCopiesBare", "model/plain.flac", TRoute::SaveRebuild, false, TFolder::Shared, true, kUser, true},
    {"RemoveFlacTwoNamesSharedNamedCopiesBare", "model/plain.flac", TRoute::RemoveFlac, true, TFolder::Shared, true, kUser, true},
    {"RemoveAllFlacOneNameReadOnlyBare", "model/plain.flac", TRoute::RemoveAllFlac, false, TFolder::ReadOnly, false, kUser, true},
    {"SaveMp3FormatsOneNameReadOnlyBare", "killpoint/three.mp3", TRoute::SaveMp3Formats, false, TFolder::ReadOnly, false, kUser, true},
    {"SaveRebuildTwoNamesSharedJournalBare", "model/plain.flac", TRoute::SaveRebuild, true, TFolder::Shared, false, kUser, false, true},
    {"SaveRebuildOneNameReadOnlyJournalBare", "model/plain.flac", TRoute::SaveRebuild, false, TFolder::ReadOnly, false, kUser, false, true},
    {"SaveStreamTwoNamesShared", "model/plain.flac", TRoute::SaveStream, true, TFolder::Shared},
    {"SaveStreamOneNameShared", "model/plain.flac", TRoute::SaveStream, false, TFolder::Shared},
    {"SaveStreamOneNameReadOnly", "model/plain.flac", TRoute::SaveStream, false, TFolder::ReadOnly},
    {"SaveStreamOneNameSharedNamedCopies", "model/plain.flac", TRoute::SaveStream, false, TFolder::Shared, true},
    {"SaveStreamOggFlacOneNameShared", "model/plain_oggflac.oga", TRoute::SaveStreamOggFlac, false, TFolder::Shared},
    {"SaveStreamOggFlacTwoNamesReadOnly", "model/plain_oggflac.oga", TRoute::SaveStreamOggFlac, true, TFolder::ReadOnly},
};

INSTANTIATE_TEST_SUITE_P(Routes, CopyRoute, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace copyroute
