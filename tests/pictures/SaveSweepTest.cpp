// The sweep of saves over pictures of several camera makes (tests/fixtures/pictures/make-sweep.sh): TIFF,
// JPEG and PSD files whose maker notes reach previews near and far (past 64 KiB), whose exposure-index
// and sensitivity LONGs land on directories, and whose Canon maker notes an earlier writer moved by
// OffsetSchema bytes; each holds an XMP packet too. Each is saved four ways (EXIF unchanged, EXIF Artist, IPTC keywords, XMP rating)
// as a caller saves it, into the file and through a graphic object (the same bytes both ways), and read
// before and after by exiftool tag by tag, XMP properties included: only the edited tag changes (a moved maker note reads right
// after the save that puts it back), the pixels and the previews stay byte for byte. exiftool and exiv2
// make the same edits of the same files: the edited tag reads the same in all three.
//
// The saves and the peers' edits of the cases this process runs are made once, and each tool reads all
// of their files in one run; each case then checks its own files. Under ctest a process runs a few
// cases, and makes only theirs: a process making every case's would repeat the whole sweep per batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <numeric>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pictures/Wrx.Exif.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

using namespace pictures;
using testsupport::Bytes;
using testsupport::Quote;

namespace {

// Bytes an entry points at that the library has no name for: the offsets one of exiftool's lines lists
// (file positions, as exiftool tells them), each reaching as many bytes as another line lists, or a fixed count, or (a
// Huffman table) 16 bytes and the sum of those.
struct TReach {
  const char* Offsets;
  const char* Lengths = nullptr;
  int Fixed = 0;
};
constexpr int HuffmanTable = -1;

struct TSweepFile {
  const char* Name;
  const char* File;
  bool MovedMakerNote;  // an OffsetSchema note, put back by a save that rewrites the EXIF block
  bool LargePreview;    // the maker note reaches the 80 KB preview (found by its padding text)
  std::vector<TReach> Reaches = {};
  bool NoteStays = false;  // a moved maker note that a save keeps where it is, with its OffsetSchema
};

const TSweepFile Files[] = {
    {"NikonPreviewNearTiff", "sweep-nikon3-near.tif", false, true},
    {"NikonPreviewFarTiff", "sweep-nikon3-far.tif", false, true},
    {"PentaxPreviewNearTiff", "sweep-pentax-near.tif", false, true},
    {"PentaxPreviewFarTiff", "sweep-pentax-far.tif", false, true},
    {"CanonPreviewFarTiff", "sweep-canon-far.tif", false, true},
    {"SonyPreviewFarTiff", "sweep-sony-far.tif", false, true},
    {"PanasonicPreviewNearTiff", "sweep-panasonic-near.tif", false, true},
    {"OlympusTiff", "sweep-olympus.tif", false, false},
    {"FujifilmTiff", "sweep-fujifilm.tif", false, false},
    {"CanonMovedBy200Tiff", "sweep-canon-schema+200.tif", true, false},
    {"CanonMovedByMinus40Tiff", "sweep-canon-schema-40.tif", true, false},
    {"NikonJpeg", "sweep-nikon3.jpg", false, false},
    {"PentaxJpeg", "sweep-pentax.jpg", false, false},
    {"CanonJpeg", "sweep-canon.jpg", false, false},
    {"SonyJpeg", "sweep-sony.jpg", false, false},
    {"PanasonicJpeg", "sweep-panasonic.jpg", false, false},
    {"OlympusJpeg", "sweep-olympus.jpg", false, false},
    {"FujifilmJpeg", "sweep-fujifilm.jpg", false, false},
    {"CanonMovedBy200Jpeg", "sweep-canon-schema+200.jpg", true, false},
    {"CanonMovedByMinus40Jpeg", "sweep-canon-schema-40.jpg", true, false},
    {"NikonPreviewPsd", "sweep-nikon3.psd", false, true},
    {"PanasonicPreviewPsd", "sweep-panasonic.psd", false, true},
    {"CanonMovedBy200Psd", "sweep-canon-schema+200.psd", true, false},
    // An OffsetSchema that would move the maker note 2 GiB away: the note stays where its offsets say.
    {"HostileSchemaTiff", "sweep-canon-hostile.tif", false, false},
    {"HostileSchemaJpeg", "sweep-canon-hostile.jpg", false, false},
    // A moved maker note beside a KodakIFD LONG: laid out anew, the block or the TIFF would lose the
    // Kodak directory; the save keeps every byte where it was, the note and its OffsetSchema too.
    {"CanonMovedBy200KodakJpeg", "sweep-canon-schema+200-kodak.jpg", false, false, {}, true},
    {"CanonMovedBy200KodakTiff", "sweep-canon-schema+200-kodak.tif", false, false, {}, true},
    // Entries that point at bytes in ways the library has no name for (make-sweep.sh, craft-pointers.py).
    {"TwoSubIFDsTiff",
     "sweep-subifds.tif",
     false,
     false,
     {{"[SubIFD] StripOffsets", "[SubIFD] StripByteCounts"}, {"[SubIFD1] StripOffsets", "[SubIFD1] StripByteCounts"}}},
    {"KodakIFDTiff", "sweep-kodak.tif", false, false},
    {"KodakIFDJpeg", "sweep-kodak.jpg", false, false},
    {"KodakIFDPsd", "sweep-kodak.psd", false, false},
    {"OldStyleJpegTiff",
     "sweep-ojpeg.tif",
     false,
     false,
     {{"[IFD0] JPEGQTables", nullptr, 64},
      {"[IFD0] JPEGDCTables", nullptr, HuffmanTable},
      {"[IFD0] JPEGACTables", nullptr, HuffmanTable},
      {"[IFD0] OtherImageStart", "[IFD0] OtherImageLength"}}},
    {"OtherImageJpeg", "sweep-other-image.jpg", false, false, {{"[IFD0] OtherImageStart", "[IFD0] OtherImageLength"}}},
    // IFD1s that hold no thumbnail: Photoshop CS5's (a length of 0) and a camera's (no pointer at all).
    {"EmptyIfd1Jpeg", "sweep-ifd1-empty.jpg", false, false},
    {"EmptyIfd1Psd", "sweep-ifd1-empty.psd", false, false},
    {"PlainIfd1Jpeg", "sweep-ifd1-plain.jpg", false, false},
    {"PlainIfd1Psd", "sweep-ifd1-plain.psd", false, false},
};

// One save as a caller makes it: the load and the save of one component, from and into a file or a
// graphic object.
struct TSweepSave {
  const char* Name;
  bool Exif;                             // rewrites the EXIF block of every picture kind
  std::vector<std::string> Changed;      // exiftool's groups or "[Group] Tag" of what the edit changes
  std::string EditedTag;                 // what the edit writes, as exiftool names it ("" for none)
  std::string Exiftool, Exiv2;           // the peers' edits ("" for none)
};

void Edit(int save, TExifData* exif, TIPTCData* iptc, TXMPPacket* xmp) {
  switch (save) {
    case 1: exif->Sections(esGeneral).SetStringValue(315, u"Sweep artist"); break;
    case 2: {
      rtl::TStringList words;
      words.Add(u"sweep");
      words.Add(u"keyword");
      iptc->SetKeywords(words);
      break;
    }
    case 3: xmp->UpdateProperty(xsXMPBasic, u"Rating", xpSimple, u"3"); break;
    default: break;
  }
}

const TSweepSave Saves[] = {
    {"ExifUnchanged", true, {}, "", "", ""},
    {"ExifArtist", true, {"[IFD0] Artist"}, "[IFD0] Artist", "-Artist='Sweep artist'",
     "-M'set Exif.Image.Artist Ascii Sweep artist'"},
    {"IptcKeywords", false, {"[IPTC]", "[Photoshop] IPTCDigest", "[File] CurrentIPTCDigest"}, "[IPTC] Keywords",
     "-IPTC:Keywords=sweep -IPTC:Keywords=keyword",
     "-M'add Iptc.Application2.Keywords String sweep' -M'add Iptc.Application2.Keywords String keyword'"},
    // The packet is written anew: it names no toolkit; every other property stays.
    {"XmpRating", false, {"[XMP-xmp] Rating", "[XMP-x] XMPToolkit"}, "[XMP-xmp] Rating", "-XMP-xmp:Rating=3",
     "-M'set Xmp.xmp.Rating 3'"},
};

template <class TComponent>
void SaveThroughFile(const std::string& file, int save) {
  TComponent c;
  ASSERT_TRUE(c.LoadFromGraphic(rtl::FromUtf8(file)));
  if constexpr (std::is_same_v<TComponent, TExifData>) Edit(save, &c, nullptr, nullptr);
  if constexpr (std::is_same_v<TComponent, TIPTCData>) Edit(save, nullptr, &c, nullptr);
  if constexpr (std::is_same_v<TComponent, TXMPPacket>) Edit(save, nullptr, nullptr, &c);
  c.SaveToGraphic(rtl::FromUtf8(file));
}

template <class TComponent>
Bytes SaveThroughGraphic(const Bytes& picture, int save) {
  TBytesPersist graphic(picture);
  TComponent c;
  EXPECT_TRUE(c.LoadFromGraphic(graphic));
  if constexpr (std::is_same_v<TComponent, TExifData>) Edit(save, &c, nullptr, nullptr);
  if constexpr (std::is_same_v<TComponent, TIPTCData>) Edit(save, nullptr, &c, nullptr);
  if constexpr (std::is_same_v<TComponent, TXMPPacket>) Edit(save, nullptr, nullptr, &c);
  c.SaveToGraphic(graphic);
  return graphic.Bytes;
}

struct TSavedCase {
  std::string Original, Ours, Exiftools, Exiv2s;
  std::string Failure;  // what our save raised ("" when it went through)
  Bytes ThroughGraphic;
};

// Every tool run of the sweep's cases that this process runs, made once.
class TSweepRun {
public:
  static TSweepRun& Get() {
    static TSweepRun run;
    return run;
  }
  std::map<std::string, TSavedCase> Cases;                // by case name
  std::map<std::string, std::vector<std::string>> Plain;  // exiftool's lines by file
  std::map<std::string, std::vector<std::string>> Fixed;  // the same with maker-note offsets fixed
  std::map<std::string, std::string> Pixels;              // identify's signature by file
  std::string Dir() const { return FDir.Path(); }

private:
  TSweepRun() {
    const std::set<std::string> running = Running();
    std::vector<const TSweepFile*> files;
    for (const TSweepFile& f : Files)
      for (const TSweepSave& s : Saves)
        if (running.count(CaseName(f, s)) && (files.empty() || files.back() != &f)) files.push_back(&f);
    std::vector<std::string> originals, all, ours;
    for (const TSweepFile* file : files) {
      const TSweepFile& f = *file;
      const std::string original = testsupport::CopyFixture(FDir, std::string("pictures/") + f.File);
      originals.push_back(original);
      for (size_t s = 0; s < std::size(Saves); ++s) {
        const std::string name = CaseName(f, Saves[s]);
        if (!running.count(name)) continue;
        TSavedCase& c = Cases[name];
        c.Original = original;
        c.Ours = testsupport::CopyFixture(FDir, std::string("pictures/") + f.File, name + "." + Extension(f.File));
        try {
          if (Saves[s].Exif) SaveThroughFile<TExifData>(c.Ours, int(s));
          else if (s == 2) SaveThroughFile<TIPTCData>(c.Ours, int(s));
          else SaveThroughFile<TXMPPacket>(c.Ours, int(s));
          const Bytes picture = testsupport::ReadFile(original);
          c.ThroughGraphic = Saves[s].Exif ? SaveThroughGraphic<TExifData>(picture, int(s))
                             : s == 2      ? SaveThroughGraphic<TIPTCData>(picture, int(s))
                                           : SaveThroughGraphic<TXMPPacket>(picture, int(s));
        } catch (const std::exception& e) {
          c.Failure = e.what();
        }
        ours.push_back(c.Ours);
        if (!Saves[s].Exiftool.empty()) {
          c.Exiftools = testsupport::CopyFixture(FDir, std::string("pictures/") + f.File, name + ".exiftool." + Extension(f.File));
          c.Exiv2s = testsupport::CopyFixture(FDir, std::string("pictures/") + f.File, name + ".exiv2." + Extension(f.File));
        }
      }
    }
    // The peers' edits, one run of each tool per edit.
    for (size_t s = 0; s < std::size(Saves); ++s) {
      if (Saves[s].Exiftool.empty()) continue;
      std::string exiftool = "exiftool -q -q -overwrite_original " + Saves[s].Exiftool, exiv2 = "exiv2 " + Saves[s].Exiv2;
      bool any = false;
      for (const TSweepFile* f : files) {
        const auto c = Cases.find(CaseName(*f, Saves[s]));
        if (c == Cases.end()) continue;
        any = true;
        exiftool += " " + Quote(c->second.Exiftools);
        exiv2 += " " + Quote(c->second.Exiv2s);
        all.push_back(c->second.Exiftools);
        all.push_back(c->second.Exiv2s);
      }
      if (!any) continue;
      testsupport::Run(exiftool + " 2>&1");
      testsupport::Run(exiv2 + " 2>&1");
    }
    all.insert(all.end(), originals.begin(), originals.end());
    all.insert(all.end(), ours.begin(), ours.end());
    size_t refused = 0;
    for (const auto& [name, c] : Cases) refused += !c.Failure.empty();
    std::cout << "[ sweep    ] " << refused << " of " << Cases.size() << " saves refused\n";
    Plain = Listings("exiftool -a -G1 -s -n", all);
    Fixed = Listings("exiftool -fixBase -a -G1 -s -n", originals);
    std::string list;
    for (const std::string& f : originals) list += " " + Quote(f + "[0]");
    for (const std::string& f : ours) list += " " + Quote(f + "[0]");
    std::istringstream in(pictest::Output("identify -quiet -format '%i %#\\n'" + list + " 2>/dev/null"));
    for (std::string line; std::getline(in, line);) {
      const size_t space = line.rfind(' ');
      if (space != std::string::npos) Pixels[line.substr(0, space)] = line.substr(space + 1);
    }
  }

  // The names of this suite's cases that this process runs (the filter's choice).
  static std::set<std::string> Running() {
    std::set<std::string> out;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
      const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
      if (std::string(suite.name()) != "Pictures/SaveSweep") continue;
      for (int t = 0; t < suite.total_test_count(); ++t)
        if (suite.GetTestInfo(t)->should_run()) {
          const std::string name = suite.GetTestInfo(t)->name();
          out.insert(name.substr(name.find('/') + 1));
        }
    }
    return out;
  }

  // A line with every run of blanks as one blank: "[IFD0] Artist : Sweep artist".
  static std::string Normal(const std::string& line) {
    std::string out;
    for (char ch : line)
      if (ch != ' ' || (!out.empty() && out.back() != ' ')) out += ch;
    return out;
  }

  static std::string Extension(const std::string& file) { return file.substr(file.rfind('.') + 1); }

  // exiftool's lines for each file of one run over all of them.
  static std::map<std::string, std::vector<std::string>> Listings(const std::string& command,
                                                                  const std::vector<std::string>& files) {
    std::string list;
    for (const std::string& f : files) list += " " + Quote(f);
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream in(pictest::Output(command + list + " 2>&1"));
    // exiftool heads each file's lines with its name only when it reads more than one.
    std::vector<std::string>* current = files.size() == 1 ? &out[files[0]] : nullptr;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("======== ")) current = &out[line.substr(9)];
      else if (current && line.starts_with("[")) current->push_back(Normal(line));
    }
    return out;
  }

  testsupport::TempDir FDir;

public:
  static std::string CaseName(const TSweepFile& f, const TSweepSave& s) { return std::string(f.Name) + "_" + s.Name; }
};

struct TSweepCase {
  const TSweepFile* File;
  size_t Save;
};
void PrintTo(const TSweepCase& c, std::ostream* os) { *os << TSweepRun::CaseName(*c.File, Saves[c.Save]); }

std::vector<TSweepCase> AllCases() {
  std::vector<TSweepCase> cases;
  for (const TSweepFile& f : Files)
    for (size_t s = 0; s < std::size(Saves); ++s) cases.push_back({&f, s});
  return cases;
}

bool Starts(const std::string& line, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return line.starts_with(p); });
}

// The lines that a save must keep: no tool's own lines, no offsets that a rewrite lays out anew.
std::vector<std::string> Kept(const std::vector<std::string>& lines, std::vector<std::string> skip) {
  for (const char* s : {"[ExifTool]", "[System]", "[File] FileSize", "[IFD0] StripOffsets", "[IFD0] TileOffsets",
                        "[IFD1] ThumbnailOffset", "[ExifIFD] OffsetSchema"})
    skip.push_back(s);
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (!Starts(l, skip)) out.push_back(l);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.starts_with(prefix)) out.push_back(l.substr(l.find(':')));
  return out;
}

// The lines only one side holds: "-" before the lines of `before`, "+" before those of `after`.
std::string Difference(const std::vector<std::string>& after, const std::vector<std::string>& before) {
  std::vector<std::string> gone, added;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  std::string out;
  for (const std::string& l : gone) out += "- " + l + "\n";
  for (const std::string& l : added) out += "+ " + l + "\n";
  return out;
}

// Where the large preview starts (its start-of-image marker, right before its padding comments).
int64_t LargePreviewAt(const Bytes& file) {
  const std::string mark = "Preview picture padding 1. ";
  const auto at = std::search(file.begin(), file.end(), mark.begin(), mark.end());
  return at == file.end() ? -1 : int64_t(at - file.begin()) - 6;
}

std::vector<int64_t> Numbers(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<int64_t> out;
  for (const std::string& l : Matching(lines, prefix)) {
    std::istringstream in(l.substr(1));
    for (int64_t n; in >> n;) out.push_back(n);
  }
  return out;
}

// The bytes each entry of `reach` points at in a file and its listing, one string per offset.
std::vector<Bytes> Reached(const Bytes& file, const std::vector<std::string>& lines, const TReach& reach) {
  const std::vector<int64_t> offsets = Numbers(lines, reach.Offsets);
  const std::vector<int64_t> lengths = reach.Lengths ? Numbers(lines, reach.Lengths) : std::vector<int64_t>{};
  std::vector<Bytes> out;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const int64_t at = offsets[i];
    int64_t n = reach.Lengths ? (i < lengths.size() ? lengths[i] : 0) : reach.Fixed;
    if (reach.Fixed == HuffmanTable && at >= 0 && at + 16 <= int64_t(file.size()))
      n = 16 + std::accumulate(file.begin() + at, file.begin() + at + 16, int64_t{0});
    if (at < 0 || n <= 0 || at + n > int64_t(file.size())) {
      out.push_back({});
      continue;
    }
    out.emplace_back(file.begin() + at, file.begin() + at + n);
  }
  return out;
}

class SaveSweep : public ::testing::TestWithParam<TSweepCase> {};

TEST_P(SaveSweep, KeepsEveryTagButTheEditedOneAndEveryByteTheMakerNoteReaches) {
  const TSweepFile& f = *GetParam().File;
  const TSweepSave& save = Saves[GetParam().Save];
  TSweepRun& run = TSweepRun::Get();
  ASSERT_EQ(run.Cases.count(TSweepRun::CaseName(f, save)), 1u);
  const TSavedCase& c = run.Cases[TSweepRun::CaseName(f, save)];
  ASSERT_EQ(c.Failure, "");
  const bool tiff = std::string(f.File).ends_with(".tif");
  const bool rewritesExif = save.Exif || tiff;

  // Through a graphic object the save writes the very bytes it writes into the file.
  EXPECT_TRUE(c.ThroughGraphic == testsupport::ReadFile(c.Ours));

  // Tag by tag: what the file held, read with the maker note where its offsets say when the save puts
  // a moved one back; only the edited tag differs.
  const auto& before = (rewritesExif && !f.NoteStays ? run.Fixed : run.Plain)[c.Original];
  const auto& after = run.Plain[c.Ours];
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(Difference(Kept(after, save.Changed), Kept(before, save.Changed)), "");
  if (!save.EditedTag.empty()) {
    const auto ours = Matching(after, save.EditedTag);
    EXPECT_FALSE(ours.empty()) << save.EditedTag;
    // Beside the peers' own edits, where they made them (exiftool does not write some of these maker
    // notes' layouts, and leaves the file's own value): the same value.
    for (const std::string& peer : {c.Exiftools, c.Exiv2s}) {
      const auto theirs = Matching(run.Plain[peer], save.EditedTag);
      if (!theirs.empty() && theirs != Matching(run.Plain[c.Original], save.EditedTag)) {
        EXPECT_EQ(ours, theirs) << peer;
      }
    }
  }
  // exiftool finds nothing new to warn of; a maker note put back leaves nothing to fix.
  for (const std::string& warning : Matching(after, "[ExifTool] Warning"))
    EXPECT_NE(std::find(Matching(run.Plain[c.Original], "[ExifTool] Warning").begin(),
                        Matching(run.Plain[c.Original], "[ExifTool] Warning").end(), warning),
              Matching(run.Plain[c.Original], "[ExifTool] Warning").end())
        << warning;
  if (f.MovedMakerNote && rewritesExif) {
    EXPECT_TRUE(Matching(after, "[ExifTool] Warning").empty());
    const auto schema = Matching(after, "[ExifIFD] OffsetSchema");
    EXPECT_TRUE(schema.empty() || schema == std::vector<std::string>{": 0"});
  }

  // What the entries the library has no name for point at: the same bytes, wherever they are.
  for (const TReach& reach : f.Reaches) {
    const std::vector<Bytes> was = Reached(testsupport::ReadFile(c.Original), before, reach);
    ASSERT_FALSE(was.empty()) << reach.Offsets;
    for (const Bytes& b : was) ASSERT_FALSE(b.empty()) << reach.Offsets;
    EXPECT_TRUE(Reached(testsupport::ReadFile(c.Ours), after, reach) == was) << reach.Offsets;
  }

  // The pixels, and the preview the maker note reaches, where it was.
  EXPECT_FALSE(run.Pixels[c.Original].empty());
  EXPECT_EQ(run.Pixels[c.Ours], run.Pixels[c.Original]);
  const Bytes original = testsupport::ReadFile(c.Original), saved = testsupport::ReadFile(c.Ours);
  // What is kept in place leaves no hole the size of the pixels or the preview: the file grows by
  // about what the edit adds.
  EXPECT_LT(saved.size(), original.size() + 4096);
  if (f.LargePreview) {
    const int64_t at = LargePreviewAt(original);
    ASSERT_GT(at, 0);
    constexpr int64_t PreviewHead = 2 + 2 * (4 + 40000);  // SOI and the two padding comments
    if (tiff) {
      // In a TIFF the preview lies where it was, byte for byte.
      ASSERT_GE(int64_t(saved.size()), at + PreviewHead);
      EXPECT_TRUE(std::equal(original.begin() + at, original.begin() + at + PreviewHead, saved.begin() + at));
    } else {
      // In a Photoshop resource the EXIF block may move with the resources before it.
      const int64_t moved = LargePreviewAt(saved);
      ASSERT_GT(moved, 0);
      EXPECT_TRUE(std::equal(original.begin() + at, original.begin() + at + PreviewHead, saved.begin() + moved));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, SaveSweep, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return TSweepRun::CaseName(*info.param.File, Saves[info.param.Save]); });

}  // namespace
