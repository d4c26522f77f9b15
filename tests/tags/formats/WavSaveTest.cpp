// Saving: the rebuilt file keeps every non-tag chunk (the audio byte for byte), its RIFF/RF64 sizes
// match the real layout, independent readers see what we wrote, and a failed save changes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/rtl/SafeReplace.hpp"
#include "tags/formats/WavTags.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tags/formats/WavTestHelpers.hpp"

using namespace tags::formats;
using namespace wavtest;
using namespace testsupport;
using testing::HasSubstr;
using testing::Not;

namespace {

// Returns the container's tags as lines of the form "TAG:key=value". The output is printed if the
// command fails, so a missing or complaining ffprobe can be told apart from a wrong tag.
std::string Ffprobe(const std::string& path) {
  std::string out;
  EXPECT_EQ(Run("ffprobe -v error -show_entries format_tags -of default=nw=1 " + Quote(path), &out, true), 0) << out;
  return out;
}

// utf8 makes exiftool decode RIFF strings as UTF-8. Checks of non-ASCII text need it, while plain
// ASCII reads the same either way.
std::string Exiftool(const std::string& path, bool utf8 = false) {
  std::string out;
  EXPECT_EQ(Run(std::string("exiftool -s ") + (utf8 ? "-charset RIFF=UTF8 " : "") + "-RIFF:all " + Quote(path), &out, true), 0)
      << out;
  return out;
}

// mutagen reads RIFF/WAVE files (it has no RF64 support).
void ExpectMutagenReads(const std::string& path) {
  std::string out;
  const std::string py =
      "import sys, mutagen.wave; f = mutagen.wave.WAVE(sys.argv[1]); print(f.info.sample_rate, f.info.channels)";
  EXPECT_EQ(RunPython(py, path, &out, true), 0) << out;
  // The script prints the sample rate and the channel count, so this expects an 8000 Hz mono file;
  // a test that uses another format needs its own text here.
  EXPECT_THAT(out, HasSubstr("8000 1"));
}

// The non-tag chunks of a layout, in order.
std::vector<std::string> OtherChunks(const Layout& l) {
  // A list's type is joined to its identifier, giving "LISTadtl", so lists of different types are
  // told apart. "ds64" is left out because it holds the sizes, which a save has to change.
  std::vector<std::string> ids;
  for (const auto& c : l.Chunks)
    if (c.ID != "bext" && c.ID != "cart" && !(c.ID == "LIST" && c.ListType == "INFO") && c.ID != "ds64")
      ids.push_back(c.ID + c.ListType);
  return ids;
}

// The checks every save gets: a sound layout whose sizes are the real ones, the tag chunks once,
// and every other chunk unchanged and in its old order.
void ExpectSoundRebuild(const Bytes& before, const Bytes& after, size_t base = 0) {
  // base is where the RIFF header starts: 0 for a plain file, or the length of an ID3v2 tag in
  // front of it. It has to be the same before and after the save.
  const Layout old = Walk(before, base);
  const Layout now = Walk(after, base);
  ASSERT_TRUE(now.Valid);
  EXPECT_FALSE(now.MissingPad);
  EXPECT_EQ(now.BodyEnd, after.size());
  // The size field does not count its own 8-byte header, nor anything in front of that header.
  EXPECT_EQ(now.RiffSize, after.size() - base - 8) << "RIFF size equals the real layout";
  if (now.RF64) {
    // RF64 keeps this 32-bit field at its highest value as a marker; the real size is in "ds64".
    EXPECT_EQ(Le32(after, base + 4), 0xFFFFFFFFu);
  }
  // At most one, not exactly one, because the callers include saves that write no tag chunk at
  // all. Those that expect a chunk count it themselves.
  EXPECT_LE(CountChunks(now, "LIST", "INFO"), 1);
  EXPECT_LE(CountChunks(now, "bext"), 1);
  EXPECT_LE(CountChunks(now, "cart"), 1);
  EXPECT_EQ(OtherChunks(now), OtherChunks(old));
  for (const auto& c : old.Chunks) {
    // Contents are compared for the audio, the format and lists that are not INFO. For the other
    // chunks the comparison of identifiers above checks presence and order.
    if (c.ID != "data" && c.ID != "fmt " && !(c.ID == "LIST" && c.ListType != "INFO")) continue;
    bool found = false;
    for (const auto& n : now.Chunks) {
      // The first chunk with the same identifier and type is taken as the counterpart, so a test
      // file should hold just one of each compared kind.
      if (n.ID == c.ID && n.ListType == c.ListType) {
        EXPECT_EQ(ChunkData(after, n), ChunkData(before, c)) << c.ID << " is byte for byte unchanged";
        found = true;
        break;
      }
    }
    EXPECT_TRUE(found) << c.ID;
  }
}

// The RF64 flag is both the form the file must keep and the reason its tag chunks stand one place
// further back, behind "ds64".
struct WavSaveCase {
  const char* File;
  bool RF64;
};

class WavFixtureSave : public testing::TestWithParam<WavSaveCase> {};

TEST_P(WavFixtureSave, WritesInfoBextCartThatPeersRead) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, std::string("wav/") + c.File);
  // Read before the save, because the save replaces the file at the same path.
  const Bytes before = ReadFile(path);

  TWAVTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  tag.SetTextFrameText(u"INAM", u"New Title");
  tag.SetTextFrameText(u"IART", u"Ærø Ärtist");    // Windows-1252 could hold it: UTF-8 all the same
  tag.SetTextFrameText(u"ICMT", u"Комментарий");   // needs UTF-8
  tag.SetTextFrameText(u"IGNR", u"Odd");           // 4 bytes with the zero: even
  tag.SetTextFrameText(u"ISRC", u"Even");          // 5 bytes: padded
  tag.BEXT->SetDescription(u"Our description");
  tag.BEXT->SetOriginator(u"Ardune ø");
  tag.BEXT->SetTimeReference(4242);
  tag.BEXT->SetCodingHistory(u"A=PCM,F=8000");
  tag.CART->SetTitle(u"Cart Title Saved");
  tag.CART->SetTagText(u"odd");
  TCART_TIMER timer{u"MRK", 77};
  tag.CART->SetPostTimer(0, timer);
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  EXPECT_EQ(dir.List(), std::vector<std::string>{c.File}) << "no temporary file is left";

  const Bytes after = ReadFile(path);
  ExpectSoundRebuild(before, after);
  const Layout now = Walk(after);
  // The form must not change: a small RF64 file is not turned into RIFF, nor the other way round.
  EXPECT_EQ(now.RF64, c.RF64);
  // The tag chunks stand directly behind "WAVE" (behind "ds64" for RF64).
  const size_t first = c.RF64 ? 1 : 0;
  // Stops the test if there are too few chunks, since the lines below index up to first + 2.
  ASSERT_GT(now.Chunks.size(), first + 2);
  EXPECT_EQ(now.Chunks[first].ListType, "INFO");
  EXPECT_EQ(now.Chunks[first + 1].ID, "bext");
  EXPECT_EQ(now.Chunks[first + 2].ID, "cart");
  // Neither ffprobe nor exiftool reads "cart": its fields are checked at their AES46 offsets.
  const Bytes cart = ChunkData(after, now.Chunks[first + 2]);
  // 2048 fixed bytes, then "odd" and its terminator.
  ASSERT_EQ(cart.size(), 2048u + 4);
  // Title follows the 4-byte version; 16 letters and the first zero behind them are bytes 4 to 20.
  EXPECT_EQ(std::string(cart.begin() + 4, cart.begin() + 21), std::string("Cart Title Saved\0", 17));
  // Timer 0 starts at 684, four characters of usage and then the 32-bit value at 688. The blank
  // was added by the setter.
  EXPECT_EQ(std::string(cart.begin() + 684, cart.begin() + 688), "MRK ");
  EXPECT_EQ(Le32(cart, 688), 77u);
  EXPECT_EQ(std::string(cart.begin() + 2048, cart.end()), std::string("odd\0", 4));

  TWAVTag back;
  ASSERT_EQ(back.LoadFromFile(U(path)), 0);
  EXPECT_EQ(back.ReadFrameByNameAsText(u"INAM"), u"New Title");
  EXPECT_EQ(back.ReadFrameByNameAsText(u"IART"), u"Ærø Ärtist");
  EXPECT_EQ(back.BEXT->GetOriginator(), u"Ardune ø");
  EXPECT_EQ(back.ReadFrameByNameAsText(u"ICMT"), u"Комментарий");
  EXPECT_EQ(back.ReadFrameByNameAsText(u"ISRC"), u"Even");
  EXPECT_EQ(back.BEXT->GetDescription(), u"Our description");
  EXPECT_EQ(back.BEXT->GetVersion(), 1) << "version 0 is written as 1";
  EXPECT_EQ(back.BEXT->GetCodingHistory(), u"A=PCM,F=8000");
  EXPECT_EQ(back.CART->GetTitle(), u"Cart Title Saved");
  // The test never set a cart version, and three of the four fixtures bring no cart chunk, so the
  // save has to supply one.
  EXPECT_FALSE(back.CART->GetVersion().empty());
  EXPECT_EQ(back.CART->GetTagText(), u"odd");
  TCART_TIMER t;
  back.CART->GetPostTimer(0, t);
  EXPECT_EQ(t.Usage, u"MRK ");
  EXPECT_EQ(t.Value, 77u);
  // The tag still holds what the first load found, so equality here means the save changed neither
  // the audio length nor the format.
  EXPECT_EQ(back.SampleCount, tag.SampleCount);
  EXPECT_EQ(back.Attributes, tag.Attributes);

  const std::string probe = Ffprobe(path);
  EXPECT_THAT(probe, HasSubstr("TAG:title=New Title"));
  // ICMT and the bext description both map to ffprobe's "comment", and the description is the one
  // it shows. The ICMT text is therefore checked through exiftool further down.
  EXPECT_THAT(probe, HasSubstr("TAG:comment=Our description")) << "bext description";
  EXPECT_THAT(probe, HasSubstr("TAG:artist=Ærø Ärtist")) << "UTF-8, as ffprobe reads INFO";
  EXPECT_THAT(probe, HasSubstr("TAG:encoded_by=Ardune ø"));
  EXPECT_THAT(probe, HasSubstr("TAG:time_reference=4242"));
  EXPECT_THAT(probe, HasSubstr("TAG:coding_history=A=PCM,F=8000"));
  const std::string exif = Exiftool(path);
  // The blanks are exiftool's column padding and part of the match, so a renamed tag needs its
  // padding adjusted to the same column.
  EXPECT_THAT(exif, HasSubstr("Title                           : New Title"));
  EXPECT_THAT(exif, HasSubstr("Description                     : Our description"));
  EXPECT_THAT(exif, HasSubstr("CodingHistory                   : A=PCM,F=8000"));
  const std::string exifUtf8 = Exiftool(path, true);
  EXPECT_THAT(exifUtf8, HasSubstr("Comment                         : Комментарий"));
  EXPECT_THAT(exifUtf8, HasSubstr("Artist                          : Ærø Ärtist"));
  EXPECT_THAT(exifUtf8, HasSubstr("Originator                      : Ardune ø"));
  if (!c.RF64) ExpectMutagenReads(path);
}

INSTANTIATE_TEST_SUITE_P(Files, WavFixtureSave,
                         testing::Values(WavSaveCase{"info.wav", false}, WavSaveCase{"bext.wav", false},
                                         WavSaveCase{"cart.wav", false}, WavSaveCase{"rf64.wav", true}),
                         [](const auto& info) {
                           const std::string f = info.param.File;
                           return f.substr(0, f.find('.'));
                         });

// Takes the items as raw bytes, so the expected list does not depend on how Chunk writes an item.
// The string must be built with its length because it holds zeros: "INAM", four size bytes and
// "First\0" are 14.
Bytes InfoList(const std::string& items) {
  Bytes d;
  Append(d, std::string("INFO"));
  Append(d, items);
  return Chunk("LIST", d);
}

// A file with two LIST INFO, two bext and two cart chunks, an "adtl" list, an odd-sized chunk and a
// last chunk whose pad byte is missing.
Bytes ClutteredFile() {
  Bytes adtl;
  Append(adtl, std::string("adtl"));
  // A label of 9 bytes, a 4-byte number and "Mark\0". Being odd, it also puts a pad byte inside a
  // list that has to survive unchanged.
  Append(adtl, Chunk("labl", std::string("\1\0\0\0Mark\0", 9)));
  Bytes f = Riff({InfoList(std::string("INAM\6\0\0\0First\0", 14)), FmtChunk(), Chunk("bext", std::string(602, 'b')),
                  Chunk("LIST", adtl), Chunk("cart", std::string(2048, 'c')), Chunk("odd ", std::string("abc")),
                  InfoList(std::string("IART\2\0\0\0x\0", 10)), Chunk("bext", std::string(610, 'B')),
                  Chunk("cart", std::string(2050, 'C')), DataChunk(33)});
  f.pop_back();      // the data chunk's pad byte is missing at the end of the file
  // Only the lowest byte is lowered, which works as long as it is not 0. Here the size goes from
  // 5502 to 5501, 0x157E to 0x157D; after changing the chunks, check that no borrow is needed.
  f[4] -= 1;         // and the RIFF size says so
  return f;
}

TEST(WavSave, DropsEveryOldTagChunkAndCountsThem) {
  TempDir dir;
  const std::string path = dir.File("clutter.wav");
  const Bytes before = ClutteredFile();
  WriteFile(path, before);
  TWAVTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"INAM"), u"First");
  // Empties the bext and cart fields along with the items. Without it the chunks loaded from the
  // file would be written again and the counts below would be 1.
  tag.Clear();
  tag.SetTextFrameText(u"INAM", u"Only");
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);

  const Bytes after = ReadFile(path);
  ExpectSoundRebuild(before, after);
  const Layout l = Walk(after);
  EXPECT_EQ(CountChunks(l, "LIST", "INFO"), 1);
  EXPECT_EQ(CountChunks(l, "bext"), 0);
  EXPECT_EQ(CountChunks(l, "cart"), 0);
  EXPECT_EQ(CountChunks(l, "LIST", "adtl"), 1);
  // 33 data bytes made the old file odd. The save has to add the pad and count it in the RIFF
  // size, which ExpectSoundRebuild has checked.
  EXPECT_EQ(after.size() % 2, 0u) << "the missing pad byte is written";
  EXPECT_EQ(after.back(), 0);
  ExpectMutagenReads(path);
  EXPECT_THAT(Ffprobe(path), HasSubstr("TAG:title=Only"));
  EXPECT_THAT(Exiftool(path), HasSubstr("Title                           : Only"));
}

TEST(WavSave, EmptyTagRemovesTagChunksOnly) {
  TempDir dir;
  const std::string path = dir.File("clutter.wav");
  const Bytes before = ClutteredFile();
  WriteFile(path, before);
  // Works on the path alone, with no tag object loaded first.
  ASSERT_EQ(RemoveWAVTagFromFile(U(path)), 0);
  const Bytes after = ReadFile(path);
  ExpectSoundRebuild(before, after);
  const Layout l = Walk(after);
  EXPECT_EQ(CountChunks(l, "LIST", "INFO") + CountChunks(l, "bext") + CountChunks(l, "cart"), 0);
  EXPECT_EQ(CountChunks(l, "LIST", "adtl"), 1);
  // "odd " is unknown to the tag code and has to be carried along all the same.
  EXPECT_EQ(CountChunks(l, "odd "), 1);
  ExpectMutagenReads(path);
  EXPECT_THAT(Ffprobe(path), Not(HasSubstr("TAG:")));
  const std::string exif = Exiftool(path);
  EXPECT_THAT(exif, Not(HasSubstr("Title")));
  EXPECT_THAT(exif, Not(HasSubstr("Description")));
  // Removing from a file that is not there is an error and creates nothing, unlike saving to a
  // missing path.
  EXPECT_EQ(RemoveWAVTagFromFile(U(dir.File("missing.wav"))), 4);
}

TEST(WavSave, OnlyFmtAndDataGetListInFront) {
  const Bytes before = Riff({FmtChunk(), DataChunk(16)});
  rtl::TMemoryStream s;
  s.WriteBuffer(before.data(), int64_t(before.size()));
  TWAVTag tag;
  tag.AddTextFrame(u"INAM", u"Title");
  // The write above left the position at the end, so the save must find the start by itself;
  // afterwards the position is 0.
  ASSERT_EQ(tag.SaveToStream(s), 0);
  EXPECT_EQ(s.Position(), 0);
  const Bytes after = s.ToBytes();
  const Bytes expectList = InfoList(std::string("INAM\6\0\0\0Title\0", 14));
  Bytes expected = {'R', 'I', 'F', 'F'};
  // "WAVE", the new list and everything behind the old 12-byte header: 4 + 26 + 48 = 78 for this
  // 60-byte file.
  Put32(expected, uint32_t(4 + expectList.size() + before.size() - 12));
  Append(expected, std::string("WAVE"));
  Append(expected, expectList);
  // Skips the old "RIFF", size and "WAVE"; all that follows has to reappear unchanged behind the
  // list.
  expected.insert(expected.end(), before.begin() + 12, before.end());
  EXPECT_EQ(after, expected);
}

TEST(WavSave, MissingFileIsCreatedWithTagChunksOnly) {
  TempDir dir;
  const std::string path = dir.File("new.wav");
  TWAVTag tag;
  tag.AddTextFrame(u"INAM", u"Fresh");
  tag.CART->SetTitle(u"Cart");
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  const Bytes b = ReadFile(path);
  const Layout l = Walk(b);
  ASSERT_TRUE(l.Valid);
  EXPECT_EQ(l.RiffSize, b.size() - 8);
  // Two chunks and no more: neither "fmt " nor "data" is made up for a file that has no audio, and
  // such a file still loads with result 0.
  ASSERT_EQ(l.Chunks.size(), 2u);
  EXPECT_EQ(l.Chunks[0].ListType, "INFO");
  EXPECT_EQ(l.Chunks[1].ID, "cart");
  TWAVTag back;
  ASSERT_EQ(back.LoadFromFile(U(path)), 0);
  // No version was set, so this is the one the save fills in.
  EXPECT_EQ(back.CART->GetVersion(), u"0101");
}

TEST(WavSave, NeverTouchesAUsersTmpFile) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "wav/info.wav");
  // Both are names a save could easily pick for its own temporary file. If it did, a file of the
  // user's would be overwritten or deleted.
  const std::string tmp1 = dir.File("info.tmp");
  const std::string tmp2 = dir.File("info.wav.tmp");
  WriteFile(tmp1, std::string("keep me"));
  WriteFile(tmp2, std::string("keep me too"));
  TWAVTag tag;
  tag.AddTextFrame(u"INAM", u"x");
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  EXPECT_EQ(ReadFile(tmp1), BytesOf("keep me"));
  EXPECT_EQ(ReadFile(tmp2), BytesOf("keep me too"));
  // The two files and the saved one: nothing was added and nothing removed.
  EXPECT_EQ(dir.List().size(), 3u);
}

// A file whose last chunk is cut short by the end of the file (an interrupted download or copy, a
// save stopped half-way) saves: the cut chunk is taken up to the end of the file and closed there
// (its size the bytes the file holds, a pad byte behind an odd size), the RIFF size measured from
// what is written. A cut LIST INFO chunk gives the items it holds and is replaced.
struct WavCutCase {
  const char* Name;
  Bytes Whole;
  size_t Cut;             // bytes taken off the end
  const char* LoadedName;  // the INAM the cut file gives
};

std::vector<WavCutCase> CutCases() {
  // 4 + 12 + 48 = 64 bytes of list data, with INAM in front so that a cut from the end reaches
  // ICMT first.
  Bytes info = Bytes{'I', 'N', 'F', 'O'};
  Append(info, Chunk("INAM", std::string("Old\0", 4)));
  Append(info, Chunk("ICMT", std::string(40, 'c')));
  // In the first case 41 of 100 audio bytes go, which leaves 59, an odd length that needs a pad.
  // In the second the audio stays whole and ICMT keeps 20 of its 40 bytes, while INAM in front of
  // it is complete.
  return {{"DataOddLength", Riff({FmtChunk(), Chunk("LIST", info), DataChunk(100)}), 41, "Old"},
          {"InfoBehindTheAudio", Riff({FmtChunk(), DataChunk(100), Chunk("LIST", info)}), 20, "Old"}};
}

class WavCutSave : public testing::TestWithParam<WavCutCase> {};

TEST_P(WavCutSave, ClosesTheCutChunkAndKeepsTheAudio) {
  const auto& c = GetParam();
  Bytes cut = c.Whole;
  // Only the end is removed. The sizes in the RIFF header and in the cut chunk still describe the
  // whole file.
  cut.resize(cut.size() - c.Cut);
  const Layout before = Walk(c.Whole);
  const ChunkInfo* data = FindChunk(before, "data");
  ASSERT_NE(data, nullptr);
  // What must survive is the audio up to its own end or the end of the cut file, whichever comes
  // first: 59 bytes in one case, 100 in the other.
  const Bytes audio(cut.begin() + long(data->DataPos), cut.begin() + long(std::min(data->DataPos + data->Size, cut.size())));
  // Shared by the file and the stream save, with "how" naming the one that failed. A failed ASSERT
  // leaves just this lambda, so the test itself goes on.
  const auto check = [&](const Bytes& saved, const char* how) {
    const Layout l = Walk(saved);
    ASSERT_TRUE(l.Valid) << how;
    EXPECT_FALSE(l.MissingPad) << how;
    EXPECT_EQ(l.RiffSize + 8, saved.size()) << how;
    EXPECT_EQ(l.BodyEnd, saved.size()) << how;
    const ChunkInfo* d = FindChunk(l, "data");
    ASSERT_NE(d, nullptr) << how;
    EXPECT_EQ(ChunkData(saved, *d), audio) << how;
    EXPECT_EQ(CountChunks(l, "LIST", "INFO"), 1) << how;
  };

  TempDir dir;
  const std::string path = dir.File("f.wav");
  WriteFile(path, cut);
  TWAVTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"INAM"), U(c.LoadedName));
  tag.SetTextFrameText(u"INAM", u"New name");
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  check(ReadFile(path), "file");
  TWAVTag again;
  ASSERT_EQ(again.LoadFromFile(U(path)), 0);
  EXPECT_EQ(again.ReadFrameByNameAsText(u"INAM"), u"New name");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"f.wav"});

  rtl::TMemoryStream s;
  s.WriteBuffer(cut.data(), int64_t(cut.size()));
  // The stream still holds the cut bytes, not the saved file. The audio comes from the stream and
  // the items from the tag, so the outcome has to meet the same checks.
  ASSERT_EQ(tag.SaveToStream(s), 0);
  check(s.ToBytes(), "stream");
}

INSTANTIATE_TEST_SUITE_P(Files, WavCutSave, testing::ValuesIn(CutCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// Every failing save leaves the file as it was and no temporary file behind.
struct WavFailCase {
  const char* Name;
  Bytes File;
  int Expected;
};

std::vector<WavFailCase> FailCases() {
  Bytes rf64NoDs64 = Riff({FmtChunk(), DataChunk(10)});
  // Replaces identifier and size in place. The marker size says that the real one is in "ds64",
  // and this file has no such chunk, so its size cannot be known.
  std::copy_n("RF64\xFF\xFF\xFF\xFF", 8, rf64NoDs64.begin());
  Bytes notWave = Riff({Chunk("avih", std::string(8, 0))});
  // Bytes 8 to 11 are the form type; the chunk structure around it stays intact.
  std::copy_n("AVI ", 4, notWave.begin() + 8);
  return {{"NotRiff", BytesOf("ID3 but not really a WAVE file"), 9},
          {"NotWave", notWave, 9},
          {"RF64WithoutDs64", rf64NoDs64, 9}};
}

class WavFailedSave : public testing::TestWithParam<WavFailCase> {};

TEST_P(WavFailedSave, LeavesFileUnchanged) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("f.wav");
  const Bytes& file = c.File;
  WriteFile(path, file);
  TWAVTag tag;
  tag.AddTextFrame(u"INAM", u"x");
  // The tag was never loaded from this file. Saving reads the target's layout itself, which is how
  // it comes to refuse the file.
  EXPECT_EQ(tag.SaveToFile(U(path)), c.Expected);
  EXPECT_EQ(ReadFile(path), file);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"f.wav"});

  rtl::TMemoryStream s;
  s.WriteBuffer(file.data(), int64_t(file.size()));
  EXPECT_EQ(tag.SaveToStream(s), c.Expected);
  // The stream save works on the caller's own data without a replacement file, so it has to refuse
  // before it writes the first byte.
  EXPECT_EQ(s.ToBytes(), file);
}

INSTANTIATE_TEST_SUITE_P(Files, WavFailedSave, testing::ValuesIn(FailCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(WavSave, LockedFileGives11) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "wav/info.wav");
  const Bytes before = ReadFile(path);
  // The open handle still lets others read but denies writing for as long as the object lives.
  // That is why the save gives 11 and the check of the bytes below can still open the file.
  rtl::TFileStream holder(U(path), rtl::fmOpenRead | rtl::fmShareDenyWrite);
  TWAVTag tag;
  tag.AddTextFrame(u"INAM", u"x");
  EXPECT_EQ(tag.SaveToFile(U(path)), 11);
  EXPECT_EQ(ReadFile(path), before);
}

TEST(WavSave, FailedReplaceGives6AndKeepsOriginal) {
  // Each name is a step the safe replacement reports to its hook. Failing them one at a time
  // covers an error before, during and after the new content is written.
  for (const char* step : {"create", "sync", "rename"}) {
    TempDir dir;
    const std::string path = CopyFixture(dir, "wav/info.wav");
    const Bytes before = ReadFile(path);
    rtl::TSafeFileReplace::FaultHook = [step](const char* s) {
      if (std::string(s) == step) throw rtl::EInOutError("injected");
    };
    TWAVTag tag;
    tag.AddTextFrame(u"INAM", u"x");
    // This must stay an EXPECT: an ASSERT would leave the test before the hook is reset.
    EXPECT_EQ(tag.SaveToFile(U(path)), 6) << step;
    // The hook is static, so if it stayed set, the saves of later tests would fail too.
    rtl::TSafeFileReplace::FaultHook = nullptr;
    EXPECT_EQ(ReadFile(path), before) << step;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"info.wav"}) << step;
  }
}

// A read-only stream of `size` bytes: the given head, then zeros. Nothing is stored for the rest.
class TVirtualStream : public rtl::TStream {
public:
  // size is independent of the head's length, which lets a stream of about 4 GiB cost only the few
  // header bytes.
  TVirtualStream(Bytes head, int64_t size) : FHead(std::move(head)), FSize(size) {}
  int64_t Read(void* buffer, int64_t count) override {
    // Clamped at 0, because the position may lie behind the end and the difference is then
    // negative. Such a read returns nothing.
    const int64_t n = std::max<int64_t>(0, std::min(count, FSize - FPos));
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < n; ++i) {
      const int64_t p = FPos + i;
      out[i] = p < int64_t(FHead.size()) ? FHead[size_t(p)] : 0;
    }
    FPos += n;
    return n;
  }
  // Throws instead of ignoring the call, so a save that tries to write here cannot pass unnoticed.
  int64_t Write(const void*, int64_t) override { throw rtl::EWriteError("read-only"); }
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    // The new position is not limited to the size; Read deals with one behind the end.
    FPos = (origin == rtl::soBeginning ? 0 : origin == rtl::soCurrent ? FPos : FSize) + offset;
    return FPos;
  }
  int64_t GetSize() override { return FSize; }

private:
  Bytes FHead;
  int64_t FSize;
  int64_t FPos = 0;
};

TEST(WavSave, RiffSizeAbove32BitsIsRefusedBeforeCopying) {
  // A RIFF body of 0xFFFFFFF0 bytes: "WAVE", fmt (24 bytes) and a data chunk filling the rest.
  const uint32_t body = 0xFFFFFFF0u;
  Bytes head;
  Append(head, std::string("RIFF"));
  Put32(head, body);
  Append(head, std::string("WAVE"));
  Append(head, FmtChunk());
  Append(head, std::string("data"));
  // What is left of the body after "WAVE", the fmt chunk and this chunk's own header: 0xFFFFFFF0 -
  // 36 = 0xFFFFFFCC.
  Put32(head, body - 4 - 24 - 8);
  TVirtualStream big(head, int64_t(body) + 8);
  TWAVTag tag;
  tag.AddTextFrame(u"INAM", u"Too big");
  // The list needs 12 + 8 + 8 = 28 bytes, and 4294967280 + 28 = 4294967308 is more than the
  // 4294967295 a RIFF size can hold. The sum has to be made in 64 bits and before any copying, or
  // it would wrap to a small number.
  EXPECT_EQ(tag.SaveToStream(big), 10);
}

TEST(WavSave, StreamRoundTripAndRemoval) {
  rtl::TMemoryStream s;
  TWAVTag tag;
  tag.AddTextFrame(u"IART", u"Stream");
  ASSERT_EQ(tag.SaveToStream(s), 0) << "an empty stream becomes a WAVE file";
  TWAVTag back;
  ASSERT_EQ(back.LoadFromStream(s), 0);
  EXPECT_EQ(back.ReadFrameByNameAsText(u"IART"), u"Stream");
  ASSERT_EQ(RemoveWAVTagFromStream(s), 0);
  // Without its list the file is just the 12-byte header, and the size 4 counts "WAVE" alone.
  EXPECT_EQ(s.ToBytes(), BytesOf(std::string("RIFF\4\0\0\0WAVE", 12)));
  rtl::TMemoryStream empty;
  // An empty stream has no tag to remove and gives 4, whereas saving to one creates a file.
  EXPECT_EQ(RemoveWAVTagFromStream(empty), 4);
}

TEST(WavSave, LeadingId3v2TagIsKept) {
  // A 10-byte header that announces 6 bytes of body, so the RIFF header follows at 16.
  Bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 6};
  id3.resize(16, 0);
  Bytes file = id3;
  Append(file, Riff({InfoList(std::string("INAM\4\0\0\0Old\0", 12)), FmtChunk(), DataChunk(21)}));
  TempDir dir;
  const std::string path = dir.File("id3.wav");
  WriteFile(path, file);
  TWAVTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"INAM"), u"Old");
  tag.SetTextFrameText(u"INAM", u"Newer");
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  const Bytes after = ReadFile(path);
  EXPECT_TRUE(std::equal(id3.begin(), id3.end(), after.begin()));
  // The sizes are checked from the RIFF header on: if the save counted the 16 bytes in front, the
  // RIFF size would be too large by that much.
  ExpectSoundRebuild(file, after, id3.size());
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"INAM"), u"Newer");
}

TEST(WavSave, SavedTagLoadsAgainUnchanged) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "wav/bext.wav");
  TWAVTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  // The first save may change the file, for instance by moving the tag chunks to the front.
  // Stability is therefore measured from its result to the next one, not from the fixture.
  const Bytes once = ReadFile(path);
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  EXPECT_EQ(ReadFile(path), once) << "saving what was loaded is stable";
  // The fixture holds no INFO items, so a title here would have been invented by a save.
  EXPECT_THAT(Ffprobe(path), Not(HasSubstr("TAG:title")));
}

}  // namespace

// A file with two LIST INFO chunks: the second chunk's items load too (an identifier the first holds
// keeps the first's value), and a save writes them all into its one list.
TEST(WavSave, ItemsOfEveryInfoListAreKeptInTheOneListWritten) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "wav/two_info.wav");
  TWAVTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  // Three items, not one per entry of both lists: an identifier that appears again in the second
  // list adds no second frame.
  ASSERT_EQ(tag.Count(), 3);
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"INAM"), u"First Title");
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"IART"), u"First Artist");
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"ICMT"), u"Second Comment");
  // One item is changed and two are not, so the save has to write values taken from both lists,
  // along with the new one, into a single list.
  tag.SetTextFrameText(u"IART", u"Saved Artist");
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);

  size_t infoLists = 0;
  // The comparison adds 1 for each match, so lists of other types are not counted.
  for (const auto& c : Walk(ReadFile(path)).Chunks) infoLists += c.ListType == "INFO";
  EXPECT_EQ(infoLists, 1u);
  const std::string probe = Ffprobe(path);
  EXPECT_THAT(probe, HasSubstr("TAG:title=First Title"));
  EXPECT_THAT(probe, HasSubstr("TAG:artist=Saved Artist"));
  EXPECT_THAT(probe, HasSubstr("TAG:comment=Second Comment"));
  TWAVTag back;
  ASSERT_EQ(back.LoadFromFile(U(path)), 0);
  EXPECT_EQ(back.Count(), 3);
}
