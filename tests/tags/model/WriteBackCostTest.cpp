// What a save that writes its new content back into the file itself (a file with a second hard
// link; a file in a folder its user may not write, whose copy is made in the journal folder) reads,
// and when it is refused.
//
// WriteBackReads: each route that rebuilds a file (the tag model's automatic save of each format,
// a save of one format by name, the removal) takes the journal entry's proof from the bytes it reads
// to make its copy and writes into it, and reads the file at most 2.2 times in all (the original
// once to make the copy, the copy once to write it back, and what the proof did not see).
//
// UnprovableWriteBack: a file over the largest size a journal entry proves (16 GiB) is refused
// before anything is written: no copy is made, the answer is 7 and the file stays as it was (the
// 16 GiB + 8 MiB MP3 of a sparse file); a save whose new content grows past the limit (lowered for
// the test) stops when its copy does.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/SafeReplace.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tags/model/ChildReads.hpp"

namespace writebackcost {

using tags::model::TTags;
using testsupport::Quote;
using testsupport::TempDir;
using testsupport::U;

enum class TRoute { Automatic, ID3v2ByName, APEv2ByName, Removal };
enum class TLanding { HardLink, UnwritableFolder };

// Runs `work` in a child process as the user (nobody where the tests run as the superuser, so that a
// folder's permissions bind it), with the journal in `journal`; answers what it sends back (or
// -1000 - its status when it sent nothing).
int64_t InChildAsUser(const std::string& journal, const std::function<int64_t()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return -999;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(3);
    rtl::SetJournalPlacesForTests(journal, journal + "/tmp", journal);
    const int64_t answer = work();
    if (::write(fds[1], &answer, sizeof answer) != sizeof answer) ::_exit(4);
    ::_exit(0);
  }
  ::close(fds[1]);
  int64_t answer = 0;
  const bool got = ::read(fds[0], &answer, sizeof answer) == sizeof answer;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got ? answer : -1000 - status;
}

// The folder `folder` with the file `name` in it as the case lands it: a second name beside it, or
// a folder the user may not write. Both the user's.
void Land(const std::string& folder, const std::string& name, TLanding landing) {
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
  const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
  const std::string path = folder + "/" + name;
  if (landing == TLanding::HardLink) {
    ASSERT_EQ(::link(path.c_str(), (folder + "/link-" + name).c_str()), 0);
  }
  ASSERT_EQ(::chown(path.c_str(), user, group), 0);
  ASSERT_EQ(::chown(folder.c_str(), user, group), 0);
  if (landing == TLanding::UnwritableFolder) {
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  }
}

// The route's save (or removal) of `path`: its answer.
int RunRoute(TRoute route, const std::string& path, const std::u16string& comment) {
  if (route == TRoute::Removal) return tags::model::RemoveTagsFromFile(U(path), tags::model::ttAutomatic);
  TTags t;
  if (t.LoadFromFile(U(path)) != 0) return 90;
  t.SetTag(u"TITLE", u"New title");
  t.SetTag(u"COMMENT", comment);
  switch (route) {
    case TRoute::ID3v2ByName: return t.SaveToFile(U(path), tags::model::ttID3v2);
    case TRoute::APEv2ByName: return t.SaveToFile(U(path), tags::model::ttAPEv2);
    default: return t.SaveToFile(U(path));
  }
}

struct TReadCase {
  const char* Name;
  const char* Make;  // the ffmpeg arguments that make the file (of noise: 30 s uncompressed, 120 s else)
  const char* Extension;
  TRoute Route;
  TLanding Landing;
};

void PrintTo(const TReadCase& c, std::ostream* os) { *os << c.Name; }

class WriteBackReads : public ::testing::TestWithParam<TReadCase> {};

TEST_P(WriteBackReads, AtMostTwoAndAFifthTimesTheFile) {
  const TReadCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string journal = dir.File("journal");
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  ASSERT_EQ(::chown(journal.c_str(), ::geteuid() == 0 ? 65534 : ::geteuid(), ::geteuid() == 0 ? 65534 : ::getegid()), 0);
  const std::string folder = dir.File("music");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string name = std::string("f") + c.Extension, path = folder + "/" + name;
  std::string out;
  // The automatic route over FLAC, WAV and AIFF takes a song of 30 s, the others one of 120 s.
  const bool shorter = c.Route == TRoute::Automatic && (std::string(c.Extension) == ".flac" ||
                                                        std::string(c.Extension) == ".wav" ||
                                                        std::string(c.Extension) == ".aiff");
  ASSERT_EQ(testsupport::MakeNoiseSong(path, shorter ? "30" : "120", "-ar 44100 " + std::string(c.Make), out),
            0)
      << out;
  if (c.Route == TRoute::APEv2ByName || c.Route == TRoute::Removal) {
    // An APEv2 tag behind the audio, as taggers leave one.
    ASSERT_EQ(testsupport::RunPython("import sys\nfrom mutagen.apev2 import APEv2\na = APEv2()\na['Title'] = 'Old'\n"
                                     "a['Lyrics'] = 'l' * 20000\na.save(sys.argv[1])\n",
                                     path),
              0);
  }
  Land(folder, name, c.Landing);
  ASSERT_TRUE(testsupport::WaitUntilLastChangeIsPast(path));
  const int64_t size = int64_t(testsupport::ReadFile(path).size());
  ASSERT_GT(size, int64_t(3) << 20);
  const ino_t inode = testsupport::InodeOf(path);

  // Bytes read by the save alone (its load before it is not counted), in hundredths of the size.
  const int64_t hundredths = InChildAsUser(journal, [&]() -> int64_t {
    const std::u16string comment = U(std::string(c.Route == TRoute::Removal ? 0 : 60000, 'c'));
    TTags loaded;
    if (c.Route != TRoute::Removal && loaded.LoadFromFile(U(path)) != 0) return -1;
    const int64_t before = testsupport::BytesRead();
    const int answer = RunRoute(c.Route, path, comment);
    const int64_t read = testsupport::BytesRead() - before;
    return answer != 0 ? -100 - answer : read * 100 / size;
  });
  ::chmod(folder.c_str(), 0755);
  ASSERT_GE(hundredths, 0) << "the save failed (-100 - its answer)";
  EXPECT_EQ(testsupport::InodeOf(path), inode) << "not written back";
  EXPECT_NE(int64_t(testsupport::ReadFile(path).size()), size) << "the file was not rebuilt";
  // The load that the route makes itself is counted here: less than a tenth.
  EXPECT_LE(hundredths, 220) << "read " << double(hundredths) / 100 << " times the file";
}

std::vector<TReadCase> ReadCases() {
  const struct {
    const char* Name;
    const char* Make;
    const char* Extension;
    TRoute Route;
  } routes[] = {
      {"Mp3", "-c:a libmp3lame -b:a 320k -id3v2_version 3", ".mp3", TRoute::Automatic},
      {"Mp3ID3v2ByName", "-c:a libmp3lame -b:a 320k -id3v2_version 3", ".mp3", TRoute::ID3v2ByName},
      {"Mp3APEv2ByName", "-c:a libmp3lame -b:a 320k -id3v2_version 3", ".mp3", TRoute::APEv2ByName},
      {"Mp3Removal", "-c:a libmp3lame -b:a 320k -id3v2_version 3", ".mp3", TRoute::Removal},
      {"Flac", "-c:a flac", ".flac", TRoute::Automatic},
      {"OggVorbis", "-c:a libvorbis -q:a 10", ".ogg", TRoute::Automatic},
      {"M4aMoovFirst", "-c:a aac -b:a 320k -movflags +faststart", ".m4a", TRoute::Automatic},
      {"Wav", "-c:a pcm_s16le", ".wav", TRoute::Automatic},
      {"Aiff", "-c:a pcm_s16be -write_id3v2 1", ".aiff", TRoute::Automatic},
  };
  static std::deque<std::string> names;
  std::vector<TReadCase> cases;
  for (const auto& r : routes)
    for (const TLanding landing : {TLanding::HardLink, TLanding::UnwritableFolder}) {
      names.push_back(std::string(r.Name) + (landing == TLanding::HardLink ? "HardLink" : "UnwritableFolder"));
      cases.push_back({names.back().c_str(), r.Make, r.Extension, r.Route, landing});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Routes, WriteBackReads, ::testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------

struct TLimitCase {
  const char* Name;
  TRoute Route;
  TLanding Landing;
  bool GrowsPast;  // under the limit, but its new content is over it (the limit lowered for the test)
};

void PrintTo(const TLimitCase& c, std::ostream* os) { *os << c.Name; }

class UnprovableWriteBack : public ::testing::TestWithParam<TLimitCase> {};

TEST_P(UnprovableWriteBack, IsRefusedBeforeItsFirstByte) {
  const TLimitCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string journal = dir.File("journal");
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  ASSERT_EQ(::chown(journal.c_str(), ::geteuid() == 0 ? 65534 : ::geteuid(), ::geteuid() == 0 ? 65534 : ::getegid()), 0);
  const std::string folder = dir.File("music");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/f.mp3";
  // An MP3 with an ID3v2 tag and 4 KB of room, grown (by a hole in its audio) to 16 GiB + 8 MiB, or
  // to 8 MiB where the limit is lowered.
  const int64_t size = c.GrowsPast ? int64_t(8) << 20 : (int64_t(16) << 30) + (int64_t(8) << 20);
  std::string out;
  ASSERT_EQ(testsupport::Run("/usr/bin/python3 " + Quote(testsupport::Fixture("../../bench/tools/make_audio_file.py")) +
                                 " mp3 " + Quote(path) + " " + std::to_string(size),
                             &out, true),
            0)
      << out;
  Land(folder, "f.mp3", c.Landing);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  // The save may write no file past 64 MiB: a copy of the file would fail there (and did: the
  // limit was checked once the copy was written and synced).
  const int64_t answer = InChildAsUser(journal, [&]() -> int64_t {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{rlim_t(64) << 20, rlim_t(64) << 20};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return -1;
    if (c.GrowsPast) rtl::TSafeFileReplace::WriteBackLimit = size + 1000;
    const std::u16string comment = U(std::string(6000, 'c'));
    const int64_t written = testsupport::BytesWritten();
    const int r = RunRoute(c.Route, path, comment);
    return int64_t(r) << 40 | std::min<int64_t>(testsupport::BytesWritten() - written, (int64_t(1) << 40) - 1);
  });
  ::chmod(folder.c_str(), 0755);
  ASSERT_GE(answer, 0) << "the child failed";
  EXPECT_EQ(answer >> 40, 7) << "not refused as a write that failed";
  const int64_t written = answer & ((int64_t(1) << 40) - 1);
  if (c.GrowsPast) {
    EXPECT_LE(written, size + 1000) << "the copy went on past the limit";
  } else {
    EXPECT_LT(written, int64_t(1) << 20) << "a copy was written first";
  }
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec)
      << "the file was written";
  std::vector<std::string> alone{"f.mp3"};
  if (c.Landing == TLanding::HardLink) alone.push_back("link-f.mp3");
  EXPECT_EQ(testsupport::FolderEntries(folder), alone);
  for (const std::string& name : testsupport::FolderEntries(journal))
    EXPECT_TRUE(testsupport::FolderEntries(journal + "/" + name).empty()) << "left in the journal folder: " << name;
}

std::vector<TLimitCase> LimitCases() {
  const struct {
    const char* Name;
    TRoute Route;
    bool GrowsPast;
  } routes[] = {
      {"Automatic", TRoute::Automatic, false},
      {"ID3v2ByName", TRoute::ID3v2ByName, false},
      {"Removal", TRoute::Removal, false},
      {"AutomaticGrowsPast", TRoute::Automatic, true},
      {"ID3v2ByNameGrowsPast", TRoute::ID3v2ByName, true},
  };
  static std::deque<std::string> names;
  std::vector<TLimitCase> cases;
  for (const auto& r : routes)
    for (const TLanding landing : {TLanding::HardLink, TLanding::UnwritableFolder}) {
      names.push_back(std::string(r.Name) + (landing == TLanding::HardLink ? "HardLink" : "UnwritableFolder"));
      cases.push_back({names.back().c_str(), r.Route, landing, r.GrowsPast});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Routes, UnprovableWriteBack, ::testing::ValuesIn(LimitCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace writebackcost
