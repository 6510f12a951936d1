// Real-time parameters: per object and global, ranges, the master volume, values set by events.

#include "audio_fixture.h"

namespace audiotest {
namespace {

using sky::AudioResult;

// Checks how a parameter's value is resolved: the bank's default, then a global value, then one
// set on an object, with out-of-range values clamped. The fixture opens offline audio and loads
// the bank before each test, so tests start from the defaults. Those that need another starting
// point close the audio and open it again. The last test works on the plain audio fixture and
// loads and unloads the bank itself.
class ParameterTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    OpenAudio();
    LoadOk("AudioTest");
  }
  // Hands back the result instead of asserting it, so a test can also expect a refusal.
  AudioResult SetOn(const std::string& name, float v, sky::AudioObjectId obj) {
    return audio.SetParameter(sky::AudioNameId(name), v, obj, "obj");
  }
  AudioResult SetGlobal(const std::string& name, float v) {
    return audio.SetGlobalParameter(sky::AudioNameId(name), v);
  }
};

TEST_F(ParameterTest, DefaultsComeFromTheBank) {
  EXPECT_FLOAT_EQ(Param("Playback_Speed"), 1.0f);
  EXPECT_FLOAT_EQ(Param("Master_Volume"), 100.0f);
  EXPECT_FLOAT_EQ(Param("Brightness"), 5.0f);
  EXPECT_FLOAT_EQ(Param("Level_Bells"), -48.0f);
}

TEST_F(ParameterTest, AnObjectParameterIsKeptPerObjectAndFallsBackToTheGlobalValue) {
  EXPECT_EQ(SetOn("Brightness", 3, kObjA), AudioResult::Success);
  EXPECT_FLOAT_EQ(Param("Brightness", kObjA), 3.0f);
  EXPECT_FLOAT_EQ(Param("Brightness", kObjB), 5.0f);
  EXPECT_EQ(SetGlobal("Brightness", 7), AudioResult::Success);
  EXPECT_FLOAT_EQ(Param("Brightness", kObjA), 3.0f);
  // B has no value of its own yet, so it follows the global change from 5 to 7, while A keeps its
  // 3.
  EXPECT_FLOAT_EQ(Param("Brightness", kObjB), 7.0f);
  // An event sets it on the object it is posted on.
  Post("Dim", kObjB);
  EXPECT_FLOAT_EQ(Param("Brightness", kObjB), 1.0f);
  EXPECT_FLOAT_EQ(Param("Brightness", kObjA), 3.0f);
}

struct Clamp {
  const char* parameter;
  float set;
  float read;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Clamp;
// it makes a failing case readable.
void PrintTo(const Clamp& c, std::ostream* os) { *os << c.parameter << " set to " << c.set << " reads " << c.read; }

class ParameterClampTest : public ParameterTest, public ::testing::WithParamInterface<Clamp> {};

TEST_P(ParameterClampTest, ValuesOutsideTheRangeAreClamped) {
  const Clamp& c = GetParam();
  // Clamping is not an error: setting Playback_Speed to 5 returns Success and reads back 1.
  EXPECT_EQ(SetGlobal(c.parameter, c.set), AudioResult::Success);
  EXPECT_FLOAT_EQ(Param(c.parameter), c.read);
}

INSTANTIATE_TEST_SUITE_P(Ranges, ParameterClampTest,
                         ::testing::Values(Clamp{"Playback_Speed", 5, 1}, Clamp{"Playback_Speed", -1, 0},
                                           Clamp{"Playback_Speed", 0.25f, 0.25f}, Clamp{"Master_Volume", 150, 100},
                                           Clamp{"Master_Volume", -3, 0}, Clamp{"Master_Volume", 40, 40},
                                           Clamp{"Brightness", 11, 10}));

TEST_F(ParameterTest, MetersCannotBeSetAndUnknownParametersAreReported) {
  // A meter is known but not settable, hence InvalidId; a name no bank declares gives IdNotFound.
  EXPECT_EQ(SetGlobal("Level_Keys", 0), AudioResult::InvalidId);
  EXPECT_FLOAT_EQ(Param("Level_Keys"), -48.0f);
  float v = 12;
  EXPECT_EQ(audio.GetParameter(sky::AudioNameId("Nope"), kObjA, &v), AudioResult::IdNotFound);
  EXPECT_EQ(SetGlobal("Nope", 1), AudioResult::IdNotFound);
}

TEST_F(ParameterTest, AGlobalValueSetBeforeItsBankLoadsIsKept) {
  // The fixture has already loaded the bank, so start over without it.
  audio.Close();
  OpenAudio();
  // The call reports IdNotFound yet the value is remembered: after the load it reads 30, not the
  // default 100.
  EXPECT_EQ(SetGlobal("Master_Volume", 30), AudioResult::IdNotFound);  // restored before the bank loads
  LoadOk("AudioTest");
  EXPECT_FLOAT_EQ(Param("Master_Volume"), 30.0f);
}

TEST_F(ParameterTest, MasterVolumeScalesTheWholeOutput) {
  auto level = [&](float volume) {
    // Each run starts from reopened audio and an empty capture, so the three differ only in
    // volume.
    audio.Close();
    out.clear();
    OpenAudio();
    LoadOk("AudioTest");
    SetGlobal("Master_Volume", volume);
    Post("Play_Music");
    Post("Unmute_Bass");
    Post("Play_Voice");
    Capture(3);
    Seconds(2);
    return Rms(out, 0, out.size() / 2);
  };
  const double full = level(100), half = level(50), none = level(0);
  // Rules out silence, which would make the ratio below meaningless.
  EXPECT_GT(full, 0.01);
  EXPECT_EQ(none, 0.0);
  // Gain = (volume / 100) ^ 2: half the slider is a quarter of the amplitude.
  EXPECT_NEAR(half / full, 0.25, 0.02);
}

}  // namespace
}  // namespace audiotest

namespace audiotest {
namespace {

// Each scene load brings new objects that set their switches; the values of a bank's groups leave
// with the bank, so loading and unloading compositions for hours never fills the switch table.
TEST_F(AudioTest, SwitchValuesLeaveWithTheirBankSoLoadsAndUnloadsNeverFillTheTable) {
  OpenAudio();
  sky::AudioObjectId next = 10000;
  for (int load = 0; load < 12; ++load) {
    uint32_t id = 0;
    ASSERT_EQ(audio.LoadBank("AudioTest", &id), sky::AudioResult::Success);
    // The object id is never reset, so 12 loads of 60 make 720 distinct objects.
    for (int o = 0; o < 60; ++o) ASSERT_EQ(Switch("Keys", "Keys_Arp", next++), sky::AudioResult::Success);
    Frames(2);
    ASSERT_EQ(audio.UnloadBank(id), sky::AudioResult::Success);
    Frames(2);
  }
  // The message calls front() only when the check fails, so the list is not empty then.
  EXPECT_TRUE(Logged(sky::LogLevel::Error).empty()) << Logged(sky::LogLevel::Error).front();
}

}  // namespace
}  // namespace audiotest
