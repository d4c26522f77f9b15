/*
 * Rewrites TIFF files in memory and checks that tags, pixels and positions survive while
 * directories and data move. Rewrite runs RewriteTiffStream with an optional callback, and the
 * result goes either to outside tools such as tiffinfo, exiv2 and exiftool or back into the parser
 * through Parsed. Callbacks act while a TTiffDirectoryRewriter is being constructed: they add
 * tags, filter source tags or drop a whole directory. The builders near the top lay out sources at
 * fixed offsets, and several expected numbers depend on those offsets.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "pictures/Wrx.Exif.TiffUtils.hpp"
#include "tests/pictures/TiffTestBuilder.hpp"

using namespace pictures;
using namespace pictest;
using testsupport::Quote;

namespace {

// A callback made of two functions.
class TCallback : public ITiffRewriteCallback {
public:
  std::function<void(TTiffDirectoryRewriter&)> add;
  std::function<void(ITiffDirectory&, TTiffTagID, bool&)> filter;
  // Either function may be left empty: then nothing is added, and a source tag keeps the writeTag
  // value it came with.
  void AddTagsToWrite(TTiffDirectoryRewriter& sender) override {
    if (add) add(sender);
  }
  void FilterSourceTag(ITiffDirectory& source, TTiffTagID id, uint16_t, bool& writeTag) override {
    if (filter) filter(source, id, writeTag);
  }
};

Bytes Rewrite(const Bytes& input, ITiffRewriteCallback* callback) {
  rtl::TMemoryStream in, out;
  Fill(in, input);
  RewriteTiffStream(in, out, callback);
  EXPECT_EQ(out.Position(), out.Size());
  return Contents(out);
}

// exiv2's listing without the values that are offsets, which a rewrite changes.
std::string TagListing(const std::string& path) {
  std::istringstream in(Output("exiv2 -pv " + Quote(path)));
  // The IDs of strip offsets, tile offsets and the Exif, GPS and Interop pointers, in hexadecimal.
  std::regex offsets(R"(^0x(0111|0144|8769|8825|a005) )");
  std::string out;
  for (std::string l; std::getline(in, l);) {
    // The cut keeps the ID and the start of the line, so a lost tag still shows up as a
    // difference.
    if (std::regex_search(l, offsets)) l = l.substr(0, 40);
    out += l + "\n";
  }
  return out;
}

bool TiffinfoAccepts(const std::string& path, std::string* report = nullptr) {
  std::string out;
  // -D makes tiffinfo read the image data as well, so strips at wrong offsets can be noticed. A
  // mere warning counts as refusal, whatever the exit code.
  const int rc = testsupport::Run("tiffinfo -D " + Quote(path), &out, true);
  if (report) *report = out;
  return rc == 0 && out.find("Error") == std::string::npos && out.find("Warning") == std::string::npos;
}

// Holds an output together with its parser and main chain. The stream is declared first and
// therefore destroyed last, so the parser's pointer to it stays valid for the other members; the
// parser of a copied object would still read the original's stream.
struct Parsed {
  rtl::TMemoryStream stream;
  ITiffParserPtr parser;
  std::vector<IFoundTiffDirectoryPtr> chain;
  explicit Parsed(const Bytes& b) {
    Fill(stream, b);
    parser = OpenTiffParser(&stream);
    auto e = parser->GetEnumerator();
    while (e.MoveNext()) chain.push_back(e.Current());
  }
  // Gives null both for a missing tag and for one that does not lead to a readable directory.
  IFoundTiffDirectoryPtr Sub(const IFoundTiffDirectoryPtr& dir, TTiffTagID id) {
    ITiffTagPtr tag;
    IFoundTiffDirectoryPtr sub;
    if (dir->FindTag(id, tag) && parser->ParseSubDirectory(*tag, sub)) return sub;
    return nullptr;
  }
  // The result points into the directory's own list, so it must not be used after that directory
  // is gone.
  const TTiffTagInfo* Info(const IFoundTiffDirectoryPtr& dir, TTiffTagID id) {
    for (const auto& i : dir->TagInfo())
      if (i.ID == id) return &i;
    return nullptr;
  }
  Bytes Data(const IFoundTiffDirectoryPtr& dir, TTiffTagID id) {
    ITiffTagPtr tag;
    if (!dir->FindTag(id, tag)) return {};
    const auto* p = static_cast<const uint8_t*>(tag->Data().Memory());
    return Bytes(p, p + tag->Data().Size());
  }
};

// A 4 x 3 grey picture in three one-row strips whose offsets and counts are SHORT.
Bytes ShortStripTiff(TEndianness order) {
  TiffBuilder t(order);
  // Three SHORT values take six bytes, two more than an entry holds itself, so offsets and counts
  // live at 300 and 310. The strips follow at 400, 404 and 408, and the file ends at 412.
  t.IFD(8, {{256, tdWord, 1, t.U16(4)},
            {257, tdWord, 1, t.U16(3)},
            {258, tdWord, 1, t.U16(8)},
            {259, tdWord, 1, t.U16(1)},
            {262, tdWord, 1, t.U16(1)},
            {ttStripOffsets, tdWord, 3, t.U16s({400, 404, 408}), 300},
            {277, tdWord, 1, t.U16(1)},
            {278, tdWord, 1, t.U16(1)},
            {ttStripByteCounts, tdWord, 3, t.U16s({4, 4, 4}), 310}});
  t.Put(400, {0, 40, 80, 120, 10, 50, 90, 130, 20, 60, 100, 255});
  return t.Take();
}

// IFD0 with a long description and an EXIF directory holding a maker note (and optionally an
// offset-schema entry).
Bytes MakerNoteTiff(uint32_t noteAt, uint32_t noteSize, bool withSchema, int32_t schema) {
  TiffBuilder t(SmallEndian);
  Bytes description(650, 'd');
  description.back() = 0;
  // The Exif directory at 60 starts after IFD0, which ends at 50. A note of 2000 bytes at 1000
  // ends exactly where the description begins, at 3000; a larger offset or size would overlap it.
  t.IFD(8, {{256, tdWord, 1, t.U16(1)}, {270, tdAscii, 650, description, 3000}, {ttExifOffset, tdLongWord, 1, t.U32(60)}});
  std::vector<TiffEntry> exif = {{0x9000, tdUndefined, 4, Str("0232")}, {ttMakerNote, tdUndefined, noteSize, Bytes(noteSize, 'm'), noteAt}};
  if (withSchema) exif.push_back({ttOffsetSchema, tdLongInt, 1, t.U32(static_cast<uint32_t>(schema))});
  t.IFD(60, exif);
  return t.Take();
}

}  // namespace

TEST(TiffRewriter, FixturesKeepTheirTagsAndPixels) {
  testsupport::TempDir dir;
  for (const char* name : {"be-strips.tif", "le-strips.tif", "be-tiled.tif", "exif.tif"}) {
    const std::string before = testsupport::Fixture(std::string("pictures/") + name);
    const std::string after = dir.File(name);
    testsupport::WriteFile(after, Rewrite(FixtureBytes(name), nullptr));
    std::string report;
    EXPECT_TRUE(TiffinfoAccepts(after, &report)) << name << "\n" << report;
    EXPECT_EQ(TagListing(after), TagListing(before)) << name;
    EXPECT_EQ(PixelDifference(before, after), 0) << name;
    EXPECT_EQ(testsupport::ReadFile(after)[0], FixtureBytes(name)[0]) << name;  // the byte order is kept
  }
}

TEST(TiffRewriter, MetadataCallbackReplacesTheOldTag) {
  testsupport::TempDir dir;
  TBytesPersist xmp(Str("<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                        "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li "
                        "xml:lang='x-default'>New title</rdf:li></rdf:Alt></dc:title></rdf:Description>"
                        "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>"));
  TSimpleTiffRewriteCallbackImpl callback(&xmp, ttXMP);
  const std::string after = dir.File("x.tif");
  testsupport::WriteFile(after, Rewrite(FixtureBytes("exif.tif"), &callback));
  EXPECT_TRUE(TiffinfoAccepts(after));
  // exiftool prints the values in the order asked for, one per line. The title is the new one,
  // while artist, date and keyword come from the source.
  EXPECT_EQ(Output("exiftool -s -s -s -XMP-dc:Title -Artist -DateTimeOriginal -IPTC:Keywords " + Quote(after)),
            "New title\nTester\n2024:05:06 07:08:09\ntiff\n");
  Parsed p(testsupport::ReadFile(after));
  int count700 = 0;
  for (const auto& i : p.chain[0]->TagInfo()) count700 += i.ID == ttXMP;
  EXPECT_EQ(count700, 1);
  EXPECT_EQ(p.Data(p.chain[0], ttXMP), xmp.Bytes);
  EXPECT_EQ(PixelDifference(testsupport::Fixture("pictures/exif.tif"), after), 0);

  // An empty owner removes the tag.
  TBytesPersist none;
  TSimpleTiffRewriteCallbackImpl remove(&none, ttXMP);
  Parsed q(Rewrite(FixtureBytes("exif.tif"), &remove));
  EXPECT_EQ(q.Info(q.chain[0], ttXMP), nullptr);
  EXPECT_NE(q.Info(q.chain[0], ttIPTC), nullptr);
}

TEST(TiffRewriter, ShortStripOffsetsStayShortOrGrowWhenTheyMust) {
  testsupport::TempDir dir;
  for (TEndianness order : {BigEndian, SmallEndian}) {
    const Bytes input = ShortStripTiff(order);
    const std::string before = dir.File("before.tif");
    testsupport::WriteFile(before, input);
    std::string report;
    ASSERT_TRUE(TiffinfoAccepts(before, &report)) << report;

    Parsed p(Rewrite(input, nullptr));
    const auto* offsets = p.Info(p.chain[0], ttStripOffsets);
    ASSERT_NE(offsets, nullptr);
    // The strips still lie below 65536 here, so the type needs no change; three values of two
    // bytes make a size of 6.
    EXPECT_EQ(offsets->DataType, tdWord);
    EXPECT_EQ(offsets->ElementCount, 3);
    EXPECT_EQ(offsets->DataSize(), 6);
    const std::string after = dir.File("after.tif");
    testsupport::WriteFile(after, Contents(p.stream));
    EXPECT_TRUE(TiffinfoAccepts(after));
    EXPECT_EQ(PixelDifference(before, after), 0);

    // A large added tag pushes the strips beyond 64 KiB: the offsets are written as LONG.
    TBytesPersist big(Bytes(70000, 'b'));
    TCallback addBig;
    addBig.add = [&](TTiffDirectoryRewriter& r) {
      // The callback runs for each directory, and the source can be null, so the index is asked
      // for only after that check. Index 0 is IFD0.
      if (r.Source() && r.Source()->Index() == 0) r.AddTag(ttXMP, &big, tdByte);
    };
    Parsed q(Rewrite(input, &addBig));
    const auto* grown = q.Info(q.chain[0], ttStripOffsets);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown->DataType, tdLongWord);
    EXPECT_GT(LoadLongWordValues(*q.parser, *grown)[0], 70000u);
    testsupport::WriteFile(after, Contents(q.stream));
    EXPECT_TRUE(TiffinfoAccepts(after, &report)) << report.substr(0, 300);
    EXPECT_EQ(PixelDifference(before, after), 0);
  }
}

TEST(TiffRewriter, MakerNoteStaysAtItsOffset) {
  struct Case {
    const char* name;
    bool schema;
    int32_t schemaValue;
    uint32_t noteAt;
    uint32_t expectedNoteAt;
    bool schemaKept;
  };
  // The value is subtracted from the present offset: 1000 - 200 = 800 and 1000 + 40 = 1040. With
  // 5000 the result would be -4000, so the note stays at 1000 and the schema tag is kept; where
  // the note is moved back, the tag has done its work and is dropped.
  const Case cases[] = {
      {"pinned", false, 0, 600, 600, false},
      // An earlier writer moved the note by the schema's value: it goes back by as much.
      {"moved back by the offset schema", true, 200, 1000, 800, false},
      {"moved back by a negative offset schema", true, -40, 1000, 1040, false},
      {"schema that would leave the file", true, 5000, 1000, 1000, true},
      {"schema far beyond the source", true, -(1 << 30), 1000, 1000, true},
  };
  for (const Case& c : cases) {
    const Bytes input = MakerNoteTiff(c.noteAt, 2000, c.schema, c.schemaValue);
    const Bytes output = Rewrite(input, nullptr);
    // Guards against a target far out: 1000 + 1073741824 taken at face value would make a file of
    // over a gigabyte.
    EXPECT_LT(output.size(), 10000u) << c.name;
    Parsed p(output);
    auto exif = p.Sub(p.chain[0], ttExifOffset);
    ASSERT_NE(exif, nullptr) << c.name;
    const auto* note = p.Info(exif, ttMakerNote);
    ASSERT_NE(note, nullptr) << c.name;
    EXPECT_EQ(note->DataOffset, c.expectedNoteAt) << c.name;
    EXPECT_EQ(p.Data(exif, ttMakerNote), Bytes(2000, 'm')) << c.name;
    EXPECT_EQ(p.Info(exif, ttOffsetSchema) != nullptr, c.schemaKept) << c.name;
    // Nothing else was placed over the maker note.
    const auto* description = p.Info(p.chain[0], 270);
    ASSERT_NE(description, nullptr);
    EXPECT_TRUE(description->DataOffset >= c.expectedNoteAt + 2000 ||
                description->DataOffset + 650 <= c.expectedNoteAt)
        << c.name;
    EXPECT_EQ(p.Data(p.chain[0], 270).size(), 650u);
  }
  // The example of a pinned note at 600: the directories need more than 600 bytes, so the
  // allocation jumps past the note.
  Parsed p(Rewrite(MakerNoteTiff(600, 2000, false, 0), nullptr));
  // The description's 650 bytes cannot end below 600, so it goes right behind the note: 600 + 2000
  // = 2600.
  EXPECT_EQ(p.Info(p.chain[0], 270)->DataOffset, 2600u);
}

TEST(TiffRewriter, CallbacksAddDropAndIgnore) {
  const Bytes input = FixtureBytes("exif.tif");
  // Every directory ignored: an 8-byte TIFF without directories.
  TCallback ignoreAll;
  ignoreAll.add = [](TTiffDirectoryRewriter& r) { r.IgnoreDirectory(); };
  // What is left is the byte order, 42 and a zero offset in place of the first directory.
  EXPECT_EQ(Rewrite(input, &ignoreAll), (Bytes{'I', 'I', 42, 0, 0, 0, 0, 0}));

  // Ignoring the EXIF directory drops its pointer; a filter drops a tag.
  TCallback partial;
  partial.add = [](TTiffDirectoryRewriter& r) {
    // A sub-directory carries the ID of the tag that points at it as its index, which is how the
    // callback tells it apart.
    if (r.Source() && r.Source()->Index() == ttExifOffset) r.IgnoreDirectory();
  };
  partial.filter = [](ITiffDirectory&, TTiffTagID id, bool& keep) {
    if (id == 315) keep = false;
  };
  Parsed p(Rewrite(input, &partial));
  EXPECT_EQ(p.Info(p.chain[0], ttExifOffset), nullptr);
  EXPECT_EQ(p.Info(p.chain[0], 315), nullptr);
  EXPECT_NE(p.Sub(p.chain[0], 34853), nullptr);

  // Adding outside AddTagsToWrite, or twice the same ID, is refused.
  rtl::TMemoryStream s;
  Fill(s, input);
  auto parser = OpenTiffParser(&s);
  auto chain = parser->GetEnumerator();
  ASSERT_TRUE(chain.MoveNext());
  TBytesPersist data(Str("x"));
  // With a null callback there is no moment at which adding is open, and the call after
  // construction is refused.
  TTiffDirectoryRewriter plain(chain.Current(), nullptr);
  EXPECT_THROW(plain.AddTag(700, &data), rtl::EInvalidOperation);
  TCallback twice;
  twice.add = [&](TTiffDirectoryRewriter& r) {
    r.AddTag(800, &data);
    r.AddTag(800, &data);
  };
  // The callback is run by the constructor, so that is where the duplicate is reported. The
  // construction is repeated below to read the message.
  EXPECT_THROW(TTiffDirectoryRewriter(chain.Current(), &twice), ETagAlreadyExists);
  try {
    TTiffDirectoryRewriter(chain.Current(), &twice);
  } catch (const ETagAlreadyExists& e) {
    EXPECT_EQ(e.Message(), u"Tag with ID of \"800\" already exists in section");
  }

  // Added tags are listed in ID order among the source's.
  TCallback add;
  add.add = [&](TTiffDirectoryRewriter& r) {
    r.AddTag(60000, &data);
    r.AddTag(300, &data);
  };
  // 60000 is added before 300, so the ascending order has to come from the rewriter. The strict
  // comparison also rules out a repeated ID.
  TTiffDirectoryRewriter sorted(chain.Current(), &add);
  TTiffTagID last = 0;
  for (const auto& t : sorted.TagsToWrite()) {
    EXPECT_GT(t->ID(), last);
    last = t->ID();
  }
}

TEST(TiffRewriter, LoopsAndUnparsableSubDirectories) {
  // IFD0 points at itself as EXIF directory and at a GPS directory whose entry of the IFD type points
  // back at IFD0.
  TiffBuilder t(BigEndian);
  t.IFD(8, {{256, tdWord, 1, t.U16(1)}, {ttExifOffset, tdLongWord, 1, t.U32(8)}, {34853, tdLongWord, 1, t.U32(100)},
            {40000, tdSubDirectory, 1, t.U32(5000)}});
  t.IFD(100, {{1, tdAscii, 2, Str("N")}, {2, tdWord, 1, t.U16(2)}, {3, tdWord, 1, t.U16(3)}, {0x3E00, tdSubDirectory, 1, t.U32(8)}});
  Parsed p(Rewrite(t.Take(), nullptr));
  ASSERT_EQ(p.chain.size(), 1u);
  EXPECT_EQ(p.Info(p.chain[0], ttExifOffset), nullptr);
  auto gps = p.Sub(p.chain[0], 34853);
  ASSERT_NE(gps, nullptr);
  // Three of the four source entries remain: the one that leads back to IFD0 is dropped.
  EXPECT_EQ(gps->TagCount(), 3);
  // A pointer whose target does not parse is copied with its old value.
  const auto* unparsable = p.Info(p.chain[0], 40000);
  ASSERT_NE(unparsable, nullptr);
  EXPECT_EQ(LoadLongWordValues(*p.parser, *unparsable)[0], 5000u);
}

TEST(TiffRewriter, StandardPointersAreFollowedWhereverTheyStand) {
  // The Exif IFD holds a GPS pointer (as some writers put it there) and an Interop pointer back at
  // itself: the GPS directory is copied and pointed at anew, the pointer back is dropped.
  TiffBuilder t(BigEndian);
  t.IFD(8, {{256, tdWord, 1, t.U16(1)}, {ttExifOffset, tdLongWord, 1, t.U32(100)}});
  t.IFD(100, {{33434, tdWord, 1, t.U16(7)}, {34853, tdLongWord, 1, t.U32(200)},
              {ttInteropOffset, tdLongWord, 1, t.U32(100)}});
  t.IFD(200, {{1, tdAscii, 2, Str("N")}, {2, tdWord, 1, t.U16(2)}});
  Parsed p(Rewrite(t.Take(), nullptr));
  ASSERT_EQ(p.chain.size(), 1u);
  auto exif = p.Sub(p.chain[0], ttExifOffset);
  ASSERT_NE(exif, nullptr);
  // Directory 100 is still being copied when its own Interop tag names it, so following that tag
  // would never end.
  EXPECT_EQ(p.Info(exif, ttInteropOffset), nullptr);
  auto gps = p.Sub(exif, 34853);
  ASSERT_NE(gps, nullptr);
  EXPECT_EQ(gps->TagCount(), 2);
}

TEST(TiffRewriter, ImageDataOutsideTheSourceIsRefusedBeforeWriting) {
  rtl::TMemoryStream in, out;
  // With 406 bytes the third strip starts at 408, past the end. With 410 it starts inside and
  // would need to reach 412.
  for (size_t size : {406, 410}) {  // strips starting past the end, or running past it
    Bytes input = ShortStripTiff(SmallEndian);
    input.resize(size);
    Fill(in, input);
    EXPECT_THROW(RewriteTiffStream(in, out, nullptr), rtl::EReadError) << size;
    // Nothing may have been written when the error comes, so a caller's output is not left half
    // done.
    EXPECT_EQ(out.Size(), 0);
  }
  Fill(in, Str("not a tiff"));
  EXPECT_THROW(RewriteTiffStream(in, out, nullptr), EInvalidTiffData);
  EXPECT_EQ(out.Size(), 0);
}

TEST(TiffRewriter, WritesAtTheOutputPosition) {
  rtl::TMemoryStream in, out;
  Fill(in, ShortStripTiff(BigEndian));
  out.WriteBuffer("prefix", 6);
  RewriteTiffStream(in, out, nullptr);
  const Bytes all = Contents(out);
  EXPECT_EQ(Bytes(all.begin(), all.begin() + 6), Str("prefix"));
  rtl::TMemoryStream tail;
  // The part after the prefix is parsed alone, so its offsets must count from the position where
  // writing began, not from the start of the stream.
  Fill(tail, Bytes(all.begin() + 6, all.end()));
  Parsed p(Contents(tail));
  ASSERT_EQ(p.chain.size(), 1u);
  EXPECT_EQ(p.chain[0]->TagCount(), 9);
}

namespace {

// A directory that is not a parsed one (as the EXIF sections are): it only offers ITiffDirectory.
class TForwardingDirectory : public ITiffDirectory {
public:
  explicit TForwardingDirectory(IFoundTiffDirectoryPtr inner) : FInner(std::move(inner)) {}
  ITiffDirectoryEnumeratorPtr GetEnumerator() override { return FInner->GetEnumerator(); }
  int32_t Index() override { return FInner->Index(); }
  ITiffDirectoryPtr Parent() override { return nullptr; }
  int32_t TagCount() override { return FInner->TagCount(); }
  bool FindTag(TTiffTagID id, ITiffTagPtr& tag) override { return FInner->FindTag(id, tag); }
  bool TagExists(TTiffTagID id, TTiffDataTypes types, int32_t mn, int32_t mx) override {
    return FInner->TagExists(id, types, mn, mx);
  }

private:
  IFoundTiffDirectoryPtr FInner;
};

}  // namespace

TEST(TiffRewriter, OtherSourcesWriteTheirTagsAndAddedSubDirectories) {
  Parsed source(FixtureBytes("exif.tif"));
  auto exif = source.Sub(source.chain[0], ttExifOffset);
  ASSERT_NE(exif, nullptr);
  auto forwarded = std::make_shared<TForwardingDirectory>(exif);
  TCallback nested;
  TCallback top;
  // The source directory is wrapped, so this path works with nothing but ITiffDirectory; nested
  // has no functions set and therefore keeps each tag.
  top.add = [&](TTiffDirectoryRewriter& r) { r.AddSubDirectory(ttExifOffset, forwarded, &nested); };
  top.filter = [](ITiffDirectory&, TTiffTagID id, bool& keep) {
    // The filter lets just 256 and 257 of the source through. The added Exif directory does not
    // depend on it and makes the third tag, last because the list is in ID order.
    if (id == 256 || id == 257) keep = true;
    else keep = false;
  };
  auto ifd0 = std::make_shared<TForwardingDirectory>(source.chain[0]);
  TTiffDirectoryRewriter rewriter(ifd0, &top);
  ASSERT_EQ(rewriter.TagsToWrite().size(), 3u);
  EXPECT_EQ(rewriter.TagsToWrite()[2]->ID(), ttExifOffset);
  auto* sub = dynamic_cast<TTiffDirectoryRewriter::TTiffSubDirToWrite*>(rewriter.TagsToWrite()[2].get());
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(static_cast<int32_t>(sub->Directory->TagsToWrite().size()), exif->TagCount());

  // A nested rewriter that ignores itself is not added.
  TCallback ignoring;
  ignoring.add = [](TTiffDirectoryRewriter& r) { r.IgnoreDirectory(); };
  TCallback top2;
  top2.add = [&](TTiffDirectoryRewriter& r) { r.AddSubDirectory(ttExifOffset, forwarded, &ignoring); };
  // With no source there are no tags to copy, so an empty list shows that the ignored
  // sub-directory left no pointer behind.
  TTiffDirectoryRewriter without(nullptr, &top2);
  EXPECT_TRUE(without.TagsToWrite().empty());
}

TEST(TiffRewriter, NestingIsBounded) {
  // Twenty directories, each pointing at the next as its EXIF directory.
  TiffBuilder t(SmallEndian);
  const int levels = 20;
  for (int i = 0; i < levels; ++i) {
    // A directory of three entries takes 42 bytes, so steps of 60 leave no overlap.
    const uint32_t at = 8 + 60 * static_cast<uint32_t>(i);
    std::vector<TiffEntry> e = {{1, tdWord, 1, t.U16(static_cast<uint16_t>(i))}, {2, tdWord, 1, t.U16(0)}};
    // From the second level on, the pointer has the IFD type, which marks it as a pointer whatever
    // directory it stands in.
    if (i + 1 < levels) e.push_back({ttExifOffset, i == 0 ? tdLongWord : tdSubDirectory, 1, t.U32(at + 60)});
    t.IFD(at, e);
  }
  Parsed p(Rewrite(t.Take(), nullptr));
  int depth = 0;
  // IFD0 counts as the first level, so MaxDepth includes it. The walk ends at the first directory
  // without a pointer that can be followed.
  for (auto dir = p.chain[0]; dir; dir = p.Sub(dir, ttExifOffset)) ++depth;
  EXPECT_EQ(depth, TTiffDirectoryRewriter::TContext::MaxDepth);
}
