// JEX_WindowMask_F: a screen rectangle that limits drawing to its inside (the scissor rectangle of a container).
#pragma once

#include <cstdint>
#include <memory>

#include "scene/object_base.h"

class JEX_Container;

class JEX_WindowMask : public JEX_Base {
 protected:
  JEX_WindowMask() = default;
  JEX_WindowMask(const JEX_WindowMask&) = default;
  JEX_WindowMask& operator=(const JEX_WindowMask&) = default;
};

// The rectangle is in percent of a 16:9 reference frame (left and width of its 16, top and height of its 9). A
// mask that tracks a container (the link) has its rectangle rewritten every frame from the container's screen
// bounds, in top-down coordinates; the top-down flag says so to the render pass.
//
// The link does not own its container: the mask is itself owned by a container, and a mask that tracks that
// container or one above it would otherwise close an ownership cycle that keeps the whole scene tree alive after
// the scene is released. The scene's tree keeps every tracked container alive for as long as it matters.
class JEX_WindowMask_F final : public JEX_WindowMask {
 public:
  JEX_WindowMask_F() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::WINDOWMASK_F; }

  float GetLeft() const { return m_left; }
  void SetLeft(float left) { m_left = left; }
  float GetTop() const { return m_top; }
  void SetTop(float top) { m_top = top; }
  float GetHeight() const { return m_height; }
  void SetHeight(float height) { m_height = height; }
  float GetWidth() const { return m_width; }
  void SetWidth(float width) { m_width = width; }
  // Empty once the tracked container is gone.
  std::shared_ptr<JEX_Container> GetLink() const { return m_link.lock(); }
  void SetLink(const std::shared_ptr<JEX_Container>& container) { m_link = container; }
  // The record reader clears it; link resolution sets it once it has handled the mask.
  bool IsTopDown() const { return m_topDown != 0; }
  void SetTopDown(bool topDown) { m_topDown = topDown ? 1 : 0; }
  // Object id of the container the mask tracks; 0 for none.
  uint32_t GetContainerId() const { return m_containerId; }
  void SetContainerId(uint32_t id) { m_containerId = id; }

 private:
  std::weak_ptr<JEX_Container> m_link;
  float m_left = 0.0f;
  float m_top = 0.0f;
  float m_height = 0.0f;
  float m_width = 0.0f;
  uint32_t m_containerId = 0;
  uint8_t m_topDown = 0;
};
