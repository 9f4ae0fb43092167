// JEX_Camera: view, projection and view-projection matrices, their lazy rebuilding and the animated fields.
#include "scene/camera.h"

#include <cmath>
#include <cstring>

#include "core/config.h"

namespace {

constexpr int32_t kPropertyPosition = 1;
constexpr int32_t kPropertyRotation = 7;
constexpr int32_t kPropertyFieldOfView = 8;
constexpr int32_t kPropertyRotationY = 9;
constexpr int32_t kPropertyRotationX = 10;
constexpr int32_t kPropertyRotationZ = 11;

// The float nearest 16/9: the reference picture every aspect mode relates the viewport to.
constexpr float kWideAspect = 1.7777778f;

// The fixed box of an orthographic camera, in scene units; the camera's own near, far, size and insets are unused.
constexpr float kOrthoLeft = -400.0f;
// The box is 800 by 450 units, centred on the view axis. That is 16:9 like kWideAspect, and it
// does not follow the viewport's shape.
constexpr float kOrthoRight = 400.0f;
constexpr float kOrthoBottom = -225.0f;
constexpr float kOrthoTop = 225.0f;
constexpr float kOrthoNear = 1.0f;
constexpr float kOrthoFar = 20000.0f;

// A NaN component differs from everything, itself included, so a vector holding one causes a
// rebuild at every call; -0.0 equals 0.0 and causes none.
bool Differs(const JEX_Vector3& a, const JEX_Vector3& b) { return a.x != b.x || a.y != b.y || a.z != b.z; }

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

}  // namespace

JEX_MatrixConvention CurrentMatrixConvention() {
  const JEX_Config* config = JEX_Config::Instance();
  const bool useDirectX = config == nullptr ? true : config->useDirectX;
  return useDirectX ? JEX_MatrixConvention::Direct3D : JEX_MatrixConvention::OpenGL;
}

void JEX_Camera::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitCamera); }

// The addresses point into this camera, so they hold only while it stays alive and in place. A
// count of 3 starts at x and relies on x, y and z lying one after the other.
JEX_PropertyAddress JEX_Camera::GetPropertyAddress(int32_t code) {
  switch (code) {
    case kPropertyPosition:
      return JEX_PropertyAddress(&m_position.x, 3, &m_viewChanged);
    case kPropertyRotation:
      return JEX_PropertyAddress(&m_rotation.x, 3, &m_viewChanged);
    case kPropertyRotationX:
      return JEX_PropertyAddress(&m_rotation.x, 1, &m_viewChanged);
    case kPropertyRotationY:
      return JEX_PropertyAddress(&m_rotation.y, 1, &m_viewChanged);
    case kPropertyRotationZ:
      return JEX_PropertyAddress(&m_rotation.z, 1, &m_viewChanged);
    case kPropertyFieldOfView:
      return JEX_PropertyAddress(&m_fieldOfView, 1, &m_projectionChanged);
    default:
      return {};
  }
}

void JEX_Camera::SetPosition(const JEX_Vector3& position) {
  // If a channel has already written this same value, nothing is built here; the mark the channel
  // raised leaves the rebuild to the getter.
  if (!Differs(position, m_position)) return;
  m_position = position;
  BuildViewMatrix(CurrentMatrixConvention());
  CombineMatrices();
}

void JEX_Camera::SetRotation(const JEX_Vector3& degrees) {
  if (!Differs(degrees, m_rotation)) return;
  m_rotation = degrees;
  BuildViewMatrix(CurrentMatrixConvention());
  CombineMatrices();
}

void JEX_Camera::SetViewportInsets(int32_t left, int32_t right, int32_t top, int32_t bottom, int32_t aspectMode) {
  if (left == m_insetLeft && right == m_insetRight && top == m_insetTop && bottom == m_insetBottom &&
      aspectMode == m_aspectMode) {
    return;
  }
  m_insetLeft = left;
  m_insetRight = right;
  m_insetTop = top;
  m_insetBottom = bottom;
  m_aspectMode = aspectMode;
  BuildProjectionMatrix(CurrentMatrixConvention());
  CombineMatrices();
}

void JEX_Camera::SetViewportSize(float width, float height) {
  if (SameBits(width, m_viewportWidth) && SameBits(height, m_viewportHeight)) return;
  m_viewportWidth = width;
  m_viewportHeight = height;
  BuildProjectionMatrix(CurrentMatrixConvention());
  CombineMatrices();
}

const JEX_Matrix4& JEX_Camera::GetViewMatrix() {
  if (m_viewChanged != 0) {
    BuildViewMatrix(CurrentMatrixConvention());
    // The product has to be renewed along with the view: once the mark is cleared,
    // GetViewProjectionMatrix sees no change and would return a product made from the old view.
    CombineMatrices();
    m_viewChanged = 0;
  }
  return m_view;
}

const JEX_Matrix4& JEX_Camera::GetProjectionMatrix() {
  if (m_projectionChanged != 0) {
    BuildProjectionMatrix(CurrentMatrixConvention());
    CombineMatrices();
    m_projectionChanged = 0;
  }
  return m_projection;
}

const JEX_Matrix4& JEX_Camera::GetViewProjectionMatrix() {
  if (m_viewChanged != 0 || m_projectionChanged != 0) {
    m_viewChanged = 0;
    m_projectionChanged = 0;
    RebuildMatrices();
  }
  return m_viewProjection;
}

void JEX_Camera::RebuildMatrices() {
  // The convention is read once so that both halves of the product match. Marks are left alone;
  // one still raised costs a further build in the next getter that checks it.
  const JEX_MatrixConvention convention = CurrentMatrixConvention();
  BuildViewMatrix(convention);
  BuildProjectionMatrix(convention);
  CombineMatrices();
}

void JEX_Camera::CombineMatrices() { m_viewProjection.Multiply(m_projection, m_view); }

// Rotations do not commute, so both branches keep the order z, x, y, then translation. The signs
// differ: a camera at (10, 5, -1) is translated by (-10, -5, -1) for Direct3D, before the flip,
// and by (-10, -5, 1) for OpenGL.
void JEX_Camera::BuildViewMatrix(JEX_MatrixConvention convention) {
  m_view = JEX_Matrix4::Identity();
  m_view.RotateZ(m_rotation.z);
  if (convention == JEX_MatrixConvention::Direct3D) {
    m_view.RotateX(m_rotation.x);
    m_view.RotateY(m_rotation.y);
    m_view.Translate(-m_position.x, -m_position.y, m_position.z);
    // Scene files place cameras in right-handed coordinates; flipping the third row turns the view left-handed.
    for (int k = 8; k < 12; ++k) m_view.m[k] = -m_view.m[k];
  } else {
    m_view.RotateX(-m_rotation.x);
    m_view.RotateY(-m_rotation.y);
    m_view.Translate(-m_position.x, -m_position.y, -m_position.z);
  }
}

void JEX_Camera::BuildProjectionMatrix(JEX_MatrixConvention convention) {
  const bool direct3D = convention == JEX_MatrixConvention::Direct3D;
  if (m_projectionKind == kProjectionOrthographic) {
    if (direct3D) {
      m_projection.OrthoOffCenterLH(kOrthoLeft, kOrthoRight, kOrthoBottom, kOrthoTop, kOrthoNear, kOrthoFar);
    } else {
      m_projection.OrthoOffCenterGL(kOrthoLeft, kOrthoRight, kOrthoBottom, kOrthoTop, kOrthoNear, kOrthoFar);
    }
    return;
  }
  // For an unknown kind the last projection stays in place, and CombineMatrices goes on using it.
  if (m_projectionKind != kProjectionPerspective) return;

  // Extended precision for the frustum, each bound rounded to float once.
  using Wide = long double;
  // Half the near plane's height for a 16:9 viewport without insets: near 1 and 90 degrees give e
  // = 1.
  const Wide e = static_cast<Wide>(m_near) *
                 std::tan(static_cast<Wide>(m_fieldOfView) * static_cast<Wide>(kDegreesToRadians) * 0.5L);
  // Both sizes serve as divisors below. The initial -1 by -1 passes the w / 16 > h / 9 test, its
  // signs cancel, and without insets the frustum is square.
  const Wide w = m_viewportWidth;
  const Wide h = m_viewportHeight;
  const Wide wide = kWideAspect;
  const Wide l = m_insetLeft;
  const Wide r = m_insetRight;
  const Wide t = m_insetTop;
  const Wide b = m_insetBottom;

  Wide left;
  Wide right;
  Wide bottom;
  Wide top;
  if (m_aspectMode == kAspectFixedWidth) {
    // Each inset pulls its own bound towards the centre by twice its share of the size: a left
    // inset of 100 in a width of 1000 leaves 0.8 of the left half.
    left = -e * wide * (w - 2 * l) / w;
    right = e * wide * (w - 2 * r) / w;
    bottom = -e * (h - 2 * b) / w;
    top = e * (h - 2 * t) / w;
    m_aspect = kWideAspect;
  } else if (m_aspectMode == kAspectKeepWidth || w / 16 > h / 9) {
    left = -e * wide * (w - 2 * l) / w;
    right = e * wide * (w - 2 * r) / w;
    bottom = -e * wide * (h - 2 * b) / w;
    top = e * wide * (h - 2 * t) / w;
    m_aspect = kWideAspect;
  } else {
    // m_aspect is not written here, so GetAspect keeps the value from SetAspect or an earlier
    // build.
    left = -e * (w - 2 * l) / h;
    right = e * (w - 2 * r) / h;
    bottom = -e * (h - 2 * b) / h;
    top = e * (h - 2 * t) / h;
  }

  const float fl = static_cast<float>(left);
  const float fr = static_cast<float>(right);
  const float fb = static_cast<float>(bottom);
  const float ft = static_cast<float>(top);
  if (direct3D) {
    m_projection.PerspectiveOffCenterLH(fl, fr, fb, ft, m_near, m_far);
  } else {
    m_projection.PerspectiveOffCenterGL(fl, fr, fb, ft, m_near, m_far);
  }
}
