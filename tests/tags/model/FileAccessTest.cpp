// How loading reaches the bytes of a file: opened once, every byte read from the kernel at most
// once, the same results as each reader reading the file by itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "platform/rtl/SafeReplace.hpp"
#include "tests/tags/model/ModelTestSupport.hpp"

using namespace tags::model;
using modeltest::Dump;
using modeltest::Model;
using testsupport::TempDir;
using testsupport::U;

namespace {

// What this process has read through read-family calls so far (bytes and calls).
struct TReadCounters {
  int64_t Bytes = 0, Calls = 0;
};
TReadCounters ReadCounters() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  TReadCounters c;
  while (io >> key >> value) {
    if (key == "rchar:") c.Bytes = value;
    if (key == "syscr:") c.Calls = value;
  }
  return c;
}

const char* const kFixtures[] = {"multi.mp3", "pictures.flac", "tagged.m4a", "info.wav", "bext.wav",
                                 "tagged.ogg", "plain.opus", "plain.wv", "plain.mpc", "tagged.aiff",
                                 "../wma/ffmpeg-wmav2.wma", "../wma/mutagen-types.wma"};

// What `load` read, less what reading the counters file costs (at most a page in three calls).
template <class F>
TReadCounters ReadBy(F&& load) {
  const TReadCounters before = ReadCounters();
  load();
  const TReadCounters after = ReadCounters();
  return {after.Bytes - before.Bytes - 4096, after.Calls - before.Calls - 3};
}

int64_t FileSize(const std::u16string& name) { return rtl::FileSizeByName(name); }

// Every reader looks at the head or the tail (or both) of these files; together they read no byte
// twice, and a file of n blocks costs at most n reads.
TEST(FileAccess, LoadFromFileReadsEachByteOnce) {
  ReadCounters();  // the counters file itself is read once before measuring
  rtl::WriteBackJournalFolder();  // the journal's places are looked up once per process
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    TTags t;
    t.ParseWavPackAudioAttributes = true;
    t.ParseMusePackAudioAttributes = true;
    const std::u16string file = Model(name);
    const int64_t size = FileSize(file);
    int result = -1;
    const TReadCounters read = ReadBy([&] { result = t.LoadFromFile(file); });
    EXPECT_EQ(result, 0);
    EXPECT_LE(read.Bytes, size);
    EXPECT_LE(read.Calls, (size + 4095) / 4096);
  }
}

// A stream over an open file is read the same way, and gives what the file gives (streams are never
// read as WMA).
TEST(FileAccess, LoadFromStreamOverAFileReadsEachByteOnce) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    if (std::string(name).find(".wma") != std::string::npos) continue;
    const std::u16string file = Model(name);
    TTags fromFile;
    ASSERT_EQ(fromFile.LoadFromFile(file), 0);
    rtl::TFileStream stream(file, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    TTags fromStream;
    int result = -1;
    const TReadCounters read = ReadBy([&] { result = fromStream.LoadFromStream(stream, true); });
    EXPECT_EQ(result, 0);
    EXPECT_LE(read.Bytes, stream.Size());
    EXPECT_EQ(Dump(fromStream), Dump(fromFile));
    EXPECT_EQ(fromStream.CoverArtCount(), fromFile.CoverArtCount());
  }
}

// A large audio payload is never read: only the blocks around the tags.
TEST(FileAccess, TheAudioPayloadIsNotRead) {
  TempDir d;
  for (const char* name : {"pictures.flac", "tagged.m4a"}) {
    SCOPED_TRACE(name);
    auto bytes = testsupport::ReadFile(testsupport::Fixture(std::string("model/") + name));
    const size_t tagged = bytes.size();
    bytes.resize(tagged + (8 << 20), 0x55);
    const std::string path = d.File(name);
    testsupport::WriteFile(path, bytes);
    TTags t;
    int result = -1;
    const TReadCounters read = ReadBy([&] { result = t.LoadFromFile(U(path)); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(t.Loaded);
    EXPECT_LT(read.Bytes, int64_t(tagged) + 6 * 4096) << "of " << bytes.size();
  }
}

// A reader loaded alone from the named file against the same reader inside a TTags load: whether
// it loaded, how many items, the file name it took.
template <class TReader>
void ExpectLoadedAlike(const std::u16string& file, const TReader& shared) {
  TReader alone;
  alone.LoadFromFile(file);
  EXPECT_EQ(alone.Loaded, shared.Loaded);
  EXPECT_EQ(alone.Count(), shared.Count());
  EXPECT_EQ(alone.FileName, shared.FileName);
}

// Whatever reaches the file, the readers load what their own LoadFromFile loads.
TEST(FileAccess, ReadersLoadWhatTheyLoadAlone) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const std::u16string file = Model(name);
    TTags t;
    ASSERT_EQ(t.LoadFromFile(file), 0);
    ExpectLoadedAlike(file, *t.APEv2Tag);
    ExpectLoadedAlike(file, *t.FlacTag);
    ExpectLoadedAlike(file, *t.OggVorbisAndOpusTag);
    ExpectLoadedAlike(file, *t.WAVTag);
    tags::id3::TID3v1Tag v1;
    v1.LoadFromFile(file);
    EXPECT_EQ(v1.Loaded, t.ID3v1Tag->Loaded);
    EXPECT_EQ(v1.Title, t.ID3v1Tag->Title);
    EXPECT_EQ(v1.SourceFileName, t.ID3v1Tag->SourceFileName);
    tags::id3::TID3v2Tag v2;
    v2.LoadFromFile(file, true);
    EXPECT_EQ(v2.Loaded, t.ID3v2Tag->Loaded);
    EXPECT_EQ(v2.FrameCount(), t.ID3v2Tag->FrameCount());
    EXPECT_EQ(v2.SourceFileName, t.ID3v2Tag->SourceFileName);
    tags::formats::TMP4Tag mp4;
    mp4.LoadFromFile(file);
    EXPECT_EQ(mp4.Loaded(), t.MP4Tag->Loaded());
    EXPECT_EQ(mp4.Count(), t.MP4Tag->Count());
    EXPECT_EQ(mp4.FileName, t.MP4Tag->FileName);
    if (t.ID3v2Tag->Loaded) continue;  // only files without an ID3v2 tag go to the WMA reader
    ExpectLoadedAlike(file, *t.WMATag);
    tags::wma::TWMATag w;
    w.LoadFromFile(file);
    EXPECT_EQ(w.FileSize, t.WMATag->FileSize);
    EXPECT_EQ(w.CodecInfo, t.WMATag->CodecInfo);
  }
}

// A file a writer holds past the load's wait is not taken for an untagged one: the load answers 5
// and a save into it is refused with that code, the file as it was; a FIFO or a folder is no file.
TEST(FileAccess, LockedAndSpecialFiles) {
  TempDir d;
  const std::string path = testsupport::CopyFixture(d, "model/multi.mp3");
  const testsupport::Bytes before = testsupport::ReadFile(path);
  {
    auto writer = std::make_unique<rtl::TFileStream>(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    TTags t;
    t.LoadLockWait = 50;
    EXPECT_EQ(t.LoadFromFile(U(path)), 5);
    EXPECT_FALSE(t.Loaded);
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.FileName, u"");
    writer.reset();
    t.SetTag(u"TITLE", u"After a failed load");
    EXPECT_EQ(t.SaveToFile(U(path)), 5);
    EXPECT_EQ(t.SaveToFile(U(path), ttID3v2), 5);
    EXPECT_TRUE(testsupport::ReadFile(path) == before);
  }
  TTags t;
  EXPECT_EQ(t.LoadFromFile(U(path)), 0);
  EXPECT_TRUE(t.Loaded);
  const std::string fifo = d.File("fifo.mp3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(t.LoadFromFile(U(fifo)), 5);
  EXPECT_FALSE(t.Loaded);
  EXPECT_EQ(t.LoadFromFile(U(d.Path())), 5);
}

}  // namespace
