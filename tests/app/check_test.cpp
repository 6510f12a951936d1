// `skyloop check` through the real executable, on copies of the shipped content with one thing broken
// each: it must fail (status 1) and print the loader's own message, located, for every kind of file
// the game loads and every reference between them.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/cli_support.h"

namespace {
using namespace skytest;

// Replaces the first `from` in `file` with `to`; fails the test when `from` is not there.
void Replace(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = ReadFile(file.string());
  const size_t at = text.find(from);
  // A fatal assertion returns from this helper only, so the file stays as it was and the calling
  // test runs on with undamaged content. The printed text and file name tell which damage no
  // longer matches the shipped content.
  ASSERT_NE(at, std::string::npos) << from << " in " << file;
  text.replace(at, from.size(), to);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the checker is started. Binary mode keeps the bytes exactly as given.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}
// Creates the file or replaces its whole text. Passing a std::string with an explicit length
// allows zero bytes inside, which the binary sprite case uses.
void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary | std::ios::trunc) << text; }
// Puts a named pipe in the file's place. Opening one for reading normally blocks until a writer
// comes, and no writer ever does here, so a loader that opens it without looking at its type first
// would hang until the timeout.
void Fifo(const fs::path& file) {
  // The name has to be free first, because mkfifo fails on an existing path.
  fs::remove(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
}
// Puts an empty folder where a file was. The removal comes first because a folder cannot be
// created over an existing file of that name.
void Folder(const fs::path& file) {
  fs::remove(file);
  fs::create_directories(file);
}
// A 16-bit mono WAV whose header says `rate` Hz and `channels` channels.
std::string Wav(uint32_t rate, uint16_t channels) {
  // The data is the same 9600 bytes whatever the arguments are, so two results differ only in
  // their header. Those bytes are 4800 mono samples: 0.1 s at 48000 Hz, but 4800 s when the header
  // claims 1 Hz.
  std::string w = "RIFF";
  // WAV numbers are little-endian, so the lowest byte is pushed first whatever the byte order of
  // the machine.
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
  // for the data chunk's header make 36, and the samples follow.
  u32(36 + 9600);
  w += "WAVEfmt ";
  // In order: chunk size, PCM format, channels, sample rate, bytes per second, bytes per frame and
  // bits per sample. For 48000 Hz and 300 channels that gives 28,800,000 bytes per second and 600
  // bytes per frame, so the derived fields agree with the claimed values and only the claim itself
  // is unusual.
  u32(16), u16(1), u16(channels), u32(rate), u32(rate * 2 * channels), u16(static_cast<uint16_t>(2 * channels)), u16(16);
  w += "data";
  u32(9600);
  w += std::string(9600, '\x10');
  return w;
}

// One way to break the content and what the checker has to say about it. The description also
// becomes the test's name, so it must stay unique after its punctuation and spaces are turned into
// underscores.
struct Damage {
  const char* what;
  // Receives the root of the test's own copy, so it may delete and overwrite freely.
  std::function<void(const fs::path& content)> apply;
  std::vector<std::string> expected;  // each in the output, with "<content>" standing for the folder
  // Variable assignments put in front of the command, empty for the normal environment.
  // "<content>" is replaced here as well.
  std::string env = "";
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the same namespace as Damage. Without it a failure would show the struct as raw bytes.
void PrintTo(const Damage& d, std::ostream* os) {
  *os << d.what;
  if (!d.env.empty()) *os << " (with " << d.env << ")";
}

// Each expected string is searched for on its own. A message is therefore split where its middle
// depends on the content: the volume case names "/sounds/" and "/volume: ..." separately, so it
// does not fix which sound holds the first 0.82.
std::vector<Damage> Damages() {
  const std::string fc = "<content>/banks/FirstCompo.json: ";
  const std::string scene = "<content>/scenes/FirstCompo.json: ";
  return {
      // Banks: what the game reports when it loads them.
      {"an empty bank", [](const fs::path& c) { Write(c / "banks/FirstCompo.json", ""); },
       {"<content>/banks/FirstCompo.json: not valid JSON"}},
      {"a volume of 1e308", [](const fs::path& c) { Replace(c / "banks/FirstCompo.json", "\"volume\": 0.82", "\"volume\": 1e308"); },
       {fc + "/sounds/", "/volume: expected a number from 0 to 1, found 1e+308"}},
      {"a missing WAV", [](const fs::path& c) { fs::remove(c / "sounds/FirstCompo/voice_city_1.wav"); },
       {fc + "/sounds/FC_Voice_City_1/file: sample file not found: <content>/sounds/FirstCompo/voice_city_1.wav",
        "the sound \"FC_Voice_City_1\" is silent"}},
      {"a sample outside the content",
       [](const fs::path& c) { Replace(c / "banks/FirstCompo.json", "FirstCompo/voice_city_1.wav", "../../etc/passwd"); },
       {fc + "/sounds/FC_Voice_City_1/file: expected a path inside content/sounds/"}},
      {"format 2", [](const fs::path& c) { Replace(c / "banks/Menu.json", "\"format\": 1", "\"format\": 2"); },
       {"<content>/banks/Menu.json: /format: expected an integer from 1 to 1, found 2",
        "<content>/scenes/Menu.json: /objects/2/components/0/bank: the bank \"Menu\" does not load"}},
      {"a step of 0", [](const fs::path& c) { Replace(c / "banks/FirstCompo.json", "\"step\": 0.5", "\"step\": 0"); },
       {fc + "/sounds/", "/tracks/0/step: expected a number from 0.015625 to 64, found 0"}},
      {"a WAV whose header says 1 Hz",
       [](const fs::path& c) { Write(c / "sounds/FirstCompo/voice_city_1.wav", Wav(1, 1)); },
       {fc + "/sounds/FC_Voice_City_1/file: sample file <content>/sounds/FirstCompo/voice_city_1.wav: its header says 1 Hz"}},
      {"a WAV of 300 channels", [](const fs::path& c) { Write(c / "sounds/FirstCompo/voice_city_1.wav", Wav(48000, 300)); },
       {fc + "/sounds/FC_Voice_City_1/file: ", "300 channels"}},
      {"a WAV that is a FIFO", [](const fs::path& c) { Fifo(c / "sounds/FirstCompo/voice_city_1.wav"); },
       {fc + "/sounds/FC_Voice_City_1/file: sample file <content>/sounds/FirstCompo/voice_city_1.wav is a FIFO"}},
      // Sprites: through the SVG cache's rasteriser at their size.
      {"a missing sprite", [](const fs::path& c) { fs::remove(c / "sprites/night_moon.svg"); },
       {scene + "/assets/sprites/0/file: sprite <content>/sprites/night_moon.svg: no such file"}},
      {"a malformed sprite", [](const fs::path& c) { Write(c / "sprites/night_moon.svg", "<svg"); },
       {scene + "/assets/sprites/0/file: sprite <content>/sprites/night_moon.svg: ", "parse error"}},
      {"a binary sprite", [](const fs::path& c) { Write(c / "sprites/night_moon.svg", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11)); },
       {scene + "/assets/sprites/0/file: sprite <content>/sprites/night_moon.svg: "}},
      {"a sprite that is a folder", [](const fs::path& c) { Folder(c / "sprites/night_moon.svg"); },
       {scene + "/assets/sprites/0/file: sprite <content>/sprites/night_moon.svg: is a folder, not a file"}},
      {"a sprite that is a FIFO", [](const fs::path& c) { Fifo(c / "sprites/night_moon.svg"); },
       {scene + "/assets/sprites/0/file: sprite <content>/sprites/night_moon.svg: is a FIFO, not a regular file"}},
      {"an oversized sprite",
       [](const fs::path& c) { Replace(c / "scenes/FirstCompo.json", "\"size\": [256, 256]", "\"size\": [100000, 100000]"); },
       {scene + "/assets/sprites/0/size/0: expected a width from 1 to 8192 pixels, found 100000"}},
      {"a sprite of no size", [](const fs::path& c) { Replace(c / "scenes/FirstCompo.json", "\"size\": [256, 256]", "\"size\": [0, -1]"); },
       {scene + "/assets/sprites/0/size/0: expected a width", scene + "/assets/sprites/0/size/1: expected a height"}},
      // Shaders: compiled in an offscreen context.
      {"a sprite that declares XML entities",
       [](const fs::path& c) {
         // The 50,000 references take 150,000 bytes and would expand to 200,000 characters. The
         // expected message is about the declaration of entities, not about the size of the
         // expanded text.
         std::string refs;
         for (int i = 0; i < 50000; ++i) refs += "&a;";
         Write(c / "sprites/night_moon.svg",
               "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"aaaa\">]><svg xmlns=\"http://www.w3.org/2000/svg\" "
               "width=\"8\" height=\"8\"><text>" + refs + "</text></svg>");
       },
       {scene + "/assets/sprites/", "sprite <content>/sprites/night_moon.svg: it declares XML entities"}},
      {"a shader of 80 kB",
       [](const fs::path& c) { Write(c / "shaders/vhs.glsl", "#stage fragment\n" + std::string(80000, ' ')); },
       {"shader <content>/shaders/vhs.glsl: cannot read the file: is 80016 bytes, more than the 65536 bytes allowed"}},
      {"a shader statement of 20,000 terms",
       [](const fs::path& c) {
         // The sum has 20,001 terms against a limit of 1000. The name a is never declared, so the
         // shader could not compile either; the case expects the term count to be what is
         // reported.
         std::string sum = "1.0";
         for (int i = 0; i < 20000; ++i) sum += "+a";
         Write(c / "shaders/vhs.glsl", "#stage fragment\nout vec4 fragColor;\nvoid main() {\n  float x = " + sum +
                                           ";\n  fragColor = vec4(x);\n}\n");
       },
       {"shader <content>/shaders/vhs.glsl: line 3: a statement of more than 1000 terms"}},
      {"a shader nested 500 brackets deep",
       [](const fs::path& c) {
         // The brackets are balanced and the expression is otherwise ordinary, so depth is the
         // only thing wrong: 500 levels against the 32 allowed.
         Write(c / "shaders/vhs.glsl", "#stage fragment\nout vec4 fragColor;\nvoid main() { fragColor = vec4(" +
                                           std::string(500, '(') + "1.0" + std::string(500, ')') + "); }\n");
       },
       {"shader <content>/shaders/vhs.glsl: line 3: brackets nest deeper than 32 levels"}},
      {"a label of 4 MB",
       [](const fs::path& c) { Replace(c / "scenes/Menu.json", "\"text\": \"SKYLOOP\"", "\"text\": \"" + std::string(4000000, 'A') + "\""); },
       {"<content>/scenes/Menu.json: /objects/", "/text: a text of 4000000 bytes; at most 16384 are allowed"}},
      {"a missing shader", [](const fs::path& c) { fs::remove(c / "shaders/vhs.glsl"); },
       {scene + "/assets/materials/0/shader: shader <content>/shaders/vhs.glsl: cannot read the file: no such file"}},
      {"an empty shader", [](const fs::path& c) { Write(c / "shaders/vhs.glsl", ""); },
       {scene + "/assets/materials/0/shader: shader <content>/shaders/vhs.glsl: no \"#stage fragment\" section"}},
      {"a shader that does not compile", [](const fs::path& c) { Replace(c / "shaders/glitch.glsl", "void main", "void @main"); },
       {"shader <content>/shaders/glitch.glsl: fragment stage does not compile"}},
      {"a material naming an unknown shader",
       [](const fs::path& c) { Replace(c / "scenes/FirstCompo.json", "\"shader\": \"vhs\"", "\"shader\": \"vhs_old\""); },
       {scene + "/assets/materials/0/shader: shader <content>/shaders/vhs_old.glsl: cannot read the file"}},
      {"a missing shader of the renderer's own", [](const fs::path& c) { fs::remove(c / "shaders/copy.glsl"); },
       {"shader <content>/shaders/copy.glsl: cannot read the file: no such file (the renderer draws with it"}},
      // References between files.
      {"bankToLoad naming a missing bank", [](const fs::path& c) { fs::remove(c / "banks/SecondCompo.json"); },
       {"<content>/scenes/SecondCompo.json: /objects/1/children/1/components/0/bankToLoad: no bank \"SecondCompo\": "
        "bank file not found: <content>/banks/SecondCompo.json"}},
      {"a deleted Menu.json", [](const fs::path& c) { fs::remove(c / "scenes/Menu.json"); },
       {"<content>/scenes/Menu.json: cannot open the scene file: no such file (the game starts with this scene)"}},
      {"a deleted first composition", [](const fs::path& c) { fs::remove(c / "scenes/FirstCompo.json"); },
       {"<content>/scenes/Menu.json: /objects/2/components/1: the game loads the scene \"FirstCompo\" from here, and it "
        "cannot be loaded: <content>/scenes/FirstCompo.json: cannot open the scene file: no such file"}},
      {"an event that no bank defines",
       [](const fs::path& c) { Replace(c / "scenes/FirstCompo.json", "\"startEvent\": \"FC_Play_Music\"", "\"startEvent\": \"FC_Play_Musik\""); },
       {scene + "/objects/1/children/1/components/0/startEvent: no bank in <content>/banks defines the event \"FC_Play_Musik\""}},
      {"an empty tonic", [](const fs::path& c) { Replace(c / "banks/FirstCompo.json", "\"tonic\": \"Eb\"", "\"tonic\": \"\""); },
       {fc + "/key/tonic: expected a note name such as \"C\", \"F#\" or \"Eb\", found \"\""}},
      {"two banks whose names differ only in case",
       [](const fs::path& c) { fs::copy_file(c / "banks/Menu.json", c / "banks/menu.json"); },
       {"<content>/banks/menu.json: its name differs from <content>/banks/Menu.json only in case"}},
      {"an event defined by both compositions' banks",
       [](const fs::path& c) {
         // The new event goes in front of the existing key, and the key is repeated at the end of
         // the replacement so that its own list still follows it. The added event targets the
         // second bank's own music, which leaves the name clash with the first bank as the
         // problem.
         Replace(c / "banks/SecondCompo.json", "\"SC_Play_Music\": [",
                 "\"FC_Play_Music\": [{\"action\": \"play\", \"target\": \"SC_Music\"}],\n    \"SC_Play_Music\": [");
       },
       {"<content>/banks/SecondCompo.json: cannot be loaded beside the bank \"FirstCompo\", as a transition between "
        "their compositions loads them: ",
        "event \"FC_Play_Music\" is already defined by loaded bank \"FirstCompo\""}},
      {"more music layers in both compositions' banks than the engine holds at once",
       [](const fs::path& c) {
         // 7 + 10: each bank fits alone, the two together need 17 of the engine's 16 channels.
         std::string extra;
         // Each entry ends in a comma, so the three can stand before the layers already in the
         // array and the JSON stays valid. They need different names but can share one sound.
         for (int i = 0; i < 3; ++i)
           extra += "{\"name\": \"Extra" + std::to_string(i) + "\", \"sound\": \"SC_Guitar_Twang\"}, ";
         Replace(c / "banks/SecondCompo.json", "\"layers\": [", "\"layers\": [" + extra);
       },
       {"<content>/banks/SecondCompo.json: cannot be loaded beside the bank \"FirstCompo\", as a transition between "
        "their compositions loads them: ",
        "the loaded banks need more than 16 music layers at once (music \"SC_Music\""}},
      {"a button whose click clicks itself",
       [](const fs::path& c) {
         // The search text spans several lines and must match the file's line breaks and
         // indentation exactly, so reformatting Menu.json makes this case fail in Replace. The new
         // target turns the play button's click into a click on the same button.
         Replace(c / "scenes/Menu.json", "\"target\": \"Menu\",\n       \"component\": \"MenuController\",\n       \"op\": \"OnPushPlay\"",
                 "\"target\": \"PlayButton\", \"component\": \"Button\", \"op\": \"Click\"");
       },
       {"<content>/scenes/Menu.json: /objects/", "/onClick: the click of PlayButton comes back to it (PlayButton -> PlayButton)"}},
      {"two buttons whose clicks click each other",
       [](const fs::path& c) {
         // The first edit sends the play button to the mixes button, and the second sends the
         // mixes button back. The op names at the end of the search texts tell the two handlers
         // apart, so neither edit can hit the other's place.
         Replace(c / "scenes/Menu.json", "\"target\": \"Menu\",\n       \"component\": \"MenuController\",\n       \"op\": \"OnPushPlay\"",
                 "\"target\": \"MixesButton\", \"component\": \"Button\", \"op\": \"Click\"");
         Replace(c / "scenes/Menu.json", "\"target\": \"Menu\",\n       \"component\": \"MenuController\",\n       \"op\": \"OnPushMixes\"",
                 "\"target\": \"PlayButton\", \"component\": \"Button\", \"op\": \"Click\"");
       },
       {"<content>/scenes/Menu.json: /objects/", "/onClick: the click of PlayButton comes back to it (PlayButton -> MixesButton -> PlayButton)"}},
      // Scenes past the limits.
      {"children nested 20,000 deep",
       [](const fs::path& c) {
         // Each level opens an object and an array, so 20,000 children make 40,000 levels of
         // nesting against a limit of 128. The closing loop and the final "]}" balance every
         // bracket, so depth is the only error and the parser has to stop at it without exhausting
         // its stack.
         std::string s = "{\"objects\": [";
         for (int i = 0; i < 20000; ++i) s += "{\"name\": \"o\", \"children\": [";
         for (int i = 0; i < 20000; ++i) s += "]}";
         Write(c / "scenes/Deep.json", s + "]}");
       },
       {"<content>/scenes/Deep.json: line 1, column ", "arrays and objects nest deeper than 128 levels"}},
      {"a scene that is a FIFO", [](const fs::path& c) { Fifo(c / "scenes/RainDemo.json"); },
       {"<content>/scenes/RainDemo.json: cannot open the scene file: is a FIFO, not a regular file"}},
      {"a phrase list that is a FIFO", [](const fs::path& c) { Fifo(c / "voices/voices.tsv"); },
       {"<content>/voices/voices.tsv: is a FIFO, not a regular file (the list of phrase files"}},
      // The shaders are compiled in a process of their own: a compiler that crashes on one (a stand-in
      // for the GL driver's here) costs that shader a line, and the shaders after it are still compiled.
      {"a shader the GL driver's compiler crashes on",
       [](const fs::path& c) {
         // The script announces itself, then reads one shader name per line and answers "ok", or
         // "error" with the length of the message and then the message. At "glitch" it kills
         // itself with a segmentation fault. Its answer for "sprite" is a recognisable error, and
         // finding that in the output shows that shaders are still handed to a compiler after the
         // crash. Its first argument has to be the content folder for the expected path to match.
         Write(c / "compiler.sh",
               "#!/bin/sh\n"
               "echo 'ready 4096'\n"
               "while read name; do\n"
               "  [ \"$name\" = glitch ] && kill -SEGV $$\n"
               "  if [ \"$name\" = sprite ]; then\n"
               "    msg=\"shader $1/shaders/sprite.glsl: a later compiler answered\"; printf 'error %d\\n%s' ${#msg} \"$msg\"\n"
               "  else echo ok; fi\n"
               "done\n");
         // A file written through a stream has no execute permission, and the script has to be
         // started as a program.
         fs::permissions(c / "compiler.sh", fs::perms::owner_all);
       },
       {"shader <content>/shaders/glitch.glsl: the GL driver's compiler crashed on it (Segmentation fault), as the game "
        "would: simplify the shader",
        "shader <content>/shaders/sprite.glsl: a later compiler answered"},
       "SKYLOOP_SHADER_COMPILER=<content>/compiler.sh"},
      // Without a GL context the rest is still checked, and the output says what was not.
      {"an empty shader with no GL context", [](const fs::path& c) { Write(c / "shaders/vhs.glsl", ""); },
       {"no GL context could be made", scene + "/assets/materials/0/shader: shader <content>/shaders/vhs.glsl: no \"#stage fragment\""},
       "SDL_VIDEODRIVER=no_such_driver"},
  };
}

class CheckTest : public ::testing::TestWithParam<Damage> {};

// Copies the shipped content into a temporary folder, damages the copy, runs the checker on it and
// compares exit status and output. Each case has its own copy, so the order of the cases does not
// matter and the shipped files stay unchanged.
TEST_P(CheckTest, FailsAndPrintsTheLoadersOwnMessage) {
  const Damage& d = GetParam();
  TempDir dir;
  const fs::path content = dir.path / "content";
  fs::copy(fs::path(SKYLOOP_CONTENT_DIR), content, fs::copy_options::recursive);
  d.apply(content);
  // The parameter is const and shared, so the marks are replaced in a copy.
  std::string env = d.env;
  // Replaces every mark, not just the first; 9 is the length of "<content>". With the folder
  // /t/content, "<content>/compiler.sh" becomes "/t/content/compiler.sh". The loop ends because
  // the inserted path does not contain the mark itself.
  for (size_t at; (at = env.find("<content>")) != std::string::npos;) env.replace(at, 9, content.string());
  // The assignments must come before "timeout", since a shell takes them as environment only in
  // front of the command. A check that hangs is stopped after 60 seconds, and timeout's own status
  // 124 then fails the comparison with 1.
  const Result r = Skyloop("check " + content.string(), env + " timeout 60");
  EXPECT_EQ(r.code, 1) << r.out;
  // Taken by value because the marks are replaced in place. The expectations are not fatal, so one
  // run lists every missing message, each with the full output.
  for (std::string e : d.expected) {
    for (size_t at; (at = e.find("<content>")) != std::string::npos;) e.replace(at, 9, content.string());
    EXPECT_NE(r.out.find(e), std::string::npos) << "missing: " << e << "\n" << r.out;
  }
  // The number in front is left out of the search because one damage may cause several problems:
  // the format 2 case expects a message for the bank and another for the scene that uses it.
  EXPECT_NE(r.out.find("problem(s) in " + content.string()), std::string::npos) << r.out;
}

// Turns every entry of the table into a test of its own, which can be run alone by its name.
INSTANTIATE_TEST_SUITE_P(Content, CheckTest, ::testing::ValuesIn(Damages()),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "a step of 0" becomes "a_step_of_0". Two descriptions that
                           // differ only in punctuation would give the same name, which it
                           // rejects.
                           std::string name;
                           // The cast to unsigned char in the loop is needed because isalnum is
                           // undefined for negative values, which a plain char can hold.
                           for (const char* c = info.param.what; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// Covers a path that does not exist and a path that exists but is a regular file, each with its
// own wording.
TEST(Check, AFolderThatIsNotThereIsOneLine) {
  TempDir d;
  std::ofstream(d / "file") << "x";
  for (const auto& [dir, said] : std::vector<std::pair<std::string, std::string>>{
           {d / "nonexistent", d / "nonexistent" + ": no such folder"},
           {d / "file", d / "file" + ": not a folder: give the content folder"}}) {
    const Result r = Skyloop("check " + dir);
    EXPECT_EQ(r.code, 1) << r.out;
    // Compares the whole output, unlike the searches above, so any additional line, such as a
    // summary or a second message, fails the test.
    EXPECT_EQ(r.out, "skyloop check: " + said + "\n");
  }
}

// Runs on the default content, undamaged. A missing GL context alone must not count as a problem,
// so the status is 0, but both the notice and the final verdict have to say that the shaders were
// skipped. The table's last case covers the same environment with a broken shader, where the
// status is 1.
TEST(Check, WithoutAGlContextTheContentIsStillCheckedAndTheOutputSaysWhatWasNot) {
  const Result r = Skyloop("check", "SDL_VIDEODRIVER=no_such_driver");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("no GL context could be made"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("is fine (but its shaders were not compiled)"), std::string::npos) << r.out;
}

}  // namespace

namespace {
using namespace skytest;

// Separates warnings from problems: a musically doubtful note is reported with its place, yet the
// status stays 0 and the verdict is still "is fine".
TEST(Check, ANoteOutsideItsBanksKeyIsAWarningThatLeavesTheContentFine) {
  TempDir dir;
  const fs::path content = dir.path / "content";
  fs::copy(fs::path(SKYLOOP_CONTENT_DIR), content, fs::copy_options::recursive);
  // SecondCompo is in A major: a C natural in the bass is outside it.
  Replace(content / "banks/SecondCompo.json", "A1 C#2 E2 F#2 A2 F#2 E2 C#2", "A1 C2 E2 F#2 A2 F#2 E2 C#2");
  // Only the time limit is put in front of the command here; the environment stays as it is.
  const Result r = Skyloop("check " + content.string(), "timeout 60");
  EXPECT_EQ(r.code, 0) << r.out;
  // Beats count from 0 and C2 is now the second note of the sequence, so beat 0.5 means that the
  // first note lasts half a beat.
  EXPECT_NE(r.out.find("warning: " + content.string() +
                       "/banks/SecondCompo.json: /sounds/SC_Bass_Walk/tracks/0/seq: C2 at beat 0.5 is outside the key "
                       "of A major"),
            std::string::npos)
      << r.out;
  // The count is exact, so this also requires that no other note in the shipped banks lies outside
  // its key. A bank that gains such a note on purpose changes this number.
  EXPECT_NE(r.out.find("is fine, with 1 note(s) outside their bank's key"), std::string::npos) << r.out;
}

}  // namespace
