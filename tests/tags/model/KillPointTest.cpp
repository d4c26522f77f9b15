// A save or removal killed at each of its file-changing steps leaves every tag whole (old or new),
// the audio as it was and nothing behind that the next save does not clean up; and two savers of
// one file never garble it.
//
// Each case runs the operation once in a child process to count its steps (the fault hooks of the
// in-place writer and of the safe replace), then once more per step in a child that is killed
// (SIGKILL) right before that step. Cases marked so are also killed inside a write: the child may
// write no file past a size (RLIMIT_FSIZE) between the file's old size and its new one, and is
// killed by the write that would pass it, after the kernel wrote what fits. Every state is then read by this library and, in one Python
// process per case, by mutagen (with ffmpeg's audio MD5); then saved again, after which the folder
// holds the file alone.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/OverlayStream.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

using namespace tags::model;
using testsupport::CopyFixture;
using testsupport::Quote;
using testsupport::RunPython;
using testsupport::S;
using testsupport::TempDir;
using testsupport::U;

namespace {

// RemoveOwnFormat removes the one format the file's name says it is (FLAC, Ogg FLAC, MP4, Ogg) alone.
enum class TOp { InPlace, Grow, Rebuild, GrowBy300K, GrowBy1M, Removal, RemoveAPEv2, RemoveOwnFormat };

struct TKillCase {
  const char* Name;
  const char* Fixture;  // under tests/fixtures
  TOp Op;
  bool InsideWrite = false;  // also killed inside the write that passes the old size
  bool HardLinked = false;   // the file has a second name: the save writes its copy back into it
};

void PrintTo(const TKillCase& c, std::ostream* os) { *os << c.Name; }
std::string KillCaseName(const ::testing::TestParamInfo<TKillCase>& info) { return info.param.Name; }

const char16_t* const kNewTitle = u"New title";

// The operation of a case on `path`; answers its result code.
int RunOperation(const std::string& path, TOp op) {
  if (op == TOp::Removal) return RemoveTagsFromFile(U(path), ttAutomatic);
  if (op == TOp::RemoveAPEv2) return RemoveTagsFromFile(U(path), ttAPEv2);
  if (op == TOp::RemoveOwnFormat) {
    const std::string ext = path.substr(path.rfind('.'));
    return RemoveTagsFromFile(U(path), ext == ".flac" || ext == ".oga" ? ttFlac : ext == ".m4a" ? ttMP4 : ttOpusVorbis);
  }
  TTags t;
  if (t.LoadFromFile(U(path)) != 0) return 90;
  t.SetTag(u"TITLE", kNewTitle);
  if (op == TOp::Grow) t.SetTag(u"COMMENT", U(std::string(3000, 'g')));
  if (op == TOp::Rebuild) t.SetTag(u"LYRICS", U(std::string(40000, 'l')));
  if (op == TOp::GrowBy300K) t.SetTag(u"LYRICS", U(std::string(300000, 'l')));
  if (op == TOp::GrowBy1M) t.SetTag(u"LYRICS", U(std::string(1100000, 'l')));  // a write-back of 2 blocks
  return t.SaveToFile(U(path));
}

void KillAtOnce(int) { ::kill(::getpid(), SIGKILL); }

// Runs the operation in a child process whose fault hooks count the file-changing steps and kill
// the child right before step `killAt` (never when 0). With a `sizeLimit`, the child may write no
// file past that size: the write that would pass it writes what fits, and the next one kills the
// child. Answers the number of steps the child saw (when it was not killed) or -1 when it was
// killed, -2 when it failed.
int InChild(const std::string& path, TOp op, int killAt, off_t sizeLimit = 0, const char* limitFrom = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return -2;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    int steps = 0;
    const rlimit limit{rlim_t(sizeLimit), rlim_t(sizeLimit)};
    auto hook = [&](const char* step) {
      if (++steps == killAt) ::kill(::getpid(), SIGKILL);
      if (limitFrom && std::string(step) == limitFrom && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
    };
    rtl::TOverlayStream::FaultHook = hook;
    rtl::TSafeFileReplace::FaultHook = hook;
    if (sizeLimit > 0) {
      ::signal(SIGXFSZ, KillAtOnce);
      if (!limitFrom && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
    }
    const int r = RunOperation(path, op);
    const int answer = r == 0 ? steps : -2;
    if (::write(fds[1], &answer, sizeof answer) != sizeof answer) ::_exit(3);
    ::_exit(0);
  }
  ::close(fds[1]);
  int answer = -1;
  const bool got = ::read(fds[0], &answer, sizeof answer) == sizeof answer;
  ::close(fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -2;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return -1;
  return got ? answer : -2;
}

// Reads each file with mutagen: one line per file, "ok|<titles>|<REPLAYGAIN_TRACK_GAIN>|<md5>" or
// "error|<reason>". Titles are every title the file's tags hold (ID3v2, APEv2, ID3v1, Vorbis
// comments, MP4), joined by "/".
const char* const kPeerCheck = R"PY(
import hashlib, subprocess, sys
import mutagen, mutagen.mp4
from mutagen.apev2 import APEv2
md5s = {}  # by content: most states are the old file or the new one
def titles(path):
    found = []
    f = mutagen.File(path)
    if f is None:
        raise Exception("not recognised")
    tags = f.tags
    if tags is not None:
        if hasattr(tags, "getall"):
            found += [str(t) for fr in tags.getall("TIT2") for t in fr.text]
        elif isinstance(tags, mutagen.mp4.MP4Tags):
            found += [str(t) for t in tags.get("\xa9nam", [])]
        else:
            for k in ("title", "TITLE"):
                if k in tags:
                    found += [str(t) for t in tags[k]]
                    break
    gain = ""
    if path.endswith(".mp3"):
        try:
            ape = APEv2(path)
            if "Title" in ape:
                found.append(str(ape["Title"]))
            gain = str(ape.get("REPLAYGAIN_TRACK_GAIN", ""))
        except mutagen.apev2.APENoHeaderError:
            pass
        with open(path, "rb") as fh:
            fh.seek(-128, 2)
            v1 = fh.read(128)
        if v1[:3] == b"TAG":
            found.append(v1[3:33].rstrip(b"\0 ").decode("latin-1"))
    return found, gain
for path in open(sys.argv[1]).read().split("\n"):
    if not path:
        continue
    try:
        found, gain = titles(path)
        key = hashlib.sha1(open(path, "rb").read()).hexdigest()
        if key not in md5s:
            md5s[key] = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"],
                                       capture_output=True, text=True).stdout.strip()
        md5 = md5s[key]
        print("ok|" + "/".join(found) + "|" + gain + "|" + md5)
    except Exception as e:
        print("error|" + repr(e).replace("\n", " "))
)PY";

std::vector<std::string> PeerCheck(const TempDir& dir, const std::vector<std::string>& files) {
  const std::string list = dir.File("peer-list.txt");
  std::string names;
  for (const auto& f : files) names += f + "\n";
  testsupport::WriteFile(list, names);
  std::string out;
  RunPython(kPeerCheck, list, &out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Split(const std::string& s, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, by)) parts.push_back(part);
  if (!s.empty() && s.back() == by) parts.push_back("");
  return parts;
}


std::string Extension(const std::string& path) { return path.substr(path.rfind('.')); }

// The fixture copied into its own folder `sub` as "f<ext>", with a second name "g<ext>" where the
// case asks for one.
std::string Place(const TempDir& dir, const TKillCase& c, const std::string& sub) {
  const std::string ext = Extension(c.Fixture);
  ::mkdir(dir.File(sub).c_str(), 0755);
  const std::string path = CopyFixture(dir, c.Fixture, sub + "/f" + ext);
  if (c.HardLinked) ::link(path.c_str(), dir.File(sub + "/g" + ext).c_str());
  // A write-back takes its proof of the original from what the save reads of it, once the clock
  // file times come from has moved past the file's making (else it reads the file again for it).
  if (c.HardLinked) testsupport::WaitUntilLastChangeIsPast(path);
  return path;
}

class KillPoint : public ::testing::TestWithParam<TKillCase> {};

TEST_P(KillPoint, EveryStateKeepsWholeTagsAndTheAudio) {
  const TKillCase& c = GetParam();
  TempDir dir;
  const std::string ext = Extension(c.Fixture);
  const std::string original = CopyFixture(dir, c.Fixture, "original" + ext);
  std::string oldTitle;
  {
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(original)), 0);
    oldTitle = S(t.GetTag(u"TITLE"));
  }
  const bool removal = c.Op == TOp::Removal || c.Op == TOp::RemoveAPEv2 || c.Op == TOp::RemoveOwnFormat;
  const std::string newTitle = removal ? "" : S(kNewTitle);

  // The write-back's journal goes to a folder of this test's own.
  ::mkdir(dir.File("home").c_str(), 0700);
  const rtl::TJournalHomeForTests journalHome(dir.File("home"));

  // The steps of the whole operation, counted in a child that runs to its end.
  const std::string done = Place(dir, c, "done");
  const int steps = InChild(done, c.Op, 0);
  ASSERT_GT(steps, 0) << "the operation failed";

  // One child killed before each step, each in a folder of its own.
  std::vector<std::string> killed, snapshots;
  for (int k = 1; k <= steps; ++k) {
    const std::string path = Place(dir, c, "k" + std::to_string(k));
    ASSERT_EQ(InChild(path, c.Op, k), -1) << "the child was not killed at step " << k;
    killed.push_back(path);
  }
  // Killed inside the write that passes the old size: one byte past it, half-way to the new size,
  // one byte short of it. A write-back is killed so once its copy is complete (the copy would pass
  // the size first).
  if (c.InsideWrite) {
    const off_t oldSize = off_t(testsupport::ReadFile(original).size());
    const off_t newSize = off_t(testsupport::ReadFile(done).size());
    ASSERT_GT(newSize, oldSize + 2) << "the operation does not grow the file";
    for (const off_t limit : {oldSize + 1, (oldSize + newSize) / 2, newSize - 1}) {
      const std::string path = Place(dir, c, "w" + std::to_string(limit));
      ASSERT_EQ(InChild(path, c.Op, 0, limit, c.HardLinked ? "extend" : nullptr), -1)
          << "the child was not killed at size " << limit;
      killed.push_back(path);
    }
  }
  const int states = int(killed.size());
  for (int k = 1; k <= states; ++k) {
    const std::string snap = dir.File("s" + std::to_string(k) + ext);
    testsupport::WriteFile(snap, testsupport::ReadFile(killed[size_t(k - 1)]));
    snapshots.push_back(snap);
  }

  // Each state read by this library, then saved again: the folder then holds the file alone.
  std::vector<std::string> again;
  for (int k = 1; k <= states; ++k) {
    SCOPED_TRACE("killed in " + killed[size_t(k - 1)]);
    const std::string& path = killed[size_t(k - 1)];
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    // A write-back killed half-way is finished by that load, from its journal: the state a reader
    // meets from then on.
    if (c.HardLinked) testsupport::WriteFile(snapshots[size_t(k - 1)], testsupport::ReadFile(path));
    const std::string title = S(t.GetTag(u"TITLE"));
    EXPECT_TRUE(title == oldTitle || title == newTitle) << "title \"" << title << "\"";
    t.SetTag(u"ARTIST", u"Next save");
    EXPECT_EQ(t.SaveToFile(U(path)), 0);
    const std::string folder = path.substr(0, path.rfind('/'));
    std::vector<std::string> alone{"f" + ext};
    if (c.HardLinked) alone.push_back("g" + ext);
    EXPECT_EQ(testsupport::FolderEntries(folder), alone) << "left behind in " << folder;
    again.push_back(path);
  }

  EXPECT_TRUE(testsupport::FolderEntries(rtl::WriteBackJournalFolder()).empty())
      << "a write-back was left unfinished";

  // The peers: every state as the kill left it and after the next save, beside the original.
  std::vector<std::string> files{original, done};
  files.insert(files.end(), snapshots.begin(), snapshots.end());
  files.insert(files.end(), again.begin(), again.end());
  const std::vector<std::string> lines = PeerCheck(dir, files);
  ASSERT_EQ(lines.size(), files.size());
  const std::vector<std::string> first = Split(lines[0], '|');
  ASSERT_EQ(first.size(), 4u) << lines[0];
  ASSERT_EQ(first[0], "ok");
  const std::string md5 = first[3], gain = first[2];
  ASSERT_FALSE(md5.empty());
  for (size_t i = 1; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const std::vector<std::string> f = Split(lines[i], '|');
    ASSERT_EQ(f.size(), 4u) << lines[i];
    EXPECT_EQ(f[0], "ok");
    EXPECT_EQ(f[3], md5) << "the audio changed";
    for (const std::string& title : Split(f[1], '/')) {
      if (!title.empty()) {
        EXPECT_TRUE(title == oldTitle || title == newTitle) << "title \"" << title << "\"";
      }
    }
    // An item only the APEv2 tag holds survives every kill and the save after it.
    if (!removal) {
      EXPECT_EQ(f[2], gain);
    }
  }
}

// Two processes save one file that has a second name (so the rebuilt copy is written back into
// it): while the first writes it back, the second save is refused, never let in to read a half
// written file and write its own rebuild back.
TEST(SaveRace, ASecondSaverOfAHardLinkedFileIsKeptOutUntilTheWriteBackEnds) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "killpoint/three.mp3", "f.mp3");
  ASSERT_EQ(::link(path.c_str(), dir.File("link.mp3").c_str()), 0);
  int toParent[2], toFirst[2], toSecond[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toFirst), 0);
  ASSERT_EQ(::pipe(toSecond), 0);
  auto send = [](int fd, int v) { return ::write(fd, &v, sizeof v) == sizeof v; };
  auto receive = [](int fd) {
    int v = -100;
    return ::read(fd, &v, sizeof v) == sizeof v ? v : -100;
  };
  std::fflush(nullptr);
  // The second saver loads the file first, then saves when told to.
  const pid_t second = ::fork();
  if (second == 0) {
    TTags t;
    const int loaded = t.LoadFromFile(dir.FileU("link.mp3"));
    t.SetTag(u"TITLE", u"Second saver");
    t.SetTag(u"LYRICS", U(std::string(30000, 's')));
    send(toParent[1], loaded == 0 ? 1 : -1);
    if (receive(toSecond[0]) != 2) ::_exit(3);
    send(toParent[1], t.SaveToFile(dir.FileU("link.mp3")));
    ::_exit(0);
  }
  ASSERT_EQ(receive(toParent[0]), 1);
  // The first saver stops once the first block of its write-back reached the file.
  const pid_t first = ::fork();
  if (first == 0) {
    rtl::TSafeFileReplace::FaultHook = [&](const char* step) {
      if (std::string(step) != "writeback") return;
      send(toParent[1], 10);
      if (receive(toFirst[0]) != 11) ::_exit(3);
    };
    TTags t;
    if (t.LoadFromFile(U(path)) != 0) ::_exit(4);
    t.SetTag(u"TITLE", u"First saver");
    t.SetTag(u"LYRICS", U(std::string(40000, 'f')));
    const int r = t.SaveToFile(U(path));
    send(toParent[1], 99);  // ended without a write-back (or after it)
    ::_exit(r == 0 ? 0 : 5);
  }
  if (receive(toParent[0]) != 10) {
    send(toSecond[1], 0);
    ::waitpid(first, nullptr, 0);
    ::waitpid(second, nullptr, 0);
    FAIL() << "the first save did not write back";
  }
  ASSERT_TRUE(send(toSecond[1], 2));
  const int secondResult = receive(toParent[0]);
  ASSERT_TRUE(send(toFirst[1], 11));
  EXPECT_EQ(receive(toParent[0]), 99);
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  EXPECT_NE(secondResult, 0) << "the second save was let in while the first wrote the file back";
  for (int fd : {toParent[0], toParent[1], toFirst[0], toFirst[1], toSecond[0], toSecond[1]}) ::close(fd);

  TTags back;
  ASSERT_EQ(back.LoadFromFile(U(path)), 0);
  EXPECT_EQ(back.GetTag(u"TITLE"), u"First saver");
  const std::vector<std::string> lines = PeerCheck(dir, {testsupport::Fixture("killpoint/three.mp3"), path});
  ASSERT_EQ(lines.size(), 2u);
  const std::vector<std::string> before = Split(lines[0], '|'), after = Split(lines[1], '|');
  ASSERT_EQ(after.size(), 4u) << lines[1];
  EXPECT_EQ(after[0], "ok");
  EXPECT_EQ(after[1], "First saver/First saver/First saver");
  EXPECT_EQ(after[3], before[3]) << "the audio changed";
}

const TKillCase kKillCases[] = {
    {"Mp3ThreeTagsInPlace", "killpoint/three.mp3", TOp::InPlace},
    {"Mp3ThreeTagsGrow", "killpoint/three.mp3", TOp::Grow},
    {"Mp3ThreeTagsRebuild", "killpoint/three.mp3", TOp::Rebuild},
    {"Mp3ThreeTagsRemoval", "killpoint/three.mp3", TOp::Removal},
    {"Mp3ThreeTagsHardLinkedRebuild", "killpoint/three.mp3", TOp::Rebuild, true, true},
    {"Mp3ThreeTagsHardLinkedGrowBy1M", "killpoint/three.mp3", TOp::GrowBy1M, false, true},
    {"FlacHardLinkedRebuild", "model/plain.flac", TOp::Rebuild, true, true},
    {"M4aMoovFirstHardLinkedRebuild", "mp4/aac_faststart.m4a", TOp::Rebuild, true, true},
    {"OggVorbisHardLinkedRebuild", "model/plain.ogg", TOp::Rebuild, true, true},
    {"OpusHardLinkedGrowBy300K", "model/plain.opus", TOp::GrowBy300K, true, true},
    {"WavListFirstHardLinkedRebuild", "mp4wav/ffmpeg_info.wav", TOp::Rebuild, true, true},
    {"AiffHardLinkedGrow", "id3containers/aiff_id3.aiff", TOp::Grow, false, true},
    {"Mp3ThreeTagsHardLinkedRemoval", "killpoint/three.mp3", TOp::Removal, false, true},
    {"FlacHardLinkedRemoveOwnFormat", "model/plain.flac", TOp::RemoveOwnFormat, false, true},
    {"M4aMoovFirstHardLinkedRemoveOwnFormat", "mp4/aac_faststart.m4a", TOp::RemoveOwnFormat, false, true},
    {"OggVorbisHardLinkedRemoveOwnFormat", "model/plain.ogg", TOp::RemoveOwnFormat, false, true},
    {"FlacRemoveOwnFormat", "model/plain.flac", TOp::RemoveOwnFormat},
    // Small Ogg files keep their length: the removal lands in place.
    {"OggVorbisRemoveOwnFormat", "model/plain.ogg", TOp::RemoveOwnFormat},
    {"OpusRemoveOwnFormat", "model/plain.opus", TOp::RemoveOwnFormat},
    {"OggFlacRemoveOwnFormat", "model/plain_oggflac.oga", TOp::RemoveOwnFormat},
    {"OggFlacHardLinkedRemoveOwnFormat", "model/plain_oggflac.oga", TOp::RemoveOwnFormat, false, true},
    {"M4aMoovLastRemoveOwnFormat", "model/tagged.m4a", TOp::RemoveOwnFormat},
    {"M4aMoovLastHardLinkedRemoveOwnFormat", "model/tagged.m4a", TOp::RemoveOwnFormat, false, true},
    {"Mp3ThreeTagsRemoveAPEv2", "killpoint/three.mp3", TOp::RemoveAPEv2},
    {"SmallMp3Grow", "killpoint/small.mp3", TOp::Grow},
    {"SmallMp3Removal", "killpoint/small.mp3", TOp::Removal},
    {"FlacInPlace", "model/plain.flac", TOp::InPlace},
    {"FlacRebuild", "model/plain.flac", TOp::Rebuild, true},
    {"FlacGrowBy300K", "model/plain.flac", TOp::GrowBy300K, true},
    {"FlacRemoval", "model/plain.flac", TOp::Removal},
    {"M4aMoovFirstGrow", "mp4/aac_faststart.m4a", TOp::Grow},
    {"M4aMoovFirstRebuild", "mp4/aac_faststart.m4a", TOp::Rebuild, true},
    {"M4aMoovFirstGrowBy300K", "mp4/aac_faststart.m4a", TOp::GrowBy300K, true},
    {"M4aMoovFirstRemoval", "mp4/aac_faststart.m4a", TOp::Removal},
    {"M4aMoovLastGrow", "mp4/aac_moov_end.m4a", TOp::Grow},
    {"M4aMoovLastRebuild", "mp4/aac_moov_end.m4a", TOp::Rebuild},
    {"M4aTwoUdtaGrow", "mp4/udta-two-ilst.m4a", TOp::Grow},
    {"M4aTwoUdtaRemoval", "mp4/udta-two-ilst.m4a", TOp::Removal},
    // A moov behind the mdat that grows where it stands, killed inside its write.
    {"M4aMoovLastGrowKilledInsideWrite", "mp4/aac_moov_end.m4a", TOp::Grow, true},
    {"M4aTwoUdtaGrowKilledInsideWrite", "mp4/udta-two-ilst.m4a", TOp::Grow, true},
    // Items in a udta of the track: the track is rewritten without them, the items go into the moov's.
    {"M4aTrackUdtaGrowKilledInsideWrite", "mp4/trak-udta-ilst.m4a", TOp::Grow, true},
    // A moov that ends the file grows behind itself: appended as a free atom, made the moov, the old
    // one made free; killed before each step and inside the append; with two names it stays in place.
    {"M4aMoovLastGrowBy300KKilledInsideWrite", "mp4/aac_moov_end.m4a", TOp::GrowBy300K, true},
    {"M4aMoovLastHardLinkedGrow", "mp4/aac_moov_end.m4a", TOp::Grow, false, true},
    // Ogg FLAC header pages that outgrow their room: the audio pages move and are renumbered.
    {"OggFlacRebuild", "model/plain_oggflac.oga", TOp::Rebuild, true},
    {"OggFlacHardLinkedRebuild", "model/plain_oggflac.oga", TOp::Rebuild, true, true},
    {"OggVorbisGrow", "model/plain.ogg", TOp::Grow},
    {"OggVorbisRebuild", "model/plain.ogg", TOp::Rebuild, true},
    {"OggVorbisGrowBy300K", "model/plain.ogg", TOp::GrowBy300K, true},
    {"OggVorbisRemoval", "model/plain.ogg", TOp::Removal},
    {"OpusGrow", "model/plain.opus", TOp::Grow},
    {"OpusRebuild", "model/plain.opus", TOp::Rebuild, true},
    {"OpusGrowBy300K", "model/plain.opus", TOp::GrowBy300K, true},
    {"WavListFirstRebuild", "mp4wav/ffmpeg_info.wav", TOp::Rebuild, true},
    {"WavListFirstGrowBy300K", "mp4wav/ffmpeg_info.wav", TOp::GrowBy300K, true},
    {"WavInfoId3InPlace", "mp4wav/tail_info_id3.wav", TOp::InPlace},
    {"WavInfoId3Grow", "mp4wav/tail_info_id3.wav", TOp::Grow},
    {"WavInfoId3Removal", "mp4wav/tail_info_id3.wav", TOp::Removal},
    {"AiffGrow", "id3containers/aiff_id3.aiff", TOp::Grow},
    {"AiffRemoval", "id3containers/aiff_id3.aiff", TOp::Removal},
};

INSTANTIATE_TEST_SUITE_P(Cases, KillPoint, ::testing::ValuesIn(kKillCases), KillCaseName);

}  // namespace
