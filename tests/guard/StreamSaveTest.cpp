// A save through a stream is all or nothing, and a file saves through a stream over itself as it
// does by name: TTags::SaveToStream into a read-write TFileStream over the file the object loaded
// (by name or from a stream over it), and into a memory stream holding its bytes, writes every
// format the save plans (a WAVE file: its "id3 " chunk and its LIST INFO) and answers 0. A save
// whose landing fails leaves the stream as it was. What was written is read by mutagen and the
// audio decoded by ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/OverlayStream.hpp"
#include "tags/model/Varnel.hpp"
#include "tags/model/VarnelSaveEngine.hpp"
#include "tests/support/TestSupport.hpp"

namespace stream_save {

using testsupport::Bytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::U;

enum class TLoad { ByName, FromStream };
enum class TTarget { FileStreamOverItself, MemoryStream };

struct TCase {
  const char* Fixture;
  const char* Comments;  // what the file holds afterwards (see Comments), "%" standing for the comment
  TLoad Load;
  TTarget Target;
  bool Grows = false;  // a comment that outgrows the room of the tag at the start: the content moves
};

std::string NameOf(const TCase& c) {
  return testsupport::TestName(c.Fixture) + (c.Grows ? "_Grows" : "") + (c.Load == TLoad::ByName ? "_LoadedByName" : "_LoadedFromStream") +
         (c.Target == TTarget::FileStreamOverItself ? "_IntoFileStream" : "_IntoMemoryStream");
}

void PrintTo(const TCase& c, std::ostream* os) { *os << NameOf(c); }

// mutagen's comments (ID3v2 COMM, RIFF INFO ICMT, Vorbis COMMENT, MP4 ©cmt), one a line, sorted.
std::string Comments(const std::string& path) {
  static const char* const kScript = R"(
import sys, struct, mutagen
p = sys.argv[1]
out = []
f = mutagen.File(p)
if f is not None and f.tags is not None:
    for k in f.tags.keys():
        v = f.tags[k]
        if k.startswith('COMM') or k.lower() in ('comment', '\xa9cmt'):
            out.append('tag ' + str(v.text[0] if hasattr(v, 'text') else v[0]))
data = open(p, 'rb').read()
if data[:4] == b'RIFF':
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        if cid == b'LIST' and data[pos + 8:pos + 12] == b'INFO':
            q, end = pos + 12, pos + 8 + size
            while q + 8 <= end:
                iid, isz = data[q:q + 4], struct.unpack('<I', data[q + 4:q + 8])[0]
                if iid == b'ICMT':
                    out.append('info ' + data[q + 8:q + 8 + isz].rstrip(b'\0').decode())
                q += 8 + isz + (isz & 1)
        pos += 8 + size + (size & 1)
print('\n'.join(sorted(out)))
)";
  std::string out;
  EXPECT_EQ(testsupport::RunPython(kScript, path, &out, true), 0) << out;
  return out;
}

class StreamSave : public ::testing::TestWithParam<TCase> {};

TEST_P(StreamSave, WritesEveryFormatOrNothing) {
  const TCase& c = GetParam();
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, c.Fixture);
  const std::string audio = testsupport::AudioMd5(path);
  ASSERT_FALSE(audio.empty());
  tags::model::TTags tags;
  if (c.Load == TLoad::ByName) {
    ASSERT_EQ(tags.LoadFromFile(U(path)), 0);
  } else {
    rtl::TFileStream file(U(path), rtl::fmOpenRead | rtl::fmShareDenyWrite);
    ASSERT_EQ(tags.LoadFromStream(file), 0);
  }
  const std::string comment = c.Grows ? "Through the stream " + std::string(30000, 'c') : "Through the stream";
  tags.SetTag(u"COMMENT", U(comment));
  int code = -1;
  if (c.Target == TTarget::FileStreamOverItself) {
    rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    code = tags.SaveToStream(file);
  } else {
    const Bytes before = ReadFile(path);
    rtl::TMemoryStream memory;
    memory.WriteBuffer(before.data(), int64_t(before.size()));
    memory.SetPosition(0);
    code = tags.SaveToStream(memory);
    const auto* p = static_cast<const uint8_t*>(memory.Memory());
    testsupport::WriteFile(path, Bytes(p, p + memory.Size()));
  }
  EXPECT_EQ(code, 0);
  // Every comment the file holds is the new one: a WAVE file's "id3 " chunk and its LIST INFO both.
  std::string expected = c.Comments;
  for (size_t at; (at = expected.find('%')) != std::string::npos;) expected.replace(at, 1, comment);
  EXPECT_EQ(Comments(path), expected);
  EXPECT_EQ(testsupport::AudioMd5(path), audio);
  // And a load of the result reads it.
  tags::model::TTags again;
  ASSERT_EQ(again.LoadFromFile(U(path)), 0);
  EXPECT_EQ(again.GetTag(u"COMMENT"), U(comment));
}

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  const char* const tag = "tag %\n";
  const struct {
    const char* Fixture;
    const char* Comments;
  } files[] = {
      {"guard/two.wav", "info %\ntag %\n"},  // "id3 " chunk and LIST INFO
      {"wav/info.wav", "info %\ntag %\n"},  // gets an "id3 " chunk
      {"guard/two.mp3", tag},
      {"guard/two.flac", tag},
      {"guard/two.m4a", tag},
      {"guard/two.ogg", tag},
  };
  for (const auto& f : files)
    for (TLoad l : {TLoad::ByName, TLoad::FromStream})
      for (TTarget t : {TTarget::FileStreamOverItself, TTarget::MemoryStream})
        cases.push_back({f.Fixture, f.Comments, l, t});
  for (TTarget t : {TTarget::FileStreamOverItself, TTarget::MemoryStream})
    for (const char* fixture : {"guard/two.mp3", "guard/two.flac", "guard/two.wav"})
      cases.push_back({fixture, std::string(fixture).ends_with(".wav") ? "info %\ntag %\n" : tag, TLoad::ByName, t, true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamSave, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return NameOf(info.param); });

// A rewrite larger than the view keeps in memory to put back is written out from the start, each
// block read through the view before the file's same bytes are overwritten: the result is whole.
class StreamSaveLargeRewrite : public ::testing::TestWithParam<const char*> {};

TEST_P(StreamSaveLargeRewrite, IsWrittenOutWhole) {
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, GetParam());
  const std::string audio = testsupport::AudioMd5(path);
  const tags::model::TOverlayLimits limits = tags::model::OverlayLimits;
  tags::model::OverlayLimits.Hold = 1024;
  tags::model::TTags tags;
  ASSERT_EQ(tags.LoadFromFile(U(path)), 0);
  const std::string comment = "Through the stream " + std::string(3000, 'c');
  tags.SetTag(u"COMMENT", U(comment));
  int code = -1;
  int inPlaceSteps = 0;
  rtl::TOverlayStream::FaultHook = [&](const char*) { ++inPlaceSteps; };
  {
    rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    code = tags.SaveToStream(file);
  }
  rtl::TOverlayStream::FaultHook = nullptr;
  tags::model::OverlayLimits = limits;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(inPlaceSteps, 0) << "landed in place, keeping the old bytes";
  EXPECT_EQ(Comments(path), "info " + comment + "\ntag " + comment + "\n");
  EXPECT_EQ(testsupport::AudioMd5(path), audio);
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamSaveLargeRewrite, ::testing::Values("guard/two.wav", "wav/info.wav"),
                         [](const auto& info) { return testsupport::TestName(info.param); });

// The landing fails at each of its steps in turn (reserving room, the append past the old end, each
// overwrite, the cut): the save answers 7 and the file is byte for byte what it was.
class StreamSaveLanding : public ::testing::TestWithParam<const char*> {};

TEST_P(StreamSaveLanding, AFailedStepLeavesTheFileAsItWas) {
  TempDir dir;
  auto save = [&](const std::string& path) {
    tags::model::TTags tags;
    EXPECT_EQ(tags.LoadFromFile(U(path)), 0);
    tags.SetTag(u"COMMENT", u"Through the stream");
    rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    return tags.SaveToStream(file);
  };
  // The steps a landing of this save takes.
  int steps = 0;
  rtl::TOverlayStream::FaultHook = [&](const char*) { ++steps; };
  const int code = save(testsupport::CopyFixture(dir, GetParam(), "counted"));
  rtl::TOverlayStream::FaultHook = nullptr;
  ASSERT_EQ(code, 0);
  ASSERT_GT(steps, 0);
  for (int failing = 0; failing < steps; ++failing) {
    const std::string path = testsupport::CopyFixture(dir, GetParam(), "step" + std::to_string(failing));
    const Bytes before = ReadFile(path);
    int step = 0;
    std::string failed;
    rtl::TOverlayStream::FaultHook = [&](const char* name) {
      if (step++ == failing) {
        failed = name;
        throw rtl::EWriteError(u"failing step");
      }
    };
    EXPECT_EQ(save(path), 7) << "step " << failing << " (" << failed << ")";
    rtl::TOverlayStream::FaultHook = nullptr;
    EXPECT_TRUE(ReadFile(path) == before) << "step " << failing << " (" << failed << ") left the file changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamSaveLanding,
                         ::testing::Values("guard/two.wav", "wav/info.wav", "guard/two.mp3", "guard/two.flac"),
                         [](const auto& info) { return testsupport::TestName(info.param); });

// A file without a name (opened, then removed) is saved through its stream as a named one is, though
// no copy can be written back into it by name: a grown FLAC tag (the view moves the audio) and Ogg
// FLAC pages renumbered behind grown header pages (too many for the view: the saver rebuilds).
struct TNamelessCase {
  const char* Fixture;
  bool SmallView;  // the view's limit lowered below the pages the save renumbers
};

class StreamSaveNameless : public ::testing::TestWithParam<TNamelessCase> {};

TEST_P(StreamSaveNameless, SavesWhatTheStreamShows) {
  const TNamelessCase& c = GetParam();
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, c.Fixture);
  const std::string audio = testsupport::AudioMd5(path);
  ASSERT_FALSE(audio.empty());
  const tags::model::TOverlayLimits limits = tags::model::OverlayLimits;
  if (c.SmallView) tags::model::OverlayLimits.Hold = 1024;
  tags::model::TTags tags;
  ASSERT_EQ(tags.LoadFromFile(U(path)), 0);
  const std::string comment = "Through the stream " + std::string(30000, 'c');
  tags.SetTag(u"COMMENT", U(comment));
  Bytes saved;
  int code = -1;
  {
    rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    code = tags.SaveToStream(file);
    saved.resize(size_t(file.Size()));
    file.SetPosition(0);
    file.ReadBuffer(saved.data(), int64_t(saved.size()));
  }
  tags::model::OverlayLimits = limits;
  EXPECT_EQ(code, 0);
  const std::string copy = dir.File(std::string("saved") + path.substr(path.rfind('.')));
  testsupport::WriteFile(copy, saved);
  tags::model::TTags again;
  ASSERT_EQ(again.LoadFromFile(U(copy)), 0);
  EXPECT_EQ(again.GetTag(u"COMMENT"), U(comment));
  EXPECT_EQ(testsupport::AudioMd5(copy), audio);
}

INSTANTIATE_TEST_SUITE_P(Files, StreamSaveNameless,
                         ::testing::Values(TNamelessCase{"guard/two.flac", false},
                                           TNamelessCase{"model/plain_oggflac.oga", true}),
                         [](const auto& info) {
                           return testsupport::TestName(info.param.Fixture) + (info.param.SmallView ? "_SmallView" : "");
                         });

}  // namespace stream_save
