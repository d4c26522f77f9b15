// A headless form with one of the views that list a folder (the picture view, the audio view or the
// plain file-system view of the drag-and-drop demo), the demos' "List" and "Clear all" buttons, and
// a folder of fixture files for it to list. Input goes through the form as the window hands it over.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "pictures/FMX.Windows.TolvexPictures.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/fmx/FMX.StdCtrls.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"
#include "platform/winshell/ShlObj.hpp"
#include "shell/FMX.Windows.TolvexAudios.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"

namespace folderviewharness {

enum class TKind { Pictures, Audios, Filesystem };

inline const char* KindName(TKind kind) {
  const char* names[] = {"Pictures", "Audios", "Filesystem"};
  return names[int(kind)];
}

class TFolderViewHarness {
protected:
  TFolderViewHarness(int formWidth, int formHeight)
      : Clock(1000),
        Engine(8, 16),
        ScopedEngine(Engine),
        Form(std::make_unique<fmx::TForm>(nullptr, std::make_unique<ui::THeadlessBackend>(formWidth, formHeight))) {
    shell::LoadFreeImageLibrary();
    Folder = Env.Dir.Path() + "/listed";
    ::mkdir(Folder.c_str(), 0755);
  }
  ~TFolderViewHarness() { Form.reset(); }

  // The four fixtures a view of `kind` lists: audio files for the audio view, pictures otherwise.
  void UseFixtures(TKind kind) {
    if (kind == TKind::Audios) {
      Fixtures = {"audioview/full.flac", "audioview/vorbis.ogg", "audioview/artistonly.mp3", "audioview/stereo16.wav"};
    } else {
      Fixtures = {"pictures/exif-ii.jpg", "pictures/size-photo.png", "pictures/size-comma.gif",
                  "pictures/size-topdown.bmp"};
    }
  }
  // The view of `kind` on the form (not placed yet).
  void MakeView(TKind kind) {
    switch (kind) {
      case TKind::Pictures: View = new pictures::TTolvexPictures(Form.get()); break;
      case TKind::Audios: View = new shell::TTolvexAudios(Form.get()); break;
      case TKind::Filesystem: View = new shell::TTolvexFilesystem(Form.get()); break;
    }
    View->SetParent(Form.get());
  }
  // The demos' two buttons: "List" lists the folder, "Clear all" clears the view as the demos do.
  void AddListAndClearButtons(float listX, float clearX, float y, float width, float height) {
    ListButton = AddButton(listX, y, width, height, u"List", [this] { View->ListFolder(winshell::PathFromOS(Folder)); });
    ClearButton = AddButton(clearX, y, width, height, u"Clear all", [this] { View->Clear(true); });
  }
  // The common layout: `files` files f100, f101, ... of the kind's fixtures, the view of that kind
  // above the two buttons.
  void SetUp900x700(TKind kind, int files) {
    UseFixtures(kind);
    for (int i = 0; i < files; ++i) Write(i, "f" + std::to_string(100 + i));
    MakeView(kind);
    View->SetBounds(0, 0, 900, 600);
    AddListAndClearButtons(20, 200, 620, 120, 40);
  }

  fmx::TButton* AddButton(float x, float y, float width, float height, const rtl::String& text,
                          std::function<void()> click) {
    auto* b = new fmx::TButton(Form.get());
    b->SetParent(Form.get());
    b->SetBounds(x, y, width, height);
    b->SetText(text);
    b->OnClick = [click](fmx::TFmxObject*) { click(); };
    return b;
  }

  // The extension of fixture `i % 4`.
  std::string Extension(int i) const {
    const std::string& fixture = Fixtures[size_t(i % 4)];
    return fixture.substr(fixture.rfind('.'));
  }
  // The file of fixture `i % 4` in the folder under `name` (with the fixture's extension).
  std::string Write(int i, const std::string& name) {
    const std::string path = Folder + "/" + name + Extension(i);
    testsupport::WriteFile(path, testsupport::ReadFile(testsupport::Fixture(Fixtures[size_t(i % 4)])));
    return path;
  }

  // The left button's events at `p`, as the window hands them over.
  static std::vector<ui::TInputEvent> MouseEvents(fmx::TPointF p, std::initializer_list<ui::TEventKind> kinds) {
    std::vector<ui::TInputEvent> out;
    for (auto kind : kinds) {
      ui::TInputEvent ev;
      ev.Kind = kind;
      ev.X = p.X;
      ev.Y = p.Y;
      ev.Button = ui::TMouseButtonId::Left;
      out.push_back(ev);
    }
    return out;
  }
  static std::vector<ui::TInputEvent> ClickEvents(fmx::TButton* b) {
    return MouseEvents(b->LocalToAbsolute({b->Width() / 2, b->Height() / 2}),
                       {ui::TEventKind::MouseMove, ui::TEventKind::MouseDown, ui::TEventKind::MouseUp});
  }
  void Press(fmx::TPointF p, std::initializer_list<ui::TEventKind> kinds) {
    for (const auto& ev : MouseEvents(p, kinds)) Form->HandleEvent(ev);
  }
  // A left click on the button, handed over at once.
  void Click(fmx::TButton* b) {
    for (const auto& ev : ClickEvents(b)) Form->HandleEvent(ev);
  }
  // The same click queued for the next round of messages (the listing's own message pump).
  void ClickLater(fmx::TButton* b) {
    for (const auto& ev : ClickEvents(b)) Form->Headless()->Inject(ev);
  }

  // The view's workers' pools.
  std::vector<shell::TMultiThread2*> Pools() {
    std::vector<shell::TMultiThread2*> out;
    if (auto* p = dynamic_cast<pictures::TTolvexPictures*>(View)) out.push_back(p->PictureLoaderThread());
    if (auto* a = dynamic_cast<shell::TTolvexAudios*>(View)) out.push_back(a->AudioLoaderThread());
    out.push_back(View->IconLoaderThread());
    std::erase(out, nullptr);
    return out;
  }
  // What waits in the queues is taken in, and the rows' animations (arrival, delete) end.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      View->ParseInQueueAll();
      Clock.Advance(5000);
      Form->ProcessMessages();
      View->UpdateDisplay(true);
    }
  }

  testsupport::TShellTestEnv Env;
  ui::TScopedTestClock Clock;
  ui::TFixedTextEngine Engine;
  ui::TScopedTextEngine ScopedEngine;
  std::unique_ptr<fmx::TForm> Form;
  std::string Folder;
  std::vector<std::string> Fixtures;
  shell::TTolvexFilesystem* View = nullptr;
  fmx::TButton* ListButton = nullptr;
  fmx::TButton* ClearButton = nullptr;
};

}  // namespace folderviewharness
