// The audio demo's main form: an audio view over most of the window, "List" lists the user's music
// folder, "Clear all" clears it, and a label shows the selected file. Each file's play time and
// stream format are measured through the BASS stream calls.
#pragma once

#include <functional>
#include <memory>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/fmx/FMX.StdCtrls.hpp"
#include "shell/ContextMenu.hpp"
#include "shell/FMX.Windows.TolvexAudios.hpp"

namespace demos {

using rtl::String;

class TFormShellDialogs;

class TForm1 : public fmx::TForm {
public:
  explicit TForm1(fmx::TFmxObject* AOwner);
  TForm1(fmx::TFmxObject* AOwner, std::unique_ptr<ui::IBackend> backend);
  ~TForm1() override;

  // Right-click menus of the shell views show on this form.
  std::unique_ptr<shell::TFormPopupMenus> PopupMenus;

  void FormCreate(fmx::TFmxObject* Sender);
  void FormDestroy(fmx::TFmxObject* Sender);
  void Button1Click(fmx::TFmxObject* Sender);
  void Button2Click(fmx::TFmxObject* Sender);
  void Timer1Timer(fmx::TFmxObject* Sender);
  void TolvexFilesystem1ItemSelect(fmx::TFmxObject* Sender, listview::TTolvexItem* Item, bool Selected);
  void TolvexAudios1FileSelect(shell::TTolvexFilesystem* Sender, const winshell::TItemIDList* Item,
                               const String& FileName);
  void TolvexAudios1CanAdd(shell::TTolvexFilesystem* Sender, const winshell::TItemIDList* Item, const String& FileName,
                           bool IsFolder, bool& Add);
  void TolvexAudios1GetAudioAttributes(shell::TTolvexAudios* Sender, const String& FileName,
                                       shell::TTolvexAudioAttributes& AudioAttributes);

  fmx::TTimer* Timer1 = nullptr;
  fmx::TStyleBook* StyleBook1 = nullptr;
  fmx::TButton* Button2 = nullptr;
  fmx::TGroupBox* GroupBox3 = nullptr;
  fmx::TLabel* Label1 = nullptr;
  fmx::TButton* Button1 = nullptr;
  shell::TTolvexAudios* TolvexAudios1 = nullptr;
  ui::HWND Handle = 0;
  // Shows a message modally; by default it goes to the standard output and into LastMessage. The
  // shell's own messages (a copy that failed) come here too.
  std::function<void(const String&)> ShowMessage;
  String LastMessage;
  // The shell's questions (delete an item for good that no trash can take?); by default the question
  // goes to the standard output and the answer is No.
  std::function<bool(const String&)> AskQuestion;
  // Shows the shell's messages and questions with ShowMessage and AskQuestion while the form lives.
  std::unique_ptr<TFormShellDialogs> ShellDialogs;

private:
  void CreateComponents();
};

// The start-up message.
extern const char16_t* const BassNotice;

}  // namespace demos
