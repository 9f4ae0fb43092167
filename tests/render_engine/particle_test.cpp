// The particle simulation: emission and its remainder, the step clamp, each system's own emission speed, zero steps,
// count limits, table indices, the link sort's stability, seeded repeatability and the draw through the render
// engine.
#include <gtest/gtest.h>

#include <cmath>

#include "core/random15.h"
#include "render/engine/particle_system.h"
#include "render/record/recording_graphics.h"
#include "text/particle.h"
#include "tests/render_engine/render_fixture.h"

namespace {

// Makes a system with the given pool size, emission rate per second and life in seconds; the rest
// is fixed. No particle exists until the first UpdateParticles.
std::shared_ptr<JEX_Particle> Fountain(int32_t count, float rate, float life) {
  auto system = std::make_shared<JEX_Particle>();
  auto& p = system->Parameters();
  p.count = count;
  p.emissionRate = rate;
  p.life = life;
  p.speed = 50.0f;
  p.polarSpread = 30.0f;
  p.azimuthSpread = 360.0f;
  p.gravity = 5.0f;
  p.startHalfWidth = p.startHalfHeight = 0.1f;
  p.endHalfWidth = p.endHalfHeight = 0.3f;
  return system;
}

// `live` holds indices into `particles`, not particles, so its size is the number now in flight.
size_t Live(JEX_Particle& system) { return SimulationOf(system).live.size(); }

TEST(Particles, EmissionTakesWholeIntervalsAndKeepsTheRemainder) {
  auto system = Fountain(100, 130.0f, 10.0f);  // interval 1/130 s
  const JEX_Matrix4& world = JEX_Matrix4::Identity();
  UpdateParticles(*system, world, nullptr, 0.02);
  EXPECT_EQ(Live(*system), 2u);  // 2.6 intervals: two, 0.6 interval remains
  EXPECT_NEAR(SimulationOf(*system).accumulator, 0.6f / 130.0f, 1e-5f);
  // The 0.6 interval left over plus 2.6 new ones makes 3.2, so three are emitted and the total is
  // five. Throwing the remainder away would give only four.
  UpdateParticles(*system, world, nullptr, 0.02);
  EXPECT_EQ(Live(*system), 5u);  // 3.2 intervals: three more
  EXPECT_NEAR(SimulationOf(*system).accumulator, 0.2f / 130.0f, 1e-5f);
}

TEST(Particles, LongStepsAreClampedAndZeroStepsDoNothing) {
  auto system = Fountain(10, 1000.0f, 10.0f);
  UpdateParticles(*system, JEX_Matrix4::Identity(), nullptr, 0.0);
  EXPECT_EQ(Live(*system), 0u);
  EXPECT_EQ(SimulationOf(*system).accumulator, 0.0f);
  // A whole second is asked for, but the simulation advances by kMaxParticleStep only.
  UpdateParticles(*system, JEX_Matrix4::Identity(), nullptr, 1.0);
  EXPECT_EQ(SimulationOf(*system).step, kMaxParticleStep);
  // 0.02 s at 1000 per second is 20 due, clamped to the 10 spare particles.
  EXPECT_EQ(Live(*system), 10u);
  // The new particles already carry the full clamped step as their age, so they are aged in the
  // same update that emits them.
  for (int32_t index : SimulationOf(*system).live) {
    EXPECT_FLOAT_EQ(SimulationOf(*system).particles[index].age, 0.02f);
  }
  // A step that is not a number is stored as zero, where it would otherwise spread into ages and
  // positions.
  UpdateParticles(*system, JEX_Matrix4::Identity(), nullptr, std::nan(""));
  EXPECT_EQ(SimulationOf(*system).step, 0.0);
}

// Two windows' systems updated in turn, one at 50 frames a second and one, started later, at 200: each throws its
// particles at its speed times the mean of its own last steps, whatever the other's steps.
TEST(Particles, EachSystemThrowsItsParticlesByItsOwnSteps) {
  // With no spread and no gravity, a particle keeps the velocity it was thrown with, so its length
  // can be compared with the emission speed.
  const auto straightUp = [] {
    auto system = Fountain(1000, 1000.0f, 10.0f);
    system->Parameters().polarSpread = 0.0f;
    system->Parameters().azimuthSpread = 0.0f;
    system->Parameters().gravity = 0.0f;
    return system;
  };
  // The front of `live` is the newest particle. The -1 for an empty system can never equal a
  // speed, so the check fails instead of passing by chance.
  const auto newestSpeed = [](JEX_Particle& system) {
    const JEX_ParticleSimulation& sim = SimulationOf(system);
    if (sim.live.empty()) return -1.0f;
    const JEX_Vector3& v = sim.particles[sim.live.front()].velocity;
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  };
  auto slow = straightUp();
  for (int i = 0; i < 3; ++i) UpdateParticles(*slow, JEX_Matrix4::Identity(), nullptr, 0.02);
  auto quick = straightUp();
  // Velocity is distance per step: 50 x 0.02 = 1.0 for the slow system and 50 x 0.005 = 0.25 for
  // the quick one. A mean shared between them would pull both towards a value in between, such as
  // 0.625 for a mean step of 0.0125.
  for (int i = 0; i < 12; ++i) {
    UpdateParticles(*slow, JEX_Matrix4::Identity(), nullptr, 0.02);
    EXPECT_NEAR(newestSpeed(*slow), 50.0f * 0.02f, 1e-4f) << "frame " << i;
    UpdateParticles(*quick, JEX_Matrix4::Identity(), nullptr, 0.005);
    EXPECT_NEAR(newestSpeed(*quick), 50.0f * 0.005f, 1e-4f) << "frame " << i;
  }
}

TEST(Particles, CountIsLimitedAndLoweringItUnlinksParticles) {
  // A rate of zero emits nothing, so the whole pool, cut from 50000 to kMaxParticles, must be
  // found in `spare`.
  auto system = Fountain(50000, 0.0f, 1.0f);
  UpdateParticles(*system, JEX_Matrix4::Identity(), nullptr, 0.02);
  EXPECT_EQ(SimulationOf(*system).particles.size(), static_cast<size_t>(kMaxParticles));
  EXPECT_EQ(SimulationOf(*system).spare.size(), static_cast<size_t>(kMaxParticles));
  system->Parameters().count = 3;
  UpdateParticles(*system, JEX_Matrix4::Identity(), nullptr, 0.02);
  // The sum is checked because each particle in the pool is either spare or live; indices beyond
  // the new count must have left both lists.
  EXPECT_EQ(SimulationOf(*system).spare.size() + Live(*system), 3u);
  // A negative count acts as zero and empties the pool.
  system->Parameters().count = -5;
  UpdateParticles(*system, JEX_Matrix4::Identity(), nullptr, 0.02);
  EXPECT_EQ(SimulationOf(*system).spare.size() + Live(*system), 0u);
}

TEST(Particles, TableIndicesAreTruncatedAndClamped) {
  struct Case {
    float age, life;
    size_t expected;
  };
  // 0.5 of a life gives 0.5 x 512 = 256, and 0.99999 gives 511.99, cut to 511. The bound 512 is
  // itself a possible result. Dividing and clamping alone is not enough: 0.5 / -2 would clamp to
  // 0, yet a positive age with a negative or NaN life must give 512.
  const Case cases[] = {{0.0f, 1.0f, 0},   {0.5f, 1.0f, 256},       {0.99999f, 1.0f, 511},
                        {1.0f, 1.0f, 512}, {3.0f, 1.0f, 512},       {-1.0f, 1.0f, 0},
                        {0.5f, 0.0f, 512}, {0.0f, 0.0f, 0},         {std::nanf(""), 1.0f, 0},
                        {0.5f, -2.0f, 512}, {0.5f, std::nanf(""), 512}};
  for (const Case& c : cases) EXPECT_EQ(ParticleTableIndex(c.age, c.life, 512), c.expected) << c.age << "/" << c.life;
}

TEST(Particles, LinkSortIsAscendingAndStableAcrossMerges) {
  ParticleState states[8];
  const int32_t keys[8] = {3, 1, 3, 1, 2, 2, 1, 3};
  ParticleLink links[8];
  for (int i = 0; i < 8; ++i) links[i] = {&states[i], keys[i]};
  SortParticleLinks(links, 8);
  // Key 1 sits at places 1, 3 and 6, key 2 at 4 and 5, key 3 at 0, 2 and 7; each group keeps its
  // original order.
  const int expectedOrder[8] = {1, 3, 6, 4, 5, 0, 2, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(links[i].particle, &states[expectedOrder[i]]) << i;
  // A sort of three may reorder equal keys.
  ParticleLink three[3] = {{&states[0], 5}, {&states[1], 5}, {&states[2], 1}};
  SortParticleLinks(three, 3);
  EXPECT_EQ(three[0].particle, &states[2]);
  // The two links with key 5 come out swapped. The test pins this exact order, so a sort that is
  // stable for every length would fail here.
  EXPECT_EQ(three[1].particle, &states[1]);
  EXPECT_EQ(three[2].particle, &states[0]);
}

TEST(Particles, SeededFountainRepeatsAndGathersNewestFirst) {
  auto run = [](uint32_t seed) {
    // The random generator is shared, so each run seeds it first; otherwise the second run(7)
    // would continue the sequence of the one before.
    SeedRandom15(seed);
    auto system = Fountain(200, 120.0f, 1.0f);
    // Half a second at 120 per second emits about 60 particles, fewer than the pool of 200, and
    // none reaches its life of 1 s. The step of 1/60 s is below the clamp.
    for (int i = 0; i < 30; ++i) UpdateParticles(*system, JEX_Matrix4::Identity(), nullptr, 1.0 / 60.0);
    std::vector<float> ys;
    for (int32_t index : SimulationOf(*system).live) ys.push_back(SimulationOf(*system).particles[index].position.y);
    EXPECT_EQ(GatherLiveParticles(*system), static_cast<int32_t>(ys.size()));
    // The links are shared by all systems, so they are read right after gathering this one. The
    // first must point at the front of `live`, the newest particle.
    EXPECT_EQ(SharedParticleLinks().links[0].particle,
              &SimulationOf(*system).particles[SimulationOf(*system).live.front()]);
    return ys;
  };
  const auto first = run(7);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, run(7));
  EXPECT_NE(first, run(8));
}

TEST(Particles, AContainerWithAParticleSystemIsDrawnInTheTransparentPass) {
  TestRenderHost host;
  auto graphics = std::make_unique<JEX_RecordingGraphics>();
  // Taken before the move below, which leaves `graphics` null; the pointer is used only while the
  // engine exists.
  JEX_RecordingGraphics* record = graphics.get();
  JEX_RenderEngine engine(host, std::move(graphics));
  engine.Initialize();
  auto node = std::make_shared<JEX_Container>();
  auto system = Fountain(20, 200.0f, 1.0f);
  node->SetDrawable(system);
  JEX_Viewport viewport;
  viewport.width = 64;
  viewport.height = 64;
  ShowInLayer(viewport, 0, SceneWithRoot(ChainUnderRoot({node})));
  JEX_RenderWindow window(1, 0, 0, 64, 64);
  EXPECT_EQ(engine.DrawFrame(window, viewport, 0), 1);
  EXPECT_NE(engine.TransparentPool().Find(node.get()), nullptr);
  // Comparing the whole list also proves that the system is drawn exactly once.
  EXPECT_EQ(record->CallsOf("DrawParticleQuads"),
            (std::vector<std::string>{"DrawParticleQuads " + JEX_RecordingGraphics::ObjectName(system.get()) + " 1 1"}));
  // The test never calls UpdateParticles, so live particles show that DrawFrame advanced the
  // simulation itself.
  EXPECT_GT(Live(*system), 0u);
  engine.Shutdown();
}

}  // namespace
