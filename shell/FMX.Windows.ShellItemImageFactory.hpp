// The image of a shell item (thumbnail or icon) as a bitmap handle, and the COM start and end calls
// of every thread that asks for one.
#pragma once

#include "platform/winshell/ShellImages.hpp"

namespace shell {

using com::HRESULT;
using winshell::HBITMAP;

// Initialises COM (multithreaded, flags 0xC) for the calling thread.
HRESULT ComInitialize();
void ComUninitialize();

// The image of the item at `FileName` or `Item` at Width x Height (a larger one is allowed). The
// caller deletes the bitmap (winshell::DeleteObject). CO_E_NOTINITIALIZED on a thread without COM,
// -1 when an exception occurred.
HRESULT GetShellItemImageByPath(const rtl::String& FileName, int Width, int Height, HBITMAP& Bitmap);
HRESULT GetShellItemImageByPIDL(const winshell::TItemIDList* Item, int Width, int Height, HBITMAP& Bitmap);

}  // namespace shell
