// Lights of the scene: the common JEX_Light, its colour part JEX_LightF, and the infinite, local and spot lights.
#pragma once

#include <cstdint>
#include <memory>

#include "core/math_vector.h"
#include "scene/colour.h"

class JEX_Container;

// What every light shares: the two containers it follows (link A gives its position, link B is the target it is
// aimed at), their ids from the scene file until link resolution binds them, the back-end light slot and the
// enabled switch (property 18, no change mark).
class JEX_Light : public JEX_Base {
 public:
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  // The colour of the light, kept in its JEX_LightF part.
  virtual void SetColor(const JEX_Vector3& rgb) = 0;
  // Replaces the colour object; an empty pointer is refused and the colour kept.
  virtual bool SetColorLink(std::shared_ptr<JEX_ColorF> color) = 0;

  void SetContainerLinkA(std::shared_ptr<JEX_Container> container) { m_linkA = std::move(container); }
  void SetContainerLinkB(std::shared_ptr<JEX_Container> container) { m_linkB = std::move(container); }
  const std::shared_ptr<JEX_Container>& GetContainerLinkA() const { return m_linkA; }
  const std::shared_ptr<JEX_Container>& GetContainerLinkB() const { return m_linkB; }
  void SetContainerIdA(uint32_t id) { m_idA = id; }
  void SetContainerIdB(uint32_t id) { m_idB = id; }
  uint32_t GetContainerIdA() const { return m_idA; }
  uint32_t GetContainerIdB() const { return m_idB; }
  // Link resolution binds the container links once and then sets this; the record reader clears it.
  void SetLinksResolved(bool resolved) { m_linksResolved = resolved; }
  bool AreLinksResolved() const { return m_linksResolved; }

  // The back-end light slot the render pass enables and fills for this light. The scene gives each light of its
  // light table the entry's index, so the lights of one scene never share a slot.
  void SetLightNumber(int32_t number) { m_lightNumber = number; }
  int32_t GetLightNumber() const { return m_lightNumber; }

  void SetEnabled(bool enabled) { m_enabled = enabled ? 1 : 0; }
  bool IsEnabled() const { return m_enabled != 0; }

 protected:
  JEX_Light() = default;
  JEX_Light(const JEX_Light&) = default;
  JEX_Light& operator=(const JEX_Light&) = default;

 private:
  std::shared_ptr<JEX_Container> m_linkA;
  std::shared_ptr<JEX_Container> m_linkB;
  uint32_t m_idA = 0;
  uint32_t m_idB = 0;
  int32_t m_lightNumber = 0;
  // A byte, not a bool, because a channel writes it as one.
  uint8_t m_enabled = 1;
  bool m_linksResolved = false;
};

// The colour part of a light (black, alpha 1, until the record or a channel sets it). Never visited: the render
// pass reaches it through the light that holds it. Property 5 is passed to the colour, which does not know it.
class JEX_LightF final : public JEX_Light {
 public:
  JEX_LightF();

  JEX_TokenType GetType() const override { return JEX_TokenType::LIGHT; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  void SetColor(const JEX_Vector3& rgb) override { m_color->SetRGB(rgb); }
  bool SetColorLink(std::shared_ptr<JEX_ColorF> color) override;
  // Never empty.
  const std::shared_ptr<JEX_ColorF>& GetColor() const { return m_color; }

 private:
  std::shared_ptr<JEX_ColorF> m_color;
};

// The three concrete lights each own a JEX_LightF part, made by their constructor, and pass the colour to it.
class JEX_InfiniteLightF final : public JEX_Light {
 public:
  JEX_InfiniteLightF();

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::INFINITELIGHT_F; }
  // 1 position, 2 direction, 5 the colour part's answer, 18 enabled.
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  void SetColor(const JEX_Vector3& rgb) override { m_part->SetColor(rgb); }
  bool SetColorLink(std::shared_ptr<JEX_ColorF> color) override { return m_part->SetColorLink(std::move(color)); }
  void SetPosition(const JEX_Vector3& position) { m_position = position; }
  void SetDirection(const JEX_Vector3& direction) { m_direction = direction; }
  const JEX_Vector3& GetPosition() const { return m_position; }
  const JEX_Vector3& GetDirection() const { return m_direction; }
  const std::shared_ptr<JEX_LightF>& GetLightF() const { return m_part; }

 private:
  JEX_Vector3 m_direction;
  JEX_Vector3 m_position;
  std::shared_ptr<JEX_LightF> m_part;
};

class JEX_LocalLightF final : public JEX_Light {
 public:
  JEX_LocalLightF();

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::LOCALLIGHT_F; }
  // 1 position, 5 the colour part's answer, 18 enabled.
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  void SetColor(const JEX_Vector3& rgb) override { m_part->SetColor(rgb); }
  bool SetColorLink(std::shared_ptr<JEX_ColorF> color) override { return m_part->SetColorLink(std::move(color)); }
  void SetPosition(const JEX_Vector3& position) { m_position = position; }
  const JEX_Vector3& GetPosition() const { return m_position; }
  const std::shared_ptr<JEX_LightF>& GetLightF() const { return m_part; }

 private:
  JEX_Vector3 m_position;
  std::shared_ptr<JEX_LightF> m_part;
};

class JEX_SpotLightF final : public JEX_Light {
 public:
  JEX_SpotLightF();

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::SPOTLIGHT_F; }
  // 1 position, 2 direction, 5 the colour part's answer, 16 falloff, 17 cut-off angle, 18 enabled.
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  void SetColor(const JEX_Vector3& rgb) override { m_part->SetColor(rgb); }
  bool SetColorLink(std::shared_ptr<JEX_ColorF> color) override { return m_part->SetColorLink(std::move(color)); }
  void SetDirection(const JEX_Vector3& direction) { m_direction = direction; }
  void SetPosition(const JEX_Vector3& position) { m_position = position; }
  // The falloff exponent of the cone.
  void SetFalloff(float falloff) { m_falloff = falloff; }
  // Half the cone's opening, in degrees.
  void SetCutOff(float degrees) { m_cutOff = degrees; }
  const JEX_Vector3& GetPosition() const { return m_position; }
  const JEX_Vector3& GetDirection() const { return m_direction; }
  float GetFalloff() const { return m_falloff; }
  float GetCutOff() const { return m_cutOff; }
  const std::shared_ptr<JEX_LightF>& GetLightF() const { return m_part; }

 private:
  JEX_Vector3 m_position;
  JEX_Vector3 m_direction;
  float m_falloff = 70.0f;
  float m_cutOff = 180.0f;
  std::shared_ptr<JEX_LightF> m_part;
};
