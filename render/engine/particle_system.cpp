// The particle simulation: count changes, emission with its remainder, the per-step motion and the life tables,
// the billboard turn, gathering with the depth sort, the vertex builders and the draw call.
#include "render/engine/particle_system.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/random15.h"
#include "render/api/graphics.h"
#include "scene/camera.h"
#include "text/particle.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

// Callers scale and shift this fraction: RandomUnit() * size - size / 2 spreads values around
// zero.
float RandomUnit() { return static_cast<float>(Random15()) / kRandom15Max; }

}  // namespace

// With last = 99, an age of 0.5 in a life of 2 gives f = 24.75 and so entry 24.
size_t ParticleTableIndex(float age, float life, size_t last) {
  // The negated test also catches a NaN life, so the division below sees only a positive one.
  if (!(life > 0.0f)) return age > 0.0f ? last : 0;
  const float f = static_cast<float>(last) * age / life;
  if (!(f > 0.0f)) return 0;
  // Tested before the cast, because converting a float too large for size_t is undefined; an age
  // past the life also ends here.
  if (f >= static_cast<float>(last)) return last;
  return static_cast<size_t>(f);
}

namespace {

// A vector of almost no length comes back unchanged instead of being divided by nearly zero. A
// radial particle born exactly at the centre therefore gets a zero direction and no starting
// speed.
JEX_Vector3 Normalised(JEX_Vector3 v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length > 1e-8f) v = {v.x / length, v.y / length, v.z / length};
  return v;
}

JEX_Vector3 Times(const JEX_Vector3& v, const JEX_Matrix4& m) {
  JEX_Vector3 out;
  TransformPoint(out, m, v);
  return out;
}

JEX_Vector3 RandomDirection(float polar, float azimuth) {
  // The acos argument runs evenly from -polar/pi to polar/pi, so a spread of pi/2 gives a cosine
  // between -0.5 and 0.5, which is 60 to 120 degrees. Both angles are in radians. With both
  // spreads at 0 the result is about (0, -1, 0).
  const double theta = polar == 0.0f ? kPi / 2 : std::acos(RandomUnit() * (2 * polar / kPi) - polar / kPi);
  const double phi = azimuth == 0.0f ? 0.0 : RandomUnit() * azimuth - azimuth / 2;
  return {static_cast<float>(std::cos(theta)), static_cast<float>(-std::sin(theta) * std::cos(phi)),
          static_cast<float>(-std::sin(theta) * std::sin(phi))};
}

constexpr double kDegreesPerRadian = 57.29577951308232;
// Bytes of the colour array made opaque white when a system starts.
constexpr size_t kInitialWhiteBytes = 160000;

// The first update of a system: opaque white colours and the texture coordinates (once for the process). The
// back-ends point their arrays at the shared storage when they draw, so nothing here touches a graphics library.
void Initialize(JEX_ParticleSimulation& sim) {
  ParticleColourArray& colours = SharedParticleColours();
  // The count is capped by the array's own size. The array is shared by all systems, but
  // BuildVertices writes the colours of its particles again before each draw of its own.
  std::fill_n(colours.colours, std::min(kInitialWhiteBytes, sizeof colours.colours), uint8_t{255});
  // A static local is initialised once, on the first pass, so later systems skip the loop.
  static const bool coordinatesLaid = [] {
    // The pairs follow the vertex order A, C, D, A, D, B of BuildVertices: A gets (0, 1), C (0,
    // 0), D (1, 0) and B (1, 1). Changing either order alone would scramble the texture on the
    // quad.
    static constexpr float kPattern[kParticleVertices * 2] = {0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1};
    float* out = SharedParticleTexCoords().coordinates;
    for (int32_t i = 0; i < kMaxParticles; ++i) std::copy(kPattern, kPattern + std::size(kPattern), out + i * 12);
    return true;
  }();
  (void)coordinatesLaid;
  sim.initialised = true;
}

// The turn that makes a quad in the xy plane face the camera, and the turn about its normal that keeps it upright
// in the camera's picture.
void BillboardAngles(JEX_ParticleSimulation& sim, JEX_Camera& camera) {
  const JEX_Vector3& r = camera.GetRotation();
  JEX_Matrix4 turn = JEX_Matrix4::Identity();
  turn.RotateY(r.y);
  turn.RotateX(r.x);
  turn.RotateZ(r.z);
  // The negated third row of the camera's turn. An unrotated camera gives (0, 0, -1).
  const JEX_Vector3 t{-turn.m[8], -turn.m[9], -turn.m[10]};
  // The cross product of the z axis and t, so it lies in the xy plane, at right angles to both.
  // Its length is not 1 in general.
  sim.billboardAxis = {-t.y, t.x, 0.0f};
  const double length = std::hypot(static_cast<double>(t.y), static_cast<double>(t.x));
  // The angle between t and the negative z axis, negated and in degrees. For an unrotated camera
  // the length is 0 and the atan2 is of 0 and 1, so no turn results.
  sim.billboardAngle = static_cast<float>(-std::atan2(length, -static_cast<double>(t.z)) * kDegreesPerRadian);
  JEX_Matrix4 facing = JEX_Matrix4::Identity();
  facing.RotateAxis(sim.billboardAngle, sim.billboardAxis.x, sim.billboardAxis.y, sim.billboardAxis.z);
  // The quad's up direction as the camera sees it.
  const JEX_Matrix4& view = camera.GetViewMatrix();
  // Row 1 of the facing matrix is where the quad's own y axis ends up; multiplying it by the first
  // two columns of the view matrix gives its horizontal and vertical parts on the screen.
  double x = 0.0, y = 0.0;
  for (int i = 0; i < 4; ++i) {
    x += static_cast<double>(facing.m[4 + i]) * view.m[i * 4];
    y += static_cast<double>(facing.m[4 + i]) * view.m[i * 4 + 1];
  }
  // An up direction seen end-on has no screen direction to correct toward: the quad is left unturned rather
  // than turned by a NaN angle.
  const double lengthSquared = x * x + y * y;
  // Written as a negated comparison so that NaN takes this branch too.
  if (!(lengthSquared > 0.0) || !std::isfinite(lengthSquared)) {
    sim.upCorrection = 0.0f;
    return;
  }
  const double k = 1.0 / lengthSquared;
  // The common factor k does not change the angle. Taking |x| yields a size from 0 to 180 degrees,
  // and the sign of x is put back below: x = 1, y = 1 gives 45, and x = -1, y = 1 gives -45.
  double up = std::atan2(std::fabs(x) * k, y * k) * kDegreesPerRadian;
  if (x <= 0.0) up = -up;
  sim.upCorrection = static_cast<float>(up);
}
}  // namespace

// The slot does not carry the type, so the cast holds only while nothing but a
// JEX_ParticleSimulation is stored there. The slot keeps ownership; callers get a reference into
// it.
JEX_ParticleSimulation& SimulationOf(JEX_Particle& system) {
  auto& slot = system.SimulationSlot();
  if (!slot) slot = std::make_shared<JEX_ParticleSimulation>();
  return *static_cast<JEX_ParticleSimulation*>(slot.get());
}

// A merge sort with hand-written cases for two and three links. GatherLiveParticles stores negated
// depth as the key, so ascending order means the farthest particle is drawn first.
void SortParticleLinks(ParticleLink* links, int32_t count) {
  if (count <= 1) return;
  auto swapIf = [links](int a, int b) {
    if (links[b].key < links[a].key) std::swap(links[a], links[b]);
  };
  if (count == 2) {
    swapIf(0, 1);
    return;
  }
  // Keys 3, 1, 2 become 1, 3, 2 after the first swap and 1, 2, 3 after the last. With keys 2, 2, 1
  // the second swap carries the first link past its equal, which is why ties may change order
  // here.
  if (count == 3) {
    swapIf(0, 1);
    swapIf(0, 2);
    swapIf(1, 2);
    return;
  }
  // Halves sorted on an explicit stack of ranges would gain nothing here: the depth is log2(10000) at most.
  const int32_t half = count / 2;
  SortParticleLinks(links, half);
  SortParticleLinks(links + half, count - half);
  // One buffer serves all levels of the recursion: both halves are finished before this level
  // starts to merge, so no two merges use it at once. That also means two threads must not sort at
  // the same time.
  static std::vector<ParticleLink> scratch;
  if (static_cast<int32_t>(scratch.size()) < count) scratch.resize(count);
  // The right half wins only when its key is strictly smaller, so equal keys are taken from the
  // left half first.
  int32_t i = 0, j = half, k = 0;
  while (i < half && j < count) scratch[k++] = links[j].key < links[i].key ? links[j++] : links[i++];
  while (i < half) scratch[k++] = links[i++];
  while (j < count) scratch[k++] = links[j++];
  // The buffer keeps the size of the largest sort so far, so only the first count entries belong
  // to this one.
  std::copy(scratch.begin(), scratch.begin() + count, links);
}

// Takes indices from the spare list, puts them at the front of the live list and gives each
// particle its starting values. Velocity, growth and spin are stored as amounts per update, worked
// out from step lengths known now; later updates add them as they are, whatever their own step.
bool EmitParticles(JEX_Particle& system, JEX_ParticleSimulation& sim, int32_t n) {
  if (n <= 0) return false;
  const JEX_ParticleParameters& p = system.Parameters();
  const JEX_ParticleSettings& s = system.Settings();
  JEX_Matrix4 emitter = JEX_Matrix4::Identity();
  JEX_Vector3 scale{1.0f, 1.0f, 1.0f};
  // World-space particles leave the container's space at birth, so its turn and scale must already
  // be in the emitter matrix. In local space that matrix holds only the two tilts.
  if (s.worldSpace == 1) {
    JEX_Vector3 angles;
    sim.world.ToEulerDegrees(angles);
    emitter.RotateX(angles.x);
    emitter.RotateY(angles.y);
    emitter.RotateZ(angles.z);
    sim.world.ScaleOf(scale);
    sim.worldScale = scale;
    emitter.Scale(scale);
  }
  emitter.RotateX(p.emitterTiltX);
  emitter.RotateZ(p.emitterTiltZ);
  // Variances are percentages to either side: a life of 2 with a variance of 25 gives a spread of
  // 0.5, so lives run from 1.5 to 2.5.
  const float lifeSpread = p.life * p.lifeVariance / 100.0f;
  const float lifeMin = p.life - lifeSpread, lifeRange = 2 * lifeSpread;
  const float speedSpread = p.speed * p.speedVariance / 100.0f;
  const float speedMin = p.speed - speedSpread, speedRange = 2 * speedSpread;
  const float wSpread = p.startHalfWidth * p.startWidthVariance / 100.0f;
  const float hSpread = p.startHalfHeight * p.startHeightVariance / 100.0f;
  const float startWMin = p.startHalfWidth - wSpread, startWRange = 2 * wSpread;
  const float startHMin = p.startHalfHeight - hSpread, startHRange = 2 * hSpread;
  // The end size uses only the low edge of its variance. The random part of a particle's size
  // comes from its start size alone.
  const float endWMin = p.endHalfWidth - p.endHalfWidth * p.endWidthVariance / 100.0f;
  const float endHMin = p.endHalfHeight - p.endHalfHeight * p.endHeightVariance / 100.0f;
  const float shell = p.shellDepth / 100.0f;
  const float size[3] = {p.emitterSizeX, p.emitterSizeY, p.emitterSizeZ};
  // One entry is written per emission call, not per frame, and the oldest is overwritten once the
  // ring is full.
  sim.stepRing[sim.stepIndex] = static_cast<float>(sim.step);
  sim.stepIndex = (sim.stepIndex + 1) % sim.stepRing.size();
  float sum = 0.0f;
  int used = 0;
  for (float t : sim.stepRing) {
    // Zero marks an entry not filled yet. Skipping those keeps the mean right from the first
    // emission: steps of 0.01 and 0.02 average 0.015, not 0.003.
    if (t != 0.0f) sum += t, ++used;
  }
  const float averageStep = used > 0 ? sum / used : 0.0f;
  const auto& alphaTable = system.GetAlphaTable();
  for (int32_t e = 0; e < n; ++e) {
    if (sim.spare.empty()) return false;
    const int32_t index = sim.spare.back();
    sim.spare.pop_back();
    // Inserting at the front keeps the list newest first, which lowering the count in
    // UpdateParticles relies on to drop the newest particles.
    sim.live.insert(sim.live.begin(), index);
    ParticleState& q = sim.particles[index];
    float pos[3] = {q.position.x, q.position.y, q.position.z};
    if (s.emitterShape == 0) {
      // A box centred on the emitter: a size of 4 gives -2 to 2. An axis of size 0 stays flat and
      // uses no random number.
      for (int a = 0; a < 3; ++a) pos[a] = size[a] == 0.0f ? 0.0f : RandomUnit() * size[a] - size[a] / 2;
    } else if (s.emitterShape == 1) {
      JEX_Vector3 u;
      float* c[3] = {&u.x, &u.y, &u.z};
      for (int a = 0; a < 3; ++a) *c[a] = size[a] == 0.0f ? 0.0f : RandomUnit() - 0.5f;
      if (u.x == 0.0f && u.y == 0.0f && u.z == 0.0f) {
        pos[0] = pos[1] = pos[2] = 0.0f;
      } else {
        u = Normalised(u);
        // The radius is a fraction of the full size, so sizes act as diameters. A shell depth of
        // 20 gives r from 0.4 to 0.5, a 100 fills the body down to its centre, and 0 leaves only
        // the surface.
        const float r = (1.0f - RandomUnit() * shell) * 0.5f;
        pos[0] = u.x * r * size[0], pos[1] = u.y * r * size[1], pos[2] = u.z * r * size[2];
      }
    }
    q.position = {pos[0], pos[1], pos[2]};
    q.age = 0.0f;
    q.life = lifeRange == 0.0f ? lifeMin : lifeMin + RandomUnit() * lifeRange;
    // A zero step grows and spins nothing rather than dividing by it.
    const float steps = sim.step > 0.0 ? static_cast<float>(q.life / sim.step + 1.0) : 0.0f;
    JEX_Vector3 direction;
    if (s.radialDirection != 0) {
      // Must read the position while it is still relative to the emitter, before the world matrix
      // is applied at the end of the loop.
      direction = Normalised(q.position);
    } else {
      direction = RandomDirection(p.polarSpread * 0.017453292f, p.azimuthSpread * 0.017453292f);
      if (p.spreadTurn != 0.0f) {
        JEX_Matrix4 turn = JEX_Matrix4::Identity();
        turn.RotateAxis(p.spreadTurn, 0.0f, 1.0f, 0.0f);
        direction = Times(direction, turn);
      }
      JEX_Matrix4 rotation = emitter;
      // A direction must not be shifted, so the translation is cleared. The scale stays in, and
      // since the result is not normalised again, the container's scale also affects the speed.
      rotation.m[12] = rotation.m[13] = rotation.m[14] = 0.0f;
      direction = Times(direction, rotation);
    }
    // The mean step turns a speed per second into a distance per update, because UpdateParticles
    // adds the velocity to the position without multiplying by time.
    const float speed = (speedRange == 0.0f ? speedMin : speedMin + RandomUnit() * speedRange) * averageStep;
    q.velocity = {direction.x * speed, direction.y * speed, direction.z * speed};
    q.alpha = alphaTable[0] * 255.0f;
    // One random number serves both width and height, so a particle that is wide within its range
    // is equally tall within its own.
    const float u = RandomUnit();
    q.halfWidth = startWMin + u * startWRange;
    q.halfHeight = startHMin + u * startHRange;
    // Spread over the updates the life should last: a life of 1 at a step of 0.02 gives 51. The
    // random offset of the start size is kept while the particle grows.
    q.growWidth = steps > 0.0f ? (endWMin - startWMin) / steps : 0.0f;
    q.growHeight = steps > 0.0f ? (endHMin - startHMin) / steps : 0.0f;
    q.rotation = p.rotationVariance == 0.0f ? p.startRotation
                                            : p.startRotation + RandomUnit() * p.rotationVariance - p.rotationVariance / 2;
    const float spin = p.spinVariance == 0.0f ? p.spin : p.spin + RandomUnit() * p.spinVariance - p.spinVariance / 2;
    q.spin = spin * static_cast<float>(sim.step);
    if (s.worldSpace == 1) {
      // Done once at birth, so a container that moves later leaves its emitted particles where
      // they are.
      q.position = Times(q.position, sim.world);
      q.halfWidth *= scale.x, q.growWidth *= scale.x;
      q.halfHeight *= scale.y, q.growHeight *= scale.y;
    }
  }
  return true;
}

// Brings one system forward by a frame in a fixed order: shared inputs, particle count, camera
// angles, emission, then motion. GatherLiveParticles and DrawParticles later read the world
// matrix, camera and angles stored here.
void UpdateParticles(JEX_Particle& system, const JEX_Matrix4& world, const std::shared_ptr<JEX_Camera>& camera,
                     double dt) {
  JEX_ParticleSimulation& sim = SimulationOf(system);
  const JEX_ParticleParameters& p = system.Parameters();
  const JEX_ParticleSettings& s = system.Settings();
  if (!sim.initialised) Initialize(sim);
  // NaN, infinite and negative times become 0, and a frame of 0.05 seconds advances the particles
  // by only 0.02.
  sim.step = std::isfinite(dt) && dt > 0.0 ? std::min(dt, kMaxParticleStep) : 0.0;
  sim.camera = camera;
  sim.world = world;
  world.ScaleOf(sim.worldScale);
  // The count: at most the particles the shared arrays hold; a count of 0 or less leaves none.
  const int32_t wanted = std::clamp(p.count, 0, kMaxParticles);
  if (wanted > sim.currentCount) {
    for (int32_t i = sim.currentCount; i < wanted; ++i) {
      // Growing may move the particles in memory, so pointers left in the shared links by an
      // earlier gather go stale; each draw gathers afresh.
      if (static_cast<int32_t>(sim.particles.size()) <= i) sim.particles.emplace_back();
    }
    // Indices beyond the ones in the lists become spare.
    std::vector<bool> listed(sim.particles.size(), false);
    // Lowering the count drops indices from the lists but keeps the particles. Going from 5 to 3
    // and back to 5 adds no particle: the two unlisted indices are found here and made spare.
    for (int32_t i : sim.live) listed[i] = true;
    for (int32_t i : sim.spare) listed[i] = true;
    for (int32_t i = 0; i < static_cast<int32_t>(sim.particles.size()) &&
                        static_cast<int32_t>(sim.live.size() + sim.spare.size()) < wanted;
         ++i) {
      if (!listed[i]) sim.spare.push_back(i);
    }
  } else if (wanted < sim.currentCount) {
    // Spare particles go first so that visible ones survive as long as possible; after that the
    // newest live ones go.
    while (static_cast<int32_t>(sim.live.size() + sim.spare.size()) > wanted) {
      if (!sim.spare.empty()) {
        sim.spare.pop_back();
      } else {
        sim.live.erase(sim.live.begin());
      }
    }
  }
  sim.currentCount = wanted;
  JEX_Vector3 angles;
  world.ToEulerDegrees(angles);
  sim.rotationScale = JEX_Matrix4::Identity();
  sim.rotationScale.RotateX(angles.x);
  sim.rotationScale.RotateY(angles.y);
  sim.rotationScale.RotateZ(angles.z);
  sim.rotationScale.Scale(sim.worldScale);
  // Without a camera the angles of the last update with one stay in use.
  if (camera) BillboardAngles(sim, *camera);
  const bool scaledBillboard = s.worldSpace == 0 && s.billboard != 0;
  const double step = sim.step;
  if (step <= 0.0) return;  // a zero step emits, moves and grows nothing
  // Emission: whole intervals of the accumulated time, clamped to the spare particles before it becomes an
  // integer; the remainder carries over.
  sim.accumulator += static_cast<float>(step);
  if (p.emissionRate > 0.0f) {
    const float interval = 1.0f / p.emissionRate;
    if (sim.accumulator > interval) {
      // At 100 particles a second the interval is 0.01, so 0.035 seconds accumulated make 3
      // particles due and leave 0.005.
      const float due = std::floor(sim.accumulator / interval);
      const float spare = static_cast<float>(sim.spare.size());
      // The lower bound of 1 makes the call happen even with nothing spare; EmitParticles then
      // records the step and returns false.
      const int32_t n = static_cast<int32_t>(std::min(due, std::max(spare, 1.0f)));
      EmitParticles(system, sim, n);
      // Subtracts everything that was due, not just what was emitted, so a full system does not
      // save up a burst for later.
      sim.accumulator -= due * interval;
      // Rounding can leave a value just below zero, and the negated test also resets a NaN.
      if (!(sim.accumulator >= 0.0f)) sim.accumulator = 0.0f;
    }
  }
  // A factor per update, not per second: a drag of 50 keeps 95 percent of the velocity each time.
  const float drag = 1.0f - p.drag / 1000.0f;
  float gravityStep = static_cast<float>(-p.gravity * step);
  if (s.worldSpace == 1) gravityStep *= sim.worldScale.y;
  const float jitter[3] = {p.jitterX * sim.worldScale.x * static_cast<float>(step * 10),
                           p.jitterY * sim.worldScale.y * static_cast<float>(step * 10),
                           p.jitterZ * sim.worldScale.z * static_cast<float>(step * 10)};
  const float jitterOn[3] = {p.jitterX, p.jitterY, p.jitterZ};
  JEX_Vector3 force{0.0f, 0.0f, 0.0f};
  if (p.forceStrength != 0.0f && !sim.live.empty()) {
    JEX_Matrix4 m = JEX_Matrix4::Identity();
    m.RotateX(p.forceAngleX);
    m.RotateZ(p.forceAngleZ);
    // The force starts along x and is turned by the two angles. It is added to the position at
    // each update and never enters the velocity, so it drifts the particles without speeding them
    // up.
    JEX_Vector3 v = Times({p.forceStrength, 0.0f, 0.0f}, m);
    if (s.worldSpace == 1) v = {v.x * sim.worldScale.x, v.y * sim.worldScale.y, v.z * sim.worldScale.z};
    force = {v.x * static_cast<float>(step), v.y * static_cast<float>(step), v.z * static_cast<float>(step)};
  }
  const auto& alphaTable = system.GetAlphaTable();
  const auto& colourTable = system.GetColourTable();
  // Survivors go to a new list because live is being walked; this also keeps them newest first.
  std::vector<int32_t> stillLive;
  stillLive.reserve(sim.live.size());
  // Particles emitted above are already in this list, so they age and move in the same update.
  for (int32_t index : sim.live) {
    ParticleState& q = sim.particles[index];
    q.age += static_cast<float>(step);
    if (q.age > q.life) {
      sim.spare.push_back(index);
      continue;
    }
    stillLive.push_back(index);
    // Only the back-end's quads need these stored values; a system that builds its own vertices
    // looks up its colours in BuildVertices.
    if (s.vertexArray == 0) {
      const size_t c = ParticleTableIndex(q.age, q.life, JEX_Particle::kColourTableEntries - 1);
      q.colour[0] = colourTable[3 * c], q.colour[1] = colourTable[3 * c + 1], q.colour[2] = colourTable[3 * c + 2];
      q.alpha = alphaTable[ParticleTableIndex(q.age, q.life, JEX_Particle::kAlphaTableSize - 1)] * 255.0f;
    }
    // Moves by the velocity from before this update's gravity and drag, which take effect from the
    // next one.
    q.position = {q.position.x + q.velocity.x, q.position.y + q.velocity.y, q.position.z + q.velocity.z};
    float* axes[3] = {&q.position.x, &q.position.y, &q.position.z};
    for (int a = 0; a < 3; ++a) {
      if (jitterOn[a] != 0.0f) *axes[a] += RandomUnit() * jitter[a] - jitter[a] / 2;
    }
    q.position = {q.position.x + force.x, q.position.y + force.y, q.position.z + force.z};
    if (p.gravity != 0.0f) q.velocity.y += gravityStep;
    if (drag != 1.0f) q.velocity = {q.velocity.x * drag, q.velocity.y * drag, q.velocity.z * drag};
    q.rotation += q.spin;
    q.facing = 0.0f;
    if (s.alignToMotion != 0) {
      // Includes the force, since it moves the particle although it is not part of the velocity.
      JEX_Vector3 d{q.velocity.x + force.x, q.velocity.y + force.y, q.velocity.z + force.z};
      // In this mode the particles move in the container's space but their quads face the camera,
      // so the container's turn and scale must be applied to the heading.
      if (scaledBillboard) d = Times(d, sim.rotationScale);
      d.z = 0.0f;
      d = Normalised(d);
      // Rounding can push a unit component slightly past 1, where asin would return NaN.
      const float c = std::clamp(d.x, -1.0f, 1.0f);
      double angle;
      if (c > -1.1920929e-7f && c < 1.1920929e-7f) {
        angle = d.y >= 0.0f ? 0.0 : kPi;
      } else {
        // The angle is measured from +y towards +x, and asin alone covers only the upper half. A
        // heading of (0.707, -0.707) gives 180 - 45 = 135 degrees, stored as -135.
        angle = d.y >= 0.0f ? std::asin(c) : kPi - std::asin(c);
      }
      q.facing = static_cast<float>(-angle * 180.0 / kPi);
    }
    q.halfWidth += q.growWidth;
    q.halfHeight += q.growHeight;
  }
  sim.live.swap(stillLive);
}

// Refills a pool that all systems share, so its contents hold only until the next system gathers.
// The links point into the simulation's own particles and do not own them.
int32_t GatherLiveParticles(JEX_Particle& system) {
  JEX_ParticleSimulation& sim = SimulationOf(system);
  ParticleLinkPool& pool = SharedParticleLinks();
  pool.count = 0;
  if (sim.live.empty()) return 0;
  const bool sort = system.Settings().depthSort != 0;
  JEX_Vector3 eye{0.0f, 0.0f, 0.0f}, axis{0.0f, 0.0f, 1.0f};
  if (sort && sim.camera) {
    // Each system sorts with its own camera and world matrix, not those of the system updated last.
    JEX_Vector3 p = sim.camera->GetPosition();
    const JEX_Vector3& r = sim.camera->GetRotation();
    JEX_Vector3 q{p.x + r.x, p.y + r.y, p.z + r.z};
    const int mode = 2 * (system.Settings().worldSpace != 0) + (system.Settings().billboard != 0);
    if (mode < 2) {
      // In modes 0 and 1 the particle positions are relative to the container, so both points are
      // brought into that space before the axis is taken. If the matrix cannot be inverted, they
      // stay as they are.
      JEX_Matrix4 inverse = sim.world;
      if (inverse.Invert()) {
        p = Times(p, inverse);
        q = Times(q, inverse);
      }
    }
    eye = p;
    axis = Normalised({q.x - p.x, q.y - p.y, q.z - p.z});
  }
  for (int32_t index : sim.live) {
    if (pool.count >= kMaxParticles) break;
    const ParticleState& q = sim.particles[index];
    ParticleLink& link = pool.links[pool.count++];
    link.particle = &q;
    link.key = 0;
    if (sort) {
      const double along = (q.position.x - eye.x) * axis.x + (q.position.y - eye.y) * axis.y +
                           (q.position.z - eye.z) * axis.z;
      // Keys are thousandths of a unit, negated: particles at 2.5 and 1 along the axis get -2500
      // and -1000, so the farther one sorts first. The clamp keeps the cast within int32_t, but
      // lets NaN through, hence the test below.
      const double key = std::clamp(-along * 1000.0, -2147483520.0, 2147483520.0);
      link.key = std::isnan(key) ? 0 : static_cast<int32_t>(key);
    }
  }
  if (sort) SortParticleLinks(pool.links, pool.count);
  return pool.count;
}

void RotateFrame(JEX_Matrix4& frame, float degrees) {
  if (degrees == 0.0f) return;
  const double radians = static_cast<double>(degrees) * 0.017453292519943295;
  const float c = static_cast<float>(std::cos(radians)), s = static_cast<float>(std::sin(radians));
  for (int col = 0; col < 3; ++col) {
    // Both old values are saved first because row 1 is overwritten before row 0 is computed. Only
    // columns 0 to 2 change. At 90 degrees row 0 takes the old row 1, and row 1 the negated old
    // row 0.
    const float row0 = frame.m[col], row1 = frame.m[4 + col];
    frame.m[4 + col] = c * row1 - s * row0;
    frame.m[col] = c * row0 + s * row1;
  }
}

namespace {

// What one builder does per particle: the frame its corners are multiplied by, and where they are then moved.
struct Placement {
  JEX_Matrix4 frame;
  // Added after the corner has gone through the frame, so turning or scaling the frame cannot move
  // the particle's centre.
  JEX_Vector3 offset;
};

// One test for the whole system: whether any particle can be turned about its normal.
bool Rotates(const JEX_Particle& system) {
  // Looks at the settings, not at the particles, so that systems with none of these skip
  // RotateFrame for every quad.
  const JEX_ParticleParameters& p = system.Parameters();
  return p.startRotation != 0.0f || p.rotationVariance != 0.0f || p.spin != 0.0f || p.spinVariance != 0.0f ||
         system.Settings().alignToMotion != 0;
}

// Walks the gathered links and writes six vertices (A, C, D, A, D, B) and six colours per particle; `place` gives
// each particle's frame and offset.
template <typename Place>
void BuildVertices(JEX_Particle& system, float alpha, Place place) {
  // Expects GatherLiveParticles to have just run for this same system: the tables come from the
  // system but the particles from the shared pool.
  const ParticleLinkPool& pool = SharedParticleLinks();
  float* positions = SharedParticleStates().positions;
  uint8_t* colours = SharedParticleColours().colours;
  const auto& alphaTable = system.GetAlphaTable();
  const auto& colourTable = system.GetColourTable();
  const int32_t count = std::min(pool.count, kMaxParticles);
  for (int32_t i = 0; i < count; ++i) {
    const ParticleState* q = pool.links[i].particle;
    if (q == nullptr) continue;
    const size_t c = ParticleTableIndex(q->age, q->life, JEX_Particle::kColourTableEntries - 1);
    const size_t a = ParticleTableIndex(q->age, q->life, JEX_Particle::kAlphaTableSize - 1);
    // Clamped before the byte conversion: a table entry above 1 or a NaN must not wrap around.
    const float scaled = alphaTable[a] * alpha * 255.0f;
    // NaN fails the comparison and becomes 0. A table alpha of 0.5 drawn at alpha 0.5 gives 63.75,
    // stored as 63.
    const uint8_t alphaByte = scaled > 0.0f ? static_cast<uint8_t>(std::min(scaled, 255.0f)) : uint8_t{0};
    const uint8_t rgba[4] = {colourTable[3 * c], colourTable[3 * c + 1], colourTable[3 * c + 2], alphaByte};
    for (int v = 0; v < kParticleVertices; ++v) std::copy(rgba, rgba + 4, colours + (i * kParticleVertices + v) * 4);

    const float w = q->halfWidth, h = q->halfHeight;
    const JEX_Vector3 a0{-w, h, 0.0f}, b0{w, h, 0.0f}, c0{-w, -h, 0.0f}, d0{w, -h, 0.0f};
    const JEX_Vector3* order[kParticleVertices] = {&a0, &c0, &d0, &a0, &d0, &b0};
    const Placement placement = place(*q);
    float* out = positions + i * kParticleVertices * 3;
    for (int v = 0; v < kParticleVertices; ++v) {
      const JEX_Vector3 k = Times(*order[v], placement.frame);
      out[v * 3] = k.x + placement.offset.x;
      out[v * 3 + 1] = k.y + placement.offset.y;
      out[v * 3 + 2] = k.z + placement.offset.z;
    }
  }
}

}  // namespace

void BuildFlatVertices(JEX_Particle& system, float alpha) {
  const bool rotated = Rotates(system);
  BuildVertices(system, alpha, [rotated](const ParticleState& q) {
    Placement placement{JEX_Matrix4::Identity(), {0.0f, 0.0f, 0.0f}};
    // The centre goes into the frame itself here and the offset stays zero. RotateFrame leaves the
    // translation alone, so the quad still turns about its own centre.
    placement.frame.SetTranslation(q.position.x, q.position.y, q.position.z);
    if (rotated) RotateFrame(placement.frame, q.facing + q.rotation);
    return placement;
  });
}

void BuildBillboardVertices(JEX_Particle& system, float alpha) {
  const bool rotated = Rotates(system);
  const JEX_Matrix4& billboard = SimulationOf(system).billboard;
  BuildVertices(system, alpha, [rotated, &billboard](const ParticleState& q) {
    // The matrix is copied for each particle, so turning the copy leaves the shared billboard as
    // DrawParticles built it.
    Placement placement{billboard, q.position};
    if (rotated) RotateFrame(placement.frame, q.facing + q.rotation);
    return placement;
  });
}

// The position is moved by the container's world matrix, as the back-ends' own quads are: the arrays are drawn
// in world space.
void BuildScaledBillboardVertices(JEX_Particle& system, float alpha) {
  const bool rotated = Rotates(system);
  const JEX_ParticleSimulation& sim = SimulationOf(system);
  BuildVertices(system, alpha, [rotated, &sim](const ParticleState& q) {
    Placement placement{sim.billboard, Times(q.position, sim.world)};
    if (rotated) RotateFrame(placement.frame, q.facing + q.rotation);
    const float scale[3] = {sim.worldScale.x, sim.worldScale.y, sim.worldScale.z};
    for (int row = 0; row < 3; ++row) {
      // Scaling the rows after RotateFrame stretches the quad along the axes it has already been
      // turned to, not along its own width and height before the turn.
      for (int col = 0; col < 4; ++col) placement.frame.m[row * 4 + col] *= scale[row];
    }
    return placement;
  });
}

// Uses the state left by UpdateParticles, then gathers before it draws, since both drawing paths
// read the shared pool.
void DrawParticles(const std::shared_ptr<JEX_Particle>& system, JEX_IGraphics& graphics, float alpha) {
  if (!system) return;
  const JEX_ParticleSettings& s = system->Settings();
  graphics.SetColorArray(1);
  graphics.SetTexCoordArray(1);
  graphics.SetVertexArray(1);
  graphics.SetNormalArray(0);
  if (s.noDepthWrite != 0) graphics.SetDepthMask(0);
  graphics.SetLighting(0);
  graphics.SetBlend(1);
  graphics.SetAlphaTest(1);
  JEX_ParticleSimulation& sim = SimulationOf(*system);
  if (s.billboard != 0) {
    sim.billboard = JEX_Matrix4::Identity();
    sim.billboard.RotateAxis(sim.billboardAngle, sim.billboardAxis.x, sim.billboardAxis.y, sim.billboardAxis.z);
    // The order matters: the quad is first turned to face the camera, then corrected so that it
    // stands upright.
    sim.billboard.RotateZ(sim.upCorrection);
  }
  GatherLiveParticles(*system);
  // How the back-end places this system's quads.
  ParticleLinkPool& pool = SharedParticleLinks();
  // Gives 0 for flat and 1 for billboard quads in the container's space, 2 and 3 for the same in
  // world space. It also indexes kBuilders, so the order of that table must match.
  const int32_t mode = 2 * (s.worldSpace != 0) + (s.billboard != 0);
  pool.billboardMode = mode;
  pool.world = sim.world;
  pool.worldScale = sim.worldScale;
  pool.billboard = sim.billboard;
  if (s.vertexArray == 0) {
    graphics.DrawParticleQuads(system, 1, alpha);
  } else {
    using Builder = void (*)(JEX_Particle&, float);
    static constexpr Builder kBuilders[4] = {BuildFlatVertices, BuildScaledBillboardVertices, BuildFlatVertices,
                                             BuildBillboardVertices};
    kBuilders[mode](*system, alpha);
    graphics.DrawParticles(system);
  }
  // Undoes the depth mask change made above; the other states set here are left as they are.
  if (s.noDepthWrite != 0) graphics.SetDepthMask(1);
}
