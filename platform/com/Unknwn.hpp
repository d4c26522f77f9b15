// The smallest part of the component object model: result codes, interface identifiers and IUnknown
// with a reference-counted base. Interfaces are abstract classes whose methods are pure virtual in
// declaration order, so a C client can call them through a table of function pointers.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/rtl/Guid.hpp"

namespace com {

using HRESULT = int32_t;
using ULONG = uint32_t;
using GUID = rtl::TGUID;
using IID = rtl::TGUID;
using REFIID = const rtl::TGUID&;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// {00000000-0000-0000-C000-000000000046}
inline const IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IUnknown {
public:
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

protected:
  ~IUnknown() = default;  // objects are freed through Release
};

// Reference counting for an object that implements one or more interfaces; the object deletes itself
// when the last reference goes. Derived classes answer QueryInterface.
class TRefCounted {
public:
  virtual ~TRefCounted() = default;
  ULONG DoAddRef() { return ++FRefCount; }
  ULONG DoRelease() {
    const ULONG n = --FRefCount;
    if (n == 0) delete this;
    return n;
  }

private:
  std::atomic<ULONG> FRefCount{1};
};

// Holds one reference and releases it on scope exit.
template <class T>
class ComPtr {
public:
  ComPtr() = default;
  explicit ComPtr(T* p) : FPtr(p) {}
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { Reset(); }
  T* operator->() const { return FPtr; }
  T* Get() const { return FPtr; }
  T** Put() {
    Reset();
    return &FPtr;
  }
  void Reset() {
    if (FPtr) FPtr->Release();
    FPtr = nullptr;
  }
  explicit operator bool() const { return FPtr != nullptr; }

private:
  T* FPtr = nullptr;
};

}  // namespace com
