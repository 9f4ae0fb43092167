// Colours of the scene: the colour interface that containers use for colours and materials alike, and JEX_ColorF.
#pragma once

#include <memory>

#include "core/math_vector.h"
#include "scene/object_base.h"

// The five colour operations. A container's colour-or-material link holds either a colour or a material and
// reads both through this interface; a material answers them with its diffuse colour.
class JEX_Color : public JEX_Base {
 public:
  virtual void SetRGB(const JEX_Vector3& rgb) = 0;
  virtual void SetAlpha(float alpha) = 0;
  virtual float GetAlpha() const = 0;
  // True for any alpha other than exactly 1.0: such a colour sends its container into the blended pass.
  virtual bool IsTranslucent() const = 0;
  virtual const JEX_Vector3& GetRGB() const = 0;

 protected:
  JEX_Color() = default;
  JEX_Color(const JEX_Color&) = default;
  JEX_Color& operator=(const JEX_Color&) = default;
};

// Red, green and blue (property 12) and alpha (property 6); channels write them without a change mark because
// every reader takes the current values each frame.
class JEX_ColorF final : public JEX_Color {
 public:
  JEX_ColorF() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::COLOR_F; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  void SetRGB(const JEX_Vector3& rgb) override { m_rgb = rgb; }
  void SetAlpha(float alpha) override { m_alpha = alpha; }
  float GetAlpha() const override { return m_alpha; }
  bool IsTranslucent() const override { return m_alpha != 1.0f; }
  const JEX_Vector3& GetRGB() const override { return m_rgb; }

 private:
  JEX_Vector3 m_rgb;
  float m_alpha = 1.0f;
};

// A new colour (black, alpha 1) owned by a shared pointer, as every scene object must be.
std::shared_ptr<JEX_ColorF> MakeSharedColorF();
