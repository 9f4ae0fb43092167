// JEX_LookAt: the constraint that turns a container towards the active camera.
#pragma once

#include <cstdint>

#include "scene/object_base.h"

// The upload pass computes the orientation; this only says whether (mode 1) and about which axis.
class JEX_LookAt final : public JEX_Base {
 public:
  JEX_LookAt() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::LOOKAT; }

  int32_t GetMode() const { return m_mode; }
  void SetMode(int32_t mode) { m_mode = mode; }
  int32_t GetAxis() const { return m_axis; }
  void SetAxis(int32_t axis) { m_axis = axis; }

 private:
  int32_t m_mode = 0;
  int32_t m_axis = 2;
};
