// Scene data outside what the components expect: nothing is read past the end of a list, and the
// rest of the operation still happens.

#include "sound_fixture.h"

#include "platform/particles.h"
#include "platform/render.h"
#include "sound/effet.h"
#include "sound/touch_on_off.h"

namespace sndtest {
namespace {

class BadDataTest : public SoundTest {};

TEST_F(BadDataTest, AWeatherStateWithoutAColourLeavesTheSpritesButStillSoundsAndShows) {
  SoundSetup setup;
  setup.regularBeat = false;
  LoadCompo(setup);
  RunUntilReady();
  Effet& effet = *Find("WeatherButton")->FindComponent<Effet>();
  effet.colorForEachEffect.resize(2);  // no colour for snow
  auto* sprite = Find("Sky1")->FindComponent<sky::SpriteRenderer>();
  Tap("WeatherButton");
  const sky::Color rain = sprite->color;
  const size_t mark = Mark();
  Tap("WeatherButton");
  EXPECT_EQ(sm().stateEffect, 2);
  EXPECT_EQ(Posts(mark), (std::vector<std::string>{"Stop_Effect", "Play_Snow"}));
  EXPECT_TRUE(Find("WeatherButton/Snow")->FindComponent<sky::ParticleSystem>()->IsPlaying());
  EXPECT_EQ(sprite->color, rain);
}

TEST_F(BadDataTest, AToggleLeftPastItsLastVariationReadsNothingBeyondTheList) {
  LoadCompo({});
  TouchOnOff& t = *Find("Touch")->FindComponent<TouchOnOff>();
  t.on = true;
  t.currentPos = 5;
  const size_t mark = Mark();
  Tap("Touch");
  EXPECT_TRUE(Switches(mark).empty());
  EXPECT_EQ(CountLogged("Error : did not have any state "), 1);
}

TEST_F(BadDataTest, IndicesOutsideTheTableAndStrayVoiceEndsChangeNothing) {
  LoadCompo({});
  const size_t mark = Mark();
  sm().UnMute(9);
  sm().Mute(-1, true);
  sm().Switch(7);
  sm().Switch(7, 0);
  sm().UpdateRTPCValue(5);
  EXPECT_EQ(sm().getData(5), nullptr);
  EXPECT_TRUE(Switches(mark).empty());
  EXPECT_EQ(sm().NumberInstruOn(), 0);
  // An end callback with no voice playing and no end to ignore.
  ASSERT_EQ(sm().CurrentVoice(), -1);
  sm().FinishVoice(sky::AudioCallbackInfo{});
  EXPECT_EQ(CountLogged("Finish voice"), 0);
  EXPECT_EQ(sm().CurrentVoice(), -1);
}

}  // namespace
}  // namespace sndtest
