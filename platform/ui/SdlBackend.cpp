// The SDL2 window backend.
#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/rtl/SysUtils.hpp"
#include "platform/ui/Backend.hpp"

namespace ui {

namespace {

uint16_t VirtualKey(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return uint16_t('A' + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return uint16_t('0' + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return uint16_t(112 + (k - SDLK_F1));
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return uint16_t(97 + (k - SDLK_KP_1));
  switch (k) {
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    case SDLK_RETURN: case SDLK_KP_ENTER: return 13;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return 16;
    case SDLK_LCTRL: case SDLK_RCTRL: return 17;
    case SDLK_LALT: case SDLK_RALT: return 18;
    case SDLK_PAUSE: return 19;
    case SDLK_CAPSLOCK: return 20;
    case SDLK_ESCAPE: return 27;
    case SDLK_SPACE: return 32;
    case SDLK_PAGEUP: return 33;
    case SDLK_PAGEDOWN: return 34;
    case SDLK_END: return 35;
    case SDLK_HOME: return 36;
    case SDLK_LEFT: return 37;
    case SDLK_UP: return 38;
    case SDLK_RIGHT: return 39;
    case SDLK_DOWN: return 40;
    case SDLK_INSERT: return 45;
    case SDLK_DELETE: return 46;
    case SDLK_KP_0: return 96;
    case SDLK_KP_MULTIPLY: return 106;
    case SDLK_KP_PLUS: return 107;
    case SDLK_KP_MINUS: return 109;
    case SDLK_KP_PERIOD: return 110;
    case SDLK_KP_DIVIDE: return 111;
    case SDLK_SEMICOLON: return 186;
    case SDLK_EQUALS: return 187;
    case SDLK_COMMA: return 188;
    case SDLK_MINUS: return 189;
    case SDLK_PERIOD: return 190;
    case SDLK_SLASH: return 191;
    case SDLK_BACKQUOTE: return 192;
    case SDLK_LEFTBRACKET: return 219;
    case SDLK_BACKSLASH: return 220;
    case SDLK_RIGHTBRACKET: return 221;
    case SDLK_QUOTE: return 222;
    default: return 0;
  }
}

// The modifier and button bits of one event. They come from the events themselves, never from
// SDL_GetModState or SDL_GetMouseState: those tell the state after every pending event was pumped,
// so a Ctrl released within the same batch would already be gone from the Ctrl+A before it.
uint32_t ShiftBits(uint16_t mod, uint32_t buttons) {
  uint32_t s = 0;
  if (mod & KMOD_SHIFT) s |= sbShift;
  if (mod & KMOD_ALT) s |= sbAlt;
  if (mod & KMOD_CTRL) s |= sbCtrl;
  if (buttons & SDL_BUTTON_LMASK) s |= sbLeft;
  if (buttons & SDL_BUTTON_RMASK) s |= sbRight;
  if (buttons & SDL_BUTTON_MMASK) s |= sbMiddle;
  return s;
}

// A request from outside to close (SIGTERM, SIGINT): SDL takes it as a request to close the window
// (SDL_QUIT). The signal and the process that sent it are noted on the way, so that the program can
// say why it closed; a program ended by a signal nobody expected otherwise leaves no trace of who
// sent it.
volatile sig_atomic_t gCloseSignal = 0;
volatile sig_atomic_t gCloseSender = 0;
void (*gSdlSignalHandler[2])(int) = {};

void OnCloseSignal(int sig, siginfo_t* info, void*) {
  if (!gCloseSignal) {
    gCloseSender = info ? info->si_pid : 0;
    gCloseSignal = sig;
  }
  if (auto* sdl = gSdlSignalHandler[sig == SIGINT ? 1 : 0]) sdl(sig);
}

// Notes the close signals before SDL's own handlers take them (once SDL's video is initialised).
void NoteCloseSignals() {
  for (int sig : {SIGTERM, SIGINT}) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler == SIG_DFL ||
        now.sa_handler == SIG_IGN)
      continue;
    gSdlSignalHandler[sig == SIGINT ? 1 : 0] = now.sa_handler;
    struct sigaction ours = now;
    ours.sa_sigaction = OnCloseSignal;
    ours.sa_flags = now.sa_flags | SA_SIGINFO;
    sigaction(sig, &ours, nullptr);
  }
}

// "SIGTERM from process 123 (bash script.sh ...)" for the signal taken.
std::string CloseSignalText() {
  const int sig = gCloseSignal, sender = gCloseSender;
  std::string text = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "signal " + std::to_string(sig);
  if (sender <= 0) return text;
  text += " from process " + std::to_string(sender);
  if (sender == getpid()) return text + " (itself)";
  std::ifstream in("/proc/" + std::to_string(sender) + "/cmdline");
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
  for (char& c : cmdline)
    if (c == '\0') c = ' ';
  return text + (cmdline.empty() ? " (gone)" : " (" + cmdline + ")");
}

class TSdlBackend : public IBackend {
public:
  TSdlBackend(int width, int height, const std::u16string& title) {
    // SDL's video stays initialised for the life of the process once it worked: the window system
    // libraries it loads are not unloaded and loaded again with every window.
    static bool videoReady = false;
    // Frames are finished pictures copied to the window as they are: the window system's own
    // shared-memory images do that; a GL texture for it (in software under Xvfb) costs far more
    // than painting the frame did.
    if (!videoReady) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A press that gives the window the focus is a press like any other, as on Windows. SDL drops a
    // press it reads within a few milliseconds of reading the focus's arrival, so a program that
    // reads its events late (a busy machine, a focus handed back just before a click) lost clicks.
    if (!videoReady) SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (!videoReady && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
      throw rtl::Exception((std::string("SDL video could not be initialised: ") + SDL_GetError()).c_str());
    // Where it reaches no window system (an X server gone, or refusing us), SDL goes on with a
    // driver that draws into memory only, or straight to the console's screen: a window there is
    // shown nowhere on the display the user named, and the program would run on as if it had one.
    // Unless the user asked for such a driver, that is no window.
    if (!videoReady) {
      const char* driver = SDL_GetCurrentVideoDriver();
      const char* asked = std::getenv("SDL_VIDEODRIVER");
      auto named = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value && *value;
      };
      auto is = [&](const char* name) { return driver && std::strcmp(driver, name) == 0; };
      const bool memoryOnly = is("offscreen") || is("dummy");
      const bool displayNamed = named("DISPLAY") || named("WAYLAND_DISPLAY");
      if (driver && !(asked && *asked) && (memoryOnly || (displayNamed && !is("x11") && !is("wayland")))) {
        const std::string name = driver;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw rtl::Exception(("SDL reached no window system (it offered only its \"" + name + "\" driver)").c_str());
      }
    }
    if (!videoReady) NoteCloseSignals();
    videoReady = true;
    FWindow = SDL_CreateWindow(rtl::ToUtf8(title).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                               height, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!FWindow) {
      std::string err = SDL_GetError();
      throw rtl::Exception(("SDL window could not be created: " + err).c_str());
    }
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_StartTextInput();
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(FWindow, &info) && info.subsystem == SDL_SYSWM_X11)
      FConnection = ConnectionNumber(info.info.x11.display);
#endif
  }
  ~TSdlBackend() override {
    for (auto* c : FCursors)
      if (c) SDL_FreeCursor(c);
    SDL_StopTextInput();
    SDL_DestroyWindow(FWindow);
  }

  void Present(cairo_surface_t* frame) override {
    cairo_surface_flush(frame);
    SDL_Surface* target = SDL_GetWindowSurface(FWindow);
    if (!target) return;
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(
        cairo_image_surface_get_data(frame), cairo_image_surface_get_width(frame),
        cairo_image_surface_get_height(frame), 32, cairo_image_surface_get_stride(frame), SDL_PIXELFORMAT_ARGB8888);
    if (!src) return;
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
    SDL_BlitSurface(src, nullptr, target, nullptr);
    SDL_FreeSurface(src);
    SDL_UpdateWindowSurface(FWindow);
    FMustPump = true;
  }

  bool PollEvent(TInputEvent& ev) override { return Next(ev, 0); }
  bool WaitEvent(TInputEvent& ev, int timeoutMs) override { return Next(ev, timeoutMs < 0 ? -1 : timeoutMs); }

  void SetCursor(TCursorKind cursor) override {
    const int i = int(cursor);
    if (!FCursors[i]) {
      SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
      switch (cursor) {
        case TCursorKind::IBeam: id = SDL_SYSTEM_CURSOR_IBEAM; break;
        case TCursorKind::SizeWE: id = SDL_SYSTEM_CURSOR_SIZEWE; break;
        case TCursorKind::SizeNS: id = SDL_SYSTEM_CURSOR_SIZENS; break;
        case TCursorKind::HandPoint: id = SDL_SYSTEM_CURSOR_HAND; break;
        case TCursorKind::Drag: id = SDL_SYSTEM_CURSOR_SIZEALL; break;
        case TCursorKind::No: id = SDL_SYSTEM_CURSOR_NO; break;
        default: break;
      }
      FCursors[i] = SDL_CreateSystemCursor(id);
    }
    if (FCursors[i]) SDL_SetCursor(FCursors[i]);
    FMustPump = true;
  }
  void SetTitle(const std::u16string& title) override {
    SDL_SetWindowTitle(FWindow, rtl::ToUtf8(title).c_str());
    FMustPump = true;
  }
  void SetSize(int width, int height) override {
    SDL_SetWindowSize(FWindow, width, height);
    FMustPump = true;
  }
  void Show() override {
    SDL_ShowWindow(FWindow);
    FMustPump = true;
  }
  int Width() const override {
    int w = 0;
    SDL_GetWindowSize(FWindow, &w, nullptr);
    return w;
  }
  int Height() const override {
    int h = 0;
    SDL_GetWindowSize(FWindow, nullptr, &h);
    return h;
  }
  SDL_Window* Window() const { return FWindow; }

private:
  // Translates SDL events until one of ours comes out; `timeout` 0 polls, -1 waits without limit.
  bool Next(TInputEvent& out, int timeout) {
    if (!WindowSystemMayHaveEvents(timeout)) return false;  // waited `timeout` with nothing to take
    SDL_Event e;
    for (;;) {
      const int got = timeout == 0 ? SDL_PollEvent(&e) : timeout < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout);
      if (!got) {
        // SDL read everything the window system had and found nothing more of ours.
        FMustPump = false;
        FLastPump = SDL_GetTicks64();
        return false;
      }
      if (Translate(e, out)) return true;
      timeout = 0;  // after the first event, only drain
    }
  }

  // Whether SDL must be asked for events: SDL has some queued, or a call since SDL last read the
  // window system may have left events read but not yet taken, or the connection has input within
  // `timeout` ms (set to 0 once it has waited). Each time SDL is asked, it reads the connection dry
  // with a string of system calls, which for a program at rest, whose timer wakes it every few
  // milliseconds, cost more than the whole tick; so an idle wait only polls the connection itself.
  // SDL is still asked a few times a second at the least for what it does on its own time (focus
  // changes it holds back briefly, the screen saver); a wait that ends soon after that time is due
  // is not cut short for it, SDL is asked on the wake-up that ends the wait, so that it costs the
  // program no wake-up of its own. A poll straight after a wait that found the connection quiet
  // does not ask it again: what came since is found by the next wait, at once.
  bool WindowSystemMayHaveEvents(int& timeout) {
    const bool quiet = FQuietAfterWait;
    FQuietAfterWait = false;
    if (FConnection < 0 || FMustPump) return true;
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return true;
    const uint64_t now = SDL_GetTicks64();
    constexpr uint64_t longestWithoutPump = 250;
    if (now - FLastPump >= longestWithoutPump) return true;
    if (timeout == 0 && quiet) return false;
    const uint64_t pumpDue = FLastPump + longestWithoutPump - now;
    const bool cutShort = timeout < 0 || uint64_t(timeout) > pumpDue + longestWithoutPump;
    const int wait = cutShort ? int(pumpDue) : timeout;
    pollfd fd{FConnection, POLLIN, 0};
    const int ready = poll(&fd, 1, wait);
    if (wait > 0) timeout = 0;  // the caller's wait is over, or cut short for SDL's own time
    FQuietAfterWait = wait > 0 && ready == 0;
    // Input, or a signal SDL may turn into an event, or SDL's turn.
    return ready != 0 || SDL_GetTicks64() - FLastPump >= longestWithoutPump;
  }

  bool Translate(const SDL_Event& e, TInputEvent& out) {
    out = TInputEvent{};
    switch (e.type) {
      case SDL_QUIT:
        if (gCloseSignal && !FCloseSignalTold) {
          FCloseSignalTold = true;
          std::fprintf(stderr, "closing: %s\n", CloseSignalText().c_str());
        }
        out.Kind = TEventKind::Close;
        return true;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          out.Kind = TEventKind::Resize;
          out.Width = e.window.data1;
          out.Height = e.window.data2;
          return true;
        }
        if (e.window.event == SDL_WINDOWEVENT_LEAVE) { out.Kind = TEventKind::Leave; return true; }
        // Uncovered parts of the window show the last frame again; nothing needs to be painted.
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
          SDL_UpdateWindowSurface(FWindow);
          return false;
        }
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) { out.Kind = TEventKind::Close; return true; }
        return false;
      case SDL_MOUSEMOTION:
        out.Kind = TEventKind::MouseMove;
        out.X = e.motion.x;
        out.Y = e.motion.y;
        FLastX = out.X;
        FLastY = out.Y;
        FButtons = e.motion.state;
        out.Shift = ShiftBits(FMods, FButtons);
        return true;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        out.Kind = e.type == SDL_MOUSEBUTTONDOWN ? TEventKind::MouseDown : TEventKind::MouseUp;
        out.X = e.button.x;
        out.Y = e.button.y;
        out.Button = e.button.button == SDL_BUTTON_RIGHT    ? TMouseButtonId::Right
                     : e.button.button == SDL_BUTTON_MIDDLE ? TMouseButtonId::Middle
                                                            : TMouseButtonId::Left;
        if (e.type == SDL_MOUSEBUTTONDOWN) FButtons |= SDL_BUTTON(e.button.button);
        else FButtons &= ~uint32_t(SDL_BUTTON(e.button.button));
        out.Shift = ShiftBits(FMods, FButtons);
        return true;
      case SDL_MOUSEWHEEL: {
        int dy = e.wheel.y;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dy = -dy;
        if (dy == 0) return false;
        out.Kind = TEventKind::Wheel;
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        out.X = x;
        out.Y = y;
        out.WheelDelta = dy * 120;
        out.Shift = ShiftBits(FMods, FButtons);
        return true;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        out.Kind = e.type == SDL_KEYDOWN ? TEventKind::KeyDown : TEventKind::KeyUp;
        out.Key = VirtualKey(e.key.keysym.sym);
        FMods = e.key.keysym.mod;
        out.Shift = ShiftBits(FMods, FButtons);
        return out.Key != 0;
      case SDL_TEXTINPUT:
        out.Kind = TEventKind::Text;
        out.Text = rtl::FromUtf8(e.text.text);
        out.Shift = ShiftBits(FMods, FButtons);
        return !out.Text.empty();
      case SDL_DROPBEGIN: FDrop.clear(); return false;
      case SDL_DROPFILE:
        if (e.drop.file) {
          FDrop.push_back(rtl::FromUtf8(e.drop.file));
          SDL_free(e.drop.file);
        }
        return false;
      case SDL_DROPCOMPLETE:
        if (FDrop.empty()) return false;
        out.Kind = TEventKind::DropFiles;
        out.Files.swap(FDrop);
        out.X = FLastX;
        out.Y = FLastY;
        return true;
      default: return false;
    }
  }

  SDL_Window* FWindow = nullptr;
  SDL_Cursor* FCursors[8] = {};
  std::vector<std::u16string> FDrop;
  double FLastX = 0, FLastY = 0;
  // The modifiers of the last key event and the buttons held after the last button event.
  uint16_t FMods = 0;
  uint32_t FButtons = 0;
  // The window system's connection (-1: SDL is always asked), whether a call since SDL last read it
  // may have left events read but not taken, and when SDL last read it (SDL's milliseconds).
  int FConnection = -1;
  bool FMustPump = true;
  uint64_t FLastPump = 0;
  bool FQuietAfterWait = false;  // the last wait ended with nothing on the connection
  bool FCloseSignalTold = false;  // the signal that asked to close was told
};

}  // namespace

std::unique_ptr<IBackend> CreateSdlBackend(int width, int height, const std::u16string& title) {
  return std::make_unique<TSdlBackend>(width, height, title);
}

std::unique_ptr<IBackend> CreateWindowBackend(int width, int height) {
  try {
    return CreateSdlBackend(width, height, u"");
  } catch (const rtl::Exception& e) {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* named = x && *x ? x : wayland && *wayland ? wayland : nullptr;
    if (named)
      std::fprintf(stderr, "no window on the display \"%s\": %s; running without one\n", named,
                   rtl::ToUtf8(e.Message()).c_str());
  }
  return std::make_unique<THeadlessBackend>(width, height);
}

unsigned long NativeWindowId(IBackend& backend) {
  auto* sdl = dynamic_cast<TSdlBackend*>(&backend);
  if (!sdl) return 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl->Window(), &info)) return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) return static_cast<unsigned long>(info.info.x11.window);
#endif
  return 0;
}

}  // namespace ui
