// JEX_Camera: a scene camera that builds its own view and projection matrices in either graphics convention.
#pragma once

#include <cstdint>
#include <memory>

#include "core/math_matrix.h"
#include "core/math_vector.h"
#include "scene/object_base.h"

class JEX_Container;

// Which matrix convention a camera builds: Direct3D (left-handed, depth 0..1) or OpenGL (right-handed,
// depth -1..1). The camera asks at every build, so a camera made before the graphics start still matches them.
enum class JEX_MatrixConvention : uint8_t { Direct3D, OpenGL };

// The convention of the process: the configuration's USEDIRECTX, or Direct3D (its default) while there is no
// configuration record.
JEX_MatrixConvention CurrentMatrixConvention();

// Projection kinds of the camera record; any other value builds no projection at all.
inline constexpr int32_t kProjectionOrthographic = 0;
inline constexpr int32_t kProjectionPerspective = 1;

// Aspect modes of SetViewportInsets. Mode 0 and 1 keep the horizontal extent of a 16:9 picture; mode 2 (and any
// unknown mode) keeps it only for viewports wider than 16:9 and the vertical extent otherwise.
inline constexpr int32_t kAspectFixedWidth = 0;
inline constexpr int32_t kAspectKeepWidth = 1;
inline constexpr int32_t kAspectCover = 2;

// The camera keeps its three matrices current: the setters rebuild what they change at once, while a channel
// that writes a field through a property address only raises the change mark (position and rotation: the view
// mark; field of view: the projection mark), and the getters rebuild lazily. The view-projection matrix is
// view x projection with row vectors (the view applies first).
class JEX_Camera final : public JEX_Base {
 public:
  JEX_Camera() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::CAMERA_FGL; }
  // 1 position, 7 rotation, 10/9/11 rotation x/y/z (view mark); 8 field of view (projection mark).
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  // Rebuild the view (or projection) and the product when the new values differ from the stored ones.
  void SetPosition(const JEX_Vector3& position);
  void SetRotation(const JEX_Vector3& degrees);
  void SetViewportInsets(int32_t left, int32_t right, int32_t top, int32_t bottom, int32_t aspectMode);
  // Sizes are compared bit for bit, so a NaN size set twice does not rebuild twice.
  void SetViewportSize(float width, float height);

  void SetContainerLinkA(std::shared_ptr<JEX_Container> container) { m_linkA = std::move(container); }
  void SetContainerLinkB(std::shared_ptr<JEX_Container> container) { m_linkB = std::move(container); }
  const std::shared_ptr<JEX_Container>& GetContainerLinkA() const { return m_linkA; }
  const std::shared_ptr<JEX_Container>& GetContainerLinkB() const { return m_linkB; }

  // Rebuild first what a channel has marked changed.
  const JEX_Matrix4& GetViewMatrix();
  const JEX_Matrix4& GetProjectionMatrix();
  const JEX_Matrix4& GetViewProjectionMatrix();
  // Builds all three from the current fields, in the current convention.
  void RebuildMatrices();

  // The fields the record reader fills before it calls RebuildMatrices; none of them rebuilds anything.
  void SetFieldOfView(float degrees) { m_fieldOfView = degrees; }
  void SetNear(float nearZ) { m_near = nearZ; }
  void SetFar(float farZ) { m_far = farZ; }
  void SetAspect(float aspect) { m_aspect = aspect; }
  void SetProjectionKind(int32_t kind) { m_projectionKind = kind; }
  void SetContainerIdA(uint32_t id) { m_idA = id; }
  void SetContainerIdB(uint32_t id) { m_idB = id; }
  // Link resolution binds the container links once and then sets this; the record reader clears it.
  void SetLinksResolved(bool resolved) { m_linksResolved = resolved; }

  const JEX_Vector3& GetPosition() const { return m_position; }
  const JEX_Vector3& GetRotation() const { return m_rotation; }
  float GetFieldOfView() const { return m_fieldOfView; }
  float GetNear() const { return m_near; }
  float GetFar() const { return m_far; }
  float GetAspect() const { return m_aspect; }
  int32_t GetProjectionKind() const { return m_projectionKind; }
  int32_t GetAspectMode() const { return m_aspectMode; }
  float GetViewportWidth() const { return m_viewportWidth; }
  float GetViewportHeight() const { return m_viewportHeight; }
  uint32_t GetContainerIdA() const { return m_idA; }
  uint32_t GetContainerIdB() const { return m_idB; }
  bool AreLinksResolved() const { return m_linksResolved; }
  bool IsViewChanged() const { return m_viewChanged != 0; }
  bool IsProjectionChanged() const { return m_projectionChanged != 0; }

 private:
  void BuildViewMatrix(JEX_MatrixConvention convention);
  void BuildProjectionMatrix(JEX_MatrixConvention convention);
  void CombineMatrices();

  JEX_Matrix4 m_view;
  JEX_Matrix4 m_projection;
  JEX_Matrix4 m_viewProjection;
  std::shared_ptr<JEX_Container> m_linkA;
  std::shared_ptr<JEX_Container> m_linkB;
  uint32_t m_idA = 0;
  uint32_t m_idB = 0;
  int32_t m_insetLeft = 0;
  int32_t m_insetRight = 0;
  int32_t m_insetTop = 0;
  int32_t m_insetBottom = 0;
  JEX_Vector3 m_position{0.0f, 0.0f, -1.0f};
  JEX_Vector3 m_rotation;
  int32_t m_projectionKind = kProjectionPerspective;
  int32_t m_aspectMode = kAspectCover;
  float m_fieldOfView = 0.0f;
  float m_near = 0.01f;
  float m_far = 1000.0f;
  float m_aspect = 0.0f;
  // -1 until the render pass gives the size of the viewport that shows the scene.
  float m_viewportWidth = -1.0f;
  float m_viewportHeight = -1.0f;
  // Change marks: bytes, because channels raise them through their addresses.
  uint8_t m_projectionChanged = 0;
  uint8_t m_viewChanged = 0;
  bool m_linksResolved = false;
};
