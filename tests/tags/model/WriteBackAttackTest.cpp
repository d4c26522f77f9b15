// Write-backs attacked from routes the other write-back tests do not take. Each case kills a
// save that writes its new content back into a hard-linked MP3 (or one in a folder its user may not
// write) once the first block of the new content reached the file, then does what another program,
// the user or the machine could do before the next load, and checks what that load and the next
// save leave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/loop.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Hash.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tags/id3/Id3v2Tags.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tags/model/LoopVolume.hpp"
#include "tests/tags/model/WriteBackSong.hpp"
#include "tests/tags/model/ChildReads.hpp"

namespace writebackattack {

using tags::model::TTags;
using testsupport::Bytes;
using testsupport::Quote;
using testsupport::S;
using testsupport::TempDir;
using testsupport::U;

Bytes Slurp(const std::string& path) { return testsupport::ReadFile(path); }

// Runs a command that attaches a loop device (`mount -o loop`, `losetup`) until it succeeds, for up
// to 20 s; answers its last status. The kernel lets a loop device go in a work of its own after the
// unmount that freed it: until then, the device is taken and a file it reads still counts as
// attached (mount refuses an overlapping device on it).
int AttachSoon(const std::string& command) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const int status = testsupport::Run(command, nullptr, true);
    if (status == 0 || std::chrono::steady_clock::now() >= end) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

using writebacksong::LongSong;
using writebacksong::Save;

// The new content a save that is not killed makes of LongSong().
Bytes FreshSong(const TempDir& dir) {
  const std::string done = dir.File("done.mp3");
  testsupport::WriteFile(done, LongSong());
  ::link(done.c_str(), dir.File("done-link.mp3").c_str());
  Save(done);
  Bytes fresh = Slurp(done);
  ::unlink(done.c_str());
  ::unlink(dir.File("done-link.mp3").c_str());
  return fresh;
}

// Runs `work` in a child process (as nobody when `asNobody`) with the journal in `journal`;
// answers its exit code, 100 + the signal that ended it.
int InChild(const std::string& journal, bool asNobody, const std::function<int()>& work) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (asNobody && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) ::_exit(90);
    if (!journal.empty()) rtl::SetJournalPlacesForTests(journal, journal + "/tmp", journal);
    ::_exit(work());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The save of `path`, killed once the first block of its new content reached the file.
int SaveKilledInWriteBack(const std::string& journal, bool asNobody, const std::string& path) {
  return InChild(journal, asNobody, [&] {
    rtl::TSafeFileReplace::FaultHook = [](const char* step) {
      if (std::string(step) == "writeback") ::kill(::getpid(), SIGKILL);
    };
    return Save(path);
  });
}

std::string MutagenRetitle(const std::string& path) {
  std::string out;
  testsupport::RunPython(R"PY(
import sys
from mutagen.id3 import ID3, TIT2
t = ID3(sys.argv[1])
t.add(TIT2(encoding=3, text="Newer by mutagen"))
t.save(sys.argv[1])
)PY",
                         path, &out, true);
  return out;
}

// A save of a title into `path` without a load before it, as a blind tag writer's.
int BlindSave(const std::string& journal, const std::string& path, bool asNobody = false) {
  return InChild(journal, asNobody, [&] {
    TTags t;
    t.SetTag(u"TITLE", u"Blind");
    return t.SaveToFile(U(path));
  });
}

using testsupport::TLoopVolume;

// A song with a second name ("music/f.mp3" and "music/g.mp3") whose save was killed half-way
// through its write-back, its journal in "journal".
struct THalfWrittenSong {
  TempDir Dir;
  const std::string Journal = Dir.File("journal"), Folder = Dir.File("music"), Path = Folder + "/f.mp3";
  const Bytes Old = LongSong(), Fresh = FreshSong(Dir);
  Bytes Half;

  ::testing::AssertionResult Make() {
    if (::mkdir(Journal.c_str(), 0700) != 0 || ::mkdir(Folder.c_str(), 0755) != 0)
      return ::testing::AssertionFailure() << "cannot make the folders";
    testsupport::WriteFile(Path, Old);
    if (::link(Path.c_str(), (Folder + "/g.mp3").c_str()) != 0) return ::testing::AssertionFailure() << "no link";
    if (SaveKilledInWriteBack(Journal, false, Path) != 100 + SIGKILL)
      return ::testing::AssertionFailure() << "the save was not killed";
    Half = Slurp(Path);
    if (Half == Old || Half == Fresh) return ::testing::AssertionFailure() << "the file is not half-written";
    return ::testing::AssertionSuccess();
  }
};

// ---------------------------------------------------------------------------------------------

// A file whose name leaves room for the copy's ("<name>.tmp.<random>", 255 bytes) but not for
// "<stem>.unfinished-save<.ext>": another program edits it after the kill. The next load leaves the
// edit and keeps the killed save's new content for the user (under a shortened name, beside the
// file or, where its folder may not be written, in the journal folder); the user's next save (of
// this file, or of another one for a copy in the journal folder) does not take it for a leftover.
enum class TLanding { HardLink, UnwritableFolder };

struct TLongNameCase {
  const char* Name;
  TLanding Landing;
};

void PrintTo(const TLongNameCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackAttackLongName : public ::testing::TestWithParam<TLongNameCase> {};

TEST_P(WriteBackAttackLongName, ChangedByAnotherProgramKeepsTheNewContent) {
  const TLongNameCase& c = GetParam();
  const bool asNobody = c.Landing == TLanding::UnwritableFolder;
  if (asNobody && ::geteuid() != 0) GTEST_SKIP() << "a folder's permissions bind the superuser's child only as nobody";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string journal = dir.File("journal");
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  const Bytes old = LongSong(), fresh = FreshSong(dir);
  const std::string folder = dir.File("music");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string stem(238, 'a');
  const std::string path = folder + "/" + stem + ".mp3";
  testsupport::WriteFile(path, old);
  std::string other;  // the file the user's next save is of
  if (asNobody) {
    ASSERT_EQ(::chown(journal.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    other = dir.File("another.mp3");
    testsupport::WriteFile(other, Slurp(testsupport::Fixture("killpoint/small.mp3")));
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
  } else {
    ASSERT_EQ(::link(path.c_str(), (folder + "/g.mp3").c_str()), 0);
    other = path;
  }
  ASSERT_EQ(SaveKilledInWriteBack(journal, asNobody, path), 100 + SIGKILL);
  ASSERT_EQ(MutagenRetitle(path), "");
  const Bytes edited = Slurp(path);
  EXPECT_EQ(InChild(journal, asNobody, [&] { return TTags().LoadFromFile(U(path)); }), 7);
  EXPECT_TRUE(Slurp(path) == edited) << "another program's edit was not kept";
  EXPECT_EQ(InChild(journal, asNobody,
                    [&] {
                      TTags t;
                      if (t.LoadFromFile(U(other)) != 0) return 90;
                      t.SetTag(u"ARTIST", u"Next");
                      return t.SaveToFile(U(other));
                    }),
            0);
  ::chmod(folder.c_str(), 0755);
  std::string kept, left;
  for (const std::string& place : {folder, journal + "/ardune-writeback-65534",
                                   journal + "/ardune-writeback-" + std::to_string(::geteuid())}) {
    for (const std::string& n : testsupport::FolderEntries(place)) {
      left += place + "/" + n.substr(0, 8) + "... (" + std::to_string(n.size()) + " bytes)\n";
      if (Slurp(place + "/" + n) == fresh) kept = n;
    }
  }
  ASSERT_FALSE(kept.empty()) << "the save's new content is kept nowhere; left:\n" << left;
  EXPECT_NE(kept.find(".unfinished-save.mp3"), std::string::npos) << kept;
  EXPECT_LE(kept.size(), 255u);
}

INSTANTIATE_TEST_SUITE_P(Landings, WriteBackAttackLongName,
                         ::testing::Values(TLongNameCase{"HardLink", TLanding::HardLink},
                                           TLongNameCase{"UnwritableFolder", TLanding::UnwritableFolder}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A hard-linked song whose two names are in two folders: the save through the first is killed and
// that folder renamed (an album folder retitled). The copy beside the first name is then found only
// through a name in the renamed folder: a load through the second name (a playlist folder of links)
// neither reads the half-written file nor writes into it; the next load through the first name's
// new folder finishes the write-back.
TEST(WriteBackAttack, CopyInARenamedFolderIsFoundThroughItsNameOnly) {
  TempDir dir;
  const std::string journal = dir.File("journal");
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  const Bytes old = LongSong(), fresh = FreshSong(dir);
  const std::string album = dir.File("album"), playlist = dir.File("playlist");
  ASSERT_EQ(::mkdir(album.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(playlist.c_str(), 0755), 0);
  const std::string path = album + "/f.mp3", link = playlist + "/f.mp3";
  testsupport::WriteFile(path, old);
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  ASSERT_EQ(SaveKilledInWriteBack(journal, false, path), 100 + SIGKILL);
  const Bytes half = Slurp(link);
  ASSERT_TRUE(half != old && half != fresh) << "the file is not half-written";
  ASSERT_EQ(::rename(album.c_str(), (album + " (2020)").c_str()), 0);
  EXPECT_EQ(InChild(journal, false, [&] { return TTags().LoadFromFile(U(link)); }), 7);
  EXPECT_EQ(BlindSave(journal, link), 7);
  EXPECT_TRUE(Slurp(link) == half);
  EXPECT_EQ(InChild(journal, false, [&] { return TTags().LoadFromFile(U(album + " (2020)/f.mp3")); }), 0);
  EXPECT_TRUE(Slurp(link) == fresh) << "the write-back was not finished";
  EXPECT_EQ(testsupport::FolderEntries(album + " (2020)"), std::vector<std::string>{"f.mp3"});
}

// A write-back killed half-way whose journal entry is gone, and the half-written file then made
// longer by another program (appended to): the file's mark proves the copy beside it, but the file
// cannot be as the write-back left it. It stays as it is; the load answers 7 once and keeps the new
// content as "f.unfinished-save.mp3"; later loads and saves go through.
TEST(WriteBackAttack, HalfWrittenFileChangedAfterItsEntryWasLost) {
  THalfWrittenSong song;
  ASSERT_TRUE(song.Make());
  testsupport::Run("rm -rf " + Quote(song.Journal) + "/*", nullptr, true);
  Bytes edited = song.Half;
  edited.insert(edited.end(), 5000, 0x55);
  testsupport::WriteFile(song.Path, edited);  // in place: the second name and the mark stay
  EXPECT_EQ(InChild(song.Journal, false, [&] { return TTags().LoadFromFile(U(song.Path)); }), 7);
  EXPECT_TRUE(Slurp(song.Path) == edited) << "another program's edit was written over";
  const std::string kept = song.Folder + "/f.unfinished-save.mp3";
  ASSERT_TRUE(testsupport::FileExistsOS(kept)) << "the save's new content is not kept";
  EXPECT_TRUE(Slurp(kept) == song.Fresh);
  EXPECT_EQ(testsupport::FolderEntries(song.Folder),
            (std::vector<std::string>{"f.mp3", "f.unfinished-save.mp3", "g.mp3"}));
  EXPECT_EQ(InChild(song.Journal, false, [&] { return TTags().LoadFromFile(U(song.Path)); }), 0);
  EXPECT_EQ(BlindSave(song.Journal, song.Path), 0);
}

// ext4 keeps birth times: a hard-linked song's save is killed, the volume comes back under another
// device number (a USB disk plugged in again), the song is deleted and another song gets its inode.
// That song is read as it is (7 once: the killed save's new content is kept beside it) and saved
// as usual; its saves are not refused for good.
TEST(WriteBackAttack, ReusedInodeAfterTheVolumeCameBackUnderAnotherDevice) {
  TempDir dir;
  const std::string journal = dir.File("journal");
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  const Bytes old = LongSong(), fresh = FreshSong(dir);
  TLoopVolume volume(dir, "ext4");
  if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
  const std::string folder = volume.Path() + "/music";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::string path = folder + "/f.mp3";
  testsupport::WriteFile(path, old);
  ASSERT_EQ(::link(path.c_str(), (folder + "/g.mp3").c_str()), 0);
  const ino_t inode = testsupport::InodeOf(path);
  ASSERT_EQ(SaveKilledInWriteBack(journal, false, path), 100 + SIGKILL);
  const dev_t was = testsupport::NodeIdOf(path)->Device;
  ASSERT_TRUE(volume.Renumber()) << volume.Why();
  ASSERT_NE(testsupport::NodeIdOf(path)->Device, was);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::unlink((folder + "/g.mp3").c_str()), 0);
  path = folder + "/other.mp3";
  testsupport::WriteFile(path, Slurp(testsupport::Fixture("killpoint/small.mp3")));
  if (testsupport::InodeOf(path) != inode) GTEST_SKIP() << "the new song did not get the freed inode";
  const Bytes other = Slurp(path);
  EXPECT_EQ(InChild(journal, false, [&] { return TTags().LoadFromFile(U(path)); }), 7);
  EXPECT_TRUE(Slurp(path) == other);
  EXPECT_TRUE(Slurp(folder + "/f.unfinished-save.mp3") == fresh) << "the killed save's new content is not kept";
  for (const char16_t* artist : {u"Next", u"Next again"}) {
    EXPECT_EQ(InChild(journal, false,
                      [&] {
                        TTags t;
                        if (t.LoadFromFile(U(path)) != 0) return 90;
                        t.SetTag(u"ARTIST", artist);
                        return t.SaveToFile(U(path));
                      }),
              0);
  }
  EXPECT_EQ(testsupport::FolderEntries(folder), (std::vector<std::string>{"f.unfinished-save.mp3", "other.mp3"}));
  EXPECT_TRUE(testsupport::FolderEntries(journal).empty()) << "an entry stayed in the journal";
}

// A copy of the volume (a disk image made before the save) is mounted beside it: a file system of
// the same identity under another device. The save of a hard-linked song on the volume is killed;
// the image's song is loaded (read as it is, nothing of the write-back taken from it), while the
// volume's song is still reached by the name the save had, or while it is out of reach (the card
// taken out: here its folder renamed, so that the name reaches nothing; the image's song lacks the
// mark the write-back gave the file it wrote, and its copy). Then the volume's song is loaded and
// the write-back finished.
TEST(WriteBackAttack, LoadOfTheSameSongOnACopyOfTheVolume) {
  for (const bool away : {false, true}) {
    SCOPED_TRACE(away ? "the volume's song out of reach" : "the volume's song beside it");
    TempDir dir;
    const std::string journal = dir.File("journal");
    ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
    const Bytes old = LongSong(), fresh = FreshSong(dir);
    TLoopVolume volume(dir, "ext4");
    if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
    ASSERT_EQ(::mkdir((volume.Path() + "/music").c_str(), 0755), 0);
    const std::string rel = "/music/f.mp3";
    testsupport::WriteFile(volume.Path() + rel, old);
    ASSERT_EQ(::link((volume.Path() + rel).c_str(), (volume.Path() + "/music/g.mp3").c_str()), 0);
    ASSERT_TRUE(volume.CloneBeside()) << volume.Why();
    const std::string path = volume.Path() + rel, image = volume.ClonePath() + rel;
    ASSERT_EQ(SaveKilledInWriteBack(journal, false, path), 100 + SIGKILL);
    const Bytes half = Slurp(path);
    ASSERT_TRUE(half != old && half != fresh) << "the file is not half-written";
    if (away) {
      ASSERT_EQ(::rename((volume.Path() + "/music").c_str(), (volume.Path() + "/away").c_str()), 0);
    }
    EXPECT_EQ(InChild(journal, false, [&] { return TTags().LoadFromFile(U(image)); }), 0);
    EXPECT_TRUE(Slurp(image) == old) << "the load wrote into the copy of the volume";
    if (away) {
      ASSERT_EQ(::rename((volume.Path() + "/away").c_str(), (volume.Path() + "/music").c_str()), 0);
    }
    EXPECT_EQ(InChild(journal, false, [&] { return TTags().LoadFromFile(U(path)); }), 0);
    EXPECT_TRUE(Slurp(path) == fresh) << "the write-back was not finished";
    EXPECT_EQ(testsupport::FolderEntries(volume.Path() + "/music"), (std::vector<std::string>{"f.mp3", "g.mp3"}));
  }
}

// A write-back killed at a step, then its journal lost: the entry removed (the journal cleaned by
// hand, or aged out by the system's clean-up of /var/tmp), or the next load looking in another
// /var/tmp (a service with a /var/tmp of its own). The file itself says a write-back was under way:
// a file it left whole (before its first byte, or once all of it was written) is read and saved as
// usual; a half-written one is never read as whole (7), its saves are refused and its copy stays.
// Some cases keep the song on a file system without extended attributes (ramfs here; FAT, exFAT,
// many network and FUSE file systems alike), where the file can carry no mark of its own, and some
// write back because the song's folder may not be written by its user (nobody).
class TBareVolume {
public:
  explicit TBareVolume(const TempDir& dir) : FMount(dir.File("bare")) {
    ::mkdir(FMount.c_str(), 0755);
    if (::geteuid() != 0) {
      FWhy = "mounting needs the superuser";
      return;
    }
    static const bool own =
        ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!own || ::mount("none", FMount.c_str(), "ramfs", 0, "mode=0755") != 0) {
      FWhy = std::string("cannot mount a ramfs here: ") + std::strerror(errno);
      return;
    }
    FMounted = true;
  }
  ~TBareVolume() {
    if (FMounted && ::umount(FMount.c_str()) != 0) ::umount2(FMount.c_str(), MNT_DETACH);
  }
  TBareVolume(const TBareVolume&) = delete;
  TBareVolume& operator=(const TBareVolume&) = delete;
  bool Mounted() const { return FMounted; }
  const std::string& Why() const { return FWhy; }
  const std::string& Path() const { return FMount; }

private:
  std::string FMount, FWhy;
  bool FMounted = false;
};

enum class TJournalLoss { Removed, OtherPlace };

struct TLostJournalCase {
  const char* Name;
  const char* KillAt;  // the write-back's step
  TJournalLoss Loss;
  bool Bare = false;                        // on a file system without extended attributes
  TLanding Landing = TLanding::HardLink;    // why the save writes back
  const char* Limit = nullptr;              // a known limit the case shows (listed, by design)
  bool NamedCopies = false;  // copies named from their creation, as where no unnamed file can be made
};

// Where the file system keeps no extended attributes the file carries no mark of a write-back, and
// a write-back's copy none either: once the journal entry is gone, nothing proves either.
constexpr const char* kHalfWrittenUnmarked =
    "limit: without extended attributes a half-written file whose journal entry is lost is not told from "
    "a whole one and loads as it is (the save's new content stays beside it under the copy's name)";
constexpr const char* kHalfWrittenUnmarkedCopyInJournal =
    "limit: without extended attributes a half-written file whose journal entry is lost is not told from "
    "a whole one and loads as it is (its new content was in the journal folder, lost with it)";
constexpr const char* kWriteBackCopyUnmarked =
    "limit: without extended attributes a write-back's copy whose journal entry is lost is not told from the "
    "only whole new content of a half-written file: it stays beside the song for the user";

void PrintTo(const TLostJournalCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackJournalLost : public ::testing::TestWithParam<TLostJournalCase> {};

TEST_P(WriteBackJournalLost, TheFileStillSaysItIsHalfWritten) {
  const TLostJournalCase& c = GetParam();
  const bool asNobody = c.Landing == TLanding::UnwritableFolder;
  if ((asNobody || c.Bare) && ::geteuid() != 0) GTEST_SKIP() << "needs the superuser";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string journal = dir.File("journal"), elsewhere = dir.File("elsewhere");
  for (const std::string& place : {journal, elsewhere}) {
    ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
    if (asNobody) {
      ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
    }
  }
  const Bytes old = LongSong(), fresh = FreshSong(dir);
  std::unique_ptr<TBareVolume> volume;
  std::string folder = dir.File("music");
  if (c.Bare) {
    volume = std::make_unique<TBareVolume>(dir);
    if (!volume->Mounted()) GTEST_SKIP() << volume->Why();
    folder = volume->Path() + "/music";
  }
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/f.mp3";
  testsupport::WriteFile(path, old);
  if (c.Bare) {
    ASSERT_EQ(::lsetxattr(path.c_str(), "user.probe", "1", 1, 0), -1) << "the file system keeps attributes";
  }
  if (asNobody) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  } else {
    ASSERT_EQ(::link(path.c_str(), (folder + "/g.mp3").c_str()), 0);
  }
  const std::string step = c.KillAt;
  ASSERT_EQ(InChild(journal, asNobody,
                    [&] {
                      rtl::TSafeFileReplace::FaultHook = [step](const char* s) {
                        if (step == s) ::kill(::getpid(), SIGKILL);
                      };
                      if (c.NamedCopies) rtl::TSafeFileReplace::UnnamedCopies = false;
                      return writebacksong::Save(path);
                    }),
            100 + SIGKILL);
  const Bytes left = Slurp(path);
  std::string next = journal;
  if (c.Loss == TJournalLoss::Removed) {
    testsupport::Run("rm -rf " + Quote(journal) + "/*", nullptr, true);
  } else {
    next = elsewhere;
  }
  const std::vector<std::string> names =
      asNobody ? std::vector<std::string>{"f.mp3"} : std::vector<std::string>{"f.mp3", "g.mp3"};
  const int loaded = InChild(next, asNobody, [&] { return TTags().LoadFromFile(U(path)); });
  if (left == old || left == fresh) {
    EXPECT_EQ(loaded, 0);
    EXPECT_TRUE(Slurp(path) == left);
    EXPECT_EQ(InChild(next, asNobody, [&] { return writebacksong::Save(path); }), 0);
    const std::vector<std::string> now = testsupport::FolderEntries(folder);
    if (c.Limit && now != names) {
      for (const std::string& name : now)
        EXPECT_TRUE(name == "f.mp3" || name == "g.mp3" || name.rfind("f.mp3.tmp.", 0) == 0) << name;
      GTEST_SKIP() << "known limit (" << c.Limit << ")";
    }
    EXPECT_EQ(now, names);
    if (c.Limit) FAIL() << "listed as a known limit (" << c.Limit << ") but holds now: take it out";
    return;
  }
  if (!c.Bare && !asNobody) {
    // The file's mark proves its copy beside it: the write-back is finished from it.
    EXPECT_EQ(loaded, 0) << "the write-back was not finished from its copy";
    EXPECT_TRUE(Slurp(path) == fresh) << "the write-back was not finished from its copy";
    EXPECT_EQ(testsupport::FolderEntries(folder), names);
    return;
  }
  const int saved = BlindSave(next, path, asNobody);
  bool kept = false;
  for (const std::string& name : testsupport::FolderEntries(folder))
    kept = kept || (name.rfind("f.mp3.tmp.", 0) == 0 && Slurp(folder + "/" + name) == fresh);
  if (c.Limit && (loaded != 7 || saved != 7)) {
    if (!asNobody) {
      EXPECT_TRUE(kept) << "the save's new content is gone";
    }
    GTEST_SKIP() << "known limit (" << c.Limit << ")";
  }
  EXPECT_EQ(loaded, 7) << "a half-written file was read as whole";
  EXPECT_EQ(saved, 7) << "a half-written file was saved over";
  EXPECT_TRUE(Slurp(path) == left) << "the half-written file was written over";
  if (!asNobody) {
    EXPECT_TRUE(kept) << "the save's new content is gone";  // else lost with the journal folder
  }
  if (c.Limit) FAIL() << "listed as a known limit (" << c.Limit << ") but holds now: take it out";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WriteBackJournalLost,
    ::testing::Values(
        TLostJournalCase{"HalfWrittenEntryRemoved", "writeback", TJournalLoss::Removed},
        TLostJournalCase{"HalfWrittenOtherPlace", "writeback", TJournalLoss::OtherPlace},
        TLostJournalCase{"BeforeItsFirstByteEntryRemoved", "extend", TJournalLoss::Removed},
        TLostJournalCase{"WrittenWholeEntryRemoved", "forget", TJournalLoss::Removed},
        TLostJournalCase{"WrittenWholeOtherPlace", "forget", TJournalLoss::OtherPlace},
        TLostJournalCase{"HalfWrittenEntryRemovedUnwritableFolder", "writeback", TJournalLoss::Removed, false,
                         TLanding::UnwritableFolder},
        TLostJournalCase{"HalfWrittenOtherPlaceUnwritableFolder", "writeback", TJournalLoss::OtherPlace, false,
                         TLanding::UnwritableFolder},
        TLostJournalCase{"WrittenWholeEntryRemovedUnwritableFolder", "forget", TJournalLoss::Removed, false,
                         TLanding::UnwritableFolder},
        TLostJournalCase{"HalfWrittenEntryRemovedNoAttributes", "writeback", TJournalLoss::Removed, true,
                         TLanding::HardLink, kHalfWrittenUnmarked},
        TLostJournalCase{"HalfWrittenOtherPlaceNoAttributes", "writeback", TJournalLoss::OtherPlace, true,
                         TLanding::HardLink, kHalfWrittenUnmarked},
        TLostJournalCase{"HalfWrittenEntryRemovedNoAttributesNamedCopies", "writeback", TJournalLoss::Removed, true,
                         TLanding::HardLink, kHalfWrittenUnmarked, true},
        TLostJournalCase{"HalfWrittenEntryRemovedNoAttributesUnwritableFolder", "writeback", TJournalLoss::Removed,
                         true, TLanding::UnwritableFolder, kHalfWrittenUnmarkedCopyInJournal},
        TLostJournalCase{"HalfWrittenOtherPlaceNoAttributesUnwritableFolder", "writeback", TJournalLoss::OtherPlace,
                         true, TLanding::UnwritableFolder, kHalfWrittenUnmarkedCopyInJournal},
        TLostJournalCase{"BeforeItsFirstByteEntryRemovedNoAttributes", "extend", TJournalLoss::Removed, true,
                         TLanding::HardLink, kWriteBackCopyUnmarked},
        TLostJournalCase{"WrittenWholeOtherPlaceNoAttributes", "forget", TJournalLoss::OtherPlace, true,
                         TLanding::HardLink, kWriteBackCopyUnmarked}),
    [](const auto& info) { return std::string(info.param.Name); });

// The ID3v2 format object's own load by name of a file a killed write-back left half-written: once
// when the write-back can be finished (it is, and the load reads the new content), once when its
// copy is gone (the load answers that it cannot open the file).
TEST(WriteBackAttack, FormatObjectLoadOfAHalfWrittenFile) {
  for (const bool copyGone : {false, true}) {
    SCOPED_TRACE(copyGone ? "the copy gone" : "the copy there");
    THalfWrittenSong song;
    ASSERT_TRUE(song.Make());
    const std::string &journal = song.Journal, &folder = song.Folder, &path = song.Path;
    const Bytes &fresh = song.Fresh, &half = song.Half;
    if (copyGone) {
      for (const std::string& name : testsupport::FolderEntries(folder))
        if (name.rfind("f.mp3.tmp.", 0) == 0) {
          ASSERT_EQ(::unlink((folder + "/" + name).c_str()), 0);
        }
    }
    const int answer = InChild(journal, false, [&] {
      tags::id3::TID3v2Tag tag;
      const int code = tag.LoadFromFile(U(path), false);
      return code != 0 || tag.GetUnicodeText(u"TIT2") == u"Ours" ? code : 91;
    });
    if (copyGone) {
      EXPECT_EQ(answer, tags::id3::ID3V2LIBRARY_ERROR_OPENING_FILE);
      EXPECT_TRUE(Slurp(path) == half);
    } else {
      EXPECT_EQ(answer, 0);
      EXPECT_TRUE(Slurp(path) == fresh);
    }
  }
}

// Another local user makes the folder where the journal lives (/var/tmp/ardune-writeback-<uid>) or
// where an earlier version kept its entries (/tmp/ardune-writeback-<uid>), which anyone may make,
// before the user's programs start, with an empty file in it named as the journal names one of the
// user's songs. The user's save of a new title into that song, which fits the tag's room and writes
// nothing back, goes through.
TEST(WriteBackAttack, AnotherUsersJournalFolderKeepsNoSaveInPlaceAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  for (const bool earlierPlace : {true, false}) {
    SCOPED_TRACE(earlierPlace ? "in /tmp (an earlier version's place)" : "in /var/tmp");
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string varTmp = dir.File("var-tmp"), tmp = dir.File("tmp"), home = dir.File("home");
    for (const std::string& place : {varTmp, tmp, home}) ASSERT_EQ(::mkdir(place.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(varTmp.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    const std::string path = dir.File("song.mp3");
    testsupport::WriteFile(path, Slurp(testsupport::Fixture("killpoint/small.mp3")));
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    // The other user (here the superuser) names the entry as the journal would.
    std::string entry;
    {
      const rtl::TJournalPlacesForTests places(varTmp, tmp, home);
      entry = rtl::WriteBackEntryOf(U(path));
    }
    entry = entry.substr(entry.rfind('/') + 1);
    if (earlierPlace) {
      // An earlier version named its entries "<device>-<inode>".
      struct stat st;
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      entry = std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
    }
    const std::string folder = (earlierPlace ? tmp : varTmp) + "/ardune-writeback-65534";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    testsupport::WriteFile(folder + "/" + entry, std::string());
    const int saved = InChild("", true, [&] {
      rtl::SetJournalPlacesForTests(varTmp, tmp, home);
      TTags t;
      if (t.LoadFromFile(U(path)) != 0) return 90;
      t.SetTag(u"TITLE", u"Short");
      return t.SaveToFile(U(path));
    });
    EXPECT_EQ(saved, 0) << "another user's file keeps the user's save from writing in place";
    TTags check;
    ASSERT_EQ(check.LoadFromFile(U(path)), 0);
    EXPECT_EQ(check.GetTag(u"TITLE"), u"Short");
    EXPECT_TRUE(testsupport::FileExistsOS(folder + "/" + entry)) << "the other user's file was touched";
  }
}

// ---------------------------------------------------------------------------------------------
// What a write-back into a hard-linked file reads, over the routes the cost table of the model's
// automatic saves does not take: format objects' own saves by name, the removal of one format,
// formats it has no case for.

enum class TCostRoute { Automatic, FormatObject, RemoveOne };

struct TCostCase {
  const char* Name;
  const char* Make;  // ffmpeg arguments
  const char* Extension;
  TCostRoute Route;
  tags::model::TTagType Type;
};

void PrintTo(const TCostCase& c, std::ostream* os) { *os << c.Name; }

int RunCostRoute(const TCostCase& c, const std::string& path) {
  const std::u16string big = U(std::string(60000, 'c'));
  if (c.Route == TCostRoute::RemoveOne) return tags::model::RemoveTagsFromFile(U(path), c.Type);
  TTags t;
  if (t.LoadFromFile(U(path)) != 0) return 90;
  if (c.Route == TCostRoute::Automatic) {
    t.SetTag(u"TITLE", u"New title");
    t.SetTag(u"COMMENT", big);
    return t.SaveToFile(U(path));
  }
  switch (c.Type) {
    case tags::model::ttFlac:
      t.FlacTag->SetTextFrameText(u"COMMENT", big);
      return t.FlacTag->SaveToFile(U(path));
    case tags::model::ttOpusVorbis:
      t.OggVorbisAndOpusTag->SetTextFrameText(u"COMMENT", big);
      return t.OggVorbisAndOpusTag->SaveToFile(U(path));
    case tags::model::ttMP4:
      t.MP4Tag->SetText(u"\u00a9cmt", big);
      return t.MP4Tag->SaveToFile(U(path));
    case tags::model::ttID3v2:
      t.ID3v2Tag->SetUnicodeText(u"TIT3", big);
      return t.ID3v2Tag->SaveToFile(U(path));
    case tags::model::ttWAV:
      t.WAVTag->SetTextFrameText(u"ICMT", big);
      return t.WAVTag->SaveToFile(U(path));
    default:
      return 91;
  }
}

class WriteBackAttackReads : public ::testing::TestWithParam<TCostCase> {};

TEST_P(WriteBackAttackReads, AtMostTwoAndAFifthTimesTheFile) {
  const TCostCase& c = GetParam();
  TempDir dir;
  const std::string journal = dir.File("journal");
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  const std::string path = dir.File(std::string("f") + c.Extension);
  std::string out;
  ASSERT_EQ(testsupport::MakeNoiseSong(path, "120", "-ar 48000 " + std::string(c.Make), out), 0) << out;
  ASSERT_EQ(::link(path.c_str(), dir.File("link").c_str()), 0);
  ASSERT_TRUE(testsupport::WaitUntilLastChangeIsPast(path));
  const int64_t size = int64_t(Slurp(path).size());
  ASSERT_GT(size, int64_t(2) << 20);
  const ino_t inode = testsupport::InodeOf(path);
  TTags loaded;  // a load that came before, as an editor's does
  const testsupport::TChildReads run = testsupport::ReadsOfRouteInChild(
      journal, [&]() -> int64_t { return RunCostRoute(c, path); },
      [&] { return c.Route != TCostRoute::RemoveOne && loaded.LoadFromFile(U(path)) != 0 ? 1 : 0; });
  ASSERT_EQ(run.Exit, 0);
  ASSERT_EQ(run.Answer, 0) << "the route failed";
  EXPECT_EQ(testsupport::InodeOf(path), inode) << "not written back";
  EXPECT_NE(int64_t(Slurp(path).size()), size) << "the file was not rebuilt";
  EXPECT_LE(run.Read * 100 / size, 220) << "read " << double(run.Read) / double(size) << " times the file";
}

const TCostCase kCostCases[] = {
    {"FlacObject", "-c:a flac", ".flac", TCostRoute::FormatObject, tags::model::ttFlac},
    {"OggObject", "-c:a libvorbis -q:a 10", ".ogg", TCostRoute::FormatObject, tags::model::ttOpusVorbis},
    {"OpusAutomatic", "-c:a libopus -b:a 320k", ".opus", TCostRoute::Automatic, tags::model::ttAutomatic},
    {"OpusObject", "-c:a libopus -b:a 320k", ".opus", TCostRoute::FormatObject, tags::model::ttOpusVorbis},
    {"M4aMdatFirstAutomatic", "-c:a aac -b:a 320k", ".m4a", TCostRoute::Automatic, tags::model::ttAutomatic},
    {"M4aMdatFirstObject", "-c:a aac -b:a 320k", ".m4a", TCostRoute::FormatObject, tags::model::ttMP4},
    {"M4aMoovFirstObject", "-c:a aac -b:a 320k -movflags +faststart", ".m4a", TCostRoute::FormatObject, tags::model::ttMP4},
    {"Mp3ID3v2Object", "-c:a libmp3lame -b:a 320k -id3v2_version 3", ".mp3", TCostRoute::FormatObject, tags::model::ttID3v2},
    {"WavObject", "-c:a pcm_s16le", ".wav", TCostRoute::FormatObject, tags::model::ttWAV},
    {"WmaAutomatic", "-c:a wmav2 -b:a 320k", ".wma", TCostRoute::Automatic, tags::model::ttAutomatic},
    {"WavPackAutomatic", "-c:a wavpack", ".wv", TCostRoute::Automatic, tags::model::ttAutomatic},
    {"FlacRemovedAlone", "-c:a flac", ".flac", TCostRoute::RemoveOne, tags::model::ttFlac},
    {"OggRemovedAlone", "-c:a libvorbis -q:a 10", ".ogg", TCostRoute::RemoveOne, tags::model::ttOpusVorbis},
    {"M4aRemovedAlone", "-c:a aac -b:a 320k -movflags +faststart", ".m4a", TCostRoute::RemoveOne, tags::model::ttMP4},
    {"Mp3ID3v2RemovedAlone", "-c:a libmp3lame -b:a 320k -id3v2_version 3", ".mp3", TCostRoute::RemoveOne, tags::model::ttID3v2},
};

INSTANTIATE_TEST_SUITE_P(Routes, WriteBackAttackReads, ::testing::ValuesIn(kCostCases),
                         [](const auto& info) { return std::string(info.param.Name); });


// The same file system without attributes, where copies are named from their creation (as on FAT,
// which makes no unnamed file): a save that outgrows the tag's room copies the song and renames the
// copy over it. Killed right before each step, the named copy can carry no mark; the next load reads
// the old song or the new one, and the next save leaves the folder with the song alone.
struct TBareKillCase {
  const char* Name;
  const char* KillAt;
};

void PrintTo(const TBareKillCase& c, std::ostream* os) { *os << c.Name; }

class BareCopyKilled : public ::testing::TestWithParam<TBareKillCase> {};

TEST_P(BareCopyKilled, TheNextSaveLeavesTheSongAlone) {
  const TBareKillCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string journal = dir.File("journal");
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  ASSERT_EQ(::chown(journal.c_str(), 65534, 65534), 0);
  const Bytes old = LongSong();
  TBareVolume volume(dir);
  if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
  const std::string folder = volume.Path() + "/music";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/f.mp3";
  testsupport::WriteFile(path, old);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  const std::string step = c.KillAt;
  ASSERT_EQ(InChild(journal, true,
                    [&] {
                      rtl::TSafeFileReplace::UnnamedCopies = false;
                      rtl::TSafeFileReplace::FaultHook = [step](const char* s) {
                        if (step == s) ::kill(::getpid(), SIGKILL);
                      };
                      return writebacksong::Save(path);
                    }),
            100 + SIGKILL);
  EXPECT_EQ(InChild(journal, true,
                    [&] {
                      TTags t;
                      const int code = t.LoadFromFile(U(path));
                      if (code != 0) return code;
                      return t.GetTag(u"TITLE") == u"Ours" || Slurp(path) == old ? 0 : 91;
                    }),
            0);
  EXPECT_EQ(InChild(journal, true, [&] {
              rtl::TSafeFileReplace::UnnamedCopies = false;
              return writebacksong::Save(path);
            }),
            0);
  EXPECT_EQ(testsupport::FolderEntries(folder), std::vector<std::string>{"f.mp3"}) << "a copy was left behind";
  EXPECT_TRUE(testsupport::FolderEntries(journal).empty()) << "an entry stayed in the journal";
}

INSTANTIATE_TEST_SUITE_P(Steps, BareCopyKilled,
                         ::testing::Values(TBareKillCase{"BeforeSync", "sync"},
                                           TBareKillCase{"BeforeRename", "rename"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace writebackattack

namespace writebackattack {

// Makes the journal folder `journal`, the user's (nobody's where `asNobody`).
::testing::AssertionResult MakeJournal(const std::string& journal, bool asNobody) {
  if (::mkdir(journal.c_str(), 0700) != 0 || (asNobody && ::chown(journal.c_str(), 65534, 65534) != 0))
    return ::testing::AssertionFailure() << "cannot make the journal folder";
  return ::testing::AssertionSuccess();
}

// Puts `song` at `path` (in a folder already made) so that its save writes back: with a second name
// "g.mp3" beside it, or (UnwritableFolder) as nobody's in a folder nobody may not write, whose
// write-back keeps its copy in the journal folder. `names` gets the folder's names.
::testing::AssertionResult PlaceSong(const std::string& path, const Bytes& song, TLanding landing,
                                     std::vector<std::string>& names) {
  const std::string folder = path.substr(0, path.rfind('/'));
  testsupport::WriteFile(path, song);
  names = {"f.mp3"};
  if (landing == TLanding::UnwritableFolder) {
    if (::chown(path.c_str(), 65534, 65534) != 0 || ::chown(folder.c_str(), 65534, 65534) != 0 ||
        ::chmod(folder.c_str(), 0555) != 0)
      return ::testing::AssertionFailure() << "cannot give the song to nobody";
    return ::testing::AssertionSuccess();
  }
  if (::link(path.c_str(), (folder + "/g.mp3").c_str()) != 0) return ::testing::AssertionFailure() << "no link";
  names.push_back("g.mp3");
  return ::testing::AssertionSuccess();
}

// The files left below `folder` (a journal folder), one a line.
std::string FilesLeftIn(const std::string& folder) {
  std::string left;
  testsupport::Run("find " + Quote(folder) + " -mindepth 1 -type f", &left, true);
  return left;
}

// A copy of the volume made after the kill (a disk image taken of a half-written card: the song, its
// mark and the save's copy beside it, byte for byte), mounted while the volume itself is away (its
// folder renamed, so that the name the save had reaches nothing there) or beside it, read-write or
// read-only.
// The image's song is loaded; then the volume is back and its song is loaded. The journal entry was
// written for the volume's song: the volume's song is finished then, or else kept whole with its new
// content beside it as "f.unfinished-save.mp3". The image's song is finished from the copy the image
// holds beside it; in a folder its user may not write the only copy is in the journal folder, which
// is the volume's: the image's song then stays as it is and answers 7.
struct TCloneCase {
  const char* Name;
  bool ReadOnly;
  bool VolumeAway;  // the volume's folder renamed while the image's song is loaded
  TLanding Landing = TLanding::HardLink;  // a folder its user may not write keeps the copy in the journal
};

void PrintTo(const TCloneCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackCloneAfterTheKill : public ::testing::TestWithParam<TCloneCase> {};

TEST_P(WriteBackCloneAfterTheKill, TheVolumesSongIsFinishedOrItsNewContentKept) {
  const TCloneCase& c = GetParam();
  const bool asNobody = c.Landing == TLanding::UnwritableFolder;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string journal = dir.File("journal");
  ASSERT_TRUE(MakeJournal(journal, asNobody));
  const Bytes old = LongSong(), fresh = FreshSong(dir);
  TLoopVolume volume(dir, "ext4");
  if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
  ASSERT_EQ(::mkdir((volume.Path() + "/music").c_str(), 0755), 0);
  const std::string rel = "/music/f.mp3";
  const std::string path = volume.Path() + rel;
  std::vector<std::string> placed;
  ASSERT_TRUE(PlaceSong(path, old, c.Landing, placed));
  ASSERT_EQ(SaveKilledInWriteBack(journal, asNobody, path), 100 + SIGKILL);
  const Bytes half = Slurp(path);
  ASSERT_TRUE(half != old && half != fresh) << "the file is not half-written";
  const dev_t volumeDevice = testsupport::NodeIdOf(path)->Device;
  ASSERT_TRUE(volume.CloneBeside()) << volume.Why();
  // The volume is attached again for the clone, on another loop device when one was taken meanwhile.
  if (testsupport::NodeIdOf(path)->Device != volumeDevice) std::printf("(the volume got another loop device)\n");
  const std::string image = volume.ClonePath() + rel;
  if (c.ReadOnly) {
    ASSERT_EQ(testsupport::Run("mount -o remount,ro " + Quote(volume.ClonePath()), nullptr, true), 0);
  }
  if (c.VolumeAway) {
    ASSERT_EQ(::rename((volume.Path() + "/music").c_str(), (volume.Path() + "/away").c_str()), 0);
  }
  const int imageLoaded = InChild(journal, asNobody, [&] { return TTags().LoadFromFile(U(image)); });
  const Bytes imageSong = Slurp(image);
  if (asNobody) {
    EXPECT_EQ(imageLoaded, 7) << "the image's song, whose copy is the volume's, was not refused";
    EXPECT_TRUE(imageSong == half) << "the image's song was written";
  } else if (!c.ReadOnly) {
    EXPECT_EQ(imageLoaded, 0);
    EXPECT_TRUE(imageSong == fresh) << "the image's song was not finished from the copy beside it";
  }
  if (c.VolumeAway) {
    ASSERT_EQ(::rename((volume.Path() + "/away").c_str(), (volume.Path() + "/music").c_str()), 0);
  }
  const int loaded = InChild(journal, asNobody, [&] { return TTags().LoadFromFile(U(path)); });
  const Bytes now = Slurp(path);
  const std::string kept = volume.Path() + "/music/f.unfinished-save.mp3";
  const bool finished = loaded == 0 && now == fresh;
  const bool keptWhole = !asNobody && now == half && testsupport::FileExistsOS(kept) && Slurp(kept) == fresh;
  EXPECT_TRUE(finished || keptWhole) << "the image's load (" << imageLoaded << ") took the volume's entry: the "
                                     << "volume's song loads " << loaded << ", "
                                     << (now == half ? "still half-written" : "changed")
                                     << ", and its new content is not kept as f.unfinished-save.mp3";
  std::string names;
  for (const std::string& name : testsupport::FolderEntries(volume.Path() + "/music")) names += name + " ";
  EXPECT_EQ(names, asNobody ? "f.mp3 " : finished ? "f.mp3 g.mp3 " : "f.mp3 f.unfinished-save.mp3 g.mp3 ");
}

INSTANTIATE_TEST_SUITE_P(Mounts, WriteBackCloneAfterTheKill,
                         ::testing::Values(TCloneCase{"ReadWriteVolumeAway", false, true},
                                           TCloneCase{"ReadOnlyVolumeAway", true, true},
                                           TCloneCase{"ReadWriteVolumeBeside", false, false},
                                           TCloneCase{"ReadOnlyVolumeBeside", true, false},
                                           TCloneCase{"ReadWriteVolumeAwayUnwritableFolder", false, true,
                                                      TLanding::UnwritableFolder},
                                           TCloneCase{"ReadWriteVolumeBesideUnwritableFolder", false, false,
                                                      TLanding::UnwritableFolder}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace writebackattack

namespace writebackattack {

// Another volume made with the same file system identity (two cards formatted from one image, or
// given the same UUID), holding a song at the same place and inode as the volume's, is loaded while
// the volume whose write-back was killed is away (its folder renamed). Its song is read as it is,
// and the volume's song, back in reach, is finished by its next load.
struct TTwinCase {
  const char* Name;
  bool SameSong;  // the twin's song holds the very bytes the volume's song had before the save
};

void PrintTo(const TTwinCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackTwinVolume : public ::testing::TestWithParam<TTwinCase> {};

TEST_P(WriteBackTwinVolume, SettlesNothingOfTheVolumesEntry) {
  const TTwinCase& c = GetParam();
  TempDir dir, twinDir;
  const std::string journal = dir.File("journal");
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  const Bytes old = LongSong(), fresh = FreshSong(dir);
  const std::string uuid = "-U 6f1c2a4e-2b7d-4c1e-9a55-0d3e8b7f1a20";
  TLoopVolume volume(dir, "ext4", uuid), twin(twinDir, "ext4", uuid);
  if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
  if (!twin.Mounted()) GTEST_SKIP() << twin.Why();
  const Bytes other = c.SameSong ? old : Slurp(testsupport::Fixture("killpoint/small.mp3"));
  for (const TLoopVolume* v : {&volume, &twin}) {
    ASSERT_EQ(::mkdir((v->Path() + "/music").c_str(), 0755), 0);
    testsupport::WriteFile(v->Path() + "/music/f.mp3", v == &volume ? old : other);
    ASSERT_EQ(::link((v->Path() + "/music/f.mp3").c_str(), (v->Path() + "/music/g.mp3").c_str()), 0);
  }
  const std::string path = volume.Path() + "/music/f.mp3", twinPath = twin.Path() + "/music/f.mp3";
  ASSERT_EQ(testsupport::InodeOf(path), testsupport::InodeOf(twinPath)) << "the twin's song has another inode";
  ASSERT_EQ(SaveKilledInWriteBack(journal, false, path), 100 + SIGKILL);
  const Bytes half = Slurp(path);
  ASSERT_TRUE(half != old && half != fresh) << "the file is not half-written";
  ASSERT_EQ(::rename((volume.Path() + "/music").c_str(), (volume.Path() + "/away").c_str()), 0);
  EXPECT_EQ(InChild(journal, false, [&] { return TTags().LoadFromFile(U(twinPath)); }), 0);
  EXPECT_TRUE(Slurp(twinPath) == other) << "the load wrote into the twin's song";
  EXPECT_EQ(testsupport::FolderEntries(twin.Path() + "/music"), (std::vector<std::string>{"f.mp3", "g.mp3"}));
  ASSERT_EQ(::rename((volume.Path() + "/away").c_str(), (volume.Path() + "/music").c_str()), 0);
  EXPECT_EQ(InChild(journal, false, [&] { return TTags().LoadFromFile(U(path)); }), 0);
  EXPECT_TRUE(Slurp(path) == fresh) << "the write-back was not finished";
  EXPECT_EQ(testsupport::FolderEntries(volume.Path() + "/music"), (std::vector<std::string>{"f.mp3", "g.mp3"}));
}

INSTANTIATE_TEST_SUITE_P(Songs, WriteBackTwinVolume,
                         ::testing::Values(TTwinCase{"AnotherSong", false}, TTwinCase{"TheSameSong", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace writebackattack

namespace writebackattack {

// A volume nearly full (a tmpfs of 8 MiB with a filler file) when a hard-linked song's save writes
// back: with no room for the save's copy, room for the copy alone, or room for the copy and part of
// the song's growth. The save answers 0 with the new content, or fails with the song as it was; its
// copy and journal entry go either way, and the next load reads the song.
struct TFullCase {
  const char* Name;
  long Room;  // bytes left free before the save, past the song's new size (negative: short of it)
};

void PrintTo(const TFullCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackFullVolume : public ::testing::TestWithParam<TFullCase> {};

TEST_P(WriteBackFullVolume, TheSongIsOldOrNewAndNothingIsLeft) {
  const TFullCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs the superuser";
  TempDir dir;
  const std::string journal = dir.File("journal");
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  const Bytes old = LongSong(), fresh = FreshSong(dir);
  const std::string mount = dir.File("small");
  ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
  static const bool own =
      ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  ASSERT_TRUE(own);
  ASSERT_EQ(::mount("none", mount.c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
  struct TUnmount {
    std::string Path;
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{mount};
  const std::string folder = mount + "/music", path = folder + "/f.mp3";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  testsupport::WriteFile(path, old);
  ASSERT_EQ(::link(path.c_str(), (folder + "/g.mp3").c_str()), 0);
  struct statvfs vs{};
  ASSERT_EQ(::statvfs(mount.c_str(), &vs), 0);
  const long freeBytes = long(vs.f_bavail * vs.f_frsize);
  const long filler = freeBytes - long(fresh.size()) - c.Room;
  ASSERT_GT(filler, 0);
  ASSERT_EQ(testsupport::Run("fallocate -l " + std::to_string(filler) + " " + Quote(mount + "/filler"), nullptr, true), 0);
  const int saved = InChild(journal, false, [&] { return Save(path); });
  const Bytes now = Slurp(path);
  if (saved == 0) {
    EXPECT_TRUE(now == fresh) << "answered 0, but the song holds other bytes than the save's";
  } else {
    EXPECT_TRUE(now == old) << "answered " << saved << ", but the song changed";
  }
  EXPECT_EQ(testsupport::FolderEntries(folder), (std::vector<std::string>{"f.mp3", "g.mp3"}));
  EXPECT_EQ(testsupport::FolderEntries(journal + "/ardune-writeback-0"), std::vector<std::string>{});
  EXPECT_EQ(InChild(journal, false, [&] { return TTags().LoadFromFile(U(path)); }), 0);
  EXPECT_TRUE(Slurp(path) == now) << "the next load changed the song";
}

INSTANTIATE_TEST_SUITE_P(Rooms, WriteBackFullVolume,
                         ::testing::Values(TFullCase{"NoRoomForTheCopy", -1200000},
                                           TFullCase{"RoomForTheCopyOnly", -200000},
                                           TFullCase{"RoomForPartOfTheGrowth", 0 - 2000},
                                           TFullCase{"RoomEnough", 400000}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace writebackattack

namespace writebackattack {

// A write-back killed half-way, its journal entry then lost (the journal cleaned), and the
// half-written file then edited in place by another program without changing its size: a tag editor
// retitling it inside the tag's room, or a byte-patcher over its head. The file's mark still tells of
// the write-back, but its head is neither the copy's (which the write-back had written there) nor,
// the whole file, the original: the file cannot be as the write-back left it. The edit stays; the
// load answers 7 once and keeps the save's new content as "f.unfinished-save.mp3".
enum class TSameSizeEdit { RetitledByMutagen, HeadBytesPatched };

struct TSameSizeEditCase {
  const char* Name;
  TSameSizeEdit Edit;
};

void PrintTo(const TSameSizeEditCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackSameSizeEditAfterEntryLost : public ::testing::TestWithParam<TSameSizeEditCase> {};

TEST_P(WriteBackSameSizeEditAfterEntryLost, TheEditStaysAndTheNewContentIsKept) {
  const TSameSizeEditCase& c = GetParam();
  THalfWrittenSong song;
  ASSERT_TRUE(song.Make());
  testsupport::Run("rm -rf " + Quote(song.Journal) + "/*", nullptr, true);
  if (c.Edit == TSameSizeEdit::RetitledByMutagen) {
    ASSERT_EQ(MutagenRetitle(song.Path), "");
  } else {
    const int fd = ::open(song.Path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string patch = "Patched by hand";
    ASSERT_EQ(::pwrite(fd, patch.data(), patch.size(), 2000), ssize_t(patch.size()));
    ::close(fd);
  }
  const Bytes edited = Slurp(song.Path);
  ASSERT_EQ(edited.size(), song.Half.size()) << "the edit changed the file's size";
  ASSERT_TRUE(edited != song.Half) << "the edit changed nothing";
  ASSERT_TRUE(!std::equal(edited.begin(), edited.begin() + 4096, song.Fresh.begin()))
      << "the file's head is still the copy's";
  EXPECT_EQ(InChild(song.Journal, false, [&] { return TTags().LoadFromFile(U(song.Path)); }), 7);
  EXPECT_TRUE(Slurp(song.Path) == edited) << "another program's edit was written over";
  const std::string kept = song.Folder + "/f.unfinished-save.mp3";
  EXPECT_TRUE(testsupport::FileExistsOS(kept) && Slurp(kept) == song.Fresh) << "the save's new content is not kept";
}

INSTANTIATE_TEST_SUITE_P(Edits, WriteBackSameSizeEditAfterEntryLost,
                         ::testing::Values(TSameSizeEditCase{"RetitledByMutagen", TSameSizeEdit::RetitledByMutagen},
                                           TSameSizeEditCase{"HeadBytesPatched", TSameSizeEdit::HeadBytesPatched}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The load that settles a killed write-back is killed itself while it writes the copy's content into
// the file (before its first byte, or once the first block reached the file), once or twice over,
// with the journal entry there or lost (the file's mark leading the settling). The next load finishes
// the write-back, and no copy or entry is left.
struct TSettleKillCase {
  const char* Name;
  bool EntryLost;
  std::vector<const char*> KillAt;  // the settling's steps, one killed load each
};

void PrintTo(const TSettleKillCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackSettleKilled : public ::testing::TestWithParam<TSettleKillCase> {};

TEST_P(WriteBackSettleKilled, TheNextLoadFinishesIt) {
  const TSettleKillCase& c = GetParam();
  THalfWrittenSong song;
  ASSERT_TRUE(song.Make());
  if (c.EntryLost) testsupport::Run("rm -rf " + Quote(song.Journal) + "/*", nullptr, true);
  for (const char* at : c.KillAt) {
    const std::string step = at;
    EXPECT_EQ(InChild(song.Journal, false,
                      [&] {
                        rtl::TSafeFileReplace::FaultHook = [step](const char* s) {
                          if (step == s) ::kill(::getpid(), SIGKILL);
                        };
                        return TTags().LoadFromFile(U(song.Path));
                      }),
              100 + SIGKILL)
        << "the settling did not reach " << step;
  }
  EXPECT_EQ(InChild(song.Journal, false, [&] { return TTags().LoadFromFile(U(song.Path)); }), 0);
  EXPECT_TRUE(Slurp(song.Path) == song.Fresh) << "the write-back was not finished";
  EXPECT_EQ(testsupport::FolderEntries(song.Folder), (std::vector<std::string>{"f.mp3", "g.mp3"}));
  EXPECT_EQ(FilesLeftIn(song.Journal), "") << "left in the journal folder";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WriteBackSettleKilled,
    ::testing::Values(TSettleKillCase{"EntryBeforeItsFirstByte", false, {"extend"}},
                      TSettleKillCase{"EntryHalfWritten", false, {"writeback"}},
                      TSettleKillCase{"EntryHalfWrittenTwice", false, {"writeback", "writeback"}},
                      TSettleKillCase{"EntryBeforeThenHalfWritten", false, {"extend", "writeback"}},
                      TSettleKillCase{"MarkBeforeItsFirstByte", true, {"extend"}},
                      TSettleKillCase{"MarkHalfWritten", true, {"writeback"}},
                      TSettleKillCase{"MarkHalfWrittenTwice", true, {"writeback", "writeback"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Two processes load the half-written song at once (a player and a tag editor started together):
// one settles, the other waits for it; both read the new content, and nothing is left.
TEST(WriteBackAttack, TwoLoadsOfAHalfWrittenSongAtOnce) {
  THalfWrittenSong song;
  ASSERT_TRUE(song.Make());
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> loaders;
  std::fflush(nullptr);
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char b;
      if (::read(go[0], &b, 1) != 0) ::_exit(92);
      rtl::SetJournalPlacesForTests(song.Journal, song.Journal + "/tmp", song.Journal);
      TTags t;
      const int code = t.LoadFromFile(U(song.Path));
      ::_exit(code != 0 ? code : t.GetTag(u"TITLE") == u"Ours" ? 0 : 91);
    }
    loaders.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // both start now
  for (const pid_t pid : loaders) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a load answered " << status;
  }
  EXPECT_TRUE(Slurp(song.Path) == song.Fresh) << "the write-back was not finished";
  EXPECT_EQ(testsupport::FolderEntries(song.Folder), (std::vector<std::string>{"f.mp3", "g.mp3"}));
}

// Fifty saves of a hard-linked song, each killed at another of its steps and each followed by a
// load: every load reads the song old or new, and nothing piles up beside it or in the journal.
TEST(WriteBackAttack, FiftyKilledSavesLeaveNothingBehind) {
  TempDir dir;
  const std::string journal = dir.File("journal"), folder = dir.File("music"), path = folder + "/f.mp3";
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const Bytes old = LongSong(), fresh = FreshSong(dir);
  testsupport::WriteFile(path, old);
  ASSERT_EQ(::link(path.c_str(), (folder + "/g.mp3").c_str()), 0);
  const char* const steps[] = {"create", "journal", "entry", "mark", "entry rename", "extend", "writeback", "forget"};
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testsupport::WriteFile(path, old);  // in place: the second name stays
    const std::string step = steps[round % (sizeof steps / sizeof *steps)];
    const int saved = InChild(journal, false, [&] {
      rtl::TSafeFileReplace::FaultHook = [step](const char* s) {
        if (step == s) ::kill(::getpid(), SIGKILL);
      };
      return Save(path);
    });
    ASSERT_TRUE(saved == 0 || saved == 100 + SIGKILL) << "the save answered " << saved << " (killed at " << step << ")";
    ASSERT_EQ(InChild(journal, false, [&] { return TTags().LoadFromFile(U(path)); }), 0) << "killed at " << step;
    const Bytes now = Slurp(path);
    ASSERT_TRUE(now == old || now == fresh) << "killed at " << step << ": the song is neither old nor new";
  }
  EXPECT_EQ(testsupport::FolderEntries(folder), (std::vector<std::string>{"f.mp3", "g.mp3"}));
  std::string left;
  testsupport::Run("find " + Quote(journal) + " -mindepth 1", &left, true);
  EXPECT_EQ(left, "") << "left in the journal folder";
}

}  // namespace writebackattack

namespace writebackattack {

// The superuser's save of a user's hard-linked song (a tagger run through sudo, a system service
// over a shared library) is killed half-way through its write-back. The song's owner loads it next
// (their player): the superuser's journal is not theirs to read, and the copy beside the song is the
// superuser's. The user's load must not read the half-written song as whole; the next load by the
// one who saved finishes it, and nothing is left beside the song.
TEST(WriteBackAttack, SaveBySuperuserThenLoadByTheSongsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string journal = dir.File("journal"), folder = dir.File("music"), path = folder + "/f.mp3";
  ASSERT_EQ(::mkdir(journal.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(journal.c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const Bytes old = LongSong(), fresh = FreshSong(dir);
  testsupport::WriteFile(path, old);
  ASSERT_EQ(::link(path.c_str(), (folder + "/g.mp3").c_str()), 0);
  for (const std::string& p : {folder, path}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  ASSERT_EQ(SaveKilledInWriteBack(journal, false, path), 100 + SIGKILL);
  const Bytes half = Slurp(path);
  ASSERT_TRUE(half != old && half != fresh) << "the file is not half-written";
  const int userLoad = InChild(journal, true, [&] {
    TTags t;
    const int code = t.LoadFromFile(U(path));
    return code != 0 ? code : Slurp(path) == fresh ? 0 : 91;
  });
  EXPECT_TRUE(userLoad == 0 || userLoad == 7) << "the owner's load answered " << userLoad
                                              << (userLoad == 91 ? " (read the half-written song as whole)" : "");
  EXPECT_EQ(InChild(journal, false, [&] { return TTags().LoadFromFile(U(path)); }), 0);
  EXPECT_TRUE(Slurp(path) == fresh) << "the write-back was not finished";
  EXPECT_EQ(testsupport::FolderEntries(folder), (std::vector<std::string>{"f.mp3", "g.mp3"}));
}

}  // namespace writebackattack

namespace writebackattack {

// A removal of the ID3v2 tag from a hard-linked song (the file gets shorter: its new content is
// written back over its start, then it is cut) killed once its whole new content reached the file,
// before the cut. Then the copy beside it goes (a clean-up of "*.tmp.*" files, another user of a
// shared folder). The journal entry proves every block of the new content, and the file holds all
// of it: the next load only has to cut the file. It finishes the removal, and nothing is left.
TEST(WriteBackAttack, ShrinkingWriteBackWrittenWholeFinishesWithoutItsCopy) {
  for (const bool copyGone : {false, true}) {
    SCOPED_TRACE(copyGone ? "the copy gone" : "the copy there");
    TempDir dir;
    const std::string journal = dir.File("journal"), folder = dir.File("music"), path = folder + "/f.mp3";
    ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const Bytes old = Slurp(testsupport::Fixture("killpoint/small.mp3"));
    Bytes removed;
    {
      const std::string done = dir.File("done.mp3");
      testsupport::WriteFile(done, old);
      ASSERT_EQ(::link(done.c_str(), dir.File("done-link.mp3").c_str()), 0);
      ASSERT_EQ(InChild(journal, false, [&] { return tags::model::RemoveTagsFromFile(U(done), tags::model::ttID3v2); }),
                0);
      removed = Slurp(done);
      ASSERT_LT(removed.size(), old.size());
    }
    testsupport::WriteFile(path, old);
    ASSERT_EQ(::link(path.c_str(), (folder + "/g.mp3").c_str()), 0);
    ASSERT_EQ(InChild(journal, false,
                      [&] {
                        rtl::TSafeFileReplace::FaultHook = [](const char* step) {
                          if (std::string(step) == "writeback") ::kill(::getpid(), SIGKILL);
                        };
                        return tags::model::RemoveTagsFromFile(U(path), tags::model::ttID3v2);
                      }),
              100 + SIGKILL);
    const Bytes half = Slurp(path);
    ASSERT_EQ(half.size(), old.size()) << "the file was cut already";
    ASSERT_TRUE(std::equal(removed.begin(), removed.end(), half.begin())) << "the new content is not all in the file";
    if (copyGone) {
      for (const std::string& name : testsupport::FolderEntries(folder))
        if (name.rfind("f.mp3.tmp.", 0) == 0) {
          ASSERT_EQ(::unlink((folder + "/" + name).c_str()), 0);
        }
    }
    EXPECT_EQ(InChild(journal, false, [&] { return TTags().LoadFromFile(U(path)); }), 0);
    EXPECT_TRUE(Slurp(path) == removed) << "the removal was not finished";
    EXPECT_EQ(testsupport::FolderEntries(folder), (std::vector<std::string>{"f.mp3", "g.mp3"}));
  }
}

}  // namespace writebackattack

namespace writebackattack {

// The card with a half-written song is taken out and a disk image of it (made before the save, or
// after the kill) is put in its place: the same mount point, on the loop device the card freed, so
// that the image's song has the name, the device, the file system identity and the inode the save
// had; only its medium (the image file) differs. The image's song is loaded: read as it is (made
// before the save), finished from the copy the image holds beside it, or refused when its only copy
// is the card's, in the journal folder. Then the card comes back in its place and its song's next
// load finishes the write-back, leaving nothing beside it.
struct TSwapCase {
  const char* Name;
  bool TakenAfterTheKill;
  TLanding Landing = TLanding::HardLink;  // why the save writes back (a folder its user may not
                                          // write keeps the copy in the journal folder)
  bool CardElsewhere = false;  // the card comes back through another loop device (another port)
};

void PrintTo(const TSwapCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackImageInTheVolumesPlace : public ::testing::TestWithParam<TSwapCase> {};

TEST_P(WriteBackImageInTheVolumesPlace, TheVolumesSongIsFinishedWhenItIsBack) {
  const TSwapCase& c = GetParam();
  const bool asNobody = c.Landing == TLanding::UnwritableFolder;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string journal = dir.File("journal");
  ASSERT_TRUE(MakeJournal(journal, asNobody));
  const Bytes old = LongSong(), fresh = FreshSong(dir);
  TLoopVolume volume(dir, "ext4");
  if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
  const std::string card = dir.File("ext4.img"), image = dir.File("image.img");
  const std::string folder = volume.Path() + "/music", path = folder + "/f.mp3";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::vector<std::string> names;
  ASSERT_TRUE(PlaceSong(path, old, c.Landing, names));
  auto put = [&](const std::string& img) {
    return testsupport::Run("umount " + Quote(volume.Path()) + " && mount -o loop " + Quote(img) + " " +
                                Quote(volume.Path()),
                            nullptr, true) == 0;
  };
  auto snapshot = [&] {  // the card unmounted meanwhile, as an image is made of a card taken out
    return testsupport::Run("umount " + Quote(volume.Path()) + " && cp --sparse=always " + Quote(card) + " " +
                                Quote(image) + " && mount -o loop " + Quote(card) + " " + Quote(volume.Path()),
                            nullptr, true) == 0;
  };
  if (!c.TakenAfterTheKill) {
    ASSERT_TRUE(snapshot());
  }
  ASSERT_EQ(SaveKilledInWriteBack(journal, asNobody, path), 100 + SIGKILL);
  const Bytes half = Slurp(path);
  ASSERT_TRUE(half != old && half != fresh) << "the file is not half-written";
  const dev_t cardDevice = testsupport::NodeIdOf(path)->Device;
  if (c.TakenAfterTheKill) {
    ASSERT_TRUE(snapshot());
  }
  ASSERT_TRUE(put(image)) << "cannot put the image in the card's place";
  const dev_t imageDevice = testsupport::NodeIdOf(path)->Device;
  if (imageDevice != cardDevice) std::printf("(the image got another loop device)\n");
  const int imageLoaded = InChild(journal, asNobody, [&] { return TTags().LoadFromFile(U(path)); });
  const Bytes imageSong = Slurp(path);
  if (c.TakenAfterTheKill && asNobody) {
    // Its only copy is the card's, in the journal folder.
    EXPECT_EQ(imageLoaded, 7) << "the image's half-written song, without a copy of its own, was not refused";
  } else if (c.TakenAfterTheKill) {
    EXPECT_EQ(imageLoaded, 0);
    EXPECT_TRUE(imageSong == fresh) << "the image's song was not finished from the copy beside it";
  } else {
    EXPECT_EQ(imageLoaded, 0);
    EXPECT_TRUE(imageSong == old) << "the load wrote into the image";
  }
  std::string filler;  // the loop device the card had, held by another image meanwhile
  struct TDetach {
    const std::string& Device;
    ~TDetach() {
      if (!Device.empty()) testsupport::Run("losetup -d " + Quote(Device), nullptr, true);
    }
  } detach{filler};
  if (c.CardElsewhere) {
    // The card's own loop device is held by a filler image, so that the card comes back through
    // another. The kernel lets a device go after the unmount that freed it, and other programs take
    // and free devices meanwhile: the card's is asked for by its number, again until it is had (or
    // 20 s passed: another program holds it, which does as well).
    const std::string spare = dir.File("filler.img");
    ASSERT_EQ(testsupport::Run("umount " + Quote(volume.Path()) + " && truncate -s 1M " + Quote(spare), nullptr, true),
              0);
    if (::major(cardDevice) == 7) {
      const std::string cardLoop = "/dev/loop" + std::to_string(::minor(cardDevice));
      if (AttachSoon("losetup " + Quote(cardLoop) + " " + Quote(spare)) == 0) filler = cardLoop;
    } else {
      ASSERT_EQ(testsupport::Run("losetup -f --show " + Quote(spare), &filler, true), 0);
      filler = filler.substr(0, filler.find('\n'));
    }
    ASSERT_EQ(testsupport::Run("mount -o loop " + Quote(card) + " " + Quote(volume.Path()), nullptr, true), 0);
    ASSERT_NE(testsupport::NodeIdOf(path)->Device, cardDevice) << "the card came back through its loop device";
  } else {
    ASSERT_TRUE(put(card)) << "cannot put the card back";
  }
  EXPECT_EQ(InChild(journal, asNobody, [&] { return TTags().LoadFromFile(U(path)); }), 0);
  EXPECT_TRUE(Slurp(path) == fresh) << "the write-back was not finished";
  EXPECT_EQ(testsupport::FolderEntries(folder), names);
  EXPECT_EQ(FilesLeftIn(journal), "") << "left in the journal folder";
}

INSTANTIATE_TEST_SUITE_P(Images, WriteBackImageInTheVolumesPlace,
                         ::testing::Values(TSwapCase{"TakenBeforeTheSave", false, TLanding::HardLink},
                                           TSwapCase{"TakenAfterTheKill", true},
                                           TSwapCase{"TakenBeforeTheSaveUnwritableFolder", false,
                                                     TLanding::UnwritableFolder},
                                           TSwapCase{"TakenAfterTheKillUnwritableFolder", true,
                                                     TLanding::UnwritableFolder},
                                           TSwapCase{"TakenAfterTheKillCardBackElsewhere", true, TLanding::HardLink,
                                                     true},
                                           TSwapCase{"TakenAfterTheKillUnwritableFolderCardBackElsewhere", true,
                                                     TLanding::UnwritableFolder, true},
                                           TSwapCase{"TakenBeforeTheSaveUnwritableFolderCardBackElsewhere", false,
                                                     TLanding::UnwritableFolder, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace writebackattack

namespace writebackattack {

// The user's journal folder made read-only (by the user's own hand, or a tidy-up script) after a
// write-back was killed half-way. The next load still finishes the song from its copy beside it and
// leaves nothing beside it; once the folder may be written again, the next save goes through and the
// journal is left empty.
TEST(WriteBackAttack, ReadOnlyJournalFolderAfterTheKill) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder's permissions bind the superuser's child only as nobody";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string journal = dir.File("journal"), folder = dir.File("music"), path = folder + "/f.mp3";
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const Bytes old = LongSong(), fresh = FreshSong(dir);
  testsupport::WriteFile(path, old);
  ASSERT_EQ(::link(path.c_str(), (folder + "/g.mp3").c_str()), 0);
  for (const std::string& p : {journal, folder, path}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  ASSERT_EQ(SaveKilledInWriteBack(journal, true, path), 100 + SIGKILL);
  const Bytes half = Slurp(path);
  ASSERT_TRUE(half != old && half != fresh) << "the file is not half-written";
  const std::string own = journal + "/ardune-writeback-65534";
  ASSERT_EQ(::chmod(own.c_str(), 0500), 0);
  EXPECT_EQ(InChild(journal, true, [&] { return TTags().LoadFromFile(U(path)); }), 0);
  EXPECT_TRUE(Slurp(path) == fresh) << "the write-back was not finished";
  EXPECT_EQ(InChild(journal, true, [&] { return TTags().LoadFromFile(U(path)); }), 0);
  EXPECT_EQ(testsupport::FolderEntries(folder), (std::vector<std::string>{"f.mp3", "g.mp3"}));
  ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
  testsupport::WriteFile(path, old);  // in place: the second name stays
  EXPECT_EQ(InChild(journal, true, [&] { return Save(path); }), 0);
  EXPECT_TRUE(Slurp(path) == fresh);
  EXPECT_EQ(testsupport::FolderEntries(folder), (std::vector<std::string>{"f.mp3", "g.mp3"}));
  EXPECT_EQ(FilesLeftIn(journal), "") << "left in the journal folder";
}

}  // namespace writebackattack

namespace writebackattack {

// Has the kernel kill this process at its first call of the system call `nr`.
bool KillAtFirstCall(long nr) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof *filter), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The load that settles a killed write-back is killed at its first call of each system call the
// settling changes the file system with after its writes (the sync of the song, the removal of the
// copy or of the entry, the removal of the song's mark, a rename, a cut), with the journal entry
// there or lost. The next load finishes the write-back, and nothing is left beside the song or in
// the journal.
struct TSettleCallCase {
  const char* Name;
  long Call;
};

void PrintTo(const TSettleCallCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackSettleKilledAtACall : public ::testing::TestWithParam<TSettleCallCase> {};

TEST_P(WriteBackSettleKilledAtACall, TheNextLoadFinishesIt) {
  const TSettleCallCase& c = GetParam();
  for (const bool entryLost : {false, true}) {
    SCOPED_TRACE(entryLost ? "the entry lost" : "the entry there");
    THalfWrittenSong song;
    ASSERT_TRUE(song.Make());
    if (entryLost) testsupport::Run("rm -rf " + Quote(song.Journal) + "/*", nullptr, true);
    const int killed = InChild(song.Journal, false, [&] {
      if (!KillAtFirstCall(c.Call)) return 93;
      return TTags().LoadFromFile(U(song.Path));
    });
    ASSERT_NE(killed, 93) << "cannot set the filter";
    EXPECT_EQ(InChild(song.Journal, false, [&] { return TTags().LoadFromFile(U(song.Path)); }), 0)
        << "after a load that ended with " << killed;
    EXPECT_TRUE(Slurp(song.Path) == song.Fresh) << "the write-back was not finished (the load ended with " << killed << ")";
    EXPECT_EQ(testsupport::FolderEntries(song.Folder), (std::vector<std::string>{"f.mp3", "g.mp3"}));
    EXPECT_EQ(FilesLeftIn(song.Journal), "") << "left in the journal folder (the load ended with " << killed << ")";
  }
}

// The same kills where the settling cannot finish the write-back: another program appended to the
// half-written song after the kill (the entry there). The load that keeps the new content beside the
// song as "f.unfinished-save.mp3" is killed at its first call of each system call; the next loads
// leave the edit as it is, keep the new content under that name alone, and end the entry.
TEST_P(WriteBackSettleKilledAtACall, KeepingTheNewContentBesideAnEditedSong) {
  const TSettleCallCase& c = GetParam();
  THalfWrittenSong song;
  ASSERT_TRUE(song.Make());
  Bytes edited = song.Half;
  edited.insert(edited.end(), 5000, 0x55);
  testsupport::WriteFile(song.Path, edited);  // in place: the second name and the mark stay
  const int killed = InChild(song.Journal, false, [&] {
    if (!KillAtFirstCall(c.Call)) return 93;
    return TTags().LoadFromFile(U(song.Path));
  });
  ASSERT_NE(killed, 93) << "cannot set the filter";
  const int next = InChild(song.Journal, false, [&] { return TTags().LoadFromFile(U(song.Path)); });
  EXPECT_TRUE(next == 0 || next == 7) << next;
  EXPECT_EQ(InChild(song.Journal, false, [&] { return TTags().LoadFromFile(U(song.Path)); }), 0);
  EXPECT_TRUE(Slurp(song.Path) == edited) << "another program's edit was written over (the load ended with " << killed << ")";
  const std::string kept = song.Folder + "/f.unfinished-save.mp3";
  EXPECT_TRUE(testsupport::FileExistsOS(kept) && Slurp(kept) == song.Fresh)
      << "the save's new content is not kept (the load ended with " << killed << ")";
  EXPECT_EQ(testsupport::FolderEntries(song.Folder),
            (std::vector<std::string>{"f.mp3", "f.unfinished-save.mp3", "g.mp3"}))
      << "the load ended with " << killed;
  EXPECT_EQ(FilesLeftIn(song.Journal), "") << "left in the journal folder (the load ended with " << killed << ")";
}

INSTANTIATE_TEST_SUITE_P(Calls, WriteBackSettleKilledAtACall,
                         ::testing::Values(TSettleCallCase{"Fsync", SYS_fsync}, TSettleCallCase{"Unlink", SYS_unlink},
                                           TSettleCallCase{"Unlinkat", SYS_unlinkat},
                                           TSettleCallCase{"Fremovexattr", SYS_fremovexattr},
                                           TSettleCallCase{"Utimensat", SYS_utimensat},
                                           TSettleCallCase{"Ftruncate", SYS_ftruncate},
                                           TSettleCallCase{"Pwrite", SYS_pwrite64},
                                           TSettleCallCase{"Renameat2", SYS_renameat2},
                                           TSettleCallCase{"Rename", SYS_rename}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace writebackattack

namespace writebackattack {

// Twenty rounds of: a save of a hard-linked song killed half-way through its write-back, its
// journal entry lost (a /var/tmp emptied at boot), the load that settles it from the song's mark
// killed at its sync, and the next load. Nothing piles up beside the song: at most the last round's
// copy is left for a save to take, and the song is whole after each round.
TEST(WriteBackAttack, RoundsOfKilledSettlingsLeaveNoPileOfCopies) {
  TempDir dir;
  const std::string journal = dir.File("journal"), folder = dir.File("music"), path = folder + "/f.mp3";
  ASSERT_TRUE(MakeJournal(journal, false));
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const Bytes old = LongSong(), fresh = FreshSong(dir);
  std::vector<std::string> names;
  ASSERT_TRUE(PlaceSong(path, old, TLanding::HardLink, names));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testsupport::WriteFile(path, old);  // in place: the second name stays
    ASSERT_EQ(SaveKilledInWriteBack(journal, false, path), 100 + SIGKILL);
    testsupport::Run("rm -rf " + Quote(journal) + "/*", nullptr, true);
    InChild(journal, false, [&] { return KillAtFirstCall(SYS_fsync) ? TTags().LoadFromFile(U(path)) : 93; });
    ASSERT_EQ(InChild(journal, false, [&] { return TTags().LoadFromFile(U(path)); }), 0);
    ASSERT_TRUE(Slurp(path) == fresh) << "the write-back was not finished";
  }
  const std::vector<std::string> left = testsupport::FolderEntries(folder);
  EXPECT_LE(left.size(), names.size() + 1) << left.size() - names.size() << " copies piled up beside the song";
}

}  // namespace writebackattack

namespace writebackattack {

// A disk image of the card (taken before the save, or after the kill), put in the card's place
// through a loop device whose medium the kernel tells otherwise than by a plain image file of its
// own: its image file removed once it is attached (the loop device then reads a file no name
// reaches), attached through a second loop device laid over the first (a loop device that reads a
// block device), copied into the card's own image file behind the card's file system and attached
// at that offset (two volumes of one image file, as partitions attached by offset are), kept in a
// file whose name is the card's image file's and more (a space after it, or a second line), or its
// file removed once attached and the name the kernel then tells for it ("<name> (deleted)") made a
// link to the card's image file (as any user may do in a folder of theirs), or attached by a program
// in a mount namespace of its own (a container, a service with a private /tmp) where the image file
// has the card's image file's name (the kernel tells that name, which reaches the card's image file
// here).
// None of them is the card: the image's song is read as it is, or refused (7) where it is
// half-written and its only copy is the card's, in the journal folder; the card, back in its place,
// has its song finished by its next load and leaves nothing in the journal folder.
enum class TAttach {
  FileRemovedOnceAttached,
  ThroughASecondLoopDevice,
  AtAnOffsetInTheCardsImage,
  NamedAsTheCardsWithASpaceAfter,
  NamedAsTheCardsWithASecondLine,
  FileRemovedAndItsToldNameLinkedToTheCards,
  UnderTheCardsNameInAnotherMountNamespace
};

struct TOtherMediumCase {
  const char* Name;
  TAttach Attach;
  bool TakenAfterTheKill;
  TLanding Landing = TLanding::UnwritableFolder;
  const char* FileSystem = "ext4";
  const char* Limit = nullptr;  // a known limit: the row skips while it shows
  // The limit shows in some runs only (it hangs on which loop device and name the other namespace's
  // image gets): a run where it does not show passes instead of asking for the row to go.
  bool LimitInSomeRuns = false;
};

// The kernel tells a loop device's image file by the name it had in the mount namespace it was
// attached from; only the owner of /dev/loopN may ask the device which file it reads.
constexpr const char* kNameFromAnotherNamespace =
    "limit: an image attached from another mount namespace under a name that reaches the card's image file "
    "here is taken for the card (the card's song then answers 7, never read as whole)";

void PrintTo(const TOtherMediumCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackImageAttachedOtherwise : public ::testing::TestWithParam<TOtherMediumCase> {};

TEST_P(WriteBackImageAttachedOtherwise, TheCardsEntryStaysForTheCard) {
  const TOtherMediumCase& c = GetParam();
  const bool asNobody = c.Landing == TLanding::UnwritableFolder;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string journal = dir.File("journal");
  ASSERT_TRUE(MakeJournal(journal, asNobody));
  const Bytes old = LongSong(), fresh = FreshSong(dir);
  TLoopVolume volume(dir, c.FileSystem);
  if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
  const std::string card = dir.File(std::string(c.FileSystem) + ".img");
  const std::string image = c.Attach == TAttach::NamedAsTheCardsWithASpaceAfter   ? card + " "
                            : c.Attach == TAttach::NamedAsTheCardsWithASecondLine ? card + "\nimage"
                                                                                  : dir.File("image.img");
  const std::string folder = volume.Path() + "/music", path = folder + "/f.mp3";
  const std::string offset = std::to_string(320 << 20);  // the size of the card's file system
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::vector<std::string> names;
  ASSERT_TRUE(PlaceSong(path, old, c.Landing, names));
  const std::string mount = Quote(volume.Path());
  // The card unmounted meanwhile, as an image is made of a card taken out.
  auto snapshot = [&] {
    const std::string copy =
        c.Attach == TAttach::AtAnOffsetInTheCardsImage
            ? "dd if=" + Quote(card) + " of=" + Quote(card) + " bs=1M count=320 seek=320 conv=notrunc,sparse status=none"
            : "cp --sparse=always " + Quote(card) + " " + Quote(image);
    return testsupport::Run("umount " + mount + " && " + copy, nullptr, true) == 0 &&
           AttachSoon("mount -o loop " + Quote(card) + " " + mount) == 0;
  };
  std::string lower;  // the loop device the second one is laid over
  struct TDetach {
    const std::string& Device;
    ~TDetach() {
      if (!Device.empty()) testsupport::Run("losetup -d " + Quote(Device), nullptr, true);
    }
  } detach{lower};
  pid_t holder = -1;  // the program that attached the image in a mount namespace of its own
  struct TStop {
    const pid_t& Pid;
    ~TStop() {
      if (Pid > 0 && ::kill(Pid, SIGKILL) == 0) ::waitpid(Pid, nullptr, 0);
    }
  } stop{holder};
  auto putImage = [&] {
    if (testsupport::Run("umount " + mount, nullptr, true) != 0) return false;
    switch (c.Attach) {
      case TAttach::FileRemovedOnceAttached:
        return testsupport::Run("mount -o loop " + Quote(image) + " " + mount + " && rm " + Quote(image), nullptr,
                                true) == 0;
      case TAttach::ThroughASecondLoopDevice:
        if (testsupport::Run("losetup -f --show " + Quote(image), &lower, true) != 0) return false;
        lower = lower.substr(0, lower.find('\n'));
        return testsupport::Run("mount -o loop " + Quote(lower) + " " + mount, nullptr, true) == 0;
      case TAttach::AtAnOffsetInTheCardsImage:
        return AttachSoon("mount -o loop,offset=" + offset + " " + Quote(card) + " " + mount) == 0;
      case TAttach::NamedAsTheCardsWithASpaceAfter:
      case TAttach::NamedAsTheCardsWithASecondLine:
        return testsupport::Run("mount -o loop " + Quote(image) + " " + mount, nullptr, true) == 0;
      case TAttach::FileRemovedAndItsToldNameLinkedToTheCards:
        return testsupport::Run("mount -o loop " + Quote(image) + " " + mount + " && rm " + Quote(image) +
                                    " && ln -s " + Quote(card) + " " + Quote(image + " (deleted)"),
                                nullptr, true) == 0;
      case TAttach::UnderTheCardsNameInAnotherMountNamespace: {
        int report[2];
        if (::pipe(report) != 0) return false;
        std::fflush(nullptr);
        holder = ::fork();
        if (holder == 0) {
          ::close(report[0]);
          std::string device;
          if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
              ::mount(image.c_str(), card.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
              testsupport::Run("losetup -f --show " + Quote(card), &device, true) != 0)
            ::_exit(1);
          if (::write(report[1], device.data(), device.size()) != ssize_t(device.size())) ::_exit(1);
          ::close(report[1]);
          for (;;) ::pause();  // holds its namespace until the test ends it
        }
        ::close(report[1]);
        char told[64] = {};
        const ssize_t n = holder > 0 ? ::read(report[0], told, sizeof told - 1) : -1;
        ::close(report[0]);
        if (n <= 0) return false;
        lower = std::string(told, size_t(n));
        lower = lower.substr(0, lower.find('\n'));
        return testsupport::Run("mount " + Quote(lower) + " " + mount, nullptr, true) == 0;
      }
    }
    return false;
  };
  if (!c.TakenAfterTheKill) {
    ASSERT_TRUE(snapshot());
  }
  ASSERT_EQ(SaveKilledInWriteBack(journal, asNobody, path), 100 + SIGKILL);
  const Bytes half = Slurp(path);
  ASSERT_TRUE(half != old && half != fresh) << "the file is not half-written";
  if (c.TakenAfterTheKill) {
    ASSERT_TRUE(snapshot());
  }
  ASSERT_TRUE(putImage()) << "cannot put the image in the card's place";
  const int imageLoaded = InChild(journal, asNobody, [&] { return TTags().LoadFromFile(U(path)); });
  const Bytes imageSong = Slurp(path);
  if (c.Limit) {
    EXPECT_TRUE(imageLoaded == 7 || imageSong == old || imageSong == fresh) << "the image's song was read as whole";
  } else if (c.TakenAfterTheKill && asNobody) {
    EXPECT_EQ(imageLoaded, 7) << "the image's half-written song, without a copy of its own, was not refused";
    EXPECT_TRUE(imageSong == half) << "the image's song was written from the card's copy";
  } else if (c.TakenAfterTheKill) {
    EXPECT_EQ(imageLoaded, 0);
    EXPECT_TRUE(imageSong == fresh) << "the image's song was not finished from the copy beside it";
  } else {
    EXPECT_EQ(imageLoaded, 0);
    EXPECT_TRUE(imageSong == old) << "the load wrote into the image";
  }
  ASSERT_EQ(testsupport::Run("umount " + mount, nullptr, true), 0) << "cannot take the image out";
  ASSERT_EQ(AttachSoon("mount -o loop " + Quote(card) + " " + mount), 0) << "cannot put the card back";
  const int loaded = InChild(journal, asNobody, [&] { return TTags().LoadFromFile(U(path)); });
  if (c.Limit) {
    if (loaded != 0 || Slurp(path) != fresh || FilesLeftIn(journal) != "") {
      EXPECT_TRUE(loaded == 7 || Slurp(path) == fresh) << "the card's half-written song was read as whole";
      GTEST_SKIP() << "known limit (" << c.Limit << ")";
    }
    if (c.LimitInSomeRuns) return;
    FAIL() << "listed as a known limit (" << c.Limit << ") but holds now: take it out";
  }
  EXPECT_EQ(loaded, 0) << "the image's load (" << imageLoaded << ") took the card's journal entry or copy";
  EXPECT_TRUE(Slurp(path) == fresh) << "the write-back was not finished on the card";
  EXPECT_EQ(testsupport::FolderEntries(folder), names);
  EXPECT_EQ(FilesLeftIn(journal), "") << "left in the journal folder";
}

INSTANTIATE_TEST_SUITE_P(
    Attachments, WriteBackImageAttachedOtherwise,
    ::testing::Values(
        TOtherMediumCase{"FileRemovedOnceAttachedTakenBeforeTheSave", TAttach::FileRemovedOnceAttached, false},
        TOtherMediumCase{"FileRemovedOnceAttachedTakenAfterTheKill", TAttach::FileRemovedOnceAttached, true},
        TOtherMediumCase{"ThroughASecondLoopDeviceTakenBeforeTheSave", TAttach::ThroughASecondLoopDevice, false},
        TOtherMediumCase{"ThroughASecondLoopDeviceTakenAfterTheKill", TAttach::ThroughASecondLoopDevice, true},
        TOtherMediumCase{"AtAnOffsetInTheCardsImageTakenBeforeTheSave", TAttach::AtAnOffsetInTheCardsImage, false},
        TOtherMediumCase{"AtAnOffsetInTheCardsImageTakenAfterTheKill", TAttach::AtAnOffsetInTheCardsImage, true},
        TOtherMediumCase{"AtAnOffsetInTheCardsImageTakenAfterTheKillHardLink", TAttach::AtAnOffsetInTheCardsImage,
                         true, TLanding::HardLink},
        TOtherMediumCase{"NamedAsTheCardsWithASpaceAfterTakenBeforeTheSave", TAttach::NamedAsTheCardsWithASpaceAfter,
                         false},
        TOtherMediumCase{"NamedAsTheCardsWithASpaceAfterTakenAfterTheKill", TAttach::NamedAsTheCardsWithASpaceAfter,
                         true},
        TOtherMediumCase{"NamedAsTheCardsWithASecondLineTakenBeforeTheSave", TAttach::NamedAsTheCardsWithASecondLine,
                         false},
        TOtherMediumCase{"NamedAsTheCardsWithASecondLineTakenAfterTheKill", TAttach::NamedAsTheCardsWithASecondLine,
                         true},
        TOtherMediumCase{"FileRemovedAndItsToldNameLinkedToTheCardsTakenBeforeTheSave",
                         TAttach::FileRemovedAndItsToldNameLinkedToTheCards, false},
        TOtherMediumCase{"FileRemovedAndItsToldNameLinkedToTheCardsTakenAfterTheKill",
                         TAttach::FileRemovedAndItsToldNameLinkedToTheCards, true},
        TOtherMediumCase{"XfsFileRemovedOnceAttachedTakenAfterTheKill", TAttach::FileRemovedOnceAttached, true,
                         TLanding::UnwritableFolder, "xfs"},
        TOtherMediumCase{"XfsAtAnOffsetInTheCardsImageTakenBeforeTheSave", TAttach::AtAnOffsetInTheCardsImage, false,
                         TLanding::UnwritableFolder, "xfs"},
        TOtherMediumCase{"XfsNamedAsTheCardsWithASpaceAfterTakenAfterTheKill",
                         TAttach::NamedAsTheCardsWithASpaceAfter, true, TLanding::UnwritableFolder, "xfs"},
        TOtherMediumCase{"UnderTheCardsNameInAnotherMountNamespaceTakenBeforeTheSave",
                         TAttach::UnderTheCardsNameInAnotherMountNamespace, false, TLanding::UnwritableFolder, "ext4",
                         kNameFromAnotherNamespace, true},
        TOtherMediumCase{"UnderTheCardsNameInAnotherMountNamespaceTakenAfterTheKill",
                         TAttach::UnderTheCardsNameInAnotherMountNamespace, true, TLanding::UnwritableFolder, "ext4",
                         kNameFromAnotherNamespace}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace writebackattack

namespace writebackattack {

// A card whose file system is the first partition of a disk image (a whole card imaged, as a card
// reader gives it), attached through the loop device's partitions or by the partition's offset into
// the image file. A save into it is killed half-way through its write-back (its copy in the journal
// folder), and the card comes back attached otherwise: by offset where it was saved through its
// partition, or the other way round, through a second loop device laid over a first one, or with
// its image file renamed while it was attached. It is the same card: its song's next load finishes
// the write-back and leaves nothing in the journal folder.
enum class TCardRoute { Partition, Offset, SecondLoopDevice, OffsetImageRenamed };

struct TCardBackCase {
  const char* Name;
  TCardRoute Saved, Back;
};

void PrintTo(const TCardBackCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackCardBackOtherwise : public ::testing::TestWithParam<TCardBackCase> {};

// The partition's start in the image, in bytes (and its table's 512-byte sectors).
constexpr long kPartitionStart = 1 << 20;

// Writes a partition table with one Linux partition from kPartitionStart to the end of the image.
::testing::AssertionResult WritePartitionTable(const std::string& image, long size) {
  uint8_t mbr[512] = {};
  uint8_t* entry = mbr + 0x1BE;
  entry[4] = 0x83;
  const uint32_t first = uint32_t(kPartitionStart / 512), count = uint32_t((size - kPartitionStart) / 512);
  std::memcpy(entry + 8, &first, 4);
  std::memcpy(entry + 12, &count, 4);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && ::pwrite(fd, mbr, sizeof mbr, 0) == ssize_t(sizeof mbr);
  if (fd >= 0) ::close(fd);
  return written ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "cannot write " << image;
}

TEST_P(WriteBackCardBackOtherwise, TheCardsSongIsFinished) {
  const TCardBackCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need the superuser";
  if (!TLoopVolume::OwnMountNamespace()) GTEST_SKIP() << "cannot make a mount namespace of our own";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string journal = dir.File("journal");
  ASSERT_TRUE(MakeJournal(journal, true));
  const Bytes old = LongSong(), fresh = FreshSong(dir);
  const long size = 96L << 20;
  std::string image = dir.File("card.img");
  const std::string mountPoint = dir.File("card"), mount = Quote(mountPoint);
  const std::string folder = mountPoint + "/music", path = folder + "/f.mp3";
  ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
  ASSERT_EQ(testsupport::Run("truncate -s " + std::to_string(size) + " " + Quote(image), nullptr, true), 0);
  ASSERT_TRUE(WritePartitionTable(image, size));
  std::vector<std::string> devices;  // loop devices attached by hand, detached at the end
  struct TCleanUp {
    const std::string& Mount;
    std::vector<std::string>& Devices;
    ~TCleanUp() {
      testsupport::Run("umount " + Quote(Mount), nullptr, true);
      for (auto d = Devices.rbegin(); d != Devices.rend(); ++d) testsupport::Run("losetup -d " + *d, nullptr, true);
    }
  } cleanUp{mountPoint, devices};
  auto attach = [&](const std::string& what, const std::string& options) {
    std::string out;
    if (testsupport::Run("losetup -f --show " + options + " " + Quote(what), &out, true) != 0) return std::string();
    devices.push_back(out.substr(0, out.find('\n')));
    return devices.back();
  };
  const std::string offset = "offset=" + std::to_string(kPartitionStart);
  auto put = [&](TCardRoute route) {
    switch (route) {
      case TCardRoute::Partition: {
        // A kernel that reads no partition table itself is told the partitions (partx).
        const std::string device = attach(image, "-P");
        return !device.empty() &&
               testsupport::Run("{ test -b " + device + "p1 || partx -a " + device + "; } && mount " + device + "p1 " +
                                    mount,
                                nullptr, true) == 0;
      }
      case TCardRoute::Offset:
      case TCardRoute::OffsetImageRenamed:
        return testsupport::Run("mount -o loop," + offset + " " + Quote(image) + " " + mount, nullptr, true) == 0;
      case TCardRoute::SecondLoopDevice: {
        const std::string device = attach(image, "");
        return !device.empty() && testsupport::Run("mount -o loop," + offset + " " + device + " " + mount, nullptr,
                                                   true) == 0;
      }
    }
    return false;
  };
  {
    std::string out;
    ASSERT_EQ(testsupport::Run("losetup -f --show -o " + std::to_string(kPartitionStart) + " " + Quote(image) +
                                   " > " + Quote(dir.File("device")) + " && mke2fs -q -F -t ext4 $(cat " +
                                   Quote(dir.File("device")) + ") && losetup -d $(cat " + Quote(dir.File("device")) +
                                   ")",
                               &out, true),
              0)
        << out;
  }
  ASSERT_TRUE(put(c.Saved)) << "cannot attach the card";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::vector<std::string> names;
  ASSERT_TRUE(PlaceSong(path, old, TLanding::UnwritableFolder, names));
  ASSERT_EQ(SaveKilledInWriteBack(journal, true, path), 100 + SIGKILL);
  const Bytes half = Slurp(path);
  ASSERT_TRUE(half != old && half != fresh) << "the file is not half-written";
  if (c.Back == TCardRoute::OffsetImageRenamed) {
    const std::string renamed = dir.File("renamed.img");
    ASSERT_EQ(::rename(image.c_str(), renamed.c_str()), 0);
    image = renamed;
  } else {
    ASSERT_EQ(testsupport::Run("umount " + mount, nullptr, true), 0);
    for (auto d = devices.rbegin(); d != devices.rend(); ++d) testsupport::Run("losetup -d " + *d, nullptr, true);
    devices.clear();
    ASSERT_TRUE(put(c.Back)) << "cannot attach the card again";
  }
  EXPECT_EQ(InChild(journal, true, [&] { return TTags().LoadFromFile(U(path)); }), 0);
  EXPECT_TRUE(Slurp(path) == fresh) << "the write-back was not finished";
  EXPECT_EQ(testsupport::FolderEntries(folder), names);
  EXPECT_EQ(FilesLeftIn(journal), "") << "left in the journal folder";
}

INSTANTIATE_TEST_SUITE_P(
    Routes, WriteBackCardBackOtherwise,
    ::testing::Values(TCardBackCase{"SavedThroughItsPartitionBackByOffset", TCardRoute::Partition, TCardRoute::Offset},
                      TCardBackCase{"SavedByOffsetBackThroughItsPartition", TCardRoute::Offset, TCardRoute::Partition},
                      TCardBackCase{"SavedByOffsetBackThroughASecondLoopDevice", TCardRoute::Offset,
                                    TCardRoute::SecondLoopDevice},
                      TCardBackCase{"SavedThroughASecondLoopDeviceBackByOffset", TCardRoute::SecondLoopDevice,
                                    TCardRoute::Offset},
                      TCardBackCase{"ImageFileRenamedWhileAttached", TCardRoute::Offset,
                                    TCardRoute::OffsetImageRenamed}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace writebackattack

namespace writebackattack {

// A card (an ext4 loop volume) whose folder "music", which nobody may not write, holds nobody's song
// f.mp3: its save writes back from a copy in the journal folder (nobody's). Made(): whether it was
// made (a volume that cannot be made here is for the test to skip on).
struct TNobodysCard {
  explicit TNobodysCard(const std::string& fileSystem = "ext4") : Volume(Dir, fileSystem) {}
  TempDir Dir;
  std::string Journal = Dir.File("journal");
  Bytes Old = LongSong(), Fresh;
  TLoopVolume Volume;
  std::string Folder = Volume.Path() + "/music", Path = Folder + "/f.mp3";
  std::vector<std::string> Names;
  ::testing::AssertionResult Made() {
    Fresh = FreshSong(Dir);
    if (::chmod(Dir.Path().c_str(), 0755) != 0) return ::testing::AssertionFailure() << "cannot open the test folder";
    if (auto made = MakeJournal(Journal, true); !made) return made;
    if (::mkdir(Folder.c_str(), 0755) != 0) return ::testing::AssertionFailure() << "cannot make the card's folder";
    return PlaceSong(Path, Old, TLanding::UnwritableFolder, Names);
  }
};

// Eight rounds of: a save into the card's song (its copy in the journal folder) killed half-way
// through its write-back, an image of the half-written card put in the card's place with its file
// removed once attached (a loop device that tells no medium) and its song loaded, then the card
// back and its song loaded. Each round the image's song is refused and left as it is, the card's
// song is finished, and nothing piles up in the journal folder.
TEST(WriteBackAttack, RoundsOfKilledSavesWithAnImageInTheCardsPlace) {
  TNobodysCard c;
  if (!c.Volume.Mounted()) GTEST_SKIP() << c.Volume.Why();
  ASSERT_TRUE(c.Made());
  const std::string &journal = c.Journal, &folder = c.Folder, &path = c.Path;
  const Bytes &old = c.Old, &fresh = c.Fresh;
  const std::string card = c.Dir.File("ext4.img"), image = c.Dir.File("image.img"), mount = Quote(c.Volume.Path());
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testsupport::WriteFile(path, old);  // in place: the song stays nobody's
    ASSERT_EQ(SaveKilledInWriteBack(journal, true, path), 100 + SIGKILL);
    const Bytes half = Slurp(path);
    ASSERT_TRUE(half != old && half != fresh) << "the file is not half-written";
    ASSERT_EQ(testsupport::Run("umount " + mount + " && cp --sparse=always " + Quote(card) + " " + Quote(image) +
                                   " && mount -o loop " + Quote(image) + " " + mount + " && rm " + Quote(image),
                               nullptr, true),
              0);
    EXPECT_EQ(InChild(journal, true, [&] { return TTags().LoadFromFile(U(path)); }), 7);
    EXPECT_TRUE(Slurp(path) == half) << "the image's song was written";
    ASSERT_EQ(testsupport::Run("umount " + mount + " && mount -o loop " + Quote(card) + " " + mount, nullptr, true), 0);
    ASSERT_EQ(InChild(journal, true, [&] { return TTags().LoadFromFile(U(path)); }), 0);
    ASSERT_TRUE(Slurp(path) == fresh) << "the write-back was not finished on the card";
    ASSERT_EQ(FilesLeftIn(journal), "") << "left in the journal folder";
  }
  EXPECT_EQ(testsupport::FolderEntries(folder), c.Names);
}

}  // namespace writebackattack

namespace writebackattack {

// An image of the half-written card (its song's copy in the journal folder) mounted beside the card
// with its image file removed once attached (a loop device that tells no medium), while the card,
// unplugged and plugged in again, came back under another device number: the name the save had
// reaches the card's song, on another device than the save's. The image's song is loaded first: it
// is refused and left as it is; the card's song is finished by its next load.
TEST(WriteBackAttack, ImageBesideTheCardThatCameBackUnderAnotherNumber) {
  TNobodysCard c;
  if (!c.Volume.Mounted()) GTEST_SKIP() << c.Volume.Why();
  ASSERT_TRUE(c.Made());
  TempDir& dir = c.Dir;
  TLoopVolume& volume = c.Volume;
  const std::string &journal = c.Journal, &path = c.Path, rel = "/music/f.mp3";
  const Bytes &old = c.Old, &fresh = c.Fresh;
  ASSERT_EQ(SaveKilledInWriteBack(journal, true, path), 100 + SIGKILL);
  const Bytes half = Slurp(path);
  ASSERT_TRUE(half != old && half != fresh) << "the file is not half-written";
  const dev_t savedOn = testsupport::NodeIdOf(path)->Device;
  ASSERT_TRUE(volume.CloneBeside()) << volume.Why();
  ASSERT_EQ(::unlink(dir.File("clone.img").c_str()), 0);
  // Attached again for the image, the card may have got its first number back: renumbered until not.
  for (int attempt = 0; attempt < 3 && testsupport::NodeIdOf(path)->Device == savedOn; ++attempt)
    ASSERT_TRUE(volume.Renumber()) << volume.Why();
  ASSERT_NE(testsupport::NodeIdOf(path)->Device, savedOn) << "the card came back under its device number";
  const std::string image = volume.ClonePath() + rel;
  EXPECT_EQ(InChild(journal, true, [&] { return TTags().LoadFromFile(U(image)); }), 7);
  EXPECT_TRUE(Slurp(image) == half) << "the image's song was written from the card's copy";
  EXPECT_EQ(InChild(journal, true, [&] { return TTags().LoadFromFile(U(path)); }), 0)
      << "the image's load took the card's journal entry or copy";
  EXPECT_TRUE(Slurp(path) == fresh) << "the write-back was not finished on the card";
  EXPECT_EQ(FilesLeftIn(journal), "") << "left in the journal folder";
}

}  // namespace writebackattack

namespace writebackattack {

// A card whose write-back names no medium, and a disk image of it taken after the kill, mounted
// beside it while the card's folder is renamed away (so that the name the save had reaches nothing):
// the card was attached from an image file that was removed once attached (the kernel then tells no
// file for it), or the journal entry was written by an earlier version, which wrote no medium.
// Where the image's medium is told (a plain image file), the image's song, whose only copy is the
// card's in the journal folder, is refused (7) and left as it is. Where nothing tells the image from
// the card (an entry naming no medium, or the image's file removed once attached too), the image's
// song is finished from the journal folder's copy, which stays for the card through the image's
// later loads and saves. Either way, the card's folder back, its song is finished by its next load
// and nothing is left in the journal folder.
enum class TNoMedium { CardFileRemovedOnceAttached, EntryOfAnEarlierVersion, CardAndImageFilesRemovedOnceAttached };

struct TNoMediumCase {
  const char* Name;
  TNoMedium Why;
  bool ImageTakenForTheCard;  // nothing tells the image's medium from the card's
};

void PrintTo(const TNoMediumCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackEntryWithoutMedium : public ::testing::TestWithParam<TNoMediumCase> {};

// Rewrites the fields of the second line of nobody's journal entry in `journal` with `edit` (its
// sum made anew), as an earlier version would have written them.
::testing::AssertionResult EditEntryHead(const std::string& journal,
                                         const std::function<bool(std::vector<std::string>&)>& edit) {
  const std::string folder = journal + "/ardune-writeback-65534";
  std::string entry;
  for (const std::string& name : testsupport::FolderEntries(folder))
    if (name.size() > 18 && name[0] == 'f' && name[17] == '-') entry = folder + "/" + name;
  if (entry.empty()) return ::testing::AssertionFailure() << "no journal entry";
  const Bytes bytes = Slurp(entry);
  std::string text(bytes.begin(), bytes.end());
  if (text.size() < 8) return ::testing::AssertionFailure() << "an empty journal entry";
  text.resize(text.size() - 8);
  const size_t l1 = text.find('\n'), l2 = l1 == std::string::npos ? l1 : text.find('\n', l1 + 1);
  if (l2 == std::string::npos) return ::testing::AssertionFailure() << "an entry of another form";
  std::vector<std::string> fields;
  for (size_t at = l1 + 1; at <= l2;) {
    const size_t end = std::min(text.find(' ', at), l2);
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (!edit(fields)) return ::testing::AssertionFailure() << "an entry of another form";
  std::string line;
  for (const std::string& f : fields) line += (line.empty() ? "" : " ") + f;
  text.replace(l1 + 1, l2 - l1 - 1, line);
  const uint64_t sum = rtl::HashBytes(text.data(), text.size());
  text.append(reinterpret_cast<const char*>(&sum), 8);
  const int fd = ::open(entry.c_str(), O_WRONLY | O_TRUNC);
  const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  if (fd >= 0) ::close(fd);
  return written ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "cannot rewrite the entry";
}

// Rewrites nobody's journal entry in `journal` as an earlier version wrote it: its second line without
// the medium that ends it.
::testing::AssertionResult DropMediumOfEntry(const std::string& journal) {
  return EditEntryHead(journal, [](std::vector<std::string>& fields) {
    if (fields.size() < 2) return false;
    fields.pop_back();
    return true;
  });
}

// A disk image of the card mounted at `cardMount`, read from the card's device into the file `image`
// while the card is read-only (its file system clean).
::testing::AssertionResult ImageOfCard(const std::string& cardMount, const std::string& image) {
  std::string device;
  if (testsupport::Run("findmnt -n -o SOURCE --target " + Quote(cardMount), &device, true) != 0)
    return ::testing::AssertionFailure() << "no device for " << cardMount;
  device = device.substr(0, device.find_first_of("[\n"));  // "/dev/loop3[/sub]": a subvolume of it
  std::string out;
  if (testsupport::Run("mount -o remount,ro " + Quote(cardMount) + " && cp --sparse=always " + Quote(device) + " " +
                           Quote(image) + " && mount -o remount,rw " + Quote(cardMount),
                       &out, true) != 0)
    return ::testing::AssertionFailure() << "cannot image the card: " << out;
  return ::testing::AssertionSuccess();
}

TEST_P(WriteBackEntryWithoutMedium, AnImageOfTheCardTakesNothingOfTheCards) {
  const TNoMediumCase& c = GetParam();
  TNobodysCard card;
  if (!card.Volume.Mounted()) GTEST_SKIP() << card.Volume.Why();
  if (c.Why != TNoMedium::EntryOfAnEarlierVersion) {
    ASSERT_EQ(::unlink(card.Dir.File("ext4.img").c_str()), 0);
  }
  ASSERT_TRUE(card.Made());
  TempDir& dir = card.Dir;
  TLoopVolume& volume = card.Volume;
  const std::string &journal = card.Journal, &folder = card.Folder, &path = card.Path;
  const Bytes &old = card.Old, &fresh = card.Fresh;
  const std::vector<std::string>& names = card.Names;
  ASSERT_EQ(SaveKilledInWriteBack(journal, true, path), 100 + SIGKILL);
  const Bytes half = Slurp(path);
  ASSERT_TRUE(half != old && half != fresh) << "the file is not half-written";
  if (c.Why == TNoMedium::EntryOfAnEarlierVersion) {
    ASSERT_TRUE(DropMediumOfEntry(journal));
  }
  // The image, read from the card's device while the card is read-only (its file system clean).
  const std::string image = dir.File("image.img"), imageMount = dir.File("image");
  ASSERT_EQ(::mkdir(imageMount.c_str(), 0755), 0);
  struct TUnmount {
    const std::string& Mount;
    ~TUnmount() { ::umount2(Mount.c_str(), MNT_DETACH); }
  } unmount{imageMount};
  ASSERT_TRUE(ImageOfCard(volume.Path(), image));
  ASSERT_EQ(testsupport::Run("mount -o loop " + Quote(image) + " " + Quote(imageMount), nullptr, true), 0);
  if (c.Why == TNoMedium::CardAndImageFilesRemovedOnceAttached) {
    ASSERT_EQ(::unlink(image.c_str()), 0);
  }
  const std::string away = volume.Path() + "/away", imageSongPath = imageMount + "/music/f.mp3";
  ASSERT_EQ(::rename(folder.c_str(), away.c_str()), 0);
  const int imageLoaded = InChild(journal, true, [&] { return TTags().LoadFromFile(U(imageSongPath)); });
  if (c.ImageTakenForTheCard) {
    EXPECT_EQ(imageLoaded, 0);
    EXPECT_TRUE(Slurp(imageSongPath) == fresh) << "the image's song was not finished from the journal folder's copy";
    // Loaded and saved again meanwhile, the image leaves the card's copy where it is.
    EXPECT_EQ(InChild(journal, true, [&] { return TTags().LoadFromFile(U(imageSongPath)); }), 0);
    EXPECT_EQ(BlindSave(journal, imageSongPath, true), 0);
    EXPECT_NE(FilesLeftIn(journal), "") << "the card's copy went with the image's loads and save";
  } else {
    EXPECT_EQ(imageLoaded, 7) << "the image's half-written song, without a copy of its own, was not refused";
    EXPECT_TRUE(Slurp(imageSongPath) == half) << "the image's song was written from the card's copy";
  }
  ASSERT_EQ(::rename(away.c_str(), folder.c_str()), 0);
  const int loaded = InChild(journal, true, [&] { return TTags().LoadFromFile(U(path)); });
  EXPECT_EQ(loaded, 0);
  EXPECT_TRUE(Slurp(path) == fresh) << "the card's write-back was not finished: its new content is "
                                    << (FilesLeftIn(journal).empty() ? "gone" : "still in the journal folder");
  EXPECT_EQ(testsupport::FolderEntries(folder), names);
  EXPECT_EQ(FilesLeftIn(journal), "") << "left in the journal folder";
}

INSTANTIATE_TEST_SUITE_P(Cards, WriteBackEntryWithoutMedium,
                         ::testing::Values(TNoMediumCase{"CardFileRemovedOnceAttached",
                                                         TNoMedium::CardFileRemovedOnceAttached, false},
                                           TNoMediumCase{"EntryOfAnEarlierVersion",
                                                         TNoMedium::EntryOfAnEarlierVersion, true},
                                           TNoMediumCase{"CardAndImageFilesRemovedOnceAttached",
                                                         TNoMedium::CardAndImageFilesRemovedOnceAttached, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace writebackattack

namespace rtl::replace {
uint64_t EarlierMediumOf(dev_t dev);  // how the last version named a volume's medium in its entries
}

namespace writebackattack {

// A card's write-back killed under the last version, whose journal entry names the card as that
// version did: a loop device's image file without its birth (ext4), or by the device number btrfs
// makes up, with no medium (btrfs). This version's next load of the card's song finishes it and
// leaves nothing in the journal folder.
struct TLastVersionCase {
  const char* Name;
  const char* FileSystem;
};

void PrintTo(const TLastVersionCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackEntryOfTheLastVersion : public ::testing::TestWithParam<TLastVersionCase> {};

TEST_P(WriteBackEntryOfTheLastVersion, ItsCardsSongIsFinished) {
  const TLastVersionCase& c = GetParam();
  const bool btrfs = std::string(c.FileSystem) == "btrfs";
  TNobodysCard card(c.FileSystem);
  if (!card.Volume.Mounted()) GTEST_SKIP() << card.Volume.Why();
  ASSERT_TRUE(card.Made());
  ASSERT_EQ(SaveKilledInWriteBack(card.Journal, true, card.Path), 100 + SIGKILL);
  const Bytes half = Slurp(card.Path);
  ASSERT_TRUE(half != card.Old && half != card.Fresh) << "the file is not half-written";
  struct stat st;
  ASSERT_EQ(::stat(card.Path.c_str(), &st), 0);
  ASSERT_TRUE(EditEntryHead(card.Journal, [&](std::vector<std::string>& fields) {
    if (fields.size() != 14) return false;
    char medium[24];
    std::snprintf(medium, sizeof medium, "%016llx",
                  (unsigned long long)(btrfs ? 0 : rtl::replace::EarlierMediumOf(st.st_dev)));
    fields[13] = medium;
    if (btrfs) fields[2] = std::to_string(uint64_t(st.st_dev));
    return true;
  }));
  EXPECT_EQ(InChild(card.Journal, true, [&] { return TTags().LoadFromFile(U(card.Path)); }), 0);
  EXPECT_TRUE(Slurp(card.Path) == card.Fresh) << "the card's write-back was not finished";
  EXPECT_EQ(testsupport::FolderEntries(card.Folder), card.Names);
  EXPECT_EQ(FilesLeftIn(card.Journal), "") << "left in the journal folder";
}

INSTANTIATE_TEST_SUITE_P(Versions, WriteBackEntryOfTheLastVersion,
                         ::testing::Values(TLastVersionCase{"Ext4ImageFileWithoutItsBirth", "ext4"},
                                           TLastVersionCase{"BtrfsByItsOwnDeviceNumber", "btrfs"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace writebackattack

namespace writebackattack {

// A card whose image file is kept on a disk of its own (an external drive holding card images), and
// a byte-for-byte copy of that whole disk made after the kill (the drive cloned to a second one),
// mounted in the drive's place while the drive is away, or beside the drive while the card's song
// folder is renamed away. The card's image file on the copy has the same file system identity and
// inode as the card's own, but it is a copy: the card's image on it is attached and its song, whose
// only copy of the new content is the card's in the journal folder, is refused (7) and left as it
// is. The drive back in its place, the card's song is finished by its next load and nothing is left
// in the journal folder.
struct TClonedDriveCase {
  const char* Name;
  bool InTheDrivesPlace;
};

void PrintTo(const TClonedDriveCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackCardImageOnAClonedDrive : public ::testing::TestWithParam<TClonedDriveCase> {};

TEST_P(WriteBackCardImageOnAClonedDrive, TheCardsEntryStaysForTheCard) {
  const TClonedDriveCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need the superuser";
  if (!TLoopVolume::OwnMountNamespace()) GTEST_SKIP() << "cannot make a mount namespace of our own";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string journal = dir.File("journal");
  ASSERT_TRUE(MakeJournal(journal, true));
  const Bytes old = LongSong(), fresh = FreshSong(dir);
  const std::string drive = dir.File("drive.img"), driveCopy = dir.File("drive-copy.img");
  const std::string driveMount = dir.File("drive"), copyMount = dir.File("drive-copy");
  const std::string cardMount = dir.File("card"), imageMount = dir.File("image");
  for (const std::string& m : {driveMount, copyMount, cardMount, imageMount}) ASSERT_EQ(::mkdir(m.c_str(), 0755), 0);
  struct TCleanUp {  // the cards first, then the drives they are on
    std::vector<std::string> Mounts;
    ~TCleanUp() {
      for (const std::string& m : Mounts) ::umount2(m.c_str(), MNT_DETACH);
    }
  } cleanUp{{imageMount, cardMount, copyMount, driveMount}};
  auto run = [](const std::string& command) { return testsupport::Run(command, nullptr, true) == 0; };
  const std::string card = driveMount + "/card.img";
  ASSERT_TRUE(run("truncate -s 200M " + Quote(drive) + " && mke2fs -q -F -t ext4 " + Quote(drive) +
                  " && mount -o loop " + Quote(drive) + " " + Quote(driveMount) + " && truncate -s 64M " +
                  Quote(card) + " && mke2fs -q -F -t ext4 " + Quote(card) + " && mount -o loop " + Quote(card) +
                  " " + Quote(cardMount)));
  const std::string folder = cardMount + "/music", path = folder + "/f.mp3";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::vector<std::string> names;
  ASSERT_TRUE(PlaceSong(path, old, TLanding::UnwritableFolder, names));
  ASSERT_EQ(SaveKilledInWriteBack(journal, true, path), 100 + SIGKILL);
  const Bytes half = Slurp(path);
  ASSERT_TRUE(half != old && half != fresh) << "the file is not half-written";
  // The drive cloned while it is unplugged (the card taken off it first).
  ASSERT_TRUE(run("umount " + Quote(cardMount) + " && umount " + Quote(driveMount) + " && cp --sparse=always " +
                  Quote(drive) + " " + Quote(driveCopy)));
  std::string imageSong;
  if (c.InTheDrivesPlace) {
    ASSERT_TRUE(run("mount -o loop " + Quote(driveCopy) + " " + Quote(driveMount) + " && mount -o loop " +
                    Quote(card) + " " + Quote(cardMount)));
    imageSong = path;
  } else {
    ASSERT_TRUE(run("mount -o loop " + Quote(drive) + " " + Quote(driveMount) + " && mount -o loop " + Quote(card) +
                    " " + Quote(cardMount) + " && mount -o loop " + Quote(driveCopy) + " " + Quote(copyMount) +
                    " && mount -o loop " + Quote(copyMount + "/card.img") + " " + Quote(imageMount)));
    ASSERT_EQ(::rename(folder.c_str(), (cardMount + "/away").c_str()), 0);
    imageSong = imageMount + "/music/f.mp3";
  }
  EXPECT_EQ(InChild(journal, true, [&] { return TTags().LoadFromFile(U(imageSong)); }), 7)
      << "the copy's half-written song, without a copy of its own, was not refused";
  EXPECT_TRUE(Slurp(imageSong) == half) << "the copy's song was written from the card's copy";
  if (c.InTheDrivesPlace) {
    ASSERT_TRUE(run("umount " + Quote(cardMount) + " && umount " + Quote(driveMount) + " && mount -o loop " +
                    Quote(drive) + " " + Quote(driveMount) + " && mount -o loop " + Quote(card) + " " +
                    Quote(cardMount)));
  } else {
    ASSERT_EQ(::rename((cardMount + "/away").c_str(), folder.c_str()), 0);
  }
  EXPECT_EQ(InChild(journal, true, [&] { return TTags().LoadFromFile(U(path)); }), 0);
  EXPECT_TRUE(Slurp(path) == fresh) << "the card's write-back was not finished: its new content is "
                                    << (FilesLeftIn(journal).empty() ? "gone" : "still in the journal folder");
  EXPECT_EQ(testsupport::FolderEntries(folder), names);
  EXPECT_EQ(FilesLeftIn(journal), "") << "left in the journal folder";
}

INSTANTIATE_TEST_SUITE_P(Drives, WriteBackCardImageOnAClonedDrive,
                         ::testing::Values(TClonedDriveCase{"CopyInTheDrivesPlace", true},
                                           TClonedDriveCase{"CopyBesideTheDrive", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace writebackattack

namespace writebackattack {

// A card whose medium the kernel does not tell (ext4 attached from an image file removed once
// attached), or a btrfs card (whose medium is told through its devices, not its device number),
// nobody's song on it half-written by a killed save whose only copy of the new content is in the
// journal folder, and two disk images of the half-written card taken after the kill. The images are
// mounted beside the card while the card's folder is renamed away (ext4: their image files removed
// once attached too, so nothing tells them from the card), or one at a time in the card's place
// (btrfs: they then get the card's device number, and are told from it by their medium). Then, in the row's order: the
// images' and the card's songs are loaded (loads killed at a system call too), another program edits
// the card's song or cuts the copy kept in the journal folder, an image's song is saved and killed
// again, the card comes back under another number. Every load answers as the row says: a song it
// reads whole is the save's new content (or the image's own later save), one it refuses is left as
// it is, an edit stays. At the end nothing is left in the journal folder unless the row says so.
enum class TDo {
  LoadImage,             // the first image's song (an image in the card's place: the song there)
  LoadSecondImage,       // the second image's song, mounted beside
  LoadCard,              // the card's song, its folder back under its name
  LoadImageKilled,       // the first image's song, the load killed at its first call of `Call`
  LoadCardKilled,        // the card's song, the load killed at its first call of `Call`
  ImageInTheCardsPlace,  // the card unmounted, the first image mounted in its place
  CardBack,              // the image in the card's place unmounted, the card mounted again
  CardRenumbered,        // the same, the card under another device number
  EditCardPastItsHead,   // another program patches the card's song past its first block (its size kept)
  EditImagePastItsHead,  // the same, the first image's song
  CutKeptCopy,           // another program cuts the copy the journal folder keeps for the volume
  SaveImageKilled,       // the first image's song retitled "Blind" (unloaded), that save killed in its write-back
  CutProof,              // another program cuts the proof kept beside the copy the journal folder keeps
  RemoveProof,           // another program removes that proof
  ImageBesideTheCard,    // btrfs: the first image mounted beside the card (it gets a temporary fsid)
  CardBesideTheImage,    // btrfs: the card unmounted, the first image mounted beside, the card mounted again
                         // (the card then gets a temporary fsid)
  DeviceAdded,           // btrfs: a second device added to the card
  DeviceReplaced,        // btrfs: the card's device replaced by another one (btrfs replace)
  DevicesRenumbered,     // btrfs of several devices: the card unmounted, its devices attached again under other
                         // loop devices (the old ones held meanwhile), in their order, and mounted through the first
  DevicesReordered,      // the same, attached in the reverse order and mounted through the last one
  SecondDeviceAway,      // btrfs raid1: the card mounted again (degraded) without its second device
  DevicesImageInTheCardsPlace,  // btrfs of several devices: an image of each device of the card (unmounted),
                                // mounted in its place
  TopInTheSubvolumesPlace,      // btrfs subvolume: the card's top mounted where its subvolume was
  LoadCardThroughTheTop,        // the card's song, reached through the top mounted in the subvolume's place
  CardMovedAndACloneOnItsInode,  // the card unmounted, its image file moved to another file system (a tmpfs, the
                                 // card then on another medium); a copy of it made where it was, on the inode the
                                 // host gives back (the row skips where it gives another), mounted in the card's
                                 // place as the first image
};

// How the btrfs card is made: one device; two (raid1); a sprout of a seed device; its music in a
// subvolume mounted with subvol= as the card.
enum class TLayout { Single, Raid1, Sprout, Subvolume };

enum class TIs { Fresh, Half, Edited, Blind, FreshOrRefused };

struct TAct {
  TDo Do;
  int Answer = 0;  // of a load
  TIs Is = TIs::Fresh;
  long Call = 0;
};

struct TTurnsCase {
  const char* Name;
  const char* FileSystem;
  std::vector<TAct> Acts;
  int Rounds = 1;
  bool LeftInJournal = false;  // one file stays in the journal folder (the new content, for the user or the images)
  // btrfs: the card's image file removed once attached (its loop device held), the images' too when
  // they are mounted in its place: the kernel then tells no medium for either, as for ext4.
  bool FilesRemoved = false;
  // A known limit: where the row's card's song is not finished, it is refused and left half-written
  // with its new content kept in the journal folder, and the row skips; once it is finished the row
  // fails, asking for the mark to go.
  const char* Limit = nullptr;
  TLayout Layout = TLayout::Single;
};

// A btrfs volume mounted while a copy of it holds its file system's id gets an id of its own for as
// long as it is mounted (a temporary fsid): its files are not those its journal entry names.
constexpr const char* kTemporaryFsid =
    "limit: a btrfs card mounted beside a clone that holds its fsid has a temporary one: its song answers 7, "
    "its new content kept, until the card is mounted under its own";
// The media of a btrfs volume are those of its devices when the save wrote: one added or replaced
// since is another medium.
constexpr const char* kDevicesChanged =
    "limit: a btrfs card given another device (added or replaced) after the kill is not told as the "
    "card: its song answers 7, its new content kept in the journal folder";

void PrintTo(const TTurnsCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackCardWithoutMediumInTurns : public ::testing::TestWithParam<TTurnsCase> {};

TEST_P(WriteBackCardWithoutMediumInTurns, NoNewContentIsLostAndNoHalfSongReadWhole) {
  const TTurnsCase& c = GetParam();
  const bool btrfs = std::string(c.FileSystem) == "btrfs";
  TNobodysCard card(c.FileSystem);
  if (!card.Volume.Mounted()) GTEST_SKIP() << card.Volume.Why();
  if (!btrfs) {
    ASSERT_EQ(::unlink(card.Dir.File("ext4.img").c_str()), 0);
  }
  // The card's loop device, held while its image file no name reaches is unmounted.
  std::string cardDevice;
  struct THold {
    int Fd = -1;
    ~THold() {
      if (Fd >= 0) ::close(Fd);
    }
  } holdCard;
  if (btrfs && c.FilesRemoved) {
    ASSERT_EQ(testsupport::Run("findmnt -n -o SOURCE --target " + Quote(card.Volume.Path()), &cardDevice, true), 0);
    cardDevice = cardDevice.substr(0, cardDevice.find('\n'));
    holdCard.Fd = ::open(cardDevice.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holdCard.Fd, 0) << cardDevice;
    ASSERT_EQ(::unlink(card.Dir.File("btrfs.img").c_str()), 0);
  }
  // The card's devices (several devices): their image files in the order of their ids, and the loop
  // devices they are attached to now.
  std::vector<std::string> cardFiles, cardLoops;
  struct THeld {
    std::vector<int> Fds;
    ~THeld() {
      for (int fd : Fds) ::close(fd);
    }
  } held;  // loop devices the card had, held by filler images so that it gets others
  const bool layered = c.Layout != TLayout::Single;
  if (layered) {
    ASSERT_TRUE(btrfs);
    const std::string top = card.Volume.Path(), image = card.Dir.File("btrfs.img");
    auto sh = [](const std::string& command) {
      std::string out;
      const int status = testsupport::Run(command, &out, true);
      return status == 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << command << ": " << out;
    };
    auto sourceOf = [&] {
      std::string source;
      testsupport::Run("findmnt -n -o SOURCE --target " + Quote(top), &source, true);
      return source.substr(0, source.find_first_of("[\n"));
    };
    cardFiles = {image};
    cardLoops = {sourceOf()};
    auto addDevice = [&]() -> ::testing::AssertionResult {
      const std::string file = card.Dir.File("second.img");
      std::string device;
      if (auto made = sh("truncate -s 320M " + Quote(file)); !made) return made;
      if (testsupport::Run("losetup -f --show " + Quote(file), &device, true) != 0)
        return ::testing::AssertionFailure() << device;
      device = device.substr(0, device.find('\n'));
      auto added = sh("btrfs -q device add -f " + Quote(device) + " " + Quote(top));
      const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
      loop_info64 info{};
      if (fd >= 0 && ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
        info.lo_flags |= LO_FLAGS_AUTOCLEAR;
        ::ioctl(fd, LOOP_SET_STATUS64, &info);
      }
      if (fd >= 0) ::close(fd);
      cardFiles.push_back(file);
      cardLoops.push_back(device);
      return added;
    };
    switch (c.Layout) {
      case TLayout::Raid1:
        ASSERT_TRUE(addDevice());
        ASSERT_TRUE(sh("btrfs -q balance start -f -dconvert=raid1 -mconvert=raid1 " + Quote(top)));
        break;
      case TLayout::Sprout:
        ASSERT_TRUE(sh("umount " + Quote(top)));
        ASSERT_TRUE(sh("btrfstune -S 1 " + Quote(image)));
        ASSERT_EQ(AttachSoon("mount -o loop " + Quote(image) + " " + Quote(top)), 0);
        cardLoops = {sourceOf()};
        ASSERT_TRUE(addDevice());
        ASSERT_TRUE(sh("mount -o remount,rw " + Quote(top)));
        break;
      case TLayout::Subvolume:
        ASSERT_TRUE(sh("btrfs -q subvolume create " + Quote(top + "/sub")));
        ASSERT_TRUE(sh("umount " + Quote(top)));
        ASSERT_EQ(AttachSoon("mount -o loop,subvol=sub " + Quote(image) + " " + Quote(top)), 0);
        cardFiles.clear();
        cardLoops.clear();
        break;
      case TLayout::Single:
        break;
    }
  }
  ASSERT_TRUE(card.Made());
  TempDir& dir = card.Dir;
  const std::string &journal = card.Journal, &folder = card.Folder, &path = card.Path;
  const std::string away = card.Volume.Path() + "/away", cardImage = dir.File(std::string(c.FileSystem) + ".img");
  const std::string images[2] = {dir.File("image0.img"), dir.File("image1.img")};
  const std::string mounts[2] = {dir.File("image0"), dir.File("image1")};
  for (const std::string& m : mounts) ASSERT_EQ(::mkdir(m.c_str(), 0755), 0);
  struct TUnmount {
    const std::string* Mounts;
    ~TUnmount() {
      for (int i = 0; i < 2; ++i) ::umount2(Mounts[i].c_str(), MNT_DETACH);
    }
  } unmount{mounts};
  auto run = [](const std::string& command) { return testsupport::Run(command, nullptr, true) == 0; };
  const std::string cardMount = Quote(card.Volume.Path());
  bool limitShown = false;
  // Attaches the card's devices (`files`, in the order of their ids) to loop devices, in the reverse
  // order when `reversed`, without the second when `degraded`, and mounts the volume through the
  // last one attached. `holdOld`: the loop devices they had are held by filler images first (once
  // the kernel let them go), so that each gets another number.
  int fillers = 0;
  auto attachDevices = [&](const std::vector<std::string>& files, bool reversed, bool degraded, bool holdOld) {
    if (holdOld) {
      for (const std::string& old : cardLoops) {
        if (old.empty()) continue;
        run("btrfs device scan -u " + Quote(old));
        const std::string filler = dir.File("filler" + std::to_string(fillers++) + ".img");
        if (!run("truncate -s 1M " + Quote(filler)) || AttachSoon("losetup " + Quote(old) + " " + Quote(filler)) != 0)
          return false;
        const int fd = ::open(old.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        held.Fds.push_back(fd);
        loop_info64 info{};
        if (::ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
          info.lo_flags |= LO_FLAGS_AUTOCLEAR;
          ::ioctl(fd, LOOP_SET_STATUS64, &info);
        }
      }
    }
    std::vector<std::string> now(files.size());
    std::vector<size_t> order;
    for (size_t i = 0; i < files.size(); ++i)
      if (!(degraded && i == 1)) order.push_back(i);
    if (reversed) std::reverse(order.begin(), order.end());
    for (size_t i : order) {
      std::string out;
      if (testsupport::Run("losetup -f --show " + Quote(files[i]), &out, true) != 0) return false;
      now[i] = out.substr(0, out.find('\n'));
      run("btrfs device scan " + Quote(now[i]));
    }
    const bool mounted =
        run("mount " + std::string(degraded ? "-o degraded " : "") + Quote(now[order.back()]) + " " + cardMount);
    for (const std::string& device : now) {
      if (device.empty()) continue;
      const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
      loop_info64 info{};
      if (fd >= 0 && ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
        info.lo_flags |= LO_FLAGS_AUTOCLEAR;
        ::ioctl(fd, LOOP_SET_STATUS64, &info);
      }
      if (fd >= 0) ::close(fd);
    }
    if (files == cardFiles) cardLoops = now;
    return mounted;
  };
  bool topInPlace = false;
  std::string otherMount;  // a tmpfs the card's image was moved to
  struct TUnmountOther {
    const std::string& Mount;
    ~TUnmountOther() {
      if (!Mount.empty()) ::umount2(Mount.c_str(), MNT_DETACH);
    }
  } unmountOther{otherMount};
  auto mountCard = [&] {
    if (c.Layout == TLayout::Subvolume)
      return AttachSoon("mount -o loop,subvol=sub " + Quote(cardImage) + " " + cardMount) == 0;
    if (layered) return attachDevices(cardFiles, false, false, false);
    return cardDevice.empty() ? AttachSoon("mount -o loop " + Quote(cardImage) + " " + cardMount) == 0
                              : run("mount " + Quote(cardDevice) + " " + cardMount);
  };
  // A spare device for the card (btrfs device add, replace).
  int spares = 0;
  auto spareDevice = [&] {
    const std::string file = dir.File("spare" + std::to_string(spares++) + ".img");
    std::string device;
    if (!run("truncate -s 320M " + Quote(file)) || testsupport::Run("losetup -f --show " + Quote(file), &device, true) != 0)
      return std::string();
    return device.substr(0, device.find('\n'));
  };
  // Has the spare `device`, once the card holds it, detach itself when nothing holds it any more.
  auto letGo = [](const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    loop_info64 info{};
    if (fd >= 0 && ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
      info.lo_flags |= LO_FLAGS_AUTOCLEAR;
      ::ioctl(fd, LOOP_SET_STATUS64, &info);
    }
    if (fd >= 0) ::close(fd);
  };
  for (int round = 0; round < c.Rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testsupport::WriteFile(path, card.Old);  // in place: the song stays nobody's
    ASSERT_EQ(SaveKilledInWriteBack(journal, true, path), 100 + SIGKILL);
    const Bytes half = Slurp(path);
    ASSERT_TRUE(half != card.Old && half != card.Fresh) << "the file is not half-written";
    Bytes edited;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(ImageOfCard(card.Volume.Path(), images[i]));
      if (!btrfs) {
        ASSERT_EQ(AttachSoon("mount -o loop " + Quote(images[i]) + " " + Quote(mounts[i])), 0);
        ASSERT_EQ(::unlink(images[i].c_str()), 0);
      }
    }
    bool inPlace = false, isAway = false;
    auto folderAway = [&](bool want) {
      if (btrfs || want == isAway) return true;
      isAway = want;
      return want ? ::rename(folder.c_str(), away.c_str()) == 0 : ::rename(away.c_str(), folder.c_str()) == 0;
    };
    auto imageSong = [&](int i) { return inPlace && i == 0 ? path : mounts[i] + "/music/f.mp3"; };
    for (size_t n = 0; n < c.Acts.size(); ++n) {
      const TAct& a = c.Acts[n];
      SCOPED_TRACE("act " + std::to_string(n));
      std::string song;
      bool killed = false;
      switch (a.Do) {
        case TDo::LoadImageKilled:
          killed = true;
          [[fallthrough]];
        case TDo::LoadImage:
          ASSERT_TRUE(folderAway(true));
          song = imageSong(0);
          break;
        case TDo::LoadSecondImage:
          ASSERT_TRUE(folderAway(true));
          song = imageSong(1);
          break;
        case TDo::LoadCardKilled:
          killed = true;
          [[fallthrough]];
        case TDo::LoadCard:
          ASSERT_TRUE(folderAway(false));
          song = path;
          break;
        case TDo::ImageInTheCardsPlace:
          ASSERT_TRUE(run("umount " + cardMount));
          ASSERT_EQ(AttachSoon("mount -o loop " + Quote(images[0]) + " " + cardMount), 0);
          if (btrfs && c.FilesRemoved) {
            ASSERT_EQ(::unlink(images[0].c_str()), 0);
          }
          inPlace = true;
          continue;
        case TDo::CardBack:
          ASSERT_TRUE(run("umount " + cardMount));
          ASSERT_TRUE(mountCard());
          inPlace = false;
          continue;
        // (A kernel before 6.7 mounts no btrfs beside another of the same id: no temporary fsid.)
        case TDo::ImageBesideTheCard:
          if (AttachSoon("mount -o loop " + Quote(images[0]) + " " + Quote(mounts[0])) != 0)
            GTEST_SKIP() << "this kernel mounts no btrfs beside a clone of it (no temporary fsid)";
          continue;
        case TDo::CardBesideTheImage:
          ASSERT_TRUE(run("umount " + cardMount));
          ASSERT_EQ(AttachSoon("mount -o loop " + Quote(images[0]) + " " + Quote(mounts[0])), 0);
          if (!mountCard()) GTEST_SKIP() << "this kernel mounts no btrfs beside a clone of it (no temporary fsid)";
          continue;
        case TDo::DeviceAdded: {
          const std::string device = spareDevice();
          ASSERT_NE(device, "");
          std::string out;
          const int added = testsupport::Run("btrfs -q device add -f " + Quote(device) + " " + cardMount, &out, true);
          letGo(device);
          ASSERT_EQ(added, 0) << out;
          continue;
        }
        case TDo::DeviceReplaced: {
          const std::string device = spareDevice();
          ASSERT_NE(device, "");
          std::string out;
          const int added = testsupport::Run("btrfs -q replace start -B -f 1 " + Quote(device) + " " + cardMount, &out, true);
          letGo(device);
          ASSERT_EQ(added, 0) << out;
          continue;
        }
        case TDo::CutProof:
        case TDo::RemoveProof: {
          const std::string own = journal + "/ardune-writeback-65534";
          int done = 0;
          for (const std::string& name : testsupport::FolderEntries(own)) {
            const std::string proof = own + "/" + name;
            struct stat st;
            if (!name.ends_with(".proof") || ::stat(proof.c_str(), &st) != 0) continue;
            if (a.Do == TDo::RemoveProof ? ::unlink(proof.c_str()) == 0 : ::truncate(proof.c_str(), st.st_size / 2) == 0)
              ++done;
          }
          ASSERT_EQ(done, 1) << "no proof kept in the journal folder";
          continue;
        }
        case TDo::DevicesRenumbered:
        case TDo::DevicesReordered:
        case TDo::SecondDeviceAway:
          ASSERT_TRUE(run("umount " + cardMount));
          ASSERT_TRUE(attachDevices(cardFiles, a.Do == TDo::DevicesReordered, a.Do == TDo::SecondDeviceAway, true));
          inPlace = false;
          continue;
        case TDo::DevicesImageInTheCardsPlace: {
          ASSERT_TRUE(run("umount " + cardMount));
          std::vector<std::string> copies;
          for (size_t i = 0; i < cardFiles.size(); ++i) {
            copies.push_back(dir.File("device-image" + std::to_string(i) + ".img"));
            ASSERT_TRUE(run("cp --sparse=always " + Quote(cardFiles[i]) + " " + Quote(copies.back())));
          }
          ASSERT_TRUE(attachDevices(copies, false, false, false));
          inPlace = true;
          continue;
        }
        case TDo::TopInTheSubvolumesPlace:
          ASSERT_TRUE(run("umount " + cardMount));
          ASSERT_EQ(AttachSoon("mount -o loop,subvolid=5 " + Quote(cardImage) + " " + cardMount), 0);
          topInPlace = true;
          continue;
        case TDo::CardMovedAndACloneOnItsInode: {
          struct stat was{}, now{};
          ASSERT_EQ(::stat(cardImage.c_str(), &was), 0);
          ASSERT_TRUE(run("umount " + cardMount));
          const std::string other = dir.File("other"), moved = other + "/card.img";
          ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
          ASSERT_EQ(::mount("none", other.c_str(), "tmpfs", 0, "size=400m"), 0);
          otherMount = other;
          ASSERT_TRUE(run("cp --sparse=always " + Quote(cardImage) + " " + Quote(moved)));
          ASSERT_EQ(::unlink(cardImage.c_str()), 0);
          ASSERT_TRUE(run("cp --sparse=always " + Quote(moved) + " " + Quote(cardImage)));
          ASSERT_EQ(::stat(cardImage.c_str(), &now), 0);
          if (now.st_ino != was.st_ino) GTEST_SKIP() << "the host gave the copy another inode";
          ASSERT_EQ(AttachSoon("mount -o loop " + Quote(cardImage) + " " + cardMount), 0);
          inPlace = true;
          continue;
        }
        case TDo::LoadCardThroughTheTop:
          song = card.Volume.Path() + "/sub/music/f.mp3";
          break;
        case TDo::CardRenumbered:
          ASSERT_TRUE(card.Volume.Renumber()) << card.Volume.Why();
          inPlace = false;
          continue;
        case TDo::EditCardPastItsHead:
        case TDo::EditImagePastItsHead: {
          const std::string target = a.Do == TDo::EditImagePastItsHead ? imageSong(0) : isAway ? away + "/f.mp3" : path;
          const int fd = ::open(target.c_str(), O_WRONLY);
          ASSERT_GE(fd, 0);
          const std::string patch = "Edited by another program";
          ASSERT_EQ(::pwrite(fd, patch.data(), patch.size(), off_t(half.size() / 2)), ssize_t(patch.size()));
          ::close(fd);
          edited = Slurp(target);
          continue;
        }
        case TDo::CutKeptCopy: {
          const std::string own = journal + "/ardune-writeback-65534";
          int cut = 0;
          for (const std::string& name : testsupport::FolderEntries(own))
            if (::getxattr((own + "/" + name).c_str(), "user.ardune.kept", nullptr, 0) > 0 &&
                ::truncate((own + "/" + name).c_str(), off_t(half.size() / 3)) == 0)
              ++cut;
          ASSERT_EQ(cut, 1) << "no copy kept in the journal folder";
          continue;
        }
        case TDo::SaveImageKilled:
          ASSERT_TRUE(folderAway(true));
          ASSERT_EQ(InChild(journal, true,
                            [&] {
                              rtl::TSafeFileReplace::FaultHook = [](const char* step) {
                                if (std::string(step) == "writeback") ::kill(::getpid(), SIGKILL);
                              };
                              TTags t;
                              t.SetTag(u"TITLE", u"Blind");
                              t.SetTag(u"COMMENT", U(std::string(20000, 'b')));  // outgrows the tag's room
                              return t.SaveToFile(U(imageSong(0)));
                            }),
                    100 + SIGKILL);
          continue;
      }
      if (killed) {
        const long call = a.Call;
        const int ended = InChild(journal, true, [&] {
          return KillAtFirstCall(call) ? TTags().LoadFromFile(U(song)) : 93;
        });
        ASSERT_NE(ended, 93) << "cannot set the filter";
        continue;
      }
      const int answer = InChild(journal, true, [&] {
        TTags t;
        const int code = t.LoadFromFile(U(song));
        return code == 0 && t.GetTag(u"TITLE") == u"Blind" ? 200 : code;
      });
      const Bytes now = Slurp(song);
      switch (a.Is) {
        case TIs::Fresh:
          if (c.Limit && song == path && answer == 7 && now == half) {
            limitShown = true;
            break;
          }
          EXPECT_EQ(answer, a.Answer);
          EXPECT_TRUE(now == card.Fresh) << song << " is not the save's new content";
          break;
        case TIs::Half:
          EXPECT_EQ(answer, a.Answer);
          EXPECT_TRUE(now == half) << song << " was written";
          break;
        case TIs::Edited:
          EXPECT_EQ(answer, a.Answer);
          EXPECT_TRUE(now == edited) << "another program's edit of " << song << " was written over";
          break;
        case TIs::Blind:
          EXPECT_EQ(answer, 200) << song << " is not the image's own later save";
          break;
        case TIs::FreshOrRefused:
          EXPECT_TRUE((answer == 0 && now == card.Fresh) || answer == 7)
              << song << " answered " << answer << (now == card.Fresh ? "" : " without the new content");
          break;
      }
    }
    ASSERT_TRUE(folderAway(false));
    if (inPlace || topInPlace) {
      topInPlace = false;
      ASSERT_TRUE(run("umount " + cardMount));
      ASSERT_TRUE(mountCard());
    }
    for (const std::string& m : mounts) ::umount2(m.c_str(), MNT_DETACH);
    for (const std::string& image : images) ::unlink(image.c_str());
    EXPECT_EQ(testsupport::FolderEntries(folder), card.Names);
    const std::string left = FilesLeftIn(journal);
    if (limitShown) {
      EXPECT_NE(left, "") << "the save's new content is gone";
      GTEST_SKIP() << "known limit (" << c.Limit << ")";
    }
    if (c.LeftInJournal) {
      EXPECT_NE(left, "") << "the save's new content is gone";
      // (A copy kept for the copies of the volume has its entry's proof beside it: one with it.)
      size_t copies = 0;
      for (size_t at = 0, end; (end = left.find('\n', at)) != std::string::npos; at = end + 1)
        if (const std::string file = left.substr(at, end - at), base = file.substr(file.rfind('/') + 1);
            !file.ends_with(".proof") &&
            !(base.size() > 18 && base[0] == 'f' && base[17] == '-' &&
              base.find_first_not_of("0123456789abcdef", 1) == 17))  // a journal entry, not a copy
          ++copies;
      EXPECT_LE(copies, 1u) << "piled up in the journal folder:\n" << left;
    } else {
      EXPECT_EQ(left, "") << "left in the journal folder";
    }
  }
  if (c.Limit) FAIL() << "listed as a known limit (" << c.Limit << ") but holds now: take it out";
}

// The rows: "I" the first image's song loaded, "J" the second image's, "C" the card's; then, for each
// call of the settling load that changes a file, the image's load killed at it (then the card's and
// the image's) and the card's (after the image's, then again).
std::vector<TTurnsCase> TurnsCases() {
  std::vector<TTurnsCase> cases{
        TTurnsCase{"Ext4ImageImageCard",
                   "ext4",
                   {{TDo::LoadImage}, {TDo::LoadSecondImage}, {TDo::LoadImage}, {TDo::LoadCard}}},
        TTurnsCase{"Ext4ImageCardThenTheSecondImageIsRefused",
                   "ext4",
                   {{TDo::LoadImage}, {TDo::LoadCard}, {TDo::LoadSecondImage, 7, TIs::Half}}},
        TTurnsCase{"Ext4CardThenTheImagesAreRefused",
                   "ext4",
                   {{TDo::LoadCard}, {TDo::LoadImage, 7, TIs::Half}, {TDo::LoadSecondImage, 7, TIs::Half}}},
        TTurnsCase{"Ext4ImageThenTheCardEditedPastItsHead",
                   "ext4",
                   {{TDo::LoadImage}, {TDo::EditCardPastItsHead}, {TDo::LoadCard, 7, TIs::Edited}},
                   1,
                   true},
        TTurnsCase{"Ext4ImageEditedPastItsHeadThenCard",
                   "ext4",
                   {{TDo::EditImagePastItsHead}, {TDo::LoadImage, 7, TIs::Edited}, {TDo::LoadSecondImage}, {TDo::LoadCard}}},
        TTurnsCase{"Ext4ImageThenTheKeptCopyCut",
                   "ext4",
                   {{TDo::LoadImage}, {TDo::CutKeptCopy}, {TDo::LoadCard, 7, TIs::Half}, {TDo::LoadCard, 7, TIs::Half}},
                   1,
                   true},
        TTurnsCase{"Ext4ImageSavedAndKilledThenCard",
                   "ext4",
                   {{TDo::LoadImage}, {TDo::SaveImageKilled}, {TDo::LoadCard}, {TDo::LoadImage, 0, TIs::Blind}}},
        TTurnsCase{"Ext4ImageSavedKilledAndLoadedThenCard",
                   "ext4",
                   {{TDo::LoadImage},
                    {TDo::SaveImageKilled},
                    {TDo::LoadImage, 0, TIs::Blind},
                    {TDo::LoadSecondImage},
                    {TDo::LoadCard}}},
        TTurnsCase{"Ext4ImageKilledAtPwriteThenSecondImageThenCard",
                   "ext4",
                   {{TDo::LoadImageKilled, 0, TIs::Fresh, SYS_pwrite64},
                    {TDo::LoadSecondImage},
                    {TDo::LoadCard},
                    {TDo::LoadImage, 0, TIs::FreshOrRefused}}},
        TTurnsCase{"Ext4SixRoundsOfImageImageCard",
                   "ext4",
                   {{TDo::LoadImage}, {TDo::LoadSecondImage}, {TDo::LoadCard}},
                   6},
        TTurnsCase{"BtrfsImageInTheCardsPlaceThenCard",
                   "btrfs",
                   {{TDo::ImageInTheCardsPlace}, {TDo::LoadImage, 7, TIs::Half}, {TDo::CardBack}, {TDo::LoadCard}}},
        TTurnsCase{"BtrfsImageInTheCardsPlaceThenCardRenumbered",
                   "btrfs",
                   {{TDo::ImageInTheCardsPlace}, {TDo::LoadImage, 7, TIs::Half}, {TDo::CardRenumbered}, {TDo::LoadCard}}},
        TTurnsCase{"BtrfsFourRoundsOfTheCardRenumbered", "btrfs", {{TDo::CardRenumbered}, {TDo::LoadCard}}, 4},
        TTurnsCase{"BtrfsCardThenImageInItsPlace",
                   "btrfs",
                   {{TDo::LoadCard}, {TDo::ImageInTheCardsPlace}, {TDo::LoadImage, 7, TIs::Half}, {TDo::CardBack}}},
        TTurnsCase{"Ext4ImageThenTheProofCutThenTheCardEditedPastItsHead",
                   "ext4",
                   {{TDo::LoadImage}, {TDo::CutProof}, {TDo::EditCardPastItsHead}, {TDo::LoadCard, 7, TIs::Edited}},
                   1,
                   true},
        TTurnsCase{"Ext4ImageThenTheProofRemovedThenTheCardEditedPastItsHead",
                   "ext4",
                   {{TDo::LoadImage}, {TDo::RemoveProof}, {TDo::EditCardPastItsHead}, {TDo::LoadCard, 7, TIs::Edited}},
                   1,
                   true},
        TTurnsCase{"BtrfsImageBesideTheCard",
                   "btrfs",
                   {{TDo::ImageBesideTheCard}, {TDo::LoadImage, 7, TIs::Half}, {TDo::LoadCard}}},
        TTurnsCase{"BtrfsCardBesideTheImageThenImage",
                   "btrfs",
                   {{TDo::CardBesideTheImage}, {TDo::LoadCard}, {TDo::LoadImage, 7, TIs::Half}},
                   1, false, false, kTemporaryFsid},
        TTurnsCase{"BtrfsCardBesideTheImageImageFirst",
                   "btrfs",
                   {{TDo::CardBesideTheImage}, {TDo::LoadImage, 7, TIs::Half}, {TDo::LoadCard}},
                   1, false, false, kTemporaryFsid},
        TTurnsCase{"BtrfsDeviceAddedThenCard", "btrfs", {{TDo::DeviceAdded}, {TDo::LoadCard}}, 1, false, false,
                   kDevicesChanged},
        TTurnsCase{"BtrfsDeviceReplacedThenCard", "btrfs", {{TDo::DeviceReplaced}, {TDo::LoadCard}}, 1, false, false,
                   kDevicesChanged},
        TTurnsCase{"BtrfsFilesRemovedImageInTheCardsPlaceThenCard",
                   "btrfs",
                   {{TDo::ImageInTheCardsPlace},
                    {TDo::LoadImage, 0, TIs::FreshOrRefused},
                    {TDo::CardBack},
                    {TDo::LoadCard}},
                   1,
                   false,
                   true},
        TTurnsCase{"BtrfsFilesRemovedCardThenImageInItsPlace",
                   "btrfs",
                   {{TDo::LoadCard}, {TDo::ImageInTheCardsPlace}, {TDo::LoadImage, 7, TIs::Half}, {TDo::CardBack}},
                   1,
                   false,
                   true},
        TTurnsCase{"BtrfsRaid1DevicesRenumbered", "btrfs", {{TDo::DevicesRenumbered}, {TDo::LoadCard}},
                   1, false, false, nullptr, TLayout::Raid1},
        TTurnsCase{"BtrfsRaid1DevicesReordered", "btrfs", {{TDo::DevicesReordered}, {TDo::LoadCard}},
                   1, false, false, nullptr, TLayout::Raid1},
        // Mounted degraded (a device missing) its medium is not told whole: its song is refused and
        // left as it is until every device is back.
        TTurnsCase{"BtrfsRaid1SecondDeviceAwayThenBack",
                   "btrfs",
                   {{TDo::SecondDeviceAway}, {TDo::LoadCard, 7, TIs::Half}, {TDo::DevicesRenumbered}, {TDo::LoadCard}},
                   1, false, false, nullptr, TLayout::Raid1},
        TTurnsCase{"BtrfsRaid1ImageInTheCardsPlaceThenCard",
                   "btrfs",
                   {{TDo::DevicesImageInTheCardsPlace}, {TDo::LoadImage, 7, TIs::Half}, {TDo::CardBack}, {TDo::LoadCard}},
                   1, false, false, nullptr, TLayout::Raid1},
        TTurnsCase{"BtrfsRaid1TwentyRoundsOfTheDevicesReordered", "btrfs",
                   {{TDo::DevicesReordered}, {TDo::LoadCard}}, 20, false, false, nullptr, TLayout::Raid1},
        TTurnsCase{"BtrfsSproutDevicesRenumbered", "btrfs", {{TDo::DevicesRenumbered}, {TDo::LoadCard}},
                   1, false, false, nullptr, TLayout::Sprout},
        TTurnsCase{"BtrfsSproutImageInTheCardsPlaceThenCard",
                   "btrfs",
                   {{TDo::DevicesImageInTheCardsPlace}, {TDo::LoadImage, 7, TIs::Half}, {TDo::CardBack}, {TDo::LoadCard}},
                   1, false, false, nullptr, TLayout::Sprout},
        TTurnsCase{"BtrfsSubvolumeThenTheTopInItsPlace", "btrfs",
                   {{TDo::TopInTheSubvolumesPlace}, {TDo::LoadCardThroughTheTop}},
                   1, false, false, nullptr, TLayout::Subvolume},
        TTurnsCase{"BtrfsCardMovedAndACloneOnItsImagesInode",
                   "btrfs",
                   {{TDo::CardMovedAndACloneOnItsInode}, {TDo::LoadImage, 7, TIs::Half}},
                   1,
                   true},
        TTurnsCase{"BtrfsTwentyRoundsOfTheCardRenumbered", "btrfs", {{TDo::CardRenumbered}, {TDo::LoadCard}}, 20},
        TTurnsCase{"Ext4TwentyRoundsOfImageCard", "ext4", {{TDo::LoadImage}, {TDo::LoadCard}}, 20}};
  static std::deque<std::string> names;
  const struct {
    const char* Name;
    long Call;
  } calls[] = {{"Fsync", SYS_fsync},
               {"Pwrite", SYS_pwrite64},
               {"Unlink", SYS_unlink},
               {"Fremovexattr", SYS_fremovexattr},
               {"Fsetxattr", SYS_fsetxattr}};
  for (const auto& call : calls) {
    names.push_back(std::string("Ext4ImageKilledAt") + call.Name + "ThenCardThenImage");
    cases.push_back({names.back().c_str(),
                     "ext4",
                     {{TDo::LoadImageKilled, 0, TIs::Fresh, call.Call},
                      {TDo::LoadCard},
                      {TDo::LoadImage, 0, TIs::FreshOrRefused}}});
    names.push_back(std::string("Ext4ImageThenCardKilledAt") + call.Name);
    cases.push_back({names.back().c_str(),
                     "ext4",
                     {{TDo::LoadImage}, {TDo::LoadCardKilled, 0, TIs::Fresh, call.Call}, {TDo::LoadCard}}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, WriteBackCardWithoutMediumInTurns, ::testing::ValuesIn(TurnsCases()),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace writebackattack
