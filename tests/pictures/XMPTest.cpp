/*
 * Checks how TXMPPacket parses XMP text into schemas and properties, changes that model and writes
 * it back as XML or into image files. Small helpers wrap a body in a packet, load it from memory
 * and save it to a string, so that many tests are a round trip: build or load, save, load again
 * into a fresh packet and compare. The well-formedness of written text is judged by xmllint, and
 * the image tests compare with what exiftool, exiv2 and tiffdump report, so these programs must be
 * installed. Apart from the time zone, which one test changes and restores, the tests share no
 * mutable state.
 */
#include "pictures/Wrx.Exif.XMPUtils.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/pictures/PicturesTestUtil.hpp"

namespace {

using namespace pictures;
using testsupport::U;

const std::string kDc = "http://purl.org/dc/elements/1.1/";

// Both arguments go in unescaped, so that tests can pass markup or broken XML. The about value
// stands between single quotes and must not contain one itself.
std::string Packet(const std::string& body, const std::string& about = "") {
  return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='" +
         about + "' xmlns:dc='" + kDc + "'>" + body + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

bool TryLoad(TXMPPacket& packet, const std::string& text) {
  TUserMemoryStream s(text.data(), static_cast<int64_t>(text.size()));
  return packet.TryLoadFromStream(s);
}

std::string Save(TXMPPacket& packet) {
  rtl::TMemoryStream s;
  packet.SaveToStream(s);
  return std::string(reinterpret_cast<const char*>(s.Data()), static_cast<size_t>(s.Size()));
}

// Relies on xmllint's exit status, which is 0 for well-formed input; --noout keeps it from
// printing the document. A missing xmllint therefore counts as a refusal.
bool XmllintAccepts(const std::string& text) {
  testsupport::TempDir dir;
  const std::string path = dir.Path() + "/p.xml";
  testsupport::WriteFile(path, text);
  return testsupport::Run("xmllint --noout " + testsupport::Quote(path)) == 0;
}

TEST(XMPParse, PropertiesOfEveryKind) {
  TXMPPacket packet;
  ASSERT_TRUE(TryLoad(packet, Packet("<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>T</rdf:li><rdf:li>no lang</rdf:li>"
                                     "</rdf:Alt></dc:title><dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li>"
                                     "</rdf:Bag></dc:subject><dc:s dc:x='1' dc:y='2'/><dc:format>image/jpeg</dc:format>",
                                     "first")));
  EXPECT_EQ(packet.AboutAttributeValue(), u"first");
  TXMPSchema* dc;
  ASSERT_TRUE(packet.FindSchema(xsDublinCore, dc));
  EXPECT_EQ(dc->PreferredPrefix(), u"dc");
  TXMPProperty* p;
  ASSERT_TRUE(dc->FindProperty(u"title", p));
  EXPECT_EQ(p->Kind(), xpAltArray);
  ASSERT_EQ(p->SubPropertyCount(), 1);  // the item without xml:lang is not loaded
  EXPECT_EQ(p->SubProperties(0)->Name(), u"x-default");
  // Reading an alternative array as a whole gives its x-default item, whereas the bag below gives
  // its items joined by commas.
  EXPECT_EQ(p->ReadValue(), u"T");
  ASSERT_TRUE(dc->FindProperty(u"subject", p));
  EXPECT_EQ(p->Kind(), xpBagArray);
  EXPECT_EQ(p->ReadValue(), u"a,b");
  ASSERT_TRUE(dc->FindProperty(u"s", p));
  EXPECT_EQ(p->Kind(), xpStructure);
  EXPECT_EQ(p->SubPropertyCount(), 2);
  ASSERT_TRUE(dc->FindProperty(u"format", p));
  EXPECT_EQ(p->ReadValue(), u"image/jpeg");
}

TEST(XMPParse, WrappersPaddingSignatureAndEncodings) {
  const std::string text = Packet("<dc:format>f</dc:format>");
  // The length is passed explicitly, because a zero byte in the header would otherwise end the
  // string early.
  std::string signed_(reinterpret_cast<const char*>(XMPSegmentHeader), sizeof XMPSegmentHeader);
  const std::string padded = text + std::string(20, '\0');
  rtl::Bytes utf16 = rtl::Utf16LEEncode(U(text));
  // FF FE is the byte order mark of little-endian UTF-16. The big-endian input gets no mark, so
  // its encoding has to be recognised from the text itself.
  utf16.insert(utf16.begin(), {0xFF, 0xFE});
  rtl::Bytes utf16be = rtl::Utf16BEEncode(U(text));
  for (const std::string& input : {signed_ + text, padded, std::string(utf16.begin(), utf16.end()),
                                   std::string(utf16be.begin(), utf16be.end())}) {
    TXMPPacket packet;
    ASSERT_TRUE(TryLoad(packet, input));
    EXPECT_EQ(packet.FindOrAddSchema(xsDublinCore)->PropertyByName(u"format")->ReadValue(), u"f");
  }
  TXMPPacket packet;
  // An rdf:RDF element below two unknown elements is not accepted as a packet, though the XML is
  // well formed.
  EXPECT_FALSE(TryLoad(packet, "<a><b><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></b></a>"));
  EXPECT_THROW(packet.SetRawXML("not xml"), EInvalidXMPPacket);
  bool reported = false;
  // With a handler set, SetRawXML reports the failure through it and no longer throws; without
  // one, as just above, it raises EInvalidXMPPacket.
  packet.OnLoadError = [&](TXMPPacket&, rtl::TStream&) { reported = true; };
  packet.SetRawXML("not xml");
  EXPECT_TRUE(reported);
}

TEST(XMPParse, HostilePacketsAreRefusedQuickly) {
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "<dc:s rdf:parseType='Resource'>";
  // In the first case each entity repeats the one before it 16 times: a is 16 characters, e is
  // 16^5 = 1048576, and the four references would expand to 4 MiB. The third case has a DOCTYPE
  // without entities in front of a valid packet, so the declaration alone must be enough for a
  // refusal.
  const std::string cases[] = {
      "<!DOCTYPE x [<!ENTITY a 'aaaaaaaaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
      "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
      "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>]>" + Packet("<dc:format>&e;&e;&e;&e;</dc:format>"),
      "<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]>" + Packet("<dc:format>&e;</dc:format>"),
      "<!DOCTYPE x>" + Packet(""),
      Packet(deep)};
  for (const auto& text : cases) {
    TXMPPacket packet;
    // A steady clock is unaffected by changes of the system time, which could otherwise fail the
    // limit or hide a slow case.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TryLoad(packet, text));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST(XMPModel, ReadingChangesNothing) {
  TXMPPacket packet;
  ASSERT_TRUE(TryLoad(packet, Packet("<dc:title><rdf:Alt><rdf:li xml:lang='de'>D</rdf:li></rdf:Alt></dc:title>")));
  TXMPProperty* title = packet.FindOrAddSchema(xsDublinCore)->PropertyByName(u"title");
  int changes = 0;
  // The handler is set after the schema and property have been looked up, so it counts changes
  // made by the reads alone.
  packet.OnChange = [&](TXMPPacket&) { ++changes; };
  // The array has a German item but no x-default, so the caller's default comes back, and no
  // x-default item is created on the way.
  EXPECT_EQ(title->ReadValue(u"def"), u"def");
  EXPECT_EQ(title->SubPropertyCount(), 1);
  EXPECT_EQ(changes, 0);
}

TEST(XMPModel, ValuesKindsAndPolicies) {
  TXMPPacket packet;
  TXMPProperty* bag = packet.FindOrAddSchema(xsDublinCore)->AddProperty(u"subject");
  bag->SetKind(xpBagArray);
  // Commas and semicolons both separate items. The gap between the two semicolons is kept as an
  // empty item, while the separator at the end adds none: a, b, an empty one and c make four.
  bag->WriteValue(u"a,b;;c,");
  ASSERT_EQ(bag->SubPropertyCount(), 4);
  EXPECT_EQ(bag->SubProperties(2)->ReadValue(), u"");
  EXPECT_EQ(bag->SubProperties(3)->ReadValue(), u"c");

  TXMPProperty* st = packet.FindOrAddSchema(xsDublinCore)->AddProperty(u"st");
  st->SetKind(xpStructure);
  st->AddSubProperty(u"x");
  st->SetSubPropertyCount(2);
  // Items of a bag have no names, so the change of kind drops "x". Going back to a structure does
  // not restore it: names are made up from the index instead.
  st->SetKind(xpBagArray);
  EXPECT_EQ(st->SubProperties(0)->Name(), u"");
  st->SetKind(xpStructure);
  EXPECT_EQ(st->SubProperties(0)->Name(), u"SubProp0");
  EXPECT_EQ(st->SubProperties(1)->Name(), u"SubProp1");
  // Finding or adding a schema by this URI succeeds; it is adding a property to it that throws.
  EXPECT_THROW(packet.FindOrAddSchema(u"urn:none")->AddProperty(u"p"), EInvalidXMPOperation);

  // Trailing blanks are trimmed from the value, and the lookup of "make" below shows that property
  // names are case-sensitive.
  packet.UpdateProperty(xsTIFF, u"Make", u"Maker  ");
  TXMPSchema* tiff;
  ASSERT_TRUE(packet.FindSchema(xsTIFF, tiff));
  TXMPProperty* p;
  ASSERT_TRUE(tiff->FindProperty(u"Make", p));
  EXPECT_EQ(p->ReadValue(), u"Maker");
  EXPECT_FALSE(tiff->FindProperty(u"make", p));
  // Under this policy an update of a missing property is dropped without an error and does not
  // even leave an empty schema behind.
  packet.SetUpdatePolicy(xwUpdateIfExists);
  packet.UpdateProperty(xsPhotoshop, u"City", u"x");
  EXPECT_FALSE(packet.FindSchema(xsPhotoshop, tiff));
}

TEST(XMPWrite, FixedLayoutEscapingAndNamespaces) {
  TXMPPacket empty;
  // Compares the whole text byte for byte, so a change of the tabs, the attribute order, the
  // version or the final blank shows up here.
  EXPECT_EQ(Save(empty),
            "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" "
            "WrxExifVersion=\"1.5.1\">\n\t<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
            "\t</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?> ");
  TXMPPacket packet;
  // XML 1.0 does not allow the characters 1 and 2 even as references, so writing has to drop them;
  // the values loaded back at the end lack them for that reason.
  packet.SetAboutAttributeValue(u"a\"b<c\x01");
  packet.UpdateBagProperty(xsDublinCore, u"subject", std::vector<rtl::String>{u"a"});
  packet.UpdateProperty(xsDublinCore, u"format", u"x & <y>\x02");
  packet.UpdateProperty(xsDublinCore, u"title", xpAltArray, u"T");
  TXMPProperty* own = packet.FindOrAddSchema(xsDublinCore)->AddProperty(u"own");
  // The property's namespace differs from that of its schema, so the declaration must appear on
  // the element itself, with the quote in the URI escaped.
  own->NamespaceInfo().Assign(u"my", u"urn:my\"ns");
  own->WriteValue(u"v");
  const std::string text = Save(packet);
  EXPECT_NE(text.find("\t\t\t<dc:subject>\n\t\t\t\t<rdf:Bag>\n\t\t\t\t\t<rdf:li>a</rdf:li>\n\t\t\t\t</rdf:Bag>\n\t\t\t</dc:subject>\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("<dc:format>x &amp; &lt;y&gt;</dc:format>"), std::string::npos) << text;
  EXPECT_NE(text.find("<rdf:li xml:lang=\"x-default\">T</rdf:li>"), std::string::npos) << text;
  EXPECT_NE(text.find("rdf:about=\"a&quot;b&lt;c\""), std::string::npos) << text;
  EXPECT_NE(text.find("<my:own xmlns:my=\"urn:my&quot;ns\">v</my:own>"), std::string::npos) << text;
  EXPECT_TRUE(XmllintAccepts(text)) << text;

  TXMPPacket back;
  ASSERT_TRUE(TryLoad(back, text));
  EXPECT_EQ(back.AboutAttributeValue(), u"a\"b<c");
  EXPECT_EQ(back.FindOrAddSchema(xsDublinCore)->PropertyByName(u"format")->ReadValue(), u"x & <y>");
}

TEST(XMPWrite, LoadedTextIsWrittenBackUntilAChange) {
  TXMPPacket packet;
  const std::string text = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                           "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>f</dc:format>"
                           "<dc:type>t</dc:type></rdf:Description></rdf:RDF></x:xmpmeta>";
  ASSERT_TRUE(TryLoad(packet, text));
  // This text has no xpacket instructions and uses single quotes, unlike generated XML, so
  // equality proves that the loaded text was kept. Saving adds just one blank.
  EXPECT_EQ(Save(packet), text + " ");
  // Removing a property makes the kept text stale: RawXML() must now reflect the model, without
  // the removed property but with its neighbour.
  packet.RemoveProperty(xsDublinCore, u"type");
  EXPECT_EQ(packet.RawXML().find("dc:type"), std::string::npos);
  EXPECT_NE(packet.RawXML().find("<dc:format>f</dc:format>"), std::string::npos);
}

class XMPFixture : public testing::TestWithParam<const char*> {};

// Edits a copy of the fixture, so the original stays intact for later runs. Other programs read
// the file before and after, so an error shared by this library's reader and writer cannot go
// unnoticed.
TEST_P(XMPFixture, ReadsWhatExiftoolWroteAndSavesWhatOthersRead) {
  testsupport::TempDir dir;
  const std::string path = testsupport::CopyFixture(dir, std::string("pictures/") + GetParam());
  const std::string before = pictest::Output("exiftool -j -G1 -a -XMP:all " + testsupport::Quote(path));
  // Makes sure that the fixture holds the German title and that exiftool runs, since the checks
  // after saving depend on both.
  ASSERT_NE(before.find("\"XMP-dc:Title-de\": \"Deutscher Titel\""), std::string::npos) << before;
  // Kept for comparison after saving, because writing XMP must leave the file's IPTC data as it
  // was.
  const std::string iptcBefore = pictest::Output("exiftool -j -G1 -a -IPTC:all " + testsupport::Quote(path));

  TXMPPacket packet;
  ASSERT_TRUE(packet.LoadFromGraphic(U(path)));
  auto* dc = packet.FindOrAddSchema(xsDublinCore);
  EXPECT_EQ(dc->PropertyByName(u"title")->ReadValue(), u"Default title");
  TXMPProperty* de;
  // Language alternatives are sub-properties named after their xml:lang value.
  ASSERT_TRUE(dc->PropertyByName(u"title")->FindSubProperty(u"de", de));
  EXPECT_EQ(de->ReadValue(), u"Deutscher Titel");
  EXPECT_EQ(dc->PropertyByName(u"subject")->ReadValue(), u"one,two");
  EXPECT_EQ(dc->PropertyByName(u"description")->ReadValue(), u"a & b < c");
  auto* core = packet.FindOrAddSchema(xsIPTC);
  TXMPProperty* contact;
  ASSERT_TRUE(core->FindProperty(u"CreatorContactInfo", contact));
  EXPECT_EQ(contact->Kind(), xpStructure);
  TXMPProperty* city;
  ASSERT_TRUE(contact->FindSubProperty(u"CiAdrCity", city));
  EXPECT_EQ(city->ReadValue(), u"Bern");

  // The second keyword tests both a character outside ASCII and an ampersand that must be escaped.
  packet.UpdateBagProperty(xsDublinCore, u"subject", std::vector<rtl::String>{u"x", u"ÿ & z"});
  // Writing to an alternative array replaces its default item; the German title must survive, as
  // checked below.
  dc->PropertyByName(u"title")->WriteValue(u"New title");
  packet.SaveToGraphic(U(path));
  EXPECT_TRUE(XmllintAccepts(packet.RawXML()));

  const std::string after = pictest::Output("exiftool -j -G1 -a -XMP:all " + testsupport::Quote(path));
  EXPECT_NE(after.find("\"XMP-dc:Subject\": [\"x\",\"ÿ & z\"]"), std::string::npos) << after;
  EXPECT_NE(after.find("\"XMP-dc:Title\": \"New title\""), std::string::npos) << after;
  EXPECT_NE(after.find("\"XMP-dc:Title-de\": \"Deutscher Titel\""), std::string::npos) << after;
  // exiftool reports the structure's CiAdrCity field under the flattened name CreatorCity.
  EXPECT_NE(after.find("\"XMP-iptcCore:CreatorCity\": \"Bern\""), std::string::npos) << after;
  EXPECT_EQ(pictest::Output("exiftool -j -G1 -a -IPTC:all " + testsupport::Quote(path)), iptcBefore);
  const std::string exiv2 = pictest::Output("exiv2 -px " + testsupport::Quote(path));
  EXPECT_NE(exiv2.find("New title"), std::string::npos) << exiv2;
  if (std::string(GetParam()).ends_with(".tif")) {
    const std::string dump = pictest::Output("tiffdump " + testsupport::Quote(path));
    size_t count = 0;
    // Tag 700 holds XMP in a TIFF file. The leading line break in the pattern restricts matches to
    // the start of a line, and a count of 1 proves that saving replaced the entry and did not add
    // a second.
    for (size_t at = dump.find("\n700 "); at != std::string::npos; at = dump.find("\n700 ", at + 1)) ++count;
    EXPECT_EQ(count, 1u) << dump;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, XMPFixture, testing::Values("meta.jpg", "meta.psd", "meta-be.tif"),
                         [](const auto& info) {
                           // GoogleTest rejects test names with dots or dashes, so "meta-be.tif"
                           // becomes "meta_be_tif".
                           std::string n = info.param;
                           for (auto& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace

namespace {

TEST(XMPEdges, AboutSchemasLazyBlocksAndDates) {
  TXMPPacket packet;
  const std::string two =
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:a='urn:X'><a:p>1</a:p></rdf:Description>"
      "<rdf:Description rdf:about='first' xmlns:b='urn:x'><b:q>2</b:q></rdf:Description>"
      "<rdf:Description rdf:about='second'/></rdf:RDF>";
  ASSERT_TRUE(TryLoad(packet, two));
  // The first about value that is not empty wins: the empty one before it is passed over and
  // "second" is ignored.
  EXPECT_EQ(packet.AboutAttributeValue(), u"first");
  EXPECT_EQ(packet.SchemaCount(), 1);  // urn:X and urn:x are one schema
  EXPECT_EQ(packet.Schemas(0)->PropertyCount(), 2);

  const std::string body = Packet("<dc:format>f</dc:format>");
  std::string signedBody(reinterpret_cast<const char*>(XMPSegmentHeader), sizeof XMPSegmentHeader);
  signedBody += body;
  // The block is given just the address of source, so source is declared before the lazy packet
  // and destroyed after it.
  TBytesPersist source(rtl::Bytes(signedBody.begin(), signedBody.end()));
  TXMPPacket lazy;
  lazy.SetDataToLazyLoad(std::make_shared<TMetadataBlock>(&source));
  EXPECT_FALSE(lazy.Empty());
  // The saved text is the packet without the signature in front of it.
  EXPECT_EQ(Save(lazy), body);
  EXPECT_EQ(lazy.SchemaCount(), 1);
  // Once the data has been parsed, the packet lets go of the block.
  EXPECT_EQ(lazy.DataToLazyLoad(), nullptr);

  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv. The pointer itself still tells
  // an unset TZ from an empty one when the variable is restored.
  const std::string saved = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  // Makes the C library take up the new TZ; the second call does the same for the restored value.
  tzset();
  TXMPPacket dates;
  // In January New York is on standard time, five hours behind UTC, hence -05:00. The value is
  // read after TZ has been restored, so the offset must have been fixed when the property was
  // written.
  dates.UpdateDateTimeProperty(xsXMPBasic, u"CreateDate", rtl::EncodeDateTime(2024, 1, 15, 12, 0, 0, 250));
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  EXPECT_EQ(dates.FindOrAddSchema(xsXMPBasic)->PropertyByName(u"CreateDate")->ReadValue(),
            u"2024-01-15T12:00:00.250-05:00");
}

}  // namespace

namespace {

TEST(XMPWrite, NamespacesWithoutUsablePrefixOrURIStillGiveXML) {
  TXMPPacket packet;
  // The element p has a namespace but no prefix, and the attribute plain has neither, since a
  // default namespace does not apply to attributes.
  ASSERT_TRUE(TryLoad(packet, "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                              "<rdf:Description><p xmlns='urn:default'>v</p>"
                              "<q:s xmlns:q='urn:q' plain='1'/></rdf:Description></rdf:RDF>"));
  TXMPProperty* p;
  ASSERT_TRUE(packet.FindOrAddSchema(u"urn:default")->FindProperty(u"p", p));
  // Drops the loaded text; otherwise RawXML() could return it unchanged and the writer would not
  // be tested.
  packet.ResetRawXMLCache();
  const std::string text = packet.RawXML();
  EXPECT_TRUE(XmllintAccepts(text)) << text;
  TXMPPacket back;
  ASSERT_TRUE(TryLoad(back, text)) << text;
  ASSERT_TRUE(back.FindOrAddSchema(u"urn:default")->FindProperty(u"p", p)) << text;
  EXPECT_EQ(p->ReadValue(), u"v");
  ASSERT_TRUE(back.FindOrAddSchema(u"urn:q")->FindProperty(u"s", p)) << text;
  // The attribute plain was loaded as a sub-property of s and must survive writing, though it came
  // without a namespace.
  EXPECT_EQ(p->SubPropertyCount(), 1);
}

}  // namespace
