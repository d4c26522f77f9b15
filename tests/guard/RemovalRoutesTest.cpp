// A removal answers 0 only when the tags it was asked to remove are gone, on every route that
// removes tags: the tag model's RemoveTagsFromFile and RemoveTagsFromStream, the flat library's
// Varnel_RemoveTag and Varnel_RemoveTagFromMemory, and COM's RemoveTagsFromFile.
//  - Every ID3v2 tag that stands in a row at the start of an MP3 goes (automatic and ID3v2 removal),
//    so that no reader finds the older one behind it afterwards.
//  - A FLAC file behind such tags is found behind all of them: its automatic removal takes the ID3v2
//    tags and the FLAC comment, its FLAC removal the comment alone.
//  - A WMA file's attributes cannot be removed (no remover serves ASF): the automatic removal and
//    the WMA type answer 0xFFFF, as for a type that cannot be removed, and the file stays as it was.
// What is left is read by mutagen.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "capi/Ardune.h"
#include "com/Varnel_TLB.hpp"
#include "platform/com/ComObj.hpp"
#include "platform/rtl/Classes.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

namespace removal_routes {

using testsupport::Bytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::U;

enum class TRoute { ModelFile, ModelMemory, FlatFile, FlatMemory, ComFile };

const char* NameOf(TRoute r) {
  switch (r) {
    case TRoute::ModelFile: return "ModelFile";
    case TRoute::ModelMemory: return "ModelMemory";
    case TRoute::FlatFile: return "FlatFile";
    case TRoute::FlatMemory: return "FlatMemory";
    case TRoute::ComFile: return "ComFile";
  }
  return "?";
}

bool InMemory(TRoute r) { return r == TRoute::ModelMemory || r == TRoute::FlatMemory; }

// What the file holds afterwards.
enum class TAfter {
  NoID3v2,    // the audio alone: no ID3v2 tag for mutagen, the bytes behind both tags as they were
  Untouched,  // byte for byte the file it was, every attribute there for mutagen
  NoTagsAtAll,    // neither ID3v2 tag nor a FLAC comment field left, the FLAC stream starts the file
  NoFlacComment,  // both ID3v2 tags as they were, the FLAC stream behind them with no comment field
};

struct TCase {
  const char* Fixture;
  int TagType;
  TRoute Route;
  int Answer;
  TAfter After;
};

std::string NameOf(const TCase& c) {
  return testsupport::TestName(c.Fixture) + "_Type" + std::to_string(c.TagType) + "_" + NameOf(c.Route);
}

void PrintTo(const TCase& c, std::ostream* os) { *os << NameOf(c); }

// The size of the ID3v2 tag at `at` (header and syncsafe size), 0 when none stands there.
size_t TagAt(const Bytes& b, size_t at) {
  if (b.size() < at + 10 || b[at] != 'I' || b[at + 1] != 'D' || b[at + 2] != '3') return 0;
  return 10 + (size_t(b[at + 6] & 0x7F) << 21 | size_t(b[at + 7] & 0x7F) << 14 | size_t(b[at + 8] & 0x7F) << 7 |
               size_t(b[at + 9] & 0x7F));
}

// mutagen's view: the ID3v2 title (or "none"), then the ASF attributes (or "no asf").
std::string PeerView(const std::string& path) {
  static const char* const kScript = R"(
import sys
from mutagen.id3 import ID3, ID3NoHeaderError
from mutagen.asf import ASF
p = sys.argv[1]
try:
    t = ID3(p)
    print('id3', t['TIT2'].text[0] if 'TIT2' in t else '-', t['TPE1'].text[0] if 'TPE1' in t else '-')
except ID3NoHeaderError:
    print('id3 none')
try:
    a = ASF(p)
    print('asf', sorted((k, str(v[0])) for k, v in a.tags.items()))
except Exception as e:
    print('no asf')
# The FLAC stream behind every ID3v2 tag in a row (mutagen's FLAC reader looks behind one only).
from mutagen.flac import FLAC
import os, tempfile
data = open(p, 'rb').read()
at = 0
while data[at:at + 3] == b'ID3':
    at += 10 + ((data[at + 6] & 0x7f) << 21 | (data[at + 7] & 0x7f) << 14 | (data[at + 8] & 0x7f) << 7 | (data[at + 9] & 0x7f))
if data[at:at + 4] == b'fLaC':
    fd, rest = tempfile.mkstemp(suffix='.flac')
    os.write(fd, data[at:])
    os.close(fd)
    f = FLAC(rest)
    print('flac', sorted(f.tags.items()) if f.tags else 'none')
    os.remove(rest)
else:
    print('no flac')
)";
  std::string out;
  EXPECT_EQ(testsupport::RunPython(kScript, path, &out, true), 0) << out;
  return out;
}

struct TBstr {
  com::BSTR B;
  explicit TBstr(const std::u16string& text) : B(com::SysAllocString(text)) {}
  ~TBstr() { com::SysFreeString(B); }
};

class RemovalRoutes : public ::testing::TestWithParam<TCase> {
protected:
  void SetUp() override {
    com::SetRegistryFile(FDir.File("registry"));
    ASSERT_EQ(com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED), com::S_OK);
    ASSERT_EQ(com::RegisterServerModule(VARNEL_COM_SERVER), com::S_OK);
  }
  void TearDown() override { com::CoUninitialize(); }

  // Runs the removal on `path` (from memory: on its bytes, written back on success) and answers its
  // code.
  int Remove(const TCase& c, const std::string& path) {
    switch (c.Route) {
      case TRoute::ModelFile: return tags::model::RemoveTagsFromFile(U(path), tags::model::TTagType(c.TagType));
      case TRoute::ModelMemory: {
        const Bytes before = ReadFile(path);
        rtl::TMemoryStream stream;
        stream.WriteBuffer(before.data(), int64_t(before.size()));
        const int code = tags::model::RemoveTagsFromStream(stream, tags::model::TTagType(c.TagType));
        if (code == 0) {
          const auto* p = static_cast<const uint8_t*>(stream.Memory());
          testsupport::WriteFile(path, Bytes(p, p + stream.Size()));
        }
        return code;
      }
      case TRoute::FlatFile: return Varnel_RemoveTag(U(path).c_str(), c.TagType);
      case TRoute::FlatMemory: {
        const Bytes before = ReadFile(path);
        void* data = reinterpret_cast<void*>(1);
        int64_t size = -1;
        VarnelSaveHandle handle = nullptr;
        const int code =
            Varnel_RemoveTagFromMemory(before.data(), int64_t(before.size()), c.TagType, &data, &size, &handle);
        EXPECT_TRUE(ReadFile(path) == before);
        if (code == 0) {
          const auto* p = static_cast<const uint8_t*>(data);
          testsupport::WriteFile(path, Bytes(p, p + size));
        } else {
          EXPECT_EQ(data, nullptr);
          EXPECT_EQ(size, 0);
          EXPECT_EQ(handle, nullptr);
        }
        Varnel_FreeSaveHandle(&handle);
        return code;
      }
      case TRoute::ComFile: {
        varnelcom::ITagManager* manager = nullptr;
        EXPECT_EQ(com::CoCreateInstance(varnelcom::CLASS_TagManager, nullptr, com::CLSCTX_INPROC_SERVER,
                                        varnelcom::IID_ITagManager, reinterpret_cast<void**>(&manager)),
                  com::S_OK);
        if (!manager) return -1;
        TBstr name(U(path));
        const int code = int(manager->RemoveTagsFromFile(name.B, c.TagType));
        manager->Release();
        return code;
      }
    }
    return -1;
  }

  TempDir FDir;
};

TEST_P(RemovalRoutes, AnswersZeroOnlyWhenTheTagsAreGone) {
  const TCase& c = GetParam();
  const std::string path = testsupport::CopyFixture(FDir, c.Fixture);
  const Bytes original = ReadFile(path);
  const std::string before = PeerView(path);
  EXPECT_EQ(Remove(c, path), c.Answer);
  const Bytes after = ReadFile(path);
  switch (c.After) {
    case TAfter::NoID3v2: {
      const size_t first = TagAt(original, 0);
      const size_t second = TagAt(original, first);
      ASSERT_GT(first, 0u);
      ASSERT_GT(second, 0u) << "the fixture holds two tags in a row";
      EXPECT_TRUE(after == Bytes(original.begin() + long(first + second), original.end()))
          << "left " << after.size() << " bytes of " << original.size();
      EXPECT_EQ(PeerView(path).substr(0, 9), "id3 none\n");
      break;
    }
    case TAfter::Untouched:
      EXPECT_TRUE(after == original) << "the file changed";
      EXPECT_EQ(PeerView(path), before);
      break;
    case TAfter::NoTagsAtAll:
    case TAfter::NoFlacComment: {
      EXPECT_NE(before.find("flac [('title', ['Flac title'])]"), std::string::npos) << before;
      const std::string now = PeerView(path);
      EXPECT_NE(now.find("flac none"), std::string::npos) << now;
      const size_t tags = TagAt(original, 0) + TagAt(original, TagAt(original, 0));
      if (c.After == TAfter::NoTagsAtAll) {
        EXPECT_EQ(now.substr(0, 9), "id3 none\n");
        EXPECT_TRUE(after.size() >= 4 && std::equal(after.begin(), after.begin() + 4, "fLaC")) << "no FLAC in front";
      } else {
        ASSERT_GE(after.size(), tags);
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + long(tags), original.begin())) << "the ID3v2 tags changed";
      }
      break;
    }
  }
}

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  for (TRoute r : {TRoute::ModelFile, TRoute::ModelMemory, TRoute::FlatFile, TRoute::FlatMemory, TRoute::ComFile}) {
    for (int type : {VARNEL_TT_AUTOMATIC, VARNEL_TT_ID3V2})
      cases.push_back({"removal/stacked.mp3", type, r, 0, TAfter::NoID3v2});
    cases.push_back({"removal/stacked.flac", VARNEL_TT_AUTOMATIC, r, 0, TAfter::NoTagsAtAll});
    cases.push_back({"removal/stacked.flac", VARNEL_TT_FLAC, r, 0, TAfter::NoFlacComment});
    for (int type : {VARNEL_TT_AUTOMATIC, VARNEL_TT_WMA})
      cases.push_back({"removal/tagged.wma", type, r, 0xFFFF, TAfter::Untouched});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Routes, RemovalRoutes, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return NameOf(info.param); });

// Bytes behind the first tag that begin with "ID3" but are no tag (another version, a size that is
// not syncsafe, a tag that would run past the end) stay: the removal takes the first tag alone.
struct TNoTagCase {
  const char* Name;
  size_t Offset;  // into the second tag's header
  uint8_t Value;
  TRoute Route;
};

void PrintTo(const TNoTagCase& c, std::ostream* os) { *os << c.Name << "_" << NameOf(c.Route); }

class RemovalOfStackedTags : public ::testing::TestWithParam<TNoTagCase> {};

TEST_P(RemovalOfStackedTags, LeavesAHeaderThatIsNoTag) {
  const TNoTagCase& c = GetParam();
  TempDir dir;
  Bytes bytes = ReadFile(testsupport::Fixture("removal/stacked.mp3"));
  const size_t first = TagAt(bytes, 0);
  ASSERT_GT(first, 0u);
  bytes[first + c.Offset] = c.Value;
  const std::string path = dir.File("song.mp3");
  testsupport::WriteFile(path, bytes);
  int code = -1;
  if (c.Route == TRoute::ModelFile) {
    code = tags::model::RemoveTagsFromFile(U(path), tags::model::ttID3v2);
  } else {
    rtl::TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    code = tags::model::RemoveTagsFromStream(stream, tags::model::ttID3v2);
    const auto* p = static_cast<const uint8_t*>(stream.Memory());
    testsupport::WriteFile(path, Bytes(p, p + stream.Size()));
  }
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ReadFile(path) == Bytes(bytes.begin() + long(first), bytes.end()));
}

std::vector<TNoTagCase> NoTagCases() {
  std::vector<TNoTagCase> cases;
  for (TRoute r : {TRoute::ModelFile, TRoute::ModelMemory}) {
    cases.push_back({"VersionFive", 3, 5, r});
    cases.push_back({"VersionOne", 3, 1, r});
    cases.push_back({"SizeNotSyncsafe", 9, 0x80, r});
    cases.push_back({"RunsPastTheEnd", 6, 0x7F, r});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Damage, RemovalOfStackedTags, ::testing::ValuesIn(NoTagCases()),
                         [](const auto& info) { return std::string(info.param.Name) + "_" + NameOf(info.param.Route); });

}  // namespace removal_routes
