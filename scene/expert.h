// JEX_Expert: the render-state record that the back-ends apply before drawing a container's geometry.
#pragma once

#include <cstdint>

#include "scene/object_base.h"

// Plain settings, written by the record reader and read by the back-ends; nothing animates them.
class JEX_Expert final : public JEX_Base {
 public:
  JEX_Expert() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::EXPERT; }

  // The polygon mode applies to both faces and back faces are not culled.
  uint8_t twoSided = 0;
  // 0 to 5 in a valid record; the scene file is not trusted to keep to that, so a back-end indexing a table with
  // it bounds it first.
  int32_t blendMode = 0;
  uint8_t twoSidedLighting = 0;
  uint8_t smoothShading = 1;
  // 1 draws lines, any other value fills.
  int32_t polygonMode = 0;
  float lineWidth = 1.0f;
  // 0: counter-clockwise front faces with back faces culled (unless two-sided); other: clockwise, no culling.
  int32_t winding = 0;
  uint8_t depthWrites = 1;
  // While it is 0 the upload pass mirrors the container's transformation along mirrorAxis.
  uint8_t lastFlag = 0;
  // The scale component the upload pass negates: 1 x, 2 y, 3 z, any other value none. The scene file's record
  // has no such field, so a loaded expert mirrors nothing; scenes built in code may set it.
  int32_t mirrorAxis = 0;
};
