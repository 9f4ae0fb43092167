// The look-at step of the upload pass: a container's world matrix turned towards the active camera.
#include <cmath>
#include <cstring>
#include <numbers>

#include "render/engine/upload_visitor.h"
#include "scene/camera.h"
#include "scene/container.h"
#include "scene/look_at.h"
#include "scene/transformation.h"

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

float Length(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

float Degrees(double radians) { return static_cast<float>(radians * kDegreesPerRadian); }

// Mode 2: the container turns as the camera turns, so that it faces along the camera's view direction.
void TurnWithCamera(JEX_Matrix4& m, const JEX_Vector3& cameraRotation) {
  JEX_Matrix4 r;
  r.RotateY(cameraRotation.y);
  r.RotateX(cameraRotation.x);
  const float tx = -r.m[8], ty = -r.m[9], tz = -r.m[10];
  const float axisX = -ty, axisY = tx;
  const float length = std::sqrt(axisX * axisX + axisY * axisY);
  // Looking straight along z there is no axis to turn about, and no turn is needed.
  if (length == 0.0f) return;
  m.RotateAxis(-Degrees(std::atan2(length, -tz)), axisX, axisY, 0.0f);
}

// Mode 3: the container turns to face the camera's position.
void FaceCameraPosition(JEX_Matrix4& m, const JEX_Vector3& d) {
  double yaw, pitch;
  if (d.z != 0.0f) {
    yaw = -std::atan2(d.x, d.z);
    pitch = std::atan2(d.y, Length(d.x, d.y, d.z));
  } else if (d.y != 0.0f) {
    yaw = -std::atan2(d.x, 0.0f);
    pitch = std::atan2(d.y, std::fabs(d.x));
  } else {
    // Also the camera standing exactly on the container: a fixed quarter turn rather than an undefined angle.
    pitch = 0.0;
    yaw = d.x < 0.0f ? std::numbers::pi / 2.0 : -std::numbers::pi / 2.0;
  }
  m.RotateY(-Degrees(yaw));
  m.RotateX(-Degrees(pitch));
}

// Modes 2 and 3: the container's up direction is turned to stand upright in the camera's picture, then the
// parent's scale is put back.
void CorrectUp(JEX_Matrix4& m, const JEX_Vector3& c, const JEX_Vector3& cameraRotation, const JEX_Vector3& scale) {
  JEX_Matrix4 v;
  v.RotateZ(cameraRotation.z);
  v.RotateX(-cameraRotation.x);
  v.RotateY(-cameraRotation.y);
  v.Translate(-c.x, -c.y, -c.z);
  const float* row = &m.m[4];
  const float x = row[0] * v.m[0] + row[1] * v.m[4] + row[2] * v.m[8] + row[3] * v.m[12];
  const float y = row[0] * v.m[1] + row[1] * v.m[5] + row[2] * v.m[9] + row[3] * v.m[13];
  const float squared = x * x + y * y;
  // An up direction along the view axis has no direction in the picture: it is left as it is.
  if (squared != 0.0f) {
    const float k = 1.0f / squared;
    float up = Degrees(std::atan2(std::fabs(x) * k, y * k));
    if (x <= 0.0f) up = -up;
    m.RotateZ(up);
  }
  m.Scale(scale);
}

// Modes 0 and 1: a turn about the container's own x (mode 0) or y axis towards the camera.
void TurnAboutOwnAxis(JEX_Matrix4& m, const JEX_Vector3& d, int32_t mode) {
  const float distance = Length(d.x, d.y, d.z);
  float cosines[3];
  for (int i = 0; i < 3; ++i) {
    const float* row = &m.m[i * 4];
    const float length = Length(row[0], row[1], row[2]);
    // The camera on the container, or a row scaled to nothing: no angle to turn by.
    if (distance == 0.0f || length == 0.0f) return;
    cosines[i] = (row[0] * d.x + row[1] * d.y + row[2] * d.z) / (length * distance);
  }
  if (mode == 0) {
    m.RotateAxis(Degrees(std::atan2(cosines[2], cosines[1])), 1.0f, 0.0f, 0.0f);
  } else {
    m.RotateAxis(Degrees(std::atan2(cosines[0], cosines[2])), 0.0f, 1.0f, 0.0f);
  }
}

}  // namespace

void JEX_UpdateLocalDataFGLVisitor::VisitLookAt(std::shared_ptr<JEX_LookAt> lookAt) {
  if (!lookAt || lookAt->GetMode() != 1 || !m_current || !m_camera) return;
  JEX_Container& node = *m_current;
  // A container without a transformation stands at its parent's origin, unturned and unscaled.
  JEX_Vector3 position, rotation, scale{1.0f, 1.0f, 1.0f}, pivot;
  if (const auto& t = node.GetTransformation()) {
    position = t->GetTranslation();
    rotation = t->GetRotation();
    scale = t->GetScale();
    pivot = t->GetPivot();
  }
  const JEX_Vector3& c = m_camera->GetPosition();
  const JEX_Vector3& cameraRotation = m_camera->GetRotation();

  JEX_Matrix4 m = m_parent ? *m_parentWorld : JEX_Matrix4::Identity();
  m.Translate(position.x, position.y, position.z);
  const JEX_Vector3 p{m.m[12], m.m[13], m.m[14]};
  JEX_Vector3 parentScale{1.0f, 1.0f, 1.0f};
  if (m_parent) m.ScaleOf(parentScale);
  const JEX_Vector3 d{c.x - p.x, c.y - p.y, c.z - p.z};

  const int32_t mode = lookAt->GetAxis();
  if (mode == 2 || mode == 3) {
    m = JEX_Matrix4::Identity();
    m.SetTranslation(p.x, p.y, p.z);
    if (mode == 2) {
      TurnWithCamera(m, cameraRotation);
    } else {
      FaceCameraPosition(m, d);
    }
    CorrectUp(m, c, cameraRotation, parentScale);
  } else {
    TurnAboutOwnAxis(m, d, mode);
  }

  m.RotateX(rotation.x);
  m.RotateY(rotation.y);
  m.RotateZ(rotation.z);
  m.Scale(scale);
  m.Translate(pivot.x, pivot.y, pivot.z);

  const bool changed = std::memcmp(m.m, node.GetNodeMatrix().m, sizeof m.m) != 0;
  node.GetNodeMatrix() = m;
  if (changed) node.SetWorldChanged(true);
  m_world = &node.GetNodeMatrix();
}
