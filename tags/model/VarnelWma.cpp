// WMA attributes in the tag model: the merge step of the WMA reader, the WMA saver and the removal of
// the attributes behind a deleted field.
#include <map>
#include <set>
#include <vector>

#include "tags/model/Varnel.hpp"

namespace tags::model {

using rtl::SameText;

namespace {

constexpr char16_t kPicture[] = u"WM/Picture";
constexpr char16_t kTrack[] = u"WM/Track";  // counted from 0
constexpr char16_t kTrackNumber[] = u"WM/TrackNumber";
constexpr char16_t kPartOfSet[] = u"WM/PartOfSet";

bool IsTrackName(const String& name) { return SameText(name, u"TRACKNUMBER") || SameText(name, u"TRACK"); }
bool IsDiscName(const String& name) { return SameText(name, u"DISCNUMBER") || SameText(name, u"DISC"); }

bool IsNumberType(wma::WMT_ATTR_DATATYPE t) {
  return t == wma::WMT_TYPE_DWORD || t == wma::WMT_TYPE_WORD || t == wma::WMT_TYPE_QWORD || t == wma::WMT_TYPE_BOOL;
}

// The type a new attribute gets when the file had none of that name: the numbers that players expect
// as numbers (a rating stored as text is not scaled by the rating normalisation).
wma::WMT_ATTR_DATATYPE NewAttributeType(const String& name) {
  for (const char16_t* n : {u"WM/SharedUserRating", kTrack, kTrackNumber, u"WM/BeatsPerMinute"})
    if (SameText(name, n)) return wma::WMT_TYPE_DWORD;
  return wma::WMT_TYPE_STRING;
}

// The type each attribute name had when the file was loaded (its first frame), by upper-cased name.
using TLoadedTypes = std::map<String, wma::WMT_ATTR_DATATYPE>;

TLoadedTypes LoadedTypes(const wma::TWMATag& t) {
  TLoadedTypes types;
  for (const auto& f : t.Frames) types.emplace(rtl::UpperCase(f->Name), f->Format);
  return types;
}

// The text into a frame, as a number of the type the attribute had (or is expected to have) when the
// text is a number, else as text.
void SetFrameText(wma::TWMATagFrame& f, const String& text, const TLoadedTypes& types) {
  const auto it = types.find(rtl::UpperCase(f.Name));
  const wma::WMT_ATTR_DATATYPE type = it != types.end() ? it->second : NewAttributeType(f.Name);
  if (IsNumberType(type)) {
    f.Format = type;
    f.SetTextKeepingType(text);
  } else {
    f.SetAsText(text);
  }
}

// The first frame of that name (letters folded) gets the text, or a new frame; an empty text deletes
// the first frame instead. Copies of the first frame's value (the same attribute stored in another
// object) go either way.
void SetAttributeText(wma::TWMATag& t, const String& name, const String& text, const TLoadedTypes& types) {
  const int i = t.FrameExists(name);
  t.DeleteCopiesOf(i);
  if (text.empty()) {
    if (i >= 0) t.DeleteFrame(i);
    return;
  }
  wma::TWMATagFrame* f = i >= 0 ? t.Frames[size_t(i)].get() : t.AddFrame(name);
  if (f) SetFrameText(*f, text, types);
}

void DeleteFramesNamed(wma::TWMATag& t, const String& name) {
  if (name.empty()) return;
  for (int i = t.Count() - 1; i >= 0; --i)
    if (SameText(t.Frames[size_t(i)]->Name, name)) t.DeleteFrame(i);
}

// Whether an earlier frame holds the same attribute with the same value: one value that the file
// stores in two places (ffmpeg writes "Author" into the Content Description and the Extended
// Content Description objects), which is one field, not two. Only an attribute of the Content
// Description (which holds one value of each) is so stored, and only as two copies of one value: a
// list of values of a name in which one value stands twice ("Rock", "Pop", "Rock") is read whole.
bool StoredEarlier(const wma::TWMATag& t, int index) {
  const wma::TWMATagFrame& f = *t.Frames[size_t(index)];
  bool described = false;
  for (const char16_t* name : {u"Title", u"Author", u"Copyright", u"Description", u"Rating"})
    described = described || SameText(f.Name, name);
  if (!described) return false;
  int copies = 0;
  for (const auto& e : t.Frames) copies += SameText(e->Name, f.Name) ? 1 : 0;
  if (copies != 2) return false;
  for (int i = 0; i < index; ++i) {
    const wma::TWMATagFrame& e = *t.Frames[size_t(i)];
    if (SameText(e.Name, f.Name) && e.Format == f.Format && e.Stream.ToBytes() == f.Stream.ToBytes()) return true;
  }
  return false;
}

// The number in front of a "/" (or the whole text); `none` when there is no number.
int64_t LeadingNumber(const String& value, int64_t none) {
  const size_t slash = value.find(u'/');
  return rtl::StrToInt64Def(rtl::Trim(slash == String::npos ? value : value.substr(0, slash)), none);
}

}  // namespace

void TTags::LoadWMATags() {
  wma::TWMATag& t = *WMATag;
  bool pictures = false, trackNumber = false;
  for (const auto& f : t.Frames) {
    const String name = wma::WMAAttributeNameToFieldName(f->Name);
    if (!name.empty()) RemoveAll(name);
    if (f->Name == kTrackNumber) {
      RemoveAll(u"TRACKNUMBER");
      trackNumber = true;
    }
    pictures = pictures || f->Name == kPicture;
  }
  TFormerCoverArts former(*this);
  if (pictures) former.SetAside();
  for (int i = 0; i < t.Count(); ++i) {
    wma::TWMATagFrame& f = *t.Frames[size_t(i)];
    const String name = wma::WMAAttributeNameToFieldName(f.Name);
    if (StoredEarlier(t, i)) continue;
    if (f.Name == kTrackNumber) {
      // Number and total as two fields, as the other formats give them.
      AddSplitting(u"TRACKNUMBER", f.GetAsText());
    } else if (f.Name == kTrack) {
      if (!trackNumber && Exists(u"TRACKNUMBER") < 0)
        Append(u"TRACKNUMBER", rtl::IntToStr(rtl::StrToInt64Def(f.GetAsText(), 0) + 1));
    } else if (f.Name == u"WM/TIPL" || f.Name == u"WM/TMCL") {
      rtl::TStringList list;
      f.GetAsList(list);
      Append(name, list.Text());
    } else if (!name.empty()) {
      Append(name, f.GetAsText());
    }
    if (!ParseCoverArts || f.Name != kPicture) continue;
    rtl::TMemoryStream picture;
    String mime, description;
    uint8_t type = 0;
    if (!t.GetCoverArtFromFrame(i, picture, mime, type, description)) continue;  // a damaged picture
    TCoverArt* c = AddCoverArt(u"Cover art " + rtl::IntToStr(CoverArtCount() + 1));
    if (!c) continue;
    picture.SetPosition(0);
    c->Stream.CopyFrom(picture, picture.Size());
    c->Stream.SetPosition(0);
    c->MIMEType = mime;
    c->Description = description;
    c->CoverType = type;
    c->PictureFormat = PictureStreamType(&c->Stream);
  }
  Loaded = true;
}

int TTags::SaveWMATag(const String& fileName, rtl::TStream* stream) {
  wma::TWMATag& t = *WMATag;
  const TLoadedTypes types = LoadedTypes(t);
  // A field whose values are still what the merge step reads from the attributes leaves those
  // attributes alone: their types, languages, objects and copies stay as the file had them. The
  // attributes of a changed field are written anew, and so is every field stored in them.
  TTags loaded;
  loaded.ParseCoverArts = false;
  loaded.WMATag->Assign(t);
  loaded.LoadWMATags();
  auto unchanged = [&](const String& name) { return FieldValues(name) == loaded.FieldValues(name); };
  auto fieldUnchanged = [&](const TTag& f) {
    if (IsTrackName(f.Name)) return unchanged(f.Name) && unchanged(u"TOTALTRACKS");
    if (IsDiscName(f.Name)) return unchanged(f.Name) && unchanged(u"TOTALDISCS");
    return unchanged(f.Name);
  };
  std::set<String> rewritten;  // attribute names, upper case
  for (const auto& f : Tags)
    if (!fieldUnchanged(*f)) rewritten.insert(rtl::UpperCase(wma::FieldNameToWMAAttributeName(f->Name)));
  auto kept = [&](const TTag& f) {
    const String attribute = wma::FieldNameToWMAAttributeName(f.Name);
    return !attribute.empty() && !rewritten.count(rtl::UpperCase(attribute));
  };
  for (const auto& f : Tags)
    if (!kept(*f)) DeleteFramesNamed(t, wma::FieldNameToWMAAttributeName(f->Name));
  // The number with the total of the first total field, unless the value already holds one.
  auto withTotal = [&](const String& value, const char16_t* totalName) {
    const String total = GetTag(totalName);
    return total.empty() || value.find(u'/') != String::npos ? value : value + u"/" + total;
  };
  for (const auto& field : Tags) {
    const TTag& f = *field;
    if (kept(f)) continue;
    if (IsTrackName(f.Name)) {
      SetAttributeText(t, kTrack, rtl::IntToStr(LeadingNumber(f.Value, 1) - 1), types);
      SetAttributeText(t, kTrackNumber, withTotal(f.Value, u"TOTALTRACKS"), types);
      continue;
    }
    if (IsDiscName(f.Name)) {
      SetAttributeText(t, kPartOfSet, withTotal(f.Value, u"TOTALDISCS"), types);
      continue;
    }
    const String attribute = wma::FieldNameToWMAAttributeName(f.Name);
    if (attribute.empty()) continue;
    wma::TWMATagFrame* frame = t.AddFrame(attribute);
    if (!frame) continue;
    if (SameText(f.Name, u"TIPL") || SameText(f.Name, u"TMCL")) {
      rtl::TStringList list;
      list.SetText(f.Value);
      frame->SetAsList(list);
    } else {
      SetFrameText(*frame, f.Value, types);
    }
  }
  t.DeleteAllCoverArts();
  for (auto& c : CoverArts) {
    c->Stream.SetPosition(0);
    t.AddCoverArtFrame(&c->Stream, c->MIMEType, uint8_t(c->CoverType), c->Description);
  }
  if (stream) {
    stream->SetPosition(0);
    return t.SaveToStream(*stream);
  }
  return t.SaveToFile(fileName);
}

void TTags::DeleteWMAFrames(const String& fieldName) {
  DeleteFramesNamed(*WMATag, wma::FieldNameToWMAAttributeName(fieldName));
  // The track also lives in the attribute counted from 0; left behind, it would bring the field back.
  if (IsTrackName(fieldName)) DeleteFramesNamed(*WMATag, kTrack);
}

}  // namespace tags::model
