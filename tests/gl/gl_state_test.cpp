// Render state of the OpenGL back-end drawn on llvmpipe: blend modes, masks through the stencil, scissor, clip
// planes, lights, alpha test, vertex-colour alpha, outlines and the refusals of mesh uploads.
#include <cmath>

#include "scene/expert.h"
#include "scene/material.h"
#include "tests/gl/gl_picture.h"

namespace {

class GLState : public GLPicture {
 protected:
  // The temporary array lives until the end of the statement, so the pointer is good for this call
  // only.
  void ClearTo(float r, float g, float b) { m_gl.Clear(std::array<float, 3>{r, g, b}.data()); }
};

// Clamps as the framebuffer does before scaling: 0.8 * 0.5 - 0.4 gives 0, and a negative result
// also ends at 0.
int Byte(double value) { return static_cast<int>(std::lround(255 * std::clamp(value, 0.0, 1.0))); }

}  // namespace

TEST_F(GLState, ExpertBlendModes) {
  // One dst is enough for the three channels, as the frame is cleared to an even grey. In mode 0
  // red comes to 0.8 * 0.5 + 0.4 * 0.5 = 0.6, which is 153.
  const double src[3] = {0.8, 0.2, 0.6}, dst = 0.4, a = 0.5;
  struct Case {
    int32_t mode;
    double (*blend)(double s, double d, double a);
  } cases[] = {
      {0, [](double s, double d, double a) { return s * a + d * (1 - a); }},
      {1, [](double s, double d, double a) { return s * a + d; }},
      {2, [](double s, double d, double) { return d * s; }},
      {3, [](double s, double d, double) { return d * (1 - s); }},
      {4, [](double s, double d, double a) { return s * a - d; }},
      {5, [](double s, double d, double a) { return d - s * a; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ClearTo(0.4f, 0.4f, 0.4f);
    auto expert = std::make_shared<JEX_Expert>();
    expert->blendMode = c.mode;
    // Selects the blend mode for the quad that follows; SetBlend then turns blending on for that
    // one draw.
    m_gl.SetGeometryState(expert);
    m_gl.SetBlend(1);
    m_gl.SetUnlitColor(0.8f, 0.2f, 0.6f, 0.5f);
    Draw(MakeQuad(-1, -1, 1, 1));
    m_gl.SetBlend(0);
    Present();
    ExpectAt(32, 32, {Byte(c.blend(src[0], dst, a)), Byte(c.blend(src[1], dst, a)), Byte(c.blend(src[2], dst, a))});
  }
  m_gl.ResetDefaultState();
}

TEST_F(GLState, MaskWrittenToTheStencilLimitsLaterDrawing) {
  // Between this call and EndMaskWrite the quad marks the stencil and leaves the colour alone.
  // From -0.5 to 0.5 it covers pixels 16 to 47.
  m_gl.BeginMaskWrite();
  m_gl.SetStencilFunc(kRsAlways, 1, 255);
  Draw(MakeQuad(-0.5f, -0.5f, 0.5f, 0.5f));
  m_gl.EndMaskWrite();
  // Passes only where the mask left a 1, so the full-size red quad shows just in the middle.
  m_gl.SetStencilFunc(kRsEqual, 1, 255);
  m_gl.SetUnlitColor(1, 0, 0, 1);
  Draw(MakeQuad(-1, -1, 1, 1));
  Present();
  ExpectAt(32, 32, {255, 0, 0}, "inside the mask");
  ExpectAt(4, 4, {0, 0, 0}, "outside: the mask wrote no colour");
  // Inverted: everything but the mask. The write after the mask's own calls must reach GL.
  m_gl.SetStencilFunc(kRsNotEqual, 1, 255);
  m_gl.SetUnlitColor(0, 1, 0, 1);
  Draw(MakeQuad(-1, -1, 1, 1));
  Present();
  ExpectAt(4, 4, {0, 255, 0});
  // Nothing is cleared between the two presents, so this red is the earlier quad's, kept because
  // the inverted test rejects green there.
  ExpectAt(32, 32, {255, 0, 0});
}

TEST_F(GLState, ScissorAndClipPlanesCutTheQuad) {
  m_gl.SetScissorTest(1);
  // The box counts from the bottom: its 32 rows are 32 to 63 from the top, so (16, 48) is inside
  // and (48, 16) outside.
  m_gl.SetScissor(0, 0, 32, 32);  // bottom-left quarter
  m_gl.SetUnlitColor(0, 0, 1, 1);
  Draw(MakeQuad(-1, -1, 1, 1));
  m_gl.SetScissorTest(0);
  Present();
  ExpectAt(16, 48, {0, 0, 255});
  ExpectAt(48, 16, {0, 0, 0});

  // Removes the blue left from the first half, which would otherwise still show at (16, 48).
  ClearTo(0, 0, 0);
  // A point is kept where 1 * x + 0 * y + 0 * z + 0 is not negative, which is the right half of
  // the window.
  m_gl.SetClipPlane(0, 1, 0, 0, 0);  // keeps x >= 0
  m_gl.EnableClipPlane(0, 1);
  m_gl.SetUnlitColor(1, 1, 0, 1);
  Draw(MakeQuad(-1, -1, 1, 1));
  m_gl.EnableClipPlane(0, 0);
  Present();
  ExpectAt(48, 32, {255, 255, 0});
  ExpectAt(16, 32, {0, 0, 0});
  // Plane 6 is already too high, and a negative index is refused as well.
  EXPECT_EQ(m_gl.EnableClipPlane(6, 1), 0);
  EXPECT_EQ(m_gl.EnableClipPlane(32, 1), 0);
  EXPECT_EQ(m_gl.EnableClipPlane(-1, 1), 0);
}

TEST_F(GLState, LightsAndMaterial) {
  auto material = std::make_shared<JEX_MaterialF>();
  material->SetRGB({1.0f, 0.5f, 0.25f});
  // With ambient, specular and emissive at zero only the diffuse term is left, so the pixel is the
  // material's colour times the light's angle to the normal.
  material->SetAmbient({0, 0, 0});
  material->SetSpecular({0, 0, 0});
  material->SetEmissive({0, 0, 0});
  JEX_LightParams light;
  light.kind = 1;
  // Parallel to the quad's normal (0, 0, 1), so the light counts in full: 1.0, 0.5 and 0.25 come
  // out as 255, 128 and 64.
  light.direction = {0, 0, 1, 0};
  m_gl.DisableAllLights();
  m_gl.SetLight(0, light);
  m_gl.EnableLight(0, 1);
  m_gl.SetMaterial(material, 1);
  Draw(MakeQuad(-1, -1, 0, 1));
  // A spot aimed away from the quad lights nothing.
  JEX_LightParams spot;
  spot.kind = 2;
  // The spot stands at z 1, in front of the quad at z 0, and its 10 degree cone points further
  // along +z, away from it.
  spot.position = {0, 0, 1, 1};
  spot.direction = {0, 0, 1, 0};
  spot.cutOff = 10;
  // Light 0 would light the second quad too. The first quad is already in the frame and keeps its
  // colour.
  m_gl.EnableLight(0, 0);
  m_gl.SetLight(1, spot);
  m_gl.EnableLight(1, 1);
  Draw(MakeQuad(0, -1, 1, 1));
  Present();
  ExpectAt(16, 32, {255, 128, 64}, "directional light on the material");
  ExpectAt(48, 32, {0, 0, 0}, "spot turned away");
  // Lights are numbered 0 to 7, so 8 is the first index past the end.
  EXPECT_EQ(m_gl.SetLight(8, light), 0);
  EXPECT_EQ(m_gl.EnableLight(8, 1), 0);
  m_gl.DisableAllLights();
}

TEST_F(GLState, AlphaTestPassesOnlyAlphaAboveZero) {
  m_gl.SetAlphaTest(1);
  m_gl.SetUnlitColor(1, 0, 0, 0);
  Draw(MakeQuad(-1, -1, 0, 1));
  // An alpha of 0.02 is about 5 of 255, just enough to pass. It does not dim the green, which is
  // expected at the full 255, as without blending.
  m_gl.SetUnlitColor(0, 1, 0, 0.02f);
  Draw(MakeQuad(0, -1, 1, 1));
  Present();
  ExpectAt(16, 32, {0, 0, 0});
  ExpectAt(48, 32, {0, 255, 0});
}

TEST_F(GLState, VertexAlphaIsScaledIntoACopyEveryDraw) {
  // One mesh is drawn twice, each time through a scissor box over one half of the window, so both
  // alphas can be compared in one picture.
  auto quad = MakeQuad(-1, -1, 1, 1, 0xFF0000C8u, true);  // red, alpha 200
  m_gl.SetBlend(1);
  m_gl.SetBlendFunc(kRsSrcAlpha, kRsOneMinusSrcAlpha);
  m_gl.SetScissorTest(1);
  m_gl.SetScissor(0, 0, 32, 64);
  Draw(quad, 0.5f);  // alpha 100
  m_gl.SetScissor(32, 0, 32, 64);
  // Had the first draw scaled the stored colours in place, this half would come out at 100 and not
  // 200.
  Draw(quad, 1.0f);  // the stored 200 again
  m_gl.SetScissorTest(0);
  m_gl.SetBlend(0);
  Present();
  // Over black the blend leaves red 255 * 100 / 255 = 100.
  ExpectAt(16, 32, {100, 0, 0});
  ExpectAt(48, 32, {200, 0, 0});
  EXPECT_EQ(quad->GetColors().Data()[0] >> 24, 200u) << "the stored colours are never overwritten";
}

TEST_F(GLState, OutlineLoopsOfFlatMeshes) {
  auto quad = MakeQuad(-0.5f, -0.5f, 0.5f, 0.5f);
  // One loop through the pixel centres of columns and rows 8 and 55.
  const float lo = -1 + 17.0f / 64, hi = 1 - 17.0f / 64;
  // Pixel x is (lo + 1) / 2 * 64 = 8.5, the centre of column 8, and hi lands on 55.5 in the same
  // way. Centres keep the one-pixel line from falling between two columns.
  quad->SetRawPositions(std::shared_ptr<float[]>(new float[12]{lo, lo, 0, hi, lo, 0, hi, hi, 0, lo, hi, 0}), 4, 3);
  const uint32_t green = 0xFF00FF00u;  // R 0, G 255, B 0, A 255 as bytes
  quad->SetRawColors(std::shared_ptr<uint32_t[]>(new uint32_t[4]{green, green, green, green}), 4);
  // Each entry is the number of vertices in one loop; here a single loop takes all four.
  quad->SetWordArray(std::shared_ptr<uint32_t[]>(new uint32_t[1]{4}), 1);
  m_gl.SetUnlitColor(1, 0, 0, 1);
  Draw(quad, 1.0f, 0);
  Present();
  ExpectAt(32, 32, {255, 0, 0}, "the filled mesh");
  // The filled quad covers only 16 to 47, so green at 8 can come only from the loop.
  ExpectAt(8, 32, {0, 255, 0}, "left edge of the loop");
  ExpectAt(32, 55, {0, 255, 0}, "bottom edge of the loop");
  ExpectAt(2, 2, {0, 0, 0});

  // Loops longer than their vertices are not drawn.
  ClearTo(0, 0, 0);
  // The loop now asks for 5 vertices where 4 are stored, so column 8 has to stay black.
  quad->SetWordArray(std::shared_ptr<uint32_t[]>(new uint32_t[1]{5}), 1);
  m_gl.DrawGeometry(quad, 1.0f, nullptr, 0);
  Present();
  ExpectAt(8, 32, {0, 0, 0});
}

TEST_F(GLState, MeshesWithShortArraysOrStrayIndicesAreRefusedOnce) {
  auto stray = MakeQuad(-1, -1, 1, 1);
  // The quad has vertices 0 to 3, so index 4 points past the last.
  stray->SetIndexData(std::shared_ptr<uint16_t[]>(new uint16_t[3]{0, 1, 4}), 3);
  EXPECT_EQ(m_gl.CreateGeometryBuffers(stray), 0);
  // Refused again, but without a second line in the log, as counted below.
  EXPECT_EQ(m_gl.CreateGeometryBuffers(stray), 0);
  auto shortNormals = MakeQuad(-1, -1, 1, 1);
  // One normal for four positions.
  shortNormals->SetNormals(std::shared_ptr<float[]>(new float[3]{0, 0, 1}), 1);
  EXPECT_EQ(m_gl.CreateGeometryBuffers(shortNormals), 0);
  const std::string log = LogText();
  size_t lines = 0;
  // Starts again one character after each hit. Three refused calls on two meshes have to give two
  // lines.
  for (size_t at = log.find("short arrays"); at != std::string::npos; at = log.find("short arrays", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << "once per mesh";
  m_gl.SetUnlitColor(1, 1, 1, 1);
  // Calls the back-end directly, since Draw would first try the upload and fail its own check.
  m_gl.DrawGeometry(stray, 1, nullptr, 0);  // never drawn
  Present();
  ExpectAt(32, 32, {0, 0, 0});

  auto fine = MakeQuad(-1, -1, 1, 1);
  EXPECT_EQ(m_gl.CreateGeometryBuffers(fine), 1);
  EXPECT_EQ(m_gl.CreateGeometryBuffers(fine), 0) << "buffers already made";
  EXPECT_EQ(m_gl.ReleaseGeometryBuffers(fine), 1);
  EXPECT_FALSE(fine->IsUploaded());
  // Releasing the buffers leaves the mesh its arrays, so it can be uploaded again.
  EXPECT_EQ(m_gl.CreateGeometryBuffers(fine), 1);
}

TEST_F(GLState, UnknownCodesAreRefused) {
  EXPECT_EQ(m_gl.SetBlendFunc(4, 12), 0);
  EXPECT_EQ(m_gl.SetBlendFunc(11, 16), 0);
  EXPECT_EQ(m_gl.SetStencilFunc(15, 0, 0), 0);
  EXPECT_EQ(m_gl.SetStencilFunc(24, 0, 0), 0);
  EXPECT_EQ(m_gl.SetFrontFace(3), 0);
  EXPECT_EQ(m_gl.SetShadeModel(2), 0);
  EXPECT_EQ(m_gl.SetFrontFace(kRsCW), 1);
  // The cache holds GL's own values and not the kRs codes, so this also checks the translation.
  EXPECT_EQ(m_gl.StateCache().FrontFace(), static_cast<GLenum>(GL_CW));
  EXPECT_EQ(m_gl.SetShadeModel(kRsFlat), 1);
  EXPECT_EQ(m_gl.StateCache().ShadeModel(), static_cast<GLenum>(GL_FLAT));
}
