/*
 * Parses XML from memory with libxml2 and shows the tree as light DOM nodes. LoadFromBytes
 * replaces the document held in FDoc, refuses input with a DOCTYPE and has Tidy drop blank text;
 * nodes are then reached from the document's FirstChild or DocumentElement. A node is a raw
 * pointer into that tree plus a kind, so it is valid only until the document is cleared, loaded
 * again or destroyed. Namespace declarations, which libxml2 keeps apart from attributes, are
 * presented as attributes ahead of the real ones.
 */
#include "platform/xmldom/XmlDom.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace xmldom {

namespace {

// Also used for attributes and documents, whose leading fields libxml2 lays out like a node's.
// xmlNs is laid out differently, so FKind has to be checked before choosing between these two
// casts.
xmlNodePtr AsNode(void* p) { return static_cast<xmlNodePtr>(p); }
xmlNsPtr AsNs(void* p) { return static_cast<xmlNsPtr>(p); }

rtl::String Text(const xmlChar* s) {
  return s ? rtl::Utf8Decode(std::string_view(reinterpret_cast<const char*>(s))) : rtl::String();
}

// Null counts as blank. Just the four white-space characters of XML match, so a no-break space
// keeps its text node.
bool IsBlank(const xmlChar* s) {
  if (!s) return true;
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
  return true;
}

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Stops the parse at a DOCTYPE, before any of its declarations are read.
void RefuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  // LoadFromBytes reads this flag after the parse and rejects the input when it is cleared.
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

// A null input means that the entity is not loaded, whatever its address.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// Drops white-space-only text nodes and checks the depth, without recursion.
bool Tidy(xmlNodePtr root) {
  struct Item {
    xmlNodePtr node;
    int depth;
  };
  // An explicit stack keeps deep nesting off the call stack. The document has depth 0 and the root
  // element depth 1, so elements may nest MaxDepth levels deep.
  std::vector<Item> stack{{root, 0}};
  while (!stack.empty()) {
    // Copied out, since pop_back and the later push_back would leave a reference into the vector
    // dangling.
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth > TDOMDocument::MaxDepth) return false;
    for (xmlNodePtr child = node->children; child;) {
      // Fetched first because the child may be freed below.
      xmlNodePtr next = child->next;
      // CDATA sections arrive as text too, as the parse uses XML_PARSE_NOCDATA. A lone space
      // between two inline elements is dropped as well.
      if (child->type == XML_TEXT_NODE && IsBlank(child->content)) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
      } else if (child->type == XML_ELEMENT_NODE) {
        stack.push_back({child, depth + 1});
      } else if (child->type == XML_ENTITY_REF_NODE || child->type == XML_DTD_NODE) {
        // The tree is left partly tidied; LoadFromBytes frees it on false.
        return false;
      }
      child = next;
    }
  }
  return true;
}

int NsDeclCount(xmlNodePtr element) {
  int n = 0;
  for (xmlNsPtr ns = element->nsDef; ns; ns = ns->next) ++n;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
TNodeType TDOMNode::NodeType() const {
  if (!FPtr) return ntNone;
  if (FKind == kNamespaceDeclaration) return ntAttribute;
  switch (AsNode(FPtr)->type) {
    case XML_ELEMENT_NODE: return ntElement;
    case XML_ATTRIBUTE_NODE: return ntAttribute;
    case XML_TEXT_NODE: return ntText;
    case XML_CDATA_SECTION_NODE: return ntCData;
    case XML_PI_NODE: return ntProcessingInstruction;
    case XML_COMMENT_NODE: return ntComment;
    case XML_DOCUMENT_NODE: return ntDocument;
    default: return ntNone;
  }
}

rtl::String TDOMNode::LocalName() const {
  if (!FPtr) return {};
  if (FKind == kNamespaceDeclaration) {
    const xmlNsPtr ns = AsNs(FPtr);
    // The declaration xmlns:a has local name "a" and prefix "xmlns"; the default declaration has
    // local name "xmlns" and no prefix.
    return ns->prefix ? Text(ns->prefix) : rtl::String(u"xmlns");
  }
  const xmlNodePtr n = AsNode(FPtr);
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_PI_NODE: return Text(n->name);
    default: return {};
  }
}

rtl::String TDOMNode::Prefix() const {
  if (!FPtr) return {};
  if (FKind == kNamespaceDeclaration) return AsNs(FPtr)->prefix ? rtl::String(u"xmlns") : rtl::String();
  const xmlNodePtr n = AsNode(FPtr);
  if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns && n->ns->prefix)
    return Text(n->ns->prefix);
  return {};
}

rtl::String TDOMNode::NamespaceURI() const {
  if (!FPtr) return {};
  // The namespace that declarations themselves belong to; the URI being declared is their
  // NodeValue.
  if (FKind == kNamespaceDeclaration) return XmlnsNamespaceURI;
  const xmlNodePtr n = AsNode(FPtr);
  if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns) return Text(n->ns->href);
  return {};
}

rtl::String TDOMNode::NodeName() const {
  if (!FPtr) return {};
  if (FKind == kNamespaceDeclaration) {
    const xmlNsPtr ns = AsNs(FPtr);
    return ns->prefix ? u"xmlns:" + Text(ns->prefix) : rtl::String(u"xmlns");
  }
  const xmlNodePtr n = AsNode(FPtr);
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
      const rtl::String prefix = Prefix();
      return prefix.empty() ? Text(n->name) : prefix + u":" + Text(n->name);
    }
    case XML_TEXT_NODE: return u"#text";
    case XML_CDATA_SECTION_NODE: return u"#cdata-section";
    case XML_COMMENT_NODE: return u"#comment";
    case XML_DOCUMENT_NODE: return u"#document";
    case XML_PI_NODE: return Text(n->name);
    default: return {};
  }
}

rtl::String TDOMNode::NodeValue() const {
  if (!FPtr) return {};
  if (FKind == kNamespaceDeclaration) return Text(AsNs(FPtr)->href);
  const xmlNodePtr n = AsNode(FPtr);
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return Text(n->content);
    case XML_ATTRIBUTE_NODE: {
      // An attribute keeps its value in child nodes, which this joins into one string with
      // entities replaced. The string is newly allocated and must be freed here; null, for an
      // empty value, is fine for both Text and xmlFree.
      xmlChar* value = xmlNodeListGetString(n->doc, n->children, 1);
      rtl::String result = Text(value);
      xmlFree(value);
      return result;
    }
    default: return {};
  }
}

TDOMNode TDOMNode::FirstChild() const {
  if (!FPtr || FKind == kNamespaceDeclaration) return {};
  const xmlNodePtr n = AsNode(FPtr);
  // The child pointer of an entity reference leads to the entity's declaration, not to content, so
  // the walk ends here.
  if (n->type == XML_ENTITY_REF_NODE) return {};
  return n->children ? TDOMNode(n->children, kNode) : TDOMNode();
}

TDOMNode TDOMNode::NextSibling() const {
  if (!FPtr) return {};
  if (FKind == kNamespaceDeclaration) {
    // Declarations are followed by the next declaration, then by the element's first attribute.
    if (AsNs(FPtr)->next) return TDOMNode(AsNs(FPtr)->next, kNamespaceDeclaration, FOwner);
    // xmlNs has no link back to its element, which is why a declaration node carries FOwner.
    xmlAttrPtr first = AsNode(FOwner)->properties;
    return first ? TDOMNode(first, kNode) : TDOMNode();
  }
  const xmlNodePtr n = AsNode(FPtr);
  return n->next ? TDOMNode(n->next, kNode) : TDOMNode();
}

int TDOMNode::AttributeCount() const {
  if (!FPtr || FKind != kNode || AsNode(FPtr)->type != XML_ELEMENT_NODE) return 0;
  const xmlNodePtr e = AsNode(FPtr);
  // An element with xmlns, xmlns:a and x counts 3: two declarations and one attribute.
  int n = NsDeclCount(e);
  for (xmlAttrPtr a = e->properties; a; a = a->next) ++n;
  return n;
}

TDOMNode TDOMNode::AttributeItem(int index) const {
  if (index < 0 || !FPtr || FKind != kNode || AsNode(FPtr)->type != XML_ELEMENT_NODE) return {};
  const xmlNodePtr e = AsNode(FPtr);
  // The index counts down across both lists. For xmlns, xmlns:a and x, index 2 falls to 0 over the
  // two declarations and then picks x; an index past the end gives an empty node.
  for (xmlNsPtr ns = e->nsDef; ns; ns = ns->next)
    if (index-- == 0) return TDOMNode(ns, kNamespaceDeclaration, e);
  for (xmlAttrPtr a = e->properties; a; a = a->next)
    if (index-- == 0) return TDOMNode(a, kNode);
  return {};
}

// Compares names as written, prefix included, so a document that binds another prefix to the same
// namespace needs AttributeNodeNS instead.
TDOMNode TDOMNode::NamedAttribute(std::u16string_view qualifiedName) const {
  const int count = AttributeCount();
  for (int i = 0; i < count; ++i) {
    TDOMNode a = AttributeItem(i);
    if (a.NodeName() == qualifiedName) return a;
  }
  return {};
}

TDOMNode TDOMNode::AttributeNodeNS(std::u16string_view namespaceURI, std::u16string_view localName) const {
  const int count = AttributeCount();
  for (int i = 0; i < count; ++i) {
    TDOMNode a = AttributeItem(i);
    // An unprefixed attribute has no namespace, even under a default declaration, so it is found
    // with an empty URI.
    if (a.NamespaceURI() == namespaceURI && a.LocalName() == localName) return a;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
TDOMDocument::TDOMDocument() { InitLibrary(); }
TDOMDocument::~TDOMDocument() { Clear(); }

void TDOMDocument::Clear() {
  if (FDoc) xmlFreeDoc(static_cast<xmlDocPtr>(FDoc));
  // Keeps a later Clear, such as the destructor's, from freeing the tree again.
  FDoc = nullptr;
}

bool TDOMDocument::LoadFromBytes(const void* data, size_t size, bool utf8Only) {
  // Comes before the checks, so a rejected load leaves an empty document and not the previous one.
  Clear();
  if (size == 0 || size > MaxSize) return false;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return false;
  // The handlers have to be in place before the read below, which runs the whole parse.
  ctxt->sax->internalSubset = RefuseDoctype;
  ctxt->sax->externalSubset = nullptr;
  ctxt->sax->resolveEntity = nullptr;
  // This setting is global to libxml2: it also affects other users of the library in the process.
  xmlSetExternalEntityLoader(RefuseExternalEntity);
  int options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  // The encoding named in the XML declaration is then ignored and the bytes are read as UTF-8;
  // otherwise libxml2 determines the encoding.
  if (utf8Only) options |= XML_PARSE_IGNORE_ENC;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, static_cast<const char*>(data), static_cast<int>(size), nullptr,
                                    utf8Only ? "UTF-8" : nullptr, options);
  // Read now because the context is freed next; the document outlives it.
  const bool wellFormed = ctxt->wellFormed != 0;
  xmlFreeParserCtxt(ctxt);
  if (!doc) return false;
  if (!wellFormed || doc->intSubset || doc->extSubset || !Tidy(reinterpret_cast<xmlNodePtr>(doc))) {
    xmlFreeDoc(doc);
    return false;
  }
  FDoc = doc;
  return true;
}

TDOMNode TDOMDocument::FirstChild() const {
  if (!FDoc) return {};
  auto* doc = static_cast<xmlDocPtr>(FDoc);
  // This may be a comment or processing instruction that stands before the root; DocumentElement
  // goes straight to the root element.
  return doc->children ? TDOMNode(doc->children, TDOMNode::kNode) : TDOMNode();
}

TDOMNode TDOMDocument::DocumentElement() const {
  if (!FDoc) return {};
  xmlNodePtr root = xmlDocGetRootElement(static_cast<xmlDocPtr>(FDoc));
  return root ? TDOMNode(root, TDOMNode::kNode) : TDOMNode();
}

std::string TDOMDocument::XML() const {
  if (!FDoc) return {};
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) throw rtl::EOutOfMemory(u"Out of memory");
  // Leaves out the XML declaration and indents the output, so the text can differ from what was
  // loaded.
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_FORMAT);
  if (!save) {
    xmlBufferFree(buffer);
    throw rtl::EOutOfMemory(u"Out of memory");
  }
  xmlSaveDoc(save, static_cast<xmlDocPtr>(FDoc));
  // Closing flushes the pending output into the buffer, so it has to come before the content is
  // read.
  xmlSaveClose(save);
  std::string result(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                     static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return result;
}

}  // namespace xmldom
