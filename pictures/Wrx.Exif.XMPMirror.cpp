// The XMP mirror of the EXIF data object over its XMP packet: the typed setters' updates applied
// under the packet's write policy.
#include "pictures/Wrx.Exif.hpp"

namespace pictures {

using rtl::String;

namespace {

// The match is exact and case-sensitive, and a prefix outside these five gives xsUnknown.
TXMPNamespace SchemaKind(std::u16string_view prefix) {
  if (prefix == u"dc") return xsDublinCore;
  if (prefix == u"tiff") return xsTIFF;
  if (prefix == u"exif") return xsExif;
  if (prefix == u"xmp") return xsXMPBasic;
  if (prefix == u"MicrosoftPhoto") return xsMicrosoftPhoto;
  return xsUnknown;
}

// Every update runs through Guarded: a packet that the picture holds damaged cannot be parsed, so it
// is left as it is (saving writes it back unchanged) and the EXIF edit goes ahead without its mirror.
class TPacketMirror : public IExifXMPMirror {
public:
  explicit TPacketMirror(TXMPPacket& packet) : FPacket(packet) {}

  void UpdateSimple(std::u16string_view schema, std::u16string_view name, const String& value) override {
    Guarded([&] {
      FPacket.UpdateProperty(SchemaKind(schema), String(name), xpSimple, value);
    });
  }
  void UpdateLangAlt(std::u16string_view schema, std::u16string_view name, const String& value) override {
    Guarded([&] {
      FPacket.UpdateProperty(SchemaKind(schema), String(name), xpAltArray, value);
    });
  }
  void UpdateArray(std::u16string_view schema, std::u16string_view name, TExifXMPArrayKind kind,
                   const std::vector<String>& items) override {
    // An empty list goes on to DoUpdateArray, which removes the property. A single text is cut at
    // commas and semicolons, so "a;b" becomes two items, while two or more texts are stored one
    // per item.
    Guarded([&] {
      const TXMPPropertyKind k = kind == xaSeq ? xpSeqArray : xpBagArray;
      if (items.size() == 1)
        FPacket.UpdateProperty(SchemaKind(schema), String(name), k, items[0]);  // the text is split as XMP lists are
      else if (kind == xaSeq)
        FPacket.UpdateSeqProperty(SchemaKind(schema), String(name), items);
      else
        FPacket.UpdateBagProperty(SchemaKind(schema), String(name), items);
    });
  }
  // Writes one item and leaves the others alone. The list grows to count but is never shortened:
  // count 3 and index 1 on a new property give three items, of which only the middle one has text.
  // The index must lie below the resulting item count.
  void UpdateArrayItem(std::u16string_view schema, std::u16string_view name, int32_t count, int32_t index,
                       const String& value) override {
    Guarded([&] {
      const TXMPNamespace kind = SchemaKind(schema);
      TXMPSchema* s;
      TXMPProperty* p;
      switch (FPacket.UpdatePolicy()) {
        case xwRemove: FPacket.RemoveProperty(kind, String(name)); return;
        case xwAlwaysUpdate: p = FPacket.FindOrAddSchema(kind)->FindOrAddProperty(String(name)); break;
        default:
          if (!FPacket.FindSchema(kind, s) || !s->FindProperty(String(name), p)) return;
          break;
      }
      // The kind has to be set first, because a simple property refuses a sub-property count.
      p->SetKind(xpSeqArray);
      if (p->SubPropertyCount() < count) p->SetSubPropertyCount(count);
      p->SubProperties(index)->WriteValue(value);
    });
  }
  void UpdateDateTime(std::u16string_view schema, std::u16string_view name, TDateTimeTagValue value) override {
    Guarded([&] {
      FPacket.UpdateDateTimeProperty(SchemaKind(schema), String(name), value, false);
    });
  }
  // Spreads the flash bits over the fields of a structure. For 0x19, Fired is True, Function
  // False, Mode 3, RedEyeMode False and Return 0. Zero bits remove the property whatever the
  // policy.
  void UpdateFlash(uint16_t bits) override {
    Guarded([&] {
      TXMPSchema* schema;
      TXMPProperty* p;
      if (bits == 0 || FPacket.UpdatePolicy() == xwRemove) {
        FPacket.RemoveProperty(xsExif, u"Flash");
        return;
      }
      schema = FPacket.FindOrAddSchema(xsExif);
      if (!schema->FindProperty(u"Flash", p)) {
        if (FPacket.UpdatePolicy() == xwUpdateIfExists) return;
        p = schema->AddProperty(u"Flash");
      }
      p->SetKind(xpStructure);
      // The bool casts choose the overload that writes "True" or "False"; a plain masked int would
      // be written as a number.
      p->UpdateSubProperty(u"Fired", bool(bits & 1));
      p->UpdateSubProperty(u"Function", bool(bits & 0x20));
      p->UpdateSubProperty(u"Mode", int32_t((bits >> 3) & 3));
      p->UpdateSubProperty(u"RedEyeMode", bool(bits & 0x40));
      p->UpdateSubProperty(u"Return", int32_t((bits >> 1) & 3));
    });
  }
  void Remove(std::u16string_view schema, std::u16string_view name) override {
    Guarded([&] {
      FPacket.RemoveProperty(SchemaKind(schema), String(name));
    });
  }
  // The result stays empty when the packet cannot be parsed.
  String ReadSimple(std::u16string_view schema, std::u16string_view name) override {
    String result;
    Guarded([&] {
      result = FPacket.FindOrAddSchema(SchemaKind(schema))->FindOrAddProperty(String(name))->ReadValue();
    });
    return result;
  }
  // Neither this nor Clear parses a pending block, so they run outside Guarded. A damaged pending
  // packet still counts as data.
  bool HasData() override { return !FPacket.Empty(); }
  void Clear() override { FPacket.Clear(); }

private:
  // Only EInvalidXMPPacket is swallowed here.
  template <class F>
  void Guarded(F&& update) {
    try {
      update();
    } catch (const EInvalidXMPPacket&) {
    }
  }

  // Held by reference, so the packet must outlive its mirror.
  TXMPPacket& FPacket;
};

}  // namespace

std::shared_ptr<IExifXMPMirror> CreatePacketMirror(TXMPPacket& packet) { return std::make_shared<TPacketMirror>(packet); }

}  // namespace pictures
