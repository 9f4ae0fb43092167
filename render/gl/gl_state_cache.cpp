// JEX_GLStateCache: compare-then-set for enables, client arrays, winding, shading, light model, matrix mode,
// polygon modes, the bound texture and depth writes.
#include "render/gl/gl_state_cache.h"

namespace {

// Keeps a copy of selected OpenGL state so that a setter can skip a call for a value already held.
// Enables are stored as one bit each, and a table maps the bit index to its GL capability for
// Enable, Reset and Apply. Reset returns the copy to its defaults; Apply then pushes it into GL
// without comparing, which brings a context into line except for blending and the bound texture.
struct BitTarget {
  GLenum cap;
  bool clientArray;
};

// What each enable bit switches in GL, by bit index.
constexpr BitTarget kBitTargets[kGlBitCount] = {
    {GL_CLIP_PLANE0, false},        {GL_CLIP_PLANE0 + 1, false},  {GL_CLIP_PLANE0 + 2, false},
    {GL_CLIP_PLANE0 + 3, false},    {GL_CLIP_PLANE0 + 4, false},  {GL_CLIP_PLANE0 + 5, false},
    {GL_LIGHT0, false},             {GL_LIGHT0 + 1, false},       {GL_LIGHT0 + 2, false},
    {GL_LIGHT0 + 3, false},         {GL_LIGHT0 + 4, false},       {GL_LIGHT0 + 5, false},
    {GL_LIGHT0 + 6, false},         {GL_LIGHT0 + 7, false},       {GL_LIGHTING, false},
    {GL_COLOR_ARRAY, true},         {GL_VERTEX_ARRAY, true},      {GL_COLOR_MATERIAL, false},
    {GL_TEXTURE_COORD_ARRAY, true}, {GL_NORMAL_ARRAY, true},      {GL_TEXTURE_2D, false},
    {GL_TEXTURE_GEN_S, false},      {GL_TEXTURE_GEN_T, false},    {GL_CULL_FACE, false},
    {GL_SCISSOR_TEST, false},       {GL_ALPHA_TEST, false},       {GL_STENCIL_TEST, false},
    {GL_BLEND, false},
};

// The order Apply sets the bits in after the plain values (blending is not among them).
constexpr int32_t kApplyOrder[] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,  // clip planes, lights
    kGlBitLighting, kGlBitColorArray, kGlBitVertexArray, kGlBitTexCoordArray, kGlBitNormalArray,
    kGlBitColorMaterial, kGlBitTexture2D, kGlBitTexGenS, kGlBitTexGenT, kGlBitCullFace, kGlBitScissorTest,
    kGlBitAlphaTest, kGlBitStencilTest,
};

// Indexes the table unchecked, so bit must be 0 to 27, and leaves m_bits for the caller to keep in
// step.
void Switch(int32_t bit, bool on) {
  const BitTarget& target = kBitTargets[bit];
  if (target.clientArray) {
    on ? glEnableClientState(target.cap) : glDisableClientState(target.cap);
  } else {
    on ? glEnable(target.cap) : glDisable(target.cap);
  }
}

}  // namespace

// The bits must be switched off before the assignment, which clears the record of which ones were
// on. The other defaults reach GL only through Apply or a later setter.
void JEX_GLStateCache::Reset() {
  for (int32_t bit = 0; bit < kGlBitCount; ++bit) {
    if ((m_bits >> bit) & 1u) Switch(bit, false);
  }
  *this = JEX_GLStateCache();
}

void JEX_GLStateCache::Apply() {
  glMatrixMode(GL_MODELVIEW);
  glFrontFace(m_frontFace);
  glShadeModel(m_shadeModel);
  glLightModelf(m_lightModelParameter, m_lightModelValue);
  glMatrixMode(m_matrixMode);
  glPolygonMode(GL_FRONT, m_polygonFront);
  glPolygonMode(GL_FRONT_AND_BACK, m_polygonBoth);
  glDepthMask(m_depthMask ? GL_TRUE : GL_FALSE);
  // Calls Switch rather than Enable, which would skip every bit whose cached value already
  // matches.
  for (int32_t bit : kApplyOrder) Switch(bit, IsEnabled(bit));
}

bool JEX_GLStateCache::Enable(int32_t bit, bool on) {
  if (bit < 0 || bit >= kGlBitCount) return false;
  const uint32_t mask = 1u << bit;
  // For bit 14 the mask is 0x4000: the first enable from zero calls GL and stores 0x4000, a second
  // one returns here.
  if (((m_bits & mask) != 0) == on) return true;
  Switch(bit, on);
  m_bits = on ? (m_bits | mask) : (m_bits & ~mask);
  return true;
}

bool JEX_GLStateCache::IsEnabled(int32_t bit) const {
  return bit >= 0 && bit < kGlBitCount && ((m_bits >> bit) & 1u) != 0;
}

void JEX_GLStateCache::SetFrontFace(GLenum mode) {
  if (mode == m_frontFace) return;
  glFrontFace(mode);
  m_frontFace = mode;
}

void JEX_GLStateCache::SetShadeModel(GLenum mode) {
  if (mode == m_shadeModel) return;
  glShadeModel(mode);
  m_shadeModel = mode;
}

void JEX_GLStateCache::SetLightModel(GLenum parameter, float value) {
  if (parameter == m_lightModelParameter && value == m_lightModelValue) return;
  glLightModelf(parameter, value);
  m_lightModelParameter = parameter;
  m_lightModelValue = value;
}

void JEX_GLStateCache::SetMatrixMode(GLenum mode) {
  if (mode == m_matrixMode) return;
  glMatrixMode(mode);
  m_matrixMode = mode;
}

void JEX_GLStateCache::SetPolygonModeFront(GLenum mode) {
  if (mode == m_polygonFront) return;
  glPolygonMode(GL_FRONT, mode);
  m_polygonFront = mode;
}

void JEX_GLStateCache::SetPolygonModeBoth(GLenum mode) {
  if (mode == m_polygonBoth) return;
  glPolygonMode(GL_FRONT_AND_BACK, mode);
  m_polygonBoth = mode;
}

void JEX_GLStateCache::BindTexture(GLuint name) {
  // Compared in 64 bits, so the unknown marker -1 equals no texture name, not even 0xFFFFFFFF, and
  // the next bind after a reset is issued.
  if (static_cast<int64_t>(name) == m_boundTexture) return;
  glBindTexture(GL_TEXTURE_2D, name);
  m_boundTexture = name;
}

void JEX_GLStateCache::SetDepthMask(bool on) {
  if (on == m_depthMask) return;
  glDepthMask(on ? GL_TRUE : GL_FALSE);
  m_depthMask = on;
}

// Skips the comparison for when GL may differ from the copy, and stores the value so that later
// SetDepthMask calls compare correctly.
void JEX_GLStateCache::ForceDepthMask(bool on) {
  glDepthMask(on ? GL_TRUE : GL_FALSE);
  m_depthMask = on;
}
