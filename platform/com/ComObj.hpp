// Automation servers: type-library data, an automation object base that serves IDispatch from it,
// class factories, the module of an in-process server with its exported functions, the registry kept
// in a file, and the client side (CoInitializeEx, CLSIDFromProgID, CoCreateInstance).
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/OleAuto.hpp"
#include "platform/rtl/SysUtils.hpp"

namespace com {

using CLSID = GUID;
using REFCLSID = const GUID&;

constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// {00000001-0000-0000-C000-000000000046}
inline const IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IClassFactory : public IUnknown {
public:
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT LockServer(int fLock) = 0;

protected:
  ~IClassFactory() = default;
};

// An error with a result code, raised by an object's initialisation to make its creation fail.
class EOleSysError : public rtl::Exception {
public:
  EOleSysError(std::u16string message, HRESULT code) : rtl::Exception(std::move(message)), ErrorCode(code) {}
  const char* ClassName() const noexcept override { return "EOleSysError"; }
  HRESULT ErrorCode;
};

// ---------------------------------------------------------------------------------------------
// Type-library data that a server carries.
struct TParamInfo {
  std::u16string Name;
  VARTYPE Type = VT_I4;  // VT_BSTR, VT_I4, VT_R8; outputs are VT_VARIANT | VT_BYREF
  bool Out = false;
};

struct TMethodInfo {
  std::u16string Name;
  DISPID DispId = 0;
  std::vector<TParamInfo> Params;
  std::u16string HelpString;
};

struct TInterfaceInfo {
  std::u16string Name;
  IID Iid;
  std::u16string HelpString;
  bool OleAutomation = true;
  bool Dispatchable = true;
  bool Dual = false;
  std::vector<TMethodInfo> Methods;
  const TMethodInfo* FindByDispId(DISPID id) const;
  const TMethodInfo* FindByName(std::u16string_view name) const;  // letter case ignored
};

struct TCoClassInfo {
  std::u16string Name;
  CLSID Clsid;
  std::u16string HelpString;
  const TInterfaceInfo* DefaultInterface = nullptr;
  bool Creatable = true;
};

struct TTypeLibInfo {
  std::u16string Name;
  GUID LibId;
  WORD MajorVersion = 1, MinorVersion = 0;
  LCID Lcid = 1033;
  std::u16string HelpString;
  std::vector<std::u16string> Imports;  // e.g. "stdole2.tlb"
  std::vector<const TInterfaceInfo*> Interfaces;
  std::vector<const TCoClassInfo*> CoClasses;
};

// The type information of one interface (reference counted; release it).
ITypeInfo* CreateTypeInfo(const TInterfaceInfo& info);

// ---------------------------------------------------------------------------------------------
// The arguments of one Invoke call in declared order: inputs converted to their declared types,
// outputs as the caller's VARIANTs.
struct TInvokeArgs {
  std::vector<VARIANT> In;        // one per parameter; empty for outputs
  std::vector<VARIANT*> Out;      // one per parameter; null for inputs
  ~TInvokeArgs();
  int32_t Long(size_t i) const { return In[i].lVal; }
  BSTR Bstr(size_t i) const { return In[i].bstrVal; }
  VARIANT* Output(size_t i) const { return Out[i]; }
};

// What a class factory needs of an automation object, whatever its interface.
class TAutoObjectRoot {
public:
  TAutoObjectRoot();
  virtual ~TAutoObjectRoot();
  // Called by the factory after construction; raise EOleSysError to make the creation fail.
  virtual void Initialize() {}
  virtual HRESULT RootQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG RootRelease() = 0;
  // Objects alive in this module (for DllCanUnloadNow).
  static std::atomic<long>& ObjectCount();
};

// IDispatch served from an interface's type-library data. Invoke converts the arguments (they arrive
// in reverse order) to the declared types, calls `call`, and answers a method's success code in
// pVarResult (VT_I4) with S_OK; a failure code comes back as DISP_E_EXCEPTION with the code in
// EXCEPINFO.scode.
HRESULT AutoGetIDsOfNames(const TInterfaceInfo& info, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids);
HRESULT AutoInvoke(const TInterfaceInfo& info, DISPID dispId, REFIID riid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr,
                   const std::function<HRESULT(DISPID, TInvokeArgs&)>& call);

// An automation object implementing `Intf` (an interface derived from IDispatch, laid out as the
// interface declares it); derived classes implement the interface's methods and DoInvoke, which calls
// them for IDispatch clients.
template <class Intf>
class TAutoObject : public Intf, public TAutoObjectRoot {
public:
  explicit TAutoObject(const TInterfaceInfo& info) : FInfo(info) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != FInfo.Iid) return E_NOINTERFACE;
    *ppv = static_cast<Intf*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++FRefCount; }
  ULONG Release() override {
    const ULONG n = --FRefCount;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** typeInfo) override {
    if (!typeInfo) return E_POINTER;
    *typeInfo = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    *typeInfo = CreateTypeInfo(FInfo);
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return AutoGetIDsOfNames(FInfo, riid, names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    return AutoInvoke(FInfo, id, riid, flags, params, result, excep, argErr,
                      [this](DISPID d, TInvokeArgs& a) { return DoInvoke(d, a); });
  }
  HRESULT RootQueryInterface(REFIID riid, void** ppv) override { return QueryInterface(riid, ppv); }
  ULONG RootRelease() override { return Release(); }

  // Calls the method with the given dispatch identifier.
  virtual HRESULT DoInvoke(DISPID dispId, TInvokeArgs& args) = 0;

protected:
  const TInterfaceInfo& FInfo;

private:
  std::atomic<ULONG> FRefCount{1};
};

// A class factory for one coclass: every CreateInstance makes a new object.
class TAutoObjectFactory final : public IClassFactory {
public:
  using TCreate = std::function<TAutoObjectRoot*()>;
  TAutoObjectFactory(const TTypeLibInfo& lib, const TCoClassInfo& coClass, TCreate create,
                     std::u16string threadingModel = u"Apartment");
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return 2; }   // factories live as long as their module
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT LockServer(int lock) override;

  const TTypeLibInfo& Lib;
  const TCoClassInfo& CoClass;
  std::u16string ThreadingModel;
  // "<type library>.<class>".
  std::u16string ProgID() const { return Lib.Name + u"." + CoClass.Name; }
  static std::atomic<long>& LockCount();

private:
  TCreate FCreate;
};

// The factories of one in-process server and its four exported functions (see COM_SERVER_EXPORTS).
class TComServerModule {
public:
  void Add(TAutoObjectFactory& factory) { FFactories.push_back(&factory); }
  HRESULT GetClassObject(const CLSID* clsid, const IID* iid, void** ppv);
  HRESULT CanUnloadNow();
  HRESULT Register(const std::string& modulePath);
  HRESULT Unregister();

private:
  std::vector<TAutoObjectFactory*> FFactories;
};

// The path of the shared object that holds `address`.
std::string ModulePathOf(const void* address);

// Defines the exported functions of an in-process server over a TComServerModule.
#define COM_SERVER_EXPORTS(module)                                                                  \
  extern "C" __attribute__((visibility("default"))) com::HRESULT DllGetClassObject(                 \
      const com::CLSID* clsid, const com::IID* iid, void** ppv) {                                   \
    return (module).GetClassObject(clsid, iid, ppv);                                                \
  }                                                                                                 \
  extern "C" __attribute__((visibility("default"))) com::HRESULT DllCanUnloadNow() {               \
    return (module).CanUnloadNow();                                                                 \
  }                                                                                                 \
  extern "C" __attribute__((visibility("default"))) com::HRESULT DllRegisterServer() {             \
    return (module).Register(com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer))); \
  }                                                                                                 \
  extern "C" __attribute__((visibility("default"))) com::HRESULT DllUnregisterServer() {           \
    return (module).Unregister();                                                                   \
  }

// ---------------------------------------------------------------------------------------------
// The registry: keys and values in one file whose place the host chooses before any registration or
// creation (default: $XDG_CONFIG_HOME or ~/.config, file "ardune-com-registry"). Keys look like
// Windows registry paths ("CLSID\{...}\InprocServer32") and are compared without regard to case.
void SetRegistryFile(const std::string& path);
std::string RegistryFile();
bool RegSetValue(const std::u16string& key, const std::u16string& value);
std::optional<std::u16string> RegQueryValue(const std::u16string& key);
// Removes the key and everything below it.
bool RegDeleteTree(const std::u16string& key);

// ---------------------------------------------------------------------------------------------
// The client side.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
// True while the calling thread has COM initialised (a CoInitializeEx not yet balanced).
bool CoIsThreadInitialized();
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void* reserved, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv);
// Loads a server module and calls its DllRegisterServer / DllUnregisterServer.
HRESULT RegisterServerModule(const std::string& path);
HRESULT UnregisterServerModule(const std::string& path);

}  // namespace com
