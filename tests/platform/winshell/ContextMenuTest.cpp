/*
 * Tests the shell's context menu from item lists to the effect on disk: opening files, moving them
 * to the trash and making links. Each test fills a temporary folder, gets a menu for some of its
 * children from GetUIObjectOf and runs a command by its number. Opening starts another program, so
 * that test waits for a log the program writes. The owner-draw test also sends menu messages
 * through a replaced window procedure, with a presenter acting as the platform's popup.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/winshell/ContextMenu.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"

using namespace winshell;
using testsupport::U;

namespace {

// A stand-in for the desktop's opener on PATH that writes its arguments, one a line, to a file.
class TFakeOpener {
public:
  // Its folder goes in front of the old PATH, so this script is found before a real xdg-open. The
  // environment belongs to the whole process and stays changed until the destructor runs.
  TFakeOpener() {
    ::mkdir(Dir.File("bin").c_str(), 0755);
    // The script appends, so the log is complete whether the opener is started once for both files
    // or once for each. The quoted "$@" keeps a path with spaces on one line.
    testsupport::WriteFile(Dir.File("bin/xdg-open"),
                           "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$FAKE_OPENER_LOG\"\n");
    ::chmod(Dir.File("bin/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // getenv may return null, and its pointer may not survive the setenv below, so the value is
    // copied first.
    FOldPath = path ? path : "";
    ::setenv("PATH", (Dir.File("bin") + ":" + FOldPath).c_str(), 1);
    ::setenv("FAKE_OPENER_LOG", Dir.File("log").c_str(), 1);
  }
  ~TFakeOpener() {
    ::setenv("PATH", FOldPath.c_str(), 1);
    ::unsetenv("FAKE_OPENER_LOG");
  }
  std::string WaitForLog(size_t lines) {
    // (The bound only ends a wait that would never end: a loaded machine starts programs slowly.)
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         std::chrono::steady_clock::now() < until;) {
      if (testsupport::FileExistsOS(Dir.File("log"))) {
        const auto b = testsupport::ReadFile(Dir.File("log"));
        const std::string s(b.begin(), b.end());
        // Counting line ends rather than text means a path that is only partly written is not
        // taken as finished. If the time runs out, the result is an empty string.
        if (size_t(std::count(s.begin(), s.end(), '\n')) >= lines) return s;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
  testsupport::TempDir Dir;

private:
  std::string FOldPath;
};

}  // namespace

TEST(ContextMenu, OpenRunsTheDesktopOpenerWithoutAShell) {
  TFakeOpener opener;
  testsupport::TempDir dir;
  // A shell would act on the quotes, the substitutions, the semicolon and the ampersand in this
  // name; the log must show it unchanged.
  const std::string tricky = "it's \"quoted\" $(touch pwned); `touch pwned2` & x.txt";
  testsupport::WriteFile(dir.File(tricky), "x");
  testsupport::WriteFile(dir.File("plain.txt"), "x");
  std::shared_ptr<TShellContextMenu> menu;
  ASSERT_EQ(GetUIObjectOf(*SHParsePath(U(dir.Path())), {TItemIDList({tricky}), TItemIDList({"plain.txt"})}, 0, menu),
            com::S_OK);
  CMINVOKECOMMANDINFO info;
  info.lpVerb = TShellContextMenu::cmdOpen;
  ASSERT_EQ(menu->InvokeCommand(info), com::S_OK);
  const std::string log = opener.WaitForLog(2);
  EXPECT_NE(log.find(dir.File(tricky) + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find(dir.File("plain.txt") + "\n"), std::string::npos) << log;
  EXPECT_EQ(dir.List().size(), 2u);  // nothing ran the text as commands
  // A relative name, so this looks in the test's working directory, where a command started from
  // here would have left its file.
  EXPECT_FALSE(testsupport::FileExistsOS("pwned"));
}

TEST(ContextMenu, OwnerDrawnMessagesReachTheMenuThroughTheOwnersHook) {
  testsupport::TShellTestEnv env;
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("a.txt"), "a");
  testsupport::WriteFile(dir.File("b.txt"), "b");
  std::shared_ptr<TShellContextMenu> menu;
  ASSERT_EQ(GetUIObjectOf(*SHParsePath(U(dir.Path())), {TItemIDList({"a.txt"}), TItemIDList({"b.txt"})}, 0, menu),
            com::S_OK);

  // The owner window and a subclassing hook in front of it, as the view installs.
  std::vector<uint32_t> reachedOwner;
  const HWND owner = ui::AllocateHWnd([&](HWND, uint32_t msg, WPARAM, LPARAM) -> LRESULT {
    reachedOwner.push_back(msg);
    return 0;
  });
  // Null means that the hook passes menu messages on to the owner's own procedure; it is set only
  // around the second TrackPopupMenu call.
  TShellContextMenu* open = nullptr;
  std::vector<uint32_t> measuredHeights;
  std::vector<std::u16string> drawn;
  // Declared before the hook is made because the lambda refers to it, while its value is known
  // only once SetWindowProc returns.
  ui::TWndProcPtr original;
  original = ui::SetWindowProc(owner, std::make_shared<const ui::TWndProc>([&](HWND h, uint32_t msg, WPARAM w, LPARAM l) -> LRESULT {
    const bool menuMessage = msg == ui::WM_DRAWITEM || msg == ui::WM_MEASUREITEM || msg == ui::WM_INITMENUPOPUP ||
                             msg == ui::WM_MENUCHAR;
    if (menuMessage && open && open->HandleMenuMsg(msg, w, l) == com::S_OK) {
      // The menu writes the height into the caller's structure, so it can be read only after
      // HandleMenuMsg has succeeded.
      if (msg == ui::WM_MEASUREITEM) measuredHeights.push_back(reinterpret_cast<MEASUREITEMSTRUCT*>(l)->itemHeight);
      if (msg == ui::WM_DRAWITEM) drawn.push_back(reinterpret_cast<DRAWITEMSTRUCT*>(l)->text);
      return 0;
    }
    return ui::CallWindowProc(original, h, msg, w, l);
  }));

  HMENU popup = CreatePopupMenu();
  // Items go in at position 0 with ids from 1 up, and the low word of the result is the number
  // added.
  EXPECT_EQ(menu->QueryContextMenu(popup, 0, 1, 0x7FFF, CMF_EXPLORE) & 0xFFFF, 3);
  ASSERT_EQ(popup->Items.size(), 3u);
  EXPECT_EQ(popup->Items[1].Text, u"Move to Trash");
  // Without a platform menu nothing can be chosen.
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, 10, 10, 0, owner, nullptr), 0u);
  // Plays the user's part: it has each item drawn through the owner window, then returns the id of
  // the second one.
  SetPopupMenuPresenter([](HMENU m, int, int, HWND o) -> uint32_t {
    for (const auto& item : m->Items) DrawMenuItem(m, item.Id, false, o);
    return m->Items[1].Id;  // "Move to Trash"
  });
  open = menu.get();
  const uint32_t chosen = TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, 10, 10, 0, owner, nullptr);
  open = nullptr;
  // The presenter is not tied to this menu, so it is removed here lest later popups use it.
  SetPopupMenuPresenter(nullptr);
  DestroyMenu(popup);
  EXPECT_EQ(chosen, 2u);
  EXPECT_EQ(measuredHeights, (std::vector<uint32_t>{24, 24, 24}));
  EXPECT_EQ(drawn, (std::vector<std::u16string>{u"Open", u"Move to Trash", u"Create Link"}));
  // Menu messages went to the menu while it was open; before that they reached the owner's own procedure.
  EXPECT_EQ(reachedOwner, (std::vector<uint32_t>{ui::WM_INITMENUPOPUP, ui::WM_MEASUREITEM, ui::WM_MEASUREITEM,
                                                 ui::WM_MEASUREITEM}));

  CMINVOKECOMMANDINFO info;
  // Commands count from 0 while the ids began at 1, so the chosen id 2 becomes command 1.
  info.lpVerb = chosen - 1;
  EXPECT_EQ(menu->InvokeCommand(info), com::S_OK);
  EXPECT_TRUE(dir.List().empty());
  // The test environment supplies the home folder, so the files land in its trash and not in the
  // user's.
  EXPECT_EQ(testsupport::ReadFile(env.Home + "/.local/share/Trash/files/b.txt"), testsupport::BytesOf("b"));
  ui::DeallocateHWnd(owner);
}

TEST(ContextMenu, CreateLinkMakesRelativeLinksBeside) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("song.mp3"), "x");
  std::shared_ptr<TShellContextMenu> menu;
  ASSERT_EQ(GetUIObjectOf(*SHParsePath(U(dir.Path())), {TItemIDList({"song.mp3"})}, 0, menu), com::S_OK);
  CMINVOKECOMMANDINFO info;
  info.lpVerb = TShellContextMenu::cmdLink;
  ASSERT_EQ(menu->InvokeCommand(info), com::S_OK);
  // The same command again must not fail or replace the first link; it takes the next free name,
  // ending in "(2)".
  ASSERT_EQ(menu->InvokeCommand(info), com::S_OK);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"Link to song.mp3", "Link to song.mp3 (2)", "song.mp3"}));
  char buf[64] = {};
  // readlink writes no terminating zero, so one byte of the zeroed buffer is held back for it.
  ASSERT_GT(::readlink(dir.File("Link to song.mp3").c_str(), buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "song.mp3");
  String target;
  // The link holds only a bare name, but ReadShortcut gives the full path, worked out from the
  // link's folder.
  ASSERT_TRUE(ReadShortcut(U(dir.File("Link to song.mp3 (2)")), target));
  EXPECT_EQ(target, U(dir.File("song.mp3")));
  info.lpVerb = 99;
  EXPECT_EQ(menu->InvokeCommand(info), com::E_INVALIDARG);
  // No children, or children without a path, give no menu.
  EXPECT_EQ(GetUIObjectOf(*SHParsePath(U(dir.Path())), {}, 0, menu), com::E_INVALIDARG);
  EXPECT_EQ(GetUIObjectOf(TItemIDList(), {TItemIDList({ComputerId})}, 0, menu), com::E_INVALIDARG);
}
