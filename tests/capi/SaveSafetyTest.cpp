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

const TOperation kOperations[] = {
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

// The fixtures' bytes, read once before a child gives up its rights (the checkout may not be
// readable for the user it becomes).
const std::map<std::string, Bytes>& Originals() {
  static const std::map<std::string, Bytes> originals = [] {
    std::map<std::string, Bytes> m;
    for (const TTarget& t : kTargets) m[t.Fixture] = ReadFile(Fixture(t.Fixture));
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
    for (const TOperation& op : kOperations) {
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

// A folder nobody may write: the kernel enforces it for ordinary users only, so the superuser runs
// this check as the unprivileged user "nobody" in a child process.
TEST(SaveSafety, ReadOnlyFolderLeavesNoTraceAndNoHalfWrittenFile) {
  Originals();
  const int faults = InChild([] {
    if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) return 101;
    char name[] = "/tmp/ardune-ro-XXXXXX";
    if (!::mkdtemp(name)) return 102;
    const std::string dir = name;
    const TCondition c{"read-only folder", false, [](const std::string& d, const std::string&) { ::chmod(d.c_str(), 0555); },
                       [](const std::string& d, const std::string&) { ::chmod(d.c_str(), 0755); }};
    const int n = CheckAll(dir, c);
    ::rmdir(dir.c_str());
    return n;
  });
  EXPECT_EQ(faults, 0) << "101: could not become nobody, 102: no folder; else the faults printed above";
}

// A small file system that is full: a mount namespace of its own holds a tmpfs of 256 KB, which a
// filler file fills up once the target is in place. Needs the right to mount (the superuser).
TEST(SaveSafety, FullFileSystemLeavesTheOriginal) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs the superuser";
  TempDir mountPoint;
  const int faults = InChild([&] {
    if (::unshare(CLONE_NEWNS) != 0) return 101;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 102;
    if (::mount("tmpfs", mountPoint.Path().c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) return 103;
    const std::string filler = mountPoint.File("filler");
    const TCondition c{"full file system", false,
                       [&](const std::string&, const std::string&) {
                         const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                         static const char block[4096] = {};
                         while (::write(fd, block, sizeof block) > 0) {
                         }
                         while (::write(fd, block, 1) > 0) {
                         }
                         ::close(fd);
                       },
                       [&](const std::string&, const std::string&) { ::truncate(filler.c_str(), 0); }};
    return CheckAll(mountPoint.Path(), c, {"filler"});
  });
  EXPECT_EQ(faults, 0) << "101-103: no mount namespace or tmpfs; else the faults printed above";
}
