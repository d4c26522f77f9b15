// No save writes what its load did not read whole. Over every route (the flat library by file, by
// memory, and loading from memory a file's bytes then saving by the file's name; the C++ model), load
// mode (every format, one format with and without merging it into the list, every format and then one
// again, one format and then one of another file), picture parsing on and off, format and edit, a save
// either keeps every tag and picture it was not asked to change, as mutagen reads them, or refuses
// with 0xFFFF and leaves the file (or hands out nothing); the memory routes answer what the file
// route answers. The files hold two pictures each, beside a tag the handle may not read (APEv2 behind
// the MP3's ID3v2 tag, an "id3 " chunk beside the WAVE file's LIST INFO). After a load of another
// file, another program changes the file loaded first: a save into it keeps that change or answers
// 14, as without the other load (a block of memory cannot change: its saves answer as after the one
// load).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/Ardune.h"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

namespace unread_tags_test {

using namespace testsupport;
using tags::model::TTags;
using tags::model::TTagType;

struct TFormat {
  const char* Name;
  const char* Fixture;
  int32_t Type;           // the format loaded alone and saved alone
  const char16_t* Title;  // its own name of the title
  const char* Main;       // the section of the file's pictures (kept_tags.py)
  bool Pictures;          // whether that format holds pictures
  const char* Changed;    // the tag another program changes in the file: id3, ape, vorbis or mp4
};

const TFormat kFormats[] = {
    {"Mp3Id3v2", "guard/two.mp3", VARNEL_TT_ID3V2, u"TIT2", "id3-pictures", true, "id3"},
    {"Mp3Apev2", "guard/two.mp3", VARNEL_TT_APEV2, u"Title", "id3-pictures", false, "ape"},
    {"Flac", "guard/two.flac", VARNEL_TT_FLAC, u"TITLE", "vorbis-pictures", true, "vorbis"},
    {"Ogg", "guard/two.ogg", VARNEL_TT_OPUSVORBIS, u"TITLE", "vorbis-pictures", true, "vorbis"},
    {"M4a", "guard/two.m4a", VARNEL_TT_MP4, u"\u00A9nam", "mp4-pictures", true, "mp4"},
    {"WavInfo", "guard/two.wav", VARNEL_TT_WAV, u"INAM", "id3-pictures", false, "id3"},
};

// The file another format is loaded from (its ID3v1 tag, which no case saves) in OneFormatThenOtherFile.
constexpr const char* kOtherFile = "guard/tagged.mp3";

// MemoryLoadFileSave: loads from a block holding the file's bytes, saves by the file's name.
enum class TRoute { FlatFile, FlatMemory, MemoryLoadFileSave, Model };
enum class TLoad { Automatic, OneFormat, OneFormatMerged, AutomaticThenOneFormat, OneFormatThenOtherFile };
enum class TEdit { Title, DeleteFirstPicture };
// Automatic: the merged list into the formats an automatic save picks; ListIntoFormat: the merged
// list into the one format (Varnel_Save with its type); FormatObject: that format's own items
// (Varnel_SaveEx, Varnel_SaveToMemoryEx).
enum class TSave { Automatic, ListIntoFormat, FormatObject };

struct TCase {
  TRoute Route;
  TFormat Format;
  TLoad Load;
  bool Parse;
  TEdit Edit;
  TSave Save;
};

const char* NameOf(TRoute r) {
  switch (r) {
    case TRoute::FlatFile: return "FlatFile";
    case TRoute::FlatMemory: return "FlatMemory";
    case TRoute::MemoryLoadFileSave: return "MemoryLoadFileSave";
    default: return "Model";
  }
}
const char* NameOf(TLoad l) {
  switch (l) {
    case TLoad::Automatic: return "Automatic";
    case TLoad::OneFormat: return "OneFormat";
    case TLoad::OneFormatMerged: return "OneFormatMerged";
    case TLoad::AutomaticThenOneFormat: return "AutomaticThenOneFormat";
    default: return "OneFormatThenOtherFile";
  }
}
const char* NameOf(TSave s) {
  switch (s) {
    case TSave::Automatic: return "SaveAutomatic";
    case TSave::ListIntoFormat: return "SaveListIntoFormat";
    default: return "SaveFormatObject";
  }
}

std::string CaseName(const TCase& c) {
  return std::string(NameOf(c.Route)) + "_" + c.Format.Name + "_" + NameOf(c.Load) + (c.Parse ? "_ParseOn" : "_ParseOff") +
         (c.Edit == TEdit::Title ? "_Title_" : "_DeleteFirstPicture_") + NameOf(c.Save);
}

void PrintTo(const TCase& c, std::ostream* os) { *os << CaseName(c); }

bool LoadsFromMemory(TRoute r) { return r == TRoute::FlatMemory || r == TRoute::MemoryLoadFileSave; }

// Whether another program changes the file between the loads and the save (the file loaded first,
// after a load of another file).
bool ChangedMeanwhile(const TCase& c) { return c.Load == TLoad::OneFormatThenOtherFile && !LoadsFromMemory(c.Route); }

// Cases that must save: the handle read and merged what the save writes. The others may refuse.
bool MustSave(const TCase& c) {
  if (c.Load == TLoad::OneFormatThenOtherFile) {
    if (ChangedMeanwhile(c)) return false;
    TCase one = c;
    one.Load = TLoad::OneFormat;
    return MustSave(one);
  }
  if (c.Parse) return !(c.Load == TLoad::OneFormat && c.Save != TSave::FormatObject && c.Format.Pictures);
  // Pictures left unread: the format's own items still save, but an ID3v2 tag whose pictures were
  // skipped cannot be written back whole (MP4 covers are taken from the file again).
  return c.Load != TLoad::Automatic && c.Save == TSave::FormatObject && c.Format.Type != VARNEL_TT_ID3V2;
}

// Whether a picture deleted from the list reaches the file's pictures: not through a save of the
// list into a format that holds none (they stay where they are; that format may get the others).
bool Reaches(const TCase& c) { return c.Save != TSave::ListIntoFormat || c.Format.Pictures; }

const std::string kChecker = std::string(ARDUNE_SOURCE_DIR) + "/tests/capi/kept_tags.py";
constexpr const char16_t* kNewTitle = u"Edited title";
constexpr int32_t kRefused = 0xFFFF;
constexpr int32_t kChangedSinceLoad = 14;

// Another program adds an item to the file's tag of that kind.
void ChangeByAnotherProgram(const std::string& path, const std::string& section) {
  std::string out;
  ASSERT_EQ(RunPython("import sys, mutagen\n"
                      "from mutagen.apev2 import APEv2\n"
                      "from mutagen.id3 import TPUB\n"
                      "path, section = sys.argv[1], '" + section + "'\n"
                      "if section == 'ape':\n"
                      "    a = APEv2(path); a['Label'] = 'Other program'; a.save()\n"
                      "else:\n"
                      "    f = mutagen.File(path)\n"
                      "    if section == 'id3': f.tags.add(TPUB(encoding=3, text=['Other program']))\n"
                      "    elif section == 'mp4': f.tags['\\xa9wrt'] = ['Other program']\n"
                      "    else: f.tags['ORGANIZATION'] = ['Other program']\n"
                      "    f.save()\n",
                      path, &out, true),
            0)
      << out;
}

struct TOutcome {
  int32_t Answer = -1;
  std::string Edit = "none";  // what kept_tags.py allows to change
  Bytes Saved;                // the memory route's image
  Bytes Changed;              // the file as another program left it (ChangedMeanwhile)
};

// The flat library, by file or by memory: load, edit and save as a caller does. `other`: the file
// another format is loaded from (OneFormatThenOtherFile).
TOutcome RunFlat(const TCase& c, const std::string& path, const std::string& other) {
  TOutcome out;
  const int32_t x = c.Format.Type;
  const Bytes image = ReadFile(path), otherImage = ReadFile(other);
  const std::u16string name = U(path);
  VarnelHandle h = Varnel_Create();
  const bool memory = c.Route == TRoute::FlatMemory;
  auto load = [&](int32_t type, int32_t parseTags) {
    return LoadsFromMemory(c.Route) ? Varnel_LoadFromMemory(h, image.data(), int64_t(image.size()), type, parseTags)
                                    : Varnel_Load(h, name.c_str(), type, parseTags);
  };
  auto parseOff = [&] {
    if (c.Parse) return;
    Varnel_SetConfig(h, 0, VARNEL_OPT_PARSE_COVER_ARTS, VARNEL_TT_AUTOMATIC);
    if (x == VARNEL_TT_ID3V2 || x == VARNEL_TT_MP4) Varnel_SetConfig(h, 0, VARNEL_OPT_PARSE_COVER_ARTS, x);
  };
  switch (c.Load) {
    case TLoad::Automatic: parseOff(); load(VARNEL_TT_AUTOMATIC, 0); break;
    case TLoad::OneFormat: parseOff(); load(x, 0); break;
    case TLoad::OneFormatMerged: parseOff(); load(x, -1); break;
    case TLoad::AutomaticThenOneFormat:
      load(VARNEL_TT_AUTOMATIC, 0);
      parseOff();
      load(x, 0);
      break;
    case TLoad::OneFormatThenOtherFile:
      parseOff();
      load(x, 0);
      if (LoadsFromMemory(c.Route))
        Varnel_LoadFromMemory(h, otherImage.data(), int64_t(otherImage.size()), VARNEL_TT_ID3V1, 0);
      else
        Varnel_Load(h, U(other).c_str(), VARNEL_TT_ID3V1, 0);
      if (ChangedMeanwhile(c)) {
        ChangeByAnotherProgram(path, c.Format.Changed);
        out.Changed = ReadFile(path);
      }
      break;
  }
  const int32_t editType = c.Save == TSave::FormatObject ? x : VARNEL_TT_AUTOMATIC;
  if (c.Edit == TEdit::Title) {
    if (Varnel_SetTag(h, editType == x ? c.Format.Title : u"TITLE", kNewTitle, editType) == -1)
      out.Edit = "title=" + S(kNewTitle);
  } else if (Varnel_DeleteCoverArt(h, editType, 0) == -1 && Reaches(c)) {
    out.Edit = "delete-first-picture";
  }
  if (!memory) {
    switch (c.Save) {
      case TSave::Automatic: out.Answer = Varnel_Save(h, name.c_str(), VARNEL_TT_AUTOMATIC); break;
      case TSave::ListIntoFormat: out.Answer = Varnel_Save(h, name.c_str(), x); break;
      case TSave::FormatObject: out.Answer = Varnel_SaveEx(h, name.c_str(), x); break;
    }
  } else {
    void* data = nullptr;
    int64_t size = 0;
    VarnelSaveHandle saved = nullptr;
    switch (c.Save) {
      case TSave::Automatic:
        out.Answer = Varnel_SaveToMemory(h, image.data(), int64_t(image.size()), VARNEL_TT_AUTOMATIC, &data, &size, &saved);
        break;
      case TSave::ListIntoFormat:
        out.Answer = Varnel_SaveToMemory(h, image.data(), int64_t(image.size()), x, &data, &size, &saved);
        break;
      case TSave::FormatObject:
        out.Answer = Varnel_SaveToMemoryEx(h, image.data(), int64_t(image.size()), x, &data, &size, &saved);
        break;
    }
    if (data) out.Saved.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    Varnel_FreeSaveHandle(&saved);
  }
  Varnel_Free(h);
  return out;
}

// The C++ model: TTags loads, merges, edits and saves the common list.
TOutcome RunModel(const TCase& c, const std::string& path, const std::string& other) {
  TOutcome out;
  const auto x = TTagType(c.Format.Type);
  const rtl::String name = U(path);
  TTags t;
  auto parseOff = [&] {
    if (c.Parse) return;
    t.ParseCoverArts = false;
    if (x == tags::model::ttID3v2) t.ID3v2Tag->ParseCoverArts = false;
    if (x == tags::model::ttMP4) t.MP4Tag->ParseCoverArts = false;
  };
  switch (c.Load) {
    case TLoad::Automatic: parseOff(); t.LoadFromFile(name); break;
    case TLoad::OneFormat: parseOff(); t.LoadFormatFromFile(x, name); break;
    case TLoad::OneFormatMerged:
      parseOff();
      t.LoadFormatFromFile(x, name);
      t.MergeFormat(x);
      break;
    case TLoad::AutomaticThenOneFormat:
      t.LoadFromFile(name);
      parseOff();
      t.LoadFormatFromFile(x, name);
      break;
    case TLoad::OneFormatThenOtherFile:
      parseOff();
      t.LoadFormatFromFile(x, name);
      t.LoadFormatFromFile(tags::model::ttID3v1, U(other));
      ChangeByAnotherProgram(path, c.Format.Changed);
      out.Changed = ReadFile(path);
      break;
  }
  if (c.Edit == TEdit::Title) {
    t.SetTag(u"TITLE", kNewTitle);
    out.Edit = "title=" + S(kNewTitle);
  } else if (t.DeleteCoverArt(0) && Reaches(c)) {
    out.Edit = "delete-first-picture";
  }
  out.Answer = t.SaveToFile(name, c.Save == TSave::Automatic ? tags::model::ttAutomatic : x);
  return out;
}

class UnreadTagsKept : public ::testing::TestWithParam<TCase> {};

TEST_P(UnreadTagsKept, EverySaveKeepsOrRefuses) {
  const TCase& c = GetParam();
  TempDir dir;
  std::string fixture = Fixture(c.Format.Fixture);
  const std::string path = CopyFixture(dir, c.Format.Fixture);
  const std::string other = CopyFixture(dir, kOtherFile, "other.mp3");
  Bytes before = ReadFile(path);
  const TOutcome out = c.Route == TRoute::Model ? RunModel(c, path, other) : RunFlat(c, path, other);
  if (ChangedMeanwhile(c)) {
    // What the file held when the save came (another program's change included) is what it keeps,
    // unless the save is refused as changed since the load.
    ASSERT_FALSE(out.Changed.empty());
    if (out.Answer != 0) {
      EXPECT_EQ(out.Answer, kChangedSinceLoad) << "as without the load of the other file";
      EXPECT_TRUE(ReadFile(path) == out.Changed) << "a refused save changed the file";
      return;
    }
    fixture = dir.File("changed" + std::string(c.Format.Fixture).substr(9));
    WriteFile(fixture, out.Changed);
    before = out.Changed;
  }
  std::string saved = path;
  if (LoadsFromMemory(c.Route)) {
    // The memory routes answer what the file route answers (what one load of the block answers, when
    // a load of another file came after it: a block cannot change).
    TCase byFile = c;
    byFile.Route = TRoute::FlatFile;
    if (c.Load == TLoad::OneFormatThenOtherFile) {
      byFile.Route = c.Route;
      byFile.Load = TLoad::OneFormat;
    }
    const std::string suffix = std::string(c.Format.Fixture).substr(9);
    const std::string copy = CopyFixture(dir, c.Format.Fixture, "byfile" + suffix);
    EXPECT_EQ(out.Answer, RunFlat(byFile, copy, other).Answer) << "the file route answers otherwise";
  }
  if (c.Route == TRoute::FlatMemory) {
    EXPECT_TRUE(ReadFile(path) == before) << "a memory save wrote the file";
    if (out.Answer == 0) {
      saved = dir.File("saved" + std::string(c.Format.Fixture).substr(9));
      WriteFile(saved, out.Saved);
    } else {
      EXPECT_TRUE(out.Saved.empty()) << "a refused memory save handed out an image";
    }
  }
  if (MustSave(c)) {
    EXPECT_EQ(out.Answer, 0) << "the handle read and merged what it saves";
  }
  if (out.Answer != 0) {
    EXPECT_EQ(out.Answer, kRefused);
    EXPECT_TRUE(ReadFile(path) == before) << "a refused save changed the file";
    return;
  }
  std::string problems;
  const int status = testsupport::Run(std::string(SystemPython()) + " " + Quote(kChecker) + " check " + Quote(fixture) + " " +
                             Quote(saved) + " " + Quote(out.Edit) + " " + Quote(c.Format.Main),
                         &problems, true);
  EXPECT_EQ(status, 0) << "edit " << out.Edit << ":\n" << problems;
}

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  for (TRoute route : {TRoute::FlatFile, TRoute::FlatMemory, TRoute::MemoryLoadFileSave, TRoute::Model})
    for (const TFormat& f : kFormats)
      for (TLoad load : {TLoad::Automatic, TLoad::OneFormat, TLoad::OneFormatMerged, TLoad::AutomaticThenOneFormat,
                         TLoad::OneFormatThenOtherFile})
        for (bool parse : {true, false})
          for (TEdit edit : {TEdit::Title, TEdit::DeleteFirstPicture})
            for (TSave save : {TSave::Automatic, TSave::ListIntoFormat, TSave::FormatObject}) {
              // The model writes its common list; a format's own items are the flat library's.
              if (route == TRoute::Model && save == TSave::FormatObject) continue;
              // A format without pictures has none of its own to delete.
              if (edit == TEdit::DeleteFirstPicture && save == TSave::FormatObject && !f.Pictures) continue;
              const TCase c{route, f, load, parse, edit, save};
              // A third of the table runs by default (every case with ARDUNE_FULL_TABLES=1).
              if (testsupport::SampledCase(CaseName(c), 3)) cases.push_back(c);
            }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Routes, UnreadTagsKept, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace unread_tags_test
