// Particle systems: play and stop, counts over time, bursts and cycles, gravity, simulation speed
// through the main settings, and repeatable emission with the seeded generator. The real runtime
// runs headless on the fixed step of 1/60 s; particles advance in frame step 6.

#include <algorithm>
#include <cmath>

#include "common/engine_fixture.h"
#include "platform/object.h"
#include "platform/particles.h"
#include "platform/random.h"
#include "platform/time.h"

namespace {

// Make loads the scene and leaves its object in obj, so a test can move the object before the
// first step runs.
class ParticleTest : public skytest::EngineTest {
protected:
  /// Loads a scene whose object "P" carries a particle system with the given fields.
  sky::ParticleSystem& Make(const std::string& fields) {
    // The fields are pasted into the JSON straight after the type, so callers pass bare key and
    // value pairs without a leading comma. An empty string adds no comma and leaves every field at
    // its default.
    content.WriteScene("P", R"({"objects": [{"name": "P", "position": [0, 0, 0], "components": [
      {"type": "ParticleSystem")" +
                                (fields.empty() ? "" : ", " + fields) + "}]}]}");
    sky::Scene* s = Load("P");
    EXPECT_NE(s, nullptr);
    obj = s->Find("P");
    return *obj->FindComponent<sky::ParticleSystem>();
  }
  // Null until Make has run, and pointing into the scene that the latest Make loaded. The scene
  // owns the object.
  sky::Object* obj = nullptr;
};

TEST_F(ParticleTest, TheCountSettlesAtRateTimesLifetime) {
  auto& ps = Make(R"("playOnAwake": true, "rateOverTime": 30, "startLifetime": 1.5, "maxParticles": 500)");
  Step(1);
  EXPECT_TRUE(ps.IsPlaying());
  Step(29);  // 0.5 s
  // Nothing has reached the 1.5 s lifetime yet, so the count is plain emission: 30 per second for
  // 0.5 s is 15.
  EXPECT_NEAR(ps.ParticleCount(), 15, 1);
  Step(60);  // past one lifetime
  // From here births and deaths balance at 30 * 1.5 = 45. The six checks fall between frames 90
  // and 325, far enough apart to show a slow drift. The cap of 500 plays no part.
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(ps.ParticleCount(), 45, 1) << "after " << (90 + 47 * i) << " frames";
    Step(47);
  }
}

TEST_F(ParticleTest, ItIsIdleUntilPlayedAndPlayingTwiceChangesNothing) {
  auto& ps = Make(R"("rateOverTime": 60, "startLifetime": 10, "bursts": [{"time": 0, "count": 7}])");
  Step(30);
  EXPECT_FALSE(ps.IsPlaying());
  EXPECT_EQ(ps.ParticleCount(), 0);
  ps.Play();
  Step(1);
  // The burst of 7 at time 0 and one particle from the rate, which at 60 per second is one each
  // frame.
  EXPECT_EQ(ps.ParticleCount(), 7 + 1);
  ps.Play();  // already emitting: the cycle does not restart, the burst does not fire again
  Step(59);
  // A restarted cycle would fire the burst again and give 7 more. The lifetime of 10 s keeps
  // deaths out of the sum.
  EXPECT_EQ(ps.ParticleCount(), 7 + 60);
}

TEST_F(ParticleTest, StopEndsEmissionAndLetsTheLiveParticlesRunOut) {
  auto& ps = Make(R"("playOnAwake": true, "rateOverTime": 20, "startLifetime": 1)");
  Step(90);
  const int live = ps.ParticleCount();
  EXPECT_NEAR(live, 20, 1);
  ps.Stop();
  // Playing means emitting: it turns false at once, although about 20 particles are still alive.
  EXPECT_FALSE(ps.IsPlaying());
  Step(30);
  EXPECT_NEAR(ps.ParticleCount(), 10, 1) << "the older half has run out, none is born";
  EXPECT_GT(ps.ParticleCount(), 0);
  // Together with the 30 frames before, this is 61 frames since Stop, one more than the 1 s
  // lifetime of the youngest particle.
  Step(31);
  EXPECT_EQ(ps.ParticleCount(), 0);
  // Played again, it starts a new cycle.
  ps.Play();
  Step(30);
  EXPECT_NEAR(ps.ParticleCount(), 10, 1);
}

TEST_F(ParticleTest, ParticlesMoveAtTheirStartSpeedAndFallWithGravity) {
  auto& ps = Make(R"("playOnAwake": true, "rateOverTime": 0, "bursts": [{"time": 0, "count": 1}],
                     "startSpeed": 3, "direction": [1, 0, 0], "gravity": 2, "startLifetime": 5)");
  // Sixty frames are exactly one second, so the expected values follow from the formulas of motion
  // with t = 1.
  Step(60);
  ASSERT_EQ(ps.ParticleCount(), 1);
  const auto& p = ps.Particles()[0];
  // Born at the start of the first step: one second old.
  EXPECT_NEAR(p.age, 1.0f, 1e-4f);
  EXPECT_NEAR(p.position.x, 3.0f, 1e-3f);
  // The tolerance is tight enough to tell how the motion is integrated. Moving each frame by the
  // velocity already updated for that frame would end at about -1.017 instead of -1.
  EXPECT_NEAR(p.position.y, -0.5f * 2 * 1, 1e-3f);
  EXPECT_NEAR(p.velocity.y, -2.0f, 1e-3f);
}

TEST_F(ParticleTest, HalfSimulationSpeedHalvesMotionAndTimers) {
  auto run = [&](float speed) {
    auto& ps = Make(R"("playOnAwake": true, "rateOverTime": 0, "bursts": [{"time": 0, "count": 1}],
                       "startSpeed": 2, "gravity": 1, "startLifetime": 10)");
    // Set after the load but before the first step, so the particle lives its whole life at this
    // speed.
    ps.Main().SetSimulationSpeed(speed);
    EXPECT_FLOAT_EQ(ps.Main().SimulationSpeed(), speed);
    Step(120);
    // The lambda returns a copy of the particle, so the first result stays readable after the
    // second run has loaded the scene again.
    return ps.Particles()[0];
  };
  const auto full = run(1), half = run(0.5f);
  EXPECT_NEAR(half.age, full.age / 2, 1e-4f);
  // y(t) = 2t - t^2 / 2 at t = 2 s of simulation, against t = 1 s at half speed.
  EXPECT_NEAR(full.position.y, 2 * 2 - 0.5f * 4, 1e-3f);
  EXPECT_NEAR(half.position.y, 2 * 1 - 0.5f * 1, 1e-3f);
}

TEST_F(ParticleTest, SimulationSpeedZeroAndAPausedGameFreezeEverything) {
  auto& ps = Make(R"("playOnAwake": true, "rateOverTime": 10, "startLifetime": 1, "startSpeed": 1)");
  Step(30);
  const int n = ps.ParticleCount();
  const float y = ps.Particles()[0].position.y;
  // Main returns a handle: the local copy still acts on the system it came from, so changes made
  // through it take effect in ps.
  auto main = ps.Main();
  main.SetSimulationSpeed(0);
  // Two seconds is twice the lifetime, so if time leaked through, the particles would have died
  // and been replaced. The comparisons are exact because nothing at all may move.
  Step(120);
  EXPECT_EQ(ps.ParticleCount(), n);
  EXPECT_EQ(ps.Particles()[0].position.y, y);
  // The speed goes back to 1 before the game is paused, so the second half tests the time scale
  // alone.
  main.SetSimulationSpeed(1);
  sky::Time::SetTimeScale(0);
  Step(120);
  EXPECT_EQ(ps.ParticleCount(), n);
  EXPECT_EQ(ps.Particles()[0].position.y, y);
  sky::Time::SetTimeScale(1);
}

TEST_F(ParticleTest, BurstsRepeatEveryCycleAndACycleThatDoesNotLoopStops) {
  auto& ps = Make(R"("playOnAwake": true, "duration": 1, "looping": true, "rateOverTime": 0,
                     "startLifetime": 10, "bursts": [{"time": 0.5, "count": 4}], "maxParticles": 100)");
  // The burst is due 0.5 s into each 1 s cycle, at frames 30 and 90. The checks after 20, 40 and
  // 100 frames therefore see 0, 4 and 8 particles.
  Step(20);
  EXPECT_EQ(ps.ParticleCount(), 0);
  Step(20);
  EXPECT_EQ(ps.ParticleCount(), 4);
  Step(60);
  EXPECT_EQ(ps.ParticleCount(), 8);
  auto& once = Make(R"("playOnAwake": true, "duration": 1, "looping": false, "rateOverTime": 10,
                       "startLifetime": 10)");
  // One frame past the single cycle of 1 s, which emitted 10 particles. With a lifetime of 10 s
  // they are still alive another second later, when the count must not have grown.
  Step(61);
  EXPECT_FALSE(once.IsPlaying());
  EXPECT_EQ(once.ParticleCount(), 10);
  Step(60);
  EXPECT_EQ(once.ParticleCount(), 10);
}

TEST_F(ParticleTest, MaxParticlesCapsTheCount) {
  auto& ps = Make(R"("playOnAwake": true, "rateOverTime": 1000, "startLifetime": 5, "maxParticles": 50)");
  // Uncapped, the rate would have made 1000 particles by now, and none would have reached the end
  // of its 5 s life.
  Step(60);
  EXPECT_EQ(ps.ParticleCount(), 50);
}

TEST_F(ParticleTest, EmissionFromABoxIsInsideItAndRepeatsWithTheSameSeed) {
  auto positions = [&] {
    // Seeded before the scene is loaded, so both runs draw the same numbers from the very start.
    sky::Random::Seed(42);
    auto& ps = Make(R"("playOnAwake": true, "rateOverTime": 50, "startSpeed": 0, "startLifetime": 5,
                       "shape": "Box", "shapeSize": [4, 2, 0])");
    // The box is centred on the object. Moved to x = 10 with size 4 by 2, it spans x from 8 to 12
    // and y from -1 to 1. With a start speed of 0 the particles stay where they were born.
    obj->SetLocalPosition({10, 0, 0});
    Step(30);
    std::vector<sky::Vec3> r;
    for (int i = 0; i < ps.ParticleCount(); ++i) r.push_back(ps.Particles()[static_cast<size_t>(i)].position);
    return r;
  };
  const auto a = positions(), b = positions();
  ASSERT_GT(a.size(), 20u);
  ASSERT_EQ(a.size(), b.size());
  // The range checks would also pass if every particle were born at one point, so at least one
  // must lie more than 0.5 away from the first in x.
  bool spread = false;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x);
    EXPECT_EQ(a[i].y, b[i].y);
    EXPECT_GE(a[i].x, 8.0f);
    EXPECT_LE(a[i].x, 12.0f);
    EXPECT_GE(a[i].y, -1.0f);
    EXPECT_LE(a[i].y, 1.0f);
    spread = spread || std::fabs(a[i].x - a[0].x) > 0.5f;
  }
  EXPECT_TRUE(spread);
}

TEST_F(ParticleTest, EmissionFromACircleIsWithinItsRadiusAndSpreadBendsTheDirection) {
  auto& ps = Make(R"("playOnAwake": true, "rateOverTime": 200, "startSpeed": 1, "startLifetime": 5,
                     "shape": "Circle", "shapeSize": [2, 0, 0], "direction": [0, -1, 0], "spread": 30)");
  Step(30);
  ASSERT_GT(ps.ParticleCount(), 50);
  float widest = 0;
  for (int i = 0; i < ps.ParticleCount(); ++i) {
    const auto& p = ps.Particles()[static_cast<size_t>(i)];
    const float age = p.age;
    // Where it was born: its position less its travel.
    const sky::Vec3 born = p.position - p.velocity * age;
    EXPECT_LE(born.x * born.x + born.y * born.y, 4.0f + 1e-3f);
    EXPECT_NEAR(p.velocity.SqrMagnitude(), 1.0f, 1e-4f);
    // The speed is 1, so the downward part is the cosine of the angle from straight down: at most
    // 30 degrees means y is at or below about -0.866.
    EXPECT_LE(p.velocity.y, -std::cos(30 * 3.14159265f / 180) + 1e-4f) << "within 30 degrees of straight down";
    widest = std::max(widest, std::fabs(p.velocity.x));
  }
  // At 30 degrees the sideways part reaches 0.5, so some particle beyond 0.3 shows that the
  // directions really fan out.
  EXPECT_GT(widest, 0.3f) << "the spread is used";
}

TEST_F(ParticleTest, TheColourBlendsOverTheLifetime) {
  auto& ps = Make(R"("startColor": [1, 0, 0, 1], "endColor": [0, 0, 1, 0])");
  // Built by hand, as ColorAt needs just the age and lifetime. Here 0.5 / 2 puts it a quarter of
  // the way from the start colour to the end colour.
  sky::ParticleSystem::Particle p;
  p.lifetime = 2;
  p.age = 0.5f;
  const sky::Color c = ps.ColorAt(p);
  EXPECT_FLOAT_EQ(c.r, 0.75f);
  EXPECT_FLOAT_EQ(c.b, 0.25f);
  EXPECT_FLOAT_EQ(c.a, 0.75f);
}

}  // namespace
