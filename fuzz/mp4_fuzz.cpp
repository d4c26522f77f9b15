// Loads arbitrary bytes as an MP4 file, reads every item and Xtra property, saves the tag back into
// the bytes and loads the result again.
#include <cstdint>
#include <cstdlib>

#include "tags/formats/Mp4Tags.hpp"

using namespace rtl;
using namespace tags::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream s;
  if (size) s.WriteBuffer(data, static_cast<int64_t>(size));
  for (bool buffered : {false, true}) {
    s.SetPosition(0);
    TMP4Tag tag;
    tag.ParseCoverArts = buffered;
    tag.LoadFromStream(s, buffered);
    for (auto& a : tag.Atoms) {
      String n, m;
      a->GetAsCommonText(n, m);
      TStringList l;
      a->GetAsList(l);
      uint64_t v;
      a->GetAsInteger(v);
    }
    for (auto& x : tag.Xtras) x->GetAsText();
    tag.GetGenre();
    tag.GetMediaType();
    tag.GetPurchaseCountry();
    tag.GetTrack();
    tag.GetCommon(u"RATING", u"com.apple.iTunes");
    if (buffered) continue;
    // Saving must either succeed and give a file that loads again, or leave a damaged file alone.
    TMemoryStream copy;
    if (size) copy.WriteBuffer(s.Data(), s.Size());
    int result = 0;
    try {
      tag.SetText(u"\u00A9nam", u"fuzz");
      result = tag.SaveToStream(copy, false, true);
    } catch (const Exception&) {
      if (copy.ToBytes() != s.ToBytes()) std::abort();
      continue;
    }
    if (result == MP4_OK) {
      TMP4Tag back;
      copy.SetPosition(0);
      if (back.LoadFromStream(copy, false) != MP4_OK || back.GetText(u"\u00A9nam") != u"fuzz") std::abort();
    } else if (copy.ToBytes() != s.ToBytes()) {
      std::abort();
    }
  }
  return 0;
}
