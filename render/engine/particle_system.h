// The particle simulation of JEX_Particle: emission, steps, gathering and the shared link array it draws from.
#pragma once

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
  JEX_Matrix4 world;
  JEX_Vector3 worldScale{1.0f, 1.0f, 1.0f};
  std::shared_ptr<JEX_Camera> camera;
};

// One frame of the system at the container's world matrix, seen by the camera (may be null); dt in seconds.
void UpdateParticles(JEX_Particle& system, const JEX_Matrix4& world, const std::shared_ptr<JEX_Camera>& camera,
                     double dt);
// Emits up to n particles from the spare ones; false when the spare ones ran out first.
bool EmitParticles(JEX_Particle& system, JEX_ParticleSimulation& sim, int32_t n);
// Fills the shared links with the live particles (sorted far to near when the system sorts by depth).
int32_t GatherLiveParticles(JEX_Particle& system);
// The draw call of the render visitor: array and blend state, gathering, then the back-end's quads.
void DrawParticles(const std::shared_ptr<JEX_Particle>& system, JEX_IGraphics& graphics, float alpha);
// The simulation of the system, made on first use.
JEX_ParticleSimulation& SimulationOf(JEX_Particle& system);
