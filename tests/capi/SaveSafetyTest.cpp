// A save never harms a file: over every fixture format, every saver and remover (each format's own
// through the tag model, the merged TTags save and the flat library) meets a read-only file, a
// read-only folder and a full file system. Whatever it answers, no temporary file stays behind; when
// it fails, the original is byte for byte what it was; a read-only file is always refused; and a save
// that answers success really holds the new title.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "capi/Ardune.h"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Tmpfs.hpp"

namespace {

using namespace testsupport;
using tags::model::TTags;
using tags::model::TTagType;

const std::u16string kTitle = u"Safety " + std::u16string(40000, u'x');  // never fits in place

struct TTarget {
  const char* Fixture;
  TTagType Type;
};

// One file of every format the savers and removers handle, each with a tag of the type named.
const TTarget kTargets[] = {
    {"id3v1/eyed3.mp3", tags::model::ttID3v1},
    {"id3v2/ffmpeg_v23.mp3", tags::model::ttID3v2},
    {"id3containers/wav_ID32.wav", tags::model::ttID3v2},
    {"id3containers/rf64_id3.wav", tags::model::ttID3v2},
    {"id3containers/aiff_id3.aiff", tags::model::ttID3v2},
    {"id3containers/dsf_tagged.dsf", tags::model::ttID3v2},
    {"id3containers/dff_tagged.dff", tags::model::ttID3v2},
    {"ape/cover.ape", tags::model::ttAPEv2},
    {"flac/default.flac", tags::model::ttFlac},
    {"ogg/flac.oga", tags::model::ttFlac},
    {"opus/vorbis.ogg", tags::model::ttOpusVorbis},
    {"opus/opus.opus", tags::model::ttOpusVorbis},
    {"mp4/mutagen.m4a", tags::model::ttMP4},
    {"wav/info.wav", tags::model::ttWAV},
    {"wma/ffmpeg-wmav2.wma", tags::model::ttWMA},
};

struct TOperation {
  const char* Name;
  bool Saves;  // a save (its success is checked by reading the title back)
  std::function<int(const std::string& path, TTagType type)> Run;
};

int ModelSave(const std::string& path, TTagType type) {
  TTags t;
  t.LoadFromFile(U(path));
  t.SetTag(u"TITLE", kTitle);
  return t.SaveToFile(U(path), type);
}

int FlatSave(const std::string& path, TTagType type) {
  const VarnelHandle h = Varnel_Create();
  Varnel_Load(h, U(path).c_str(), VARNEL_TT_AUTOMATIC, -1);
  Varnel_SetTag(h, u"TITLE", kTitle.c_str(), VARNEL_TT_AUTOMATIC);
  const int r = Varnel_Save(h, U(path).c_str(), int32_t(type));
  Varnel_Free(h);
  return r;
}

const TOperation kSafetyOperations[] = {
    {"save", true, ModelSave},
    {"merged save", true, [](const std::string& p, TTagType) { return ModelSave(p, tags::model::ttAutomatic); }},
    {"remove", false, [](const std::string& p, TTagType t) { return int(tags::model::RemoveTagsFromFile(U(p), t)); }},
    {"flat save", true, FlatSave},
    {"flat remove", false, [](const std::string& p, TTagType t) { return int(Varnel_RemoveTag(U(p).c_str(), int32_t(t))); }},
};

std::vector<std::string> Entries(const std::string& dir) {
  std::string out;
  Run("ls -A " + Quote(dir), &out);
  std::vector<std::string> names;
  for (size_t pos = 0; pos < out.size();) {
    const size_t nl = out.find('\n', pos);
    names.push_back(out.substr(pos, nl - pos));
    pos = nl == std::string::npos ? out.size() : nl + 1;
  }
  return names;
}

std::string Extension(const std::string& fixture) { return fixture.substr(fixture.rfind('.')); }

// Files with two tag formats, where the first format written fits in place and the second must grow.
const char* const kMergedFixtures[] = {"merged/id3v2_ape.mp3", "merged/id3_info.wav", "merged/id3_info_rf64.wav"};

// The fixtures' bytes, read once before a child gives up its rights (the checkout may not be
// readable for the user it becomes).
const std::map<std::string, Bytes>& Originals() {
  static const std::map<std::string, Bytes> originals = [] {
    std::map<std::string, Bytes> m;
    for (const TTarget& t : kTargets) m[t.Fixture] = ReadFile(Fixture(t.Fixture));
    for (const char* f : kMergedFixtures) m[f] = ReadFile(Fixture(f));
    return m;
  }();
  return originals;
}

// How a condition is set up around one operation on `path` in `dir`, and taken down.
struct TCondition {
  const char* Name;
  bool MustFail;  // every operation must be refused
  std::function<void(const std::string& dir, const std::string& path)> Before, After;
};

// Runs every operation on every target under the condition; prints what went wrong and answers the
// number of faults. Only the return value crosses a process boundary.
int CheckAll(const std::string& dir, const TCondition& c, const std::vector<std::string>& extra = {}) {
  int faults = 0;
  auto fault = [&](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    ++faults;
  };
  for (const TTarget& t : kTargets) {
    for (const TOperation& op : kSafetyOperations) {
      const std::string where = std::string(c.Name) + ", " + op.Name + ", " + t.Fixture + ": ";
      const std::string path = dir + "/song" + Extension(t.Fixture);
      const Bytes& original = Originals().at(t.Fixture);
      WriteFile(path, original);
      std::vector<std::string> expected = extra;
      expected.push_back("song" + Extension(t.Fixture));
      std::sort(expected.begin(), expected.end());
      c.Before(dir, path);
      const int result = op.Run(path, t.Type);
      c.After(dir, path);
      if (Entries(dir) != expected) fault(where + "a temporary file was left behind");
      if (result != 0 && ReadFile(path) != original) fault(where + "failed with " + std::to_string(result) + " and changed the file");
      if (c.MustFail && result == 0) fault(where + "succeeded on a read-only file");
      if (result == 0 && op.Saves) {
        TTags back;
        back.LoadFromFile(U(path));
        if (back.GetTag(u"TITLE").rfind(u"Safety x", 0) != 0) fault(where + "answered success but the title is not in the file");
      }
      ::unlink(path.c_str());
    }
  }
  return faults;
}

// Runs `body` in a child process and answers its exit status (-1 when it did not exit).
int InChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int r = 120;
    try {
      r = body();
    } catch (...) {
    }
    std::fflush(nullptr);
    ::_exit(r > 100 ? 100 : r);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs `check` in a folder nobody may write while the check runs: the kernel enforces it for
// ordinary users only, so the superuser runs it as the unprivileged user "nobody" in a child process.
// Answers the number of faults, or 101 (could not become nobody) or 102 (no folder).
int InReadOnlyFolder(const std::function<int(const std::string& dir, const TCondition& c)>& check) {
  Originals();
  return InChild([&] {
    if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) return 101;
    char name[] = "/tmp/ardune-ro-XXXXXX";
    if (!::mkdtemp(name)) return 102;
    const std::string dir = name;
    const TCondition c{"read-only folder", false, [](const std::string& d, const std::string&) { ::chmod(d.c_str(), 0555); },
                       [](const std::string& d, const std::string&) { ::chmod(d.c_str(), 0755); }};
    const int n = check(dir, c);
    ::rmdir(dir.c_str());
    return n;
  });
}

// Runs `check` on a small file system that is full: a mount namespace of its own holds a tmpfs of
// 256 KB, which a filler file fills up once the target is in place. Needs the right to mount (the
// superuser). Answers the number of faults, or 101 or 103 (no mount namespace or tmpfs).
int InFullFileSystem(const std::function<int(const std::string& dir, const TCondition& c)>& check) {
  Originals();
  TempDir mountPoint;
  return InChildWithTmpfs(mountPoint.Path(), "size=256k,mode=0755", [&] {
    const std::string filler = mountPoint.File("filler");
    const TCondition c{"full file system", false, [&](const std::string&, const std::string&) { FillFileSystem(filler); },
                       [&](const std::string&, const std::string&) { ::truncate(filler.c_str(), 0); }};
    return check(mountPoint.Path(), c);
  });
}

const auto kNothing = [](const std::string&, const std::string&) {};

}  // namespace

// A file its owner made read-only (no write bit): refused by everything, for every user (the
// superuser too: the module's rule reads the mode bits).
TEST(SaveSafety, ReadOnlyFileIsNeverChanged) {
  TempDir dir;
  const TCondition c{"read-only file", true, [](const std::string&, const std::string& p) { ::chmod(p.c_str(), 0444); },
                     [](const std::string&, const std::string& p) { ::chmod(p.c_str(), 0644); }};
  EXPECT_EQ(CheckAll(dir.Path(), c), 0);
}

// A folder nobody may write.
TEST(SaveSafety, ReadOnlyFolderLeavesNoTraceAndNoHalfWrittenFile) {
  const int faults = InReadOnlyFolder([](const std::string& dir, const TCondition& c) { return CheckAll(dir, c); });
  EXPECT_EQ(faults, 0) << "101: could not become nobody, 102: no folder; else the faults printed above";
}

// A small file system that is full.
TEST(SaveSafety, FullFileSystemLeavesTheOriginal) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs the superuser";
  const int faults = InFullFileSystem([](const std::string& dir, const TCondition& c) { return CheckAll(dir, c, {"filler"}); });
  EXPECT_EQ(faults, 0) << "101-103: no mount namespace or tmpfs; else the faults printed above";
}

// ---------------------------------------------------------------------------------------------
// Whole answers: a save or removal that answers success did all of it; one that answers failure
// left the file as it was and wrote no other format in its stead.

namespace {

const std::u16string kNewTitle = u"A new and somewhat longer title";

// The merged save a user's program makes: load the file, change the title, save every format.
int32_t FlatMergedSave(const std::string& path) {
  const VarnelHandle h = Varnel_Create();
  Varnel_Load(h, U(path).c_str(), VARNEL_TT_AUTOMATIC, -1);
  Varnel_SetTag(h, u"TITLE", kNewTitle.c_str(), VARNEL_TT_AUTOMATIC);
  const int32_t r = Varnel_Save(h, U(path).c_str(), VARNEL_TT_AUTOMATIC);
  Varnel_Free(h);
  return r;
}

// The titles every tag of the file holds, as mutagen (ID3v2, APEv2) and a plain chunk walk (RIFF
// INFO) read them, one "format=title" per line.
std::string TitlesOf(const std::string& path) {
  static const char* const script = R"(import io, sys, struct
from mutagen.id3 import ID3
from mutagen.apev2 import APEv2
p = sys.argv[1]
if p.endswith('.wav'):
    d = open(p, 'rb').read()
    i, titles, datasize = 12, {}, None
    while i + 8 <= len(d):
        n, size = d[i:i + 4], struct.unpack('<I', d[i + 4:i + 8])[0]
        if n == b'ds64':
            datasize = struct.unpack('<Q', d[i + 16:i + 24])[0]
        if n == b'data' and size == 0xFFFFFFFF:
            size = datasize
        if n == b'id3 ':
            titles['ID3v2'] = str(ID3(io.BytesIO(d[i + 8:i + 8 + size]))['TIT2'])
        if n == b'LIST' and d[i + 8:i + 12] == b'INFO':
            j = i + 12
            while j + 8 <= i + 8 + size:
                m, s = d[j:j + 4], struct.unpack('<I', d[j + 4:j + 8])[0]
                if m == b'INAM':
                    titles['INFO'] = d[j + 8:j + 8 + s].split(b'\0')[0].decode('latin-1')
                j += 8 + s + (s & 1)
        i += 8 + size + (size & 1)
    for k in ('ID3v2', 'INFO'):
        print(k + '=' + titles.get(k, '(none)'))
else:
    print('ID3v2=' + str(ID3(p)['TIT2']))
    print('APEv2=' + str(APEv2(p)['Title']))
)";
  std::string out;
  if (RunPython(script, path, &out, true) != 0) return "unreadable: " + out;
  return out;
}

// Runs the merged save of every two-format fixture under the condition; prints what went wrong and
// answers the number of faults.
int CheckMerged(const std::string& dir, const TCondition& c, bool mustFail, const std::vector<std::string>& extra = {}) {
  int faults = 0;
  for (const char* fixture : kMergedFixtures) {
    const std::string where = std::string(c.Name) + ", " + fixture + ": ";
    const std::string path = dir + "/song" + Extension(fixture);
    const Bytes& original = Originals().at(fixture);
    WriteFile(path, original);
    c.Before(dir, path);
    const int32_t result = FlatMergedSave(path);
    c.After(dir, path);
    std::vector<std::string> expected = extra;
    expected.push_back("song" + Extension(fixture));
    std::sort(expected.begin(), expected.end());
    auto fault = [&](const std::string& what) {
      std::fprintf(stderr, "%s%s\n", where.c_str(), what.c_str());
      ++faults;
    };
    if (Entries(dir) != expected) fault("a temporary file was left behind");
    if (result != 0 && ReadFile(path) != original) fault("failed with " + std::to_string(result) + " and changed the file");
    if (mustFail && result == 0) fault("answered success");
    if (result == 0) {
      const std::string second = Extension(fixture) == ".wav" ? "INFO" : "APEv2";
      const std::string titles = TitlesOf(path);
      if (titles != "ID3v2=" + S(kNewTitle) + "\n" + second + "=" + S(kNewTitle) + "\n")
        fault("answered success without every tag written: " + titles);
    }
    ::unlink(path.c_str());
  }
  return faults;
}

}  // namespace

// A merged save that answers success has written the new title into every tag of the file.
TEST(SaveSafety, MergedSaveWritesEveryTag) {
  TempDir dir;
  for (const char* fixture : kMergedFixtures) {
    SCOPED_TRACE(fixture);
    const std::string path = CopyFixture(dir, fixture);
    ASSERT_EQ(FlatMergedSave(path), 0);
    const std::string titles = TitlesOf(path);
    const std::string second = Extension(fixture) == ".wav" ? "INFO" : "APEv2";
    EXPECT_EQ(titles, "ID3v2=" + S(kNewTitle) + "\n" + second + "=" + S(kNewTitle) + "\n");
  }
}

// In a folder nobody may write (the file itself writable), the formats land in place where they fit,
// else the file is rebuilt elsewhere and written back into it: the save writes every format, or,
// failing, none.
TEST(SaveSafety, MergedSaveInAReadOnlyFolderIsAllOrNothing) {
  const int faults = InReadOnlyFolder([](const std::string& dir, const TCondition& c) { return CheckMerged(dir, c, false); });
  EXPECT_EQ(faults, 0) << "101: could not become nobody, 102: no folder; else the faults printed above";
}

// On a full file system likewise: a growth that finds no room fails the whole save.
TEST(SaveSafety, MergedSaveOnAFullFileSystemIsAllOrNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs the superuser";
  const int faults = InFullFileSystem([](const std::string& dir, const TCondition& c) { return CheckMerged(dir, c, false, {"filler"}); });
  EXPECT_EQ(faults, 0) << "101-103: no mount namespace or tmpfs; else the faults printed above";
}

// A fragmented MP4 (here a 3GPP2 file) refuses the MP4 save; the automatic save then answers that
// failure and writes no other format (no APEv2 tag appended): the file stays byte for byte.
TEST(SaveSafety, RefusedSaveDoesNotFallBackToAnotherFormat) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "merged/fragmented.3g2");
  const Bytes original = ReadFile(path);
  EXPECT_NE(FlatMergedSave(path), 0);
  EXPECT_TRUE(ReadFile(path) == original) << "the file changed";
  EXPECT_EQ(dir.List(), std::vector<std::string>{"fragmented.3g2"});
}

// An automatic removal that could not remove the tags it found (a read-only file) answers the
// failure; one that could answers success and the tags are gone.
TEST(SaveSafety, AutomaticRemovalAnswersWhetherTheTagsWentAway) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "merged/id3v2_ape.mp3");
  const Bytes original = ReadFile(path);
  ::chmod(path.c_str(), 0444);
  EXPECT_EQ(Varnel_RemoveTag(U(path).c_str(), VARNEL_TT_AUTOMATIC), 5) << "the file could not be opened for writing";
  EXPECT_TRUE(ReadFile(path) == original) << "the file changed";
  ::chmod(path.c_str(), 0644);
  EXPECT_EQ(Varnel_RemoveTag(U(path).c_str(), VARNEL_TT_AUTOMATIC), 0);
  std::string out;
  EXPECT_EQ(RunPython("import sys\nfrom mutagen.mp3 import MP3\nfrom mutagen.apev2 import APEv2\n"
                      "try:\n  APEv2(sys.argv[1]); print('APEv2 left')\nexcept Exception: pass\n"
                      "print(MP3(sys.argv[1]).tags)\n",
                      path, &out, true),
            0);
  EXPECT_EQ(out, "None\n");
}

// Removal never creates a tag that was not there: an empty file, and a file that is only an ID3v2
// tag (emptied by the ID3v2 remover before the MP4 remover's turn), stay empty, whatever the
// removal asked for.
TEST(SaveSafety, RemovalFromAnEmptyFileWritesNothing) {
  struct TCase {
    const char* Name;
    const char* Fixture;  // null: an empty file
    int32_t Type;
  };
  const TCase cases[] = {
      {"empty.m4a", nullptr, VARNEL_TT_AUTOMATIC}, {"empty.m4a", nullptr, VARNEL_TT_MP4},
      {"empty.bin", nullptr, VARNEL_TT_AUTOMATIC}, {"tagonly.id3", "merged/tagonly.id3", VARNEL_TT_AUTOMATIC},
      {"tagonly.mp3", "merged/tagonly.id3", VARNEL_TT_AUTOMATIC},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + ", type " + std::to_string(c.Type));
    TempDir dir;
    const std::string path = dir.File(c.Name);
    WriteFile(path, c.Fixture ? ReadFile(Fixture(c.Fixture)) : Bytes());
    const int32_t result = Varnel_RemoveTag(U(path).c_str(), c.Type);
    EXPECT_EQ(ReadFile(path).size(), 0u) << "answered " << result;
    if (c.Type == VARNEL_TT_AUTOMATIC) {
      EXPECT_EQ(result, 0);
    } else {
      EXPECT_NE(result, 0) << "nothing of that kind was there to remove";
    }
  }
}
