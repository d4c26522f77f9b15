// Saves into a memory stream (TTags::SaveToStream on the caller's copy of the file) whose tag is as
// large as the file or larger: a cover of 12 MB. Beside the caller's stream, such a save holds one
// rebuilt copy of the file at most (the program's own count: the most bytes of large stream blocks
// handed out at once), whatever part of the file the tag is; a stream that shows the cover read from
// the caller's stream keeps its bytes; the result is read back by mutagen and its audio decoded by
// ffmpeg. A stream made from TMemoryStream that refuses writes past a limit (a full disk) makes a
// save fail: the caller's bytes are then left as they were.
//
// A known limit, listed with the kinds it holds for: Ogg Vorbis, Opus and Ogg FLAC hold the new
// comment packet (or FLAC block packet) and the header pages wrapped from it at once, beside the
// rebuilt file (1.6 to 2.2 times the saved file, held under 2.5 times it); their rows skip saying so
// while it shows, and fail once it no longer does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "platform/rtl/Classes.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/FullStream.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tags/model/ChildReads.hpp"

namespace memorylargetag {

using namespace tags::model;
using testsupport::TempDir;
using testsupport::U;

struct TKind {
  const char* Name;
  const char* Make;  // ffmpeg's output arguments; null: Fixture names a file of the fixtures
  const char* Extension;
  const char* Fixture = nullptr;
  const char* Limit = nullptr;  // a known limit the kind shows
};

const TKind kKinds[] = {
    {"Mp3", "-ar 44100 -c:a libmp3lame -b:a 320k", ".mp3"},
    {"Flac", "-ar 44100 -c:a flac", ".flac"},
    {"OggVorbis", "-ar 44100 -c:a libvorbis -q:a 8", ".ogg", nullptr,
     "the comment packet and the header pages made from it are held at once beside the rebuilt file"},
    {"Opus", "-ar 48000 -c:a libopus -b:a 256k", ".opus", nullptr,
     "the comment packet and the header pages made from it are held at once beside the rebuilt file"},
    {"OggFlac", "-ar 44100 -c:a flac -f ogg", ".oga", nullptr,
     "the comment packet and the header pages made from it are held at once beside the rebuilt file"},
    {"Wav", "-ar 44100 -c:a pcm_s16le", ".wav"},
    {"Aiff", "-ar 44100 -c:a pcm_s16be", ".aiff"},
    {"WavPack", "-ar 44100 -c:a wavpack", ".wv"},
    {"M4aMoovFirst", "-ar 44100 -c:a aac -b:a 256k -movflags +faststart", ".m4a"},
    {"M4aMoovLast", "-ar 44100 -c:a aac -b:a 256k", ".m4a"},
    {"Musepack", nullptr, ".mpc", "musepack/sv8.mpc"},
};

void PrintTo(const TKind& k, std::ostream* os) { *os << k.Name; }

// The song of a kind, made once per run: 20 seconds of noise (a few MB).
const std::string& Song(const TKind& kind) {
  static TempDir dir;
  static std::map<std::string, std::string> made;
  auto it = made.find(kind.Name);
  if (it != made.end()) return it->second;
  if (kind.Fixture) return made[kind.Name] = testsupport::Fixture(kind.Fixture);
  const std::string path = dir.File(std::string("made-") + kind.Name + kind.Extension);
  std::string out;
  return made[kind.Name] = testsupport::MakeNoiseSong(path, "20", kind.Make, out) == 0 ? path : "";
}

std::string Text(rtl::TMemoryStream& m) { return std::string(reinterpret_cast<const char*>(m.Data()), size_t(m.Size())); }

void Picture(rtl::TMemoryStream& p, int64_t size) {
  p.SetSize(size);
  auto* b = static_cast<uint8_t*>(p.Memory());
  for (int64_t i = 0; i < size; ++i) b[i] = uint8_t(uint32_t(i) * 2654435761u >> 24);
  const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
  std::memcpy(b, jpeg, sizeof jpeg);
}

// What mutagen reads of a file: its title's length and the largest picture's size.
std::string MutagenReads(const std::string& path) {
  std::string out;
  testsupport::RunPython(
      "import mutagen,sys,base64\n"
      "from mutagen.flac import Picture\n"
      "f=mutagen.File(sys.argv[1])\n"
      "t=f.tags\n"
      "title=''\n"
      "pics=[]\n"
      "for k in t.keys():\n"
      "  v=t[k]\n"
      "  vs=v if isinstance(v,list) else [v]\n"
      "  if k.upper() in ('TIT2','TITLE','\\xa9NAM'): title=str(vs[0])\n"
      "  if k.startswith('APIC'): pics.append(len(v.data))\n"
      "  if k=='covr': pics+= [len(x) for x in vs]\n"
      "  if k.upper()=='METADATA_BLOCK_PICTURE': pics+= [len(Picture(base64.b64decode(x)).data) for x in vs]\n"
      "  if k.upper().startswith('COVER ART'): pics.append(len(v.value)-len(v.value.split(b'\\0')[0])-1)\n"
      "pics+= [len(p.data) for p in getattr(f,'pictures',[])]\n"
      "print(len(title), max(pics) if pics else 0)\n",
      path, &out);
  return out;
}

class MemoryStreamLargeTag : public ::testing::TestWithParam<TKind> {};

TEST_P(MemoryStreamLargeTag, HoldsOneRebuiltCopyAtMostAndKeepsTheCoverShownFromIt) {
  constexpr int64_t kCover = int64_t(12) << 20;
  const TKind& kind = GetParam();
  const std::string& made = Song(kind);
  ASSERT_FALSE(made.empty()) << "ffmpeg could not make the song";
  const std::string audio = testsupport::AudioMd5(made);
  ASSERT_FALSE(audio.empty());
  rtl::TMemoryStream memory;
  memory.LoadFromFile(U(made));
  TTags tags;
  ASSERT_EQ(tags.LoadFromStream(memory), 0);
  {
    rtl::TMemoryStream picture;
    Picture(picture, kCover);
    ASSERT_NE(tags.AddCoverArt(u"Cover", picture, u"image/jpeg"), nullptr);
  }
  tags.SetTag(u"TITLE", u"short");
  ASSERT_EQ(tags.SaveToStream(memory), 0);  // the formats' own copies of the cover are made here
  bool limitShows = false;
  // The tag then grows (past its padding) and shrinks again: each save is measured.
  for (const size_t title : {size_t(300000), size_t(10)}) {
    tags.SetTag(u"TITLE", std::u16string(title, u't'));
    const int64_t old = memory.Size();
    rtl::TStreamMemory::StartLargestLive();
    const int64_t before = rtl::TStreamMemory::LargestLive();
    ASSERT_EQ(tags.SaveToStream(memory), 0);
    const int64_t taken = rtl::TStreamMemory::LargestLive() - before;
    const int64_t now = memory.Size(), grown = std::max<int64_t>(now - old, 0);
    const int64_t bound = now + now / 10 + (int64_t(256) << 10);
    if (kind.Limit && taken - grown > bound) {
      limitShows = true;
      EXPECT_LE(taken - grown, 5 * now / 2) << "title of " << title << ": held " << double(taken - grown) / double(now)
                                        << " times the saved file, more than the known limit";
      continue;
    }
    EXPECT_LE(taken - grown, bound) << "title of " << title << ": held " << double(taken - grown) / double(now)
                                    << " times the saved file beside the caller's stream";
  }
  // A cover read from the caller's stream shows its bytes; a save into that stream leaves it.
  TTags again;
  ASSERT_EQ(again.LoadFromStream(memory), 0);
  ASSERT_GE(again.CoverArtCount(), 1);
  rtl::TMemoryStream& shown = again.CoverArts.back()->Stream;
  ASSERT_EQ(shown.Size(), kCover);
  const std::string cover = Text(shown);
  tags.SetTag(u"TITLE", std::u16string(100000, u'u'));
  ASSERT_EQ(tags.SaveToStream(memory), 0);
  EXPECT_TRUE(Text(shown) == cover) << "the cover shown from the stream changed";

  TempDir dir;
  const std::string out = dir.File(std::string("out") + kind.Extension);
  testsupport::WriteFile(out, Text(memory));
  // (mutagen reads no picture block of an Ogg FLAC stream: the load above found the cover there)
  const int64_t picture = std::string(kind.Name) == "OggFlac" ? 0 : kCover;
  EXPECT_EQ(MutagenReads(out), "100000 " + std::to_string(picture) + "\n");
  if (!kind.Fixture) {
    EXPECT_EQ(testsupport::AudioMd5(out), audio);  // (ffmpeg takes a Musepack file's tag for audio)
  }
  if (limitShows) GTEST_SKIP() << "known limit (" << kind.Limit << ")";
  if (kind.Limit) FAIL() << "listed as a known limit (" << kind.Limit << ") but holds now: take it out";
}

INSTANTIATE_TEST_SUITE_P(Kinds, MemoryStreamLargeTag, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.Name); });

using testsupport::TFullStream;

struct TFullCase {
  const TKind* Kind;
  int64_t Room;  // bytes the stream takes past the file (60000: a WAV file's ID3v2 chunk fits, its
                 // LIST INFO chunk saved next does not)
};

std::string NameOf(const TFullCase& c) { return std::string(c.Kind->Name) + "_Room" + std::to_string(c.Room); }
void PrintTo(const TFullCase& c, std::ostream* os) { *os << NameOf(c); }

class FullMemoryStream : public ::testing::TestWithParam<TFullCase> {};

TEST_P(FullMemoryStream, AFailedSaveLeavesTheCallersBytes) {
  const TFullCase& c = GetParam();
  const std::string& made = Song(*c.Kind);
  ASSERT_FALSE(made.empty()) << "ffmpeg could not make the song";
  const testsupport::Bytes file = testsupport::ReadFile(made);
  TFullStream stream;
  stream.WriteBuffer(file.data(), int64_t(file.size()));
  stream.SetPosition(0);
  TTags tags;
  ASSERT_EQ(tags.LoadFromStream(stream), 0);
  stream.Limit = int64_t(file.size()) + c.Room;
  tags.SetTag(u"TITLE", std::u16string(50000, u't'));  // more than the room and any padding
  const int answer = tags.SaveToStream(stream);
  if (answer != 0) {
    EXPECT_EQ(stream.Size(), int64_t(file.size()));
    EXPECT_TRUE(stream.Size() == int64_t(file.size()) && std::memcmp(stream.Data(), file.data(), file.size()) == 0)
        << "the save answered " << answer << " and the caller's bytes changed";
  } else {
    // The tag fitted after all: the stream holds the saved file.
    EXPECT_NE(c.Room, 0) << "the stream took more than it may";
    TTags again;
    ASSERT_EQ(again.LoadFromStream(stream), 0);
    EXPECT_EQ(again.GetTag(u"TITLE"), std::u16string(50000, u't'));
  }
}

std::vector<TFullCase> FullCases() {
  std::vector<TFullCase> cases;
  for (const TKind& k : kKinds)
    for (int64_t room : {int64_t(0), int64_t(5000), int64_t(60000)}) cases.push_back({&k, room});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullMemoryStream, ::testing::ValuesIn(FullCases()),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace memorylargetag
