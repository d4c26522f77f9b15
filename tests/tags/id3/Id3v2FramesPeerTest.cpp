// The frame accessors against peers: frames written by eyeD3, mid3v2 and mutagen read by us, and
// every setter's output read back by mutagen after a save as version 2.3 and 2.4.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tags/id3/StreamHelpers.hpp"
#include "tests/tags/id3/Id3v2FramesTestHelpers.hpp"

using namespace tags::id3;
using namespace id3v2test;
using testsupport::U;

namespace {

// Tests the frame accessors against other tag programs in both directions. The reading tests load
// fixture files and compare what the getters and searches return with known values. The writing
// test fills a tag through the setters, saves it over a copied fixture, lets a Python script print
// the frames as mutagen sees them, and compares the sorted lines. Nth picks a frame by ID and
// position, while MutagenDump and Hex produce the two sides of the text comparison.
const TLanguageID Eng{'e', 'n', 'g'};

// Returns the frame number n, counted from 0, among those with this ID. A miss is recorded as a
// test failure but does not stop the test: the index falls back to 0, so the caller gets the first
// frame of the tag, or std::out_of_range from at() if the tag is empty. EXPECT is needed here
// because the ASSERT macros work only in functions returning void.
TID3v2Frame& Nth(TID3v2Tag& tag, const std::u16string& id, int n = 0) {
  const int i = [&] {
    // Counts matches only: the && skips the increment for other IDs. With n = 1 the first match
    // compares 0 and moves on, the second compares 1 and is returned.
    int seen = 0;
    for (int k = 0; k < tag.FrameCount(); ++k)
      if (IsSameFrameID(tag.Frames[size_t(k)]->ID, id) && seen++ == n) return k;
    return -1;
  }();
  EXPECT_GE(i, 0) << testsupport::S(id) << " #" << n;
  return *tag.Frames.at(size_t(std::max(i, 0)));
}

// Every frame of a file as mutagen reads it, one line each, sorted.
const char* const DumpScript = R"PY(
import sys, zlib, struct
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
out = ['VERSION|%d' % t.version[1]]
for f in t.values():
    i = f.FrameID
    if i in ('COMM', 'USLT'):
        text = f.text if isinstance(f.text, str) else '\x1f'.join(f.text)
        out.append('%s|%s|%s|%s' % (i, f.lang, f.desc, text))
    elif i == 'USER':
        out.append('USER|%s|%s' % (f.lang, f.text))
    elif i == 'WXXX':
        out.append('WXXX|%s|%s' % (f.desc, f.url))
    elif i.startswith('W'):
        out.append('%s|%s' % (i, f.url))
    elif i == 'TXXX':
        out.append('TXXX|%s|%s' % (f.desc, '\x1f'.join(f.text)))
    elif i == 'APIC':
        out.append('APIC|%s|%d|%s|%s' % (f.mime, f.type, f.desc, f.data.hex()))
    elif i == 'GEOB':
        out.append('GEOB|%s|%s|%s|%s' % (f.mime, f.filename, f.desc, f.data.hex()))
    elif i == 'PCNT':
        out.append('PCNT|%d' % f.count)
    elif i == 'POPM':
        out.append('POPM|%s|%d|%d' % (f.email, f.rating, getattr(f, 'count', 0)))
    elif i == 'UFID':
        out.append('UFID|%s|%s' % (f.owner, f.data.hex()))
    elif i == 'OWNE':
        out.append('OWNE|%s|%s|%s' % (f.price, f.date, f.seller))
    elif i == 'AENC':
        out.append('AENC|%s|%d|%d|%s' % (f.owner, f.preview_start, f.preview_length, f.data.hex()))
    elif i.startswith('T'):
        out.append('%s|%s' % (i, '\x1f'.join(str(x) for x in f.text)))
    else:
        out.append('?|' + i)
for raw in t.unknown_frames:
    fid = raw[:4].decode('latin-1')
    flags = struct.unpack('>H', raw[8:10])[0]
    data = raw[10:]
    packed = (flags & 0x0080) if t.version[1] == 3 else (flags & 0x0008)
    if packed:
        data = zlib.decompress(data[4:])
    out.append('RAW|%s|%s%s' % (fid, 'z|' if packed else '', data.hex()))
sys.stdout.write('\n'.join(sorted(out)) + '\n')
)PY";

// Runs DumpScript on the file, which arrives there as sys.argv[1], and splits the output into
// lines. A frame whose text holds a line break therefore takes up several entries, which the
// caller has to join. If the script fails, its output is shown as the failure message and whatever
// was printed is still returned.
std::vector<std::string> MutagenDump(const std::string& path) {
  std::string out;
  const int rc = testsupport::Run(std::string(testsupport::SystemPython()) + " -c " + testsupport::Quote(DumpScript) +
                                      " " + testsupport::Quote(path),
                                  &out, true);
  EXPECT_EQ(rc, 0) << out;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lower-case and without separators, to match bytes.hex() in the script: 0xAB becomes digits[10]
// and digits[11], "ab".
std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) s += {digits[x >> 4], digits[x & 15]};
  return s;
}

}  // namespace

TEST(Id3v2FramesPeer, ReadsWhatEyeD3Writes) {
  for (const char* name : {"id3v2frames/eyed3_v24.mp3", "id3v2frames/eyed3_v23.mp3"}) {
    SCOPED_TRACE(name);
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(U(testsupport::Fixture(name))), 0);
    TLanguageID language;
    String text;
    // The match must also be the first COMM frame of the file, as the returned index is compared
    // with that frame's own.
    EXPECT_EQ(tag.FindUnicodeCommentByDescription(u"beschreibung", language, text), Nth(tag, u"COMM").Index());
    EXPECT_EQ(text, u"Ein Kommentar \u00fc");
    EXPECT_EQ(language, (TLanguageID{'d', 'e', 'u'}));
    // An empty description is a search key like others, not a wildcard: it has to skip the
    // described comment found above and return the plain one.
    EXPECT_GE(tag.FindUnicodeCommentByDescription(u"", language, text), 0);
    EXPECT_EQ(text, u"Plain comment");
    String description;
    EXPECT_EQ(tag.GetUnicodeLyrics(u"USLT", language, description), u"first line\nzweite Zeile \u00e4\u00f6\n");
    EXPECT_EQ(description, u"Lyrics desc");
    EXPECT_EQ(language, Eng);
    EXPECT_GE(tag.FindTXXXByDescription(u"mood", text), 0);
    EXPECT_EQ(text, u"calm");
    EXPECT_GE(tag.FindTXXXByDescription(u"Catalog Number", text), 0);
    EXPECT_EQ(text, u"AB-12");
    String url;
    EXPECT_GE(tag.FindUnicodeUserDefinedURLLinkByDescription(u"Shop", url), 0);
    EXPECT_EQ(url, u"http://example.com/shop");
    EXPECT_EQ(tag.GetURL(u"WOAR"), u"http://example.com/artist");

    String mime;
    int32_t type = 0;
    rtl::TMemoryStream picture;
    EXPECT_TRUE(tag.GetUnicodeCoverPictureStream(u"APIC", picture, mime, description, type));
    EXPECT_EQ(mime, u"image/png");
    EXPECT_EQ(description, u"Front \u00e4");
    EXPECT_EQ(type, 3);
    // Kept as the reference for the pointer accessor below. The size check comes before the
    // signature check, which would otherwise step past the end of a short vector.
    const Bytes png = StreamBytes(picture);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 4), (Bytes{0x89, 'P', 'N', 'G'}));
    const uint8_t *data = nullptr, *m = nullptr, *d = nullptr;
    int64_t size = 0;
    int32_t encoding = 0;
    // Hands out pointers instead of copies, so data, m and d are usable only as long as the
    // frame's content stays in place. The picture is bounded by size, whereas the MIME type is
    // read up to its zero byte.
    ASSERT_TRUE(tag.GetCoverPictureInfoPointer(tag.GetFrameIndexOfCoverArtIndex(0), data, size, m, d, encoding, type));
    EXPECT_EQ(Bytes(data, data + size), png);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m)), "image/png");

    String fileName;
    rtl::Bytes object;
    tag.GetGEOB(u"GEOB", mime, fileName, description, object);
    EXPECT_EQ(mime, u"application/octet-stream");
    EXPECT_EQ(fileName, u"object.bin");
    EXPECT_EQ(description, u"An object");
    EXPECT_EQ(object, Cat({Str("OBJECT-BYTES"), Bytes{1, 2, 3}}));

    EXPECT_EQ(tag.GetPlayCount(u"PCNT"), 1234u);
    uint8_t rating = 0;
    uint32_t counter = 0;
    EXPECT_GE(tag.FindPopularimeter(u"rater@example.com", rating, counter), 0);
    EXPECT_EQ(rating, 196);
    EXPECT_EQ(counter, 42u);
    EXPECT_GE(tag.FindUFIDByOwnerIdentifier(u"MusicBrainz.org", text), 0);
    EXPECT_EQ(text, u"0123-4567");
  }
}

TEST(Id3v2FramesPeer, ReadsWhatMid3v2AndMutagenWrite) {
  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(testsupport::Fixture("id3v2frames/mid3v2.mp3"))), 0);
  TLanguageID language;
  String text, description;
  EXPECT_GE(tag.FindUnicodeCommentByDescription(u"note", language, text), 0);
  EXPECT_EQ(text, u"Comment text");
  EXPECT_EQ(tag.GetUnicodeLyrics(u"USLT", language, description), u"Some lyrics");
  EXPECT_EQ(tag.GetURL(u"WCOM"), u"http://example.org/buy");
  EXPECT_EQ(tag.GetUnicodeUserDefinedURLLink(u"WXXX", description), u"http://example.org/");
  EXPECT_EQ(description, u"Home");
  EXPECT_GE(tag.FindTXXXByDescription(u"CATALOG", text), 0);
  EXPECT_EQ(text, u"AB-12");
  String mime;
  int32_t type = 0;
  // With nullptr for the picture, only the descriptive fields are asked for.
  EXPECT_TRUE(tag.GetUnicodeCoverPictureInfo(tag.GetFrameIndexOfCoverArtIndex(0), mime, description, type, nullptr));
  EXPECT_EQ(mime, u"image/png");
  EXPECT_EQ(description, u"Cover");

  // Loads a second file into the same tag object. The USLT and WXXX lookups further down expect
  // this file's values, so frames of the first file must not remain in front of them.
  ASSERT_EQ(tag.LoadFromFile(U(testsupport::Fixture("id3v2frames/mutagen_frames.mp3"))), 0);
  EXPECT_EQ(tag.GetUSER(u"USER", language), u"Terms of use \u00e4");
  EXPECT_EQ(language, Eng);
  String price, seller;
  rtl::TDateTime when = 0;
  EXPECT_TRUE(tag.GetOWNE(u"OWNE", price, when, seller));
  EXPECT_EQ(price, u"EUR1.99");
  EXPECT_EQ(when, rtl::EncodeDate(2019, 3, 5));
  EXPECT_EQ(seller, u"Shop \u00fc");
  uint16_t start = 0, length = 0;
  rtl::Bytes info;
  tag.GetAENC(u"AENC", text, start, length, info);
  EXPECT_EQ(text, u"mailto:owner@example.com");
  EXPECT_EQ(start, 1);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(info, (Bytes{0, 1, 0xFF}));
  String fileName;
  rtl::Bytes object;
  tag.GetGEOB(u"GEOB", mime, fileName, description, object);
  EXPECT_EQ(fileName, u"notes.txt");
  EXPECT_EQ(description, u"Notes \u00fc");
  EXPECT_EQ(object, Cat({Str("hello"), Z()}));
  String owner;
  EXPECT_EQ(tag.GetUFID(u"UFID", owner), u"AB");
  EXPECT_EQ(owner, u"http://example.com/ids");
  String email;
  uint8_t rating = 0;
  // Starts at 9 so that the 0 expected below shows that a frame without a counter resets the
  // output.
  uint32_t counter = 9;
  EXPECT_TRUE(tag.GetPopularimeter(Nth(tag, u"POPM").Index(), email, rating, counter));
  EXPECT_EQ(email, u"nocount@example.com");
  EXPECT_EQ(rating, 128);
  EXPECT_EQ(counter, 0u);
  EXPECT_EQ(tag.GetPlayCount(u"PCNT"), 5u);  // five bytes: the last four
  EXPECT_EQ(tag.GetUnicodeLyrics(u"USLT", language, description), u"Zeile eins\nZeile zwei");
  EXPECT_EQ(tag.GetUnicodeUserDefinedURLLink(u"WXXX", description), u"http://example.com/\u00fc");
  EXPECT_EQ(description, u"Seite \u00fc");
  EXPECT_GE(tag.FindTXXXByDescription(u"two values", text), 0);
  // Two values come back as one string joined by CR LF, unlike the lyrics above, whose line break
  // stays a bare LF.
  EXPECT_EQ(text, u"first\r\nsecond");
}

TEST(Id3v2FramesPeer, ReadsHandBuiltPictures) {
  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(testsupport::Fixture("id3v2frames/hand_frames.mp3"))), 0);
  ASSERT_EQ(tag.CoverArtCount(), 3);
  String mime, description;
  int32_t type = 0;
  rtl::Bytes picture;
  ASSERT_TRUE(tag.GetUnicodeCoverPictureInfo(tag.GetFrameIndexOfCoverArtIndex(0), mime, description, type, &picture));
  EXPECT_EQ(description, u"Big \u00e4");
  const uint8_t *data = nullptr, *m = nullptr, *d = nullptr;
  int64_t size = 0;
  int32_t encoding = 0;
  ASSERT_TRUE(tag.GetCoverPictureInfoPointer(tag.GetFrameIndexOfCoverArtIndex(0), data, size, m, d, encoding, type));
  EXPECT_EQ(encoding, int32_t(id3v2teUTF16BE));
  EXPECT_EQ(rtl::Utf16BEDecode(d, 10), u"Big \u00e4");
  EXPECT_EQ(d[10] | d[11], 0);
  EXPECT_EQ(Bytes(data, data + size), picture);
  TLanguageID language;
  EXPECT_EQ(tag.GetUnicodeComment(u"COMM", language, description), u"first");
  // The damaged pictures: nothing handed out runs past the frame.
  for (int n : {1, 2}) {
    // Both calls must still succeed for these two frames, but with no picture bytes and an empty
    // description that can be read.
    const int index = tag.GetFrameIndexOfCoverArtIndex(n);
    ASSERT_TRUE(tag.GetCoverPictureInfoPointer(index, data, size, m, d, encoding, type));
    EXPECT_EQ(size, 0);
    EXPECT_EQ(d[0], 0);
    const auto* begin = static_cast<const uint8_t*>(tag.Frames[size_t(index)]->Stream->Memory());
    const auto* end = begin + tag.Frames[size_t(index)]->Stream->Size();
    // The MIME pointer may lie outside the frame's memory, in which case there is nothing to
    // measure. Inside it, a zero byte must come before the end, or reading it as a C string would
    // run past the frame.
    if (m >= begin && m < end) {
      EXPECT_NE(std::find(m, end, 0), end);
    }
  }
}

// Builds the same set of frames for versions 2.3 and 2.4 and expects the same dump from both,
// apart from the VERSION line. Setters that get an ID fill the frame of that ID, so repeated IDs
// go through add or through a search by description.
TEST(Id3v2FramesPeer, MutagenReadsEverySetter) {
  for (uint8_t version : {3, 4}) {
    SCOPED_TRACE(int(version));
    testsupport::TempDir dir;
    const std::string path = testsupport::CopyFixture(dir, "id3v2/plain.mp3", "out.mp3");
    TID3v2Tag tag;
    tag.MajorVersion = version;
    const TLanguageID deu{'d', 'e', 'u'};
    // Makes a new frame on each call, which is what lets three COMM frames exist side by side.
    // Passing u"COMM" to the setters instead would address one frame again and again.
    auto add = [&](const char16_t* id) { return tag.AddFrame(id); };
    ASSERT_TRUE(tag.SetUnicodeComment(add(u"COMM"), u"Kommentar \u00e4", deu, u"d1"));
    ASSERT_TRUE(tag.SetContent(add(u"COMM"), u"ansi \u00e9", Eng, u"d2"));
    ASSERT_TRUE(tag.SetUTF8Content(add(u"COMM"), u"utf8 \u0142", Eng, u"d3"));
    ASSERT_TRUE(tag.SetUnicodeCommentByDescription(u"d4", Eng, u"by description"));
    ASSERT_TRUE(tag.SetUnicodeLyrics(u"USLT", u"line 1\nline 2 \u00fc", Eng, u"lyr"));
    ASSERT_TRUE(tag.SetUSER(u"USER", Eng, u"Terms \u00e4"));
    ASSERT_TRUE(tag.SetURL(u"WOAR", u"http://example.com/a"));
    ASSERT_TRUE(tag.SetUserDefinedURLLink(add(u"WXXX"), u"http://example.com/1", u"latin \u00e9"));
    ASSERT_TRUE(tag.SetUTF8UserDefinedURLLink(add(u"WXXX"), u"http://example.com/2", u"utf8 \u0142"));
    ASSERT_TRUE(tag.SetUnicodeUserDefinedURLLinkByDescription(u"utf16 \u00e4", u"http://example.com/3"));
    ASSERT_TRUE(tag.SetUserDefinedTextInformation(add(u"TXXX"), u"t1", u"latin \u00e9"));
    ASSERT_TRUE(tag.SetUTF8UserDefinedTextInformation(add(u"TXXX"), u"t2", u"utf8 \u0142"));
    ASSERT_TRUE(tag.SetUnicodeTXXXByDescription(u"t3", u"utf16 \u00e4"));
    rtl::TStringList values;
    values.Add(u"v1");
    values.Add(u"v2 \u00fc");
    ASSERT_TRUE(tag.SetUnicodeTXXXByDescriptionMultiple(u"t4", values));
    rtl::TMemoryStream png;
    // The length is explicit, and these six bytes return as 89504e470d0a in the dump. The stream
    // is not rewound before the setter gets it.
    png.WriteBuffer("\x89PNG\r\n", 6);
    ASSERT_TRUE(tag.SetUnicodeCoverPictureFromStream(add(u"APIC"), u"Front \u00e4", png, u"image/png", 3));
    ASSERT_TRUE(tag.SetGEOB(u"GEOB", u"text/plain", u"f\u00e4.txt", u"obj", Bytes{'h', 'i', 0}));
    // Above the signed 32-bit maximum of 2147483647 but within the unsigned range, so a signed
    // conversion on the way would show.
    ASSERT_TRUE(tag.SetPlayCount(u"PCNT", 4000000000u));
    // A counter of 0 is left out of the frame, so mutagen has no count attribute and the script's
    // default supplies the 0.
    ASSERT_TRUE(tag.SetPopularimeterByEmail(u"a@example.com", 255, 0));
    ASSERT_TRUE(tag.SetPopularimeterByEmail(u"b@example.com", 1, 70000));
    ASSERT_TRUE(tag.SetUFIDByOwnerIdentifier(u"http://example.com/ids", u"ID-1"));
    ASSERT_TRUE(tag.SetOWNE(u"OWNE", u"EUR2", rtl::EncodeDate(2019, 3, 5), u"Shop \u00fc"));
    ASSERT_TRUE(tag.SetAENC(u"AENC", u"owner", 1, 2, Bytes{9}));
    ASSERT_TRUE(tag.SetTLEN(u"TLEN", 215000));
    ASSERT_TRUE(tag.SetSEBR(u"SEBR", 320.0));
    // Larger than 32 bits can hold, so the size has to stay 64-bit until it is written as decimal
    // text.
    ASSERT_TRUE(tag.SetSEFC(add(u"SEFC"), 5000000000));
    // Each colour is stored as four bytes, lowest first: 1 and 2 become 01000000 and 02000000.
    ASSERT_TRUE(tag.SetAlbumColors(u"XCOL", 1, 2));
    // Expected as a compressed frame: the script prints "z|" only if the compression flag is set,
    // and then skips four bytes and inflates the rest before printing hex.
    ASSERT_TRUE(tag.SetSampleCache(add(u"SESC"), Bytes{1, 2, 3, 4}, 2));
    ASSERT_EQ(tag.SaveToFile(U(path)), 0);

    // SEBR holds the bit rate twice, as a ten-byte extended float and then as the text "320", so
    // the expected line is put together from both.
    uint8_t sebr[10];
    DoubleToExtended(320, sebr);
    std::vector<std::string> expected = {
        "VERSION|" + std::to_string(version),
        "COMM|deu|d1|Kommentar \xC3\xA4",
        "COMM|eng|d2|ansi \xC3\xA9",
        "COMM|eng|d3|utf8 \xC5\x82",
        "COMM|eng|d4|by description",
        "USLT|eng|lyr|line 1\nline 2 \xC3\xBC",
        "USER|eng|Terms \xC3\xA4",
        "WOAR|http://example.com/a",
        "WXXX|latin \xC3\xA9|http://example.com/1",
        "WXXX|utf8 \xC5\x82|http://example.com/2",
        "WXXX|utf16 \xC3\xA4|http://example.com/3",
        "TXXX|t1|latin \xC3\xA9",
        "TXXX|t2|utf8 \xC5\x82",
        "TXXX|t3|utf16 \xC3\xA4",
        "TXXX|t4|v1\x1fv2 \xC3\xBC",
        "APIC|image/png|3|Front \xC3\xA4|89504e470d0a",
        "GEOB|text/plain|f\xC3\xA4.txt|obj|686900",
        "PCNT|4000000000",
        "POPM|a@example.com|255|0",
        "POPM|b@example.com|1|70000",
        "UFID|http://example.com/ids|" + Hex(Str("ID-1")),
        "OWNE|EUR2|20190305|Shop \xC3\xBC",
        "AENC|owner|1|2|09",
        "TLEN|215000",
        "RAW|SEBR|" + Hex(Cat({Bytes(sebr, sebr + 10), Str("320")})),
        "RAW|SEFC|" + Hex(Cat({Z(), Str("5000000000")})),
        "RAW|XCOL|0100000002000000",
        "RAW|SESC|z|" + Hex(Bytes{0x55, 0x55, 0x55, 0x55, 2, 4, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3, 4}),
    };
    // The file must be saved by now, as mutagen reads it from disk.
    std::vector<std::string> actual = MutagenDump(path);
    // The lyrics hold a line break: join the dump's continuation line back.
    for (size_t i = 1; i < actual.size(); ++i)
      if (actual[i].rfind("line 2", 0) == 0) {
        actual[i - 1] += "\n" + actual[i];
        actual.erase(actual.begin() + std::ptrdiff_t(i));
        break;
      }
    // The expected lines are in setter order and the dump in the script's order, so both are
    // sorted. Comparing whole vectors still catches a missing, extra or duplicated frame.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);
  }
}
