// The VarnelCOM server: TTagManager, its class factory and the module's exported functions.
#include "com/VarnelCOMClass.hpp"

#include <string>

// Passes COM calls on to a flat tag library whose entry points are bound at run time. Module()
// binds that library and then registers the class factory. The factory makes a TTagManager,
// Initialize gets it a library handle, and the destructor gives the handle back. Clients reach the
// methods through the interface table or by dispatch id through DoInvoke, which ends in the same
// methods. Texts come in as BSTRs and leave in VARIANTs, and ShapeOf decides which record layout
// GetTagByIndex and SetTagEx exchange with the library.
extern "C" com::HRESULT DllGetClassObject(const com::CLSID* clsid, const com::IID* iid, void** ppv);

using namespace com;

namespace varnelcom {

namespace {

// The library's -1 means success here; any other value becomes S_FALSE. S_FALSE is itself a
// success code in COM, so a caller must compare with S_OK to notice that nothing was done.
constexpr HRESULT ZeroOne(int32_t flat) { return flat == -1 ? S_OK : S_FALSE; }

// A BSTR as a zero-terminated text (a null BSTR is empty).
struct TText {
  // Holds its own copy, so c_str() is valid only while the TText lives. A temporary in an argument
  // list lasts until the library call returns; a pointer kept longer needs a named TText, as in
  // SetTagEx.
  explicit TText(BSTR b) : Text(BstrToString(b)) {}
  const VarnelChar* c_str() const { return Text.c_str(); }
  std::u16string Text;
};

// VariantInit does not free what the variant held, so this is for fresh or already cleared
// variants. The new BSTR belongs to whoever receives the variant.
void SetText(VARIANT* v, const std::u16string& text) {
  VariantInit(v);
  v->vt = VT_BSTR;
  v->bstrVal = SysAllocString(text);
}
// A null text from the library becomes an empty BSTR, so the caller still gets a VT_BSTR.
void SetText(VARIANT* v, const VarnelChar* text) { SetText(v, std::u16string(text ? text : u"")); }
void SetLong(VARIANT* v, int32_t value) {
  VariantInit(v);
  v->vt = VT_I4;
  v->lVal = value;
}

// The value of a record the library filled: ValueSize bytes, a counted terminator left out.
std::u16string RecordValue(const VarnelChar* value, int32_t valueSize) {
  if (!value || valueSize <= 0) return {};
  // Bytes become UTF-16 units: a size of 10 for "Rock" with its terminator gives 5 units, and the
  // loop below cuts the trailing zero to leave 4. Zeros inside the text stay.
  std::u16string text(value, static_cast<size_t>(valueSize) / 2);
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// The byte size of a value handed to the library: its characters only, never a terminator, so
// that no U+0000 ends up in the tag.
int32_t ValueSizeOf(const std::u16string& value) { return static_cast<int32_t>(2 * value.size()); }

// The record layouts used with the library's extended get and set calls; None marks a tag type
// that has no such record.
enum class TShape { Basic, Full, MP4, None };

// The extended calls receive just the record's address, so the shape picked here must match the
// layout the library uses for that tag type. A new tag type falls to None, and so to S_FALSE,
// until it is listed.
TShape ShapeOf(int32_t tagType) {
  switch (tagType) {
    case VARNEL_TT_AUTOMATIC:
    case VARNEL_TT_ID3V2: return TShape::Full;
    case VARNEL_TT_APEV2:
    case VARNEL_TT_FLAC:
    case VARNEL_TT_ID3V1:
    case VARNEL_TT_OPUSVORBIS:
    case VARNEL_TT_WAV:
    case VARNEL_TT_WMA: return TShape::Basic;
    case VARNEL_TT_MP4:
    case VARNEL_TT_MP4XTRA: return TShape::MP4;
    default: return TShape::None;
  }
}

}  // namespace

TTagManager::TTagManager() : TAutoObject(ITagManagerInfo) {}

TTagManager::~TTagManager() {
  // The handle is still null when Initialize threw before making one.
  if (TagsInstanceHandle && pVarnel_Free) pVarnel_Free(TagsInstanceHandle);
}

void TTagManager::Initialize() {
  TAutoObject::Initialize();
  // Creation fails here by exception, before any handle is asked for, so a client never receives
  // an object without a bound library.
  if (!VarnelLoaded() || !pVarnel_Create)
    throw EOleSysError(u"The tag library could not be loaded with all its entry points",
                       E_VARNEL_LIBRARY_MISSING);
  TagsInstanceHandle = pVarnel_Create();
  if (!TagsInstanceHandle) throw EOleSysError(u"No tag handle could be made", E_OUTOFMEMORY);
}

// Objects exist only with the library bound (Initialize); the handle is checked once more so that
// no call goes through a null entry point or with a null handle.
#define VARNEL_CHECK() \
  if (!TagsInstanceHandle || !VarnelLoaded()) return E_UNEXPECTED

HRESULT TTagManager::LoadFromFile(BSTR FileName, int32_t TagType) {
  VARNEL_CHECK();
  // The library's own result goes back unchanged, without the ZeroOne mapping that SetTag and the
  // delete methods use.
  return pVarnel_Load(TagsInstanceHandle, TText(FileName).c_str(), TagType, -1);
}

HRESULT TTagManager::SaveToFile(BSTR FileName, int32_t TagType) {
  VARNEL_CHECK();
  return pVarnel_Save(TagsInstanceHandle, TText(FileName).c_str(), TagType);
}

HRESULT TTagManager::GetTagByIndex(int32_t Index, int32_t TagType, VARIANT* Name, VARIANT* Tag, VARIANT* Language,
                                   VARIANT* Description, VARIANT* ExtTagType, VARIANT* NameValue,
                                   VARIANT* MeanValue, VARIANT* DataType) {
  VARIANT* outputs[] = {Name, Tag, Language, Description, ExtTagType, NameValue, MeanValue, DataType};
  // All pointers are tested before one is written, so E_POINTER leaves every output untouched.
  // After the second loop, any early return leaves them all empty.
  for (VARIANT* v : outputs)
    if (!v) return E_POINTER;
  for (VARIANT* v : outputs) VariantInit(v);
  VARNEL_CHECK();
  switch (ShapeOf(TagType)) {
    case TShape::Full: {
      // Zeroed first, so a field the library does not fill reads as a null text or a size of 0,
      // which the helpers turn into empty text.
      VarnelExtTagFull r{};
      if (!pVarnel_GetTagByIndexEx(TagsInstanceHandle, Index, TagType, &r)) return S_FALSE;
      SetText(Name, r.Name);
      SetText(Tag, RecordValue(r.Value, r.ValueSize));
      SetText(Language, r.Language);
      SetText(Description, r.Description);
      SetLong(ExtTagType, r.ExtTagType);
      // Outputs this shape does not supply still get a fixed value, so on S_OK the variant types
      // are the same for every tag type.
      SetText(NameValue, u"");
      SetText(MeanValue, u"");
      SetLong(DataType, -1);
      return S_OK;
    }
    case TShape::Basic: {
      VarnelExtTag r{};
      if (!pVarnel_GetTagByIndexEx(TagsInstanceHandle, Index, TagType, &r)) return S_FALSE;
      SetText(Name, r.Name);
      SetText(Tag, RecordValue(r.Value, r.ValueSize));
      SetText(Language, u"");
      SetText(Description, u"");
      SetLong(ExtTagType, 0);
      SetText(NameValue, u"");
      SetText(MeanValue, u"");
      SetLong(DataType, -1);
      return S_OK;
    }
    case TShape::MP4: {
      VarnelExtTagMP4 r{};
      if (!pVarnel_GetTagByIndexEx(TagsInstanceHandle, Index, TagType, &r)) return S_FALSE;
      SetText(Name, r.Name);
      SetText(Tag, RecordValue(r.Value, r.ValueSize));
      SetText(Language, u"");
      SetText(Description, u"");
      SetLong(ExtTagType, r.ExtTagType);
      SetText(NameValue, r.NameValue);
      SetText(MeanValue, r.MeanValue);
      SetLong(DataType, r.DataType);
      return S_OK;
    }
    case TShape::None: break;
  }
  return S_FALSE;
}

HRESULT TTagManager::GetTagByName(BSTR Name, VARIANT* Tag, int32_t TagType) {
  if (!Tag) return E_POINTER;
  VariantInit(Tag);
  VARNEL_CHECK();
  // A null result becomes empty text with S_OK, so the caller cannot tell it from a tag whose
  // value is empty.
  SetText(Tag, pVarnel_GetTag(TagsInstanceHandle, TText(Name).c_str(), TagType));
  return S_OK;
}

HRESULT TTagManager::SetTag(BSTR Name, BSTR Value, int32_t TagType) {
  VARNEL_CHECK();
  return ZeroOne(pVarnel_SetTag(TagsInstanceHandle, TText(Name).c_str(), TText(Value).c_str(), TagType));
}

HRESULT TTagManager::DeleteTagByName(BSTR Name, int32_t TagType) {
  VARNEL_CHECK();
  return ZeroOne(pVarnel_DeleteTag(TagsInstanceHandle, TText(Name).c_str(), TagType));
}

HRESULT TTagManager::DeleteTagByIndex(int32_t Index, int32_t TagType) {
  VARNEL_CHECK();
  return ZeroOne(pVarnel_DeleteTagByIndex(TagsInstanceHandle, Index, TagType));
}

HRESULT TTagManager::GetCoverArtToFile(int32_t Index, BSTR FileName, int32_t TagType) {
  VARNEL_CHECK();
  // The export takes the tag type before the index, the reverse of this method's order; both are
  // integers, so the compiler would not notice a swap.
  return ZeroOne(pVarnel_GetCoverArtToFile(TagsInstanceHandle, TagType, Index, TText(FileName).c_str()));
}

HRESULT TTagManager::AddCoverArtFromFile(BSTR FileName, BSTR Name, BSTR Description, int32_t CoverType,
                                         int32_t TagType) {
  VARNEL_CHECK();
  const int32_t index = pVarnel_AddCoverArtFromFileAutomatic(TagsInstanceHandle, TagType, TText(FileName).c_str(),
                                                             TText(Name).c_str(), TText(Description).c_str(),
                                                             CoverType, 0);
  // The export returns an index, not a -1 flag, so ZeroOne would be wrong: index 0 is a success,
  // and a negative value gives S_FALSE.
  return index >= 0 ? S_OK : S_FALSE;
}

HRESULT TTagManager::DeleteCoverArtByIndex(int32_t Index, int32_t TagType) {
  VARNEL_CHECK();
  return ZeroOne(pVarnel_DeleteCoverArt(TagsInstanceHandle, TagType, Index));
}

HRESULT TTagManager::RemoveTagsFromFile(BSTR FileName, int32_t TagType) {
  VARNEL_CHECK();
  // Works on the named file alone: the object's handle is not passed. The check above is still
  // needed for the entry point.
  return pVarnel_RemoveTag(TText(FileName).c_str(), TagType);
}

HRESULT TTagManager::AddTag(BSTR Name, BSTR Value, int32_t TagType) {
  VARNEL_CHECK();
  return pVarnel_AddTag(TagsInstanceHandle, TText(Name).c_str(), TText(Value).c_str(), TagType);
}

HRESULT TTagManager::TagCount(VARIANT* Value, int32_t TagType) {
  if (!Value) return E_POINTER;
  VariantInit(Value);
  VARNEL_CHECK();
  SetLong(Value, pVarnel_TagCount(TagsInstanceHandle, TagType));
  return S_OK;
}

HRESULT TTagManager::CoverArtCount(VARIANT* Value, int32_t TagType) {
  if (!Value) return E_POINTER;
  VariantInit(Value);
  VARNEL_CHECK();
  SetLong(Value, pVarnel_CoverArtCount(TagsInstanceHandle, TagType));
  return S_OK;
}

HRESULT TTagManager::GetAudioAttribute(int32_t Attribute, VARIANT* Value) {
  if (!Value) return E_POINTER;
  VariantInit(Value);
  VARNEL_CHECK();
  // Set by hand because the helpers cover only texts and longs.
  Value->vt = VT_R8;
  Value->dblVal = pVarnel_GetAudioAttribute(TagsInstanceHandle, Attribute);
  return S_OK;
}

HRESULT TTagManager::GetAudioFormat(BSTR FileName, VARIANT* Value) {
  if (!Value) return E_POINTER;
  VariantInit(Value);
  VARNEL_CHECK();
  SetLong(Value, pVarnel_GetAudioFormat(TText(FileName).c_str()));
  return S_OK;
}

HRESULT TTagManager::SaveToFileEx(BSTR FileName, int32_t TagType) {
  VARNEL_CHECK();
  return pVarnel_SaveEx(TagsInstanceHandle, TText(FileName).c_str(), TagType);
}

HRESULT TTagManager::SetTagEx(BSTR Name, BSTR Value, int32_t TagType, BSTR Language, BSTR Description,
                              int32_t ExtTagType, BSTR NameValue, BSTR MeanValue, int32_t DataType) {
  VARNEL_CHECK();
  // The records below store pointers into these texts, so they are named locals that outlive the
  // library call.
  const TText name(Name), value(Value), language(Language), description(Description), nameValue(NameValue),
      meanValue(MeanValue);
  // Optional texts stay null when empty: the library reads null as empty (and an ID3v2 comment
  // without a language then gets "eng").
  auto optional = [](const TText& t) { return t.Text.empty() ? nullptr : t.c_str(); };
  switch (ShapeOf(TagType)) {
    case TShape::Full: {
      VarnelExtTagFull r{};
      r.Name = name.c_str();
      r.Value = value.c_str();
      // Counts bytes without the terminator: "Rock" gives 8.
      r.ValueSize = ValueSizeOf(value.Text);
      r.Language = optional(language);
      r.Description = optional(description);
      r.ExtTagType = ExtTagType;
      return ZeroOne(pVarnel_SetTagEx(TagsInstanceHandle, TagType, &r));
    }
    // Only name and value fit this shape; language, description and the other extras are ignored
    // without an error.
    case TShape::Basic: {
      VarnelExtTag r{};
      r.Name = name.c_str();
      r.Value = value.c_str();
      r.ValueSize = ValueSizeOf(value.Text);
      return ZeroOne(pVarnel_SetTagEx(TagsInstanceHandle, TagType, &r));
    }
    // Language and Description are not passed on for this shape.
    case TShape::MP4: {
      VarnelExtTagMP4 r{};
      r.Name = name.c_str();
      r.Value = value.c_str();
      r.ValueSize = ValueSizeOf(value.Text);
      r.NameValue = optional(nameValue);
      r.MeanValue = optional(meanValue);
      r.ExtTagType = ExtTagType;
      r.DataType = DataType;
      return ZeroOne(pVarnel_SetTagEx(TagsInstanceHandle, TagType, &r));
    }
    case TShape::None: break;
  }
  return S_FALSE;
}

#undef VARNEL_CHECK

// Maps a dispatch id to its method. Argument positions count from 0 in declared order and must
// agree with ITagManagerInfo: a method added or reordered has to change there, here and in
// ITagManager alike.
HRESULT TTagManager::DoInvoke(DISPID id, TInvokeArgs& a) {
  switch (id) {
    case 201: return LoadFromFile(a.Bstr(0), a.Long(1));
    case 202: return SaveToFile(a.Bstr(0), a.Long(1));
    case 203:
      return GetTagByIndex(a.Long(0), a.Long(1), a.Output(2), a.Output(3), a.Output(4), a.Output(5), a.Output(6),
                           a.Output(7), a.Output(8), a.Output(9));
    case 204: return GetTagByName(a.Bstr(0), a.Output(1), a.Long(2));
    case 205: return SetTag(a.Bstr(0), a.Bstr(1), a.Long(2));
    case 206: return DeleteTagByName(a.Bstr(0), a.Long(1));
    case 207: return DeleteTagByIndex(a.Long(0), a.Long(1));
    case 208: return GetCoverArtToFile(a.Long(0), a.Bstr(1), a.Long(2));
    case 209: return AddCoverArtFromFile(a.Bstr(0), a.Bstr(1), a.Bstr(2), a.Long(3), a.Long(4));
    case 210: return DeleteCoverArtByIndex(a.Long(0), a.Long(1));
    case 211: return RemoveTagsFromFile(a.Bstr(0), a.Long(1));
    case 212: return AddTag(a.Bstr(0), a.Bstr(1), a.Long(2));
    case 213: return TagCount(a.Output(0), a.Long(1));
    case 214: return CoverArtCount(a.Output(0), a.Long(1));
    case 215: return GetAudioAttribute(a.Long(0), a.Output(1));
    case 216: return GetAudioFormat(a.Bstr(0), a.Output(1));
    case 217: return SaveToFileEx(a.Bstr(0), a.Long(1));
    case 218:
      return SetTagEx(a.Bstr(0), a.Bstr(1), a.Long(2), a.Bstr(3), a.Bstr(4), a.Long(5), a.Bstr(6), a.Bstr(7),
                      a.Long(8));
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

namespace {

// The apartment threading model has COM bring calls to the thread of the apartment that made the
// object.
TAutoObjectFactory gTagManagerFactory(VarnelLib, TagManagerClass, [] { return new TTagManager(); }, u"Apartment");

// The flat library, bound once the module's static data is set up: beside the module, then in the
// build tree's capi folder beside the module's folder, then by the loader's usual search. Released
// when the module goes.
struct TVarnelBinding {
  TVarnelBinding() {
    const std::string module = ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject));
    // "/opt/tags/server.so" gives "/opt/tags/". Without a slash, npos + 1 wraps to 0 and the
    // folder is empty.
    const std::string dir = module.substr(0, module.find_last_of('/') + 1);
    // With an empty folder, "../capi/" would be looked up from the working directory, so both
    // places are skipped.
    if (!dir.empty())
      for (const char* place : {"", "../capi/"})
        if (InitVarnelFrom((dir + place + VARNEL_LIBRARY_NAME).c_str())) return;
    // The outcome is not examined here; TTagManager::Initialize reports a missing library when an
    // object is made.
    InitVarnel();
  }
  ~TVarnelBinding() { FreeVarnel(); }
};

TComServerModule& Module() {
  // Declared before m, so it is made first and destroyed last: the library stays bound until the
  // module data is gone.
  static TVarnelBinding binding;
  static TComServerModule m = [] {
    TComServerModule module;
    module.Add(gTagManagerFactory);
    return module;
  }();
  return m;
}

}  // namespace

}  // namespace varnelcom

COM_SERVER_EXPORTS(varnelcom::Module())
