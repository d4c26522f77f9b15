// Saving through the tag model: every format is loaded, changed (single and multi-value fields,
// track and total, a cover picture), saved, and read back by mutagen and ffprobe; the decoded audio
// stays the same and the file date is kept when asked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <string>

#include "tests/tags/model/ModelTestSupport.hpp"

namespace {

using tags::model::TTags;
using tags::model::TTagType;
using namespace testsupport;

// Prints "title;artist values joined by |;track/total;picture count" as mutagen reads the file.
const char* kMutagenSummary = R"PY(
import sys, mutagen
from mutagen.id3 import ID3
from mutagen.mp4 import MP4
from mutagen.flac import FLAC
p = sys.argv[1]
f = mutagen.File(p)
kind = type(f).__name__
if kind == 'WAVE' and f.tags is None:
    print(';;;0')
    sys.exit(0)
if kind == 'MP3' or kind == 'WAVE':
    t = f.tags
    title = '|'.join(t['TIT2'].text) if 'TIT2' in t else ''
    artist = '|'.join(t['TPE1'].text) if 'TPE1' in t else ''
    track = str(t['TRCK'].text[0]) if 'TRCK' in t else ''
    pics = len(t.getall('APIC'))
elif kind == 'MP4':
    t = f.tags
    title = '|'.join(t.get('\xa9nam', []))
    artist = '|'.join(t.get('\xa9ART', []))
    track = '%d/%d' % t['trkn'][0] if 'trkn' in t else ''
    pics = len(t.get('covr', []))
elif kind in ('FLAC', 'OggVorbis', 'OggOpus'):
    t = f.tags
    title = '|'.join(t.get('TITLE', []))
    artist = '|'.join(t.get('ARTIST', []))
    track = '|'.join(t.get('TRACKNUMBER', [])) + '/' + '|'.join(t.get('TOTALTRACKS', []))
    pics = len(f.pictures) if kind == 'FLAC' else len(t.get('METADATA_BLOCK_PICTURE', []))
else:
    t = f.tags
    title = str(t['Title']) if t and 'Title' in t else ''
    artist = '|'.join(t['Artist']) if t and 'Artist' in t else ''
    track = str(t['TRACKNUMBER']) + '/' + str(t['TOTALTRACKS']) if t and 'TRACKNUMBER' in t else ''
    pics = len([k for k in (t or {}).keys() if k.lower().startswith('cover art')])
print('%s;%s;%s;%d' % (title, artist, track, pics))
)PY";

std::string Mutagen(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunPython(kMutagenSummary, path, &out), 0) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// title;artist;track as ffprobe reads them (the audio stream's tags, then the format's).
std::string FfprobeSummary(const std::string& path) {
  std::string out;
  testsupport::Run("ffprobe -v error -select_streams a:0 -show_entries format_tags:stream_tags -of default=nw=1 " + Quote(path), &out);
  std::string title, artist, track;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    const size_t eq = line.find('=');
    for (size_t k = 0; k < eq && eq != std::string::npos; ++k) line[k] = char(tolower(static_cast<unsigned char>(line[k])));
    for (const auto& [key, into] : {std::pair<std::string, std::string*>{"tag:title=", &title},
                                    {"tag:artist=", &artist}, {"tag:track=", &track}})
      if (line.compare(0, key.size(), key) == 0 && into->empty()) *into = line.substr(key.size());
  }
  return title + ";" + artist + ";" + track;
}

struct timespec MTime(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

void SetMTime(const std::string& path, time_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct SaveCase {
  const char* Fixture;   // under tests/fixtures/model
  const char* Title;     // UTF-8
  TTagType Type;
  const char* Mutagen;   // what mutagen reads after the save
  const char* Ffprobe;   // what ffprobe reads ("" when it does not show this format's tags)
  int Pictures = 1;      // what our reader finds again
};

class VarnelSaveFormats : public ::testing::TestWithParam<SaveCase> {};

TEST_P(VarnelSaveFormats, WrittenFieldsReadBackByPeersWithAudioAndDateKept) {
  const SaveCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, "model/" + std::string(c.Fixture));
  const std::string md5 = AudioMd5(path);
  ASSERT_FALSE(md5.empty());
  SetMTime(path, 1500000000, 123456789);

  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  t.SetTag(u"TITLE", U(c.Title));
  t.Delete(u"ARTIST");
  t.Add(u"ARTIST")->Value = u"a";
  t.Add(u"ARTIST")->Value = u"b";
  t.SetTag(u"TRACKNUMBER", u"3");
  t.SetTag(u"TOTALTRACKS", u"12");
  ASSERT_NE(t.AddCoverArt(u"front", U(Fixture("model/cover.png"))), nullptr);
  t.CoverArts.back()->CoverType = 3;
  t.PreserveFileDate = true;
  ASSERT_EQ(t.SaveToFile(U(path), c.Type), 0);

  EXPECT_EQ(Mutagen(path), c.Mutagen);
  if (*c.Ffprobe) {
    EXPECT_EQ(FfprobeSummary(path), c.Ffprobe);
  }
  EXPECT_EQ(AudioMd5(path), md5);
  const struct timespec after = MTime(path);
  EXPECT_EQ(after.tv_sec, 1500000000);
  EXPECT_EQ(after.tv_nsec, 123456789);

  // Our own reader sees the same fields again.
  TTags back;
  ASSERT_EQ(back.LoadFromFile(U(path)), 0);
  EXPECT_EQ(modeltest::Values(back, u"TITLE"), c.Title);
  EXPECT_EQ(back.CoverArtCount(), c.Pictures);
}

const SaveCase kSaveCases[] = {
    // ffprobe shows the first value of a multi-value ID3v2 frame, FLAC values joined by ";" and the
    // number alone, the last of several MP4 artist atoms, and APEv2 items under their own keys.
    {"plain.mp3", "Title \xc3\xa9", tags::model::ttID3v2, "Title \xc3\xa9;a|b;3/12;1", "Title \xc3\xa9;a;3/12"},
    {"plain.flac", "Title \xc3\xa9", tags::model::ttFlac, "Title \xc3\xa9;a|b;3/12;1", "Title \xc3\xa9;a;b;3"},
    {"plain.m4a", "Title \xc3\xa9", tags::model::ttMP4, "Title \xc3\xa9;a|b;3/12;1", "Title \xc3\xa9;b;3/12"},
    // APEv2 writes the two ARTIST values as one item of two values (separated by a zero byte);
    // ffprobe shows the first of them.
    {"plain.wv", "Title \xc3\xa9", tags::model::ttAPEv2, "Title \xc3\xa9;a|b;3/12;1", "Title \xc3\xa9;a;"},
    {"plain.ogg", "Title \xc3\xa9", tags::model::ttOpusVorbis, "Title \xc3\xa9;a|b;3/12;1", "Title \xc3\xa9;a;b;3"},
    {"plain.opus", "Title \xc3\xa9", tags::model::ttAutomatic, "Title \xc3\xa9;a|b;3/12;1", "Title \xc3\xa9;a;b;3"},
    // The loaded RIFF INFO (one item with the joined values, which ffprobe shows) has no place for
    // the picture: an "id3 " chunk is added for it, with every field, and mutagen reads that.
    {"plain.wav", "Title W", tags::model::ttAutomatic, "Title W;a|b;3/12;1", "Title W;a, b;3", 1},
    {"plain.wav", "Title W", tags::model::ttID3v2, "Title W;a|b;3/12;1", "", 1},
};
INSTANTIATE_TEST_SUITE_P(Formats, VarnelSaveFormats, ::testing::ValuesIn(kSaveCases),
                         [](const auto& info) {
                           std::string n = info.param.Fixture;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n + "_" + std::to_string(info.index);
                         });

}  // namespace

namespace {

// ID3 tags as mutagen sees them: "v1 title|v2 title" (empty parts when absent).
const char* kMutagenId3Versions = R"PY(
import sys
from mutagen.id3 import ID3
import mutagen.id3 as id3
p = sys.argv[1]
try:
    v2 = ID3(p, load_v1=False)
    t2 = v2['TIT2'].text[0] if 'TIT2' in v2 else ''
except id3.ID3NoHeaderError:
    t2 = ''
data = open(p, 'rb').read()
t1 = data[-125:-95].rstrip(b'\0').decode('latin-1') if data[-128:-125] == b'TAG' else ''
print('%s|%s' % (t1, t2))
)PY";

std::string Id3Versions(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunPython(kMutagenId3Versions, path, &out), 0) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(VarnelSaveAutomatic, AnId3v1OnlyMp3GetsItsId3v1RewrittenAndAnId3v2Tag) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "model/plain.mp3");
  {
    TTags t;
    t.LoadFromFile(U(path));
    t.SetTag(u"TITLE", u"first");
    ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttID3v1), 0);
  }
  ASSERT_EQ(Id3Versions(path), "first|");
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  ASSERT_TRUE(t.ID3v1Tag->Loaded);
  t.SetTag(u"TITLE", u"second");
  EXPECT_EQ(t.SaveToFile(U(path), tags::model::ttAutomatic), 0);
  EXPECT_EQ(Id3Versions(path), "second|second");
}

TEST(VarnelSaveAutomatic, AnotherFileGoesByContentAndAnUnknownOneGetsAnApeTag) {
  TempDir dir;
  const std::string loaded = CopyFixture(dir, "model/plain.wav");
  const std::string other = CopyFixture(dir, "model/plain.wav", "other.wav");
  const std::string unknown = dir.File("noise.xyz");
  WriteFile(unknown, std::string(300, '\x11'));
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(loaded)), 0);
  t.SetTag(u"TITLE", u"Copied");
  // The loaded RIFF INFO is not what decides for another file: its content (WAV) gives ID3v2 and INFO.
  EXPECT_EQ(t.SaveToFile(U(other), tags::model::ttAutomatic), 0);
  EXPECT_EQ(Mutagen(other).substr(0, 7), "Copied;");
  EXPECT_EQ(FfprobeSummary(other).substr(0, 7), "Copied;");
  EXPECT_EQ(t.SaveToFile(U(unknown), tags::model::ttAutomatic), 0);
  tags::formats::TAPEv2Tag ape;
  ASSERT_EQ(ape.LoadFromFile(U(unknown)), 0);
  EXPECT_EQ(S(ape.ReadFrameByNameAsText(u"TITLE")), "Copied");
}

TEST(VarnelSaveAutomatic, AFailureEndsTheSaveWithTheFileAsItWas) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "model/plain.mp3");
  {
    TTags t;
    t.LoadFromFile(U(path));
    t.SetTag(u"TITLE", u"ape");
    ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttAPEv2), 0);
  }
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  ASSERT_TRUE(t.APEv2Tag->Loaded);
  // A value shown for binary items is never written as APEv2 text, so the APEv2 saver is left with
  // no item (its code 2, our 3). That failure is the answer, and no other format is written in the
  // loaded one's stead (the content would call for ID3v2): the file stays as it was.
  ASSERT_TRUE(t.Delete(u"TITLE"));
  t.SetTag(u"TITLE", u"BINARY 12");
  const Bytes before = ReadFile(path);
  EXPECT_EQ(t.SaveToFile(U(path), tags::model::ttAutomatic), 3);
  EXPECT_EQ(Id3Versions(path), "|");
  EXPECT_TRUE(ReadFile(path) == before);
}

TEST(VarnelSaveAutomatic, NoSaverGives0xFFFFAndTheDateIsSetBackEvenThen) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "model/plain.mp3");
  SetMTime(path, 1400000000, 5);
  const Bytes before = ReadFile(path);
  TTags t;
  t.PreserveFileDate = true;
  t.SetTag(u"TITLE", u"x");
  EXPECT_EQ(t.SaveToFile(U(path), tags::model::ttNone), 0xFFFF);
  EXPECT_EQ(t.SaveToFile(U(path), tags::model::ttWMA), 0xFFFF);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(MTime(path).tv_nsec, 5);
}

TEST(VarnelSaveWav, BroadcastFieldsSurviveASaveAndReload) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "model/bext.wav");
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  ASSERT_EQ(modeltest::Values(t, u"BEXT TimeReference"), "4294967297");
  t.SetTag(u"BEXT TimeReference", u"8589934593");
  t.SetTag(u"bext originator", u"someone else");
  t.SetTag(u"CART PostTimer2", u"SEC1 4000000000");
  t.SetTag(u"CART LevelReference", u"not a number");
  ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttWAV), 0);
  TTags back;
  ASSERT_EQ(back.LoadFromFile(U(path)), 0);
  EXPECT_EQ(modeltest::Values(back, u"BEXT TimeReference"), "8589934593");
  EXPECT_EQ(modeltest::Values(back, u"BEXT Originator"), "someone else");
  EXPECT_EQ(modeltest::Values(back, u"BEXT Description"), "Broadcast take");
  EXPECT_EQ(modeltest::Values(back, u"CART PostTimer2"), "SEC1 4000000000");
  EXPECT_EQ(modeltest::Values(back, u"CART LevelReference"), "0");
  std::string out;
  testsupport::Run("ffprobe -v error -show_entries format_tags=time_reference,encoded_by -of default=nw=1 " +
                       Quote(path),
                   &out);
  EXPECT_NE(out.find("time_reference=8589934593"), std::string::npos) << out;
  EXPECT_NE(out.find("encoded_by=someone else"), std::string::npos) << out;
  EXPECT_EQ(AudioMd5(path), AudioMd5(Fixture("model/bext.wav")));
}

}  // namespace

namespace {

TEST(VarnelSaveTrack, TheTotalComesFromEitherNameIntoId3v2AndMp4) {
  for (const char16_t* totalName : {u"TOTALTRACKS", u"TRACKTOTAL"}) {
    for (const char* fixture : {"plain.mp3", "plain.m4a"}) {
      TempDir dir;
      const std::string path = CopyFixture(dir, std::string("model/") + fixture);
      TTags t;
      ASSERT_EQ(t.LoadFromFile(U(path)), 0);
      t.SetTag(u"TITLE", u"t");
      t.SetTag(u"TRACKNUMBER", u"3");
      t.SetTag(totalName, u"12");
      ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttAutomatic), 0);
      const std::string m = Mutagen(path);
      EXPECT_NE(m.find(";3/12;"), std::string::npos) << fixture << " " << S(totalName) << ": " << m;
    }
  }
}

}  // namespace

// Field names the APEv2 format cannot hold (from TXXX descriptions or Vorbis names) are left out of
// the APE tag, which mutagen then reads whole; the other tags of the file still get them.
TEST(VarnelSaveApe, FieldsWithKeysApeForbidsAreSkippedThereAndKeptElsewhere) {
  TempDir dir;
  const std::string wv = CopyFixture(dir, "model/plain.wv");
  const std::string mp3 = CopyFixture(dir, "model/plain.mp3");
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(wv)), 0);
  t.SetTag(u"TITLE", u"Kept");
  for (const char16_t* bad : {u"X", u"TAG", u"\u00C6r\u00F8"}) t.SetTag(bad, u"dropped in APE");
  EXPECT_EQ(t.SaveToFile(U(wv), tags::model::ttAutomatic), 0);
  std::string out;
  ASSERT_EQ(RunPython("import sys\nfrom mutagen.apev2 import APEv2\nt = APEv2(sys.argv[1])\n"
                      "print(sorted((k, str(v)) for k, v in t.items()))",
                      wv, &out, true),
            0)
      << out;
  EXPECT_EQ(out, "[('TITLE', 'Kept')]\n");
  // The same fields into an MP3's ID3v2 tag: TXXX frames, as before.
  EXPECT_EQ(t.SaveToFile(U(mp3), tags::model::ttID3v2), 0);
  ASSERT_EQ(RunPython("import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
                      "print(sorted(f.desc for f in t.getall('TXXX')))",
                      mp3, &out, true),
            0)
      << out;
  EXPECT_EQ(out, "['TAG', 'X', '\u00C6r\u00F8']\n");
}

namespace {

// A WavPack file whose APEv2 footer carries the header's flags (0xA0000000) is saved as mutagen and
// TagLib save it: the new title is there, the other item kept, the audio unchanged, and the tag
// written back with a plain footer.
TEST(VarnelSave, WavPackTagWithTheHeadersFlagsInItsFooter) {
  using namespace testsupport;
  TempDir dir;
  const std::string path = CopyFixture(dir, "wavpack/footer_flags.wv");
  const std::string audio = AudioMd5(path);
  ASSERT_FALSE(audio.empty());
  tags::model::TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  ASSERT_EQ(S(t.GetTag(u"Title")), "Silence");
  t.SetTag(u"Title", u"Saved");
  EXPECT_EQ(t.SaveToFile(U(path), tags::model::ttAutomatic), 0);
  std::string out;
  EXPECT_EQ(RunPython("import sys\nfrom mutagen.wavpack import WavPack\nt = WavPack(sys.argv[1]).tags\n"
                      "print(t['Title'], t['Artist'])",
                      path, &out, true),
            0)
      << out;
  EXPECT_EQ(out, "Saved piman\n");
  EXPECT_EQ(AudioMd5(path), audio);
  const Bytes bytes = ReadFile(path);
  ASSERT_GE(bytes.size(), 32u);
  const uint8_t* flags = bytes.data() + bytes.size() - 12;
  EXPECT_EQ(uint32_t(flags[0] | flags[1] << 8 | flags[2] << 16 | uint32_t(flags[3]) << 24), 0x80000000u)
      << "the footer's flags";
}

}  // namespace
