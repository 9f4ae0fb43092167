// The particles of the system being drawn, as the particle simulation gathers them for the back-ends to draw.
#pragma once

#include <cstdint>

#include "core/math_matrix.h"

// The most particles one system keeps, gathers and draws: the shared arrays hold this many.
inline constexpr int32_t kMaxParticles = 10000;

struct ParticleState {
  JEX_Vector3 position;
  JEX_Vector3 velocity;  // per step
  uint8_t colour[3] = {255, 255, 255};
  float alpha = 255.0f;
  float halfWidth = 0.0f, halfHeight = 0.0f;
  float growWidth = 0.0f, growHeight = 0.0f;
  float rotation = 0.0f, spin = 0.0f, facing = 0.0f;
  float age = 0.0f, life = 0.0f;
};

struct ParticleLink {
  const ParticleState* particle = nullptr;
  int32_t key = 0;
};

// The gathered links of the system drawn last, with how that system places its quads; the back-end reads them
// during that system's draw. Billboard mode: 2 x world-space flag + billboard flag (0 and 2 flat, 1 and 3 facing
// the camera; 0 and 1 in the container's space, 2 and 3 in world space).
struct ParticleLinkPool {
  ParticleLink links[kMaxParticles];
  int32_t count = 0;
  int32_t billboardMode = 0;
  // The system's container world matrix and its scale, and the billboard frame (turns the quad's xy plane to face
  // the camera, upright on the screen; used by modes 1 and 3).
  JEX_Matrix4 world;
  JEX_Vector3 worldScale{1.0f, 1.0f, 1.0f};
  JEX_Matrix4 billboard;
};

// One pool for the process (engine thread only).
inline ParticleLinkPool& SharedParticleLinks() {
  static ParticleLinkPool pool;
  return pool;
}

// The vertex arrays of a system that builds its own vertices: six per gathered particle (two triangles A, C, D and
// A, D, B of the corners A (-w, h), B (w, h), C (-w, -h), D (w, -h)), in link order. The system fills them during
// its draw and the back-end reads the pool's count of particles from them in the same call.
inline constexpr int32_t kParticleVertices = 6;

struct ParticleStatePool {
  float positions[kMaxParticles * kParticleVertices * 3];
};
// Red, green, blue and alpha bytes per vertex.
struct ParticleColourArray {
  uint8_t colours[kMaxParticles * kParticleVertices * 4];
};
// The same six coordinates for every particle, laid once: (0, 1), (0, 0), (1, 0), (0, 1), (1, 0), (1, 1).
struct ParticleTexCoordArray {
  float coordinates[kMaxParticles * kParticleVertices * 2];
};

inline ParticleStatePool& SharedParticleStates() {
  static ParticleStatePool pool;
  return pool;
}
inline ParticleColourArray& SharedParticleColours() {
  static ParticleColourArray colours;
  return colours;
}
inline ParticleTexCoordArray& SharedParticleTexCoords() {
  static ParticleTexCoordArray coordinates;
  return coordinates;
}
