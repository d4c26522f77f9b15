// Process-wide shell objects and the special folders the change notifier resolves by name.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/winshell/ShlObj.hpp"

namespace shell {

using winshell::PItemIDList;
using winshell::TItemIDList;
using rtl::String;

enum TLumrikShellSpecialFolder : int {
  sfDesktop, sfInternet, sfPrograms, sfControls, sfPrinters, sfPersonal, sfFavorites, sfStartUp, sfRecent,
  sfSendTo, sfBitBucket, sfStartMenu, sfDesktopDirectory, sfDrives, sfNetWork, sfNetHood, sfFonts, sfTemplates,
  sfCommonStartMenu, sfCommonPrograms, sfCommonStartUp, sfCommonDesktopDirectory, sfAppData, sfPrintHood,
  sfAltStartUp, sfCommonAltStartUp, sfCommonFavorites, sfInternetCache, sfCookies, sfHistory
};
constexpr int SpecialFolderCount = 30;

// The CSIDL value of each special folder, by ordinal.
extern const std::array<int, SpecialFolderCount> SpecialFolderCSIDL;
// The enumeration names ("sfDesktop", ...), by ordinal.
extern const std::array<std::u16string_view, SpecialFolderCount> SpecialFolderNames;
// The value with that name (compared without regard to case), or nullopt.
std::optional<TLumrikShellSpecialFolder> SpecialFolderByName(std::u16string_view name);

// A folder text: the name of a special folder or a path.
using TLumrikShellFolder = String;

// The desktop folder and the desktop's own list, made once per process.
const winshell::TShellFolder& DesktopFolder();
const TItemIDList& DesktopPIDL();

// The list of a special folder; null when it has none on this system.
PItemIDList GetSpecialFolderPIDL(TLumrikShellSpecialFolder folder);
// Frees a list (owned values free themselves; kept for the callers that release explicitly).
void FreePIDL(PItemIDList pidl);
// The desktop folder's parse of a path; null when it does not parse.
PItemIDList PathToShellPIDL(const String& path);

}  // namespace shell
