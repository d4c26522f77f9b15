// TutorialTolvexAudios: the audio demo, the system's main program.
//   TutorialTolvexAudios                   runs the form in a window (headless without a display)
//   --list                                 presses "List" at the start (the XDG music folder)
//   --save FILE                            once every row has arrived with its cover and come to
//                                          rest, saves the form's picture to FILE (PNG) and prints
//                                          the row count
//   --exit-after MS                        closes MS milliseconds after the save (or the start)
//   --layout FILE                          reports the form's layout at each new window size once
//                                          it came to rest (see demos/common/LayoutReport.hpp)
//   --events FILE                          runs until the window is closed and appends what the view
//                                          shows each time its rows came to rest (see
//                                          demos/common/RowReport.hpp); after each "row" line:
//                                            "title NAME TEXT"     the row's first text
//                                            "playtime NAME TEXT"  its play time
//                                            "cover NAME RRGGBB"   the mean colour of the cover's
//                                                                  drawn pixels ("none": no picture)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "demos/TutorialTolvexAudios/Unit1.hpp"
#include "demos/common/DemoRunner.hpp"
#include "demos/common/FmxLayout.hpp"
#include "demos/common/RowReport.hpp"
#include "demos/common/ShellDemo.hpp"
#include "platform/ui/Clock.hpp"

namespace {

// The mean colour of the pixels a row's cover layer draws (those not fully transparent).
std::string CoverColour(listview::TTolvexItem& Row) {
  if (Row.PictureItems.Count() == 0 || !Row.PictureItems[0]->Layer) return "none";
  const fmx::TBitmap& bmp = Row.PictureItems[0]->Layer->Bitmap();
  uint64_t r = 0, g = 0, b = 0, n = 0;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      const fmx::TAlphaColor c = bmp.Pixel(x, y);
      if ((c >> 24) == 0) continue;
      r += (c >> 16) & 0xFF;
      g += (c >> 8) & 0xFF;
      b += c & 0xFF;
      ++n;
    }
  if (n == 0) return "none";
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x%02x", unsigned(r / n), unsigned(g / n), unsigned(b / n));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string layout, events;
  demos::TDemoOptions options("--list");
  options.FileOptions = {{"--layout", &layout}, {"--events", &events}};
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
  if (!events.empty()) {
    demos::TRowReport report(events, *form->TolvexAudios1);
    const auto& P = form->TolvexAudios1->ItemAudioProperties();
    report.Describe = [&](listview::TTolvexItem& row, const std::string& name) {
      auto text = [&](const shell::TTolvexFileItemTextProperties& p) {
        for (auto* t : row.TextItems)
          if (t->Position.Y == float(p.Y) && t->ColumnIndex == p.ColumnIndex) return winshell::PathToOS(t->Text);
        return std::string();
      };
      return "title " + name + " " + text(P.Title) + "\nplaytime " + name + " " + text(P.Playtime) + "\ncover " +
             name + " " + CoverColour(row) + "\n";
    };
    while (!form->CloseRequested()) {
      demo.App.ProcessMessages();
      report.Check();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }
  demo.Run(options, atRest, [&] { return form->TolvexAudios1->Items.Count(); });
  return 0;
}
