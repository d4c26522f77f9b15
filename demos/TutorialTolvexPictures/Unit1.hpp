// The picture demo's main form: a picture view over the user's pictures folder with a "List" and a
// "Clear all" button, a theme chooser, the compact multi-column switch and the selected file's path.
#pragma once

#include <functional>
#include <memory>

#include "pictures/FMX.Windows.TolvexPictures.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/fmx/FMX.StdCtrls.hpp"
#include "shell/ContextMenu.hpp"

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
  void Button1Click(fmx::TFmxObject* Sender);
  void Button2Click(fmx::TFmxObject* Sender);
  void CheckBox1Change(fmx::TFmxObject* Sender);
  void ComboBox1Change(fmx::TFmxObject* Sender);
  void Timer1Timer(fmx::TFmxObject* Sender);
  void TolvexFilesystem1ItemSelect(fmx::TFmxObject* Sender, listview::TTolvexItem* Item, bool Selected);
  void TolvexAudios1FileSelect(shell::TTolvexFilesystem* Sender, const shell::TItemIDList* Item, const String& FileName);

  fmx::TTimer* Timer1 = nullptr;
  fmx::TStyleBook* StyleBook1 = nullptr;
  pictures::TTolvexPictures* TolvexPictures1 = nullptr;
  fmx::TButton* Button2 = nullptr;
  fmx::TGroupBox* GroupBox1 = nullptr;
  fmx::TComboBox* ComboBox1 = nullptr;
  fmx::TGroupBox* GroupBox3 = nullptr;
  fmx::TLabel* Label1 = nullptr;
  fmx::TButton* Button1 = nullptr;
  fmx::TCheckBox* CheckBox1 = nullptr;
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

}  // namespace demos
