// What the tests of the FMX demos check when the window is resized: the views grow and shrink with
// it, the controls along the bottom keep their distance to the edges they belong to, and nothing,
// the views' scroll bars included, is cut off.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "demos/common/FmxLayout.hpp"
#include "listview/FMX.Tolvex.hpp"
#include "tests/demos/common/LayoutComesBack.hpp"
#include "tests/platform/fmx/FormTestSupport.hpp"
#include "platform/fmx/FMX.Forms.hpp"

namespace demotest {

// Hands the form a window resize, as the backend does when the user drags the window's border.
inline void ResizeWindow(fmx::TForm& form, int width, int height) {
  ui::TInputEvent ev;
  ev.Kind = ui::TEventKind::Resize;
  ev.Width = width;
  ev.Height = height;
  form.HandleEvent(ev);
}

// A left click in the middle of `c`, as the backend hands it over.
inline void ClickControl(fmx::TForm& form, const fmx::TControl* c) {
  const fmx::TPointF p = c->LocalToAbsolute({c->Width() / 2, c->Height() / 2});
  fmxtest::Click(form, p.X, p.Y);
}

// A control and the window edges it follows (left, top, right, bottom): with one edge of a
// direction it keeps its distance to that edge and its size, with both it stretches.
struct TFollows {
  std::string Name;
  fmx::TControl* Control;
  fmx::TAnchors Edges;
};

using demos::AbsoluteRect;

// Makes the window larger, then smaller than it was, and checks every control after each step.
inline void ExpectControlsFollowTheWindow(fmx::TForm& form, const std::vector<TFollows>& controls,
                                          const std::vector<listview::TTolvex*>& views) {
  const float w0 = float(form.ClientWidth()), h0 = float(form.ClientHeight());
  std::vector<fmx::TRectF> start;
  for (const TFollows& f : controls) start.push_back(AbsoluteRect(f.Control));
  for (const auto& [dw, dh] : {std::pair{240, 130}, std::pair{-260, -180}}) {
    SCOPED_TRACE("window " + std::to_string(int(w0) + dw) + " x " + std::to_string(int(h0) + dh));
    ResizeWindow(form, int(w0) + dw, int(h0) + dh);
    const float w = float(form.ClientWidth()), h = float(form.ClientHeight());
    for (size_t i = 0; i < controls.size(); ++i) {
      const TFollows& f = controls[i];
      SCOPED_TRACE(f.Name);
      const fmx::TRectF was = start[i], now = AbsoluteRect(f.Control);
      auto axis = [](bool low, bool high, float a0, float b0, float a, float b, float d) {
        if (low && high) {  // stretched
          EXPECT_NEAR(a, a0, 0.5);
          EXPECT_NEAR(b, b0 + d, 0.5);
        } else if (high) {  // moved with the far edge
          EXPECT_NEAR(a, a0 + d, 0.5);
          EXPECT_NEAR(b, b0 + d, 0.5);
        } else {
          EXPECT_NEAR(a, a0, 0.5);
          EXPECT_NEAR(b, b0, 0.5);
        }
      };
      axis(f.Edges & fmx::akLeft, f.Edges & fmx::akRight, was.Left, was.Right, now.Left, now.Right, float(dw));
      axis(f.Edges & fmx::akTop, f.Edges & fmx::akBottom, was.Top, was.Bottom, now.Top, now.Bottom, float(dh));
      EXPECT_LE(now.Right, w);
      EXPECT_LE(now.Bottom, h);
    }
    // The views' scroll bars stand at the views' own right edges, inside the window.
    for (listview::TTolvex* v : views) {
      const fmx::TRectF view = AbsoluteRect(v), bar = AbsoluteRect(v->ScrollBarVertical);
      EXPECT_NEAR(bar.Right, view.Right, 1.5);
      EXPECT_LE(bar.Right, w);
      EXPECT_LE(bar.Bottom, h);
      EXPECT_GT(view.Width(), 0);
    }
  }
}

// The layout of a form as text, one line per control (see FmxLayout.hpp); with `rowLayers` false
// without the list views' row layers.
inline std::string FormLayout(const fmx::TControl& root, bool rowLayers = true) {
  return demos::FmxFormLayout(root, rowLayers);
}

}  // namespace demotest
