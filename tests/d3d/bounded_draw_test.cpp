// A mesh's one draw against its window's drawing deadline, through both back-ends on llvmpipe: a list of triangles
// that each cover the window is cut once the deadline has passed, an ordinary mesh is drawn whole.
#include <chrono>
#include <cstdio>
#include <optional>

#include "core/math_matrix.h"
#include "platform/gl/gl_bounded_draw.h"
#include "tests/d3d/both_picture.h"

namespace {

using Clock = std::chrono::steady_clock;

// kTriangles triangles that each cover the whole window: the first half red, the second half green. The window's
// picture is green when the whole list was drawn, red when it stopped in the first half.
constexpr uint32_t kTriangles = 20000;

std::shared_ptr<JEX_GeometryFGL> CoveringMesh() {
  auto geometry = std::make_shared<JEX_GeometryFGL>();
  std::shared_ptr<float[]> positions(new float[18]{-1, -1, 0, 3, -1, 0, -1, 3, 0, -1, -1, 0, 3, -1, 0, -1, 3, 0});
  std::shared_ptr<float[]> normals(new float[18]{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
  constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u;  // R, G, B, A bytes in memory
  std::shared_ptr<uint32_t[]> colours(new uint32_t[6]{kRed, kRed, kRed, kGreen, kGreen, kGreen});
  std::shared_ptr<uint16_t[]> indices(new uint16_t[kTriangles * 3]);
  for (uint32_t t = 0; t < kTriangles; ++t) {
    const uint16_t base = t < kTriangles / 2 ? 0 : 3;
    for (uint16_t corner = 0; corner < 3; ++corner) indices[t * 3 + corner] = static_cast<uint16_t>(base + corner);
  }
  geometry->SetPositions(positions, 6);
  geometry->SetNormals(normals, 6);
  geometry->SetColors(colours, 6);
  geometry->SetIndexData(indices, kTriangles * 3);
  return geometry;
}

class BoundedDraw : public ::testing::TestWithParam<BackEnd> {
 protected:
  void SetUp() override {
    m_picture = std::make_unique<Picture>(GetParam());
    JEX_RenderWindow& window = m_picture->AddWindow(Picture::kSize, Picture::kSize);
    window.clearRed = 0.0f, window.clearGreen = 0.0f, window.clearBlue = 1.0f;
  }

  // Draws the mesh with the window's deadline that far from now (none: no deadline) and presents; the time taken.
  double DrawWithDeadline(const std::shared_ptr<JEX_GeometryFGL>& mesh, std::optional<Clock::duration> fromNow) {
    JEX_RenderWindow& window = m_picture->First();
    EXPECT_EQ(m_picture->Begin(), 1);
    m_picture->Graphics().SetLighting(0);
    m_picture->Graphics().SetTexturing(0);
    if (!mesh->IsUploaded()) m_picture->Graphics().CreateGeometryBuffers(mesh);
    window.drawCut = false;
    window.drawDeadline = fromNow ? Clock::now() + *fromNow : Clock::time_point{};
    const auto start = Clock::now();
    m_picture->Draw(mesh);
    EXPECT_EQ(m_picture->Present(), 1);
    window.drawDeadline = {};
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  std::unique_ptr<Picture> m_picture;
};

TEST_P(BoundedDraw, ACoveringMeshPastTheDeadlineIsCutAndAnOrdinaryMeshIsDrawnWhole) {
  JEX_RenderWindow& window = m_picture->First();
  const auto mesh = CoveringMesh();
  // Far from its deadline the list is drawn whole, in runs.
  const double whole = DrawWithDeadline(mesh, std::chrono::minutes(1));
  EXPECT_FALSE(window.drawCut);
  EXPECT_TRUE(Near(m_picture->At(32, 32), Rgb{0, 255, 0}));
  // Without a deadline (a picture taken outside the frame loop) it is drawn in one call, as before.
  const double unbounded = DrawWithDeadline(mesh, std::nullopt);
  EXPECT_FALSE(window.drawCut);
  EXPECT_TRUE(Near(m_picture->At(32, 32), Rgb{0, 255, 0}));
  // Past the deadline it stops after the first run of bounded work, within the red half.
  const double cut = DrawWithDeadline(mesh, -std::chrono::milliseconds(1));
  EXPECT_TRUE(window.drawCut);
  EXPECT_TRUE(Near(m_picture->At(32, 32), Rgb{255, 0, 0}));
  // A quad is far under the work that may be queued: drawn whole, and the deadline is not even looked at.
  DrawWithDeadline(MakeQuad(-1, -1, 0, 1, 0xFF0000FFu, true), -std::chrono::milliseconds(1));
  EXPECT_FALSE(window.drawCut);
  EXPECT_TRUE(Near(m_picture->At(10, 32), Rgb{255, 0, 0}));
  EXPECT_TRUE(Near(m_picture->At(54, 32), Rgb{0, 0, 255}));
  std::printf("%u covering triangles, 64 x 64: whole in runs %.1f ms, in one call %.1f ms, cut %.1f ms\n", kTriangles,
              whole, unbounded, cut);
}

// The work counted for a triangle follows what it covers: a list of triangles a pixel wide fits in what may be
// queued however many there are, and one that reaches behind the eye counts as the whole window.
TEST_P(BoundedDraw, SmallTrianglesAreNotFinishedForAndTrianglesBehindTheEyeCountAsTheWindow) {
  JEX_RenderWindow& window = m_picture->First();
  auto mesh = CoveringMesh();
  // The same list shrunk to a corner pixel: drawn whole although the deadline has passed.
  std::shared_ptr<float[]> tiny(new float[18]);
  for (int i = 0; i < 6; ++i) {
    tiny[i * 3] = -1.0f + (i % 3 == 1 ? 0.05f : 0.0f);
    tiny[i * 3 + 1] = -1.0f + (i % 3 == 2 ? 0.05f : 0.0f);
    tiny[i * 3 + 2] = 0.0f;
  }
  mesh->SetPositions(tiny, 6);
  DrawWithDeadline(mesh, -std::chrono::milliseconds(1));
  EXPECT_FALSE(window.drawCut);
  EXPECT_TRUE(Near(m_picture->At(0, 63), Rgb{0, 255, 0}));
  // A list whose vertices lie behind the eye (w negative) draws nothing, yet counts as covering the window.
  mesh = CoveringMesh();
  m_picture->Graphics().SetLighting(0);
  platform::gl::BoundedDraw bounded;
  uint32_t drawnIndices = 0;
  ASSERT_EQ(m_picture->Begin(), 1);
  JEX_Matrix4 behind = JEX_Matrix4::Identity();
  behind.m[15] = -1.0f;
  m_picture->Graphics().LoadModelViewMatrix(&behind, 0);
  const bool whole = bounded.DrawTriangles(
      mesh->GetPositions().Data(), 6, mesh->GetIndexData().Data(), kTriangles * 3,
      [&](uint32_t, uint32_t count) { drawnIndices += count; }, [] { return true; });
  EXPECT_FALSE(whole);
  EXPECT_EQ(bounded.Finishes(), 1u);
  const uint64_t samplesPerTriangle = Picture::kSize * Picture::kSize + platform::gl::kTriangleSetUpWork;
  EXPECT_LE(drawnIndices / 3, platform::gl::kWorkBeforeFinish / samplesPerTriangle);
  EXPECT_GT(drawnIndices, 0u);
  m_picture->Present();
}

INSTANTIATE_TEST_SUITE_P(Pictures, BoundedDraw, ::testing::Values(BackEnd::OpenGL, BackEnd::Direct3D),
                         [](const auto& info) { return info.param == BackEnd::OpenGL ? "OpenGL" : "Direct3D"; });

}  // namespace
