// The type-library data of the VarnelCOM server.
#include "com/Varnel_TLB.hpp"

using namespace com;

namespace varnelcom {

namespace {
// Describes the interface, its class and the library as constant tables that refer to each other
// by address: VarnelLib lists the interface and the class, and TagManagerClass points to the
// interface. In and Out build the parameter entries, with the flag telling inputs from outputs.
// Ids and parameter order must match both ITagManager and the switch in TTagManager::DoInvoke.
TParamInfo In(const char16_t* name, VARTYPE type) { return {name, type, false}; }
// Outputs need no type argument because the methods return results through VARIANT pointers.
TParamInfo Out(const char16_t* name) { return {name, VT_VARIANT, true}; }
}  // namespace

// GetTagByName, for example, has id 204 with Name at 0, Tag at 1 as output and TagType at 2, which
// DoInvoke reads as Bstr(0), Output(1) and Long(2).
const TInterfaceInfo ITagManagerInfo{
    u"ITagManager",
    IID_ITagManager,
    u"Interface for TagManager Object",
    true,
    true,
    false,
    {{u"LoadFromFile", 201, {In(u"FileName", VT_BSTR), In(u"TagType", VT_I4)}, u""},
     {u"SaveToFile", 202, {In(u"FileName", VT_BSTR), In(u"TagType", VT_I4)}, u""},
     {u"GetTagByIndex",
      203,
      {In(u"Index", VT_I4), In(u"TagType", VT_I4), Out(u"Name"), Out(u"Tag"), Out(u"Language"), Out(u"Description"),
       Out(u"ExtTagType"), Out(u"NameValue"), Out(u"MeanValue"), Out(u"DataType")},
      u""},
     {u"GetTagByName", 204, {In(u"Name", VT_BSTR), Out(u"Tag"), In(u"TagType", VT_I4)}, u""},
     {u"SetTag", 205, {In(u"Name", VT_BSTR), In(u"Value", VT_BSTR), In(u"TagType", VT_I4)}, u""},
     {u"DeleteTagByName", 206, {In(u"Name", VT_BSTR), In(u"TagType", VT_I4)}, u""},
     {u"DeleteTagByIndex", 207, {In(u"Index", VT_I4), In(u"TagType", VT_I4)}, u""},
     {u"GetCoverArtToFile", 208, {In(u"Index", VT_I4), In(u"FileName", VT_BSTR), In(u"TagType", VT_I4)}, u""},
     {u"AddCoverArtFromFile",
      209,
      {In(u"FileName", VT_BSTR), In(u"Name", VT_BSTR), In(u"Description", VT_BSTR), In(u"CoverType", VT_I4),
       In(u"TagType", VT_I4)},
      u""},
     {u"DeleteCoverArtByIndex", 210, {In(u"Index", VT_I4), In(u"TagType", VT_I4)}, u""},
     {u"RemoveTagsFromFile", 211, {In(u"FileName", VT_BSTR), In(u"TagType", VT_I4)}, u""},
     {u"AddTag", 212, {In(u"Name", VT_BSTR), In(u"Value", VT_BSTR), In(u"TagType", VT_I4)}, u""},
     {u"TagCount", 213, {Out(u"Value"), In(u"TagType", VT_I4)}, u""},
     {u"CoverArtCount", 214, {Out(u"Value"), In(u"TagType", VT_I4)}, u""},
     {u"GetAudioAttribute", 215, {In(u"Attribute", VT_I4), Out(u"Value")}, u""},
     {u"GetAudioFormat", 216, {In(u"FileName", VT_BSTR), Out(u"Value")}, u""},
     {u"SaveToFileEx", 217, {In(u"FileName", VT_BSTR), In(u"TagType", VT_I4)}, u""},
     {u"SetTagEx",
      218,
      {In(u"Name", VT_BSTR), In(u"Value", VT_BSTR), In(u"TagType", VT_I4), In(u"Language", VT_BSTR),
       In(u"Description", VT_BSTR), In(u"ExtTagType", VT_I4), In(u"NameValue", VT_BSTR), In(u"MeanValue", VT_BSTR),
       In(u"DataType", VT_I4)},
      u""}}};

// Defined after ITagManagerInfo and before VarnelLib, so each table is built before the one that
// points to it.
const TCoClassInfo TagManagerClass{u"TagManager", CLASS_TagManager, u"Tags", &ITagManagerInfo, true};

// Refers to stdole2.tlb, the standard OLE Automation library, which describes the base interface
// IDispatch.
const TTypeLibInfo VarnelLib{u"Varnel", LIBID_Varnel, 1, 0, 1033, u"Universal tag manager library",
                             {u"stdole2.tlb"}, {&ITagManagerInfo}, {&TagManagerClass}};

}  // namespace varnelcom
