// A save through a stream over the file (TTags::SaveToStream into a read-write TFileStream, after a
// load by name or from that stream) whose new tag outgrows its room (Ogg pages renumbered, FLAC
// metadata, an MP4 moov in front of the media or an ID3v2 tag moved) holds no more of the file than
// the save's view may hold, whatever the file's size, and reads it at most 2.2 times: the caller's
// handle must show the result, so the rebuilt copy is always written back into the file (one link or
// two), and the write-back proves the original from what the rebuild read of it. The view's limit is
// lowered to a quarter of the file, as 64 MiB is for a file of 256 MB. What is held is the program's
// own count: the most bytes a view held at once, and the large stream blocks mapped meanwhile (a
// copy of the file in memory would be one). The load runs before the count; the result is read back
// by a load and its audio decoded by ffmpeg.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/OverlayStream.hpp"
#include "tags/model/Varnel.hpp"
#include "tags/model/VarnelSaveEngine.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tags/model/ChildReads.hpp"

namespace streamsavecost {

using namespace tags::model;
using testsupport::TempDir;
using testsupport::U;

struct TKind {
  const char* Name;
  const char* Seconds;  // of noise
  const char* Make;     // ffmpeg's output arguments
  const char* Extension;
};

// An Ogg FLAC load reads about 1 MB of pages, which the check that the file is still the one
// loaded and the record of the saved file read again: its song is long enough for that to be small.
const TKind kKinds[] = {
    {"OggFlac", "240", "-ar 44100 -c:a flac -f ogg", ".oga"},
    {"Opus", "60", "-ar 48000 -c:a libopus -b:a 256k", ".opus"},
    {"OggVorbis", "60", "-ar 44100 -c:a libvorbis -q:a 8", ".ogg"},
    {"Flac", "60", "-ar 44100 -c:a flac", ".flac"},
    {"M4aMoovFirst", "60", "-ar 44100 -c:a aac -b:a 256k -movflags +faststart", ".m4a"},
    {"Mp3", "60", "-ar 44100 -c:a libmp3lame -b:a 320k", ".mp3"},
    {"Wav", "20", "-ar 44100 -c:a pcm_s16le", ".wav"},
};

enum class TLoad { ByName, FromStream };

struct TCase {
  const TKind* Kind;
  TLoad Load;
  bool HardLinked;
};

std::string NameOf(const TCase& c) {
  return std::string(c.Kind->Name) + (c.Load == TLoad::ByName ? "_LoadedByName" : "_LoadedFromStream") +
         (c.HardLinked ? "_HardLinked" : "_OneLink");
}

void PrintTo(const TCase& c, std::ostream* os) { *os << NameOf(c); }

// The song of a kind, made once per run (in the folder of the first case that needs it).
const std::string& Song(const TKind& kind) {
  static TempDir dir;
  static std::map<std::string, std::string> made;
  auto it = made.find(kind.Name);
  if (it != made.end()) return it->second;
  const std::string path = dir.File(std::string("made-") + kind.Name + kind.Extension);
  std::string out;
  return made[kind.Name] = testsupport::MakeNoiseSong(path, kind.Seconds, kind.Make, out) == 0 ? path : "";
}

class StreamSaveCost : public ::testing::TestWithParam<TCase> {};

TEST_P(StreamSaveCost, HoldsAtMostTheViewAndReadsAtMostTwoAndAFifthTimesTheFile) {
  const TCase& c = GetParam();
  const std::string& made = Song(*c.Kind);
  ASSERT_FALSE(made.empty()) << "ffmpeg could not make the song";
  TempDir dir;
  const std::string journal = dir.File("journal");
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  const std::string path = dir.File(std::string("f") + c.Kind->Extension);
  testsupport::WriteFile(path, testsupport::ReadFile(made));
  if (c.HardLinked) {
    ASSERT_EQ(::link(path.c_str(), dir.File("link").c_str()), 0);
  }
  ASSERT_TRUE(testsupport::WaitUntilLastChangeIsPast(path));
  const int64_t size = int64_t(testsupport::ReadFile(path).size());
  ASSERT_GT(size, int64_t(1) << 20);
  const ino_t inode = testsupport::InodeOf(path);
  const std::string audio = testsupport::AudioMd5(path);
  ASSERT_FALSE(audio.empty());
  const std::string comment(20000, 'c');

  // Measured in the child, past the load: the save's reads (in the route), and what it held.
  std::unique_ptr<TTags> tags;
  std::unique_ptr<rtl::TFileStream> stream;
  int64_t heldBefore = 0, mappedBefore = 0;
  const testsupport::TChildReads run = testsupport::ReadsOfRouteInChild(
      journal,
      [&]() -> int64_t {
        tags->SetTag(u"TITLE", u"A title of twenty ch");
        tags->SetTag(u"COMMENT", U(comment));
        if (!stream) stream = std::make_unique<rtl::TFileStream>(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
        const int answer = tags->SaveToStream(*stream);
        if (answer != 0) return -answer;
        // What the save held, beyond what the load held (in views, and in large blocks mapped).
        const int64_t held = rtl::TOverlayStream::LargestHeldInProcess() > heldBefore
                                 ? rtl::TOverlayStream::LargestHeldInProcess()
                                 : 0;
        return held + rtl::TStreamMemory::BytesMappedOnThisThread() - mappedBefore;
      },
      [&] {
        OverlayLimits.Hold = OverlayLimits.Read = size / 4;
        tags = std::make_unique<TTags>();
        int loaded = 0;
        if (c.Load == TLoad::ByName) {
          loaded = tags->LoadFromFile(U(path));
        } else {
          stream = std::make_unique<rtl::TFileStream>(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
          loaded = tags->LoadFromStream(*stream);
        }
        heldBefore = rtl::TOverlayStream::LargestHeldInProcess();
        mappedBefore = rtl::TStreamMemory::BytesMappedOnThisThread();
        return loaded == 0 ? 0 : 90;
      });
  ASSERT_EQ(run.Exit, 0) << "90: the load failed";
  ASSERT_GE(run.Answer, 0) << "the save answered " << -run.Answer;
  EXPECT_LE(run.Answer, size / 4) << "held " << double(run.Answer) / double(size) << " times the file";
  EXPECT_LE(run.Read * 100 / size, 220) << "read " << double(run.Read) / double(size) << " times the file";
  EXPECT_EQ(testsupport::InodeOf(path), inode) << "the caller's file was replaced";
  EXPECT_GT(int64_t(testsupport::ReadFile(path).size()), size) << "the tag did not grow";
  TTags again;
  ASSERT_EQ(again.LoadFromFile(U(path)), 0);
  EXPECT_EQ(again.GetTag(u"TITLE"), u"A title of twenty ch");
  EXPECT_EQ(again.GetTag(u"COMMENT"), U(comment));
  EXPECT_EQ(testsupport::AudioMd5(path), audio);
}

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  for (const TKind& k : kKinds)
    for (TLoad l : {TLoad::ByName, TLoad::FromStream})
      for (bool linked : {false, true}) cases.push_back({&k, l, linked});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, StreamSaveCost, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return NameOf(info.param); });

// A save or removal into a memory stream (the caller's copy of the file) that rebuilds it (Ogg pages
// renumbered, FLAC metadata, an MP4 moov in front of the media, an ID3v2 tag moved) takes memory for
// one rebuilt copy at most beside the caller's: the stream takes the rebuilt block itself, an MP4's
// media moves inside the stream's own block. What is taken is the program's own count: the most
// bytes of large stream blocks handed out at once during the save, beyond the caller's stream. The
// result is loaded back from the stream and its audio decoded by ffmpeg.
enum class TMemoryRoute { Save, RemoveAll };

struct TMemoryCase {
  const TKind* Kind;
  TMemoryRoute Route;
};

std::string NameOf(const TMemoryCase& c) {
  return std::string(c.Kind->Name) + (c.Route == TMemoryRoute::Save ? "_Save" : "_RemoveAll");
}

void PrintTo(const TMemoryCase& c, std::ostream* os) { *os << NameOf(c); }

class MemoryStreamSaveCost : public ::testing::TestWithParam<TMemoryCase> {};

TEST_P(MemoryStreamSaveCost, TakesMemoryForOneRebuiltCopyAtMost) {
  const TMemoryCase& c = GetParam();
  const std::string& made = Song(*c.Kind);
  ASSERT_FALSE(made.empty()) << "ffmpeg could not make the song";
  const std::string audio = testsupport::AudioMd5(made);
  ASSERT_FALSE(audio.empty());
  rtl::TMemoryStream memory;
  memory.LoadFromFile(U(made));
  const int64_t size = memory.Size();
  ASSERT_GT(size, int64_t(1) << 20);
  const std::string comment(20000, 'c');
  TTags tags;
  int answer = 0;
  int64_t taken = 0;  // large stream blocks held at once beyond the caller's
  if (c.Route == TMemoryRoute::Save) {
    ASSERT_EQ(tags.LoadFromStream(memory), 0);
    tags.SetTag(u"TITLE", u"A title of twenty ch");
    tags.SetTag(u"COMMENT", U(comment));
    rtl::TStreamMemory::StartLargestLive();
    const int64_t before = rtl::TStreamMemory::LargestLive();
    answer = tags.SaveToStream(memory);
    taken = rtl::TStreamMemory::LargestLive() - before;
  } else {
    rtl::TStreamMemory::StartLargestLive();
    const int64_t before = rtl::TStreamMemory::LargestLive();
    answer = RemoveTagsFromStream(memory, ttAutomatic);
    taken = rtl::TStreamMemory::LargestLive() - before;
  }
  ASSERT_EQ(answer, 0);
  EXPECT_LE(taken, size + size / 10 + (int64_t(256) << 10))
      << "held " << double(taken) / double(size) << " times the file besides the caller's";
  TTags again;
  ASSERT_EQ(again.LoadFromStream(memory), 0);
  if (c.Route == TMemoryRoute::Save) {
    EXPECT_EQ(again.GetTag(u"TITLE"), u"A title of twenty ch");
    EXPECT_EQ(again.GetTag(u"COMMENT"), U(comment));
  } else {
    EXPECT_EQ(again.GetTag(u"TITLE"), u"");
  }
  TempDir dir;
  const std::string out = dir.File(std::string("out") + c.Kind->Extension);
  testsupport::WriteFile(out, std::string(reinterpret_cast<const char*>(memory.Data()), size_t(memory.Size())));
  EXPECT_EQ(testsupport::AudioMd5(out), audio);
}

std::vector<TMemoryCase> MemoryCases() {
  std::vector<TMemoryCase> cases;
  for (const TKind& k : kKinds)
    for (TMemoryRoute r : {TMemoryRoute::Save, TMemoryRoute::RemoveAll}) cases.push_back({&k, r});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Memory, MemoryStreamSaveCost, ::testing::ValuesIn(MemoryCases()),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace streamsavecost
