/*
 * Resolves special folders and paths to item ID lists. The two tables share the enumeration's
 * ordinals: a name found at index i yields value i, which selects the CSIDL passed to the shell.
 * The desktop objects are built on first use and then shared.
 */
#include "shell/LumrikShellGlobal.hpp"

namespace shell {

// Ordinals and CSIDLs part after 0x0B: sfDesktopDirectory is ordinal 12 but 0x10.
const std::array<int, SpecialFolderCount> SpecialFolderCSIDL = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x10, 0x11, 0x12,
    0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22};

// Must follow the enumeration's order, or a name resolves to another folder. Too few entries still
// compile, leaving empty names at the end.
const std::array<std::u16string_view, SpecialFolderCount> SpecialFolderNames = {
    u"sfDesktop",      u"sfInternet",         u"sfPrograms",         u"sfControls",
    u"sfPrinters",     u"sfPersonal",         u"sfFavorites",        u"sfStartUp",
    u"sfRecent",       u"sfSendTo",           u"sfBitBucket",        u"sfStartMenu",
    u"sfDesktopDirectory", u"sfDrives",       u"sfNetWork",          u"sfNetHood",
    u"sfFonts",        u"sfTemplates",        u"sfCommonStartMenu",  u"sfCommonPrograms",
    u"sfCommonStartUp", u"sfCommonDesktopDirectory", u"sfAppData",   u"sfPrintHood",
    u"sfAltStartUp",   u"sfCommonAltStartUp", u"sfCommonFavorites",  u"sfInternetCache",
    u"sfCookies",      u"sfHistory"};

std::optional<TLumrikShellSpecialFolder> SpecialFolderByName(std::u16string_view name) {
  for (int i = 0; i < SpecialFolderCount; ++i)
    if (rtl::SameText(SpecialFolderNames[size_t(i)], name)) return TLumrikShellSpecialFolder(i);
  return std::nullopt;
}

const winshell::TShellFolder& DesktopFolder() {
  static const auto desktop = winshell::SHGetDesktopFolder();
  return *desktop;
}

const TItemIDList& DesktopPIDL() {
  static const TItemIDList desktop = [] {
    PItemIDList list;
    winshell::SHGetSpecialFolderLocation(winshell::CSIDL_DESKTOP, list);
    // A failed lookup yields an empty list, so the reference can always be returned.
    return list ? *list : TItemIDList();
  }();
  return desktop;
}

PItemIDList GetSpecialFolderPIDL(TLumrikShellSpecialFolder folder) {
  // The enumeration is int-based, so a cast can carry a value outside the table.
  if (folder < 0 || folder >= SpecialFolderCount) return nullptr;
  PItemIDList list;
  if (com::FAILED(winshell::SHGetSpecialFolderLocation(SpecialFolderCSIDL[size_t(folder)], list))) return nullptr;
  return list;
}

// Taken by value, so callers must move their list in.
void FreePIDL(PItemIDList pidl) { pidl.reset(); }

PItemIDList PathToShellPIDL(const String& path) {
  TItemIDList list;
  if (com::FAILED(DesktopFolder().ParseDisplayName(path, list))) return nullptr;
  return std::make_unique<TItemIDList>(std::move(list));
}

}  // namespace shell
