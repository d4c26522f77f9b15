#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/rtl/SafeReplace.hpp"
#include "tags/formats/FlacTags.hpp"
#include "tags/id3/StreamHelpers.hpp"
#include "tests/support/TestSupport.hpp"

using namespace rtl;
using namespace tags::formats;
using namespace testsupport;

namespace {

struct Block {
  int type;
  bool last;
  int length;
  bool operator==(const Block&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Block& b) {
  return os << "{" << b.type << (b.last ? ",last," : ",") << b.length << "}";
}

// The metadata blocks as metaflac lists them.
std::vector<Block> MetaflacBlocks(const std::string& path) {
  std::string out;
  EXPECT_EQ(Run("metaflac --list " + Quote(path), &out), 0) << path;
  std::vector<Block> blocks;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("METADATA block", 0) == 0) blocks.push_back({-1, false, -1});
    else if (!blocks.empty() && line.rfind("  type: ", 0) == 0 && blocks.back().type < 0)
      blocks.back().type = std::stoi(line.substr(8));
    else if (!blocks.empty() && line.rfind("  is last: ", 0) == 0) blocks.back().last = line.find("true") != std::string::npos;
    else if (!blocks.empty() && line.rfind("  length: ", 0) == 0) blocks.back().length = std::stoi(line.substr(10));
  }
  return blocks;
}

std::vector<int> Types(const std::vector<Block>& blocks) {
  std::vector<int> t;
  for (const Block& b : blocks) t.push_back(b.type);
  return t;
}

// flac decodes the audio and compares it with the MD5 signature of STREAMINFO.
bool FlacTestPasses(const std::string& path) { return Run("flac -t -s " + Quote(path) + " 2>/dev/null") == 0; }

bool OggInfoClean(const std::string& path) {
  std::string out;
  const int rc = Run("ogginfo " + Quote(path), &out, true);
  return rc == 0 && out.find("WARNING") == std::string::npos && out.find("ERROR") == std::string::npos;
}

// Comments and pictures as mutagen reads them: "NAME=value" lines, then "PIC type mime desc size".
std::string MutagenDump(const std::string& path) {
  const std::string script =
      "import sys, mutagen\n"
      "f = mutagen.File(sys.argv[1])\n"
      "for k, v in (f.tags or []): print(k.upper() + '=' + v)\n"
      "pics = getattr(f, 'pictures', None)\n"
      "if pics is None:\n"
      "  import base64\n"
      "  from mutagen.flac import Picture\n"
      "  pics = [Picture(base64.b64decode(v)) for v in f.tags.get('METADATA_BLOCK_PICTURE', [])]\n"
      "for p in pics: print('PIC', p.type, p.mime, p.desc, len(p.data))\n";
  std::string out;
  EXPECT_EQ(Run(std::string(SystemPython()) + " -c " + Quote(script) + " " + Quote(path), &out), 0) << path;
  return out;
}

Bytes Range(const Bytes& b, int64_t from, int64_t count) {
  return Bytes(b.begin() + from, b.begin() + from + count);
}

void AddPicture(TFlacTag& tag, const Bytes& data, const std::string& desc) {
  const int i = tag.AddMetaDataCoverArt(nullptr, 0);
  TMemoryStream pic;
  if (!data.empty()) pic.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  TFlacTagCoverArtInfo info;
  info.PictureType = 3;
  info.MIMEType = u"image/png";
  info.Description = U(desc);
  info.Width = info.Height = 4;
  info.ColorDepth = 24;
  ASSERT_TRUE(tag.SetCoverArt(i, pic, info));
}

}  // namespace

// ------------------------------------------------------------------------------------------------
struct ReadCase {
  const char* fixture;
  int result;
  TFlacStreamType type;
  int vorbisIndex, paddingIndex, padding, comments, pictures;
  const char* artist;
};

class FlacRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FlacRead, LayoutStreamValuesAndCommentsOfRealFiles) {
  const ReadCase& c = GetParam();
  const std::string path = Fixture(c.fixture);
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path), true), c.result);
  EXPECT_EQ(tag.StreamType, c.type);
  EXPECT_TRUE(tag.Valid());
  EXPECT_EQ(tag.SampleRate(), 8000);
  EXPECT_EQ(tag.Channels(), 1);
  EXPECT_EQ(tag.BitsPerSample(), 16);
  EXPECT_EQ(tag.SampleCount(), 2000);
  EXPECT_DOUBLE_EQ(tag.Playtime(), 0.25);
  EXPECT_EQ(tag.ChannelMode(), u"Mono");
  EXPECT_EQ(tag.FVorbisIndex, c.vorbisIndex);
  EXPECT_EQ(tag.FPaddingIndex, c.paddingIndex);
  EXPECT_EQ(tag.FPadding, c.padding);
  EXPECT_EQ(tag.Count(), c.comments);
  EXPECT_EQ(tag.CoverArtCount(), c.pictures);
  EXPECT_EQ(S(tag.ReadFrameByNameAsText(u"artist")), c.artist);
  // The audio starts where the metadata ends: a FLAC frame sync code or an Ogg page.
  const Bytes d = ReadFile(path);
  ASSERT_LT(tag.AudioOffset(), static_cast<int64_t>(d.size()));
  if (c.type == fstNativeFlac) {
    EXPECT_EQ(d[tag.AudioOffset()], 0xFF);
    EXPECT_EQ(d[tag.AudioOffset() + 1] & 0xFE, 0xF8);
  } else {
    EXPECT_EQ(std::memcmp(&d[tag.AudioOffset()], "OggS", 4), 0);
  }
  EXPECT_EQ(tag.AudioSize(), static_cast<int64_t>(d.size()) - tag.AudioOffset());
  EXPECT_EQ(tag.Bitrate(), Round(tag.AudioSize() / 1000.0 * 8 / 0.25));
  // The same through a memory stream, unbuffered.
  TMemoryStream m;
  m.WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
  TFlacTag again;
  EXPECT_EQ(again.LoadFromStream(m, false), c.result);
  EXPECT_EQ(again.AudioOffset(), tag.AudioOffset());
  EXPECT_EQ(again.Count(), c.comments);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FlacRead,
    ::testing::Values(ReadCase{"flac/default.flac", 0, fstNativeFlac, 2, 3, 8192, 3, 0, "Someone"},
                      ReadCase{"flac/nopadding.flac", 0, fstNativeFlac, 2, 0, 0, 1, 0, "Someone"},
                      ReadCase{"flac/picture.flac", 0, fstNativeFlac, 2, 4, 7983, 3, 1, "Someone"},
                      ReadCase{"flac/nocomment.flac", 0, fstNativeFlac, 0, 2, 8192, 0, 0, ""},
                      ReadCase{"flac/id3v2.flac", 0, fstNativeFlac, 2, 3, 8192, 3, 0, "Someone"},
                      ReadCase{"flac/streaminfo_only.flac", 1, fstNativeFlac, 0, 0, 0, 0, 0, ""},
                      ReadCase{"ogg/flac.oga", 0, fstOggFlac, 1, 3, 8192, 2, 0, "Someone"}),
                         [](const auto& info) { return testsupport::TestName(info.param.fixture); });

namespace {

// A native stream built byte by byte: "fLaC", STREAMINFO whose bytes 10..17 are `info`, then the
// blocks (type byte with the last-block flag, data length), then 10 bytes standing for audio.
Bytes MakeFlac(const std::vector<uint8_t>& info, const std::vector<std::pair<uint8_t, int>>& blocks) {
  Bytes d = BytesOf("fLaC");
  d.push_back(blocks.empty() ? 0x80 : 0x00);
  d.insert(d.end(), {0, 0, 34});
  Bytes streamInfo(34, 0);
  std::copy(info.begin(), info.end(), streamInfo.begin() + 10);
  d.insert(d.end(), streamInfo.begin(), streamInfo.end());
  for (auto [type, length] : blocks) {
    d.push_back(type);
    d.insert(d.end(), {uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)});
    d.insert(d.end(), static_cast<size_t>(length), 0);
  }
  d.insert(d.end(), 10, 0xAA);
  return d;
}

}  // namespace

TEST(FlacTags, StreamInfoFieldsAndBlockBookkeeping) {
  struct Case {
    std::vector<uint8_t> info;
    std::vector<std::pair<uint8_t, int>> blocks;
    int result, rate, channels, bits;
    int64_t samples;
    bool valid;
    int paddingIndex, padding, metaBlocks;
    bool fragments;
  };
  const std::vector<uint8_t> cd = {0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0x10, 0};
  const Case cases[] = {
      // 44100 Hz, 2 channels, 16 bits; only STREAMINFO.
      {cd, {}, 1, 44100, 2, 16, 4096, true, 0, 0, 0, false},
      // A sample count above 2^32 - 1 keeps its low 32 bits.
      {{0x0A, 0xC4, 0x42, 0xF1, 0, 0, 0, 5}, {{0x81, 10}}, 0, 44100, 2, 16, 5, true, 1, 10, 0, false},
      // No samples: read to the end, but not valid.
      {{0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0, 0}, {{0x81, 10}}, 0, 44100, 2, 16, 0, false, 1, 10, 0, false},
      // Two PADDING blocks: the second is another block and a fragment; empty blocks count 4.
      {cd, {{0x01, 8}, {0x02, 0}, {0x81, 6}}, 0, 44100, 2, 16, 4096, true, 1, 8, 4 + 10, true},
      // An unknown block type ends the walk: nothing after it is known, the stream is not valid.
      {cd, {{0x01, 8}, {0x07, 3}, {0x81, 6}}, 0, 44100, 2, 16, 0, false, 1, 8, 0, false},
  };
  for (const Case& c : cases) {
    const Bytes d = MakeFlac(c.info, c.blocks);
    TMemoryStream m;
    m.WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromStream(m), c.result);
    EXPECT_EQ(tag.SampleRate(), c.rate);
    EXPECT_EQ(tag.Channels(), c.channels);
    EXPECT_EQ(tag.BitsPerSample(), c.bits);
    EXPECT_EQ(tag.SampleCount(), c.samples);
    EXPECT_EQ(tag.Valid(), c.valid);
    EXPECT_EQ(tag.FPaddingIndex, c.paddingIndex);
    EXPECT_EQ(tag.FPadding, c.padding);
    EXPECT_EQ(tag.FMetaBlocksSize, c.metaBlocks);
    EXPECT_EQ(tag.FPaddingFragments, c.fragments);
    if (tag.Loaded || c.result == 1) {
      EXPECT_EQ(tag.AudioOffset(), static_cast<int64_t>(d.size()) - 10);
    }
    if (!c.valid) {
      EXPECT_EQ(tag.Playtime(), 0);
    }
  }
}

TEST(FlacTags, LeadingId3v2TagMovesEverythingByItsSize) {
  TFlacTag plain, prefixed;
  ASSERT_EQ(plain.LoadFromFile(U(Fixture("flac/default.flac"))), 0);
  ASSERT_EQ(prefixed.LoadFromFile(U(Fixture("flac/id3v2.flac"))), 0);
  const Bytes d = ReadFile(Fixture("flac/id3v2.flac"));
  const int64_t id3 = tags::id3::UnSyncSafe(&d[6], 4) + 10;
  EXPECT_EQ(prefixed.AudioOffset(), plain.AudioOffset() + id3);
  EXPECT_EQ(prefixed.VCOffset(), plain.VCOffset() + id3);
}

TEST(FlacTags, PictureBlockDecodes) {
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("flac/picture.flac"))), 0);
  TMemoryStream pic;
  TFlacTagCoverArtInfo info;
  ASSERT_TRUE(tag.GetCoverArt(0, pic, info));
  EXPECT_EQ(info.PictureType, 3u);
  EXPECT_EQ(info.MIMEType, u"image/png");
  EXPECT_EQ(info.Description, u"Front");
  EXPECT_EQ(info.Width, 4u);
  EXPECT_EQ(info.ColorDepth, 24u);
  ASSERT_EQ(info.SizeOfPictureData, 159u);
  EXPECT_EQ(pic.Size(), 159);
  EXPECT_EQ(pic.Position(), 0);
  EXPECT_EQ(std::memcmp(pic.Data(), "\x89PNG", 4), 0);
  const TFlacTagCoverArtInfo& held = tag.MetaBlocksCoverArts[0].CoverArtInfo;
  EXPECT_EQ(held.PictureData, tag.MetaBlocksCoverArts[0].Data->Data() + tag.MetaBlocksCoverArts[0].Data->Size() - 159);
  EXPECT_FALSE(tag.GetCoverArt(1, pic, info));
  EXPECT_EQ(info.SizeOfPictureData, 0u);
  // A picture of 0 bytes decodes to an empty stream.
  AddPicture(tag, {}, "none");
  TMemoryStream empty;
  ASSERT_TRUE(tag.GetCoverArt(1, empty, info));
  EXPECT_EQ(empty.Size(), 0);

  // Assign copies comments and picture data, not the stream's values or vendor.
  TFlacTag copy;
  copy.Assign(tag);
  EXPECT_EQ(copy.Count(), tag.Count());
  EXPECT_EQ(copy.ReadFrameByNameAsText(u"TITLE"), u"Tone");
  ASSERT_EQ(copy.CoverArtCount(), 2);
  EXPECT_EQ(copy.MetaBlocksCoverArts[0].MetaDataBlockHeader, (TMetaDataBlockHeader{6, 0, 0, 0}));
  TMemoryStream copied;
  ASSERT_TRUE(copy.GetCoverArt(0, copied, info));
  EXPECT_EQ(copied.ToBytes(), pic.ToBytes());
  EXPECT_TRUE(copy.VendorString.empty());
  EXPECT_EQ(copy.SampleRate(), 0);
}

// A load may read only the first pictures (a view that shows one picture of a booklet of scans):
// the rest are not read, and such a tag refuses to be saved, which would drop them. A load that
// read every picture saves again.
struct TPicturesCase {
  const char* Name;
  int ToLoad;
  int Loaded;
  bool Saves;
};

class FlacPicturesToLoad : public ::testing::TestWithParam<TPicturesCase> {};

TEST_P(FlacPicturesToLoad, LoadsTheFirstOnesAndSavesOnlyWhenAllWereRead) {
  const TPicturesCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, "model/pictures.flac", "pictures.flac");
  TFlacTag all;
  ASSERT_EQ(all.LoadFromFile(U(path)), 0);
  ASSERT_EQ(all.CoverArtCount(), 2);

  TFlacTag tag;
  tag.PicturesToLoad = c.ToLoad;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  ASSERT_EQ(tag.CoverArtCount(), c.Loaded);
  for (int i = 0; i < c.Loaded; ++i)
    EXPECT_EQ(tag.MetaBlocksCoverArts[size_t(i)].Data->ToBytes(), all.MetaBlocksCoverArts[size_t(i)].Data->ToBytes());
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"TITLE"), all.ReadFrameByNameAsText(u"TITLE"));

  const Bytes before = ReadFile(path);
  tag.SetTextFrameText(u"TITLE", u"Changed");
  if (c.Saves) {
    EXPECT_EQ(tag.SaveToFile(U(path)), 0);
    EXPECT_EQ(MetaflacBlocks(path).size(), MetaflacBlocks(Fixture("model/pictures.flac")).size());
  } else {
    EXPECT_NE(tag.SaveToFile(U(path)), 0);
    EXPECT_EQ(ReadFile(path), before);
    tag.PicturesToLoad = -1;  // loaded whole again, it saves
    ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
    tag.SetTextFrameText(u"TITLE", u"Changed");
    EXPECT_EQ(tag.SaveToFile(U(path)), 0);
  }
  TFlacTag after;
  ASSERT_EQ(after.LoadFromFile(U(path)), 0);
  EXPECT_EQ(after.ReadFrameByNameAsText(u"TITLE"), u"Changed");
  EXPECT_EQ(after.CoverArtCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Limits, FlacPicturesToLoad,
                         ::testing::Values(TPicturesCase{"All", -1, 2, true}, TPicturesCase{"None", 0, 0, false},
                                           TPicturesCase{"First", 1, 1, false}, TPicturesCase{"AsManyAsThereAre", 2, 2, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(FlacTags, CommentNamesAndValues) {
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("flac/default.flac"))), 0);
  // SEEKTABLE (18 + 4), the comment data as it would be written (92), the padding (8192).
  EXPECT_EQ(tag.CalculateTagSize(true), 22 + 92 + 8192);
  EXPECT_EQ(tag.CalculateTagSize(false), 22 + 92);
  EXPECT_EQ(tag.FrameExists(u"artist"), -1);  // exact name
  EXPECT_EQ(tag.FrameExists(u"ARTIST"), 0);
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"comment"), u"tab here");  // TAB reads as a blank
  tag.SetTextFrameText(u"Title", u"");
  EXPECT_EQ(tag.FrameExists(u"TITLE"), -1);
  tag.SetTextFrameText(u"MISSING", u"");
  EXPECT_EQ(tag.Count(), 2);
  EXPECT_EQ(tag.AddTextTag(u"X", u""), -1);
  EXPECT_EQ(tag.Count(), 2);

  TStringList people, back;
  people.Add(u"producer=Ann");
  people.Add(u"mix=Bob Ünd");
  tag.SetListFrameText(u"TIPL", people);
  ASSERT_TRUE(tag.ReadFrameByNameAsList(u"tipl", back));
  EXPECT_EQ(back, people);

  TStringList values;
  values.Add(u"a");
  values.Add(u"");
  values.Add(u"b");
  tag.SetMultipleValues(u"GENRE", values);
  TStringList got;
  ASSERT_TRUE(tag.GetMultipleValues(u"genre", got));
  EXPECT_EQ(got.Count(), 2);
  EXPECT_TRUE(tag.DeleteFrameByName(u"genre"));
  EXPECT_FALSE(tag.DeleteFrame(99));
}

// ------------------------------------------------------------------------------------------------
// Saving native files: every case is checked by metaflac, flac -t and mutagen.
struct FlacSaveCase {
  const char* name;
  const char* fixture;
  int extraComment;     // bytes of a new comment value
  bool addPicture;
  bool inPlace;         // same file (inode) and same audio offset
  std::vector<int> types;  // block types after the save
};

class FlacSave : public ::testing::TestWithParam<FlacSaveCase> {};

TEST_P(FlacSave, WritesWhatPeersRead) {
  const FlacSaveCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.fixture, "song.flac");
  // A user's own file with the habitual temporary name is never touched.
  WriteFile(path + "~", std::string("mine"));
  const Bytes before = ReadFile(path);
  const ino_t inode = InodeOf(path);
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  const int64_t oldAudio = tag.AudioOffset();
  const Bytes audio = Range(before, oldAudio, static_cast<int64_t>(before.size()) - oldAudio);
  tag.SetTextFrameText(u"album", U(std::string(static_cast<size_t>(c.extraComment), 'a')));
  tag.SetTextFrameText(u"TITLE", u"Ünïcode title");
  tag.SetTextFrameText(u"ARTIST", u"Someone");
  if (c.addPicture) AddPicture(tag, Bytes(300, 7), "Back");
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  EXPECT_TRUE(tag.Exists());

  const Bytes after = ReadFile(path);
  EXPECT_EQ(InodeOf(path) == inode, c.inPlace);
  TFlacTag reread;
  ASSERT_EQ(reread.LoadFromFile(U(path)), 0);
  if (c.inPlace) {
    EXPECT_EQ(reread.AudioOffset(), oldAudio);
    EXPECT_EQ(after.size(), before.size());
  }
  EXPECT_EQ(Range(after, reread.AudioOffset(), static_cast<int64_t>(after.size()) - reread.AudioOffset()), audio);
  EXPECT_EQ(Types(MetaflacBlocks(path)), c.types);
  EXPECT_TRUE(MetaflacBlocks(path).back().last);
  EXPECT_TRUE(FlacTestPasses(path));
  const std::string dump = MutagenDump(path);
  EXPECT_NE(dump.find("ARTIST=Someone\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("TITLE=Ünïcode title\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("ALBUM=" + std::string(static_cast<size_t>(c.extraComment), 'a') + "\n"), std::string::npos);
  if (c.addPicture) {
    EXPECT_NE(dump.find("PIC 3 image/png Back 300"), std::string::npos) << dump;
  }
  EXPECT_EQ(ReadFile(path + "~"), BytesOf("mine"));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"song.flac", "song.flac~"}));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FlacSave,
    ::testing::Values(
        // Comment and padding side by side: only they are rewritten, padding shrinks.
        FlacSaveCase{"GrowsIntoPadding", "flac/default.flac", 100, false, true, {0, 3, 4, 1}},
        // More than the padding can take: rebuilt through a temporary file.
        FlacSaveCase{"OutgrowsPadding", "flac/default.flac", 9000, false, false, {0, 3, 4, 1}},
        // A new picture changes the other blocks: rebuilt, pictures first.
        FlacSaveCase{"NewPicture", "flac/default.flac", 10, true, false, {0, 6, 3, 4, 1}},
        // Padding after a picture: all metadata rewritten in place, pictures first.
        FlacSaveCase{"PictureBeforePadding", "flac/picture.flac", 50, false, true, {0, 6, 3, 4, 1}},
        FlacSaveCase{"NoPadding", "flac/nopadding.flac", 10, false, false, {0, 3, 4, 1}},
        // No comment block yet: written after the other blocks, in the padding's room.
        FlacSaveCase{"NoCommentBlock", "flac/nocomment.flac", 10, false, true, {0, 3, 4, 1}},
        FlacSaveCase{"Id3v2Prefix", "flac/id3v2.flac", 100, false, true, {0, 3, 4, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlacTags, InPlaceSaveShrinksPaddingByTheGrowth) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "flac/default.flac");
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  const int oldVorbis = static_cast<int>(tag.FTagSize);
  tag.AddTextTag(u"ALBUM", U(std::string(94, 'x')));  // 4 + 6 + 94 = 104 bytes more
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  const auto blocks = MetaflacBlocks(path);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[2], (Block{4, false, oldVorbis + 104}));
  EXPECT_EQ(blocks[3], (Block{1, true, 8192 - 104}));
}

TEST(FlacTags, PreserveDateKeepsTheModificationTime) {
  TempDir dir;
  for (bool rebuild : {false, true}) {
    const std::string path = CopyFixture(dir, "flac/default.flac");
    const TFileTime old{1000000000, 0};
    ASSERT_TRUE(FileSetModTime(U(path), old));
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
    tag.PreserveDate = true;
    tag.ForceReWrite = rebuild;
    tag.AddTextTag(u"ALBUM", u"dated");
    ASSERT_EQ(tag.SaveToFile(U(path)), 0);
    EXPECT_EQ(FileGetModTime(U(path)), old) << rebuild;
  }
}

TEST(FlacTags, RebuildKeepsId3v2PrefixAndWritesConfiguredPadding) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "flac/id3v2.flac");
  const Bytes before = ReadFile(path);
  const int64_t id3 = tags::id3::UnSyncSafe(&before[6], 4) + 10;
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  tag.PaddingSizeToWrite = 1000;
  tag.ForceReWrite = true;
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  const Bytes after = ReadFile(path);
  EXPECT_EQ(Range(after, 0, id3), Range(before, 0, id3));
  EXPECT_EQ(MetaflacBlocks(path).back(), (Block{1, true, 1000}));
  EXPECT_TRUE(FlacTestPasses(path));
  std::string out;
  ASSERT_EQ(testsupport::Run("mid3v2 -l " + Quote(path), &out), 0);
  EXPECT_NE(out.find("TPE1=Id3 Artist"), std::string::npos) << out;
}

// Saves that must fail: the result code, and the file exactly as it was with nothing left beside it.
struct FlacFailCase {
  const char* name;
  const char* fixture;
  int result;
  std::function<void(TFlacTag&)> change;
  std::function<std::unique_ptr<TFileStream>(const std::string&)> holder;  // held during the save
  const char* faultStep;                                                   // replace step that fails
  std::function<void(Bytes&)> damage = nullptr;                            // applied to the copy
};

class FlacSaveFails : public ::testing::TestWithParam<FlacFailCase> {};

TEST_P(FlacSaveFails, LeavesTheFileAsItWas) {
  const FlacFailCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.fixture, "song.flac");
  if (c.damage) {
    Bytes d = ReadFile(path);
    c.damage(d);
    WriteFile(path, d);
  }
  const Bytes original = ReadFile(path);
  TFlacTag tag;
  tag.LoadFromFile(U(path));
  tag.AddTextTag(u"ALBUM", u"x");
  if (c.change) c.change(tag);
  const auto held = c.holder ? c.holder(path) : nullptr;
  const std::string step = c.faultStep ? c.faultStep : "";
  TSafeFileReplace::FaultHook = [&](const char* s) {
    if (step == s) throw EInOutError(u"injected");
  };
  EXPECT_EQ(tag.SaveToFile(U(path)), c.result);
  TSafeFileReplace::FaultHook = nullptr;
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"song.flac"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlacSaveFails,
    ::testing::Values(
        // STREAMINFO as the only block: the layout is not one that can be written.
        FlacFailCase{"OnlyStreamInfo", "flac/streaminfo_only.flac", 0xFFFF, nullptr, nullptr, nullptr},
        // Blocks beyond the 24-bit length field are refused instead of wrapping the length.
        FlacFailCase{"HugePicture", "flac/default.flac", 0xFFFF,
                 [](TFlacTag& t) { AddPicture(t, Bytes(size_t(1) << 24, 1), "huge"); }, nullptr, nullptr},
        FlacFailCase{"HugeComment", "flac/default.flac", 0xFFFF,
                 [](TFlacTag& t) { t.AddTextTag(u"LYRICS", U(std::string(size_t(1) << 24, 'l'))); }, nullptr,
                 nullptr},
        FlacFailCase{"HugePadding", "flac/default.flac", 0xFFFF,
                 [](TFlacTag& t) {
                   t.ForceReWrite = true;
                   t.PaddingSizeToWrite = 1u << 24;
                 },
                 nullptr, nullptr},
        // Another reader holds the file: the layout can be read, the rebuild is refused.
        FlacFailCase{"HeldByReader", "flac/nopadding.flac", 9, nullptr,
                 [](const std::string& p) { return std::make_unique<TFileStream>(U(p), fmOpenRead | fmShareDenyWrite); },
                 nullptr},
        FlacFailCase{"HeldByWriter", "flac/default.flac", 4, nullptr,
                 [](const std::string& p) {
                   return std::make_unique<TFileStream>(U(p), fmOpenReadWrite | fmShareExclusive);
                 },
                 nullptr},
        // The temporary file cannot take the file's name.
        FlacFailCase{"RenameFails", "flac/nopadding.flac", 6, nullptr, nullptr, "rename"},
        FlacFailCase{"OggRenameFails", "ogg/flac.oga", 6, nullptr, nullptr, "rename"},
        // A STREAMINFO block that is not 34 bytes long is not copied as if it were.
        FlacFailCase{"StreamInfoLength", "flac/default.flac", 0xFFFF, nullptr, nullptr, nullptr,
                 [](Bytes& d) { d[7] = 35; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlacTags, MissingFileGivesFour) {
  TempDir dir;
  TFlacTag tag;
  EXPECT_EQ(tag.SaveToFile(U(dir.File("missing.flac"))), 4);
  EXPECT_EQ(tag.LoadFromFile(U(dir.File("missing.flac"))), 4);
}

TEST(FlacTags, RemoveKeepsVendorAndOtherBlocks) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "flac/picture.flac");
  TFlacTag before;
  ASSERT_EQ(before.LoadFromFile(U(path)), 0);
  ASSERT_EQ(RemoveFlacTagFromFile(U(path), 0), 0);
  EXPECT_EQ(MetaflacBlocks(path), (std::vector<Block>{{0, false, 34}, {3, false, 18},
                                                       {4, false, static_cast<int>(8 + before.VendorString.size())},
                                                       {1, true, 0}}));
  EXPECT_TRUE(FlacTestPasses(path));
  TFlacTag after;
  ASSERT_EQ(after.LoadFromFile(U(path)), 0);
  EXPECT_EQ(after.VendorString, before.VendorString);
  EXPECT_EQ(after.Count(), 0);
  EXPECT_EQ(after.CoverArtCount(), 0);
}

TEST(FlacTags, StreamSavesMatchFileSaves) {
  TempDir dir;
  for (const char* fixture : {"flac/default.flac", "flac/nopadding.flac", "ogg/flac.oga"}) {
    const std::string path = CopyFixture(dir, fixture, "f");
    TMemoryStream m;
    const Bytes d = ReadFile(path);
    m.WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
    TFlacTag a, b;
    ASSERT_EQ(a.LoadFromFile(U(path)), 0);
    ASSERT_EQ(b.LoadFromStream(m), 0);
    a.AddTextTag(u"ALBUM", u"Same");
    b.AddTextTag(u"ALBUM", u"Same");
    ASSERT_EQ(a.SaveToFile(U(path)), 0);
    ASSERT_EQ(b.SaveToStream(m), 0);
    EXPECT_EQ(m.Position(), 0);
    EXPECT_EQ(m.ToBytes(), ReadFile(path)) << fixture;
    TMemoryStream removed;
    removed.WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
    ASSERT_EQ(RemoveFlacTagFromStream(removed, 0), 0);
    TFlacTag r;
    ASSERT_EQ(r.LoadFromStream(removed), 0);
    EXPECT_EQ(r.Count(), 0);
    EXPECT_EQ(r.FPadding, 0);
  }
}

TEST(FlacTags, EmptyVendorGetsTheDefault) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "flac/default.flac");
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  TMemoryStream m;
  tag.VendorString.clear();
  tag.ConstructVorbisBlock(m);
  EXPECT_EQ(S(tag.VendorString), FlacDefaultVendor);
  EXPECT_EQ(tag.CalculateVorbisCommentsSize(), m.Size());
}

// ------------------------------------------------------------------------------------------------
TEST(OggFlac, SaveRebuildsThenFitsInPlace) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "ogg/flac.oga", "song.oga");
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  tag.SetTextFrameText(u"TITLE", u"Rebuilt");
  AddPicture(tag, Bytes(200, 9), "Back");
  const ino_t inode = InodeOf(path);
  // flac's 8192 bytes of padding are more than the padding we write: rebuilt with ours.
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  EXPECT_NE(InodeOf(path), inode);
  EXPECT_TRUE(OggInfoClean(path));
  EXPECT_TRUE(FlacTestPasses(path));
  std::string dump = MutagenDump(path);
  EXPECT_NE(dump.find("TITLE=Rebuilt\n"), std::string::npos) << dump;
  // mutagen reads no pictures of Ogg FLAC: the picture is checked by reading the file back.
  TFlacTag reread;
  ASSERT_EQ(reread.LoadFromFile(U(path)), 0);
  TMemoryStream pic;
  TFlacTagCoverArtInfo info;
  ASSERT_TRUE(reread.GetCoverArt(0, pic, info));
  EXPECT_EQ(pic.ToBytes(), Bytes(200, 9));
  EXPECT_EQ(info.Description, u"Back");

  // A comment 12 bytes longer lets a smaller padding packet fill the room: written in place, the audio
  // pages stay where they are.
  TFlacTag second;
  ASSERT_EQ(second.LoadFromFile(U(path)), 0);
  const int64_t audio = second.AudioOffset();
  const Bytes before = ReadFile(path);
  second.SetTextFrameText(u"TITLE", u"Rebuilt, then grown");
  const ino_t inode2 = InodeOf(path);
  ASSERT_EQ(second.SaveToFile(U(path)), 0);
  EXPECT_EQ(InodeOf(path), inode2);
  const Bytes after = ReadFile(path);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(Range(after, audio, static_cast<int64_t>(after.size()) - audio),
            Range(before, audio, static_cast<int64_t>(before.size()) - audio));
  EXPECT_TRUE(OggInfoClean(path));
  EXPECT_TRUE(FlacTestPasses(path));
  dump = MutagenDump(path);
  EXPECT_NE(dump.find("TITLE=Rebuilt, then grown\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("ARTIST=Someone\n"), std::string::npos) << dump;
}

TEST(OggFlac, LongCommentSpansTwoPagesAndCountsOnce) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "ogg/flac_nopadding.oga", "song.oga");
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  tag.DeleteAllFrames();
  // Comment data of 5000 bytes: 4 + vendor + 4 + (4 + "A=" + value).
  const size_t value = 5000 - 14 - rtl::Utf8Encode(tag.VendorString).size();
  tag.AddTextTag(u"A", U(std::string(value, 'v')));
  TMemoryStream probe;
  tag.ConstructVorbisBlock(probe);
  const int64_t v = probe.Size();
  ASSERT_EQ(v, 5000);
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  const Bytes d = ReadFile(path);
  // Second page: 17 x 255, third page: the rest of the 4 + v bytes.
  EXPECT_EQ(d[79 + 26], 17);
  const size_t third = 79 + 27 + 17 + 4335;
  int64_t rest = 0;
  for (int i = 0; i < d[third + 26]; ++i) rest += d[third + 27 + i];
  EXPECT_EQ(4335 + rest, 4 + v);
  EXPECT_EQ(d[third + 5], 1);  // continued packet
  // One packet per block: comment, SEEKTABLE, PADDING.
  EXPECT_EQ(tags::id3::BE16(&d[28 + 7]), 3);
  EXPECT_TRUE(OggInfoClean(path));
  EXPECT_TRUE(FlacTestPasses(path));
}

TEST(OggFlac, TagsAroundTheOggStreamSurviveSaves) {
  TempDir dir;
  const Bytes ogg = ReadFile(Fixture("ogg/flac_nopadding.oga"));
  // An ID3v2 tag of 100 bytes in front, an ID3v1 block behind.
  Bytes id3 = BytesOf("ID3");
  id3.insert(id3.end(), {3, 0, 0, 0, 0, 0, 90});
  id3.insert(id3.end(), 90, 0);
  Bytes tail(128, ' ');
  std::memcpy(tail.data(), "TAGtitle", 8);
  for (bool rebuild : {true, false}) {
    const std::string path = dir.File(rebuild ? "rebuild.oga" : "inplace.oga");
    Bytes d = id3;
    d.insert(d.end(), ogg.begin(), ogg.end());
    d.insert(d.end(), tail.begin(), tail.end());
    WriteFile(path, d);
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
    if (rebuild) {
      tag.AddTextTag(u"ALBUM", u"x");
    } else {
      // First make room, then change within it.
      tag.AddTextTag(u"ALBUM", u"xyz");
      ASSERT_EQ(tag.SaveToFile(U(path)), 0);
      ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
      tag.SetTextFrameText(u"ALBUM", u"x, then more");
    }
    const ino_t inode = InodeOf(path);
    ASSERT_EQ(tag.SaveToFile(U(path)), 0);
    EXPECT_EQ(InodeOf(path) == inode, !rebuild);
    const Bytes after = ReadFile(path);
    EXPECT_EQ(Range(after, 0, 100), id3);
    EXPECT_EQ(Range(after, static_cast<int64_t>(after.size()) - 128, 128), tail);
    // The Ogg stream between them is sound.
    const std::string inner = dir.File("inner.oga");
    WriteFile(inner, Range(after, 100, static_cast<int64_t>(after.size()) - 228));
    EXPECT_TRUE(OggInfoClean(inner));
    EXPECT_TRUE(FlacTestPasses(inner));
    TFlacTag reread;
    ASSERT_EQ(reread.LoadFromFile(U(path)), 0);
    EXPECT_EQ(reread.ReadFrameByNameAsText(u"ALBUM"), rebuild ? u"x" : u"x, then more");
  }
}

TEST(OggFlac, HeaderPagesSharedWithAnotherStreamAreNotReplaced) {
  TempDir dir;
  const std::string path = dir.File("mux.oga");
  Bytes d = ReadFile(Fixture("ogg/flac.oga"));
  // A page of another logical stream between the comment page (79..183) and the next one.
  Bytes foreign(d.begin() + 79, d.begin() + 183);
  foreign[14] ^= 0x0F;
  std::memset(&foreign[22], 0, 4);
  uint32_t crc = 0;
  CalculateCRC(crc, foreign.data(), static_cast<int64_t>(foreign.size()));
  tags::id3::PutLE32(&foreign[22], crc);
  d.insert(d.begin() + 183, foreign.begin(), foreign.end());
  WriteFile(path, d);
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  EXPECT_EQ(tag.Count(), 2);  // its pages are not mistaken for ours
  EXPECT_EQ(tag.FPadding, 8192);
  tag.AddTextTag(u"ALBUM", u"x");
  EXPECT_EQ(tag.SaveToFile(U(path)), 0xFFFF);
  EXPECT_EQ(ReadFile(path), d);
}

TEST(OggFlac, AudioPagesOfAnotherStreamKeepTheirNumbers) {
  TempDir dir;
  const std::string path = dir.File("mux.oga");
  Bytes d = ReadFile(Fixture("ogg/flac_nopadding.oga"));
  TFlacTag probe;
  ASSERT_EQ(probe.LoadFromFile(U(Fixture("ogg/flac_nopadding.oga"))), 0);
  const int64_t audio = probe.AudioOffset();
  // A page of another stream, numbered 77, as the first page behind the metadata.
  Bytes foreign(d.begin() + audio, d.end());
  foreign[14] ^= 0x0F;
  tags::id3::PutLE32(&foreign[18], 77);
  std::memset(&foreign[22], 0, 4);
  uint32_t crc = 0;
  CalculateCRC(crc, foreign.data(), static_cast<int64_t>(foreign.size()));
  tags::id3::PutLE32(&foreign[22], crc);
  d.insert(d.begin() + audio, foreign.begin(), foreign.end());
  WriteFile(path, d);
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  tag.AddTextTag(u"ALBUM", u"x");
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  const Bytes after = ReadFile(path);
  TFlacTag reread;
  ASSERT_EQ(reread.LoadFromFile(U(path)), 0);
  const int64_t newAudio = reread.AudioOffset();
  ASSERT_EQ(static_cast<int64_t>(after.size()), newAudio + 2 * static_cast<int64_t>(foreign.size()));
  EXPECT_EQ(Range(after, newAudio, static_cast<int64_t>(foreign.size())), foreign);
  // Our audio page follows the header pages' numbering: header pages are 0..N, it is N + 1.
  const uint32_t headerPackets = tags::id3::BE16(&after[28 + 7]);
  const uint32_t ours = tags::id3::LE32(&after[newAudio + static_cast<int64_t>(foreign.size()) + 18]);
  EXPECT_EQ(ours, headerPackets + 1);  // one page per header packet here
}

TEST(OggFlac, FirstPageOfAnotherLayoutIsRefused) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "ogg/flac.oga", "song.oga");
  // A first page that carries an extra empty packet: valid Ogg, but not the 79-byte page the writer
  // builds on.
  const Bytes original = ReadFile(path);
  Bytes d(original.begin(), original.begin() + 27);
  d[26] = 2;
  d.push_back(51);
  d.push_back(0);
  d.insert(d.end(), original.begin() + 28, original.end());
  std::memset(&d[22], 0, 4);
  uint32_t crc = 0;
  CalculateCRC(crc, d.data(), 80);
  tags::id3::PutLE32(&d[22], crc);
  WriteFile(path, d);
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  tag.AddTextTag(u"ALBUM", u"x");
  EXPECT_EQ(tag.SaveToFile(U(path)), 0xFFFF);
  EXPECT_EQ(ReadFile(path), d);
}

// ------------------------------------------------------------------------------------------------
TEST(FlacTags, DamagedLengthsNeverReadPastTheBlock) {
  const Bytes good = ReadFile(Fixture("flac/default.flac"));
  TFlacTag ref;
  ASSERT_EQ(ref.LoadFromFile(U(Fixture("flac/default.flac"))), 0);
  const int64_t vc = ref.VCOffset();
  struct Damage {
    const char* what;
    int64_t offset;
    uint32_t value;
    int result;
    int comments;
  };
  const Damage cases[] = {
      {"vendor length", vc, 0x7FFFFFF0, 0, 0},
      {"comment count", vc + 4 + static_cast<int64_t>(ref.VendorString.size()), 0xFFFFFFFF, 0, 3},
      {"first comment length", vc + 8 + static_cast<int64_t>(ref.VendorString.size()), 0x10000000, 0, 0},
  };
  for (const Damage& c : cases) {
    Bytes d = good;
    tags::id3::PutLE32(&d[c.offset], c.value);
    TMemoryStream m;
    m.WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
    TFlacTag tag;
    EXPECT_EQ(tag.LoadFromStream(m), c.result) << c.what;
    EXPECT_EQ(tag.Count(), c.comments) << c.what;
  }
  // A block length past the end of the file: the walk stops, nothing is loaded, nothing is saved.
  Bytes cut(good.begin(), good.begin() + vc + 10);
  TMemoryStream m;
  m.WriteBuffer(cut.data(), static_cast<int64_t>(cut.size()));
  TFlacTag tag;
  EXPECT_EQ(tag.LoadFromStream(m), 0xFFFF);
  EXPECT_FALSE(tag.Loaded);
  EXPECT_EQ(tag.SaveToStream(m), 0xFFFF);
  EXPECT_EQ(m.ToBytes(), cut);
  // Neither FLAC nor Ogg; an Ogg stream of another codec.
  TMemoryStream junk;
  junk.WriteBuffer("RIFF0000WAVE", 12);
  EXPECT_EQ(tag.LoadFromStream(junk), 8);
  Bytes ogg = ReadFile(Fixture("ogg/flac.oga"));
  ogg[28] = 1;  // not the 0x7F FLAC packet
  ogg[33] = 0;  // major version 0
  TMemoryStream other;
  other.WriteBuffer(ogg.data(), static_cast<int64_t>(ogg.size()));
  EXPECT_EQ(tag.LoadFromStream(other), 7);
  TMemoryStream empty;
  EXPECT_EQ(tag.LoadFromStream(empty), 4);
}

// Two VORBIS_COMMENT blocks: the first is the tag, and a save (in place or rebuilt) leaves one block,
// which every reader then sees alone (mutagen refuses files with two).
TEST(FlacTags, OnlyTheFirstCommentBlockIsTheTagAndASaveKeepsOneBlock) {
  for (const bool forceRewrite : {false, true}) {
    SCOPED_TRACE(forceRewrite ? "rebuilt" : "in place");
    TempDir dir;
    const std::string path = CopyFixture(dir, "flac/two_comments.flac");
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
    EXPECT_EQ(tag.ReadFrameByNameAsText(u"ARTIST"), u"Someone");
    EXPECT_EQ(tag.FrameExists(u"ALBUM"), -1) << "the stale block is not read";
    EXPECT_EQ(tag.Tags.size(), 3u);
    tag.SetTextFrameText(u"TITLE", u"Saved");
    tag.ForceReWrite = forceRewrite;
    ASSERT_EQ(tag.SaveToFile(U(path)), 0);
    EXPECT_EQ(Types(MetaflacBlocks(path)), (std::vector<int>{0, 3, 4, 1}));
    std::string out;
    ASSERT_EQ(RunPython("import sys\nfrom mutagen.flac import FLAC\nt = FLAC(sys.argv[1]).tags\n"
                        "print(t['ARTIST'], t['TITLE'], 'ALBUM' in t)",
                        path, &out, true),
              0)
        << out;
    EXPECT_EQ(out, "['Someone'] ['Saved'] False\n");
    ASSERT_EQ(testsupport::Run("ffprobe -v error -show_entries format_tags=artist -of default=nw=1 " + Quote(path), &out), 0);
    EXPECT_EQ(out, "TAG:ARTIST=Someone\n");
    EXPECT_TRUE(FlacTestPasses(path));
  }
}

// A VORBIS_COMMENT block whose header gives a length shorter than its comments (native and Ogg
// FLAC): the comments are read as far as they go, as mutagen reads them, and a save writes them
// back whole in a block of the right length; the audio stays intact.
TEST(FlacTags, CommentBlockLongerThanItsHeaderSaysIsReadAndWrittenWhole) {
  for (const char* fixture : {"flac/short_comment_block.flac", "ogg/short_comment_block.oga"}) {
    SCOPED_TRACE(fixture);
    TempDir dir;
    const std::string path = CopyFixture(dir, fixture);
    const std::string comments = "ALBUM=Short\nGENRE=Rock\nDATE=2001\nTRACKNUMBER=4\n";
    ASSERT_EQ(MutagenDump(path), comments);
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_TRUE(tag.Valid());
    ASSERT_EQ(tag.Count(), 4);
    EXPECT_EQ(tag.ReadFrameByNameAsText(u"TRACKNUMBER"), u"4");
    EXPECT_EQ(tag.AudioOffset() + tag.AudioSize(), static_cast<int64_t>(ReadFile(path).size()));
    tag.AddTextTag(u"TITLE", u"Added");
    ASSERT_EQ(tag.SaveToFile(U(path)), 0);
    EXPECT_EQ(MutagenDump(path), comments + "TITLE=Added\n");
    EXPECT_TRUE(FlacTestPasses(path));
    TFlacTag back;
    ASSERT_EQ(back.LoadFromFile(U(path)), 0);
    EXPECT_EQ(back.Count(), 5);
  }
  // Comments that run past the end of the file leave the declared length as it is.
  Bytes cut = ReadFile(Fixture("flac/short_comment_block.flac"));
  cut.resize(cut.size() - 800);
  TMemoryStream m;
  m.WriteBuffer(cut.data(), static_cast<int64_t>(cut.size()));
  TFlacTag tag;
  EXPECT_EQ(tag.LoadFromStream(m), 0);
  EXPECT_EQ(tag.Count(), 0);
}
