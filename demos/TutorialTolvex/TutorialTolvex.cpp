// TutorialTolvex: the VCL list view's demo.
//   TutorialTolvex [FOLDER]       runs the form in a window (headless without a display); "Load"
//                                 lists FOLDER (the file system's root when none is given)
//   --load                        presses "Load" at the start
//   --save FILE                   once the tiles have come to rest, saves the form's own picture to
//                                 FILE (PNG) and prints the number of tiles
//   --exit-after MS               closes MS milliseconds after the start (after --save: after saving)
//   --events FILE                 runs until the window is closed and appends what a user's input
//                                 did to FILE, one line each, for a script that drives the window:
//                                 "ready" with a line "tile NAME X Y" per tile (the middle of its
//                                 name in window pixels) once the tiles came to rest, "editing
//                                 TEXT", "text TEXT" while a name is edited, "renamed OLD -> NEW",
//                                 "selected N", "folder PATH" for each new listing; "focus NAME"
//                                 each time the focus moves ("list" for the list view, "Load",
//                                 the name RadioButtonN of a radio button, "Memo1", "none"),
//                                 "checked RadioButtonN" when a radio button becomes checked and
//                                 "listing N" when a listing starts (the N-th of the run)
//   --layout FILE                 reports the form's layout at each new window size once it came to
//                                 rest (see demos/common/LayoutReport.hpp)
#include <cairo.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "demos/TutorialTolvex/Unit1.hpp"
#include "demos/common/DemoLoop.hpp"
#include "demos/common/DemoOptions.hpp"
#include "demos/common/VclLayout.hpp"
#include "shell/FreeImageLoader.hpp"

namespace {

// Every entry of the listing has been read, and every tile and every part of it has finished arriving.
bool TilesAtRest(tutorial_tolvex::TForm1& form) {
  vcl_tolvex::TTolvex& lv = *form.Tolvex1;
  if (form.Loading() || lv.InQueue->Count() > 0 || lv.Items.empty()) return false;
  for (auto* item : lv.Items) {
    if (item->AnimState != vcl_tolvex::asFinished) return false;
    for (auto* t : item->TextItems)
      if (t->AnimState != vcl_tolvex::asFinished) return false;
    for (auto* p : item->PictureItems)
      if (p->AnimState != vcl_tolvex::asFinished) return false;
  }
  return true;
}

// What the user's input did, written for a script that drives the window and waits for each line.
class TEventReport {
public:
  TEventReport(std::string file, tutorial_tolvex::TForm1& form) : FFile(std::move(file)), FForm(form) {
    if (FFile.empty()) return;
    form.Tolvex1->OnItemEdit = [this](vcl::TObject*, vcl_tolvex::TTolvexItem*, vcl_tolvex::TTolvexItemText*,
                                      const rtl::String& before, const rtl::String& after, bool&) {
      Line("renamed " + rtl::ToUtf8(before) + " -> " + rtl::ToUtf8(after));
    };
  }
  // Called after each round of messages.
  void Check() {
    if (FFile.empty()) return;
    vcl_tolvex::TTolvex& lv = *FForm.Tolvex1;
    if (FForm.ListingCounter != FListing) {
      FListing = FForm.ListingCounter;
      Line("listing " + std::to_string(FListing));
    }
    if (FForm.CurrentFolder != FFolder) {
      FFolder = FForm.CurrentFolder;
      FReady = false;
      Line("folder " + rtl::ToUtf8(FFolder));
    }
    if (!FReady && TilesAtRest(FForm)) {
      FReady = true;
      for (auto* item : lv.Items) {
        vcl_tolvex::TTolvexItemText* name = item->TextItems[0];
        const vcl::TPoint at = lv.Display->ClientToScreen({name->GetX() + 20, name->GetY() + 10});
        Line("tile " + rtl::ToUtf8(name->Text) + " " + std::to_string(at.X) + " " + std::to_string(at.Y));
      }
      Line("ready");
    }
    const bool editing = lv.IsEditing() && lv.CaptionEdit && lv.CaptionEdit->Visible();
    if (editing && !FEditing) Line("editing " + rtl::ToUtf8(lv.CaptionEdit->Text()));
    if (editing && FEditing && lv.CaptionEdit->Text() != FEditText) Line("text " + rtl::ToUtf8(lv.CaptionEdit->Text()));
    FEditing = editing;
    FEditText = editing ? lv.CaptionEdit->Text() : rtl::String();
    if (lv.SelCount() != FSelected) {
      FSelected = lv.SelCount();
      Line("selected " + std::to_string(FSelected));
    }
    if (vcl::TControl* focused = vcl::TControl::FocusedControl(); focused != FFocused) {
      FFocused = focused;
      Line("focus " + FocusName(focused));
    }
    for (vcl::TGroupBox* group : {FForm.GroupBox1, FForm.GroupBox2})
      for (vcl::TControl* c : group->Controls())
        if (auto* radio = dynamic_cast<vcl::TRadioButton*>(c)) {
          const bool checked = radio->Checked();
          auto [at, added] = FChecked.try_emplace(radio, checked);
          if (!added && at->second != checked && checked) Line("checked " + rtl::ToUtf8(radio->Name));
          at->second = checked;
        }
  }

private:
  std::string FocusName(vcl::TControl* c) const {
    if (!c) return "none";
    for (vcl::TControl* p = c; p; p = p->Parent())
      if (p == FForm.Tolvex1) return "list";
    if (auto* button = dynamic_cast<vcl::TButton*>(c)) return rtl::ToUtf8(button->Caption);
    return c->Name.empty() ? "control" : rtl::ToUtf8(c->Name);
  }
  void Line(const std::string& text) { std::ofstream(FFile, std::ios::app) << text << "\n"; }
  std::string FFile;
  tutorial_tolvex::TForm1& FForm;
  rtl::String FFolder, FEditText;
  bool FReady = false, FEditing = false;
  int FSelected = 0, FListing = 0;
  vcl::TControl* FFocused = nullptr;
  std::map<vcl::TRadioButton*, bool> FChecked;
};

void SaveFormPicture(vcl::TForm& form, const std::string& file) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, form.Width(), form.Height());
  cairo_t* cr = cairo_create(surface);
  form.PaintTo(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, events, layout;
  demos::TDemoOptions options("--load");
  options.FileOptions = {{"--events", &events}, {"--layout", &layout}};
  options.Argument = &folder;
  options.ArgumentName = "FOLDER";
  if (!demos::ParseDemoOptions(argc, argv, options)) return 2;
  shell::LoadFreeImageLibrary();
  vcl::TApplication& app = vcl::Application();
  app.Initialize();
  app.MainFormOnTaskBar = true;
  {
    tutorial_tolvex::TForm1 form(app.CreateBackend(1267, 821));
    if (!folder.empty()) form.LoadFolder = rtl::Utf8Decode(folder);
    form.Backend().Show();
    if (options.Start) form.Button1Click(form.Button1);

    TEventReport report(events, form);
    demos::TLayoutReport layoutReport(
        layout, demos::VclLayoutSource(form, *form.Tolvex1, [&] { return !options.Start || TilesAtRest(form); }));
    demos::TDemoLoop loop;
    loop.Save = options.Save;
    loop.ExitAfter = options.ExitAfter;
    loop.RunForever = [&] { app.Run(form); };
    loop.Step = [&] {
      const bool open = form.ProcessMessages();
      report.Check();
      return open;
    };
    // With a report, rounds of messages (each followed by the report) until the window is closed.
    if (!events.empty())
      loop.RunForever = [&] {
        while (loop.Step()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      };
    loop.AtRest = [&] { return TilesAtRest(form); };
    loop.SavePicture = [&](const std::string& file) { SaveFormPicture(form, file); };
    loop.RowCount = [&] { return int(form.Tolvex1->Items.size()); };
    demos::RunDemoLoop(loop);
  }
  shell::UnloadFreeImageLibrary();
  return 0;
}
