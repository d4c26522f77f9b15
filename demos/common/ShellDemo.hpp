// What the demos over the shell views share: the anchors that keep their controls in place when the
// window is resized, the stand-in for the message box their forms show (the host windows here have
// none) and the test for a file row whose picture has arrived.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "platform/fmx/FMX.Types.hpp"
#include "platform/winshell/ShlObj.hpp"
#include "shell/FMX.Windows.TolvexFilesystem.hpp"

namespace demos {

// The views grow with the window; the controls along the bottom keep their distance to the bottom
// edge (and to the left or right one), the boxes between them stretch, and so do the labels in them.
inline constexpr fmx::TAnchors AllSides = fmx::akLeft | fmx::akTop | fmx::akRight | fmx::akBottom;
inline constexpr fmx::TAnchors BottomLeft = fmx::akLeft | fmx::akBottom;
inline constexpr fmx::TAnchors BottomRight = fmx::akRight | fmx::akBottom;
inline constexpr fmx::TAnchors BottomStretched = fmx::akLeft | fmx::akRight | fmx::akBottom;
inline constexpr fmx::TAnchors TopStretched = fmx::akLeft | fmx::akTop | fmx::akRight;

// A form's default ShowMessage: keeps the text in `last` and prints it to the standard output (file
// names as their bytes), followed by `end`.
inline std::function<void(const rtl::String&)> ConsoleMessage(rtl::String& last, const char* end = "\n") {
  return [&last, end](const rtl::String& text) {
    last = text;
    const std::string bytes = winshell::PathToOS(text);
    std::printf("%s%s", bytes.c_str(), end);
    std::fflush(stdout);
  };
}

// A row that stands for a file (not a folder) has its thumbnail or cover; other rows always answer true.
inline bool FilePictureArrived(listview::TTolvexItem& row) {
  auto* data = dynamic_cast<shell::TTolvexFileData*>(row.Data);
  return !data || data->IsFolder || row.PictureItems.Count() > 0;
}

}  // namespace demos
