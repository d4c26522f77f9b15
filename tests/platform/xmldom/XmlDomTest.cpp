/*
 * Parses small XML texts held in memory and checks what the DOM wrapper makes of them. One test
 * walks a well-formed document node by node and then looks at its serialized form. The
 * parameterized one feeds in texts that must be refused, and checks that the document stays
 * unloaded and that the refusal comes within two seconds. Each test builds its own document, so no
 * state passes between cases.
 */
#include "platform/xmldom/XmlDom.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using xmldom::TDOMDocument;
using xmldom::TDOMNode;

bool Load(TDOMDocument& doc, const std::string& text) { return doc.LoadFromBytes(text.data(), text.size()); }

TEST(XmlDom, ReportsNamesNamespacesAttributesAndDropsBlankText) {
  TDOMDocument doc;
  ASSERT_TRUE(Load(doc, "<?pi x?>\n<a:root xmlns:a='urn:a' xmlns='urn:d' a:k='v' plain='p'>\n  <child>t &amp; u</child>\n</a:root>"));
  TDOMNode pi = doc.FirstChild();
  EXPECT_EQ(pi.NodeType(), xmldom::ntProcessingInstruction);
  TDOMNode root = pi.NextSibling();
  ASSERT_EQ(root.NodeType(), xmldom::ntElement);
  EXPECT_EQ(root.NodeName(), u"a:root");
  EXPECT_EQ(root.LocalName(), u"root");
  EXPECT_EQ(root.Prefix(), u"a");
  EXPECT_EQ(root.NamespaceURI(), u"urn:a");
  // Namespace declarations count as attributes and keep their place in document order: xmlns:a,
  // xmlns, a:k, plain.
  ASSERT_EQ(root.AttributeCount(), 4);
  EXPECT_TRUE(root.AttributeItem(0).IsNamespaceDeclaration());
  EXPECT_EQ(root.AttributeItem(0).NodeName(), u"xmlns:a");
  EXPECT_EQ(root.AttributeItem(0).NamespaceURI(), xmldom::XmlnsNamespaceURI);
  EXPECT_EQ(root.AttributeItem(1).NodeName(), u"xmlns");
  EXPECT_FALSE(root.AttributeItem(2).IsNamespaceDeclaration());
  EXPECT_EQ(root.AttributeNodeNS(u"urn:a", u"k").NodeValue(), u"v");
  EXPECT_EQ(root.AttributeNodeNS(u"urn:a", u"k").FirstChild().NodeValue(), u"v");
  EXPECT_EQ(root.NamedAttribute(u"plain").NodeValue(), u"p");
  EXPECT_FALSE(root.NamedAttribute(u"missing"));
  TDOMNode child = root.FirstChild();  // the blank text before it is gone
  ASSERT_EQ(child.NodeType(), xmldom::ntElement);
  // The unprefixed child takes the default namespace declared on the root, not the root's own
  // urn:a.
  EXPECT_EQ(child.NamespaceURI(), u"urn:d");
  EXPECT_EQ(child.FirstChild().NodeValue(), u"t & u");
  EXPECT_FALSE(child.NextSibling());
  // The ampersand read as a plain character above must be escaped again on output.
  EXPECT_NE(doc.XML().find("<child>t &amp; u</child>"), std::string::npos);
  EXPECT_EQ(doc.XML().find("<?xml"), std::string::npos);
}

struct HostileCase {
  // Becomes the test name's suffix, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  std::string text;
};

// Tags are balanced, so Deep(2) gives <a><a></a></a> and nesting depth is the only thing left to
// refuse.
std::string Deep(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "<a>";
  for (int i = 0; i < levels; ++i) s += "</a>";
  return s;
}

class XmlDomHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(XmlDomHostile, IsRefusedQuickly) {
  TDOMDocument doc;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Load(doc, GetParam().text));
  EXPECT_FALSE(doc.Loaded());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// In "laughs" each entity is ten times the one before: a is 10 characters, h is 100 million, and
// the four references in the body would expand to 400 million.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlDomHostile,
    testing::Values(
        HostileCase{"laughs",
                    "<!DOCTYPE l [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
                    "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
                    "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'><!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'>"
                    "<!ENTITY g '&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;'><!ENTITY h '&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;'>]>"
                    "<l>&h;&h;&h;&h;</l>"},
        HostileCase{"external", "<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><x>&e;</x>"},
        HostileCase{"doctype", "<!DOCTYPE x SYSTEM 'http://example.invalid/x.dtd'><x/>"},
        HostileCase{"undeclared", "<x>&e;</x>"},
        HostileCase{"deep", Deep(5000)},
        HostileCase{"notxml", "not xml at all"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
