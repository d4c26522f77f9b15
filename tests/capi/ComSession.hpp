// One TagManager object of the VarnelCOM server for the length of a test: the registry in the test's
// own folder, COM initialised on the calling thread, the server registered and the object created.
// Its methods call the interface's table and answer the method's result code.
#pragma once

#include <string>

#include "com/Varnel_TLB.hpp"
#include "platform/com/ComObj.hpp"
#include "platform/com/OleAuto.hpp"
#include "tests/support/TestSupport.hpp"

namespace capitest {

class TComSession {
public:
  // False (with the failure reported to the test) when the object could not be made.
  bool Start(const testsupport::TempDir& dir) {
    com::SetRegistryFile(dir.File("com-registry"));
    if (com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED) != com::S_OK) return false;
    FInitialised = true;
    if (com::RegisterServerModule(VARNEL_COM_SERVER) != com::S_OK) return false;
    return com::CoCreateInstance(varnelcom::CLASS_TagManager, nullptr, com::CLSCTX_INPROC_SERVER,
                                 varnelcom::IID_ITagManager, reinterpret_cast<void**>(&FManager)) == com::S_OK &&
           FManager;
  }
  ~TComSession() {
    if (FManager) FManager->Release();
    if (FInitialised) com::CoUninitialize();
  }
  TComSession() = default;
  TComSession(const TComSession&) = delete;
  TComSession& operator=(const TComSession&) = delete;

  com::HRESULT Load(const std::string& path, int32_t type) { return Call([&](auto b) { return FManager->LoadFromFile(b(path), type); }); }
  com::HRESULT Save(const std::string& path, int32_t type) { return Call([&](auto b) { return FManager->SaveToFile(b(path), type); }); }
  com::HRESULT SaveEx(const std::string& path, int32_t type) {
    return Call([&](auto b) { return FManager->SaveToFileEx(b(path), type); });
  }
  com::HRESULT SetTag(const std::u16string& name, const std::u16string& value, int32_t type) {
    return Call([&](auto b) { return FManager->SetTag(b(name), b(value), type); });
  }
  com::HRESULT AddCoverArtFromFile(const std::string& picture, const std::u16string& name,
                                   const std::u16string& description, int32_t coverType, int32_t type) {
    return Call([&](auto b) { return FManager->AddCoverArtFromFile(b(picture), b(name), b(description), coverType, type); });
  }
  com::HRESULT DeleteCoverArt(int32_t index, int32_t type) { return FManager->DeleteCoverArtByIndex(index, type); }

private:
  // Runs `call` with a maker of BSTR arguments (from UTF-8 or UTF-16 text) and frees them after it.
  template <typename TCall>
  com::HRESULT Call(TCall call) {
    std::vector<com::BSTR> made;
    struct TMaker {
      std::vector<com::BSTR>& Made;
      com::BSTR operator()(const std::string& s) { return (*this)(testsupport::U(s)); }
      com::BSTR operator()(const std::u16string& s) {
        Made.push_back(com::SysAllocString(s));
        return Made.back();
      }
    };
    const com::HRESULT hr = call(TMaker{made});
    for (com::BSTR b : made) com::SysFreeString(b);
    return hr;
  }

  varnelcom::ITagManager* FManager = nullptr;
  bool FInitialised = false;
};

}  // namespace capitest
