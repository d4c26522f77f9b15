/*
 * Passes messages and questions to handlers that the host can swap at run time, kept for the whole
 * process behind one mutex. The lock covers only setting a handler or copying it out; the handler
 * itself runs outside it. Turning an HRESULT into a sentence touches none of this state.
 */
#include "platform/winshell/ShellDialogs.hpp"

#include <cstdio>
#include <mutex>

#include "platform/winshell/FileOperations.hpp"

namespace winshell {

namespace {
std::mutex& Lock() {
  static std::mutex m;
  return m;
}
TShellMessageHandler& MessageHandler() {
  static TShellMessageHandler h;
  return h;
}
TShellQuestionHandler& QuestionHandler() {
  static TShellQuestionHandler h;
  return h;
}
}  // namespace

TShellMessageHandler SetShellMessageHandler(TShellMessageHandler handler) {
  std::lock_guard<std::mutex> lock(Lock());
  // After the swap the parameter holds the previous handler, so the caller can put it back later.
  std::swap(MessageHandler(), handler);
  return handler;
}

TShellQuestionHandler SetShellQuestionHandler(TShellQuestionHandler handler) {
  std::lock_guard<std::mutex> lock(Lock());
  std::swap(QuestionHandler(), handler);
  return handler;
}

void ShellMessage(ui::HWND Owner, const String& Text) {
  // The copy is called once the lock is released: the mutex is not recursive, so a handler that
  // shows another message would deadlock under it.
  TShellMessageHandler h;
  {
    std::lock_guard<std::mutex> lock(Lock());
    h = MessageHandler();
  }
  if (h) {
    h(Owner, Text);
    return;
  }
  std::fprintf(stderr, "%s\n", PathToOS(Text).c_str());
}

bool ShellQuestion(ui::HWND Owner, const String& Text) {
  TShellQuestionHandler h;
  {
    std::lock_guard<std::mutex> lock(Lock());
    h = QuestionHandler();
  }
  if (h) return h(Owner, Text);
  std::fprintf(stderr, "%s (answered No)\n", PathToOS(Text).c_str());
  return false;
}

String ShellErrorText(HRESULT hr) {
  if (hr == COPY_E_DEST_INSIDE_SOURCE) return u"The destination folder is a subfolder of the source folder.";
  if (hr == TRASH_E_NO_TRASH) return u"There is no trash on the volume of this item.";
  switch (uint32_t(hr)) {
    case uint32_t(HResultFromWin32(ERROR_FILE_NOT_FOUND)): return u"The item could not be found.";
    case uint32_t(HResultFromWin32(ERROR_ACCESS_DENIED)): return u"Access is denied.";
    case uint32_t(HResultFromWin32(ERROR_ALREADY_EXISTS)): return u"An item with this name already exists.";
    case uint32_t(HResultFromWin32(ERROR_INVALID_NAME)): return u"The name is not valid.";
    case uint32_t(HResultFromWin32(112)): return u"There is not enough space on the disk.";
    // Printed unsigned, so E_FAIL (0x80004005) reads "Error 2147500037." and not a negative
    // number.
    default: return u"Error " + rtl::IntToStr(int64_t(uint32_t(hr))) + u".";
  }
}

}  // namespace winshell
