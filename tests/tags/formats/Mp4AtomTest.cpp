// The item model: byte layouts of items and their elements, typed getters and setters, names.
#include <gtest/gtest.h>

#include "tags/formats/Mp4Tags.hpp"
#include "tests/support/TestSupport.hpp"

using namespace rtl;
using namespace tags::formats;
using testsupport::Bytes;

namespace {

// EXPECT_TRUE is non-fatal, so after a failed write the caller still gets whatever bytes reached
// the stream.
Bytes Written(TMP4Atom& a) {
  TMemoryStream s;
  EXPECT_TRUE(a.Write(s));
  return s.ToBytes();
}

Bytes Payload(TMP4AtomData& d) { return d.Data.ToBytes(); }

// Bypasses the setters so that a test can pair any payload length with any type code. Writing
// leaves the stream at its end, hence the rewind.
void SetPayload(TMP4AtomData& d, const Bytes& b, uint32_t type = 0) {
  d.Data.Clear();
  d.Data.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  d.Data.SetPosition(0);
  d.DataType = type;
}

Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

}  // namespace

TEST(Mp4AtomNames, ConvertAndCompare) {
  EXPECT_EQ(StringToAtomName(u"ab"), (TAtomName{0x61, 0x62, 0, 0}));
  EXPECT_TRUE(IsSameAtomName(TAtomName{0x61, 0x62, 0, 0}, u"ab"));
  EXPECT_TRUE(IsSameAtomName(TAtomName{}, u""));
  EXPECT_FALSE(IsSameAtomName(TAtomName{'N', 'A', 'M', 'E'}, u"name"));
  EXPECT_EQ(StringToAtomName(u"\u00A9gen"), (TAtomName{0xA9, 0x67, 0x65, 0x6E}));
  EXPECT_EQ(AtomNameToString(TAtomName{0xA9, 0x61, 0x72, 0x74}), u"\u00A9art");
}

TEST(Mp4AtomLayout, TextItemWrites27Bytes) {
  TMP4Atom a;
  a.ID = StringToAtomName(u"\u00A9nam");
  a.SetAsText(u"Abc");
  // The data element takes 8 bytes of header, 4 of type, 4 reserved and 3 of text, which is 19 or
  // 0x13. The item's own header adds 8, giving 27 or 0x1B.
  EXPECT_EQ(Written(a), B({0, 0, 0, 0x1B, 0xA9, 0x6E, 0x61, 0x6D, 0, 0, 0, 0x13, 'd', 'a', 't', 'a', 0, 0, 0, 1,
                           0, 0, 0, 0, 0x41, 0x62, 0x63}));
}

TEST(Mp4AtomLayout, FreeformItemWritesMeanNameData) {
  TMP4Atom a;
  a.ID = StringToAtomName(u"----");
  a.SetAsCommonText(u"NAME", u"com", u"Value");
  // The sum is 8 for the item header, 8+4+3 for mean, 8+4+4 for name and 16+5 for data. The names
  // checked below therefore start at 8+4, 23+4 and 39+4.
  EXPECT_EQ(a.CalculateAtomSize(), 60u);
  const Bytes w = Written(a);
  ASSERT_EQ(w.size(), 60u);
  EXPECT_EQ(std::string(w.begin() + 12, w.begin() + 16), "mean");
  EXPECT_EQ(std::string(w.begin() + 27, w.begin() + 31), "name");
  EXPECT_EQ(std::string(w.begin() + 43, w.begin() + 47), "data");
  String n, m;
  EXPECT_EQ(a.GetAsCommonText(n, m), u"Value");
  EXPECT_EQ(n, u"NAME");
  EXPECT_EQ(m, u"com");
}

TEST(Mp4AtomLayout, EmptyItemIsItsHeader) {
  TMP4Atom a;
  EXPECT_EQ(a.CalculateAtomSize(), 8u);
  a.mean.SetAsText(u"");
  EXPECT_EQ(a.mean.Data.Size(), 0);
}

TEST(Mp4AtomData, SetterLayouts) {
  TMP4AtomData d;
  d.SetAsInteger48(uint64_t(1) << 32 | 12u << 16 | 3u);
  EXPECT_EQ(Payload(d), B({0, 1, 0, 0x0C, 0, 3}));
  // The second argument is stored first: 3 fills the leading four bytes and 12 shifted left by 16
  // fills the last four. This is the track number layout.
  d.SetAsInteger64(12u << 16, 3u);
  EXPECT_EQ(Payload(d), B({0, 0, 0, 3, 0, 0x0C, 0, 0}));
  d.SetAsInteger16(0x0102);
  EXPECT_EQ(Payload(d), B({1, 2}));
  d.SetAsBool(true);
  EXPECT_EQ(Payload(d), B({1}));
  EXPECT_EQ(d.DataType, 0u);
  TStringList l;
  l.Add(u"a=1");
  l.Add(u"b=2");
  // Each name=value pair is split at the equals sign into two lines, and every line, the last
  // included, ends in CR LF. GetAsList has to join them again.
  d.SetAsList(l);
  EXPECT_EQ(d.DataType, 1u);
  EXPECT_EQ(Payload(d), B({0x61, 0x0D, 0x0A, 0x31, 0x0D, 0x0A, 0x62, 0x0D, 0x0A, 0x32, 0x0D, 0x0A}));
  TStringList back;
  EXPECT_TRUE(d.GetAsList(back));
  EXPECT_EQ(back, l);
}

struct IntegerCase {
  Bytes payload;
  uint32_t type;
  uint16_t as16;
  uint32_t as32;
  bool intOk;
  uint64_t asInt;
};

void PrintTo(const IntegerCase& c, std::ostream* os) {
  *os << c.payload.size() << " bytes of type " << c.type;
}

class Mp4AtomDataIntegers : public testing::TestWithParam<IntegerCase> {};

TEST_P(Mp4AtomDataIntegers, ReadAsTheFileHoldsThem) {
  const IntegerCase& c = GetParam();
  TMP4AtomData d;
  SetPayload(d, c.payload, c.type);
  EXPECT_EQ(d.GetAsInteger16(), c.as16);
  EXPECT_EQ(d.GetAsInteger32(), c.as32);
  // Starts at a value no case expects, so a failed read must be seen to overwrite it with 0.
  uint64_t v = 99;
  EXPECT_EQ(d.GetAsInteger(v), c.intOk);
  EXPECT_EQ(v, c.asInt);
}

// With type 0 the 32-bit getter reads up to four bytes little-endian, so 1, 2 gives 0x0201, while
// the type 21 row reads big-endian. The 16-bit getter takes the first two bytes big-endian, and a
// lone 1 becomes 256. GetAsInteger rejects lengths 3 and 5, but accepts text and yields 0.
INSTANTIATE_TEST_SUITE_P(
    Payloads, Mp4AtomDataIntegers,
    testing::Values(IntegerCase{B({1}), 0, 256, 1, true, 1},
                    IntegerCase{B({1, 2}), 0, 0x0102, 0x0201, true, 0x0102},
                    IntegerCase{B({0, 0, 1, 2}), 21, 0, 0x0102, true, 0x0102},
                    IntegerCase{B({0, 0, 0, 3, 0, 0x0C}), 0, 0, 0x03000000, true, 3u * 65536 + 12},
                    IntegerCase{B({1, 2, 3}), 0, 0x0102, 0x030201, false, 0},
                    IntegerCase{B({1, 2, 3, 4, 5}), 0, 0x0102, 0x04030201, false, 0},
                    IntegerCase{B({'4', '2'}), 1, 0, 0, true, 0}),
                         [](const auto& info) {
                           return testsupport::HexTestName(info.param.payload) + "_Type" + std::to_string(info.param.type);
                         });

TEST(Mp4AtomData, TextAndIntegerViews) {
  TMP4Atom a;
  a.SetAsInteger16(7);
  // The element's getter gives no text for a number, whereas the item's getter formats it as
  // decimal digits.
  EXPECT_EQ(a.Datas[0]->GetAsText(), u"");
  EXPECT_EQ(a.GetAsText(), u"7");
  a.SetAsText(u"x");
  EXPECT_EQ(a.GetAsInteger32(), 0u);
}

TEST(Mp4AtomData, DeleteKeepsOrderAndIndexes) {
  TMP4Atom a;
  for (const char16_t* t : {u"one", u"two", u"three"}) a.AddData()->SetAsText(t);
  // Deleting through the element removes it from its item, so "three" moves from index 2 to 1 and
  // its Index field has to follow.
  EXPECT_TRUE(a.Datas[1]->Delete());
  ASSERT_EQ(a.Count(), 2);
  EXPECT_EQ(a.Datas[0]->GetAsText(), u"one");
  EXPECT_EQ(a.Datas[1]->GetAsText(), u"three");
  EXPECT_EQ(a.Datas[0]->Index, 0);
  EXPECT_EQ(a.Datas[1]->Index, 1);
  EXPECT_FALSE(a.DeleteData(3));
}

TEST(Mp4AtomText, ParsedFlagFollowsTheBody) {
  TMP4Atommean m;
  const Bytes zero = B({0, 0, 0, 0});
  m.Data.WriteBuffer(zero.data(), 4);
  // Four bytes are just enough for the prefix in front of the text, so the body counts as parsed
  // though its text is empty. With three bytes the text is empty too, and the flag alone tells the
  // cases apart.
  EXPECT_EQ(m.GetAsText(), u"");
  EXPECT_TRUE(m.AlreadyParsed);
  TMP4Atomname n;
  n.Data.WriteBuffer(zero.data(), 3);
  EXPECT_EQ(n.GetAsText(), u"");
  EXPECT_FALSE(n.AlreadyParsed);
}

TEST(Mp4AtomData, AssignCopiesTypeReservedAndPayload) {
  TMP4Atom src;
  src.ID = StringToAtomName(u"covr");
  TMP4AtomData* d = src.AddData();
  SetPayload(*d, B({0xFF, 0xD8, 0xFF}), 13);
  // Non-zero bytes, because a new element writes zeros here and a copy that skipped the field
  // would otherwise pass.
  d->Reserved = {1, 2, 3, 4};
  src.mean.SetAsText(u"m");
  TMP4Atom copy;
  copy.Assign(&src);
  EXPECT_EQ(Written(copy), Written(src));
}
