// Particle quads of the Direct3D back-end: placed, turned and coloured from the gathered particles; camera-facing
// quads turned by the billboard frame in both back-ends.
#include <memory>

#include "render/engine/particle_system.h"
#include "tests/d3d/both_picture.h"
#include "text/particle.h"

namespace {

class D3DParticles : public ::testing::Test {
 protected:
  void SetUp() override {
    m_picture = std::make_unique<Picture>(BackEnd::Direct3D);
    m_picture->AddWindow(Picture::kSize, Picture::kSize);
    ASSERT_EQ(m_picture->Begin(), 1);
    m_system = std::make_shared<JEX_Particle>();
    m_simulation = &SimulationOf(*m_system);
  }
  void TearDown() override {
    SharedParticleLinks().count = 0;
    SharedParticleLinks().billboardMode = 0;
  }

  // A particle of the half-size at (x, y) in red with the alpha byte, linked for drawing.
  ParticleState& Add(float x, float y, float half, float alphaByte = 255.0f) {
    ParticleState& q = m_simulation->particles.emplace_back();
    q.position = {x, y, 0};
    q.halfWidth = q.halfHeight = half;
    q.colour[0] = 255, q.colour[1] = 0, q.colour[2] = 0;
    q.alpha = alphaByte;
    return q;
  }
  // Links every particle for drawing as the system's draw does, with the system's billboard mode.
  void Link() {
    ParticleLinkPool& pool = SharedParticleLinks();
    const JEX_ParticleSettings& s = m_system->Settings();
    pool.billboardMode = 2 * (s.worldSpace != 0) + (s.billboard != 0);
    pool.count = 0;
    for (const ParticleState& q : m_simulation->particles) pool.links[pool.count++].particle = &q;
  }
  ::testing::AssertionResult Is(int x, int y, Rgb colour, int tolerance = 3) const {
    return Near(m_picture->At(x, y), colour, tolerance);
  }

  std::unique_ptr<Picture> m_picture;
  std::shared_ptr<JEX_Particle> m_system;
  JEX_ParticleSimulation* m_simulation = nullptr;
};

TEST_F(D3DParticles, QuadsArePlacedTurnedAndColouredFromTheParticles) {
  m_simulation->particles.reserve(3);
  Add(-0.5f, 0.5f, 0.25f);                 // upper left, red
  Add(0.5f, -0.5f, 0.25f).rotation = 45;   // lower right, turned: a diamond
  Add(0.5f, 0.5f, 0.25f, 127.5f);          // upper right, half alpha
  Link();
  JEX_IGraphics& g = m_picture->Graphics();
  g.SetLighting(0);
  g.SetTexturing(0);
  g.SetBlend(1);
  g.SetAlphaTest(0);
  EXPECT_EQ(g.DrawParticleQuads(m_system, 1, 1.0f), 1);
  ASSERT_EQ(m_picture->Present(), 1);
  EXPECT_TRUE(Is(16, 16, {255, 0, 0}));
  EXPECT_TRUE(Is(48, 48, {255, 0, 0})) << "the diamond's centre";
  EXPECT_TRUE(Is(41, 41, {0, 0, 0})) << "a square's corner the diamond leaves out";
  EXPECT_TRUE(Is(48, 16, {128, 0, 0}, 4)) << "half alpha over black";
  EXPECT_TRUE(Is(16, 48, {0, 0, 0})) << "no particle there";

  // Without the colour flag the quads are opaque white; an empty gathering draws nothing.
  ASSERT_EQ(m_picture->Begin(), 1);
  g.SetLighting(0);
  g.SetTexturing(0);
  EXPECT_EQ(g.DrawParticleQuads(m_system, 0, 1.0f), 1);
  SharedParticleLinks().count = 0;
  EXPECT_EQ(g.DrawParticleQuads(m_system, 1, 1.0f), 1);
  ASSERT_EQ(m_picture->Present(), 1);
  EXPECT_TRUE(Is(16, 16, {255, 255, 255}));
  EXPECT_TRUE(Is(48, 16, {255, 255, 255}));
}

TEST_F(D3DParticles, WorldSpaceSystemsDrawWithoutTheContainersMatrix) {
  Add(0.0f, 0.0f, 0.25f);
  m_system->Settings().worldSpace = 1;
  Link();
  JEX_IGraphics& g = m_picture->Graphics();
  g.SetLighting(0);
  g.SetTexturing(0);
  JEX_Matrix4 away = JEX_Matrix4::Identity();
  away.m[12] = 5.0f;  // would move the quad out of sight
  g.LoadModelViewMatrix(&away, 0);
  EXPECT_EQ(g.DrawParticleQuads(m_system, 1, 1.0f), 1);
  ASSERT_EQ(m_picture->Present(), 1);
  EXPECT_TRUE(Is(32, 32, {255, 0, 0}));
}

// The facing modes through either back-end: the quad turned by the system's billboard frame (a 45-degree turn
// about the normal makes a diamond), in mode 1 also scaled and placed by the container's world matrix.
class FacingParticles : public ::testing::TestWithParam<BackEnd> {
 protected:
  void TearDown() override {
    ParticleLinkPool& pool = SharedParticleLinks();
    pool.count = 0;
    pool.billboardMode = 0;
    pool.billboard = pool.world = JEX_Matrix4::Identity();
    pool.worldScale = {1.0f, 1.0f, 1.0f};
  }
};

TEST_P(FacingParticles, BillboardFrameTurnsTheQuadAndModeOneFollowsTheContainer) {
  Picture picture(GetParam());
  picture.AddWindow(Picture::kSize, Picture::kSize);
  auto system = std::make_shared<JEX_Particle>();
  ParticleState state;
  state.halfWidth = state.halfHeight = 0.5f;
  state.colour[0] = 255, state.colour[1] = 0, state.colour[2] = 0;
  ParticleLinkPool& pool = SharedParticleLinks();
  pool.links[0].particle = &state;
  pool.count = 1;
  pool.billboard = JEX_Matrix4::Identity();
  pool.billboard.RotateZ(45.0f);

  struct Case {
    int32_t mode;
    int inX, inY;    // inside the turned quad
    int outX, outY;  // inside the unturned quad's square, outside the turned one
  };
  // Mode 3 at the origin: the diamond's centre and a corner of the square it replaces. Mode 1 with the
  // container's world matrix halving and moving the quad to the upper right.
  const Case cases[] = {{3, 32, 32, 18, 18}, {1, 48, 16, 41, 9}};
  JEX_Matrix4 world = JEX_Matrix4::Identity();
  world.Scale({0.5f, 0.5f, 0.5f});
  world.SetTranslation(0.5f, 0.5f, 0.0f);
  for (const Case& c : cases) {
    pool.billboardMode = c.mode;
    pool.world = c.mode == 1 ? world : JEX_Matrix4::Identity();
    pool.worldScale = c.mode == 1 ? JEX_Vector3{0.5f, 0.5f, 0.5f} : JEX_Vector3{1.0f, 1.0f, 1.0f};
    ASSERT_EQ(picture.Begin(), 1);
    JEX_IGraphics& g = picture.Graphics();
    g.SetLighting(0);
    g.SetTexturing(0);
    EXPECT_EQ(g.DrawParticleQuads(system, 1, 1.0f), 1);
    ASSERT_EQ(picture.Present(), 1);
    EXPECT_TRUE(Near(picture.At(c.inX, c.inY), {255, 0, 0})) << "mode " << c.mode;
    EXPECT_TRUE(Near(picture.At(c.outX, c.outY), {0, 0, 0})) << "mode " << c.mode;
  }
  EXPECT_TRUE(Near(picture.At(32, 32), {0, 0, 0})) << "mode 1 left the origin";
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, FacingParticles, ::testing::Values(BackEnd::OpenGL, BackEnd::Direct3D),
                         [](const ::testing::TestParamInfo<BackEnd>& info) {
                           return info.param == BackEnd::OpenGL ? std::string("OpenGL") : std::string("Direct3D");
                         });

}  // namespace
