// The text-list demo's main form: a list view with generated rows of text in two columns, a choice
// of entry animations, and a note on the keyboard and mouse features.
#pragma once

#include <random>

#include "listview/FMX.Tolvex.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/fmx/FMX.StdCtrls.hpp"

namespace demos {

class TForm1 : public fmx::TForm {
public:
  // A form in a window of the current backend kind.
  explicit TForm1(fmx::TFmxObject* AOwner);
  // A form on the given backend (tests pass a headless one).
  TForm1(fmx::TFmxObject* AOwner, std::unique_ptr<ui::IBackend> backend);

  // Queues 76 rows numbered from 1.
  void Populate();

  void FormCreate(fmx::TFmxObject* Sender);
  void Button1Click(fmx::TFmxObject* Sender);
  void Timer1Timer(fmx::TFmxObject* Sender);

  fmx::TButton* Button1 = nullptr;
  fmx::TTimer* Timer1 = nullptr;
  fmx::TGroupBox* GroupBox1 = nullptr;
  fmx::TRadioButton *RadioButton1 = nullptr, *RadioButton2 = nullptr, *RadioButton3 = nullptr,
                    *RadioButton4 = nullptr;
  fmx::TGroupBox* GroupBox2 = nullptr;
  fmx::TRadioButton *RadioButton5 = nullptr, *RadioButton6 = nullptr, *RadioButton7 = nullptr,
                    *RadioButton8 = nullptr;
  fmx::TStyleBook* StyleBook1 = nullptr;
  listview::TTolvex* Tolvex1 = nullptr;
  fmx::TMemo* Memo1 = nullptr;

private:
  void CreateComponents();
  // The animation of the checked choice of one group (first button of four).
  listview::TTolvexItemAnimation* ChosenAnimation(fmx::TRadioButton* const (&group)[4]);
  std::mt19937 FRandom;
};

}  // namespace demos
