// A WAVE, RF64 or AIFF file whose last chunk is cut short by the end of the file (an interrupted
// download or copy, a save stopped half-way) loads its tags and saves: the cut chunk is taken up to
// the end of the file, the audio bytes the file holds stay as they are, and what the save leaves is
// a well-formed file (every chunk inside it, the form size saying where the last one ends) that
// mutagen and ffprobe read.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

using namespace tags::model;
using testsupport::CopyFixture;
using testsupport::Quote;
using testsupport::RunPython;
using testsupport::TempDir;
using testsupport::U;

namespace {

// argv[1] is the saved file; the file as it was stands beside it with ".orig" added. Prints
// "FORM ok" when every chunk lies inside the file and the form size ends with the last one, "AUDIO
// same" when the sample chunk holds the bytes the cut file had, and "TITLE <text>" for the title
// mutagen reads from an ID3v2 tag (mutagen opens every file but RF64, which it does not read).
const char* kCheck = R"PY(
import sys, struct, mutagen
path = sys.argv[1]
def layout(d):
    be = d[:4] == b'FORM'
    fmt, size = ('>I', '>I') if be else ('<I', '<I')
    form = struct.unpack(fmt, d[4:8])[0]
    ds64_data = None
    p = 12
    if d[:4] == b'RF64':
        form, ds64_data = struct.unpack('<QQ', d[20:36])
    out = []
    while p + 8 <= len(d):
        cid, n = d[p:p + 4], struct.unpack(fmt, d[p + 4:p + 8])[0]
        if cid == b'data' and n == 0xFFFFFFFF and ds64_data is not None:
            n = ds64_data
        out.append((cid, p + 8, n))
        p += 8 + n + (n & 1)
    return form, out, p
def samples(d):
    _, chunks, _ = layout(d)
    for cid, at, n in chunks:
        if cid in (b'data', b'SSND'):
            return d[at:at + n]
new, old = open(path, 'rb').read(), open(path + '.orig', 'rb').read()
form, chunks, end = layout(new)
print('FORM', 'ok' if end in (len(new), len(new) + 1) and form + 8 == len(new) else 'bad %d %d %d' % (form, end, len(new)))
print('AUDIO', 'same' if samples(new) == samples(old) and samples(new) else 'changed')
# mutagen reads no RF64 file.
f = mutagen.File(path) if new[:4] != b'RF64' else None
tags = getattr(f, 'tags', None)
if tags is not None and 'TIT2' in tags:
    print('TITLE', tags['TIT2'].text[0])
)PY";

struct TCutCase {
  const char* Fixture;
  const char16_t* LoadedTitle;
  bool Id3;  // the saved file carries the title in an ID3v2 tag (else in LIST INFO)
};

void PrintTo(const TCutCase& c, std::ostream* os) { *os << c.Fixture; }

const TCutCase kCases[] = {
    {"wav_data_cut.wav", u"Cut Data Title", false},
    {"rf64_data_cut.wav", u"Cut RF64 Title", false},
    {"wav_id3_cut.wav", u"Id3 Title", true},
    {"wav_info_cut.wav", u"Tail Info Title", false},
    {"aiff_ssnd_cut.aiff", u"", true},
    {"aiff_id3_cut.aiff", u"Id3 Title", true},
};

class CutLastChunk : public ::testing::TestWithParam<TCutCase> {};

TEST_P(CutLastChunk, LoadsAndSavesKeepingTheAudio) {
  const TCutCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, std::string("truncated/") + c.Fixture);
  testsupport::WriteFile(path + ".orig", testsupport::ReadFile(path));
  {
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    EXPECT_EQ(t.GetTag(u"TITLE"), c.LoadedTitle);
    t.SetTag(u"TITLE", u"New Title");
    ASSERT_EQ(t.SaveToFile(U(path)), 0);
  }
  {
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    EXPECT_EQ(t.GetTag(u"TITLE"), u"New Title");
  }
  std::string out;
  ASSERT_EQ(RunPython(kCheck, path, &out, true), 0) << out;
  EXPECT_NE(out.find("FORM ok"), std::string::npos) << out;
  EXPECT_NE(out.find("AUDIO same"), std::string::npos) << out;
  if (c.Id3) {
    EXPECT_NE(out.find("TITLE New Title"), std::string::npos) << out;
  }
  // ffprobe reads the title from LIST INFO (WAVE) or the ID3v2 tag (AIFF).
  std::string probe;
  ASSERT_EQ(testsupport::Run("ffprobe -v error -show_entries format_tags=title -of default=nw=1 " + Quote(path), &probe,
                             true),
            0)
      << probe;
  EXPECT_NE(probe.find("TAG:title=New Title"), std::string::npos) << probe;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CutLastChunk, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return testsupport::TestName(info.param.Fixture); });

}  // namespace
