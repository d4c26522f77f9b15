// A picture file decoded for a thumbnail is read a window at a time and opened only for each window:
// between two reads the process holds nothing of the file's volume (it can be unmounted at the first
// try) and no more of the file than one window. A file that is no longer the one first opened (its
// volume gone, replaced, changed, moved or removed) gives no picture; one renamed within its folder
// is followed and decodes as if nothing happened.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "shell/FreeImageLoader.hpp"
#include "tests/shell/freeimage/NoisePictures.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Tmpfs.hpp"

namespace {

using winshell::TPictureFileReader;

const winshell::TFreeImageApi& Api() { return shell::FreeImage(); }

using noisepictures::Pictures;

// True when a descriptor of this process reaches the file (device and inode).
bool HeldOpen(const std::string& file) {
  struct stat target;
  if (::stat(file.c_str(), &target) != 0) return false;
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return true;
  bool held = false;
  while (const dirent* e = ::readdir(fds)) {
    struct stat st;
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    if (e->d_name[0] != '.' && ::stat(link.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
        st.st_ino == target.st_ino)
      held = true;
  }
  ::closedir(fds);
  return held;
}

// The pixels of a bitmap, 32 bits a pixel, rows from the bottom; empty for none.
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

// What FreeImage decodes of a file by its name.
testsupport::Bytes PixelsByName(winshell::FREE_IMAGE_FORMAT fif, const std::string& file) {
  winshell::FIBITMAP* dib = Api().Load(fif, file.c_str(), fif == winshell::FIF_JPEG ? winshell::JPEG_ACCURATE : 0);
  testsupport::Bytes out = Pixels(dib);
  if (dib) Api().Unload(dib);
  return out;
}

// What befalls the file between the first window and the rest.
struct TChange {
  const char* Name;
  bool Followed;  // the reads and the decode go on as if nothing happened
  bool OnAVolume;  // the file lies on a tmpfs of its own, unmounted as the change
  // Changes `file` in `dir`; the name the file then has, when it is followed.
  std::string (*Apply)(const std::string& dir, const std::string& file);
};

std::string Nothing(const std::string&, const std::string& file) { return file; }
std::string RenamedInItsFolder(const std::string& dir, const std::string& file) {
  const std::string to = dir + "/renamed.jpg";
  return ::rename(file.c_str(), to.c_str()) == 0 ? to : "";
}
std::string ReplacedByAnother(const std::string& dir, const std::string& file) {
  const std::string other = dir + "/other.jpg";
  testsupport::WriteFile(other, testsupport::ReadFile(Pictures().Path("other.jpg")));
  ::rename(other.c_str(), file.c_str());
  return "";
}
std::string RewrittenLater(const std::string&, const std::string& file) {
  // The same length, other bytes, a later modification time (as an editor's save a moment later).
  struct stat st;
  ::stat(file.c_str(), &st);
  testsupport::Bytes bytes = testsupport::ReadFile(file);
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4096; ++i) bytes[i] ^= 0x5A;
  FILE* f = std::fopen(file.c_str(), "r+b");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 2, st.st_mtim.tv_nsec}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  return "";
}
std::string Grown(const std::string&, const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "ab");
  std::fputs("more", f);
  std::fclose(f);
  return "";
}
std::string Removed(const std::string&, const std::string& file) {
  ::unlink(file.c_str());
  return "";
}
std::string MovedToAnotherFolder(const std::string& dir, const std::string& file) {
  ::mkdir((dir + "/elsewhere").c_str(), 0755);
  ::rename(file.c_str(), (dir + "/elsewhere/picture.jpg").c_str());
  return "";
}
std::string VolumeUnmounted(const std::string& dir, const std::string&) {
  // At the first try: nothing of the process holds the volume between two reads.
  return ::umount2(dir.c_str(), 0) == 0 ? "unmounted" : "";
}

// Opens a raw reader and a decoding one on `dir`/picture.jpg, applies the change, reads and decodes
// the rest. 0 when all was as the case says, else the number of the first check that failed.
int Check(const TChange& c, const std::string& dir) {
  const std::string file = dir + "/picture.jpg";
  testsupport::WriteFile(file, testsupport::ReadFile(Pictures().Path("noise.jpg")));
  const testsupport::Bytes original = testsupport::ReadFile(file);
  const testsupport::Bytes expected = PixelsByName(winshell::FIF_JPEG, file);
  if (expected.empty() || original.size() <= 2 * TPictureFileReader::WindowBytes) return 1;
  TPictureFileReader raw, decoding;
  if (!raw.Open(file) || !decoding.Open(file)) return 2;
  testsupport::Bytes read(original.size());
  if (raw.ReadAt(0, read.data(), 100) != 100) return 3;
  if (HeldOpen(file)) return 4;
  const std::string now = c.Apply(dir, file);
  if (c.OnAVolume && now.empty()) return 5;  // "target is busy"
  if (c.Followed && now.empty()) return 6;
  // The rest, a window at a time, from the end backwards (every read reopens the file).
  uint64_t got = 100;
  for (uint64_t at = original.size(); at > 100;) {
    const uint64_t from = std::max<uint64_t>(100, at > 100000 ? at - 100000 : 100);
    got += raw.ReadAt(from, read.data() + from, size_t(at - from));
    at = from;
    if (c.Followed && HeldOpen(now)) return 7;
  }
  if (raw.Held() > TPictureFileReader::WindowBytes) return 8;
  winshell::TDecodeTicket ticket;
  winshell::FIBITMAP* dib = winshell::LoadGuarded(Api(), winshell::FIF_JPEG, decoding, winshell::JPEG_ACCURATE, &ticket);
  const testsupport::Bytes pixels = Pixels(dib);
  if (dib) Api().Unload(dib);
  if (c.Followed) {
    if (raw.Failed() || got != original.size() || read != original) return 10;
    if (raw.FileName() != now || raw.Opens() < 2) return 11;
    if (pixels != expected) return 12;
  } else {
    if (!raw.Failed() || !decoding.Failed()) return 20;
    if (raw.ReadAt(0, read.data(), 100) != 0) return 21;  // failed for good
    if (dib) return 22;  // no picture made of another file's bytes, or of none
  }
  return 0;
}

class PictureFileReaderBetweenReads : public testing::TestWithParam<TChange> {};

}  // namespace

TEST_P(PictureFileReaderBetweenReads, HoldsNothingOfTheVolumeAndReadsOnlyTheFileItOpened) {
  const TChange& c = GetParam();
  ASSERT_TRUE(shell::FreeImageLoaded);
  int result = 0;
  if (c.OnAVolume) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    testsupport::TempDir base;
    const std::string dir = base.File("stick");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    // (Made before the child, which then only copies them.)
    Pictures().Path("noise.jpg");
    Pictures().Path("other.jpg");
    result = testsupport::InChildWithTmpfs(dir, "size=16m,mode=0755", [&] { return Check(c, dir); });
    if (result == 101 || result == 103) GTEST_SKIP() << "no tmpfs of the test's own here (" << result << ")";
  } else {
    testsupport::TempDir dir;
    result = Check(c, dir.Path());
  }
  // 1-2 setting up; 4, 7 a descriptor held between reads; 5 the unmount refused; 6 the change not
  // made; 8 more than a window held; 10-12 a followed file read or decoded otherwise than whole;
  // 20-22 a lost file read on, or decoded into a picture.
  EXPECT_EQ(result, 0) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PictureFileReaderBetweenReads,
    testing::Values(TChange{"Untouched", true, false, Nothing}, TChange{"RenamedInItsFolder", true, false, RenamedInItsFolder},
                    TChange{"ReplacedByAnother", false, false, ReplacedByAnother},
                    TChange{"RewrittenLater", false, false, RewrittenLater}, TChange{"Grown", false, false, Grown},
                    TChange{"Removed", false, false, Removed},
                    TChange{"MovedToAnotherFolder", false, false, MovedToAnotherFolder},
                    TChange{"VolumeUnmounted", false, true, VolumeUnmounted}),
    [](const testing::TestParamInfo<TChange>& i) { return std::string(i.param.Name); });

// Every format the views decode from files comes through the reader as FreeImage decodes it by name,
// the file opened once per window it needs, never held between reads.
TEST(PictureFileReader, EveryFormatDecodesAsByNameOneWindowAtATime) {
  ASSERT_TRUE(shell::FreeImageLoaded);
  const struct {
    const char* Name;
    winshell::FREE_IMAGE_FORMAT Format;
  } cases[] = {
      {"noise.jpg", winshell::FIF_JPEG}, {"progressive.jpg", winshell::FIF_JPEG}, {"noise.png", winshell::FIF_PNG},
      {"noise.tif", 18},                 {"noise.gif", winshell::FIF_GIF},        {"noise.bmp", winshell::FIF_BMP},
  };
  for (const auto& c : cases) {
    const std::string file = Pictures().Path(c.Name);
    ASSERT_EQ(Api().GetFileType(file.c_str(), 0), c.Format) << c.Name;
    const testsupport::Bytes expected = PixelsByName(c.Format, file);
    ASSERT_FALSE(expected.empty()) << c.Name;
    TPictureFileReader reader;
    ASSERT_TRUE(reader.Open(file)) << c.Name;
    ASSERT_GT(reader.Size(), TPictureFileReader::WindowBytes) << c.Name;
    winshell::TDecodeTicket ticket;
    winshell::FIBITMAP* dib = winshell::LoadGuarded(
        Api(), c.Format, reader, c.Format == winshell::FIF_JPEG ? winshell::JPEG_ACCURATE : 0, &ticket);
    EXPECT_EQ(Pixels(dib), expected) << c.Name;
    if (dib) Api().Unload(dib);
    EXPECT_FALSE(reader.Failed()) << c.Name;
    EXPECT_GE(reader.Opens(), 2u) << c.Name;
    EXPECT_LE(reader.Held(), TPictureFileReader::WindowBytes) << c.Name;
    EXPECT_FALSE(HeldOpen(file)) << c.Name;
  }
}

// A FIFO, a folder or nothing at the name is refused at once, without waiting for a writer.
TEST(PictureFileReader, ANameThatIsNoRegularFileIsRefusedWithoutWaiting) {
  testsupport::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
  for (const char* name : {"fifo", "folder", "missing"}) {
    TPictureFileReader reader;
    EXPECT_FALSE(reader.Open(dir.File(name))) << name;
    EXPECT_TRUE(reader.Failed()) << name;
    char byte;
    EXPECT_EQ(reader.ReadAt(0, &byte, 1), 0u) << name;
  }
}
