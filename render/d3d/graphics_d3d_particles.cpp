// JEX_GraphicsD3D, particles: one quad per gathered particle written into the preallocated dynamic buffer pair and
// drawn as one indexed triangle list, or the vertex arrays a system built itself drawn from three streams.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math_matrix.h"
#include "render/api/particle_links.h"
#include "render/d3d/graphics_d3d.h"

namespace {

// Position, B, G, R, A colour and texture coordinates: 24 bytes.
struct ParticleVertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(ParticleVertex) == 24);

constexpr size_t kParticleVertexBytes = 960000;  // 40000 vertices
constexpr size_t kParticleIndexBytes = 120000;   // 60000 indices
constexpr double kRadians = 0.017453292519943295;

// Bytes per vertex of the three array streams: positions, colours, texture coordinates.
constexpr uint32_t kArrayStrides[3] = {12, 4, 8};

// The corners of a quad of half-size w, h with their texture coordinates, in strip order.
struct Corner {
  float x, y, u, v;
};

// Row-vector point times the matrix.
JEX_Vector3 Transform(const JEX_Vector3& p, const JEX_Matrix4& m) {
  return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
          p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

// Row-vector direction times the matrix's upper 3x3.
JEX_Vector3 Turn(const JEX_Vector3& p, const JEX_Matrix4& m) {
  return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9],
          p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10]};
}

}  // namespace

void JEX_GraphicsD3D::ReleaseParticleBuffers() {
  m_particleVertices.reset();
  m_particleIndices.reset();
  for (auto& stream : m_particleArrays) stream.reset();
}

int32_t JEX_GraphicsD3D::DrawParticleQuads(std::shared_ptr<JEX_Particle> system, int32_t useColour, float alpha) {
  if (!system || !m_device) return 1;
  const ParticleLinkPool& pool = SharedParticleLinks();
  if (pool.count <= 0) return 1;
  if (!m_particleVertices &&
      m_device->CreateBuffer(kParticleVertexBytes, d3d::Pool::Default, &m_particleVertices) != d3d::kOk) {
    return 1;
  }
  if (!m_particleIndices &&
      m_device->CreateBuffer(kParticleIndexBytes, d3d::Pool::Default, &m_particleIndices) != d3d::kOk) {
    return 1;
  }
  m_device->SetPixelShader(nullptr);
  m_currentShader = 0;
  const int32_t mode = pool.billboardMode;
  const bool pushed = mode != 0;
  if (pushed) LoadStack(kWorld, &JEX_Matrix4::Identity(), 1);

  // Never more quads than the buffers hold, whatever the pool says.
  const int32_t most = static_cast<int32_t>(std::min(kParticleVertexBytes / (4 * sizeof(ParticleVertex)),
                                                     kParticleIndexBytes / (6 * sizeof(uint16_t))));
  const int32_t count = std::min({pool.count, kMaxParticles, most});
  auto* vertices = reinterpret_cast<ParticleVertex*>(m_particleVertices->Lock());
  auto* indices = reinterpret_cast<uint16_t*>(m_particleIndices->Lock());
  // Mode 1 scales the corners by the container's scale and hangs the quad on the position moved by its world
  // matrix; modes 1 and 3 turn the corners by the billboard frame to face the camera; modes 0 and 2 leave the quad
  // around the position in the space it is drawn in.
  const bool facing = mode == 1 || mode == 3;
  const JEX_Vector3 scale = mode == 1 ? pool.worldScale : JEX_Vector3{1.0f, 1.0f, 1.0f};
  int32_t written = 0;
  for (int32_t i = 0; i < count; ++i) {
    const ParticleState* q = pool.links[i].particle;
    if (q == nullptr) continue;
    const float w = q->halfWidth, h = q->halfHeight;
    const Corner corners[4] = {{-w, h, 0, 1}, {w, h, 1, 1}, {-w, -h, 0, 0}, {w, -h, 1, 0}};
    const float turn = q->rotation + q->spin;
    const double c = turn != 0.0f ? std::cos(turn * kRadians) : 1.0, s = turn != 0.0f ? std::sin(turn * kRadians) : 0.0;
    uint32_t colour = 0xFFFFFFFFu;
    if (useColour != 0) {
      const uint32_t a = static_cast<uint32_t>(std::clamp(q->alpha * alpha, 0.0f, 255.0f));
      colour = (a << 24) | (uint32_t{q->colour[0]} << 16) | (uint32_t{q->colour[1]} << 8) | q->colour[2];
    }
    const JEX_Vector3 centre = mode == 1 ? Transform(q->position, pool.world) : q->position;
    const uint16_t first = static_cast<uint16_t>(written * 4);
    for (int k = 0; k < 4; ++k) {
      const double x = corners[k].x * scale.x, y = corners[k].y * scale.y;
      JEX_Vector3 corner{static_cast<float>(x * c - y * s), static_cast<float>(x * s + y * c), 0.0f};
      if (facing) corner = Turn(corner, pool.billboard);
      ParticleVertex& out = vertices[written * 4 + k];
      out.x = centre.x + corner.x;
      out.y = centre.y + corner.y;
      out.z = centre.z + corner.z;
      out.colour = colour;
      out.u = corners[k].u;
      out.v = corners[k].v;
    }
    const uint16_t quad[6] = {first, static_cast<uint16_t>(first + 3), static_cast<uint16_t>(first + 2), first,
                              static_cast<uint16_t>(first + 1), static_cast<uint16_t>(first + 3)};
    std::memcpy(indices + written * 6, quad, sizeof(quad));
    ++written;
  }
  if (written > 0) {
    d3d::VertexLayout layout;
    layout.stream0 = d3d::VertexLayout::PositionColorTex;
    m_device->SetVertexLayout(layout);
    m_device->SetStreamSource(0, m_particleVertices.get(), sizeof(ParticleVertex));
    m_device->SetIndices(m_particleIndices.get());
    m_device->DrawIndexedPrimitive(d3d::Primitive::TriangleList, static_cast<uint32_t>(written) * 4, 0,
                                   static_cast<uint32_t>(written) * 2);
  }
  if (pushed) PopStack(kWorld);
  return 1;
}

int32_t JEX_GraphicsD3D::DrawParticles(std::shared_ptr<JEX_Particle> system) {
  if (!system || !m_device) return 1;
  const ParticleLinkPool& pool = SharedParticleLinks();
  const int32_t count = std::min(pool.count, kMaxParticles);
  if (count <= 0) return 1;
  const uint32_t vertexCount = static_cast<uint32_t>(count * kParticleVertices);
  // The streams are kept from one draw to the next, sized for the most particles a system draws.
  for (int k = 0; k < 3; ++k) {
    if (!m_particleArrays[k] &&
        m_device->CreateBuffer(size_t{kArrayStrides[k]} * kMaxParticles * kParticleVertices, d3d::Pool::Default,
                               &m_particleArrays[k]) != d3d::kOk) {
      return 1;
    }
  }
  // The shared triangles turn counter-clockwise; this device's front faces turn clockwise, as its own quads do.
  // The second and third vertex of each triangle trade places, so culling treats the arrays as it treats the
  // quads. The shared colours are R, G, B, A bytes; the device reads B, G, R, A.
  const float* positions = SharedParticleStates().positions;
  const uint8_t* rgba = SharedParticleColours().colours;
  const float* coordinates = SharedParticleTexCoords().coordinates;
  auto* xyz = reinterpret_cast<float*>(m_particleArrays[0]->Lock());
  uint8_t* bgra = m_particleArrays[1]->Lock();
  auto* uv = reinterpret_cast<float*>(m_particleArrays[2]->Lock());
  static constexpr uint32_t kClockwise[3] = {0, 2, 1};
  for (uint32_t v = 0; v < vertexCount; ++v) {
    const uint32_t from = v - v % 3 + kClockwise[v % 3];
    std::memcpy(xyz + v * 3, positions + from * 3, 12);
    bgra[v * 4] = rgba[from * 4 + 2];
    bgra[v * 4 + 1] = rgba[from * 4 + 1];
    bgra[v * 4 + 2] = rgba[from * 4];
    bgra[v * 4 + 3] = rgba[from * 4 + 3];
    std::memcpy(uv + v * 2, coordinates + from * 2, 8);
  }
  for (auto& stream : m_particleArrays) stream->Unlock();

  m_device->SetPixelShader(nullptr);
  m_currentShader = 0;
  const bool pushed = pool.billboardMode != 0;
  if (pushed) LoadStack(kWorld, &JEX_Matrix4::Identity(), 1);
  d3d::VertexLayout layout;
  layout.stream0 = d3d::VertexLayout::Position;
  layout.colourStream = 1;
  layout.texStream = 2;
  m_device->SetVertexLayout(layout);
  for (uint32_t k = 0; k < 3; ++k) m_device->SetStreamSource(k, m_particleArrays[k].get(), kArrayStrides[k]);
  m_device->SetRenderState(d3d::RenderState::ShadeMode, d3d::kShadeGouraud);
  m_device->DrawPrimitive(d3d::Primitive::TriangleList, 0, static_cast<uint32_t>(count) * 2);
  for (uint32_t k = 1; k < 3; ++k) m_device->SetStreamSource(k, nullptr, 0);
  if (pushed) PopStack(kWorld);
  return 1;
}
