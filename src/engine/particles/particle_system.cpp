// Particle systems: their type description, emission (rate and bursts, born at their moment within
// the step), exact motion under constant gravity, ageing and removal, and the content check.

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/scene_loader.h"
#include "platform/object.h"
#include "platform/particles.h"
#include "platform/random.h"

namespace sky {

SKY_DEFINE_RECORD(ParticleBurst) { t.Field("time", &ParticleBurst::time).Field("count", &ParticleBurst::count); }

SKY_DEFINE_COMPONENT(ParticleSystem, Component) {
  t.Field("duration", &ParticleSystem::duration)
      .Field("looping", &ParticleSystem::looping)
      .Field("playOnAwake", &ParticleSystem::playOnAwake)
      .Field("startLifetime", &ParticleSystem::startLifetime)
      .Field("startSpeed", &ParticleSystem::startSpeed)
      .Field("startSize", &ParticleSystem::startSize)
      .Field("startColor", &ParticleSystem::startColor)
      .Field("endColor", &ParticleSystem::endColor)
      .Field("gravity", &ParticleSystem::gravity)
      .Field("simulationSpeed", &ParticleSystem::simulationSpeed)
      .Field("maxParticles", &ParticleSystem::maxParticles)
      .Field("worldSpace", &ParticleSystem::worldSpace)
      .Field("rateOverTime", &ParticleSystem::rateOverTime)
      .Field("bursts", &ParticleSystem::bursts)
      .Field("shape", &ParticleSystem::shape)
      .Field("shapeSize", &ParticleSystem::shapeSize)
      .Field("direction", &ParticleSystem::direction)
      .Field("spread", &ParticleSystem::spread)
      .Field("sortingOrder", &ParticleSystem::sortingOrder);
}

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int kMaxParticles = 100000;

// Adds one message for each broken rule rather than stopping at the first, and looks at inactive
// objects too.
void CheckParticleSystems(const Scene& scene, const std::string& file, std::vector<std::string>& messages) {
  std::vector<Component*> found;
  for (Object* root : scene.Roots()) root->FindAllInSubtree(ParticleSystem::StaticType(), true, found);
  for (Component* c : found) {
    const auto& ps = *static_cast<const ParticleSystem*>(c);
    const std::string where = file + ": " + c->GetObject().Path() + ": ParticleSystem: ";
    // The system allocates its particles up front, as many as this says.
    if (ps.maxParticles < 0 || ps.maxParticles > kMaxParticles)
      messages.push_back(where + "maxParticles must be from 0 to " + std::to_string(kMaxParticles) + ", found " +
                         std::to_string(ps.maxParticles));
    // Written as a negated test so that NaN, which fails every comparison, is reported as well;
    // the tests below do the same.
    if (!(ps.startLifetime > 0))
      messages.push_back(where + "startLifetime must be above 0 seconds, or no particle lives");
    if (!(ps.rateOverTime >= 0)) messages.push_back(where + "rateOverTime must be 0 or more particles per second");
    if (!(ps.simulationSpeed >= 0)) messages.push_back(where + "simulationSpeed must be 0 or more");
    if (!(ps.duration >= 0)) messages.push_back(where + "duration must be 0 (no cycles) or more seconds");
    for (size_t i = 0; i < ps.bursts.size(); ++i) {
      const auto& b = ps.bursts[i];
      const std::string bw = where + "burst " + std::to_string(i) + ": ";
      if (b.count < 0) messages.push_back(bw + "count must be 0 or more");
      if (!(b.time >= 0)) messages.push_back(bw + "time must be 0 or more seconds after Play");
      // A burst exactly at `duration` is accepted, because Simulate counts the end of a segment as
      // part of it.
      if (ps.duration > 0 && b.time > ps.duration)
        messages.push_back(bw + "time is after the end of the cycle (duration), so it never fires");
    }
  }
}

// Initialising this constant is what registers the check; its value is not used.
[[maybe_unused]] const bool kCheckAdded = (engine::AddContentCheck(&CheckParticleSystems), true);

}  // namespace

void ParticleSystem::OnWake() {
  // Spawn only fills slots that exist and does not grow the array, so it has to be sized before
  // anything is emitted.
  particles_.resize(static_cast<size_t>(std::max(0, maxParticles)));
  if (playOnAwake) Play();
}

void ParticleSystem::Play() {
  // Calling Play while playing does not restart the cycle. After a Stop it starts again at time 0,
  // with the particles still in flight left alone.
  if (playing_) return;
  playing_ = true;
  cycleStart_ = true;
  time_ = 0;
  emitCarry_ = 0;
}

// Ends emission only: Simulate goes on moving and ageing the live particles until they die.
void ParticleSystem::Stop() { playing_ = false; }

Color ParticleSystem::ColorAt(const Particle& p) const {
  // With a lifetime of 2 and an age of 0.5 the colour is a quarter of the way to endColor.
  return Color::Lerp(startColor, endColor, p.lifetime > 0 ? p.age / p.lifetime : 1.0f);
}

void ParticleSystem::Spawn(float age, const Mat4& world) {
  age = std::max(0.0f, age);  // a birth at the very end of the step may round below 0
  // A particle that finds no room, or would have died before the step ended, is dropped before any
  // random number is drawn for it.
  if (alive_ >= particles_.size() || !(age < startLifetime)) return;
  Vec3 local{};
  switch (shape) {
    case Shape::Point:
      break;
    case Shape::Circle: {
      const float a = Random::Range(0.0f, 2 * kPi);
      // The square root spreads births evenly over the area: a quarter of the draws fall within
      // half the radius, which holds a quarter of the circle. Without it they would crowd at the
      // centre.
      const float r = shapeSize.x * std::sqrt(Random::Value());
      local = {r * std::cos(a), r * std::sin(a), 0};
      break;
    }
    case Shape::Box:
      local = {Random::Range(-0.5f, 0.5f) * shapeSize.x, Random::Range(-0.5f, 0.5f) * shapeSize.y,
               Random::Range(-0.5f, 0.5f) * shapeSize.z};
      break;
  }
  Vec3 dir = direction;
  if (spread > 0) {
    // `spread` is in degrees to either side and turns the direction about z only, so 30 gives a
    // fan 60 degrees wide.
    const float a = Random::Range(-spread, spread) * (kPi / 180);
    const float c = std::cos(a), s = std::sin(a);
    dir = {dir.x * c - dir.y * s, dir.x * s + dir.y * c, dir.z};
  }
  if (worldSpace) {
    local = world.TransformPoint(local);
    const Mat4& m = world;
    // Only the turning and scaling part of the matrix is used, as a direction must not pick up the
    // object's position.
    dir = {m.m[0] * dir.x + m.m[4] * dir.y + m.m[8] * dir.z, m.m[1] * dir.x + m.m[5] * dir.y + m.m[9] * dir.z,
           m.m[2] * dir.x + m.m[6] * dir.y + m.m[10] * dir.z};
  }
  // Normalised after the transform, so the object's scale does not change the speed. A direction
  // of zero length becomes straight up.
  const float len = std::sqrt(dir.SqrMagnitude());
  dir = len > 0 ? dir * (1 / len) : Vec3{0, 1, 0};

  // Live particles fill the slots from 0 up to alive_ without gaps; the drawing and ageing loops
  // rely on that.
  Particle& p = particles_[alive_++];
  p.velocity = dir * startSpeed;
  p.lifetime = startLifetime;
  p.size = startSize;
  p.age = age;
  // Where it is `age` seconds after its birth.
  p.position = local + p.velocity * age + Vec3{0, -0.5f * gravity * age * age, 0};
  // Comes after the position, whose formula needs the speed at birth. With speed 10 upwards,
  // gravity 10 and age 0.5, the height is 5 - 1.25 = 3.75 and the speed left is 5.
  p.velocity.y -= gravity * age;
}

void ParticleSystem::Emit(double count, double age, const Mat4& world) {
  const double room = static_cast<double>(particles_.size() - alive_);
  // Limited by the room before the cast, so a huge count neither overflows the int nor loops for
  // nothing.
  const int n = static_cast<int>(std::min(count, room));
  for (int i = 0; i < n; ++i) Spawn(static_cast<float>(age), world);
}

// Moves the existing particles first and emits afterwards. Spawn already places a newborn where it
// is at the end of the step, so the other order would age it twice.
void ParticleSystem::Simulate(float dt) {
  const size_t capacity = static_cast<size_t>(std::max(0, maxParticles));
  if (particles_.size() != capacity) {  // game code changed maxParticles: not a steady frame
    particles_.resize(capacity);
    // Shrinking drops the particles at the back, and the live count must not point past the array.
    alive_ = std::min(alive_, capacity);
  }
  // A negative or NaN time or speed counts as 0, which freezes the system, emission included.
  const double step = (dt > 0 ? static_cast<double>(dt) : 0.0) * (simulationSpeed > 0 ? simulationSpeed : 0.0);
  if (step <= 0) return;
  const float h = static_cast<float>(step);

  // Age and move the live ones; the dead are swapped out.
  for (size_t i = 0; i < alive_;) {
    Particle& p = particles_[i];
    p.age += h;
    if (!(p.age < p.lifetime)) {
      // The last live particle takes the dead one's slot. `i` stays put, because that particle has
      // not been aged yet in this step.
      p = particles_[--alive_];
      continue;
    }
    p.position = p.position + p.velocity * h + Vec3{0, -0.5f * gravity * h * h, 0};
    p.velocity.y -= gravity * h;
    ++i;
  }

  if (!playing_) return;
  // Read once, so all births of a step use the object's transform as it is now, wherever in the
  // step they fall.
  const Mat4 world = worldSpace ? GetObject().WorldMatrix() : Mat4{};
  // Emission, cycle by cycle: a long step may cross the end of a cycle.
  double elapsed = 0, remaining = step;
  // At most 64 segments are handled in one step, which bounds the work when the cycle is tiny: at
  // a duration of 0.001, a step of 0.1 would need about 100.
  for (int guard = 0; remaining > 0 && playing_ && guard < 64; ++guard) {
    const bool cycles = duration > 0;
    // Stops at the end of the cycle: with duration 1, time_ 0.9 and a step of 0.25, the first
    // segment is 0.1 and the next covers 0.15 from time 0.
    const double seg = cycles ? std::max(0.0, std::min(remaining, static_cast<double>(duration) - time_)) : remaining;
    const double t0 = time_, t1 = time_ + seg;
    for (const ParticleBurst& b : bursts) {
      const double bt = b.time;
      // The start of a segment is left out and its end included, so a burst on the border of two
      // steps fires once; cycleStart_ lets in one at time 0. In the example above, a burst at 0.05
      // in the second segment has the age 0.25 - (0.1 + 0.05) = 0.1.
      if ((cycleStart_ ? bt >= t0 : bt > t0) && bt <= t1 && b.count > 0)
        Emit(b.count, step - (elapsed + (bt - t0)), world);
    }
    cycleStart_ = false;
    if (rateOverTime > 0) {
      // At 10 per second, a segment of 0.25 with no carry owes 2.5: two are born, at 0.1 and 0.2,
      // and 0.5 is carried. The next such segment owes 3, born at 0.05, 0.15 and 0.25.
      const double owed = emitCarry_ + rateOverTime * seg;
      const double whole = std::floor(owed);
      const double room = static_cast<double>(particles_.size() - alive_);
      const int n = static_cast<int>(std::min(whole, room));
      // The k-th particle owed is born when the running count reaches k.
      for (int k = 1; k <= n; ++k) {
        const double birth = (k - emitCarry_) / rateOverTime;  // seconds into the segment
        Spawn(static_cast<float>(step - (elapsed + birth)), world);
      }
      // Only the fraction is kept. Particles that found no room are given up, so they do not pour
      // out together once slots come free.
      emitCarry_ = owed - whole;
    }
    time_ = t1;
    elapsed += seg;
    remaining -= seg;
    // A looping system spends the rest of the step in the next cycle, where bursts at time 0 fire
    // again. Otherwise emission ends here, while the live particles carry on.
    if (cycles && time_ >= duration) {
      if (looping) {
        time_ = 0;
        cycleStart_ = true;
      } else {
        playing_ = false;
      }
    }
  }
}

}  // namespace sky
