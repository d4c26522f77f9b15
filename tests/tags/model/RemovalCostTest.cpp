// What removals cost on an MP3 with ID3v2, APEv2 and ID3v1 (the layout other taggers leave): all
// tags removed from a file too large for the save's view write the file once, not once per tag; the
// APEv2 tag in front of an ID3v1 tag is removed in place, a few hundred bytes written, the ID3v1 tag
// and the audio as they were. The files are the model MP3 (ffmpeg) with two megabytes more audio,
// tagged by mutagen, the ID3v1 block added by hand behind the APEv2 tag.
#include <gtest/gtest.h>

#include <string>

#include "tags/model/Varnel.hpp"
#include "tags/model/VarnelSaveEngine.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;
using namespace tags::model;

// argv[1] = "path": two megabytes of zeros behind the audio, then ID3v2, APEv2 and ID3v1.
const char* const kRemovalThreeTags = R"PY(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, APIC
from mutagen.apev2 import APEv2
path = sys.argv[1]
with open(path, 'ab') as f:
    f.write(b'\0' * (2 << 20))
t = ID3()
t.add(TIT2(encoding=3, text='Title'))
t.add(TPE1(encoding=3, text='Artist'))
t.add(APIC(encoding=3, mime='image/png', type=3, desc='', data=b'\x89PNG\r\n\x1a\n' + b'p' * 3000))
t.save(path, v2_version=3)
a = APEv2()
a['Title'] = 'Title'
a['REPLAYGAIN_TRACK_GAIN'] = '-6.50 dB'
a['Comment'] = 'c' * 500
a.save(path)
with open(path, 'ab') as f:
    f.write(b'TAG' + b'Title'.ljust(30, b'\0') + b'Artist'.ljust(30, b'\0') + b'\0' * 30 + b'2020' + b'\0' * 30 + b'\xff')
)PY";

// Prints "ape=<items> id3v1=<title> id3v2=<title>" as mutagen reads argv[1].
const char* const kRemovalPeerView = R"PY(
import sys
from mutagen.apev2 import APEv2, APENoHeaderError
from mutagen.id3 import ID3
path = sys.argv[1]
try:
    ape = ','.join(sorted(APEv2(path).keys()))
except APENoHeaderError:
    ape = '-'
with open(path, 'rb') as f:
    f.seek(-128, 2)
    v1 = f.read(128)
v1 = v1[3:33].rstrip(b'\0').decode('latin-1') if v1[:3] == b'TAG' else '-'
print('ape=%s id3v1=%s id3v2=%s' % (ape, v1, ID3(path)['TIT2'].text[0]))
)PY";

class RemovalCost : public testing::Test {
protected:
  // The file as the view of a save takes a file past its limit: the view holds less than it.
  void SetUp() override {
    saved = OverlayLimits;
    OverlayLimits.Hold = OverlayLimits.Read = 256 << 10;
  }
  void TearDown() override { OverlayLimits = saved; }

  std::string ThreeTags(const TempDir& dir, Bytes& untagged) {
    const std::string path = CopyFixture(dir, "model/plain.mp3", "f.mp3");
    untagged = ReadFile(path);
    untagged.resize(untagged.size() + (2 << 20), 0);
    std::string out;
    EXPECT_EQ(RunPython(kRemovalThreeTags, path, &out, true), 0) << out;
    return path;
  }

  std::string PeerView(const std::string& path) {
    std::string out;
    EXPECT_EQ(RunPython(kRemovalPeerView, path, &out, true), 0) << out;
    return out;
  }

  TOverlayLimits saved;
};

TEST_F(RemovalCost, AllTagsOfALargeFileGoWithOneCopy) {
  TempDir dir;
  Bytes untagged;
  const std::string path = ThreeTags(dir, untagged);
  const int64_t size = int64_t(ReadFile(path).size());
  const int64_t w0 = BytesWritten();
  ASSERT_EQ(RemoveTagsFromFile(U(path), ttAutomatic), VARNEL_SUCCESS);
  const int64_t written = BytesWritten() - w0;
  EXPECT_TRUE(ReadFile(path) == untagged) << "the file is not its audio alone";
  EXPECT_LT(written, size + size / 10) << "bytes passed to write() for a file of " << size;
  EXPECT_EQ(dir.List(), std::vector<std::string>{"f.mp3"});
}

TEST_F(RemovalCost, AnAPEv2TagInFrontOfID3v1GoesInPlace) {
  TempDir dir;
  Bytes untagged;
  const std::string path = ThreeTags(dir, untagged);
  const Bytes before = ReadFile(path);
  ASSERT_EQ(PeerView(path), "ape=Comment,REPLAYGAIN_TRACK_GAIN,Title id3v1=Title id3v2=Title\n");
  const ino_t inode = InodeOf(path);
  const int64_t w0 = BytesWritten();
  ASSERT_EQ(RemoveTagsFromFile(U(path), ttAPEv2), VARNEL_SUCCESS);
  const int64_t written = BytesWritten() - w0;
  EXPECT_LT(written, 1024) << "bytes passed to write()";
  EXPECT_EQ(InodeOf(path), inode) << "the file was replaced";
  EXPECT_EQ(PeerView(path), "ape=- id3v1=Title id3v2=Title\n");
  // The file is what it held in front of the APEv2 tag and the ID3v1 block behind it.
  const Bytes after = ReadFile(path);
  ASSERT_GE(after.size(), 128u);
  EXPECT_TRUE(Bytes(after.end() - 128, after.end()) == Bytes(before.end() - 128, before.end()));
  EXPECT_TRUE(Bytes(after.begin(), after.end() - 128) == Bytes(before.begin(), before.begin() + ptrdiff_t(after.size() - 128)));
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  EXPECT_FALSE(t.APEv2Tag->Loaded);
  EXPECT_TRUE(t.ID3v1Tag->Loaded);
  EXPECT_EQ(t.CoverArtCount(), 1);
}

// A tag of a few items is shorter than the ID3v1 block behind it, which cannot move down over
// itself: a copy of the block goes to the end first (the file stays within its last page).
TEST_F(RemovalCost, AnAPEv2TagShorterThanTheID3v1BehindItGoesInPlaceToo) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "killpoint/three.mp3", "f.mp3");
  const Bytes before = ReadFile(path);
  ASSERT_EQ(PeerView(path), "ape=REPLAYGAIN_TRACK_GAIN,Title id3v1=Old title id3v2=Old title\n");
  const ino_t inode = InodeOf(path);
  const int64_t w0 = BytesWritten();
  ASSERT_EQ(RemoveTagsFromFile(U(path), ttAPEv2), VARNEL_SUCCESS);
  EXPECT_LT(BytesWritten() - w0, 1024) << "bytes passed to write()";
  EXPECT_EQ(InodeOf(path), inode) << "the file was replaced";
  EXPECT_EQ(PeerView(path), "ape=- id3v1=Old title id3v2=Old title\n");
  const Bytes after = ReadFile(path);
  ASSERT_GE(after.size(), 128u);
  EXPECT_TRUE(Bytes(after.end() - 128, after.end()) == Bytes(before.end() - 128, before.end()));
}

}  // namespace
