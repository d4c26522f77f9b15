/*
 * Exercises loading, editing, saving and removing the comments of Opus, Vorbis and Theora streams,
 * on fixture files and on Ogg bytes assembled in memory by MakeOgg and RawPage. A typical save
 * test copies a fixture into a temporary directory, notes the MD5 of its decoded media, edits and
 * saves through TOpusTag, then hands the path to CheckWithPeers. That helper compares the result
 * with what ogginfo, ffmpeg and mutagen say, so those tools must be installed. The MD5 has to be
 * taken before the first save, since the file is changed where it lies.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/SafeReplace.hpp"
#include "tags/formats/OggOpusTags.hpp"
#include "tags/id3/StreamHelpers.hpp"
#include "tests/support/TestSupport.hpp"

using namespace rtl;
using namespace tags::formats;
using namespace testsupport;

namespace {

// Expected from a load that finds no usable comment header, and from a save or removal that is
// refused because of the file's content. A missing file, a foreign save target and a failed write
// have small codes of their own: 4, 9 and 6 in the tests below.
constexpr int kError = 0xFFFF;

// What ogginfo has to say beyond its notes: warnings and errors (CRC, sequence, holes).
std::string OggInfoProblems(const std::string& path) {
  std::string out;
  // The exit status is not looked at: a fixture may have known problems, and the text alone
  // decides.
  Run("ogginfo " + Quote(path), &out, true);
  std::istringstream in(out);
  std::string line, problems;
  // The search is case-sensitive, so "rror" catches both "Error" and "error", while "ERROR" needs
  // its own test.
  while (std::getline(in, line))
    if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos ||
        line.find("rror") != std::string::npos) {
      // Offsets change with the header size.
      const size_t at = line.find("offset ");
      // Cuts the number after "offset " together with the space behind it, so "offset 4660 bytes"
      // becomes "offset bytes", the form SaveCase::problems is written in. If no space follows,
      // find gives npos, the count wraps to a huge value and the rest of the line goes.
      if (at != std::string::npos) line.erase(at + 7, line.find(' ', at + 7) - (at + 7) + 1);
      problems += line + "\n";
    }
  return problems;
}

// The decoded audio and, for a video file, its first video stream (pictures in comments show up as
// further video streams).
std::string DecodedMd5(const std::string& path) {
  // The two outputs are simply joined, as callers only compare the result for equality with that
  // of another run. A failing ffmpeg is reported but does not stop the test.
  std::string out, video;
  EXPECT_EQ(Run("ffmpeg -v error -i " + Quote(path) + " -map 0:a -f md5 -", &out), 0) << path;
  if (path.ends_with(".ogv")) {
    EXPECT_EQ(Run("ffmpeg -v error -i " + Quote(path) + " -map 0:v:0 -f md5 -", &video), 0) << path;
  }
  return out + video;
}

// The comments mutagen reads, one "name=value" a line in file order, names lower-cased; pictures as
// "picture=<type>|<mime>|<description>|<bytes as hex>".
std::string MutagenComments(const std::string& path) {
  // CheckWithPeers builds its expected text in exactly this format, so a change to either print
  // line has to be made there as well.
  const std::string script =
      "import sys, base64, mutagen\n"
      "from mutagen.flac import Picture\n"
      "f = mutagen.File(sys.argv[1])\n"
      "for k, v in f.tags:\n"
      "  if k.lower() == 'metadata_block_picture':\n"
      "    p = Picture(base64.b64decode(v))\n"
      "    print('picture=%d|%s|%s|%s' % (p.type, p.mime, p.desc, p.data.hex()))\n"
      "  else:\n"
      "    print('%s=%s' % (k.lower(), v))\n";
  std::string out;
  EXPECT_EQ(Run(std::string(SystemPython()) + " -c " + Quote(script) + " " + Quote(path), &out), 0) << path;
  return out;
}

// Two lower-case digits a byte, high half first, to match what Python's bytes.hex() prints in
// MutagenComments.
std::string Hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

// Tells a file written in place from a rebuilt one: writing in place keeps the inode, while a new
// file renamed over the old name brings its own.
ino_t Inode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}


// Frame names in tag order, so that one comparison checks the names, their number and their order.
std::vector<std::string> Names(const TOpusTag& tag) {
  std::vector<std::string> names;
  for (const auto& f : tag.Frames) names.push_back(ToUtf8(f->Name));
  return names;
}

// An Ogg stream made of the given packets, each on pages of its own (the first one as the first page
// of the stream), serial 7.
Bytes MakeOgg(const std::vector<std::string>& packets, int64_t lastGranule = 0) {
  // The wrapper works on no stream of its own; its FirstOGGHeader is filled by hand to supply the
  // ID and serial for the pages CreateTagStream makes.
  TOGGStream wrapper(nullptr);
  std::memcpy(wrapper.FirstOGGHeader.ID, "OggS", 4);
  wrapper.FirstOGGHeader.Serial = 7;
  TMemoryStream out;
  uint32_t number = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    TMemoryStream packet;
    packet.WriteBuffer(packets[i].data(), static_cast<int64_t>(packets[i].size()));
    packet.SetPosition(0);
    TMemoryStream pages;
    // CreateTagStream starts at the page number passed in, and its result is added to the count,
    // so page numbers run on from packet to packet.
    number += static_cast<uint32_t>(wrapper.CreateTagStream(packet, pages, number));
    Bytes b = pages.ToBytes();
    // The first page opens the stream; the last one carries the granule position.
    if (i == 0 || i + 1 == packets.size()) {
      TOggHeader h;
      // Byte 26 of an Ogg page is its segment count, so this copies the fixed 27 bytes and just
      // the lacing values in use. Only the first page of a packet is patched here, so the first
      // and the last packet should each fit on one page.
      std::memcpy(&h, b.data(), 27 + b[26]);
      // Flag 2 marks the beginning of a logical stream. With a single packet both conditions hold,
      // and the same page gets the flag and the granule position.
      if (i == 0) h.TypeFlag = 2;
      if (i + 1 == packets.size()) h.AbsolutePosition = lastGranule;
      // An Ogg checksum is computed with its own field set to zero, so the old value must go
      // before SetCRC runs over the changed page.
      h.Checksum = 0;
      TMemoryStream page;
      page.WriteBuffer(&h, 27);
      // Only the 27 fixed bytes come from the patched header; lacing values and data are taken
      // over from the page as it was made.
      page.WriteBuffer(b.data() + 27, static_cast<int64_t>(b.size()) - 27);
      SetCRC(page, h);
      b = page.ToBytes();
    }
    out.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  }
  return out.ToBytes();
}

// The four bytes, lowest first, as Opus and Vorbis headers store their lengths: LE32(1) gives 01
// 00 00 00. The explicit length 4 keeps the zero bytes in the string.
std::string LE32(uint32_t v) {
  uint8_t b[4];
  tags::id3::PutLE32(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}

std::string OpusHead() {
  std::string h = "OpusHead";
  // Version 1, one channel and the pre-skip 0x0138 = 312, low byte first; then the input rate, a
  // zero gain and mapping family 0, 19 bytes in all. The lengths are spelled out because a plain
  // literal would end at its first zero byte. OpusPlayTimeFromLastGranule relies on the 312.
  h += std::string("\x01\x01\x38\x01", 4) + LE32(48000) + std::string("\0\0\0", 3);
  return h;
}

// An OpusTags packet with the given vendor and comments (lengths as given when not -1).
std::string OpusTags(const std::string& vendor, const std::vector<std::string>& comments, int64_t vendorLength = -1,
                     int64_t lastLength = -1) {
  // A false vendorLength changes only the number written; the vendor bytes themselves stay as they
  // are. The parameters are 64 bits wide so that a 32-bit length such as 0xFFFFFF00 stays positive
  // and is not taken for "not given".
  std::string p = "OpusTags" + LE32(static_cast<uint32_t>(vendorLength < 0 ? vendor.size() : vendorLength)) + vendor;
  p += LE32(static_cast<uint32_t>(comments.size()));
  for (size_t i = 0; i < comments.size(); ++i) {
    // lastLength replaces the length of the last comment only, so the comments before it can still
    // be read properly.
    const bool last = i + 1 == comments.size();
    p += LE32(static_cast<uint32_t>(last && lastLength >= 0 ? lastLength : comments[i].size())) + comments[i];
  }
  return p;
}

// ---------------------------------------------------------------------------------------------
// Loading

struct LoadCase {
  const char* fixture;
  TOggFormat format;
  // Compared as a prefix, so the library version behind it may vary; an empty string accepts any
  // vendor.
  const char* vendorStart;
  std::vector<std::string> comments;  // name=value of the text comments, in order
  int pictures;
};

class OggOpusLoad : public ::testing::TestWithParam<LoadCase> {};

// Loads one fixture and compares format, vendor, text comments and number of pictures. Pictures
// are counted apart from the texts, so their place among the comments is not checked here.
TEST_P(OggOpusLoad, ReadsCommentsOfEachStreamKind) {
  const LoadCase& c = GetParam();
  TOpusTag tag;
  ASSERT_EQ(tag.LoadFromFile(FromUtf8(Fixture(c.fixture))), 0);
  EXPECT_TRUE(tag.Loaded);
  EXPECT_EQ(tag.Format, c.format);
  // rfind with start position 0 can match only at the very beginning, which makes this a "starts
  // with" test.
  EXPECT_EQ(ToUtf8(tag.VendorString).rfind(c.vendorStart, 0), 0u) << ToUtf8(tag.VendorString);
  std::vector<std::string> texts;
  for (const auto& f : tag.Frames)
    if (f->Format == otffText) texts.push_back(ToUtf8(f->Name) + "=" + ToUtf8(f->GetAsText()));
  EXPECT_EQ(texts, c.comments);
  EXPECT_EQ(tag.CoverArtCount(), c.pictures);
  EXPECT_EQ(tag.FileName, FromUtf8(Fixture(c.fixture)));
}

// The chained file is expected to load like a plain one, and the 128 bytes behind the audio of
// id3v1.ogg must not disturb loading.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, OggOpusLoad,
    ::testing::Values(
        LoadCase{"opus/opus.opus", ofOpus, "libopus",
                 {"ENCODER=opusenc from opus-tools 0.2", "ARTIST=Someone", "TITLE=Tone", "ALBUM=Lower Case",
                  "ENCODER_OPTIONS=--bitrate 8 --serial 4660"},
                 1},
        LoadCase{"opus/vorbis.ogg", ofVorbis, "Xiph.Org", {"ARTIST=Someone", "TITLE=Tone", "ALBUM=Lower Case"}, 0},
        LoadCase{"opus/chained.ogg", ofVorbis, "Xiph.Org", {"ARTIST=Someone", "TITLE=Tone", "ALBUM=Lower Case"}, 0},
        LoadCase{"opus/id3v1.ogg", ofVorbis, "Xiph.Org", {"ARTIST=Someone", "TITLE=Tone", "ALBUM=Lower Case"}, 0},
        LoadCase{"opus/theora.ogv", ofTheora, "", {"ENCODER=Lavc libtheora", "TITLE=Video"}, 0}),
                         [](const auto& info) { return testsupport::TestName(info.param.fixture); });

// Sample count, play time and bit rate are worked out during loading, and ParsePlayTime has to be
// set before it. The Opus head names 8000 Hz as input rate, yet granule positions count at 48 kHz,
// so the play time must not be derived from SampleRate.
TEST(OggOpusTags, StreamParametersPlayTimeAndBitRate) {
  TOpusTag opus;
  opus.ParsePlayTime = true;
  ASSERT_EQ(opus.LoadFromFile(FromUtf8(Fixture("opus/opus.opus"))), 0);
  EXPECT_EQ(int{opus.Info.OpusParameters.ChannelCount}, 1);
  EXPECT_EQ(uint32_t{opus.Info.OpusParameters.SampleRate}, 8000u);
  EXPECT_EQ(int{opus.Info.OpusParameters.PreSkip}, 312);
  EXPECT_EQ(opus.Info.SampleCount, 12312);  // the last page's granule position
  // The pre-skip is no play time: 12000 samples at 48 kHz, the quarter second the file was made of.
  EXPECT_DOUBLE_EQ(opus.Info.PlayTime, (12312.0 - 312) / 48000);
  // Dividing by 125 turns bytes a second into kbit/s. The 294 bytes from offset 1097 on give 294 /
  // 0.25 / 125 = 9.4, rounded to 9.
  EXPECT_EQ(opus.Info.BitRate, Round(double(1391 - 1097) / 0.25 / 125));
  // The flag takes effect at the next load, hence the second LoadFromFile. The 254 bytes now
  // counted give 254 / 0.25 / 125 = 8.1, rounded to 8.
  opus.DeepOpusBitRateScan = true;
  ASSERT_EQ(opus.LoadFromFile(FromUtf8(Fixture("opus/opus.opus"))), 0);
  EXPECT_EQ(opus.Info.BitRate, Round(254.0 / 0.25 / 125));  // the audio page's data only

  TOpusTag vorbis;
  vorbis.ParsePlayTime = true;
  ASSERT_EQ(vorbis.LoadFromFile(FromUtf8(Fixture("opus/chained.ogg"))), 0);
  EXPECT_EQ(int{vorbis.Info.VorbisParameters.ChannelMode}, 1);
  EXPECT_EQ(int32_t{vorbis.Info.VorbisParameters.SampleRate}, 8000);
  // The last page of the first link's stream, not the second link's.
  EXPECT_EQ(vorbis.Info.SampleCount, 2000);
  // 2000 samples at the 8000 Hz of the identification header; Vorbis granules count at the
  // stream's own rate and there is no pre-skip to take off.
  EXPECT_DOUBLE_EQ(vorbis.Info.PlayTime, 0.25);
  EXPECT_EQ(vorbis.Info.BitRate, vorbis.Info.VorbisParameters.BitRateNominal / 1000);
}

// Without a page in the last 40964 bytes the nominal bit rate (all channels together) gives the time.
TEST(OggOpusTags, VorbisPlayTimeFallbackForAnyChannelCount) {
  // The rate is the same for one, two and six channels, so a calculation that multiplied or
  // divided by the channel count would miss 62.5 in at least two of the three rounds.
  for (uint8_t channels : {1, 2, 6}) {
    std::string id = std::string("\x01vorbis", 7) + LE32(0);
    id += static_cast<char>(channels);
    // After the channel count come sample rate, maximum, nominal and minimum bit rate, then the
    // block sizes and the framing byte. Only the nominal rate, 128000, is set, so nothing else can
    // supply the bit rate.
    id += LE32(44100) + LE32(0) + LE32(128000) + LE32(0) + std::string("\xB8\x01", 2);
    const std::string comments = std::string("\x03vorbis", 7) + LE32(1) + "v" + LE32(0) + "\x01";
    Bytes file = MakeOgg({id, comments, std::string("\x05vorbis", 7) + "setup"});
    // The zeros push the last real page far out of the searched end of the file. The time then
    // comes from the whole size: 1000000 * 8 / 128000 = 62.5 seconds.
    file.resize(1000000, 0);
    TMemoryStream s;
    s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    TOpusTag tag;
    tag.ParsePlayTime = true;
    ASSERT_EQ(tag.LoadFromStream(s), 0);
    EXPECT_DOUBLE_EQ(tag.Info.PlayTime, 62.5) << int(channels);
    EXPECT_EQ(tag.Info.BitRate, 128);
  }
}

TEST(OggOpusTags, OpusPlayTimeFromLastGranule) {
  const Bytes file = MakeOgg({OpusHead(), OpusTags("v", {}), "audio"}, 480000);
  TMemoryStream s;
  s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  // An odd starting position shows that loading reads from the start of the stream wherever the
  // caller left it.
  s.SetPosition(5);
  TOpusTag tag;
  tag.ParsePlayTime = true;
  ASSERT_EQ(tag.LoadFromStream(s), 0);
  EXPECT_EQ(s.Position(), 5);  // put back
  EXPECT_DOUBLE_EQ(tag.Info.PlayTime, (480000.0 - 312) / 48000);  // the head's pre-skip left out
}

// Opus play times as mutagen measures them (last granule less the pre-skip), for files of opusenc
// and of ffmpeg's libopus.
TEST(OggOpusTags, OpusPlayTimeAgreesWithMutagen) {
  for (const char* file : {"opus/opus.opus", "model/plain.opus"}) {
    SCOPED_TRACE(file);
    const std::string path = Fixture(file);
    TOpusTag tag;
    tag.ParsePlayTime = true;
    ASSERT_EQ(tag.LoadFromFile(FromUtf8(path)), 0);
    std::string out;
    ASSERT_EQ(testsupport::RunPython("import sys, mutagen\nprint('%.9f' % mutagen.File(sys.argv[1]).info.length)\n",
                                     path, &out, true),
              0)
        << out;
    // Python prints nine decimals, so the tolerance leaves room for rounding but not for one
    // sample, which lasts about 0.00002 seconds.
    EXPECT_NEAR(tag.Info.PlayTime, std::stod(out), 1e-6);
    // With a pre-skip of zero the two times would agree even if it were never subtracted, so the
    // fixtures must have one for the comparison to mean anything.
    EXPECT_GT(int{tag.Info.OpusParameters.PreSkip}, 0);
  }
}

// The label in what is printed on failure, since the cases share one loop and not a test each.
struct DamageCase {
  const char* what;
  Bytes file;
};

// Damaged or foreign input loads nothing, with the loader's error code.
TEST(OggOpusTags, DamagedPacketsLoadNothing) {
  // The length and count cases keep the pages themselves valid, checksums included, so loading
  // gets as far as the comment packet and has to notice there that a number reaches past its end.
  // In "OpusTagz" only the last letter of the signature is wrong.
  const std::vector<DamageCase> cases = {
      {"not ogg", Bytes(100, 'x')},
      {"empty", Bytes()},
      {"vendor length past the packet", MakeOgg({OpusHead(), OpusTags("vendor", {"A=b"}, 0x7FFFFFF0), "a"})},
      {"comment length past the packet", MakeOgg({OpusHead(), OpusTags("v", {"A=b", "C=d"}, -1, 0xFFFFFF00), "a"})},
      {"count larger than the comments", MakeOgg({OpusHead(), "OpusTags" + LE32(1) + "v" + LE32(1000000), "a"})},
      {"no comment header", MakeOgg({OpusHead(), "OpusTagz", "a"})},
  };
  for (const DamageCase& c : cases) {
    TMemoryStream s;
    // An empty vector may return a null data(), so nothing is written and the stream simply stays
    // empty.
    if (!c.file.empty()) s.WriteBuffer(c.file.data(), static_cast<int64_t>(c.file.size()));
    TOpusTag tag;
    EXPECT_EQ(tag.LoadFromStream(s), kError) << c.what;
    EXPECT_FALSE(tag.Loaded) << c.what;
    EXPECT_EQ(tag.Count(), 0) << c.what;
  }
  // A truncated file: every prefix of a real one loads nothing or loads in full.
  const Bytes opus = ReadFile(Fixture("opus/opus.opus"));
  // The longest prefix tried is 1092 bytes, short of the offset 1097 from which the bit rate test
  // counts audio. The headers are thus cut in each round, and loading must fail in each.
  for (size_t n = 0; n < 1097; n += 7) {
    TMemoryStream s;
    s.WriteBuffer(opus.data(), static_cast<int64_t>(n));
    TOpusTag tag;
    EXPECT_EQ(tag.LoadFromStream(s), kError) << n;
  }
  TOpusTag missing;
  // A file that cannot be opened has its own code, so callers can tell it from one whose content
  // is unusable.
  EXPECT_EQ(missing.LoadFromFile(u"/nonexistent/file.opus"), 4);
}

TEST(OggOpusTags, CommentNamesAndKinds) {
  const Bytes file =
      MakeOgg({OpusHead(), OpusTags("v", {"artist=Someone", "no equals sign", "Title=a=b", "empty="}), "a"});
  TMemoryStream s;
  s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  TOpusTag tag;
  ASSERT_EQ(tag.LoadFromStream(s), 0);
  // Names come out upper-cased whatever their case in the file, the entry without "=" becomes no
  // frame, and one with nothing behind the "=" still does.
  EXPECT_EQ(Names(tag), (std::vector<std::string>{"ARTIST", "TITLE", "EMPTY"}));
  // FrameExists returns an index, not a truth value: TITLE stands second, so 1. A missing name
  // gives -1, and a name in first place gives 0.
  EXPECT_EQ(tag.FrameExists(u"title"), 1);
  // The split is at the first "=", so later ones belong to the value. The lookup ignores case.
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"Title"), u"a=b");
  // Counts the entries announced by the header, including the one without "=", and so differs from
  // the three frames held.
  EXPECT_EQ(tag.Info.Tag.Fields, 4);
  tag.RemoveEmptyFrames();
  EXPECT_EQ(tag.Count(), 2);
  // Names are written upper-cased unless switched off.
  tag.AddTextFrame(u"Mixed", u"x");
  TMemoryStream packet;
  tag.BuildTag(packet, 0);
  const Bytes built = packet.ToBytes();
  EXPECT_NE(std::string(built.begin(), built.end()).find("MIXED=x"), std::string::npos);
  // The frame keeps "Mixed" as it was given; the upper-casing happens while BuildTag writes, so
  // the same tag can be built both ways one after the other.
  tag.UpperCaseFieldNamesToWrite = false;
  TMemoryStream packet2;
  tag.BuildTag(packet2, 0);
  const Bytes built2 = packet2.ToBytes();
  EXPECT_NE(std::string(built2.begin(), built2.end()).find("Mixed=x"), std::string::npos);
  // The size is calculated without building the packet, so it must agree to the byte with what
  // BuildTag writes.
  EXPECT_EQ(tag.CalculateTagSize(true), static_cast<int>(built2.size()));
}

TEST(OggOpusTags, ListsBinaryValuesAndAssign) {
  TOpusTag tag;
  TStringList list;
  list.Add(u"Producer=Ann");
  list.Add(u"Mixer=Bö");
  tag.SetListFrameText(u"TIPL", list);
  TStringList back;
  ASSERT_TRUE(tag.ReadFrameByNameAsList(u"tipl", back));
  EXPECT_EQ(back, list);
  // A list is stored as one text with names and values on alternating lines, each closed by CR LF.
  // ReadFrameByNameAsList joins each pair into "name=value" again.
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"TIPL"), u"Producer\r\nAnn\r\nMixer\r\nBö\r\n");

  TMemoryStream binary;
  const uint8_t raw[] = {0, 1, 2, 0xFF, 0xFE};
  binary.WriteBuffer(raw, sizeof raw);
  ASSERT_TRUE(tag.AddBinaryFrame(u"BLOB", binary));
  // The position is still at the end after the write, yet all five bytes end up in the frame:
  // AddBinaryFrame takes the whole stream and leaves the position as it found it.
  EXPECT_EQ(binary.Position(), 5);
  // The 8 is the length of the stored Base64 text, not of the data: five bytes make two groups of
  // four characters.
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"BLOB"), u"BINARY 8 Byte");
  TMemoryStream out;
  ASSERT_TRUE(tag.ReadBinaryFrame(u"blob", out));
  EXPECT_EQ(out.ToBytes(), Bytes(raw, raw + 5));
  EXPECT_FALSE(tag.ReadBinaryFrame(u"missing", out));

  TOpusTag copy;
  ASSERT_TRUE(copy.Assign(tag));
  EXPECT_EQ(Names(copy), Names(tag));
  EXPECT_EQ(copy.Frames[1]->Format, otffBinary);
  // A frame reports its index within the tag that holds it, so the copied frames must belong to
  // the copy and not to the source.
  EXPECT_EQ(copy.Frames[1]->GetIndex(), 1);
  EXPECT_TRUE(copy.DeleteFrameByName(u"tipl"));
  // An index past the end is refused with false and changes nothing: BLOB is still there in the
  // next check.
  EXPECT_FALSE(copy.DeleteFrame(5));
  EXPECT_EQ(copy.FrameTypeCount(u"blob"), 1);
}

// ---------------------------------------------------------------------------------------------
// Base64 and pictures

TEST(OggOpusBase64, MatchesRfc4648AndIgnoresWhiteSpace) {
  // Covers each remainder of the length divided by three, so no, one and two "=" at the end. The
  // last vector has the bytes FF FE 00, which need the character "/" and a zero byte inside the
  // data; its length is given because of that zero.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()), text);
    TMemoryStream in, out;
    // Breaks the text within its first group of four, so "Zg==" becomes "Z", a space and a line
    // break, then "g==" and another line break. The decoder has to skip white space inside a group
    // as well as at the end.
    const std::string spaced = text.empty() ? text : text.substr(0, 1) + " \r\n" + text.substr(1) + "\n";
    in.WriteBuffer(spaced.data(), static_cast<int64_t>(spaced.size()));
    in.SetPosition(0);
    DecodeStream(in, out);
    const Bytes b = out.ToBytes();
    EXPECT_EQ(std::string(b.begin(), b.end()), plain) << text;
  }
  // Longer than one encoder block, through the stream form.
  Bytes big(2000);
  // As 7 is odd, the sequence runs through all 256 byte values before it repeats. 2000 bytes also
  // leave a remainder of two, so the last group is a padded one.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  TMemoryStream in, text, back;
  in.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
  in.SetPosition(0);
  EncodeStream(in, text);
  // DecodeStream reads from the current position, which after encoding is at the end of the text,
  // so it has to be set back first.
  text.SetPosition(0);
  DecodeStream(text, back);
  EXPECT_EQ(back.ToBytes(), big);
}

TEST(OggOpusTags, PicturesFromOpusencAndOurOwn) {
  TOpusTag tag;
  ASSERT_EQ(tag.LoadFromFile(FromUtf8(Fixture("opus/opus.opus"))), 0);
  const int index = tag.GetFrameIndexOfCoverArtIndex(0);
  ASSERT_GE(index, 0);
  // The text of a picture frame is a short description for display; the picture itself is reached
  // through GetCoverArtFromFrame.
  EXPECT_EQ(ToUtf8(tag.Frames[static_cast<size_t>(index)]->GetAsText()).rfind("COVER ART BINARY ", 0), 0u);
  TMemoryStream pic;
  TOpusVorbisCoverArtInfo info;
  ASSERT_TRUE(tag.GetCoverArtFromFrame(index, pic, info));
  // The picture data comes back byte for byte, free of the block's header fields, which are
  // delivered in info.
  EXPECT_EQ(pic.ToBytes(), ReadFile(Fixture("opus/cover.png")));
  EXPECT_EQ(info.PictureType, 3u);
  EXPECT_EQ(info.MIMEType, u"image/png");
  EXPECT_EQ(info.Description, u"Front");
  EXPECT_EQ(info.Width, 4u);
  EXPECT_EQ(info.Height, 4u);
  EXPECT_EQ(info.ColorDepth, 24u);
  EXPECT_EQ(info.SizeOfPictureData, 94u);
  EXPECT_FALSE(tag.GetCoverArtFromFrame(0, pic, info));  // ENCODER is no picture

  TOpusVorbisCoverArtInfo mine;
  mine.PictureType = 4;
  mine.MIMEType = u"Image/JPEG";
  mine.Description = u"Bäck";
  mine.Width = 2;
  TMemoryStream jpeg;
  const uint8_t bytes[] = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  jpeg.WriteBuffer(bytes, sizeof bytes);
  // Returns the index of the new frame, which is what GetCoverArtFromFrame expects. It counts all
  // frames, unlike the cover art index that GetFrameIndexOfCoverArtIndex translates.
  const int added = tag.AddCoverArtFrame(&jpeg, mine);
  ASSERT_GE(added, 0);
  EXPECT_EQ(tag.CoverArtCount(), 2);
  TMemoryStream got;
  TOpusVorbisCoverArtInfo gotInfo;
  ASSERT_TRUE(tag.GetCoverArtFromFrame(added, got, gotInfo));
  EXPECT_EQ(got.ToBytes(), Bytes(bytes, bytes + sizeof bytes));
  // The MIME type was given as "Image/JPEG" and is lower-cased on the way, while the description
  // keeps its case and its umlaut.
  EXPECT_EQ(gotInfo.MIMEType, u"image/jpeg");
  EXPECT_EQ(gotInfo.Description, u"Bäck");
  EXPECT_EQ(gotInfo.PictureType, 4u);
  EXPECT_EQ(gotInfo.Width, 2u);

  tag.AddFrame(u"metadata_block_picture");
  // A frame just made by AddFrame under the lower-case name is refused as a target, and so is an
  // index past the end; both return false.
  EXPECT_FALSE(tag.SetCoverArtFrame(tag.Count() - 1, &jpeg, mine));
  EXPECT_FALSE(tag.SetCoverArtFrame(99, &jpeg, mine));
  // A damaged block (picture length past the end) gives no picture.
  tag.Frames.back()->Name = u"METADATA_BLOCK_PICTURE";
  tag.Frames.back()->SetAsText(u"AAAAAwAAAAA=");
  EXPECT_FALSE(tag.GetCoverArtFromFrame(tag.Count() - 1, got, gotInfo));
  tag.DeleteAllCoverArts();
  EXPECT_EQ(tag.CoverArtCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Saving

// Checks a saved file with the peers: ogginfo finds nothing wrong, ffmpeg decodes the same media,
// mutagen reads what we hold.
void CheckWithPeers(const std::string& path, const std::string& originalMd5, const std::string& expectedProblems = "") {
  EXPECT_EQ(OggInfoProblems(path), expectedProblems) << path;
  EXPECT_EQ(DecodedMd5(path), originalMd5) << path;
  TOpusTag ours;
  // A fatal assertion in a helper leaves only the helper, so the calling test goes on after a
  // failure here.
  ASSERT_EQ(ours.LoadFromFile(FromUtf8(path)), 0);
  std::string expected;
  for (int i = 0; i < ours.Count(); ++i) {
    TOpusTagFrame& f = *ours.Frames[static_cast<size_t>(i)];
    // Pictures are compared by type, MIME type, description and data; width, height and colour
    // depth are not part of the comparison.
    if (f.IsCoverArt()) {
      TMemoryStream pic;
      TOpusVorbisCoverArtInfo info;
      ASSERT_TRUE(ours.GetCoverArtFromFrame(i, pic, info));
      expected += "picture=" + std::to_string(info.PictureType) + "|" + ToUtf8(info.MIMEType) + "|" +
                  ToUtf8(info.Description) + "|" + Hex(pic.ToBytes()) + "\n";
    } else {
      // Lower-cased because the Python script prints its names that way. Lines are joined in frame
      // order, so a changed order counts as a difference too.
      expected += ToUtf8(LowerCase(f.Name)) + "=" + ToUtf8(f.GetAsText()) + "\n";
    }
  }
  EXPECT_EQ(MutagenComments(path), expected) << path;
}

// One fixture for the grow, shrink and remove round. Known complaints about the original are
// listed so that a save may neither add to them nor lose them.
struct SaveCase {
  const char* fixture;
  const char* problems;  // what ogginfo reports for the original too
  size_t keptTail;       // bytes at the end that no save touches
};

class OggOpusSave : public ::testing::TestWithParam<SaveCase> {};

// Three changes follow each other on the same file, so each one starts from pages the one before
// has written. The MD5 and the tail are from the untouched copy and must hold to the end.
TEST_P(OggOpusSave, GrowShrinkAndRemoveCheckedByPeers) {
  const SaveCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.fixture);
  const Bytes original = ReadFile(path);
  const std::string md5 = DecodedMd5(path);
  // Pages behind the comments may get new numbers and checksums, which changes their headers, so
  // only bytes clear of those can be compared. In opus.opus the audio page holds 254 bytes of
  // data, and the last 100 lie well inside it.
  const Bytes tail(original.end() - static_cast<ptrdiff_t>(c.keptTail), original.end());

  // Grow: a longer comment and a picture; the file is rebuilt.
  TOpusTag tag;
  ASSERT_EQ(tag.LoadFromFile(FromUtf8(path)), 0);
  tag.SetTextFrameText(u"TITLE", u"A much longer title – with ünïcode");
  tag.AddTextFrame(u"comment", std::u16string(3000, u'c'));
  TMemoryStream jpeg;
  const Bytes picture = ReadFile(Fixture("opus/cover.png"));
  jpeg.WriteBuffer(picture.data(), static_cast<int64_t>(picture.size()));
  TOpusVorbisCoverArtInfo info;
  info.PictureType = 3;
  info.MIMEType = u"image/png";
  info.Description = u"Ours";
  ASSERT_GE(tag.AddCoverArtFrame(&jpeg, info), 0);
  ASSERT_EQ(tag.SaveToFile(FromUtf8(path)), 0);
  // Dropping the first five characters, "opus/", leaves the bare file name. Being the only entry
  // shows that the rebuild left no temporary file behind.
  EXPECT_EQ(dir.List(), std::vector<std::string>{std::string(c.fixture).substr(5)});
  CheckWithPeers(path, md5, c.problems);
  const Bytes grown = ReadFile(path);
  EXPECT_EQ(Bytes(grown.end() - static_cast<ptrdiff_t>(c.keptTail), grown.end()), tail);

  // Shrink: back to few comments.
  TOpusTag again;
  ASSERT_EQ(again.LoadFromFile(FromUtf8(path)), 0);
  EXPECT_EQ(again.ReadFrameByNameAsText(u"TITLE"), u"A much longer title – with ünïcode");
  EXPECT_EQ(again.ReadFrameByNameAsText(u"COMMENT"), std::u16string(3000, u'c'));
  again.DeleteFrameByName(u"COMMENT");
  again.DeleteAllCoverArts();
  ASSERT_EQ(again.SaveToFile(FromUtf8(path)), 0);
  CheckWithPeers(path, md5, c.problems);

  // Removal keeps only ENCODER comments.
  ASSERT_EQ(RemoveOpusTagFromFile(FromUtf8(path), 0), 0);
  CheckWithPeers(path, md5, c.problems);
  TOpusTag removed;
  ASSERT_EQ(removed.LoadFromFile(FromUtf8(path)), 0);
  // All comments under other names, pictures included, must be gone. Where the fixture has no
  // ENCODER comment, as with vorbis.ogg, no frames may remain and the loop has nothing to do.
  for (const auto& f : removed.Frames) EXPECT_EQ(f->Name, u"ENCODER");
  const Bytes after = ReadFile(path);
  EXPECT_EQ(Bytes(after.end() - static_cast<ptrdiff_t>(c.keptTail), after.end()), tail);
}

// In chained.ogg the first link ends at 2881 of 5708 bytes, so the 2827 bytes behind it are
// compared. The 128 bytes that ogginfo reports as a hole are the ID3v1 tag, which is kept; the
// double use of "offset bytes" comes from OggInfoProblems cutting the number.
INSTANTIATE_TEST_SUITE_P(Fixtures, OggOpusSave,
                         ::testing::Values(SaveCase{"opus/opus.opus", "", 100}, SaveCase{"opus/vorbis.ogg", "", 100},
                                           SaveCase{"opus/theora.ogv", "", 100},
                                           // The second link stays as it was, byte for byte.
                                           SaveCase{"opus/chained.ogg", "", 5708 - 2881},
                                           SaveCase{"opus/id3v1.ogg",
                                                    "WARNING: Hole in data (128 bytes) found at approximate "
                                                    "offset bytes. Corrupted Ogg.\n",
                                                    128}),
                         [](const auto& info) { return testsupport::TestName(info.param.fixture); });


// ---------------------------------------------------------------------------------------------
// Exact fits: the new header pages take the old room to the byte and are written in place.

struct FitCase {
  // One sequence of saves. Only the last save may differ from "in place"; the earlier ones are
  // expected to fit, so each list may have just one rebuild, at its end.
  const char* what;
  const char* fixture;
  bool writePadding;
  int paddingSize;
  bool prepare;  // a first save with one more comment: opusenc's zero bytes go, padding comes
  std::vector<int> titleLengths;  // TITLE lengths saved one after the other ("Tone" has 4)
  bool inPlace;                   // the last save
};

class OggOpusFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(OggOpusFit, PaddingGrowsAndShrinksToFitTheOldPages) {
  const FitCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.fixture);
  const std::string md5 = DecodedMd5(path);
  // The preparing save uses the same padding settings as the later ones, so the pages it lays down
  // already contain the room the case is about.
  if (c.prepare) {
    TOpusTag prep;
    ASSERT_EQ(prep.LoadFromFile(FromUtf8(path)), 0);
    prep.WritePadding = c.writePadding;
    prep.PaddingSizeToWrite = c.paddingSize;
    prep.AddTextFrame(u"PREP", u"x");
    ASSERT_EQ(prep.SaveToFile(FromUtf8(path)), 0);
  }
  for (size_t i = 0; i < c.titleLengths.size(); ++i) {
    const std::u16string title(static_cast<size_t>(c.titleLengths[i]), u'T');
    const int64_t size = static_cast<int64_t>(ReadFile(path).size());
    // Size and inode are taken afresh before each save, so each round is judged against the file
    // the last one left.
    const ino_t inode = Inode(path);
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(FromUtf8(path)), 0);
    tag.WritePadding = c.writePadding;
    tag.PaddingSizeToWrite = c.paddingSize;
    tag.SetTextFrameText(u"TITLE", title);
    ASSERT_EQ(tag.SaveToFile(FromUtf8(path)), 0);
    // Both are needed: a rebuilt file could happen to have the same size, and a file written
    // through its old inode could have grown.
    const bool inPlace = Inode(path) == inode && static_cast<int64_t>(ReadFile(path).size()) == size;
    EXPECT_EQ(inPlace, i + 1 < c.titleLengths.size() || c.inPlace) << i;
    CheckWithPeers(path, md5);
    TOpusTag back;
    ASSERT_EQ(back.LoadFromFile(FromUtf8(path)), 0);
    EXPECT_EQ(back.ReadFrameByNameAsText(u"TITLE"), title);
  }
}

// With 200 bytes of padding, going from 4 to 24 and then 60 letters uses 56 of them and fits,
// while 600 letters need 596 more and force a rebuild. Without padding only an equal length fits:
// one byte less leaves a gap that nothing fills. The Theora title "Video" has five letters, hence
// {5}.
INSTANTIATE_TEST_SUITE_P(
    Cases, OggOpusFit,
    ::testing::Values(FitCase{"opus same size", "opus/opus.opus", false, 0, true, {4}, true},
                      FitCase{"opus one byte more", "opus/opus.opus", false, 0, true, {5}, false},
                      FitCase{"opus padding shrinks", "opus/opus.opus", true, 200, true, {24, 60}, true},
                      FitCase{"opus padding grows", "opus/opus.opus", true, 200, true, {24, 10}, true},
                      FitCase{"opus beyond the budget", "opus/opus.opus", true, 200, true, {600}, false},
                      FitCase{"vorbis same size", "opus/vorbis.ogg", false, 0, false, {4}, true},
                      FitCase{"vorbis one byte less", "opus/vorbis.ogg", false, 0, false, {3}, false},
                      FitCase{"vorbis padding shrinks", "opus/vorbis.ogg", true, 100, true, {50, 90}, true},
                      FitCase{"vorbis padding grows", "opus/vorbis.ogg", true, 100, true, {50, 20}, true},
                      FitCase{"vorbis beyond the budget", "opus/vorbis.ogg", true, 100, true, {400}, false},
                      FitCase{"theora same size", "opus/theora.ogv", false, 0, false, {5}, true}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in such a name, so the spaces are
      // replaced.
      std::string n = info.param.what;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

// The padding comment is dropped when the comments alone fill the old pages exactly.
TEST(OggOpusTags, PaddingCommentGivesWayToAnEqualComment) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "opus/opus.opus");
  TOpusTag prep;
  ASSERT_EQ(prep.LoadFromFile(FromUtf8(path)), 0);
  prep.WritePadding = true;
  prep.PaddingSizeToWrite = 5;  // counts as 13: a fresh PADDING holds 2 "#"
  prep.AddTextFrame(u"PREP", u"x");
  ASSERT_EQ(prep.SaveToFile(FromUtf8(path)), 0);
  TOpusTag padded;
  ASSERT_EQ(padded.LoadFromFile(FromUtf8(path)), 0);
  // Padding is an ordinary comment in the file and is loaded as a frame like any other, which is
  // why it can be deleted by name below.
  ASSERT_EQ(padded.ReadFrameByNameAsText(u"PADDING"), u"##");
  const ino_t inode = Inode(path);
  const size_t size = ReadFile(path).size();
  // "PADDING=##" is 10 bytes; "X=12345678" takes its place.
  padded.DeleteFrameByName(u"PADDING");
  padded.AddTextFrame(u"X", u"12345678");
  // Padding stays switched on, so its absence afterwards comes from the exact fit and not from the
  // setting.
  padded.WritePadding = true;
  ASSERT_EQ(padded.SaveToFile(FromUtf8(path)), 0);
  EXPECT_EQ(Inode(path), inode);
  EXPECT_EQ(ReadFile(path).size(), size);
  TOpusTag back;
  ASSERT_EQ(back.LoadFromFile(FromUtf8(path)), 0);
  EXPECT_EQ(back.FrameExists(u"PADDING"), -1);
  EXPECT_EQ(back.ReadFrameByNameAsText(u"X"), u"12345678");
  EXPECT_EQ(OggInfoProblems(path), "");
}

// vorbiscomment puts a long comment and the setup header on one page of up to 255 segments; the
// setup header then goes on over the next page. Both packets are read whole and written back whole.
TEST(OggOpusTags, SetupHeaderRunningOverTheNextPage) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "opus/vorbis.ogg");
  const std::string md5 = DecodedMd5(path);
  // A page holds at most 255 segments of 255 bytes, 65025 in all. The 64000 letters fill nearly
  // all of it and leave room for just the start of the setup header.
  WriteFile(dir.File("comments.txt"), "TITLE=Tone\nCOMMENT=" + std::string(64000, 'x') + "\n");
  ASSERT_EQ(testsupport::Run("vorbiscomment -w -c " + Quote(dir.File("comments.txt")) + " " + Quote(path)), 0);
  // Makes sure the starting file is in order, so that a later complaint can only come from our own
  // save.
  ASSERT_EQ(OggInfoProblems(path), "");
  TOpusTag tag;
  ASSERT_EQ(tag.LoadFromFile(FromUtf8(path)), 0);
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"COMMENT").size(), 64000u);
  ASSERT_GT(tag.VorbisData.Size(), 7);
  // For Vorbis, VorbisData holds the setup header packet, which must be written back behind the
  // comments; without it the audio cannot be decoded.
  EXPECT_EQ(std::memcmp(tag.VorbisData.Data(), "\x05vorbis", 7), 0);
  EXPECT_EQ(tag.Info.OwnHeaderPages, 2);
  const int64_t setupSize = tag.VorbisData.Size();

  tag.SetTextFrameText(u"ARTIST", u"Added");
  ASSERT_EQ(tag.SaveToFile(FromUtf8(path)), 0);
  CheckWithPeers(path, md5);
  TOpusTag back;
  ASSERT_EQ(back.LoadFromFile(FromUtf8(path)), 0);
  // The packet was put together from two pages and laid out anew by the save. An equal size, with
  // the unchanged audio checked just before, shows that no part was lost or doubled.
  EXPECT_EQ(back.VorbisData.Size(), setupSize);
  back.DeleteFrameByName(u"COMMENT");
  ASSERT_EQ(back.SaveToFile(FromUtf8(path)), 0);
  CheckWithPeers(path, md5);
}

// ---------------------------------------------------------------------------------------------
// Save failures and targets

TEST(OggOpusTags, RebuildLeavesAUsersTildeFileAlone) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "opus/vorbis.ogg", "song.ogg");
  WriteFile(path + "~", std::string("my backup"));
  TOpusTag tag;
  ASSERT_EQ(tag.LoadFromFile(FromUtf8(path)), 0);
  // The added comment does not fit the old pages and no padding is there to take it, so the save
  // has to build a new file beside the old one.
  tag.AddTextFrame(u"GENRE", u"Test");
  ASSERT_EQ(tag.SaveToFile(FromUtf8(path)), 0);
  const Bytes backup = ReadFile(path + "~");
  EXPECT_EQ(std::string(backup.begin(), backup.end()), "my backup");
  // The list has to be complete: the new file must have taken the old name without leaving its
  // temporary behind.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"song.ogg", "song.ogg~"}));
}

TEST(OggOpusTags, FailedSavesLeaveTheFileAsItWas) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "opus/opus.opus");
  const Bytes original = ReadFile(path);
  for (const char* step : {"create", "sync", "rename"}) {
    // The hook is called with the name of each step and throws at the chosen one, so the save
    // breaks off before, during or at the end of writing the new file. It is shared by the whole
    // class, not tied to one tag.
    rtl::TSafeFileReplace::FaultHook = [&](const char* s) {
      if (std::strcmp(s, step) == 0) throw rtl::EInOutError("fault");
    };
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(FromUtf8(path)), 0);
    tag.AddTextFrame(u"GENRE", u"Test");
    EXPECT_EQ(tag.SaveToFile(FromUtf8(path)), 6) << step;
    // Must be cleared in each round: it would make later saves fail too, and it refers to the loop
    // variable step, which is gone after the round.
    rtl::TSafeFileReplace::FaultHook = nullptr;
    EXPECT_EQ(ReadFile(path), original) << step;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"opus.opus"}) << step;
  }

  // Not an Ogg file with comments: 9; a header page that also carries audio: refused.
  const std::string text = dir.File("text.ogg");
  WriteFile(text, std::string(500, 't'));
  TOpusTag tag;
  tag.AddTextFrame(u"A", u"b");
  // Bytes that are not Ogg are refused and left alone, whereas an empty or missing target is
  // filled, as StreamsAndNewTargets shows.
  EXPECT_EQ(tag.SaveToFile(FromUtf8(text)), 9);
  EXPECT_EQ(ReadFile(text), Bytes(500, 't'));

  TOGGStream wrapper(nullptr);
  std::memcpy(wrapper.FirstOGGHeader.ID, "OggS", 4);
  wrapper.FirstOGGHeader.PageNumber = 1;
  wrapper.FirstOGGHeader.Serial = 7;
  TMemoryStream packets, pages;
  const std::string comment = OpusTags("v", {"A=b"});
  packets.WriteBuffer(comment.data(), static_cast<int64_t>(comment.size()));
  packets.WriteBuffer("audio", 5);
  packets.SetPosition(0);
  // The first argument is the length of the comment packet, so the bytes behind it are laced as a
  // second packet on the same page. Page number 1 makes the result follow the head page.
  wrapper.CreateTagStreamVorbis(static_cast<int>(comment.size()), packets, pages);
  Bytes mixed = MakeOgg({OpusHead()});
  const Bytes p = pages.ToBytes();
  mixed.insert(mixed.end(), p.begin(), p.end());
  const std::string mixedPath = dir.File("mixed.opus");
  WriteFile(mixedPath, mixed);
  TOpusTag loaded;
  ASSERT_EQ(loaded.LoadFromFile(FromUtf8(mixedPath)), 0);
  EXPECT_EQ(loaded.ReadFrameByNameAsText(u"A"), u"b");
  // Loading needs only the comment packet and works. Saving would have to replace a page that also
  // holds audio, so it is refused and the file stays byte for byte the same.
  EXPECT_EQ(loaded.SaveToFile(FromUtf8(mixedPath)), kError);
  EXPECT_EQ(ReadFile(mixedPath), mixed);
  EXPECT_EQ(RemoveOpusTagFromFile(FromUtf8(text), 0), kError);
}

TEST(OggOpusTags, StreamsAndNewTargets) {
  // A stream save writes what a file save writes.
  TempDir dir;
  const std::string path = CopyFixture(dir, "opus/opus.opus");
  const Bytes original = ReadFile(path);
  TMemoryStream stream;
  stream.WriteBuffer(original.data(), static_cast<int64_t>(original.size()));
  TOpusTag tag;
  ASSERT_EQ(tag.LoadFromFile(FromUtf8(path)), 0);
  tag.AddTextFrame(u"GENRE", u"Test");
  ASSERT_EQ(tag.SaveToStream(stream), 0);
  // After a save the stream stands at its start, so it can be loaded or read at once.
  EXPECT_EQ(stream.Position(), 0);
  ASSERT_EQ(tag.SaveToFile(FromUtf8(path)), 0);
  EXPECT_EQ(stream.ToBytes(), ReadFile(path));

  TMemoryStream removed;
  removed.WriteBuffer(original.data(), static_cast<int64_t>(original.size()));
  ASSERT_EQ(RemoveOpusTagFromStream(removed, 0), 0);
  TOpusTag back;
  ASSERT_EQ(back.LoadFromStream(removed), 0);
  // The fixture also has ENCODER_OPTIONS, which goes: the name must match in full, not just begin
  // with ENCODER.
  EXPECT_EQ(Names(back), std::vector<std::string>{"ENCODER"});

  // An empty stream and a missing file get a first page and the comment pages.
  TOpusTag fresh;
  fresh.AddTextFrame(u"TITLE", u"New");
  TMemoryStream empty;
  ASSERT_EQ(fresh.SaveToStream(empty), 0);
  const std::string created = dir.File("created.opus");
  ASSERT_EQ(fresh.SaveToFile(FromUtf8(created)), 0);
  // File and stream take the same path to the same bytes; nothing in a new file depends on the
  // time or on chance, such as a random serial.
  EXPECT_EQ(ReadFile(created), empty.ToBytes());
  TOpusTag reread;
  ASSERT_EQ(reread.LoadFromFile(FromUtf8(created)), 0);
  EXPECT_EQ(reread.Format, ofOpus);
  EXPECT_EQ(reread.ReadFrameByNameAsText(u"TITLE"), u"New");
  // The tag was never loaded, so there was no vendor string to carry over and this default is
  // written.
  EXPECT_EQ(reread.VendorString, u"Unknown vendor");
}


// One page: `data` laced as one packet end (or, with `endsPacket` false, as whole segments only).
Bytes RawPage(int32_t serial, int32_t number, uint8_t flag, const std::string& data, bool endsPacket,
              int64_t granule = 0) {
  // The header starts out zeroed, checksum included, which SetCRC needs to get the right value.
  TOggHeader h{};
  std::memcpy(h.ID, "OggS", 4);
  h.TypeFlag = flag;
  h.Serial = serial;
  h.PageNumber = number;
  h.AbsolutePosition = granule;
  // A full segment of 255 says that the packet goes on; one below 255 ends it. 510 bytes without
  // an end give 255, 255 and stay open; "audio" gives a single 5. If the end falls on a multiple
  // of 255, a final 0 is added. An open page needs data in multiples of 255, or its last bytes
  // belong to no segment.
  size_t n = data.size() / 255;
  std::memset(h.LacingValues, 255, n);
  if (endsPacket) h.LacingValues[n++] = static_cast<uint8_t>(data.size() % 255);
  h.Segments = static_cast<uint8_t>(n);
  TMemoryStream page;
  page.WriteBuffer(&h, 27 + h.Segments);
  page.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  SetCRC(page, h);
  return page.ToBytes();
}

// The raw bytes are kept along with the numbers, so foreign pages can be compared whole, header
// and checksum included.
struct PageInfo {
  int32_t serial;
  int32_t number;
  Bytes bytes;
};

// The pages of a stream, each checked against its checksum.
std::vector<PageInfo> Pages(const Bytes& file) {
  std::vector<PageInfo> pages;
  size_t p = 0;
  // Stops at the first place that does not begin with "OggS" or is too short for a header, so
  // bytes behind the last page are passed over.
  while (p + 27 <= file.size() && std::memcmp(file.data() + p, "OggS", 4) == 0) {
    TOggHeader h{};
    std::memcpy(&h, file.data() + p, 27 + file[p + 26]);
    const size_t size = static_cast<size_t>(GetPageSize(h));
    TMemoryStream page;
    page.WriteBuffer(file.data() + p, static_cast<int64_t>(size));
    const uint32_t stored = h.Checksum;
    // The checksum is cleared both in the header copy and in the page bytes at offset 22, then
    // computed again. SetCRC puts the new value into the page, where it must equal the one stored
    // before.
    h.Checksum = 0;
    const uint8_t zero[4] = {};
    page.SetPosition(22);
    page.WriteBuffer(zero, 4);
    SetCRC(page, h);
    EXPECT_EQ(tags::id3::LE32(page.Data() + 22), stored) << "page at " << p;
    pages.push_back({h.Serial, h.PageNumber, Bytes(file.begin() + static_cast<ptrdiff_t>(p),
                                                   file.begin() + static_cast<ptrdiff_t>(p + size))});
    p += size;
  }
  return pages;
}

// Pages of another logical stream between the comment pages stay; only our stream is renumbered.
TEST(OggOpusTags, MultiplexedPagesAmongTheHeaderPagesAreKept) {
  const std::string comment = OpusTags("vendor", {"TITLE=" + std::string(600, 't')});
  // The packet has 632 bytes. 510 of them are two full segments, so the first page ends without
  // ending the packet, and the remaining 122 go on the next page.
  const std::string first = comment.substr(0, 510), rest = comment.substr(510);
  const Bytes foreignHead = RawPage(8, 0, 2, "foreign head", true);
  const Bytes foreignData = RawPage(8, 1, 0, "foreign data", true);
  const Bytes foreignTail = RawPage(8, 2, 4, "foreign tail", true);
  Bytes file;
  // Flag 2 opens a stream, 1 marks a page that continues a packet and 4 closes a stream. Each of
  // the two serials has its own page numbers, and the foreign data page sits in the middle of our
  // comment packet.
  for (const Bytes& b : {RawPage(7, 0, 2, OpusHead(), true), foreignHead, RawPage(7, 1, 0, first, false), foreignData,
                         RawPage(7, 2, 1, rest, true), RawPage(7, 3, 4, "audio", true, 960), foreignTail})
    file.insert(file.end(), b.begin(), b.end());
  TMemoryStream s;
  s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  TOpusTag tag;
  ASSERT_EQ(tag.LoadFromStream(s), 0);
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"TITLE"), std::u16string(600, u't'));
  // Only pages with our serial count, not the foreign one in between.
  EXPECT_EQ(tag.Info.OwnHeaderPages, 2);
  tag.SetTextFrameText(u"TITLE", u"short");
  ASSERT_EQ(tag.SaveToStream(s), 0);

  const std::vector<PageInfo> pages = Pages(s.ToBytes());
  std::vector<int32_t> ours;
  std::vector<Bytes> theirs;
  for (const PageInfo& p : pages) {
    if (p.serial == 7) ours.push_back(p.number);
    else theirs.push_back(p.bytes);
  }
  // The short comment needs one page where there were two, so the audio page moves from number 3
  // to 2, with no gap left for a reader to report as lost data.
  EXPECT_EQ(ours, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(theirs, (std::vector<Bytes>{foreignHead, foreignData, foreignTail}));
  TOpusTag back;
  ASSERT_EQ(back.LoadFromStream(s), 0);
  EXPECT_EQ(back.ReadFrameByNameAsText(u"TITLE"), u"short");
}


// A leading ID3v2 tag is skipped on loading and kept as it is on saving.
TEST(OggOpusTags, LeadingId3v2TagIsKept) {
  TempDir dir;
  // A 10-byte ID3v2 header whose size field says 0x20 = 32, followed by 32 zero bytes: 42 in all,
  // the figure expected from ID3v2Size. The size field does not count the header.
  const std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x20", 10) + std::string(32, '\0');
  const Bytes vorbis = ReadFile(Fixture("opus/vorbis.ogg"));
  Bytes file(id3.begin(), id3.end());
  file.insert(file.end(), vorbis.begin(), vorbis.end());
  const std::string path = dir.File("tagged.ogg");
  WriteFile(path, file);
  TOpusTag tag;
  ASSERT_EQ(tag.LoadFromFile(FromUtf8(path)), 0);
  EXPECT_EQ(tag.Info.ID3v2Size, 42);
  EXPECT_EQ(int{tag.Info.VorbisParameters.ChannelMode}, 1);
  // 500 letters cannot fit the old pages, so the file is rebuilt and the leading tag has to be
  // carried over into the new one.
  tag.AddTextFrame(u"GENRE", std::u16string(500, u'g'));
  ASSERT_EQ(tag.SaveToFile(FromUtf8(path)), 0);
  const Bytes saved = ReadFile(path);
  ASSERT_GT(saved.size(), 42u);
  EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 42), Bytes(id3.begin(), id3.end()));
  const std::string bare = dir.File("bare.ogg");
  // The tag is cut off so that ogginfo and ffmpeg judge the Ogg pages alone and can be compared
  // with the fixture, which has none.
  WriteFile(bare, Bytes(saved.begin() + 42, saved.end()));
  EXPECT_EQ(OggInfoProblems(bare), "");
  EXPECT_EQ(DecodedMd5(bare), DecodedMd5(Fixture("opus/vorbis.ogg")));
  TOpusTag back;
  ASSERT_EQ(back.LoadFromFile(FromUtf8(path)), 0);
  EXPECT_EQ(back.ReadFrameByNameAsText(u"GENRE"), std::u16string(500, u'g'));
}


// Behind the Opus comments, zero padding goes and data whose first byte has the lowest bit set stays.
TEST(OggOpusTags, OpusDataBehindTheCommentsIsKeptWhenMarked) {
  for (const std::string& extra : {std::string("\x01kept data", 10), std::string(40, '\0')}) {
    const bool kept = extra[0] == 1;
    const Bytes file = MakeOgg({OpusHead(), OpusTags("v", {"A=b"}) + extra, "audio"});
    TMemoryStream s;
    s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromStream(s), 0);
    EXPECT_EQ(tag.VorbisData.Size(), kept ? 10 : 0);
    // The bare packet has 8 + 4 + 1 + 4 + 4 + 3 = 24 bytes, so 34 are expected with the marked
    // data and 24 with the zeros, which no longer count once loaded.
    EXPECT_EQ(tag.CalculateTagSize(true), static_cast<int>(OpusTags("v", {"A=b"}).size() + (kept ? 10 : 0)));
    tag.AddTextFrame(u"C", u"d");
    ASSERT_EQ(tag.SaveToStream(s), 0);
    const Bytes saved = s.ToBytes();
    const std::string text(saved.begin(), saved.end());
    // Kept data must follow straight after the new last comment, since there is no length field
    // for it: it is whatever remains of the packet.
    const std::string packet = OpusTags("v", {"A=b", "C=d"}) + (kept ? extra : std::string());
    EXPECT_NE(text.find(packet), std::string::npos);
    TOpusTag back;
    ASSERT_EQ(back.LoadFromStream(s), 0);
    EXPECT_EQ(back.VorbisData.ToBytes(), kept ? Bytes(extra.begin(), extra.end()) : Bytes());
  }
}

}  // namespace
