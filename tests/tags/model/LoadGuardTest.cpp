// A tag object whose load did not read the file whole (a read error, another program's lock,
// pictures left unread) or whose file another program changed since the load writes nothing into
// that file, whichever way it is saved: the object itself, its format objects, a copy made by
// Assign, a copy of that copy. Loads of one format are loads too. Every refused save leaves the
// file byte for byte as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/OtherProgram.hpp"
#include "tests/tags/model/ModelTestSupport.hpp"

using namespace tags::model;
using testsupport::Bytes;
using testsupport::ReadFile;
using testsupport::S;
using testsupport::TempDir;
using testsupport::U;

namespace {

enum class TGuard {
  ReadError,
  ReadErrorThroughStream,
  LockAtLoad,
  PicturesSkipped,
  CoversNotParsed,
  ChangedSinceLoad,
  OneFormatLockAtLoad,     // a load of the file's own format only
  OneFormatChangedSinceLoad,
  ChangedBeforeOneFormatLoad,  // a full load, another program's change, a load of one format
};

struct TGuardCase {
  const char* Name;
  TGuard Guard;
  const char* Fixture;   // tagged, with a cover
  TTagType Format;       // the file's own format
  int ModelCode;         // what the model's saves answer
};

void PrintTo(const TGuardCase& c, std::ostream* os) { *os << c.Name; }

// One way of saving what `source` holds into `path`; the answer of that save.
struct TRoute {
  const char* Name;
  std::function<int(TTags& source, const String& path, TTagType format)> Save;
};

int SaveFormatObject(TTags& t, const String& path, TTagType format) {
  switch (format) {
    case ttID3v2: return t.ID3v2Tag->SaveToFile(path, true);
    case ttFlac: return t.FlacTag->SaveToFile(path, true);
    case ttMP4: return t.MP4Tag->SaveToFile(path, true, tags::formats::MP4DefaultMemoryLimit);
    default: return -1;
  }
}

// A format object of its own, copied from the model's.
int SaveFormatCopy(TTags& t, const String& path, TTagType format) {
  switch (format) {
    case ttID3v2: {
      tags::id3::TID3v2Tag copy;
      copy.Assign(*t.ID3v2Tag);
      copy.SetUnicodeText(u"TIT2", u"Copied title");
      return copy.SaveToFile(path, true);
    }
    case ttFlac: {
      tags::formats::TFlacTag copy;
      copy.Assign(*t.FlacTag);
      copy.SetTextFrameText(u"TITLE", u"Copied title");
      return copy.SaveToFile(path, true);
    }
    case ttMP4: {
      tags::formats::TMP4Tag copy;
      copy.Assign(t.MP4Tag.get());
      copy.SetText(u"\xA9nam", u"Copied title");
      return copy.SaveToFile(path, true, tags::formats::MP4DefaultMemoryLimit);
    }
    default: return -1;
  }
}

const TRoute kRoutes[] = {
    {"TheObjectItself", [](TTags& t, const String& p, TTagType) { return t.SaveToFile(p); }},
    {"ItsFormatObject", SaveFormatObject},
    {"AssignedCopyAutomatic",
     [](TTags& t, const String& p, TTagType) {
       TTags copy;
       copy.Assign(t);
       copy.SetTag(u"TITLE", u"Copied title");
       return copy.SaveToFile(p);
     }},
    {"AssignedCopyOneFormat",
     [](TTags& t, const String& p, TTagType f) {
       TTags copy;
       copy.Assign(t);
       copy.SetTag(u"TITLE", u"Copied title");
       return copy.SaveToFile(p, f);
     }},
    {"CopyOfACopy",
     [](TTags& t, const String& p, TTagType) {
       TTags first, second;
       first.Assign(t);
       second.Assign(first);
       second.SetTag(u"TITLE", u"Copied twice");
       return second.SaveToFile(p);
     }},
    {"CopysFormatObject",
     [](TTags& t, const String& p, TTagType f) {
       TTags copy;
       copy.Assign(t);
       return SaveFormatObject(copy, p, f);
     }},
    {"FormatObjectAssigned", SaveFormatCopy},
    // The file open as a stream, saved into as a memory image would be.
    {"ThroughAStreamOverIt",
     [](TTags& t, const String& p, TTagType) {
       rtl::TFileStream file(p, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
       return t.SaveToStream(file);
     }},
    // The same file under another name: a hard link, or the file renamed (and named back after).
    {"ThroughAHardLink",
     [](TTags& t, const String& p, TTagType) {
       const String link = p + u".link";
       if (::link(testsupport::S(p).c_str(), testsupport::S(link).c_str()) != 0) return -1;
       const int answer = t.SaveToFile(link);
       ::unlink(testsupport::S(link).c_str());
       return answer;
     }},
    {"AfterARename",
     [](TTags& t, const String& p, TTagType) {
       const String moved = p + u".moved";
       if (::rename(testsupport::S(p).c_str(), testsupport::S(moved).c_str()) != 0) return -1;
       const int answer = t.SaveToFile(moved);
       ::rename(testsupport::S(moved).c_str(), testsupport::S(p).c_str());
       return answer;
     }},
};

class LoadGuard : public ::testing::TestWithParam<TGuardCase> {
protected:
  void TearDown() override { ArduneEioOff(); }
};

TEST_P(LoadGuard, NoRouteSavesIntoTheFile) {
  const TGuardCase& c = GetParam();
  for (const TRoute& route : kRoutes) {
    SCOPED_TRACE(route.Name);
    TempDir dir;
    const std::string path = testsupport::CopyFixture(dir, c.Fixture);
    TTags tags;
    tags.LoadLockWait = 0;
    std::string title;
    {
      TTags plain;
      ASSERT_EQ(plain.LoadFromFile(U(path)), 0);
      title = S(plain.GetTag(u"TITLE"));
      ASSERT_FALSE(title.empty());
    }
    switch (c.Guard) {
      case TGuard::ReadError: {
        ArduneEioFail(path.c_str(), int64_t(ReadFile(path).size()) / 2);
        EXPECT_EQ(tags.LoadFromFile(U(path)), 5) << "a read error is not the end of the file";
        ArduneEioOff();
        EXPECT_FALSE(tags.Loaded);
        EXPECT_EQ(tags.CoverArtCount(), 0) << "a cut cover was shown";
        break;
      }
      case TGuard::ReadErrorThroughStream: {
        ArduneEioFail(path.c_str(), int64_t(ReadFile(path).size()) / 2);
        {
          rtl::TFileStream file(U(path), rtl::fmOpenRead | rtl::fmShareDenyWrite);
          EXPECT_EQ(tags.LoadFromStream(file), 5) << "a read error is not the end of the file";
        }
        ArduneEioOff();
        EXPECT_FALSE(tags.Loaded);
        break;
      }
      case TGuard::LockAtLoad: {
        testsupport::THolder holder(path, true);
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(tags.LoadFromFile(U(path)), 5);
        break;
      }
      case TGuard::PicturesSkipped:
        tags.FlacTag->PicturesToLoad = 1;
        ASSERT_EQ(tags.LoadFromFile(U(path)), 0);
        ASSERT_TRUE(tags.FlacTag->PicturesSkipped());
        break;
      case TGuard::CoversNotParsed:
        tags.ParseCoverArts = false;
        ASSERT_EQ(tags.LoadFromFile(U(path)), 0);
        ASSERT_EQ(tags.CoverArtCount(), 0);
        break;
      case TGuard::ChangedSinceLoad:
        ASSERT_EQ(tags.LoadFromFile(U(path)), 0);
        ASSERT_TRUE(testsupport::EditKeepingSizeAndTime(path, title));
        break;
      case TGuard::OneFormatLockAtLoad: {
        testsupport::THolder holder(path, true);
        ASSERT_TRUE(holder.Held());
        EXPECT_NE(tags.LoadFormatFromFile(c.Format, U(path)), 0);
        break;
      }
      case TGuard::OneFormatChangedSinceLoad:
        ASSERT_EQ(tags.LoadFormatFromFile(c.Format, U(path)), 0);
        ASSERT_TRUE(testsupport::EditKeepingSizeAndTime(path, title));
        break;
      case TGuard::ChangedBeforeOneFormatLoad: {
        // The model holds what the first load read, and the file changed since: a load of one
        // format does not vouch for the rest.
        ASSERT_EQ(tags.LoadFromFile(U(path)), 0);
        std::string other = S(tags.GetTag(u"ARTIST"));
        ASSERT_FALSE(other.empty());
        ASSERT_TRUE(testsupport::EditKeepingSizeAndTime(path, other));
        ASSERT_EQ(tags.LoadFormatFromFile(c.Format, U(path)), 0);
        break;
      }
    }
    tags.SetTag(u"TITLE", u"Set after the load");
    const Bytes before = ReadFile(path);
    const int answer = route.Save(tags, U(path), c.Format);
    EXPECT_NE(answer, 0) << "the save went through";
    if (std::string(route.Name).find("Format") == std::string::npos) {
      EXPECT_EQ(answer, c.ModelCode);
    }
    EXPECT_TRUE(ReadFile(path) == before) << "the file changed";
  }
}

const TGuardCase kGuardCases[] = {
    {"Mp3ReadError", TGuard::ReadError, "model/multi.mp3", ttID3v2, 5},
    {"FlacReadError", TGuard::ReadError, "model/pictures.flac", ttFlac, 5},
    {"M4aReadError", TGuard::ReadError, "model/tagged.m4a", ttMP4, 5},
    {"Mp3StreamReadError", TGuard::ReadErrorThroughStream, "model/multi.mp3", ttID3v2, 5},
    {"FlacStreamReadError", TGuard::ReadErrorThroughStream, "model/pictures.flac", ttFlac, 5},
    {"Mp3LockAtLoad", TGuard::LockAtLoad, "model/multi.mp3", ttID3v2, 5},
    {"FlacLockAtLoad", TGuard::LockAtLoad, "model/pictures.flac", ttFlac, 5},
    {"M4aLockAtLoad", TGuard::LockAtLoad, "model/tagged.m4a", ttMP4, 5},
    {"FlacPicturesSkipped", TGuard::PicturesSkipped, "model/pictures.flac", ttFlac, 0xFFFF},
    {"Mp3CoversNotParsed", TGuard::CoversNotParsed, "model/multi.mp3", ttID3v2, 0xFFFF},
    {"FlacCoversNotParsed", TGuard::CoversNotParsed, "model/pictures.flac", ttFlac, 0xFFFF},
    {"M4aCoversNotParsed", TGuard::CoversNotParsed, "model/tagged.m4a", ttMP4, 0xFFFF},
    {"Mp3ChangedSinceLoad", TGuard::ChangedSinceLoad, "model/multi.mp3", ttID3v2, 14},
    {"FlacChangedSinceLoad", TGuard::ChangedSinceLoad, "model/pictures.flac", ttFlac, 14},
    {"M4aChangedSinceLoad", TGuard::ChangedSinceLoad, "model/tagged.m4a", ttMP4, 14},
    {"Mp3OneFormatLockAtLoad", TGuard::OneFormatLockAtLoad, "model/multi.mp3", ttID3v2, 5},
    {"FlacOneFormatLockAtLoad", TGuard::OneFormatLockAtLoad, "model/pictures.flac", ttFlac, 5},
    {"M4aOneFormatLockAtLoad", TGuard::OneFormatLockAtLoad, "model/tagged.m4a", ttMP4, 5},
    {"Mp3OneFormatChangedSinceLoad", TGuard::OneFormatChangedSinceLoad, "model/multi.mp3", ttID3v2, 14},
    {"FlacOneFormatChangedSinceLoad", TGuard::OneFormatChangedSinceLoad, "model/pictures.flac", ttFlac, 14},
    {"M4aOneFormatChangedSinceLoad", TGuard::OneFormatChangedSinceLoad, "model/tagged.m4a", ttMP4, 14},
    {"Mp3ChangedBeforeOneFormatLoad", TGuard::ChangedBeforeOneFormatLoad, "model/multi.mp3", ttID3v2, 14},
    {"FlacChangedBeforeOneFormatLoad", TGuard::ChangedBeforeOneFormatLoad, "model/pictures.flac", ttFlac, 14},
};

INSTANTIATE_TEST_SUITE_P(Guards, LoadGuard, ::testing::ValuesIn(kGuardCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// A format object of its own (no tag model, so no load guard) saving into a file another program
// holds: its "cannot open", which the front end turns into 5, or, for the formats whose own codes
// name it (Ogg, WAV), "cannot be opened exclusively" (14). The file as it was. (Through the tag
// model and the flat library every path answers 5.)
struct THeldFormatCase {
  const char* Name;
  const char* Fixture;
  std::function<int(const String& path)> LoadAndSave;
  std::function<VarnelResultCode(int)> Convert;
  bool Exclusively;  // the format has a "cannot be opened exclusively"
};

void PrintTo(const THeldFormatCase& c, std::ostream* os) { *os << c.Name; }

class HeldFile : public ::testing::TestWithParam<THeldFormatCase> {};

TEST_P(HeldFile, AFormatObjectsSaveAnswersCannotOpen) {
  const THeldFormatCase& c = GetParam();
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    TempDir dir;
    const std::string path = testsupport::CopyFixture(dir, c.Fixture);
    const Bytes before = ReadFile(path);
    testsupport::THolder holder(path, exclusive);
    ASSERT_TRUE(holder.Held());
    const VarnelResultCode answer = c.Convert(c.LoadAndSave(U(path)));
    EXPECT_TRUE(ReadFile(path) == before) << "the file changed";
    if (!(c.Exclusively && answer == 14)) {
      EXPECT_EQ(answer, 5);
    }
  }
}

const THeldFormatCase kHeldFormatCases[] = {
    {"Id3v2", "model/multi.mp3",
     [](const String& p) {
       tags::id3::TID3v2Tag t;
       t.LoadFromFile(p, true);
       t.SetUnicodeText(u"TIT2", u"Held");
       return t.SaveToFile(p, true);
     },
     ID3v2ErrorCodeToVarnelErrorCode, false},
    {"Id3v1", "model/multi.mp3",
     [](const String& p) {
       tags::id3::TID3v1Tag t;
       t.LoadFromFile(p);
       t.Title = u"Held";
       return t.SaveToFile(p, false);
     },
     ID3v1ErrorCodeToVarnelErrorCode, false},
    {"Apev2", "model/multi.mp3",
     [](const String& p) {
       tags::formats::TAPEv2Tag t;
       t.SetTextFrameText(u"TITLE", u"Held");
       return t.SaveToFile(p);
     },
     APEv2ErrorCodeToVarnelErrorCode, false},
    {"Flac", "model/pictures.flac",
     [](const String& p) {
       tags::formats::TFlacTag t;
       t.LoadFromFile(p, true);
       t.SetTextFrameText(u"TITLE", u"Held");
       return t.SaveToFile(p, true);
     },
     FlacErrorCodeToVarnelErrorCode, false},
    {"Mp4", "model/tagged.m4a",
     [](const String& p) {
       tags::formats::TMP4Tag t;
       t.LoadFromFile(p);
       t.SetText(u"\xA9nam", u"Held");
       return t.SaveToFile(p, true, tags::formats::MP4DefaultMemoryLimit);
     },
     MP4ErrorCodeToVarnelErrorCode, false},
    {"Ogg", "model/tagged.ogg",
     [](const String& p) {
       tags::formats::TOpusTag t;
       t.LoadFromFile(p);
       t.SetTextFrameText(u"TITLE", u"Held");
       return t.SaveToFile(p);
     },
     OpusVorbisErrorCodeToVarnelErrorCode, true},
    {"Wav", "model/info.wav",
     [](const String& p) {
       tags::formats::TWAVTag t;
       t.LoadFromFile(p);
       t.SetTextFrameText(u"INAM", u"Held");
       return t.SaveToFile(p);
     },
     WAVErrorCodeToVarnelErrorCode, true},
};

INSTANTIATE_TEST_SUITE_P(Formats, HeldFile, ::testing::ValuesIn(kHeldFormatCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// A stream over the loaded file is checked as the file is: another program's new link and attribute
// let the save through it, another tagger's edit does not.
TEST(LoadGuardStream, AStreamOverTheFileIsTheFile) {
  TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, "model/multi.mp3");
  TTags tags;
  ASSERT_EQ(tags.LoadFromFile(U(path)), 0);
  const std::string artist = S(tags.GetTag(u"ARTIST"));
  ASSERT_TRUE(testsupport::ChangeMetadata(path, testsupport::TMetadataChange::HardLink));
  tags.SetTag(u"TITLE", u"Through the stream");
  {
    rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    EXPECT_EQ(tags.SaveToStream(file), 0);
  }
  TTags back;
  ASSERT_EQ(back.LoadFromFile(U(path)), 0);
  EXPECT_EQ(S(back.GetTag(u"TITLE")), "Through the stream");
  ASSERT_TRUE(testsupport::EditKeepingSizeAndTime(path, artist));
  const Bytes edited = ReadFile(path);
  back.SetTag(u"TITLE", u"From a stale load");
  {
    rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    EXPECT_EQ(back.SaveToStream(file), 14);
  }
  EXPECT_TRUE(ReadFile(path) == edited) << "the other tagger's edit was written over";
}

}  // namespace
