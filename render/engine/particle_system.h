// The particle simulation of JEX_Particle: emission, steps, gathering and the shared link array it draws from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/math_matrix.h"
#include "render/api/particle_links.h"

class JEX_Camera;
class JEX_Container;
class JEX_IGraphics;
class JEX_Particle;

// A slow frame slows the particles down instead of making them jump: the longest step the simulation takes.
inline constexpr double kMaxParticleStep = 0.02;

// The table entry of a life fraction age / life for a table whose last index is `last`: truncated and clamped;
// a life of 0 gives the last entry once the particle has any age, a negative age or NaN the first.
size_t ParticleTableIndex(float age, float life, size_t last);

// Ascending key; equal keys keep their order in a sort of two and across each merge, not in a sort of three.
void SortParticleLinks(ParticleLink* links, int32_t count);

// The simulation state of one system, kept in the system's slot.
class JEX_ParticleSimulation {
 public:
  // Live particles newest first, spare ones in no order; both hold indices into the owned particles.
  std::vector<ParticleState> particles;
  std::vector<int32_t> live;
  std::vector<int32_t> spare;
  int32_t currentCount = 0;
  float accumulator = 0.0f;
  double step = 0.0;
  // The steps of the system's last emissions; their mean scales its emission speed. Each system keeps its own, so
  // that another window's frames, slow or fast, do not change how far this one throws its particles.
  std::array<float, 10> stepRing{};
  size_t stepIndex = 0;
  JEX_Matrix4 world;
  JEX_Vector3 worldScale{1.0f, 1.0f, 1.0f};
  std::shared_ptr<JEX_Camera> camera;
  bool initialised = false;
  // The world matrix's turn and scale without its translation: align-to-motion reads it in billboard mode 1.
  JEX_Matrix4 rotationScale;
  // How a camera-facing quad is turned: about the axis by the angle to face the camera, then about its own normal
  // by the up correction so that it stands upright on the screen. Degrees; refreshed with the camera every update.
  JEX_Vector3 billboardAxis{0.0f, 0.0f, 0.0f};
  float billboardAngle = 0.0f;
  float upCorrection = 0.0f;
  // Rebuilt from the angles when a billboard system draws.
  JEX_Matrix4 billboard;
};

// One frame of the system at the container's world matrix, seen by the camera (may be null); dt in seconds.
void UpdateParticles(JEX_Particle& system, const JEX_Matrix4& world, const std::shared_ptr<JEX_Camera>& camera,
                     double dt);
// Emits up to n particles from the spare ones; false when the spare ones ran out first.
bool EmitParticles(JEX_Particle& system, JEX_ParticleSimulation& sim, int32_t n);
// Fills the shared links with the live particles (sorted far to near when the system sorts by depth).
int32_t GatherLiveParticles(JEX_Particle& system);
// Turns rows 0 and 1 of the frame by the angle (degrees) within their plane: the quad about its normal.
void RotateFrame(JEX_Matrix4& frame, float degrees);
// The vertex builders of a system that builds its own vertices: six vertices and colours per gathered link into the
// shared arrays, colours from the life tables with alpha scaled by `alpha`. Flat quads (modes 0 and 2), quads
// facing the camera at the position moved by the container's world matrix and scaled by it (mode 1), and quads
// facing the camera at the position (mode 3).
void BuildFlatVertices(JEX_Particle& system, float alpha);
void BuildScaledBillboardVertices(JEX_Particle& system, float alpha);
void BuildBillboardVertices(JEX_Particle& system, float alpha);
// The draw call of the render visitor: array and blend state, gathering, then the back-end's quads or the vertex
// arrays the system builds itself.
void DrawParticles(const std::shared_ptr<JEX_Particle>& system, JEX_IGraphics& graphics, float alpha);
// The simulation of the system, made on first use.
JEX_ParticleSimulation& SimulationOf(JEX_Particle& system);
