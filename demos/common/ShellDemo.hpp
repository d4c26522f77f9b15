// What the demos over the shell views share: the anchors that keep their controls in place when the
// window is resized, the stand-ins for the message and question boxes their forms show (the host
// windows here have none), the shell's own messages and questions shown through them, and the test
// for a file row whose picture has arrived.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "platform/fmx/FMX.Types.hpp"
#include "platform/winshell/ShellDialogs.hpp"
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

// A form's default AskQuestion: shows the question through `show`, followed by " No" and `lineEnd`,
// and answers No.
inline std::function<bool(const rtl::String&)> ConsoleQuestion(std::function<void(const rtl::String&)>& show,
                                                               const rtl::String& lineEnd = rtl::String()) {
  return [&show, lineEnd](const rtl::String& question) {
    if (show) show(question + u" No" + lineEnd);
    return false;
  };
}

// While it lives, the shell's own messages (a drop that could not be copied) and questions (delete
// an item for good that no trash can take?) are shown by a form: through its `show`, each message
// followed by `lineEnd`, and its `ask`. It gives the shell back the handlers it replaced when it goes.
class TFormShellDialogs {
public:
  TFormShellDialogs(std::function<void(const rtl::String&)>& show, std::function<bool(const rtl::String&)>& ask,
                    const rtl::String& lineEnd = rtl::String())
      : FPreviousMessage(winshell::SetShellMessageHandler([&show, lineEnd](ui::HWND, const rtl::String& text) {
          if (show) show(text + lineEnd);
        })),
        FPreviousQuestion(winshell::SetShellQuestionHandler(
            [&ask](ui::HWND, const rtl::String& text) { return ask ? ask(text) : false; })) {}
  ~TFormShellDialogs() {
    winshell::SetShellMessageHandler(std::move(FPreviousMessage));
    winshell::SetShellQuestionHandler(std::move(FPreviousQuestion));
  }
  TFormShellDialogs(const TFormShellDialogs&) = delete;
  TFormShellDialogs& operator=(const TFormShellDialogs&) = delete;

private:
  winshell::TShellMessageHandler FPreviousMessage;
  winshell::TShellQuestionHandler FPreviousQuestion;
};

// A row that stands for a file (not a folder) has its thumbnail or cover; other rows always answer true.
inline bool FilePictureArrived(listview::TTolvexItem& row) {
  auto* data = dynamic_cast<shell::TTolvexFileData*>(row.Data);
  return !data || data->IsFolder || row.PictureItems.Count() > 0;
}

}  // namespace demos
