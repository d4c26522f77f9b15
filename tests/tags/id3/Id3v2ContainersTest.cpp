// ID3v2 tags inside RIFF/WAVE, RF64, AIFF/AIFC, DSF and DFF files: finding them, writing them in
// place, growing, creating and removing them with every size field right and the audio untouched,
// and never harming the file on a damaged container or a failed rewrite.
#include <gtest/gtest.h>

#include "ContainerLayout.hpp"
#include "Id3v2TestHelpers.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tags/id3/Id3v2Containers.hpp"
#include "tags/id3/Id3v2Tags.hpp"
#include "tags/id3/StreamHelpers.hpp"
#include "tests/support/FullStream.hpp"

using namespace tags::id3;
using namespace testsupport;
using containertest::Layout;

namespace {

std::string Fx(const std::string& name) { return "id3containers/" + name; }

// A peer's reading of the title in the ID3 tag of a container file: mutagen's for WAVE, AIFF, DSF and
// DFF, exiftool's for RF64 (which mutagen does not read); "" when the peer finds no title.
std::string PeerTitle(const std::string& path, const std::string& peer) {
  std::string out;
  const std::string command =
      peer == "mutagen"
          ? std::string(SystemPython()) +
                " -c 'import sys, mutagen; f = mutagen.File(sys.argv[1]); t = f.tags if f else None; "
                "print(t[\"TIT2\"].text[0] if t is not None and \"TIT2\" in t else \"\")' " + Quote(path)
          : "exiftool -s3 -Title " + Quote(path);
  EXPECT_EQ(Run(command, &out), 0) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string DecodedMD5(const std::string& path) {
  std::string out;
  EXPECT_EQ(Run("ffmpeg -v error -i " + Quote(path) + " -map 0:a -f md5 -", &out, true), 0) << out;
  return out;
}

std::string Title(const std::string& path) {
  TID3v2Tag tag;
  if (tag.LoadFromFile(U(path)) != 0) return "<no tag>";
  return S(tag.GetUnicodeText(u"TIT2"));
}

// ---------------------------------------------------------------------------------------------

struct FoundCase {
  const char* file;
  TSourceFileType type;
  const char* title;  // nullptr: no tag in the container
};

class ContainerTag : public testing::TestWithParam<FoundCase> {};

TEST_P(ContainerTag, IsFoundInItsChunk) {
  const FoundCase& c = GetParam();
  for (const bool buffered : {false, true}) {
    TID3v2Tag tag;
    const int r = tag.LoadFromFile(U(Fixture(Fx(c.file))), buffered);
    EXPECT_EQ(tag.SourceFileType(), c.type);
    // DFF keeps its play time in DFFInfo only.
    EXPECT_GT(c.type == sftDFF ? tag.DFFInfo->PlayTime : tag.GetPlayTime(), 0);
    if (c.title) {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(S(tag.GetUnicodeText(u"TIT2")), c.title);
    } else {
      EXPECT_EQ(r, ID3V2LIBRARY_ERROR_NO_TAG_FOUND);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ContainerTag,
    testing::Values(FoundCase{"mutagen_odd.wav", sftWAVE, "Mutagen Title"},
                    FoundCase{"wav_ID3_upper.wav", sftWAVE, "Upper Title"},
                    FoundCase{"wav_ID32.wav", sftWAVE, "ID32 Title"}, FoundCase{"plain.wav", sftWAVE, nullptr},
                    FoundCase{"rf64_id3.wav", sftRF64, "RF64 Title"}, FoundCase{"plain_rf64.wav", sftRF64, nullptr},
                    FoundCase{"aiff_id3.aiff", sftAIFF, "AIFF Title"}, FoundCase{"aifc_id3.aifc", sftAIFF, "AIFC Title"},
                    FoundCase{"mutagen_odd.aiff", sftAIFF, "Mutagen Title"},
                    FoundCase{"mutagen.dsf", sftDSF, "Mutagen Title"}, FoundCase{"dsf_tagged.dsf", sftDSF, "DSF Title"},
                    FoundCase{"dsf_plain.dsf", sftDSF, nullptr}, FoundCase{"mutagen.dff", sftDFF, "Mutagen Title"},
                    FoundCase{"dff_tagged.dff", sftDFF, "DFF Title"}, FoundCase{"dff_plain.dff", sftDFF, nullptr}),
    [](const auto& info) {
      std::string n = info.param.file;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// ---------------------------------------------------------------------------------------------
// Saving and removing: after every step the layout is right, the other chunks are unchanged, the
// decoded audio is the same and mutagen reads what we wrote.

struct EditCase {
  const char* file;
  const char* peer;  // "mutagen" or "exiftool": the peer that reads ID3 in this container; "" none
};

class ContainerEdit : public testing::TestWithParam<EditCase> {};

void ExpectSound(const std::string& path, const Layout& before, const std::string& md5, const char* step) {
  const Layout after = containertest::ReadLayout(ReadFile(path));
  EXPECT_EQ(after.error, "") << step;
  EXPECT_TRUE(containertest::SameChunks(containertest::OtherChunks(before), containertest::OtherChunks(after))) << step;
  EXPECT_LE(containertest::TagChunkCount(after), 1) << step;
  EXPECT_EQ(DecodedMD5(path), md5) << step;
}

TEST_P(ContainerEdit, SaveGrowShrinkAndRemoveKeepTheContainerSound) {
  const EditCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, Fx(c.file));
  const Layout original = containertest::ReadLayout(ReadFile(path));
  ASSERT_EQ(original.error, "");
  const std::string md5 = DecodedMD5(path);

  // 1. A small tag (created, or written over the old one).
  {
    TID3v2Tag tag;
    tag.LoadFromFile(U(path));
    tag.SetText(u"TIT2", u"First Title");
    tag.SetText(u"TPE1", u"Our Artist");
    tag.PaddingToWrite = 101;  // odd: the chunk still gets an even size (DFF: its pad byte)
    ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  }
  ExpectSound(path, original, md5, "first save");
  EXPECT_EQ(Title(path), "First Title");
  if (*c.peer) {
    EXPECT_EQ(PeerTitle(path, c.peer), "First Title");
  }

  // 2. Grown far beyond its room.
  {
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
    tag.SetText(u"TIT2", u"Grown Title");
    tag.SetText(u"COMM", U(std::string(3000, 'c')));
    tag.PaddingToWrite = 0;
    ASSERT_EQ(tag.SaveToFile(U(path), /*buffered=*/true), 0);
  }
  ExpectSound(path, original, md5, "grown");
  EXPECT_EQ(Title(path), "Grown Title");
  if (*c.peer) {
    EXPECT_EQ(PeerTitle(path, c.peer), "Grown Title");
  }

  // 3. Shrunk again.
  {
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
    tag.DeleteFrame(u"COMM");
    tag.SetText(u"TIT2", u"Short");
    tag.PaddingToWrite = 10;
    ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  }
  ExpectSound(path, original, md5, "shrunk");
  EXPECT_EQ(Title(path), "Short");
  if (*c.peer) {
    EXPECT_EQ(PeerTitle(path, c.peer), "Short");
  }

  // 4. Removed.
  ASSERT_EQ(RemoveID3v2TagFromFile(U(path)), 0);
  const Layout removed = containertest::ReadLayout(ReadFile(path));
  ExpectSound(path, original, md5, "removed");
  EXPECT_EQ(containertest::TagChunkCount(removed), 0);
  EXPECT_EQ(Title(path), "<no tag>");
  if (*c.peer) {
    EXPECT_EQ(PeerTitle(path, c.peer), "");
  }
  EXPECT_EQ(RemoveID3v2TagFromFile(U(path)), ID3V2LIBRARY_ERROR_EMPTY_TAG);
  // No temporary file is left beside the file.
  EXPECT_EQ(dir.List().size(), 1u);
}

// The same steps through a memory stream: the layout and the other chunks stay right.
TEST_P(ContainerEdit, MemoryStreamSaveAndRemove) {
  const EditCase& c = GetParam();
  const Bytes file = ReadFile(Fixture(Fx(c.file)));
  const Layout original = containertest::ReadLayout(file);
  rtl::TMemoryStream s;
  s.WriteBuffer(file.data(), int64_t(file.size()));
  for (const int commentSize : {10, 4000, 20}) {
    TID3v2Tag tag;
    s.SetPosition(0);
    tag.LoadFromStream(s);
    tag.SetText(u"TIT2", u"Memory");
    tag.SetText(u"COMM", U(std::string(size_t(commentSize), 'm')));
    tag.PaddingToWrite = 7;
    ASSERT_EQ(tag.SaveToStream(s), 0);
    const Layout l = containertest::ReadLayout(id3v2test::StreamBytes(s));
    EXPECT_EQ(l.error, "") << commentSize;
    EXPECT_TRUE(containertest::SameChunks(containertest::OtherChunks(original), containertest::OtherChunks(l)));
    TID3v2Tag back;
    s.SetPosition(0);
    ASSERT_EQ(back.LoadFromStream(s), 0);
    EXPECT_EQ(S(back.GetUnicodeText(u"TIT2")), "Memory");
  }
  ASSERT_EQ(RemoveID3v2TagFromStream(s), 0);
  const Layout l = containertest::ReadLayout(id3v2test::StreamBytes(s));
  EXPECT_EQ(l.error, "");
  EXPECT_EQ(containertest::TagChunkCount(l), 0);
  EXPECT_TRUE(containertest::SameChunks(containertest::OtherChunks(original), containertest::OtherChunks(l)));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ContainerEdit,
                         testing::Values(EditCase{"plain.wav", "mutagen"}, EditCase{"mutagen_odd.wav", "mutagen"},
                                         EditCase{"wav_ID3_upper.wav", "mutagen"}, EditCase{"wav_ID32.wav", ""},
                                         EditCase{"plain_rf64.wav", "exiftool"}, EditCase{"rf64_id3.wav", "exiftool"},
                                         EditCase{"aiff_id3.aiff", "mutagen"}, EditCase{"aifc_id3.aifc", "mutagen"},
                                         EditCase{"mutagen_odd.aiff", "mutagen"}, EditCase{"dsf_plain.dsf", "mutagen"},
                                         EditCase{"mutagen.dsf", "mutagen"}, EditCase{"dff_plain.dff", "mutagen"},
                                         EditCase{"mutagen.dff", "mutagen"}),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// ---------------------------------------------------------------------------------------------
// Damaged containers and failures never change the file.

using id3v2test::Bytes;

using id3v2test::Be32;
using id3v2test::Be64;
using id3v2test::Le32;

int SaveTitle(const std::string& path, const std::string& title, uint32_t padding = 0) {
  TID3v2Tag tag;
  tag.LoadFromFile(U(path));
  tag.SetText(u"TIT2", U(title));
  tag.PaddingToWrite = padding;
  return tag.SaveToFile(U(path));
}

struct RefusedCase {
  const char* name;
  int expected;
  std::function<Bytes()> build;
};

class RefusedSave : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSave, LeavesTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.File("f");
  const Bytes original = GetParam().build();
  WriteFile(path, original);
  EXPECT_EQ(SaveTitle(path, "Refused"), GetParam().expected);
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_EQ(dir.List().size(), 1u);
}

Bytes WaveWith(uint32_t riffSize, const Bytes& chunks) {
  return id3v2test::Cat({id3v2test::Str("RIFF"), Le32(riffSize), id3v2test::Str("WAVE"), chunks});
}

Bytes PlainWave() { return ReadFile(Fixture(Fx("plain.wav"))); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSave,
    testing::Values(
        // The new RIFF size would not fit 32 bits.
        RefusedCase{"riff_size_overflow", ID3V2LIBRARY_ERROR_FILE_TOO_LARGE,
                    [] {
                      Bytes f = PlainWave();
                      f[4] = 0xF0, f[5] = 0xFF, f[6] = 0xFF, f[7] = 0xFF;
                      return f;
                    }},
        // An RF64 file without its ds64 chunk.
        RefusedCase{"rf64_without_ds64", ID3V2LIBRARY_ERROR_INVALID_STRUCTURE,
                    [] {
                      return id3v2test::Cat({id3v2test::Str("RF64"), Le32(0xFFFFFFFF), id3v2test::Str("WAVE"),
                                             id3v2test::Str("data"), Le32(4), Bytes(4, 2)});
                    }},
        // A DFF chunk whose 64-bit size wraps around.
        RefusedCase{"dff_huge_chunk", ID3V2LIBRARY_ERROR_INVALID_STRUCTURE,
                    [] {
                      return id3v2test::Cat({id3v2test::Str("FRM8"), Be64(40), id3v2test::Str("DSD "),
                                             id3v2test::Str("DSD "), Be64(0xFFFFFFFFFFFFFFF0ull), Bytes(16, 3)});
                    }},
        // A DSF metadata offset that points into the sample data.
        RefusedCase{"dsf_metadata_in_audio", ID3V2LIBRARY_ERROR_INVALID_STRUCTURE,
                    [] {
                      Bytes f = ReadFile(Fixture(Fx("dsf_plain.dsf")));
                      f[20] = 100;
                      return f;
                    }},
        // A DSF total size larger than the file.
        RefusedCase{"dsf_total_past_end", ID3V2LIBRARY_ERROR_INVALID_STRUCTURE, [] {
                      Bytes f = ReadFile(Fixture(Fx("dsf_plain.dsf")));
                      f[15] = 1;
                      return f;
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// A container whose last chunk is cut short by the end of the file (an interrupted download or copy,
// a save stopped half-way) takes the tag like any other: the cut chunk is taken up to the end of the
// file. Saving and then removing the tag leave a sound container (every size field right, every
// chunk inside the file, pad bytes in place) whose audio is the bytes the cut file held.

// Where the data of the first top-level chunk `id` begins (0 when there is none).
size_t ChunkData(const Bytes& f, const std::string& id) {
  const bool dff = std::memcmp(f.data(), "FRM8", 4) == 0;
  const bool be = dff || std::memcmp(f.data(), "FORM", 4) == 0;
  const size_t header = dff ? 12 : 8;
  for (size_t pos = dff ? 16 : 12; pos + header <= f.size();) {
    uint64_t n = dff ? containertest::Be(f, pos + 4, 8) : be ? containertest::Be(f, pos + 4, 4) : containertest::Le(f, pos + 4, 4);
    if (std::string(f.begin() + long(pos), f.begin() + long(pos) + 4) == id) return pos + header;
    if (n == 0xFFFFFFFF && id == "data") n = containertest::Le(f, 28, 8);  // RF64: the size ds64 holds
    pos += header + n + (n & 1);
  }
  return 0;
}

struct CutCase {
  const char* name;
  const char* fixture;
  const char* chunk;  // the chunk the file ends in
  size_t keep;        // bytes of its data the cut file holds
  const char* audio;  // the chunk of sample data
  const char* title;  // the title the cut file gives
};

class CutLastChunk : public testing::TestWithParam<CutCase> {};

TEST_P(CutLastChunk, IsTakenUpToTheEndOfTheFile) {
  const CutCase& c = GetParam();
  const Bytes whole = ReadFile(Fixture(Fx(c.fixture)));
  const size_t at = ChunkData(whole, c.chunk);
  ASSERT_GT(at, 0u);
  const Bytes cut(whole.begin(), whole.begin() + long(at + c.keep));
  const auto audioOf = [&](const Layout& l) {
    for (const auto& k : l.chunks)
      if (k.id == c.audio) return k.data;
    return Bytes{};
  };
  // The sample data the cut file holds: all of it, or the part before the cut.
  const Bytes audio = std::string(c.chunk) == c.audio ? Bytes(cut.begin() + long(at), cut.end())
                                                      : audioOf(containertest::ReadLayout(whole));
  ASSERT_FALSE(audio.empty());
  TempDir dir;
  const std::string path = dir.File("f");
  WriteFile(path, cut);
  EXPECT_EQ(Title(path), c.title);
  for (const char* title : {"New title", "A much longer title that makes the tag grow somewhat"}) {
    ASSERT_EQ(SaveTitle(path, title), 0) << title;
    const Layout l = containertest::ReadLayout(ReadFile(path));
    EXPECT_EQ(l.error, "") << title;
    EXPECT_EQ(containertest::TagChunkCount(l), 1) << title;
    EXPECT_EQ(Title(path), title);
    EXPECT_EQ(audioOf(l), audio) << title;
  }
  ASSERT_EQ(RemoveID3v2TagFromFile(U(path)), 0);
  const Layout removed = containertest::ReadLayout(ReadFile(path));
  EXPECT_EQ(removed.error, "");
  EXPECT_EQ(containertest::TagChunkCount(removed), 0);
  EXPECT_EQ(audioOf(removed), audio);

  // A cut ID3 chunk is removed up to the end of the file.
  if (std::string(c.chunk) != c.audio) {
    WriteFile(path, cut);
    ASSERT_EQ(RemoveID3v2TagFromFile(U(path)), 0);
    const Layout l = containertest::ReadLayout(ReadFile(path));
    EXPECT_EQ(l.error, "");
    EXPECT_EQ(audioOf(l), audio);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutLastChunk,
    testing::Values(
        // The data chunk cut at an odd length: the closed chunk gets its pad byte.
        CutCase{"wav_data_odd", "plain.wav", "data", 1001, "data", "<no tag>"},
        // The RF64 data size, kept in ds64, follows the bytes the file holds.
        CutCase{"rf64_data", "plain_rf64.wav", "data", 900, "data", "<no tag>"},
        CutCase{"aiff_ssnd", "aiff_id3.aiff", "SSND", 3001, "SSND", "<no tag>"},
        CutCase{"dff_sound", "dff_plain.dff", "DSD ", 4001, "DSD ", "<no tag>"},
        // A grown tag whose write stopped half-way: the frames the file holds are read.
        CutCase{"wav_id3", "mutagen_odd.wav", "id3 ", 40, "data", "Mutagen Title"},
        CutCase{"aiff_id3", "aiff_id3.aiff", "ID3 ", 60, "SSND", "AIFF Title"}),
    [](const auto& info) { return std::string(info.param.name); });

// A DSF file cut short inside its sample data (the tag behind it is gone) or inside its tag: a save
// closes the sample data where the file ends (its chunk size the bytes it has) and puts the tag
// behind it, or replaces the cut tag; the total size and the metadata offset follow. A removal takes
// the cut tag off up to the end of the file.
TEST(DsfCutShort, SampleDataOrTagIsTakenUpToTheEnd) {
  for (const char* fixture : {"dsf_plain.dsf", "dsf_tagged.dsf"}) {
    const Bytes whole = ReadFile(Fixture(Fx(fixture)));
    const uint64_t metadata = containertest::Le(whole, 20, 8);
    // Inside the sample data (an odd number of its bytes kept), or one byte short of the tag's end.
    const size_t keep = metadata == 0 ? 80 + 12 + 4001 : whole.size() - 1;
    const Bytes cut(whole.begin(), whole.begin() + long(keep));
    const Bytes samples = metadata == 0 ? Bytes(cut.begin() + 92, cut.end())
                                        : Bytes(whole.begin() + 92, whole.begin() + long(metadata));
    TempDir dir;
    const std::string path = dir.File("f.dsf");
    WriteFile(path, cut);
    const auto expectSound = [&](const char* step, int tags) {
      const Bytes now = ReadFile(path);
      const Layout l = containertest::ReadLayout(now);
      EXPECT_EQ(l.error, "") << fixture << " " << step;
      ASSERT_GE(l.chunks.size(), 3u) << fixture << " " << step;
      EXPECT_EQ(Bytes(l.chunks[2].data.begin() + 12, l.chunks[2].data.end()), samples) << fixture << " " << step;
      EXPECT_EQ(containertest::TagChunkCount(l), tags) << fixture << " " << step;
    };
    ASSERT_EQ(SaveTitle(path, "New title"), 0) << fixture;
    expectSound("save", 1);
    EXPECT_EQ(Title(path), "New title") << fixture;
    ASSERT_EQ(RemoveID3v2TagFromFile(U(path)), 0) << fixture;
    expectSound("remove", 0);
    if (metadata != 0) {
      WriteFile(path, cut);
      ASSERT_EQ(RemoveID3v2TagFromFile(U(path)), 0) << fixture;
      expectSound("remove the cut tag", 0);
    }
  }
}

// A failed rewrite leaves the original as it was and no temporary file behind: growing a tag chunk
// that other chunks follow, and removing it.
TEST(ContainerSafety, FailedRewriteKeepsTheOriginal) {
  for (const bool remove : {false, true}) {
    TempDir dir;
    const std::string path = CopyFixture(dir, Fx("wav_ID32.wav"));
    const Bytes before = ReadFile(path);
    rtl::TSafeFileReplace::FaultHook = [](const char* step) {
      if (std::string(step) == "rename") throw rtl::Exception(u"refused");
    };
    const int r = remove ? RemoveID3v2TagFromFile(U(path)) : SaveTitle(path, std::string(5000, 'g'));
    rtl::TSafeFileReplace::FaultHook = nullptr;
    EXPECT_EQ(r, ID3V2LIBRARY_ERROR_WRITING_FILE) << remove;
    EXPECT_EQ(ReadFile(path), before) << remove;
    EXPECT_EQ(dir.List().size(), 1u) << remove;
  }
}

using testsupport::TFullStream;

// A write that fails while the tag is appended or grown at the end of a stream leaves the stream
// byte for byte as it was, its length included: the old bytes of a tag chunk rewritten in place
// (the last chunk of the AIFF and DSF files) are put back.
TEST(ContainerSafety, FailedAppendKeepsSizesAndAudio) {
  for (const char* name : {"plain.wav", "plain_rf64.wav", "aiff_id3.aiff", "dsf_plain.dsf", "dff_plain.dff",
                           "dsf_tagged.dsf", "dff_tagged.dff", "wav_ID32.wav", "mutagen_odd.wav"}) {
    const Bytes file = ReadFile(Fixture(Fx(name)));
    TFullStream s(int64_t(file.size()) + 30);
    s.rtl::TMemoryStream::WriteBuffer(file.data(), int64_t(file.size()));
    TID3v2Tag tag;
    tag.SetText(u"TIT2", U(std::string(200, 't')));
    EXPECT_NE(tag.SaveToStream(s), 0) << name;
    EXPECT_EQ(id3v2test::StreamBytes(s), file) << name;
  }
}

// The fit test uses the chunk's room: a tag whose header claims more than its chunk holds is not
// written over the chunk that follows.
TEST(ContainerSafety, FitTestUsesTheRoomOfTheChunk) {
  TempDir dir;
  const std::string path = dir.File("f.wav");
  // "id3 " chunk of 20 bytes whose tag header claims 2000 bytes, then a "note" chunk.
  const Bytes tagHead = id3v2test::Cat({id3v2test::Str("ID3"), Bytes{3, 0, 0}, id3v2test::SyncSafe4(1990), Bytes(10, 0)});
  const Bytes note = id3v2test::Cat({id3v2test::Str("note"), Le32(4), id3v2test::Str("keep")});
  const Bytes plain = PlainWave();
  Bytes chunks(plain.begin() + 12, plain.end());
  chunks = id3v2test::Cat({chunks, id3v2test::Str("id3 "), Le32(20), tagHead, note});
  WriteFile(path, WaveWith(uint32_t(chunks.size() + 4), chunks));
  ASSERT_EQ(SaveTitle(path, "Fits?", 1000), 0);
  const Layout l = containertest::ReadLayout(ReadFile(path));
  EXPECT_EQ(l.error, "");
  ASSERT_FALSE(l.chunks.empty());
  EXPECT_EQ(l.chunks.back().id, "note");
  EXPECT_EQ(id3v2test::Str("keep"), l.chunks.back().data);
  EXPECT_EQ(Title(path), "Fits?");
}

// A tag that fits its chunk is written in place: the file keeps its size and its other bytes.
TEST(ContainerSafety, FittingTagIsWrittenInPlace) {
  TempDir dir;
  const std::string path = CopyFixture(dir, Fx("aiff_id3.aiff"));
  const Bytes before = ReadFile(path);
  ASSERT_EQ(SaveTitle(path, "AIFF Titlf", 100), 0);
  const Bytes after = ReadFile(path);
  ASSERT_EQ(after.size(), before.size());
  size_t differing = 0;
  for (size_t i = 0; i < before.size(); ++i) differing += before[i] != after[i];
  EXPECT_LE(differing, 2u);
  EXPECT_EQ(Title(path), "AIFF Titlf");
}

// Chunk walks stay inside the stream and move forward whatever the sizes say.
TEST(ContainerWalk, DamagedSizesEndTheSearch) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"dff_form_larger_than_file",
       id3v2test::Cat({id3v2test::Str("FRM8"), Be64(1u << 30), id3v2test::Str("DSD "), id3v2test::Str("FVER"), Be64(4),
                       Bytes{1, 5, 0, 0}})},
      {"dff_size_wraps",
       id3v2test::Cat({id3v2test::Str("FRM8"), Be64(~0ull), id3v2test::Str("DSD "), id3v2test::Str("COMT"),
                       Be64(~0ull - 5), id3v2test::Str("ID3 "), Be64(10)})},
      {"riff_size_ffffffff",
       WaveWith(0xFFFFFFFF, id3v2test::Cat({id3v2test::Str("junk"), Le32(0xFFFFFFFF), Bytes(8, 0)}))},
      {"aiff_lowercase_id3_is_no_tag",
       id3v2test::Cat({id3v2test::Str("FORM"), Be32(4 + 8 + 20), id3v2test::Str("AIFF"), id3v2test::Str("id3 "), Be32(20),
                       id3v2test::Tag(3, 0, id3v2test::Frame23("TIT2", id3v2test::Latin1Text("x")))})},
      {"dsf_offset_past_end",
       id3v2test::Cat({id3v2test::Str("DSD "), Bytes{28, 0, 0, 0, 0, 0, 0, 0}, Bytes(8, 0), Bytes(8, 0xFF)})},
  };
  for (const Case& c : cases) {
    TID3v2Tag tag;
    EXPECT_EQ(id3v2test::LoadBytes(tag, c.data), ID3V2LIBRARY_ERROR_NO_TAG_FOUND) << c.name;
    EXPECT_NE(tag.SourceFileType(), sftUnknown) << c.name;
    rtl::TMemoryStream s;
    s.WriteBuffer(c.data.data(), int64_t(c.data.size()));
    const int removed = RemoveID3v2TagFromStream(s);
    EXPECT_NE(removed, 0) << c.name;
    EXPECT_EQ(id3v2test::StreamBytes(s), c.data) << c.name;
  }
}

// The container routines on their own: checks, seeks and the removers' codes.
TEST(ContainerRoutines, ChecksSeeksAndRemoverCodes) {
  rtl::TMemoryStream s;
  const Bytes wav = ReadFile(Fixture(Fx("wav_ID32.wav")));
  s.WriteBuffer(wav.data(), int64_t(wav.size()));
  s.SetPosition(0);
  ASSERT_TRUE(CheckRIFF(s));
  const uint32_t size = SeekRIFF(s);
  EXPECT_GT(size, 10u);
  EXPECT_TRUE(ID3v2ValidTag(s));
  EXPECT_TRUE(ValidRIFF(s));
  EXPECT_FALSE(ValidRF64(s));
  EXPECT_EQ(RemoveAIFFID3v2FromStream(s), ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT);
  EXPECT_EQ(RemoveRIFFID3v2FromStream(s), 0);
  EXPECT_EQ(RemoveRIFFID3v2FromStream(s), ID3V2LIBRARY_ERROR_NO_TAG_FOUND);
  rtl::TMemoryStream empty;
  EXPECT_EQ(RemoveDSFID3v2FromStream(empty), ID3V2LIBRARY_ERROR_UNKNOWN);
  EXPECT_EQ(RemoveRIFFID3v2FromFile(u"/nonexistent/x.wav"), ID3V2LIBRARY_ERROR_OPENING_FILE);

  TempDir dir;
  const std::string dsf = CopyFixture(dir, Fx("dsf_tagged.dsf"));
  const Bytes dsfBefore = ReadFile(dsf);
  EXPECT_EQ(RemoveDSFID3v2FromFile(U(dsf)), 0);
  const Bytes dsfAfter = ReadFile(dsf);
  EXPECT_EQ(containertest::ReadLayout(dsfAfter).error, "");
  EXPECT_EQ(containertest::Le(dsfAfter, 20, 8), 0u);
  EXPECT_EQ(RemoveDSFID3v2FromFile(U(dsf)), ID3V2LIBRARY_ERROR_NO_TAG_FOUND);
  // Saving into the DSF without metadata puts the tag at the old end and records that offset.
  ASSERT_EQ(SaveTitle(dsf, "Again"), 0);
  const Bytes again = ReadFile(dsf);
  EXPECT_EQ(containertest::ReadLayout(again).error, "");
  EXPECT_EQ(containertest::Le(again, 20, 8), dsfAfter.size());
  EXPECT_TRUE(std::equal(dsfAfter.begin() + 28, dsfAfter.end(), again.begin() + 28));
  EXPECT_LT(dsfBefore.size(), again.size() + 1000);
}

// A search from the start position finds "ID3" where it begins, only inside the stream.
TEST(ContainerRoutines, SearchStaysInsideTheStream) {
  rtl::TMemoryStream s;
  const Bytes data = id3v2test::Cat({Bytes(5, 0), id3v2test::Str("ID3")});
  s.WriteBuffer(data.data(), int64_t(data.size()));
  s.SetPosition(0);
  EXPECT_TRUE(ID3v2SearchTag(s, 1000));
  EXPECT_EQ(s.Position(), 5);
  EXPECT_TRUE(ID3v2SearchTag(s, 3));
  EXPECT_EQ(s.Position(), 5);
  s.SetPosition(0);
  EXPECT_FALSE(ID3v2SearchTag(s, 7));
  EXPECT_EQ(s.Position(), 0);
}

}  // namespace
