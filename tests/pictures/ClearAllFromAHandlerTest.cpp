// "Clear all" pressed while the listing is inside one of the view's events for a row (OnCanAdd,
// OnAddItemFileData, OnAddFileItem): a host's handler that lets the window's messages in (a question
// to the user, a progress step) takes the press there, or the handler clears the view itself. The
// listing goes no further, and the row it was building when the view was cleared does not come into
// the cleared view either: once everything has settled, the view shows no row.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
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

// (A namespace of its own: the folder's tests are compiled together.)
namespace clearallfromahandlertest {

using rtl::String;

enum class TKind { Pictures, Audios, Filesystem };
enum class THandler { CanAdd, AddItemFileData, AddFileItem };

struct TCase {
  TKind Kind;
  THandler Handler;
};

std::string CaseName(const TCase& c) {
  const char* kinds[] = {"Pictures", "Audios", "Filesystem"};
  const char* handlers[] = {"OnCanAdd", "OnAddItemFileData", "OnAddFileItem"};
  return std::string(kinds[int(c.Kind)]) + "_" + handlers[int(c.Handler)];
}

class ClearAllFromAHandler : public ::testing::TestWithParam<TCase> {
protected:
  ClearAllFromAHandler()
      : Clock(1000),
        Engine(8, 16),
        ScopedEngine(Engine),
        Form(std::make_unique<fmx::TForm>(nullptr, std::make_unique<ui::THeadlessBackend>(900, 700))) {
    shell::LoadFreeImageLibrary();
    Folder = Env.Dir.Path() + "/listed";
    ::mkdir(Folder.c_str(), 0755);
    std::vector<std::string> fixtures;
    if (GetParam().Kind == TKind::Audios)
      fixtures = {"audioview/full.flac", "audioview/vorbis.ogg", "audioview/artistonly.mp3", "audioview/stereo16.wav"};
    else
      fixtures = {"pictures/exif-ii.jpg", "pictures/size-photo.png", "pictures/size-comma.gif",
                  "pictures/size-topdown.bmp"};
    for (int i = 0; i < Files; ++i) {
      const std::string& fixture = fixtures[size_t(i % 4)];
      testsupport::WriteFile(Folder + "/f" + std::to_string(100 + i) + fixture.substr(fixture.rfind('.')),
                             testsupport::ReadFile(testsupport::Fixture(fixture)));
    }
    switch (GetParam().Kind) {
      case TKind::Pictures: View = new pictures::TTolvexPictures(Form.get()); break;
      case TKind::Audios: View = new shell::TTolvexAudios(Form.get()); break;
      case TKind::Filesystem: View = new shell::TTolvexFilesystem(Form.get()); break;
    }
    View->SetParent(Form.get());
    View->SetBounds(0, 0, 900, 600);
    ListButton = AddButton(20, u"List", [this] { View->ListFolder(winshell::PathFromOS(Folder)); });
    ClearButton = AddButton(200, u"Clear all", [this] { View->Clear(true); });
  }
  ~ClearAllFromAHandler() override { Form.reset(); }

  fmx::TButton* AddButton(float x, const String& text, std::function<void()> click) {
    auto* b = new fmx::TButton(Form.get());
    b->SetParent(Form.get());
    b->SetBounds(x, 620, 120, 40);
    b->SetText(text);
    b->OnClick = [click](fmx::TFmxObject*) { click(); };
    return b;
  }
  void Click(fmx::TButton* b) {
    const fmx::TPointF p = b->LocalToAbsolute({b->Width() / 2, b->Height() / 2});
    for (auto kind : {ui::TEventKind::MouseMove, ui::TEventKind::MouseDown, ui::TEventKind::MouseUp}) {
      ui::TInputEvent ev;
      ev.Kind = kind;
      ev.X = p.X;
      ev.Y = p.Y;
      ev.Button = ui::TMouseButtonId::Left;
      Form->HandleEvent(ev);
    }
  }
  std::vector<shell::TMultiThread2*> Pools() {
    std::vector<shell::TMultiThread2*> out;
    if (auto* p = dynamic_cast<pictures::TTolvexPictures*>(View)) out.push_back(p->PictureLoaderThread());
    if (auto* a = dynamic_cast<shell::TTolvexAudios*>(View)) out.push_back(a->AudioLoaderThread());
    out.push_back(View->IconLoaderThread());
    std::erase(out, nullptr);
    return out;
  }
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      View->ParseInQueueAll();
      Clock.Advance(5000);
      Form->ProcessMessages();
      View->UpdateDisplay(true);
    }
  }

  static constexpr int Files = 12;
  testsupport::TShellTestEnv Env;
  ui::TScopedTestClock Clock;
  ui::TFixedTextEngine Engine;
  ui::TScopedTextEngine ScopedEngine;
  std::unique_ptr<fmx::TForm> Form;
  std::string Folder;
  shell::TTolvexFilesystem* View = nullptr;
  fmx::TButton* ListButton = nullptr;
  fmx::TButton* ClearButton = nullptr;
};

TEST_P(ClearAllFromAHandler, TheRowBeingBuiltDoesNotComeIntoTheClearedView) {
  // The handler's fourth call takes the press of "Clear all".
  int calls = 0;
  auto maybeClear = [&] {
    if (++calls == 4) Click(ClearButton);
  };
  switch (GetParam().Handler) {
    case THandler::CanAdd:
      View->OnCanAdd = [&](shell::TTolvexFilesystem*, const shell::TItemIDList*, const String&, bool, bool&) {
        maybeClear();
      };
      break;
    case THandler::AddItemFileData:
      View->OnAddItemFileData = [&](shell::TTolvexFilesystem*, shell::TTolvexFileData*) { maybeClear(); };
      break;
    case THandler::AddFileItem:
      View->OnAddFileItem = [&](shell::TTolvexFilesystem*, listview::TTolvexItem*, shell::TTolvexFileData*) {
        maybeClear();
      };
      break;
  }
  Click(ListButton);  // returns when the listing has ended
  ASSERT_GE(calls, 4);
  for (auto* pool : Pools()) pool->Stop();
  Settle();

  std::string shown;
  for (auto* row : View->Items) {
    auto* data = dynamic_cast<shell::TTolvexFileData*>(row->Data);
    shown += "  " + (data ? winshell::PathToOS(data->FileName) : std::string("(no data)")) + "\n";
  }
  EXPECT_EQ(View->Items.Count(), 0) << "rows in the cleared view:\n" << shown;
  EXPECT_TRUE(View->CurrentFolder.empty());
}

std::vector<TCase> Cases() {
  std::vector<TCase> out;
  for (TKind kind : {TKind::Pictures, TKind::Audios, TKind::Filesystem})
    for (THandler handler : {THandler::CanAdd, THandler::AddItemFileData, THandler::AddFileItem})
      out.push_back({kind, handler});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Views, ClearAllFromAHandler, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace clearallfromahandlertest
