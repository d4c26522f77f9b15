// The shell's own dialogs: the message a failed file operation shows and the question asked before an
// entry is deleted for good. A host with windows hands in its message box and its question box; without
// them a message goes to the standard error output and a question is answered No, so that nothing is
// deleted for good unasked.
#pragma once

#include <functional>

#include "platform/ui/Messages.hpp"
#include "platform/winshell/ShlObj.hpp"

namespace winshell {

using TShellMessageHandler = std::function<void(ui::HWND Owner, const String& Text)>;
using TShellQuestionHandler = std::function<bool(ui::HWND Owner, const String& Text)>;

// Each returns the handler it replaces; an empty handler restores the default.
TShellMessageHandler SetShellMessageHandler(TShellMessageHandler handler);
TShellQuestionHandler SetShellQuestionHandler(TShellQuestionHandler handler);

void ShellMessage(ui::HWND Owner, const String& Text);
bool ShellQuestion(ui::HWND Owner, const String& Text);

// The reason a file operation gives for a failure, as a sentence ("Access is denied.").
String ShellErrorText(HRESULT hr);

}  // namespace winshell
