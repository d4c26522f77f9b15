// "Clear all" on the views that list a folder (the picture view, the audio view and the plain
// file-system view of the drag-and-drop demo), pressed as the demos' button is pressed, through the
// form, whatever may still be feeding the view: the listing still reading the folder, rows and
// results waiting in the queues, jobs waiting in the workers' pools, and changes made in the folder
// afterwards. No row of the cleared listing comes back, nothing of it is kept waiting, and "List"
// lists the folder again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pictures/FMX.Windows.TolvexPictures.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/fmx/FMX.StdCtrls.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"
#include "platform/winshell/ShellNotify.hpp"
#include "platform/winshell/ShlObj.hpp"
#include "shell/FMX.Windows.TolvexAudios.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"

// (A namespace of its own: the folder's tests are compiled together.)
namespace clearalltest {

using rtl::String;

enum class TKind { Pictures, Audios, Filesystem };
// What may still feed the view when "Clear all" is pressed.
enum class TFeeder {
  Listing,       // the listing is still reading the folder (pressed from inside its message pump)
  Waiting,       // the folder listed: rows and results wait in the queues, jobs in the workers' pools
  Notification,  // the folder changes afterwards: a file made, one renamed, one written, its mode changed
};

struct TCase {
  TKind Kind;
  TFeeder Feeder;
};

std::string CaseName(const TCase& c) {
  const char* kinds[] = {"Pictures", "Audios", "Filesystem"};
  const char* feeders[] = {"Listing", "Waiting", "Notification"};
  return std::string(kinds[int(c.Kind)]) + "_" + feeders[int(c.Feeder)];
}

class ClearAll : public ::testing::TestWithParam<TCase> {
protected:
  ClearAll()
      : Clock(1000),
        Engine(8, 16),
        ScopedEngine(Engine),
        Form(std::make_unique<fmx::TForm>(nullptr, std::make_unique<ui::THeadlessBackend>(900, 700))) {
    shell::LoadFreeImageLibrary();
    Folder = Env.Dir.Path() + "/listed";
    ::mkdir(Folder.c_str(), 0755);
    const TKind kind = GetParam().Kind;
    if (kind == TKind::Audios) {
      Fixtures = {"audioview/full.flac", "audioview/vorbis.ogg", "audioview/artistonly.mp3", "audioview/stereo16.wav"};
    } else {
      Fixtures = {"pictures/exif-ii.jpg", "pictures/size-photo.png", "pictures/size-comma.gif",
                  "pictures/size-topdown.bmp"};
    }
    for (int i = 0; i < Files; ++i) Write(i, "f" + std::to_string(100 + i));
    switch (kind) {
      case TKind::Pictures: View = new pictures::TTolvexPictures(Form.get()); break;
      case TKind::Audios: View = new shell::TTolvexAudios(Form.get()); break;
      case TKind::Filesystem: View = new shell::TTolvexFilesystem(Form.get()); break;
    }
    View->SetParent(Form.get());
    View->SetBounds(0, 0, 900, 600);
    // The demos' two buttons.
    ListButton = AddButton(20, u"List", [this] { View->ListFolder(winshell::PathFromOS(Folder)); });
    ClearButton = AddButton(200, u"Clear all", [this] { View->Clear(true); });
  }
  ~ClearAll() override { Form.reset(); }

  fmx::TButton* AddButton(float x, const String& text, std::function<void()> click) {
    auto* b = new fmx::TButton(Form.get());
    b->SetParent(Form.get());
    b->SetBounds(x, 620, 120, 40);
    b->SetText(text);
    b->OnClick = [click](fmx::TFmxObject*) { click(); };
    return b;
  }
  // The file of fixture `i % 4` under `name` (with the fixture's extension).
  std::string Write(int i, const std::string& name) {
    const std::string& fixture = Fixtures[size_t(i % 4)];
    const std::string path = Folder + "/" + name + fixture.substr(fixture.rfind('.'));
    testsupport::WriteFile(path, testsupport::ReadFile(testsupport::Fixture(fixture)));
    return path;
  }
  // A left click on the button as the window hands it over: at once, or queued for the next round
  // of messages (the listing's own message pump).
  std::vector<ui::TInputEvent> ClickEvents(fmx::TButton* b) {
    const fmx::TPointF p = b->LocalToAbsolute({b->Width() / 2, b->Height() / 2});
    std::vector<ui::TInputEvent> out;
    for (auto kind : {ui::TEventKind::MouseMove, ui::TEventKind::MouseDown, ui::TEventKind::MouseUp}) {
      ui::TInputEvent ev;
      ev.Kind = kind;
      ev.X = p.X;
      ev.Y = p.Y;
      ev.Button = ui::TMouseButtonId::Left;
      out.push_back(ev);
    }
    return out;
  }
  void Click(fmx::TButton* b) {
    for (const auto& ev : ClickEvents(b)) Form->HandleEvent(ev);
  }
  void ClickLater(fmx::TButton* b) {
    for (const auto& ev : ClickEvents(b)) Form->Headless()->Inject(ev);
  }
  std::vector<shell::TMultiThread2*> Pools() {
    std::vector<shell::TMultiThread2*> out;
    if (auto* p = dynamic_cast<pictures::TTolvexPictures*>(View)) out.push_back(p->PictureLoaderThread());
    if (auto* a = dynamic_cast<shell::TTolvexAudios*>(View)) out.push_back(a->AudioLoaderThread());
    out.push_back(View->IconLoaderThread());
    std::erase(out, nullptr);
    return out;
  }
  // Jobs and results of the view waiting for a worker or for the list view: what a listing holds
  // besides its rows.
  size_t Waiting() {
    size_t n = size_t(View->InQueue->Count());
    if (auto* p = dynamic_cast<pictures::TTolvexPictures*>(View)) {
      n += p->PictureJobsWaiting() + p->PictureResultsWaiting();
    } else {
      for (auto* pool : Pools()) n += size_t(pool->WorkMessageQueue->Count());
    }
    return n;
  }
  // The workers end their jobs in hand and stop; what they made is taken in and the rows' animations
  // (arrival, delete) end.
  void StopWorkersAndSettle() {
    for (auto* pool : Pools()) pool->Stop();
    Settle();
  }
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      View->ParseInQueueAll();
      Clock.Advance(5000);
      Form->ProcessMessages();
      View->UpdateDisplay(true);
    }
  }
  // Delivers the folder's changes made so far (inotify holds them the moment each call returned).
  void Notifications() {
    winshell::SHChangeNotifyProcess();
    Settle();
  }

  static constexpr int Files = 40;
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

TEST_P(ClearAll, EndsTheListingItClears) {
  const TCase c = GetParam();
  int files = Files;
  switch (c.Feeder) {
    case TFeeder::Listing: {
      // The listing reports its progress after each row; "Clear all" arrives with its next round of
      // messages, after the fourth row.
      int last = -1;
      View->OnListingProgress = [&](shell::TTolvexFilesystem*, int progress, int total) {
        if (total != Files - 1) return;  // (the report at the start)
        last = progress;
        if (progress == 3) ClickLater(ClearButton);
      };
      Click(ListButton);  // returns when the listing has ended
      View->OnListingProgress = nullptr;
      EXPECT_EQ(last, 3) << "the listing went on after Clear all";
      break;
    }
    case TFeeder::Waiting: {
      // The workers stop (their jobs in hand end): the rows and what the workers made wait in the
      // queues, the other jobs in the pools.
      Click(ListButton);
      ASSERT_FALSE(Pools().empty());
      for (auto* pool : Pools()) pool->Stop();
      ASSERT_GT(Waiting(), size_t(Files));
      Click(ClearButton);
      EXPECT_EQ(Waiting(), 0u) << "work of the cleared listing is kept";
      // Started again, the workers find nothing of it to do.
      for (auto* pool : Pools()) pool->Start();
      auto poolsIdle = [&] {
        for (auto* pool : Pools())
          if (pool->WorkMessageQueue->Count() > 0) return false;
        return true;
      };
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!poolsIdle() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      break;
    }
    case TFeeder::Notification: {
      Click(ListButton);
      Settle();
      ASSERT_EQ(View->Items.Count(), Files);
      // Watched while listed: a new file gets its row.
      Write(1, "made-while-listed");
      ++files;
      Notifications();
      ASSERT_EQ(View->Items.Count(), files) << "the listed folder's changes reach the view";
      Click(ClearButton);
      Settle();
      ASSERT_EQ(View->Items.Count(), 0);
      Write(2, "made-after-clear");
      ++files;
      const std::string first = Folder + "/f100" + Fixtures[0].substr(Fixtures[0].rfind('.'));
      ASSERT_EQ(::rename(first.c_str(), (Folder + "/renamed" + Fixtures[0].substr(Fixtures[0].rfind('.'))).c_str()), 0);
      Write(5, "f105");
      ASSERT_EQ(::chmod(Folder.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(Folder.c_str(), 0755), 0);
      Notifications();
      break;
    }
  }
  StopWorkersAndSettle();
  EXPECT_EQ(View->Items.Count(), 0) << "rows of the cleared listing came back";
  EXPECT_EQ(Waiting(), 0u);
  EXPECT_TRUE(View->CurrentFolder.empty()) << "the view still shows the folder it cleared";

  // "List" again: the folder as it is now, every file with its row.
  Click(ListButton);
  Settle();
  EXPECT_EQ(View->Items.Count(), files);
  EXPECT_EQ(winshell::PathToOS(View->CurrentFolder), Folder);
}

std::vector<TCase> Cases() {
  std::vector<TCase> out;
  for (TKind kind : {TKind::Pictures, TKind::Audios, TKind::Filesystem})
    for (TFeeder feeder : {TFeeder::Listing, TFeeder::Waiting, TFeeder::Notification})
      out.push_back({kind, feeder});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Views, ClearAll, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace clearalltest
