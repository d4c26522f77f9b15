// --sight FILE of the picture demo: which rows the view shows and when their thumbnails arrive, for
// a script that moves the view (Home, End) and waits for each stage. Each line ends with the wall
// clock in milliseconds (the script compares it with its own `date +%s%3N`). It appends:
//   "rows COUNT MS"        the list holds COUNT rows (each time that changes)
//   "sight FIRST LAST MS"  the rows (indexes in the list) in sight changed to FIRST..LAST
//   "thumb INDEX MS"       the thumbnail of the row at INDEX came to show its pixels (again)
//   "still FIRST LAST MS"  the view has stopped moving (its smooth scroll ended) with FIRST..LAST in
//                          sight (once for each range in sight)
//   "shown FIRST LAST MS"  every picture row of FIRST..LAST, the rows in sight, shows its thumbnail
//                          (once for each range in sight)
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "pictures/FMX.Windows.TolvexPictures.hpp"

namespace demos {

class TSightReport {
public:
  TSightReport(std::string file, pictures::TTolvexPictures& view) : FFile(std::move(file)), FView(view) {}

  // Called after each round of messages.
  void Check() {
    if (FFile.empty()) return;
    std::string lines;
    const int32_t count = FView.Items.Count();
    if (count != FCount) {
      FCount = count;
      lines += "rows " + std::to_string(count) + " " + Now() + "\n";
    }
    FShowing.resize(size_t(count), false);
    const float height = FView.Display->Height();
    int32_t first = -1, last = -1;
    bool all = true;
    for (int32_t i = 0; i < count; ++i) {
      auto* row = FView.Items[i];
      const bool showing = Shows(*row);
      if (showing && !FShowing[size_t(i)]) lines += "thumb " + std::to_string(i) + " " + Now() + "\n";
      FShowing[size_t(i)] = showing;
      const float y = row->GetY();
      if (y + float(row->Height) <= 0 || y >= height) continue;
      if (first < 0) first = i;
      last = i;
      if (!showing && IsPictureRow(*row)) all = false;
    }
    if (first != FFirst || last != FLast) {
      FFirst = first;
      FLast = last;
      FReported = false;
      FStill = false;
      lines += "sight " + std::to_string(first) + " " + std::to_string(last) + " " + Now() + "\n";
    }
    if (first >= 0 && !FStill && FView.RollView().AnimState == listview::asFinished) {
      FStill = true;
      lines += "still " + std::to_string(first) + " " + std::to_string(last) + " " + Now() + "\n";
    }
    if (first >= 0 && all && !FReported) {
      FReported = true;
      lines += "shown " + std::to_string(first) + " " + std::to_string(last) + " " + Now() + "\n";
    }
    if (!lines.empty()) std::ofstream(FFile, std::ios::app) << lines;
  }

private:
  static std::string Now() {
    using namespace std::chrono;
    return std::to_string(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  }
  static bool IsPictureRow(listview::TTolvexItem& row) { return dynamic_cast<pictures::TTolvexPictureData*>(row.Data); }
  // The row's thumbnail is drawn with its pixels (not an empty layer awaiting them).
  static bool Shows(listview::TTolvexItem& row) {
    if (!IsPictureRow(row) || row.PictureItems.Count() == 0) return false;
    auto* p = row.PictureItems[0];
    return p->Layer && p->ReloadTicket == 0 && p->Layer->Bitmap().Width() > 0;
  }

  std::string FFile;
  pictures::TTolvexPictures& FView;
  std::vector<bool> FShowing;
  int32_t FCount = -1;
  int32_t FFirst = -2, FLast = -2;
  bool FReported = false;
  bool FStill = false;
};

}  // namespace demos
