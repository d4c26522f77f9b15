// Deleting common fields together with their native counterparts in every format reader, so that
// the next save no longer writes them.
#include "tags/model/Varnel.hpp"
#include "tags/model/VarnelBroadcast.hpp"

namespace tags::model {

using rtl::SameText;

namespace {

// The mean string of iTunes freeform atoms.
constexpr char16_t kITunesMean[] = u"com.apple.iTunes";

// Resets the "bext" or "cart" field that a pseudo-field names; false when the name is none of them.
bool ResetBroadcastField(formats::TWAVTag& wav, const String& upperName) {
  const auto named = [&](const char16_t* fieldName) { return upperName == rtl::UpperCase(fieldName); };
  if (const auto* f = FindBroadcastField(BEXTFields(), named)) {
    formats::TBEXT noBEXT;
    f->Reset(wav.BEXT ? *wav.BEXT : noBEXT);
    return true;
  }
  if (const auto* f = FindBroadcastField(CARTFields(), named)) {
    formats::TCART noCART;
    f->Reset(wav.CART ? *wav.CART : noCART);
    return true;
  }
  return false;
}

// A field loaded from the "Xtra" atom (its property name without "WM/") takes the property with it.
void DeleteMP4XtraOf(formats::TMP4Tag& mp4, const String& name) {
  static const char16_t* const kXtraNames[] = {
      u"WM/SharedUserRating", u"WM/AuthorURL", u"WM/PromotionURL", u"WM/SubTitle", u"WM/Category",
      u"WM/Producer", u"WM/EncodedBy", u"WM/Conductor", u"WM/ParentalRating", u"WM/Writer", u"WM/Director",
      u"WM/Publisher", u"WM/Mood", u"WM/ContentDistributor", u"WM/InitialKey", u"WM/Period", u"WM/PartOfSet",
      u"WM/MediaClassPrimaryID", u"WM/MediaClassSecondaryID", u"WM/WMContentID", u"WM/WMCollectionID",
      u"WM/WMCollectionGroupID"};
  for (const char16_t* n : kXtraNames)
    if (SameText(String(n).substr(3), name))
      while (mp4.DeleteXtra(std::u16string_view(n))) {
      }
}

bool IsTrackName(const String& name) { return SameText(name, u"TRACKNUMBER") || SameText(name, u"TRACK"); }

// Whether a native item (APEv2 item, Vorbis comment) is what the field was loaded from: same name and
// text, or, for a track number, a track item holding that number with a total (number/total).
bool NativeItemOf(const TTag& field, const String& name, const String& text) {
  if (SameText(name, field.Name) && SameText(text, field.Value)) return true;
  const size_t slash = text.find(u'/');
  return IsTrackName(field.Name) && IsTrackName(name) && slash != String::npos &&
         SameText(text.substr(0, slash), field.Value);
}

}  // namespace

bool TTags::Delete(int index) {
  if (index < 0 || index >= Count()) return false;
  const TTag& f = *Tags[size_t(index)];
  const String upper = rtl::UpperCase(f.Name);

  for (int i = APEv2Tag->Count() - 1; i >= 0; --i) {
    auto& item = *APEv2Tag->Frames[size_t(i)];
    const String text = item.GetAsText();
    if (NativeItemOf(f, item.Name, text)) {
      APEv2Tag->DeleteFrame(i);
    } else if (SameText(item.Name, f.Name) && item.Format == formats::TAPEv2FrameFormat::ffText &&
               text.find(u'\0') != String::npos) {
      // An item of several values (separated by zero bytes) loses the field's value; the item goes
      // when no value is left.
      String rest;
      bool removed = false;
      for (const String& value : ValuesSeparatedByZeros(text)) {
        if (!removed && SameText(value, f.Value)) {
          removed = true;
          continue;
        }
        if (!rest.empty()) rest += u'\0';
        rest += value;
      }
      if (!removed) continue;
      if (rest.empty())
        APEv2Tag->DeleteFrame(i);
      else
        item.SetAsText(rest);
    }
  }
  for (int i = FlacTag->Count() - 1; i >= 0; --i) {
    auto& c = *FlacTag->Tags[size_t(i)];
    if (NativeItemOf(f, c.Name, c.GetAsText())) FlacTag->DeleteFrame(i);
  }

  for (int i = OggVorbisAndOpusTag->Count() - 1; i >= 0; --i) {
    auto& c = *OggVorbisAndOpusTag->Frames[size_t(i)];
    if (NativeItemOf(f, c.Name, c.GetAsText())) OggVorbisAndOpusTag->DeleteFrame(i);
  }

  id3::TID3v1Tag& v1 = *ID3v1Tag;
  if (upper == u"TITLE") v1.Title.clear();
  else if (upper == u"ARTIST") v1.Artist.clear();
  else if (upper == u"ALBUM") v1.Album.clear();
  else if (upper == u"YEAR") v1.Year.clear();
  else if (upper == u"COMMENT") v1.Comment.clear();
  else if (upper == u"TRACKNUMBER" || upper == u"TRACK") {
    v1.Track = 0;
    v1.TrackString.clear();
  }
  else if (upper == u"GENRE") v1.Genre.clear();

  id3::TID3v2Tag& v2 = *ID3v2Tag;
  if (f.ExtTagType == ettTXXX) {
    // A TXXX frame may hold several values, each loaded as a field of its own: the field's value
    // leaves the frame, and the frame goes when no value is left.
    for (int i = v2.FrameCount() - 1; i >= 0; --i) {
      if (!id3::IsSameFrameID(v2.Frames[size_t(i)]->ID, u"TXXX")) continue;
      String description;
      rtl::TStringList values;
      v2.GetUnicodeUserDefinedTextInformationMultiple(i, description, values);
      if (!SameText(description, f.Name)) continue;
      bool removed = false;
      for (int k = values.Count() - 1; k >= 0; --k)
        if (SameText(values[k], f.Value)) {
          values.Delete(k);
          removed = true;
        }
      if (!removed) continue;
      bool anyLeft = false;
      for (int k = 0; k < values.Count(); ++k) anyLeft = anyLeft || !rtl::Trim(values[k]).empty();
      if (anyLeft)
        v2.SetUnicodeUserDefinedTextInformationMultiple(i, description, values);
      else
        v2.DeleteFrame(i);
    }
  } else if (f.ExtTagType == ettWXXX) {
    for (int i = v2.FrameCount() - 1; i >= 0; --i) {
      if (!id3::IsSameFrameID(v2.Frames[size_t(i)]->ID, u"WXXX")) continue;
      String description;
      const String value = v2.GetUnicodeUserDefinedURLLink(i, description);
      if (SameText(description, f.Name) && SameText(value, f.Value)) v2.DeleteFrame(i);
    }
  } else {
    const String frameID = FieldNameToID3v2FrameID(upper);
    // A comment (lyrics) field is the frame of its language and description; others the first frame.
    int frameIndex = -1;
    id3::TFrameID id{};
    id3::ConvertString2FrameID(frameID, id);
    if (!frameID.empty() && id3::GetID3v2FrameType(id) == id3::ftComment) {
      for (int i = 0; i < v2.FrameCount() && frameIndex < 0; ++i) {
        if (!id3::IsSameFrameID(v2.Frames[size_t(i)]->ID, frameID)) continue;
        id3::TLanguageID language{};
        String description;
        v2.GetUnicodeContent(i, language, description);
        if (id3::LanguageIDtoString(language) == f.Language && description == f.Description) frameIndex = i;
      }
    }
    if (frameIndex >= 0)
      v2.DeleteFrame(frameIndex);
    else if (!frameID.empty())
      v2.DeleteFrame(std::u16string_view(frameID));
  }

  const String atom = FieldNameToMP4AtomName(upper);
  if (!atom.empty()) MP4Tag->DeleteAtom(std::u16string_view(atom));
  MP4Tag->DeleteAtomCommon(u"----", f.Name, kITunesMean);
  // Fields that loading reads through the MP4 getters rather than by atom name: a genre may stand in
  // "gnre" (a number) and in "\u00A9gen" (a text), and both go.
  if (upper == u"GENRE") MP4Tag->SetGenre(u"");
  else if (upper == u"MEDIA") MP4Tag->DeleteAllAtoms(u"stik");
  else if (upper == u"PURCHASECOUNTRY") MP4Tag->DeleteAllAtoms(u"sfID");
  // Atoms that load as a field but that the field is never written back into (a publisher in "TPUB").
  for (const char16_t* only : {u"SErg", u"TPUB", u"SEpc"})
    if (atom != only && MP4AtomNameToFieldName(String(only)) == upper) MP4Tag->DeleteAtom(std::u16string_view(only));
  DeleteMP4XtraOf(*MP4Tag, f.Name);

  if (!ResetBroadcastField(*WAVTag, upper)) {
    // The INFO chunk that the field name maps to; a field named by a chunk ID (TIPL, TMCL) by itself.
    String chunk = FieldNameToWAVChunkID(upper);
    if (chunk.empty()) chunk = upper;
    const int i = WAVTag->FrameExists(chunk);
    if (i >= 0) WAVTag->DeleteFrame(i);
  }

  DeleteWMAFrames(f.Name);

  Remove(index);
  return true;
}

bool TTags::Delete(const String& name) { return Delete(Exists(name)); }

int TTags::Clear(const String& name) {
  int n = 0;
  for (int i = Count() - 1; i >= 0; --i)
    if (SameText(Tags[size_t(i)]->Name, name) && Delete(i)) ++n;
  return n;
}

void TTags::RemoveEmptyTags() {
  for (int i = Count() - 1; i >= 0; --i)
    if (Tags[size_t(i)]->Value.empty()) Delete(i);
}

}  // namespace tags::model
