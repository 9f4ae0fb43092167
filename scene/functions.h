// The one-value "function" objects that containers and scenes consult: alpha, mask, clip-plane selection,
// depth-sort switch, active switch, character advance, mask inversion and the active camera index.
#pragma once

#include <cstdint>

#include "scene/object_base.h"

// The shape every function shares: one value with a setter and a getter. The functions of one value type share
// this one body; only three of them let a channel animate the value, and none raises a change mark (the
// readers take the current value every frame).
template <typename T>
class JEX_ValueFunc : public JEX_Base {
 public:
  void SetValue(T value) { m_value = value; }
  T GetValue() const { return m_value; }

 protected:
  explicit JEX_ValueFunc(T initial) : m_value(initial) {}
  JEX_ValueFunc(const JEX_ValueFunc&) = default;
  JEX_ValueFunc& operator=(const JEX_ValueFunc&) = default;

  JEX_PropertyAddress ValueAddress() { return JEX_PropertyAddress(&m_value, 1); }

 private:
  T m_value;
};

// The node's alpha, 0..1; property 6.
class JEX_AlphaFunc final : public JEX_ValueFunc<float> {
 public:
  JEX_AlphaFunc() : JEX_ValueFunc(1.0f) {}
  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::ALPHAFUNC; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;
};

// The node's role in the stencil mask (the value) and how it applies (the mode).
class JEX_MaskFunc final : public JEX_ValueFunc<uint8_t> {
 public:
  JEX_MaskFunc() : JEX_ValueFunc(0) {}
  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::MASKFUNC; }
  void SetMode(uint8_t mode) { m_mode = mode; }
  uint8_t GetMode() const { return m_mode; }

 private:
  uint8_t m_mode = 0;
};

// Which of the scene's clip planes act on the node: bit i selects plane i (0 to 5).
class JEX_ClipperValueFunc final : public JEX_ValueFunc<uint8_t> {
 public:
  JEX_ClipperValueFunc() : JEX_ValueFunc(0) {}
  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::CLIPPERVALUEFUNC; }
};

// Depth sorting off for the node.
class JEX_ZSortOffFunc final : public JEX_ValueFunc<uint8_t> {
 public:
  JEX_ZSortOffFunc() : JEX_ValueFunc(0) {}
  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::ZSORTOFFFUNC; }
};

// The node is drawn at all; property 18.
class JEX_ActiveFunc final : public JEX_ValueFunc<uint8_t> {
 public:
  JEX_ActiveFunc() : JEX_ValueFunc(1) {}
  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::ACTIVEFUNC; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;
};

// Extra advance added after each character of a text.
class JEX_CharAdvanceFunc final : public JEX_ValueFunc<float> {
 public:
  JEX_CharAdvanceFunc() : JEX_ValueFunc(0.0f) {}
  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::CHARADVANCEFUNC; }
};

// Scene-wide inversion of the stencil mask.
class JEX_MaskInvertFunc final : public JEX_ValueFunc<uint8_t> {
 public:
  JEX_MaskInvertFunc() : JEX_ValueFunc(0) {}
  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::MASKINVERTFUNC; }
};

// Index of the scene's active camera; property 33, which the scene passes on to it. Any int is kept here: the
// scene bounds it when it picks the camera.
class JEX_ActiveCameraIndexFunc final : public JEX_ValueFunc<int32_t> {
 public:
  JEX_ActiveCameraIndexFunc() : JEX_ValueFunc(0) {}
  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::ACTIVE_CAMERA_INDEX_FUNC; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;
};
