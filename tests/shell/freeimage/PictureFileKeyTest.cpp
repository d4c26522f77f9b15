// A picture file read for a thumbnail a window at a time is known between two reads by its device,
// inode, size and modification time. Each of those can be had again by another file: an owner can
// copy the time back onto bytes written in place (and a volume that keeps whole seconds keeps it
// for bytes written within the second), a file made after the picture was removed can get
// its freed inode (ext4 hands out the lowest free one), another user can do so in a shared folder
// and set the time of a file of theirs, and a volume put in the same drive reports the same device.
// Whatever befalls the file between the first window and the rest, the decode gives either the
// listed file's own pixels or no picture, never one made of another file's bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/FreeImageLoader.hpp"
#include "tests/support/TestSupport.hpp"

namespace picturekeys {

using winshell::TPictureFileReader;

const winshell::TFreeImageApi& Api() { return shell::FreeImage(); }

// The pixels of a bitmap, 32 bits a pixel; empty for none.
testsupport::Bytes Pixels(winshell::FIBITMAP* dib) {
  if (!dib) return {};
  winshell::FIBITMAP* bits = Api().ConvertTo32Bits(dib);
  testsupport::Bytes out;
  const unsigned w = Api().GetWidth(bits), h = Api().GetHeight(bits), pitch = Api().GetPitch(bits);
  for (unsigned y = 0; y < h; ++y)
    out.insert(out.end(), Api().GetBits(bits) + size_t(y) * pitch, Api().GetBits(bits) + size_t(y) * pitch + w * 4);
  Api().Unload(bits);
  return out;
}

// Two JPEGs of 600 x 600 noise (the second the first mirrored), each larger than two windows and
// padded after their end marker to the same length: the picture listed and the other file.
class TTwoPictures {
public:
  TTwoPictures() {
    const std::string base = FDir.File("base.miff");
    const std::string a = FDir.File("a.jpg"), b = FDir.File("b.jpg");
    testsupport::Run("convert -size 600x600 -seed 89 xc: -channel RGB +noise Random -depth 8 " +
                     testsupport::Quote(base));
    testsupport::Run("convert " + testsupport::Quote(base) + " -strip -quality 95 -sampling-factor 4:4:4 " +
                     testsupport::Quote(a));
    testsupport::Run("convert " + testsupport::Quote(base) + " -flop -strip -quality 95 -sampling-factor 4:4:4 " +
                     testsupport::Quote(b));
    Listed = testsupport::ReadFile(a);
    Other = testsupport::ReadFile(b);
    const size_t size = std::max(Listed.size(), Other.size());
    Listed.resize(size, 0);
    Other.resize(size, 0);
    testsupport::WriteFile(a, Listed);
    winshell::FIBITMAP* dib = Api().Load(winshell::FIF_JPEG, a.c_str(), winshell::JPEG_ACCURATE);
    ListedPixels = Pixels(dib);
    if (dib) Api().Unload(dib);
  }
  testsupport::Bytes Listed, Other;
  testsupport::Bytes ListedPixels;  // what FreeImage decodes of the listed picture by its name

private:
  testsupport::TempDir FDir;
};
const TTwoPictures& Pictures() {
  static const TTwoPictures pictures;
  return pictures;
}

// Writes `bytes` over the start of `file` in place (the same inode), without cutting it.
bool WriteInPlace(const std::string& file, const testsupport::Bytes& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::pwrite(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
  return ::close(fd) == 0 && ok;
}

// Gives `file` the access and modification times of `st`, as touch -r does.
bool CopyTimes(const std::string& file, const struct stat& st) {
  const timespec times[2] = {st.st_atim, st.st_mtim};
  return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

// Makes `file` anew with `bytes` and the times of `st`; its inode.
ino_t MakeWithTimes(const std::string& file, const testsupport::Bytes& bytes, const struct stat& st) {
  testsupport::WriteFile(file, bytes);
  if (!CopyTimes(file, st)) return 0;
  return testsupport::InodeOf(file);
}

// The folder the picture lies in, on the file system the case asks for.
// vWholeSeconds: ext4 whose inodes keep times in whole seconds (128-byte inodes, as older and
// small volumes have).
enum TVolume { vPlain, vExt4, vWholeSeconds, vDisc };

struct TScene {
  std::string Dir;     // the picture's folder
  std::string File;    // Dir/picture.jpg
  std::string Work;    // a folder for images and such, on another file system
  std::string Device;  // vDisc: the loop device the disc is in
  struct stat Before{};
};

// What befalls the file between the first window and the rest: 0 when it was done, else why not
// (the scene cannot be made here, e.g. the inode was not handed out again).
struct TChange {
  const char* Name;
  TVolume Volume;
  bool Followed;  // the decode goes on and gives the listed picture
  int (*Apply)(TScene& s);
};

int Untouched(TScene&) { return 0; }

int RewrittenInPlaceItsTimeCopiedBack(TScene& s) {
  // Another picture of the same length over the same inode, the time put back (touch -r, rsync -t
  // --inplace, an editor that keeps a file's time).
  if (!WriteInPlace(s.File, Pictures().Other)) return 101;
  return CopyTimes(s.File, s.Before) ? 0 : 102;
}

int RewrittenInPlaceInTheSameSecond(TScene& s) {
  // Another picture of the same length written over it in place within the second it was written
  // in, on a volume that keeps whole seconds: its time is not touched, none is put back.
  if (!WriteInPlace(s.File, Pictures().Other)) return 101;
  struct stat st;
  if (::stat(s.File.c_str(), &st) != 0) return 102;
  if (st.st_ino != s.Before.st_ino || st.st_mtim.tv_sec != s.Before.st_mtim.tv_sec ||
      st.st_mtim.tv_nsec != s.Before.st_mtim.tv_nsec)
    return 110;  // a second went by meanwhile
  return 0;
}

int CutAndGrownBackItsTimeCopiedBack(TScene& s) {
  // The file cut after its first window and grown back to its length (zeros), its time put back.
  if (::truncate(s.File.c_str(), off_t(TPictureFileReader::WindowBytes)) != 0) return 101;
  if (::truncate(s.File.c_str(), s.Before.st_size) != 0) return 102;
  return CopyTimes(s.File, s.Before) ? 0 : 103;
}

int ReplacedByAnotherWithItsTime(TScene& s) {
  // A copy with other bytes and the same time renamed over it while the picture's inode is still
  // in use: another inode, which is noticed.
  const std::string other = s.Dir + "/.picture.jpg.new";
  if (MakeWithTimes(other, Pictures().Other, s.Before) == 0) return 101;
  return ::rename(other.c_str(), s.File.c_str()) == 0 ? 0 : 102;
}

int RemovedAndMadeAgainOnItsInode(TScene& s) {
  // Removed, then made again under its name with other bytes of its length and its time: the new
  // file gets the inode the old one freed.
  if (::unlink(s.File.c_str()) != 0) return 101;
  if (MakeWithTimes(s.File, Pictures().Other, s.Before) != s.Before.st_ino) return 110;
  return 0;
}

int RenamedOverTwiceTheSecondOnItsInode(TScene& s) {
  // Two saves, each writing a copy beside the file and renaming it over (the way editors and
  // rsync save): the first frees the picture's inode, the second copy gets it, with the time the
  // picture had (a tool that keeps times, as rsync -t does).
  const std::string first = s.Dir + "/.picture.jpg.1", second = s.Dir + "/.picture.jpg.2";
  testsupport::WriteFile(first, Pictures().Other);
  if (::rename(first.c_str(), s.File.c_str()) != 0) return 101;
  if (MakeWithTimes(second, Pictures().Other, s.Before) != s.Before.st_ino) return 110;
  return ::rename(second.c_str(), s.File.c_str()) == 0 ? 0 : 102;
}

// Runs `body` in a child process as another user (nobody, with no groups): 0 when it answered 0.
int AsAnotherUser(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 100;
  return WEXITSTATUS(status);
}

int RemovedAndAnotherUsersFileTakesItsInode(TScene& s) {
  // A folder that others may write in (as /tmp or a shared folder): the owner removes the picture,
  // and a file another user makes there gets its freed inode; they give it the picture's length and
  // time, as the owner of a file may.
  if (::chmod(s.Dir.c_str(), 01777) != 0) return 101;
  if (::unlink(s.File.c_str()) != 0) return 102;
  const std::string theirs = s.Dir + "/theirs.jpg";
  const testsupport::Bytes& bytes = Pictures().Other;
  const timespec times[2] = {s.Before.st_atim, s.Before.st_mtim};
  const int made = AsAnotherUser([&] {
    const int fd = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return 2;
    if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) return 3;
    if (::futimens(fd, times) != 0) return 4;
    return ::close(fd) == 0 ? 0 : 5;
  });
  if (made != 0) return 103;
  struct stat st;
  if (::stat(theirs.c_str(), &st) != 0 || st.st_uid != 65534) return 104;
  return st.st_ino == s.Before.st_ino ? 0 : 110;
}

int AnotherUserRewritesItInPlaceInTheSameSecond(TScene& s) {
  // A picture others may write (a shared folder's): another user writes other bytes of its length
  // over it in place within the second it was written in, on a volume that keeps whole seconds.
  // Not its owner, they cannot set its time: the write leaves it as it was.
  if (::chmod(s.File.c_str(), 0666) != 0) return 101;
  if (AsAnotherUser([&] { return WriteInPlace(s.File, Pictures().Other) ? 0 : 2; }) != 0) return 102;
  struct stat st;
  if (::stat(s.File.c_str(), &st) != 0) return 103;
  if (st.st_ino != s.Before.st_ino || st.st_mtim.tv_sec != s.Before.st_mtim.tv_sec ||
      st.st_mtim.tv_nsec != s.Before.st_mtim.tv_nsec)
    return 110;  // a second went by meanwhile
  return 0;
}

int DiscSwappedInTheSameDrive(TScene& s) {
  // The volume unmounted and another put in the same drive (a loop device given another image, as
  // a disc changed in its drive): the same device number, and on it a file at the same inode with
  // the same length and time.
  if (::umount2(s.Dir.c_str(), 0) != 0) return 101;
  const int loop = ::open(s.Device.c_str(), O_RDONLY | O_CLOEXEC);
  const int image = ::open((s.Work + "/other.img").c_str(), O_RDONLY | O_CLOEXEC);
  const bool changed = loop >= 0 && image >= 0 && ::ioctl(loop, LOOP_CHANGE_FD, image) == 0;
  if (image >= 0) ::close(image);
  if (loop >= 0) ::close(loop);
  if (!changed) return 102;
  if (::mount(s.Device.c_str(), s.Dir.c_str(), "ext4", MS_RDONLY, nullptr) != 0) return 103;
  struct stat st;
  if (::stat(s.File.c_str(), &st) != 0 || st.st_dev != s.Before.st_dev || st.st_ino != s.Before.st_ino) return 110;
  return 0;
}

// Makes an ext4 image of its own at `image` and runs `fill` on it mounted at `at`.
bool MakeExt4(const std::string& image, const std::string& at, const std::function<bool()>& fill) {
  if (testsupport::Run("truncate -s 64M " + testsupport::Quote(image) + " && mke2fs -q -F -t ext4 " +
                           testsupport::Quote(image),
                       nullptr, true) != 0)
    return false;
  if (testsupport::Run("mount -o loop " + testsupport::Quote(image) + " " + testsupport::Quote(at), nullptr, true) != 0)
    return false;
  const bool filled = fill();
  return ::umount2(at.c_str(), 0) == 0 && filled;
}

// Sets the scene up, opens the reader (its first window read), applies the change and decodes the
// rest. 0 when all was as the case says; 1-9 the scene could not be set up; 100 and above the
// change could not be made (110: the key was not had again, e.g. no inode handed out again or a
// second went by); 20-23 the decode was wrong.
// Takes every inotify instance the process's effective user may have (the kernel counts them by it,
// so the superuser's other processes get none meanwhile: these cases run alone): the reader then gets
// no watch and checks the file's key alone. False when the limit was not reached.
bool TakeEveryInotifyInstance() {
  if (::setresuid(64999, 0, 0) != 0) return false;
  for (int i = 0; i < 1 << 16; ++i)
    if (::inotify_init1(IN_CLOEXEC) < 0) return errno == EMFILE;
  return false;
}

int Check(const TChange& c, const std::string& root, bool watched = true) {
  TScene s;
  // The drive given up at the end: detached at once, or once its last mount goes (with the child's
  // mount namespace).
  struct TDrive {
    const std::string& Device;
    ~TDrive() {
      if (Device.empty()) return;
      const int fd = ::open(Device.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) ::ioctl(fd, LOOP_CLR_FD, 0);
      if (fd >= 0) ::close(fd);
    }
  } drive{s.Device};
  s.Work = root + "/work";
  s.Dir = root + "/folder";
  s.File = s.Dir + "/picture.jpg";
  if (::mkdir(s.Work.c_str(), 0755) != 0 || ::mkdir(s.Dir.c_str(), 0755) != 0) return 1;
  const testsupport::Bytes& listed = Pictures().Listed;
  if (c.Volume == vExt4 || c.Volume == vWholeSeconds) {
    if (testsupport::Run("truncate -s 64M " + testsupport::Quote(s.Work + "/disk.img") + " && mke2fs -q -F -t ext4 " +
                             std::string(c.Volume == vWholeSeconds ? "-I 128 " : "") +
                             testsupport::Quote(s.Work + "/disk.img") + " && mount -o loop " +
                             testsupport::Quote(s.Work + "/disk.img") + " " + testsupport::Quote(s.Dir),
                         nullptr, true) != 0)
      return 2;
    testsupport::WriteFile(s.File, listed);
  } else if (c.Volume == vDisc) {
    // Two discs with the picture as their first file: on the second, other bytes written in place
    // and the time of the first's put back.
    const std::string a = s.Work + "/disc.img", b = s.Work + "/other.img";
    struct stat first{};
    if (!MakeExt4(a, s.Dir, [&] {
          testsupport::WriteFile(s.File, listed);
          return ::stat(s.File.c_str(), &first) == 0;
        }))
      return 3;
    if (testsupport::Run("cp --sparse=always " + testsupport::Quote(a) + " " + testsupport::Quote(b), nullptr, true) != 0)
      return 4;
    if (testsupport::Run("mount -o loop " + testsupport::Quote(b) + " " + testsupport::Quote(s.Dir), nullptr, true) != 0)
      return 5;
    const bool rewritten = WriteInPlace(s.File, Pictures().Other) && CopyTimes(s.File, first);
    if (::umount2(s.Dir.c_str(), 0) != 0 || !rewritten) return 6;
    std::string out;
    if (testsupport::Run("losetup -r -f --show " + testsupport::Quote(a), &out, true) != 0) return 7;
    s.Device = out.substr(0, out.find('\n'));
    if (::mount(s.Device.c_str(), s.Dir.c_str(), "ext4", MS_RDONLY, nullptr) != 0) return 8;
  } else {
    testsupport::WriteFile(s.File, listed);
  }
  if (::stat(s.File.c_str(), &s.Before) != 0 || size_t(s.Before.st_size) <= 2 * TPictureFileReader::WindowBytes)
    return 9;

  const testsupport::Bytes& expected = Pictures().ListedPixels;
  if (expected.empty()) return 9;

  if (!watched && !TakeEveryInotifyInstance()) return 2;
  TPictureFileReader reader;
  if (!reader.Open(s.File)) return 9;
  if (reader.Watched() != watched) return 30;
  if (const int made = c.Apply(s); made != 0) return made;
  winshell::TDecodeTicket ticket;
  winshell::FIBITMAP* dib = winshell::LoadGuarded(Api(), winshell::FIF_JPEG, reader, winshell::JPEG_ACCURATE, &ticket);
  const testsupport::Bytes pixels = Pixels(dib);
  if (dib) Api().Unload(dib);
  if (c.Followed) return pixels == expected && !reader.Failed() ? 0 : 20;
  if (dib) return pixels == expected ? 23 : 22;  // a picture made of another file's bytes
  if (!reader.Failed()) return 21;                // read on from another file
  return 0;
}

void PrintTo(const TChange& c, std::ostream* os) { *os << c.Name; }

// Runs a case in a child process; `watched`: with the reader's watch, else with every inotify
// instance of the child's user taken (the reader then checks the file's key alone).
void RunCase(const TChange& c, bool watched) {
  ASSERT_TRUE(shell::FreeImageLoaded);
  if ((c.Volume != vPlain || !watched) && ::geteuid() != 0) GTEST_SKIP() << "loop volumes and another user need root";
  Pictures();  // made before the child, which then only uses them
  testsupport::TempDir root;
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);  // for the other user to reach the folder
  // Each case in a child of its own mount namespace: its mounts (and their loop devices) go with it.
  const std::optional<int32_t> result = testsupport::RunInChildWithin(
      [&]() -> int32_t {
        if (c.Volume != vPlain &&
            (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
          return 200;
        return Check(c, root.Path(), watched);
      },
      50);
  ASSERT_TRUE(result.has_value()) << c.Name << ": the case did not end";
  if (*result == 200 || *result == 2 || *result == 110)
    GTEST_SKIP() << c.Name << ": the scene cannot be made here (" << *result << ")";
  // 1-9 setting up; 101-109 the change not made; 20 a followed file not decoded as listed; 21 the
  // reader read on from another file (no picture made); 22 a picture made of another file's bytes;
  // 23 the listed picture made although the reader read on from another file; 30 the reader was
  // watched or not other than the case asks.
  EXPECT_EQ(*result, 0) << c.Name;
}

class PictureFileKnownBetweenReads : public testing::TestWithParam<TChange> {};
class PictureFileKnownBetweenReadsWithoutAWatch : public testing::TestWithParam<TChange> {};

}  // namespace picturekeys

using picturekeys::PictureFileKnownBetweenReads;
using picturekeys::PictureFileKnownBetweenReadsWithoutAWatch;

TEST_P(PictureFileKnownBetweenReads, AnotherFileThatTakesItsKeyGivesNoPicture) {
  picturekeys::RunCase(GetParam(), true);
}

namespace picturekeys {
// Every change, watched; without a watch, those the key can tell (not a rewrite within the second).
const TChange AllChanges[] = {
    TChange{"Untouched", vPlain, true, Untouched},
    TChange{"UntouchedOnExt4", vExt4, true, Untouched},
    TChange{"UntouchedOnADisc", vDisc, true, Untouched},
    TChange{"ReplacedByAnotherWithItsTime", vExt4, false, ReplacedByAnotherWithItsTime},
    TChange{"RewrittenInPlaceItsTimeCopiedBack", vPlain, false, RewrittenInPlaceItsTimeCopiedBack},
    TChange{"RewrittenInPlaceInTheSameSecondOnAVolumeOfWholeSeconds", vWholeSeconds, false,
            RewrittenInPlaceInTheSameSecond},
    TChange{"AnotherUserRewritesItInPlaceInTheSameSecond", vWholeSeconds, false,
            AnotherUserRewritesItInPlaceInTheSameSecond},
    TChange{"CutAndGrownBackItsTimeCopiedBack", vPlain, false, CutAndGrownBackItsTimeCopiedBack},
    TChange{"RemovedAndMadeAgainOnItsInode", vExt4, false, RemovedAndMadeAgainOnItsInode},
    TChange{"RenamedOverTwiceTheSecondOnItsInode", vExt4, false, RenamedOverTwiceTheSecondOnItsInode},
    TChange{"RemovedAndAnotherUsersFileTakesItsInode", vExt4, false, RemovedAndAnotherUsersFileTakesItsInode},
    TChange{"DiscSwappedInTheSameDrive", vDisc, false, DiscSwappedInTheSameDrive}
};

std::vector<TChange> KeyedChanges() {
  std::vector<TChange> out;
  for (const TChange& c : AllChanges)
    if (c.Apply != RewrittenInPlaceInTheSameSecond && c.Apply != AnotherUserRewritesItInPlaceInTheSameSecond &&
        !(c.Apply == Untouched && c.Volume != vPlain))
      out.push_back(c);
  return out;
}
}  // namespace picturekeys

INSTANTIATE_TEST_SUITE_P(
    Changes, PictureFileKnownBetweenReads, testing::ValuesIn(picturekeys::AllChanges),
    [](const testing::TestParamInfo<picturekeys::TChange>& i) { return std::string(i.param.Name); });

// Where no watch can be had (the user's inotify instances all taken), each open checks the file's
// key: its change time and birth time or generation tell what its modification time alone does not.
// (A rewrite in place within the second, on a volume of whole seconds, changes no part of the key:
// only a watch tells it.)
TEST_P(PictureFileKnownBetweenReadsWithoutAWatch, AnotherFileThatTakesItsKeyGivesNoPicture) {
  picturekeys::RunCase(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PictureFileKnownBetweenReadsWithoutAWatch, testing::ValuesIn(picturekeys::KeyedChanges()),
    [](const testing::TestParamInfo<picturekeys::TChange>& i) { return std::string(i.param.Name); });
