// ID3v1 and Lyrics3 files made by other taggers, and what we write checked by other readers.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tags/id3/Id3v1Tags.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tags/id3/Id3v1TestBlocks.hpp"

using namespace tags::id3;
using namespace testsupport;
using id3v1test::Bytes;

namespace {

using Fields = std::map<std::string, std::string>;

// "key: value" lines into a map.
Fields ParseLines(const std::string& text, const std::string& separator) {
  // Splits each line at the first separator, so a value may contain it again: "TIT2: a: b" gives
  // key TIT2 and value "a: b". Lines without a separator are dropped, and a repeated key keeps its
  // last value.
  Fields out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.find(separator);
    if (at != std::string::npos) out[line.substr(0, at)] = line.substr(at + separator.size());
  }
  return out;
}

// The ID3v1 tag at the end of a file as mutagen reads it.
Fields MutagenId3v1(const std::string& path) {
  // Hands mutagen the last 128 bytes and prints one line per frame. A file under 128 bytes or
  // without a tag prints nothing, which becomes an empty map. mutagen keeps the ID3v1 genre as a
  // number in TCON, so the name is taken from genres.
  const std::string script =
      "import sys\n"
      "from mutagen.id3._id3v1 import ParseID3v1\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "frames = ParseID3v1(data[-128:]) if len(data) >= 128 else None\n"
      "for k, v in sorted((frames or {}).items()):\n"
      "    text = v.genres[0] if k == 'TCON' and v.genres else str(v)\n"
      "    sys.stdout.write(k + ': ' + text + '\\n')\n";
  std::string out;
  // EXPECT rather than ASSERT, because a gtest ASSERT can return only from a void function. After
  // a failed run the output is still parsed.
  EXPECT_EQ(Run(std::string(SystemPython()) + " -c " + Quote(script) + " " + Quote(path), &out), 0);
  return ParseLines(out, ": ");
}

// ID3v1 and Lyrics3 fields as exiftool reads them (group:name).
Fields Exiftool(const std::string& path) {
  std::string out;
  // -G1 puts the group in brackets before each name, which the loop below relies on.
  EXPECT_EQ(Run("exiftool -charset UTF8 -G1 -S -ID3v1:all -Lyrics3:all " + Quote(path), &out), 0);
  Fields f;
  for (auto& [key, value] : ParseLines(out, ": ")) {
    // "[ID3v1] Title" -> "ID3v1:Title"
    const auto close = key.find(']');
    if (close == std::string::npos) continue;
    std::string name = key.substr(close + 1);
    name.erase(0, name.find_first_not_of(' '));
    f[key.substr(1, close - 1) + ":" + name] = value;
  }
  return f;
}

// ---------------------------------------------------------------------------------------------

struct FixtureCase {
  const char* file;
  // An empty trackString means the tag has no track number, as in the row with revision1 false.
  std::u16string title, artist, album, year, comment, trackString, genre;
  bool revision1;
};

class Id3v1Fixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(Id3v1Fixtures, ReadsWhatTheToolWrote) {
  const FixtureCase& c = GetParam();
  TID3v1Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture(std::string("id3v1/") + c.file))), 0);
  EXPECT_EQ(S(tag.Title), S(c.title));
  EXPECT_EQ(S(tag.Artist), S(c.artist));
  EXPECT_EQ(S(tag.Album), S(c.album));
  EXPECT_EQ(S(tag.Year), S(c.year));
  EXPECT_EQ(S(tag.Comment), S(c.comment));
  EXPECT_EQ(S(tag.TrackString), S(c.trackString));
  EXPECT_EQ(S(tag.Genre), S(c.genre));
  EXPECT_EQ(tag.Revision1, c.revision1);
}

// In the v10 row the comment fills all 30 bytes and leaves no room for the zero byte and track
// number of ID3v1.1, so revision1 is false. The title of lyrics3.mp3 has 40 characters, more than
// the 30-byte ID3v1 field holds, so it must come from the Lyrics3 block.
INSTANTIATE_TEST_SUITE_P(
    Tools, Id3v1Fixtures,
    testing::Values(
        FixtureCase{"id3v2tool.mp3", u"Title by id3v2", u"Artist by id3v2", u"Album by id3v2", u"1999",
                    u"Short comment", u"5", u"Rock", true},
        FixtureCase{"id3v2tool_v10.mp3", u"Thirty Char Title Exactly 30ch", u"Art", u"", u"2005",
                    u"A comment of thirty chars 1234", u"", u"", false},
        FixtureCase{"eyed3.mp3", u"Eyed3 Titel", u"K\u00fcnstler", u"Album", u"2005", u"Kommentar", u"12",
                    u"Psychedelic", true},
        // ffmpeg stores UTF-8 bytes; read as Windows-1252 they give the usual mojibake (0x9C is oe,
        // 0x84 a low double quote).
        FixtureCase{"ffmpeg_utf8.mp3", u"Caf\u00c3\u00a9 \u00c3\u0153n\u00c3\u00afcode", u"\u00c3\u201ertist",
                    u"Album", u"2021", u"ffmpeg comment", u"7", u"Rock", true},
        FixtureCase{"lyrics3.mp3", u"A title much longer than thirty chars!!!", u"Lyrics Artist", u"", u"",
                    u"", u"3", u"Jazz", true}),
    [](const auto& info) {
      // gtest allows only letters, digits and underscores in these names, so the extension is cut
      // off: eyed3.mp3 becomes eyed3.
      std::string n = info.param.file;
      return n.substr(0, n.find('.'));
    });

TEST(Id3v1Fixtures, Lyrics3FromTheFixture) {
  TID3v1Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("id3v1/lyrics3.mp3"))), 0);
  EXPECT_EQ(tag.Lyrics(), u"hello world");
  EXPECT_TRUE(tag.LyricsHasTimeStamp);
  EXPECT_FALSE(tag.InhibitTracksForRandomSelection);
  // Counts the Lyrics3 block without the tag behind it: 520 - 104 - 128 leaves 288 bytes of audio.
  EXPECT_EQ(tag.LyricsSize(), 104u);
  EXPECT_EQ(tag.FileSize(), 520);
}

TEST(Id3v1Fixtures, ByteDecodingOfUtf8Text) {
  TID3v1Tag tag;
  // With this off, a byte becomes the code point of the same number: 0x84 gives U+0084, where the
  // fixture table expects U+201E.
  tag.ReturnANSIText = false;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("id3v1/ffmpeg_utf8.mp3"))), 0);
  EXPECT_EQ(tag.Artist, u"\u00c3\u0084rtist");
}

TEST(Id3v1Fixtures, PlainMp3HasNoTag) {
  TID3v1Tag tag;
  EXPECT_EQ(tag.LoadFromFile(U(Fixture("id3v1/plain.mp3"))), 0xFFFF);
  EXPECT_FALSE(tag.Loaded);
}

// ---------------------------------------------------------------------------------------------
// What we write, read back by mutagen and exiftool.

TEST(Id3v1Peers, MutagenReadsWhatWeWrite) {
  TempDir dir;
  // The fixtures cover both ways of saving: plain.mp3 gets a tag appended, the other two have
  // theirs replaced.
  for (const char* fixture : {"plain.mp3", "id3v2tool.mp3", "ffmpeg_utf8.mp3"}) {
    const std::string path = CopyFixture(dir, std::string("id3v1/") + fixture);
    const Bytes before = ReadFile(path);
    const bool hadTag = before.size() >= 128 && std::string(before.end() - 128, before.end() - 125) == "TAG";
    TID3v1Tag tag;
    tag.Title = u"Tr\u00e8s bien";
    tag.Artist = u"M\u00fcller";
    tag.Album = u"An album";
    tag.Year = u"2024";
    tag.Comment = u"Said by us";
    tag.Track = 9;
    tag.Genre = u"Trip-Hop";
    ASSERT_EQ(tag.SaveToFile(U(path), false), 0) << fixture;

    const Bytes after = ReadFile(path);
    const size_t audio = before.size() - (hadTag ? 128 : 0);
    ASSERT_EQ(after.size(), audio + 128) << fixture;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + audio, after.begin())) << fixture;

    const Fields m = MutagenId3v1(path);
    // at() throws for a missing frame, so an absent field fails the test instead of comparing as
    // empty text.
    EXPECT_EQ(m.at("TIT2"), "Tr\u00e8s bien");
    EXPECT_EQ(m.at("TPE1"), "M\u00fcller");
    EXPECT_EQ(m.at("TALB"), "An album");
    EXPECT_EQ(m.at("TDRC"), "2024");
    EXPECT_EQ(m.at("COMM"), "Said by us");
    EXPECT_EQ(m.at("TRCK"), "9");
    EXPECT_EQ(m.at("TCON"), "Trip-Hop");
  }
}

TEST(Id3v1Peers, ExiftoolReadsOurLyrics3Block) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "id3v1/lyrics3.mp3");
  // Serves as the expected audio, since lyrics3.mp3 stripped of its tags equals plain.mp3 byte for
  // byte.
  const Bytes audio = ReadFile(Fixture("id3v1/plain.mp3"));
  TID3v1Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  tag.Title = u"A new title that is longer than thirty";
  tag.Album = u"Album \u00e9t\u00e9";
  tag.SetLyrics(u"Caf\u00e9 lyrics");
  tag.InhibitTracksForRandomSelection = true;
  // A hand-added EAL does not win over Album: exiftool must report the album's text, not "x". AUT
  // comes back as given.
  tag.AddLyricsFrame(u"EAL")->Data = u"x";
  tag.AddLyricsFrame(u"AUT")->Data = u"Some Author";
  ASSERT_EQ(tag.SaveToFile(U(path), true), 0);

  const Bytes after = ReadFile(path);
  ASSERT_GT(after.size(), audio.size());
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), after.begin()));

  const Fields e = Exiftool(path);
  // Three flags: lyrics present, time stamps, and tracks inhibited for random selection. The
  // second was loaded from the fixture, the third set above.
  EXPECT_EQ(e.at("Lyrics3:Indications"), "111");
  EXPECT_EQ(e.at("Lyrics3:Lyrics"), "Caf\u00e9 lyrics");
  EXPECT_EQ(e.at("Lyrics3:ExtendedTrackTitle"), "A new title that is longer than thirty");
  EXPECT_EQ(e.at("Lyrics3:ExtendedAlbumName"), "Album \u00e9t\u00e9");
  EXPECT_EQ(e.at("Lyrics3:Author"), "Some Author");
  // The 38-character title is cut to 30 for the ID3v1 field and stays whole in the Lyrics3 block.
  EXPECT_EQ(e.at("ID3v1:Title"), "A new title that is longer tha");
  // Artist, track and genre were not set here, so they keep the values loaded from the fixture.
  EXPECT_EQ(e.at("ID3v1:Artist"), "Lyrics Artist");
  EXPECT_EQ(e.at("ID3v1:Track"), "3");
  EXPECT_EQ(e.at("ID3v1:Genre"), "Jazz");

  TID3v1Tag back;
  ASSERT_EQ(back.LoadFromFile(U(path)), 0);
  EXPECT_EQ(back.Title, tag.Title);
  EXPECT_EQ(back.Lyrics(), u"Caf\u00e9 lyrics");
  EXPECT_EQ(back.LyricsSize() + 128 + audio.size(), after.size());
}

TEST(Id3v1Peers, RemovalLeavesTheAudioForOtherReaders) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "id3v1/lyrics3.mp3");
  ASSERT_EQ(RemoveID3v1TagFromFile(U(path)), 0);
  // Both the ID3v1 tag and the Lyrics3 block must go; a block left behind would make the file
  // longer than plain.mp3.
  EXPECT_EQ(ReadFile(path), ReadFile(Fixture("id3v1/plain.mp3")));
  EXPECT_TRUE(Exiftool(path).empty());
  EXPECT_TRUE(MutagenId3v1(path).empty());
}

}  // namespace
