// Removing tags that stand at the end of a file (APEv2, Lyrics3 and ID3v1 behind MP3, WavPack or
// Musepack audio; tag chunks behind the sample data of a WAVE or AIFF file) cuts them off where they
// stand: the file keeps its inode, gets back byte for byte what it held before the tags were added,
// and the process writes no more than the container's size field. A failure at the cut leaves the
// file as it was. The untagged files are the model fixtures (ffmpeg) with a megabyte more audio; the
// tags are added by mutagen, or by hand where mutagen writes none (ID3v1 alone, Lyrics3).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/rtl/OverlayStream.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;
using namespace tags::model;

// Makes the audio of argv[1] = "path" a megabyte longer (zeros, which the removal does not look at)
// so that a copy of the file shows in the bytes written; a WAVE file loses the LIST INFO chunk that
// ffmpeg put in front of its data.
const char* const kGrow = R"PY(
import sys, struct
path = sys.argv[1]
grow = 1 << 20
data = open(path, 'rb').read()
if data[:4] == b'RIFF':
    body, p = b'', 12
    while p + 8 <= len(data):
        cid, n = data[p:p + 4], struct.unpack('<I', data[p + 4:p + 8])[0]
        chunk = data[p:p + 8 + n + (n & 1)]
        if cid == b'data':
            chunk = b'data' + struct.pack('<I', n + grow) + chunk[8:8 + n] + b'\0' * grow
        if cid != b'LIST':
            body += chunk
        p += 8 + n + (n & 1)
    data = b'RIFF' + struct.pack('<I', 4 + len(body)) + b'WAVE' + body
elif data[:4] == b'FORM':
    p = 12
    while data[p:p + 4] != b'SSND':
        p += 8 + struct.unpack('>I', data[p + 4:p + 8])[0]
    n = struct.unpack('>I', data[p + 4:p + 8])[0]
    assert p + 8 + n == len(data)
    data = data[:4] + struct.pack('>I', len(data) - 8 + grow) + data[8:p + 4] + struct.pack('>I', n + grow) + data[p + 8:] + b'\0' * grow
else:
    data += b'\0' * grow
open(path, 'wb').write(data)
)PY";

// Adds tags behind the audio of argv[1] = "kind|path".
const char* const kAddTags = R"PY(
import sys, struct
kind, path = sys.argv[1].split('|')
def id3v1(title):
    return b'TAG' + title.ljust(30, b'\0') + b'Artist'.ljust(30, b'\0') + b'\0' * 30 + b'2024' + b'\0' * 30 + b'\xff'
def append(data):
    with open(path, 'ab') as f:
        f.write(data)
def ape():
    from mutagen.apev2 import APEv2
    t = APEv2()
    t['Title'] = 'To go'
    t['Artist'] = 'Someone'
    t.save(path)
if kind == 'mp3_ape_id3v1':
    append(id3v1(b'To go'))
    ape()  # in front of the ID3v1 block
elif kind == 'mp3_lyrics3_id3v1':
    field = b'LYRSome words'
    body = b'LYRICSBEGIN' + b'IND00002' + b'10' + field[:3] + b'%05d' % (len(field) - 3) + field[3:]
    append(body + b'%06d' % len(body) + b'LYRICS200' + id3v1(b'To go'))
elif kind == 'ape':
    ape()
elif kind in ('wav_info', 'wav_info_id3'):
    name = b'To go\0'
    info = b'INFO' + b'INAM' + struct.pack('<I', len(name)) + name
    with open(path, 'r+b') as f:
        data = f.read()
        chunk = b'LIST' + struct.pack('<I', len(info)) + info
        f.write(chunk)
        f.seek(4)
        f.write(struct.pack('<I', struct.unpack('<I', data[4:8])[0] + len(chunk)))
    if kind == 'wav_info_id3':
        from mutagen.wave import WAVE
        from mutagen.id3 import TIT2
        w = WAVE(path)
        w.add_tags()
        w.tags.add(TIT2(encoding=3, text='To go'))
        w.save()
elif kind == 'aiff_id3':
    from mutagen.aiff import AIFF
    from mutagen.id3 import TIT2
    a = AIFF(path)
    a.add_tags()
    a.tags.add(TIT2(encoding=3, text='To go'))
    a.save()
)PY";

struct TTailCase {
  const char* Name;
  const char* Fixture;  // the untagged file, under tests/fixtures/model
  const char* Tags;     // kind for kAddTags
  TTagType Type;        // what is removed
};

const TTailCase kCases[] = {
    {"mp3_ape_id3v1_automatic", "plain.mp3", "mp3_ape_id3v1", ttAutomatic},
    {"mp3_ape_id3v1_apev2_then_id3v1", "plain.mp3", "mp3_ape_id3v1", ttAPEv2},
    {"mp3_lyrics3_id3v1_automatic", "plain.mp3", "mp3_lyrics3_id3v1", ttAutomatic},
    {"wavpack_ape_automatic", "plain.wv", "ape", ttAutomatic},
    {"wavpack_ape_apev2", "plain.wv", "ape", ttAPEv2},
    {"musepack_ape_automatic", "plain.mpc", "ape", ttAutomatic},
    {"wav_info_behind_data_wav", "plain.wav", "wav_info", ttWAV},
    {"wav_info_and_id3_behind_data_automatic", "plain.wav", "wav_info_id3", ttAutomatic},
    {"aiff_id3_behind_sound_id3v2", "plain.aiff", "aiff_id3", ttID3v2},
    {"aiff_id3_behind_sound_automatic", "plain.aiff", "aiff_id3", ttAutomatic},
};

// The fixture copied and tagged; `untagged` gets the bytes before the tags were added.
std::string Tagged(const TempDir& dir, const TTailCase& c, Bytes& untagged) {
  const std::string path = CopyFixture(dir, std::string("model/") + c.Fixture);
  std::string out;
  EXPECT_EQ(RunPython(kGrow, path, &out, true), 0) << out;
  untagged = ReadFile(path);
  EXPECT_EQ(RunPython(kAddTags, std::string(c.Tags) + "|" + path, &out, true), 0) << out;
  EXPECT_GT(ReadFile(path).size(), untagged.size()) << "no tags were added";
  return path;
}

VarnelResultCode Remove(const std::string& path, const TTailCase& c) {
  VarnelResultCode r = RemoveTagsFromFile(U(path), c.Type);
  // The ID3v1 block behind an APEv2 tag is removed in a second step when APEv2 alone is asked.
  if (r == VARNEL_SUCCESS && c.Type == ttAPEv2 && std::string(c.Tags) == "mp3_ape_id3v1")
    r = RemoveTagsFromFile(U(path), ttID3v1);
  return r;
}

class RemoveTailTags : public testing::TestWithParam<TTailCase> {};

TEST_P(RemoveTailTags, CutsThemOffInPlace) {
  const TTailCase& c = GetParam();
  TempDir dir;
  Bytes untagged;
  const std::string path = Tagged(dir, c, untagged);
  const ino_t inode = InodeOf(path);
  const int64_t w0 = BytesWritten();
  ASSERT_EQ(Remove(path, c), VARNEL_SUCCESS);
  const int64_t written = BytesWritten() - w0;
  EXPECT_TRUE(ReadFile(path) == untagged) << "the file is not what it was before the tags were added";
  EXPECT_EQ(InodeOf(path), inode) << "the file was replaced, not cut";
  // The size field of a container at most (and what a sanitizer passes to write() for itself).
  EXPECT_LE(written, 4 * 1024) << "bytes passed to write()";
  // Nothing is left to remove, and removing again writes nothing.
  const int64_t w1 = BytesWritten();
  EXPECT_EQ(RemoveTagsFromFile(U(path), ttAutomatic), VARNEL_SUCCESS);
  EXPECT_LE(BytesWritten() - w1, 4 * 1024);
  EXPECT_TRUE(ReadFile(path) == untagged);
}

// All or nothing: the cut (and, for a container, its size field) failing leaves every tag.
TEST_P(RemoveTailTags, AFailedCutLeavesTheFile) {
  const TTailCase& c = GetParam();
  TempDir dir;
  Bytes untagged;
  const std::string path = Tagged(dir, c, untagged);
  const Bytes tagged = ReadFile(path);
  int failed = 0;
  for (const char* step : {"truncate", "overwrite"}) {
    bool reached = false;
    rtl::TOverlayStream::FaultHook = [&](const char* s) {
      if (std::string(s) == step) {
        reached = true;
        throw rtl::EWriteError(u"injected");
      }
    };
    const VarnelResultCode r = RemoveTagsFromFile(U(path), c.Type);
    rtl::TOverlayStream::FaultHook = nullptr;
    if (!reached) continue;  // no container size to set
    ++failed;
    EXPECT_EQ(r, 7) << step;
    EXPECT_TRUE(ReadFile(path) == tagged) << step;
  }
  EXPECT_GE(failed, 1) << "the removal did not cut the file in place";
}

INSTANTIATE_TEST_SUITE_P(Layouts, RemoveTailTags, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
