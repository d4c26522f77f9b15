// Tag removal from files and memory streams, checked by mutagen with the decoded audio unchanged;
// and saving into a memory stream, checked on the bytes.
#include <gtest/gtest.h>

#include <string>

#include "tests/tags/model/ModelTestSupport.hpp"

namespace {

using tags::model::TTags;
using tags::model::TTagType;
using namespace tags::model;
using namespace testsupport;

// How many tag entries mutagen finds in the file (0 for none), as "kind:count".
const char* kMutagenCount = R"PY(
import sys, mutagen
f = mutagen.File(sys.argv[1])
t = f.tags
n = 0 if t is None else len(t.keys())
if type(f).__name__ == 'FLAC':
    n += len(f.pictures)
print('%s:%d' % (type(f).__name__, n))
)PY";

// Trailing newlines are stripped so that the result compares equal to a plain literal such as
// "MP3:3". A failing script is recorded as a test failure with its output, and the function still
// returns what it printed.
std::string MutagenCount(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunPython(kMutagenCount, path, &out), 0) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A copy of the fixture tagged by us with one format, as our saver writes it.
std::string Tagged(const TempDir& dir, const std::string& fixture, TTagType type) {
  const std::string path = CopyFixture(dir, "model/" + fixture);
  TTags t;
  // Loading first brings the fixture's own fields into the model, so the saved tag can hold more
  // than the three entries added below.
  EXPECT_EQ(t.LoadFromFile(U(path)), 0);
  t.SetTag(u"TITLE", u"to go");
  t.SetTag(u"ARTIST", u"someone");
  t.AddCoverArt(u"c", U(Fixture("model/cover.png")));
  EXPECT_EQ(t.SaveToFile(U(path), type), 0);
  return path;
}

struct RemoveCase {
  const char* Fixture;
  TTagType Type;
  const char* Before;  // mutagen's count after tagging
  // Only the part from the colon on is compared after the removal, so this default serves every
  // container type; rows where something survives override it.
  const char* After = ":0";
};

class VarnelRemoveFormats : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(VarnelRemoveFormats, FileAndStreamLoseTheTagAndKeepTheAudio) {
  const RemoveCase& c = GetParam();
  TempDir dir;
  // The reference is taken from the untouched fixture, not from the tagged copy, so audio damaged
  // while tagging would show up as well as damage done by the removal.
  const std::string md5 = AudioMd5(Fixture("model/" + std::string(c.Fixture)));
  const std::string path = Tagged(dir, c.Fixture, c.Type);
  ASSERT_EQ(MutagenCount(path), c.Before);
  // These bytes must be read before RemoveTagsFromFile changes the file below; the stream and the
  // file then start from the same tagged input.
  const Bytes tagged = ReadFile(path);

  // From a memory stream: the same result on the bytes.
  rtl::TMemoryStream stream;
  stream.WriteBuffer(tagged.data(), int64_t(tagged.size()));
  // A position that is neither the start nor the end: the removal has to work on the whole stream
  // wherever the caller left it.
  stream.SetPosition(5);
  EXPECT_EQ(RemoveTagsFromStream(stream, c.Type), 0);
  // substr(6) drops "plain." and leaves the extension, so "plain.mp3" becomes "stream.mp3". A
  // fixture name in the table therefore needs a six-character prefix.
  const std::string fromStream = dir.File("stream." + std::string(c.Fixture).substr(6));
  WriteFile(fromStream, Bytes(stream.Data(), stream.Data() + stream.Size()));

  EXPECT_EQ(RemoveTagsFromFile(U(path), c.Type), 0);
  for (const std::string& p : {path, fromStream}) {
    const std::string after = MutagenCount(p);
    EXPECT_EQ(after.substr(after.find(':')), c.After) << p;
    EXPECT_EQ(AudioMd5(p), md5) << p;
  }
}

// Before counts whatever mutagen sees, not only what Tagged sets. mutagen reads just ID3 from an
// MP3, so the APEv2 row counts 0 both before and after; that row rests on the return codes and the
// audio checksum.
const RemoveCase kRemoveCases[] = {
    {"plain.mp3", ttID3v2, "MP3:3"},   {"plain.flac", ttFlac, "FLAC:4"},  {"plain.m4a", ttMP4, "MP4:4"},
    {"plain.wv", ttAPEv2, "WavPack:3"}, {"plain.mp3", ttAPEv2, "MP3:0"},
    // The Ogg remover keeps the ENCODER comment.
    {"plain.ogg", ttOpusVorbis, "OggVorbis:4", ":1"}, {"plain.opus", ttOpusVorbis, "OggOpus:4", ":1"},
};
// The case as a part of its test's name.
static std::string RemoveCaseName(const ::testing::TestParamInfo<RemoveCase>& info) {
  // Indexed directly by the enum's value, so the names must stay in the enum's numeric order and
  // cover each type used in kRemoveCases. The type is part of the name because plain.mp3 occurs
  // twice and gtest needs unique test names.
  const char* types[] = {"None", "Automatic", "APEv2", "Flac",  "ID3v1", "ID3v2",
                         "MP4",  "OpusVorbis", "WAV",   "WMA",   "MP4Xtra"};
  return TestName(info.param.Fixture) + "_" + types[info.param.Type];
}

INSTANTIATE_TEST_SUITE_P(Formats, VarnelRemoveFormats, ::testing::ValuesIn(kRemoveCases), RemoveCaseName);

TEST(VarnelRemove, AutomaticRemovesEveryFormatAndAnswers0EvenWithoutTags) {
  TempDir dir;
  const std::string path = Tagged(dir, "plain.mp3", ttID3v2);
  {
    // A second model loads the ID3v2 tag and saves the same fields in two more formats, so the
    // file carries three tags at once for ttAutomatic to remove.
    TTags t;
    t.LoadFromFile(U(path));
    ASSERT_EQ(t.SaveToFile(U(path), ttAPEv2), 0);
    ASSERT_EQ(t.SaveToFile(U(path), ttID3v1), 0);
  }
  const Bytes tagged = ReadFile(path);
  rtl::TMemoryStream stream;
  stream.WriteBuffer(tagged.data(), int64_t(tagged.size()));
  EXPECT_EQ(RemoveTagsFromStream(stream, ttAutomatic), 0);
  // WriteBuffer left the position at the end, so 0 here shows that the removal rewinds the stream.
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(RemoveTagsFromFile(U(path), ttAutomatic), 0);
  EXPECT_EQ(ReadFile(path), Bytes(stream.Data(), stream.Data() + stream.Size()));
  TTags back;
  back.LoadFromFile(U(path));
  EXPECT_FALSE(back.Loaded);
  // The second removal finds nothing left and still answers 0, whereas naming ttID3v2 for a file
  // without that tag answers 3 (next test).
  EXPECT_EQ(RemoveTagsFromFile(U(path), ttAutomatic), 0);
  EXPECT_EQ(AudioMd5(path), AudioMd5(Fixture("model/plain.mp3")));
}

TEST(VarnelRemove, CodesForMissingFilesEmptyStreamsAndTypesWithoutRemover) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "model/plain.mp3");
  // Serves twice: as the content of the streams below, and as the proof at the end that none of
  // the refused calls changed the file.
  const Bytes before = ReadFile(path);
  EXPECT_EQ(RemoveTagsFromFile(dir.FileU("missing.mp3"), ttID3v2), 2);
  rtl::TMemoryStream empty;
  EXPECT_EQ(RemoveTagsFromStream(empty, ttAutomatic), 2);
  EXPECT_EQ(RemoveTagsFromFile(U(path), ttID3v1), 0xFFFF);  // no ID3v1 tag: not converted
  EXPECT_EQ(RemoveTagsFromFile(U(path), ttID3v2), 3);       // no ID3v2 tag
  // 77 lies far beyond the values named in RemoveCaseName and stands for a type the dispatch does
  // not know.
  for (TTagType t : {ttNone, ttWMA, ttMP4Xtra, TTagType(77)}) {
    EXPECT_EQ(RemoveTagsFromFile(U(path), t), 0xFFFF);
    rtl::TMemoryStream s;
    s.WriteBuffer(before.data(), int64_t(before.size()));
    EXPECT_EQ(RemoveTagsFromStream(s, t), 0xFFFF);
  }
  EXPECT_EQ(ReadFile(path), before);
}

struct StreamCase {
  const char* Fixture;
  const char* Mutagen;  // title;track as mutagen reads the saved bytes
};

class VarnelSaveStream : public ::testing::TestWithParam<StreamCase> {};

const char* kMutagenTitle = R"PY(
import sys, mutagen
f = mutagen.File(sys.argv[1])
t = f.tags
k = type(f).__name__
if k in ('MP3', 'WAVE'):
    print('%s;%s' % (t['TIT2'].text[0], t['TRCK'].text[0]))
elif k == 'MP4':
    print('%s;%d/%d' % (t['\xa9nam'][0], t['trkn'][0][0], t['trkn'][0][1]))
elif k == 'WavPack':
    print('%s;%s' % (t['Title'], t['TRACKNUMBER']))
else:
    print('%s;%s' % (t['TITLE'][0], t['TRACKNUMBER'][0]))
)PY";

TEST_P(VarnelSaveStream, AutomaticSaveIntoMemoryMatchesTheContent) {
  const StreamCase& c = GetParam();
  TempDir dir;
  const std::string source = Fixture("model/" + std::string(c.Fixture));
  const Bytes bytes = ReadFile(source);
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(source)), 0);
  t.SetTag(u"TITLE", u"In memory");
  t.SetTag(u"TRACKNUMBER", u"4");
  t.SetTag(u"TOTALTRACKS", u"9");
  // The stream must already hold the audio file, because the save puts the tag into the bytes it
  // finds there; the model itself was loaded from the file on disk.
  rtl::TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  ASSERT_EQ(t.SaveToStream(stream, true, ttAutomatic), 0);
  const std::string out = dir.File("out." + std::string(c.Fixture).substr(6));
  WriteFile(out, Bytes(stream.Data(), stream.Data() + stream.Size()));
  std::string got;
  EXPECT_EQ(RunPython(kMutagenTitle, out, &got), 0) << got;
  // RunPython's output is compared unstripped, so the newline from print is part of the expected
  // text.
  EXPECT_EQ(got, std::string(c.Mutagen) + "\n");
  EXPECT_EQ(AudioMd5(out), AudioMd5(source));
}

// ID3v2 and MP4 hold number and total together, hence "4/9". For the other formats the script
// prints TRACKNUMBER alone, hence "4". The WAV row reads ID3 frames, so it passes only if the
// automatic save writes an ID3v2 tag there.
const StreamCase kStreamCases[] = {
    {"plain.mp3", "In memory;4/9"}, {"plain.flac", "In memory;4"}, {"plain.m4a", "In memory;4/9"},
    {"plain.wv", "In memory;4"},    {"plain.wav", "In memory;4/9"}, {"plain.ogg", "In memory;4"},
    {"plain.opus", "In memory;4"},
};
// The fixture alone makes a unique name as long as each one appears once in kStreamCases; a
// repeated fixture would need a suffix, as in RemoveCaseName.
INSTANTIATE_TEST_SUITE_P(Formats, VarnelSaveStream, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return TestName(info.param.Fixture); });

TEST(VarnelSaveStream, TypesWithoutSaverWriteNothing) {
  const Bytes bytes = ReadFile(Fixture("model/plain.mp3"));
  // WMA answers 10 for streams (VarnelWmaTest).
  for (TTagType type : {ttNone, ttMP4Xtra, TTagType(42)}) {
    rtl::TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    TTags t;
    // The model has a field to write, so the refusal comes from the type and not from an empty
    // model.
    t.SetTag(u"TITLE", u"x");
    EXPECT_EQ(t.SaveToStream(stream, true, type), 0xFFFF);
    EXPECT_EQ(Bytes(stream.Data(), stream.Data() + stream.Size()), bytes) << type;
  }
}

}  // namespace

namespace {

TEST(VarnelSaveStream, TheoraIsNotSavedToAStreamButIsToAFile) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "model/plain.ogv");
  const Bytes bytes = ReadFile(path);
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  t.SetTag(u"TITLE", u"Theora");
  rtl::TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // The same model and the same automatic choice are used for both targets, so the differing
  // answers come from the target alone. The refused stream keeps its bytes, and the file save that
  // follows must still find the new title in the model.
  EXPECT_EQ(t.SaveToStream(stream, true, ttAutomatic), 0xFFFF);
  EXPECT_EQ(Bytes(stream.Data(), stream.Data() + stream.Size()), bytes);
  EXPECT_EQ(t.SaveToFile(U(path), ttAutomatic), 0);
  TTags back;
  ASSERT_EQ(back.LoadFromFile(U(path)), 0);
  EXPECT_EQ(modeltest::Values(back, u"TITLE"), "Theora");
}

}  // namespace
