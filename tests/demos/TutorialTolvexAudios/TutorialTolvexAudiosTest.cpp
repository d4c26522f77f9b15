// The audio demo: its form, its file filter, the attributes its BASS handler reports (checked
// against ffprobe), the listing of the XDG music folder, and the program in a real window under
// Xvfb with a screenshot.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "demos/TutorialTolvexAudios/Unit1.hpp"
#include "platform/bass/BassStreams.hpp"
#include "platform/rtl/SysUtils.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"
#include "shell/FreeImageLoader.hpp"
#include "demos/common/DemoRunner.hpp"
#include "tests/demos/common/DemoLayoutCheck.hpp"
#include "tests/demos/common/IdleLoop.hpp"
#include "tests/demos/common/NoTrashFolder.hpp"
#include "tests/demos/common/WindowLayoutComesBack.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"

namespace {

using rtl::String;
using shell::TTolvexAudioAttributes;

String U(const std::string& s) { return winshell::PathFromOS(s); }
std::string A(const String& s) { return winshell::PathToOS(s); }

const char* const AudioFixtures[] = {"full.flac", "vorbis.ogg", "stereo16.wav", "float.wav", "artistonly.mp3",
                                     "untagged.wav"};

class AudioDemo : public ::testing::Test {
protected:
  AudioDemo() : Clock(1000), Engine(8, 16), ScopedEngine(Engine) {
    shell::LoadFreeImageLibrary();
    Music = Env.Home + "/Musik";
    for (const char* f : AudioFixtures)
      testsupport::CopyFixture(Env.Dir, std::string("audioview/") + f, "home/Musik/" + std::string(f));
    testsupport::CopyFixture(Env.Dir, "audioview/notes.txt", "home/Musik/notes.txt");
    ::mkdir((Music + "/Sub").c_str(), 0755);
    Form = std::make_unique<demos::TForm1>(nullptr, std::make_unique<ui::THeadlessBackend>(1263, 915));
  }
  ~AudioDemo() override { Form.reset(); }

  testsupport::TShellTestEnv Env;
  ui::TScopedTestClock Clock;
  ui::TFixedTextEngine Engine;
  ui::TScopedTextEngine ScopedEngine;
  std::string Music;
  std::unique_ptr<demos::TForm1> Form;
};

TEST_F(AudioDemo, FormAsStored) {
  EXPECT_EQ(A(Form->Caption()), "Tutorial Tolvex Audios");
  EXPECT_EQ(A(Form->LastMessage), A(demos::BassNotice));
  EXPECT_NE(A(Form->LastMessage).find("You need a separate license to use BASS"), std::string::npos);
  struct Place {
    fmx::TControl* Control;
    float X, Y, W, H;
  };
  const Place places[] = {{Form->Button2, 8, 840, 80, 62},      {Form->GroupBox3, 96, 843, 1065, 68},
                          {Form->Label1, 16, 27, 1041, 17},     {Form->Button1, 1168, 840, 88, 65},
                          {Form->TolvexAudios1, 8, 8, 1249, 825}};
  for (const auto& p : places) {
    EXPECT_FLOAT_EQ(p.Control->Position().X, p.X);
    EXPECT_FLOAT_EQ(p.Control->Position().Y, p.Y);
    EXPECT_FLOAT_EQ(p.Control->Width(), p.W);
    EXPECT_FLOAT_EQ(p.Control->Height(), p.H);
  }
  EXPECT_EQ(A(Form->Button2->Text()), "List");
  EXPECT_EQ(A(Form->Button1->Text()), "Clear all");
  EXPECT_EQ(A(Form->Label1->Text()), "No file selected.");
  EXPECT_EQ(A(Form->GroupBox3->Text()), " Selected file name: ");
  EXPECT_FALSE(Form->Timer1->Enabled());
  EXPECT_EQ(Form->Timer1->Interval(), 15);
  // The white theme and a visible column header.
  EXPECT_EQ(Form->TolvexAudios1->ItemAudioProperties().Title.Font.Color, 0xFF000000u);
  EXPECT_TRUE(Form->TolvexAudios1->ColumnHeader().Visible());
  EXPECT_EQ(Form->TolvexAudios1->Columns.Count(), 5);
}

// A listed folder at rest: the 15 ms intake timer goes on firing and the folder's changes are
// watched. Over three seconds of the loop, every wake-up of the program is one of the intake timer
// (the change notifications' timer fires on them), even when each wake-up comes a millisecond or
// three late, and no tick paints a frame. A file added afterwards is shown.
TEST_F(AudioDemo, TicksAtRestWakeOnlyForTheIntakeTimerAndDrawNoFrame) {
  shell::TTolvexAudios* view = Form->TolvexAudios1;
  demotest::ClickControl(*Form, Form->Button2);  // "List"
  auto settle = [&] {  // the timers fire as the clock moves; one frame is painted at the end
    for (int i = 0; i < 150; ++i) Clock.Advance(20);
    Form->ProcessMessages();
  };
  settle();
  // Play times and covers come from worker threads in their own time: those pools are stopped, and
  // what they posted is taken in.
  view->StopAudioLoaderThreads();
  view->StopIconLoaderThreads();
  settle();
  ASSERT_EQ(view->Items.Count(), 7);  // the six audio files and "Sub"
  ASSERT_TRUE(demos::RowsAtRest(*view, true));
  ASSERT_TRUE(Form->Timer1->Enabled());
  for (int64_t late : {0, 1, 2, 3}) {
    const demotest::TIdleRun run = demotest::RunLoopAtRest(*Form, *Form->Timer1, Clock, 3000, late);
    EXPECT_GE(run.Ticks, 3000 / (15 + late) - 1) << "late by " << late << " ms";
    EXPECT_EQ(run.WakeUps, run.Ticks) << "late by " << late << " ms: wake-ups of other timers";
    EXPECT_EQ(run.Frames, 0) << "late by " << late << " ms: a tick at rest painted";
  }

  testsupport::CopyFixture(Env.Dir, "audioview/stereo16.wav", "home/Musik/arrives-late.wav");
  const demotest::TIdleRun run = demotest::RunLoopAtRest(*Form, *Form->Timer1, Clock, 3000, 1);
  EXPECT_GT(run.Frames, 0);
  EXPECT_EQ(view->Items.Count(), 8);
}

// The demo used with the keyboard alone: Tab reaches "List" first and Space lists the folder; Tab
// goes on through the list view to "Clear all", whose Enter clears it; Shift+Tab goes back.
TEST_F(AudioDemo, TabAndTheButtonKeysWorkTheDemo) {
  auto key = [&](uint16_t k, uint32_t shift = 0) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::KeyDown;
    ev.Key = k;
    ev.Shift = shift;
    Form->HandleEvent(ev);
  };
  const std::vector<fmx::TControl*> order = Form->TabOrder();
  ASSERT_GE(order.size(), 3u);
  key(fmx::vk::Tab);
  EXPECT_EQ(Form->Focused(), order[0]);
  while (Form->Focused() != Form->Button2 && Form->Focused() != order.back()) key(fmx::vk::Tab);
  ASSERT_EQ(Form->Focused(), Form->Button2);
  key(fmx::vk::Space);
  Form->TolvexAudios1->ParseInQueueAll();
  EXPECT_EQ(Form->TolvexAudios1->Items.Count(), 7);
  while (Form->Focused() != Form->Button1 && Form->Focused() != order.back()) key(fmx::vk::Tab);
  ASSERT_EQ(Form->Focused(), Form->Button1);
  key(fmx::vk::Return);
  for (int i = 0; i < 20 && Form->TolvexAudios1->Items.Count() > 0; ++i) {
    for (int k = 0; k < 25; ++k) Clock.Advance(20);
    Form->ProcessMessages();
  }
  EXPECT_EQ(Form->TolvexAudios1->Items.Count(), 0);
  key(fmx::vk::Tab, fmx::ssShift);
  EXPECT_NE(Form->Focused(), Form->Button1);
  while (Form->Focused() != Form->Button2 && Form->Focused() != order.front()) key(fmx::vk::Tab, fmx::ssShift);
  EXPECT_EQ(Form->Focused(), Form->Button2);
}

// "List" and "Clear all" again and again keep nothing: once the rows came with their covers and
// went, the view holds no row, nothing waits in its queue or in the cover pool's queues, and it has
// as many layers as after the first round.
TEST_F(AudioDemo, ListAndClearCyclesKeepNothing) {
  shell::TTolvexAudios* view = Form->TolvexAudios1;
  struct THeld {
    int Rows, Arriving, Layers;
    int64_t PoolQueued;
  };
  auto cycle = [&] {
    demotest::ClickControl(*Form, Form->Button2);  // "List"
    auto covers = [&] {
      int n = 0;
      for (auto* row : view->Items) n += row->PictureItems.Count() > 0;
      return n;
    };
    // (The bound only ends a wait that would never end: a loaded machine decodes slowly.)
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !(covers() == 7 && demos::RowsAtRest(*view, true)) && std::chrono::steady_clock::now() < until;) {
      for (int k = 0; k < 25; ++k) Clock.Advance(20);  // the timers take in what arrived
      Form->ProcessMessages();
      ::usleep(5000);  // the covers come from worker threads
    }
    EXPECT_EQ(covers(), 7);
    EXPECT_EQ(view->Items.Count(), 7);
    demotest::ClickControl(*Form, Form->Button1);  // "Clear all"
    for (int i = 0; i < 20 && view->Items.Count() > 0; ++i) {
      for (int k = 0; k < 25; ++k) Clock.Advance(20);
      Form->ProcessMessages();
    }
    shell::TMultiThread2* pool = view->AudioLoaderThread();
    return THeld{view->Items.Count(), view->InQueue->Count(), view->Display->ChildrenCount(),
                 pool ? int64_t(pool->WorkMessageQueue->Count() + pool->ResultMessageQueue->Count()) : 0};
  };
  const THeld first = cycle();
  EXPECT_EQ(first.Rows, 0);
  EXPECT_EQ(first.Arriving, 0);
  EXPECT_EQ(first.PoolQueued, 0);
  for (int round = 2; round <= 4; ++round) {
    const THeld now = cycle();
    EXPECT_EQ(now.Rows, first.Rows) << "round " << round;
    EXPECT_EQ(now.Arriving, first.Arriving) << "round " << round;
    EXPECT_EQ(now.Layers, first.Layers) << "round " << round;
    EXPECT_EQ(now.PoolQueued, first.PoolQueued) << "round " << round;
  }
}

// Resizing the window, larger and then smaller: the view grows and shrinks with it, the buttons keep
// to their corners and the selected file's box stretches between them.
TEST_F(AudioDemo, ControlsFollowTheWindowWhenItIsResized) {
  using namespace fmx;
  demotest::ExpectControlsFollowTheWindow(*Form,
                                          {{"TolvexAudios1", Form->TolvexAudios1, akLeft | akTop | akRight | akBottom},
                                           {"Button2", Form->Button2, akLeft | akBottom},
                                           {"GroupBox3", Form->GroupBox3, akLeft | akRight | akBottom},
                                           {"Label1", Form->Label1, akLeft | akRight | akBottom},
                                           {"Button1", Form->Button1, akRight | akBottom}},
                                          {Form->TolvexAudios1});
}

// Shrinking the window (below what the bottom row of controls needs, too) and restoring a size brings
// back the layout first shown at that size: the view and its parts, the boxes and labels (the rows'
// covers come from worker threads in their own time).
TEST_F(AudioDemo, ALayoutComesBackWithItsWindowSize) {
  demotest::ClickControl(*Form, Form->Button2);
  auto settle = [&] {  // the timers fire as the clock moves; one frame is painted at the end
    for (int i = 0; i < 150; ++i) Clock.Advance(20);
    Form->ProcessMessages();
  };
  settle();
  ASSERT_GT(Form->TolvexAudios1->Items.Count(), 0);
  demotest::ExpectLayoutComesBack([&] { return demotest::FormLayout(*Form, false); },
                                  [&](int w, int h) { demotest::ResizeWindow(*Form, w, h); }, settle,
                                  demotest::ResizeSequence(Form->ClientWidth(), Form->ClientHeight()));
}

TEST_F(AudioDemo, FilterTakesFoldersAndTheListedExtensions) {
  const std::pair<const char*, bool> cases[] = {
      {"a.wav", true},  {"a.MP3", true},  {"a.Flac", true}, {"a.opus", true}, {"a.dsf", true},
      {"a.txt", false}, {"a.jpg", false}, {"noext", false}, {"a.mp3.bak", false}};
  for (const auto& [name, add] : cases) {
    bool result = !add;
    Form->TolvexAudios1CanAdd(Form->TolvexAudios1, nullptr, U(name), false, result);
    EXPECT_EQ(result, add) << name;
  }
  bool folder = false;
  Form->TolvexAudios1CanAdd(Form->TolvexAudios1, nullptr, u"Sub", true, folder);
  EXPECT_TRUE(folder);
}

// The handler's values against ffprobe's.
TEST_F(AudioDemo, AttributesAgreeWithFfprobe) {
  struct Case {
    const char* File;
    const char* Format;
    shell::TTolvexAudioSampleDataFormat Resolution;
  };
  const Case cases[] = {
      {"stereo16.wav", "Wave", shell::ssdf16bit},
      {"float.wav", "Wave", shell::ssdf32bitfloat},
      {"untagged.wav", "Wave", shell::ssdf16bit},
      {"vorbis.ogg", "Ogg Vorbis", shell::ssdfUnknown},
      {"artistonly.mp3", "MPEG Layer 3", shell::ssdfUnknown},
      {"full.flac", "Unknown stream format", shell::ssdf16bit},
  };
  for (const auto& c : cases) {
    const std::string path = Music + "/" + c.File;
    TTolvexAudioAttributes a;
    Form->TolvexAudios1GetAudioAttributes(Form->TolvexAudios1, U(path), a);
    std::string probe;
    ASSERT_EQ(testsupport::Run("ffprobe -v error -select_streams a:0 -show_entries "
                               "stream=sample_rate,channels:format=duration -of default=nw=1 " +
                                   testsupport::Quote(path),
                               &probe),
              0);
    auto value = [&](const std::string& key) {
      const auto at = probe.find(key + "=");
      return at == std::string::npos ? std::string() : probe.substr(at + key.size() + 1, probe.find('\n', at) - at - key.size() - 1);
    };
    EXPECT_EQ(std::to_string(a.SampleRate), value("sample_rate")) << c.File;
    EXPECT_EQ(std::to_string(a.ChannelCount), value("channels")) << c.File;
    // The play time against ffmpeg's decoded length (ffprobe's duration of an MPEG file is an
    // estimate from the bit rate).
    std::string pcm;
    ASSERT_EQ(testsupport::Run("ffmpeg -v error -i " + testsupport::Quote(path) + " -f s16le -ac 1 - | wc -c", &pcm), 0);
    const double decoded = std::atof(pcm.c_str()) / 2 / a.SampleRate;
    EXPECT_NEAR(a.Playtime, decoded, 0.01) << c.File << " ffprobe: " << value("duration");
    EXPECT_EQ(A(a.StreamFormat), c.Format) << c.File;
    EXPECT_EQ(a.SampleDataFormat, c.Resolution) << c.File;
    EXPECT_EQ(a.BitRate, 0u) << c.File;
  }
}

// FLAC streams written to a pipe (ffmpeg, flac) say 0 total samples, which ffprobe reads as no
// duration and mutagen as 0: the decoder says their length is not available and the handler reports
// no play time of its own, never the decoder's unknown frame count taken as a length; their rate and
// channels it reports.
TEST_F(AudioDemo, AStreamOfUnknownLengthReportsNoPlayTime) {
  for (const char* f : {"piped.flac", "piped-flac.flac"}) {
    SCOPED_TRACE(f);
    const std::string path = testsupport::CopyFixture(Env.Dir, std::string("audioview/") + f, "home/Musik/" + std::string(f));
    std::string probe, length;
    ASSERT_EQ(testsupport::Run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + testsupport::Quote(path), &probe), 0);
    EXPECT_EQ(probe, "N/A\n");
    ASSERT_EQ(testsupport::RunPython("import sys\nfrom mutagen.flac import FLAC\nprint(FLAC(sys.argv[1]).info.total_samples)", path, &length), 0);
    EXPECT_EQ(length, "0\n");
    const platform::bass::HSTREAM stream = platform::bass::BASS_StreamCreateFile(
        0, U(path).c_str(), 0, 0, platform::bass::BASS_STREAM_DECODE | platform::bass::BASS_UNICODE);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(platform::bass::BASS_ChannelGetLength(stream, platform::bass::BASS_POS_BYTE), platform::bass::QWORD(-1));
    platform::bass::BASS_StreamFree(stream);
    TTolvexAudioAttributes a;
    Form->TolvexAudios1GetAudioAttributes(Form->TolvexAudios1, U(path), a);
    EXPECT_EQ(a.Playtime, 0);
    EXPECT_EQ(a.SampleRate, 44100u);
    EXPECT_EQ(a.ChannelCount, 2u);
  }
}

// "Clear all" takes the selected row with the others, and "List" lists the folder anew without a
// selection: the label names no file any more.
TEST_F(AudioDemo, ClearAllAndListLeaveNoFileNamed) {
  shell::TTolvexAudios* view = Form->TolvexAudios1;
  view->SetMultiThreadedFilesystem(false);
  for (fmx::TButton* button : {Form->Button1, Form->Button2}) {
    SCOPED_TRACE(A(button->Text()));
    demotest::ClickControl(*Form, Form->Button2);  // "List"
    view->ParseInQueueAll();
    view->UpdateDisplay(true);
    ASSERT_GT(view->Items.Count(), 1);
    demotest::ClickAt(*Form, Clock, view->Items[1]->Container->LocalToAbsolute({40, 20}));
    ASSERT_TRUE(view->Items[1]->Selected());
    EXPECT_EQ(A(Form->Label1->Text()), Music + "/artistonly.mp3");
    demotest::ClickControl(*Form, button);
    EXPECT_EQ(A(Form->Label1->Text()), "No file selected.");
  }
}

TEST_F(AudioDemo, UnopenableFileReportsNothing) {
  for (const char* f : {"notes.txt", "missing.wav"}) {
    TTolvexAudioAttributes a;
    Form->TolvexAudios1GetAudioAttributes(Form->TolvexAudios1, U(Music + "/" + f), a);
    EXPECT_EQ(a.Playtime, 0) << f;
    EXPECT_EQ(a.SampleRate, 0u) << f;
    EXPECT_EQ(a.ChannelCount, 0u) << f;
    EXPECT_EQ(a.SampleDataFormat, shell::ssdfUnknown) << f;
    EXPECT_TRUE(a.StreamFormat.empty()) << f;
  }
  // An unknown handle gives a negative length in seconds, never a filled record.
  platform::bass::BASS_CHANNELINFO info;
  EXPECT_EQ(platform::bass::BASS_ChannelGetInfo(12345, &info), 0);
  EXPECT_LT(platform::bass::BASS_ChannelBytes2Seconds(12345, 100), 0);
}

TEST_F(AudioDemo, ListShowsTheMusicFolder) {
  Form->Button2Click(Form->Button2);
  EXPECT_TRUE(Form->Timer1->Enabled());
  auto* v = Form->TolvexAudios1;
  v->ParseInQueueAll();
  EXPECT_EQ(A(v->CurrentFolder), Music);
  std::vector<std::string> names;
  for (auto* r : v->Items) names.push_back(A(rtl::ExtractFileName(dynamic_cast<shell::TTolvexFileData*>(r->Data)->FileName)));
  const std::vector<std::string> expected = {"Sub",       "artistonly.mp3", "float.wav", "full.flac", "stereo16.wav",
                                             "untagged.wav", "vorbis.ogg"};
  EXPECT_EQ(names, expected);
  // The 16-bit WAVE file: its resolution, rate and channels from the decoder, its bit rate from the tags.
  for (auto* r : v->Items) {
    auto* d = dynamic_cast<shell::TTolvexFileData*>(r->Data);
    if (A(rtl::ExtractFileName(d->FileName)) != "stereo16.wav") continue;
    std::vector<std::string> texts;
    for (auto* t : r->TextItems) texts.push_back(A(t->Text));
    ASSERT_EQ(texts.size(), 16u);
    EXPECT_EQ(texts[0], "Stereo");
    EXPECT_EQ(texts[1], "Waves");
    EXPECT_EQ(texts[11], "Wave");
    EXPECT_EQ(texts[12], "352 kbps");
    EXPECT_EQ(texts[13], "11025 Hz");
    EXPECT_EQ(texts[14], "16 bit");
    EXPECT_EQ(texts[15], "2 channels");
  }
  Form->Button1Click(Form->Button1);
  for (int i = 0; i < 200 && v->Items.Count() > 0; ++i) {
    Clock.Advance(20);
    v->ParseInQueue();
    v->UpdateDisplay(false);
  }
  EXPECT_EQ(v->Items.Count(), 0);
}

// Delete on a file that no trash can take (a file system of the test's own without a usable trash):
// the demo asks whether to delete it for good. Its own question box reports the question on the
// standard output and answers No: the file and its row stay; answered Yes, both go.
TEST_F(AudioDemo, DeleteWhereNoTrashCanTakeTheFileAsksTheUser) {
  demotest::TNoTrashFolder folder(Env.Dir.Path());
  if (!folder.Ok()) GTEST_SKIP() << folder.Why();
  const std::string file = folder.Path() + "/stereo16.wav";
  testsupport::WriteFile(file, testsupport::ReadFile(testsupport::Fixture("audioview/stereo16.wav")));
  std::vector<std::string> shown;
  Form->ShowMessage = [&](const String& text) { shown.push_back(A(text)); };
  auto* v = Form->TolvexAudios1;
  v->SetMultiThreadedFilesystem(false);
  v->ListFolder(U(folder.Path()));
  v->ParseInQueueAll();
  v->UpdateDisplay(true);
  ASSERT_EQ(v->Items.Count(), 1);
  const auto pressDelete = [&] {
    demotest::ClickAt(*Form, Clock, v->Items[0]->Container->LocalToAbsolute({40, 20}));
    ASSERT_TRUE(v->Items[0]->Selected());
    demotest::PressDelete(*Form);
    Clock.Advance(5000);  // the delete animation, if a row goes
    v->UpdateDisplay(true);
    v->UpdateDisplay(true);
  };

  pressDelete();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("\"stereo16.wav\""), std::string::npos) << shown[0];
  EXPECT_EQ(shown[0].substr(shown[0].size() - 3), " No") << shown[0];
  EXPECT_TRUE(testsupport::FileExistsOS(file));
  EXPECT_EQ(v->Items.Count(), 1);

  std::vector<std::string> asked;
  Form->AskQuestion = [&](const String& question) {
    asked.push_back(A(question));
    return true;
  };
  pressDelete();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("\"stereo16.wav\""), std::string::npos) << asked[0];
  EXPECT_FALSE(testsupport::FileExistsOS(file));
  EXPECT_EQ(v->Items.Count(), 0);
  v->ListFolder(U(Env.Dir.Path()));  // the notifier lets go of the volume
}

// Files the demo's decoder cannot open (WMA, AAC in MP4, WavPack) report nothing of their own: their
// rows show the play time, sample rate and channels of the tag model, checked against ffprobe; a
// mono file shows "1 channel".
TEST_F(AudioDemo, FormatsTheDecoderCannotOpenShowTheTagModelsAttributes) {
  for (const char* f : {"stereo44.wma", "stereo44.m4a", "stereo44.wv"})
    testsupport::CopyFixture(Env.Dir, std::string("audioview/") + f, "home/Musik/" + std::string(f));
  Form->Button2Click(Form->Button2);
  auto* v = Form->TolvexAudios1;
  v->ParseInQueueAll();
  auto rowTexts = [&](const std::string& name) {
    std::vector<std::string> texts;
    for (auto* r : v->Items)
      if (A(rtl::ExtractFileName(dynamic_cast<shell::TTolvexFileData*>(r->Data)->FileName)) == name)
        for (auto* t : r->TextItems) texts.push_back(A(t->Text));
    return texts;
  };
  auto seconds = [](const std::string& text) {  // "hh:mm:ss.cc"
    return std::atoi(text.substr(0, 2).c_str()) * 3600 + std::atoi(text.substr(3, 2).c_str()) * 60 +
           std::atof(text.substr(6).c_str());
  };
  for (const char* f : {"stereo44.wma", "stereo44.m4a", "stereo44.wv", "full.flac"}) {
    SCOPED_TRACE(f);
    const std::string path = Music + "/" + f;
    std::string probe;
    ASSERT_EQ(testsupport::Run("ffprobe -v error -select_streams a:0 -show_entries "
                               "stream=sample_rate,channels:format=duration -of csv=p=0 " +
                                   testsupport::Quote(path),
                               &probe),
              0);
    // "sample_rate,channels\nduration\n"
    int rate = 0, channels = 0;
    double duration = 0;
    ASSERT_EQ(std::sscanf(probe.c_str(), "%d,%d %lf", &rate, &channels, &duration), 3) << probe;
    const std::vector<std::string> texts = rowTexts(f);
    ASSERT_EQ(texts.size(), 16u);
    EXPECT_NEAR(seconds(texts[5]), duration, 0.05) << texts[5];
    EXPECT_GT(seconds(texts[5]), 0.2) << texts[5];
    EXPECT_EQ(texts[13], std::to_string(rate) + " Hz");
    EXPECT_EQ(texts[15], std::to_string(channels) + (channels == 1 ? " channel" : " channels"));
  }
}

TEST(AudioDemoProgram, RunsInARealWindowUnderXvfb) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  for (const char* tool : {"import", "xdotool"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  testsupport::TShellTestEnv env;
  for (const char* f : AudioFixtures)
    testsupport::CopyFixture(env.Dir, std::string("audioview/") + f, "home/Musik/" + std::string(f));
  std::string out;
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/demos/TutorialTolvexAudios/screenshot.sh";
  const std::string shot = env.Dir.Path() + "/audios-window.png";
  // A private X server: other tests' windows on a shared display could cover this one.
  const std::string server =
      testsupport::HaveTool("xvfb-run") ? testsupport::WindowScriptRun() : testsupport::ScriptTimeLimit();
  ASSERT_EQ(testsupport::Run(server + testsupport::Quote(script) + " " + testsupport::Quote(DEMO_PROGRAM) + " " +
                                 testsupport::Quote(shot),
                             &out, true),
            0)
      << out;
  EXPECT_NE(out.find("rows: 6"), std::string::npos) << out;
  fmx::TBitmap picture;
  picture.LoadFromFile(U(shot));
  ASSERT_EQ(picture.Width(), 1263);
  ASSERT_EQ(picture.Height(), 915);
  // The first row's cover (the flac's red-to-blue picture, 96 x 64 in the 164-wide cover column)
  // and dark text in the information column.
  int coloured = 0, dark = 0;
  for (int y = 8; y < 8 + 200; ++y)
    for (int x = 8; x < 8 + 1249; ++x) {
      const fmx::TAlphaColor c = picture.Pixel(x, y);
      const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      if (x < 8 + 164 && g < 80 && (r > 120 || b > 120)) ++coloured;
      if (x >= 8 + 164 && r < 90 && g < 90 && b < 90) ++dark;
    }
  EXPECT_GT(coloured, 100) << "see " << shot;
  EXPECT_GT(dark, 500) << "see " << shot;
}

// The demo in a real window: xdotool shrinks it, drags its border in a burst of sizes, maximises it
// and gives back the sizes it had; at each size shown again, the demo reports the layout first
// shown there and the screenshot is the first one (no blank strip where a scroll bar went).
TEST(AudioDemoProgram, ALayoutComesBackWithItsRealWindowSize) {
  testsupport::TShellTestEnv env;
  for (const char* f : AudioFixtures)
    testsupport::CopyFixture(env.Dir, std::string("audioview/") + f, "home/Musik/" + std::string(f));
  demotest::ExpectWindowLayoutComesBack(env.Dir.Path(),
                                        {"Tutorial Tolvex Audios", testsupport::Quote(DEMO_PROGRAM) + " --list"});
}

// A tag editor gives a.mp3 a cover, takes b.mp3's away and replaces d.flac's while the demo shows
// them in a real window (coverchange.sh): the rows show the new titles and the new covers, a.mp3's
// and d.flac's green, b.mp3's the picture of a file without a cover (c.mp3's).
TEST(AudioDemoProgram, ChangedCoversAreShownUnderX) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  testsupport::TShellTestEnv env;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
    testsupport::CopyFixture(env.Dir, "audioview/artistonly.mp3", std::string("home/Musik/") + name);
  testsupport::CopyFixture(env.Dir, "audioview/full.flac", "home/Musik/d.flac");
  std::string log;
  const int status = testsupport::Run(
      testsupport::ScriptTimeLimit() + "bash " + testsupport::Quote(std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/TutorialTolvexAudios/coverchange.sh") +
          " " + testsupport::Quote(DEMO_PROGRAM) + " " + testsupport::Quote(env.Home + "/Musik") + " " +
          testsupport::Quote(env.Dir.Path()),
      &log, true);
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("titles: Lone Artist - A two | Lone Artist - B two"), std::string::npos) << log;
  EXPECT_NE(log.find("covers: a 00ff00 b "), std::string::npos) << log;
  EXPECT_NE(log.find(" d 00ff00\n"), std::string::npos) << log;
}

// FLAC streams written to a pipe, whose length nobody knows, in a real window (listed.sh): their rows
// say the play time is unknown; the FLAC file that says its length shows it as ffprobe does.
TEST(AudioDemoProgram, AnUnknownPlayTimeIsShownAsUnknownUnderX) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  testsupport::TShellTestEnv env;
  for (const char* f : {"piped.flac", "piped-flac.flac", "full.flac"})
    testsupport::CopyFixture(env.Dir, std::string("audioview/") + f, "home/Musik/" + std::string(f));
  std::string log;
  const int status = testsupport::Run(
      testsupport::ScriptTimeLimit() + "bash " + testsupport::Quote(std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/TutorialTolvexAudios/listed.sh") + " " +
          testsupport::Quote(DEMO_PROGRAM) + " " + testsupport::Quote(env.Dir.Path()) +
          " piped.flac piped-flac.flac full.flac",
      &log, true);
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("\nplaytime piped.flac Unknown play time\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nplaytime piped-flac.flac Unknown play time\n"), std::string::npos) << log;
  std::string probe;
  ASSERT_EQ(testsupport::Run("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                 testsupport::Quote(env.Home + "/Musik/full.flac"),
                             &probe),
            0);
  EXPECT_EQ(probe, "0.250000\n");
  EXPECT_NE(log.find("\nplaytime full.flac 00:00:00.25\n"), std::string::npos) << log;
}

}  // namespace
