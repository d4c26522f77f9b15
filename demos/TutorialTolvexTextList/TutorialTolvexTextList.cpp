// TutorialTolvexTextList: the text-list demo.
//   TutorialTolvexTextList                 runs the form in a window (headless without a display)
//   --fill                                 presses "Fill items" at the start
//   --save FILE                            once every row has arrived and come to rest, saves the
//                                          form's picture to FILE (PNG) and prints the row count
//   --exit-after MS                        closes MS milliseconds after the save (or the start)
#include "demos/TutorialTolvexTextList/Unit1.hpp"
#include "demos/common/DemoRunner.hpp"

int main(int argc, char** argv) {
  demos::TDemoOptions options("--fill");
  if (!demos::ParseDemoOptions(argc, argv, options)) return 2;

  demos::TFmxDemo<demos::TForm1> demo;
  auto* form = demo.MainForm;
  if (options.Start) form->Button1Click(form->Button1);
  demo.Run(
      options, [&] { return demos::RowsAtRest(*form->Tolvex1, false); },
      [&] { return form->Tolvex1->Items.Count(); });
  return 0;
}
