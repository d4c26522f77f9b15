/*
 * Tests the TIFF parser against real fixtures, whose entries are compared with what tiffdump and
 * exiftool print, and against small files put together byte by byte with TiffBuilder. The usual
 * path is to fill a memory stream, open a parser on it, call MoveNext on the chain enumerator and
 * take the directory from Current before looking up tags. The stream is handed over as a pointer,
 * so it must outlive the parser's reads. Damage inside a directory is expected to show up in
 * LoadErrors rather than as an exception, while a bad file header throws.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>

#include "pictures/Wrx.Exif.TiffUtils.hpp"
#include "pictures/Wrx.Exif.hpp"
#include "tests/pictures/TiffTestBuilder.hpp"

using namespace pictures;
using namespace pictest;
using testsupport::Quote;

namespace {

struct DumpedEntry {
  int id, type;
  long count;
  std::string values;
};

// The main chain as tiffdump lists it: one vector of entries per directory.
std::vector<std::vector<DumpedEntry>> TiffDump(const std::string& path) {
  std::vector<std::vector<DumpedEntry>> dirs;
  std::istringstream in(Output("tiffdump " + Quote(path)));
  std::regex dirLine(R"(^Directory \d+:)");
  // tiffdump prints a tag as name (id) or, when it has no name, as id (0xhex), so the ID lands in
  // group 1 or group 2. Group 3 is the type, 4 the count and 5 the text between the angle
  // brackets.
  std::regex entry(R"(^(?:\S+ \((\d+)\)|(\d+) \(0x[0-9a-f]+\)) \S+ \((\d+)\) (\d+)<(.*)>$)");
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, dirLine)) dirs.emplace_back();
    else if (!dirs.empty() && std::regex_search(l, m, entry))
      dirs.back().push_back({std::stoi(m[1].matched ? m[1] : m[2]), std::stoi(m[3]), std::stol(m[4]), m[5]});
  }
  return dirs;
}

std::string Join(const std::vector<uint32_t>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + std::to_string(v[i]);
  return s;
}

// Reads one directory straight from its offset, with no file header needed, so the caller has to
// name the byte order. The stream must outlive the result, as the parser gets a plain pointer to
// it.
std::shared_ptr<TFoundTiffDirectory> ReadDir(rtl::TMemoryStream& s, int64_t offset, TEndianness order = SmallEndian) {
  auto parser = std::make_shared<TTiffParser>(&s, 0, order);
  return std::make_shared<TFoundTiffDirectory>(parser, nullptr, 0, offset, 0);
}

}  // namespace

TEST(TiffParser, HeaderProbeTakesTheOrderFromTheMagicNumber) {
  struct Case {
    Bytes bytes;
    bool ok;
    TEndianness order;
  };
  // The place of 0x2A decides the order, not the letters: II 00 2A is read as big-endian although
  // II normally stands for little-endian. The two letters must still be equal, and three bytes are
  // too few.
  for (const Case& c : {Case{{'I', 'I', 0x2A, 0}, true, SmallEndian}, Case{{'M', 'M', 0, 0x2A}, true, BigEndian},
                        Case{{'I', 'I', 0, 0x2A}, true, BigEndian}, Case{{'M', 'M', 0x2A, 0}, true, SmallEndian},
                        Case{{'I', 'M', 0x2A, 0}, false, SmallEndian}, Case{{'I', 'I', 0x2B, 0}, false, SmallEndian},
                        Case{{'I', 'I', 0x2A}, false, SmallEndian}}) {
    rtl::TMemoryStream s;
    Fill(s, c.bytes);
    TEndianness order = SmallEndian;
    EXPECT_EQ(ProbeTiffHeader(s, order, true), c.ok);
    if (c.ok) {
      EXPECT_EQ(order, c.order);
      EXPECT_EQ(s.Position(), 4);
    } else {
      EXPECT_EQ(s.Position(), 0);
    }
  }
  // The magic number is sound, but only two of the four bytes of the first directory offset
  // follow.
  rtl::TMemoryStream s;
  Fill(s, {'I', 'I', 0x2A, 0, 8, 0});
  EXPECT_THROW(OpenTiffParser(&s), EInvalidTiffData);
}

TEST(TiffParser, EntriesAgreeWithTiffdump) {
  for (const char* name : {"be-strips.tif", "le-strips.tif", "be-tiled.tif", "exif.tif"}) {
    const std::string path = testsupport::Fixture(std::string("pictures/") + name);
    const auto dumped = TiffDump(path);
    ASSERT_FALSE(dumped.empty()) << name;
    rtl::TMemoryStream s;
    Fill(s, FixtureBytes(name));
    auto parser = OpenTiffParser(&s);
    auto chain = parser->GetEnumerator();
    size_t d = 0;
    for (; chain.MoveNext(); ++d) {
      auto dir = chain.Current();
      ASSERT_LT(d, dumped.size()) << name;
      EXPECT_TRUE(dir->LoadErrors().Empty()) << name;
      const auto& info = dir->TagInfo();
      ASSERT_EQ(info.size(), dumped[d].size()) << name;
      for (size_t i = 0; i < info.size(); ++i) {
        EXPECT_EQ(info[i].ID, dumped[d][i].id) << name;
        EXPECT_EQ(info[i].DataType, dumped[d][i].type) << name;
        EXPECT_EQ(info[i].ElementCount, dumped[d][i].count) << name;
        // Numbers are compared only for SHORT and LONG entries of at most eight values, which Join
        // renders as plain decimals.
        if ((info[i].DataType == tdWord || info[i].DataType == tdLongWord) && info[i].ElementCount <= 8) {
          EXPECT_EQ(Join(LoadLongWordValues(*parser, info[i])), dumped[d][i].values) << name << " tag " << info[i].ID;
        }
      }
      ITiffTagPtr tag;
      ASSERT_TRUE(dir->FindTag(256, tag));
      // Tag 256 is the image width, and each directory of these fixtures is 40 pixels wide. The
      // data stream of a parsed tag refuses writing.
      EXPECT_EQ(LoadLongWordValues(*tag), std::vector<uint32_t>{40});
      EXPECT_THROW(tag->Data().WriteBuffer("x", 1), rtl::EStreamError);
    }
    EXPECT_EQ(d, dumped.size()) << name;
  }
}

TEST(TiffParser, SubDirectoriesOfAnExifTiff) {
  rtl::TMemoryStream s;
  Fill(s, FixtureBytes("exif.tif"));
  auto parser = OpenTiffParser(&s);
  auto chain = parser->GetEnumerator();
  ASSERT_TRUE(chain.MoveNext());
  auto ifd0 = chain.Current();
  EXPECT_TRUE(ifd0->IsLastDirectory());
  ITiffTagPtr exifPointer, strips, xmp, iptc;
  ASSERT_TRUE(ifd0->FindTag(ttExifOffset, exifPointer));
  IFoundTiffDirectoryPtr exif;
  ASSERT_TRUE(parser->ParseSubDirectory(*exifPointer, exif));
  EXPECT_EQ(exif->Index(), ttExifOffset);
  EXPECT_EQ(exif->Parent(), ifd0);
  // A date such as 2024:05:06 07:08:09 has 19 characters, and the closing zero byte makes the
  // count exactly 20.
  EXPECT_TRUE(exif->TagExists(0x9003, {tdAscii}, 20, 20));
  ASSERT_TRUE(ifd0->FindTag(ttStripOffsets, strips));
  EXPECT_FALSE(parser->ParseSubDirectory(*strips, exif));
  ASSERT_TRUE(ifd0->FindTag(ttXMP, xmp));
  EXPECT_TRUE(xmp->IsXMPBlock(true));
  ASSERT_TRUE(ifd0->FindTag(ttIPTC, iptc));
  EXPECT_TRUE(iptc->IsIPTCBlock(true));
  // The tags keep their directory, parser and stream owner alive.
  ifd0.reset();
  exif.reset();
  EXPECT_EQ(xmp->Parent()->Index(), 0);
}

TEST(TiffParser, DamagedDirectoriesBecomeLoadErrors) {
  TiffBuilder b(SmallEndian);
  const auto good = [&](uint16_t id) { return TiffEntry{id, tdWord, 1, b.U16(1)}; };
  const auto bad = [&](uint16_t id) { return TiffEntry{id, 99, 1, b.U16(1)}; };
  // A LONG pair whose data offset lies past the end of the file.
  const TiffEntry pastEnd{2, tdLongWord, 2, b.U32(5000)};
  struct Case {
    const char* name;
    std::vector<TiffEntry> entries;
    bool clipCount;  // count 0xFFFF and no next-directory offset
    TMetadataLoadErrors errors;
    size_t kept;
    bool acceptedAsSubDirectory;
  };
  // A lone malformed entry is flagged yet still counted among the kept ones, but a second in a row
  // ends the reading: of 1, bad 2, bad 3, 4 just the first two remain. One error among three
  // entries still passes as a sub-directory, one among two does not.
  const Case cases[] = {
      {"sound", {good(1), good(2)}, false, {}, 2, true},
      {"one malformed", {good(1), bad(2), good(3)}, false, {leBadTagHeader}, 3, true},
      {"two malformed in a row", {good(1), bad(2), bad(3), good(4)}, false, {leBadTagHeader, leBadTagCount}, 2, false},
      {"count clipped", {good(1), good(2), good(3)}, true, {leBadTagCount}, 3, true},
      {"clipped, malformed first", {bad(1), good(2)}, true, {leBadTagCount, leBadTagHeader}, 0, false},
      {"two entries with errors", {good(1), bad(2)}, false, {leBadTagHeader}, 2, false},
      {"data offset past the end", {good(1), pastEnd, good(3)}, false, {leBadTagHeader}, 3, true},
  };
  for (const Case& c : cases) {
    TiffBuilder t(SmallEndian);
    t.IFD(8, c.entries);
    Bytes bytes = t.Take();
    if (c.clipCount) {
      // With three entries the file is cut to 8 + 2 + 36 = 46 bytes, so the claimed 65535 entries
      // cannot fit and the reading has to stop at the last whole one.
      bytes[8] = bytes[9] = 0xFF;
      bytes.resize(8 + 2 + 12 * c.entries.size());
    }
    rtl::TMemoryStream s;
    Fill(s, bytes);
    auto dir = ReadDir(s, 8);
    EXPECT_EQ(dir->LoadErrors(), c.errors) << c.name;
    EXPECT_EQ(dir->TagInfo().size(), c.kept) << c.name;
    // The same bytes are read again through TryCreate, which is stricter: it can turn down a
    // directory that the constructor above accepts with errors.
    auto parser = std::make_shared<TTiffParser>(&s, 0, SmallEndian);
    IFoundTiffDirectoryPtr sub;
    EXPECT_EQ(TFoundTiffDirectory::TryCreate(parser, nullptr, 1, 8, sub), c.acceptedAsSubDirectory) << c.name;
  }
  // A directory offset one byte before the end.
  rtl::TMemoryStream s;
  Fill(s, Bytes(20, 0));
  auto dir = ReadDir(s, 19);
  EXPECT_EQ(dir->LoadErrors(), TMetadataLoadErrors{leBadOffset});
  EXPECT_EQ(dir->TagCount(), 0);
}

TEST(TiffParser, SubDirectoryPointersAndChainEnds) {
  // A pointer is told by its ID and the place of its directory, never by what it points at: a LONG
  // that is a number (RecommendedExposureIndex 34866) is none, wherever its value lands.
  TExifData places;
  ITiffDirectory* image = &places.Sections(esGeneral);
  ITiffDirectory* exif = &places.Sections(esDetails);
  ITiffDirectory* gps = &places.Sections(esGPS);
  struct Case {
    const char* name;
    TTiffTagID id;
    uint16_t type;
    int32_t count;
    // The directory the tag stands in; null means a directory of the main chain.
    ITiffDirectory* holder;
    bool pointer;
  };
  const Case cases[] = {
      {"Exif in the main chain", ttExifOffset, tdLongWord, 1, nullptr, true},
      {"Exif in IFD0", ttExifOffset, tdLongWord, 1, image, true},
      {"GPS as SLONG", ttGPSOffset, tdLongInt, 1, image, true},
      {"SubIFDs", ttSubIFDs, tdLongWord, 1, image, true},
      {"Interop in the Exif directory", ttInteropOffset, tdLongWord, 1, exif, true},
      // The Exif, GPS and Interop pointers are pointers in whichever directory holds them.
      {"Interop in IFD0", ttInteropOffset, tdLongWord, 1, image, true},
      {"GPS in the Exif directory", ttGPSOffset, tdLongWord, 1, exif, true},
      {"Exif in the Exif directory", ttExifOffset, tdLongWord, 1, exif, true},
      {"Exif in the GPS directory", ttExifOffset, tdLongWord, 1, gps, true},
      {"SubIFDs in the Exif directory", ttSubIFDs, tdLongWord, 1, exif, false},
      {"two Exif offsets", ttExifOffset, tdLongWord, 2, image, false},
      {"Exif as SHORT", ttExifOffset, tdWord, 1, image, false},
      {"strip offset", ttStripOffsets, tdLongWord, 1, image, false},
      {"RecommendedExposureIndex", 34866, tdLongWord, 1, exif, false},
      {"StandardOutputSensitivity", 34865, tdLongWord, 1, exif, false},
      {"an unknown LONG of IFD0", 50000, tdLongWord, 1, image, false},
      {"the IFD type anywhere", ttStripOffsets, tdSubDirectory, 1, gps, true},
  };
  // The info is given just an ID, a type and a count, with no data offset, so the answer cannot
  // depend on a target.
  for (const Case& c : cases) {
    TTiffTagInfo info;
    info.ID = c.id;
    info.DataType = c.type;
    info.ElementCount = c.count;
    EXPECT_EQ(IsSubDirectoryPointer(info, c.holder), c.pointer) << c.name;
  }

  // IFD0 -> IFD1 -> IFD0 again: the chain stops at the repeat; a next offset beyond the end ends it too.
  struct Chain {
    uint32_t nextOfSecond;
    int directories;
  };
  // A directory of one entry takes 2 + 12 + 4 = 18 bytes, so the one at 8 ends where the one at 26
  // begins. With 50 as next offset the third directory is reached, and as it names itself as its
  // successor the chain ends after three.
  for (const Chain& c : {Chain{8, 2}, Chain{0, 2}, Chain{100000, 2}, Chain{50, 3}}) {
    TiffBuilder t(BigEndian);
    t.IFD(8, {{1, tdWord, 1, t.U16(1)}}, 26);
    t.IFD(26, {{1, tdWord, 1, t.U16(2)}}, c.nextOfSecond);
    t.IFD(50, {{1, tdWord, 1, t.U16(3)}}, 50);
    rtl::TMemoryStream s;
    Fill(s, t.Take());
    auto parser = OpenTiffParser(&s);
    auto chain = parser->GetEnumerator();
    int n = 0;
    IFoundTiffDirectoryPtr last;
    while (chain.MoveNext()) {
      ++n;
      last = chain.Current();
      ASSERT_LT(n, 10);
    }
    EXPECT_EQ(n, c.directories) << c.nextOfSecond;
    // The last directory reached counts as last even where its next offset is 8, 50 or 100000
    // rather than zero.
    EXPECT_TRUE(last->IsLastDirectory());
  }
}

TEST(TiffParser, LoadsValuesInMachineOrder) {
  for (TEndianness order : {BigEndian, SmallEndian}) {
    TiffBuilder t(order);
    const Bytes dbl = order == BigEndian ? Bytes{0x3F, 0xF8, 0, 0, 0, 0, 0, 0} : Bytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
    // The fifth value of an entry places its data. The directory ends at 8 + 2 + 4 * 12 + 4 = 62,
    // so data from 100 onwards does not collide with it.
    t.IFD(8, {{282, tdLongWordFraction, 1, t.U32s({300, 2}), 100},
              {283, tdDouble, 1, dbl, 108},
              {284, tdSmallInt, 3, t.U16s({1, 0xFFFF, 3}), 116},
              {285, tdAscii, 5, Cat({Str("abcd"), Bytes{0}}), 124}});
    rtl::TMemoryStream s;
    Fill(s, t.Take());
    auto parser = OpenTiffParser(&s);
    auto chain = parser->GetEnumerator();
    ASSERT_TRUE(chain.MoveNext());
    auto dir = chain.Current();
    ITiffTagPtr tag;
    ASSERT_TRUE(dir->FindTag(282, tag));
    uint32_t frac[2];
    // Data already holds the numbers in machine order, so a plain copy gives 300 and 2 for both
    // file orders.
    std::memcpy(frac, tag->Data().Memory(), 8);
    EXPECT_EQ(frac[0], 300u);
    EXPECT_EQ(frac[1], 2u);
    ASSERT_TRUE(dir->FindTag(283, tag));
    double d;
    std::memcpy(&d, tag->Data().Memory(), 8);
    EXPECT_EQ(d, 1.5);
    ASSERT_TRUE(dir->FindTag(284, tag));
    // A signed 16-bit value is widened without its sign: 0xFFFF comes back as 65535, not as
    // 4294967295.
    EXPECT_EQ(LoadLongWordValues(*tag), (std::vector<uint32_t>{1, 0xFFFF, 3}));
    ASSERT_TRUE(dir->FindTag(285, tag));
    EXPECT_EQ(std::string(static_cast<const char*>(tag->Data().Memory())), "abcd");
    EXPECT_FALSE(dir->FindTag(281, tag));
    EXPECT_TRUE(dir->TagExists(284, {tdSmallInt}, 3, 3));
    EXPECT_FALSE(dir->TagExists(284, {tdWord}));
  }
}

TEST(TiffParser, ExifThumbnailIsBoundedByItsTags) {
  // The TIFF block of the fixture's EXIF segment.
  rtl::TMemoryStream jpeg;
  Fill(jpeg, FixtureBytes("full.jpg"));
  auto segs = JPEGHeader(&jpeg, JPEGMarkers({jm::APP1}));
  ASSERT_TRUE(segs->MoveNext());
  auto exif = segs->Current();
  ASSERT_TRUE(exif->IsExifBlock(true));
  // The TIFF header follows the six bytes Exif 00 00, and the parser counts offsets from the
  // position it is opened at.
  exif->Data().SetPosition(6);
  auto parser = OpenTiffParser(&exif->Data());
  auto chain = parser->GetEnumerator();
  ASSERT_TRUE(chain.MoveNext());
  EXPECT_FALSE(chain.Current()->IsThumbnailDirectory());
  ASSERT_TRUE(chain.MoveNext());
  auto ifd1 = chain.Current();
  EXPECT_TRUE(ifd1->IsThumbnailDirectory());
  TJPEGImage thumb;
  ASSERT_TRUE(ifd1->TryLoadThumbnail(thumb));
  EXPECT_EQ(thumb.Width(), 16);
  EXPECT_EQ(thumb.Height(), 12);
  EXPECT_EQ(thumb.Data().Size(), std::stol(Output("exiftool -s -s -s -ThumbnailLength " +
                                                  Quote(testsupport::Fixture("pictures/full.jpg")))));

  // A thumbnail without an end marker is cut at its length tag, not at the end of the stream.
  for (bool withLength : {true, false}) {
    TiffBuilder t(SmallEndian);
    t.IFD(8, {{1, tdWord, 1, t.U16(1)}}, 26);
    std::vector<TiffEntry> e = {{ttJPEGInterchangeFormat, tdLongWord, 1, t.U32(100)}};
    if (withLength) e.push_back({ttJPEGInterchangeFormatLength, tdLongWord, 1, t.U32(50)});
    t.IFD(26, e);
    // The picture data begins with a start-of-image and a scan marker and then runs on for 100000
    // bytes with no end marker. With the length tag 50 bytes are taken, without it 65536, short of
    // the 100006 available.
    t.Put(100, Cat({{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02}, Bytes(100000, 0x11)}));
    rtl::TMemoryStream s;
    Fill(s, t.Take());
    auto p = OpenTiffParser(&s);
    auto c = p->GetEnumerator();
    ASSERT_TRUE(c.MoveNext() && c.MoveNext());
    TBytesPersist got;
    ASSERT_TRUE(c.Current()->TryLoadThumbnail(got));
    EXPECT_EQ(got.Bytes.size(), withLength ? 50u : 65536u);
  }
}

TEST(TiffParser, OverlappingEntriesCannotLoadMoreThanTheBudget) {
  // 64 KiB of directories whose every entry points at the same 60,000 bytes.
  TiffBuilder t(SmallEndian);
  const uint32_t dataAt = 4096;
  t.Put(dataAt, Bytes(60000, 7));
  std::vector<TiffEntry> entries;
  for (uint16_t i = 0; i < 300; ++i) entries.push_back({static_cast<uint16_t>(1000 + i), tdUndefined, 60000, {}, 0});
  rtl::TMemoryStream s;
  {
    TiffBuilder b(SmallEndian);
    b.Put(dataAt, Bytes(60000, 7));
    // The directory is written by hand so that each of the 300 entries carries the same offset,
    // 4096. It takes 2 + 3600 + 4 = 3606 bytes from 8 on and so ends before the shared data.
    Bytes dir = b.U16(300);
    for (auto& e : entries) dir = Cat({dir, b.U16(e.id), b.U16(e.type), b.U32(e.count), b.U32(dataAt)});
    dir = Cat({dir, b.U32(0)});
    b.Put(8, dir);
    Fill(s, b.Take());
  }
  auto parser = OpenTiffParser(&s);
  auto chain = parser->GetEnumerator();
  ASSERT_TRUE(chain.MoveNext());
  auto dir = chain.Current();
  EXPECT_EQ(dir->TagCount(), 300);
  int64_t loaded = 0;
  auto e = dir->GetEnumerator();
  while (e->MoveNext()) loaded += e->Current()->Data().Size();
  // Loading each entry in full would come to 300 * 60000 = 18 million bytes. The stream has 64096
  // bytes, which makes the limit 4 * 64096 + 1048576 = 1304960, enough for at most 21 entries.
  EXPECT_LE(loaded, 4 * s.Size() + (1 << 20));
  EXPECT_GT(loaded, 0);
  EXPECT_TRUE(dir->LoadErrors().Contains(leDataLimit));
}

TEST(TiffFractions, CreateParseAndRender) {
  // A denominator of 1 is left out of the text, and 0/0 gives empty text.
  EXPECT_EQ(TTiffLongWordFraction(5, 1).AsString(), u"5");
  EXPECT_EQ(TTiffLongWordFraction(0, 0).AsString(), u"");
  EXPECT_EQ(TTiffLongWordFraction(3000000000u, 7).AsString(), u"3000000000/7");
  EXPECT_EQ(TTiffLongIntFraction(-3, 4).AsString(), u"-3/4");
  const TTiffLongWordFraction q(2.5);
  EXPECT_EQ(q.Numerator, 5u);
  EXPECT_EQ(q.Denominator, 2u);
  EXPECT_EQ(TTiffLongIntFraction(-0.125).AsString(), u"-1/8");
  EXPECT_THROW(TTiffLongIntFraction(3e9), rtl::EArgumentOutOfRangeException);
  EXPECT_EQ(TTiffLongWordFraction(0.0).AsString(), u"0");
  struct Case {
    const char16_t* text;
    const char16_t* rendered;
  };
  // Text that does not parse gives a fraction that renders empty instead of an exception:
  // 4294967296 is one more than 32 bits hold, and -1/2 has no unsigned form.
  for (const Case& c : {Case{u"1/3", u"1/3"}, Case{u"7", u"7"}, Case{u"4294967295/1", u"4294967295"},
                        Case{u"4294967296", u""}, Case{u"-1/2", u""}, Case{u"x/2", u""}, Case{u"1/", u""}}) {
    EXPECT_EQ(TTiffLongWordFraction::CreateFromString(c.text).AsString(), c.rendered) << rtl::ToUtf8(c.text);
  }
  EXPECT_EQ(TTiffLongIntFraction::CreateFromString(u"-1/2").AsString(), u"-1/2");
  EXPECT_EQ(TTiffLongWordFraction(1, 4).Quotient(), 0.25);
  EXPECT_EQ(TTiffLongWordFraction(1, 0).Quotient(), 0.0);
  // The numerator sits in the low 32 bits and the denominator in the high 32, as the pair lies in
  // little-endian memory.
  EXPECT_EQ(TTiffLongWordFraction(1, 2).PackedValue(), 0x0000000200000001ull);
}

TEST(TiffParser, MakerNoteDirectoriesUseAnInternalOffset) {
  // A directory at 100 whose data offsets count from 80 bytes further on (as some maker notes do):
  // entry 1 holds 50, so its data is at 130.
  TiffBuilder t(BigEndian);
  // Entry 2 fits into its four value bytes, so the extra 80 does not touch it.
  t.IFD(100, {{1, tdAscii, 8, t.U32(50)}, {2, tdWord, 1, t.U16(7)}});
  t.Put(130, Str("maker!!"));
  // Entry 1 claims eight bytes but the text has seven; a file reaching 199 keeps the eighth, at
  // 137, inside it.
  t.Put(199, {0});
  const Bytes bytes = t.Take();
  rtl::TMemoryStream s;
  Fill(s, bytes);
  auto dir = OpenTiffDirectory(&s, BigEndian, 0, 100, 80);
  EXPECT_EQ(dir->Index(), -1);
  EXPECT_EQ(dir->Parent(), nullptr);
  EXPECT_TRUE(dir->LoadErrors().Empty());
  ITiffTagPtr tag;
  ASSERT_TRUE(dir->FindTag(1, tag));
  EXPECT_EQ(tag->OriginalDataOffset(), 130u);
  EXPECT_EQ(std::string(static_cast<const char*>(tag->Data().Memory()), 7), "maker!!");
}
