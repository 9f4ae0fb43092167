// JEX_GraphicsOGL, particles: one textured quad per gathered particle of the system being drawn, or the vertex
// arrays a system built itself.
#include <cmath>

#include "render/api/particle_links.h"
#include "render/gl/gl_state_cache.h"
#include "render/gl/graphics_ogl.h"

namespace {

constexpr float kRadiansPerDegree = 0.017453292519943295f;

// Row vectors, as every matrix of the scene: the translation is in elements 12 to 14.
JEX_Vector3 Transformed(const JEX_Vector3& v, const JEX_Matrix4& m) {
  const float* e = m.m;
  return {v.x * e[0] + v.y * e[4] + v.z * e[8] + e[12], v.x * e[1] + v.y * e[5] + v.z * e[9] + e[13],
          v.x * e[2] + v.y * e[6] + v.z * e[10] + e[14]};
}

// Applies rotation and scale without the translation, as suits a corner's offset from its centre;
// the centre adds the position later.
JEX_Vector3 Turned(const JEX_Vector3& v, const JEX_Matrix4& m) {
  const float* e = m.m;
  return {v.x * e[0] + v.y * e[4] + v.z * e[8], v.x * e[1] + v.y * e[5] + v.z * e[9],
          v.x * e[2] + v.y * e[6] + v.z * e[10]};
}

}  // namespace

// Draws from the shared link pool, which must already be filled for this system; texture and
// blending are the caller's.
int32_t JEX_GraphicsOGL::DrawParticleQuads(std::shared_ptr<JEX_Particle> /*particle*/, int32_t useColour,
                                           float alpha) {
  const ParticleLinkPool& pool = SharedParticleLinks();
  // An empty pool counts as success and leaves before the matrix push, so no pop is owed.
  if (pool.count <= 0) return 1;
  const int32_t mode = pool.billboardMode;
  // Modes other than 0 give their corners in world space: the view travels in the projection.
  const bool worldCorners = mode != 0;
  if (worldCorners) LoadModelViewMatrix(&JEX_Matrix4::Identity(), 1);

  // Corners (-w, h), (-w, -h), (w, -h), (w, h) with their texture coordinates.
  static constexpr float kCorner[4][2] = {{-1, 1}, {-1, -1}, {1, -1}, {1, 1}};
  static constexpr float kTexCoord[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  for (int32_t i = 0; i < pool.count && i < kMaxParticles; ++i) {
    const ParticleState* p = pool.links[i].particle;
    if (p == nullptr) continue;
    // Degrees to radians. At 90 degrees a corner (w, h) becomes (-h, w).
    const float angle = (p->rotation + p->spin) * kRadiansPerDegree;
    const float c = std::cos(angle), s = std::sin(angle);
    JEX_Vector3 centre = p->position;
    // Only mode 1 moves the position by the world matrix; the other modes use it as stored.
    if (mode == 1) centre = Transformed(p->position, pool.world);
    glBegin(GL_TRIANGLE_FAN);
    if (useColour != 0) {
      // Clamped before the cast, since a float outside a byte's range has no defined conversion. A
      // particle alpha of 200 at 0.5 gives 100.
      const float a = std::fmax(0.0f, std::fmin(255.0f, p->alpha * alpha));
      glColor4ub(p->colour[0], p->colour[1], p->colour[2], static_cast<GLubyte>(a));
    }
    for (int k = 0; k < 4; ++k) {
      JEX_Vector3 corner{kCorner[k][0] * p->halfWidth, kCorner[k][1] * p->halfHeight, 0.0f};
      // The order matters: scale, then spin in the particle's own plane, then turn by the
      // billboard matrix. Scaling after the spin would skew the quad when the two scales differ.
      if (mode == 1) {
        corner.x *= pool.worldScale.x;
        corner.y *= pool.worldScale.y;
      }
      if (angle != 0.0f) corner = {corner.x * c - corner.y * s, corner.x * s + corner.y * c, 0.0f};
      if (mode == 1 || mode == 3) corner = Turned(corner, pool.billboard);
      glTexCoord2f(kTexCoord[k][0], kTexCoord[k][1]);
      glVertex3f(centre.x + corner.x, centre.y + corner.y, centre.z + corner.z);
    }
    glEnd();
  }
  if (worldCorners) PopModelViewMatrix();
  return 1;
}

// Draws the arrays in one call, with the same pool count and matrix rule as DrawParticleQuads, but
// takes finished corners and colours from the shared arrays.
int32_t JEX_GraphicsOGL::DrawParticles(std::shared_ptr<JEX_Particle> /*particle*/) {
  const ParticleLinkPool& pool = SharedParticleLinks();
  const int32_t count = pool.count < kMaxParticles ? pool.count : kMaxParticles;
  if (count <= 0) return 1;
  const bool worldCorners = pool.billboardMode != 0;
  if (worldCorners) LoadModelViewMatrix(&JEX_Matrix4::Identity(), 1);
  m_cache->Enable(kGlBitVertexArray, true);
  m_cache->Enable(kGlBitTexCoordArray, true);
  m_cache->Enable(kGlBitColorArray, true);
  glVertexPointer(3, GL_FLOAT, 0, SharedParticleStates().positions);
  glTexCoordPointer(2, GL_FLOAT, 0, SharedParticleTexCoords().coordinates);
  glColorPointer(4, GL_UNSIGNED_BYTE, 0, SharedParticleColours().colours);
  // The count is in vertices, hence the factor; it was limited to kMaxParticles above.
  glDrawArrays(GL_TRIANGLES, 0, count * kParticleVertices);
  if (worldCorners) PopModelViewMatrix();
  // Switched off again so that a later draw does not read these particle arrays.
  m_cache->Enable(kGlBitColorArray, false);
  m_cache->Enable(kGlBitTexCoordArray, false);
  m_cache->Enable(kGlBitVertexArray, false);
  return 1;
}
