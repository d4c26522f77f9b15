// A headless form and short ways to send it input.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/fmx/FMX.StdCtrls.hpp"
#include "tests/platform/ui/TestFonts.hpp"

namespace fmxtest {

using namespace fmx;

inline std::unique_ptr<TForm> NewForm(int w = 300, int h = 200) {
  return std::make_unique<TForm>(nullptr, std::make_unique<ui::THeadlessBackend>(w, h));
}

template <class T>
T* Add(TForm& form, TControl* parent, float x, float y, float w, float h) {
  auto* c = new T(&form);
  c->SetParent(parent);
  c->SetBounds(x, y, w, h);
  return c;
}

// An input event as the backend hands it over (pointer position or key).
inline ui::TInputEvent Ev(ui::TEventKind kind, float x = 0, float y = 0, uint16_t key = 0) {
  ui::TInputEvent ev;
  ev.Kind = kind;
  ev.X = x;
  ev.Y = y;
  ev.Key = key;
  return ev;
}

inline void Mouse(TForm& f, ui::TEventKind kind, float x, float y,
                  ui::TMouseButtonId button = ui::TMouseButtonId::Left, uint32_t shift = 0) {
  ui::TInputEvent ev;
  ev.Kind = kind;
  ev.X = x;
  ev.Y = y;
  ev.Button = button;
  ev.Shift = shift;
  f.HandleEvent(ev);
}
inline void Move(TForm& f, float x, float y) { Mouse(f, ui::TEventKind::MouseMove, x, y); }
inline void Down(TForm& f, float x, float y, ui::TMouseButtonId b = ui::TMouseButtonId::Left) {
  Mouse(f, ui::TEventKind::MouseDown, x, y, b);
}
inline void Up(TForm& f, float x, float y, ui::TMouseButtonId b = ui::TMouseButtonId::Left) {
  Mouse(f, ui::TEventKind::MouseUp, x, y, b);
}
// A left click at a point of the window: the pointer moves there, the button goes down and up.
inline void Click(TForm& f, float x, float y) {
  Move(f, x, y);
  Down(f, x, y);
  Up(f, x, y);
}
inline void Wheel(TForm& f, float x, float y, int delta) {
  ui::TInputEvent ev;
  ev.Kind = ui::TEventKind::Wheel;
  ev.X = x;
  ev.Y = y;
  ev.WheelDelta = delta;
  f.HandleEvent(ev);
}
// A key press as the window delivers it: the key code, then the character it types (if any).
inline void Key(TForm& f, uint16_t key, char16_t ch = 0, uint32_t shift = 0) {
  ui::TInputEvent ev;
  ev.Kind = ui::TEventKind::KeyDown;
  ev.Key = key;
  ev.Shift = shift;
  f.HandleEvent(ev);
  if (ch) {
    ui::TInputEvent t;
    t.Kind = ui::TEventKind::Text;
    t.Text = std::u16string(1, ch);
    t.Shift = shift;
    f.HandleEvent(t);
  }
}

}  // namespace fmxtest
