// Loading and unloading banks: result codes, their names and the messages of bad files.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "audio_fixture.h"
#include "support/error_log.h"

namespace audiotest {
namespace {

using sky::AudioResult;

// The table is written by hand, so a code added to the enum is checked here after it gets a row of
// its own; nothing in the loop notices a code that has none.
TEST(AudioResultNames, EveryCodeHasItsName) {
  const std::pair<AudioResult, const char*> names[] = {
      {AudioResult::Success, "Success"},
      {AudioResult::Fail, "Fail"},
      {AudioResult::FileNotFound, "FileNotFound"},
      {AudioResult::InvalidFile, "InvalidFile"},
      {AudioResult::BankAlreadyLoaded, "BankAlreadyLoaded"},
      {AudioResult::BankNotLoaded, "BankNotLoaded"},
      {AudioResult::IdNotFound, "IdNotFound"},
      {AudioResult::InvalidId, "InvalidId"},
      {AudioResult::InvalidEvent, "InvalidEvent"},
      {AudioResult::NotInitialized, "NotInitialized"},
      {AudioResult::InsufficientMemory, "InsufficientMemory"},
  };
  // EXPECT_STREQ compares the characters. EXPECT_EQ on two `const char*` would compare addresses,
  // and equal text at two addresses would fail.
  for (auto [code, name] : names) EXPECT_STREQ(sky::AudioResultName(code), name);
}

// An id is worked out from the name alone, so code and bank files can agree on it without a shared
// table. "Play_Music" and "play_music" give one id, and one changed letter ("Play_Musik") gives
// another. Id 0 belongs to the empty name, which is why a reference that was never named counts as
// invalid.
TEST(AudioNameIds, AreCaseBlindAndZeroOnlyForTheEmptyName) {
  EXPECT_EQ(sky::AudioNameId(""), 0u);
  EXPECT_EQ(sky::AudioNameId("Play_Music"), sky::AudioNameId("play_music"));
  EXPECT_NE(sky::AudioNameId("Play_Music"), sky::AudioNameId("Play_Musik"));
  EXPECT_FALSE(sky::SoundEventRef{}.IsValid());
  EXPECT_TRUE(sky::SoundEventRef::Named("Play_Music").IsValid());
  // A switch reference needs both of its halves: here the group has a name but the value is empty,
  // and that alone makes it invalid.
  EXPECT_FALSE(sky::SwitchRef::Named("Keys", "").IsValid());
  EXPECT_EQ(sky::BankRef::Named("AudioTest").id, sky::AudioNameId("AudioTest"));
}

// Adds nothing to the fixture. TEST_F takes the suite name from the class, so this gives the bank
// tests a name of their own.
class BankTest : public AudioTest {};

TEST_F(BankTest, LoadsTheTestBankOnceAndUnloadsItById) {
  // A post after the unload names the event no loaded bank defines.
  skytest::ExpectErrorLog("is not in any loaded bank");
  OpenAudio();
  uint32_t id = 0;
  EXPECT_EQ(audio.LoadBank("AudioTest", &id), AudioResult::Success);
  EXPECT_EQ(id, sky::AudioNameId("AudioTest"));
  uint32_t again = 0;
  // The second load is refused, yet it still hands out the id: `again` goes from 0 to the id of
  // the first load, so a caller can go on using the bank whichever load came first.
  EXPECT_EQ(audio.LoadBank("AudioTest", &again), AudioResult::BankAlreadyLoaded);
  EXPECT_EQ(again, id);
  EXPECT_NE(Post("Play_Voice"), 0u);
  EXPECT_EQ(audio.UnloadBank(id), AudioResult::Success);
  // Loads are not counted. LoadBank was called twice above, but one unload is enough, and the next
  // one finds no bank with this id.
  EXPECT_EQ(audio.UnloadBank(id), AudioResult::BankNotLoaded);
  // Its events are gone with it.
  EXPECT_EQ(Post("Play_Voice"), 0u);
  // The voice posted before the unload was an instance at that time. The count is read after three
  // more frames, so the test asks that it be gone by then, not at the moment UnloadBank returns.
  Frames(3);
  EXPECT_EQ(audio.ActiveInstances(), 0);
  // And it loads again.
  EXPECT_EQ(audio.LoadBank("AudioTest", &id), AudioResult::Success);
  EXPECT_NE(Post("Play_Voice"), 0u);
}

// OpenAudio is left out here, so each call meets an engine that is not open. Calls that return a
// result code say NotInitialized; PostEvent returns an id instead of a code, so its sign of
// failure is 0.
TEST_F(BankTest, NothingWorksBeforeTheEngineIsOpen) {
  skytest::ExpectErrorLog("posted before the audio engine was opened");
  // Starts at a value other than 0, so the 0 checked at the end must have been written by a
  // refused load.
  uint32_t id = 7;
  EXPECT_EQ(audio.LoadBank("AudioTest", &id), AudioResult::NotInitialized);
  EXPECT_EQ(audio.PostEvent(sky::AudioNameId("Play_Music"), kObjA, "a"), 0u);
  EXPECT_EQ(audio.SetGlobalParameter(sky::AudioNameId("Master_Volume"), 10), AudioResult::NotInitialized);
  audio.StopAll();
  // The engine of a run without audio answers too.
  EXPECT_EQ(sky::Audio().LoadBank("AudioTest", &id), AudioResult::NotInitialized);
  EXPECT_EQ(id, 0u);
}

// A failed load has to leave three traces: the result code, an id set to 0, and one logged error
// that names both the file and the code.
TEST_F(BankTest, MissingBankFileReturnsFileNotFoundAndNamesTheFile) {
  skytest::ExpectErrorLog("bank \"NoSuchBank\" not loaded (FileNotFound)");
  skytest::ExpectErrorLog("is not in any loaded bank");
  // Opens the engine on the test's own content folder, the one content.WriteFile fills, so a test
  // knows exactly which bank files it has put there.
  OpenAudio(content.Root());
  uint32_t id = 1;
  EXPECT_EQ(audio.LoadBank("NoSuchBank", &id), AudioResult::FileNotFound);
  EXPECT_EQ(id, 0u);
  const auto errors = Logged(sky::LogLevel::Error);
  // An ASSERT, because the lines below read errors[0]. The list was taken before the Post further
  // down, which logs an error of its own and would make the count two.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("NoSuchBank.json"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("FileNotFound"), std::string::npos) << errors[0];
  // Nothing was loaded and the engine runs on.
  EXPECT_EQ(Post("Play_Music"), 0u);
  Frames(5);
  // The total is exact: five frames of kFrameSamples and nothing more, so neither the opening nor
  // the failed load has rendered any audio.
  EXPECT_EQ(Rendered(), 5u * kFrameSamples);
}

TEST_F(BankTest, BankNamesThatLeaveTheBankFolderAreRefused) {
  skytest::ExpectErrorLog("is not a bank name");
  OpenAudio(content.Root());
  // The file is placed beside the banks folder, so "../secret" leads to a file that exists. A
  // loader that merely joined folder and name would find it instead of failing because it is
  // absent.
  content.WriteFile("secret.json", R"({"format": 1})");
  for (const char* name : {"../secret", "a/b", ""}) {
    uint32_t id = 1;
    // Which code is returned is left open; what counts is that the load does not succeed and that
    // the id is cleared from 1 to 0.
    EXPECT_NE(audio.LoadBank(name, &id), AudioResult::Success) << name;
    EXPECT_EQ(id, 0u) << name;
  }
}

// One row of the table below: a bank text with one thing wrong, and what the engine must answer.
// The message is mostly a JSON pointer to the faulty value: "/sounds/S/notes/0/1" is element 1 of
// note 0 of the sound S, the "H9" in that row.
struct BadBank {
  const char* what;
  const char* json;
  AudioResult result;
  const char* message;  // must appear in the logged line (with the file name)
};
// GoogleTest finds this function through the type's namespace and uses it to print the parameter.
// Without it, a failing row would be shown as the raw bytes of the struct.
void PrintTo(const BadBank& b, std::ostream* os) { *os << b.what << ": expects \"" << b.message << "\""; }

// WithParamInterface adds GetParam() to a fixture that already is a test class; TestWithParam
// would bring in a second testing::Test base.
class BadBankTest : public AudioTest, public ::testing::WithParamInterface<BadBank> {};

// Runs once for each row of kBadBanks. The row's text becomes banks/Bad.json, and the single
// logged line must hold the file name, the place or reason, and the name of the result code.
TEST_P(BadBankTest, IsRefusedWithItsCodeAndAMessageNamingFileAndPlace) {
  skytest::ExpectErrorLog("bank \"Bad\" not loaded");
  const BadBank& b = GetParam();
  OpenAudio(content.Root());
  content.WriteFile("banks/Bad.json", b.json);
  uint32_t id = 1;
  EXPECT_EQ(audio.LoadBank("Bad", &id), b.result) << b.what;
  EXPECT_EQ(id, 0u);
  const auto errors = Logged(sky::LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u) << b.what;
  EXPECT_NE(errors[0].find("Bad.json"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find(b.message), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find(sky::AudioResultName(b.result)), std::string::npos) << errors[0];
  // The failed bank left nothing behind: a good bank with the same names still loads.
  content.WriteFile("banks/Good.json", R"({"events": {"E": [{"action": "stopAll"}]}})");
  // E is the event name used by the rows with events. Had a refused bank left its E behind, this
  // load would be refused too, because an event may be defined by one loaded bank at a time.
  EXPECT_EQ(audio.LoadBank("Good", &id), AudioResult::Success);
}

// Rows that give a bare pointer leave the wording of the message free; rows with text after the
// pointer fix that part of it as well. The row that lists "S" and then "s" relies on names being
// case-blind: both have the same id, so the second, at index 1, is the repeated one.
const BadBank kBadBanks[] = {
    {"not JSON", "{\"events\": ", AudioResult::InvalidFile, "not valid JSON"},
    {"unknown top-level field", R"({"evnts": {}})", AudioResult::InvalidFile, "/evnts"},
    {"unknown action", R"({"events": {"E": [{"action": "jump"}]}})", AudioResult::InvalidFile,
     "/events/E/0/action"},
    {"action on a missing sound", R"({"events": {"E": [{"action": "play", "target": "Nope"}]}})",
     AudioResult::InvalidFile, "/events/E/0/target"},
    {"volume out of range",
     R"({"sounds": {"S": {"type": "notes", "volume": 3, "notes": [[0, "C4", 1]]}}})", AudioResult::InvalidFile,
     "/sounds/S/volume"},
    {"bad note name", R"({"sounds": {"S": {"type": "notes", "notes": [[0, "H9", 1]]}}})", AudioResult::InvalidFile,
     "/sounds/S/notes/0/1"},
    {"sample outside the content", R"({"sounds": {"S": {"type": "sample", "file": "../../etc/passwd"}}})",
     AudioResult::InvalidFile, "/sounds/S/file"},
    {"layer variation of an unknown switch value",
     R"({"switchGroups": {"G": ["A"]}, "sounds": {"S": {"type": "notes", "notes": [[0, 60, 1]]}},
         "music": {"M": {"layers": [{"name": "L", "switchGroup": "G", "variations": {"A": "S", "B": "S"}}]}}})",
     AudioResult::InvalidFile, "/music/M/layers/0/variations/B"},
    {"meter of a missing layer",
     R"({"sounds": {"S": {"type": "notes", "notes": [[0, 60, 1]]}},
         "music": {"M": {"layers": [{"name": "L", "sound": "S"}]}},
         "parameters": {"P": {"role": "meter", "music": "M", "layer": "X"}}})",
     AudioResult::InvalidFile, "/parameters/P/layer"},
    {"parameter range upside down", R"({"parameters": {"P": {"min": 5, "max": 1}}})", AudioResult::InvalidFile,
     "/parameters/P"},
    // An exclusive group's policy: one of two words, for a sound of a group, the same for the group.
    {"unknown exclusive policy",
     R"({"sounds": {"S": {"type": "notes", "notes": [[0, 60, 1]], "exclusiveGroup": "G", "exclusivePolicy": "wait"}}})",
     AudioResult::InvalidFile, "/sounds/S/exclusivePolicy: expected \"replace\" or \"keep\""},
    {"exclusive policy without a group",
     R"({"sounds": {"S": {"type": "notes", "notes": [[0, 60, 1]], "exclusivePolicy": "keep"}}})",
     AudioResult::InvalidFile, "/sounds/S/exclusivePolicy: only a sound with an"},
    {"two policies in one group",
     R"({"sounds": {"S": {"type": "notes", "notes": [[0, 60, 1]], "exclusiveGroup": "G", "exclusivePolicy": "keep"},
                    "T": {"type": "notes", "notes": [[0, 62, 1]], "exclusiveGroup": "G"}}})",
     AudioResult::InvalidFile, "/sounds/T/exclusivePolicy: the sounds of one exclusive group need the same policy"},
    // playOneOf: a list of sounds of this bank, each once, picked at random or in sequence.
    {"playOneOf without targets", R"({"events": {"E": [{"action": "playOneOf"}]}})", AudioResult::InvalidFile,
     "/events/E/0/targets"},
    {"playOneOf targets a string", R"({"sounds": {"S": {"type": "notes", "notes": [[0, 60, 1]]}},
         "events": {"E": [{"action": "playOneOf", "targets": "S"}]}})",
     AudioResult::InvalidFile, "/events/E/0/targets: expected an array"},
    {"playOneOf targets an object", R"({"events": {"E": [{"action": "playOneOf", "targets": {"S": 1}}]}})",
     AudioResult::InvalidFile, "/events/E/0/targets: expected an array"},
    {"playOneOf of nothing", R"({"events": {"E": [{"action": "playOneOf", "targets": []}]}})",
     AudioResult::InvalidFile, "/events/E/0/targets: expected 1 to 64"},
    {"playOneOf of a number", R"({"sounds": {"S": {"type": "notes", "notes": [[0, 60, 1]]}},
         "events": {"E": [{"action": "playOneOf", "targets": ["S", 7]}]}})",
     AudioResult::InvalidFile, "/events/E/0/targets/1: expected a sound name"},
    {"playOneOf of null", R"({"events": {"E": [{"action": "playOneOf", "targets": [null]}]}})",
     AudioResult::InvalidFile, "/events/E/0/targets/0"},
    {"playOneOf of a missing sound", R"({"sounds": {"S": {"type": "notes", "notes": [[0, 60, 1]]}},
         "events": {"E": [{"action": "playOneOf", "targets": ["S", "Nope"]}]}})",
     AudioResult::InvalidFile, "/events/E/0/targets/1: no sound named \"Nope\""},
    {"playOneOf of a music", R"({"sounds": {"S": {"type": "notes", "notes": [[0, 60, 1]]}},
         "music": {"M": {"layers": [{"name": "L", "sound": "S"}]}},
         "events": {"E": [{"action": "playOneOf", "targets": ["S", "M"]}]}})",
     AudioResult::InvalidFile, "/events/E/0/targets/1: \"M\" is a music"},
    {"playOneOf of one sound twice", R"({"sounds": {"S": {"type": "notes", "notes": [[0, 60, 1]]}},
         "events": {"E": [{"action": "playOneOf", "targets": ["S", "s"]}]}})",
     AudioResult::InvalidFile, "/events/E/0/targets/1: \"s\" is listed twice"},
    {"playOneOf in an unknown order", R"({"sounds": {"S": {"type": "notes", "notes": [[0, 60, 1]]}},
         "events": {"E": [{"action": "playOneOf", "targets": ["S"], "order": "shuffle"}]}})",
     AudioResult::InvalidFile, "/events/E/0/order"},
    {"playOneOf with an order of the wrong type", R"({"sounds": {"S": {"type": "notes", "notes": [[0, 60, 1]]}},
         "events": {"E": [{"action": "playOneOf", "targets": ["S"], "order": true}]}})",
     AudioResult::InvalidFile, "/events/E/0/order"},
    {"playOneOf with a target key", R"({"sounds": {"S": {"type": "notes", "notes": [[0, 60, 1]]}},
         "events": {"E": [{"action": "playOneOf", "targets": ["S"], "target": "S"}]}})",
     AudioResult::InvalidFile, "/events/E/0/target"},
};

// GoogleTest numbers the cases by their position in the array, so a row inserted in the middle
// shifts the numbers of those after it. New rows at the end keep the existing test names.
INSTANTIATE_TEST_SUITE_P(Files, BadBankTest, ::testing::ValuesIn(kBadBanks));

TEST_F(BankTest, AnEventAlreadyDefinedByALoadedBankRefusesTheSecondBank) {
  skytest::ExpectErrorLog("is already defined");
  OpenAudio(content.Root());
  content.WriteFile("banks/One.json", R"({"events": {"Shared": [{"action": "stopAll"}]}})");
  // The same event with a different action: the clash is about the name, whatever the event does
  // in each bank.
  content.WriteFile("banks/Two.json", R"({"events": {"Shared": [{"action": "pauseAll"}]}})");
  LoadOk("One");
  uint32_t id = 0;
  // The answer is InvalidFile and not BankAlreadyLoaded, since the bank "Two" itself was never
  // loaded; it is the content of its file that cannot be accepted.
  EXPECT_EQ(audio.LoadBank("Two", &id), AudioResult::InvalidFile);
  EXPECT_EQ(LoggedContaining("Two.json"), 1);
}

}  // namespace
}  // namespace audiotest

namespace audiotest {
namespace {

TEST_F(BankTest, TheExampleOfTheBankFormatPageLoadsAndPlays) {
  std::ifstream doc(std::string(SKYLOOP_SOURCE_DIR) + "/docs/bank-format.md");
  ASSERT_TRUE(doc) << "docs/bank-format.md";
  std::stringstream ss;
  ss << doc.rdbuf();
  const std::string text = ss.str();
  // The first json block of the page is the one taken, so the complete, loadable example has to
  // stay ahead of other json blocks there.
  const size_t a = text.find("```json\n");
  ASSERT_NE(a, std::string::npos);
  // The opening fence with its line break is 8 characters long, so the JSON starts at a + 8.
  // Searching from there keeps the opening fence from being found as the closing one. With a = 100
  // and b = 500, the text runs from 108 and is 392 characters long.
  const size_t b = text.find("```", a + 8);
  content.WriteFile("banks/Example.json", text.substr(a + 8, b - a - 8));
  // copy_file does not create folders, so the target folder has to exist before the recording is
  // copied.
  std::filesystem::create_directories(content.Root() + "/sounds/test");
  std::filesystem::copy_file(std::string(SKYLOOP_CONTENT_DIR) + "/sounds/test/voice_awake.wav",
                             content.Root() + "/sounds/test/voice_awake.wav");
  OpenAudio(content.Root());
  LoadOk("Example");
  EXPECT_NE(Post("Play_Music", kObjA, sky::kCallbackMusicBar), 0u);
  EXPECT_NE(Post("Unmute_Keys"), 0u);
  EXPECT_EQ(Switch("Keys", "Keys_Arp"), AudioResult::Success);
  Seconds(2.1);
  // This count hangs on the tempo and meter of the example in the page: changing them there can
  // change how many bars begin within 2.1 seconds.
  EXPECT_EQ(Of(sky::kCallbackMusicBar).size(), 2u);
  EXPECT_GT(Param("Level_Keys"), -48.0f);
}

}  // namespace
}  // namespace audiotest
