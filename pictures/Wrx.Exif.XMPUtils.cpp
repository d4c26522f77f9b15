/*
 * Parses, edits and writes XMP packets, held as a tree of packet, schemas and nested properties.
 * Loading turns the bytes into UTF-8 and a DOM, then sorts the attributes and child elements of
 * each rdf:Description into schemas by namespace URI; a block set for lazy loading waits until an
 * access needs the schemas. The packet also caches its raw text, and an edit in the tree climbs
 * through the schema to TXMPPacket::Changed, which drops that text so that the next save writes
 * the tree anew. Namespaces travel downwards, to properties that still follow their parent.
 */
#include "pictures/Wrx.Exif.XMPUtils.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pictures/Wrx.Exif.IPTC.hpp"

namespace pictures {

using rtl::String;
using rtl::TStream;
using xmldom::TDOMNode;

namespace {

struct TKnownNamespace {
  String Prefix, URI;
};

// The table is indexed by the enumerator itself, so its entries must stand in the order of
// TXMPNamespace. A new kind needs its row at the matching place.
const TKnownNamespace& Known(TXMPNamespace kind) {
  static const TKnownNamespace table[] = {
      {u"", u""},
      {u"rdf", RDFNamespace},
      {u"crs", u"http://ns.adobe.com/camera-raw-settings/1.0/"},
      {u"xmpG", u"http://ns.adobe.com/xap/1.0/g"},
      {u"stDim", u"http://ns.adobe.com/xap/1.0/sType/Dimensions#"},
      {u"dc", u"http://purl.org/dc/elements/1.1/"},
      {u"stFnt", u"http://ns.adobe.com/xap/1.0/sType/Font#"},
      {u"exif", u"http://ns.adobe.com/exif/1.0/"},
      {u"aux", u"http://ns.adobe.com/exif/1.0/aux/"},
      {u"Iptc4xmpCore", u"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
      {u"stJob", u"http://ns.adobe.com/xap/1.0/sType/Job#"},
      {u"MicrosoftPhoto", u"http://ns.microsoft.com/photo/1.0"},
      {u"pdf", u"http://ns.adobe.com/pdf/1.3/"},
      {u"photoshop", u"http://ns.adobe.com/photoshop/1.0/"},
      {u"stEvt", u"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"},
      {u"stRef", u"http://ns.adobe.com/xap/1.0/sType/ResourceRef#"},
      {u"xmpGImg", u"http://ns.adobe.com/xap/1.0/g/img/"},
      {u"tiff", u"http://ns.adobe.com/tiff/1.0/"},
      {u"stVer", u"http://ns.adobe.com/xap/1.0/sType/Version#"},
      {u"xmp", u"http://ns.adobe.com/xap/1.0/"},
      {u"xmpBJ", u"http://ns.adobe.com/xap/1.0/bj/"},
      {u"xmpDM", u"http://ns.adobe.com/xmp/1.0/DynamicMedia/"},
      {u"xmpMM", u"http://ns.adobe.com/xap/1.0/mm/"},
      {u"xmpTPg", u"http://ns.adobe.com/xap/1.0/t/pg/"},
      {u"xmpRights", u"http://ns.adobe.com/xap/1.0/rights/"},
  };
  // A value past xsXMPRights falls back to the first entry instead of reading beyond the table.
  return table[kind <= xsXMPRights ? kind : 0];
}

constexpr char16_t XmlnsURI[] = u"http://www.w3.org/2000/xmlns/";

// Declarations arrive as ordinary attributes in the DOM. They have to be told apart, or loading
// would turn each xmlns attribute into a property.
bool IsNamespaceDeclaration(const TDOMNode& attr) {
  return attr.IsNamespaceDeclaration() || attr.Prefix() == u"xmlns" || attr.NamespaceURI() == XmlnsURI;
}

// The rdf:resource attribute of an empty property element (or array item): its value is the
// property's value, a URI reference. None when the element has element or text content.
TDOMNode ResourceReference(const TDOMNode& node) {
  if (node.NodeType() != xmldom::ntElement) return {};
  TDOMNode resource = node.AttributeNodeNS(RDFNamespace, u"resource");
  if (!resource) return {};
  for (TDOMNode child = node.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() == xmldom::ntElement) return {};
    // White space around nothing does not count as content, so an element holding only a line
    // break still yields its rdf:resource.
    if (child.NodeType() == xmldom::ntText && !rtl::Trim(child.NodeValue()).empty()) return {};
  }
  return resource;
}

// Tells an empty element that carries fields as attributes from one that is merely empty. An
// element with nothing but xmlns attributes gives false and so stays a simple property.
bool HasNonDeclarationAttribute(const TDOMNode& node) {
  for (int i = 0; i < node.AttributeCount(); ++i)
    if (!IsNamespaceDeclaration(node.AttributeItem(i))) return true;
  return false;
}

// Text fit for XML content or a quoted attribute value: the five special characters escaped, line
// breaks and tabs kept (as references inside attributes), other control characters dropped.
std::string Escape(std::u16string_view text, bool attribute) {
  String out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      case u'"': out += u"&quot;"; break;
      case u'&': out += u"&amp;"; break;
      case u'\'': out += u"&apos;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      // A parser turns a raw tab or line feed inside an attribute into a space, hence the
      // references there.
      case u'\t': out += attribute ? u"&#9;" : u"\t"; break;
      case u'\n': out += attribute ? u"&#10;" : u"\n"; break;
      // A raw carriage return would be read back as a line feed even in element content, so it is
      // a reference in both places.
      case u'\r': out += u"&#13;"; break;
      default:
        // XML 1.0 allows none of these characters, not even as references.
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) break;
        if (c >= 0xD800 && c <= 0xDBFF) {  // keep only whole surrogate pairs
          if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out += c;
            // The increment consumes the low half, so the loop does not meet it again as a lone
            // surrogate.
            out += text[++i];
          }
          break;
        }
        // A low surrogate that gets here has no high one before it and is dropped.
        if (c >= 0xDC00 && c <= 0xDFFF) break;
        out += c;
    }
  }
  return rtl::Utf8Encode(out);
}

// An XML name without a colon.
bool IsNCName(std::u16string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    // Surrogates lie outside both letter ranges, so a name with a character above U+FFFF is
    // refused. A colon passes neither test.
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' ||
                        (c >= 0xC0 && c != 0xD7 && c != 0xF7 && c < 0xD800) || (c >= 0xF900 && c <= 0xFFFD);
    // Allowed after the first character only: "s1" is a name, "1s" is not.
    const bool other = (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == 0xB7;
    if (!letter && !(i > 0 && other)) return false;
  }
  return true;
}

// Decodes a packet in UTF-16 or UTF-32 (told by its byte-order mark or by the zero bytes around its
// first "<") to UTF-8; UTF-8 is returned as it is.
std::string ToUTF8(const uint8_t* p, size_t n) {
  // Goes through UTF-16 because Utf8Encode takes that. A tail of fewer than four bytes is ignored,
  // and a value that is no character becomes U+FFFD.
  auto utf32 = [&](bool big, size_t skip) {
    String text;
    for (size_t i = skip; i + 4 <= n; i += 4) {
      uint32_t c = big ? BigEndianLongWord(p + i)
                       : (uint32_t{p[i + 3]} << 24) | (uint32_t{p[i + 2]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i];
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
      if (c >= 0x10000) {
        // Splits the code point into a surrogate pair. U+1F600 leaves 0xF600, whose upper bits
        // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
        c -= 0x10000;
        text += static_cast<char16_t>(0xD800 + (c >> 10));
        text += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
      } else {
        text += static_cast<char16_t>(c);
      }
    }
    return rtl::Utf8Encode(text);
  };
  auto utf16 = [&](bool big, size_t skip) {
    // Rounds down to whole two-byte units, so an odd last byte is left out.
    const size_t count = (n - skip) & ~size_t{1};
    return rtl::Utf8Encode(big ? rtl::Utf16BEDecode(p + skip, count) : rtl::Utf16LEDecode(p + skip, count));
  };
  auto starts = [&](std::initializer_list<uint8_t> b) {
    return n >= b.size() && std::equal(b.begin(), b.end(), p);
  };
  // The four-byte patterns must be tried before the two-byte ones: FF FE 00 00 also begins with
  // the UTF-16 mark FF FE, and 3C 00 00 00 with 3C 00.
  if (starts({0x00, 0x00, 0xFE, 0xFF})) return utf32(true, 4);
  if (starts({0xFF, 0xFE, 0x00, 0x00})) return utf32(false, 4);
  if (starts({0xFE, 0xFF})) return utf16(true, 2);
  if (starts({0xFF, 0xFE})) return utf16(false, 2);
  if (starts({0x00, 0x00, 0x00, 0x3C})) return utf32(true, 0);
  if (starts({0x3C, 0x00, 0x00, 0x00})) return utf32(false, 0);
  if (starts({0x00, 0x3C})) return utf16(true, 0);
  if (starts({0x3C, 0x00})) return utf16(false, 0);
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

const String& KnownXMPPrefix(TXMPNamespace kind) { return Known(kind).Prefix; }
const String& KnownXMPURI(TXMPNamespace kind) { return Known(kind).URI; }

// Compares without regard to case and starts at xsRDF, so xsUnknown is returned only when no known
// URI matches.
TXMPNamespace KnownXMPNamespace(std::u16string_view uri) {
  for (int k = xsRDF; k <= xsXMPRights; ++k)
    if (rtl::SameText(Known(static_cast<TXMPNamespace>(k)).URI, uri)) return static_cast<TXMPNamespace>(k);
  return xsUnknown;
}

// ---------------------------------------------------------------------------------------------
// TXMPNamespaceInfo
String TXMPNamespaceInfo::Prefix() const {
  // A custom prefix wins over the usual one of a known namespace. For an unknown kind the custom
  // prefix is the answer even when empty.
  return !FCustomPrefix.empty() || FKind == xsUnknown ? FCustomPrefix : KnownXMPPrefix(FKind);
}

void TXMPNamespaceInfo::SetPrefix(const String& value) {
  if (value == Prefix()) return;
  FCustomPrefix = value;
  Changed();
}

// For a known kind the table's spelling is returned, so a URI that was read in other letter case
// comes back in the usual form.
String TXMPNamespaceInfo::URI() const { return FKind != xsUnknown ? KnownXMPURI(FKind) : FCustomURI; }

void TXMPNamespaceInfo::Assign(const TXMPNamespaceInfo& source) {
  FKind = source.FKind;
  FCustomPrefix = source.FCustomPrefix;
  FCustomURI = source.FCustomURI;
  Changed();
}

void TXMPNamespaceInfo::Assign(TXMPNamespace kind) {
  // Naming the same kind again changes nothing, and a custom prefix set earlier survives.
  if (kind == FKind) return;
  FCustomPrefix.clear();
  FCustomURI.clear();
  FKind = kind;
  Changed();
}

// Sets both parts without calling Changed and reports whether anything differed. LoadFromNode uses
// that answer to decide whether a property still shares its parent's namespace. The kind is worked
// out anew from the URI.
bool TXMPNamespaceInfo::AssignQuietly(const String& prefix, const String& uri) {
  if (prefix == Prefix() && uri == URI()) return false;
  FKind = KnownXMPNamespace(uri);
  FCustomPrefix = prefix;
  FCustomURI = uri;
  return true;
}

void TXMPNamespaceInfo::Assign(const String& prefix, const String& uri) {
  if (AssignQuietly(prefix, uri)) Changed();
}

// ---------------------------------------------------------------------------------------------
// TXMPProperty
TXMPProperty::TXMPProperty(TXMPSchema* schema, TXMPProperty* parentProperty, TDOMNode sourceNode)
    : FNamespaceInfo(parentProperty ? parentProperty->FNamespaceInfo : schema->FNamespaceInfo),
      FParentProperty(parentProperty),
      FSchema(schema) {
  if (sourceNode) LoadFromNode(sourceNode);
  // The handler captures this, so a property must keep its address for life. The lists hold
  // unique_ptrs, which lets them grow without moving the objects.
  FNamespaceInfo.OnChange = [this](TXMPNamespaceInfo&) { NamespaceChanged(); };
}

// Settles the kind first, then the name, then builds the sub-properties recursively. That order
// matters, because each sub-property reads its parent's FKind to decide what its own name is. The
// node may be an element or an attribute; an attribute takes the last branch, where its text child
// becomes the value.
void TXMPProperty::LoadFromNode(TDOMNode node) {
  TDOMNode valueNode;
  // With parseType "Resource" the fields are direct children of the element, with no
  // rdf:Description in between.
  if (node.NodeType() == xmldom::ntElement && node.AttributeNodeNS(RDFNamespace, u"parseType").NodeValue() == u"Resource") {
    FKind = xpStructure;
    valueNode = node;
  } else if (TDOMNode resource = ResourceReference(node)) {
    FValue = resource.NodeValue();
    FValueIsResource = true;
  } else {
    TDOMNode lastText;
    for (TDOMNode child = node.FirstChild(); child; child = child.NextSibling()) {
      // The first child element decides the kind, and text around it is ignored. An element other
      // than these four leaves the property simple and without a value.
      if (child.NodeType() == xmldom::ntElement) {
        const String name = child.NodeName();
        if (name == u"rdf:Alt") FKind = xpAltArray;
        else if (name == u"rdf:Bag") FKind = xpBagArray;
        else if (name == u"rdf:Seq") FKind = xpSeqArray;
        else if (name == u"rdf:Description") FKind = xpStructure;
        valueNode = child;
        break;
      }
      if (child.NodeType() == xmldom::ntText) lastText = child;
    }
    // Without a child element the last text node supplies the value.
    if (!valueNode) valueNode = lastText;
    if (FKind == xpSimple) {
      if (valueNode.NodeType() == xmldom::ntText) FValue = valueNode.NodeValue();
      else if (!valueNode && node.NodeType() == xmldom::ntElement && HasNonDeclarationAttribute(node)) {
        // The short form of a structure: an element without content whose attributes are the
        // fields.
        FKind = xpStructure;
        valueNode = node;
      }
    }
  }
  // A property directly under a schema has no parent and is named as a structure's field would be.
  const TXMPPropertyKind parentKind = FParentProperty ? FParentProperty->FKind : xpStructure;
  if (FParentProperty && parentKind == xpAltArray) {
    // Alternatives are keyed by language, so FindSubProperty can look up "x-default" like any
    // other name.
    FName = node.NodeType() == xmldom::ntElement ? node.NamedAttribute(u"xml:lang").NodeValue() : String();
  } else if (FParentProperty && (parentKind == xpBagArray || parentKind == xpSeqArray)) {
    FName.clear();
  } else {
    FName = node.LocalName();
    // True means that the node's prefix or URI differs from the inherited one. The property then
    // keeps its own, and later changes above no longer reach it.
    if (FNamespaceInfo.AssignQuietly(node.Prefix(), node.NamespaceURI())) FParentNamespace = false;
  }
  if (FKind == xpSimple || !valueNode) return;
  if (FKind == xpStructure && valueNode.NodeType() == xmldom::ntElement &&
      !(valueNode == node && node.AttributeNodeNS(RDFNamespace, u"parseType"))) {
    // Fields may be given as attributes, either of the rdf:Description or of the element itself in
    // the short form. RDF's own attributes, such as rdf:about, are not fields.
    for (int i = 0; i < valueNode.AttributeCount(); ++i) {
      TDOMNode attr = valueNode.AttributeItem(i);
      if (!IsNamespaceDeclaration(attr) && attr.NamespaceURI() != RDFNamespace)
        FSubProperties.push_back(std::make_unique<TXMPProperty>(FSchema, this, attr));
    }
  }
  // The short form was recognised by its lack of content, so there are no child elements to visit.
  if (valueNode == node && FKind == xpStructure && !node.AttributeNodeNS(RDFNamespace, u"parseType")) return;
  for (TDOMNode child = valueNode.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() != xmldom::ntElement) continue;
    if (FKind != xpStructure) {
      if (child.NodeName() != u"rdf:li") continue;
      // An alternative without a language would have no name to be found by and is skipped.
      if (FKind == xpAltArray && !child.NamedAttribute(u"xml:lang")) continue;
    }
    FSubProperties.push_back(std::make_unique<TXMPProperty>(FSchema, this, child));
  }
}

void TXMPProperty::Changed() {
  if (FSchema) FSchema->Changed();
}

// Passes the namespace on to the descendants that follow it, stopping at each one that has its
// own. CopyQuietly is used because a notifying change would run NamespaceChanged there and cut the
// very link being served.
void TXMPProperty::CopyNamespaceDown() {
  for (auto& sub : FSubProperties)
    if (sub->FParentNamespace) {
      sub->FNamespaceInfo.CopyQuietly(FNamespaceInfo);
      sub->CopyNamespaceDown();
    }
}

// Runs when the namespace of this property is edited directly. From then on it no longer follows
// its parent, but its own followers still take the new value.
void TXMPProperty::NamespaceChanged() {
  FParentNamespace = false;
  CopyNamespaceDown();
  Changed();
}

// Going to xpSimple discards the sub-properties. Between the other kinds they are kept and only
// their names are adjusted, so callers that want no old items must remove the property first, as
// DoUpdateArray does.
void TXMPProperty::SetKind(TXMPPropertyKind value) {
  if (value == FKind) return;
  if (value == xpSimple) {
    FSubProperties.clear();
  } else {
    FValueIsResource = false;
    for (size_t i = 0; i < FSubProperties.size(); ++i) {
      // Kinds without named items lose the names; the others get one where it is missing. The
      // third item of a sequence becomes "SubProp2" in a structure.
      if (!HasNamedSubProperties(value)) FSubProperties[i]->FName.clear();
      else if (FSubProperties[i]->FName.empty()) FSubProperties[i]->FName = u"SubProp" + rtl::IntToStr(int64_t(i));
    }
  }
  FKind = value;
  Changed();
}

void TXMPProperty::SetName(const String& value) {
  if (value.empty()) throw EAssertionFailed(u"Assertion failure: a property needs a name");
  if (value == FName) return;
  FName = value;
  Changed();
}

// Switching on copies the parent's namespace at once and hands it down. Switching off leaves the
// current namespace in place and only ends the following.
void TXMPProperty::SetParentNamespace(bool value) {
  if (value == FParentNamespace) return;
  FParentNamespace = value;
  if (value) {
    const TXMPNamespaceInfo& from = FParentProperty ? FParentProperty->FNamespaceInfo : FSchema->FNamespaceInfo;
    FNamespaceInfo.CopyQuietly(from);
    CopyNamespaceDown();
  }
  Changed();
}

void TXMPProperty::SetSubPropertyCount(int value) {
  value = std::max(0, value);
  // Tested before the kind, so asking for zero items of a property that has none passes without an
  // exception.
  if (value == SubPropertyCount()) return;
  if (!SupportsSubProperties()) throw EInvalidXMPOperation(u"Property type does not support sub-properties");
  if (value < SubPropertyCount()) {
    // Shrinking destroys the items at the end; pointers to them become invalid.
    FSubProperties.resize(static_cast<size_t>(value));
  } else {
    while (SubPropertyCount() < value) {
      auto sub = std::make_unique<TXMPProperty>(FSchema, this);
      // The count is taken before the new item is appended, so names in an empty structure start
      // at "SubProp0".
      if (HasNamedSubProperties()) sub->FName = u"SubProp" + rtl::IntToStr(SubPropertyCount());
      FSubProperties.push_back(std::move(sub));
    }
  }
  Changed();
}

// Appends without looking for an equal name; SubPropertyByName is the call that reuses one. In a
// list of unnamed items the given name is ignored. The property owns the result.
TXMPProperty* TXMPProperty::AddSubProperty(const String& name) {
  if (!SupportsSubProperties()) throw EInvalidXMPOperation(u"Property type does not support sub-properties");
  if (HasNamedSubProperties() && name.empty()) throw EInvalidXMPOperation(u"Sub-properties must be named");
  auto sub = std::make_unique<TXMPProperty>(FSchema, this);
  if (HasNamedSubProperties()) sub->FName = name;
  FSubProperties.push_back(std::move(sub));
  Changed();
  return FSubProperties.back().get();
}

// Searches from the back, so of several entries with one name the last is found.
bool TXMPProperty::FindSubProperty(const String& name, TXMPProperty*& property) const {
  for (auto it = FSubProperties.rbegin(); it != FSubProperties.rend(); ++it)
    if ((*it)->FName == name) {
      property = it->get();
      return true;
    }
  property = nullptr;
  return false;
}

TXMPProperty* TXMPProperty::SubPropertyByName(const String& name) {
  TXMPProperty* result;
  return FindSubProperty(name, result) ? result : AddSubProperty(name);
}

// Erases one entry, the first with that name, and notifies only when something was erased.
bool TXMPProperty::RemoveSubProperty(const String& name) {
  for (auto it = FSubProperties.begin(); it != FSubProperties.end(); ++it)
    if ((*it)->FName == name) {
      FSubProperties.erase(it);
      Changed();
      return true;
    }
  return false;
}

String TXMPProperty::ReadValue(const String& defValue) const {
  TXMPProperty* item;
  switch (FKind) {
    case xpSimple: return FValue.empty() ? defValue : FValue;
    // Only the "x-default" text is considered; other languages do not stand in for it.
    case xpAltArray: return FindSubProperty(u"x-default", item) ? item->ReadValue(defValue) : defValue;
    case xpBagArray:
    case xpSeqArray: {
      if (FSubProperties.empty()) return defValue;
      // A single item is read as if it were the property itself, default included.
      if (FSubProperties.size() == 1) return FSubProperties[0]->ReadValue(defValue);
      String result;
      for (size_t i = 0; i < FSubProperties.size(); ++i) {
        // Several items are joined by commas, and an empty one keeps its place: "a", "" and "c"
        // read as "a,,c". The default is not used for them.
        if (i) result += u",";
        result += FSubProperties[i]->ReadValue();
      }
      return result;
    }
    default: return defValue;
  }
}

// Accepts the XMP words in either case and also the digits 1 and 0. Other text, including a joined
// list, gives the default.
bool TXMPProperty::ReadValue(bool defValue) const {
  const String s = ReadValue(String());
  if (rtl::SameText(s, u"True")) return true;
  if (rtl::SameText(s, u"False")) return false;
  if (s == u"1") return true;
  if (s == u"0") return false;
  return defValue;
}

static int32_t ReadIntValue(const String& s, int32_t defValue) {
  int32_t v;
  return rtl::TryStrToInt(s, v) ? v : defValue;
}

int32_t TXMPProperty::ReadValue(int32_t defValue) const { return ReadIntValue(ReadValue(String()), defValue); }

// What happens depends on the kind, so callers set the kind before the value. A structure throws,
// an alternative changes only its "x-default" text, and a list is replaced by the pieces of the
// text.
void TXMPProperty::WriteValue(const String& value) {
  switch (FKind) {
    case xpStructure: throw EInvalidXMPOperation(u"Cannot assign a single value to a structure property");
    case xpAltArray: SubPropertyByName(u"x-default")->WriteValue(value); break;
    case xpBagArray:
    case xpSeqArray: {
      std::vector<String> pieces;
      size_t start = 0;
      // The loop runs one step past the end so that the last piece is stored too. Pieces are not
      // trimmed: "a, b" gives "a" and " b".
      for (size_t i = 0; i <= value.size(); ++i)
        if (i == value.size() || value[i] == u',' || value[i] == u';') {
          pieces.push_back(value.substr(start, i - start));
          start = i + 1;
        }
      // A closing separator makes no extra item: "a;b;" gives two. Empty text gives one empty
      // piece, which is dropped here, so the list ends up with no items.
      if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
      // Items already there are reused and only the surplus is removed or the shortage added.
      SetSubPropertyCount(static_cast<int>(pieces.size()));
      for (size_t i = 0; i < pieces.size(); ++i) FSubProperties[i]->WriteValue(pieces[i]);
      break;
    }
    default:
      // An equal value causes no notification and so keeps the cached raw text. FValueIsResource
      // is untouched: a resource property stays one and gets a new URI.
      if (value != FValue) {
        FValue = value;
        Changed();
      }
  }
}

void TXMPProperty::SetValueIsResource(bool value) {
  if (FKind != xpSimple || value == FValueIsResource) return;
  FValueIsResource = value;
  Changed();
}

void TXMPProperty::WriteValue(int32_t value) { WriteValue(rtl::IntToStr(value)); }
// The explicit String matters: a bare character pointer converts to bool more readily than to
// String, and the call would then choose this same overload without end.
void TXMPProperty::WriteValue(bool value) { WriteValue(String(value ? u"True" : u"False")); }

// Applies the packet's write policy to one field. Removal and an empty value both delete it, and
// under xwUpdateIfExists a missing field is not created.
void TXMPProperty::UpdateSubProperty(const String& subPropName, TXMPPropertyKind subPropKind, const String& newValue) {
  // A property with no packet above it has no policy to obey and is always updated.
  const TXMPWritePolicy policy = FSchema && FSchema->Owner() ? FSchema->Owner()->UpdatePolicy() : xwAlwaysUpdate;
  if (policy == xwRemove || newValue.empty()) {
    RemoveSubProperty(subPropName);
    return;
  }
  TXMPProperty* sub;
  if (!FindSubProperty(subPropName, sub)) {
    if (policy == xwUpdateIfExists) return;
    // These kinds cannot hold a named field, so the property becomes a structure. An alternative
    // array already names its items and is left as it is.
    if (FKind == xpSimple || FKind == xpBagArray || FKind == xpSeqArray) SetKind(xpStructure);
    sub = AddSubProperty(subPropName);
  }
  // The kind comes first because WriteValue acts according to it.
  sub->SetKind(subPropKind);
  sub->WriteValue(newValue);
}

void TXMPProperty::UpdateSubProperty(const String& subPropName, const String& newValue) {
  UpdateSubProperty(subPropName, xpSimple, newValue);
}
void TXMPProperty::UpdateSubProperty(const String& subPropName, int32_t newValue) {
  UpdateSubProperty(subPropName, xpSimple, rtl::IntToStr(newValue));
}
void TXMPProperty::UpdateSubProperty(const String& subPropName, bool newValue) {
  UpdateSubProperty(subPropName, xpSimple, String(newValue ? u"True" : u"False"));
}

// ---------------------------------------------------------------------------------------------
// TXMPSchema
TXMPSchema::TXMPSchema(TXMPPacket* owner, const String& uri) : FOwner(owner) {
  // A known URI brings its usual prefix. An unknown one starts without a prefix, and AddProperty
  // refuses to work until LoadProperty or a caller has supplied one.
  const TXMPNamespace kind = KnownXMPNamespace(uri);
  if (kind != xsUnknown) FNamespaceInfo.Assign(kind);
  else FNamespaceInfo.AssignQuietly(String(), uri);
  // Attached after the first assignment, so that creating a schema reports no change. During
  // loading, such a report would discard the raw text just stored.
  FNamespaceInfo.OnChange = [this](TXMPNamespaceInfo&) {
    for (auto& p : FProperties)
      if (p->FParentNamespace) {
        p->FNamespaceInfo.CopyQuietly(FNamespaceInfo);
        p->CopyNamespaceDown();
      }
    Changed();
  };
}

void TXMPSchema::Changed() {
  // Loading a property is no edit. Without this test each loaded property could clear the raw text
  // that TryLoadFromStream has just kept.
  if (!FLoadingProperty && FOwner) FOwner->Changed(true);
}

TXMPProperty* TXMPSchema::AddProperty(const String& name) {
  if (PreferredPrefix().empty())
    throw EInvalidXMPOperation(u"The schema's PreferredPrefix property must be set before a new item can be added");
  if (name.empty()) throw EAssertionFailed(u"Assertion failure: a property needs a name");
  auto property = std::make_unique<TXMPProperty>(this, nullptr);
  property->FName = name;
  FProperties.push_back(std::move(property));
  Changed();
  return FProperties.back().get();
}

// Names are compared exactly, and the first match wins.
bool TXMPSchema::FindProperty(const String& name, TXMPProperty*& property) const {
  for (const auto& p : FProperties)
    if (p->FName == name) {
      property = p.get();
      return true;
    }
  property = nullptr;
  return false;
}

TXMPProperty* TXMPSchema::FindOrAddProperty(const String& name) {
  TXMPProperty* p;
  return FindProperty(name, p) ? p : AddProperty(name);
}

bool TXMPSchema::RemoveProperty(const String& name) { return RemoveProperties({name}); }

// Erases every property whose name is listed, duplicates too, and notifies once for the whole set.
// Nothing found means false and no notification.
bool TXMPSchema::RemoveProperties(const std::vector<String>& names) {
  const auto before = FProperties.size();
  std::erase_if(FProperties, [&](const auto& p) { return std::find(names.begin(), names.end(), p->FName) != names.end(); });
  if (FProperties.size() == before) return false;
  Changed();
  return true;
}

void TXMPSchema::LoadProperty(TDOMNode node) {
  FLoadingProperty = true;
  try {
    // The first property gives the schema the prefix used in the packet. This must precede the
    // construction below, where the property compares its own prefix with the schema's to decide
    // whether it follows it.
    if (FProperties.empty()) FNamespaceInfo.AssignQuietly(node.Prefix(), URI());
    FProperties.push_back(std::make_unique<TXMPProperty>(this, nullptr, node));
  } catch (...) {
    // The flag has to be lowered on failure too, or later edits of this schema would go
    // unreported.
    FLoadingProperty = false;
    throw;
  }
  FLoadingProperty = false;
}

// ---------------------------------------------------------------------------------------------
// TXMPPacket
TXMPPacket::TXMPPacket() : FTiffRewriteCallback(this, ttXMP) {}
TXMPPacket::~TXMPPacket() = default;

std::unique_ptr<TXMPPacket> TXMPPacket::CreateAsSubComponent() {
  auto result = std::make_unique<TXMPPacket>();
  result->FName = "XMPPacket";
  return result;
}

// The loader passes false because the raw text it has just stored matches the tree. Edits pass
// true, since that text is then out of date.
void TXMPPacket::Changed(bool resetRawXMLCache) {
  if (resetRawXMLCache) FRawXMLCache.clear();
  if (OnChange) OnChange(*this);
}

// Parses the pending block at the first access that needs the schemas. The block is taken out of
// the field beforehand, so calls made while loading find nothing pending and do not start again.
void TXMPPacket::NeedLazyLoad() {
  if (!FDataToLazyLoad) return;
  IMetadataBlockPtr block = std::move(FDataToLazyLoad);
  FDataToLazyLoad = nullptr;
  block->Data().SetPosition(0);
  try {
    LoadFromStream(block->Data());
  } catch (const EInvalidXMPPacket&) {
    // A damaged packet stays pending, so that saving writes it back as it was.
    FDataToLazyLoad = std::move(block);
    // The caller learns of the damage at each access, as the block is pending again and the next
    // call repeats the attempt.
    throw;
  }
}

// Leaves FRawXMLCache alone and reports nothing; both callers deal with the raw text themselves.
void TXMPPacket::ClearQuietly() {
  FDataToLazyLoad = nullptr;
  FSchemas.clear();
  FAboutAttributeValue.clear();
}

// Notifies only if schemas or an about value were present. A pending block is dropped unparsed.
void TXMPPacket::Clear() {
  FDataToLazyLoad = nullptr;
  // A cleared packet keeps no text of what it held, even when that held no schema.
  if (FSchemas.empty() && FAboutAttributeValue.empty()) {
    FRawXMLCache.clear();
    return;
  }
  ClearQuietly();
  Changed(true);
}

void TXMPPacket::SetDataToLazyLoad(IMetadataBlockPtr value) {
  if (value == FDataToLazyLoad) return;
  // Must come before the new block is stored, because Clear drops whatever is pending.
  Clear();
  FRawXMLCache.clear();
  FDataToLazyLoad = std::move(value);
}

// Answers without parsing, so a pending block counts as content even if it later proves damaged.
// An about value alone does not count.
bool TXMPPacket::Empty() { return !FDataToLazyLoad && FSchemas.empty(); }

// A source that has not been parsed yet hands over its pending block, and neither packet is parsed
// here. Otherwise the content travels as text and is parsed anew, so the two trees share no
// objects.
void TXMPPacket::Assign(TXMPPacket* source) {
  if (source == this) return;
  if (!source) Clear();
  else if (source->FDataToLazyLoad) SetDataToLazyLoad(source->FDataToLazyLoad);
  else SetRawXML(source->RawXML());
}

void TXMPPacket::Assign(const rtl::TStrings& source) { SetRawXML(rtl::Utf8Encode(source.Text())); }

void TXMPPacket::AssignTo(rtl::TStrings& dest) { dest.SetText(rtl::Utf8Decode(RawXML())); }

// FSchemas is kept sorted by URI without regard to case, which the binary search relies on. When
// the URI is absent, the result is the place where it has to be inserted.
int TXMPPacket::SchemaIndex(std::u16string_view uri, bool& found) const {
  auto it = std::lower_bound(FSchemas.begin(), FSchemas.end(), uri,
                             [](const auto& s, std::u16string_view u) { return rtl::CompareText(s->URI(), u) < 0; });
  found = it != FSchemas.end() && rtl::CompareText((*it)->URI(), uri) == 0;
  return static_cast<int>(it - FSchemas.begin());
}

TXMPSchema* TXMPPacket::FindSchema(const String& uri) {
  TXMPSchema* s;
  return FindSchema(uri, s) ? s : nullptr;
}

bool TXMPPacket::FindSchema(const String& uri, TXMPSchema*& schema) {
  NeedLazyLoad();
  bool found;
  const int i = SchemaIndex(uri, found);
  schema = found ? FSchemas[static_cast<size_t>(i)].get() : nullptr;
  return found;
}

bool TXMPPacket::FindSchema(TXMPKnownNamespace kind, TXMPSchema*& schema) { return FindSchema(KnownXMPURI(kind), schema); }

TXMPSchema* TXMPPacket::FindOrAddSchema(const String& uri) {
  NeedLazyLoad();
  bool found;
  const int i = SchemaIndex(uri, found);
  // Inserting at the found index keeps the order SchemaIndex needs. The schemas sit behind
  // pointers, so earlier TXMPSchema pointers remain valid.
  if (!found) FSchemas.insert(FSchemas.begin() + i, std::make_unique<TXMPSchema>(this, uri));
  return FSchemas[static_cast<size_t>(i)].get();
}

TXMPSchema* TXMPPacket::FindOrAddSchema(TXMPKnownNamespace kind) { return FindOrAddSchema(KnownXMPURI(kind)); }

int TXMPPacket::SchemaCount() {
  NeedLazyLoad();
  return static_cast<int>(FSchemas.size());
}

TXMPSchema* TXMPPacket::Schemas(int index) {
  NeedLazyLoad();
  return FSchemas.at(static_cast<size_t>(index)).get();
}

// Returns a separate list of pointers, so adding a schema while looping does not disturb the loop.
// The packet still owns the schemas.
std::vector<TXMPSchema*> TXMPPacket::GetEnumerator() {
  NeedLazyLoad();
  std::vector<TXMPSchema*> result;
  for (auto& s : FSchemas) result.push_back(s.get());
  return result;
}

void TXMPPacket::SetAboutAttributeValue(const String& value) {
  NeedLazyLoad();
  if (value == FAboutAttributeValue) return;
  FAboutAttributeValue = value;
  Changed(true);
}

// ---------------------------------------------------------------------------------------------
// Parsing.
bool TXMPPacket::TryLoadFromStream(TStream& stream) {
  TryReadHeader(stream, XMPSegmentHeader, sizeof XMPSegmentHeader);
  const int64_t left = std::max<int64_t>(0, stream.Size() - stream.Position());
  if (left > int64_t(xmldom::TDOMDocument::MaxSize)) return false;
  rtl::Bytes raw(static_cast<size_t>(left));
  if (left > 0) stream.ReadBuffer(raw.data(), left);
  std::string buffer = ToUTF8(raw.data(), raw.size());
  // XML cannot contain a NUL, so each one becomes a space before parsing.
  std::replace(buffer.begin(), buffer.end(), '\0', ' ');

  xmldom::TDOMDocument doc;
  if (!doc.LoadFromBytes(buffer.data(), buffer.size(), true)) return false;
  TDOMNode rdf;
  for (TDOMNode node = doc.FirstChild(); node && !rdf; node = node.NextSibling()) {
    if (node.NodeType() != xmldom::ntElement) continue;
    const String local = node.LocalName();
    // The RDF element may stand at the top level or directly inside the xmpmeta or xapmeta
    // wrapper. The search ends at the first wrapper, whether or not it holds one.
    if (local == u"RDF") {
      rdf = node;
    } else if (local == u"xmpmeta" || local == u"xapmeta") {
      for (TDOMNode child = node.FirstChild(); child; child = child.NextSibling())
        if (child.NodeType() == xmldom::ntElement && child.NodeName() == u"rdf:RDF") {
          rdf = child;
          break;
        }
      break;
    }
  }
  if (!rdf) return false;
  ClearQuietly();
  // Stored after the clearing and before the schemas are filled. None of the steps below may call
  // Changed(true), or this text would be lost and the next save would rebuild the packet.
  FRawXMLCache = buffer.find("<?xpacket ") != std::string::npos ? doc.XML() : buffer;
  for (TDOMNode desc = rdf.FirstChild(); desc; desc = desc.NextSibling()) {
    if (desc.NodeType() != xmldom::ntElement || desc.NamespaceURI() != RDFNamespace ||
        !rtl::SameText(desc.NodeName(), u"rdf:Description"))
      continue;
    // The first about value that is not empty serves for the whole packet. An attribute written
    // without the rdf prefix is accepted as a second choice.
    if (FAboutAttributeValue.empty()) {
      FAboutAttributeValue = desc.AttributeNodeNS(RDFNamespace, u"about").NodeValue();
      if (FAboutAttributeValue.empty()) FAboutAttributeValue = desc.NamedAttribute(u"about").NodeValue();
    }
    for (int i = 0; i < desc.AttributeCount(); ++i) {
      TDOMNode attr = desc.AttributeItem(i);
      const String uri = attr.NamespaceURI();
      // Simple properties may be written as attributes of the description. FindOrAddSchema can be
      // called here because ClearQuietly has already dropped any pending block.
      if (!IsNamespaceDeclaration(attr) && !uri.empty() && uri != RDFNamespace) FindOrAddSchema(uri)->LoadProperty(attr);
    }
    for (TDOMNode child = desc.FirstChild(); child; child = child.NextSibling())
      if (child.NodeType() == xmldom::ntElement && !child.NamespaceURI().empty())
        FindOrAddSchema(child.NamespaceURI())->LoadProperty(child);
  }
  Changed(false);
  return true;
}

// With a handler attached the load call returns normally and the handler decides what to do;
// without one the caller gets the exception.
void TXMPPacket::DoLoadError(TStream& stream) {
  if (OnLoadError) OnLoadError(*this, stream);
  else throw EInvalidXMPPacket();
}

void TXMPPacket::LoadFromStream(TStream& stream) {
  if (!TryLoadFromStream(stream)) DoLoadError(stream);
}

void TXMPPacket::LoadFromFile(std::u16string_view fileName) {
  rtl::TFileStream stream(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  LoadFromStream(stream);
}

void TXMPPacket::SetRawXML(std::string_view utf8Text) {
  // Empty text means an empty packet, not a damaged one.
  if (utf8Text.empty()) {
    Clear();
    return;
  }
  TUserMemoryStream stream(utf8Text.data(), static_cast<int64_t>(utf8Text.size()));
  LoadFromStream(stream);
}

// Builds the text once and keeps it until the next change. For a pending block the text is the
// block's own bytes, so asking for it does not parse.
std::string TXMPPacket::RawXML() {
  if (FRawXMLCache.empty()) {
    rtl::TMemoryStream stream;
    SaveToStream(stream);
    FRawXMLCache.assign(reinterpret_cast<const char*>(stream.Data()), static_cast<size_t>(stream.Size()));
  }
  return FRawXMLCache;
}

// ---------------------------------------------------------------------------------------------
// Writing.
namespace {

void Put(TStream& stream, std::string_view text) {
  if (!text.empty()) stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// The prefix a namespace is written with: its own when that can be declared for its URI, else a
// made-up one ("ns1", "ns2", ...), so that no property is lost for want of a usable prefix.
String UsablePrefix(const String& prefix, std::u16string_view uri, int& madeUp) {
  // XML ties the prefix xml to one URI and forbids declaring xmlns at all. The prefix rdf is kept
  // for RDF, since the elements written around the properties use it.
  const bool reserved = (prefix == u"rdf" && uri != RDFNamespace) ||
                        (prefix == u"xml" && uri != u"http://www.w3.org/XML/1998/namespace") ||
                        rtl::SameText(prefix, u"xmlns") || (prefix != u"xml" && uri == u"http://www.w3.org/XML/1998/namespace") ||
                        uri == XmlnsURI;
  if (IsNCName(prefix) && !reserved) return prefix;
  // The counter is shared by the whole save, so two made-up prefixes are never the same.
  return u"ns" + rtl::IntToStr(++madeUp);
}

// `inherited` is the prefix in force for a property that takes its parent's namespace.
void WriteProperty(TStream& stream, TXMPProperty& property, int level, const String& inherited, int& madeUp) {
  const std::string indent(static_cast<size_t>(level), '\t');
  TXMPProperty* parent = property.ParentProperty();
  // Items of arrays are written as rdf:li and need no name of their own; the children of a
  // structure are written under their names.
  const bool arrayItem = parent && parent->Kind() != xpStructure;
  if (!arrayItem && !IsNCName(property.Name())) return;  // no XML name: left out
  String prefix = inherited;
  std::string declaration;
  // A namespace without a URI cannot be declared on a prefix; such a property keeps its parent's.
  if (!arrayItem && !property.ParentNamespace() && !property.NamespaceInfo().URI().empty()) {
    const String uri = property.NamespaceInfo().URI();
    prefix = UsablePrefix(property.NamespaceInfo().Prefix(), uri, madeUp);
    // The declaration sits on the property's own element, so it holds for that element and what is
    // inside it.
    declaration = " xmlns:" + rtl::Utf8Encode(prefix) + "=\"" + Escape(uri, true) + "\"";
  }
  const std::string qname = rtl::Utf8Encode(prefix) + ":" + rtl::Utf8Encode(property.Name());
  const bool resource = property.Kind() == xpSimple && property.ValueIsResource();
  if (arrayItem) {
    Put(stream, indent + "<rdf:li");
    if (parent->Kind() == xpAltArray) Put(stream, " xml:lang=\"" + Escape(property.Name(), true) + "\"");
    // For a resource the tag stays open, because the rdf:resource attribute and the closing "/>"
    // are still to follow.
    if (!resource) Put(stream, ">");
  }
  const char* container = nullptr;
  switch (property.Kind()) {
    case xpSimple: {
      if (property.ValueIsResource()) {  // an empty element naming the URI
        const std::string uri = " rdf:resource=\"" + Escape(property.ReadValue(String()), true) + "\"/>\n";
        if (arrayItem) Put(stream, uri);
        else Put(stream, indent + "<" + qname + declaration + uri);
        return;
      }
      const std::string value = Escape(property.ReadValue(String()), false);
      if (arrayItem) Put(stream, value + "</rdf:li>\n");
      else Put(stream, indent + "<" + qname + declaration + ">" + value + "</" + qname + ">\n");
      return;
    }
    case xpStructure: container = "rdf:Description"; break;
    case xpAltArray: container = "rdf:Alt"; break;
    case xpBagArray: container = "rdf:Bag"; break;
    case xpSeqArray: container = "rdf:Seq"; break;
    default: throw EAssertionFailed(u"Assertion failure: unknown XMP property kind");
  }
  if (arrayItem) Put(stream, "\n");
  else Put(stream, indent + "<" + qname + declaration + ">\n");
  Put(stream, indent + "\t<" + container + ">\n");
  // Passes on this property's prefix, not the inherited one, since the children follow this
  // namespace. The level rises by two because the container takes the one between: a bag at level
  // 3 has its rdf:Bag at 4 and its items at 5.
  for (auto& sub : property.GetEnumerator()) WriteProperty(stream, *sub, level + 2, prefix, madeUp);
  Put(stream, indent + "\t</" + container + ">\n");
  Put(stream, indent + (arrayItem ? std::string("</rdf:li>\n") : "</" + qname + ">\n"));
}

}  // namespace

// Takes the first source available: the cached text, then the bytes of a pending block, and only
// then the tree. An unchanged or unparsed packet is therefore not rebuilt from its properties.
void TXMPPacket::SaveToStream(TStream& stream) {
  if (!FRawXMLCache.empty()) {
    Put(stream, FRawXMLCache);
    // Text built from the tree already ends in a space, so saving it again from the cache adds
    // nothing.
    if (FRawXMLCache.back() != ' ') Put(stream, " ");
    return;
  }
  if (FDataToLazyLoad) {
    auto& data = FDataToLazyLoad->Data();
    const int64_t size = data.Size();
    // The block may begin with the 29-byte segment header, which is skipped so that only the
    // packet is written. The size is tested first so that the comparison stays within the data.
    const bool signature = size >= 29 && std::memcmp(data.Memory(), XMPSegmentHeader, 29) == 0;
    data.SetPosition(signature ? 29 : 0);
    stream.CopyFrom(data, size - data.Position());
    return;
  }
  Put(stream, "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n");
  Put(stream, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" WrxExifVersion=\"1.5.1\">\n");
  Put(stream, "\t<rdf:RDF xmlns:rdf=\"" + rtl::Utf8Encode(RDFNamespace) + "\">\n");
  const std::string about = Escape(FAboutAttributeValue, true);
  int madeUp = 0;
  for (auto& schema : FSchemas) {
    // Each schema gets a description of its own, with its prefix declared there. That prefix is
    // also handed to WriteProperty, so elements use the name actually declared, even a made-up
    // one.
    const String prefix = UsablePrefix(schema->PreferredPrefix(), schema->URI(), madeUp);
    Put(stream, "\t\t<rdf:Description rdf:about=\"" + about + "\" xmlns:" + rtl::Utf8Encode(prefix) + "=\"" +
                    Escape(schema->URI(), true) + "\">\n");
    for (auto& property : schema->GetEnumerator()) WriteProperty(stream, *property, 3, prefix, madeUp);
    Put(stream, "\t\t</rdf:Description>\n");
  }
  Put(stream, "\t</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?> ");
}

void TXMPPacket::SaveToFile(std::u16string_view fileName) {
  rtl::TFileStream stream(fileName, rtl::fmCreate);
  SaveToStream(stream);
}

// ---------------------------------------------------------------------------------------------
// Updates by schema kind.
void TXMPPacket::RemoveProperty(TXMPKnownNamespace schemaKind, const String& propName) {
  RemoveProperties(schemaKind, {propName});
}

// Uses FindSchema, so removing from an absent schema does not create it.
void TXMPPacket::RemoveProperties(TXMPKnownNamespace schemaKind, const std::vector<String>& propNames) {
  TXMPSchema* schema;
  if (FindSchema(schemaKind, schema)) schema->RemoveProperties(propNames);
}

// The policy is a parameter because UpdateProperty makes a second call with a different one. Under
// xwRemove, or with an empty value, the property is deleted; under xwUpdateIfExists a missing one
// is left missing.
void TXMPPacket::DoUpdateProperty(TXMPWritePolicy policy, TXMPKnownNamespace schemaKind, const String& propName,
                                  TXMPPropertyKind propKind, const String& newValue) {
  TXMPSchema* schema;
  TXMPProperty* property;
  if (policy == xwRemove || newValue.empty()) {
    if (FindSchema(schemaKind, schema)) schema->RemoveProperty(propName);
    return;
  }
  if (policy == xwUpdateIfExists) {
    if (!FindSchema(schemaKind, schema) || !schema->FindProperty(propName, property)) return;
  } else {
    property = FindOrAddSchema(schemaKind)->FindOrAddProperty(propName);
  }
  // Must precede the write: a property that was a structure would throw, and a list would split
  // the text.
  property->SetKind(propKind);
  property->WriteValue(rtl::TrimRight(newValue));
}

void TXMPPacket::UpdateProperty(TXMPKnownNamespace schemaKind, const String& propName, TXMPPropertyKind propKind,
                                const String& newValue) {
  DoUpdateProperty(FUpdatePolicy, schemaKind, propName, propKind, newValue);
  // A TIFF property may also be present under a lower-case name, "make" beside "Make". Such a twin
  // is kept in step, but the policy is narrowed to xwUpdateIfExists so that it is never created
  // here.
  if (schemaKind == xsTIFF && propKind == xpSimple && !propName.empty() && !(propName[0] >= u'a' && propName[0] <= u'z'))
    DoUpdateProperty(FUpdatePolicy == xwAlwaysUpdate ? xwUpdateIfExists : FUpdatePolicy, schemaKind,
                     rtl::LowerCase(propName), propKind, newValue);
}

void TXMPPacket::UpdateProperty(TXMPKnownNamespace schemaKind, const String& propName, const String& newValue) {
  UpdateProperty(schemaKind, propName, xpSimple, newValue);
}

void TXMPPacket::UpdateProperty(TXMPKnownNamespace schemaKind, const String& propName, int32_t newValue) {
  UpdateProperty(schemaKind, propName, xpSimple, rtl::IntToStr(newValue));
}

// Stores each text as one item. Unlike the single-string overloads, "a,b" stays whole when it goes
// into a simple item.
void TXMPPacket::DoUpdateArray(TXMPKnownNamespace schemaKind, const String& propName, TXMPPropertyKind kind,
                               const std::vector<String>& newValues) {
  TXMPSchema* schema;
  TXMPProperty* property;
  if (FUpdatePolicy == xwRemove || newValues.empty()) {
    RemoveProperty(schemaKind, propName);
    return;
  }
  if (FUpdatePolicy == xwUpdateIfExists) {
    if (!FindSchema(schemaKind, schema) || !schema->FindProperty(propName, property)) return;
  } else {
    schema = FindOrAddSchema(schemaKind);
    property = schema->FindOrAddProperty(propName);
  }
  // SetKind would carry the old fields or languages over as list items, so the property is
  // replaced. The pointer must be fetched again because the removal destroys the old object.
  if (property->Kind() == xpStructure || property->Kind() == xpAltArray) {
    schema->RemoveProperty(propName);
    property = schema->AddProperty(propName);
  }
  property->SetKind(kind);
  property->SetSubPropertyCount(static_cast<int>(newValues.size()));
  for (size_t i = 0; i < newValues.size(); ++i) property->SubProperties(static_cast<int>(i))->WriteValue(newValues[i]);
}

void TXMPPacket::UpdateBagProperty(TXMPKnownNamespace schemaKind, const String& propName,
                                   const std::vector<String>& newValues) {
  DoUpdateArray(schemaKind, propName, xpBagArray, newValues);
}
// The one text is split by WriteValue: "red;blue" makes two items.
void TXMPPacket::UpdateBagProperty(TXMPKnownNamespace schemaKind, const String& propName, const String& singleValue) {
  UpdateProperty(schemaKind, propName, xpBagArray, singleValue);
}
void TXMPPacket::UpdateSeqProperty(TXMPKnownNamespace schemaKind, const String& propName,
                                   const std::vector<String>& newValues) {
  DoUpdateArray(schemaKind, propName, xpSeqArray, newValues);
}
void TXMPPacket::UpdateSeqProperty(TXMPKnownNamespace schemaKind, const String& propName, const String& singleValue) {
  UpdateProperty(schemaKind, propName, xpSeqArray, singleValue);
}

void TXMPPacket::UpdateDateTimeProperty(TXMPKnownNamespace schemaKind, const String& propName, TDateTimeTagValue value,
                                        bool applyLocalBias) {
  // A missing date deletes the property under every policy.
  if (value.MissingOrInvalid()) {
    RemoveProperty(schemaKind, propName);
    return;
  }
  int y, m, d, h, n, s, ms;
  rtl::DecodeDateTime(value, y, m, d, h, n, s, ms);
  char buf[64];
  // Always includes milliseconds, for example 2024-03-05T07:08:09.050.
  std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d", y, m, d, h, n, s, ms);
  std::string text = buf;
  if (applyLocalBias) {
    // The bias is what must be added to local time to reach UTC, so the written offset has the
    // opposite sign. A bias of -90 gives "+01:30" and one of 210 gives "-03:30"; the absolute
    // values keep a minus out of the digits.
    const int offset = -rtl::LocalToUTCBiasMinutes(value);
    std::snprintf(buf, sizeof buf, "%c%.2d:%.2d", offset >= 0 ? '+' : '-', std::abs(offset) / 60, std::abs(offset) % 60);
    text += buf;
  }
  UpdateProperty(schemaKind, propName, xpSimple, rtl::FromUtf8(text));
}

// ---------------------------------------------------------------------------------------------
// Pictures.
bool TXMPPacket::LoadFromGraphic(TStream& stream) {
  IMetadataBlockPtr found;
  TEndianness endianness;
  // The result tells whether the format was recognised, not whether it held a packet.
  bool known = true;
  if (HasJPEGHeader(stream)) {
    auto parser = JPEGHeader(&stream, JPEGMarkers({jm::APP1}));
    while (parser->MoveNext())
      if (parser->Current()->IsXMPBlock(true)) {
        found = parser->Current();
        break;
      }
  } else if (HasPSDHeader(stream)) {
    found = FindPSDResource(stream, &IMetadataBlock::IsXMPBlock);
  } else if (ProbeTiffHeader(stream, endianness)) {
    found = FindTiffMetadataTag(stream, ttXMP);
    // The tag alone is not enough; its content must pass the XMP test too.
    if (found && !found->IsXMPBlock(true)) found = nullptr;
  } else {
    known = false;
  }
  LoadFromFoundBlock(*this, found);
  return known;
}

bool TXMPPacket::LoadFromGraphic(IStreamPersist& graphic) {
  return LoadFromGraphicStream(graphic, [this](TStream& stream) { return LoadFromGraphic(stream); });
}

bool TXMPPacket::LoadFromGraphic(std::u16string_view fileName) {
  return LoadFromGraphicFile(fileName, [this](TStream& stream) { return LoadFromGraphic(stream); });
}

// The chosen method captures this, so the packet must stay alive until the save has run.
void TXMPPacket::PickSaveMethod(TStream& stream, TGraphicSaveMethod& method) {
  method = PickGraphicSaveMethod(
      stream, [this](TStream& in, TStream& out) { UpdateJPEGMetadata(in, out, nullptr, this); },
      [this](TStream& in, TStream& out) { SavePSDResource(in, out, 1060, *this, &IMetadataBlock::IsXMPBlock); },
      [this](TStream& in, TStream& out) { RewriteTiffKeepingMakerNote(in, out, FTiffRewriteCallback); });
}

void TXMPPacket::SaveToGraphic(std::u16string_view fileName) {
  UpdateGraphicFile(fileName, [this](TStream& s, TGraphicSaveMethod& m) { PickSaveMethod(s, m); });
}

void TXMPPacket::SaveToGraphic(IStreamPersist& graphic) {
  UpdateGraphicPersist(graphic, [this](TStream& s, TGraphicSaveMethod& m) { PickSaveMethod(s, m); });
}

}  // namespace pictures
