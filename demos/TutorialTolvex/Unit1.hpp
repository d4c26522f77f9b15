// The VCL demo's main form: a list view of a folder's files and folders, one tile each with the
// shell's thumbnail, the name, the size and the date, arriving with the animations chosen by the
// radio buttons. Double-click opens a folder, Backspace goes to the parent folder, Delete removes
// tiles, typing jumps to an item, a middle click edits a name and tiles can be dragged elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/vcl/Vcl.Forms.hpp"
#include "vcl/Tolvex.hpp"

namespace tutorial_tolvex {

using rtl::String;

// What a tile stands for. Each tile owns its own.
class TFileData : public vcl::TObject {
public:
  String FileName;  // full path
  bool IsFolder = false;
};

class TForm1 : public vcl::TForm {
public:
  explicit TForm1(std::unique_ptr<ui::IBackend> backend);
  ~TForm1() override;

  vcl::TButton* Button1 = nullptr;
  vcl_tolvex::TTolvex* Tolvex1 = nullptr;
  vcl::TGroupBox* GroupBox1 = nullptr;
  vcl::TRadioButton* RadioButton1 = nullptr;
  vcl::TRadioButton* RadioButton2 = nullptr;
  vcl::TRadioButton* RadioButton3 = nullptr;
  vcl::TRadioButton* RadioButton4 = nullptr;
  vcl::TGroupBox* GroupBox2 = nullptr;
  vcl::TRadioButton* RadioButton5 = nullptr;
  vcl::TRadioButton* RadioButton6 = nullptr;
  vcl::TRadioButton* RadioButton7 = nullptr;
  vcl::TRadioButton* RadioButton8 = nullptr;
  vcl::TGroupBox* GroupBox3 = nullptr;
  vcl::TMemo* Memo1 = nullptr;
  vcl::TTimer* Timer1 = nullptr;

  // The folder "Load" lists: the file system's root unless the program was given another.
  String LoadFolder = u"/";
  int ListingCounter = 0;
  String CurrentFolder;

  void FormCreate(vcl::TObject* Sender);
  void FormDestroy(vcl::TObject* Sender);
  void FormKeyDown(vcl::TObject* Sender, uint16_t& Key, vcl::TShiftState Shift);
  void Button1Click(vcl::TObject* Sender);
  void Timer1Timer(vcl::TObject* Sender);
  void RadioButton1Click(vcl::TObject* Sender);
  void Tolvex1DblClick(vcl::TObject* Sender);
  void Tolvex1DragOver(vcl::TObject* Sender, vcl::TObject* Source, int X, int Y, vcl::TDragState State, bool& Accept);

  // Lists the folder (folders first, then files, each sorted); answers 0. The entries are read
  // (thumbnail, size, date) a few at a time from the timer, so the window keeps painting and the
  // tiles show as they come; a new listing drops what the old one had not read yet.
  int64_t EnumFiles(const String& DirPath);
  // Queues one tile for the file or folder; nothing when it cannot be read.
  void LoadFile(const String& FileName, int ListingID);
  // Reads the next entries of the current listing: at most `MaxEntries`, and no more once
  // `BudgetMs` have passed (always at least one). Answers how many it read.
  int LoadPendingFiles(int MaxEntries = 16, int BudgetMs = 20);
  // Entries of the current listing not read yet.
  bool Loading() const { return FNextPending < FPending.size(); }

private:
  void CreateComponents();
  bool FComInitialized = false;
  std::vector<String> FPending;  // the listing's entries, folders first
  size_t FNextPending = 0;
  int FPendingListing = 0;
};

}  // namespace tutorial_tolvex
