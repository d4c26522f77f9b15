// Writing ID3v2 tags: what peers read back, in place versus rebuild, the audio after the tag, the
// safety of the user's file, streams and removal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Id3v2TestHelpers.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tags/id3/Id3v2Tags.hpp"
#include "tags/id3/StreamHelpers.hpp"

using namespace tags::id3;
using namespace id3v2test;
using namespace testsupport;

namespace {

// mutagen's view of a file: its version line and one line per frame.
std::string Mutagen(const std::string& path) {
  // For each TIPL frame the script also prints a PEOPLE line built from its pairs, such as
  // PEOPLE=producer=Ann/mix=Bo, so the credits can be searched for as one string.
  std::string out;
  const int rc = Run(std::string(SystemPython()) +
                         " -c 'import sys; from mutagen.id3 import ID3; t = ID3(sys.argv[1]); "
                         "print(\".\".join(map(str, t.version))); print(t.pprint()); "
                         "[print(\"PEOPLE=\" + \"/\".join(\"=\".join(p) for p in f.people)) for f in t.getall(\"TIPL\")]' " +
                         Quote(path),
                     &out, true);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

// The decoded audio's MD5 through ffmpeg.
std::string DecodedMD5(const std::string& path) {
  // Mapping 0:a keeps an embedded cover, which ffmpeg presents as a video stream, out of the hash,
  // so a changed tag cannot alter the result as long as the audio decodes the same.
  std::string out;
  EXPECT_EQ(Run("ffmpeg -v error -i " + Quote(path) + " -map 0:a -f md5 -", &out), 0);
  return out;
}

// The ten bytes are the ID3v2 header, so a shorter rest counts as having no tag and gives 0. The
// result covers the header as well: the tests add the audio's length to it to get the whole file's
// length.
uint32_t TagSizeAt(const Bytes& file, size_t at = 0) {
  return file.size() >= at + 10 ? GetID3v2Size(file.data() + at) : 0;
}

// Frames are decompressed after loading so that the tests see plain frame content. The returned
// code is that of the load alone, and callers have to check it.
int Load(TID3v2Tag& tag, const std::string& path) {
  const int r = tag.LoadFromFile(U(path));
  tag.DeCompressAllFrames();
  return r;
}

// One row per fixture. mutagenLines holds several expectations separated by '|', each searched for
// as a substring of the listing, so their order does not matter.
struct EditCase {
  const char* file;
  const char* mutagenLines;  // lines that must appear in mutagen's listing after our edit
};

class Id3v2Edit : public testing::TestWithParam<EditCase> {};

// Load, change, save: every peer reads what we meant, and the audio is untouched.
TEST_P(Id3v2Edit, PeersReadTheEditedTagAndTheAudioStays) {
  const EditCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, std::string("id3v2/") + c.file);
  const Bytes before = ReadFile(path);
  TID3v2Tag original;
  ASSERT_EQ(Load(original, path), 0);
  // Everything behind the tag, including a footer if there is one, counts as audio. It is taken
  // before the first save and is the reference for both passes.
  const Bytes audio(before.begin() + original.SizeWithFooter(), before.end());
  const std::string decoded = DecodedMD5(path);
  // Both passes work on the same file, so the buffered save starts from what the unbuffered one
  // wrote. That also checks that a tag we wrote can be loaded and edited again.
  for (bool buffered : {false, true}) {
    TID3v2Tag tag;
    ASSERT_EQ(Load(tag, path), 0);
    ASSERT_TRUE(tag.SetUnicodeText(u"TIT2", u"Edited \u00e9\u4e2d"));
    rtl::TStringList artists;
    artists.Add(u"One");
    artists.Add(u"Two");
    ASSERT_TRUE(tag.SetUnicodeTextMultiple(u"TPE1", artists));
    ASSERT_EQ(tag.SaveToFile(U(path), buffered), 0);
    const Bytes after = ReadFile(path);
    EXPECT_TRUE(EndsWith(after, audio)) << "audio changed";
    // The suffix check alone would still pass with stray bytes between tag and audio. This
    // equation excludes them: the tag's stated size must reach exactly to the first audio byte.
    EXPECT_EQ(after.size(), TagSizeAt(after) + audio.size());
  }
  const std::string listing = Mutagen(path);
  EXPECT_NE(listing.find("TIT2=Edited \xC3\xA9\xE4\xB8\xAD"), std::string::npos) << listing;
  EXPECT_NE(listing.find("TPE1=One / Two"), std::string::npos) << listing;
  for (std::string line : {std::string(c.mutagenLines)}) {
    size_t start = 0;
    // Cuts the row's string at each '|'. For "2.3.0|TALB=Ffmpeg Album|TRCK=3" start goes 0, 6, 24;
    // the last part has no '|' behind it, so start is set to the string's length and the loop
    // ends.
    while (start < line.size()) {
      const size_t end = line.find('|', start);
      const std::string want = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
      EXPECT_NE(listing.find(want), std::string::npos) << want << "\n" << listing;
      start = end == std::string::npos ? line.size() : end + 1;
    }
  }
  EXPECT_EQ(DecodedMD5(path), decoded);
  // We read back what we wrote.
  TID3v2Tag again;
  // The peers have accepted the file by now; this confirms that our own reader still sees two
  // separate artists and not one joined text.
  ASSERT_EQ(Load(again, path), 0);
  rtl::TStringList back;
  again.GetUnicodeTextMultiple(u"TPE1", back);
  EXPECT_EQ(back.Count(), 2);
}

// The version 2.2 fixtures expect 2.3.0 because such a tag is saved as version 2.3, while 2.3 and
// 2.4 tags keep their version. The other strings name content the edit did not touch, so they show
// that the remaining frames survive the save.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Id3v2Edit,
    testing::Values(EditCase{"ffmpeg_v23.mp3", "2.3.0|TALB=Ffmpeg Album|TRCK=3"},
                    EditCase{"ffmpeg_v24_apic.mp3", "2.4.0|APIC=cover front, Album cover (image/png, 276 bytes)"},
                    EditCase{"ffmpeg_v23_apic.mp3", "2.3.0|APIC=cover front,  (image/png, 276 bytes)"},
                    EditCase{"eyed3_v24.mp3", "COMM==eng=A comment|TXXX=MOOD=calm|TCON=Rock"},
                    EditCase{"eyed3_v23.mp3", "COMM=desc=deu=Kommentar|TXXX=MOOD=calm"},
                    EditCase{"mutagen_v24.mp3", "PEOPLE=producer=Ann/mix=Bo|TXXX=CATALOG=AB-12|COMM=note=eng=Comment text"},
                    EditCase{"v22_pic.mp3", "2.3.0|APIC=cover front, front (image/jpeg, 15 bytes)|COMM==eng=Old comment"},
                    EditCase{"v22_unsync.mp3", "2.3.0|APIC=cover front, front (image/jpeg, 15 bytes)"},
                    EditCase{"v23_exthdr_crc.mp3", "2.3.0"},
                    EditCase{"v24_exthdr.mp3", "2.4.0"},
                    EditCase{"v24_frame_unsync.mp3", "APIC=cover front,  (image/jpeg, 15 bytes)"},
                    EditCase{"v23_tag_unsync.mp3", "APIC=cover front,  (image/jpeg, 15 bytes)"},
                    EditCase{"v23_compressed.mp3", "2.3.0|TIT2=Edited"},
                    EditCase{"v24_footer.mp3", "2.4.0"}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in parameter names, so
      // "v22_pic.mp3" becomes "v22_pic_mp3".
      std::string n = info.param.file;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A tag of exactly `size` bytes in the file (frames then padding), followed by the audio.
Bytes FileWithTag(uint32_t size) {
  // The padding is whatever is left of `size` after the 10-byte header and the frame. The
  // subtraction is unsigned, so a `size` below 10 plus the frame's length would wrap to a huge
  // padding.
  const Bytes frame = Frame23("TIT2", Latin1Text("Old"));
  return Cat({Tag(3, 0, frame, size - 10 - uint32_t(frame.size())), PlainAudio()});
}

// inPlace says which outcome is expected: the old tag's room is reused, or the content is rebuilt
// with a new tag size.
struct PlacementCase {
  const char* name;
  uint32_t oldTag;     // 0: no tag
  uint32_t textSize;   // bytes of title text; the new tag is 10 + 10 + 1 + textSize
  uint32_t padding;    // PaddingToWrite
  bool inPlace;
};

class Id3v2Placement : public testing::TestWithParam<PlacementCase> {};

// Checks the placement decision through the resulting sizes. In place, the tag keeps its old total
// size and the difference becomes padding; in a rebuild, the total is the new tag plus
// PaddingToWrite.
TEST_P(Id3v2Placement, InPlaceWhenItFitsElseRebuilt) {
  const PlacementCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("song.mp3");
  WriteFile(path, c.oldTag ? FileWithTag(c.oldTag) : PlainAudio());
  // The user's own files with the habitual temporary names are never touched.
  WriteFile(dir.File("song.mp3.tmp"), std::string("mine"));
  // A save that used a fixed temporary name beside the song would overwrite or delete one of these
  // two files, which the checks after the loop would show.
  WriteFile(dir.File("song.tmp"), std::string("mine too"));
  TID3v2Tag tag;
  tag.PaddingToWrite = c.padding;
  tag.SetText(u"TIT2", U(std::string(c.textSize, 'n')));
  // The argument is the padding to count, so 0 gives the bare tag: 10 for the tag header, 10 for
  // the frame header, the encoding byte, the text and one further byte. A text of 278 gives 300.
  const int newSize = tag.CalculateTagSize(0);
  EXPECT_EQ(newSize, int(10 + 10 + 1 + c.textSize + 1));
  for (bool toStream : {false, true}) {
    // Each pass needs the old tag again, since the file pass has already replaced it by the time
    // the stream pass reads the path.
    WriteFile(path, c.oldTag ? FileWithTag(c.oldTag) : PlainAudio());
    Bytes after;
    if (toStream) {
      rtl::TMemoryStream s;
      const Bytes b = ReadFile(path);
      s.WriteBuffer(b.data(), int64_t(b.size()));
      // An odd starting position shows that the save works on the whole stream wherever the caller
      // left it, and that it rewinds to 0 afterwards.
      s.SetPosition(7);
      ASSERT_EQ(tag.SaveToStream(s), 0);
      EXPECT_EQ(s.Position(), 0);
      after = StreamBytes(s);
    } else {
      ASSERT_EQ(tag.SaveToFile(U(path)), 0);
      after = ReadFile(path);
    }
    const uint32_t written = TagSizeAt(after);
    // PaddingSize reports the padding really written, which differs from PaddingToWrite when the
    // old room is reused. With an old tag of 2000 and a new one of 1500 it is 500, although 4096
    // was asked for.
    if (c.inPlace) {
      EXPECT_EQ(written, c.oldTag);
      EXPECT_EQ(tag.PaddingSize, c.oldTag - uint32_t(newSize));
    } else {
      EXPECT_EQ(written, uint32_t(newSize) + c.padding);
      EXPECT_EQ(tag.PaddingSize, c.padding);
    }
    EXPECT_EQ(after.size(), written + PlainAudio().size());
    EXPECT_TRUE(EndsWith(after, PlainAudio()));
  }
  EXPECT_EQ(ReadFile(dir.File("song.mp3.tmp")), BytesOf("mine"));
  EXPECT_EQ(ReadFile(dir.File("song.tmp")), BytesOf("mine too"));
  // The exact listing also shows that no temporary file is left behind after the saves.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"song.mp3", "song.mp3.tmp", "song.tmp"}));
}

// The new tag needs textSize + 22 bytes. "grows" needs 422 in a room of 300, so it is rebuilt to
// 522. With 10 bytes of text the tag needs 32: a room of 6000 is kept with 5968 bytes of padding,
// but a room of 20000 would leave 19968, so that file is rebuilt to 4128.
INSTANTIATE_TEST_SUITE_P(Cases, Id3v2Placement,
                         testing::Values(PlacementCase{"shrinks_within_padding", 2000, 1478, 4096, true},
                                         PlacementCase{"same_size", 300, 278, 0, true},
                                         PlacementCase{"grows", 300, 400, 100, false},
                                         PlacementCase{"keeps_padding_up_to_10k", 6000, 10, 4096, true},
                                         PlacementCase{"shrinks_too_much", 20000, 10, 4096, false},
                                         PlacementCase{"no_tag", 0, 10, 256, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Containers whose readers look for their own header at the file's start (mutagen for all of them,
// TagLib for MP4 and ASF, WavPack's length, and an MP4's chunk offsets) get no ID3v2 tag put in
// front: the save answers 9 (not a supported format) and the file stays byte for byte. FLAC and
// Musepack files that already carry one keep being written, and an MP4 file's tag only in its room.
struct FrontCase {
  const char* name;
  const char* fixture;
  uint32_t existingTag;  // bytes of an ID3v2 tag put in front of the fixture first; 0: none
  bool saves;
  bool inItsRoom = false;  // the new tag takes the old one's room
};

class Id3v2InFront : public testing::TestWithParam<FrontCase> {};

// Runs each container through a file save and a stream save and expects the same answer. The
// stream carries no file name, so there the decision has to come from the content.
TEST_P(Id3v2InFront, OnlyOfContainersThatTakeOne) {
  const FrontCase& c = GetParam();
  TempDir dir;
  const std::string fixture = std::string(c.fixture);
  const std::string path = dir.File("file" + fixture.substr(fixture.rfind('.')));
  const Bytes body = ReadFile(Fixture(fixture));
  const Bytes frame = Frame23("TIT2", Latin1Text("Old"));
  // Builds a tag of exactly existingTag bytes in front of the untouched fixture. As in
  // FileWithTag, the value must cover the header and the frame or the unsigned padding wraps.
  const Bytes start = c.existingTag ? Cat({Tag(3, 0, frame, c.existingTag - 10 - uint32_t(frame.size())), body}) : body;
  TID3v2Tag tag;
  // Without padding the new tag is exactly 42 bytes: 20 characters and the 22 bytes around them.
  // The rooms in the table are chosen around that number.
  tag.PaddingToWrite = 0;
  tag.SetText(u"TIT2", u"A title put in front");
  WriteFile(path, start);
  // (An MP4 file with a tag put in front beforehand no longer decodes: its chunk offsets are off.)
  const std::string decoded = c.saves ? AudioMd5(path) : std::string();
  for (bool toStream : {false, true}) {
    WriteFile(path, start);
    Bytes after;
    // Starts at a value that is neither success nor the expected refusal, so a result that was not
    // assigned cannot pass.
    int result = -1;
    if (toStream) {
      rtl::TMemoryStream s;
      s.WriteBuffer(start.data(), int64_t(start.size()));
      result = tag.SaveToStream(s);
      after = StreamBytes(s);
    } else {
      result = tag.SaveToFile(U(path));
      after = ReadFile(path);
    }
    // A refusal has to leave every byte alone, including a tag that was already in front. The
    // remaining checks are about a written tag, hence the continue.
    if (!c.saves) {
      EXPECT_EQ(result, ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT) << (toStream ? "stream" : "file");
      EXPECT_TRUE(after == start) << "a refused save changed the content";
      continue;
    }
    ASSERT_EQ(result, 0) << (toStream ? "stream" : "file");
    EXPECT_TRUE(EndsWith(after, body)) << "the container's bytes moved or changed";
    // Set for rows whose old tag is large enough. An unchanged total size, together with the
    // unchanged ending, means the container's bytes kept their offsets.
    if (c.inItsRoom) {
      EXPECT_EQ(after.size(), start.size()) << "the tag's room changed";
    }
    if (!toStream) {
      EXPECT_NE(Mutagen(path).find("TIT2=A title put in front"), std::string::npos);
      EXPECT_EQ(AudioMd5(path), decoded);
    }
  }
}

// A room of 24 cannot hold the 42-byte tag, while 60 and 200 can. The Ogg file with 24 is rebuilt
// and its content moves back, but the MP4 file with 24 is refused, because its chunk offsets count
// from the file's start and would then point to the wrong bytes.
INSTANTIATE_TEST_SUITE_P(
    Containers, Id3v2InFront,
    testing::Values(FrontCase{"OggVorbis", "guard/two.ogg", 0, false}, FrontCase{"Opus", "model/plain.opus", 0, false},
                    FrontCase{"OggFlac", "model/plain_oggflac.oga", 0, false},
                    FrontCase{"Mp4", "guard/two.m4a", 0, false}, FrontCase{"Asf", "wma/ffmpeg-wmav2.wma", 0, false},
                    FrontCase{"WavPack", "wavpack/fast.wv", 0, false},
                    FrontCase{"MusepackSV7", "musepack/sv7.mpc", 0, false},
                    FrontCase{"MusepackSV8", "model/plain.mpc", 0, false},
                    FrontCase{"MonkeysAudio", "model/head.ape", 0, false},
                    FrontCase{"OptimFROG", "model/head.ofr", 0, false},
                    // An MP4 file whose tag in front cannot take the new one in its room.
                    FrontCase{"Mp4WithATagTooSmall", "guard/two.m4a", 24, false},
                    FrontCase{"Flac", "guard/two.flac", 0, true},
                    FrontCase{"MusepackWithATag", "musepack/sv7.mpc", 200, true, true},
                    FrontCase{"OggWithATag", "guard/two.ogg", 200, true, true},
                    FrontCase{"OggWithATagRebuilt", "guard/two.ogg", 24, true},
                    FrontCase{"Mp4WithATagInItsRoom", "guard/two.m4a", 60, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the refusals decided by the tag itself: 2 for a tag without frames, 3 when its one frame
// has no content, 8 for a major version that cannot be written. All three must come before the
// file is changed. Code 4 is for a path that cannot be opened or created.
TEST(Id3v2Write, ResultCodesLeaveTheFileAlone) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "id3v2/ffmpeg_v23.mp3");
  const Bytes original = ReadFile(path);
  TID3v2Tag empty;
  EXPECT_EQ(empty.SaveToFile(U(path)), 2);
  TID3v2Tag emptyFrames;
  emptyFrames.AddFrame(u"TIT2");
  EXPECT_EQ(emptyFrames.SaveToFile(U(path)), 3);
  TID3v2Tag version;
  version.SetText(u"TIT2", u"x");
  version.MajorVersion = 5;
  EXPECT_EQ(version.SaveToFile(U(path)), 8);
  EXPECT_EQ(ReadFile(path), original);
  TID3v2Tag fine;
  fine.SetText(u"TIT2", u"x");
  EXPECT_EQ(fine.SaveToFile(U(dir.File("no/such/folder.mp3"))), 4);
}

// When the header states more bytes than there are, the start of the audio is unknown, so
// replacing or cutting the tag could destroy audio. File save, stream save and removal all answer
// 7 and change nothing.
TEST(Id3v2Write, ATagClaimingMoreThanTheFileIsAnErrorNotARebuild) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "id3v2/damaged_tag_size.mp3");
  const Bytes original = ReadFile(path);
  TID3v2Tag tag;
  tag.SetText(u"TIT2", u"x");
  EXPECT_EQ(tag.SaveToFile(U(path)), 7);
  EXPECT_EQ(ReadFile(path), original);
  rtl::TMemoryStream s;
  s.WriteBuffer(original.data(), int64_t(original.size()));
  EXPECT_EQ(tag.SaveToStream(s), 7);
  EXPECT_EQ(StreamBytes(s), original);
  EXPECT_EQ(RemoveID3v2TagFromFile(U(path)), 7);
  EXPECT_EQ(ReadFile(path), original);
}

TEST(Id3v2Write, TheFooterCountsInTheRoom) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "id3v2/v24_footer.mp3");
  const Bytes original = ReadFile(path);
  // Measured from the file itself, independent of the loader: all bytes that are not audio, which
  // here means header, frames and footer.
  const size_t room = original.size() - PlainAudio().size();
  TID3v2Tag tag;
  ASSERT_EQ(Load(tag, path), 0);
  EXPECT_TRUE(tag.FooterPresent);
  EXPECT_EQ(tag.SizeWithFooter(), room);
  tag.SetText(u"TIT2", u"Short");
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  const Bytes after = ReadFile(path);
  // In place: the footer's 10 bytes became padding, nothing is left between the tag and the audio.
  EXPECT_EQ(after.size(), original.size());
  // The rewritten header must state the full room. If it left out the footer's 10 bytes, a reader
  // would look for audio 10 bytes too early.
  EXPECT_EQ(TagSizeAt(after), room);
  EXPECT_TRUE(EndsWith(after, PlainAudio()));
  // Removal cuts the footer too.
  const std::string path2 = CopyFixture(dir, "id3v2/v24_footer.mp3", "b.mp3");
  EXPECT_EQ(RemoveID3v2TagFromFile(U(path2)), 0);
  EXPECT_EQ(ReadFile(path2), PlainAudio());
}

// Makes the replacement fail at each of its steps in turn and expects the song intact and alone in
// its folder every time, for saving as well as for removing.
TEST(Id3v2Write, AFailedRebuildLeavesTheOriginal) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "id3v2/ffmpeg_v23.mp3", "song.mp3");
  const Bytes original = ReadFile(path);
  TID3v2Tag tag;
  ASSERT_EQ(Load(tag, path), 0);
  tag.SetText(u"TIT2", U(std::string(5000, 'g')));  // must grow
  for (const char* step : {"create", "sync", "rename"}) {
    // FaultHook is static and so shared by all replacements in the process. The lambda refers to
    // the loop's `step`, so it must not stay installed beyond this round.
    rtl::TSafeFileReplace::FaultHook = [&](const char* s) {
      if (std::string(s) == step) throw rtl::EInOutError("injected");
    };
    EXPECT_EQ(tag.SaveToFile(U(path)), 6) << step;
    // The two operations report a failed "create" differently: removal answers 4, as for a file it
    // cannot open, while the save answers 6. Later failures give 6 for both.
    EXPECT_EQ(RemoveID3v2TagFromFile(U(path)), std::string(step) == "create" ? 4 : 6) << step;
    // Cleared before the checks below. The calls above use EXPECT and not ASSERT, so a failed
    // expectation cannot leave the test with the hook still installed.
    rtl::TSafeFileReplace::FaultHook = nullptr;
    EXPECT_EQ(ReadFile(path), original) << step;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"song.mp3"}) << step;
  }
}

TEST(Id3v2Write, AFileHeldByAnotherOpenerIsNotChanged) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "id3v2/ffmpeg_v23.mp3");
  const Bytes original = ReadFile(path);
  // Held open until the test ends, denying write access to others. The save must notice this when
  // it opens the file and answer 4 before changing anything.
  rtl::TFileStream reader(U(path), rtl::fmOpenRead | rtl::fmShareDenyWrite);
  TID3v2Tag tag;
  tag.SetText(u"TIT2", u"x");
  EXPECT_EQ(tag.SaveToFile(U(path)), 4);
  EXPECT_EQ(ReadFile(path), original);
}

// Ties three numbers together: the size stated in the header, the bytes really written and the
// result of CalculateTagSize for the same padding. The fixtures are those where stored and plain
// frame sizes can differ.
TEST(Id3v2Write, HeaderSizeEqualsTheBytesWritten) {
  for (const char* file : {"v23_encrypted_grouped.mp3", "v23_compressed.mp3", "v24_compressed.mp3",
                           "v22_pic.mp3", "v24_frame_unsync.mp3"}) {
    for (bool keepUnsync : {false, true}) {
      TID3v2Tag tag;
      tag.AutoRemoveUnsynchronisation = !keepUnsync;
      ASSERT_EQ(tag.LoadFromFile(U(Fixture(std::string("id3v2/") + file))), 0);
      rtl::TMemoryStream out;
      // The 7 is the number of padding bytes, passed again to CalculateTagSize below so that both
      // count the same tag.
      ASSERT_EQ(tag.SaveTagToStream(out, 7), 0) << file;
      const Bytes b = StreamBytes(out);
      EXPECT_EQ(TagSizeAt(b), b.size()) << file;
      EXPECT_EQ(int64_t(b.size()), tag.CalculateTagSize(7)) << file;
      // The frames read back as they were loaded.
      TID3v2Tag back;
      ASSERT_EQ(LoadBytes(back, b), 0);
      // One frame of the version 2.2 fixture is left out when the tag is written, so one fewer
      // comes back. The loop below compares by index, which works because the frames that are kept
      // stay in the same positions.
      ASSERT_EQ(back.FrameCount(), tag.FrameCount() - (std::string(file) == "v22_pic.mp3" ? 1 : 0)) << file;
      // Frame content is compared only when unsynchronisation was removed on loading. With it
      // kept, the test settles for the sizes and the frame count.
      if (!keepUnsync) {
        for (int i = 0; i < back.FrameCount(); ++i) EXPECT_EQ(FrameData(back, i), FrameData(tag, i)) << file;
      }
    }
  }
}

TEST(Id3v2Write, Version24FrameFlagsAreWrittenBack) {
  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("id3v2/v24_exthdr.mp3"))), 0);
  rtl::TMemoryStream out;
  ASSERT_EQ(tag.SaveTagToStream(out, 0), 0);
  const Bytes b = StreamBytes(out);
  // No extended header is written: the first frame follows the header with its flags 40 00.
  EXPECT_EQ(b[5], 0);
  EXPECT_EQ(Bytes(b.begin() + 10, b.begin() + 14), Str("TIT2"));
  // The first frame header starts at offset 10: four bytes of ID, four of size, then the two flag
  // bytes at 18 and 19.
  EXPECT_EQ(Bytes(b.begin() + 18, b.begin() + 20), (Bytes{0x40, 0x00}));
}

// The content cannot be interpreted, so it has to pass through as loaded. The test compares the
// complete output with a tag built by hand.
TEST(Id3v2Write, EncryptedAndGroupedFramesKeepTheirBytes) {
  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("id3v2/v23_encrypted_grouped.mp3"))), 0);
  const TID3v2Frame& f = *tag.Frames[1];
  EXPECT_TRUE(f.Encrypted);
  EXPECT_TRUE(f.GroupingIdentity);
  EXPECT_EQ(f.EncryptionMethod, 0x80);
  EXPECT_EQ(f.GroupIdentifier, 0x05);
  rtl::TMemoryStream out;
  ASSERT_EQ(tag.SaveTagToStream(out, 0), 0);
  // Flags 0x0060 are encryption (0x40) and grouping (0x20). Their two extra bytes stand before the
  // content in that order: method 0x80, then group 0x05.
  const Bytes expected = Cat({Frame23("TIT2", Latin1Text("Plain")), Frame23("PRIV", Cat({Bytes{0x80, 0x05}, Str("secret-bytes")}), 0x0060)});
  EXPECT_EQ(StreamBytes(out), Tag(3, 0, expected));
}

TEST(Id3v2Write, Version23CompressedFramesCarryAPlainDecompressedSize) {
  TID3v2Tag tag;
  tag.SetText(u"TIT2", U(std::string(300, 'c')));
  ASSERT_TRUE(tag.Frames[0]->Compress());
  tag.Frames[0]->Unsynchronised = false;
  rtl::TMemoryStream out;
  ASSERT_EQ(tag.SaveTagToStream(out, 0), 0);
  const Bytes b = StreamBytes(out);
  // Frame header at 10, then the 4-byte size 302 as a plain big-endian number.
  EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 24), (Bytes{0, 0, 0x01, 0x2E}));
  TempDir dir;
  const std::string path = dir.File("c.mp3");
  WriteFile(path, Cat({b, PlainAudio()}));
  EXPECT_NE(Mutagen(path).find("TIT2=" + std::string(300, 'c')), std::string::npos);
  // A data-length indicator without compression is no version 2.3 field: it is not written.
  tag.Frames[0]->DeCompress();
  tag.Frames[0]->DataLengthIndicator = true;
  // FullFrameSize leaves out the 10-byte frame header. An indicator counted by mistake would make
  // this 306.
  EXPECT_EQ(tag.FullFrameSize(0), 302u);
}

TEST(Id3v2Write, WholeTagUnsynchronisationFollowsTheStandard) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "id3v2/v23_tag_unsync.mp3", "u.mp3");
  TID3v2Tag tag;
  // Keeps the loader from clearing the tag's unsynchronised state, which is what makes the save
  // apply the scheme again.
  tag.AutoRemoveUnsynchronisation = false;
  ASSERT_EQ(Load(tag, path), 0);
  EXPECT_TRUE(tag.Unsynchronised);
  tag.SetText(u"TIT2", u"Still unsynchronised");
  ASSERT_EQ(tag.SaveToFile(U(path)), 0);
  const Bytes b = ReadFile(path);
  EXPECT_EQ(b[5] & 0x80, 0x80);
  // No false frame sync inside the tag.
  const uint32_t size = TagSizeAt(b);
  // The scan starts behind the 10-byte header and stops one short of the end, because each step
  // also looks at the following byte.
  for (uint32_t i = 10; i + 1 < size; ++i) EXPECT_FALSE(b[i] == 0xFF && b[i + 1] >= 0xE0) << i;
  EXPECT_NE(Mutagen(path).find("APIC=cover front,  (image/jpeg, 15 bytes)"), std::string::npos);
  std::string out;
  ASSERT_EQ(testsupport::Run(std::string(SystemPython()) +
                    " -c 'import sys; from mutagen.id3 import ID3; print(ID3(sys.argv[1]).getall(\"APIC\")[0].data.hex())' " +
                    Quote(path),
                &out),
            0);
  // The picture holds FF E0 and FF FF, which look like a frame sync, and FF 00, which needs a zero
  // inserted as well or a reader would drop its own zero. Getting these exact 15 bytes from
  // mutagen shows that the inserted zeros can be removed correctly.
  EXPECT_EQ(out, "ffd8ffe000104a46ff0012ffff7fff\n");
  TID3v2Tag back;
  ASSERT_EQ(Load(back, path), 0);
  EXPECT_EQ(back.GetUnicodeText(u"TIT2"), u"Still unsynchronised");
  EXPECT_EQ(FrameData(back, 1), FrameData(tag, 1));
}

// Assign must carry over settings and load state as well as frames. PaddingToWrite is set to 77
// first so that a copy which kept its own value would be noticed.
TEST(Id3v2Write, AssignCopiesTheTag) {
  TID3v2Tag source;
  ASSERT_EQ(Load(source, Fixture("id3v2/mutagen_v24.mp3")), 0);
  source.PaddingToWrite = 77;
  TID3v2Tag copy;
  copy.Assign(source);
  EXPECT_EQ(copy.FrameCount(), source.FrameCount());
  EXPECT_EQ(copy.MajorVersion, 4);
  EXPECT_EQ(copy.PaddingToWrite, 77u);
  EXPECT_EQ(copy.SourceFileType(), sftMPEG);
  EXPECT_TRUE(copy.Loaded);
  for (int i = 0; i < copy.FrameCount(); ++i) EXPECT_EQ(FrameData(copy, i), FrameData(source, i));
  rtl::TStringList list;
  copy.GetUnicodeListFrame(u"TIPL", list);
  // Each pair becomes one name=value line, and the last line ends with a line break too.
  EXPECT_EQ(list.Text(), u"producer=Ann\r\nmix=Bo\r\n");
}

TEST(Id3v2Remove, FromFiles) {
  TempDir dir;
  const std::string tagged = CopyFixture(dir, "id3v2/eyed3_v24.mp3", "song.mp3");
  WriteFile(dir.File("song.tmp"), std::string("mine"));
  EXPECT_EQ(RemoveID3v2TagFromFile(U(tagged)), 0);
  EXPECT_EQ(ReadFile(tagged), PlainAudio());
  EXPECT_EQ(ReadFile(dir.File("song.tmp")), BytesOf("mine"));
  // The tag is gone after the first call, so a second one answers 2 and leaves the audio alone.
  EXPECT_EQ(RemoveID3v2TagFromFile(U(tagged)), 2);
  EXPECT_EQ(ReadFile(tagged), PlainAudio());
  const std::string only = dir.File("only.mp3");
  WriteFile(only, Tag(3, 0, Frame23("TIT2", Latin1Text("x")), 5));
  EXPECT_EQ(RemoveID3v2TagFromFile(U(only)), 0);
  // A file that consists of nothing but a tag ends up empty; it is not deleted, as the listing at
  // the end confirms.
  EXPECT_EQ(ReadFile(only).size(), 0u);
  EXPECT_EQ(RemoveID3v2TagFromFile(U(dir.File("missing.mp3"))), 0xFFFF);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"only.mp3", "song.mp3", "song.tmp"}));
}

TEST(Id3v2Remove, FromStreams) {
  rtl::TMemoryStream empty;
  EXPECT_EQ(RemoveID3v2TagFromStream(empty), 0xFFFF);
  const Bytes data = ReadFile(Fixture("id3v2/eyed3_v23.mp3"));
  rtl::TMemoryStream s;
  s.WriteBuffer(data.data(), int64_t(data.size()));
  // WriteBuffer left the position at the end, so the tag is found only if the removal goes to the
  // start itself. It also shortens the stream and rewinds it.
  EXPECT_EQ(RemoveID3v2TagFromStream(s), 0);
  EXPECT_EQ(StreamBytes(s), PlainAudio());
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(RemoveID3v2TagFromStream(s), 2);
}

}  // namespace

// A read-only file (no write bit: the superuser is refused too) is neither saved into nor cut:
// the module's "cannot open" code, the file as it was, no temporary file.
TEST(Id3v2Remove, AReadOnlyFileIsRefusedWithTheModulesCode) {
  testsupport::TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, "id3v2/ffmpeg_v23.mp3");
  const Bytes before = testsupport::ReadFile(path);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(RemoveID3v2TagFromFile(U(path)), ID3V2LIBRARY_ERROR_OPENING_FILE);
  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  // Loading needs no write access and succeeds. The long title calls for a rebuild, and a rename
  // could replace even a read-only file because it depends on the folder's permissions; the save
  // has to refuse by itself.
  tag.SetUnicodeText(u"TIT2", U(std::string(9000, 'r')));
  EXPECT_EQ(tag.SaveToFile(U(path)), ID3V2LIBRARY_ERROR_OPENING_FILE);
  EXPECT_EQ(testsupport::ReadFile(path), before);
  EXPECT_EQ(dir.List().size(), 1u);
}
