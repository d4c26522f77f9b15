// The SDL window backend under an X display: events that arrive in one batch keep the modifiers
// and buttons they were made with.
#include <gtest/gtest.h>

#include <SDL.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.hpp"
#include "platform/ui/Backend.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

SDL_Event KeyEvent(uint32_t type, SDL_Keycode sym, uint16_t mod) {
  SDL_Event e{};
  e.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

SDL_Event ButtonEvent(uint32_t type, uint8_t button, int x, int y) {
  SDL_Event e{};
  e.type = type;
  e.button.button = button;
  e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = x;
  e.button.y = y;
  return e;
}

SDL_Event MotionEvent(int x, int y, uint32_t buttons) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  e.motion.state = buttons;
  return e;
}

// What xdotool's "key --delay 0 ctrl+a" and a Ctrl-click give when the program reads them in one
// batch: by the time the events are taken, Ctrl and the button are released again.
TEST(SdlBackend, EachEventKeepsItsOwnModifiersAndButtons) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  std::unique_ptr<ui::IBackend> backend;
  try {
    backend = ui::CreateSdlBackend(200, 100, u"modifiers");
  } catch (const rtl::Exception&) {
    GTEST_SKIP() << "no SDL video";
  }
  ui::TInputEvent ev;
  while (backend->PollEvent(ev)) {
  }
  const SDL_Event batch[] = {
      KeyEvent(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL),
      KeyEvent(SDL_KEYDOWN, SDLK_a, KMOD_LCTRL),
      KeyEvent(SDL_KEYUP, SDLK_a, KMOD_LCTRL),
      ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 20),
      MotionEvent(12, 20, SDL_BUTTON_LMASK),
      ButtonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 12, 20),
      KeyEvent(SDL_KEYUP, SDLK_LCTRL, 0),
      KeyEvent(SDL_KEYDOWN, SDLK_LSHIFT, KMOD_LSHIFT),
      KeyEvent(SDL_KEYDOWN, SDLK_b, KMOD_LSHIFT),
      KeyEvent(SDL_KEYUP, SDLK_LSHIFT, 0),
      MotionEvent(30, 30, 0),
  };
  for (SDL_Event e : batch) ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  struct TSeen {
    ui::TEventKind Kind;
    uint16_t Key;
    uint32_t Shift;
  };
  std::vector<TSeen> seen;
  while (backend->PollEvent(ev))
    if (ev.Kind != ui::TEventKind::Leave && ev.Kind != ui::TEventKind::Resize) seen.push_back({ev.Kind, ev.Key, ev.Shift});
  using K = ui::TEventKind;
  const std::vector<TSeen> want = {
      {K::KeyDown, 17, ui::sbCtrl},
      {K::KeyDown, 'A', ui::sbCtrl},
      {K::KeyUp, 'A', ui::sbCtrl},
      {K::MouseDown, 0, ui::sbCtrl | ui::sbLeft},
      {K::MouseMove, 0, ui::sbCtrl | ui::sbLeft},
      {K::MouseUp, 0, ui::sbCtrl},
      {K::KeyUp, 17, 0},
      {K::KeyDown, 16, ui::sbShift},
      {K::KeyDown, 'B', ui::sbShift},
      {K::KeyUp, 16, 0},
      {K::MouseMove, 0, 0},
  };
  ASSERT_EQ(seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(seen[i].Kind, want[i].Kind) << i;
    EXPECT_EQ(seen[i].Key, want[i].Key) << i;
    EXPECT_EQ(seen[i].Shift, want[i].Shift) << i;
  }
}

// A form's window where SDL cannot open one (no such video driver here, or no server behind the
// display named, where SDL would fall back to drawing into memory): the form goes on off-screen, and
// where a display was named, the standard error says which and why. A memory-only driver the user
// asked for is kept.
struct TNoWindowCase {
  const char* Name;
  const char* Display;  // DISPLAY, or nullptr for none
  const char* Wayland;  // WAYLAND_DISPLAY, or nullptr for none
  const char* Said;     // what the standard error must start with, "" for nothing
  const char* Driver = "nonesuch";  // SDL_VIDEODRIVER, or nullptr for none
  bool Headless = true;
};

const TNoWindowCase kNoWindowCases[] = {
    {"XDisplayNamed", ":93", nullptr, "no window on the display \":93\": SDL video could not be initialised: "},
    {"WaylandDisplayNamed", nullptr, "wayland-93", "no window on the display \"wayland-93\": SDL video"},
    {"NoDisplayNamed", nullptr, nullptr, ""},
    {"XDisplayWithoutServer", ":93", nullptr, "no window on the display \":93\": SDL reached no window system",
     nullptr},
    {"MemoryDriverAskedFor", ":93", nullptr, "", "offscreen", false},
};

void PrintTo(const TNoWindowCase& c, std::ostream* os) { *os << c.Name; }

class WindowBackendWithoutWindow : public testing::TestWithParam<TNoWindowCase> {};

TEST_P(WindowBackendWithoutWindow, GoesOnOffScreenAndSaysWhyWhereADisplayWasNamed) {
  const TNoWindowCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string said = dir.Path() + "/stderr";
  // In a child: SDL's video, once it worked, stays initialised for the life of the process.
  const auto headless = testsupport::RunInChildWithin([&]() -> int32_t {
    const int fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 2) < 0) return -1;
    if (c.Driver) ::setenv("SDL_VIDEODRIVER", c.Driver, 1); else ::unsetenv("SDL_VIDEODRIVER");
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);  // (no Wayland compositor there either)
    if (c.Display) ::setenv("DISPLAY", c.Display, 1); else ::unsetenv("DISPLAY");
    if (c.Wayland) ::setenv("WAYLAND_DISPLAY", c.Wayland, 1); else ::unsetenv("WAYLAND_DISPLAY");
    auto backend = ui::CreateWindowBackend(200, 100);
    std::fflush(stderr);
    return backend && dynamic_cast<ui::THeadlessBackend*>(backend.get()) ? 1 : 0;
  }, 30);
  ASSERT_TRUE(headless.has_value());
  EXPECT_EQ(*headless, c.Headless ? 1 : 0);
  const auto bytes = testsupport::ReadFile(said);
  const std::string text(bytes.begin(), bytes.end());
  if (*c.Said) {
    EXPECT_EQ(text.rfind(c.Said, 0), 0u) << text;
    EXPECT_NE(text.find("; running without one\n"), std::string::npos) << text;
  } else {
    EXPECT_EQ(text.find("no window"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowBackendWithoutWindow, testing::ValuesIn(kNoWindowCases),
                         [](const testing::TestParamInfo<TNoWindowCase>& info) { return std::string(info.param.Name); });

}  // namespace
