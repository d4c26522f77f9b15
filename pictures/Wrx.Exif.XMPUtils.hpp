// XMP packets: schemas (one per namespace URI) of properties that are simple values, structures,
// alternative arrays, bags or sequences; parsed from XMP text through the platform's XML DOM, written
// back as XMP text, and loaded from and saved into JPEG, PSD and TIFF files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pictures/Wrx.Exif.BaseUtils.hpp"
#include "pictures/Wrx.Exif.TiffUtils.hpp"
#include "platform/xmldom/XmlDom.hpp"

namespace pictures {

// Derives from rtl::EInvalidOperation and inherits its constructors, so a handler for that base
// class also catches this one; catch this type first where the two need different treatment.
class EInvalidXMPOperation : public rtl::EInvalidOperation {
public:
  using EInvalidOperation::EInvalidOperation;
  const char* ClassName() const noexcept override { return "EInvalidXMPOperation"; }
};
WRX_FIXED_EXCEPTION(EInvalidXMPPacket, EWrxExifException, "XMP packet is not valid")
// An empty property name or a property of an unknown kind.
class EAssertionFailed : public rtl::Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EAssertionFailed"; }
};

// Values count up from 0 in declared order: xsUnknown is 0, xsRDF is 1 and xsXMPRights is 24. A
// new namespace belongs between xsRDF and xsXMPRights, or the documented range of known kinds no
// longer covers it. TXMPKnownNamespace is a mere alias, so the compiler accepts xsUnknown where a
// known kind is asked for.
enum TXMPNamespace : uint8_t {
  xsUnknown, xsRDF, xsCameraRaw, xsColorant, xsDimensions, xsDublinCore, xsFont, xsExif, xsExifAux, xsIPTC,
  xsJob, xsMicrosoftPhoto, xsPDF, xsPhotoshop, xsResourceEvent, xsResourceRef, xsThumbnail, xsTIFF,
  xsVersion, xsXMPBasic, xsXMPBasicJobTicket, xsXMPDynamicMedia, xsXMPMediaManagement, xsXMPPagedText,
  xsXMPRights
};
using TXMPKnownNamespace = TXMPNamespace;  // xsRDF..xsXMPRights
// xpSimple is the one kind without sub-properties. The other four have them, and the static tests
// in TXMPProperty split those four into named (xpStructure, xpAltArray) and unnamed (xpBagArray,
// xpSeqArray).
enum TXMPPropertyKind : uint8_t { xpSimple, xpStructure, xpAltArray, xpBagArray, xpSeqArray };
enum TXMPWritePolicy : uint8_t { xwAlwaysUpdate, xwUpdateIfExists, xwRemove };

const rtl::String& KnownXMPPrefix(TXMPNamespace kind);
const rtl::String& KnownXMPURI(TXMPNamespace kind);
// The known namespace of a URI (case ignored), xsUnknown when none.
TXMPNamespace KnownXMPNamespace(std::u16string_view uri);

// The trailing '#' is part of the namespace: the full URI of an RDF term is this text followed
// directly by its local name, such as Bag.
inline constexpr char16_t RDFNamespace[] = u"http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Holds a namespace either as a known kind or as a custom prefix and URI with the kind xsUnknown.
// The owner listens through OnChange; the Quietly methods alter the same fields without calling
// it.
class TXMPNamespaceInfo {
public:
  explicit TXMPNamespaceInfo(TXMPNamespace kind = xsUnknown) : FKind(kind) {}
  // FKind keeps its initial xsUnknown even when the URI is that of a known namespace, as no lookup
  // is made here.
  TXMPNamespaceInfo(rtl::String preferredPrefix, rtl::String uri)
      : FCustomPrefix(std::move(preferredPrefix)), FCustomURI(std::move(uri)) {}
  // OnChange is deliberately absent from the list: a copy starts without a listener, so changing
  // it does not notify the owner of the source.
  TXMPNamespaceInfo(const TXMPNamespaceInfo& source)
      : FKind(source.FKind), FCustomPrefix(source.FCustomPrefix), FCustomURI(source.FCustomURI) {}
  // A member-wise assignment would also replace OnChange and so cut this info off from its own
  // owner. Assign and CopyQuietly are the ways to take over another info's contents.
  TXMPNamespaceInfo& operator=(const TXMPNamespaceInfo&) = delete;

  TXMPNamespace Kind() const { return FKind; }
  // Returned by value, so the text stays usable after the info has been given another namespace.
  rtl::String Prefix() const;
  void SetPrefix(const rtl::String& value);
  rtl::String URI() const;
  void Assign(const TXMPNamespaceInfo& source);
  void Assign(TXMPNamespace kind);
  void Assign(const rtl::String& prefix, const rtl::String& uri);
  // The same rule as Assign of a prefix and URI, without the report; true when anything changed.
  bool AssignQuietly(const rtl::String& prefix, const rtl::String& uri);
  // Kind, prefix and URI of another info, without the report.
  void CopyQuietly(const TXMPNamespaceInfo& source) {
    // The listeners of both infos stay as they are, and copying an info onto itself changes
    // nothing.
    FKind = source.FKind, FCustomPrefix = source.FCustomPrefix, FCustomURI = source.FCustomURI;
  }

  // May be left empty. It runs inside the call that made the change and receives the info itself,
  // so a handler that uses a reporting setter on that info can be entered again.
  std::function<void(TXMPNamespaceInfo&)> OnChange;

private:
  void Changed() {
    if (OnChange) OnChange(*this);
  }
  TXMPNamespace FKind = xsUnknown;
  rtl::String FCustomPrefix, FCustomURI;
};

class TXMPSchema;
class TXMPPacket;

// A node in a tree: it owns its sub-properties and keeps plain pointers up to its parent and
// schema. Copying is disabled because the children of a copy would need their own objects and new
// parent pointers.
class TXMPProperty {
public:
  // FParentProperty and FSchema have no default initialisers, so the constructor has to set both.
  TXMPProperty(TXMPSchema* schema, TXMPProperty* parentProperty, xmldom::TDOMNode sourceNode = {});
  TXMPProperty(const TXMPProperty&) = delete;
  TXMPProperty& operator=(const TXMPProperty&) = delete;

  // Items of an alternative array count as named because each is picked by its language, such as
  // "x-default"; items of bags and sequences are reached by position.
  static bool HasNamedSubProperties(TXMPPropertyKind kind) { return kind == xpStructure || kind == xpAltArray; }
  static bool SupportsSubProperties(TXMPPropertyKind kind) { return kind != xpSimple; }
  bool HasNamedSubProperties() const { return HasNamedSubProperties(FKind); }
  bool SupportsSubProperties() const { return SupportsSubProperties(FKind); }

  TXMPPropertyKind Kind() const { return FKind; }
  void SetKind(TXMPPropertyKind value);
  // The reference points into the property: copy the name before renaming or removing the property
  // if the old text is still needed.
  const rtl::String& Name() const { return FName; }
  void SetName(const rtl::String& value);
  // Gives write access, so a caller can change the namespace without using a setter of the
  // property; the info's OnChange is then what reports it.
  TXMPNamespaceInfo& NamespaceInfo() { return FNamespaceInfo; }
  bool ParentNamespace() const { return FParentNamespace; }
  void SetParentNamespace(bool value);
  TXMPProperty* ParentProperty() const { return FParentProperty; }
  TXMPSchema* Schema() const { return FSchema; }

  int SubPropertyCount() const { return static_cast<int>(FSubProperties.size()); }
  void SetSubPropertyCount(int value);
  // The index is checked by at(): with 3 items, 3 throws std::out_of_range, and so does -1, which
  // the cast turns into a huge unsigned number. The vector keeps ownership of the result.
  TXMPProperty* SubProperties(int index) const { return FSubProperties.at(static_cast<size_t>(index)).get(); }
  // Finds or adds.
  TXMPProperty* SubPropertyByName(const rtl::String& name);
  TXMPProperty* AddSubProperty(const rtl::String& name);
  // Being const, this cannot add an item, so use it rather than SubPropertyByName to test whether
  // a name exists.
  bool FindSubProperty(const rtl::String& name, TXMPProperty*& property) const;
  // Sub-properties are owned by this object, so a pointer obtained earlier to the removed one must
  // not be used afterwards.
  bool RemoveSubProperty(const rtl::String& name);
  // This is the live list: adding or removing sub-properties during a range-for over it
  // invalidates the iteration.
  const std::vector<std::unique_ptr<TXMPProperty>>& GetEnumerator() const { return FSubProperties; }

  // Reading never changes the property: an alternative array without an "x-default" item gives
  // the default.
  rtl::String ReadValue(const rtl::String& defValue = {}) const;
  // Needed for overload resolution: a character pointer converts to bool by a built-in conversion,
  // which beats the one to rtl::String. Without this overload ReadValue(u"none") would call the
  // bool version.
  rtl::String ReadValue(const char16_t* defValue) const { return ReadValue(rtl::String(defValue)); }
  bool ReadValue(bool defValue) const;
  int32_t ReadValue(int32_t defValue) const;
  void WriteValue(const rtl::String& value);
  // A simple value read from an RDF resource reference (rdf:resource="URI" on the property or on an
  // array item) is a URI, not a text: it is written back in that form, also after a new value.
  bool ValueIsResource() const { return FValueIsResource; }
  void SetValueIsResource(bool value);
  // As with ReadValue, this keeps a literal away from the bool overload; otherwise
  // WriteValue(u"7") would write true instead of the text 7.
  void WriteValue(const char16_t* value) { WriteValue(rtl::String(value)); }
  void WriteValue(int32_t value);
  void WriteValue(bool value);
  void UpdateSubProperty(const rtl::String& subPropName, TXMPPropertyKind subPropKind, const rtl::String& newValue);
  void UpdateSubProperty(const rtl::String& subPropName, const rtl::String& newValue);
  void UpdateSubProperty(const rtl::String& subPropName, int32_t newValue);
  void UpdateSubProperty(const rtl::String& subPropName, bool newValue);

  void Changed();

private:
  // The schema and the packet can reach the private loading code and fields directly, so a rule
  // enforced only in the public setters does not bind them.
  friend class TXMPSchema;
  friend class TXMPPacket;
  void LoadFromNode(xmldom::TDOMNode node);
  void NamespaceChanged();
  void CopyNamespaceDown();
  TXMPPropertyKind FKind = xpSimple;
  rtl::String FName;
  TXMPNamespaceInfo FNamespaceInfo;
  // A new property starts out in its parent's namespace.
  bool FParentNamespace = true;
  TXMPProperty* FParentProperty;
  TXMPSchema* FSchema;
  // Holding each item by unique_ptr keeps its address fixed when the vector grows, so pointers
  // handed out earlier and the children's FParentProperty stay valid.
  std::vector<std::unique_ptr<TXMPProperty>> FSubProperties;
  rtl::String FValue;
  bool FValueIsResource = false;
};

// Groups the properties of one namespace and owns them. Kind, prefix and URI are all read from
// FNamespaceInfo, so they cannot disagree with each other.
class TXMPSchema {
public:
  TXMPSchema(TXMPPacket* owner, const rtl::String& uri);
  TXMPSchema(const TXMPSchema&) = delete;
  TXMPSchema& operator=(const TXMPSchema&) = delete;

  TXMPNamespaceInfo& NamespaceInfo() { return FNamespaceInfo; }
  TXMPNamespace Kind() const { return FNamespaceInfo.Kind(); }
  rtl::String PreferredPrefix() const { return FNamespaceInfo.Prefix(); }
  // Goes through the info's reporting setter rather than a field of the schema, so listeners on
  // the info are not bypassed.
  void SetPreferredPrefix(const rtl::String& value) { FNamespaceInfo.SetPrefix(value); }
  rtl::String URI() const { return FNamespaceInfo.URI(); }
  TXMPPacket* Owner() const { return FOwner; }

  int PropertyCount() const { return static_cast<int>(FProperties.size()); }
  TXMPProperty* Properties(int index) const { return FProperties.at(static_cast<size_t>(index)).get(); }
  // Finds or adds.
  TXMPProperty* PropertyByName(const rtl::String& name) { return FindOrAddProperty(name); }
  TXMPProperty* AddProperty(const rtl::String& name);
  bool FindProperty(const rtl::String& name, TXMPProperty*& property) const;
  // PropertyByName forwards here, so even a lookup meant only for reading can enlarge the schema;
  // FindProperty leaves it as it is.
  TXMPProperty* FindOrAddProperty(const rtl::String& name);
  bool RemoveProperty(const rtl::String& name);
  bool RemoveProperties(const std::vector<rtl::String>& names);
  const std::vector<std::unique_ptr<TXMPProperty>>& GetEnumerator() const { return FProperties; }

private:
  friend class TXMPProperty;
  friend class TXMPPacket;
  void Changed();
  void LoadProperty(xmldom::TDOMNode node);
  TXMPNamespaceInfo FNamespaceInfo;
  TXMPPacket* FOwner;
  std::vector<std::unique_ptr<TXMPProperty>> FProperties;
  bool FLoadingProperty = false;
};

// Besides the parsed schemas, the packet can hold its content as a pending block in
// FDataToLazyLoad and as text in FRawXMLCache. Code that changes one of these forms must keep the
// others from going stale. The base is virtual, so a class that also inherits IStreamPersistEx
// virtually by another path shares a single base object.
class TXMPPacket : public virtual IStreamPersistEx {
public:
  using TLoadErrorEvent = std::function<void(TXMPPacket& sender, rtl::TStream& stream)>;
  using TNotifyEvent = std::function<void(TXMPPacket& sender)>;

  TXMPPacket();
  ~TXMPPacket() override;
  TXMPPacket(const TXMPPacket&) = delete;
  TXMPPacket& operator=(const TXMPPacket&) = delete;
  static std::unique_ptr<TXMPPacket> CreateAsSubComponent();
  const std::string& Name() const { return FName; }

  // nullptr clears; a packet with a pending block shares it; another packet's text is loaded.
  void Assign(TXMPPacket* source);
  void Assign(const rtl::TStrings& source);
  void AssignTo(rtl::TStrings& dest);
  void Clear();

  TXMPSchema* FindSchema(const rtl::String& uri);
  bool FindSchema(const rtl::String& uri, TXMPSchema*& schema);
  bool FindSchema(TXMPKnownNamespace kind, TXMPSchema*& schema);
  TXMPSchema* FindOrAddSchema(const rtl::String& uri);
  TXMPSchema* FindOrAddSchema(TXMPKnownNamespace kind);
  // Not const, unlike the counting methods of schemas and properties, so it cannot be called on a
  // const packet.
  int SchemaCount();
  TXMPSchema* Schemas(int index);
  // Adds the schema when it is absent, so it is no test for presence; FindSchema serves for that.
  TXMPSchema* Schemas(const rtl::String& uri) { return FindOrAddSchema(uri); }
  TXMPSchema* Schemas(TXMPKnownNamespace kind) { return FindOrAddSchema(kind); }
  // Builds a new list of plain pointers, so adding schemas while looping over it does not disturb
  // the loop. The packet still owns the schemas, and a pointer is dead once its schema is gone.
  std::vector<TXMPSchema*> GetEnumerator();

  const rtl::String& AboutAttributeValue() const { return FAboutAttributeValue; }
  void SetAboutAttributeValue(const rtl::String& value);
  IMetadataBlockPtr DataToLazyLoad() const { return FDataToLazyLoad; }
  void SetDataToLazyLoad(IMetadataBlockPtr value);
  TXMPWritePolicy UpdatePolicy() const { return FUpdatePolicy; }
  // Only stores the policy: content already in the packet is untouched and Changed is not called.
  void SetUpdatePolicy(TXMPWritePolicy value) { FUpdatePolicy = value; }
  bool Empty() override;

  // Parsing.
  bool TryLoadFromStream(rtl::TStream& stream);
  void LoadFromStream(rtl::TStream& stream) override;
  void LoadFromFile(std::u16string_view fileName);
  std::string RawXML();
  // Whole packets pass as UTF-8 bytes in std::string, while names and values use rtl::String.
  void SetRawXML(std::string_view utf8Text);
  // Drops only the cached text; the schemas stay and no change is reported.
  void ResetRawXMLCache() { FRawXMLCache.clear(); }

  // Writing.
  void SaveToStream(rtl::TStream& stream) override;
  void SaveToFile(std::u16string_view fileName);

  // Pictures.
  bool LoadFromGraphic(rtl::TStream& stream);
  bool LoadFromGraphic(IStreamPersist& graphic);
  bool LoadFromGraphic(std::u16string_view fileName);
  // Uses the general loader, so the file is not required here to be a JPEG. The bool result is
  // dropped; call LoadFromGraphic when it matters.
  void LoadFromJPEG(std::u16string_view fileName) { LoadFromGraphic(fileName); }
  void SaveToGraphic(std::u16string_view fileName);
  void SaveToGraphic(IStreamPersist& graphic);
  // Refers to a member of the packet, so it must not be kept beyond the packet's lifetime.
  ITiffRewriteCallback& TiffRewriteCallback() { return FTiffRewriteCallback; }

  // Updates by schema kind under the update policy.
  void RemoveProperty(TXMPKnownNamespace schemaKind, const rtl::String& propName);
  void RemoveProperties(TXMPKnownNamespace schemaKind, const std::vector<rtl::String>& propNames);
  void UpdateProperty(TXMPKnownNamespace schemaKind, const rtl::String& propName, TXMPPropertyKind propKind,
                      const rtl::String& newValue);
  void UpdateProperty(TXMPKnownNamespace schemaKind, const rtl::String& propName, const rtl::String& newValue);
  void UpdateProperty(TXMPKnownNamespace schemaKind, const rtl::String& propName, int32_t newValue);
  void UpdateBagProperty(TXMPKnownNamespace schemaKind, const rtl::String& propName,
                         const std::vector<rtl::String>& newValues);
  void UpdateBagProperty(TXMPKnownNamespace schemaKind, const rtl::String& propName, const rtl::String& singleValue);
  void UpdateSeqProperty(TXMPKnownNamespace schemaKind, const rtl::String& propName,
                         const std::vector<rtl::String>& newValues);
  void UpdateSeqProperty(TXMPKnownNamespace schemaKind, const rtl::String& propName, const rtl::String& singleValue);
  void UpdateDateTimeProperty(TXMPKnownNamespace schemaKind, const rtl::String& propName, TDateTimeTagValue value,
                              bool applyLocalBias = true);

  TNotifyEvent OnChange;
  TLoadErrorEvent OnLoadError;

  // Pass false to keep FRawXMLCache when its text still matches the content. A default argument is
  // taken from the static type of the call, so an override should repeat the same default.
  virtual void Changed(bool resetRawXMLCache = true);

protected:
  virtual void DoLoadError(rtl::TStream& stream);

private:
  void NeedLazyLoad();
  void ClearQuietly();
  // The policy is a parameter rather than read from FUpdatePolicy, which lets a caller apply a
  // different one to a single update.
  void DoUpdateProperty(TXMPWritePolicy policy, TXMPKnownNamespace schemaKind, const rtl::String& propName,
                        TXMPPropertyKind propKind, const rtl::String& newValue);
  void DoUpdateArray(TXMPKnownNamespace schemaKind, const rtl::String& propName, TXMPPropertyKind kind,
                     const std::vector<rtl::String>& newValues);
  void PickSaveMethod(rtl::TStream& stream, TGraphicSaveMethod& method);
  // Success is reported separately through found because 0 is a valid position and cannot stand
  // for a miss.
  int SchemaIndex(std::u16string_view uri, bool& found) const;

  std::string FName;
  rtl::String FAboutAttributeValue;
  IMetadataBlockPtr FDataToLazyLoad;
  std::string FRawXMLCache;
  // New schemas must be inserted in order, not appended. URIs that differ only in case count as
  // equal, so they must not get separate entries.
  std::vector<std::unique_ptr<TXMPSchema>> FSchemas;  // sorted by URI, case ignored
  TXMPWritePolicy FUpdatePolicy = xwAlwaysUpdate;
  TSimpleTiffRewriteCallbackImpl FTiffRewriteCallback;
};

}  // namespace pictures
