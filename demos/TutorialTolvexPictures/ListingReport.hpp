// --events FILE of the picture demo, beside the rows at rest (demos/common/RowReport.hpp): the
// stages of a listing and of the work behind it, for a script that presses a button while the
// folder is still being read and then waits for the view to have nothing left to do. Each line ends
// with the wall clock in milliseconds. It appends:
//   "listed COUNT MS"         while "List" reads the folder, each time another 50 entries were listed
//   "listing ended COUNT MS"  the listing "List" started has ended (read to its end, or stopped), with
//                             the number of entries it listed
//   "idle ROWS MS"            nothing is left to do: no job or result of the workers waits, the workers
//                             have ended every job, nothing waits in the queue, and the ROWS rows (and
//                             their texts) have come to rest; each time this begins or ROWS changes,
//                             and the first time after each "listing ended"
#pragma once

#include <chrono>
#include <fstream>
#include <string>

#include "pictures/FMX.Windows.TolvexPictures.hpp"
#include "platform/fmx/FMX.StdCtrls.hpp"

namespace demos {

class TListingReport {
public:
  TListingReport(std::string file, pictures::TTolvexPictures& view, fmx::TButton& list)
      : FFile(std::move(file)), FView(view) {
    if (FFile.empty()) return;
    auto click = list.OnClick;
    list.OnClick = [this, click](fmx::TFmxObject* sender) {
      FListed = 0;
      if (click) click(sender);
      Write("listing ended " + std::to_string(FListed));
      // The rounds of messages inside the listing are not checked: the view at rest after it is
      // told even when it looks as it did before (no row, nothing waiting).
      FIdle = false;
    };
    auto progress = FView.OnListingProgress;
    FView.OnListingProgress = [this, progress](shell::TTolvexFilesystem* sender, int done, int total) {
      if (progress) progress(sender, done, total);
      FListed = done + 1;
      if (FListed % 50 == 0) Write("listed " + std::to_string(FListed));
    };
  }

  // Called after each round of messages.
  void Check() {
    if (FFile.empty()) return;
    const bool idle = Idle();
    const int32_t rows = FView.Items.Count();
    if (idle && (!FIdle || rows != FIdleRows)) Write("idle " + std::to_string(rows));
    FIdle = idle;
    FIdleRows = rows;
  }

private:
  bool Idle() const {
    shell::TMultiThread2* pool = FView.PictureLoaderThread();
    if (FView.InQueue->Count() > 0 || FView.PictureJobsWaiting() > 0 || FView.PictureResultsWaiting() > 0 ||
        (pool && !pool->WorkFinished()))
      return false;
    for (auto* row : FView.Items) {
      if (row->AnimState != listview::asFinished) return false;
      for (auto* t : row->TextItems)
        if (t->AnimState != listview::asFinished) return false;
    }
    return true;
  }
  void Write(const std::string& line) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::ofstream(FFile, std::ios::app) << line << " " << ms << "\n";
  }

  std::string FFile;
  pictures::TTolvexPictures& FView;
  int FListed = 0;
  bool FIdle = false;
  int32_t FIdleRows = -1;
};

}  // namespace demos
