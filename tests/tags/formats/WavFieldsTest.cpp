// Text rules of INFO items and of the fixed-width "bext" and "cart" fields, UMID and post timers.
#include <gtest/gtest.h>

#include <cstring>

#include "tags/formats/WavTags.hpp"
#include "tests/support/TestSupport.hpp"

using namespace tags::formats;
using testsupport::U;

namespace {

// Copies the characters one for one, embedded zeros included, because std::string carries its own
// length. A caller that wants a zero in the expected bytes must therefore pass the length itself,
// as in std::string("Title\0", 6).
rtl::Bytes B(const std::string& s) { return rtl::Bytes(s.begin(), s.end()); }

// MaxLength counts bytes, not characters, and a negative value means no limit. In the cut cases
// the limit can fall inside a character: "Ærø" is C3 86 72 C3 B8, so a limit of 3 leaves "Ær",
// while 7 bytes of a three-byte script leave two characters, or 6 bytes.
struct TryAnsiCase {
  const char* Name;
  std::u16string Text;
  int MaxLength;
  std::string Bytes;
};

class GetBytesTryANSITest : public testing::TestWithParam<TryAnsiCase> {};

TEST_P(GetBytesTryANSITest, WritesUtf8AndReadsBack) {
  const auto& c = GetParam();
  const rtl::Bytes b = GetBytesTryANSI(c.Text, c.MaxLength);
  EXPECT_EQ(b, B(c.Bytes));
  // Only uncut text can be compared after reading back, since a cut one has lost its tail.
  if (c.MaxLength < 0) {
    EXPECT_EQ(GetStringTryANSI(b), c.Text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, GetBytesTryANSITest,
    testing::Values(TryAnsiCase{"Ascii", u"Title", -1, "Title"},
                    // Text Windows-1252 could hold is UTF-8 too: ffprobe and TagLib read it as such.
                    TryAnsiCase{"Utf8ForLatin", u"Ärtist é", -1, "\xC3\x84rtist \xC3\xA9"},
                    TryAnsiCase{"Utf8ForLatinCut", u"Ærø", 3, "\xC3\x86r"},
                    TryAnsiCase{"Utf8ForCyrillic", u"Заголовок", -1, "Заголовок"},
                    // Three bytes per character: the cut never splits one.
                    TryAnsiCase{"Utf8CutOnCharacter", u"日本語", 7, "日本"},
                    TryAnsiCase{"Utf8CutSurrogatePair", u"a😀b", 4, "a"},
                    // ANSI bytes C3 A9 would read back as UTF-8 "é": such text is stored as UTF-8.
                    TryAnsiCase{"AnsiThatLooksLikeUtf8", u"Ã©", -1, "Ã©"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(WavText, GetStringTryANSIFallsBackToAnsiForInvalidUtf8) {
  // E9 opens a three-byte sequence in UTF-8, but the array ends there, so the whole text is
  // invalid UTF-8 and the byte is taken as the ANSI letter instead.
  const uint8_t ansi[] = {0x43, 0x61, 0x66, 0xE9};
  EXPECT_EQ(GetStringTryANSI(ansi, 4), u"Café");
  const uint8_t utf8[] = {0x43, 0x61, 0x66, 0xC3, 0xA9};
  EXPECT_EQ(GetStringTryANSI(utf8, 5), u"Café");
}

// The count is an upper limit and an earlier zero wins: 'C' behind the zero is not returned even
// with a count of 4. Zero and negative counts both give an empty string.
TEST(WavText, BytesToStringStopsAtZeroOrCount) {
  const uint8_t b[] = {'A', 'B', 0, 'C'};
  EXPECT_EQ(BytesToString(b, 4), u"AB");
  EXPECT_EQ(BytesToString(b, 1), u"A");
  EXPECT_EQ(BytesToString(b, 0), u"");
  EXPECT_EQ(BytesToString(b, -3), u"");
}

TEST(WavText, ChunkIdConversions) {
  uint32_t id = 0;
  String2RIFFChunkID(u"INAM", id);
  // The first letter lands in the lowest byte: 'I' 49, 'N' 4E, 'A' 41, 'M' 4D make 0x4D414E49,
  // which is what a little-endian read of the four file bytes gives.
  EXPECT_EQ(id, 0x4D414E49u);
  EXPECT_EQ(RIFFChunkIDToString(id), u"INAM");
  // The variable still holds "INAM" here, so a short identifier has to overwrite the upper two
  // bytes with zeros too; the way back then leaves those zeros out.
  String2RIFFChunkID(u"AB", id);
  EXPECT_EQ(id, 0x4241u);
  EXPECT_EQ(RIFFChunkIDToString(id), u"AB");
}

// ---------------------------------------------------------------------------------------------
// Fixed-width text fields.

TEST(WavBext, LongAsciiDescriptionFillsFieldWithoutTerminator) {
  TBEXT bext;
  const std::u16string text(300, u'x');
  bext.SetDescription(text);
  EXPECT_EQ(bext.BEXTChunk.Description[255], 'x');
  EXPECT_EQ(bext.BEXTChunk.Originator[0], 0) << "the next field is untouched";
  // With all 256 bytes used there is no zero to stop at, so the getter has to stop at the field
  // width or it would run on into Originator.
  EXPECT_EQ(bext.GetDescription(), text.substr(0, 256));
}

TEST(WavBext, Utf8OriginatorIsCutOnCharacterBoundary) {
  TBEXT bext;
  const std::u16string text = u"Оригинатор-Оригинатор";  // 21 characters, 41 UTF-8 bytes
  bext.SetOriginator(text);
  // 10 two-byte letters, "-" and 5 more letters take 31 bytes; the next letter would pass 32.
  EXPECT_EQ(bext.GetOriginator(), text.substr(0, 16));
  // The byte left over stays zero; half of a two-byte letter there would make the field invalid
  // UTF-8.
  EXPECT_EQ(bext.BEXTChunk.Originator[31], 0);
}

// Title[5] ends "Short", but Title[6] would still hold the blank of "A long title" if the setter
// wrote only the new text and one terminator. The rest of the field has to be cleared.
TEST(WavBext, ShorterTextClearsOldContent) {
  TCART cart;
  cart.SetTitle(u"A long title");
  cart.SetTitle(u"Short");
  EXPECT_EQ(cart.GetTitle(), u"Short");
  EXPECT_EQ(cart.CARTChunk.Title[5], 0);
  EXPECT_EQ(cart.CARTChunk.Title[6], 0);
}

TEST(WavBext, NumbersAreLittleEndianAtTheirOffsets) {
  TBEXT bext;
  bext.SetTimeReference(0x0102030405060708ull);
  bext.SetVersion(2);
  // The value is kept as a raw 16-bit pattern: 0xFF9C, which is -100 if read as signed, must come
  // back as 0xFF9C and not as a negative number.
  bext.SetLoudnessValue(0xFF9C);
  bext.SetMaxShortTermLoudness(7);
  // The struct is viewed as the bytes of the chunk, so the offsets hold only while it has no
  // padding. TimeReference starts at 256 + 32 + 32 + 10 + 8 = 338, Version follows at 346, and the
  // 64 UMID bytes from 348 put the loudness value at 412.
  const auto* raw = reinterpret_cast<const uint8_t*>(&bext.BEXTChunk);
  EXPECT_EQ(raw[338], 0x08);
  EXPECT_EQ(raw[345], 0x01);
  EXPECT_EQ(raw[346], 2);
  EXPECT_EQ(raw[412], 0x9C);
  EXPECT_EQ(raw[413], 0xFF);
  EXPECT_EQ(raw[420], 7);
  EXPECT_EQ(bext.GetTimeReference(), 0x0102030405060708ull);
  EXPECT_EQ(bext.GetLoudnessValue(), 0xFF9C);

  TCART cart;
  // 32768 is 0x8000, so the low byte 00 comes first and 80 second.
  cart.SetLevelReference(32768);
  const auto* c = reinterpret_cast<const uint8_t*>(&cart.CARTChunk);
  EXPECT_EQ(c[680], 0x00);
  EXPECT_EQ(c[681], 0x80);
  cart.SetURL(u"http://x");
  EXPECT_EQ(c[1024], 'h');
}

TEST(WavBext, UmidNeedsVersionAndIsHex) {
  TBEXT bext;
  bext.BEXTChunk.UMID[0] = 0;
  bext.BEXTChunk.UMID[1] = 1;
  bext.BEXTChunk.UMID[2] = 255;
  // The bytes are already set, yet the result is empty while the version is 0; the version decides
  // whether the field is shown at all.
  EXPECT_EQ(bext.GetUMID(), u"");
  bext.SetVersion(1);
  std::u16string expected = u"00 01 FF";
  for (int i = 3; i < 64; ++i) expected += u" 00";
  EXPECT_EQ(bext.GetUMID(), expected);
  // 64 bytes of two digits and 63 blanks between them: 128 + 63 = 191.
  EXPECT_EQ(bext.GetUMID().size(), 191u);
}

TEST(WavBext, SetUmidReadsEachPartAsHex) {
  TBEXT bext;
  // The filling makes leftovers visible: four parts are given, and all bytes behind them must
  // become zero instead of keeping AA.
  std::memset(bext.BEXTChunk.UMID, 0xAA, 64);
  // A part that is no hex number, "zz", counts as 0 but still takes its place, so the "1" behind
  // it goes to byte 3.
  bext.SetUMID(u"0a ff zz 1");
  const uint8_t expected[8] = {0x0A, 0xFF, 0x00, 0x01, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bext.BEXTChunk.UMID, expected, 8), 0);
  EXPECT_EQ(bext.BEXTChunk.UMID[63], 0);
  // Consecutive blanks give empty parts; only the low 8 bits of a number are kept.
  bext.SetUMID(u"1  2 1ff");
  EXPECT_EQ(bext.BEXTChunk.UMID[0], 1);
  EXPECT_EQ(bext.BEXTChunk.UMID[1], 0);
  EXPECT_EQ(bext.BEXTChunk.UMID[2], 2);
  EXPECT_EQ(bext.BEXTChunk.UMID[3], 0xFF);
}

TEST(WavCart, PostTimers) {
  TCART cart;
  // Usage is four characters wide and a shorter one is padded with blanks, which the getter does
  // not strip.
  EXPECT_TRUE(cart.SetPostTimer(2, TCART_TIMER{u"SEG", 1000}));
  EXPECT_EQ(std::memcmp(cart.CARTChunk.PostTimer[2].Usage.data(), "SEG ", 4), 0);
  TCART_TIMER t;
  ASSERT_TRUE(cart.GetPostTimer(2, t));
  EXPECT_EQ(t.Usage, u"SEG ");
  EXPECT_EQ(t.Value, 1000u);

  // Valid indexes run from 0 to 7. The snapshot shows that a refused index also leaves the chunk
  // alone, so nothing is written behind the last timer.
  const TAG_CART before = cart.CARTChunk;
  EXPECT_FALSE(cart.SetPostTimer(8, TCART_TIMER{u"EOD", 5}));
  EXPECT_FALSE(cart.GetPostTimer(8, t));
  EXPECT_EQ(std::memcmp(&before, &cart.CARTChunk, sizeof before), 0);

  cart.SetPostTimer(7, TCART_TIMER{u"EODX", 9});
  EXPECT_TRUE(cart.ClearPostTimer(7));
  ASSERT_TRUE(cart.GetPostTimer(7, t));
  // An empty Usage means the slot was cleared to zeros; blanks would have come back as blanks, as
  // in "SEG ".
  EXPECT_EQ(t.Usage, u"");
  EXPECT_EQ(t.Value, 0u);
  EXPECT_FALSE(cart.ClearPostTimer(-1));
}

// Coding history and tag text live outside the fixed chunk structs, so Clear has to empty them as
// well or the chunk would still count as present.
TEST(WavCart, ClearLeavesNothingToWrite) {
  TWAVTag tag;
  tag.BEXT->SetDescription(u"d");
  tag.BEXT->SetCodingHistory(u"h");
  tag.CART->SetTitle(u"t");
  tag.CART->SetTagText(u"x");
  EXPECT_TRUE(tag.HaveBEXT());
  EXPECT_TRUE(tag.HaveCART());
  tag.BEXT->Clear();
  tag.CART->Clear();
  EXPECT_FALSE(tag.HaveBEXT());
  EXPECT_FALSE(tag.HaveCART());
}

TEST(WavCart, ChunkSizesRoundUpAndCountTerminator) {
  TWAVTag tag;
  EXPECT_EQ(tag.CalculateBEXTSize(), 604);  // 602 + terminator, rounded up
  tag.BEXT->SetCodingHistory(u"ab");
  EXPECT_EQ(tag.CalculateBEXTSize(), 606);  // 602 + 2 + 1 -> 606
  // These bytes already end in a zero, so no second terminator is counted: 602 + 2 = 604, where
  // another one would give 606.
  tag.BEXT->CodingHistoryBytes = {'a', 0};
  EXPECT_EQ(tag.CalculateBEXTSize(), 604);
  tag.CART->SetTagText(u"abc");
  // 2048 fixed bytes, three letters and the terminator: 2052, already even.
  EXPECT_EQ(tag.CalculateCARTSize(), 2052);
}

// ---------------------------------------------------------------------------------------------
// INFO items.

TEST(WavFrame, TextValueKeepsTerminator) {
  TWAVTag tag;
  TWAVTagFrame* f = tag.AddFrame(u"INAM");
  f->SetAsText(u"Title");
  EXPECT_EQ(f->Stream->ToBytes(), B(std::string("Title\0", 6)));
  EXPECT_EQ(f->Format, ffText);
  EXPECT_EQ(f->GetAsText(), u"Title");
  EXPECT_EQ(f->Index(), 0);
  // A value stored without its terminator keeps its last letter; one with extra zeros loses them.
  f->Stream->Clear();
  f->Stream->WriteBuffer("Titl", 4);
  EXPECT_EQ(f->GetAsText(), u"Titl");
  // The zeros have to go behind "Titl", so the position is set explicitly instead of relying on
  // where the read left it.
  f->Stream->Seek(0, rtl::soEnd);
  f->Stream->WriteBuffer("\0\0", 2);
  EXPECT_EQ(f->GetAsText(), u"Titl");
}

// Empty text is stored as no bytes at all, not as a lone terminator. That is what lets
// RemoveEmptyFrames recognise the item.
TEST(WavFrame, EmptyTextEmptiesValueAndKeepsFormat) {
  TWAVTag tag;
  TWAVTagFrame* f = tag.AddFrame(u"IART");
  f->SetAsText(u"x");
  f->SetAsText(u"");
  EXPECT_EQ(f->Stream->Size(), 0);
  EXPECT_EQ(f->Format, ffText);
  tag.RemoveEmptyFrames();
  EXPECT_EQ(tag.Count(), 0);
}

TEST(WavFrame, ListRoundTrip) {
  TWAVTag tag;
  rtl::TStringList list;
  list.Add(u"A=1");
  list.Add(u"B=2");
  tag.SetListFrameText(u"ITIP", list);
  // Each "name=value" entry becomes two lines, the name and then the value: 6 bytes per entry
  // here, and one closing zero makes 13.
  EXPECT_EQ(tag.Frames[0]->Stream->ToBytes(), B(std::string("A\r\n1\r\nB\r\n2\r\n\0", 13)));
  rtl::TStringList back;
  ASSERT_TRUE(tag.ReadFrameByNameAsList(u"ITIP", back));
  EXPECT_EQ(back, list);
}

TEST(WavFrame, IdsAreCaseSensitive) {
  TWAVTag tag;
  tag.AddTextFrame(u"INAM", u"Title");
  tag.AddTextFrame(u"INAM", u"Second");
  EXPECT_EQ(tag.FrameExists(u"inam"), -1);
  EXPECT_EQ(tag.FrameExists(u"INAM"), 0);
  EXPECT_EQ(tag.FrameTypeCount(u"INAM"), 2);
  EXPECT_FALSE(tag.DeleteFrameByName(u"inam"));
  // Setting and deleting by name act on the first match, so the second INAM survives both and
  // becomes the one that is read.
  tag.SetTextFrameText(u"INAM", u"New");
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"INAM"), u"New");
  EXPECT_TRUE(tag.DeleteFrameByName(u"INAM"));
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"INAM"), u"Second");
  EXPECT_FALSE(tag.DeleteFrame(5));
}

TEST(WavFrame, AssignCollapsesTextAndCopiesBinary) {
  TWAVTag src;
  src.AddTextFrame(u"INAM", u"One");
  src.AddTextFrame(u"INAM", u"Two");
  rtl::TMemoryStream bin;
  bin.WriteBuffer("\x01\x02\x03", 3);
  // The binary item takes 2 bytes from the current position, not from the start: bytes 2 and 3.
  // The caller's position is put back to 1 afterwards.
  bin.Seek(1, rtl::soBeginning);
  src.AddBinaryFrame(u"IBIN", bin, 2);
  EXPECT_EQ(bin.Position(), 1);
  src.BEXT->SetDescription(u"not copied");

  TWAVTag dst;
  // Text items with the same identifier overwrite each other while being copied, so the last one,
  // "Two", stays and three items become two. The bext chunk is not carried over.
  ASSERT_TRUE(dst.Assign(src));
  ASSERT_EQ(dst.Count(), 2);
  EXPECT_EQ(dst.ReadFrameByNameAsText(u"INAM"), u"Two");
  EXPECT_EQ(dst.Frames[1]->Format, ffBinary);
  EXPECT_EQ(dst.Frames[1]->Stream->ToBytes(), (rtl::Bytes{2, 3}));
  EXPECT_FALSE(dst.HaveBEXT());
}

TEST(WavFrame, TagSizeCountsHeadersAndPads) {
  TWAVTag tag;
  tag.AddTextFrame(u"INAM", u"Title");  // 6 bytes
  tag.AddTextFrame(u"ICMT", u"odd!");   // 5 bytes + pad
  // Each item has an 8-byte header: 8 + 6 = 14, and 8 + 5 + 1 pad = 14.
  EXPECT_EQ(tag.CalculateTotalFramesSize(), 14 + 14);
  // The empty bext and cart chunks still count with their smallest sizes, 602 + 1 and 2048 + 1,
  // each rounded up to even.
  EXPECT_EQ(tag.CalculateTagSize(), 28 + 604 + 2050 + 28);
}

}  // namespace
