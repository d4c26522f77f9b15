// TutorialTolvexAudios: the audio demo, the system's main program.
//   TutorialTolvexAudios                   runs the form in a window (headless without a display)
//   --list                                 presses "List" at the start (the XDG music folder)
//   --save FILE                            once every row has arrived with its cover and come to
//                                          rest, saves the form's picture to FILE (PNG) and prints
//                                          the row count
//   --exit-after MS                        closes MS milliseconds after the save (or the start)
//   --layout FILE                          reports the form's layout at each new window size once
//                                          it came to rest (see demos/common/LayoutReport.hpp)
#include <cstdint>

#include "demos/TutorialTolvexAudios/Unit1.hpp"
#include "demos/common/DemoRunner.hpp"
#include "demos/common/FmxLayout.hpp"
#include "demos/common/ShellDemo.hpp"
#include "platform/ui/Clock.hpp"

int main(int argc, char** argv) {
  std::string layout;
  demos::TDemoOptions options("--list");
  options.FileOptions = {{"--layout", &layout}};
  if (!demos::ParseDemoOptions(argc, argv, options)) return 2;

  demos::TFmxDemo<demos::TForm1> demo;
  auto* form = demo.MainForm;
  if (options.Start) form->Button2Click(form->Button2);

  // Files without tags never get a cover: after 15 seconds the picture is taken without them.
  const int64_t coverWait = ui::NowMs() + 15000;
  auto atRest = [&] {
    const bool needCovers = ui::NowMs() < coverWait;
    return demos::RowsAtRest(*form->TolvexAudios1, true,
                             [&](listview::TTolvexItem& row) { return !needCovers || demos::FilePictureArrived(row); });
  };
  demos::TLayoutReport layoutReport(layout,
                                    demos::FmxLayoutSource(*form, false, [&] { return !options.Start || atRest(); }));
  demo.Run(options, atRest, [&] { return form->TolvexAudios1->Items.Count(); });
  return 0;
}
