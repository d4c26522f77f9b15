// "Clear all" and then "List" again on each view that lists a folder (picture, audio, plain
// file-system view), pressed through the form as the demos' buttons are: the new listing shows the
// folder as it is then, one row per entry, also when another program changes the folder while the
// listing still reads it (the listing lets the window's messages in after each row, and the change
// notification of the folder it lists is already on).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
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
namespace listagainaftercleartest {

using rtl::String;

enum class TKind { Pictures, Audios, Filesystem };
// What another program does in the folder while the new listing reads it.
enum class TChange {
  FolderTouched,     // the folder's own attributes change (chmod, touch): the view reads it again
  SavedThroughTemp,  // a file not listed yet is saved through a temporary file renamed over it
  RemovedAndMade,    // a file not listed yet is removed and written again under its name
  Removed,           // a file not listed yet is removed
};

struct TCase {
  TKind Kind;
  TChange Change;
};

std::string CaseName(const TCase& c) {
  const char* kinds[] = {"Pictures", "Audios", "Filesystem"};
  const char* changes[] = {"FolderTouched", "SavedThroughTemp", "RemovedAndMade", "Removed"};
  return std::string(kinds[int(c.Kind)]) + "_" + changes[int(c.Change)];
}

class ListAgainAfterClear : public ::testing::TestWithParam<TCase> {
protected:
  ListAgainAfterClear()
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
    ListButton = AddButton(20, u"List", [this] { View->ListFolder(winshell::PathFromOS(Folder)); });
    ClearButton = AddButton(200, u"Clear all", [this] { View->Clear(true); });
  }
  ~ListAgainAfterClear() override { Form.reset(); }

  fmx::TButton* AddButton(float x, const String& text, std::function<void()> click) {
    auto* b = new fmx::TButton(Form.get());
    b->SetParent(Form.get());
    b->SetBounds(x, 620, 120, 40);
    b->SetText(text);
    b->OnClick = [click](fmx::TFmxObject*) { click(); };
    return b;
  }
  std::string Extension(int i) const {
    const std::string& fixture = Fixtures[size_t(i % 4)];
    return fixture.substr(fixture.rfind('.'));
  }
  std::string Write(int i, const std::string& name) {
    const std::string path = Folder + "/" + name + Extension(i);
    testsupport::WriteFile(path, testsupport::ReadFile(testsupport::Fixture(Fixtures[size_t(i % 4)])));
    return path;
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
  // The file name of each row at rest, with how many rows show it.
  std::map<std::string, int> RowsByFile() {
    std::map<std::string, int> out;
    for (auto* row : View->Items) {
      if (row->AnimState == listview::asDeleting || row->AnimState == listview::asDeleted) continue;
      auto* data = dynamic_cast<shell::TTolvexFileData*>(row->Data);
      ++out[data ? winshell::PathToOS(data->FileName) : std::string("(no data)")];
    }
    return out;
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

TEST_P(ListAgainAfterClear, ShowsEachEntryOnceWhenTheFolderChangesWhileItIsRead) {
  const TCase c = GetParam();
  // A first listing, cleared.
  Click(ListButton);
  Settle();
  ASSERT_EQ(View->Items.Count(), Files);
  Click(ClearButton);
  Settle();
  ASSERT_EQ(View->Items.Count(), 0);

  // "List" again. After its fourth row another program changes the folder; the change is delivered
  // with the listing's next round of messages (the event loop's notification timer is due).
  const int late = 30;  // a file the listing has not reached yet
  const std::string latePath = Folder + "/f" + std::to_string(100 + late) + Extension(late);
  bool changed = false;
  View->OnListingProgress = [&](shell::TTolvexFilesystem*, int progress, int total) {
    if (total != Files - 1 || progress != 3 || changed) return;
    changed = true;
    switch (c.Change) {
      case TChange::FolderTouched:
        ASSERT_EQ(::chmod(Folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(Folder.c_str(), 0755), 0);
        break;
      case TChange::SavedThroughTemp: {
        const std::string temp = Write(late, "f" + std::to_string(100 + late) + ".saving");
        ASSERT_EQ(::rename(temp.c_str(), latePath.c_str()), 0);
        break;
      }
      case TChange::RemovedAndMade:
        ASSERT_EQ(::unlink(latePath.c_str()), 0);
        Write(late, "f" + std::to_string(100 + late));
        break;
      case TChange::Removed: ASSERT_EQ(::unlink(latePath.c_str()), 0); break;
    }
    Clock.Advance(winshell::ChangeNotifyInterval + 1);
  };
  Click(ListButton);  // returns when the listing has ended
  View->OnListingProgress = nullptr;
  ASSERT_TRUE(changed);
  for (auto* pool : Pools()) pool->Stop();
  Settle();

  // The folder as it is now: every file once.
  const auto rows = RowsByFile();
  std::string twice;
  for (const auto& [file, count] : rows)
    if (count != 1) twice += "  " + file + ": " + std::to_string(count) + " rows\n";
  EXPECT_EQ(twice, "") << "entries shown more than once";
  const bool removed = c.Change == TChange::Removed;
  EXPECT_EQ(View->Items.Count(), removed ? Files - 1 : Files);
  EXPECT_EQ(rows.count(latePath), removed ? 0u : 1u) << (removed ? "a row for a file that is gone" : "");
}

std::vector<TCase> Cases() {
  std::vector<TCase> out;
  for (TKind kind : {TKind::Pictures, TKind::Audios, TKind::Filesystem})
    for (TChange change :
         {TChange::FolderTouched, TChange::SavedThroughTemp, TChange::RemovedAndMade, TChange::Removed})
      out.push_back({kind, change});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Views, ListAgainAfterClear, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace listagainaftercleartest
