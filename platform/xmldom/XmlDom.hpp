// The XML DOM the system expects of its platform, reduced to what its readers walk: nodes with their
// kind, qualified and local names, prefix, namespace URI and value, children and siblings, attributes
// by index, by name and by namespace and local name, loading from bytes and serialising.
//
// Parsing is safe for untrusted input: no network, no DTD (a document with a DOCTYPE is refused before
// its internal subset is read, so entity definitions never expand), no external entities, a bounded
// nesting depth and size. Text nodes that hold only white space are dropped, and CDATA sections read
// as text. Namespace declarations appear among an element's attributes (prefix "xmlns", namespace URI
// that of the XML Namespaces standard), ahead of its ordinary attributes, as a DOM reports them.
//
// Texts are UTF-16 (rtl::String). Nodes are light handles into their document: they stay valid while
// the document lives and is not loaded again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/SysUtils.hpp"

namespace xmldom {

enum TNodeType : int {
  ntNone = 0,
  ntElement = 1,
  ntAttribute = 2,
  ntText = 3,
  ntCData = 4,
  ntProcessingInstruction = 7,
  ntComment = 8,
  ntDocument = 9,
};

// The namespace of namespace declarations ("xmlns" attributes).
inline constexpr char16_t XmlnsNamespaceURI[] = u"http://www.w3.org/2000/xmlns/";

class TDOMNode {
public:
  TDOMNode() = default;
  explicit operator bool() const { return FPtr != nullptr; }

  TNodeType NodeType() const;
  rtl::String NodeName() const;  // qualified name ("prefix:local"), "#text", "#document", ...
  rtl::String LocalName() const;
  rtl::String Prefix() const;
  rtl::String NamespaceURI() const;
  rtl::String NodeValue() const;  // text, comment, processing instruction, attribute value; else ""

  TDOMNode FirstChild() const;  // an attribute's child is its text
  TDOMNode NextSibling() const;

  // Attributes of an element (namespace declarations first); none for other nodes.
  int AttributeCount() const;
  TDOMNode AttributeItem(int index) const;
  TDOMNode NamedAttribute(std::u16string_view qualifiedName) const;
  TDOMNode AttributeNodeNS(std::u16string_view namespaceURI, std::u16string_view localName) const;
  // An attribute that declares a namespace ("xmlns" or "xmlns:p").
  bool IsNamespaceDeclaration() const { return FKind == kNamespaceDeclaration; }

  bool operator==(const TDOMNode& o) const { return FPtr == o.FPtr && FKind == o.FKind; }

private:
  friend class TDOMDocument;
  enum TKind : uint8_t { kNode, kNamespaceDeclaration };
  TDOMNode(void* ptr, TKind kind, void* owner = nullptr) : FPtr(ptr), FOwner(owner), FKind(kind) {}
  void* FPtr = nullptr;    // xmlNode / xmlAttr, or xmlNs of a declaration
  void* FOwner = nullptr;  // the element of a declaration
  TKind FKind = kNode;
};

class TDOMDocument {
public:
  static constexpr int MaxDepth = 200;
  static constexpr size_t MaxSize = 64u << 20;

  TDOMDocument();
  ~TDOMDocument();
  TDOMDocument(const TDOMDocument&) = delete;
  TDOMDocument& operator=(const TDOMDocument&) = delete;

  // Parses the bytes as a whole document; false (and an empty document) when they are not well
  // formed, carry a DOCTYPE, nest deeper than MaxDepth or exceed MaxSize. With `utf8Only` the bytes
  // are taken as UTF-8 whatever the XML declaration says.
  bool LoadFromBytes(const void* data, size_t size, bool utf8Only = false);
  bool Loaded() const { return FDoc != nullptr; }
  void Clear();

  TDOMNode FirstChild() const;       // the first top-level node
  TDOMNode DocumentElement() const;  // the root element
  // The document as UTF-8 text without an XML declaration, indented where no text is mixed in.
  std::string XML() const;

private:
  void* FDoc = nullptr;  // xmlDoc
};

}  // namespace xmldom
