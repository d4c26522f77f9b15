// A save or a removal keeps the file itself. Over one file of each format, a save that must rebuild
// the file, a save that fits, and the automatic removal meet a file with a second hard link, a
// `user.*` extended attribute, an ACL entry, a file another user owns (saved by a member of its
// group, who cannot give it back its owner), a folder the saver may not write, a read-only file and
// a full disk. Afterwards the file is the same inode wherever it had to be, with the same link
// count, owner, group, mode, extended attributes and ACL; no temporary file is left anywhere; a
// failure left every byte as it was, and a success holds the new title (mutagen reads it) or no
// title at all (after a removal). A removal that finds nothing more to remove writes nothing.
//
// Every operation runs in a program of its own (identity_child), as the superuser or, for the rows
// of another user, under uid 1234 through setpriv.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "capi/Ardune.h"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Tmpfs.hpp"

namespace {

using namespace testsupport;

// The user who saves a file that is not theirs, the file's owner, and the group they share.
constexpr int kSaver = 1234;
constexpr int kOwner = 1000;
constexpr int kSharedGroup = 4321;

struct TFormat {
  const char* Name;
  const char* Fixture;
};

const TFormat kFormats[] = {
    {"Mp3", "id3v1/ffmpeg_utf8.mp3"},  // ID3v1 and ID3v2
    {"Flac", "flac/default.flac"},
    {"OggVorbis", "opus/vorbis.ogg"},
    {"M4a", "mp4/mutagen.m4a"},
    {"Wav", "wav/info.wav"},
    {"Ape", "wavpack/mono16.wv"},  // APEv2 tag on WavPack
};

// Where one operation meets the file.
struct TScene {
  std::string Dir;     // the folder that holds the file
  std::string Path;    // the file
  std::string Link;    // a second hard link, when there is one
  std::string TmpDir;  // the operation's $TMPDIR
  bool AsSaver = false;  // runs as uid kSaver in the shared group
};

struct TCase {
  const char* Name;
  bool NeedsRoot;
  bool MustFail;
  bool MustSucceed;  // nothing stands in the way: every operation completes
  bool SameInode;  // no rename can keep this file: it must stay the same inode
  std::function<void(TScene&)> Prepare;  // the file is in place; the folder is still writable
};

void Must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

void Sh(const std::string& command) {
  std::string out;
  Must(Run(command, &out, true) == 0, command + ": " + out);
}

// The file belongs to kOwner and the shared group, which may write it.
void SharedFile(TScene& s) {
  Must(::chown(s.Path.c_str(), kOwner, kSharedGroup) == 0 && ::chmod(s.Path.c_str(), 0664) == 0, "chown");
  s.AsSaver = true;
}

// A small tmpfs in place of the folder, filled to the last byte once the file is in it. The test
// program has a mount namespace of its own (see MountNamespace), so the mount goes with it.
void FillDisk(const std::string& file) { Must(FillFileSystem(file), "filler"); }

const TCase kCases[] = {
    {"HardLink", false, false, true, true,
     [](TScene& s) {
       s.Link = s.Dir + "/other-name";
       Must(::link(s.Path.c_str(), s.Link.c_str()) == 0, "link");
     }},
    {"ExtendedAttribute", false, false, true, false, [](TScene& s) { Sh("setfattr -n user.origin -v kept " + Quote(s.Path)); }},
    {"AclEntry", false, false, true, false, [](TScene& s) { Sh("setfacl -m u:4242:rw,g:4343:r " + Quote(s.Path)); }},
    {"OwnerCannotBeGivenBack", true, false, true, true,
     [](TScene& s) {
       Must(::chown(s.Dir.c_str(), 0, kSharedGroup) == 0 && ::chmod(s.Dir.c_str(), 0775) == 0, "folder");
       SharedFile(s);
     }},
    {"FolderNotWritable", true, false, true, true,
     [](TScene& s) {
       SharedFile(s);
       Sh("setfattr -n user.origin -v kept " + Quote(s.Path));
       Must(::chmod(s.Dir.c_str(), 0555) == 0, "folder");
     }},
    {"ReadOnlyFile", false, true, false, true, [](TScene& s) { Must(::chmod(s.Path.c_str(), 0444) == 0, "chmod"); }},
    {"FullDisk", true, false, false, false, [](TScene& s) { FillDisk(s.Dir + "/filler"); }},
    // A full disk under a write-back: the copy is made elsewhere, and the original, which cannot
    // grow, must stay as it was.
    {"FullDiskFolderNotWritable", true, false, false, true,
     [](TScene& s) {
       SharedFile(s);
       FillDisk(s.Dir + "/filler");
       Must(::chmod(s.Dir.c_str(), 0555) == 0, "folder");
     }},
};

bool OnTmpfs(const TCase& c) { return std::string(c.Name).rfind("FullDisk", 0) == 0; }

const char* const kOperations[] = {"rebuild", "inplace", "remove"};

struct TIdentity {
  struct stat St {};
  std::string Attributes, Acl;
  Bytes Content;
};

TIdentity IdentityOf(const std::string& path) {
  TIdentity id;
  Must(::stat(path.c_str(), &id.St) == 0, "stat " + path);
  // Every attribute the superuser can read, values hex-encoded (the ACL among them).
  Run("getfattr --absolute-names -d -m - -e hex " + Quote(path), &id.Attributes, true);
  Run("getfacl --absolute-names " + Quote(path), &id.Acl, true);
  id.Content = ReadFile(path);
  return id;
}

// The title as mutagen reads it (for a WAV file, the INFO list's INAM, which mutagen does not
// read), shortened to its first 12 characters and its length; "(none)" without one.
std::string TitleOf(const std::string& path) {
  static const char* const script = R"(import sys, struct, mutagen
p = sys.argv[1]
t = None
if p.endswith('.wav'):
    d = open(p, 'rb').read()
    i = 12
    while i + 8 <= len(d):
        n, size = d[i:i + 4], struct.unpack('<I', d[i + 4:i + 8])[0]
        if n == b'LIST' and d[i + 8:i + 12] == b'INFO':
            j = i + 12
            while j + 8 <= i + 8 + size:
                m, s = d[j:j + 4], struct.unpack('<I', d[j + 4:j + 8])[0]
                if m == b'INAM':
                    t = d[j + 8:j + 8 + s].split(b'\0')[0].decode('latin-1')
                j += 8 + s + (s & 1)
        i += 8 + size + (size & 1)
else:
    f = mutagen.File(p)
    for k in ('TIT2', 'title', 'Title', '\xa9nam'):
        try:
            v = f.tags[k]
        except (KeyError, ValueError, TypeError):
            continue
        t = str(v[0]) if isinstance(v, list) else str(v)
        break
print('(none)' if t is None else '%s|%d' % (t[:12], len(t)))
)";
  std::string out;
  if (RunPython(script, path, &out, true) != 0) return "unreadable: " + out;
  return out.substr(0, out.find('\n'));
}

std::string ExpectedTitle(const std::string& op) {
  return op == "rebuild" ? "Identity xxx|" + std::to_string(9 + 20000) : op == "inplace" ? "Kept|4" : "(none)";
}

// A modification time long past, which any write would move.
constexpr time_t kMarkedTime = 1000000000;

void MarkUnwritten(const std::string& path) {
  const struct timespec times[2] = {{kMarkedTime, 0}, {kMarkedTime, 0}};
  Must(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0, "utimensat");
}

bool StillUnwritten(const std::string& path, ino_t inode) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_ino == inode && st.st_mtim.tv_sec == kMarkedTime &&
         st.st_mtim.tv_nsec == 0;
}

// Runs one operation of identity_child on the scene; answers the library's result code.
int RunOperation(const TScene& s, const std::string& op) {
  std::string command = "TMPDIR=" + Quote(s.TmpDir) + " ";
  if (s.AsSaver)
    command += "setpriv --reuid=" + std::to_string(kSaver) + " --regid=" + std::to_string(kSaver) +
               " --groups=" + std::to_string(kSharedGroup) + " ";
  command += Quote(IDENTITY_CHILD) + " " + op + " " + Quote(s.Path);
  std::string out;
  const int status = Run(command, &out, false);
  if (status != 0 || out.empty()) return -1000 - status;
  return std::stoi(out);
}

// The test program gets a mount namespace of its own once: the tmpfs of the full-disk rows then
// vanishes with it, whatever happens.
bool MountNamespace() {
  static const bool ok = OwnMountNamespace();
  return ok;
}

std::string Listing(const std::string& dir) {
  std::string out;
  Run("ls -A " + Quote(dir), &out);
  return out;
}

class FileIdentity : public ::testing::TestWithParam<std::tuple<TFormat, TCase>> {};

TEST_P(FileIdentity, KeptByEverySaveAndRemoval) {
  const TFormat& format = std::get<0>(GetParam());
  const TCase& c = std::get<1>(GetParam());
  if (c.NeedsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs the superuser (another user's file, a tmpfs)";
  if (!HaveTool("setfattr") || !HaveTool("setfacl")) GTEST_SKIP() << "setfattr/setfacl missing: run scripts/setup";
  if (OnTmpfs(c)) {
    ASSERT_TRUE(MountNamespace()) << "no mount namespace of our own";
  }
  const Bytes original = ReadFile(Fixture(format.Fixture));
  const std::string ext = std::string(format.Fixture).substr(std::string(format.Fixture).rfind('.'));

  for (const std::string op : kOperations) {
    SCOPED_TRACE(op);
    TempDir root;
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    TScene s;
    s.Dir = root.File("folder");
    s.TmpDir = root.File("tmp");
    ASSERT_EQ(::mkdir(s.Dir.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(s.TmpDir.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(s.TmpDir.c_str(), 01777), 0);
    std::optional<TScopedTmpfs> disk;
    if (OnTmpfs(c)) {
      disk.emplace(s.Dir, "size=" + std::to_string(original.size() / 1024 + 64) + "k,mode=0755");
      ASSERT_TRUE(disk->Ok()) << disk->Why();
    }
    s.Path = s.Dir + "/song" + ext;
    WriteFile(s.Path, original);
    try {
      c.Prepare(s);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    const TIdentity before = IdentityOf(s.Path);
    const std::string listBefore = Listing(s.Dir);

    const int result = RunOperation(s, op);

    EXPECT_EQ(Listing(s.Dir), listBefore) << "a temporary file was left beside the file";
    EXPECT_EQ(Listing(s.TmpDir), "") << "a temporary file was left in $TMPDIR";
    ASSERT_GT(result, -1000) << "identity_child did not run";
    const TIdentity after = IdentityOf(s.Path);
    if (c.MustFail) {
      EXPECT_NE(result, 0) << "answered success";
    }
    // A full disk leaves no room for a save that must grow the file.
    if (OnTmpfs(c) && op == "rebuild") {
      EXPECT_NE(result, 0) << "answered success on a full disk";
    }
    if (c.MustSucceed) {
      EXPECT_EQ(result, 0);
    }
    if (result != 0) {
      EXPECT_TRUE(after.Content == before.Content) << "failed with " << result << " and changed the file";
    }
    if (c.SameInode) {
      EXPECT_EQ(after.St.st_ino, before.St.st_ino) << "the file is another inode";
    }
    EXPECT_EQ(after.St.st_nlink, before.St.st_nlink);
    EXPECT_EQ(after.St.st_uid, before.St.st_uid) << "owner";
    EXPECT_EQ(after.St.st_gid, before.St.st_gid) << "group";
    EXPECT_EQ(after.St.st_mode, before.St.st_mode) << "mode";
    EXPECT_EQ(after.Attributes, before.Attributes) << "extended attributes";
    EXPECT_EQ(after.Acl, before.Acl) << "ACL";
    if (!s.Link.empty()) {
      EXPECT_TRUE(ReadFile(s.Link) == after.Content) << "the other link sees other content";
    }
    if (result == 0) {
      EXPECT_EQ(TitleOf(s.Path), ExpectedTitle(op));
      if (op == "remove") {
        // Nothing left to remove: nothing is written, not even the same bytes (any write would
        // move the marked modification time).
        MarkUnwritten(s.Path);
        EXPECT_EQ(RunOperation(s, op), 0);
        EXPECT_TRUE(StillUnwritten(s.Path, after.St.st_ino)) << "a removal with nothing to remove wrote the file";
        EXPECT_TRUE(ReadFile(s.Path) == after.Content);
      }
    }
    ::chmod(s.Dir.c_str(), 0755);
  }
}

void PrintTo(const TFormat& f, std::ostream* os) { *os << f.Name; }
void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }

std::string CaseName(const ::testing::TestParamInfo<std::tuple<TFormat, TCase>>& info) {
  return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
}

INSTANTIATE_TEST_SUITE_P(FormatsAndCases, FileIdentity,
                         ::testing::Combine(::testing::ValuesIn(kFormats), ::testing::ValuesIn(kCases)), CaseName);

// Removing one format's tag where there is none of that format (or none left) writes nothing: not
// the same bytes again, not a copy renamed over the file. Every format's remover, on every file,
// twice: the second time there is nothing to remove.
TEST(FileIdentityRemoval, NothingToRemoveWritesNothing) {
  const int32_t types[] = {VARNEL_TT_APEV2, VARNEL_TT_FLAC,       VARNEL_TT_ID3V1, VARNEL_TT_ID3V2,
                           VARNEL_TT_MP4,   VARNEL_TT_OPUSVORBIS, VARNEL_TT_WAV};
  for (const TFormat& format : kFormats) {
    for (const int32_t type : types) {
      SCOPED_TRACE(std::string(format.Name) + ", tag type " + std::to_string(type));
      TempDir dir;
      const std::string path = CopyFixture(dir, format.Fixture);
      Varnel_RemoveTag(U(path).c_str(), type);
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      const Bytes stripped = ReadFile(path);
      MarkUnwritten(path);
      Varnel_RemoveTag(U(path).c_str(), type);
      EXPECT_TRUE(StillUnwritten(path, st.st_ino)) << "the file was written";
      EXPECT_TRUE(ReadFile(path) == stripped);
      EXPECT_EQ(dir.List().size(), 1u) << "a temporary file was left behind";
    }
  }
}

}  // namespace
