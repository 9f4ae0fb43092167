// Colours of the scene: visiting and the animated fields of JEX_ColorF.
#include "scene/colour.h"

namespace {

// Hands out pointers to a colour's own floats by property code, so a value written through the
// address is what the getters return next.
constexpr int32_t kPropertyAlpha = 6;
constexpr int32_t kPropertyRGB = 12;

}  // namespace

void JEX_ColorF::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitColor); }

JEX_PropertyAddress JEX_ColorF::GetPropertyAddress(int32_t code) {
  static_assert(sizeof(JEX_Vector3) == 3 * sizeof(float), "the colour is addressed as three packed floats");
  switch (code) {
    case kPropertyRGB:
      return JEX_PropertyAddress(&m_rgb.x, 3);
    case kPropertyAlpha:
      return JEX_PropertyAddress(&m_alpha, 1);
    default:
      // An unknown code yields a default-constructed address rather than an error.
      return {};
  }
}

std::shared_ptr<JEX_ColorF> MakeSharedColorF() { return std::make_shared<JEX_ColorF>(); }
