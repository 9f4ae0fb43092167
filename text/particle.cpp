// JEX_Particle: visiting, the animated parameters by property code and the bounded table loads.
#include "text/particle.h"

#include <bit>
#include <cstring>

#include "core/byte_order.h"

namespace {

// Maps numeric property codes to the fields of a particle system's parameters and fills its two
// life tables from raw record blocks. GetPropertyAddress answers with the address of a field
// inside m_parameters, so it stays meaningful only while the particle lives. Both table loads
// check the size before they touch the table, then clear it and copy what the block holds.
constexpr int32_t kPropertyCount = 106;
constexpr int32_t kFirstFloatProperty = 107;

// The float parameters in property order, 107 to 140.
constexpr float JEX_ParticleParameters::* kFloatProperties[] = {
    &JEX_ParticleParameters::emissionRate,        &JEX_ParticleParameters::startHalfWidth,
    &JEX_ParticleParameters::endHalfWidth,        &JEX_ParticleParameters::startHalfHeight,
    &JEX_ParticleParameters::endHalfHeight,       &JEX_ParticleParameters::startRotation,
    &JEX_ParticleParameters::rotationVariance,    &JEX_ParticleParameters::spin,
    &JEX_ParticleParameters::spinVariance,        &JEX_ParticleParameters::life,
    &JEX_ParticleParameters::lifeVariance,        &JEX_ParticleParameters::emitterSizeX,
    &JEX_ParticleParameters::emitterSizeY,        &JEX_ParticleParameters::emitterSizeZ,
    &JEX_ParticleParameters::shellDepth,          &JEX_ParticleParameters::azimuthSpread,
    &JEX_ParticleParameters::polarSpread,         &JEX_ParticleParameters::spreadTurn,
    &JEX_ParticleParameters::speed,               &JEX_ParticleParameters::speedVariance,
    &JEX_ParticleParameters::emitterTiltX,        &JEX_ParticleParameters::emitterTiltZ,
    &JEX_ParticleParameters::gravity,             &JEX_ParticleParameters::jitterX,
    &JEX_ParticleParameters::jitterY,             &JEX_ParticleParameters::jitterZ,
    &JEX_ParticleParameters::forceStrength,       &JEX_ParticleParameters::forceAngleX,
    &JEX_ParticleParameters::forceAngleZ,         &JEX_ParticleParameters::drag,
    &JEX_ParticleParameters::startWidthVariance,  &JEX_ParticleParameters::startHeightVariance,
    &JEX_ParticleParameters::endWidthVariance,    &JEX_ParticleParameters::endHeightVariance,
};
constexpr int32_t kFloatPropertyCount = static_cast<int32_t>(std::size(kFloatProperties));
// Catches a missing or extra entry: 107 + 34 - 1 = 140. It cannot notice two swapped entries,
// which would send a code to the wrong field.
static_assert(kFirstFloatProperty + kFloatPropertyCount - 1 == 140);

}  // namespace

void JEX_Particle::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitParticle); }

JEX_PropertyAddress JEX_Particle::GetPropertyAddress(int32_t code) {
  // The count is an int32_t, so it cannot sit in the table of float members.
  if (code == kPropertyCount) return JEX_PropertyAddress(&m_parameters.count, 1);
  if (code < kFirstFloatProperty || code >= kFirstFloatProperty + kFloatPropertyCount) return {};
  // The entry's position is the code less 107: code 116 gives index 9, the life field.
  return JEX_PropertyAddress(&(m_parameters.*kFloatProperties[code - kFirstFloatProperty]), 1);
}

bool JEX_Particle::LoadAlphaTable(std::span<const uint8_t> block) {
  if (block.size() > sizeof(m_alphaTable)) return false;
  // A shorter block is allowed, and the entries past its end stay 0.
  m_alphaTable.fill(0.0f);
  // Whole four-byte values only; a trailing part of one is not a value.
  for (size_t i = 0; i + 4 <= block.size(); i += 4) {
    const uint32_t bits = LoadLe32(block.data() + i);
    // Reinterprets the 32 bits without converting the number: 0x3F800000 becomes 1.0.
    m_alphaTable[i / 4] = std::bit_cast<float>(bits);
  }
  return true;
}

bool JEX_Particle::LoadColourTable(std::span<const uint8_t> block) {
  // Elements are single bytes, so size() is also the byte limit, 3075.
  if (block.size() > m_colourTable.size()) return false;
  m_colourTable.fill(0);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!block.empty()) std::memcpy(m_colourTable.data(), block.data(), block.size());
  return true;
}
