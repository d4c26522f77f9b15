/*
 * Pins down the stateless lookup functions that the tag formats share: field names to and from
 * format identifiers, format results to common result codes, file names to sets of tag types, and
 * MIME types or leading bytes to picture formats. An identifier or name without an entry gives an
 * empty string, and the name maps are not inverses of each other, so a field read from one
 * identifier may be written to another. Each test compares calls with literal expectations, so a
 * change to a table in the code needs the same change here.
 */
#include <gtest/gtest.h>

#include "tags/model/VarnelCommon.hpp"
#include "tests/support/TestSupport.hpp"

using namespace tags::model;
using testsupport::S;

namespace {
// Packs four characters with the first in the lowest byte: "TIT2" becomes 0x32544954. The casts to
// uint8_t keep a character above 0x7F from spreading its sign into the higher bytes.
uint32_t Id(const char* four) {
  return uint32_t(uint8_t(four[0])) | uint32_t(uint8_t(four[1])) << 8 | uint32_t(uint8_t(four[2])) << 16 |
         uint32_t(uint8_t(four[3])) << 24;
}
}  // namespace

TEST(FieldNameMaps, ID3v2) {
  EXPECT_EQ(ID3v2FrameIDToFieldName(u"TPE1"), u"ARTIST");
  EXPECT_EQ(ID3v2FrameIDToFieldName(u"tpe1"), u"") << "identifiers compare exactly";
  EXPECT_EQ(ID3v2FrameIDToFieldName(u"TP1"), u"") << "2.2 identifiers have no entry";
  EXPECT_EQ(ID3v2FrameIDToFieldName(Id("TIT2")), u"TITLE");
  // Three letters with a zero top byte, the numeric form of a 2.2 identifier, find nothing either.
  EXPECT_EQ(ID3v2FrameIDToFieldName(uint32_t('T' | 'T' << 8 | '2' << 16)), u"");
  EXPECT_EQ(ID3v2FrameIDToFieldName(u"TXXX"), u"");
  EXPECT_EQ(ID3v2FrameIDToFieldName(u"TRSO"), u"RADIOSTATIONOWNER");
  EXPECT_EQ(FieldNameToID3v2FrameID(u"TrAcK"), u"TRCK");
  // Field names ignore case but are not trimmed, so one trailing space is enough to miss.
  EXPECT_EQ(FieldNameToID3v2FrameID(u"TRACK "), u"");
  EXPECT_EQ(FieldNameToID3v2FrameID(u"disc"), u"TPOS");
  EXPECT_EQ(FieldNameToID3v2FrameID(u"comment"), u"COMM");
  EXPECT_EQ(FieldNameToID3v2FrameID(u"title\u00E4"), u"");
}

TEST(FieldNameMaps, MP4) {
  EXPECT_EQ(MP4AtomNameToFieldName(uint32_t(0xA9 | 'n' << 8 | 'a' << 16 | uint32_t('m') << 24)), u"TITLE");
  // Year and release date share an atom, so a value written as "year" is read back as RELEASEDATE.
  EXPECT_EQ(FieldNameToMP4AtomName(u"year"), u"\u00A9day");
  EXPECT_EQ(MP4AtomNameToFieldName(u"\u00A9day"), u"RELEASEDATE");
  for (const char16_t* oneWay : {u"RATING", u"PUBLISHER", u"PLAYCOUNT"}) EXPECT_EQ(FieldNameToMP4AtomName(oneWay), u"");
  EXPECT_EQ(MP4AtomNameToFieldName(u"SErg"), u"RATING");
  EXPECT_EQ(MP4AtomNameToFieldName(u"TPUB"), u"PUBLISHER");
  EXPECT_EQ(FieldNameToMP4AtomName(u"Album Artist"), u"aART");
  EXPECT_EQ(FieldNameToMP4AtomName(u"part of compilation"), u"cpil");
  EXPECT_EQ(MP4AtomNameToFieldName(u"trkn"), u"");
  EXPECT_EQ(MP4AtomNameToFieldName(u"covr"), u"");
}

TEST(FieldNameMaps, WAV) {
  EXPECT_EQ(WAVChunkIDToFieldName(u"itrk"), u"TRACKNUMBER");
  EXPECT_EQ(WAVChunkIDToFieldName(u"IALB"), u"ALBUM");
  EXPECT_EQ(WAVChunkIDToFieldName(u"BCPR"), u"COPYRIGHT");
  EXPECT_EQ(FieldNameToWAVChunkID(u"TRACKNUMBER"), u"ITRK");
  EXPECT_EQ(FieldNameToWAVChunkID(u"CopyRight"), u"ICOP");
  EXPECT_EQ(FieldNameToWAVChunkID(u"album"), u"IPRD");
  EXPECT_EQ(FieldNameToWAVChunkID(u"track"), u"ITRK");
  EXPECT_EQ(FieldNameToWAVChunkID(u"archival location"), u"IARL");
}

TEST(ResultCodes, ConverterTables) {
  using TConv = VarnelResultCode (*)(int32_t);
  // The index is the format's own result, and the same number differs between formats: 7 becomes 8
  // for ID3v2, 13 for MP4, 9 for FLAC and 0xFFFF, the answer for anything unmapped, for ID3v1.
  const struct {
    const char* name;
    TConv conv;
    int32_t expected[13];  // results 0..12
  } table[] = {
      {"ID3v1", ID3v1ErrorCodeToVarnelErrorCode, {0, 0xFFFF, 0xFFFF, 5, 6, 7, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {"ID3v2", ID3v2ErrorCodeToVarnelErrorCode, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 0xFFFF}},
      {"WAV", WAVErrorCodeToVarnelErrorCode, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 0xFFFF}},
      {"MP4", MP4ErrorCodeToVarnelErrorCode, {0, 1, 3, 4, 5, 6, 7, 13, 9, 10, 14, 19, 20}},
      {"APEv2", APEv2ErrorCodeToVarnelErrorCode, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 0xFFFF, 0xFFFF, 0xFFFF}},
      {"Ogg", OpusVorbisErrorCodeToVarnelErrorCode, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 14, 0xFFFF, 0xFFFF}},
      {"FLAC", FlacErrorCodeToVarnelErrorCode, {0, 1, 3, 4, 5, 6, 7, 9, 10, 14, 0xFFFF, 0xFFFF, 0xFFFF}},
  };
  for (const auto& row : table) {
    for (int32_t r = 0; r <= 12; ++r) EXPECT_EQ(row.conv(r), row.expected[r]) << row.name << " result " << r;
    EXPECT_EQ(row.conv(0xFFFF), 0xFFFF) << row.name;
    EXPECT_EQ(row.conv(-1), 0xFFFF) << row.name;
  }
}

TEST(TagTypes, FromFileName) {
  // The result is a bit set: "x.bwf" gives 0x120, which is 0x100 and 0x20 together. Unknown and
  // absent extensions both give 0x4, and a dot in a directory name does not start an extension.
  const struct {
    const char16_t* name;
    uint16_t set;
  } cases[] = {{u"/music/a.Mp3", 0x20},   {u"x.bwf", 0x120},  {u"x.oga", 0x8},    {u"noext", 0x4},
               {u"/a.b/noext", 0x4},      {u"x.M4B", 0x40},   {u"x.wv", 0x4},     {u"x.opus", 0x80},
               {u"x.asf", 0x200},         {u"x.dff", 0x20},   {u"x.xyz", 0x4},    {u"x.wave", 0x120}};
  for (const auto& c : cases) EXPECT_EQ(TagTypeFromFileName(c.name), c.set) << S(c.name);
}

TEST(Pictures, MimeTypesAndSignatures) {
  EXPECT_EQ(PictureFormatFromMIMEType(u"IMAGE/JPG"), tpfJPEG);
  // The whole string has to match apart from case, so a parameter after the type makes it unknown.
  EXPECT_EQ(PictureFormatFromMIMEType(u"image/jpeg; q=1"), tpfUnknown);
  EXPECT_EQ(PictureFormatFromMIMEType(u"image/tiff"), tpfUnknown);
  EXPECT_EQ(PictureFormatFromMIMEType(u"image/Gif"), tpfGIF);
  const struct {
    std::vector<uint8_t> bytes;
    TTagPictureFormat expected;
  } cases[] = {{{0xFF, 0xD8, 0xFF}, tpfJPEG}, {{0x89, 0x50, 0x4E, 0x47}, tpfPNG}, {{0x47, 0x49, 0x46}, tpfGIF},
               {{0x42, 0x4D, 0}, tpfBMP},     {{0x49, 0x49, 0x2A, 0x00}, tpfTIFF}, {{0x4D, 0x4D, 0x00, 0x2A}, tpfTIFF},
               {{0x49, 0x49, 0x2A}, tpfUnknown}, {{0xFF, 0xD8}, tpfUnknown},    {{1, 2, 3, 4}, tpfUnknown}};
  for (const auto& c : cases) EXPECT_EQ(PicturePointerType(c.bytes.data(), c.bytes.size()), c.expected);
  EXPECT_EQ(PicturePointerType(nullptr, 10), tpfUnknown);

  rtl::TMemoryStream s;
  EXPECT_EQ(PictureStreamType(&s), tpfUnknown);
  EXPECT_EQ(PictureStreamType(nullptr), tpfUnknown);
  std::vector<uint8_t> png(200, 0);
  // Two signature bytes followed by zeros are enough for PNG here, while TIFF above needs all four
  // of its bytes.
  png[0] = 0x89;
  png[1] = 0x50;
  s.WriteBuffer(png.data(), 200);
  // Starting in the middle shows that the check looks at the beginning of the stream. It leaves
  // the position at 0 and does not restore 100, so a caller that needs its old place must seek
  // back.
  s.SetPosition(100);
  EXPECT_EQ(PictureStreamType(&s), tpfPNG);
  EXPECT_EQ(s.Position(), 0);
}
