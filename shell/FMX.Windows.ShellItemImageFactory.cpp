/*
 * Gets a shell item's image by creating the item from a path or an id list and asking it for a
 * bitmap, with both routes sharing ImageOf. A calling thread runs ComInitialize before its first
 * request and ComUninitialize after its last.
 */
#include "shell/FMX.Windows.ShellItemImageFactory.hpp"

#include "platform/com/ComObj.hpp"

namespace shell {

HRESULT ComInitialize() { return com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED | 0x4 | 0x8); }

void ComUninitialize() { com::CoUninitialize(); }

namespace {
template <class TCreate>
HRESULT ImageOf(TCreate create, int width, int height, HBITMAP& bitmap) {
  try {
    std::unique_ptr<winshell::TShellItem> item;
    HRESULT hr = create(item);
    if (com::SUCCEEDED(hr)) {
      HBITMAP result = nullptr;
      hr = item->GetImage(width, height, winshell::SIIGBF_BIGGERSIZEOK, result);
      // The caller's handle is written only on success; a failure leaves it as it was.
      if (com::SUCCEEDED(hr)) bitmap = result;
    }
    return hr;
  } catch (...) {
    return -1;
  }
}
}  // namespace

HRESULT GetShellItemImageByPath(const rtl::String& FileName, int Width, int Height, HBITMAP& Bitmap) {
  return ImageOf([&](auto& item) { return winshell::SHCreateItemFromParsingName(FileName, item); }, Width, Height,
                 Bitmap);
}

HRESULT GetShellItemImageByPIDL(const winshell::TItemIDList* Item, int Width, int Height, HBITMAP& Bitmap) {
  // Refused here because the lambda below dereferences the pointer.
  if (!Item) return com::E_INVALIDARG;
  return ImageOf([&](auto& item) { return winshell::SHCreateItemFromIDList(*Item, item); }, Width, Height, Bitmap);
}

}  // namespace shell
