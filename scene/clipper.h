// JEX_Clipper_F: a user clip plane of the scene, placed by its own values or by the container it follows.
#pragma once

#include <cstdint>
#include <memory>

#include "core/math_vector.h"
#include "scene/object_base.h"

class JEX_Container;

class JEX_Clipper : public JEX_Base {
 protected:
  JEX_Clipper() = default;
  JEX_Clipper(const JEX_Clipper&) = default;
  JEX_Clipper& operator=(const JEX_Clipper&) = default;
};

// The plane passes through the position and is turned about x and then y by the angles (degrees). When the
// plane follows a container (the link), the render pass takes position and angles from that container's
// transformation instead. The container's id waits in the plane until link resolution binds it.
//
// The link does not own its container: planes are kept beyond one scene (the object manager holds built objects
// for later builds), and a plane that owned the container it tracks, its own or one above it, would keep that
// scene's tree alive for ever. The scene's tree keeps every tracked container alive for as long as it matters.
class JEX_Clipper_F final : public JEX_Clipper {
 public:
  JEX_Clipper_F() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::CLIPPER_F; }

  void SetPosition(float x, float y, float z) { m_position = {x, y, z}; }
  // Rotation about x, then about y, in degrees.
  void SetAngles(const JEX_Vector2& degrees) { m_angles = degrees; }
  // The back-end clip plane (0 to 5) the plane is loaded into.
  void SetPlaneNumber(int32_t number) { m_planeNumber = number; }
  const JEX_Vector3& GetPosition() const { return m_position; }
  const JEX_Vector2& GetAngles() const { return m_angles; }
  int32_t GetPlaneNumber() const { return m_planeNumber; }
  void SetLink(const std::shared_ptr<JEX_Container>& container) { m_link = container; }
  // Empty once the tracked container is gone.
  std::shared_ptr<JEX_Container> GetLink() const { return m_link.lock(); }
  // Only an enabled plane is built and loaded by the render pass.
  bool IsEnabled() const { return m_enabled != 0; }
  void SetEnabled(bool enabled) { m_enabled = enabled ? 1 : 0; }
  // A flipped plane keeps the other side: its normal and distance are turned round.
  bool IsFlipped() const { return m_flipped != 0; }
  void SetFlipped(bool flipped) { m_flipped = flipped ? 1 : 0; }
  // Set by link resolution once it has handled the plane; the record reader clears it.
  bool AreLinksResolved() const { return m_linksResolved != 0; }
  void SetLinksResolved(bool resolved) { m_linksResolved = resolved ? 1 : 0; }
  // Object id of the container the plane follows; 0 for none.
  uint32_t GetContainerId() const { return m_containerId; }
  void SetContainerId(uint32_t id) { m_containerId = id; }

 private:
  JEX_Vector3 m_position;
  JEX_Vector2 m_angles;
  std::weak_ptr<JEX_Container> m_link;
  uint32_t m_containerId = 0;
  int32_t m_planeNumber = 0;
  uint8_t m_enabled = 0;
  uint8_t m_flipped = 0;
  uint8_t m_linksResolved = 0;
};
