// --events FILE of the demos over the shell views: what a shell view shows, written for a script that
// changes the listed folder from outside, drives the window with xdotool and waits for each line.
// Each time the view's rows have come to rest in a state not reported before, it appends:
//   "folder PATH"        the listed folder (the first time, after a new listing, when it moved)
//   "row NAME X Y"       one line per row in view order: its entry's name and a point inside the row
//                        in window pixels; a row that is the view's message is "message TEXT"
//   "volume NAME"        after the "row" line of a row that shows a mounted volume (its usage)
//   "rows NAME NAME ..." the rows' names in view order, in one line
// A demo may add lines of its own about each row (Describe).
#pragma once

#include <fstream>
#include <functional>
#include <string>

#include "listview/FMX.Tolvex.hpp"
#include "platform/winshell/ShlObj.hpp"
#include "shell/FMX.Windows.TolvexFilesystem.hpp"

namespace demos {

class TRowReport {
public:
  TRowReport(std::string file, shell::TTolvexFilesystem& view) : FFile(std::move(file)), FView(view) {}

  // Further lines about a file row (each ending in a newline), written after its "row" line.
  std::function<std::string(listview::TTolvexItem& Row, const std::string& Name)> Describe;

  // Called after each round of messages.
  void Check() {
    if (FFile.empty() || !AtRest()) return;
    std::string folder = winshell::PathToOS(FView.CurrentFolder), rows = "rows", lines;
    for (auto* row : FView.Items) {
      if (row->AnimState == listview::asDeleting || row->AnimState == listview::asDeleted) continue;
      auto* data = dynamic_cast<shell::TTolvexFileData*>(row->Data);
      if (!data) {
        if (row->TextItems.Count() > 0) lines += "message " + winshell::PathToOS(row->TextItems[0]->Text) + "\n";
        continue;
      }
      const std::string name = winshell::PathToOS(rtl::ExtractFileName(data->FileName));
      const fmx::TPointF at = FView.Display->LocalToAbsolute({row->GetX() + 200, row->GetY() + 20});
      lines += "row " + name + " " + std::to_string(int(at.X)) + " " + std::to_string(int(at.Y)) + "\n";
      if (Describe) lines += Describe(*row, name);
      if (data->IsDrive) lines += "volume " + name + "\n";
      rows += " " + name;
    }
    const std::string state = folder + "\n" + lines + rows;
    if (state == FState) return;
    FState = state;
    std::ofstream out(FFile, std::ios::app);
    if (folder != FFolder) out << "folder " << folder << "\n";
    FFolder = folder;
    out << lines << rows << "\n";
  }

private:
  // Nothing queued and every row (and each of its texts) has finished arriving or leaving.
  bool AtRest() const {
    if (FView.InQueue->Count() > 0) return false;
    for (auto* row : FView.Items) {
      if (row->AnimState != listview::asFinished) return false;
      for (auto* t : row->TextItems)
        if (t->AnimState != listview::asFinished) return false;
    }
    return true;
  }

  std::string FFile;
  shell::TTolvexFilesystem& FView;
  std::string FState, FFolder;
};

}  // namespace demos
