// Loading ID3v2 tags: fixtures from real tools and generated ones, version 2.2 conversion, extended
// headers, damaged sizes, positions and memory.
#include <gtest/gtest.h>

#include "Id3v2TestHelpers.hpp"
#include "tags/id3/Id3v2Tags.hpp"

using namespace tags::id3;
using namespace id3v2test;
using testsupport::Fixture;
using testsupport::S;
using testsupport::U;

namespace {

const Bytes Picture{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0xFF, 0x00, 0x12, 0xFF, 0xFF, 0x7F, 0xFF};

struct LoadCase {
  const char* file;
  int major;
  const char* title;
  const char* ids;  // the frame identifiers in order, blank-separated
  bool error = false;
};

std::string Ids(const TID3v2Tag& tag) {
  std::string s;
  for (const auto& f : tag.Frames) s += (s.empty() ? "" : " ") + IdOf(*f);
  return s;
}

class Id3v2LoadFixture : public testing::TestWithParam<LoadCase> {};

TEST_P(Id3v2LoadFixture, LoadsFramesAsTheToolWroteThem) {
  const LoadCase& c = GetParam();
  for (bool buffered : {false, true}) {
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(U(Fixture(std::string("id3v2/") + c.file)), buffered), 0) << c.file;
    tag.DeCompressAllFrames();
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.MajorVersion, c.major);
    EXPECT_EQ(Ids(tag), c.ids);
    EXPECT_EQ(S(tag.GetUnicodeText(u"TIT2")), c.title);
    EXPECT_EQ(tag.Error(), c.error);
    EXPECT_EQ(S(tag.SourceFileName), Fixture(std::string("id3v2/") + c.file));
    if (std::string(c.file) != "damaged_tag_size.mp3") {
      EXPECT_EQ(tag.SourceFileType(), sftMPEG);
    }
    // Pictures with bytes that needed unsynchronisation come back whole.
    const int apic = tag.FrameExists(u"APIC");
    if (apic >= 0 && std::string(c.file).rfind("ffmpeg", 0) != 0) {
      EXPECT_TRUE(EndsWith(FrameData(tag, apic), Picture));
    }
  }
}

const std::string Compressed = [] {
  std::string s;
  for (int i = 0; i < 30; ++i) s += "Compressed ";
  return s.substr(0, s.size() - 1);
}();

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Id3v2LoadFixture,
    testing::Values(LoadCase{"ffmpeg_v23.mp3", 3, "Ffmpeg Title", "TIT2 TPE1 TALB TRCK TSSE"},
                    LoadCase{"ffmpeg_v24_apic.mp3", 4, "Ffmpeg Title \xC3\xBC", "TIT2 TPE1 TSSE APIC"},
                    LoadCase{"eyed3_v24.mp3", 4, "Eyed3 Title", "COMM TALB TCON TIT2 TPE1 TXXX"},
                    LoadCase{"eyed3_v23.mp3", 3, "Eyed3 Titel \xC3\xA4", "COMM TIT2 TPE1 TXXX"},
                    LoadCase{"mutagen_v24.mp3", 4, "Mutagen Title", "TIT2 TPE1 TCON TXXX COMM TIPL"},
                    LoadCase{"v22_pic.mp3", 2, "Two Two Title", "TIT2 TPE1 APIC COMM XYZ"},
                    LoadCase{"v22_unsync.mp3", 2, "Two Two Title", "TIT2 TPE1 APIC COMM XYZ"},
                    LoadCase{"v23_exthdr_crc.mp3", 3, "Extended Title", "TIT2 TPE1"},
                    LoadCase{"v23_exthdr_missing.mp3", 3, "Extended Title", "TIT2 TPE1"},
                    LoadCase{"v24_exthdr.mp3", 4, "Four Title", "TIT2 TPE1"},
                    LoadCase{"v24_frame_unsync.mp3", 4, "Unsync Four", "TIT2 APIC"},
                    LoadCase{"v23_tag_unsync.mp3", 3, "Unsync Three", "TIT2 APIC"},
                    LoadCase{"v23_compressed.mp3", 3, Compressed.c_str(), "TIT2 TPE1"},
                    LoadCase{"v24_compressed.mp3", 4, Compressed.c_str(), "TIT2"},
                    LoadCase{"v23_encrypted_grouped.mp3", 3, "Plain", "TIT2 PRIV"},
                    LoadCase{"v24_footer.mp3", 4, "Footer Title", "TIT2"},
                    LoadCase{"damaged_frame_size.mp3", 3, "Extended Title", "TIT2 TPE1", true},
                    LoadCase{"damaged_tag_size.mp3", 3, "Extended Title", "TIT2"}),
    [](const auto& info) {
      std::string n = info.param.file;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(Id3v2Load, Version22FramesAreConvertedAndPICBecomesAPIC) {
  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("id3v2/v22_pic.mp3"))), 0);
  EXPECT_EQ(tag.MajorVersion, 2);
  const Bytes apic = FrameData(tag, tag.FrameExists(u"APIC"));
  const Bytes head = Cat({Bytes{1}, Str("image/jpeg"), Bytes{0, 3, 0xFF, 0xFE, 'f', 0, 'r', 0, 'o', 0, 'n', 0, 't', 0, 0, 0}});
  EXPECT_EQ(Bytes(apic.begin(), apic.begin() + std::ptrdiff_t(head.size())), head);
  EXPECT_EQ(apic.size(), head.size() + Picture.size());
  // An identifier without a version 2.3 name keeps its three characters.
  const TID3v2Frame& xyz = *tag.Frames[4];
  EXPECT_EQ(xyz.ID[3], 0);
  EXPECT_EQ(ConvertFrameID2String(xyz.ID), u"XYZ");
  // Only the header counts until the tag is promoted by a save.
  EXPECT_EQ(tag.CalculateTagSize(0), 10);
}

TEST(Id3v2Load, ExtendedHeaders) {
  TID3v2Tag v3;
  ASSERT_EQ(v3.LoadFromFile(U(Fixture("id3v2/v23_exthdr_crc.mp3"))), 0);
  EXPECT_TRUE(v3.ExtendedHeader);
  EXPECT_TRUE(v3.ExtendedHeader3->CRCPresent);
  EXPECT_EQ(v3.ExtendedHeader3->Size, 10u);
  const Bytes data = StreamBytes(*v3.ExtendedHeader3->Data);
  ASSERT_EQ(data.size(), 8u);
  // The CRC we compute over the frames is the one the file carries.
  const uint32_t stored = (uint32_t(data[4]) << 24) | (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 8) | data[7];
  EXPECT_EQ(v3.CalculateTagCRC32(), stored);

  TID3v2Tag missing;
  ASSERT_EQ(missing.LoadFromFile(U(Fixture("id3v2/v23_exthdr_missing.mp3"))), 0);
  EXPECT_FALSE(missing.ExtendedHeader);

  TID3v2Tag v4;
  ASSERT_EQ(v4.LoadFromFile(U(Fixture("id3v2/v24_exthdr.mp3"))), 0);
  EXPECT_TRUE(v4.ExtendedHeader4->TagIsAnUpdate);
  EXPECT_TRUE(v4.ExtendedHeader4->CRCPresent);
  EXPECT_EQ(v4.ExtendedHeader4->ExtendedFlagsData.size(), 5u);
  EXPECT_EQ(v4.ExtendedHeader4->ExtendedFlagsDataSize, 5u);
  const TID3v2Frame& f = *v4.Frames[0];
  EXPECT_EQ(f.Flags, 0x4000);
  EXPECT_TRUE(f.TagAlterPreservation);
  EXPECT_FALSE(f.FileAlterPreservation);
  EXPECT_FALSE(f.ReadOnly);
}

TEST(Id3v2Load, DamagedExtendedHeaderSizesEndLoadingWithAnError) {
  // Version 2.4 extended header sizes below its own 6 bytes or beyond the tag.
  for (uint32_t size : {0u, 5u, 4000u}) {
    TID3v2Tag tag;
    const Bytes body = Cat({SyncSafe4(size), Bytes{1, 0}, Frame24("TIT2", Latin1Text("x"))});
    EXPECT_EQ(LoadBytes(tag, Tag(4, 0x40, body)), 0) << size;
    EXPECT_TRUE(tag.Error());
    EXPECT_EQ(tag.FrameCount(), 0);
  }
  // Version 2.3 extended header whose size is below its 2 flag bytes.
  TID3v2Tag tag;
  EXPECT_EQ(LoadBytes(tag, Tag(3, 0x40, Cat({Bytes{0, 0, 0, 1, 0, 0}, Frame23("TIT2", Latin1Text("x"))}))), 0);
  EXPECT_TRUE(tag.Error());
}

TEST(Id3v2Load, FrameSizesAreCheckedAgainstWhatIsLeft) {
  // A frame size that fits the tag's size field but not the rest of the tag: an error that ends the
  // frame loop. The frame keeps the bytes the tag holds of it when they are plain data; data in a
  // form of the frame's own (compressed, encrypted, grouped, unsynchronised) stays out.
  struct TCase {
    const char* Name;
    uint8_t Version, TagFlags;
    Bytes Header;  // the damaged frame's size and flags
    std::string Kept;
  };
  const std::string kShort("\0short", 6);
  const Bytes v22 = {0, 0, 40}, v23 = {0, 0, 0, 40, 0, 0}, v24 = {0, 0, 0, 40, 0, 0};
  const TCase cases[] = {
      {"v2.2", 2, 0, v22, kShort},
      {"v2.3", 3, 0, v23, kShort},
      {"v2.3 status flags", 3, 0, {0, 0, 0, 40, 0xC0, 0}, kShort},
      {"v2.3 compressed", 3, 0, {0, 0, 0, 40, 0, 0x80}, ""},
      {"v2.3 grouped", 3, 0, {0, 0, 0, 40, 0, 0x20}, ""},
      {"v2.4", 4, 0, v24, kShort},
      {"v2.4 unsynchronised frame", 4, 0, {0, 0, 0, 40, 0, 0x02}, ""},
      {"v2.4 data length", 4, 0, {0, 0, 0, 40, 0, 0x01}, ""},
      {"v2.4 unsynchronised tag", 4, 0x80, v24, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes first = c.Version == 2 ? Cat({Str("TT2"), Bytes{0, 0, 3}, Latin1Text("ok")})
                        : c.Version == 3 ? Frame23("TIT2", Latin1Text("ok"))
                                         : Frame24("TIT2", Latin1Text("ok"));
    const Bytes body = Cat({first, Str(c.Version == 2 ? "TP1" : "TPE1"), c.Header, Latin1Text("short")});
    TID3v2Tag tag;
    EXPECT_EQ(LoadBytes(tag, Tag(c.Version, c.TagFlags, body)), 0);
    EXPECT_TRUE(tag.Error());
    ASSERT_EQ(tag.FrameCount(), 2);
    EXPECT_EQ(S(tag.GetUnicodeText(0)), "ok");
    EXPECT_EQ(IdOf(*tag.Frames[1]), "TPE1");
    const Bytes data = FrameData(tag, 1);
    EXPECT_EQ(std::string(data.begin(), data.end()), c.Kept);
  }
  // Extra header bytes larger than the frame (2.3 compressed frame of 2 bytes): the frame stays
  // empty and loading goes on.
  TID3v2Tag small;
  EXPECT_EQ(LoadBytes(small, Tag(3, 0, Cat({Frame23("TIT2", Bytes{1, 2}, 0x0080), Frame23("TPE1", Latin1Text("a"))}))), 0);
  EXPECT_EQ(small.FrameCount(), 2);
  EXPECT_EQ(small.Frames[0]->Stream->Size(), 0);
  EXPECT_EQ(S(small.GetUnicodeText(1)), "a");
}

TEST(Id3v2Load, TheNumberOfFramesIsBounded) {
  Bytes body;
  const Bytes empty = Frame24("TXXX", {});
  for (int i = 0; i < ID3v2MaxFrameCount + 10; ++i) body.insert(body.end(), empty.begin(), empty.end());
  TID3v2Tag tag;
  EXPECT_EQ(LoadBytes(tag, Tag(4, 0, body)), 0);
  EXPECT_EQ(tag.FrameCount(), ID3v2MaxFrameCount);
  EXPECT_TRUE(tag.Error());
}

TEST(Id3v2Load, PaddingAndInvalidIdentifiersEndTheFrameLoop) {
  TID3v2Tag tag;
  EXPECT_EQ(LoadBytes(tag, Tag(3, 0, Cat({Frame23("TIT2", Latin1Text("a")), Str("ti"), Frame23("TPE1", Latin1Text("b"))}))), 0);
  EXPECT_EQ(tag.FrameCount(), 1);
  EXPECT_FALSE(tag.Error());
}

TEST(Id3v2Load, ResultCodes) {
  TID3v2Tag tag;
  EXPECT_EQ(LoadBytes(tag, Cat({Str("ID3"), Bytes{5, 0, 0, 0, 0, 0, 0}})), 8);
  EXPECT_EQ(tag.MajorVersion, 5);
  EXPECT_EQ(LoadBytes(tag, Str("ID3\x03")), 0xFFFF);
  EXPECT_EQ(LoadBytes(tag, Str("nothing here")), 1);
  EXPECT_EQ(LoadBytes(tag, Bytes{}), 1);
  EXPECT_EQ(tag.LoadFromFile(u"/nonexistent/file.mp3"), 4);
  EXPECT_EQ(tag.LoadFromMemory(nullptr), 1);
  EXPECT_EQ(tag.LoadFromMemory("no tag here at all"), 1);
}

TEST(Id3v2Load, PlainMP3WithoutTagIsRecognised) {
  TID3v2Tag tag;
  EXPECT_EQ(tag.LoadFromFile(U(Fixture("id3v2/plain.mp3"))), 1);
  EXPECT_FALSE(tag.Loaded);
  EXPECT_EQ(tag.SourceFileType(), sftMPEG);
}

TEST(Id3v2Load, MPEGSyncSearchAfterTheTag) {
  const Bytes tagBytes = Tag(3, 0, Frame23("TIT2", Latin1Text("x")));
  // Whole frames of 417 bytes: MPEG-1 Layer III 128 kbit/s 44.1 kHz, and MPEG-2.5 Layer III 64 kbit/s
  // 11.025 kHz.
  auto frame = [](Bytes header) {
    header.resize(417, 0);
    return header;
  };
  const Bytes mpeg1 = frame({0xFF, 0xFB, 0x90, 0x64}), mpeg25 = frame({0xFF, 0xE3, 0x80, 0xC4});
  const struct {
    Bytes audio;
    int32_t searchLength;
    TSourceFileType type;
  } cases[] = {{Cat({Bytes(100, 0), mpeg1, mpeg1}), 4096, sftMPEG},
               {Cat({Bytes(100, 0), mpeg1, mpeg1}), 50, sftUnknown},
               // each byte before the sync is one attempt: the 101st finds it, 100 do not
               {Cat({Bytes(100, 0), mpeg1, mpeg1}), 100, sftMPEG},
               {Cat({Bytes(100, 0), mpeg1, mpeg1}), 99, sftUnknown},
               {Cat({Bytes{0xFF, 0x00}, Bytes(98, 0), mpeg1, mpeg1}), 99, sftMPEG},  // a pair is one attempt
               {Cat({mpeg25, mpeg25}), 0, sftMPEG},
               {Bytes{0xFF, 0xF1}, 4096, sftUnknown},  // AAC, not MPEG audio
               {Cat({Bytes{0xFF}, mpeg1}), 4096, sftUnknown},  // the second byte is not tried as a sync
               {Bytes{0xFF}, 4096, sftUnknown},
               // A candidate counts only as a whole frame: another frame, the end of the stream or a
               // trailing tag behind it.
               {mpeg1, 4096, sftMPEG},
               {Cat({mpeg1, Str("TAG"), Bytes(125, 0)}), 4096, sftMPEG},
               {Cat({mpeg1, Bytes(100, 0)}), 4096, sftUnknown},
               {Cat({Bytes(50, 0), Bytes{0xFF, 0xFB, 0x90}}), 4096, sftUnknown},
               {Cat({mpeg1, mpeg25, Bytes(100, 0)}), 4096, sftUnknown},  // another kind of frame behind
               // Sample-rate index 3 (no rate): what a stray FF FD in an MP4 file gives.
               {Cat({Bytes{0xFF, 0xFD, 0x9F, 0xE3}, Bytes(600, 0x11)}), 4096, sftUnknown},
               // a free-format bit rate (index 0) gives no frame length to check
               {Cat({frame({0xFF, 0xFB, 0x00, 0x64}), mpeg1, Bytes(100, 0)}), 4096, sftUnknown},
               // behind a stray pair, the real stream is still found
               {Cat({Bytes{0xFF, 0xFB, 0x00, 0x00}, mpeg1, mpeg1}), 4096, sftMPEG}};
  for (const auto& c : cases) {
    TID3v2Tag tag;
    tag.MPEGSearchLength = c.searchLength;
    EXPECT_EQ(LoadBytes(tag, Cat({tagBytes, c.audio})), 0);
    EXPECT_EQ(tag.SourceFileType(), c.type) << c.audio.size() << " " << c.searchLength;
  }
}

TEST(Id3v2Load, TagBehindOtherBytes) {
  const Bytes tagBytes = Tag(3, 0, Frame23("TIT2", Latin1Text("Here")), 4);
  const Bytes data = Cat({Bytes(100, 'x'), tagBytes});
  // A stream standing at the tag.
  rtl::TMemoryStream s;
  s.WriteBuffer(data.data(), int64_t(data.size()));
  s.SetPosition(100);
  TID3v2Tag tag;
  EXPECT_EQ(tag.LoadFromStream(s), 0);
  EXPECT_EQ(tag.Position(), 100);
  // From the start only with a search.
  EXPECT_EQ(LoadBytes(tag, data), 1);
  tag.BeginningSearchLength = 200;
  EXPECT_EQ(LoadBytes(tag, data), 0);
  EXPECT_EQ(S(tag.GetUnicodeText(u"TIT2")), "Here");
  tag.BeginningSearchLength = 50;
  EXPECT_EQ(LoadBytes(tag, data), 1);
}

TEST(Id3v2Load, FromMemory) {
  const Bytes data = Cat({Tag(4, 0, Frame24("TIT2", Latin1Text("Mem")), 3), Bytes{0xFF, 0xFB, 0x90, 0x00}});
  TID3v2Tag tag;
  EXPECT_EQ(tag.LoadFromMemory(data.data()), 0);
  EXPECT_EQ(S(tag.GetUnicodeText(u"TIT2")), "Mem");
  EXPECT_EQ(tag.SourceFileType(), sftUnknown);
  // A header that claims more than the caller's block holds reads only the block.
  Bytes claim = Tag(4, 0, Frame24("TIT2", Latin1Text("Mem")));
  const Bytes big = SyncSafe4(100000);
  std::copy(big.begin(), big.end(), claim.begin() + 6);
  EXPECT_EQ(tag.LoadFromMemory(claim.data(), int64_t(claim.size())), 0);
  EXPECT_EQ(S(tag.GetUnicodeText(u"TIT2")), "Mem");
}

TEST(Id3v2Load, CoverArtsCanBeSkipped) {
  TID3v2Tag tag;
  tag.ParseCoverArts = false;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("id3v2/ffmpeg_v24_apic.mp3"))), 0);
  ASSERT_EQ(tag.CoverArtCount(), 1);
  EXPECT_EQ(tag.Frames[size_t(tag.FrameExists(u"APIC"))]->Stream->Size(), 0);
  EXPECT_EQ(S(tag.GetUnicodeText(u"TPE1")), "Ffmpeg Artist");
}

TEST(Id3v2Load, UnsynchronisationCanBeKept) {
  TID3v2Tag tag;
  tag.AutoRemoveUnsynchronisation = false;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("id3v2/v24_frame_unsync.mp3"))), 0);
  const TID3v2Frame& apic = *tag.Frames[1];
  EXPECT_TRUE(apic.Unsynchronised);
  EXPECT_TRUE(apic.DataLengthIndicator);
  EXPECT_FALSE(EndsWith(FrameData(tag, 1), Picture));
  ASSERT_TRUE(tag.RemoveUnsynchronisationOnAllFrames());
  EXPECT_TRUE(EndsWith(FrameData(tag, 1), Picture));
  EXPECT_TRUE(tag.Frames[1]->WasUnsynchronised());

  TID3v2Tag whole;
  ASSERT_EQ(whole.LoadFromFile(U(Fixture("id3v2/v23_tag_unsync.mp3"))), 0);
  EXPECT_TRUE(whole.WasUnsynchronised());
  EXPECT_FALSE(whole.Unsynchronised);
  EXPECT_TRUE(whole.Frames[1]->WasUnsynchronised());
}

TEST(Id3v2Load, FrameListOperations) {
  TID3v2Tag tag;
  EXPECT_EQ(tag.AddFrame(u"TIT2"), 0);
  EXPECT_EQ(tag.AddFrame(u"APIC"), 1);
  EXPECT_EQ(tag.AddFrame(u"APIC"), 2);
  EXPECT_EQ(tag.AddFrame(u"TXXX"), 3);
  EXPECT_EQ(tag.CoverArtCount(), 2);
  EXPECT_EQ(tag.FrameTypeCount(u"APIC"), 2);
  EXPECT_EQ(tag.Frames[2]->Index(), 2);
  EXPECT_EQ(tag.FrameExists(u"TXXX"), 3);
  EXPECT_EQ(tag.FrameExists(u"TXX"), -1);
  tag.DeleteAllCoverArts();
  EXPECT_EQ(tag.FrameCount(), 2);
  EXPECT_TRUE(tag.DeleteFrame(u"TIT2"));
  EXPECT_FALSE(tag.DeleteFrame(u"TIT2"));
  EXPECT_FALSE(tag.DeleteFrame(5));
  EXPECT_EQ(tag.FrameCount(), 1);
}

TEST(Id3v2Load, FrameIdentifierHelpers) {
  const struct {
    const char16_t* id;
    TID3v2FrameType type;
  } types[] = {{u"TXXX", ftUserDefinedText}, {u"TALB", ftText}, {u"WXXX", ftUserDefinedURL}, {u"WOAR", ftURL},
               {u"PCNT", ftPlayCounter},     {u"APIC", ftBinary}, {u"RBUF", ftBinary},      {u"TIPL", ftList},
               {u"COMM", ftComment},          {u"USLT", ftComment}, {u"GEOB", ftBinary}};
  for (const auto& t : types) EXPECT_EQ(GetID3v2FrameType(ConvertString2FrameID(t.id)), t.type) << S(t.id);
  EXPECT_TRUE(ValidID3v2FrameID(ConvertString2FrameID(u"TIT2")));
  EXPECT_FALSE(ValidID3v2FrameID(ConvertString2FrameID(u"TIt2")));
  EXPECT_FALSE(ValidID3v2FrameID(ConvertString2FrameID(u"TT2")));
  EXPECT_TRUE(ValidID3v2FrameID2(ConvertString2FrameID(u"TT2")));
  EXPECT_TRUE(IsSameFrameID(ConvertString2FrameID(u"TT2"), u"TT2"));
  EXPECT_FALSE(IsSameFrameID(ConvertString2FrameID(u"TT2"), u"TT2X"));
  EXPECT_EQ(ConvertFrameID2String(uint32_t('T' | ('T' << 8) | ('2' << 16))), u"TT2");
  EXPECT_EQ(LanguageIDtoString(StringToLanguageID(u"en")), u"en ");
  EXPECT_EQ(LanguageIDtoString(TLanguageID{0, 0, 0}), u"");
  TFrameID id;
  AnsiStringToPAnsiChar(u"COM", id);
  EXPECT_EQ(id, (TFrameID{'C', 'O', 'M', 0}));
}

TEST(Id3v2Load, DefaultsAreCopiedAtCreation) {
  ID3v2DefaultTrimText = false;
  ID3v2DefaultMPEGSearchLength = 10;
  TID3v2Tag changed;
  ID3v2DefaultTrimText = true;
  ID3v2DefaultMPEGSearchLength = 4096;
  TID3v2Tag normal;
  EXPECT_FALSE(changed.TrimText);
  EXPECT_EQ(changed.MPEGSearchLength, 10);
  EXPECT_TRUE(normal.TrimText);
  EXPECT_EQ(normal.MPEGSearchLength, 4096);
}

}  // namespace

// Version 2.4 tags whose frame sizes some encoders wrote as plain integers: every frame loads whole,
// a save keeps them (mutagen reads the picture, artist and album back), and sync-safe sizes that
// happen to read as plain numbers too stay sync-safe. In the second file the picture holds a
// frame-header look-alike ("DEFG") where the sync-safe reading of its size would end; a size byte
// with its top bit set is never sync-safe.
TEST(Id3v2Load, PlainIntegerFrameSizesInVersion24) {
  for (const char* name : {"id3v2/v24_plain_sizes.mp3", "id3v2/v24_plain_sizes_lookalike.mp3"}) {
    SCOPED_TRACE(name);
    testsupport::TempDir dir;
    const std::string path = testsupport::CopyFixture(dir, name);
    {
      TID3v2Tag tag;
      ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
      EXPECT_FALSE(tag.Error());
      EXPECT_EQ(Ids(tag), "TIT2 APIC TPE1 TALB");
      ASSERT_GE(tag.FrameExists(u"APIC"), 0);
      EXPECT_EQ(FrameData(tag, tag.FrameExists(u"APIC")).size(), 2998u);
      EXPECT_EQ(S(tag.GetUnicodeText(u"TALB")), "Plain Album");
      tag.SetUnicodeText(u"TIT2", u"Saved Again");
      ASSERT_EQ(tag.SaveToFile(U(path)), 0);
    }
    std::string out;
    ASSERT_EQ(testsupport::RunPython("import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
                                     "print(t['TIT2'].text[0], t['TPE1'].text[0], t['TALB'].text[0], "
                                     "len(t.getall('APIC')[0].data))",
                                     path, &out),
              0)
        << out;
    EXPECT_EQ(out, "Saved Again Plain Artist Plain Album 2985\n");
  }

  // Sync-safe sizes of 128 bytes and more, whose bytes read as a plain number too, keep their meaning.
  const Bytes text = Cat({Latin1Text(std::string(300, 'x'))});
  TID3v2Tag tag;
  ASSERT_EQ(LoadBytes(tag, Tag(4, 0, Cat({Frame24("TIT2", text), Frame24("TPE1", Latin1Text("After"))}), 20)), 0);
  EXPECT_EQ(Ids(tag), "TIT2 TPE1");
  EXPECT_EQ(FrameData(tag, 0).size(), text.size());
  EXPECT_EQ(S(tag.GetUnicodeText(u"TPE1")), "After");
}
