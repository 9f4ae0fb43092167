// Placement of a container: the animated fields and the composition of the local matrix.
#include "scene/transformation.h"

namespace {

constexpr int32_t kPropertyTranslation = 1;
constexpr int32_t kPropertyRotation = 2;
constexpr int32_t kPropertyScale = 3;
constexpr int32_t kPropertyPivot = 4;
constexpr int32_t kPropertyTilt = 49;

bool IsZero(const JEX_Vector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

bool IsUnit(const JEX_Vector3& v) { return v.x == 1.0f && v.y == 1.0f && v.z == 1.0f; }

}  // namespace

JEX_PropertyAddress JEX_TransformationF::GetPropertyAddress(int32_t code) {
  switch (code) {
    case kPropertyTranslation:
      return JEX_PropertyAddress(&m_translation.x, 3, &m_dirty);
    case kPropertyRotation:
      return JEX_PropertyAddress(&m_rotation.x, 3, &m_dirty);
    case kPropertyScale:
      return JEX_PropertyAddress(&m_scale.x, 3, &m_dirty);
    case kPropertyPivot:
      return JEX_PropertyAddress(&m_pivot.x, 3, &m_dirty);
    case kPropertyTilt:
      return JEX_PropertyAddress(m_tilt, 2, &m_dirty);
    default:
      return {};
  }
}

void JEX_TransformationF::ResetFields() {
  m_translation = {};
  m_rotation = {};
  m_scale = {1.0f, 1.0f, 1.0f};
  m_pivot = {};
  m_offset = {};
  m_rotationOffset = {};
  m_tilt[0] = 0.0f;
  m_tilt[1] = 0.0f;
}

// Each step multiplies on the left, so a point meets them in the reverse order: it is moved by the pivot, scaled,
// turned about z, y and x, then by the tilt about x and y, and moved by the translation last.
void JEX_TransformationF::Compose() {
  JEX_Matrix4 m;
  if (!IsZero(m_translation) || !IsZero(m_offset) || !IsZero(m_pivot)) {
    JEX_Vector3 t;
    t.Add(m_offset, m_translation);
    if (m_pivotMode != 0) Vec3Difference(t, m_pivot, t);
    m.Translate(t.x, t.y, t.z);
  }
  m.RotateY(m_tilt[1]);
  m.RotateX(m_tilt[0]);
  JEX_Vector3 r;
  r.Add(m_rotation, m_rotationOffset);
  m.RotateX(r.x);
  m.RotateY(r.y);
  m.RotateZ(r.z);
  if (!IsUnit(m_scale)) m.Scale(m_scale);
  m.Translate(m_pivot.x, m_pivot.y, m_pivot.z);
  m_local = m;
}

void JEX_TransformationFGL::Accept(JEX_IVisitor& visitor) {
  VisitAs(this, visitor, &JEX_IVisitor::VisitTransformation);
}

const JEX_Matrix4* JEX_TransformationFGL::BuildMatrix() {
  if (m_dirty == 0) {
    m_unchanged = 1;
    return &m_local;
  }
  Compose();
  m_dirty = 0;
  m_unchanged = 0;
  return &m_local;
}

const JEX_Matrix4* JEX_TransformationFGL::RebuildMatrix() {
  if (m_dirty != 0) Compose();
  return &m_local;
}
