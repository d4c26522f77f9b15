// A save's write-back into a hard-linked MP3, killed at each of its steps, and then something
// happens to the file before its next load: nothing; another program retitles it in place
// (mutagen); the user copies a backup over it (the same inode), an older version or the very file
// the save began from; its folder is renamed; the next load runs with another environment (as
// from cron or ssh); the song and its link are deleted and another song gets the freed inode (on a
// loop-mounted ext4 with 128-byte inodes, which keep no birth time; where no file system may be
// mounted, the same inode rewritten with another song stands in). The next load finishes the
// write-back only when the file is as the write-back left it; anything else stays as it is, the
// save's new content is kept beside it as "<name>.unfinished-save<.ext>" and the load answers 7.
// Every state is then saved again: the folder holds the file (and a kept copy) alone, the journal
// folder nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/xattr.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Hash.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tags/model/LoopVolume.hpp"
#include "tests/tags/model/WriteBackSong.hpp"

namespace writebackrecovery {

using tags::model::TTags;
using testsupport::Bytes;
using testsupport::Quote;
using testsupport::S;
using testsupport::TempDir;
using testsupport::U;

enum class TEvent {
  Nothing,
  MutagenEdit,
  RestoredBackup,
  RestoredSameFile,
  FolderRenamed,
  OtherEnvironment,
  ReusedInode,
  SimulatedReuse
};

enum class TStage { BeforeEntry, Unchanged, Half, Done };

struct TKill {
  const char* Step;  // killed right before this step of the write-back; null: inside its write
  TStage Stage;
};

const TKill kKills[] = {
    {"journal", TStage::BeforeEntry},  {"entry", TStage::BeforeEntry}, {"entry rename", TStage::BeforeEntry},
    {"extend", TStage::Unchanged},     {"writeback", TStage::Half},    {nullptr, TStage::Half},
    {"forget", TStage::Done},
};

// What the next load leaves.
enum class TFileIs { Old, New, AsTheEventLeftIt };
struct TOutcome {
  TFileIs File;
  int Answer;  // of the load
  bool CopyKept;
};

TOutcome Expected(TEvent event, TStage stage) {
  switch (event) {
    case TEvent::Nothing:
    case TEvent::FolderRenamed:
    case TEvent::OtherEnvironment:
      return stage == TStage::Half || stage == TStage::Done ? TOutcome{TFileIs::New, 0, false}
                                                            : TOutcome{TFileIs::Old, 0, false};
    case TEvent::RestoredSameFile:
      return {TFileIs::Old, 0, false};
    case TEvent::MutagenEdit:
    case TEvent::RestoredBackup:
    case TEvent::ReusedInode:
    case TEvent::SimulatedReuse:
      return stage == TStage::BeforeEntry ? TOutcome{TFileIs::AsTheEventLeftIt, 0, false}
                                          : TOutcome{TFileIs::AsTheEventLeftIt, 7, true};
  }
  return {};
}

struct TCase {
  const char* Name;
  TEvent Event;
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }

Bytes Slurp(const std::string& path) { return rtl::ReadAllBytes(rtl::FromUtf8(path)); }


void KillAtOnce(int) { ::kill(::getpid(), SIGKILL); }

using writebacksong::LongSong;
using writebacksong::Save;

// Runs the save in a child killed right before `kill`'s step (or inside the write that passes the
// file's old size); true when the child was killed.
bool SaveKilled(const std::string& path, const TKill& kill, off_t limit) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit rl{rlim_t(limit), rlim_t(limit)};
    rtl::TSafeFileReplace::FaultHook = [&](const char* step) {
      if (kill.Step && std::string(step) == kill.Step) ::kill(::getpid(), SIGKILL);
      if (!kill.Step && std::string(step) == "extend") {
        ::signal(SIGXFSZ, KillAtOnce);
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(4);
      }
    };
    ::_exit(Save(path) == 0 ? 0 : 5);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Another program retitles the file in place; "" when it did.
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

// A small ext4 (128-byte inodes: no birth time) mounted from a file, for as long as it lives.
class TLoopExt4 {
public:
  explicit TLoopExt4(const TempDir& dir) : FImage(dir.File("small.img")), FMount(dir.File("mnt")) {
    ::mkdir(FMount.c_str(), 0755);
    std::string out;
    if (::geteuid() != 0) {
      FWhy = "mounting needs the superuser";
      return;
    }
    if (testsupport::Run("truncate -s 24M " + Quote(FImage) + " && mke2fs -q -F -t ext4 -T small -I 128 " +
                             Quote(FImage) + " && mount -o loop " + Quote(FImage) + " " + Quote(FMount),
                         &out, true) != 0) {
      FWhy = "cannot mount a loop file system here: " + out;
      return;
    }
    FMounted = true;
  }
  ~TLoopExt4() {
    if (FMounted) testsupport::Run("umount " + Quote(FMount), nullptr, true);
  }
  bool Mounted() const { return FMounted; }
  const std::string& Why() const { return FWhy; }
  const std::string& Path() const { return FMount; }

private:
  std::string FImage, FMount, FWhy;
  bool FMounted = false;
};

class WriteBackRecovery : public ::testing::TestWithParam<TCase> {};

TEST_P(WriteBackRecovery, KillThenEvent) {
  const TEvent event = GetParam().Event;
  TempDir dir;
  ::mkdir(dir.File("home").c_str(), 0700);
  const rtl::TJournalHomeForTests journalHome(dir.File("home"));
  const std::string journal = rtl::WriteBackJournalFolder();

  // The file as the save finds it, the file the save makes of it, an older version of it and
  // another song.
  const std::string base = dir.File("base.mp3");
  testsupport::WriteFile(base, LongSong());
  const Bytes old = Slurp(base);
  ASSERT_GT(old.size(), size_t(3) << 19) << "the file should be over 1.5 MB";
  const std::string done = dir.File("done.mp3");
  testsupport::WriteFile(done, old);
  ASSERT_EQ(::link(done.c_str(), dir.File("done-link.mp3").c_str()), 0);
  ASSERT_EQ(Save(done), 0);
  const Bytes fresh = Slurp(done);
  ASSERT_GT(fresh.size(), old.size() + 2);
  const std::string backup = dir.File("backup.mp3");
  testsupport::WriteFile(backup, old);
  ASSERT_EQ(MutagenRetitle(backup), "");
  const std::string otherSong = testsupport::Fixture("killpoint/small.mp3");

  // The new content read by peers: our title, the audio as it was.
  std::string peers;
  ASSERT_EQ(testsupport::RunPython(R"PY(
import subprocess, sys
from mutagen.id3 import ID3
for p in sys.argv[1].split("|"):
    md5 = subprocess.run(["ffmpeg", "-v", "error", "-i", p, "-map", "0:a", "-f", "md5", "-"], capture_output=True, text=True).stdout.strip()
    print(str(ID3(p)["TIT2"]) + "|" + md5)
)PY",
                                   base + "|" + done, &peers),
            0);
  const size_t bar1 = peers.find('|'), nl = peers.find('\n'), bar2 = peers.find('|', nl);
  ASSERT_NE(bar2, std::string::npos) << peers;
  EXPECT_EQ(peers.substr(nl + 1, bar2 - nl - 1), "Ours") << peers;
  EXPECT_EQ(peers.substr(bar1 + 1, nl - bar1 - 1), peers.substr(bar2 + 1, 36)) << "the audio changed: " << peers;
  EXPECT_EQ(peers.substr(bar1 + 1, 4), "MD5=") << peers;

  std::unique_ptr<TLoopExt4> loop;
  if (event == TEvent::ReusedInode) {
    loop = std::make_unique<TLoopExt4>(dir);
    if (!loop->Mounted()) GTEST_SKIP() << loop->Why() << " (SimulatedReuse stands in)";
    struct statx sx;
    const std::string probe = loop->Path() + "/probe";
    testsupport::WriteFile(probe, std::string("x"));
    ASSERT_EQ(::statx(AT_FDCWD, probe.c_str(), 0, STATX_BTIME, &sx), 0);
    EXPECT_FALSE(sx.stx_mask & STATX_BTIME) << "this file system keeps birth times";
    ::unlink(probe.c_str());
  }

  int k = 0;
  for (const TKill& kill : kKills) {
    const std::string killName = kill.Step ? kill.Step : "inside write";
    SCOPED_TRACE("killed at " + killName);
    const TOutcome expected = Expected(event, kill.Stage);
    const std::string folder = (loop ? loop->Path() : dir.Path()) + "/k" + std::to_string(++k);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string path = folder + "/f.mp3";
    testsupport::WriteFile(path, old);
    ASSERT_EQ(::link(path.c_str(), (folder + "/g.mp3").c_str()), 0);
    const ino_t inode = testsupport::InodeOf(path);
    ASSERT_TRUE(SaveKilled(path, kill, off_t((old.size() + fresh.size()) / 2))) << "the save was not killed";

    // The event.
    std::vector<std::string> alone{"f.mp3", "g.mp3"};
    switch (event) {
      case TEvent::Nothing:
      case TEvent::OtherEnvironment:
        break;
      case TEvent::MutagenEdit:
        ASSERT_EQ(MutagenRetitle(path), "") << "mutagen could not read the file";
        break;
      case TEvent::RestoredBackup:
        ASSERT_EQ(testsupport::Run("cp " + Quote(backup) + " " + Quote(path)), 0);
        break;
      case TEvent::RestoredSameFile:
        ASSERT_EQ(testsupport::Run("cp " + Quote(base) + " " + Quote(path)), 0);
        break;
      case TEvent::FolderRenamed:
        ASSERT_EQ(::rename(folder.c_str(), (folder + "-renamed").c_str()), 0);
        path = folder + "-renamed/f.mp3";
        break;
      case TEvent::ReusedInode:
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::unlink((folder + "/g.mp3").c_str()), 0);
        path = folder + "/other.mp3";
        ASSERT_EQ(testsupport::Run("cp " + Quote(otherSong) + " " + Quote(path)), 0);
        ASSERT_EQ(testsupport::InodeOf(path), inode) << "the new song did not get the freed inode";
        alone = {"other.mp3"};
        break;
      case TEvent::SimulatedReuse:
        ASSERT_EQ(::unlink((folder + "/g.mp3").c_str()), 0);
        ASSERT_EQ(testsupport::Run("cp " + Quote(otherSong) + " " + Quote(path)), 0);
        ASSERT_EQ(::rename(path.c_str(), (folder + "/other.mp3").c_str()), 0);
        path = folder + "/other.mp3";
        alone = {"other.mp3"};
        break;
    }
    ASSERT_EQ(testsupport::InodeOf(path), inode);
    const Bytes afterEvent = Slurp(path);
    const std::string here = path.substr(0, path.rfind('/'));

    // The next load, then a save of what it read.
    int answer = -1, saved = -1;
    if (event == TEvent::OtherEnvironment) {
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::setenv("HOME", "/nonexistent", 1);
        ::setenv("XDG_STATE_HOME", dir.File("elsewhere").c_str(), 1);
        ::setenv("TMPDIR", dir.Path().c_str(), 1);
        TTags t;
        const int a = t.LoadFromFile(U(path));
        ::_exit(a);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      answer = WEXITSTATUS(status);
    }
    if (answer < 0) {
      TTags first;
      answer = first.LoadFromFile(U(path));
    }
    TTags t;
    const int again = t.LoadFromFile(U(path));
    EXPECT_EQ(answer, expected.Answer);
    EXPECT_EQ(again, 0) << "a second load finds the write-back settled";
    const Bytes now = Slurp(path);
    switch (expected.File) {
      case TFileIs::Old: EXPECT_TRUE(now == old) << "not the old file whole, " << now.size() << " bytes"; break;
      case TFileIs::New: EXPECT_TRUE(now == fresh) << "not the new file whole, " << now.size() << " bytes"; break;
      case TFileIs::AsTheEventLeftIt: EXPECT_TRUE(now == afterEvent) << "the load wrote into the file"; break;
    }
    EXPECT_EQ(testsupport::InodeOf(path), inode);
    const std::string kept = here + "/f.unfinished-save.mp3";
    if (expected.CopyKept) {
      alone.insert(alone.begin(), "f.unfinished-save.mp3");
      std::sort(alone.begin(), alone.end());
      EXPECT_TRUE(testsupport::FileExistsOS(kept) && Slurp(kept) == fresh) << "the new content is not kept whole";
    }
    EXPECT_TRUE(testsupport::FolderEntries(here) == alone) << "left behind in " << here;
    t.SetTag(u"ARTIST", u"Next save");
    saved = t.SaveToFile(U(path));
    EXPECT_EQ(saved, 0);
    EXPECT_TRUE(testsupport::FolderEntries(here) == alone) << "left behind by the next save in " << here;
    EXPECT_TRUE(testsupport::FolderEntries(journal).empty()) << "left in the journal folder";
    if (expected.CopyKept) {
      EXPECT_TRUE(Slurp(kept) == fresh) << "the next save touched the kept copy";
    }
  }
}

const TCase kCases[] = {
    {"Nothing", TEvent::Nothing},
    {"MutagenEdit", TEvent::MutagenEdit},
    {"RestoredBackup", TEvent::RestoredBackup},
    {"RestoredSameFile", TEvent::RestoredSameFile},
    {"FolderRenamed", TEvent::FolderRenamed},
    {"OtherEnvironment", TEvent::OtherEnvironment},
    {"ReusedInode", TEvent::ReusedInode},
    {"SimulatedReuse", TEvent::SimulatedReuse},
};

INSTANTIATE_TEST_SUITE_P(Events, WriteBackRecovery, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A write-back killed half-way (the file new up to a block, old after it; the copy and the entry
// kept), then another object's route into the file: an object loaded before the kill, its format
// object, a format object that loaded nothing, a load of one format, a handle of the file's other
// name, a copy made by Assign. None may write into the half-written file: the write-back is
// finished first (and an object that read the old file is refused), or, when it cannot be
// finished, the save is refused. The audio always stays whole.
enum class TRoute {
  EarlierLoadSaves,
  EarlierLoadsFormatObjectSaves,
  SettledThenEarlierLoadSaves,
  OtherNameSaves,
  OneFormatLoadThenSave,
  UnloadedFormatObjectSaves,
  UnloadedID3v1ObjectSaves,
  UnfinishedUnloadedFormatObjectSaves,
  UnfinishedAssignedCopySaves,
  ID3v1RemovedByName,
};

struct TRouteCase {
  const char* Name;
  TRoute Route;
  bool Refused;    // the route's save answers an error
  bool Finished;   // the file then holds the killed save's new tag (else the route could not finish it)
};

void PrintTo(const TRouteCase& c, std::ostream* os) { *os << c.Name; }

size_t ID3v2End(const Bytes& b) {
  if (b.size() < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3') return 0;
  return 10 + (size_t(b[6]) << 21 | size_t(b[7]) << 14 | size_t(b[8]) << 7 | size_t(b[9]));
}

// The audio: what stands between the ID3v2 tag and an ID3v1 tag.
Bytes AudioOf(const Bytes& b) {
  size_t end = b.size();
  if (end >= 128 && b[end - 128] == 'T' && b[end - 127] == 'A' && b[end - 126] == 'G') end -= 128;
  return Bytes(b.begin() + long(std::min(ID3v2End(b), end)), b.begin() + long(end));
}

class WriteBackSeam : public ::testing::TestWithParam<TRouteCase> {};

TEST_P(WriteBackSeam, NoRouteWritesIntoAHalfWrittenFile) {
  const TRouteCase& c = GetParam();
  TempDir dir;
  ::mkdir(dir.File("home").c_str(), 0700);
  const rtl::TJournalHomeForTests journalHome(dir.File("home"));
  const std::string path = dir.File("f.mp3"), other = dir.File("g.mp3");
  Bytes song = LongSong();
  // An ID3v1 tag at its end, which a removal cuts off in place.
  Bytes v1(128, 0);
  v1[0] = 'T', v1[1] = 'A', v1[2] = 'G', v1[3] = 'x';
  song.insert(song.end(), v1.begin(), v1.end());
  testsupport::WriteFile(path, song);
  const Bytes old = Slurp(path);
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);

  TTags earlier, otherName;
  ASSERT_EQ(earlier.LoadFromFile(U(path)), 0);
  ASSERT_EQ(otherName.LoadFromFile(U(other)), 0);
  ASSERT_TRUE(SaveKilled(path, {"writeback", TStage::Half}, 0)) << "the save was not killed";
  ASSERT_FALSE(Slurp(path) == old) << "the killed save changed nothing";
  const bool unfinished = c.Route == TRoute::UnfinishedUnloadedFormatObjectSaves || c.Route == TRoute::UnfinishedAssignedCopySaves;
  if (unfinished) {
    // The copy goes: the write-back cannot be finished.
    for (const std::string& name : testsupport::FolderEntries(dir.Path()))
      if (name.rfind("f.mp3.tmp", 0) == 0) ::unlink(dir.File(name).c_str());
    for (const std::string& name : testsupport::FolderEntries(rtl::WriteBackJournalFolder()))
      if (name.find(".tmp") != std::string::npos) ::unlink((rtl::WriteBackJournalFolder() + "/" + name).c_str());
  }
  const Bytes half = Slurp(path);

  int answer = 0;
  switch (c.Route) {
    case TRoute::EarlierLoadSaves:
      earlier.SetTag(u"ARTIST", u"Stale");
      answer = earlier.SaveToFile(U(path));
      break;
    case TRoute::EarlierLoadsFormatObjectSaves:
      earlier.ID3v2Tag->SetUnicodeText(u"TPE1", u"Stale");
      answer = earlier.ID3v2Tag->SaveToFile(U(path), true);
      break;
    case TRoute::SettledThenEarlierLoadSaves: {
      TTags settling;
      EXPECT_EQ(settling.LoadFromFile(U(path)), 0);
      earlier.SetTag(u"ARTIST", u"Stale");
      answer = earlier.SaveToFile(U(path));
      break;
    }
    case TRoute::OtherNameSaves:
      otherName.SetTag(u"ARTIST", u"Stale");
      answer = otherName.SaveToFile(U(other));
      break;
    case TRoute::OneFormatLoadThenSave: {
      TTags t;
      EXPECT_EQ(t.LoadFormatFromFile(ttID3v2, U(path)), 0);
      t.ID3v2Tag->SetUnicodeText(u"TPE1", u"Fresh");
      answer = t.SaveToFile(U(path), ttID3v2);
      break;
    }
    case TRoute::UnloadedFormatObjectSaves:
    case TRoute::UnfinishedUnloadedFormatObjectSaves: {
      tags::id3::TID3v2Tag tag;
      tag.SetUnicodeText(u"TIT2", u"Short");
      answer = tag.SaveToFile(U(path), true);
      break;
    }
    case TRoute::UnloadedID3v1ObjectSaves: {
      TTags t;
      t.ID3v1Tag->Title = u"Short";
      answer = t.ID3v1Tag->SaveToFile(U(path), false);
      break;
    }
    case TRoute::ID3v1RemovedByName:
      answer = tags::id3::RemoveID3v1TagFromFile(U(path));
      break;
    case TRoute::UnfinishedAssignedCopySaves: {
      TTags seven;
      EXPECT_EQ(seven.LoadFromFile(U(path)), 7);
      TTags copy;
      copy.Assign(seven);
      copy.SetTag(u"ARTIST", u"Stale");
      answer = copy.SaveToFile(U(path));
      const int byFormat = copy.ID3v2Tag->SaveToFile(U(path), true);
      EXPECT_NE(byFormat, 0) << "the copy's format object saved into the half-written file";
      break;
    }
  }
  EXPECT_EQ(answer != 0, c.Refused) << "answer " << answer;
  if (unfinished) {
    EXPECT_TRUE(Slurp(path) == half) << "a route wrote into the half-written file";
    TTags t;
    EXPECT_EQ(t.LoadFromFile(U(path)), 7);
    return;
  }
  TTags after;
  EXPECT_EQ(after.LoadFromFile(U(path)), 0);
  const Bytes now = Slurp(path);
  EXPECT_TRUE(AudioOf(now) == AudioOf(old)) << "the audio is not whole: " << now.size() << " bytes for " << old.size();
  EXPECT_EQ(S(after.GetTag(u"TITLE")) == "Ours", c.Finished) << S(after.GetTag(u"TITLE"));
  if (c.Refused) {
    EXPECT_NE(S(after.GetTag(u"ARTIST")), "Stale");
  }
}

const TRouteCase kRouteCases[] = {
    {"EarlierLoadSaves", TRoute::EarlierLoadSaves, true, true},
    {"EarlierLoadsFormatObjectSaves", TRoute::EarlierLoadsFormatObjectSaves, true, true},
    {"SettledThenEarlierLoadSaves", TRoute::SettledThenEarlierLoadSaves, true, true},
    {"OtherNameSaves", TRoute::OtherNameSaves, true, true},
    {"OneFormatLoadThenSave", TRoute::OneFormatLoadThenSave, false, true},
    {"UnloadedFormatObjectSaves", TRoute::UnloadedFormatObjectSaves, false, false},
    {"UnloadedID3v1ObjectSaves", TRoute::UnloadedID3v1ObjectSaves, false, true},
    {"UnfinishedUnloadedFormatObjectSaves", TRoute::UnfinishedUnloadedFormatObjectSaves, true, false},
    {"UnfinishedAssignedCopySaves", TRoute::UnfinishedAssignedCopySaves, true, false},
    {"ID3v1RemovedByName", TRoute::ID3v1RemovedByName, false, true},
};

INSTANTIATE_TEST_SUITE_P(Routes, WriteBackSeam, ::testing::ValuesIn(kRouteCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// Where a killed write-back's entry is found. A save of a hard-linked MP3 (its copy beside the
// file) or of one in a folder its user may not write (its copy in the journal folder) is killed once
// the first block of its new content reached the file; then something happens that made an earlier
// version look elsewhere or for another name: the home folder was there for the save and not for
// the load or the other way round (an automounted home, a cron job), a reboot emptied /tmp, the
// volume came back under another device number (ext4, XFS, btrfs on a loop device attached anew),
// the file or its folder was renamed, or the entry is one an earlier version left (below the home
// folder or in /tmp, named by device and inode). The next load by the same user, in a process of
// its own, finishes the write-back: the file is the save's new content whole, and nothing of it
// stays behind.
enum class TBetween { HomeAtSaveOnly, HomeAtLoadOnly, Reboot, DeviceRenumbered, FileRenamed, FolderRenamed,
                      EarlierVersionsHomeEntry, EarlierVersionsTmpEntry };
enum class TLanding { HardLink, UnwritableFolder };

struct TPlaceCase {
  const char* Name;
  TBetween Between;
  const char* Volume;  // the file system the file is on for a renumbered device
  TLanding Landing;
};

void PrintTo(const TPlaceCase& c, std::ostream* os) { *os << c.Name; }

using testsupport::TLoopVolume;

// The places of the journal one process of the user has.
struct TPlaces {
  std::string VarTmp, Tmp, Home;
};

// Runs `work` in a child process as the user (nobody, where the tests run as the superuser: a folder's
// permissions bind it) with the journal places `places`; answers its exit code, 100 + the signal
// that ended it.
int AsTheUser(const TPlaces& places, const std::function<int()>& work) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(90);
    rtl::SetJournalPlacesForTests(places.VarTmp, places.Tmp, places.Home);
    ::_exit(work());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Turns the entry `entry` that the killed save left (and its copy) into what an earlier version
// left: an entry "<device>-<inode>" of the layout "ardune write-back 2" in `folder`, a copy made in
// the journal folder moved there too, and the copy's mark naming the original's device and inode.
void MakeEarlierVersions(const std::string& entry, const std::string& original, const std::string& folder) {
  const Bytes text = Slurp(entry);
  ASSERT_GT(text.size(), 8u);
  const std::string body(text.begin(), text.end() - 8);
  const size_t l1 = body.find('\n'), l2 = body.find('\n', l1 + 1);
  ASSERT_EQ(body.substr(0, l1), "ardune write-back 4");
  unsigned long long fs = 0, ino = 0, dev = 0, copyFs = 0, copyIno = 0, tail = 0;
  long long oldSize = 0, sec = 0, nsec = 0, newSize = 0;
  int keep = 0;
  char birth[64] = {};
  ASSERT_EQ(std::sscanf(body.substr(l1 + 1, l2 - l1 - 1).c_str(), "%llx %llu %llu %63s %lld %lld %lld %d %lld %llx %llu %llx %*s",
                        &fs, &ino, &dev, birth, &oldSize, &sec, &nsec, &keep, &newSize, &copyFs, &copyIno, &tail),
            12);
  size_t pos = l2 + 1;
  std::string paths[2];
  for (std::string& p : paths) {
    const size_t nl = body.find('\n', pos);
    const size_t length = std::stoul(body.substr(pos, nl - pos));
    p = body.substr(nl + 1, length);
    pos = nl + 1 + length + 1;
  }
  const std::string hashes = body.substr(pos);
  std::string& copy = paths[0];
  if (copy.rfind(entry.substr(0, entry.rfind('/') + 1), 0) == 0) {
    const std::string moved = folder + copy.substr(copy.rfind('/'));
    ASSERT_EQ(::rename(copy.c_str(), moved.c_str()), 0);
    copy = moved;
  }
  struct stat ost, cst;
  ASSERT_EQ(::stat(original.c_str(), &ost), 0);
  ASSERT_EQ(::stat(copy.c_str(), &cst), 0);
  const std::string mark = "ardune copy of " + std::to_string(ost.st_dev) + ":" + std::to_string(ost.st_ino);
  ASSERT_EQ(::setxattr(copy.c_str(), "user.ardune.copy", mark.data(), mark.size(), 0), 0);
  char head[512];
  std::snprintf(head, sizeof head, "ardune write-back 2\n%llu %llu %s %lld %lld %lld %d %lld %llu %llu %016llx\n",
                (unsigned long long)ost.st_dev, ino, birth, oldSize, sec, nsec, keep, newSize,
                (unsigned long long)cst.st_dev, copyIno, tail);
  std::string out = head;
  for (const std::string& p : paths) out += std::to_string(p.size()) + "\n" + p + "\n";
  out += hashes;
  const uint64_t sum = rtl::HashBytes(out.data(), out.size());
  out.append(reinterpret_cast<const char*>(&sum), 8);
  const std::string earlier = folder + "/" + std::to_string(ost.st_dev) + "-" + std::to_string(ost.st_ino);
  testsupport::WriteFile(earlier, out);
  ASSERT_EQ(::unlink(entry.c_str()), 0);
  struct stat fst;
  ASSERT_EQ(::stat(folder.c_str(), &fst), 0);
  ASSERT_EQ(::chown(earlier.c_str(), fst.st_uid, fst.st_gid), 0);
  ASSERT_EQ(::chmod(earlier.c_str(), 0600), 0);
}

class KilledWriteBackIsFound : public ::testing::TestWithParam<TPlaceCase> {};

TEST_P(KilledWriteBackIsFound, ByTheNextLoadOfTheUser) {
  const TPlaceCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
  const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
  const TPlaces mounted{dir.File("var-tmp"), dir.File("tmp"), dir.File("home")};
  TPlaces away = mounted;
  away.Home = dir.File("home-not-mounted");
  for (const std::string& place : {mounted.VarTmp, mounted.Tmp, mounted.Home}) {
    ASSERT_EQ(::mkdir(place.c_str(), 0755), 0);
    ASSERT_EQ(::chown(place.c_str(), user, group), 0);
  }
  const std::string own = "/ardune-writeback-" + std::to_string(user);
  const std::string journal = mounted.VarTmp + own;

  // The new content, as a save that is not killed makes it.
  const Bytes old = LongSong();
  const std::string done = dir.File("done.mp3");
  testsupport::WriteFile(done, old);
  ASSERT_EQ(::link(done.c_str(), dir.File("done-link.mp3").c_str()), 0);
  ASSERT_EQ(Save(done), 0);
  const Bytes fresh = Slurp(done);

  std::unique_ptr<TLoopVolume> volume;
  if (c.Volume) {
    volume = std::make_unique<TLoopVolume>(dir, c.Volume);
    if (!volume->Mounted()) GTEST_SKIP() << volume->Why();
  }
  std::string folder = (volume ? volume->Path() : dir.Path()) + "/music";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::string path = folder + "/f.mp3";
  testsupport::WriteFile(path, old);
  std::vector<std::string> alone{"f.mp3"};
  if (c.Landing == TLanding::HardLink) {
    ASSERT_EQ(::link(path.c_str(), (folder + "/g.mp3").c_str()), 0);
    alone.push_back("g.mp3");
  }
  for (const std::string& p : {folder, path}) ASSERT_EQ(::chown(p.c_str(), user, group), 0);
  if (c.Landing == TLanding::UnwritableFolder) {
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  }
  const ino_t inode = testsupport::InodeOf(path);

  // The save, killed once the first block of its new content reached the file.
  const TPlaces& atSave = c.Between == TBetween::HomeAtLoadOnly ? away : mounted;
  const TPlaces& atLoad = c.Between == TBetween::HomeAtSaveOnly ? away : mounted;
  ASSERT_EQ(AsTheUser(atSave,
                      [&] {
                        rtl::TSafeFileReplace::FaultHook = [](const char* step) {
                          if (std::string(step) == "writeback") ::kill(::getpid(), SIGKILL);
                        };
                        return Save(path);
                      }),
            100 + SIGKILL)
      << "the save was not killed where it writes back";
  ASSERT_TRUE(Slurp(path) != old && Slurp(path) != fresh) << "the file is not half-written";

  switch (c.Between) {
    case TBetween::HomeAtSaveOnly:
    case TBetween::HomeAtLoadOnly:
      break;
    case TBetween::Reboot:
      // What the boot empties: /tmp (and the process's environment with it).
      ASSERT_EQ(testsupport::Run("find " + Quote(mounted.Tmp) + " -mindepth 1 -delete"), 0);
      break;
    case TBetween::DeviceRenumbered: {
      const dev_t was = testsupport::NodeIdOf(path)->Device;
      ASSERT_TRUE(volume->Renumber()) << volume->Why();
      ASSERT_NE(testsupport::NodeIdOf(path)->Device, was) << "the volume came back under its device number";
      break;
    }
    case TBetween::FileRenamed:
      ASSERT_EQ(::rename(path.c_str(), (folder + "/renamed.mp3").c_str()), 0);
      path = folder + "/renamed.mp3";
      alone[0] = "renamed.mp3";
      std::sort(alone.begin(), alone.end());
      break;
    case TBetween::FolderRenamed:
      ASSERT_EQ(::rename(folder.c_str(), (folder + "-renamed").c_str()), 0);
      folder += "-renamed";
      path = folder + "/f.mp3";
      break;
    case TBetween::EarlierVersionsHomeEntry:
    case TBetween::EarlierVersionsTmpEntry: {
      const std::string earlier = c.Between == TBetween::EarlierVersionsHomeEntry
                                      ? mounted.Home + "/.local/state/ardune/writeback"
                                      : mounted.Tmp + own;
      ASSERT_EQ(testsupport::Run("mkdir -p " + Quote(earlier) + " && chmod 0700 " + Quote(earlier) + " && chown -R " +
                                 std::to_string(user) + ":" + std::to_string(group) + " " + Quote(mounted.Home) +
                                 " " + Quote(mounted.Tmp)),
                0);
      std::vector<std::string> entries;
      for (const std::string& name : testsupport::FolderEntries(journal))
        if (name[0] == 'f' && name.find('.') == std::string::npos) entries.push_back(name);
      ASSERT_EQ(entries.size(), 1u) << "one entry in the journal folder";
      MakeEarlierVersions(journal + "/" + entries[0], path, earlier);
      break;
    }
  }
  ASSERT_EQ(testsupport::InodeOf(path), inode);

  // The next load, by the same user in a process of its own.
  EXPECT_EQ(AsTheUser(atLoad, [&] { return TTags().LoadFromFile(U(path)); }), 0);
  EXPECT_TRUE(Slurp(path) == fresh) << "not the new content whole";
  EXPECT_EQ(testsupport::InodeOf(path), inode);
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(testsupport::FolderEntries(folder), alone) << "left behind beside the file";
  // Nothing of ours in the journal folder either, not even a copy kept for copies of the volume: a
  // volume back under another device number is told by its medium (btrfs's through its devices).
  EXPECT_EQ(testsupport::FolderEntries(journal), std::vector<std::string>{}) << "left behind in " << journal;
  for (const std::string& place : {mounted.Tmp + own, mounted.Home + "/.local/state/ardune/writeback"})
    EXPECT_TRUE(testsupport::FolderEntries(place).empty()) << "left behind in " << place;
}

std::vector<TPlaceCase> PlaceCases() {
  const struct {
    const char* Name;
    TBetween Between;
    const char* Volume;
  } events[] = {
      {"HomeAtSaveOnly", TBetween::HomeAtSaveOnly, nullptr},
      {"HomeAtLoadOnly", TBetween::HomeAtLoadOnly, nullptr},
      {"Reboot", TBetween::Reboot, nullptr},
      {"Ext4Renumbered", TBetween::DeviceRenumbered, "ext4"},
      {"XfsRenumbered", TBetween::DeviceRenumbered, "xfs"},
      {"BtrfsRenumbered", TBetween::DeviceRenumbered, "btrfs"},
      {"FileRenamed", TBetween::FileRenamed, nullptr},
      {"FolderRenamed", TBetween::FolderRenamed, nullptr},
      {"EarlierVersionsHomeEntry", TBetween::EarlierVersionsHomeEntry, nullptr},
      {"EarlierVersionsTmpEntry", TBetween::EarlierVersionsTmpEntry, nullptr},
  };
  static std::deque<std::string> names;
  std::vector<TPlaceCase> cases;
  for (const auto& e : events)
    for (const TLanding landing : {TLanding::HardLink, TLanding::UnwritableFolder}) {
      names.push_back(std::string(e.Name) + (landing == TLanding::HardLink ? "HardLink" : "UnwritableFolder"));
      cases.push_back({nullptr, e.Between, e.Volume, landing});
    }
  for (size_t i = 0; i < cases.size(); ++i) cases[i].Name = names[i].c_str();
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Between, KilledWriteBackIsFound, ::testing::ValuesIn(PlaceCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace writebackrecovery
