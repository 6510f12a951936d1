// The game manager: start-up gate, intensity ramp, voice slots, pause and the autoplay button.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "flow_fixture.h"
#include "platform/animation.h"
#include "platform/app.h"
#include "platform/render.h"
#include "platform/settings.h"
#include "platform/time.h"
#include "platform/ui.h"
#include "sound/main_instrument.h"

namespace flowtest {
namespace {

class GameManagerTest : public FlowTest {};

TEST_F(GameManagerTest, FirstManagerBecomesInstanceAndSetsEngineSwitches) {
  sky::App::SetAutoSimulation(true);
  sky::App::SetScreenSleepTimeout(30);
  ASSERT_NE(LoadCompo("FirstCompo"), nullptr);
  ASSERT_TRUE(GameManager::instance);
  EXPECT_EQ(&gm().GetObject(), Find("GameManager"));
  EXPECT_FALSE(sky::App::AutoSimulation());
  EXPECT_EQ(sky::App::ScreenSleepTimeout(), sky::App::kNeverSleep);
  EXPECT_FALSE(gm().onTransition);
  EXPECT_EQ(gm().snd_mng.Get(), Sound_Manager::instance.Get());
}

}  // namespace
}  // namespace flowtest
