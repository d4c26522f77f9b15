// A title-only save writes what changed where it stands: the file keeps its inode, its audio and every
// byte outside the tags, and the process writes about the size of the tags. The room a save leaves
// lets the next edit fit in place too. A merged save is all or nothing even while it writes in place:
// a failure part-way (injected into the write steps, or a full file system) leaves the file byte for
// byte as it was. The files are real streams from ffmpeg, tagged by mutagen, which also reads back.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>

#include "platform/rtl/OverlayStream.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tags/model/Varnel.hpp"
#include "tags/model/VarnelSaveEngine.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Tmpfs.hpp"

namespace {

using namespace testsupport;
using tags::model::TTags;

// Tags a file: argv[1] is "kind|path|padding" (padding bytes after the tags; -1: none asked for).
const char* const kMakeTags = R"PY(
import sys, mutagen
from mutagen.id3 import ID3, TIT2, TPE1
from mutagen.apev2 import APEv2
kind, path, padding = sys.argv[1].split('|')
pad = (lambda info: int(padding))
if kind in ('mp3', 'mp3ape'):
    t = ID3()
    t.add(TIT2(encoding=3, text='Old title'))
    t.add(TPE1(encoding=3, text='Artist'))
    t.save(path, v1=2 if kind == 'mp3' else 0, v2_version=3, padding=pad)
    if kind == 'mp3ape':
        a = APEv2()
        a['Title'] = 'Old title'
        a['Artist'] = 'Artist'
        a.save(path)
else:
    f = mutagen.File(path)
    f['title'] = 'Old title'
    f['artist'] = 'Artist'
    f.save(padding=pad)
)PY";

// Prints the title each tag of the file holds, one "tag=title" line each.
const char* const kReadTitles = R"PY(
import sys, mutagen
from mutagen.id3 import ID3
from mutagen.apev2 import APEv2
path = sys.argv[1]
f = mutagen.File(path)
if path.endswith('.mp3'):
    try: print('id3v2=' + str(ID3(path, load_v1=False)['TIT2']))
    except Exception as e: print('id3v2 error', e)
    with open(path, 'rb') as h:
        h.seek(-128, 2)
        b = h.read(128)
    if b[:3] == b'TAG': print('id3v1=' + b[3:33].rstrip(b'\0 ').decode('latin-1'))
    try: print('ape=' + str(APEv2(path)['Title']))
    except Exception: pass
else:
    print('comment=' + f['title'][0])
)PY";

struct TKind {
  const char* Name;
  const char* Extension;
  const char* Encoder;  // ffmpeg arguments
  const char* Tagger;   // kind for kMakeTags
};

const TKind kMp3{"mp3_id3v2_id3v1", ".mp3", "-c:a libmp3lame -b:a 32k", "mp3"};
const TKind kMp3Ape{"mp3_id3v2_ape", ".mp3", "-c:a libmp3lame -b:a 32k", "mp3ape"};
const TKind kFlac{"flac", ".flac", "-c:a flac", "flac"};
const TKind kVorbis{"ogg_vorbis", ".ogg", "-ar 44100 -c:a libvorbis -q:a 8", "ogg"};  // a sine needs a high quality to pass 100 KB
const TKind kOpus{"opus", ".opus", "-ar 24000 -c:a libopus -b:a 32k", "opus"};

// A real stream of some 40 seconds (over 100 KB), tagged with the title "Old title".
std::string MakeFile(const TempDir& dir, const TKind& k, int padding, const std::string& name = "song") {
  const std::string path = dir.File(name + k.Extension);
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=40 -ac 1 -ar 22050 " +
                          std::string(k.Encoder) + " " + Quote(path);
  EXPECT_EQ(Run(cmd), 0) << cmd;
  std::string out;
  EXPECT_EQ(RunPython(kMakeTags, std::string(k.Tagger) + "|" + path + "|" + std::to_string(padding), &out, true), 0)
      << out;
  return path;
}

std::string Titles(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunPython(kReadTitles, path, &out, true), 0) << out;
  return out;
}

// Positions where two files differ, the difference in length counted too.
int64_t BytesChanged(const Bytes& a, const Bytes& b) {
  int64_t n = int64_t(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
  return n;
}

int SaveTitle(const std::string& path, const std::u16string& title,
              tags::model::TTagType type = tags::model::ttAutomatic) {
  TTags t;
  t.LoadFromFile(U(path));
  t.SetTag(u"TITLE", title);
  return t.SaveToFile(U(path), type);
}

std::string ExpectedTitles(const TKind& k, const std::string& title) {
  if (&k == &kMp3) return "id3v2=" + title + "\nid3v1=" + title.substr(0, 30) + "\n";
  if (&k == &kMp3Ape) return "id3v2=" + title + "\nape=" + title + "\n";
  return "comment=" + title + "\n";
}

class InPlaceSave : public testing::TestWithParam<const TKind*> {};

// A title-only save, then a second one with a longer title: both in place, each writing no more than
// the tags take, the audio and every byte but a few KB unchanged.
TEST_P(InPlaceSave, WritesOnlyTheTagsAndTheNextSaveFitsToo) {
  const TKind& k = *GetParam();
  TempDir dir;
  const std::string path = MakeFile(dir, k, 2048);
  const Bytes before = ReadFile(path);
  ASSERT_GT(before.size(), 100u * 1024);
  const std::string audio = AudioMd5(path);
  ASSERT_FALSE(audio.empty());
  const ino_t inode = InodeOf(path);

  for (const std::string& title : {std::string("New title"), std::string("A new title ") + std::string(300, 'x')}) {
    const Bytes old = ReadFile(path);
    const int64_t w0 = BytesWritten();
    ASSERT_EQ(SaveTitle(path, U(title)), 0) << title;
    const int64_t written = BytesWritten() - w0;
    const Bytes now = ReadFile(path);
    EXPECT_EQ(InodeOf(path), inode) << "the file was replaced, not written in place";
    EXPECT_LE(written, 8 * 1024) << "bytes passed to write()";
    EXPECT_LE(BytesChanged(old, now), 4 * 1024);
    EXPECT_EQ(AudioMd5(path), audio);
    EXPECT_EQ(Titles(path), ExpectedTitles(k, title));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, InPlaceSave, testing::Values(&kMp3, &kMp3Ape, &kFlac, &kVorbis, &kOpus),
                         [](const auto& info) { return std::string(info.param->Name); });

// A tag without room to grow is rebuilt once, with room for the next edit: the save after it is in
// place. The rebuilt file holds the same audio.
TEST(InPlaceSavePadding, ARebuiltTagLeavesRoomForTheNextEdit) {
  TempDir dir;
  const std::string path = MakeFile(dir, kMp3, 0);
  const std::string audio = AudioMd5(path);
  ASSERT_EQ(SaveTitle(path, u"Longer than the old title"), 0);
  EXPECT_EQ(AudioMd5(path), audio);
  const ino_t inode = InodeOf(path);
  const Bytes old = ReadFile(path);
  const int64_t w0 = BytesWritten();
  ASSERT_EQ(SaveTitle(path, U("An even longer title " + std::string(500, 'y'))), 0);
  EXPECT_LE(BytesWritten() - w0, 8 * 1024);
  EXPECT_EQ(InodeOf(path), inode);
  EXPECT_EQ(old.size(), ReadFile(path).size());
  EXPECT_EQ(AudioMd5(path), audio);
  EXPECT_EQ(Titles(path), ExpectedTitles(kMp3, "An even longer title " + std::string(500, 'y')));
}

// A save that would move more data than the view over the file may hold takes the other way (the
// format's own rebuild) and still writes every format.
TEST(InPlaceSavePadding, ASaveThatMovesMoreThanTheLimitIsStillWhole) {
  TempDir dir;
  const std::string path = MakeFile(dir, kMp3, 0);
  const std::string audio = AudioMd5(path);
  const tags::model::TOverlayLimits saved = tags::model::OverlayLimits;
  tags::model::OverlayLimits = {16 * 1024, 16 * 1024};
  const int result = SaveTitle(path, u"Longer than the old title");
  tags::model::OverlayLimits = saved;
  ASSERT_EQ(result, 0);
  EXPECT_EQ(AudioMd5(path), audio);
  EXPECT_EQ(Titles(path), ExpectedTitles(kMp3, "Longer than the old title"));
}

// ---------------------------------------------------------------------------------------------
// All or nothing

struct TFault {
  const char* Name;
  const TKind* Kind;
  const char* Step;  // the step of the in-place write that fails
  int Nth;           // on its nth call
  int TitleLength;   // of the new title
};

class InPlaceSaveFailure : public testing::TestWithParam<TFault> {};

TEST_P(InPlaceSaveFailure, LeavesTheFileByteForByte) {
  const TFault& f = GetParam();
  TempDir dir;
  const std::string path = MakeFile(dir, *f.Kind, 2048);
  const Bytes original = ReadFile(path);
  const std::string titles = Titles(path);
  int calls = 0;
  rtl::TOverlayStream::FaultHook = [&](const char* step) {
    if (std::string(step) == f.Step && ++calls == f.Nth) throw rtl::EWriteError(u"injected");
  };
  const int result = SaveTitle(path, U(std::string(size_t(f.TitleLength), 'n')));
  rtl::TOverlayStream::FaultHook = nullptr;
  EXPECT_EQ(calls, f.Nth) << "the step was not reached";
  EXPECT_NE(result, 0);
  EXPECT_TRUE(ReadFile(path) == original) << "the file changed";
  EXPECT_EQ(Titles(path), titles);
  EXPECT_EQ(InodeOf(path) != 0, true);
  // Nothing stays behind, and the file saves fine afterwards.
  ASSERT_EQ(SaveTitle(path, u"Saved"), 0);
  EXPECT_EQ(Titles(path), ExpectedTitles(*f.Kind, "Saved"));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, InPlaceSaveFailure,
    testing::Values(TFault{"mp3_second_block", &kMp3, "overwrite", 2, 20},
                    TFault{"mp3_first_block", &kMp3, "overwrite", 1, 20},
                    TFault{"mp3_ape_growth_reserve", &kMp3Ape, "reserve", 1, 300},
                    TFault{"mp3_ape_growth_append", &kMp3Ape, "append", 1, 300},
                    TFault{"mp3_ape_after_growth", &kMp3Ape, "overwrite", 1, 300},
                    TFault{"flac_block", &kFlac, "overwrite", 1, 20},
                    TFault{"ogg_vorbis_overwrite", &kVorbis, "overwrite", 1, 20},
                    TFault{"opus_overwrite", &kOpus, "overwrite", 1, 20}),
    [](const auto& info) { return std::string(info.param.Name); });

// An APE tag that shrinks at the end cannot be written in place in one step (the writes, then the
// cut: killed in between, stale bytes would stand where readers look for the footer), so it goes
// through a copy: a failure of its rename leaves the file byte for byte and nothing beside it.
TEST(InPlaceSaveFailure, ATagShrinkingAtTheEndGoesThroughACopyThatFailsWhole) {
  TempDir dir;
  const std::string path = MakeFile(dir, kMp3Ape, 2048);
  const Bytes original = ReadFile(path);
  const std::string titles = Titles(path);
  bool renamed = false;
  rtl::TOverlayStream::FaultHook = [](const char* step) {
    if (std::string(step) == "truncate") throw rtl::EWriteError(u"cut in place");
  };
  rtl::TSafeFileReplace::FaultHook = [&](const char* step) {
    if (std::string(step) == "rename" && !renamed) {
      renamed = true;
      throw rtl::EInOutError(u"injected");
    }
  };
  const int result = SaveTitle(path, u"n");
  EXPECT_TRUE(renamed) << "no copy was made";
  EXPECT_NE(result, 0);
  EXPECT_TRUE(ReadFile(path) == original) << "the file changed";
  EXPECT_EQ(Titles(path), titles);
  EXPECT_EQ(dir.List().size(), 1u) << "something stayed beside the file";
  EXPECT_EQ(SaveTitle(path, u"n"), 0);
  rtl::TOverlayStream::FaultHook = nullptr;
  rtl::TSafeFileReplace::FaultHook = nullptr;
  EXPECT_EQ(Titles(path), ExpectedTitles(kMp3Ape, "n"));
}

// On a full file system a save whose tags fit where they stand succeeds; one whose APE tag must grow
// at the end fails as a whole: its ID3v2 tag, which fitted, is not written either.
TEST(InPlaceSaveFullDisk, FitsInPlaceOrFailsWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs the superuser";
  TempDir source, mountPoint;
  const std::string fits = MakeFile(source, kMp3, 2048, "fits");
  const std::string grows = MakeFile(source, kMp3Ape, 32768, "grows");
  const Bytes fitsBytes = ReadFile(fits), growsBytes = ReadFile(grows);
  const std::string growsTitles = Titles(grows);
  const std::string longTitle(6000, 'g');
  const std::string dir = mountPoint.Path();
  const int status = InChildWithTmpfs(dir, "size=4m,mode=0755", [&] {
    const std::string a = dir + "/fits.mp3", b = dir + "/grows.mp3";
    WriteFile(a, fitsBytes);
    WriteFile(b, growsBytes);
    FillFileSystem(dir + "/filler");
    int faults = 0;
    if (SaveTitle(a, u"New title") != 0) ++faults, std::fprintf(stderr, "an in-place save failed\n");
    if (Titles(a) != ExpectedTitles(kMp3, "New title")) ++faults, std::fprintf(stderr, "titles: %s\n", Titles(a).c_str());
    if (SaveTitle(b, U(longTitle)) == 0) ++faults, std::fprintf(stderr, "a growing save succeeded on a full disk\n");
    if (!(ReadFile(b) == growsBytes)) ++faults, std::fprintf(stderr, "the failed save changed the file\n");
    if (Titles(b) != growsTitles) ++faults, std::fprintf(stderr, "titles after failure: %s\n", Titles(b).c_str());
    return faults;
  });
  EXPECT_EQ(status, 0) << "101-103: no mount namespace or tmpfs; else the faults printed above";
}

// A LIST INFO chunk in front of long audio that the new one outgrows: the old chunk becomes filler
// (JUNK) where it stands and the new one goes behind the audio, which stays where it is. On a full
// disk the growth behind the audio cannot be reserved, and the save fails before the filler is
// written: the file stays byte for byte as it was.
TEST(InPlaceSaveFullDisk, WaveInfoMovedBehindTheAudioFailsWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs the superuser";
  TempDir source, mountPoint;
  // ffmpeg writes its LIST INFO (ISFT) in front of the data; 70 s of 8 kHz 16-bit mono is over 1 MB.
  const std::string path = source.File("info.wav");
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=70 -ac 1 -ar 8000 -c:a pcm_s16le " +
                          Quote(path);
  ASSERT_EQ(testsupport::Run(cmd), 0) << cmd;
  const Bytes original = ReadFile(path);
  const auto find = [](const Bytes& b, const std::string& id) {
    return std::search(b.begin(), b.end(), id.begin(), id.end()) - b.begin();
  };
  const int64_t infoAt = find(original, "LIST"), dataAt = find(original, "data");
  ASSERT_LT(infoAt, dataAt) << "ffmpeg wrote no LIST INFO in front of the data";
  // Longer than a page, so that its growth does not fit in the last page the file already holds.
  const std::u16string title = U("A title longer than the room of the old list " + std::string(6000, 't'));

  // Where there is room: the old list becomes JUNK, the new one follows the audio, the file is the same.
  {
    TempDir roomy;
    const std::string copy = roomy.File("info.wav");
    WriteFile(copy, original);
    const ino_t inode = InodeOf(copy);
    ASSERT_EQ(SaveTitle(copy, title), 0);
    const Bytes saved = ReadFile(copy);
    EXPECT_EQ(InodeOf(copy), inode);
    ASSERT_GT(saved.size(), original.size());
    EXPECT_EQ(std::string(saved.begin() + infoAt, saved.begin() + infoAt + 4), "JUNK");
    EXPECT_TRUE(std::equal(original.begin() + dataAt, original.end(), saved.begin() + dataAt))
        << "the audio moved or changed";
    EXPECT_GT(find(saved, "LIST"), dataAt);
  }

  const std::string dir = mountPoint.Path();
  const int status = InChildWithTmpfs(dir, "size=4m,mode=0755", [&] {
    const std::string full = dir + "/info.wav";
    WriteFile(full, original);
    FillFileSystem(dir + "/filler");
    int faults = 0;
    if (SaveTitle(full, title) == 0) ++faults, std::fprintf(stderr, "the save succeeded on a full disk\n");
    if (!(ReadFile(full) == original)) ++faults, std::fprintf(stderr, "the failed save changed the file\n");
    return faults;
  });
  EXPECT_EQ(status, 0) << "101-103: no mount namespace or tmpfs; else the faults printed above";
}

}  // namespace
