/*
 * Builds the audio demo's form, fills its view with the music folder and measures each file the
 * view asks about. Both constructors end in CreateComponents, which wires the view's events and
 * then calls FormCreate, so BASS is started before a button can be pressed. "List" starts a folder
 * listing and the timer, whose ticks work through the view's queue. The view calls back to ask
 * whether an entry may be added and what a file's audio attributes are. The destructor takes this
 * down in a fixed order, ending with the window handle that the view and BASS were both given.
 */
#include "demos/TutorialTolvexAudios/Unit1.hpp"

#include "demos/common/Place.hpp"
#include "demos/common/ShellDemo.hpp"
#include "platform/bass/BassStreams.hpp"
#include "platform/rtl/SysUtils.hpp"
#include "platform/winshell/ShlObj.hpp"

namespace demos {

using namespace listview;
using namespace platform::bass;

const char16_t* const BassNotice =
    u"This tutorial uses BASS for demonstration.\r\nYou need a separate license to use BASS in your "
    u"application.\r\nAvailable from: https://www.un4seen.com/";

namespace {

// Upper case with the leading dot, because the test in TolvexAudios1CanAdd is an exact comparison
// with an upper-cased extension; an entry in lower case would never match.
const char16_t* const AudioExtensions[] = {
    u".WAV", u".WAVE", u".RF64", u".BWF", u".APE", u".MPC", u".WV",  u".OFR", u".MP4", u".M4A", u".M4B",
    u".ALAC", u".WMA", u".WMV",  u".ASF", u".FLAC", u".FLA", u".FLC", u".OGA", u".OGG", u".OPUS", u".OGV",
    u".MPG", u".MP1", u".MP2",  u".MP3", u".MPA", u".AIFF", u".AIF", u".AIFC", u".AFC", u".DSF"};

}  // namespace

TForm1::TForm1(fmx::TFmxObject* AOwner) : fmx::TForm(AOwner, 1263, 915) { CreateComponents(); }

TForm1::TForm1(fmx::TFmxObject* AOwner, std::unique_ptr<ui::IBackend> backend) : fmx::TForm(AOwner, std::move(backend)) {
  // This base constructor takes no size, so it is set before the controls are placed at
  // coordinates meant for 1263 by 915: the view, for example, ends at 8 + 1249 = 1257.
  SetClientSize(1263, 915);
  CreateComponents();
}

TForm1::~TForm1() {
  ShellDialogs.reset();
  FormDestroy(this);
  Timer1->SetEnabled(false);
  // The view was placed with a null owner, unlike the other controls, so it is deleted here by
  // hand.
  delete TolvexAudios1;  // before the window it subclassed
  TolvexAudios1 = nullptr;
  ui::DeallocateHWnd(Handle);
}

void TForm1::CreateComponents() {
  PopupMenus = std::make_unique<shell::TFormPopupMenus>(*this);
  SetCaption(u"Tutorial Tolvex Audios");
  // A window that only lends its handle: its procedure answers 0 to every message.
  Handle = ui::AllocateHWnd([](ui::HWND, uint32_t, ui::WPARAM, ui::LPARAM) -> ui::LRESULT { return 0; });
  // These three build on each other: the question uses ShowMessage, and the dialogs take both.
  // FormCreate calls ShowMessage too, so it has to be set by then.
  ShowMessage = ConsoleMessage(LastMessage);
  AskQuestion = ConsoleQuestion(ShowMessage);
  ShellDialogs = std::make_unique<TFormShellDialogs>(ShowMessage, AskQuestion);
  StyleBook1 = new fmx::TStyleBook(this);
  StyleBook = StyleBook1;
  Timer1 = new fmx::TTimer(this);
  // Off until "List" is pressed, as there is nothing queued before that.
  Timer1->SetEnabled(false);
  Timer1->SetInterval(15);
  Timer1->OnTimer = [this](fmx::TFmxObject* s) { Timer1Timer(s); };

  TolvexAudios1 = Place<shell::TTolvexAudios>(nullptr, this, 8, 8, 1249, 825, AllSides);
  TolvexAudios1->OnItemSelect = [this](fmx::TFmxObject* s, TTolvexItem* i, bool sel) {
    TolvexFilesystem1ItemSelect(s, i, sel);
  };
  TolvexAudios1->OnCanAdd = [this](shell::TTolvexFilesystem* s, const winshell::TItemIDList* i, const String& f,
                                   bool folder, bool& add) { TolvexAudios1CanAdd(s, i, f, folder, add); };
  TolvexAudios1->OnFileSelect = [this](shell::TTolvexFilesystem* s, const winshell::TItemIDList* i, const String& f) {
    TolvexAudios1FileSelect(s, i, f);
  };
  TolvexAudios1->OnGetAudioAttributes = [this](shell::TTolvexAudios* s, const String& f,
                                               shell::TTolvexAudioAttributes& a) {
    TolvexAudios1GetAudioAttributes(s, f, a);
  };
  TolvexAudios1->DragAndDropOptions().AllowDrag = true;
  TolvexAudios1->DragAndDropOptions().AllowDrop = true;
  TolvexAudios1->SortCriteria = shell::sscName;
  TolvexAudios1->SortCriteriaOrder = shell::sscoAscending;

  Button2 = Place<fmx::TButton>(this, this, 8, 840, 80, 62, BottomLeft);
  Button2->SetText(u"List");
  Button2->OnClick = [this](fmx::TFmxObject* s) { Button2Click(s); };
  GroupBox3 = Place<fmx::TGroupBox>(this, this, 96, 843, 1065, 68, BottomStretched);
  GroupBox3->SetText(u" Selected file name: ");
  Label1 = Place<fmx::TLabel>(this, GroupBox3, 16, 27, 1041, 17, TopStretched);
  Label1->SetText(u"No file selected.");
  Button1 = Place<fmx::TButton>(this, this, 1168, 840, 88, 65, BottomRight);
  Button1->SetText(u"Clear all");
  Button1->OnClick = [this](fmx::TFmxObject* s) { Button1Click(s); };
  // Last, since it uses the view, the handle and ShowMessage set up above.
  FormCreate(this);
}

void TForm1::FormCreate(fmx::TFmxObject*) {
  ShowMessage(BassNotice);
  TolvexAudios1->SetWindowHandle(Handle);
  TolvexAudios1->SetParentForm(this);
  TolvexAudios1->SetDefaultWhiteColorTheme();
  // Device -1 is the system's default output, opened at 44100 Hz.
  BASS_Init(-1, 44100, 0, reinterpret_cast<void*>(Handle), nullptr);
  TolvexAudios1->RecalcSize();
  TolvexAudios1->ColumnHeader().SetVisible(true);
}

void TForm1::FormDestroy(fmx::TFmxObject*) { BASS_Free(); }

void TForm1::Button2Click(fmx::TFmxObject*) {
  TolvexAudios1->ShowFolders = true;
  TolvexAudios1->ItemFileProperties().SetItemHeight(164);
  TolvexAudios1->ListFolder(int(winshell::CSIDL_MYMUSIC));
  // The folder is listed anew without a selection: no file is named any more.
  Label1->SetText(u"No file selected.");
  Timer1->SetEnabled(true);
}

void TForm1::Button1Click(fmx::TFmxObject*) {
  TolvexAudios1->Clear(true);
  // The selected row went with the others.
  Label1->SetText(u"No file selected.");
}

void TForm1::Timer1Timer(fmx::TFmxObject*) {
  // Runs at most about 66 times a second (1000 / 15), in the user interface's thread, and goes on
  // after "Clear all", which leaves the timer enabled.
  TolvexAudios1->ParseInQueue();
  TolvexAudios1->UpdateDisplay(false);
}

void TForm1::TolvexFilesystem1ItemSelect(fmx::TFmxObject*, TTolvexItem* Item, bool) {
  // A null item, or one whose data is not file data, leaves the label as it was.
  if (auto* data = Item ? dynamic_cast<shell::TTolvexFileData*>(Item->Data) : nullptr) Label1->SetText(data->FileName);
}

void TForm1::TolvexAudios1FileSelect(shell::TTolvexFilesystem*, const winshell::TItemIDList*, const String& FileName) {
  ShowMessage(FileName);
}

void TForm1::TolvexAudios1CanAdd(shell::TTolvexFilesystem*, const winshell::TItemIDList*, const String& FileName,
                                 bool IsFolder, bool& Add) {
  // Folders pass whatever their name; only files are judged by extension.
  if (IsFolder) {
    Add = true;
    return;
  }
  // "Song.flac" gives ".FLAC" and is added; a name without an extension gives an empty text,
  // matches no entry and is left out.
  const String ext = rtl::UpperCase(rtl::ExtractFileExt(FileName));
  Add = false;
  for (const char16_t* e : AudioExtensions)
    if (ext == e) Add = true;
}

void TForm1::TolvexAudios1GetAudioAttributes(shell::TTolvexAudios*, const String& FileName,
                                             shell::TTolvexAudioAttributes& AudioAttributes) {
  // Opened for decoding only, so nothing is played. BASS_UNICODE is needed because the name is
  // passed as UTF-16; offset and length 0 mean the whole file.
  const HSTREAM stream = BASS_StreamCreateFile(0, FileName.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE);
  // A file the decoder cannot open reports nothing of its own: the view takes the tags' values.
  if (stream == 0) return;
  // -1: the stream does not say how long it is (a FLAC stream written to a pipe); the play time is
  // left to the view, which shows it as unknown unless the tags know it.
  const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
  // The length counts decoded bytes: for 16-bit stereo at 44100 Hz, 1764000 bytes / (44100 * 2 *
  // 2) make 10 seconds.
  const double seconds = length == QWORD(-1) ? 0 : BASS_ChannelBytes2Seconds(stream, length);
  if (seconds > 0) AudioAttributes.Playtime = seconds;
  BASS_CHANNELINFO info;
  if (BASS_ChannelGetInfo(stream, &info)) {
    // The WAV type is a flag combined with a codec number in the low word, so it is tested as a
    // bit; the other types are compared whole.
    if (info.ctype & BASS_CTYPE_STREAM_WAV) {
      AudioAttributes.StreamFormat = u"Wave";
    } else {
      switch (info.ctype) {
        case BASS_CTYPE_STREAM_VORBIS: AudioAttributes.StreamFormat = u"Ogg Vorbis"; break;
        case BASS_CTYPE_STREAM_MP1: AudioAttributes.StreamFormat = u"MPEG Layer 1"; break;
        case BASS_CTYPE_STREAM_MP2: AudioAttributes.StreamFormat = u"MPEG Layer 2"; break;
        case BASS_CTYPE_STREAM_MP3: AudioAttributes.StreamFormat = u"MPEG Layer 3"; break;
        case BASS_CTYPE_STREAM_AIFF: AudioAttributes.StreamFormat = u"AIFF"; break;
        default: AudioAttributes.StreamFormat = u"Unknown stream format"; break;
      }
    }
    AudioAttributes.ChannelCount = info.chans;
    AudioAttributes.SampleRate = info.freq;
    AudioAttributes.BitRate = 0;
    const bool isFloat = (info.origres & BASS_ORIGRES_FLOAT) != 0;
    // The low word holds the bits per sample and the float flag lies above it, hence the mask. The
    // flag only matters at 32 bits; a resolution of 0, when BASS knows none, ends as ssdfUnknown.
    switch (info.origres & 0xFFFF) {
      case 8: AudioAttributes.SampleDataFormat = shell::ssdf8bit; break;
      case 16: AudioAttributes.SampleDataFormat = shell::ssdf16bit; break;
      case 24: AudioAttributes.SampleDataFormat = shell::ssdf24bit; break;
      case 32: AudioAttributes.SampleDataFormat = isFloat ? shell::ssdf32bitfloat : shell::ssdf32bit; break;
      default: AudioAttributes.SampleDataFormat = shell::ssdfUnknown; break;
    }
  }
  // Reached on every path once the stream was opened, also when BASS_ChannelGetInfo fails; the
  // early return above has no stream to free.
  BASS_StreamFree(stream);
}

}  // namespace demos
