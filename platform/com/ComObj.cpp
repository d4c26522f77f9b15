/*
 * Serves Automation calls from type-library tables and runs a small COM activation system on top
 * of a text-file registry. On the server side, a module's factories create objects, and the
 * IDispatch helpers look up a method, convert its arguments and hand them to a callback. Register
 * writes the class, library and interface keys that the client side later reads: a ProgID leads to
 * a CLSID, the CLSID to a shared object's path, and that module's DllGetClassObject to a factory.
 * A thread must therefore call CoInitializeEx, and the server must have been registered, before
 * CoCreateInstance can succeed. Object and lock counters tell whether a module may be unloaded.
 */
#include "platform/com/ComObj.hpp"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/SafeReplace.hpp"

namespace com {

// ---------------------------------------------------------------------------------------------
const TMethodInfo* TInterfaceInfo::FindByDispId(DISPID id) const {
  // The result points into Methods, so it is valid only while that vector stays unchanged.
  for (const auto& m : Methods)
    if (m.DispId == id) return &m;
  return nullptr;
}

// Compares without regard to letter case; if two methods share a name, the first declared one is
// returned.
const TMethodInfo* TInterfaceInfo::FindByName(std::u16string_view name) const {
  for (const auto& m : Methods)
    if (rtl::SameText(m.Name, name)) return &m;
  return nullptr;
}

namespace {

// Presents one TInterfaceInfo as ITypeInfo. It keeps a reference to the data and copies nothing,
// so the TInterfaceInfo must outlive each object made from it.
class TTypeInfo final : public ITypeInfo, private TRefCounted {
public:
  explicit TTypeInfo(const TInterfaceInfo& info) : FInfo(info) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_ITypeInfo) return E_NOINTERFACE;
    *ppv = static_cast<ITypeInfo*>(this);
    DoAddRef();
    return S_OK;
  }
  ULONG AddRef() override { return DoAddRef(); }
  ULONG Release() override { return DoRelease(); }
  HRESULT GetGuid(GUID* guid) override {
    if (!guid) return E_POINTER;
    *guid = FInfo.Iid;
    return S_OK;
  }
  HRESULT GetFuncCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<UINT>(FInfo.Methods.size());
    return S_OK;
  }
  // The index is the position in Methods, not a dispatch identifier. Each output pointer may be
  // null when the caller does not want that item; a returned name is a fresh BSTR that the caller
  // frees.
  HRESULT GetFuncDesc(UINT index, MEMBERID* memid, BSTR* name, UINT* paramCount) override {
    if (index >= FInfo.Methods.size()) return TYPE_E_ELEMENTNOTFOUND;
    const auto& m = FInfo.Methods[index];
    if (memid) *memid = m.DispId;
    if (name) *name = SysAllocString(m.Name);
    if (paramCount) *paramCount = static_cast<UINT>(m.Params.size());
    return S_OK;
  }
  HRESULT GetParamDesc(UINT funcIndex, UINT paramIndex, BSTR* name, VARTYPE* vt, VARIANT_BOOL* isOut) override {
    if (funcIndex >= FInfo.Methods.size() || paramIndex >= FInfo.Methods[funcIndex].Params.size())
      return TYPE_E_ELEMENTNOTFOUND;
    const auto& p = FInfo.Methods[funcIndex].Params[paramIndex];
    if (name) *name = SysAllocString(p.Name);
    // Outputs are reported as VT_VARIANT | VT_BYREF whatever their declared Type, which is the
    // same form AutoInvoke demands for them.
    if (vt) *vt = p.Out ? static_cast<VARTYPE>(VT_VARIANT | VT_BYREF) : p.Type;
    if (isOut) *isOut = p.Out ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc) override {
    // The identifier -1 asks for the interface itself rather than for one of its methods.
    if (memid == -1) {
      if (name) *name = SysAllocString(FInfo.Name);
      if (doc) *doc = SysAllocString(FInfo.HelpString);
      return S_OK;
    }
    const auto* m = FInfo.FindByDispId(memid);
    if (!m) return TYPE_E_ELEMENTNOTFOUND;
    if (name) *name = SysAllocString(m->Name);
    if (doc) *doc = SysAllocString(m->HelpString);
    return S_OK;
  }
  // The first name is a method and the later ones are its parameters. For a method with DispId 5
  // and parameters A and B, the names {method, B} give {5, 1}. An unknown name gets DISPID_UNKNOWN
  // and the loop goes on, so every slot of memids is filled even when DISP_E_UNKNOWNNAME is
  // returned.
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* memids) override {
    if (!names || !memids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      const auto* m = i == 0 && names[0] ? FInfo.FindByName(names[0]) : nullptr;
      memids[i] = m ? m->DispId : DISPID_UNKNOWN;
      if (i == 0 && !m) hr = DISP_E_UNKNOWNNAME;
      if (i > 0) {
        // Named parameters: their positions.
        const TMethodInfo* method = FInfo.FindByName(names[0] ? names[0] : u"");
        memids[i] = DISPID_UNKNOWN;
        if (method)
          for (size_t k = 0; k < method->Params.size(); ++k)
            if (names[i] && rtl::SameText(method->Params[k].Name, names[i])) memids[i] = static_cast<DISPID>(k);
        if (memids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
      }
    }
    return hr;
  }

private:
  const TInterfaceInfo& FInfo;
};

}  // namespace

ITypeInfo* CreateTypeInfo(const TInterfaceInfo& info) { return new TTypeInfo(info); }

// ---------------------------------------------------------------------------------------------
TInvokeArgs::~TInvokeArgs() {
  // Frees the converted inputs, including BSTRs, so an implementation that wants to keep a string
  // after the call must copy it. The Out pointers belong to the caller and are left alone.
  for (auto& v : In) VariantClear(&v);
}

// A function-local static is set up on first use, so objects built during static initialisation
// are counted correctly too.
std::atomic<long>& TAutoObjectRoot::ObjectCount() {
  static std::atomic<long> count{0};
  return count;
}

TAutoObjectRoot::TAutoObjectRoot() { ++ObjectCount(); }
TAutoObjectRoot::~TAutoObjectRoot() { --ObjectCount(); }

HRESULT AutoGetIDsOfNames(const TInterfaceInfo& info, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // The helper object lives on the stack and is never handed out, so its reference count plays no
  // part.
  TTypeInfo typeInfo(info);
  return typeInfo.GetIDsOfNames(names, count, ids);
}

HRESULT AutoInvoke(const TInterfaceInfo& info, DISPID dispIdMember, REFIID riid, WORD wFlags, DISPPARAMS* params,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr,
                   const std::function<HRESULT(DISPID, TInvokeArgs&)>& call) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  const TMethodInfo* m = info.FindByDispId(dispIdMember);
  // DISPATCH_METHOD may be combined with other flags, but a pure property get or put is refused.
  if (!m || !(wFlags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  // Null params stand for an empty argument list, so a method without parameters can be called
  // that way.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  if (params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
  // Outputs count as arguments, and no parameter is optional: the caller must pass exactly as many
  // as declared.
  if (params->cArgs != m->Params.size()) return DISP_E_BADPARAMCOUNT;
  TInvokeArgs args;
  const size_t n = m->Params.size();
  args.In.resize(n);
  args.Out.assign(n, nullptr);
  // Every input must be a valid empty VARIANT before the first early return, because the
  // destructor of args clears them all.
  for (auto& v : args.In) VariantInit(&v);
  // With three parameters, parameter 0 is read from rgvarg[2] and parameter 2 from rgvarg[0]. The
  // index put in puArgErr is the position in rgvarg, so a bad parameter 0 is reported as 2.
  for (size_t i = 0; i < n; ++i) {
    VARIANT& given = params->rgvarg[n - 1 - i];  // arguments arrive in reverse order
    const TParamInfo& p = m->Params[i];
    if (p.Out) {
      VARIANT* target = nullptr;
      // An output must be a by-reference VARIANT with a non-null target; a by-reference value of
      // another type is a mismatch.
      if (given.vt == (VT_VARIANT | VT_BYREF)) target = given.pvarVal;
      if (!target) {
        if (puArgErr) *puArgErr = static_cast<UINT>(n - 1 - i);
        return DISP_E_TYPEMISMATCH;
      }
      args.Out[i] = target;
    } else {
      // Converts into a separate VARIANT, so the caller's argument keeps its type and value.
      const HRESULT hr = VariantChangeType(&args.In[i], &given, 0, p.Type);
      if (FAILED(hr)) {
        if (puArgErr) *puArgErr = static_cast<UINT>(n - 1 - i);
        return hr;
      }
    }
  }
  HRESULT hr;
  // An exception caught here takes the same route as a failure code: the caller gets
  // DISP_E_EXCEPTION, with E_UNEXPECTED in scode.
  try {
    hr = call(dispIdMember, args);
  } catch (const std::exception&) {
    hr = E_UNEXPECTED;
  }
  if (FAILED(hr)) {
    if (pExcepInfo) {
      // Clears the whole structure first, so that the caller finds null text pointers instead of
      // leftovers.
      std::memset(pExcepInfo, 0, sizeof(EXCEPINFO));
      pExcepInfo->scode = hr;
    }
    return DISP_E_EXCEPTION;
  }
  // Carries success codes other than S_OK to the caller: a method that returns S_FALSE yields lVal
  // 1 while Invoke itself returns S_OK. VariantInit frees nothing, so any earlier content of the
  // result is the caller's concern.
  if (pVarResult) {
    VariantInit(pVarResult);
    pVarResult->vt = VT_I4;
    pVarResult->lVal = hr;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
std::atomic<long>& TAutoObjectFactory::LockCount() {
  // One count shared by all factories of the module, not one per factory.
  static std::atomic<long> count{0};
  return count;
}

// Lib and CoClass are kept as references, so both descriptions must outlive the factory.
TAutoObjectFactory::TAutoObjectFactory(const TTypeLibInfo& lib, const TCoClassInfo& coClass, TCreate create,
                                       std::u16string threadingModel)
    : Lib(lib), CoClass(coClass), ThreadingModel(std::move(threadingModel)), FCreate(std::move(create)) {}

HRESULT TAutoObjectFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // No AddRef is needed here: AddRef and Release of a factory return constants and its lifetime
  // does not depend on them.
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  *ppv = static_cast<IClassFactory*>(this);
  return S_OK;
}

// A TAutoObject starts with one reference, held by this function. QueryInterface adds the caller's
// reference and RootRelease then drops ours, leaving one. If the interface is not supported, that
// same RootRelease takes the count to zero and deletes the object.
HRESULT TAutoObjectFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  TAutoObjectRoot* object = nullptr;
  try {
    object = FCreate();
    object->Initialize();
  } catch (const EOleSysError& e) {
    // The pointer is still null when FCreate itself threw; it is set when Initialize threw, and
    // then the half-prepared object has to be released.
    if (object) object->RootRelease();
    return e.ErrorCode;
  } catch (...) {
    if (object) object->RootRelease();
    return E_FAIL;
  }
  const HRESULT hr = object->RootQueryInterface(riid, ppv);
  object->RootRelease();
  return hr;
}

HRESULT TAutoObjectFactory::LockServer(int lock) {
  if (lock) ++LockCount();
  else --LockCount();
  return S_OK;
}

HRESULT TComServerModule::GetClassObject(const CLSID* clsid, const IID* iid, void** ppv) {
  if (!clsid || !iid || !ppv) return E_POINTER;
  *ppv = nullptr;
  // Factories are searched in the order they were added, so with a duplicate CLSID the first one
  // answers.
  for (auto* f : FFactories)
    if (f->CoClass.Clsid == *clsid) return f->QueryInterface(*iid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT TComServerModule::CanUnloadNow() {
  return TAutoObjectRoot::ObjectCount() == 0 && TAutoObjectFactory::LockCount() == 0 ? S_OK : S_FALSE;
}

// Every RegSetValue is attempted even after one fails, since &= does not short-circuit; a failure
// can thus leave a partial registration. Each key holds one value, so ThreadingModel is stored as
// a key of its own below InprocServer32.
HRESULT TComServerModule::Register(const std::string& modulePath) {
  const std::u16string path = rtl::FromUtf8(modulePath);
  bool ok = true;
  for (auto* f : FFactories) {
    const std::u16string clsid = f->CoClass.Clsid.ToString();
    const std::u16string key = u"CLSID\\" + clsid;
    ok &= RegSetValue(key, f->CoClass.HelpString);
    ok &= RegSetValue(key + u"\\InprocServer32", path);
    ok &= RegSetValue(key + u"\\InprocServer32\\ThreadingModel", f->ThreadingModel);
    ok &= RegSetValue(key + u"\\ProgID", f->ProgID());
    ok &= RegSetValue(key + u"\\TypeLib", f->Lib.LibId.ToString());
    ok &= RegSetValue(f->ProgID(), f->CoClass.HelpString);
    ok &= RegSetValue(f->ProgID() + u"\\CLSID", clsid);
    // With the default version and locale the library's path is stored under
    // TypeLib\{LibId}\1.0\1033\linux.
    const std::u16string version = rtl::IntToStr(f->Lib.MajorVersion) + u"." + rtl::IntToStr(f->Lib.MinorVersion);
    const std::u16string lib = u"TypeLib\\" + f->Lib.LibId.ToString() + u"\\" + version;
    ok &= RegSetValue(lib, f->Lib.HelpString);
    ok &= RegSetValue(lib + u"\\" + rtl::IntToStr(f->Lib.Lcid) + u"\\linux", path);
    for (const auto* intf : f->Lib.Interfaces) {
      ok &= RegSetValue(u"Interface\\" + intf->Iid.ToString(), intf->Name);
      ok &= RegSetValue(u"Interface\\" + intf->Iid.ToString() + u"\\TypeLib", f->Lib.LibId.ToString());
    }
  }
  return ok ? S_OK : SELFREG_E_CLASS;
}

// Removes the library's key with all versions below it. Factories that share a library delete the
// same keys again, which does no harm because deleting an absent key still succeeds.
HRESULT TComServerModule::Unregister() {
  bool ok = true;
  for (auto* f : FFactories) {
    ok &= RegDeleteTree(u"CLSID\\" + f->CoClass.Clsid.ToString());
    ok &= RegDeleteTree(f->ProgID());
    ok &= RegDeleteTree(u"TypeLib\\" + f->Lib.LibId.ToString());
    for (const auto* intf : f->Lib.Interfaces) ok &= RegDeleteTree(u"Interface\\" + intf->Iid.ToString());
  }
  return ok ? S_OK : SELFREG_E_CLASS;
}

// Returns an empty string when the address lies in no loaded object.
std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) && info.dli_fname) return info.dli_fname;
  return std::string();
}

// ---------------------------------------------------------------------------------------------
namespace {

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

// The registry's place is process state, shared by the client and every server module of the process
// (each carries its own copy of this run time), so it lives in the environment.
constexpr const char* kRegistryVariable = "ARDUNE_COM_REGISTRY";

// Evaluated afresh on each use, so a changed variable takes effect at once. An empty variable or
// XDG_CONFIG_HOME counts as unset; with HOME=/srv/app the file is
// /srv/app/.config/ardune-com-registry. It takes no lock, which lets code already holding
// RegistryMutex call it.
std::string RegistryPath() {
  if (const char* p = std::getenv(kRegistryVariable); p && *p) return p;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::string dir = config && *config ? std::string(config) : std::string(home ? home : "/tmp") + "/.config";
  return dir + "/ardune-com-registry";
}

using TRegistry = std::map<std::u16string, std::u16string>;

// One line per value: key, a TAB, value; keys sorted.
TRegistry ReadRegistry() {
  TRegistry reg;
  rtl::Bytes raw;
  try {
    raw = rtl::ReadAllBytes(rtl::FromUtf8(RegistryPath()));
  } catch (const rtl::Exception&) {
    return reg;
  }
  rtl::TStringList lines;
  lines.SetText(rtl::Utf8Decode(raw));
  for (int i = 0; i < lines.Count(); ++i) {
    const auto& l = lines[i];
    // Splits at the first TAB, so a value may itself contain TABs but a key may not. Lines without
    // a TAB are skipped.
    const auto tab = l.find(u'\t');
    if (tab != std::u16string::npos) reg[l.substr(0, tab)] = l.substr(tab + 1);
  }
  return reg;
}

bool WriteRegistry(const TRegistry& reg) {
  std::string text;
  for (const auto& [k, v] : reg) text += rtl::ToUtf8(k) + "\t" + rtl::ToUtf8(v) + "\n";
  return rtl::SafeReplaceFile(rtl::FromUtf8(RegistryPath()), [&](rtl::TStream& s) {
    s.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  });
}

// Serialises writers across processes too.
class TRegistryLock {
public:
  TRegistryLock() : FGuard(RegistryMutex()) {
    // The lock is taken on a separate file, so it works before the registry file exists. It is
    // also what holds off other server modules in this process, whose copies of the mutex are
    // different objects.
    FFd = ::open((RegistryPath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (FFd >= 0) ::flock(FFd, LOCK_EX);
  }
  ~TRegistryLock() {
    // Closing the descriptor gives up the file lock; the mutex is released after that, when FGuard
    // is destroyed.
    if (FFd >= 0) ::close(FFd);
  }

private:
  std::lock_guard<std::mutex> FGuard;
  int FFd = -1;
};

// Keys are folded on every write, lookup and deletion, which is what makes them independent of
// letter case.
std::u16string Folded(const std::u16string& key) { return rtl::UpperCase(key); }

}  // namespace

// Passing an empty path brings back the default location, because RegistryPath ignores an empty
// variable.
void SetRegistryFile(const std::string& path) {
  std::lock_guard<std::mutex> g(RegistryMutex());
  ::setenv(kRegistryVariable, path.c_str(), 1);
}

std::string RegistryFile() {
  std::lock_guard<std::mutex> g(RegistryMutex());
  return RegistryPath();
}

bool RegSetValue(const std::u16string& key, const std::u16string& value) {
  // A line break would split the entry into two lines, and a TAB in the key would move the split
  // between key and value.
  if (key.find_first_of(u"\t\r\n") != std::u16string::npos || value.find_first_of(u"\r\n") != std::u16string::npos)
    return false;
  TRegistryLock lock;
  TRegistry reg = ReadRegistry();
  reg[Folded(key)] = value;
  return WriteRegistry(reg);
}

std::optional<std::u16string> RegQueryValue(const std::u16string& key) {
  TRegistryLock lock;
  const TRegistry reg = ReadRegistry();
  const auto it = reg.find(Folded(key));
  if (it == reg.end()) return std::nullopt;
  return it->second;
}

bool RegDeleteTree(const std::u16string& key) {
  TRegistryLock lock;
  TRegistry reg = ReadRegistry();
  const std::u16string k = Folded(key);
  for (auto it = reg.begin(); it != reg.end();) {
    // The backslash in the prefix test limits the match to real subkeys: deleting LIB.ITEM removes
    // LIB.ITEM\CLSID but keeps LIB.ITEM2.
    if (it->first == k || it->first.rfind(k + u"\\", 0) == 0) it = reg.erase(it);
    else ++it;
  }
  return WriteRegistry(reg);
}

// ---------------------------------------------------------------------------------------------
namespace {

// How many CoInitializeEx calls of this thread are still open, and the mode the first of them
// chose. Mode has meaning only while Count is above zero.
struct TApartment {
  int Count = 0;
  DWORD Mode = 0;
};
thread_local TApartment tApartment;

using TGetClassObject = HRESULT (*)(const CLSID*, const IID*, void**);
using TRegisterFn = HRESULT (*)();

// Server modules stay loaded for the life of the process once a class was asked of them.
void* LoadModule(const std::string& path) {
  static std::mutex m;
  static std::map<std::string, void*> loaded;
  std::lock_guard<std::mutex> g(m);
  auto it = loaded.find(path);
  if (it != loaded.end()) return it->second;
  // RTLD_LOCAL keeps the modules' symbols apart, as they all export the same Dll names. A failed
  // load is not remembered, so a later call tries again.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h) loaded[path] = h;
  return h;
}

}  // namespace

// The first call returns S_OK and a repeat with the same mode S_FALSE; both count, so two such
// calls need two CoUninitialize calls. RPC_E_CHANGED_MODE leaves the count alone and must not be
// balanced.
HRESULT CoInitializeEx(void*, DWORD coInit) {
  if (tApartment.Count > 0) {
    if (tApartment.Mode != coInit) return RPC_E_CHANGED_MODE;
    ++tApartment.Count;
    return S_FALSE;
  }
  tApartment.Count = 1;
  tApartment.Mode = coInit;
  return S_OK;
}

void CoUninitialize() {
  if (tApartment.Count > 0) --tApartment.Count;
}

bool CoIsThreadInitialized() { return tApartment.Count > 0; }

// Reads the ProgID\CLSID key written by Register. A missing key and an unparsable identifier give
// the same error, and clsid is written only on success.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  const auto value = RegQueryValue(std::u16string(progId) + u"\\CLSID");
  if (!value) return CO_E_CLASSSTRING;
  const auto g = rtl::TGUID::TryParse(*value);
  if (!g) return CO_E_CLASSSTRING;
  *clsid = *g;
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (tApartment.Count == 0) return CO_E_NOTINITIALIZED;
  // A bit test, so a request that combines several contexts is served as long as it includes the
  // in-process one.
  if (!(clsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  const auto path = RegQueryValue(u"CLSID\\" + clsid.ToString() + u"\\InprocServer32");
  if (!path) return REGDB_E_CLASSNOTREG;
  void* module = LoadModule(rtl::ToUtf8(*path));
  if (!module) return CO_E_DLLNOTFOUND;
  auto get = reinterpret_cast<TGetClassObject>(::dlsym(module, "DllGetClassObject"));
  if (!get) return CO_E_ERRORINDLL;
  // The factory comes from the module's own table, which looks the CLSID up again; a registered
  // module can still answer CLASS_E_CLASSNOTAVAILABLE.
  return get(&clsid, &riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  const HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  // The factory is needed only for this one call and is released whether or not the creation
  // succeeded.
  const HRESULT created = factory->CreateInstance(outer, riid, ppv);
  factory->Release();
  return created;
}

namespace {
// Separates a module that cannot be loaded (CO_E_DLLNOTFOUND) from one that lacks the export
// (CO_E_ERRORINDLL); otherwise the module's own result is passed on. The module stays loaded
// afterwards, even after unregistration.
HRESULT CallRegistration(const std::string& path, const char* name) {
  void* module = LoadModule(path);
  if (!module) return CO_E_DLLNOTFOUND;
  auto fn = reinterpret_cast<TRegisterFn>(::dlsym(module, name));
  if (!fn) return CO_E_ERRORINDLL;
  return fn();
}
}  // namespace

HRESULT RegisterServerModule(const std::string& path) { return CallRegistration(path, "DllRegisterServer"); }
HRESULT UnregisterServerModule(const std::string& path) { return CallRegistration(path, "DllUnregisterServer"); }

}  // namespace com
