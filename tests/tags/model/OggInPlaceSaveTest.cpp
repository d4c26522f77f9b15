// An Ogg Vorbis or Opus title save whose comment still fits the room of the old header pages writes
// only those pages: the same number of pages, the same bytes in all, zero bytes behind the comments
// filling what the comments no longer take (behind the framing bit, behind the Opus comment list).
// The pages behind the header are not touched, so the file keeps its inode, its size and every byte
// outside the header pages, and the process writes no more than those pages. A comment that
// outgrows its room is rebuilt once with room to spare, and the next save is in place again. Opus
// data behind the comments that editors keep (its first byte has the lowest bit set) stays as it is,
// and is never padded. The files come from oggenc, opusenc, ffmpeg and mutagen
// (tests/fixtures/ogginplace/make.sh); ogginfo, ffprobe, mutagen and the decoded audio check them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/tags/model/ModelTestSupport.hpp"

namespace {

using tags::model::TTags;
using namespace testsupport;

using modeltest::kOggPageCheck;
using modeltest::OgginfoFaults;

// The comment packet as it stands: vendor, the comments (long values by their length) and what
// follows them (zero padding by its length, kept data in hex), then mutagen's title and keys.
const char* const kCommentPacket = R"PY(
import sys, struct, mutagen
data = open(sys.argv[1], 'rb').read()
pos, packets, current = 0, [], b''
while len(packets) < 2 and data[pos:pos + 4] == b'OggS':
    segs = data[pos + 26]
    lacing = data[pos + 27:pos + 27 + segs]
    body = pos + 27 + segs
    for lace in lacing:
        current += data[body:body + lace]
        body += lace
        if lace < 255:
            packets.append(current)
            current = b''
    pos = body
p = packets[1]
opus = p[:8] == b'OpusTags'
q = 8 if opus else 7
n = struct.unpack('<I', p[q:q + 4])[0]; q += 4
print('vendor', p[q:q + n].decode()); q += n
count = struct.unpack('<I', p[q:q + 4])[0]; q += 4
for _ in range(count):
    n = struct.unpack('<I', p[q:q + 4])[0]; q += 4
    c = p[q:q + n].decode(); q += n
    name, value = c.split('=', 1)
    print('comment', name.upper(), value if len(value) < 40 else 'length %d' % len(value))
if not opus:
    print('framing', p[q]); q += 1
tail = p[q:]
if tail.strip(b'\0') == b'':
    print('padding', 'none' if not tail else 'zeros')
else:
    print('kept', tail.hex())
f = mutagen.File(sys.argv[1])
title = f['title'][0]
print('mutagen title', title if len(title) < 40 else 'length %d' % len(title))
print('mutagen keys', ' '.join(sorted(k.lower() for k in f.keys())))
)PY";

// What the packet dump says for a title.
std::string TitleShown(const std::string& title) {
  return title.size() < 40 ? title : "length " + std::to_string(title.size());
}


std::string PacketDump(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunPython(kCommentPacket, path, &out, true), 0) << out;
  return out;
}

// The dump with the title line and the padding line left out (those a title save may change).
std::string WithoutTitleAndPadding(const std::string& dump) {
  std::istringstream in(dump);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("comment TITLE ", 0) != 0 && line.rfind("padding ", 0) != 0 && line.rfind("mutagen title ", 0) != 0)
      out += line + "\n";
  return out;
}

// The header pages behind the first page: from the end of page 0 to the end of the page where the
// last header packet ends (Vorbis: the setup packet; Opus: the comment packet).
struct THeaderPages {
  size_t Start = 0, End = 0;
};

THeaderPages HeaderPages(const Bytes& file) {
  THeaderPages r;
  const bool opus = file.size() > 36 && std::string(file.begin() + 28, file.begin() + 36) == "OpusHead";
  const int packets = opus ? 2 : 3;
  int ended = 0;
  size_t pos = 0;
  while (ended < packets && pos + 27 <= file.size()) {
    const size_t segments = file[pos + 26];
    size_t body = pos + 27 + segments;
    for (size_t i = 0; i < segments && pos + 27 + i < file.size(); ++i) {
      body += file[pos + 27 + i];
      if (file[pos + 27 + i] < 255) ++ended;
    }
    if (pos == 0) r.Start = body;
    pos = body;
  }
  r.End = pos;
  return r;
}

enum class TExpect { InPlace, Rebuilt };

struct TOggCase {
  const char* Name;
  const char* Fixture;  // in tests/fixtures/ogginplace, titled "Tone"
  int TitleLength;      // of the new title
  TExpect Expect;
  bool NextInPlace;  // after a rebuild, a longer title fits in place
};

void PrintTo(const TOggCase& c, std::ostream* os) { *os << c.Fixture << " title " << c.TitleLength; }

std::string OggCaseName(const ::testing::TestParamInfo<TOggCase>& info) { return info.param.Name; }

int SaveTitle(const std::string& path, const std::string& title) {
  TTags t;
  if (t.LoadFromFile(U(path)) != 0) return -1;
  t.SetTag(u"TITLE", U(title));
  return t.SaveToFile(U(path));
}

std::string Title(int length) {
  if (length == 4) return "Tune";
  std::string t = "T";
  while (int(t.size()) < length) t += char('a' + t.size() % 26);
  return t;
}

class OggInPlaceSave : public ::testing::TestWithParam<TOggCase> {
protected:
  // Saves `title` and checks the file with every reader; `inPlace`: only the header pages changed.
  void SaveAndCheck(const std::string& path, const std::string& title, bool inPlace) {
    SCOPED_TRACE("title of " + std::to_string(title.size()) + " characters");
    const Bytes old = ReadFile(path);
    const THeaderPages header = HeaderPages(old);
    const std::string dumpBefore = PacketDump(path);
    const std::string audio = AudioMd5(path);
    ASSERT_FALSE(audio.empty());
    const ino_t inode = InodeOf(path);

    const int64_t w0 = BytesWritten();
    ASSERT_EQ(SaveTitle(path, title), 0);
    const int64_t written = BytesWritten() - w0;
    const Bytes now = ReadFile(path);

    if (inPlace) {
      EXPECT_EQ(InodeOf(path), inode) << "the file was replaced";
      ASSERT_EQ(now.size(), old.size());
      EXPECT_EQ(HeaderPages(now).End, header.End) << "the header pages changed their size";
      EXPECT_TRUE(std::equal(old.begin(), old.begin() + ptrdiff_t(header.Start), now.begin())) << "the first page changed";
      EXPECT_TRUE(std::equal(old.begin() + ptrdiff_t(header.End), old.end(), now.begin() + ptrdiff_t(header.End)))
          << "pages behind the header changed";
      // The header pages, and a little for what the process writes besides (a sanitizer's probes).
      EXPECT_LE(written, int64_t(header.End - header.Start) + 1024)
          << "bytes passed to write() (whole file " << old.size() << ")";
    }
    std::string out;
    EXPECT_EQ(testsupport::Run(std::string(SystemPython()) + " " + Quote(kOggPageCheck) + " " + Quote(path), &out, true), 0) << out;
    EXPECT_EQ(OgginfoFaults(path), "");
    EXPECT_EQ(testsupport::Run("ffprobe -v error -show_streams " + Quote(path) + " 2>&1 >/dev/null", &out, true), 0);
    EXPECT_EQ(out, "") << "ffprobe";
    EXPECT_EQ(AudioMd5(path), audio);
    const std::string dump = PacketDump(path);
    EXPECT_NE(dump.find("comment TITLE " + TitleShown(title) + "\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("mutagen title " + TitleShown(title) + "\n"), std::string::npos) << dump;
    // Vendor, the other comments, the framing bit, kept data and mutagen's keys stay as they were.
    EXPECT_EQ(WithoutTitleAndPadding(dump), WithoutTitleAndPadding(dumpBefore));

    // Our reading sees the same fields, no padding among them, and a save with nothing changed
    // leaves every byte.
    TTags back;
    ASSERT_EQ(back.LoadFromFile(U(path)), 0);
    EXPECT_EQ(modeltest::Values(back, u"TITLE"), title);
    EXPECT_EQ(modeltest::Values(back, u"ARTIST"), "Someone");
    EXPECT_EQ(modeltest::Values(back, u"PADDING"), "");
    ASSERT_EQ(back.SaveToFile(U(path)), 0);
    EXPECT_TRUE(ReadFile(path) == now) << "a save with nothing changed changed the file";
  }
};

TEST_P(OggInPlaceSave, WritesOnlyTheHeaderPagesWhenTheCommentFits) {
  const TOggCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, "ogginplace/" + std::string(c.Fixture));
  const std::string title = Title(c.TitleLength);
  SaveAndCheck(path, title, c.Expect == TExpect::InPlace);
  if (c.Expect == TExpect::Rebuilt) {
    // The next, longer title goes where the rebuild left room.
    SaveAndCheck(path, title + std::string(1500, 'n'), c.NextInPlace);
  }
}

constexpr TExpect kInPlace = TExpect::InPlace;
constexpr TExpect kRebuilt = TExpect::Rebuilt;

INSTANTIATE_TEST_SUITE_P(
    Files, OggInPlaceSave,
    ::testing::Values(TOggCase{"VorbisOggencSameLength", "vorbis_oggenc.ogg", 4, kInPlace, false},
                      TOggCase{"VorbisOggencShorter", "vorbis_oggenc.ogg", 1, kInPlace, false},
                      TOggCase{"VorbisOggencOutgrows", "vorbis_oggenc.ogg", 3000, kRebuilt, true},
                      TOggCase{"VorbisFfmpegSameLength", "vorbis_ffmpeg.ogg", 4, kInPlace, false},
                      TOggCase{"VorbisFfmpegShorter", "vorbis_ffmpeg.ogg", 1, kInPlace, false},
                      TOggCase{"VorbisFfmpegOutgrows", "vorbis_ffmpeg.ogg", 3000, kRebuilt, true},
                      TOggCase{"VorbisMutagenSameLength", "vorbis_mutagen.ogg", 4, kInPlace, false},
                      TOggCase{"VorbisMutagenLongerFits", "vorbis_mutagen.ogg", 600, kInPlace, false},
                      TOggCase{"VorbisMutagenOutgrows", "vorbis_mutagen.ogg", 3000, kRebuilt, true},
                      TOggCase{"OpusOpusencSameLength", "opus_opusenc.opus", 4, kInPlace, false},
                      TOggCase{"OpusOpusencShorter", "opus_opusenc.opus", 1, kInPlace, false},
                      TOggCase{"OpusOpusencLongerFits", "opus_opusenc.opus", 300, kInPlace, false},
                      TOggCase{"OpusOpusencOutgrows", "opus_opusenc.opus", 3000, kRebuilt, true},
                      TOggCase{"OpusFfmpegSameLength", "opus_ffmpeg.opus", 4, kInPlace, false},
                      TOggCase{"OpusFfmpegShorter", "opus_ffmpeg.opus", 1, kInPlace, false},
                      TOggCase{"OpusFfmpegOutgrows", "opus_ffmpeg.opus", 3000, kRebuilt, true},
                      // Kept data cannot be padded: only a comment of the same size fits.
                      TOggCase{"OpusKeptDataSameLength", "opus_binary.opus", 4, kInPlace, false},
                      TOggCase{"OpusKeptDataShorter", "opus_binary.opus", 1, kRebuilt, false},
                      TOggCase{"OpusKeptDataLonger", "opus_binary.opus", 300, kRebuilt, false}),
    OggCaseName);

}  // namespace
