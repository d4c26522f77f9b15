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
    // APEv2 keeps the two ARTIST items; mutagen's dictionary shows the last one.
    {"plain.wv", "Title \xc3\xa9", tags::model::ttAPEv2, "Title \xc3\xa9;b;3/12;1", "Title \xc3\xa9;b;"},
    {"plain.ogg", "Title \xc3\xa9", tags::model::ttOpusVorbis, "Title \xc3\xa9;a|b;3/12;1", "Title \xc3\xa9;a;b;3"},
    {"plain.opus", "Title \xc3\xa9", tags::model::ttAutomatic, "Title \xc3\xa9;a|b;3/12;1", "Title \xc3\xa9;a;b;3"},
    // The loaded RIFF INFO alone (one item with the joined values); mutagen reads no INFO.
    {"plain.wav", "Title W", tags::model::ttAutomatic, ";;;0", "Title W;a, b;3", 0},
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
