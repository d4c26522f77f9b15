// Change notification of shell folders: a component that registers a hidden window with the shell's
// change notification for a set of folders and turns each notification into an event with the item
// ID lists and paths involved.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/fmx/FMX.Types.hpp"
#include "platform/ui/Messages.hpp"
#include "platform/winshell/ShellNotify.hpp"
#include "shell/LumrikShellGlobal.hpp"

namespace shell {

// The list of a folder text: the special folder of that name (sfDrives, ...), otherwise the path
// (a trailing delimiter is added before parsing); null when neither resolves.
PItemIDList GetShellFolderPIDL(const TLumrikShellFolder& folder);

// One registered folder; the item refers to the list and does not own it.
class TLumrikShellChangeNotifierItem {
public:
  TLumrikShellChangeNotifierItem(const TItemIDList* pidl, bool watchSubTree) : PIDL(pidl), WatchSubTree(watchSubTree) {}
  const TItemIDList* PIDL;
  bool WatchSubTree;
};

using TLumrikShellChangeNotifierItemEvent =
    std::function<void(void* Sender, const TItemIDList* ItemPIDL, const String& ItemName, bool TriggeredBySystemInterrupt)>;
using TLumrikShellChangeNotifierRenameItemEvent =
    std::function<void(void* Sender, const TItemIDList* OldPIDL, const TItemIDList* NewPIDL, const String& OldItemName,
                       const String& NewItemName, bool TriggeredBySystemInterrupt)>;
using TLumrikShellChangeNotifierAssocChangedEvent = std::function<void(void* Sender, bool TriggeredBySystemInterrupt)>;

// The name of the registered message the hidden window receives.
constexpr const char16_t* NotifierMessageName = u"MsgId_LumrikShellChangeNotifier";
// A registered message number: the same for the same name within the process (0xC000..0xFFFF).
uint32_t RegisterWindowMessage(const String& name);

class TCustomLumrikShellChangeNotifier : public fmx::TFmxObject {
public:
  explicit TCustomLumrikShellChangeNotifier(fmx::TFmxObject* AOwner);
  ~TCustomLumrikShellChangeNotifier() override;

  bool Active() const { return FActive; }
  void SetActive(bool value);
  virtual void Loaded();
  void AddItem(const TItemIDList* PIDL, bool WatchSubTree);
  void ClearItems();
  // The mask of the events that have handlers.
  uint32_t EventMask() const;

  TLumrikShellChangeNotifierAssocChangedEvent OnAssocChanged;
  TLumrikShellChangeNotifierItemEvent OnAttributes, OnCreate, OnDelete, OnDriveAdd, OnDriveAddGUI, OnDriveRemoved,
      OnFreeSpace, OnMediaInserted, OnMediaRemoved, OnMkDir, OnNetShare, OnNetUnshare;
  TLumrikShellChangeNotifierRenameItemEvent OnRenameFolder, OnRenameItem;
  TLumrikShellChangeNotifierItemEvent OnRmDir, OnServerDisconnect, OnUpdateDir, OnUpdateImage, OnUpdateItem;

  uint32_t MsgId = 0;
  uint32_t NotifyHandle = 0;
  ui::HWND WndHandle = 0;
  uint32_t PrevEvent = 0;
  String PrevItemName1, PrevItemName2;
  std::vector<std::unique_ptr<TLumrikShellChangeNotifierItem>> Items;
  fmx::TTimer* FPreviousClearTimer = nullptr;
  bool Streaming = false;  // set while a stored form is read; Loaded clears it

  virtual void RegisterChangeNotify();
  virtual void DeregisterChangeNotify();
  // The hidden window's procedure: the registered message carries the two lists (WParam points at
  // two list pointers) and the event in LParam (bit 31: raised by the file system).
  ui::LRESULT WndProc(ui::HWND wnd, uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam);

protected:
  bool FActive = false;
};

class TLumrikShellChangeNotifier;

class TLumrikShellChangeNotifierFolder {
public:
  TLumrikShellFolder Folder;
  bool WatchSubTree = false;
};

class TLumrikShellChangeNotifierFolders {
public:
  explicit TLumrikShellChangeNotifierFolders(TLumrikShellChangeNotifier* notifier) : Notifier(notifier) {}
  TLumrikShellChangeNotifierFolder& Add() { return FItems.emplace_back(); }
  void Clear() { FItems.clear(); }
  int Count() const { return int(FItems.size()); }
  TLumrikShellChangeNotifierFolder& operator[](int i) { return FItems.at(size_t(i)); }
  TLumrikShellChangeNotifier* Notifier;

private:
  std::vector<TLumrikShellChangeNotifierFolder> FItems;
};

class TLumrikShellChangeNotifier : public TCustomLumrikShellChangeNotifier {
public:
  explicit TLumrikShellChangeNotifier(fmx::TFmxObject* AOwner);
  ~TLumrikShellChangeNotifier() override;
  void RegisterChangeNotify() override;
  void DeregisterChangeNotify() override;
  std::unique_ptr<TLumrikShellChangeNotifierFolders> Folders;

private:
  // The lists made from Folders entries; released when they are made anew and with the notifier.
  std::vector<PItemIDList> FFolderPIDLs;
};

}  // namespace shell
