// TTagManager: the automation object of the VarnelCOM server. It owns one flat-library handle and
// forwards each method of ITagManager to one export, reached through the VarnelDefs loader.
#pragma once

#include "capi/defs/VarnelDefs.h"
#include "com/Varnel_TLB.hpp"

namespace varnelcom {

// The result creation reports when the flat library or one of its entry points is missing.
constexpr com::HRESULT E_VARNEL_LIBRARY_MISSING = static_cast<com::HRESULT>(0x8007007Eu);  // module not found

class TTagManager final : public com::TAutoObject<ITagManager> {
public:
  TTagManager();
  ~TTagManager() override;  // Destroy: frees the handle when one was made

  // Makes the handle; raises EOleSysError when the flat library is not bound.
  void Initialize() override;

  com::HRESULT LoadFromFile(com::BSTR FileName, int32_t TagType) override;
  com::HRESULT SaveToFile(com::BSTR FileName, int32_t TagType) override;
  com::HRESULT GetTagByIndex(int32_t Index, int32_t TagType, com::VARIANT* Name, com::VARIANT* Tag,
                             com::VARIANT* Language, com::VARIANT* Description, com::VARIANT* ExtTagType,
                             com::VARIANT* NameValue, com::VARIANT* MeanValue, com::VARIANT* DataType) override;
  com::HRESULT GetTagByName(com::BSTR Name, com::VARIANT* Tag, int32_t TagType) override;
  com::HRESULT SetTag(com::BSTR Name, com::BSTR Value, int32_t TagType) override;
  com::HRESULT DeleteTagByName(com::BSTR Name, int32_t TagType) override;
  com::HRESULT DeleteTagByIndex(int32_t Index, int32_t TagType) override;
  com::HRESULT GetCoverArtToFile(int32_t Index, com::BSTR FileName, int32_t TagType) override;
  com::HRESULT AddCoverArtFromFile(com::BSTR FileName, com::BSTR Name, com::BSTR Description, int32_t CoverType,
                                   int32_t TagType) override;
  com::HRESULT DeleteCoverArtByIndex(int32_t Index, int32_t TagType) override;
  com::HRESULT RemoveTagsFromFile(com::BSTR FileName, int32_t TagType) override;
  com::HRESULT AddTag(com::BSTR Name, com::BSTR Value, int32_t TagType) override;
  com::HRESULT TagCount(com::VARIANT* Value, int32_t TagType) override;
  com::HRESULT CoverArtCount(com::VARIANT* Value, int32_t TagType) override;
  com::HRESULT GetAudioAttribute(int32_t Attribute, com::VARIANT* Value) override;
  com::HRESULT GetAudioFormat(com::BSTR FileName, com::VARIANT* Value) override;
  com::HRESULT SaveToFileEx(com::BSTR FileName, int32_t TagType) override;
  com::HRESULT SetTagEx(com::BSTR Name, com::BSTR Value, int32_t TagType, com::BSTR Language, com::BSTR Description,
                        int32_t ExtTagType, com::BSTR NameValue, com::BSTR MeanValue, int32_t DataType) override;

  com::HRESULT DoInvoke(com::DISPID dispId, com::TInvokeArgs& args) override;

private:
  VarnelHandle TagsInstanceHandle = nullptr;
};

}  // namespace varnelcom
