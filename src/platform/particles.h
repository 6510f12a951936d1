#pragma once
// Particle systems: an emitter with a rate and bursts, particles with a lifetime, start speed, size
// and colour, gravity, and an emission shape. Simulated by the engine every frame (after the routines
// and callbacks) with the shared seeded generator, and drawn by the renderer.

#include <vector>

#include "platform/component.h"
#include "platform/math.h"
#include "platform/reflect.h"

namespace sky {

struct ParticleBurst {
  SKY_TYPE(ParticleBurst)
public:
  float time = 0;  // seconds after Play
  int count = 10;
};

class ParticleSystem : public Component {
  SKY_COMPONENT(ParticleSystem)
public:
  enum class Shape { Point, Circle, Box };

  // ---- main settings ----
  float duration = 5;   // seconds of one emission cycle (bursts repeat each cycle); 0: no cycles
  bool looping = true;  // false: emission stops at the end of the first cycle
  bool playOnAwake = false;
  float startLifetime = 2;  // seconds
  float startSpeed = 1;     // world units per second
  float startSize = 0.1f;   // world units
  Color startColor{1, 1, 1, 1};
  Color endColor{1, 1, 1, 0};  // colour at the end of life (blended over the lifetime)
  float gravity = 0;           // world units per second squared, downwards
  float simulationSpeed = 1;   // 0.5 halves every motion and timer
  int maxParticles = 1000;
  bool worldSpace = true;  // true: particles keep their world place when the object moves
  // ---- emission ----
  float rateOverTime = 10;  // particles per second
  std::vector<ParticleBurst> bursts;
  // ---- shape ----
  Shape shape = Shape::Point;
  Vec3 shapeSize{1, 1, 0};  // Circle: radius in x; Box: full size, centred on the object
  Vec3 direction{0, 1, 0};  // start velocity direction
  float spread = 0;         // degrees of random deviation from `direction`, either way, about z
  // ---- drawing ----
  int sortingOrder = 0;

  /// A handle of the main settings, kept by game code to change the simulation speed later.
  class MainModule {
  public:
    MainModule() = default;
    explicit MainModule(ParticleSystem* s) : system_(s) {}
    bool IsValid() const { return static_cast<bool>(system_); }
    float SimulationSpeed() const { return system_ ? system_->simulationSpeed : 0; }
    void SetSimulationSpeed(float v) {
      if (auto* s = system_.Get()) s->simulationSpeed = v;
    }

  private:
    Ref<ParticleSystem> system_;
  };
  MainModule Main() { return MainModule(this); }

  /// Starts emitting (again from time 0 when stopped); nothing when already emitting.
  void Play();
  /// Stops emitting; live particles run out their lifetime.
  void Stop();
  /// Emitting: between Play and Stop (or the end of a cycle that does not loop).
  bool IsPlaying() const { return playing_; }
  /// Live particles.
  int ParticleCount() const { return static_cast<int>(alive_); }

  struct Particle {
    Vec3 position;
    Vec3 velocity;
    float age = 0;
    float lifetime = 1;
    float size = 0.1f;
  };
  /// Live particles, for the renderer (the first ParticleCount() entries).
  const std::vector<Particle>& Particles() const { return particles_; }
  Color ColorAt(const Particle& p) const;

  /// Advances by `dt` seconds of game time (times `simulationSpeed`; negative counts as 0). Particles
  /// move exactly for constant gravity and new ones are born at their moment within the step, so the
  /// result does not depend on how time is cut into frames. Called by the engine in frame step 6.
  void Simulate(float dt);

  void OnWake() override;

private:
  /// Emits one particle `age` seconds old (born that long before the end of the step), if there is room.
  void Spawn(float age, const Mat4& world);
  void Emit(double count, double age, const Mat4& world);

  std::vector<Particle> particles_;  // sized to maxParticles at wake (again if it changes)
  size_t alive_ = 0;
  bool playing_ = false;
  bool cycleStart_ = false;  // bursts at the cycle's first instant are still due
  double time_ = 0;          // within the current cycle
  double emitCarry_ = 0;     // fractional particles owed
};

}  // namespace sky

SKY_DEFINE_ENUM(sky::ParticleSystem::Shape, {{"Point", 0}, {"Circle", 1}, {"Box", 2}})
