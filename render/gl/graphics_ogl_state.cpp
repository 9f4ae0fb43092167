// JEX_GraphicsOGL, state: render-state codes, the cached switches, matrices, lights, materials, stencil masks
// and the per-window and default states.
#include "core/math_matrix.h"
#include "render/gl/graphics_ogl.h"
#include "scene/camera.h"
#include "scene/colour.h"
#include "scene/expert.h"
#include "scene/material.h"

namespace {

// Render-state code to GL value.
constexpr GLenum kStateCodes[kRenderStateCodeCount] = {
    GL_CCW,       GL_CW,       GL_CCW,       GL_SMOOTH,        GL_FLAT,          GL_ZERO,
    GL_ONE,       GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA,
    GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE, GL_NEVER, GL_LESS,
    GL_LEQUAL,    GL_GREATER,  GL_GEQUAL,    GL_EQUAL,         GL_NOTEQUAL,      GL_ALWAYS,
};

// The code's GL value when the code lies in [first, last], else 0.
GLenum MapCode(int32_t code, int32_t first, int32_t last) {
  // The 0 for a code out of range is also the value of GL_ZERO, so the setters check the range
  // themselves instead of testing the result.
  return code >= first && code <= last ? kStateCodes[code] : 0;
}

// One row of the blend table. The equation belongs to it because modes 4 and 5 share their factors
// with mode 1 and differ only in subtracting.
struct BlendMode {
  GLenum source;
  GLenum destination;
  GLenum equation;
};

// Expert blend modes 0 to 5.
constexpr BlendMode kBlendModes[] = {
    {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD}, {GL_SRC_ALPHA, GL_ONE, GL_FUNC_ADD},
    {GL_ZERO, GL_SRC_COLOR, GL_FUNC_ADD},                {GL_ZERO, GL_ONE_MINUS_SRC_COLOR, GL_FUNC_ADD},
    {GL_SRC_ALPHA, GL_ONE, GL_FUNC_SUBTRACT},           {GL_SRC_ALPHA, GL_ONE, GL_FUNC_REVERSE_SUBTRACT},
};

}  // namespace

// Prepares a window for its cameras. The stencil mask is fully open so that BeginCamera's glClear
// reaches every one of those eight bits, and scissor and clip planes are off so that nothing is
// cut.
int32_t JEX_GraphicsOGL::ResetWindowState() {
  m_cache->ForceDepthMask(true);
  glStencilMask(0xFF);
  // Recorded along with the direct GL call, otherwise SetStencilMask would compare against an
  // outdated value and could skip a needed call.
  m_stencilWriteMask = 0xFF;
  glClearStencil(0);
  m_cache->Enable(kGlBitStencilTest, false);
  m_cache->Enable(kGlBitScissorTest, false);
  for (int32_t plane = 0; plane < kGlClipPlaneCount; ++plane) m_cache->Enable(kGlBitClipPlane0 + plane, false);
  m_cache->SetPolygonModeFront(GL_FILL);
  return 1;
}

// For use after a change of GL context: what was remembered about the previous one no longer
// holds.
int32_t JEX_GraphicsOGL::ResetStateCache() {
  m_cache->Reset();
  m_cache->Apply();
  glDisable(GL_BLEND);
  // The stencil values last set belong to the context drawn into before; the new one may hold others.
  m_stencilCode = m_stencilReference = m_stencilFuncMask = m_stencilWriteMask = -1;
  return 1;
}

// Unlit counterpart of SetMaterial. Lighting goes off because GL ignores glColor while it is on.
// The extra alpha multiplies the colour's own, so 0.5 and 0.5 give 0.25.
int32_t JEX_GraphicsOGL::SetColor(std::shared_ptr<JEX_ColorF> colour, float alpha) {
  if (!colour) return 0;
  const JEX_Vector3& rgb = colour->GetRGB();
  glColor4f(rgb.x, rgb.y, rgb.z, colour->GetAlpha() * alpha);
  m_cache->Enable(kGlBitLighting, false);
  return 1;
}

int32_t JEX_GraphicsOGL::SetMaterial(std::shared_ptr<JEX_MaterialF> material, float alpha) {
  if (!material) return 0;
  // The returned array is a temporary that lives until the end of the full call expression, long
  // enough for GL to copy the values.
  auto four = [](const JEX_Vector3& v, float a) { return std::array<GLfloat, 4>{v.x, v.y, v.z, a}; };
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, four(material->GetAmbient(), 1).data());
  // The opacity goes into the diffuse colour because GL takes a lit vertex's alpha from there; the
  // alphas of the other terms have no effect on it.
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, four(material->GetRGB(), material->GetAlpha() * alpha).data());
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, four(material->GetSpecular(), 1).data());
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, four(material->GetEmissive(), 1).data());
  // Scales to GL's shininess range, which ends at 128: a value of 0.5 becomes 64.
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, material->GetShininess() * 128.0f);
  m_cache->Enable(kGlBitLighting, true);
  return 1;
}

// Applies a shape's expert settings. They stay in force for whatever is drawn next, until another
// expert or ResetDefaultState replaces them; a null expert changes nothing.
int32_t JEX_GraphicsOGL::SetGeometryState(std::shared_ptr<JEX_Expert> expert) {
  if (!expert) return 0;
  const bool twoSided = expert->twoSided != 0;
  const bool clockwise = expert->winding != 0;
  // Clockwise shapes are drawn without culling as well, and either case lets the expert choose
  // two-sided lighting. Otherwise back faces are culled, so lighting them would be wasted.
  if (twoSided || clockwise) {
    m_cache->Enable(kGlBitCullFace, false);
    m_cache->SetLightModel(GL_LIGHT_MODEL_TWO_SIDE, expert->twoSidedLighting != 0 ? 1.0f : 0.0f);
  } else {
    m_cache->Enable(kGlBitCullFace, true);
    m_cache->SetLightModel(GL_LIGHT_MODEL_TWO_SIDE, 0.0f);
  }
  m_cache->SetShadeModel(expert->smoothShading != 0 ? GL_SMOOTH : GL_FLAT);
  m_cache->SetDepthMask(expert->depthWrites != 0);
  m_cache->SetFrontFace(clockwise ? GL_CW : GL_CCW);
  // The scene file is not trusted to keep the blend mode in range; an unknown one leaves the blend alone.
  if (glBlendEquation != nullptr && expert->blendMode >= 0 && expert->blendMode <= 5) {
    const BlendMode& mode = kBlendModes[expert->blendMode];
    glBlendFunc(mode.source, mode.destination);
    glBlendEquation(mode.equation);
  }
  glLineWidth(expert->lineWidth);
  const GLenum fill = expert->polygonMode == 1 ? GL_LINE : GL_FILL;
  // With both faces visible the fill mode has to apply to both; any polygonMode other than 1 means
  // filled.
  twoSided ? m_cache->SetPolygonModeBoth(fill) : m_cache->SetPolygonModeFront(fill);
  return 1;
}

namespace {

// A nonzero push saves the current matrix for a later PopMatrix on the same mode; with 0 it is
// overwritten. The elements go to GL untransposed: row vectors with the translation in elements 12
// to 14 have the same memory layout as GL's column-major matrices.
void LoadMatrix(JEX_GLStateCache& cache, GLenum mode, const JEX_Matrix4* matrix, int32_t push) {
  cache.SetMatrixMode(mode);
  if (push != 0) glPushMatrix();
  glLoadMatrixf(matrix->m);
}

// Call once for each load that pushed; an extra pop on a stack with one matrix is a GL error.
void PopMatrix(JEX_GLStateCache& cache, GLenum mode) {
  cache.SetMatrixMode(mode);
  glPopMatrix();
}

}  // namespace

int32_t JEX_GraphicsOGL::LoadProjectionMatrix(const JEX_Matrix4* matrix, int32_t push) {
  if (matrix == nullptr) return 0;
  LoadMatrix(*m_cache, GL_PROJECTION, matrix, push);
  return 1;
}

int32_t JEX_GraphicsOGL::LoadModelViewMatrix(const JEX_Matrix4* matrix, int32_t push) {
  if (matrix == nullptr) return 0;
  LoadMatrix(*m_cache, GL_MODELVIEW, matrix, push);
  return 1;
}

int32_t JEX_GraphicsOGL::LoadTextureMatrix(const JEX_Matrix4* matrix, int32_t push) {
  if (matrix == nullptr) return 0;
  LoadMatrix(*m_cache, GL_TEXTURE, matrix, push);
  return 1;
}

// Refused: this renderer keeps no separate view matrix, since LoadCamera puts the view into the
// projection.
int32_t JEX_GraphicsOGL::LoadViewMatrix(const JEX_Matrix4*, int32_t) { return 0; }
int32_t JEX_GraphicsOGL::LoadWorldMatrix(const JEX_Matrix4*) { return 0; }

// Leaves the modelview matrix to carry only the object's world transform.
int32_t JEX_GraphicsOGL::LoadCamera(std::shared_ptr<JEX_Camera> camera) {
  if (!camera) return 0;
  // The view travels in the projection here; reading the product rebuilds what the camera marked changed.
  const JEX_Matrix4& viewProjection = camera->GetViewProjectionMatrix();
  // Loaded without a push, so it replaces the previous camera and needs no pop.
  LoadMatrix(*m_cache, GL_PROJECTION, &viewProjection, 0);
  return 1;
}

int32_t JEX_GraphicsOGL::PopProjectionMatrix() {
  PopMatrix(*m_cache, GL_PROJECTION);
  return 1;
}

int32_t JEX_GraphicsOGL::PopModelViewMatrix() {
  PopMatrix(*m_cache, GL_MODELVIEW);
  return 1;
}

int32_t JEX_GraphicsOGL::PopTextureMatrix() {
  PopMatrix(*m_cache, GL_TEXTURE);
  return 1;
}

int32_t JEX_GraphicsOGL::PopViewMatrix() { return 0; }

int32_t JEX_GraphicsOGL::DisableAllLights() {
  m_cache->Enable(kGlBitLighting, false);
  for (int32_t light = 0; light < kGlLightCount; ++light) m_cache->Enable(kGlBitLight0 + light, false);
  return 1;
}

int32_t JEX_GraphicsOGL::EnableLight(int32_t index, int32_t on) {
  if (index < 0 || index >= kGlLightCount) return 0;
  m_cache->Enable(kGlBitLight0 + index, on != 0);
  return 1;
}

// Sets a light's parameters without switching it on; EnableLight does that. GL transforms position
// and spot direction by the modelview matrix current at this call, so load the right one first.
int32_t JEX_GraphicsOGL::SetLight(int32_t index, const JEX_LightParams& light) {
  if (index < 0 || index >= kGlLightCount) return 0;
  const GLenum id = GL_LIGHT0 + static_cast<GLenum>(index);
  if (light.kind == 2) {
    glLightfv(id, GL_POSITION, light.position.data());
    glLightfv(id, GL_SPOT_DIRECTION, light.direction.data());
    glLightf(id, GL_SPOT_CUTOFF, light.cutOff);
    glLightf(id, GL_SPOT_EXPONENT, light.exponent);
  } else {
    // For kind 1 the direction goes in as the position; GL treats a position whose fourth
    // component is 0 as a light infinitely far away.
    glLightfv(id, GL_POSITION, light.kind == 1 ? light.direction.data() : light.position.data());
    // A cutoff of 180 means no cone. It must be set each time, because the same index may have
    // held a spot light before.
    glLightf(id, GL_SPOT_CUTOFF, 180.0f);
  }
  glLightfv(id, GL_AMBIENT, light.ambient.data());
  glLightfv(id, GL_DIFFUSE, light.diffuse.data());
  glLightfv(id, GL_SPECULAR, light.specular.data());
  return 1;
}

// Passes on the cache's answer, unlike EnableLight and EnableClipPlane, which report only whether
// the index was valid.
int32_t JEX_GraphicsOGL::SetLighting(int32_t on) { return m_cache->Enable(kGlBitLighting, on != 0) ? 1 : 0; }
int32_t JEX_GraphicsOGL::SetTexturing(int32_t on) { return m_cache->Enable(kGlBitTexture2D, on != 0) ? 1 : 0; }
int32_t JEX_GraphicsOGL::SetUnlitWhite() { return SetUnlitColor(1, 1, 1, 1); }

// The scene uses planes 0 to 5, the ones the cache holds; any other index is refused.
int32_t JEX_GraphicsOGL::EnableClipPlane(int32_t index, int32_t on) {
  if (index < 0 || index >= kGlClipPlaneCount) return 0;
  m_cache->Enable(kGlBitClipPlane0 + index, on != 0);
  return 1;
}

// GL stores the plane in eye space, using the modelview matrix current at this call; matrices
// loaded later do not move it. EnableClipPlane switches it on.
int32_t JEX_GraphicsOGL::SetClipPlane(int32_t index, float a, float b, float c, float d) {
  if (index < 0 || index >= kGlClipPlaneCount) return 0;
  const GLdouble plane[4] = {a, b, c, d};
  glClipPlane(GL_CLIP_PLANE0 + static_cast<GLenum>(index), plane);
  return 1;
}

int32_t JEX_GraphicsOGL::SetBlend(int32_t on) { return m_cache->Enable(kGlBitBlend, on != 0) ? 1 : 0; }

int32_t JEX_GraphicsOGL::SetBlendFunc(int32_t sourceCode, int32_t destinationCode) {
  const GLenum source = MapCode(sourceCode, kRsZero, kRsSrcAlphaSaturate);
  const GLenum destination = MapCode(destinationCode, kRsZero, kRsSrcAlphaSaturate);
  // Tests the codes and not the mapped values, because kRsZero legitimately maps to 0. One bad
  // code leaves both factors unchanged.
  if (sourceCode < kRsZero || sourceCode > kRsSrcAlphaSaturate || destinationCode < kRsZero ||
      destinationCode > kRsSrcAlphaSaturate) {
    return 0;
  }
  glBlendFunc(source, destination);
  return 1;
}

int32_t JEX_GraphicsOGL::SetCullFace(int32_t on) { return m_cache->Enable(kGlBitCullFace, on != 0) ? 1 : 0; }

int32_t JEX_GraphicsOGL::SetDepthMask(int32_t on) {
  m_cache->SetDepthMask(on != 0);
  return 1;
}

int32_t JEX_GraphicsOGL::SetAlphaTest(int32_t on) { return m_cache->Enable(kGlBitAlphaTest, on != 0) ? 1 : 0; }
int32_t JEX_GraphicsOGL::SetScissorTest(int32_t on) { return m_cache->Enable(kGlBitScissorTest, on != 0) ? 1 : 0; }

// Takes GL window coordinates, with y counted from the bottom. Negative sizes are refused since GL
// would raise an error; zero is allowed and lets nothing through.
int32_t JEX_GraphicsOGL::SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width < 0 || height < 0) return 0;
  glScissor(x, y, width, height);
  return 1;
}

int32_t JEX_GraphicsOGL::SetLightModelTwoSide(float value) {
  m_cache->SetLightModel(GL_LIGHT_MODEL_TWO_SIDE, value);
  return 1;
}

int32_t JEX_GraphicsOGL::SetFrontFace(int32_t code) {
  if (code < kRsCCW || code > kRsCCW2) return 0;
  // The table holds GL_CCW for both the first and the last of these codes.
  m_cache->SetFrontFace(MapCode(code, kRsCCW, kRsCCW2));
  return 1;
}

int32_t JEX_GraphicsOGL::SetShadeModel(int32_t code) {
  if (code < kRsSmooth || code > kRsFlat) return 0;
  m_cache->SetShadeModel(MapCode(code, kRsSmooth, kRsFlat));
  return 1;
}

// Undoes everything SetGeometryState can change, so that a shape without an expert does not
// inherit the previous one's settings.
int32_t JEX_GraphicsOGL::ResetDefaultState() {
  m_cache->SetPolygonModeFront(GL_FILL);
  m_cache->SetPolygonModeBoth(GL_FILL);
  m_cache->Enable(kGlBitCullFace, true);
  m_cache->SetLightModel(GL_LIGHT_MODEL_TWO_SIDE, 0.0f);
  m_cache->SetShadeModel(GL_SMOOTH);
  m_cache->SetDepthMask(true);
  m_cache->SetFrontFace(GL_CCW);
  if (glBlendEquation != nullptr) glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glLineWidth(1.0f);
  return 1;
}

int32_t JEX_GraphicsOGL::SetUnlitColor(float red, float green, float blue, float alpha) {
  m_cache->Enable(kGlBitLighting, false);
  glColor4f(red, green, blue, alpha);
  return 1;
}

// Starts drawing shapes into the stencil buffer alone; colour and depth stay untouched until
// EndMaskWrite. Each covered pixel receives the stencil reference, which is 0 until SetStencilFunc
// sets another.
int32_t JEX_GraphicsOGL::BeginMaskWrite() {
  m_cache->Enable(kGlBitStencilTest, true);
  m_cache->Enable(kGlBitCullFace, false);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glStencilMask(0xFF);
  glStencilFunc(GL_ALWAYS, 0, 0);
  // With the depth test off and GL_ALWAYS as the function, every fragment takes the third
  // operation, which stores the reference through the write mask.
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  // The operations above went round the last-set values; the next setter issues its call whatever it is.
  m_stencilWriteMask = 0xFF;
  m_stencilCode = kRsAlways, m_stencilReference = 0, m_stencilFuncMask = 0;
  glDisable(GL_DEPTH_TEST);
  m_cache->SetDepthMask(false);
  return 1;
}

// Ends mask drawing. The stencil test stays on but passes everywhere and changes nothing, so the
// mask is kept until SetStencilFunc starts comparing against it.
int32_t JEX_GraphicsOGL::EndMaskWrite() {
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glStencilFunc(GL_ALWAYS, 0xFF, 0xFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  // Keeps the remembered values equal to the direct call above; otherwise SetStencilFunc could
  // take a needed change for a repeat.
  m_stencilCode = kRsAlways, m_stencilReference = 0xFF, m_stencilFuncMask = 0xFF;
  glEnable(GL_DEPTH_TEST);
  m_cache->Enable(kGlBitCullFace, true);
  m_cache->SetDepthMask(true);
  return 1;
}

int32_t JEX_GraphicsOGL::SetStencilMask(uint32_t mask) {
  // The comparison is made in 64 bits so that a mask of 0xFFFFFFFF differs from the -1 that
  // ResetStateCache stores for "unknown".
  if (static_cast<int64_t>(mask) == m_stencilWriteMask) return 1;
  glStencilMask(mask);
  m_stencilWriteMask = mask;
  return 1;
}

int32_t JEX_GraphicsOGL::SetStencilFunc(int32_t code, int32_t reference, uint32_t mask) {
  if (code < kRsNever || code > kRsAlways) return 0;
  // A repeat is skipped only when all three values match. After ResetStateCache the stored code is
  // -1, which no accepted code equals, so the first call goes through.
  if (code == m_stencilCode && reference == m_stencilReference && static_cast<int64_t>(mask) == m_stencilFuncMask) {
    return 1;
  }
  glStencilFunc(MapCode(code, kRsNever, kRsAlways), reference, mask);
  m_stencilCode = code;
  m_stencilReference = reference;
  m_stencilFuncMask = mask;
  return 1;
}

// The caller's array must have room for four values: x, y, width and height, with y counted from
// the bottom.
int32_t JEX_GraphicsOGL::GetViewport(int32_t* viewport) {
  if (viewport == nullptr) return 0;
  GLint values[4] = {};
  glGetIntegerv(GL_VIEWPORT, values);
  for (int i = 0; i < 4; ++i) viewport[i] = values[i];
  return 1;
}

int32_t JEX_GraphicsOGL::SetColorArray(int32_t on) { return m_cache->Enable(kGlBitColorArray, on != 0) ? 1 : 0; }
int32_t JEX_GraphicsOGL::SetTexCoordArray(int32_t on) {
  return m_cache->Enable(kGlBitTexCoordArray, on != 0) ? 1 : 0;
}
int32_t JEX_GraphicsOGL::SetVertexArray(int32_t on) { return m_cache->Enable(kGlBitVertexArray, on != 0) ? 1 : 0; }
int32_t JEX_GraphicsOGL::SetNormalArray(int32_t on) { return m_cache->Enable(kGlBitNormalArray, on != 0) ? 1 : 0; }

// Queues a line for DrawDebugText in the first entry whose text is empty. When all are taken the
// text is dropped and the result is still 1; an empty text leaves its entry free.
int32_t JEX_GraphicsOGL::AddDebugText(const std::string& text, float x, float y, uint32_t colour) {
  for (DebugTextEntry& entry : m_debugText) {
    if (!entry.text.empty()) continue;
    entry = DebugTextEntry{text, x, y, colour};
    return 1;
  }
  return 1;
}

// Emptying the text is enough to free an entry; position and colour are overwritten on reuse.
int32_t JEX_GraphicsOGL::ClearDebugText() {
  for (DebugTextEntry& entry : m_debugText) entry.text.clear();
  return 1;
}

// Reads three components and clears with alpha 0. The viewport does not limit the clear, but an
// enabled scissor test does.
int32_t JEX_GraphicsOGL::Clear(const float* colour) {
  if (colour == nullptr) return 0;
  glClearColor(colour[0], colour[1], colour[2], 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  return 1;
}

// Blocks until GL has completed all commands issued so far, which costs time if called during a
// frame.
int32_t JEX_GraphicsOGL::Finish() {
  glFinish();
  return 1;
}

int32_t JEX_GraphicsOGL::IsDirect3D(int32_t) { return 0; }
int32_t JEX_GraphicsOGL::TakeSnapshot(JEX_RenderWindow*, JEX_Viewport*, const std::u16string&) { return 0; }
