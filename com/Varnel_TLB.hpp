// The type library of the VarnelCOM server: its identifiers, the interface ITagManager as clients
// call it through its table, and the library data the server registers and serves IDispatch from.
#pragma once

#include "platform/com/ComObj.hpp"

namespace varnelcom {

// Fixed once for this server; never change them.
inline const com::GUID LIBID_Varnel = rtl::TGUID::Parse(u"{8C4E2A51-3B7D-4F19-A6E2-5D90C1B7E301}");
inline const com::IID IID_ITagManager = rtl::TGUID::Parse(u"{8C4E2A51-3B7D-4F19-A6E2-5D90C1B7E302}");
inline const com::CLSID CLASS_TagManager = rtl::TGUID::Parse(u"{8C4E2A51-3B7D-4F19-A6E2-5D90C1B7E303}");

// Derived from IDispatch; the 18 methods follow its seven in this order (dispatch ids 201-218).
class ITagManager : public com::IDispatch {
public:
  virtual com::HRESULT LoadFromFile(com::BSTR FileName, int32_t TagType) = 0;
  virtual com::HRESULT SaveToFile(com::BSTR FileName, int32_t TagType) = 0;
  virtual com::HRESULT GetTagByIndex(int32_t Index, int32_t TagType, com::VARIANT* Name, com::VARIANT* Tag,
                                     com::VARIANT* Language, com::VARIANT* Description, com::VARIANT* ExtTagType,
                                     com::VARIANT* NameValue, com::VARIANT* MeanValue, com::VARIANT* DataType) = 0;
  virtual com::HRESULT GetTagByName(com::BSTR Name, com::VARIANT* Tag, int32_t TagType) = 0;
  virtual com::HRESULT SetTag(com::BSTR Name, com::BSTR Value, int32_t TagType) = 0;
  virtual com::HRESULT DeleteTagByName(com::BSTR Name, int32_t TagType) = 0;
  virtual com::HRESULT DeleteTagByIndex(int32_t Index, int32_t TagType) = 0;
  virtual com::HRESULT GetCoverArtToFile(int32_t Index, com::BSTR FileName, int32_t TagType) = 0;
  virtual com::HRESULT AddCoverArtFromFile(com::BSTR FileName, com::BSTR Name, com::BSTR Description,
                                           int32_t CoverType, int32_t TagType) = 0;
  virtual com::HRESULT DeleteCoverArtByIndex(int32_t Index, int32_t TagType) = 0;
  virtual com::HRESULT RemoveTagsFromFile(com::BSTR FileName, int32_t TagType) = 0;
  virtual com::HRESULT AddTag(com::BSTR Name, com::BSTR Value, int32_t TagType) = 0;
  virtual com::HRESULT TagCount(com::VARIANT* Value, int32_t TagType) = 0;
  virtual com::HRESULT CoverArtCount(com::VARIANT* Value, int32_t TagType) = 0;
  virtual com::HRESULT GetAudioAttribute(int32_t Attribute, com::VARIANT* Value) = 0;
  virtual com::HRESULT GetAudioFormat(com::BSTR FileName, com::VARIANT* Value) = 0;
  virtual com::HRESULT SaveToFileEx(com::BSTR FileName, int32_t TagType) = 0;
  virtual com::HRESULT SetTagEx(com::BSTR Name, com::BSTR Value, int32_t TagType, com::BSTR Language,
                                com::BSTR Description, int32_t ExtTagType, com::BSTR NameValue,
                                com::BSTR MeanValue, int32_t DataType) = 0;

protected:
  ~ITagManager() = default;
};

// The library data (defined in Varnel_TLB.cpp, part of the server).
extern const com::TInterfaceInfo ITagManagerInfo;
extern const com::TCoClassInfo TagManagerClass;
extern const com::TTypeLibInfo VarnelLib;

}  // namespace varnelcom
