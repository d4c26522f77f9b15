// XMP parser: the packet text through the DOM into schemas and properties, every value read, and the
// generated text, which must always parse again; also the picture loaders and writers.
#include <cstdlib>

#include "pictures/Wrx.Exif.XMPUtils.hpp"

namespace {

using namespace pictures;

void Walk(const TXMPProperty& property, int depth) {
  (void)property.ReadValue(rtl::String());
  (void)property.ReadValue(int32_t{0});
  if (depth > 64) return;
  for (const auto& sub : property.GetEnumerator()) Walk(*sub, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUserMemoryStream in(data, static_cast<int64_t>(size));
  try {
    TXMPPacket packet;
    if (packet.TryLoadFromStream(in)) {
      for (auto* schema : packet.GetEnumerator())
        for (const auto& property : schema->GetEnumerator()) Walk(*property, 0);
      packet.ResetRawXMLCache();
      const std::string text = packet.RawXML();
      TXMPPacket again;
      TUserMemoryStream generated(text.data(), static_cast<int64_t>(text.size()));
      if (!again.TryLoadFromStream(generated)) std::abort();  // we never write what is not XMP
    }
  } catch (const rtl::Exception&) {
  }
  try {
    in.SetPosition(0);
    TXMPPacket packet;
    packet.OnLoadError = [](TXMPPacket&, rtl::TStream&) {};
    if (packet.LoadFromGraphic(in)) {
      packet.UpdateProperty(xsXMPBasic, u"Rating", 3);
      TBytesPersist graphic(rtl::Bytes(data, data + size));
      packet.SaveToGraphic(graphic);
    }
  } catch (const rtl::Exception&) {
  }
  return 0;
}
