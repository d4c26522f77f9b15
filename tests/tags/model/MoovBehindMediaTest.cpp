// A title save that grows the moov of an M4A whose moov ends the file (ffmpeg's default layout)
// writes about the moov's size, not the file's: the new moov goes behind the old one and the old
// one becomes a free atom. The media data and every byte in front of the old moov stay where they
// were (so the chunk offsets, stco or co64, still point at the audio), the file keeps its inode, and
// mutagen and ffprobe read the new title and the same audio. The states a kill leaves at each step
// are swept in KillPointTest.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tags/model/ChildReads.hpp"

namespace moovbehindmedia {

using namespace tags::model;
using testsupport::Bytes;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::U;

// argv[1]: the file; its stco tables become co64 tables (the moov, at the end, grows; nothing moves).
const char* const kToCo64 = R"PY(
import struct, sys
path = sys.argv[1]
d = open(path, 'rb').read()
def rebuilt(start, end):
    out = b''
    i = start
    while i + 8 <= end:
        size, name = struct.unpack('>I4s', d[i:i + 8])
        if name in (b'moov', b'trak', b'mdia', b'minf', b'stbl'):
            body = rebuilt(i + 8, i + size)
            out += struct.pack('>I4s', 8 + len(body), name) + body
        elif name == b'stco':
            count = struct.unpack('>I', d[i + 12:i + 16])[0]
            offsets = struct.unpack('>%dI' % count, d[i + 16:i + 16 + 4 * count])
            out += struct.pack('>I4sII', 16 + 8 * count, b'co64', 0, count) + struct.pack('>%dQ' % count, *offsets)
        else:
            out += d[i:i + size]
        i += size
    return out
i = 0
while True:
    size, name = struct.unpack('>I4s', d[i:i + 8])
    if name == b'moov':
        break
    i += size
assert i + size == len(d), 'the moov does not end the file'
open(path, 'wb').write(d[:i] + rebuilt(i, len(d)))
)PY";

// Prints "<title>|<number of co64 tables>|<first chunk offset>" as mutagen reads argv[1], then the
// title ffprobe reads, then ffmpeg's MD5 of the decoded audio.
const char* const kPeerView = R"PY(
import subprocess, sys
from mutagen.mp4 import MP4, Atoms
path = sys.argv[1]
f = MP4(path)
with open(path, 'rb') as fh:
    atoms = Atoms(fh)
    stbl = atoms.path(b'moov', b'trak', b'mdia', b'minf', b'stbl')[-1]
    tables = [c for c in stbl.children if c.name in (b'stco', b'co64')]
    fh.seek(tables[0].offset + 16)
    first = int.from_bytes(fh.read(8 if tables[0].name == b'co64' else 4), 'big')
print('%s|%d|%d' % (f.tags['\xa9nam'][0], sum(t.name == b'co64' for t in tables), first))
probe = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format_tags=title', '-of', 'default=nw=1:nk=1',
                        path], capture_output=True, text=True)
print(probe.stdout.strip())
md5 = subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-map', '0:a', '-f', 'md5', '-'], capture_output=True,
                     text=True)
print(md5.stdout.strip())
)PY";

struct TMoovCase {
  const char* Name;
  bool Co64;
  bool HardLinked;
};

void PrintTo(const TMoovCase& c, std::ostream* os) { *os << c.Name; }

class MoovBehindMedia : public ::testing::TestWithParam<TMoovCase> {};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string PeerView(const std::string& path) {
  std::string out;
  EXPECT_EQ(testsupport::RunPython(kPeerView, path, &out, true), 0) << out;
  return out;
}

TEST_P(MoovBehindMedia, AGrowingTitleSaveWritesAboutTheMoovAndMovesNoMedia) {
  const TMoovCase& c = GetParam();
  TempDir dir;
  const std::string journal = dir.File("journal");
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  const std::string path = dir.File("f.m4a");
  std::string out;
  ASSERT_EQ(testsupport::MakeNoiseSong(path, "20", "-ar 44100 -c:a aac -b:a 256k", out), 0) << out;
  if (c.Co64) {
    ASSERT_EQ(testsupport::RunPython(kToCo64, path, &out, true), 0) << out;
  }
  if (c.HardLinked) {
    ASSERT_EQ(::link(path.c_str(), dir.File("link.m4a").c_str()), 0);
  }
  const Bytes before = ReadFile(path);
  const std::string peerBefore = PeerView(path);
  const ino_t inode = testsupport::InodeOf(path);

  // The title and a comment of 3,000 characters: more than the moov's room.
  const std::string title = "A title of twenty ch";
  const testsupport::TChildReads run = testsupport::ReadsOfRouteInChild(journal, [&]() -> int64_t {
    TTags t;
    if (t.LoadFromFile(U(path)) != 0) return -10;
    t.SetTag(u"TITLE", U(title));
    t.SetTag(u"COMMENT", U(std::string(3000, 'c')));
    return t.SaveToFile(U(path));
  });
  ASSERT_EQ(run.Exit, 0);
  ASSERT_EQ(run.Answer, 0) << "the save failed";

  const Bytes after = ReadFile(path);
  ASSERT_GT(after.size(), before.size()) << "the moov did not grow";
  // The new moov was appended whole: what the file grew by.
  const int64_t newMoov = int64_t(after.size() - before.size());
  EXPECT_LT(run.Written, newMoov + (16 << 10)) << "wrote " << run.Written << " bytes for a moov of " << newMoov;
  EXPECT_LT(run.Written * 10, int64_t(before.size())) << "wrote " << run.Written << " bytes";
  EXPECT_EQ(testsupport::InodeOf(path), inode) << "the file was replaced";

  // Everything in front of the old moov's type is as it was: the media did not move.
  const std::string moov = "moov";
  const auto oldMoov = std::find_end(before.begin(), before.end(), moov.begin(), moov.end()) - before.begin();
  ASSERT_GT(oldMoov, 4);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + oldMoov, after.begin())) << "bytes in front of the moov changed";
  EXPECT_EQ(std::string(after.begin() + oldMoov, after.begin() + oldMoov + 4), "free");

  const std::vector<std::string> was = SplitLines(peerBefore);
  const std::vector<std::string> now = SplitLines(PeerView(path));
  ASSERT_EQ(was.size(), 3u) << peerBefore;
  ASSERT_EQ(now.size(), 3u);
  // mutagen: the new title, the same kind of table, the same first chunk offset.
  const std::string wasTables = was[0].substr(was[0].find('|'));
  EXPECT_EQ(now[0], title + wasTables);
  EXPECT_EQ(now[1], title) << "ffprobe";
  EXPECT_EQ(now[2], was[2]) << "the audio changed";
}

const TMoovCase kMoovCases[] = {
    {"FfmpegDefault", false, false},
    {"Co64", true, false},
    {"HardLinked", false, true},
};

INSTANTIATE_TEST_SUITE_P(Files, MoovBehindMedia, ::testing::ValuesIn(kMoovCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace moovbehindmedia
