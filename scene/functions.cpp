// The one-value function objects: visiting and the values that channels animate.
#include "scene/functions.h"

namespace {

// Codes by which a channel reaches a value. Each is answered by one class below; any other code
// gets an empty address.
constexpr int32_t kPropertyAlpha = 6;
constexpr int32_t kPropertyActive = 18;
constexpr int32_t kPropertyActiveCameraIndex = 33;

}  // namespace

void JEX_AlphaFunc::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitAlphaFunc); }

// The address points at the stored value itself, so a write through it shows in GetValue without
// passing SetValue. It must not be used after this object is gone.
JEX_PropertyAddress JEX_AlphaFunc::GetPropertyAddress(int32_t code) {
  return code == kPropertyAlpha ? ValueAddress() : JEX_PropertyAddress();
}

void JEX_MaskFunc::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitMaskFunc); }

void JEX_ClipperValueFunc::Accept(JEX_IVisitor& visitor) {
  VisitAs(this, visitor, &JEX_IVisitor::VisitClipperValueFunc);
}

void JEX_ZSortOffFunc::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitZSortOffFunc); }

void JEX_ActiveFunc::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitActiveFunc); }

JEX_PropertyAddress JEX_ActiveFunc::GetPropertyAddress(int32_t code) {
  return code == kPropertyActive ? ValueAddress() : JEX_PropertyAddress();
}

void JEX_CharAdvanceFunc::Accept(JEX_IVisitor& visitor) {
  VisitAs(this, visitor, &JEX_IVisitor::VisitCharAdvanceFunc);
}

void JEX_MaskInvertFunc::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitMaskInvertFunc); }

void JEX_ActiveCameraIndexFunc::Accept(JEX_IVisitor& visitor) {
  VisitAs(this, visitor, &JEX_IVisitor::VisitActiveCameraIndexFunc);
}

// Nothing bounds a write through this address, and negative numbers are possible, so a reader has
// to check the index before using it.
JEX_PropertyAddress JEX_ActiveCameraIndexFunc::GetPropertyAddress(int32_t code) {
  return code == kPropertyActiveCameraIndex ? ValueAddress() : JEX_PropertyAddress();
}
