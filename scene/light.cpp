// Lights of the scene: construction, visiting and the animated fields of each light kind.
#include "scene/light.h"

namespace {

// Maps property codes to the fields a channel can animate, as an address and a count of values.
// Each concrete light answers for its own fields, sends the colour code through its JEX_LightF
// part to the colour object, and leaves the rest to JEX_Light. That base knows only the enabled
// byte and gives an empty address for any other code.
constexpr int32_t kPropertyPosition = 1;
constexpr int32_t kPropertyDirection = 2;
constexpr int32_t kPropertyColor = 5;
constexpr int32_t kPropertyFalloff = 16;
constexpr int32_t kPropertyCutOff = 17;
constexpr int32_t kPropertyEnabled = 18;

// The count of 3 starts at x, so the other two components must follow it directly in memory.
JEX_PropertyAddress VectorAddress(JEX_Vector3& vector) { return JEX_PropertyAddress(&vector.x, 3); }

}  // namespace

JEX_PropertyAddress JEX_Light::GetPropertyAddress(int32_t code) {
  if (code == kPropertyEnabled) return JEX_PropertyAddress(&m_enabled, 1);
  return {};
}

// Starts with a colour, and SetColorLink refuses an empty one, so m_color can be used unchecked.
JEX_LightF::JEX_LightF() : m_color(MakeSharedColorF()) {}

JEX_PropertyAddress JEX_LightF::GetPropertyAddress(int32_t code) {
  // Asks the colour held now, so after SetColorLink the answer comes from the new object.
  if (code == kPropertyColor) return m_color->GetPropertyAddress(code);
  return JEX_Light::GetPropertyAddress(code);
}

bool JEX_LightF::SetColorLink(std::shared_ptr<JEX_ColorF> color) {
  // The render pass reads the colour of every enabled light without checking it.
  if (!color) return false;
  m_color = std::move(color);
  return true;
}

JEX_InfiniteLightF::JEX_InfiniteLightF() : m_part(std::make_shared<JEX_LightF>()) {}

void JEX_InfiniteLightF::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitInfiniteLight); }

JEX_PropertyAddress JEX_InfiniteLightF::GetPropertyAddress(int32_t code) {
  switch (code) {
    case kPropertyPosition:
      return VectorAddress(m_position);
    case kPropertyDirection:
      return VectorAddress(m_direction);
    case kPropertyColor:
      return m_part->GetPropertyAddress(code);
    default:
      // Asks this light, not the part: the part is a JEX_Light too, with an enabled byte of its
      // own.
      return JEX_Light::GetPropertyAddress(code);
  }
}

JEX_LocalLightF::JEX_LocalLightF() : m_part(std::make_shared<JEX_LightF>()) {}

void JEX_LocalLightF::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitLocalLight); }

// Has no direction, so code 2 falls through to the base and gets an empty address.
JEX_PropertyAddress JEX_LocalLightF::GetPropertyAddress(int32_t code) {
  switch (code) {
    case kPropertyPosition:
      return VectorAddress(m_position);
    case kPropertyColor:
      return m_part->GetPropertyAddress(code);
    default:
      return JEX_Light::GetPropertyAddress(code);
  }
}

JEX_SpotLightF::JEX_SpotLightF() : m_part(std::make_shared<JEX_LightF>()) {}

void JEX_SpotLightF::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitSpotLight); }

JEX_PropertyAddress JEX_SpotLightF::GetPropertyAddress(int32_t code) {
  switch (code) {
    case kPropertyPosition:
      return VectorAddress(m_position);
    case kPropertyDirection:
      return VectorAddress(m_direction);
    case kPropertyColor:
      return m_part->GetPropertyAddress(code);
    case kPropertyFalloff:
      // Falloff and cut-off are single values, answered by this light kind alone.
      return JEX_PropertyAddress(&m_falloff, 1);
    case kPropertyCutOff:
      return JEX_PropertyAddress(&m_cutOff, 1);
    default:
      return JEX_Light::GetPropertyAddress(code);
  }
}
