// TutorialTolvex: the VCL list view's demo.
//   TutorialTolvex [FOLDER]       runs the form in a window (headless without a display); "Load"
//                                 lists FOLDER (the file system's root when none is given)
//   --load                        presses "Load" at the start
//   --save FILE                   once the tiles have come to rest, saves the form's own picture to
//                                 FILE (PNG) and prints the number of tiles
//   --exit-after MS               closes MS milliseconds after the start (after --save: after saving)
#include <cairo.h>

#include <string>

#include "demos/TutorialTolvex/Unit1.hpp"
#include "demos/common/DemoLoop.hpp"
#include "demos/common/DemoOptions.hpp"
#include "shell/FreeImageLoader.hpp"

namespace {

// Every tile and every part of it has finished arriving.
bool TilesAtRest(vcl_tolvex::TTolvex& lv) {
  if (lv.InQueue->Count() > 0 || lv.Items.empty()) return false;
  for (auto* item : lv.Items) {
    if (item->AnimState != vcl_tolvex::asFinished) return false;
    for (auto* t : item->TextItems)
      if (t->AnimState != vcl_tolvex::asFinished) return false;
    for (auto* p : item->PictureItems)
      if (p->AnimState != vcl_tolvex::asFinished) return false;
  }
  return true;
}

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
  std::string folder;
  demos::TDemoOptions options("--load");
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

    demos::TDemoLoop loop;
    loop.Save = options.Save;
    loop.ExitAfter = options.ExitAfter;
    loop.RunForever = [&] { app.Run(form); };
    loop.Step = [&] { return form.ProcessMessages(); };
    loop.AtRest = [&] { return TilesAtRest(*form.Tolvex1); };
    loop.SavePicture = [&](const std::string& file) { SaveFormPicture(form, file); };
    loop.RowCount = [&] { return int(form.Tolvex1->Items.size()); };
    demos::RunDemoLoop(loop);
  }
  shell::UnloadFreeImageLibrary();
  return 0;
}
