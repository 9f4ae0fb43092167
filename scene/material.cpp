// Materials of the scene: construction, visiting and the animated fields of JEX_MaterialF.
#include "scene/material.h"

namespace {

constexpr int32_t kPropertyAmbient = 13;
constexpr int32_t kPropertySpecular = 14;
constexpr int32_t kPropertyEmissive = 15;

}  // namespace

// The colour operations and the default property branch dereference m_diffuse unchecked, so it
// must exist from construction on; it starts white.
JEX_MaterialF::JEX_MaterialF() : m_diffuse(MakeSharedColorF()) { m_diffuse->SetRGB({1.0f, 1.0f, 1.0f}); }

void JEX_MaterialF::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitMaterial); }

// Each lighting term is passed as the address of its x with a count of 3, which relies on x, y and
// z lying together; code 12 takes the default branch.
JEX_PropertyAddress JEX_MaterialF::GetPropertyAddress(int32_t code) {
  switch (code) {
    case kPropertyAmbient:
      return JEX_PropertyAddress(&m_ambient.x, 3);
    case kPropertySpecular:
      return JEX_PropertyAddress(&m_specular.x, 3);
    case kPropertyEmissive:
      return JEX_PropertyAddress(&m_emissive.x, 3);
    default:
      return m_diffuse->GetPropertyAddress(code);
  }
}
