// Maker notes: small synthetic blobs of each recognised layout, inside EXIF blocks of both byte
// orders, and the registry of maker-note kinds.
#include <gtest/gtest.h>

#include "pictures/Wrx.Exif.hpp"

using namespace pictures;

namespace {

using Bytes = rtl::Bytes;

// Appends the value byte by byte in the requested order, so the blobs don't depend on the host's
// own byte order: 0x0102 becomes 01 02 for BigEndian and 02 01 otherwise.
void Put16(Bytes& b, uint16_t v, TEndianness e) {
  if (e == BigEndian) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
  else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
}
void Put32(Bytes& b, uint32_t v, TEndianness e) {
  if (e == BigEndian) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// A directory of three SHORT entries (IDs 1, 2, 3 with values 11, 22, 33).
Bytes Directory(TEndianness e) {
  // The result is 42 bytes: a 2-byte count, three 12-byte entries and a 4-byte link. Each value
  // sits inside its entry, so the directory holds no data offsets and can follow a header of any
  // length.
  Bytes b;
  Put16(b, 3, e);
  for (uint16_t id = 1; id <= 3; ++id) {
    Put16(b, id, e);
    Put16(b, tdWord, e);
    Put32(b, 1, e);
    // A SHORT fills the first two bytes of the 4-byte value field in either byte order, so the
    // zero padding comes after it. A single Put32 would misplace the value in big-endian blobs.
    Put16(b, uint16_t(11 * id), e);
    Put16(b, 0, e);
  }
  // A next-directory offset of zero ends the chain.
  Put32(b, 0, e);
  return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The length is passed explicitly because the headers contain NUL bytes, at which a plain C string
// conversion would stop.
Bytes Str(const char* s, size_t n) { return Bytes(s, s + n); }

struct MakerNoteCase {
  // Also becomes the gtest parameter name, so it must be unique and purely alphanumeric.
  const char* Name;
  const char* Make;
  const char* Model;
  TExifMakerNoteClassRef Expected;
  // The blob for an EXIF block of the given order, and the order the note is read in.
  Bytes (*Blob)(TEndianness exifOrder);
  TEndianness (*ReadOrder)(TEndianness exifOrder);
};
// Found by gtest through argument-dependent lookup; without it a failing case would be printed as
// raw bytes.
void PrintTo(const MakerNoteCase& c, std::ostream* os) { *os << c.Name; }

TEndianness Same(TEndianness e) { return e; }
TEndianness Little(TEndianness) { return SmallEndian; }
TEndianness Big(TEndianness) { return BigEndian; }

const MakerNoteCase Cases[] = {
    {"Canon", "Canon", "", &TCanonMakerNote, [](TEndianness) { return Directory(SmallEndian); }, Little},
    {"NikonType2", "NIKON CORPORATION", "", &TNikonType2MakerNote, [](TEndianness e) { return Directory(e); }, Same},
    {"Panasonic", "Panasonic", "", &TPanasonicMakerNote,
     [](TEndianness) { return Cat(Str("Panasonic\0\0\0", 12), Directory(SmallEndian)); }, Little},
    {"Pentax", "PENTAX", "", &TPentaxMakerNote, [](TEndianness e) { return Cat(Str("AOC\0", 4), Directory(e)); }, Same},
    {"NikonType1", "Nikon", "", &TNikonType1MakerNote,
     [](TEndianness e) { return Cat(Str("Nikon\0\1\0", 8), Directory(e)); }, Same},
    {"NikonType3", "NIKON", "", &TNikonType3MakerNote,
     [](TEndianness) {
       // "Nikon" 00 02 10 00 00, then a TIFF header; offsets count from that header (byte 10).
       return Cat(Str("Nikon\0\2\x10\0\0MM\0\x2a\0\0\0\x08", 18), Directory(BigEndian));
     },
     Big},
    {"Sony", "SONY", "DSLR-A100", &TSonyMakerNote,
     [](TEndianness) { return Cat(Str("SONY DSC \0\0\0", 12), Directory(BigEndian)); }, Big},
    {"SonyLittle", "SONY", "DSC-W1", &TSonyMakerNote,
     [](TEndianness) { return Cat(Str("SONY DSC \0\0\0", 12), Directory(SmallEndian)); }, Little},
    {"Headerless", "Somebody", "", &THeaderlessMakerNote, [](TEndianness e) { return Directory(e); }, Same},
};

// An EXIF block holding the maker note, written and loaded again so that offsets are real.
void LoadWithMakerNote(TExifData& d, TEndianness order, const char* make, const char* model, const Bytes& note) {
  TExifData src;
  src.SetEndianness(order);
  src.SetCameraMake(rtl::FromUtf8(make));
  // An empty model means the block gets no model set at all.
  if (*model) src.SetCameraModel(rtl::FromUtf8(model));
  src[esDetails].AddOrUpdate(ttMakerNote, tdUndefined, int32_t(note.size()), note.data());
  rtl::TMemoryStream block;
  src.SaveToStream(block);
  // Loading has to start at the first byte of the block just written.
  block.SetPosition(0);
  d.LoadFromStream(block);
}

class MakerNotes : public ::testing::TestWithParam<MakerNoteCase> {};

TEST_P(MakerNotes, ParsedInEitherExifByteOrder) {
  for (TEndianness order : {SmallEndian, BigEndian}) {
    const auto& c = GetParam();
    TExifData d;
    LoadWithMakerNote(d, order, c.Make, c.Model, c.Blob(order));
    EXPECT_TRUE(d.HasMakerNote());
    EXPECT_EQ(d.MakerNoteType(), c.Expected) << c.Name << " in " << int(order);
    TExifSection& notes = d.Sections(esMakerNote);
    ASSERT_EQ(notes.Count(), 3) << c.Name << " in " << int(order);
    // Tag 2 holds 11 * 2 = 22; read in the wrong byte order it would be 0x1600, or 5632.
    EXPECT_EQ(notes.GetWordValue(2, 0, 0), 22);
    EXPECT_EQ(d.MakerNote().Endianness(), c.ReadOrder(order));
    EXPECT_EQ(d.MakerNote().TagAsString(3), u"33");
    // 70000 doesn't fit a 16-bit tag ID, and the lookup must give empty text.
    EXPECT_EQ(d.MakerNote().TagAsString(70000), u"");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MakerNotes, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(MakerNote, UnparseableNoteLeavesAnEmptySection) {
  TExifData d;
  // Read as a directory, these bytes announce 0xEEEE = 61166 entries in either byte order, far
  // more than 40 bytes can hold.
  LoadWithMakerNote(d, BigEndian, "Somebody", "", Bytes(40, 0xEE));
  // Must be checked before the section is requested: the kind is still the headerless fallback
  // here, and turns into the unrecognised one once parsing has failed.
  EXPECT_EQ(d.MakerNoteType(), &THeaderlessMakerNote);
  EXPECT_EQ(d.Sections(esMakerNote).Count(), 0);
  EXPECT_EQ(d.MakerNoteType(), &TUnrecognizedMakerNote);
  // Four bytes are never taken for a header-based layout.
  TExifData e;
  // The blob is the complete Pentax prefix with nothing after it, so matching the prefix alone
  // must not select that kind.
  LoadWithMakerNote(e, SmallEndian, "PENTAX", "", Str("AOC\0", 4));
  EXPECT_EQ(e.MakerNoteType(), &THeaderlessMakerNote);
}

TEST(MakerNote, ChangingTheTagResetsTheReading) {
  TExifData d;
  LoadWithMakerNote(d, SmallEndian, "Canon", "", Directory(SmallEndian));
  // Forces the note to be parsed, so that the removal below has an existing reading to discard.
  EXPECT_EQ(d.Sections(esMakerNote).Count(), 3);
  d.RemoveMakerNote();
  EXPECT_EQ(d.MakerNoteType(), &TUnrecognizedMakerNote);
  EXPECT_FALSE(d.HasMakerNote());
}

// Accepts whatever tag it is given, so its place in the registry alone decides whether it wins
// over the Canon kind.
bool AlwaysOK(TExifTag&, int32_t& headerSize) {
  headerSize = 0;
  return true;
}
const TExifMakerNoteClass TestMakerNote{"TestMakerNote", AlwaysOK, nullptr};

TEST(MakerNote, Registry) {
  // The registry is static and shared by the whole test program, so its contents are kept here to
  // prove at the end that they were restored.
  const auto original = TCustomExifData::MakerNoteTypes();
  ASSERT_EQ(original.size(), 7u);
  EXPECT_EQ(original.back(), &TPanasonicMakerNote);  // tried first
  // Kinds are tried from the back of the list to the front, so this one is asked before Canon.
  TCustomExifData::RegisterMakerNoteType(&TestMakerNote, mtTestForFirst);
  TExifData d;
  LoadWithMakerNote(d, SmallEndian, "Canon", "", Directory(SmallEndian));
  EXPECT_EQ(d.MakerNoteType(), &TestMakerNote);
  // Registering a kind again moves it instead of adding a second entry: the size is 8, not 9.
  TCustomExifData::RegisterMakerNoteType(&TestMakerNote, mtTestForLast);
  EXPECT_EQ(TCustomExifData::MakerNoteTypes().front(), &TestMakerNote);
  EXPECT_EQ(TCustomExifData::MakerNoteTypes().size(), 8u);
  // A fresh object is used because the first has already settled on its kind. Canon now matches
  // before the catch-all is reached.
  TExifData e;
  LoadWithMakerNote(e, SmallEndian, "Canon", "", Directory(SmallEndian));
  EXPECT_EQ(e.MakerNoteType(), &TCanonMakerNote);
  // Without this, the catch-all would stay registered for later tests in the same process.
  TCustomExifData::UnregisterMakerNoteType(&TestMakerNote);
  EXPECT_EQ(TCustomExifData::MakerNoteTypes(), original);
}

}  // namespace
