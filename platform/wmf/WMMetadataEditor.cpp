/*
 * Edits the attributes in the header of an ASF file through COM-style interfaces, all served by
 * one reference-counted object. Open or OpenFromStream parses the header into FHeader; the calls
 * that list, read, add and delete attributes work on that copy in memory, and nothing is written
 * until Flush or FlushToStream. Both flushes serialize the header, put it over the old one when
 * the sizes allow, otherwise move the data behind it, and then parse the result again. Without a
 * successful open FHeader is null and those calls fail. Picture attributes change form on the way
 * in and out.
 */
#include "platform/wmf/WMMetadataEditor.hpp"

#include <cstring>
#include <memory>

#include "platform/rtl/OverlayStream.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "platform/wmf/AsfHeader.hpp"

namespace wmf {

// The extern declarations in the header give these constants external linkage; a namespace-scope
// const without one would be private to this translation unit.
const com::IID IID_IWMMetadataEditor = rtl::TGUID::Literal(u"{96406BD9-2B2B-11D3-B36B-00C04F6108FF}");
const com::IID IID_IWMHeaderInfo2 = rtl::TGUID::Literal(u"{15CF9781-454E-482E-B393-85FAE487A810}");
const com::IID IID_IWMHeaderInfo3 = rtl::TGUID::Literal(u"{15CC68E3-27CC-4ECD-B222-3F5D02D80BD5}");
const com::IID IID_IWMMetadataEditorStream = rtl::TGUID::Literal(u"{A5E3165A-EA0E-4611-956F-1E6E6C6624FF}");
const com::IID IID_IWMAudioStreamFormat = rtl::TGUID::Literal(u"{3C8E2B71-5D4A-4F0E-9B61-7A2D4E8C1F53}");

namespace {

const char16_t kPictureName[] = u"WM/Picture";

// "WM/Picture" is stored as: type byte, 32-bit data length, MIME type and description as NUL-terminated
// UTF-16LE, the data. Callers see the editor's picture structure instead: the same parts behind a
// 17-byte head of MIME address, type byte, description address, data length and data address, the
// addresses pointing into the caller's own buffer (low 32 bits).
constexpr size_t kPictureHead = 17;
// One type byte plus the 4-byte data length; the MIME type starts right behind them.
constexpr size_t kStoredPictureHead = 5;

// Offsets of the two texts' ends (each just behind its NUL) from `start`, or false when a text has no
// NUL inside the value.
bool FindTexts(const Bytes& v, size_t start, size_t& mimeEnd, size_t& descEnd) {
  // Steps by whole UTF-16 units, counted from the text's start. In "a" stored as 61 00 00 00, a
  // bytewise search would take the zeros at offsets 1 and 2 for the end; this one matches at
  // offset 2 and gives 4.
  auto nulFrom = [&](size_t from, size_t& end) {
    for (size_t i = from; i + 1 < v.size(); i += 2)
      if (v[i] == 0 && v[i + 1] == 0) {
        end = i + 2;
        return true;
      }
    return false;
  };
  return nulFrom(start, mimeEnd) && nulFrom(mimeEnd, descEnd);
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Writes the low 32 bits, lowest byte first; the 64-bit parameter lets whole addresses be passed
// in and cut here.
void PutLe32(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The stored form as the caller's structure, addresses relative to `base`; empty when the stored value
// is damaged.
Bytes PictureForCaller(const Bytes& stored, const uint8_t* base) {
  size_t mimeEnd, descEnd;
  if (stored.size() < kStoredPictureHead || !FindTexts(stored, kStoredPictureHead, mimeEnd, descEnd)) return {};
  const uint32_t dataLen = Le32(stored.data() + 1);
  // FindTexts leaves descEnd within the value, so the subtraction cannot wrap. Bytes beyond the
  // declared data are dropped by the copy below.
  if (dataLen > stored.size() - descEnd) return {};
  Bytes out(kPictureHead);
  out.insert(out.end(), stored.begin() + kStoredPictureHead, stored.begin() + static_cast<long>(descEnd + dataLen));
  const uint64_t b = reinterpret_cast<uintptr_t>(base);
  // The longer head moves the parts 12 bytes further on. With MIME type "image/png" (20 bytes with
  // its NUL), an empty description (2 bytes) and 100 data bytes, mimeEnd is 25 and descEnd 27; the
  // addresses become base + 17, base + 37 and base + 39, and the 127 stored bytes grow to 139.
  const size_t shift = kPictureHead - kStoredPictureHead;
  PutLe32(out.data(), b + kPictureHead);
  out[4] = stored[0];
  PutLe32(out.data() + 5, b + mimeEnd + shift);
  PutLe32(out.data() + 9, dataLen);
  PutLe32(out.data() + 13, b + descEnd + shift);
  return out;
}

// The caller's structure in its stored form; the addresses are ignored and the parts walked from
// offset 17. Empty when the structure does not hold together.
Bytes PictureForStorage(const uint8_t* value, size_t length) {
  if (!value || length < kPictureHead) return {};
  const Bytes v(value, value + length);
  size_t mimeEnd, descEnd;
  if (!FindTexts(v, kPictureHead, mimeEnd, descEnd)) return {};
  const uint32_t dataLen = Le32(value + 9);
  // The length field comes from the caller, so it is held against the bytes left behind the
  // description before anything is copied.
  if (dataLen > length - descEnd) return {};
  Bytes out(kStoredPictureHead);
  out[0] = value[4];
  PutLe32(out.data() + 1, dataLen);
  out.insert(out.end(), v.begin() + kPictureHead, v.begin() + static_cast<long>(descEnd + dataLen));
  return out;
}

// Room left for later edits when the header has to grow and the file is written anew.
constexpr int64_t kPaddingOnRebuild = 2048;
// A padding object takes at least this much, so a gap of 1 to 23 bytes between the new header's
// end and the old one's cannot be filled and forces a rebuild.
constexpr size_t kPaddingObjectHeader = 24;

// One object behind several interfaces, sharing a single reference count through the private base.
// It keeps no file handle between calls, so the file may change between an open and a flush.
class TMetadataEditor final : public IWMMetadataEditor,
                              public IWMMetadataEditorStream,
                              public IWMHeaderInfo3,
                              public IWMAudioStreamFormat,
                              private com::TRefCounted {
public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return com::E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered through IWMMetadataEditor whichever interface is asked, so the object
    // has one identity pointer. The casts matter because the interface bases lie at different
    // addresses within the object; IWMHeaderInfo2 can share the pointer of IWMHeaderInfo3, which
    // derives from it.
    if (riid == com::IID_IUnknown || riid == IID_IWMMetadataEditor)
      *ppv = static_cast<IWMMetadataEditor*>(this);
    else if (riid == IID_IWMHeaderInfo3 || riid == IID_IWMHeaderInfo2)
      *ppv = static_cast<IWMHeaderInfo3*>(this);
    else if (riid == IID_IWMMetadataEditorStream)
      *ppv = static_cast<IWMMetadataEditorStream*>(this);
    else if (riid == IID_IWMAudioStreamFormat)
      *ppv = static_cast<IWMAudioStreamFormat*>(this);
    else
      return com::E_NOINTERFACE;
    // The pointer handed out carries its own reference, which the caller gives back with Release.
    DoAddRef();
    return com::S_OK;
  }
  com::ULONG AddRef() override { return DoAddRef(); }
  com::ULONG Release() override { return DoRelease(); }

  HRESULT GetAudioStreamFormat(WORD* pChannels, DWORD* pSamplesPerSec, WORD* pBitsPerSample) override {
    if (!pChannels || !pSamplesPerSec || !pBitsPerSample) return com::E_POINTER;
    *pChannels = 0;
    *pSamplesPerSec = 0;
    *pBitsPerSample = 0;
    // Zero channels stands for a header without a readable audio format. The outputs are already
    // zeroed at this point, so a caller that overlooks the result sees no stale values.
    if (!FHeader || FHeader->AudioFormat().Channels == 0) return ASF_E_NOTFOUND;
    *pChannels = FHeader->AudioFormat().Channels;
    *pSamplesPerSec = FHeader->AudioFormat().SamplesPerSec;
    *pBitsPerSample = FHeader->AudioFormat().BitsPerSample;
    return com::S_OK;
  }

  HRESULT Open(const WCHAR* fileName) override {
    if (!fileName) return com::E_POINTER;
    // Dropped before anything can fail, so that a failed open leaves no earlier file's header to
    // be edited or flushed by mistake.
    FHeader.reset();
    const rtl::String name(fileName);
    if (!rtl::FileExists(name)) return NS_E_FILE_NOT_FOUND;
    rtl::FinishPendingWriteBack(name);  // an interrupted write-back of the file is settled first
    try {
      // Held just for the parse: the stream closes on return, and others may write to the file
      // until a flush opens it again.
      rtl::TFileStream f(name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
      return OpenFromStream(fileName, &f);
    } catch (const rtl::Exception&) {
      return NS_E_FILE_OPEN_FAILED;
    }
  }

  HRESULT OpenFromStream(const WCHAR* fileName, rtl::TStream* stream) override {
    if (!fileName || !stream) return com::E_POINTER;
    FHeader.reset();
    try {
      const int64_t size = stream->Size();
      if (!TAsfHeader::StartsWithHeader(*stream, size)) return NS_E_INVALID_INPUT_FORMAT;
      // Parsed into a local first and moved to FHeader after Load has succeeded, so a half-read
      // header is never kept.
      auto header = std::make_unique<TAsfHeader>();
      header->Load(*stream, size);
      FHeader = std::move(header);
      FFileName = fileName;
      return com::S_OK;
    } catch (const EAsfFormatError&) {
      return NS_E_INVALID_INPUT_FORMAT;
    } catch (const rtl::EReadError&) {
      // A read that comes up short counts as a damaged header, so this handler has to stand before
      // the general one, which reports an open failure.
      return NS_E_INVALID_INPUT_FORMAT;
    } catch (const rtl::Exception&) {
      return NS_E_FILE_OPEN_FAILED;
    } catch (const std::bad_alloc&) {
      return com::E_OUTOFMEMORY;
    }
  }

  HRESULT Close() override {
    FHeader.reset();
    FFileName.clear();
    return com::S_OK;
  }

  HRESULT Flush() override {
    if (!FHeader) return NS_E_INVALID_REQUEST;
    try {
      const int64_t oldHeader = FHeader->HeaderSize();
      const uint64_t fileSize = static_cast<uint64_t>(FHeader->FileSize());
      // -1 leaves out the padding object, which gives the bare size that the choice below rests
      // on.
      Bytes header = FHeader->Serialize(-1, fileSize);
      const int64_t bare = static_cast<int64_t>(header.size());
      // In place works when the header fits exactly or leaves room for a whole padding object.
      // With an old header of 5000 bytes, a bare one of 4900 gets 76 bytes of padding (4900 + 24 +
      // 76 = 5000); a bare one of 4990 would need 5014 and goes to the rebuild.
      if (bare == oldHeader || bare + static_cast<int64_t>(kPaddingObjectHeader) <= oldHeader) {
        if (bare != oldHeader)
          header = FHeader->Serialize(oldHeader - bare - static_cast<int64_t>(kPaddingObjectHeader), fileSize);
        rtl::TFileStream f(FFileName, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
        // The file was not locked since it was opened, and the header was laid out for the size
        // found then; writing it over a file of another size could hit the data.
        if (f.Size() != static_cast<int64_t>(fileSize)) return NS_E_FILE_WRITE;  // changed under us
        // Copies a killed rebuild of this file left behind go now, under the file's lock, as every
        // other saver's do.
        rtl::RemoveLeftoverTemporaries(FFileName);
        f.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
        f.Sync();
      } else {
        // Serialize is given the size of the finished file, so that is worked out first. With a
        // bare header of 4990, an old one of 5000 and a file of 1005000 bytes it is 4990 + 24 +
        // 2048 + 1000000 = 1007062.
        const uint64_t newSize = bare + kPaddingObjectHeader + kPaddingOnRebuild + (fileSize - oldHeader);
        header = FHeader->Serialize(kPaddingOnRebuild, newSize);
        // Denies writing while the data is copied. The replacement is given its address, so it is
        // declared first and thus destroyed last.
        rtl::TFileStream source(FFileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        rtl::TSafeFileReplace replacement(FFileName, u".tmp", &source);
        replacement.Stream().WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
        // Skips the old header; what follows it goes unchanged behind the new one.
        source.SetPosition(oldHeader);
        replacement.Stream().CopyFrom(source, source.Size() - oldHeader);
        replacement.Commit();
      }
      // Read the header as it now stands, so that a later flush starts from the file's layout.
      rtl::TFileStream f(FFileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
      auto reread = std::make_unique<TAsfHeader>();
      reread->Load(f, f.Size());
      FHeader = std::move(reread);
      return com::S_OK;
    } catch (const rtl::Exception&) {
      return NS_E_FILE_WRITE;
    } catch (const std::bad_alloc&) {
      return com::E_OUTOFMEMORY;
    }
  }

  // Chooses the layout as Flush does but works on the given stream alone: FFileName is not used,
  // and there is no sync, so making the result durable is left to the caller.
  HRESULT FlushToStream(rtl::TStream* stream) override {
    if (!FHeader) return NS_E_INVALID_REQUEST;
    if (!stream) return com::E_POINTER;
    try {
      const int64_t oldHeader = FHeader->HeaderSize();
      const uint64_t fileSize = static_cast<uint64_t>(FHeader->FileSize());
      if (stream->Size() != static_cast<int64_t>(fileSize)) return NS_E_FILE_WRITE;  // changed under us
      Bytes header = FHeader->Serialize(-1, fileSize);
      const int64_t bare = static_cast<int64_t>(header.size());
      if (bare == oldHeader || bare + static_cast<int64_t>(kPaddingObjectHeader) <= oldHeader) {
        if (bare != oldHeader)
          header = FHeader->Serialize(oldHeader - bare - static_cast<int64_t>(kPaddingObjectHeader), fileSize);
        stream->SetPosition(0);
        stream->WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
      } else {
        const uint64_t newSize = bare + kPaddingObjectHeader + kPaddingOnRebuild + (fileSize - oldHeader);
        header = FHeader->Serialize(kPaddingOnRebuild, newSize);
        const int64_t growth = static_cast<int64_t>(header.size()) - oldHeader;
        auto* view = dynamic_cast<rtl::TOverlayStream*>(stream);
        // An overlay not yet shifted can move the tail without its data being copied here: for a
        // header growing from 5000 to 7062 bytes, Shift gets 5000 and 2062. A view that is already
        // shifted takes the copying path.
        if (view && !view->Shifted()) {
          view->Shift(oldHeader, growth);
        } else {
          // Any other stream: what follows the header is moved through memory.
          rtl::TMemoryStream rest;
          // The tail's old and new places can overlap, so copying straight across could overwrite
          // bytes not yet read. It is read completely first, and the memory stream is rewound
          // because filling it left the position at its end.
          stream->SetPosition(oldHeader);
          rest.CopyFrom(*stream, stream->Size() - oldHeader);
          stream->SetPosition(static_cast<int64_t>(header.size()));
          rest.SetPosition(0);
          stream->CopyFrom(rest, rest.Size());
        }
        stream->SetPosition(0);
        stream->WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
      }
      // Read the header as it now stands, so that a later flush starts from the stream's layout.
      stream->SetPosition(0);
      auto reread = std::make_unique<TAsfHeader>();
      reread->Load(*stream, stream->Size());
      FHeader = std::move(reread);
      stream->SetPosition(0);
      return com::S_OK;
    } catch (const rtl::Exception&) {
      return NS_E_FILE_WRITE;
    } catch (const std::bad_alloc&) {
      return com::E_OUTOFMEMORY;
    }
  }

  // A buffer that is too small does not end the call: hr keeps the failure while the remaining
  // parts are still copied and the sizes reported, so one call tells the caller what to allocate.
  HRESULT GetCodecInfo(DWORD index, WORD* pcchName, WCHAR* name, WORD* pcchDescription, WCHAR* description,
                       WMT_CODEC_INFO_TYPE* codecType, WORD* pcbInfo, BYTE* info) override {
    if (!FHeader) return NS_E_INVALID_REQUEST;
    if (!pcchName || !pcchDescription || !pcbInfo) return com::E_POINTER;
    if (index >= FHeader->Codecs().size()) return com::E_INVALIDARG;
    const auto& c = FHeader->Codecs()[index];
    HRESULT hr = com::S_OK;
    auto copyText = [&](const rtl::String& s, WORD* capacity, WCHAR* out) {
      const size_t need = s.size() + 1;
      if (out) {
        if (*capacity < need) hr = ASF_E_BUFFERTOOSMALL;
        else std::memcpy(out, s.c_str(), need * sizeof(WCHAR));
      }
      *capacity = static_cast<WORD>(std::min<size_t>(need, 0xFFFF));
    };
    copyText(c.Name, pcchName, name);
    copyText(c.Description, pcchDescription, description);
    if (info) {
      if (*pcbInfo < c.Info.size()) hr = ASF_E_BUFFERTOOSMALL;
      else if (!c.Info.empty()) std::memcpy(info, c.Info.data(), c.Info.size());
    }
    *pcbInfo = static_cast<WORD>(c.Info.size());
    if (codecType)
      *codecType = c.Type == 2 ? WMT_CODECINFO_AUDIO : (c.Type == 1 ? WMT_CODECINFO_VIDEO : WMT_CODECINFO_UNKNOWN);
    return hr;
  }

  // Streams other than 0 report zero attributes with S_OK, WM_ANY_STREAM included. The count is
  // capped at 65535 to fit a WORD.
  HRESULT GetAttributeCountEx(WORD stream, WORD* count) override {
    if (!FHeader) return NS_E_INVALID_REQUEST;
    if (!count) return com::E_POINTER;
    *count = stream == 0 ? static_cast<WORD>(std::min<size_t>(FHeader->Attributes().size(), 0xFFFF)) : 0;
    return com::S_OK;
  }

  // Names must match exactly, case included. Finding none is a success with a count of 0.
  HRESULT GetAttributeIndices(WORD stream, const WCHAR* name, WORD* langIndex, WORD* indices, WORD* count) override {
    if (!FHeader) return NS_E_INVALID_REQUEST;
    if (!name || !count) return com::E_POINTER;
    const std::u16string_view wanted(name);
    std::vector<WORD> found;
    if (stream == 0 || stream == WM_ANY_STREAM) {
      const auto& attrs = FHeader->Attributes();
      for (size_t i = 0; i < attrs.size() && i < 0xFFFF; ++i)
        if (attrs[i].Name == wanted && (!langIndex || attrs[i].Language == *langIndex))
          found.push_back(static_cast<WORD>(i));
    }
    if (indices) {
      // On entry *count is the buffer's capacity in indices, looked at just when there is a
      // buffer. With room for 2 and 3 matches it becomes 3 and nothing is copied.
      if (*count < found.size()) {
        *count = static_cast<WORD>(found.size());
        return ASF_E_BUFFERTOOSMALL;
      }
      std::copy(found.begin(), found.end(), indices);
    }
    *count = static_cast<WORD>(found.size());
    return com::S_OK;
  }

  HRESULT GetAttributeByIndexEx(WORD stream, WORD index, WCHAR* name, WORD* nameLen, WMT_ATTR_DATATYPE* type,
                                WORD* langIndex, BYTE* value, DWORD* length) override {
    if (!FHeader) return NS_E_INVALID_REQUEST;
    if (!nameLen || !length) return com::E_POINTER;
    const auto& attrs = FHeader->Attributes();
    if (stream != 0 || index >= attrs.size()) return com::E_INVALIDARG;
    const auto& a = attrs[index];
    // The stored value as it is (a string with its terminating NUL added), or the caller's picture
    // structure; the value is not copied for a caller that only asks for its length.
    Bytes picture;
    // The addresses are computed for `value` itself, so the structure holds only while it stays in
    // that buffer; with a null `value` just its size matters. A damaged picture comes back empty,
    // and the stored bytes are given out instead.
    if (a.Type == WMT_TYPE_BINARY && a.Name == kPictureName) picture = PictureForCaller(a.Value, value);
    const Bytes& v = picture.empty() ? a.Value : picture;
    // "Rock" is 8 bytes as stored and is reported as 10.
    const size_t nul = a.Type == WMT_TYPE_STRING ? 2 : 0;
    const size_t size = v.size() + nul;
    const size_t needName = a.Name.size() + 1;
    // Both buffers are checked before either is written, so a failure leaves the outputs as they
    // were. Unlike GetCodecInfo it does not report the needed sizes then; a call with null buffers
    // does.
    if (name && *nameLen < needName) return ASF_E_BUFFERTOOSMALL;
    if (value && *length < size) return ASF_E_BUFFERTOOSMALL;
    if (name) std::memcpy(name, a.Name.c_str(), needName * sizeof(WCHAR));
    if (value && !v.empty()) std::memcpy(value, v.data(), v.size());
    if (value && nul) value[v.size()] = value[v.size() + 1] = 0;
    *nameLen = static_cast<WORD>(std::min<size_t>(needName, 0xFFFF));
    *length = static_cast<DWORD>(size);
    if (type) *type = a.Type;
    if (langIndex) *langIndex = a.Language;
    return com::S_OK;
  }

  // Changes the header in memory; a flush has to follow for the file to change.
  HRESULT AddAttribute(WORD stream, const WCHAR* name, WORD* index, WMT_ATTR_DATATYPE type, WORD lang,
                       const BYTE* value, DWORD length) override {
    if (!FHeader) return NS_E_INVALID_REQUEST;
    if (!name) return com::E_POINTER;
    if (stream != 0) return com::E_INVALIDARG;
    if (TAsfHeader::IsDerivedName(name)) return NS_E_ATTRIBUTE_READ_ONLY;
    try {
      // Declared outside the block because `value` may point into it until FHeader->AddAttribute
      // returns.
      Bytes picture;
      if (type == WMT_TYPE_BINARY && std::u16string_view(name) == kPictureName) {
        picture = PictureForStorage(value, length);
        if (picture.empty()) return com::E_INVALIDARG;
        value = picture.data();
        length = static_cast<DWORD>(picture.size());
      }
      const int i = FHeader->AddAttribute(rtl::String(name), type, lang, value, length);
      if (i < 0) return com::E_INVALIDARG;
      if (index) *index = static_cast<WORD>(i);
      return com::S_OK;
    } catch (const std::bad_alloc&) {
      return com::E_OUTOFMEMORY;
    }
  }

  HRESULT DeleteAttribute(WORD stream, WORD index) override {
    if (!FHeader) return NS_E_INVALID_REQUEST;
    if (stream != 0 || index >= FHeader->Attributes().size()) return com::E_INVALIDARG;
    // The index is already known to be in range, so a refusal here is reported as read-only.
    return FHeader->DeleteAttribute(index) ? com::S_OK : NS_E_ATTRIBUTE_READ_ONLY;
  }

private:
  // Private, so the editor cannot be deleted directly or placed on the stack by other code; the
  // befriended TRefCounted base can still destroy it.
  ~TMetadataEditor() override = default;
  friend class com::TRefCounted;

  // Null while no file is open, which is what the methods test; otherwise it holds the attributes
  // as edited so far.
  std::unique_ptr<TAsfHeader> FHeader;
  // The file Flush writes to, also after OpenFromStream, whose stream is not kept.
  rtl::String FFileName;
};

}  // namespace

// There is no AddRef here: the new object already carries the reference that passes to the caller.
HRESULT WMCreateEditor(IWMMetadataEditor** ppEditor) {
  if (!ppEditor) return com::E_POINTER;
  try {
    *ppEditor = new TMetadataEditor();
    return com::S_OK;
  } catch (const std::bad_alloc&) {
    *ppEditor = nullptr;
    return com::E_OUTOFMEMORY;
  }
}

}  // namespace wmf
