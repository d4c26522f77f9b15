// Saving: rebuilt and in-place moov atoms, chunk-offset correction, failures that must leave the
// file as it was, and what independent readers (ffmpeg, ffprobe, mutagen, AtomicParsley) see.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Mp4TestSupport.hpp"
#include "platform/rtl/SafeReplace.hpp"

using namespace rtl;
using namespace tags::formats;
using namespace mp4test;
using testsupport::CopyFixture;
using testsupport::Fixture;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::Run;
using testsupport::TempDir;
using testsupport::U;

namespace {

// Hands back only the text the command printed. Run's own result is dropped, so callers judge a
// tool by its output alone.
std::string Tool(const std::string& command) {
  std::string out;
  Run(command, &out);
  return out;
}

// Gives the duration in seconds. std::stod skips the line end ffprobe prints, but throws on text
// that holds no number, so a file ffprobe cannot read ends the test with an exception instead of a
// wrong value.
double ProbeDuration(const std::string& path) {
  return std::stod(Tool("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(path)));
}

// Gives the atom tree as text. The tests search it for pieces such as "Atom free" and "of size: ",
// so they depend on the tool's wording.
std::string AtomTree(const std::string& path) { return Tool("AtomicParsley " + Quote(path) + " -T"); }

// What mutagen reads: one "key=value" line per value.
std::string MutagenTags(const std::string& path) {
  // Keys are sorted to keep the output stable. Freeform items ("----") arrive as bytes and are
  // decoded to text, while other byte values, such as covers, are printed as their length only.
  // Pairs keep Python's tuple form, so track 4 of 10 appears as "trkn=(4, 10)".
  const std::string script =
      "import sys\n"
      "from mutagen.mp4 import MP4\n"
      "f = MP4(sys.argv[1])\n"
      "for k in sorted(f.tags.keys()):\n"
      "    for v in f.tags[k]:\n"
      "        if isinstance(v, bytes) and not k.startswith('----'): v = len(v)\n"
      "        elif k.startswith('----'): v = bytes(v).decode()\n"
      "        print('%s=%s' % (k, v))\n";
  return Tool(std::string(testsupport::SystemPython()) + " -c " + Quote(script) + " " + Quote(path));
}

// Sets one item of each kind the readers are asked for later: text, number pairs, genre and a
// freeform item. WRITTEN_BY goes through SetCommon because that must also produce the Xtra value
// WM/Writer, which the fixture test reads back.
void SetSampleTags(TMP4Tag& tag) {
  tag.SetText(u"\u00A9nam", u"A title long enough to need more room than the file had");
  tag.SetTrack(4, 10);
  tag.SetDisc(1, 1);
  tag.SetGenre(u"Jazz");
  tag.SetCommon(u"WRITTEN_BY", u"com.apple.iTunes", u"Writer");
}

// Builds ftyp, moov and mdat with one chunk-offset table as the last thing in the moov. count is
// what the table claims and held is what it really has, so count 3 with held 1 makes a table that
// is too short. With one entry the sizes are 24 + 168 + 72 = 264 bytes, and the data of the mdat
// starts at 24 + 168 + 8 = 200.
Bytes ChunkOffsetFile(uint32_t offset, uint32_t count, uint32_t held) {
  Bytes entries;
  for (uint32_t i = 0; i < held; ++i) entries = Cat({entries, BE32(offset)});
  const Bytes stco = Atom("stco", Cat({Zeros(4), BE32(count), entries}));
  const Bytes moov = Atom("moov", Cat({Mvhd(1000, 1000), Atom("trak", Atom("mdia", Atom("minf", Atom("stbl", stco))))}));
  return Cat({Ftyp(), moov, Atom("mdat", Zeros(64))});
}

}  // namespace

// One fixture and the padding flag for its first save. The flag is part of the case because the
// same file is saved both ways.
struct Mp4SaveCase {
  const char* file;
  bool keepPadding;
};

// googletest finds this overload through the type's namespace and uses it in failure messages.
// Without it the struct would be shown as raw bytes.
void PrintTo(const Mp4SaveCase& c, std::ostream* os) { *os << c.file << (c.keepPadding ? " keep" : " fresh"); }

class Mp4SaveFixtures : public testing::TestWithParam<Mp4SaveCase> {};

// Takes the audio hash and duration before saving, then checks the result three ways: with outside
// tools, by loading it into a fresh tag, and by a second save that has to fit the padding of the
// first.
TEST_P(Mp4SaveFixtures, IndependentReadersAgree) {
  const Mp4SaveCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, std::string("mp4/") + c.file);
  const std::string md5 = AudioMd5(path);
  // An empty hash would make the comparisons after the save meaningless, since two failed decodes
  // would compare equal.
  ASSERT_NE(md5, "");
  const double duration = ProbeDuration(path);

  TMP4Tag tag;
  // Both 0 and 1 are accepted, because 1 is the answer for a file without items and some fixtures
  // start that way.
  ASSERT_LE(tag.LoadFromFile(U(path)), 1);
  // Has to be read before the save, as it is the reference for the check that the mdat did not
  // move.
  const int64_t oldMdat = tag.mdatAtomPosition();
  SetSampleTags(tag);
  ASSERT_EQ(tag.SaveToFile(U(path), c.keepPadding), 0);
  EXPECT_EQ(dir.List(), std::vector<std::string>{c.file});  // no temporary file is left

  EXPECT_EQ(AudioMd5(path), md5);
  EXPECT_NEAR(ProbeDuration(path), duration, 0.001);
  // The three atoms stand for the item list, the Windows-style values derived from WRITTEN_BY, and
  // the padding left for later saves.
  const std::string tree = AtomTree(path);
  EXPECT_NE(tree.find("Atom ilst"), std::string::npos) << tree;
  EXPECT_NE(tree.find("Atom Xtra"), std::string::npos) << tree;
  EXPECT_NE(tree.find("Atom free"), std::string::npos) << tree;
  const std::string tags = MutagenTags(path);
  EXPECT_NE(tags.find("\xC2\xA9nam=A title long enough"), std::string::npos) << tags;
  EXPECT_NE(tags.find("trkn=(4, 10)"), std::string::npos) << tags;
  EXPECT_NE(tags.find("disk=(1, 1)"), std::string::npos) << tags;
  EXPECT_NE(tags.find("\xC2\xA9gen=Jazz"), std::string::npos) << tags;
  EXPECT_NE(tags.find("----:com.apple.iTunes:WRITTEN_BY=Writer"), std::string::npos) << tags;

  TMP4Tag back;
  ASSERT_EQ(back.LoadFromFile(U(path)), 0);
  EXPECT_EQ(back.GetGenre(), u"Jazz");
  EXPECT_EQ(back.GetTextXtra(u"WM/Writer"), u"Writer");
  // The sample tags add no cover, so the count after the save has to match what was loaded from
  // the original.
  EXPECT_EQ(back.CoverArtCount(), tag.CoverArtCount());
  // Only a moov in front of the mdat can push the audio data along when it grows. With the moov
  // behind it, the mdat must keep its old position.
  const bool moovFirst = back.AtommoovPosition() < back.mdatAtomPosition();
  if (!moovFirst) {
    EXPECT_EQ(back.mdatAtomPosition(), oldMdat);
  }

  // Saved again with a slightly longer title: the padding takes it, nothing moves.
  const int64_t size = static_cast<int64_t>(ReadFile(path).size());
  back.SetText(u"\u00A9nam", u"A title long enough to need more room than the file had, and 100 bytes more "
                             u"...........................");
  // Padding is kept here whatever the case's own flag says, since this save tests the free atom
  // the first save left. An unchanged file size shows that the longer title was paid for by that
  // atom.
  ASSERT_EQ(back.SaveToFile(U(path), true), 0);
  EXPECT_EQ(static_cast<int64_t>(ReadFile(path).size()), size);
  EXPECT_EQ(AudioMd5(path), md5);
  TMP4Tag again;
  ASSERT_EQ(again.LoadFromFile(U(path)), 0);
  // The mdat position is compared with the one loaded before this save. Had it shifted without
  // corrected chunk offsets, the audio hash above would differ too.
  EXPECT_EQ(again.mdatAtomPosition(), back.mdatAtomPosition());
  EXPECT_EQ(again.GetText(u"\u00A9nam"), back.GetText(u"\u00A9nam"));
}

// The cases cover a moov before and behind the mdat, 32-bit and 64-bit chunk offsets, video, and
// files tagged by other programs.
INSTANTIATE_TEST_SUITE_P(Files, Mp4SaveFixtures,
                         testing::Values(Mp4SaveCase{"aac_moov_end.m4a", true}, Mp4SaveCase{"aac_faststart.m4a", true},
                                         Mp4SaveCase{"aac_faststart.m4a", false}, Mp4SaveCase{"alac.m4a", false},
                                         Mp4SaveCase{"video.mp4", false}, Mp4SaveCase{"co64.m4a", false},
                                         Mp4SaveCase{"mutagen.m4a", true}, Mp4SaveCase{"atomicparsley.m4a", false},
                                         Mp4SaveCase{"xtra.m4a", false}),
                         [](const auto& info) {
                           // The suffix is needed because aac_faststart.m4a is listed twice and
                           // googletest demands unique names within a suite.
                           return testsupport::TestName(info.param.file) + (info.param.keepPadding ? "_KeepPadding" : "_Fresh");
                         });

// The first save writes fresh padding and the second uses it. The title grows from 1 to 101
// characters, each one byte in UTF-8, so a free atom of 4096 bytes has to come out as 4096 - 100 =
// 3996 while the file keeps its size.
TEST(Mp4Save, PaddingShrinksInPlace) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "mp4/aac_faststart.m4a");
  TMP4Tag tag;
  tag.LoadFromFile(U(path));
  tag.SetText(u"\u00A9nam", u"x");
  ASSERT_EQ(tag.SaveToFile(U(path), false), 0);
  const Bytes first = ReadFile(path);
  tag.SetText(u"\u00A9nam", u"x" + std::u16string(100, u'y'));
  ASSERT_EQ(tag.SaveToFile(U(path), true), 0);
  const Bytes second = ReadFile(path);
  ASSERT_EQ(second.size(), first.size());
  EXPECT_NE(AtomTree(path).find("Atom free @ "), std::string::npos);
  EXPECT_NE(AtomTree(path).find("of size: 3996"), std::string::npos) << AtomTree(path);
}

// Covers the edge where nothing is left over. With PaddingToWrite at 0 the first save leaves no
// free atom, so the second one has exactly the room of the old moov and must fill it without
// adding or moving a byte.
TEST(Mp4Save, ExactRoomNeedsNoFreeAtom) {
  TMP4Tag tag;
  TMemoryStream s;
  const Bytes file = ChunkOffsetFile(100, 1, 1);
  s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  tag.PaddingToWrite = 0;
  tag.SetText(u"\u00A9nam", u"Abc");
  ASSERT_EQ(tag.SaveToStream(s, false, false), 0);
  const int64_t size = s.Size();
  // Same items again: the new moov equals the old room exactly.
  ASSERT_EQ(tag.SaveToStream(s, false, true), 0);
  EXPECT_EQ(s.Size(), size);
  TMP4Tag back;
  s.SetPosition(0);
  EXPECT_EQ(back.LoadFromStream(s), 0);
  EXPECT_EQ(back.GetText(u"\u00A9nam"), u"Abc");
}

// Saving to an empty stream creates the file structure instead of failing. The ftyp is a bare
// header of 8 bytes with no brands, which is why the moov is expected at position 8.
TEST(Mp4Save, EmptyStreamGetsFtypAndMoov) {
  TMP4Tag tag;
  tag.SetText(u"\u00A9nam", u"Abc");
  TMemoryStream s;
  ASSERT_EQ(tag.SaveToStream(s, true, true), 0);
  const Bytes b = s.ToBytes();
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), Cat({BE32(8), Text("ftyp")}));
  TMP4Tag back;
  s.SetPosition(0);
  EXPECT_EQ(back.LoadFromStream(s), 0);
  EXPECT_EQ(back.GetText(u"\u00A9nam"), u"Abc");
  EXPECT_EQ(back.AtommoovPosition(), 8);
}

// Content that is not MP4 is answered with code 9. Unlike the empty stream above, it must not be
// given an ftyp or a moov.
TEST(Mp4Save, NotAnMp4IsLeftAlone) {
  TMemoryStream s;
  const Bytes riff = Text("RIFF\x10\0\0\0WAVEfmt xxxxxxxx");
  s.WriteBuffer(riff.data(), static_cast<int64_t>(riff.size()));
  TMP4Tag tag;
  EXPECT_EQ(tag.SaveToStream(s, true, true), 9);
  EXPECT_EQ(s.ToBytes(), riff);
}

// The complete input file and the code its save must return. The bytes serve twice, as the file
// written to disk and as the content expected afterwards.
struct RefusalCase {
  const char* what;
  Bytes file;
  int code;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class Mp4SaveRefusals : public testing::TestWithParam<RefusalCase> {};

// Saves that cannot be done soundly are refused before anything is written.
TEST_P(Mp4SaveRefusals, FileStaysAsItWas) {
  TempDir dir;
  const std::string path = dir.File("a.m4a");
  testsupport::WriteFile(path, GetParam().file);
  TMP4Tag tag;
  // The tag is never loaded from this file, so the save itself has to find the problem while it
  // reads the atoms.
  tag.SetText(u"\u00A9nam", u"Abc");
  EXPECT_EQ(tag.SaveToFile(U(path), false), GetParam().code);
  EXPECT_EQ(ReadFile(path), GetParam().file);
  // A refused save must not leave a temporary file in the folder either.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"a.m4a"});
}

// 0xFFFFFFF0 is 16 below 2^32, so a moov that grows by 16 bytes or more pushes the offset out of
// its 32 bits. The short table claims 3 entries and holds 1. The fragmented file has a moof beside
// its moov. The damaged moov claims 5000 bytes where only 24 follow the ftyp.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4SaveRefusals,
    testing::Values(RefusalCase{"offset past 4 GiB", ChunkOffsetFile(0xFFFFFFF0u, 1, 1), MP4_STCO_ERROR},
                    RefusalCase{"short table", ChunkOffsetFile(200, 3, 1), MP4_STCO_ERROR},
                    RefusalCase{"fragments", Cat({ChunkOffsetFile(200, 1, 1), Atom("moof", Zeros(16)),
                                                  Atom("mdat", Zeros(8))}),
                                MP4_FRAGMENTED},
                    RefusalCase{"damaged atom", Cat({Ftyp(), BE32(5000), Text("moov"), Zeros(16)}), MP4_FILE_ERROR}),
                         [](const auto& info) { return testsupport::TestName(info.param.what); });

// The ftyp takes 24 bytes and the mdat header 8, so the audio data covers bytes 32 to 63 and the
// offset 36 points into it. The moov starts at 64, so its growth cannot move that data, and adding
// the growth to the offset would break playback.
TEST(Mp4Save, OffsetsBeforeTheMoovStay) {
  // moov behind the mdat: offsets point before the room and do not move.
  const Bytes stco = Atom("stco", Cat({Zeros(4), BE32(1), BE32(36)}));
  const Bytes moov = Atom("moov", Cat({Mvhd(1000, 1000), Atom("trak", Atom("mdia", Atom("minf", Atom("stbl", stco))))}));
  const Bytes file = Cat({Ftyp(), Atom("mdat", Zeros(32)), moov});
  TMemoryStream s;
  s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  TMP4Tag tag;
  tag.SetText(u"\u00A9nam", u"Abc");
  ASSERT_EQ(tag.SaveToStream(s, false, false), 0);
  const Bytes b = s.ToBytes();
  // Name, version and flags, count and offset are searched as one run of bytes, so the value 36 is
  // only accepted inside the table and not somewhere else in the file.
  const Bytes needle = Cat({Text("stco"), Zeros(4), BE32(1), BE32(36)});
  EXPECT_NE(std::search(b.begin(), b.end(), needle.begin(), needle.end()), b.end());
}

// Runs the same save with a limit of 0, which any data exceeds, and with the default limit, and
// counts the "create" steps that TSafeFileReplace reports.
TEST(Mp4Save, TemporaryDataGoesToFilesOnlyAboveTheLimit) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "mp4/aac_faststart.m4a");
  const std::string md5 = AudioMd5(path);
  // Both values must have the type int64_t, or the braced list has no common type to loop over.
  for (int64_t limit : {int64_t(0), MP4DefaultMemoryLimit}) {
    int creates = 0;
    std::vector<std::string> seen;
    // The hook is shared by the whole process and refers to local variables of this loop, so it
    // has to be cleared before they go out of scope.
    TSafeFileReplace::FaultHook = [&](const char* step) {
      if (std::string(step) == "create") ++creates;
      seen = dir.List();
    };
    TMP4Tag tag;
    tag.LoadFromFile(U(path));
    // The second round starts from the file the first one saved. Its text grows by 12000 - 5000 =
    // 7000 bytes, more than the 4096 bytes of default padding, so it cannot be written in place.
    tag.SetText(u"\u00A9cmt", std::u16string(limit == 0 ? 5000 : 12000, u'c'));  // forces a rebuild
    EXPECT_EQ(tag.SaveToFile(U(path), true, limit), 0);
    TSafeFileReplace::FaultHook = nullptr;
    // Above the limit the new moov is built in a temporary file before the replacement is made.
    EXPECT_EQ(creates, limit == 0 ? 2 : 1);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"aac_faststart.m4a"});
    EXPECT_EQ(AudioMd5(path), md5);
  }
}

// A moov behind the mdat that grows goes through one copy (a write past the old end killed half-way
// would leave it cut); the free atom that save leaves takes the next save of a slightly longer title
// where the moov stands, even for a file above the memory limit: no temporary file is made beside it
// then (its folder may be one we cannot write), and the mdat stays.
TEST(Mp4Save, MoovBehindTheMdatGrowsThroughACopyThenWhereItStands) {
  // Two saves share one counter that is never reset. It must be 1 after the first save and still 1
  // after the second, which proves that the second made no file.
  TempDir dir;
  const std::string path = CopyFixture(dir, "mp4/aac_moov_end.m4a");
  const std::string md5 = AudioMd5(path);
  const Bytes before = ReadFile(path);
  int creates = 0;
  TSafeFileReplace::FaultHook = [&](const char* step) { creates += std::string(step) == "create"; };
  TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 1);
  tag.SetText(u"\u00A9nam", u"A title");
  // A limit of 0 puts the file above the memory limit in both saves, the case in which a temporary
  // file would otherwise be expected.
  EXPECT_EQ(tag.SaveToFile(U(path), true, 0), 0);
  EXPECT_EQ(creates, 1) << "the growth goes through a copy";
  const int64_t size = int64_t(ReadFile(path).size());
  // The title grows from 7 to 14 characters, and those 7 bytes have to come out of the free atom.
  tag.SetText(u"\u00A9nam", u"A longer title");
  EXPECT_EQ(tag.SaveToFile(U(path), true, 0), 0);
  TSafeFileReplace::FaultHook = nullptr;
  EXPECT_EQ(creates, 1) << "the second save made a copy";
  const Bytes after = ReadFile(path);
  EXPECT_EQ(int64_t(after.size()), size) << "the second save fits the padding";
  // ftyp, free and mdat stand where they stood, byte for byte.
  ASSERT_GT(before.size(), 762u);
  // The last 762 bytes of the original are left out, since the saves change the end of the file.
  // The size check above keeps the iterator from stepping in front of the buffer.
  EXPECT_TRUE(std::equal(before.begin(), before.end() - 762, after.begin()));
  EXPECT_EQ(AudioMd5(path), md5);
  EXPECT_NE(MutagenTags(path).find("\xc2\xa9nam=A longer title"), std::string::npos) << MutagenTags(path);
}

// Provokes a write failure in the middle of a save and checks that the original survives. It runs
// in a child process because the lowered file size limit would otherwise stay in force for the
// remaining tests.
TEST(Mp4Save, DiskFullLeavesTheOriginal) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "mp4/mutagen.m4a");
  const Bytes before = ReadFile(path);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child may write files of half the original's size only.
    std::signal(SIGXFSZ, SIG_IGN);
    // Setting the soft and the hard limit keeps the child from raising it again. As SIGXFSZ is
    // ignored, a write past the limit returns an error instead of killing the process, so the save
    // can report it.
    struct rlimit rl = {static_cast<rlim_t>(before.size() / 2), static_cast<rlim_t>(before.size() / 2)};
    setrlimit(RLIMIT_FSIZE, &rl);
    TMP4Tag tag;
    tag.LoadFromFile(U(path));
    tag.SetText(u"\u00A9cmt", std::u16string(5000, u'c'));
    // _exit runs no destructors, so the child does not remove the TempDir the parent still needs,
    // and it skips googletest's exit work. The result travels as the exit status, which carries
    // only its low 8 bits.
    _exit(tag.SaveToFile(U(path), true));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Fails if the child was ended by a signal, in which case there is no exit status to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), MP4_FILE_ERROR);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"mutagen.m4a"});
}

// Removal takes out the items and the Xtra atom but leaves the audio alone. Loading then gives 1,
// the code for a file without items.
TEST(Mp4Save, RemovalLeavesAnEmptyItemList) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "mp4/xtra.m4a");
  const std::string md5 = AudioMd5(path);
  EXPECT_EQ(RemoveMP4TagFromFile(U(path), false, 1024), 0);
  EXPECT_EQ(AudioMd5(path), md5);
  TMP4Tag tag;
  EXPECT_EQ(tag.LoadFromFile(U(path)), 1);
  EXPECT_TRUE(tag.Xtras.empty());
  EXPECT_EQ(AtomTree(path).find("Atom Xtra"), std::string::npos);
  EXPECT_EQ(RemoveMP4TagFromFile(U(dir.File("missing.m4a")), false, 0), MP4_FILE_ERROR);
  TMemoryStream empty;
  // An empty stream is an error here, although a save to one creates the atoms: there is nothing
  // to remove.
  EXPECT_EQ(RemoveMP4TagFromStream(empty, false, 0), MP4_FILE_ERROR);
}

// The input has udta before trak, meta before name, and ilst before keys. The save must move each
// rewritten atom behind its siblings: udta to the end of the moov, meta to the end of udta and
// ilst to the end of meta. The others keep their order.
TEST(Mp4Save, HandlerAndOtherChildrenSurviveInOrder) {
  TMemoryStream s;
  const Bytes meta = Atom("meta", Cat({Zeros(4), Atom("hdlr", Cat({Zeros(8), Text("mdirappl"), Zeros(9)})),
                                       Atom("ilst", {}), Atom("keys", Zeros(8))}));
  const Bytes udta = Atom("udta", Cat({Atom("chpl", Zeros(4)), meta, Atom("name", Text("x"))}));
  const Bytes file = Cat({Ftyp(), Atom("moov", Cat({Mvhd(1, 1), udta, Atom("trak", {})})), Atom("mdat", Zeros(8))});
  s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  TMP4Tag tag;
  tag.SetText(u"\u00A9nam", u"Abc");
  ASSERT_EQ(tag.SaveToStream(s, true, true), 0);
  // The length is passed explicitly, since the atoms are full of zero bytes that would end a C
  // string.
  const std::string b(reinterpret_cast<const char*>(s.Data()), static_cast<size_t>(s.Size()));
  // A missing name gives npos, which is larger than any position, so it fails the comparison in
  // which it stands on the left.
  const auto at = [&](const char* name) { return b.find(name); };
  EXPECT_LT(at("trak"), at("udta"));
  EXPECT_LT(at("udta"), at("chpl"));
  EXPECT_LT(at("chpl"), at("name"));
  EXPECT_LT(at("name"), at("meta"));
  EXPECT_LT(at("meta"), at("hdlr"));
  EXPECT_LT(at("hdlr"), at("keys"));
  EXPECT_LT(at("keys"), at("ilst"));
  EXPECT_EQ(b.find("hdlr", at("hdlr") + 1), std::string::npos);  // no second handler
}

TEST(Mp4Save, WhatWasNotLoadedIsKept) {
  TempDir dir;
  // Covers skipped at load are written back whole.
  const std::string covers = CopyFixture(dir, "mp4/mutagen.m4a");
  TMP4Tag tag;
  // Has to be set before loading. The tag then does not hold the covers, and the save must take
  // them from the file rather than drop them.
  tag.ParseCoverArts = false;
  ASSERT_EQ(tag.LoadFromFile(U(covers)), 0);
  tag.SetText(u"\u00A9nam", u"Changed");
  ASSERT_EQ(tag.SaveToFile(U(covers), false), 0);
  TMP4Tag back;
  ASSERT_EQ(back.LoadFromFile(U(covers)), 0);
  ASSERT_EQ(back.CoverArtCount(), 1);
  // Compares the cover byte for byte with the source image, so a cut or re-encoded picture is
  // noticed.
  EXPECT_EQ(back.FindAtom(u"covr")->Datas[0]->GetAsBytes(), ReadFile(Fixture("mp4/cover.png")));
  EXPECT_EQ(back.GetText(u"\u00A9nam"), u"Changed");
  // An Xtra atom not read at load stays as it was.
  const std::string xtra = CopyFixture(dir, "mp4/xtra.m4a");
  TMP4Tag noXtra;
  // The same promise for the Xtra atom: its four values must still be there although this tag
  // never read them.
  noXtra.ParseXtra = false;
  noXtra.LoadFromFile(U(xtra));
  noXtra.SetText(u"\u00A9nam", u"Changed");
  ASSERT_EQ(noXtra.SaveToFile(U(xtra), false), 0);
  TMP4Tag withXtra;
  ASSERT_EQ(withXtra.LoadFromFile(U(xtra)), 0);
  EXPECT_EQ(withXtra.Xtras.size(), 4u);
  EXPECT_EQ(withXtra.GetTextXtra(u"WM/Writer"), u"Writer Name");
}

// Calls the table update directly with a shift of 0x20. 100 + 32 = 132 (0x84) fits, while
// 0xFFFFFFF0 + 0x20 exceeds 32 bits, so the update returns false and the entry keeps its value.
TEST(Mp4Save, ChunkOffsetUpdatesRefuseToWrap) {
  for (uint32_t offset : {100u, 0xFFFFFFF0u}) {
    TMemoryStream s;
    const Bytes file = ChunkOffsetFile(offset, 1, 1);
    s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    s.SetPosition(0);
    EXPECT_EQ(MP4UpdatestcoAtom(s, 0x20), offset == 100u);
    const Bytes b = s.ToBytes();
    const Bytes expected = BE32(offset == 100u ? 0x84 : offset);
    // Counted from the end of the file: 64 bytes of mdat data, its 8-byte header, then the 4-byte
    // entry. That puts the entry at 264 - 76 = 188.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), b.end() - 64 - 8 - 4)) << offset;
  }
}

TEST(Mp4Save, BytesBehindTheMoovThatAreNoAtomAreKept) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "mp4/aac_moov_end.m4a");
  const std::string md5 = AudioMd5(path);
  Bytes file = ReadFile(path);
  // Read as an atom header, the first four bytes "TAG " would be a size of 0x54414720, over a
  // billion bytes, so no atom can start here.
  const Bytes trailer = Text("TAG and some bytes that are no atom");
  file.insert(file.end(), trailer.begin(), trailer.end());
  testsupport::WriteFile(path, file);
  TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 1);
  tag.SetText(u"\u00A9nam", u"Abc");
  ASSERT_EQ(tag.SaveToFile(U(path), true), 0);
  const Bytes saved = ReadFile(path);
  // Comparing from the back shows that the trailer is still the very end of the file, even though
  // the moov in front of it has grown.
  EXPECT_TRUE(std::equal(trailer.rbegin(), trailer.rend(), saved.rbegin()));
  EXPECT_EQ(AudioMd5(path), md5);
  TMP4Tag back;
  ASSERT_EQ(back.LoadFromFile(U(path)), 0);
  EXPECT_EQ(back.GetText(u"\u00A9nam"), u"Abc");
}

// The name of the flag is the expectation: true means the file size stays, false means a rebuild
// with new padding.
struct RoomCase {
  size_t shorter;  // bytes the second save needs less than the room
  bool inPlace;
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.shorter; }

class Mp4SaveRoom : public testing::TestWithParam<RoomCase> {};

// A free atom needs room for its header and is only made in place from 10 bytes on; with less left
// the file is rebuilt with fresh padding.
TEST_P(Mp4SaveRoom, InPlaceOnlyWithTenBytesLeftOrNone) {
  TMemoryStream s;
  const Bytes file = ChunkOffsetFile(200, 1, 1);
  s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  TMP4Tag tag;
  // Without padding the first save leaves room for exactly the 16-character title, so the number
  // of spare bytes in the second save is known.
  tag.PaddingToWrite = 0;
  tag.SetText(u"\u00A9nam", u"0123456789abcdef");
  ASSERT_EQ(tag.SaveToStream(s, false, false), 0);
  const int64_t before = s.Size();
  // Makes a rebuild visible in the size. With 9 bytes spare the file ends up 100 - 9 = 91 bytes
  // larger, while with 10 spare a free atom of 10 bytes fills the gap and the size stays.
  tag.PaddingToWrite = 100;
  // shorter may be 15 at most here, which leaves a title of one character. At 16 the title would
  // be empty, and above that the subtraction would wrap.
  tag.SetText(u"\u00A9nam", std::u16string(16 - GetParam().shorter, u'x'));
  ASSERT_EQ(tag.SaveToStream(s, false, true), 0);
  EXPECT_EQ(s.Size(), GetParam().inPlace ? before : before - int64_t(GetParam().shorter) + 100);
  TMP4Tag back;
  s.SetPosition(0);
  ASSERT_EQ(back.LoadFromStream(s), 0);
  EXPECT_EQ(back.GetText(u"\u00A9nam"), std::u16string(16 - GetParam().shorter, u'x'));
}

// The values sit on both sides of each border: 0 fits exactly, 1 and 9 are the ends of the range
// that forces a rebuild, and 10 is the first that can become a free atom.
INSTANTIATE_TEST_SUITE_P(Left, Mp4SaveRoom,
                         testing::Values(RoomCase{0, true}, RoomCase{1, false}, RoomCase{9, false},
                                         RoomCase{10, true}, RoomCase{15, true}),
                         [](const auto& info) { return std::to_string(info.param.shorter) + "BytesShorter"; });
