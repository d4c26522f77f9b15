// Removing the tag of one format alone (RemoveTagsFromFile with ttFlac, ttMP4 or ttOpusVorbis), where
// the removal runs on a view of the file:
//
// DamagedMp4Removal: a damaged MP4 (cut short inside its header, its moov or its media data) is
// answered 5 as before, the MP4 remover's "file error" converted, and the file stays as it was; not
// 0xFFFF, the answer of a remover that threw.
//
// ForeignFormatRemoval: a file of another format is answered from its headers, with nothing written
// (no copy made): on a roomy volume and on a full one the answer is the remover's "not mine", and the
// file, its folder and the volume are as they were.
//
// RemovalReadsNearTheViewLimit: a hard-linked file that the view holds whole (the limit lowered to
// about the file's size, as 64 MiB is for a file of 64 MiB), or a larger one whose audio the removal
// only moves, keeps its inode and is read at most 2.2 times: not once through the view up to its
// limit and then four times more through a copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/SafeReplace.hpp"
#include "tags/model/Varnel.hpp"
#include "tags/model/VarnelSaveEngine.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Tmpfs.hpp"
#include "tests/tags/model/ChildReads.hpp"

namespace oneformatremoval {

using namespace tags::model;
using testsupport::Bytes;
using testsupport::CopyFixture;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::U;

// What a removal may not change of a file that it leaves alone.
struct TFileState {
  Bytes Content;
  ino_t Inode = 0;
  struct timespec Modified {};

  static TFileState Of(const std::string& path) {
    TFileState s;
    s.Content = ReadFile(path);
    struct stat st {};
    ::stat(path.c_str(), &st);
    s.Inode = st.st_ino;
    s.Modified = st.st_mtim;
    return s;
  }
};

void ExpectUnchanged(const std::string& path, const TFileState& before) {
  const TFileState after = TFileState::Of(path);
  EXPECT_TRUE(after.Content == before.Content) << "the file's bytes changed (" << before.Content.size() << " -> "
                                               << after.Content.size() << " bytes)";
  EXPECT_EQ(after.Inode, before.Inode) << "the file was replaced";
  EXPECT_TRUE(after.Modified.tv_sec == before.Modified.tv_sec && after.Modified.tv_nsec == before.Modified.tv_nsec)
      << "the file was written";
}

// A time well in the past, so that a write shows in the modification time.
void SetOldTime(const std::string& path) {
  const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// ---------------------------------------------------------------------------------------------

struct TCutCase {
  const char* Name;
  const char* Fixture;
  int64_t Keep;  // bytes kept from the start; 0: half the file; negative: all but that many
};

void PrintTo(const TCutCase& c, std::ostream* os) { *os << c.Name; }

class DamagedMp4Removal : public ::testing::TestWithParam<TCutCase> {};

TEST_P(DamagedMp4Removal, AnswersFiveAndLeavesTheFileAsItWas) {
  const TCutCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.Fixture, "f.m4a");
  Bytes content = ReadFile(path);
  const int64_t size = int64_t(content.size());
  const int64_t keep = c.Keep == 0 ? size / 2 : c.Keep < 0 ? size + c.Keep : c.Keep;
  ASSERT_TRUE(keep > 0 && keep < size);
  content.resize(size_t(keep));
  testsupport::WriteFile(path, content);
  SetOldTime(path);
  const TFileState before = TFileState::Of(path);

  EXPECT_EQ(RemoveTagsFromFile(U(path), ttMP4), 5);
  ExpectUnchanged(path, before);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"f.m4a"});
}

const TCutCase kCutCases[] = {
    {"HeaderOfTheFirstAtomAlone", "model/plain.m4a", 8},
    {"CutInsideFtyp", "model/plain.m4a", 12},
    {"MoovLastCutInsideMdat", "model/plain.m4a", 100},
    {"MoovLastCutInHalf", "model/plain.m4a", 0},
    {"MoovLastLastByteMissing", "model/plain.m4a", -1},
    {"MoovFirstCutInsideMoov", "mp4/aac_faststart.m4a", 100},
    {"Co64CutInsideMoov", "mp4/co64.m4a", 100},
    {"TwoIlstLastByteMissing", "mp4/udta-two-ilst.m4a", -1},
};

INSTANTIATE_TEST_SUITE_P(Cuts, DamagedMp4Removal, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------

struct TForeignCase {
  const char* Name;
  TTagType Type;
  const char* Fixture;  // a file of another format than Type's
  int Answer;           // the remover's answer for a file that is not of its format
};

void PrintTo(const TForeignCase& c, std::ostream* os) { *os << c.Name; }

class ForeignFormatRemoval : public ::testing::TestWithParam<TForeignCase> {};

// The answer of the removal and the bytes the process wrote meanwhile (the sanitizers' few probes
// of memory count too: a copy is told by at least the file's size).
std::pair<int, int64_t> RemoveCountingWrites(const std::string& path, TTagType type) {
  const int64_t before = testsupport::BytesWritten();
  const int answer = RemoveTagsFromFile(U(path), type);
  return {answer, testsupport::BytesWritten() - before};
}

TEST_P(ForeignFormatRemoval, IsAnsweredFromItsHeadersWithNothingWritten) {
  const TForeignCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.Fixture, "f");
  const Bytes original = ReadFile(path);
  SetOldTime(path);
  const TFileState before = TFileState::Of(path);

  const auto [answer, written] = RemoveCountingWrites(path, c.Type);
  EXPECT_EQ(answer, c.Answer);
  EXPECT_LT(written, int64_t(original.size())) << "a removal that found nothing of its format wrote a copy";
  ExpectUnchanged(path, before);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"f"});

  // The same on a volume with not a byte left: no copy is tried, so the answer stays.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs the superuser";
  TempDir mountPoint;
  const std::string full = mountPoint.Path() + "/f";
  const int status = testsupport::InChildWithTmpfs(mountPoint.Path(), "size=1m,mode=0755", [&] {
    testsupport::WriteFile(full, original);
    if (!testsupport::FillFileSystem(mountPoint.Path() + "/filler")) return 90;
    const auto [fullAnswer, fullWritten] = RemoveCountingWrites(full, c.Type);
    int faults = 0;
    if (fullAnswer != c.Answer) ++faults, std::fprintf(stderr, "on a full volume it answered %d\n", fullAnswer);
    if (fullWritten >= int64_t(original.size())) ++faults, std::fprintf(stderr, "on a full volume it wrote %lld bytes\n", (long long)fullWritten);
    if (!(ReadFile(full) == original)) ++faults, std::fprintf(stderr, "the file changed\n");
    return faults;
  });
  EXPECT_EQ(status, 0) << "101-103: no mount namespace or tmpfs; 90: not filled; else the faults printed above";
}

const TForeignCase kForeignCases[] = {
    {"FlacOfMp3", ttFlac, "model/plain.mp3", 0xFFFF},
    {"FlacOfM4a", ttFlac, "model/plain.m4a", 0xFFFF},
    {"FlacOfOggVorbis", ttFlac, "model/plain.ogg", 0xFFFF},
    {"FlacOfOpus", ttFlac, "model/plain.opus", 0xFFFF},
    {"FlacOfWav", ttFlac, "model/plain.wav", 0xFFFF},
    {"FlacOfWavPack", ttFlac, "model/plain.wv", 0xFFFF},
    {"FlacOfAiff", ttFlac, "model/plain.aiff", 0xFFFF},
    {"Mp4OfMp3", ttMP4, "model/plain.mp3", 10},
    {"Mp4OfFlac", ttMP4, "model/plain.flac", 10},
    {"Mp4OfOggVorbis", ttMP4, "model/plain.ogg", 10},
    {"Mp4OfOpus", ttMP4, "model/plain.opus", 10},
    {"Mp4OfOggFlac", ttMP4, "model/plain_oggflac.oga", 10},
    {"Mp4OfWav", ttMP4, "model/plain.wav", 10},
    {"Mp4OfWavPack", ttMP4, "model/plain.wv", 10},
    {"OggOfMp3", ttOpusVorbis, "model/plain.mp3", 0xFFFF},
    {"OggOfFlac", ttOpusVorbis, "model/plain.flac", 0xFFFF},
    {"OggOfM4a", ttOpusVorbis, "model/plain.m4a", 0xFFFF},
    {"OggOfOggFlac", ttOpusVorbis, "model/plain_oggflac.oga", 0xFFFF},
    {"OggOfWav", ttOpusVorbis, "model/plain.wav", 0xFFFF},
    {"OggOfWavPack", ttOpusVorbis, "model/plain.wv", 0xFFFF},
    {"OggOfAiff", ttOpusVorbis, "model/plain.aiff", 0xFFFF},
};

INSTANTIATE_TEST_SUITE_P(Files, ForeignFormatRemoval, ::testing::ValuesIn(kForeignCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------

struct TReadCase {
  const char* Name;
  const char* Make;       // ffmpeg's output arguments (20 s of noise)
  const char* Extension;
  TTagType Type;
  int PictureShare;       // a picture of 1/PictureShare of the file's size in its tag; 0: none
  int64_t LimitOverSize;  // the view's limit minus the file's size, in bytes
};

void PrintTo(const TReadCase& c, std::ostream* os) { *os << c.Name; }

// argv[1] = "path share": a METADATA_BLOCK_PICTURE of size/share bytes added to the Ogg file.
const char* const kAddOggPicture = R"PY(
import base64, os, sys
from mutagen import File
from mutagen.flac import Picture
path, share = sys.argv[1].rsplit(' ', 1)
p = Picture()
p.type = 3
p.mime = 'image/png'
p.data = b'\x89PNG\r\n\x1a\n' + os.urandom(os.path.getsize(path) // int(share))
f = File(path)
f['METADATA_BLOCK_PICTURE'] = [base64.b64encode(p.write()).decode()]
f.save()
)PY";

class RemovalReadsNearTheViewLimit : public ::testing::TestWithParam<TReadCase> {};

TEST_P(RemovalReadsNearTheViewLimit, AtMostTwoAndAFifthTimesTheFile) {
  const TReadCase& c = GetParam();
  TempDir dir;
  const std::string journal = dir.File("journal");
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  const std::string path = dir.File(std::string("f") + c.Extension);
  std::string out;
  ASSERT_EQ(testsupport::MakeNoiseSong(path, "20", c.Make, out), 0) << out;
  if (c.PictureShare > 0) {
    ASSERT_EQ(testsupport::RunPython(kAddOggPicture, path + " " + std::to_string(c.PictureShare), &out, true), 0)
        << out;
  }
  ASSERT_EQ(::link(path.c_str(), dir.File("link").c_str()), 0);
  ASSERT_TRUE(testsupport::WaitUntilLastChangeIsPast(path));
  const int64_t size = int64_t(ReadFile(path).size());
  ASSERT_GT(size, int64_t(256) << 10);
  const ino_t inode = testsupport::InodeOf(path);

  const testsupport::TChildReads run = testsupport::ReadsOfRouteInChild(journal, [&]() -> int64_t {
    OverlayLimits.Hold = OverlayLimits.Read = size + c.LimitOverSize;
    return RemoveTagsFromFile(U(path), c.Type);
  });
  ASSERT_EQ(run.Exit, 0);
  ASSERT_EQ(run.Answer, 0) << "the removal failed";
  EXPECT_EQ(testsupport::InodeOf(path), inode) << "not written back";
  EXPECT_LT(int64_t(ReadFile(path).size()), size) << "nothing was removed";
  EXPECT_LE(run.Read * 100 / size, 220) << "read " << double(run.Read) / double(size) << " times the file";
}

const TReadCase kReadCases[] = {
    // The picture is read by the load that the removal makes first, then with the rest of the file.
    {"OggVorbisWithAPictureOfAThird", "-ar 44100 -c:a libvorbis -q:a 6", ".ogg", ttOpusVorbis, 3, 0},
    {"OggVorbisWithAPictureOfAThirdBelowTheLimit", "-ar 44100 -c:a libvorbis -q:a 6", ".ogg", ttOpusVorbis, 3,
     64 << 10},
    {"OpusWithAPictureOfAThird", "-ar 48000 -c:a libopus -b:a 256k", ".opus", ttOpusVorbis, 3, 0},
    // No picture: the header pages alone, read twice, pass a limit the file meets exactly.
    {"OggVorbisAtTheLimit", "-ar 44100 -c:a libvorbis -q:a 6", ".ogg", ttOpusVorbis, 0, 0},
    // The moov's atoms, read to build the new moov and copied, pass it as well.
    {"M4aMoovFirstAtTheLimit", "-ar 44100 -c:a aac -b:a 256k -movflags +faststart", ".m4a", ttMP4, 0, 0},
    // Ogg FLAC is rebuilt from the view after its header pages were read.
    {"OggFlacAtTheLimit", "-ar 44100 -c:a flac -f ogg", ".oga", ttFlac, 0, 0},
    // The FLAC metadata is read once and the audio moved without a read: within the limit.
    {"FlacAtTheLimit", "-ar 44100 -c:a flac", ".flac", ttFlac, 0, 0},
    // Past the limit the audio behind FLAC metadata or a moov in front of it moves on the view all
    // the same: no copy to rebuild and compare first.
    {"FlacPastTheLimit", "-ar 44100 -c:a flac", ".flac", ttFlac, 0, -(256 << 10)},
    {"M4aMoovFirstPastTheLimit", "-ar 44100 -c:a aac -b:a 256k -movflags +faststart", ".m4a", ttMP4, 0,
     -(256 << 10)},
};

INSTANTIATE_TEST_SUITE_P(Files, RemovalReadsNearTheViewLimit, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace oneformatremoval
