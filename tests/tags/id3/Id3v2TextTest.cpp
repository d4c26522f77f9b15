// ID3v2 text frames: encodings, multiple values, list frames, genres, times and the frame check.
#include <gtest/gtest.h>

#include "Id3v2TestHelpers.hpp"
#include "tags/id3/Id3v2Tags.hpp"

using namespace tags::id3;
using namespace id3v2test;
using testsupport::S;
using testsupport::U;

namespace {

// A tag holding one frame with the given content.
struct OneFrame {
  TID3v2Tag tag;
  // Writes straight into the frame's stream instead of using a setter, so that content no setter
  // would produce can be tested. The stream is left positioned at its end.
  explicit OneFrame(const Bytes& content, const char16_t* id = u"TIT2") {
    const int i = tag.AddFrame(id);
    if (!content.empty()) tag.Frames[size_t(i)]->Stream->WriteBuffer(content.data(), int64_t(content.size()));
  }
};

// One content with the two switches that change its reading: trim goes into the tag's TrimText,
// native is the getter's second argument.
struct ReadCase {
  Bytes content;
  bool trim;
  bool native;
  std::string text;  // UTF-8
};

class Id3v2TextRead : public testing::TestWithParam<ReadCase> {};

TEST_P(Id3v2TextRead, DecodesTheContent) {
  const ReadCase& c = GetParam();
  OneFrame f(c.content);
  f.tag.TrimText = c.trim;
  EXPECT_EQ(S(f.tag.GetUnicodeText(0, c.native)), c.text);
  // The position was at the end after filling, so the getter has to rewind by itself before
  // reading and again afterwards.
  EXPECT_EQ(f.tag.Frames[0]->Stream->Position(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, Id3v2TextRead,
    testing::Values(
        ReadCase{{1, 0xFF, 0xFE, 'A', 0, 0, 0, 0xFF, 0xFE, 'B', 0, 0, 0}, true, false, "A\r\nB"},
        // The second value without a mark keeps the order of the first.
        ReadCase{{1, 0xFE, 0xFF, 0, 'A', 0, 0, 0, 'B', 0, 0}, true, false, "A\r\nB"},
        ReadCase{{0, 'A', 'B', 0, 0}, true, false, "AB"},
        ReadCase{{0, 'A', 'B', 0, 0}, false, false, "AB\r\n"},
        ReadCase{{2, 0, 'x', 0, 0}, true, false, "x"},
        ReadCase{{3, 0xC3, 0xBC, 0}, true, false, "\xC3\xBC"},
        // Native text decodes UTF-8 bytes with the ANSI code page.
        ReadCase{{3, 0xC3, 0xBC, 0}, true, true, "\xC3\x83\xC2\xBC"},
        ReadCase{{0, 0xE9}, true, false, "\xC3\xA9"},
        // No encoding byte (a URL): read as ISO-8859-1 from the first byte.
        ReadCase{Str("http://x.org"), true, false, "http://x.org"},
        ReadCase{{1, 0xFF, 0xFE, 'A', 0, 'B'}, true, false, "A"},  // odd byte count: the lone byte is dropped
        ReadCase{{1, 0xFF, 0xFE}, true, false, ""},
        ReadCase{{}, true, false, ""}),
                         [](const auto& info) {
                           // Test names within a suite must be unique. The two rows with the same
                           // 'A' 'B' content differ only in trim, so the suffix is what keeps
                           // their names apart.
                           return testsupport::HexTestName(info.param.content) + (info.param.trim ? "" : "_Untrimmed") +
                                  (info.param.native ? "_Native" : "");
                         });

// All setters work on the same frame, so each check also shows that the earlier content is
// replaced completely, even when the new one is shorter.
TEST(Id3v2Text, SettersWriteTheTableBytes) {
  OneFrame f({});
  TID3v2Tag& t = f.tag;
  ASSERT_TRUE(t.SetUnicodeText(0, u""));
  // An empty text still gets its mark and a two-byte terminator.
  EXPECT_EQ(FrameData(t, 0), (Bytes{1, 0xFF, 0xFE, 0, 0}));
  ASSERT_TRUE(t.SetUnicodeText(0, u"Ab"));
  EXPECT_EQ(FrameData(t, 0), (Bytes{1, 0xFF, 0xFE, 'A', 0, 'b', 0, 0, 0}));
  ASSERT_TRUE(t.SetText(0, u"\u00e9\u20ac"));
  // U+20AC does not exist in ISO-8859-1; 0x80 is its place in the Windows-1252 code page, although
  // the encoding byte written is 0.
  EXPECT_EQ(FrameData(t, 0), (Bytes{0, 0xE9, 0x80, 0}));
  ASSERT_TRUE(t.SetRawText(0, u"a"));
  EXPECT_EQ(FrameData(t, 0), (Bytes{0, 'a', 0}));
  ASSERT_TRUE(t.SetUTF8Text(0, u"\u00fc"));
  EXPECT_EQ(FrameData(t, 0), (Bytes{3, 0xC3, 0xBC, 0}));
  rtl::TStringList list;
  ASSERT_TRUE(t.SetUnicodeTextMultiple(0, list));
  // An empty list has no value to terminate, so only the encoding and the mark remain, unlike the
  // empty text above.
  EXPECT_EQ(FrameData(t, 0), (Bytes{1, 0xFF, 0xFE}));
  EXPECT_EQ(t.GetUnicodeText(0), u"");
  list.Add(u"A");
  list.Add(u"B");
  ASSERT_TRUE(t.SetUnicodeTextMultiple(0, list));
  // The mark is written once, before the first value; the later values rely on it.
  EXPECT_EQ(FrameData(t, 0), (Bytes{1, 0xFF, 0xFE, 'A', 0, 0, 0, 'B', 0, 0, 0}));
  rtl::TStringList back;
  EXPECT_TRUE(t.GetUnicodeTextMultiple(0, back));
  EXPECT_EQ(back, list);
  // There is no frame 5, and setting by index does not add one.
  EXPECT_FALSE(t.SetUnicodeText(5, u"x"));
}

TEST(Id3v2Text, NewContentIsWrittenPlain) {
  // A title with U+00FF holds the bytes FF 00 in UTF-16LE; set after the frames were unsynchronised
  // or compressed, it must not be taken for stuffed or packed data on writing.
  TID3v2Tag t;
  t.SetText(u"TIT2", u"x");
  t.SetText(u"TALB", U(std::string(200, 'a')));
  // Frame 1 is TALB; its 200 equal letters give the compression something to shrink.
  ASSERT_TRUE(t.Frames[1]->Compress());
  ASSERT_TRUE(t.ApplyUnsynchronisationOnAllFrames());
  // The new content holds FF 00 FF 00. If the frame were still marked unsynchronised, those zeros
  // would be taken for inserted ones and dropped on reading.
  ASSERT_TRUE(t.SetUnicodeText(u"TIT2", u"\u00ff\u00ff"));
  ASSERT_TRUE(t.SetUnicodeText(u"TALB", u"plain"));
  // The setters must clear these marks, because they describe the old content and not the new.
  EXPECT_FALSE(t.Frames[0]->Unsynchronised);
  EXPECT_FALSE(t.Frames[1]->Compressed);
  rtl::TMemoryStream out;
  ASSERT_EQ(t.SaveTagToStream(out, 0), 0);
  out.SetPosition(0);
  TID3v2Tag back;
  ASSERT_EQ(back.LoadFromStream(out), 0);
  // Would try to unpack TALB if it had been saved as compressed, so the plain text has to come
  // through this step unchanged.
  back.DeCompressAllFrames();
  EXPECT_EQ(back.GetUnicodeText(u"TIT2"), u"\u00ff\u00ff");
  EXPECT_EQ(back.GetUnicodeText(u"TALB"), u"plain");
}

TEST(Id3v2Text, FrameIdOverloads) {
  TID3v2Tag t;
  rtl::TStringList list;
  list.Add(u"stale");
  EXPECT_FALSE(t.GetUnicodeTextMultiple(u"TPE1", list));
  // A missing frame gives false and also empties the caller's list.
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(t.GetUnicodeText(u"TPE1"), u"");
  // Reading by ID adds no frame; only the setters below do.
  EXPECT_EQ(t.FrameCount(), 0);
  EXPECT_TRUE(t.SetUnicodeText(u"TPE1", u"One"));
  EXPECT_TRUE(t.SetUnicodeText(u"TPE1", u"Two"));
  // The second call found the first one's frame and overwrote it.
  EXPECT_EQ(t.FrameCount(), 1);
  EXPECT_EQ(t.GetUnicodeText(u"TPE1"), u"Two");
  EXPECT_EQ(t.GetTime(u"TDRC"), 0);
}

TEST(Id3v2Text, ListFrames) {
  // Widens each character with a zero byte, which gives correct UTF-16LE for ASCII only, and
  // appends the two-byte terminator.
  auto value = [](const std::string& v) {
    Bytes b;
    for (char ch : v) b.insert(b.end(), {uint8_t(ch), 0});
    return Cat({b, Bytes{0, 0}});
  };
  // Four values in a row are read as two pairs of role and name.
  OneFrame f(Cat({Bytes{1, 0xFF, 0xFE}, value("producer"), value("Ann"), value("mix"), value("Bo")}), u"TIPL");
  rtl::TStringList list;
  EXPECT_TRUE(f.tag.GetUnicodeListFrame(0, list));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], u"producer=Ann");
  EXPECT_EQ(list[1], u"mix=Bo");

  rtl::TStringList write;
  write.Add(u"producer=Ann");
  // The line is split at its first '=', so the name "Cy=D" keeps its own.
  write.Add(u"engineer=Cy=D");
  write.Add(u"alone");
  ASSERT_TRUE(f.tag.SetUnicodeListFrame(0, write));
  // A line without '=' is stored as an empty role and an empty name, which read back as a bare
  // "=".
  EXPECT_EQ(f.tag.GetUnicodeListFrameText(0), u"producer=Ann\r\nengineer=Cy=D\r\n=");
  // An odd number of values ends with a role alone.
  OneFrame odd({1, 0xFF, 0xFE, 'r', 0, 0, 0, 'n', 0, 0, 0, 's', 0, 0, 0}, u"TMCL");
  // The unpaired last role is listed without a '='.
  EXPECT_EQ(odd.tag.GetUnicodeListFrameText(0), u"r=n\r\ns");
}

TEST(Id3v2Text, GenreDecoding) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"(17)", "Rock"},         {"(17)(18)", "Rock Techno"},   {"(4)Eurodisco", "Disco Eurodisco"},
               {"(17)Rock", "Rock"},     {"(RX)(CR)", "Remix Cover"},   {"((Bracketed", "(Bracketed"},
               {"(255)", ""},            {"(300)", "(300)"},            {"17", "17"},
               {"()(17)", "Rock"},       {"(200)", "200"},              {"(17", "(17"},
               {"", ""},                 {"(99999999999999)", "(99999999999999)"}};
  // Bracketed references are decoded and joined with spaces, and text after them is added unless
  // it repeats the name: "(4)Eurodisco" gives both words, "(17)Rock" only one. "((" stands for a
  // literal bracket. 200 has no name and loses its brackets, 255 gives nothing, and 300 or a
  // number too long for 32 bits is kept as written, as is a bracket that never closes. The input
  // is printed on failure, since the loop does not otherwise name the case.
  for (const auto& c : cases) EXPECT_EQ(S(ID3v2DecodeGenre(U(c.in))), c.out) << c.in;
}

TEST(Id3v2Text, Times) {
  int32_t precision = -1;
  rtl::TDateTime t = ID3v2DecodeTime(u"2019-02-29T10:00:00", precision);
  // 2019 is no leap year, so day 29 is rejected and replaced by 1, while the time after it is
  // still used.
  EXPECT_EQ(t, rtl::EncodeDateTime(2019, 2, 1, 10, 0, 0, 0));
  // Precision counts the leading fields that were valid: year and month here, 1 for a year alone,
  // 6 for everything down to the seconds.
  EXPECT_EQ(precision, 2);
  t = ID3v2DecodeTime(u"2020", precision);
  EXPECT_EQ(t, rtl::EncodeDate(2020, 1, 1));
  EXPECT_EQ(precision, 1);
  t = ID3v2DecodeTime(u"garbage", precision);
  // With no valid field the result is a fixed date, so only precision 0 tells it apart from a real
  // one.
  EXPECT_EQ(t, rtl::EncodeDate(2000, 1, 1));
  EXPECT_EQ(precision, 0);
  t = ID3v2DecodeTime(u"2021-12-31T23:59:58", precision);
  EXPECT_EQ(precision, 6);
  EXPECT_EQ(ID3v2EncodeTime(t), u"2021-12-31T23:59:58");
  // The 890 milliseconds are cut off, not rounded up to 8 seconds.
  EXPECT_EQ(ID3v2EncodeTime(rtl::EncodeDateTime(2019, 3, 4, 5, 6, 7, 890)), u"2019-03-04T05:06:07");
  // The year is padded to two digits, not four.
  EXPECT_EQ(ID3v2EncodeTime(rtl::EncodeDateTime(5, 1, 2, 0, 0, 0, 0)), u"05-01-02T00:00:00");
  bool error = false;
  // An impossible day becomes the first of the month, and the error flag reports it.
  EXPECT_EQ(ID3v2DecodeDateOnly(u"20190230", error), rtl::EncodeDate(2019, 2, 1));
  EXPECT_TRUE(error);
  EXPECT_EQ(ID3v2DecodeDateOnly(u"20190228", error), rtl::EncodeDate(2019, 2, 28));
  // Success resets the flag that the previous call had set.
  EXPECT_FALSE(error);

  OneFrame f({});
  ASSERT_TRUE(f.tag.SetTime(0, rtl::EncodeDateTime(2019, 3, 4, 5, 6, 7, 0)));
  // The time is stored as text with encoding 0 and a one-byte terminator.
  EXPECT_EQ(FrameData(f.tag, 0), Cat({Bytes{0}, Str("2019-03-04T05:06:07"), Bytes{0}}));
  EXPECT_EQ(f.tag.GetTime(0), rtl::EncodeDateTime(2019, 3, 4, 5, 6, 7, 0));
}

TEST(Id3v2Text, CheckValidFrame) {
  TID3v2Tag t;
  t.MajorVersion = 4;
  // An index without a frame gives an empty error set, the same as a frame without errors.
  EXPECT_TRUE(t.CheckValidFrame(0).Empty());
  t.AddFrame(u"TIT2");
  TID3v2FrameErrors e = t.CheckValidFrame(0);
  EXPECT_TRUE(e.Contains(id3v2feNoContent));
  EXPECT_FALSE(e.Contains(id3v2feInvalidFrameID));
  // 7 is not one of the encodings 0 to 3. The length of 5 leaves out the literal's own terminator.
  t.Frames[0]->Stream->WriteBuffer("\x07text", 5);
  // The accepted flag bits depend on the version: this bit is an error in version 4, and 0x0100
  // below is one in version 3.
  t.Frames[0]->Flags = 0x8000;
  e = t.CheckValidFrame(0);
  EXPECT_TRUE(e.Contains(id3v2feInvalidTextEncoding));
  EXPECT_TRUE(e.Contains(id3v2feInvalidFlags));
  EXPECT_FALSE(e.Contains(id3v2feNoContent));
  t.AddFrame(u"ti2");
  // 0x10000000 is the first size that no longer fits the 28 bits of a sync-safe number.
  t.Frames[1]->Size = 0x10000000;
  e = t.CheckValidFrame(1);
  EXPECT_TRUE(e.Contains(id3v2feInvalidFrameID));
  EXPECT_TRUE(e.Contains(id3v2feSizeSpecifiedToLarge));
  t.MajorVersion = 2;
  // Version 2 frame IDs have three characters, so the same "ti2" is now accepted.
  EXPECT_FALSE(t.CheckValidFrame(1).Contains(id3v2feInvalidFrameID));
  t.MajorVersion = 3;
  t.Frames[0]->Flags = 0x0100;
  EXPECT_TRUE(t.CheckValidFrame(0).Contains(id3v2feInvalidFlags));
}

TEST(Id3v2Text, ReadTextAtTheEndReportsAnEmptyTerminatedString) {
  rtl::TMemoryStream s;
  // The literal is split because "\x00A" would be read as one escape with the value 0x0A.
  s.WriteBuffer("\x00" "A", 2);
  s.SetPosition(2);
  bool terminator = false;
  EXPECT_EQ(ReadText(s, 0, nullptr, &terminator), u"");
  // With nothing left to read the text counts as terminated, whereas "A" below runs into the end
  // of the stream and does not.
  EXPECT_TRUE(terminator);
  s.SetPosition(1);
  EXPECT_EQ(ReadText(s, 0, nullptr, &terminator), u"A");
  EXPECT_FALSE(terminator);
  s.SetPosition(0);
  EXPECT_EQ(ReadEncoding(s), 0);
  EXPECT_EQ(s.Position(), 1);
  s.SetPosition(1);
  EXPECT_EQ(ReadEncoding(s), 0);  // 'A' is no encoding byte
  // A byte that is no encoding is not consumed, so the text that follows can be read from it on.
  EXPECT_EQ(s.Position(), 1);
}

}  // namespace
