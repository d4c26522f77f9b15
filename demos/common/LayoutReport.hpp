// The layout report a demo writes with "--layout FILE", for a script that resizes its real window
// and checks that a size brings back the layout first shown at it. Whenever the window has a size
// not yet reported, and the form has come to rest at it and shown its frame (the report paints
// nothing itself: a frame the form failed to paint is for the screenshot to show), the layout goes
// to FILE.N (N counts the reports from 1) and the line "settled N WIDTH HEIGHT" to FILE. The layout's
// first line is "form WIDTH HEIGHT window WIDTH HEIGHT" (the form's size and its window's); the lines
// after it are whatever the demo makes of its controls' bounds.
#pragma once

#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "platform/ui/Clock.hpp"

namespace demos {

class TLayoutReport {
public:
  struct TSource {
    std::function<std::pair<int, int>()> FormSize, WindowSize;
    std::function<bool()> AtRest;           // nothing is moving or on its way
    std::function<std::string()> Layout;    // the controls' bounds, one line each
    std::function<bool()> Painted;          // the window shows the form's last frame
  };

  // Nothing is reported with an empty `file`.
  TLayoutReport(std::string file, TSource source) : FFile(std::move(file)), FSource(std::move(source)) {
    if (FFile.empty()) return;
    std::ofstream(FFile, std::ios::trunc);
    FTimer.OnFire = [this] { Check(); };
    FTimer.SetInterval(20);
    FTimer.SetEnabled(true);
  }
  TLayoutReport(const TLayoutReport&) = delete;
  TLayoutReport& operator=(const TLayoutReport&) = delete;

private:
  void Check() {
    const auto form = FSource.FormSize(), window = FSource.WindowSize();
    const auto seen = std::pair{form, window};
    // A size is reported once it held for a whole round (configure events may come in pieces).
    const bool steady = seen == FLastSeen;
    FLastSeen = seen;
    if (!steady || (FReported > 0 && seen == FLastReported) || !FSource.AtRest() || !FSource.Painted()) return;
    ++FReported;
    FLastReported = seen;
    std::ofstream(FFile + "." + std::to_string(FReported))
        << "form " << form.first << ' ' << form.second << " window " << window.first << ' ' << window.second << '\n'
        << FSource.Layout();
    std::ofstream(FFile, std::ios::app) << "settled " << FReported << ' ' << window.first << ' ' << window.second
                                        << '\n';
  }

  std::string FFile;
  TSource FSource;
  ui::TTimerEntry FTimer;
  int FReported = 0;
  std::pair<std::pair<int, int>, std::pair<int, int>> FLastSeen{{-1, -1}, {-1, -1}}, FLastReported;
};

}  // namespace demos
