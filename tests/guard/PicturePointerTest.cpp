// A picture the caller did not change keeps its pointer across saves, in every format, whatever its
// name and type say: a picture named "Cover Art (Front)" but of another type (0 "Other", 4 "Back")
// is added and saved; later saves (one with nothing changed, one with the title changed) hand out
// the same bytes at the same address through the merged list and through the format's own list
// (the flat library's Varnel_GetCoverArt with the automatic type and with the format's type; the
// tag model's cover and its APEv2 item), and the file holds the picture once, as mutagen reads it.
// COM hands out no picture addresses (its pictures go to files).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capi/Ardune.h"
#include "platform/rtl/Classes.hpp"
#include "tags/formats/ApeTags.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

namespace picture_pointer {

using testsupport::Bytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::U;

enum class TRoute { Flat, Model };

struct TCase {
  const char* Fixture;
  int OwnType;  // the format's own tag type (its list of pictures)
  uint32_t CoverType;
  TRoute Route;
};

std::string NameOf(const TCase& c) {
  return testsupport::TestName(c.Fixture) + "_Type" + std::to_string(c.CoverType) +
         (c.Route == TRoute::Flat ? "_Flat" : "_Model");
}

void PrintTo(const TCase& c, std::ostream* os) { *os << NameOf(c); }

// Where a picture's bytes are handed out, and how many.
struct TShown {
  const void* Data = nullptr;
  int64_t Size = 0;
  bool operator==(const TShown&) const = default;
};

// The pictures mutagen reads (every format's own way), as "type size" lines.
std::string PeerPictures(const std::string& path) {
  static const char* const kScript = R"(
import base64, sys, mutagen
from mutagen.apev2 import APEv2, APENoHeaderError
from mutagen.flac import Picture
p = sys.argv[1]
out = []
try:
    a = APEv2(p)
    out += ['ape %s %d' % (k, len(a[k].value)) for k in a.keys() if k.lower().startswith('cover art')]
except APENoHeaderError:
    pass
f = mutagen.File(p)
if f is not None and f.tags is not None and not isinstance(f.tags, APEv2):
    t = f.tags
    for k in t.keys():
        v = t[k]
        if k.startswith('APIC'):
            out.append('apic %d %d' % (v.type, len(v.data)))
        elif k == 'covr':
            out += ['covr %d' % len(c) for c in v]
        elif k.lower() == 'metadata_block_picture':
            out += ['vorbis %d %d' % (pic.type, len(pic.data)) for pic in (Picture(base64.b64decode(x)) for x in v)]
if hasattr(f, 'pictures'):
    out += ['flac %d %d' % (pic.type, len(pic.data)) for pic in f.pictures]
print('\n'.join(sorted(out)))
)";
  std::string out;
  EXPECT_EQ(testsupport::RunPython(kScript, path, &out, true), 0) << out;
  return out;
}

// One object saving the file again and again, and what it shows of the added picture.
class TSaver {
public:
  virtual ~TSaver() = default;
  virtual int Load(const std::string& path) = 0;
  virtual bool AddPicture(const Bytes& png, uint32_t coverType) = 0;
  virtual void SetTitle(const std::u16string& title) = 0;
  virtual int Save(const std::string& path) = 0;
  // The added picture (the last one) through the merged list and through the format's own list.
  virtual TShown Merged() = 0;
  virtual TShown Own() = 0;
};

class TFlatSaver : public TSaver {
public:
  explicit TFlatSaver(int ownType) : FOwnType(ownType) {}
  ~TFlatSaver() override { Varnel_Free(FHandle); }
  int Load(const std::string& path) override { return Varnel_Load(FHandle, U(path).c_str(), VARNEL_TT_AUTOMATIC, -1); }
  bool AddPicture(const Bytes& png, uint32_t coverType) override {
    VarnelCoverArt c{};
    c.Name = u"Cover Art (Front)";
    c.Data = png.data();
    c.DataSize = int64_t(png.size());
    c.Description = u"";
    c.CoverType = int32_t(coverType);
    c.MIMEType = u"image/png";
    c.PictureFormat = 2;  // PNG
    return Varnel_AddCoverArt(FHandle, VARNEL_TT_AUTOMATIC, c) >= 0;
  }
  void SetTitle(const std::u16string& title) override {
    Varnel_SetTag(FHandle, u"TITLE", title.c_str(), VARNEL_TT_AUTOMATIC);
  }
  int Save(const std::string& path) override { return Varnel_Save(FHandle, U(path).c_str(), VARNEL_TT_AUTOMATIC); }
  TShown Merged() override { return Shown(VARNEL_TT_AUTOMATIC); }
  TShown Own() override { return Shown(FOwnType); }

private:
  TShown Shown(int type) {
    const int count = Varnel_CoverArtCount(FHandle, type);
    VarnelCoverArt c{};
    if (count < 1 || !Varnel_GetCoverArt(FHandle, type, count - 1, &c)) return {};
    return {c.Data, c.DataSize};
  }
  VarnelHandle FHandle = Varnel_Create();
  int FOwnType;
};

class TModelSaver : public TSaver {
public:
  explicit TModelSaver(int ownType) : FOwnType(ownType) {}
  int Load(const std::string& path) override { return FTags.LoadFromFile(U(path)); }
  bool AddPicture(const Bytes& png, uint32_t coverType) override {
    rtl::TMemoryStream stream;
    stream.WriteBuffer(png.data(), int64_t(png.size()));
    tags::model::TCoverArt* c = FTags.AddCoverArt(u"Cover Art (Front)", stream, u"image/png");
    if (!c) return false;
    c->CoverType = coverType;
    return true;
  }
  void SetTitle(const std::u16string& title) override { FTags.SetTag(u"TITLE", title); }
  int Save(const std::string& path) override { return FTags.SaveToFile(U(path)); }
  TShown Merged() override {
    if (FTags.CoverArtCount() < 1) return {};
    rtl::TMemoryStream& s = FTags.CoverArts.back()->Stream;
    return {s.Memory(), s.Size()};
  }
  // The APEv2 item's bytes (the other formats' own lists are the flat library's to show).
  TShown Own() override {
    if (FOwnType != VARNEL_TT_APEV2) return Merged();
    tags::formats::TAPEv2Tag& ape = *FTags.APEv2Tag;
    const int count = ape.CoverArtCount();
    if (count < 1) return {};
    tags::formats::TAPEv2PictureFormat format{};
    const void* description = nullptr;
    const void* data = nullptr;
    int64_t size = 0;
    if (!ape.GetCoverArtInfoPointer(ape.GetFrameIndexOfCoverArtIndex(count - 1), format, description, data, size))
      return {};
    return {data, size};
  }

private:
  tags::model::TTags FTags;
  int FOwnType;
};

class PicturePointer : public ::testing::TestWithParam<TCase> {};

TEST_P(PicturePointer, AnUnchangedPictureKeepsItsPointer) {
  const TCase& c = GetParam();
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, c.Fixture);
  const Bytes png = ReadFile(testsupport::Fixture("mp4/cover.png"));
  std::unique_ptr<TSaver> saver;
  if (c.Route == TRoute::Flat)
    saver = std::make_unique<TFlatSaver>(c.OwnType);
  else
    saver = std::make_unique<TModelSaver>(c.OwnType);
  ASSERT_EQ(saver->Load(path), 0);
  ASSERT_TRUE(saver->AddPicture(png, c.CoverType));
  ASSERT_EQ(saver->Save(path), 0);
  const TShown merged = saver->Merged(), own = saver->Own();
  ASSERT_EQ(merged.Size, int64_t(png.size()));
  ASSERT_EQ(own.Size, int64_t(png.size()));
  const std::string peers = PeerPictures(path);
  for (const char* step : {"NothingChanged", "TitleChanged", "NothingChangedAgain"}) {
    if (std::string(step) == "TitleChanged") saver->SetTitle(u"Another title");
    ASSERT_EQ(saver->Save(path), 0) << step;
    EXPECT_EQ(saver->Merged(), merged) << step;
    EXPECT_EQ(saver->Own(), own) << step;
    // The addresses are the ones handed out before: their bytes are still the picture's.
    if (saver->Merged() == merged) {
      EXPECT_EQ(std::memcmp(merged.Data, png.data(), png.size()), 0) << step;
    }
    if (saver->Own() == own) {
      EXPECT_EQ(std::memcmp(own.Data, png.data(), png.size()), 0) << step;
    }
    EXPECT_EQ(PeerPictures(path), peers) << step;
  }
}

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  const struct {
    const char* Fixture;
    int OwnType;
  } files[] = {
      {"apepictures/ape.wv", VARNEL_TT_APEV2}, {"apepictures/ape.mp3", VARNEL_TT_APEV2},
      {"guard/two.mp3", VARNEL_TT_ID3V2},      {"guard/two.flac", VARNEL_TT_FLAC},
      {"guard/two.ogg", VARNEL_TT_OPUSVORBIS}, {"model/plain.opus", VARNEL_TT_OPUSVORBIS},
      {"guard/two.m4a", VARNEL_TT_MP4},        {"guard/two.wav", VARNEL_TT_ID3V2},
  };
  for (const auto& f : files)
    for (uint32_t type : {0u, 3u, 4u})
      for (TRoute r : {TRoute::Flat, TRoute::Model}) cases.push_back({f.Fixture, f.OwnType, type, r});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, PicturePointer, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace picture_pointer
