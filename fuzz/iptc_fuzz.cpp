// IPTC reader: the IIM stream form and the typed accessors, a save that must read back the same, and
// the picture loaders and writers (JPEG APP13, PSD resources, TIFF tag 33723).
#include <cstdlib>

#include "pictures/Wrx.Exif.IPTC.hpp"

namespace {

using namespace pictures;

rtl::Bytes Save(TIPTCData& iptc) {
  rtl::TMemoryStream out;
  iptc.SaveToStream(out);
  return out.ToBytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUserMemoryStream in(data, static_cast<int64_t>(size));
  try {
    TIPTCData iptc;
    iptc.LoadFromStream(in);
    (void)iptc.Keywords();
    (void)iptc.DateTimeCreated();
    (void)iptc.ApplicationSection()->GetDateTimeValue(55, 60, true);
    (void)iptc.DateTimeSent();
    (void)iptc.Urgency();
    (void)iptc.ActionAdvised();
    (void)iptc.ModelVersion();
    rtl::TStringList pairs;
    iptc.GetBylineValues(pairs);
    for (auto* section : iptc.GetEnumerator())
      for (const auto& tag : section->GetEnumerator()) (void)tag->AsString();
    iptc.SortTags();
    const rtl::Bytes first = Save(iptc);
    TIPTCData again;
    TUserMemoryStream saved(first.data(), static_cast<int64_t>(first.size()));
    again.LoadFromStream(saved);
    if (Save(again) != first) std::abort();  // what we write must read back the same
  } catch (const rtl::Exception&) {
  }
  try {
    in.SetPosition(0);
    TIPTCData iptc;
    if (iptc.LoadFromGraphic(in)) {
      iptc.SetCity(u"City");
      TBytesPersist graphic(rtl::Bytes(data, data + size));
      iptc.SaveToGraphic(graphic);
    }
  } catch (const rtl::Exception&) {
  }
  return 0;
}
