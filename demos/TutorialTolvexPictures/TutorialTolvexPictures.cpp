// TutorialTolvexPictures: the picture demo.
//   TutorialTolvexPictures          runs the form in a window (headless without a display)
//   --list                          presses "List" at the start
//   --save FILE                     once the rows and their thumbnails have come to rest, saves the
//                                   form's own picture to FILE (PNG)
//   --exit-after MS                 closes MS milliseconds after the start (after --save: after saving)
//   --menu FILE                     each time a right-click menu has opened, writes its box on the form
//                                   ("left top right bottom") to FILE
//   --layout FILE                   reports the form's layout at each new window size once it came to
//                                   rest (see demos/common/LayoutReport.hpp)
//   --events FILE                   runs until the window is closed and appends what the view shows
//                                   each time its rows came to rest (see demos/common/RowReport.hpp),
//                                   and the stages of each listing and of the work behind it (see
//                                   ListingReport.hpp)
//   --sight FILE                    runs until the window is closed and appends the rows in sight and
//                                   the arrival of their thumbnails (see SightReport.hpp)
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "demos/TutorialTolvexPictures/ListingReport.hpp"
#include "demos/TutorialTolvexPictures/SightReport.hpp"
#include "demos/TutorialTolvexPictures/Unit1.hpp"
#include "demos/common/DemoRunner.hpp"
#include "demos/common/FmxLayout.hpp"
#include "demos/common/RowReport.hpp"
#include "demos/common/ShellDemo.hpp"
#include "platform/fmx/FMX.Menus.hpp"

int main(int argc, char** argv) {
  std::string menu, layout, events, sight;
  demos::TDemoOptions options("--list");
  options.FileOptions = {{"--menu", &menu}, {"--layout", &layout}, {"--events", &events}, {"--sight", &sight}};
  if (!demos::ParseDemoOptions(argc, argv, options)) return 2;
  if (!menu.empty())
    fmx::SetPopupMenuShownHook([&menu](fmx::TPopupMenuBox& box) {
      const fmx::TRectF r = box.Box();
      std::ofstream(menu) << r.Left << ' ' << r.Top << ' ' << r.Right << ' ' << r.Bottom << '\n';
    });

  demos::TFmxDemo<demos::TForm1> demo;
  auto* form = demo.MainForm;
  if (options.Start) form->Button2Click(form->Button2);
  // Every file row has its thumbnail and every row and sub-item has finished its animation.
  auto atRest = [&] { return demos::RowsAtRest(*form->TolvexPictures1, true, demos::FilePictureArrived); };
  demos::TLayoutReport layoutReport(layout,
                                    demos::FmxLayoutSource(*form, false, [&] { return !options.Start || atRest(); }));
  if (!events.empty() || !sight.empty()) {
    demos::TRowReport report(events, *form->TolvexPictures1);
    demos::TSightReport sightReport(sight, *form->TolvexPictures1);
    demos::TListingReport listingReport(events, *form->TolvexPictures1, *form->Button2);
    while (!form->CloseRequested()) {
      demo.App.ProcessMessages();
      report.Check();
      sightReport.Check();
      listingReport.Check();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }
  demo.Run(options, atRest, [&] { return form->TolvexPictures1->Items.Count(); });
  return 0;
}
