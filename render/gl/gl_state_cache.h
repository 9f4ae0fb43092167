// JEX_GLStateCache: the OpenGL state the back-end changes, mirrored so that repeated requests cost no GL call.
#pragma once

#include <GL/glew.h>

#include <cstdint>

// Enable bits of the cache.
enum JEX_GLStateBit : int32_t {
  kGlBitClipPlane0 = 0,  // 0..5
  kGlBitLight0 = 6,      // 6..13
  kGlBitLighting = 14,
  kGlBitColorArray = 15,
  kGlBitVertexArray = 16,
  kGlBitColorMaterial = 17,
  kGlBitTexCoordArray = 18,
  kGlBitNormalArray = 19,
  kGlBitTexture2D = 20,
  kGlBitTexGenS = 21,
  kGlBitTexGenT = 22,
  kGlBitCullFace = 23,
  kGlBitScissorTest = 24,
  kGlBitAlphaTest = 25,
  kGlBitStencilTest = 26,
  kGlBitBlend = 27,
  kGlBitCount = 28,
};
inline constexpr int32_t kGlClipPlaneCount = 6;
inline constexpr int32_t kGlLightCount = 8;

// Mirrors the state of the context current at the time; ResetStateCache (a window change) resets and
// re-applies it, so cache and context agree again. Every setter compares first and calls GL only on a change.
class JEX_GLStateCache {
 public:
  JEX_GLStateCache() = default;

  // Switches every set bit off in GL, then takes the reset values (all bits clear, CCW, smooth, two-sided light
  // model 1, model-view, fill, texture unknown, depth writes on).
  void Reset();
  // Sets every cached value in GL, in a fixed order; blending is left alone.
  void Apply();

  // False, and nothing done, for a bit outside the cache.
  bool Enable(int32_t bit, bool on);
  bool IsEnabled(int32_t bit) const;
  void SetFrontFace(GLenum mode);
  void SetShadeModel(GLenum mode);
  void SetLightModel(GLenum parameter, float value);
  void SetMatrixMode(GLenum mode);
  void SetPolygonModeFront(GLenum mode);
  void SetPolygonModeBoth(GLenum mode);
  void BindTexture(GLuint name);
  // Forgets the bound texture, after a call that bound one behind the cache's back.
  void ForgetTexture() { m_boundTexture = kUnknownTexture; }
  void SetDepthMask(bool on);
  // Issues the depth mask whatever the cache believed.
  void ForceDepthMask(bool on);

  uint32_t Bits() const { return m_bits; }
  GLenum FrontFace() const { return m_frontFace; }
  GLenum ShadeModel() const { return m_shadeModel; }
  GLenum MatrixMode() const { return m_matrixMode; }
  GLenum PolygonModeFront() const { return m_polygonFront; }
  GLenum PolygonModeBoth() const { return m_polygonBoth; }
  int64_t BoundTexture() const { return m_boundTexture; }
  bool DepthMask() const { return m_depthMask; }

 private:
  static constexpr int64_t kUnknownTexture = -1;

  uint32_t m_bits = 0;
  GLenum m_frontFace = GL_CCW;
  GLenum m_shadeModel = GL_SMOOTH;
  GLenum m_lightModelParameter = GL_LIGHT_MODEL_TWO_SIDE;
  float m_lightModelValue = 1.0f;
  GLenum m_matrixMode = GL_MODELVIEW;
  GLenum m_polygonFront = GL_FILL;
  GLenum m_polygonBoth = GL_FILL;
  int64_t m_boundTexture = kUnknownTexture;
  bool m_depthMask = true;
};
