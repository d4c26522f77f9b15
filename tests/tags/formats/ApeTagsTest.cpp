/*
 * Exercises reading, writing and removing APE tags through TAPEv2Tag and the RemoveAPEv2From...
 * functions, on files and on memory streams. Inputs are either prepared fixtures or byte strings
 * put together from Audio, Item, ApeBlock and ID3v1, so a test knows where the audio ends and what
 * must stay behind the tag. Results are compared byte for byte around the tag, read again with a
 * second TAPEv2Tag, and in many tests also read by mutagen or an audio decoder as an independent
 * opinion. Functions report numeric codes, where 0 is success, and the tests fix which code goes
 * with which failure. The fault-injection tests share static hooks with the code under test, so a
 * hook has to be cleared before the test goes on.
 */
#include "tags/formats/ApeTags.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>

#include "platform/rtl/OverlayStream.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tags/id3/StreamHelpers.hpp"
#include "tests/support/TestSupport.hpp"

using namespace testsupport;
using namespace tags::formats;

namespace {

constexpr size_t AUDIO = 600;  // the fixtures' audio bytes in front of the tag

// The bytes run 3, 10, 17 and so on; as 7 is odd, the pattern repeats only after 256 bytes, so
// audio that was shifted or cut by a few bytes no longer compares equal. Tests also compare
// fixture files with it, so those files must begin with this same pattern.
Bytes Audio() {
  Bytes a(AUDIO);
  for (size_t i = 0; i < AUDIO; ++i) a[i] = uint8_t((i * 7 + 3) & 0xFF);
  return a;
}

// Only the marker and the title are filled in, the rest stays zero. The title is copied without a
// length check and must fit the 30-byte title field of an ID3v1 tag.
Bytes ID3v1(const std::string& title) {
  Bytes t(128, 0);
  std::memcpy(t.data(), "TAG", 3);
  std::memcpy(t.data() + 3, title.data(), title.size());
  return t;
}

// Builds an item as it lies in the file: value size, flags, key, a zero byte, value. The size
// field counts the value alone, so Item("Title", "T") stores 1 but takes 8 + 5 + 1 + 1 = 15 bytes.
Bytes Item(const std::string& key, const std::string& value, uint32_t flags = 0) {
  Bytes b(8);
  tags::id3::PutLE32(b.data(), uint32_t(value.size()));
  tags::id3::PutLE32(b.data() + 4, flags);
  b.insert(b.end(), key.begin(), key.end());
  b.push_back(0);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// Makes the 32-byte block that serves as header or footer, depending on the flags and on where the
// caller puts it. The size is written as given, so damaged tags can be made too; a correct one
// counts the items plus the footer and leaves the header out.
Bytes ApeBlock(uint32_t version, uint32_t size, uint32_t count, uint32_t flags) {
  Bytes b(32, 0);
  std::memcpy(b.data(), "APETAGEX", 8);
  tags::id3::PutLE32(b.data() + 8, version);
  tags::id3::PutLE32(b.data() + 12, size);
  tags::id3::PutLE32(b.data() + 16, count);
  tags::id3::PutLE32(b.data() + 20, flags);
  return b;
}

using testsupport::Cat;

// Replaces whatever the stream held and rewinds it, so one stream can be used again for the next
// step of a test.
void Fill(rtl::TMemoryStream& s, const Bytes& b) {
  s.Clear();
  s.WriteBuffer(b.data(), int64_t(b.size()));
  s.SetPosition(0);
}

// The size is compared first, because std::equal would otherwise read past the end of a short b.
bool StartsWith(const Bytes& b, const Bytes& prefix) {
  return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}
// The size check keeps the iterator from moving in front of b.begin(). An empty suffix matches
// anything, so a layout without a trailer passes here trivially and relies on the size check
// beside it.
bool EndsWith(const Bytes& b, const Bytes& suffix) {
  return b.size() >= suffix.size() && std::equal(suffix.begin(), suffix.end(), b.end() - long(suffix.size()));
}

// mutagen's reading of the APE tag: one line "key|kind|value" per item (binary: byte count).
std::map<std::string, std::string> MutagenItems(const std::string& path) {
  // Line breaks inside a text value are printed as '/', so that an item stays on one output line
  // and the parser below can split at '\n'. A list stored as "producer", "Someone" therefore comes
  // back as "producer/Someone/".
  const std::string script =
      "import sys\n"
      "from mutagen.apev2 import APEv2, BINARY\n"
      "t = APEv2(sys.argv[1])\n"
      "for k, v in t.items():\n"
      "    if v.kind == BINARY: print('%s|bin|%d' % (k, len(v.value)))\n"
      "    else: print('%s|%d|%s' % (k, v.kind, str(v).replace('\\r\\n', '/')))\n";
  std::string out;
  // A script failure is a non-fatal expectation: the output is shown and parsing goes on, so the
  // caller then fails on its missing items as well.
  const int rc = testsupport::RunPython(script, path, &out, true);
  EXPECT_EQ(rc, 0) << out;
  std::map<std::string, std::string> items;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t nl = out.find('\n', pos);
    // When the last line has no '\n', nl is npos and the count becomes huge; substr cuts it to
    // what is left, and pos then moves to the end of the output.
    const std::string line = out.substr(pos, nl - pos);
    const size_t bar = line.find('|');
    // Splits at the first '|' only, so the value keeps its "kind|" prefix and may hold further
    // bars. Lines without a bar are skipped, and a repeated key keeps its last value.
    if (bar != std::string::npos) items[line.substr(0, bar)] = line.substr(bar + 1);
    pos = nl == std::string::npos ? out.size() : nl + 1;
  }
  return items;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading

struct TLayout {
  const char* File;
  size_t Trailer;  // bytes behind the tag that must stay (ID3v1, Lyrics3 v2)
};

class ApeFixtureTest : public ::testing::TestWithParam<TLayout> {};

// The layouts differ only in what follows the tag; the same six items must be found whether the
// footer ends the file or lies in front of a trailer.
TEST_P(ApeFixtureTest, LoadsMutagenTagWherever) {
  TAPEv2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture(std::string("ape/") + GetParam().File))), 0);
  EXPECT_TRUE(tag.Loaded);
  EXPECT_EQ(tag.Version, 2000u);
  EXPECT_EQ(tag.Count(), 6);
  // Reading by name ignores letter case, which is why "title" finds the item here, while
  // FrameExists below needs the exact spelling.
  EXPECT_EQ(S(tag.ReadFrameByNameAsText(u"title")), "Hello APE");
  EXPECT_EQ(S(tag.ReadFrameByNameAsText(u"Album Artist")), "Various \u00e9l\u00e8ves");
  rtl::TStringList list;
  ASSERT_TRUE(tag.ReadFrameByNameAsList(u"TIPL", list));
  EXPECT_EQ(S(list.Text()), "producer=Someone\r\nmixer=Else\r\n");
  EXPECT_EQ(tag.CoverArtCount(), 2);
  // Size is what the tag in the file declares; the calculated value counts items plus footer
  // without the header, so the two agree when the items were read completely.
  EXPECT_EQ(tag.Size, uint32_t(tag.CalculateTagSize()));

  const int front = tag.FrameExists(u"Cover Art (Front)");
  ASSERT_GE(front, 0);
  rtl::TMemoryStream pic;
  TAPEv2PictureFormat format;
  rtl::String description;
  ASSERT_TRUE(tag.GetCoverArtFromFrame(front, pic, format, description));
  EXPECT_EQ(format, TAPEv2PictureFormat::pfJPEG);
  EXPECT_EQ(S(description), "front cover");
  // A picture item's value is the description, a zero byte, then the picture. "front cover" takes
  // 11 bytes and its zero one more, which gives the 12.
  EXPECT_EQ(pic.Size(), tag.Frames[size_t(front)]->DataSize() - 12);
  EXPECT_EQ(pic.Position(), 0);

  // The back cover has an empty description: its picture starts at the second value byte.
  const int back = tag.FrameExists(u"Cover Art (Back)");
  const void* desc = nullptr;
  const void* data = nullptr;
  int64_t size = 0;
  ASSERT_TRUE(tag.GetCoverArtInfoPointer(back, format, desc, data, size));
  EXPECT_EQ(format, TAPEv2PictureFormat::pfPNG);
  // The pointer leads into the frame's own data, not to a copy, so it is usable only as long as
  // that frame and its value stay unchanged.
  EXPECT_EQ(static_cast<const uint8_t*>(data), tag.Frames[size_t(back)]->Data() + 1);
  EXPECT_EQ(size, tag.Frames[size_t(back)]->DataSize() - 1);
  // A binary item read as text gives a placeholder that begins with "BINARY " instead of its raw
  // bytes.
  EXPECT_EQ(S(tag.Frames[size_t(back)]->GetAsText()).substr(0, 7), "BINARY ");
}

// Saving one more item replaces the tag (never a second one), keeps the audio in front and the
// trailer behind byte for byte, and mutagen reads everything back.
TEST_P(ApeFixtureTest, SaveReplacesTagAndKeepsAudioAndTrailer) {
  TempDir dir;
  const std::string path = CopyFixture(dir, std::string("ape/") + GetParam().File);
  const Bytes before = ReadFile(path);
  // The cast to a signed type matters, since an unsigned size_t should not be mixed into iterator
  // arithmetic that steps backwards.
  const Bytes trailer(before.end() - long(GetParam().Trailer), before.end());

  TAPEv2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  tag.AddTextFrame(u"Comment", u"one more");
  // The setter ignores case, so this changes the existing "Title" item. Together with the added
  // comment the count goes from 6 to 7, not to 8.
  tag.SetTextFrameText(u"TITLE", u"Changed \u00fc");
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);

  const Bytes after = ReadFile(path);
  EXPECT_TRUE(StartsWith(after, Audio()));
  EXPECT_TRUE(EndsWith(after, trailer));
  // The calculated size leaves out the 32-byte header, so it is added by hand. A second tag, or
  // remains of the old one, would make the file longer than this sum.
  EXPECT_EQ(after.size(), AUDIO + 32 + size_t(tag.CalculateTagSize()) + trailer.size());

  auto items = MutagenItems(path);
  // The count is checked before the lookups below because operator[] inserts an empty entry for a
  // key that is missing.
  EXPECT_EQ(items.size(), 7u);
  EXPECT_EQ(items["COMMENT"], "0|one more");
  EXPECT_EQ(items["TITLE"], "0|Changed \u00fc");  // mutagen matches keys case-insensitively
  EXPECT_EQ(items["TIPL"], "0|producer/Someone/mixer/Else/");
  EXPECT_EQ(items["COVER ART (FRONT)"].substr(0, 4), "bin|");

  TAPEv2Tag again;
  ASSERT_EQ(again.LoadFromFile(U(path)), 0);
  EXPECT_EQ(again.Count(), 7);
  EXPECT_EQ(again.CoverArtCount(), 2);
  // FrameExists compares case exactly, so finding the upper-case spelling proves what was written,
  // and index 2 shows that the item kept its place in the order.
  EXPECT_EQ(again.FrameExists(u"ALBUM ARTIST"), 2);  // keys were upper-cased on writing
}

TEST_P(ApeFixtureTest, RemoveCutsTagOnlyFileAndStream) {
  TempDir dir;
  const std::string path = CopyFixture(dir, std::string("ape/") + GetParam().File);
  const Bytes before = ReadFile(path);
  // What must remain is the audio directly followed by the trailer, with the tag's header, items
  // and footer gone.
  const Bytes expected = Cat({Audio(), Bytes(before.end() - long(GetParam().Trailer), before.end())});

  rtl::TMemoryStream mem;
  Fill(mem, before);
  EXPECT_EQ(RemoveAPEv2FromStream(mem), 0);
  EXPECT_EQ(mem.ToBytes(), expected);
  EXPECT_EQ(mem.Position(), 0);

  EXPECT_EQ(RemoveAPEv2FromFile(U(path)), 0);
  EXPECT_EQ(ReadFile(path), expected);
  // The second removal finds no tag and says so with 1, which also shows that the first one left
  // nothing that still looks like a tag.
  EXPECT_EQ(RemoveAPEv2FromFile(U(path)), 1);
  // The directory holds the file alone, so the removal left no temporary file beside it.
  EXPECT_EQ(dir.List(), std::vector<std::string>{GetParam().File});
}

// The trailer of the last layout is a 49-byte Lyrics3 block plus the 128-byte ID3v1 tag, 177 bytes
// that must survive as one piece.
INSTANTIATE_TEST_SUITE_P(Layouts, ApeFixtureTest,
                         ::testing::Values(TLayout{"cover.ape", 0}, TLayout{"id3v1.ape", 128},
                                           TLayout{"lyrics3.ape", 128 + 49}),
                         [](const auto& info) {
                           // Googletest allows only letters, digits and underscores in a parameter
                           // name, so the extension and its dot are cut off: "cover.ape" becomes
                           // "cover".
                           const std::string f = info.param.File;
                           return f.substr(0, f.find('.'));
                         });

// The old tag holds single-byte text. Loading converts it to UTF-8 in the frame's stream, so the
// save can write that stream as an APEv2 value without a second conversion.
TEST(ApeTags, ApeV1IsReadFromAnsiAndReplacedByApeV2InPlace) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "ape/apev1.ape");
  TAPEv2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  EXPECT_EQ(tag.Version, 1000u);
  EXPECT_EQ(S(tag.ReadFrameByNameAsText(u"Title")), "Caf\u00e9 cr\u00e8me");
  // Stored again as UTF-8.
  EXPECT_EQ(S(rtl::Utf8Decode(tag.Frames[0]->Stream.ToBytes())), "Caf\u00e9 cr\u00e8me");

  const Bytes before = ReadFile(path);
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  const Bytes after = ReadFile(path);
  EXPECT_TRUE(StartsWith(after, Audio()));
  EXPECT_EQ(std::memcmp(after.data() + AUDIO, "APETAGEX", 8), 0);  // the header where the items began
  // The 128 bytes behind the old tag must still be the last ones, although the new tag differs in
  // size from the old.
  EXPECT_TRUE(EndsWith(after, Bytes(before.end() - 128, before.end())));
  auto items = MutagenItems(path);
  EXPECT_EQ(items["TITLE"], "0|Caf\u00e9 cr\u00e8me");
  EXPECT_EQ(items["ARTIST"], "0|Ardune");
}

// An external-locator item is kept between the two text items and written back with its type;
// an item with an unknown flag bit is read all the same.
TEST(ApeTags, LocatorKeptAndUnknownItemFlagsTolerated) {
  TAPEv2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("ape/locator.ape"))), 0);
  ASSERT_EQ(tag.Count(), 3);
  EXPECT_EQ(S(tag.Frames[0]->Name), "Title");
  EXPECT_EQ(S(tag.Frames[1]->Name), "Link");
  EXPECT_EQ(tag.Frames[1]->Format, TAPEv2FrameFormat::ffLocator);
  EXPECT_EQ(S(tag.Frames[1]->GetAsText()), "http://example.invalid/");
  EXPECT_FALSE(tag.Frames[1]->IsCoverArt());
  // ReadFrameByNameAsText looks at text items only and gives an empty string for a locator,
  // whereas GetAsText on the frame itself returns the address.
  EXPECT_EQ(S(tag.ReadFrameByNameAsText(u"Link")), "") << "not a text item";
  EXPECT_EQ(S(tag.Frames[2]->Name), "Artist");
  TAPEv2Tag copy;
  ASSERT_TRUE(copy.Assign(tag));
  rtl::TMemoryStream s;
  Fill(s, Audio());
  ASSERT_EQ(copy.SaveToStream(s), 0);
  const Bytes saved(s.Data(), s.Data() + s.Size());
  // The items are searched as one unbroken run, which checks order, value sizes and flags
  // together. The locator keeps its type as flags value 4, and the two text items go out with
  // flags 0.
  const Bytes items = Cat({Item("TITLE", "T"), Item("LINK", "http://example.invalid/", 4), Item("ARTIST", "A")});
  EXPECT_NE(std::search(saved.begin(), saved.end(), items.begin(), items.end()), saved.end());
}

// Keys read from a file are written back as the file held them while the item keeps its name (also
// from a copy made by Assign): a key APEv2 forbids for new items byte for byte, an allowed key
// upper-cased when asked for; a renamed item is written by its new name.
TEST(ApeTags, KeysReadFromAFileAreWrittenBackAsStored) {
  // Stored and Written are raw key bytes, not text: "Caf\xE9" is not valid UTF-8, so a key that
  // was decoded and encoded again would not come back the same.
  struct KeyCase {
    std::string Stored;
    bool UpperCase;
    std::u16string Rename;  // empty: the item keeps its name
    std::string Written;
  };
  const KeyCase cases[] = {
      {"X", true, u"", "X"},
      {"x", true, u"", "x"},
      {"\xC3\x86r\xC3\xB8", true, u"", "\xC3\x86r\xC3\xB8"},
      {"Caf\xE9", true, u"", "Caf\xE9"},
      {"Caf\xE9", false, u"", "Caf\xE9"},
      {"Caf\xE9", true, u"Cafe", "CAFE"},
      {"Title", true, u"", "TITLE"},
      {"Title", false, u"", "Title"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.Stored + " as " + c.Written);
    const Bytes item = Item(c.Stored, "value");
    rtl::TMemoryStream s;
    // This is a tag with a footer only and flags 0, so its size is the item plus the 32-byte
    // footer.
    Fill(s, Cat({Audio(), item, ApeBlock(2000, uint32_t(item.size()) + 32, 1, 0)}));
    TAPEv2Tag tag;
    ASSERT_EQ(tag.LoadFromStream(s), 0);
    ASSERT_EQ(tag.Count(), 1);
    // The name is set on the frame directly, past the key check of the tag's setters. It happens
    // before Assign, so the copy has to carry the new name as well.
    if (!c.Rename.empty()) tag.Frames[0]->Name = c.Rename;
    TAPEv2Tag copy;
    ASSERT_TRUE(copy.Assign(tag));
    // The original and its copy are both saved with the same setting, because the copy must
    // remember the stored key bytes and not just the decoded name.
    for (TAPEv2Tag* saver : {&tag, &copy}) {
      saver->UpperCaseFieldNamesToWrite = c.UpperCase;
      rtl::TMemoryStream out;
      Fill(out, Audio());
      ASSERT_EQ(saver->SaveToStream(out), 0);
      const Bytes saved(out.Data(), out.Data() + out.Size());
      // The expected item includes the flags in front of the key and the zero behind it, so a key
      // such as "X" cannot match as part of a longer one.
      const Bytes written = Item(c.Written, "value");
      EXPECT_NE(std::search(saved.begin(), saved.end(), written.begin(), written.end()), saved.end())
          << (saver == &copy ? "the copy" : "the loaded tag");
    }
  }
}

// Tags written by the encoders themselves: saving and removing leaves every byte of the stream in
// front of the tag as it was, and the decoders still decode the same samples.
struct TEncoded {
  const char* File;
  const char* Title;
  const char* Decode;  // shell command with %1 (input) and %2 (output .wav)
};

class ApeEncodedTest : public ::testing::TestWithParam<TEncoded> {};

// Puts the quoted input and output paths into the command and returns the decoded file's bytes.
// The command must contain both %1 and %2, as replace throws when find returns npos. Callers pass
// a different name for each decoding, so a decoder that wrote nothing cannot be covered by an
// earlier result.
std::string Decoded(const TempDir& dir, const std::string& cmd, const std::string& in, const std::string& name) {
  std::string c = cmd;
  const std::string out = dir.File(name);
  c.replace(c.find("%1"), 2, Quote(in));
  c.replace(c.find("%2"), 2, Quote(out));
  std::string log;
  EXPECT_EQ(testsupport::Run(c, &log, true), 0) << c << "\n" << log;
  const Bytes b = ReadFile(out);
  return std::string(b.begin(), b.end());
}

TEST_P(ApeEncodedTest, SaveAndRemoveKeepTheStream) {
  TempDir dir;
  const std::string fixture = GetParam().File;
  // The copy gets a neutral name but keeps its extension, for example "file.wv".
  const std::string path = CopyFixture(dir, fixture, "file" + fixture.substr(fixture.rfind('.')));
  const std::string pcm = Decoded(dir, GetParam().Decode, path, "before.wav");
  // Without this check a decoder that produced an empty file each time would make the comparisons
  // below succeed.
  ASSERT_FALSE(pcm.empty());

  TAPEv2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  EXPECT_EQ(S(tag.ReadFrameByNameAsText(u"Title")), GetParam().Title);
  const Bytes before = ReadFile(path);
  // Bit 31 of the flags says that the tag has a header. Size does not count that header, so 32
  // bytes more are taken off to find where the encoder's stream ends.
  const Bytes stream(before.begin(), before.end() - long(((tag.Flags & 0x80000000u) ? 32 : 0) + tag.Size));
  tag.SetTextFrameText(u"Title", u"Renamed");
  // A value of 3000 bytes makes the new tag much longer than the one it replaces, so the file has
  // to be extended rather than only overwritten.
  tag.AddTextFrame(u"Comment", std::u16string(3000, u'c'));  // the tag grows
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  EXPECT_TRUE(StartsWith(ReadFile(path), stream));
  EXPECT_EQ(Decoded(dir, GetParam().Decode, path, "saved.wav"), pcm);
  EXPECT_EQ(MutagenItems(path)["TITLE"], "0|Renamed");

  ASSERT_EQ(RemoveAPEv2FromFile(U(path)), 0);
  // Removing the enlarged tag must give exactly the stream that lay in front of the encoder's own
  // tag, with no byte left over.
  EXPECT_EQ(ReadFile(path), stream);
  EXPECT_EQ(Decoded(dir, GetParam().Decode, path, "removed.wav"), pcm);
}

// These tests need wvunpack and mpcdec to be runnable from the shell; a missing program shows up
// as a non-zero exit code in Decoded.
INSTANTIATE_TEST_SUITE_P(Encoders, ApeEncodedTest,
                         ::testing::Values(TEncoded{"wavpack/mono16.wv", "Hello WavPack", "wvunpack -q -y %1 -o %2"},
                                           TEncoded{"wavpack/hybrid24.wv", "Hybrid", "wvunpack -q -y %1 -o %2"},
                                           TEncoded{"musepack/sv8.mpc", "Hello Musepack", "mpcdec %1 %2"}),
                         [](const auto& info) {
                           std::string f = info.param.File;
                           // Drops the folder and then the extension, so "wavpack/mono16.wv" gives
                           // the test name "mono16".
                           f = f.substr(f.find('/') + 1);
                           return f.substr(0, f.find('.'));
                         });

// ---------------------------------------------------------------------------------------------
// Writing where there was no tag

TEST(ApeTags, NewTagGoesAtEndOrInFrontOfId3v1) {
  // The two cases cover a stream that ends with the audio and one that ends with an ID3v1 tag,
  // which must stay the last 128 bytes.
  struct {
    Bytes Trailer;
  } cases[] = {{Bytes()}, {ID3v1("only id3v1")}};
  for (const auto& c : cases) {
    rtl::TMemoryStream s;
    Fill(s, Cat({Audio(), c.Trailer}));
    TAPEv2Tag tag;
    tag.AddTextFrame(u"Title", u"x");
    tag.AddTextFrame(u"Empty", u"");
    ASSERT_EQ(tag.SaveToStream(s), 0);
    EXPECT_EQ(tag.Count(), 1);  // the empty item was dropped
    const Bytes b = s.ToBytes();
    // A successful save leaves the position at the end of the stream, behind the trailer, so a
    // caller that wants to read must rewind or seek first.
    EXPECT_EQ(s.Position(), s.Size());
    ASSERT_EQ(b.size(), AUDIO + 32 + size_t(tag.CalculateTagSize()) + c.Trailer.size());
    EXPECT_TRUE(StartsWith(b, Audio()));
    EXPECT_TRUE(EndsWith(b, c.Trailer));
    const uint8_t* header = b.data() + AUDIO;
    // The footer is the last 32 bytes in front of the trailer. It and the header must carry the
    // same size, which counts the items and the footer.
    const uint8_t* footer = b.data() + b.size() - c.Trailer.size() - 32;
    EXPECT_EQ(tags::id3::LE32(header + 12), uint32_t(tag.CalculateTagSize()));
    EXPECT_EQ(tags::id3::LE32(footer + 12), uint32_t(tag.CalculateTagSize()));
    // Bit 31 means that the tag has a header and is set in both blocks; bit 29 marks the block
    // itself as the header. That gives 0xA0000000 in front and 0x80000000 behind.
    EXPECT_EQ(tags::id3::LE32(header + 20), 0xA0000000u);
    EXPECT_EQ(tags::id3::LE32(footer + 20), 0x80000000u);
  }
  // A tag without items is refused with 2.
  TAPEv2Tag empty;
  rtl::TMemoryStream s;
  EXPECT_EQ(empty.SaveToStream(s), 2);
}

// A Lyrics3 v2 block in front of the ID3v1 tag stays glued to it: the new tag goes before both.
TEST(ApeTags, NewTagGoesInFrontOfLyrics3Block) {
  const Bytes file = ReadFile(Fixture("ape/lyrics3.ape"));
  // The trailer is taken from the fixture, so the new tag meets a real Lyrics3 block, while the
  // tag that stood in front of it is left out.
  const Bytes trailer(file.end() - (128 + 49), file.end());
  rtl::TMemoryStream s;
  Fill(s, Cat({Audio(), trailer}));
  TAPEv2Tag tag;
  tag.AddTextFrame(u"Title", u"x");
  ASSERT_EQ(tag.SaveToStream(s), 0);
  const Bytes b = s.ToBytes();
  EXPECT_TRUE(StartsWith(b, Audio()));
  EXPECT_TRUE(EndsWith(b, trailer));
  EXPECT_EQ(b.size(), AUDIO + 32 + size_t(tag.CalculateTagSize()) + trailer.size());
  TAPEv2Tag again;
  // Loading must find the tag again behind 177 bytes of trailer, which shows that it was put where
  // a reader looks for it.
  EXPECT_EQ(again.LoadFromStream(s), 0);
  EXPECT_EQ(again.Count(), 1);
}

// A tag at the very end whose items put "TAG" 128 bytes before the end is still the tag: it is
// neither missed nor overwritten from the middle.
TEST(ApeTags, TagAtEndWithTagTextInsideIsFound) {
  // The last item's value ends at the footer: "TAG" lands exactly at end - 128.
  TAPEv2Tag tag;
  // The value is 3 + 93 = 96 bytes and the footer behind it 32, so "TAG" begins 128 bytes before
  // the end, exactly where an ID3v1 tag would start.
  tag.AddTextFrame(u"Comment", u"TAG" + std::u16string(128 - 32 - 3, u'z'));
  rtl::TMemoryStream s;
  Fill(s, Audio());
  ASSERT_EQ(tag.SaveToStream(s), 0);
  const Bytes b = s.ToBytes();
  ASSERT_EQ(std::memcmp(b.data() + b.size() - 128, "TAG", 3), 0);
  TAPEv2Tag again;
  ASSERT_EQ(again.LoadFromStream(s), 0);
  EXPECT_EQ(again.Count(), 1);
  again.SetTextFrameText(u"Title", u"t");
  ASSERT_EQ(again.SaveToStream(s), 0);
  EXPECT_TRUE(StartsWith(s.ToBytes(), Audio()));
  // The length has room for one tag only. If the text had been taken for an ID3v1 tag, a second
  // tag would have been put in front of it.
  EXPECT_EQ(s.Size(), int64_t(AUDIO + 32 + size_t(again.CalculateTagSize())));
}

TEST(ApeTags, SaveToFileCreatesMissingFile) {
  TempDir dir;
  TAPEv2Tag tag;
  tag.AddTextFrame(u"Title", u"new");
  ASSERT_EQ(tag.SaveToFile(dir.FileU("new.ape")), 0);
  EXPECT_EQ(MutagenItems(dir.File("new.ape"))["TITLE"], "0|new");
  // For a missing file the removal answers 1, as for a file without a tag, and must not create the
  // file on the way.
  EXPECT_EQ(RemoveAPEv2FromFile(dir.FileU("missing.ape")), 1);
  EXPECT_FALSE(FileExistsOS(dir.File("missing.ape")));
}

// ---------------------------------------------------------------------------------------------
// Damaged tags: a footer whose size or header does not check out is refused before anything is
// written or cut; items never reach past the tag.

struct TDamage {
  const char* Name;
  Bytes Tail;    // what follows the audio
  int Load;      // LoadFromStream result
  int Save;      // SaveToStream result (stream left unchanged unless 0)
  int Remove;    // RemoveAPEv2FromStream result
  int Items;     // items loaded
};

// Googletest calls this when it prints a parameter, so a failure names the case instead of dumping
// its bytes. It has to stay in the namespace of TDamage to be found.
void PrintTo(const TDamage& d, std::ostream* os) { *os << d.Name; }

class ApeDamageTest : public ::testing::TestWithParam<TDamage> {};

// Runs load, save and remove on the same bytes. They judge damage differently: loading may accept
// a tag whose borders are doubtful, while save and remove must be sure of the borders before they
// touch the stream.
TEST_P(ApeDamageTest, RefusedWithoutChange) {
  const TDamage& d = GetParam();
  const Bytes file = Cat({Audio(), d.Tail});
  rtl::TMemoryStream s;
  Fill(s, file);
  // A position other than 0 shows that loading puts it back, whether it succeeds or is refused.
  s.SetPosition(7);
  TAPEv2Tag tag;
  EXPECT_EQ(tag.LoadFromStream(s), d.Load);
  EXPECT_EQ(s.Position(), 7);
  EXPECT_EQ(tag.Count(), d.Items);

  TAPEv2Tag writer;
  writer.AddTextFrame(u"Title", u"new");
  EXPECT_EQ(writer.SaveToStream(s), d.Save);
  // The bytes are compared only for a refused save, as a successful one changes the stream on
  // purpose.
  if (d.Save != 0) {
    EXPECT_EQ(s.ToBytes(), file);
  }
  // A successful save has changed the stream, so removal starts again from the original bytes.
  Fill(s, file);
  EXPECT_EQ(RemoveAPEv2FromStream(s), d.Remove);
  if (d.Remove != 0) {
    EXPECT_EQ(s.ToBytes(), file);
  }
}

// The suite below builds its cases from these two constants, and kTagSize is computed from kItems,
// so their order of definition matters.
const Bytes kItems = Cat({Item("Title", "T"), Item("Artist", "A")});
// The items take 15 and 16 bytes, so with the footer the size is 31 + 32 = 63.
const uint32_t kTagSize = uint32_t(kItems.size() + 32);

// The numbers are the results of load, save and remove, then the items loaded. Code 9 means a size
// or header that does not fit, 8 a bad version. HeaderFlagWithoutHeader can still be read, but
// cutting would take 32 bytes of audio, so save and remove refuse. In CountBeyondTag the end of
// the tag stops the reading, not the count. ValueBeyondTag claims 65520 value bytes; loading keeps
// the first item and returns 7, while save and remove need only the sound footer and succeed.
INSTANTIATE_TEST_SUITE_P(
    Footers, ApeDamageTest,
    ::testing::Values(
        TDamage{"Sound", Cat({kItems, ApeBlock(2000, kTagSize, 2, 0)}), 0, 0, 0, 2},
        TDamage{"SizeBelow32", Cat({kItems, ApeBlock(2000, 31, 2, 0)}), 9, 9, 9, 0},
        TDamage{"SizeBeyondStart", Cat({kItems, ApeBlock(2000, 100000, 2, 0)}), 9, 9, 9, 0},
        TDamage{"HeaderFlagWithoutHeader", Cat({kItems, ApeBlock(2000, kTagSize, 2, 0x80000000)}), 0, 9, 9, 2},
        TDamage{"BadVersion", Cat({kItems, ApeBlock(3000, kTagSize, 2, 0)}), 8, 8, 8, 0},
        TDamage{"UnknownFooterFlags", Cat({kItems, ApeBlock(2000, kTagSize, 2, 0x4)}), 0, 7, 0, 2},
        TDamage{"ReservedFooterBit28", Cat({kItems, ApeBlock(2000, kTagSize, 2, 0x10000000)}), 0, 7, 0, 2},
        // Footers that carry the header's flags, or say the tag has no footer: read and rewritten
        // as other readers and writers do.
        TDamage{"FooterWithTheHeadersFlags",
                Cat({ApeBlock(2000, kTagSize, 2, 0xA0000000), kItems, ApeBlock(2000, kTagSize, 2, 0xA0000000)}), 0, 0,
                0, 2},
        TDamage{"FooterSaysNoFooter", Cat({kItems, ApeBlock(2000, kTagSize, 2, 0x40000001)}), 0, 0, 0, 2},
        TDamage{"CountBeyondTag", Cat({kItems, ApeBlock(2000, kTagSize, 0xFFFFFFFF, 0)}), 0, 0, 0, 2},
        TDamage{"ValueBeyondTag",
                Cat({Item("Title", "T"), Bytes{0xF0, 0xFF, 0, 0, 0, 0, 0, 0, 'K', 0},
                     ApeBlock(2000, uint32_t(Item("Title", "T").size() + 10 + 32), 2, 0)}),
                7, 0, 0, 1},
        TDamage{"KeyWithoutEnd",
                Cat({Item("Title", "T"), Bytes{1, 0, 0, 0, 0, 0, 0, 0, 'K', 'E', 'Y'},
                     ApeBlock(2000, uint32_t(Item("Title", "T").size() + 11 + 32), 2, 0)}),
                7, 0, 0, 1},
        TDamage{"NoTag", Bytes(), 1, 0, 1, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ApeTags, SaveToFileRefusesDamagedFooterAndLeavesFile) {
  TempDir dir;
  const std::string path = dir.File("bad.ape");
  // The footer claims 100000 bytes, far more than the file holds, so the start of the tag would
  // lie before the start of the file.
  const Bytes file = Cat({Audio(), kItems, ApeBlock(2000, 100000, 2, 0)});
  WriteFile(path, file);
  TAPEv2Tag tag;
  tag.AddTextFrame(u"Title", u"x");
  EXPECT_EQ(tag.SaveToFile(U(path)), 9);
  EXPECT_EQ(RemoveAPEv2FromFile(U(path)), 9);
  EXPECT_EQ(ReadFile(path), file);
  // Being refused must not leave a half-written temporary file beside the original.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"bad.ape"});
}

// A rebuild that fails at any step leaves the original file as it was, and no temporary file.
TEST(ApeTags, FailedRebuildLeavesFileIntact) {
  for (const char* step : {"create", "sync", "rename"}) {
    SCOPED_TRACE(step);
    TempDir dir;
    const std::string path = CopyFixture(dir, "ape/id3v1.ape");
    const Bytes before = ReadFile(path);
    // The hook is called with a step's name, and throwing from it stands for a disk error at that
    // step. It is static and captures the loop variable by reference, so it has to be reset before
    // the iteration ends.
    rtl::TSafeFileReplace::FaultHook = [&](const char* s) {
      if (std::strcmp(s, step) == 0) throw rtl::EWriteError(u"injected");
    };
    TAPEv2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
    tag.AddTextFrame(u"More", u"x");
    // An exception during the rebuild does not reach the caller; it comes back as the code 0xFFFF.
    EXPECT_EQ(tag.SaveToFile(U(path)), 0xFFFF);
    rtl::TSafeFileReplace::FaultHook = nullptr;
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"id3v1.ape"});
  }
}

// The removal works in place: a step that fails puts the old bytes and length back (code 6), and no
// other file is made.
TEST(ApeTags, FailedRemovalLeavesFileIntact) {
  // Counts the steps that really ran into the injected error, since a single removal does not pass
  // through all four names.
  int failed = 0;
  for (const char* step : {"reserve", "append", "overwrite", "truncate"}) {
    SCOPED_TRACE(step);
    TempDir dir;
    const std::string path = CopyFixture(dir, "ape/id3v1.ape");
    const Bytes before = ReadFile(path);
    bool reached = false;
    rtl::TOverlayStream::FaultHook = [&](const char* s) {
      if (std::strcmp(s, step) != 0) return;
      reached = true;
      throw rtl::EWriteError(u"injected");
    };
    const int r = RemoveAPEv2FromFile(U(path));
    rtl::TOverlayStream::FaultHook = nullptr;
    // Checked before the skip below, because no second file may appear whether or not the step was
    // reached.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"id3v1.ape"});
    if (!reached) continue;  // a step of the other order
    ++failed;
    EXPECT_EQ(r, 6);
    EXPECT_EQ(ReadFile(path), before);
  }
  // Without this minimum, renamed or dropped hook steps would let the loop skip its checks and the
  // test would pass without testing a failure.
  EXPECT_GE(failed, 2);
}

TEST(ApeTags, EmptyStreamRemovalAndMissingFileLoad) {
  rtl::TMemoryStream s;
  // Removing from an empty stream counts as done and gives 0, unlike a stream that has content but
  // no tag, which gives 1.
  EXPECT_EQ(RemoveAPEv2FromStream(s), 0);
  EXPECT_EQ(s.Size(), 0);
  TAPEv2Tag tag;
  // A file that cannot be found gives 4 on loading, distinct from the 1 for a stream without a
  // tag.
  EXPECT_EQ(tag.LoadFromFile(u"/nonexistent/x.ape"), 4);
  EXPECT_EQ(tag.LoadFromStream(s), 1);
}

// ---------------------------------------------------------------------------------------------
// Items

TEST(ApeTags, KeyMatching) {
  TAPEv2Tag tag;
  tag.AddTextFrame(u"Title", u"A  \t");
  // FrameExists is the strict lookup; reading, setting, counting and deleting by name ignore case,
  // as the calls below show.
  EXPECT_EQ(tag.FrameExists(u"title"), -1);
  EXPECT_EQ(tag.FrameExists(u"Title"), 0);
  // The stored value ends in two spaces and a tab, which are trimmed off on reading.
  EXPECT_EQ(S(tag.ReadFrameByNameAsText(u"title")), "A");
  tag.SetTextFrameText(u"TITLE", u"B");
  EXPECT_EQ(tag.Count(), 1);
  // Adding never looks for an existing key, so there are now two items whose names differ only in
  // case: "B" at index 0 and "C" at index 1.
  tag.AddTextFrame(u"title", u"C");
  EXPECT_EQ(tag.FrameTypeCount(u"TiTlE"), 2);
  // Only the first match is deleted. "C" remains, and its index moves from 1 to 0, which is
  // checked below.
  EXPECT_TRUE(tag.DeleteFrameByName(u"TITLE"));
  EXPECT_EQ(S(tag.Frames[0]->GetAsText()), "C");
  EXPECT_FALSE(tag.DeleteFrame(5));
  EXPECT_EQ(tag.Frames[0]->Index(), 0);

  // Assign merges keys that differ only in case and right-trims values.
  TAPEv2Tag source;
  source.AddTextFrame(u"Artist", u"X ");
  source.AddTextFrame(u"ARTIST", u"Y");
  rtl::TMemoryStream bin;
  bin.WriteBuffer("\x01\x02", 2);
  bin.SetPosition(0);
  source.AddBinaryFrame(u"Blob", bin, 2);
  // The stream is handed back rewound, so the caller can use it again without seeking.
  EXPECT_EQ(bin.Position(), 0);
  // Assign drops what the target held, here the item "C". The two artist items become one in the
  // place of the first, with the value of the later.
  ASSERT_TRUE(tag.Assign(source));
  ASSERT_EQ(tag.Count(), 2);
  EXPECT_EQ(S(tag.Frames[0]->GetAsText()), "Y");
  EXPECT_EQ(tag.Frames[1]->Stream.ToBytes(), (Bytes{1, 2}));
  // An item costs its value, its key and 9 bytes more: 4 for the size, 4 for the flags and 1 for
  // the zero behind the key. That makes 16 + 15 = 31.
  EXPECT_EQ(tag.CalculateTotalFramesSize(), (1 + 6 + 9) + (2 + 4 + 9));
}

TEST(ApeTags, ListValueRoundTrip) {
  TAPEv2Tag tag;
  rtl::TStringList in;
  in.Add(u"producer=Someone");
  in.Add(u"mixer=Jos\u00e9");
  // A list is stored as alternating lines, name then value, with CR LF behind each; the '=' exists
  // only in the list in memory.
  tag.SetListFrameText(u"TMCL", in);
  EXPECT_EQ(S(rtl::Utf8Decode(tag.Frames[0]->Stream.ToBytes())), "producer\r\nSomeone\r\nmixer\r\nJos\u00e9\r\n");
  rtl::TStringList out;
  ASSERT_TRUE(tag.ReadFrameByNameAsList(u"tmcl", out));
  EXPECT_EQ(out, in);
  // A lone CR is dropped; an odd last line gets an empty value.
  tag.Frames[0]->SetAsText(u"a\rb\r\nc\r\nd");
  ASSERT_TRUE(tag.Frames[0]->GetAsList(out));
  // Without the lone CR the lines are "ab", "c" and "d". The first two form a pair, and "d" has no
  // partner, so it becomes "d=".
  EXPECT_EQ(S(out.Text()), "ab=c\r\nd=\r\n");
}

TEST(ApeTags, CoverArtRecognition) {
  // Offset is where the picture starts in Value, and equals the value's length when there is none,
  // so the expected size comes out as 0. The strings are built with explicit lengths because they
  // contain zero bytes. Under an ordinary key a known signature behind the description decides: in
  // "d\0junk\x89PNG.." it is found at offset 6, past the junk, and 6 bytes remain. A cut-off
  // signature such as "\x89PN" does not count.
  struct {
    const char* Name;
    std::string Value;
    bool IsCover;
    bool Got;
    TAPEv2PictureFormat Format;
    size_t Offset;
  } cases[] = {
      {"Anything", std::string("\0\xFF\xD8\xFF", 4), true, true, TAPEv2PictureFormat::pfJPEG, 1},
      {"Anything", std::string("d\0junk\x89PNG..", 12), true, true, TAPEv2PictureFormat::pfPNG, 6},
      {"Anything", std::string("d\0GIF8", 6), true, true, TAPEv2PictureFormat::pfGIF, 2},
      {"Anything", std::string("d\0BM", 4), true, true, TAPEv2PictureFormat::pfBMP, 2},
      {"Anything", std::string("d\0\x89PN", 5), false, false, TAPEv2PictureFormat::pfUnknown, 5},
      {"Anything", std::string("\xFF\xD8 no zero", 10), false, false, TAPEv2PictureFormat::pfUnknown, 10},
      // Under a picture key, whatever follows the description is the picture, of a format not
      // named here too (WebP); a value without a description's end holds none (a save keeps it as
      // the binary item it is).
      {"Cover Art (Back)", std::string("d\0RIFF\0\0\0\0WEBP", 14), true, true, TAPEv2PictureFormat::pfUnknown, 2},
      {"cover art (front)", std::string("no picture"), false, false, TAPEv2PictureFormat::pfUnknown, 10},
      {"Cover Art (Front)", std::string("d\0", 2), false, false, TAPEv2PictureFormat::pfUnknown, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    TAPEv2Tag tag;
    rtl::TMemoryStream v;
    v.WriteBuffer(c.Value.data(), int64_t(c.Value.size()));
    v.SetPosition(0);
    const int i = tag.AddBinaryFrame(rtl::FromUtf8(c.Name), v, v.Size());
    EXPECT_EQ(tag.Frames[size_t(i)]->IsCoverArt(), c.IsCover);
    rtl::TMemoryStream pic;
    TAPEv2PictureFormat format;
    rtl::String description = u"stale";
    EXPECT_EQ(tag.GetCoverArtFromFrame(i, pic, format, description), c.Got);
    EXPECT_EQ(format, c.Format);
    EXPECT_EQ(pic.Size(), c.Got ? int64_t(c.Value.size() - c.Offset) : 0);
    const void* d;
    const void* data;
    // Starting at -1 shows that the call sets the size in the refused cases too, where 0 is
    // expected.
    int64_t size = -1;
    EXPECT_EQ(tag.GetCoverArtInfoPointer(i, format, d, data, size), c.Got);
    EXPECT_EQ(size, int64_t(c.Value.size() - c.Offset));
  }
  // A text item is never a cover, and a picture added by name round-trips.
  TAPEv2Tag tag;
  tag.AddTextFrame(u"Cover Art (Front)", u"text");
  EXPECT_FALSE(tag.Frames[0]->IsCoverArt());
  rtl::TMemoryStream jpeg;
  // Writing leaves the position at 4. The picture is still recognised after the add, so the cover
  // functions take the stream from its start and not from where it stands.
  jpeg.WriteBuffer("\xFF\xD8\xFF\xE0", 4);
  const int i = tag.AddCoverArtFrame(u"Cover Art (Front)", &jpeg, u"Fr\u00f6nt");
  EXPECT_EQ(jpeg.Position(), 0);
  EXPECT_EQ(tag.CoverArtCount(), 1);
  // Cover indexes count picture items only: the text item is frame 0, so cover 0 is frame 1.
  EXPECT_EQ(tag.GetFrameIndexOfCoverArtIndex(0), i);
  rtl::TMemoryStream png;
  png.WriteBuffer("\x89PNG", 4);
  // Replaces picture and description in the same frame, so the index i stays valid for the calls
  // below.
  ASSERT_TRUE(tag.SetCoverArtFrame(i, &png, u""));
  TAPEv2PictureFormat format;
  rtl::String description;
  ASSERT_TRUE(tag.GetCoverArtInfo(i, format, description));
  EXPECT_EQ(format, TAPEv2PictureFormat::pfPNG);
  EXPECT_EQ(description, u"");
  // The text item survives although its key is a picture key, because what counts is whether the
  // item is a cover and not its name.
  tag.DeleteAllCoverArts();
  EXPECT_EQ(tag.Count(), 1);
}

// A save gives each picture item a key of its own: a picture whose key an item before it holds (letter
// case aside) takes the next key of its family; text items keep theirs; the keys read back name the
// pictures' types.
TEST(ApeTags, SaveGivesEachPictureItemItsOwnKey) {
  struct TItem {
    const char16_t* Key;
    bool Picture;  // else a text item
  };
  // The file keys are upper case because of the default setting. In NumberedKeyTaken the third
  // picture finds both "Front" and "Front 2" in use and gets number 3. A text item also occupies
  // its key for a later picture, but two text items with the same key are both left alone.
  const struct {
    const char* Name;
    std::vector<TItem> Items;
    std::vector<std::u16string> Written;  // the keys the file holds afterwards, in order
  } cases[] = {
      {"TwoFronts", {{u"Cover Art (Front)", true}, {u"Cover Art (Front)", true}},
       {u"COVER ART (FRONT)", u"COVER ART (FRONT 2)"}},
      {"LetterCaseAside", {{u"Cover Art (Back)", true}, {u"COVER ART (back)", true}, {u"cover art (BACK)", true}},
       {u"COVER ART (BACK)", u"COVER ART (BACK 2)", u"COVER ART (BACK 3)"}},
      {"NumberedKeyTaken",
       {{u"Cover Art (Front)", true}, {u"Cover Art (Front 2)", true}, {u"Cover Art (Front)", true}},
       {u"COVER ART (FRONT)", u"COVER ART (FRONT 2)", u"COVER ART (FRONT 3)"}},
      {"PictureBehindTextOfItsKey", {{u"Cover Art (Other)", false}, {u"Cover Art (Other)", true}},
       {u"COVER ART (OTHER)", u"COVER ART (OTHER 2)"}},
      {"TextItemsKeepTheirKeys", {{u"Artist", false}, {u"Artist", false}}, {u"ARTIST", u"ARTIST"}},
      {"OtherKeyNumbered", {{u"Logo", true}, {u"Logo", true}}, {u"LOGO", u"LOGO 2"}},
      {"UniqueKeysStay", {{u"Cover Art (Front)", true}, {u"Cover Art (Back)", true}},
       {u"COVER ART (FRONT)", u"COVER ART (BACK)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TAPEv2Tag tag;
    rtl::TMemoryStream png;
    png.WriteBuffer("\x89PNG\r\n\x1a\n", 8);
    // The same stream is used for each picture without rewinding in between, which works because
    // AddCoverArtFrame sets its position itself.
    for (const TItem& item : c.Items) {
      if (item.Picture)
        ASSERT_GE(tag.AddCoverArtFrame(item.Key, &png, u""), 0);
      else
        ASSERT_GE(tag.AddTextFrame(item.Key, u"text"), 0);
    }
    rtl::TMemoryStream file;
    const Bytes audio = Audio();
    file.WriteBuffer(audio.data(), int64_t(audio.size()));
    ASSERT_EQ(tag.SaveToStream(file), APEV2_SUCCESS);
    TAPEv2Tag back;
    file.SetPosition(0);
    ASSERT_EQ(back.LoadFromStream(file), APEV2_SUCCESS);
    std::vector<std::u16string> keys;
    // Names are collected in file order, so the comparison covers the sequence as well as the
    // spelling.
    for (const auto& f : back.Frames) keys.push_back(f->Name);
    EXPECT_EQ(keys, c.Written);
  }
}

TEST(ApeTags, PictureKeysNameTheirTypes) {
  EXPECT_EQ(APEv2PictureKey(3), u"Cover Art (Front)");
  EXPECT_EQ(APEv2PictureKey(20), u"Cover Art (Publisher Logotype)");
  // Type 20 is the last with a name of its own; a number beyond it falls back to the key for other
  // pictures.
  EXPECT_EQ(APEv2PictureKey(21), u"Cover Art (Other)");
  const struct {
    const char16_t* Key;
    int Type;
  } cases[] = {{u"Cover Art (Front)", 3},   {u"COVER ART (BACK)", 4},   {u"Cover Art (Back 12)", 4},
               {u"Cover Art (Lead Artist)", 7}, {u"Cover Art (Other)", 0}, {u"Cover Art (Logo)", -1},
               {u"Cover Art (Front", -1},   {u"Cover Art ()", -1},      {u"Front", -1},
               {u"Cover Art (2)", -1}};
  // Letter case and a number at the end are ignored, so "Back 12" is still type 4. An unknown
  // name, a missing bracket, empty brackets or a number without a name give -1, which keeps them
  // apart from type 0, "Other".
  for (const auto& c : cases) EXPECT_EQ(APEv2PictureTypeOfKey(c.Key), c.Type) << S(c.Key);
  // The predicate tells whether a key is already in use; with nothing in use the wanted key comes
  // back unnumbered.
  const auto none = [](const rtl::String&) { return false; };
  EXPECT_EQ(APEv2FreeKey(u"Cover Art (Back)", none), u"Cover Art (Back)");
  const auto firstTwo = [](const rtl::String& k) { return k == u"Cover Art (Back)" || k == u"Cover Art (Back 2)"; };
  EXPECT_EQ(APEv2FreeKey(u"Cover Art (Back)", firstTwo), u"Cover Art (Back 3)");
  const rtl::String longKey(255, u'k');
  // At 255 characters the key has the greatest allowed length, so " 2" cannot be appended; the
  // numbered key for other pictures is used instead.
  EXPECT_EQ(APEv2FreeKey(longKey, [&](const rtl::String& k) { return k == longKey; }), u"Cover Art (Other 2)");
}

// Sizes below 1024, negative ones included, are printed as whole bytes. The unit is chosen before
// rounding: 1048575 is one short of a megabyte, so it stays in KB and shows as "1024.00 KB".
TEST(ApeTags, Bytes2MB) {
  const struct {
    int64_t Size;
    const char* Text;
  } cases[] = {{-5, "-5 Byte"},           {0, "0 Byte"},
               {1000, "1000 Byte"},       {1023, "1023 Byte"},
               {1024, "1.00 KB"},         {1536, "1.50 KB"},
               {1048575, "1024.00 KB"},   {1048576, "1.00 MB"},
               {123456789, "117.70 MB"},  {int64_t(1) << 40, "1.00 TB"},
               {INT64_MAX, "8.00 EB"}};
  for (const auto& c : cases) EXPECT_EQ(S(Bytes2MB(c.Size)), c.Text) << c.Size;
  // The separator is a setting shared by the whole program, so it is put back below; otherwise
  // tests that run later would format numbers with a comma.
  rtl::FormatSettings().DecimalSeparator = u',';
  EXPECT_EQ(S(Bytes2MB(1536)), "1,50 KB");
  rtl::FormatSettings().DecimalSeparator = u'.';
}

// Keys the APEv2 format forbids are refused by every setter (mutagen would reject the whole tag
// they are written into); items read from a file keep their keys.
TEST(ApeTags, SettersRefuseKeysTheFormatForbids) {
  // These sit on both sides of the length limit: 255 characters are allowed, 256 are not.
  const std::u16string longest(255, u'K'), tooLong(256, u'K');
  struct KeyCase {
    std::u16string Key;
    bool Valid;
  };
  // A valid key has 2 to 255 characters from space to '~' and is not one of the reserved words
  // TAG, ID3, OggS and MP+ in any letter case. The reserved words count only as the whole key, so
  // "TAGS" is allowed.
  const KeyCase cases[] = {
      {u"", false},        {u"X", false},     {u"TAG", false},  {u"tag", false},       {u"ID3", false},
      {u"OggS", false},    {u"oggs", false},  {u"MP+", false},  {u"\u00C6r\u00F8", false},
      {u"A\u0001B", false}, {u"A\u007FB", false}, {tooLong, false},
      {u"AB", true},       {u"Album Artist", true}, {u"~Odd Key!", true}, {u"TAGS", true}, {longest, true},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(S(c.Key));
    EXPECT_EQ(APEv2ValidKey(c.Key), c.Valid);
    TAPEv2Tag tag;
    // A refusal looks different from call to call: AddFrame returns null, the calls that give an
    // index return a negative number, and the Set... calls return false.
    EXPECT_EQ(tag.AddFrame(c.Key) != nullptr, c.Valid);
    EXPECT_EQ(tag.AddTextFrame(c.Key, u"v") >= 0, c.Valid);
    EXPECT_EQ(tag.SetTextFrameText(c.Key, u"v"), c.Valid);
    rtl::TStringList list;
    list.Add(u"a=b");
    EXPECT_EQ(tag.SetListFrameText(c.Key, list), c.Valid);
    rtl::TMemoryStream bytes;
    bytes.WriteBuffer("\xFF\xD8\xFF", 3);
    bytes.SetPosition(0);
    EXPECT_EQ(tag.AddBinaryFrame(c.Key, bytes, 3) >= 0, c.Valid);
    EXPECT_EQ(tag.AddCoverArtFrame(c.Key, &bytes, u"d") >= 0, c.Valid);
    // For a valid key the four Add... calls make one item each; for a forbidden key nothing may
    // have been added, not even an empty item.
    EXPECT_EQ(tag.Count(), c.Valid ? 4 : 0) << "the two Set... calls change the first item";
  }
}

TEST(ApeTags, ItemsReadFromAFileKeepTheirKeysThroughLoadAndAssign) {
  // One item keyed "X", as a careless writer left it.
  const Bytes item = Item("X", "1");
  rtl::TMemoryStream s;
  Fill(s, Cat({Audio(), item, ApeBlock(2000, uint32_t(item.size()) + 32, 1, 0)}));
  TAPEv2Tag loaded;
  ASSERT_EQ(loaded.LoadFromStream(s), 0);
  ASSERT_EQ(loaded.Count(), 1);
  EXPECT_EQ(S(loaded.Frames[0]->Name), "X");
  TAPEv2Tag copy;
  ASSERT_TRUE(copy.Assign(loaded));
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(S(copy.Frames[0]->Name), "X");
  // The copy's own setters still check.
  EXPECT_EQ(copy.AddTextFrame(u"Y", u"2"), -1);
}
