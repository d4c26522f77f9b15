// A tag that stands behind the audio (an MP4 moov behind its mdat, a WAVE, RF64 or AIFF tag chunk
// behind the sample data) is rewritten where it stands: the file keeps its inode, the audio bytes are
// neither moved nor written, and the peers read the new title. In stream mode the saver writes
// nothing in front of the tag.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

using namespace tags::model;
using testsupport::Bytes;
using testsupport::BytesWritten;
using testsupport::CopyFixture;
using testsupport::InodeOf;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::Run;
using testsupport::RunPython;
using testsupport::TempDir;
using testsupport::U;

namespace {

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t LE32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

struct TRange {
  int64_t Start = -1, End = -1;
};

// Where the audio lies: the top-level "mdat" of an MP4, the "data" chunk of a WAVE (RF64: up to the
// first chunk behind it, found by its id), the "SSND" chunk of an AIFF.
TRange AudioRange(const Bytes& b) {
  TRange r;
  const auto at = [&](size_t p, const char* id) { return p + 4 <= b.size() && std::equal(id, id + 4, b.begin() + long(p)); };
  if (at(4, "ftyp")) {
    for (size_t p = 0; p + 8 <= b.size();) {
      const uint32_t size = BE32(&b[p]);
      if (size < 8) break;
      if (at(p + 4, "mdat")) return {int64_t(p), int64_t(p + size)};
      p += size;
    }
    return r;
  }
  const bool aiff = at(0, "FORM");
  for (size_t p = 12; p + 8 <= b.size();) {
    const uint32_t size = aiff ? BE32(&b[p + 4]) : LE32(&b[p + 4]);
    if (at(p, aiff ? "SSND" : "data")) {
      if (size != 0xFFFFFFFFu) return {int64_t(p), int64_t(p + 8 + size + (size & 1))};
      // RF64: the data runs up to the "id3 " chunk that follows it.
      for (size_t q = p + 8; q + 4 <= b.size(); ++q)
        if (at(q, "id3 ")) return {int64_t(p), int64_t(q)};
      return r;
    }
    p += 8 + size + (size & 1);
  }
  return r;
}

std::string ProbeTitle(const std::string& path) {
  std::string out;
  Run("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " + Quote(path), &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The title as mutagen reads it (ID3v2 frame TIT2, or the MP4 item "©nam").
std::string MutagenTitle(const std::string& path) {
  const char* script = R"PY(
import sys, mutagen
f = mutagen.File(sys.argv[1])
t = f.tags
v = t.get("TIT2") if hasattr(t, "getall") else t.get("\xa9nam")
print(str(v.text[0]) if hasattr(v, "text") else str(v[0]))
)PY";
  std::string out;
  if (RunPython(script, path, &out) != 0) return "(mutagen failed) " + out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The title as exiftool reads it (it reads the ID3v2 chunk of an RF64 file, which mutagen does not).
std::string ExiftoolTitle(const std::string& path) {
  std::string out;
  Run("exiftool -s -s -s -Title " + Quote(path), &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The RIFF INFO title as exiftool reads it (a WAVE file may hold an ID3 title beside it).
std::string ExiftoolRiffTitle(const std::string& path) {
  std::string out;
  Run("exiftool -s -s -s -RIFF:Title " + Quote(path), &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

enum class TReader { Mutagen, FFprobe, Exiftool, ExiftoolRiff };

std::string TitleBy(TReader r, const std::string& path) {
  switch (r) {
    case TReader::Mutagen: return MutagenTitle(path);
    case TReader::FFprobe: return ProbeTitle(path);
    case TReader::Exiftool: return ExiftoolTitle(path);
    case TReader::ExiftoolRiff: return ExiftoolRiffTitle(path);
  }
  return {};
}

// How the saver leaves the audio: moved (the file rebuilt), untouched with nothing written in front
// of the tag behind it, or untouched with the tag chunks in front of it turned into filler.
enum class TPlace { Rebuilt, Behind, AroundAudio };

struct TTailCase {
  const char* Name;
  const char* Fixture;
  TTagType Type;
  TReader Reader;
  TPlace Place;
  // The tag's growth goes through a copy, the audio bytes as they were: an MP4 moov (readers read
  // every atom to the file's end, so one write killed half-way past it would leave a cut moov), and
  // a tag behind the audio that is most of its small file (such a write would leave the file
  // without it).
  bool Copied = false;
};

void PrintTo(const TTailCase& c, std::ostream* os) { *os << c.Name; }

const TTailCase kTailCases[] = {
    {"Mp4MoovBehindMdat", "mp4/aac_moov_end.m4a", ttMP4, TReader::Mutagen, TPlace::Behind, true},
    {"Mp4MoovBehindMdatWithCovers", "mp4/kept-items.m4a", ttMP4, TReader::Mutagen, TPlace::Behind, true},
    {"Mp4MoovFirstWithoutRoom", "mp4/atomicparsley.m4a", ttMP4, TReader::Mutagen, TPlace::Rebuilt},
    {"WaveId3ChunkBehindData", "mp4wav/tail_id3.wav", ttID3v2, TReader::Mutagen, TPlace::Behind},
    {"WaveId3ChunkBehindInfo", "mp4wav/tail_info_id3.wav", ttID3v2, TReader::Mutagen, TPlace::Behind},
    {"WaveInfoBehindData", "mp4wav/tail_info_id3.wav", ttWAV, TReader::FFprobe, TPlace::Behind},
    {"WaveInfoAddedBehindId3Chunk", "mp4wav/tail_id3.wav", ttWAV, TReader::FFprobe, TPlace::Behind},
    {"WaveInfoInFront", "mp4wav/ffmpeg_info.wav", ttWAV, TReader::FFprobe, TPlace::Rebuilt},
    {"WaveInfoInFrontId3Behind", "mp4wav/ffmpeg_isft_id3.wav", ttWAV, TReader::FFprobe, TPlace::Rebuilt},
    {"WaveInfoInFrontId3BehindByExiftool", "mp4wav/ffmpeg_isft_id3.wav", ttWAV, TReader::ExiftoolRiff,
     TPlace::Rebuilt},
    {"WaveId3BehindInfoInFront", "mp4wav/ffmpeg_isft_id3.wav", ttID3v2, TReader::Mutagen, TPlace::Behind},
    {"WaveId3BehindDataInfoInFront", "id3containers/mutagen_odd.wav", ttID3v2, TReader::Mutagen, TPlace::Behind},
    {"RF64Id3ChunkBehindData", "id3containers/rf64_id3.wav", ttID3v2, TReader::Exiftool, TPlace::Behind},
    {"AiffId3ChunkBehindSound", "mp4wav/tail_id3.aiff", ttID3v2, TReader::Mutagen, TPlace::Behind},
};

// A title the old tag has no room for (mutagen leaves 1 KB of padding), so that the tag must grow.
std::u16string LongTitle(char16_t c) { return u"Grown " + std::u16string(3000, c); }

class TailTags : public ::testing::TestWithParam<TTailCase> {};

TEST_P(TailTags, FileSaveRewritesOnlyTheTag) {
  const TTailCase& c = GetParam();
  TempDir dir;
  const std::string ext = std::string(c.Fixture).substr(std::string(c.Fixture).rfind('.'));
  const std::string path = CopyFixture(dir, c.Fixture, "song" + ext);
  const Bytes before = ReadFile(path);
  const TRange audio = AudioRange(before);
  ASSERT_GE(audio.Start, 0);
  const std::string md5 = testsupport::AudioMd5(path);
  ASSERT_FALSE(md5.empty());
  const ino_t inode = InodeOf(path);

  for (char16_t fill : {u'a', u'b'}) {
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    t.SetTag(u"TITLE", LongTitle(fill));
    ASSERT_EQ(t.SaveToFile(U(path), c.Type), 0);
    const std::string title = testsupport::S(LongTitle(fill));
    EXPECT_EQ(TitleBy(c.Reader, path), title);
  }
  const Bytes after = ReadFile(path);
  EXPECT_EQ(testsupport::AudioMd5(path), md5);
  if (c.Place == TPlace::Rebuilt) return;
  if (!c.Copied) {
    EXPECT_EQ(InodeOf(path), inode) << "the file was replaced";
  }
  const TRange now = AudioRange(after);
  EXPECT_EQ(now.Start, audio.Start);
  ASSERT_EQ(now.End, audio.End);
  EXPECT_TRUE(std::equal(before.begin() + audio.Start, before.begin() + audio.End, after.begin() + now.Start))
      << "the audio bytes changed";
}

// A stream that remembers the lowest position written to or cut at; the form's size field in the
// header (a write of at most 8 bytes in the first 28) does not count. It also remembers whether a
// write touched the range `Guard`.
class TWriteLog : public rtl::TMemoryStream {
public:
  int64_t Lowest = std::numeric_limits<int64_t>::max();
  TRange Guard;
  bool GuardWritten = false;
  int64_t Write(const void* buffer, int64_t count) override {
    if (count > 0 && !(Position() < 28 && count <= 8)) Lowest = std::min(Lowest, Position());
    if (count > 0 && Position() < Guard.End && Position() + count > Guard.Start) GuardWritten = true;
    return rtl::TMemoryStream::Write(buffer, count);
  }
  void SetSize(int64_t n) override {
    if (n != Size()) Lowest = std::min(Lowest, std::min(n, Size()));
    if (n != Size() && std::min(n, Size()) < Guard.End) GuardWritten = true;
    rtl::TMemoryStream::SetSize(n);
  }
};

TEST_P(TailTags, StreamSaveWritesNothingInFrontOfTheTag) {
  const TTailCase& c = GetParam();
  const Bytes before = ReadFile(testsupport::Fixture(c.Fixture));
  const TRange audio = AudioRange(before);
  ASSERT_GE(audio.Start, 0);
  TWriteLog s;
  s.WriteBuffer(before.data(), int64_t(before.size()));
  s.SetPosition(0);
  s.Lowest = std::numeric_limits<int64_t>::max();
  s.Guard = audio;
  TTags t;
  ASSERT_EQ(t.LoadFromStream(s), 0);
  t.SetTag(u"TITLE", LongTitle(u's'));
  s.SetPosition(0);
  ASSERT_EQ(t.SaveToStream(s, true, c.Type), 0);
  if (c.Place == TPlace::Behind) {
    EXPECT_GE(s.Lowest, audio.End);
  }
  if (c.Place != TPlace::Rebuilt) {
    EXPECT_FALSE(s.GuardWritten) << "the audio was written";
  }
  TempDir dir;
  const std::string ext = std::string(c.Fixture).substr(std::string(c.Fixture).rfind('.'));
  const std::string path = dir.File("saved" + ext);
  testsupport::WriteFile(path, s.ToBytes());
  EXPECT_EQ(TitleBy(c.Reader, path), testsupport::S(LongTitle(u's')));
}

INSTANTIATE_TEST_SUITE_P(Layouts, TailTags, ::testing::ValuesIn(kTailCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A tag behind the audio that cannot grow (the disk is full) leaves the file as it was.
TEST(TailTagsDiskFull, FailedGrowthPutsTheOldBytesBack) {
  for (const TTailCase& c : kTailCases) {
    if (c.Place == TPlace::Rebuilt) continue;
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string ext = std::string(c.Fixture).substr(std::string(c.Fixture).rfind('.'));
    const std::string path = CopyFixture(dir, c.Fixture, "song" + ext);
    const Bytes before = ReadFile(path);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child may not make the file any larger than it is.
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {rlim_t(before.size()), rlim_t(before.size())};
      setrlimit(RLIMIT_FSIZE, &rl);
      TTags t;
      t.LoadFromFile(U(path));
      t.SetTag(u"TITLE", LongTitle(u'f'));
      _exit(t.SaveToFile(U(path), c.Type) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the save answered success";
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(dir.List().size(), 1u);
  }
}

// The top-level chunks of a RIFF WAVE file: id, header position, whole length with the pad byte.
struct TChunkAt {
  std::string ID;
  int64_t Pos = 0, Length = 0;
};

std::vector<TChunkAt> Chunks(const Bytes& b) {
  std::vector<TChunkAt> out;
  for (size_t p = 12; p + 8 <= b.size();) {
    const uint32_t size = LE32(&b[p + 4]);
    const std::string id(b.begin() + long(p), b.begin() + long(p) + 4);
    const std::string type = id == "LIST" && p + 12 <= b.size() ? std::string(b.begin() + long(p) + 8, b.begin() + long(p) + 12) : "";
    out.push_back({id + type, int64_t(p), int64_t(8 + size + (size & 1))});
    p += 8 + size + (size & 1);
  }
  return out;
}

// The WAVE file with two megabytes of audio (its samples repeated): audio that a save leaves where it
// stands rather than move it.
Bytes WithLongAudio(Bytes b) {
  const TRange data = AudioRange(b);
  if (data.Start < 0) return b;
  const Bytes samples(b.begin() + data.Start + 8, b.begin() + data.End);
  Bytes grown;
  while (grown.size() < 2u * 1024 * 1024) grown.insert(grown.end(), samples.begin(), samples.end());
  b.insert(b.begin() + data.End, grown.begin(), grown.end());
  const uint32_t dataSize = uint32_t(data.End - data.Start - 8 + int64_t(grown.size()));
  const uint32_t riffSize = uint32_t(b.size() - 8);
  for (int i = 0; i < 4; ++i) {
    b[size_t(data.Start) + 4 + size_t(i)] = uint8_t(dataSize >> (8 * i));
    b[4 + size_t(i)] = uint8_t(riffSize >> (8 * i));
  }
  return b;
}

// A WAVE file as ffmpeg writes it (its LIST INFO in front of the data) with mutagen's "id3 " chunk
// behind the data, saved with a longer title the way an application saves: every tag the file holds
// gets it. The LIST INFO has no room in front of the audio, so the audio stays where it is, the old
// list becomes filler of its own length and the new one stands behind the audio; the file grows by
// the new list alone, and the bytes written are those of the tags, not of the audio.
TEST(TailTagsAroundAudio, AutomaticSaveOfAnFfmpegWaveWritesOnlyTheTags) {
  TempDir dir;
  const std::string path = dir.File("song.wav");
  testsupport::WriteFile(path, WithLongAudio(ReadFile(testsupport::Fixture("mp4wav/ffmpeg_isft_id3.wav"))));
  const Bytes before = ReadFile(path);
  const std::vector<TChunkAt> old = Chunks(before);
  ASSERT_GE(old.size(), 4u);
  ASSERT_EQ(old[1].ID, "LISTINFO");
  ASSERT_EQ(old[2].ID, "data");
  ASSERT_EQ(old[3].ID, "id3 ");
  const TRange audio = AudioRange(before);
  const std::string md5 = testsupport::AudioMd5(path);
  ASSERT_FALSE(md5.empty());
  const ino_t inode = InodeOf(path);

  const std::u16string title = u"A title longer than the room ffmpeg left for it";
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  t.SetTag(u"TITLE", title);
  const int64_t w0 = BytesWritten();
  ASSERT_EQ(t.SaveToFile(U(path)), 0);
  const int64_t written = BytesWritten() - w0;

  const Bytes after = ReadFile(path);
  EXPECT_EQ(InodeOf(path), inode) << "the file was replaced";
  EXPECT_LE(written, 16 * 1024) << "bytes passed to write() for a file of " << before.size();
  const TRange now = AudioRange(after);
  EXPECT_EQ(now.Start, audio.Start);
  ASSERT_EQ(now.End, audio.End);
  EXPECT_TRUE(std::equal(before.begin() + audio.Start, before.begin() + audio.End, after.begin() + now.Start))
      << "the audio bytes changed";
  const std::vector<TChunkAt> chunks = Chunks(after);
  ASSERT_GE(chunks.size(), 5u);
  EXPECT_EQ(chunks[1].ID, "JUNK");
  EXPECT_EQ(chunks[1].Pos, old[1].Pos);
  EXPECT_EQ(chunks[1].Length, old[1].Length);
  const auto list = std::find_if(chunks.begin() + 3, chunks.end(), [](const TChunkAt& c) { return c.ID == "LISTINFO"; });
  ASSERT_NE(list, chunks.end()) << "no LIST INFO behind the data";
  EXPECT_EQ(int64_t(after.size()), int64_t(before.size()) + list->Length) << "the file grew by more than the new list";
  EXPECT_EQ(LE32(&after[4]), uint32_t(after.size() - 8)) << "the RIFF size";

  const std::string expected = testsupport::S(title);
  EXPECT_EQ(ProbeTitle(path), expected);
  EXPECT_EQ(ExiftoolRiffTitle(path), expected);
  EXPECT_EQ(MutagenTitle(path), expected);
  EXPECT_EQ(testsupport::AudioMd5(path), md5);
}

// A LIST INFO in front of the audio that the new one fits in (with room left for a filler chunk)
// is written where it stands: the file keeps its length, the chunk behind the list stays where it is.
TEST(TailTagsAroundAudio, AShorterListIsWrittenInFrontWithFiller) {
  TempDir dir;
  const std::string path = dir.File("song.wav");
  testsupport::WriteFile(path, WithLongAudio(ReadFile(testsupport::Fixture("mp4wav/ffmpeg_info.wav"))));
  const Bytes before = ReadFile(path);
  const std::vector<TChunkAt> old = Chunks(before);
  ASSERT_GE(old.size(), 3u);
  ASSERT_EQ(old[1].ID, "LISTINFO");
  const TRange audio = AudioRange(before);
  const ino_t inode = InodeOf(path);

  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  t.SetTag(u"TITLE", u"T");
  ASSERT_EQ(t.SaveToFile(U(path), ttWAV), 0);

  const Bytes after = ReadFile(path);
  EXPECT_EQ(InodeOf(path), inode);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin() + audio.Start, before.begin() + audio.End, after.begin() + audio.Start));
  const std::vector<TChunkAt> chunks = Chunks(after);
  ASSERT_GE(chunks.size(), 4u);
  EXPECT_EQ(chunks[1].ID, "LISTINFO");
  EXPECT_EQ(chunks[2].ID, "JUNK");
  EXPECT_EQ(chunks[2].Pos + chunks[2].Length, audio.Start);
  EXPECT_EQ(ProbeTitle(path), "T");
  EXPECT_EQ(ExiftoolRiffTitle(path), "T");
}

}  // namespace
