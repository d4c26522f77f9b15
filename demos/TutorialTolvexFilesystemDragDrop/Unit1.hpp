// The drag-and-drop demo's main form: a shell view that browses from the drives on the left, and on
// the right a shell view with no folder open, which is a list of individual files and folders that
// reach it by drag and drop or with "Add selected ->". Each row on the right carries a check box.
#pragma once

#include <functional>
#include <memory>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/fmx/FMX.StdCtrls.hpp"
#include "shell/ContextMenu.hpp"
#include "shell/FMX.Windows.TolvexFilesystem.hpp"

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
  void Button3Click(fmx::TFmxObject* Sender);
  void Button4Click(fmx::TFmxObject* Sender);
  void Timer1Timer(fmx::TFmxObject* Sender);
  void TolvexFilesystem1ItemSelect(fmx::TFmxObject* Sender, listview::TTolvexItem* Item, bool Selected);
  void TolvexFilesystem1ItemAddChildObjectsEvent(fmx::TFmxObject* Sender, listview::TTolvexItem* Item,
                                                 fmx::TFmxObject* ContainerObject,
                                                 const listview::TTolvexContainerRectangles& ContainerColumns);
  // The check boxes keep their row hot while the pointer is over them, and no longer once it leaves.
  void CheckBoxMouseMove(fmx::TFmxObject* Sender, fmx::TShiftState Shift, float X, float Y);
  void CheckBoxMouseLeave(fmx::TFmxObject* Sender);
  // The text "Checkmarked?" builds: the file name of every checked row, each followed by CR LF.
  String CheckmarkedText() const;
  // The check box of a row of the right list (null when it has none).
  static fmx::TCheckBox* RowCheckBox(listview::TTolvexItem* Row);
  // Space on the right list ticks or clears the check box of its selected row.
  void TolvexFilesystem2KeyDown(fmx::TFmxObject* Sender, uint16_t& Key, char16_t& KeyChar, fmx::TShiftState Shift);

  fmx::TTimer* Timer1 = nullptr;
  fmx::TStyleBook* StyleBook1 = nullptr;
  fmx::TGroupBox* GroupBox4 = nullptr;
  shell::TTolvexFilesystem* TolvexFilesystem1 = nullptr;
  fmx::TGroupBox* GroupBox5 = nullptr;
  shell::TTolvexFilesystem* TolvexFilesystem2 = nullptr;
  fmx::TButton* Button2 = nullptr;
  fmx::TLabel* Label2 = nullptr;
  fmx::TButton* Button4 = nullptr;
  fmx::TGroupBox* GroupBox3 = nullptr;
  fmx::TLabel* Label1 = nullptr;
  fmx::TButton* Button1 = nullptr;
  fmx::TButton* Button3 = nullptr;
  // The folder "List" shows in the left view; the drives when empty.
  String StartFolder;
  // The form's window (its message procedure chain); the views subclass it for the context menu.
  ui::HWND Handle = 0;
  // Shows a message modally; by default it goes to the standard output and into LastMessage. The
  // shell's own messages (a copy that failed) come here too, each followed by CR LF.
  std::function<void(const String&)> ShowMessage;
  String LastMessage;
  // The shell's questions (delete an item for good that no trash can take?); by default the question
  // goes to the standard output and the answer is No.
  std::function<bool(const String&)> AskQuestion;

private:
  void CreateComponents();
  // Keeps "Selected file name" in step with the row it names: a row whose file was renamed shows the
  // new name, a row that went (moved to the trash, deleted) leaves "No file selected.".
  void FollowLabelRow();
  rtl::TGUID LabelRowGUID;
  bool LabelFollowsRow = false;
  // Shows the shell's messages and questions with ShowMessage and AskQuestion while the form lives.
  std::unique_ptr<TFormShellDialogs> ShellDialogs;
};

}  // namespace demos
