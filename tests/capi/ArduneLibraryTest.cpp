// libArdune as other programs see it: its exported names, the C client's cases, and the files the
// client wrote, read back by mutagen and ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

// The exports are compared with this set for equality, so a function the library no longer exports
// fails the test just as an extra visible symbol does. A function added to the flat interface has
// to be added here as well. The grouping and order are for the reader alone, since a set sorts its
// names.
const std::set<std::string> kExports = {
    "Varnel_Create", "Varnel_Free", "Varnel_Load", "Varnel_LoadFromMemory", "Varnel_LoadFromBASS",
    "Varnel_Save", "Varnel_SaveEx", "Varnel_SaveToMemory", "Varnel_SaveToMemoryEx", "Varnel_FreeSaveHandle",
    "Varnel_RemoveTag", "Varnel_RemoveTagFromMemory", "Varnel_Loaded", "Varnel_GetTag", "Varnel_GetTagEx",
    "Varnel_GetTagByIndexEx", "Varnel_TagCount", "Varnel_GetTagData", "Varnel_GetCARTPostTimer",
    "Varnel_SetTag", "Varnel_SetTagEx", "Varnel_AddTag", "Varnel_AddTagEx", "Varnel_DeleteTag",
    "Varnel_DeleteTagByIndex", "Varnel_SetTagData", "Varnel_SetCARTPostTimer", "Varnel_ClearCARTPostTimer",
    // Pictures, options, vendor, attributes, sizes and formats.
    "Varnel_CoverArtCount", "Varnel_GetCoverArt", "Varnel_GetCoverArtToFile", "Varnel_DeleteCoverArt",
    "Varnel_SetCoverArt", "Varnel_SetCoverArtFromFile", "Varnel_AddCoverArtFromFile", "Varnel_AddCoverArt",
    "Varnel_AddCoverArtFromFileAutomatic", "Varnel_GetCoverArtBitmapHandle", "Varnel_SetTagLoadPriority",
    "Varnel_GetConfig", "Varnel_SetConfig", "Varnel_GetVendor", "Varnel_SetVendor", "Varnel_GetAudioAttributes",
    "Varnel_GetAudioAttribute", "Varnel_GetTagSize", "Varnel_GetAudioFormat", "Varnel_GetAudioFormatMemory",
};

// Reads the dynamic symbol table, which is what a loading program can bind to; imports are left
// out by --defined-only. Internal C++ names that become visible turn up as extra entries in the
// set.
TEST(ArduneLibrary, ExportsOnlyTheVarnelNames) {
  std::string out;
  ASSERT_EQ(testsupport::Run("nm -D --defined-only " + Quote(ARDUNE_SHARED_LIBRARY), &out), 0);
  std::set<std::string> names;
  std::istringstream lines(out);
  // A line holds address, kind and name: "0000000000012340 T Varnel_Load" yields the name
  // Varnel_Load. A line with fewer than three fields leaves the name empty and is skipped below.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind >> name;
    if (name.empty() || kind == "A") continue;  // version nodes
    // A versioned symbol carries its version after an '@', so "Varnel_Load@@V1" is cut to
    // "Varnel_Load". Without an '@', find gives npos and substr keeps the whole name.
    names.insert(name.substr(0, name.find('@')));
  }
  EXPECT_EQ(names, kExports);
}

TEST(ArduneLibrary, CClientPassesAndItsFilesReadBack) {
  TempDir dir;
  std::string out;
  const int rc = testsupport::Run(Quote(FLAT_C_CLIENT) + " " + Quote(ARDUNE_SHARED_LIBRARY) + " " +
                                      Quote(ARDUNE_FIXTURES_DIR) + " " + Quote(dir.Path()),
                                  &out, true);
  // The script below opens files the client leaves in this directory, so a failed client ends the
  // test here with its own output instead of a Python error.
  ASSERT_EQ(rc, 0) << out;

  // The raw literal passes "\xa9nam" on with its backslash, and Python turns it into the © of the
  // MP4 atom name. For removed.mp3 the exception is the wanted path: APEv2 has to find no tag,
  // while ID3 still reads the title from the same file.
  const std::string script = R"PY(
import sys, mutagen
from mutagen.id3 import ID3
from mutagen.apev2 import APEv2
from mutagen.flac import FLAC
from mutagen.mp4 import MP4
from mutagen.oggvorbis import OggVorbis
d = sys.argv[1]
t = ID3(d + "/id3v2.mp3")
print("TIT2", t["TIT2"].text)
print("COMM", t["COMM:d:fra"].text)
print("TXXX", t["TXXX:MOOD"].text)
print("WXXX", t["WXXX:site"].url)
v1 = ID3(d + "/id3v1.mp3")
print("V1", v1["TIT2"].text, v1["TRCK"].text)
print("APE", str(APEv2(d + "/ape.mp3")["Artist"]), str(APEv2(d + "/ape.mp3")["Album"]))
f = FLAC(d + "/plain.flac")
print("FLAC", f["TITLE"], f["ARTIST"])
m = MP4(d + "/plain.m4a")
print("MP4", m["\xa9nam"], m["tmpo"], [bytes(x) for x in m["----:com.apple.iTunes:FLAT_NOTE"]], "\xa9cmt" in m)
print("OGG", OggVorbis(d + "/plain.ogg")["TITLE"])
a = ID3(d + "/multi.mp3")
print("AUTO", a["TIT2"].text, str(APEv2(d + "/multi.mp3")["Title"]))
try:
    APEv2(d + "/removed.mp3"); print("REMOVED no")
except Exception:
    print("REMOVED yes", ID3(d + "/removed.mp3")["TIT2"].text)
)PY";
  ASSERT_EQ(RunPython(script, dir.Path(), &out), 0) << out;
  // The text is what Python prints for each value: lists keep their brackets and quotes, while
  // str() and url give bare text. The False ending the MP4 line says that no ©cmt atom is in the
  // file.
  const std::string expected =
      "TIT2 ['Flat title']\n"
      "COMM ['bonjour']\n"
      "TXXX ['calm']\n"
      "WXXX http://flat.example/\n"
      "V1 ['V1 title'] ['4']\n"
      "APE Ape artist Ape album\n"
      "FLAC ['Flac flat'] ['One', 'Two']\n"
      "MP4 ['M title'] [120] [b'flat'] False\n"
      "OGG ['Ogg flat']\n"
      "AUTO ['Automatic title'] Automatic title\n"
      "REMOVED yes ['Title B']\n";
  EXPECT_EQ(out, expected);

  // RIFF INFO and the broadcast chunk as ffprobe reads them; the time reference is beyond 32 bits.
  ASSERT_EQ(testsupport::Run("ffprobe -v error -show_entries format_tags -of default=nw=1 " +
                                 Quote(dir.Path() + "/plain.wav"),
                             &out),
            0);
  // Searching for single lines lets ffprobe list further tags without failing the test.
  EXPECT_NE(out.find("TAG:title=Wav flat"), std::string::npos) << out;
  EXPECT_NE(out.find("TAG:comment=Flat bext"), std::string::npos) << out;
  // Cut to 32 bits, 6000000000 would come back as 1705032704, so this value shows that both halves
  // of the number are written.
  EXPECT_NE(out.find("TAG:time_reference=6000000000"), std::string::npos) << out;
}

// Installed with its header and pkg-config file, the library builds and runs a program of its own.
TEST(ArduneLibrary, InstalledTreeServesAPkgConfigBuild) {
  TempDir dir;
  std::string out;
  ASSERT_EQ(testsupport::Run("cmake --install " + Quote(ARDUNE_BUILD_DIR) + " --prefix " + Quote(dir.File("usr")),
                             &out, true),
            0)
      << out;
  // The header is included by its bare name, so it is found only through the flags pkg-config
  // gives. The && chain stops at the first failure, a null handle included, and main returns 0
  // only when each step gave its expected answer.
  WriteFile(dir.File("client.c"), std::string(R"C(
#include <Ardune.h>
#include <stdio.h>
int main(void) {
  VarnelHandle h = Varnel_Create();
  int ok = h && Varnel_SetTag(h, u"TITLE", u"x", VARNEL_TT_AUTOMATIC) == -1 &&
           Varnel_GetTag(h, u"TITLE", VARNEL_TT_AUTOMATIC)[0] == u'x' && Varnel_Free(h) == -1;
  puts(ok ? "ok" : "failed");
  return !ok;
}
)C"));
  const std::string pc = "PKG_CONFIG_PATH=" + Quote(dir.File("usr/lib/pkgconfig"));
  // The inner sh is needed because a shell expands $(pkg-config ...) before an assignment on the
  // same command line takes effect. Quoted as one argument, the substitution is left to the inner
  // shell, which already has PKG_CONFIG_PATH in its environment.
  const std::string build = pc + " sh -c " +
                            Quote("cc -std=c11 " ARDUNE_C_FLAGS " -o " + Quote(dir.File("client")) + " " +
                                  Quote(dir.File("client.c")) + " $(pkg-config --cflags --libs ardune)");
  ASSERT_EQ(testsupport::Run(build, &out, true), 0) << out;
  // The temporary prefix is not on the loader's search path, so the program finds the shared
  // library through LD_LIBRARY_PATH.
  ASSERT_EQ(testsupport::Run("LD_LIBRARY_PATH=" + Quote(dir.File("usr/lib")) + " " + Quote(dir.File("client")), &out,
                             true),
            0)
      << out;
  EXPECT_EQ(out, "ok\n");
}

// The README's example, taken from its text as it stands: built against the installed tree through
// pkg-config, it prints the title of a file and saves a new one, which mutagen then reads.
TEST(ArduneLibrary, TheReadmeExampleBuildsAndSavesATitle) {
  const Bytes text = ReadFile(std::string(ARDUNE_SOURCE_DIR) + "/README.md");
  const std::string readme(text.begin(), text.end());
  // The marker includes the opening fence, so changing the wording of that README comment or the
  // fence's language makes the test fail until both agree again.
  const std::string marker = "<!-- title.c: the tests compile and run this block as it stands -->\n```c\n";
  const size_t from = readme.find(marker);
  ASSERT_NE(from, std::string::npos) << "the README shows no example";
  // The search for the closing fence begins after the opening one, so the text between start and
  // end is the bare C source with its last newline.
  const size_t start = from + marker.size(), end = readme.find("```\n", start);
  ASSERT_NE(end, std::string::npos);
  TempDir dir;
  WriteFile(dir.File("title.c"), readme.substr(start, end - start));
  std::string out;
  ASSERT_EQ(testsupport::Run("cmake --install " + Quote(ARDUNE_BUILD_DIR) + " --prefix " + Quote(dir.File("usr")),
                             &out, true),
            0)
      << out;
  // With -Wall -Werror a mere warning in the README's example fails the test.
  const std::string build = "PKG_CONFIG_PATH=" + Quote(dir.File("usr/lib/pkgconfig")) + " sh -c " +
                            Quote("cc -std=c11 -Wall -Werror " ARDUNE_C_FLAGS " -o " + Quote(dir.File("title")) +
                                  " " + Quote(dir.File("title.c")) + " $(pkg-config --cflags --libs ardune)");
  ASSERT_EQ(testsupport::Run(build, &out, true), 0) << out;
  // The program writes to the file it is given, so it works on a copy and the fixture keeps its
  // title for other tests.
  const std::string song = CopyFixture(dir, "model/tagged.ogg", "song.ogg");
  ASSERT_EQ(testsupport::Run("LD_LIBRARY_PATH=" + Quote(dir.File("usr/lib")) + " " + Quote(dir.File("title")) + " " +
                                 Quote(song) + " 'New title'",
                             &out, true),
            0)
      << out;
  EXPECT_EQ(out, "old title: Ogg title\nresult: 0\n");
  ASSERT_EQ(RunPython("import sys\nfrom mutagen import File\nprint(File(sys.argv[1]).tags['title'][0])\n", song, &out),
            0);
  EXPECT_EQ(out, "New title\n");
}

}  // namespace
