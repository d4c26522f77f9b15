// Deleting common fields together with their native counterparts in every format reader, so that
// the next save no longer writes them.
#include "tags/model/Varnel.hpp"

namespace tags::model {

using rtl::SameText;

namespace {

// The mean string of iTunes freeform atoms.
constexpr char16_t kITunesMean[] = u"com.apple.iTunes";

// Resets the "bext" or "cart" field that a pseudo-field names; false when the name is none of them.
bool ResetBroadcastField(formats::TWAVTag& wav, const String& upperName) {
  formats::TBEXT noBEXT;
  formats::TCART noCART;
  formats::TBEXT& b = wav.BEXT ? *wav.BEXT : noBEXT;
  formats::TCART& c = wav.CART ? *wav.CART : noCART;
  struct TEntry {
    const char16_t* Name;
    void (*Reset)(formats::TBEXT&, formats::TCART&);
  };
  using B = formats::TBEXT;
  using C = formats::TCART;
  static const TEntry kFields[] = {
      {u"BEXT DESCRIPTION", [](B& b, C&) { b.SetDescription(u""); }},
      {u"BEXT ORIGINATOR", [](B& b, C&) { b.SetOriginator(u""); }},
      {u"BEXT ORIGINATORREFERENCE", [](B& b, C&) { b.SetOriginatorReference(u""); }},
      {u"BEXT ORIGINATIONDATE", [](B& b, C&) { b.SetOriginationDate(u""); }},
      {u"BEXT ORIGINATIONTIME", [](B& b, C&) { b.SetOriginationTime(u""); }},
      {u"BEXT TIMEREFERENCE", [](B& b, C&) { b.SetTimeReference(0); }},
      {u"BEXT VERSION", [](B& b, C&) { b.SetVersion(0); }},
      {u"BEXT UMID", [](B& b, C&) { b.SetUMID(u""); }},
      {u"BEXT LOUDNESSVALUE", [](B& b, C&) { b.SetLoudnessValue(0); }},
      {u"BEXT LOUDNESSRANGE", [](B& b, C&) { b.SetLoudnessRange(0); }},
      {u"BEXT MAXTRUEPEAKLEVEL", [](B& b, C&) { b.SetMaxTruePeakLevel(0); }},
      {u"BEXT MAXMOMENTARYLOUDNESS", [](B& b, C&) { b.SetMaxMomentaryLoudness(0); }},
      {u"BEXT MAXSHORTTERMLOUDNESS", [](B& b, C&) { b.SetMaxShortTermLoudness(0); }},
      {u"BEXT CODINGHISTORY", [](B& b, C&) { b.SetCodingHistory(u""); }},
      {u"CART VERSION", [](B&, C& c) { c.SetVersion(u""); }},
      {u"CART TITLE", [](B&, C& c) { c.SetTitle(u""); }},
      {u"CART ARTIST", [](B&, C& c) { c.SetArtist(u""); }},
      {u"CART CUTID", [](B&, C& c) { c.SetCutID(u""); }},
      {u"CART CLIENTID", [](B&, C& c) { c.SetClientID(u""); }},
      {u"CART CATEGORY", [](B&, C& c) { c.SetCategory(u""); }},
      {u"CART CLASSIFICATION", [](B&, C& c) { c.SetClassification(u""); }},
      {u"CART OUTCUE", [](B&, C& c) { c.SetOutCue(u""); }},
      {u"CART STARTDATE", [](B&, C& c) { c.SetStartDate(u""); }},
      {u"CART STARTTIME", [](B&, C& c) { c.SetStartTime(u""); }},
      {u"CART ENDDATE", [](B&, C& c) { c.SetEndDate(u""); }},
      {u"CART ENDTIME", [](B&, C& c) { c.SetEndTime(u""); }},
      {u"CART PRODUCERAPPID", [](B&, C& c) { c.SetProducerAppID(u""); }},
      {u"CART PRODUCERAPPVERSION", [](B&, C& c) { c.SetProducerAppVersion(u""); }},
      {u"CART USERDEF", [](B&, C& c) { c.SetUserDef(u""); }},
      {u"CART LEVELREFERENCE", [](B&, C& c) { c.SetLevelReference(0); }},
      {u"CART POSTTIMER0", [](B&, C& c) { c.ClearPostTimer(0); }},
      {u"CART POSTTIMER1", [](B&, C& c) { c.ClearPostTimer(1); }},
      {u"CART POSTTIMER2", [](B&, C& c) { c.ClearPostTimer(2); }},
      {u"CART POSTTIMER3", [](B&, C& c) { c.ClearPostTimer(3); }},
      {u"CART POSTTIMER4", [](B&, C& c) { c.ClearPostTimer(4); }},
      {u"CART POSTTIMER5", [](B&, C& c) { c.ClearPostTimer(5); }},
      {u"CART POSTTIMER6", [](B&, C& c) { c.ClearPostTimer(6); }},
      {u"CART POSTTIMER7", [](B&, C& c) { c.ClearPostTimer(7); }},
      {u"CART URL", [](B&, C& c) { c.SetURL(u""); }},
      {u"CART RESERVED", [](B&, C& c) { c.SetReserved(u""); }},
      {u"CART TAGTEXT", [](B&, C& c) { c.SetTagText(u""); }},
  };
  for (const auto& e : kFields)
    if (upperName == e.Name) {
      e.Reset(b, c);
      return true;
    }
  return false;
}

}  // namespace

bool TTags::Delete(int index) {
  if (index < 0 || index >= Count()) return false;
  const TTag& f = *Tags[size_t(index)];
  const String upper = rtl::UpperCase(f.Name);

  for (int i = APEv2Tag->Count() - 1; i >= 0; --i) {
    auto& item = *APEv2Tag->Frames[size_t(i)];
    if (SameText(item.Name, f.Name) && SameText(item.GetAsText(), f.Value)) APEv2Tag->DeleteFrame(i);
  }
  for (int i = FlacTag->Count() - 1; i >= 0; --i) {
    auto& c = *FlacTag->Tags[size_t(i)];
    if (SameText(c.Name, f.Name) && SameText(c.GetAsText(), f.Value)) FlacTag->DeleteFrame(i);
  }

  for (int i = OggVorbisAndOpusTag->Count() - 1; i >= 0; --i) {
    auto& c = *OggVorbisAndOpusTag->Frames[size_t(i)];
    if (SameText(c.Name, f.Name) && SameText(c.GetAsText(), f.Value)) OggVorbisAndOpusTag->DeleteFrame(i);
  }

  id3::TID3v1Tag& v1 = *ID3v1Tag;
  if (upper == u"TITLE") v1.Title.clear();
  else if (upper == u"ARTIST") v1.Artist.clear();
  else if (upper == u"ALBUM") v1.Album.clear();
  else if (upper == u"YEAR") v1.Year.clear();
  else if (upper == u"COMMENT") v1.Comment.clear();
  else if (upper == u"TRACKNUMBER" || upper == u"TRACK") v1.Track = 0;
  else if (upper == u"GENRE") v1.Genre.clear();

  id3::TID3v2Tag& v2 = *ID3v2Tag;
  if (f.ExtTagType == ettTXXX || f.ExtTagType == ettWXXX) {
    const bool text = f.ExtTagType == ettTXXX;
    for (int i = v2.FrameCount() - 1; i >= 0; --i) {
      if (!id3::IsSameFrameID(v2.Frames[size_t(i)]->ID, text ? u"TXXX" : u"WXXX")) continue;
      String description;
      const String value =
          text ? v2.GetUnicodeUserDefinedTextInformation(i, description) : v2.GetUnicodeUserDefinedURLLink(i, description);
      if (SameText(description, f.Name) && SameText(value, f.Value)) v2.DeleteFrame(i);
    }
  } else {
    const String frameID = FieldNameToID3v2FrameID(upper);
    if (!frameID.empty()) v2.DeleteFrame(std::u16string_view(frameID));
  }

  const String atom = FieldNameToMP4AtomName(upper);
  if (!atom.empty()) MP4Tag->DeleteAtom(std::u16string_view(atom));
  MP4Tag->DeleteAtomCommon(u"----", f.Name, kITunesMean);

  if (!ResetBroadcastField(*WAVTag, upper)) {
    // The INFO chunk that the field name maps to; a field named by a chunk ID (TIPL, TMCL) by itself.
    String chunk = FieldNameToWAVChunkID(upper);
    if (chunk.empty()) chunk = upper;
    const int i = WAVTag->FrameExists(chunk);
    if (i >= 0) WAVTag->DeleteFrame(i);
  }

  DeleteWMAFrames(f.Name);

  Tags.erase(Tags.begin() + index);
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
