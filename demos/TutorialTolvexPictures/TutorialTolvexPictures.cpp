// TutorialTolvexPictures: the picture demo.
//   TutorialTolvexPictures          runs the form in a window (headless without a display)
//   --list                          presses "List" at the start
//   --save FILE                     once the rows and their thumbnails have come to rest, saves the
//                                   form's own picture to FILE (PNG)
//   --exit-after MS                 closes MS milliseconds after the start (after --save: after saving)
#include "demos/TutorialTolvexPictures/Unit1.hpp"
#include "demos/common/DemoRunner.hpp"
#include "demos/common/ShellDemo.hpp"

int main(int argc, char** argv) {
  demos::TDemoOptions options("--list");
  if (!demos::ParseDemoOptions(argc, argv, options)) return 2;

  demos::TFmxDemo<demos::TForm1> demo;
  auto* form = demo.MainForm;
  if (options.Start) form->Button2Click(form->Button2);
  // Every file row has its thumbnail and every row and sub-item has finished its animation.
  demo.Run(
      options, [&] { return demos::RowsAtRest(*form->TolvexPictures1, true, demos::FilePictureArrived); },
      [&] { return form->TolvexPictures1->Items.Count(); });
  return 0;
}
