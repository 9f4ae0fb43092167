// JEX_Particle: a particle system's parameters, settings and life tables as the scene file gives them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "scene/drawable.h"

// The 35 animatable parameters, properties 106 to 140 (angles in degrees, times in seconds; a variance is a full
// range centred on its value unless it says percent). Channels write them without a change mark: the system
// reads them afresh every step.
struct JEX_ParticleParameters {
  int32_t count = 0;                // 106: particle objects kept, live and spare together
  float emissionRate = 0.0f;        // 107: particles per second
  float startHalfWidth = 0.0f;      // 108
  float endHalfWidth = 0.0f;        // 109
  float startHalfHeight = 0.0f;     // 110
  float endHalfHeight = 0.0f;       // 111
  float startRotation = 0.0f;       // 112: about the quad's normal
  float rotationVariance = 0.0f;    // 113
  float spin = 0.0f;                // 114: degrees per second
  float spinVariance = 0.0f;        // 115
  float life = 0.0f;                // 116
  float lifeVariance = 0.0f;        // 117: percent of the life
  float emitterSizeX = 0.0f;        // 118: box edges or ellipsoid diameters
  float emitterSizeY = 0.0f;        // 119
  float emitterSizeZ = 0.0f;        // 120
  float shellDepth = 0.0f;          // 121: percent, ellipsoid only
  float azimuthSpread = 0.0f;       // 122
  float polarSpread = 0.0f;         // 123
  float spreadTurn = 0.0f;          // 124: about y
  float speed = 0.0f;               // 125: units per second
  float speedVariance = 0.0f;       // 126: percent of the speed
  float emitterTiltX = 0.0f;        // 127
  float emitterTiltZ = 0.0f;        // 128
  float gravity = 0.0f;             // 129
  float jitterX = 0.0f;             // 130
  float jitterY = 0.0f;             // 131
  float jitterZ = 0.0f;             // 132
  float forceStrength = 0.0f;       // 133
  float forceAngleX = 0.0f;         // 134
  float forceAngleZ = 0.0f;         // 135
  float drag = 0.0f;                // 136: per mille of the velocity lost per step
  float startWidthVariance = 0.0f;  // 137: percent
  float startHeightVariance = 0.0f; // 138: percent
  float endWidthVariance = 0.0f;    // 139: percent
  float endHeightVariance = 0.0f;   // 140: percent
};

// The settings without property code, in the record's order; each flag is on when not 0.
struct JEX_ParticleSettings {
  int32_t alignToMotion = 0;
  // 0 box, 1 ellipsoid.
  int32_t emitterShape = 0;
  int32_t radialDirection = 0;
  int32_t worldSpace = 0;
  int32_t billboard = 0;
  int32_t depthSort = 0;
  int32_t noDepthWrite = 0;
  int32_t vertexArray = 0;
};

// Drawn into the blended pass always (GetExtraFlag true). A system made by the factory is a master; the particle
// objects a master makes for itself are not.
class JEX_Particle final : public JEX_Drawable {
 public:
  // Alpha by life fraction: 513 floats, 2052 bytes.
  static constexpr size_t kAlphaTableSize = 513;
  // Red, green and blue bytes by life fraction: 1025 entries, 3075 bytes.
  static constexpr size_t kColourTableEntries = 1025;

  explicit JEX_Particle(bool master = true) : m_master(master ? 1 : 0) {}

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::PARTICLE; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;
  bool Is2D() const override { return false; }
  bool GetExtraFlag() const override { return true; }

  bool IsMaster() const { return m_master != 0; }

  JEX_ParticleParameters& Parameters() { return m_parameters; }
  const JEX_ParticleParameters& Parameters() const { return m_parameters; }
  JEX_ParticleSettings& Settings() { return m_settings; }
  const JEX_ParticleSettings& Settings() const { return m_settings; }

  // Each clears its table and copies a record's block of little-endian values into it from the start. A block
  // larger than the table is refused and the table left as it was.
  bool LoadAlphaTable(std::span<const uint8_t> block);
  bool LoadColourTable(std::span<const uint8_t> block);
  const std::array<float, kAlphaTableSize>& GetAlphaTable() const { return m_alphaTable; }
  const std::array<uint8_t, 3 * kColourTableEntries>& GetColourTable() const { return m_colourTable; }
  // The simulation state the renderer keeps with the system (its particles and timers); empty until the first
  // update. Typeless here because the simulation lives above the scene model.
  std::shared_ptr<void>& SimulationSlot() { return m_simulation; }

 private:
  JEX_ParticleParameters m_parameters;
  JEX_ParticleSettings m_settings;
  std::array<float, kAlphaTableSize> m_alphaTable{};
  std::array<uint8_t, 3 * kColourTableEntries> m_colourTable{};
  std::shared_ptr<void> m_simulation;
  uint8_t m_master;
};
