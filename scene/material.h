// Materials of the scene: JEX_Material and JEX_MaterialF, a diffuse colour with ambient, specular and emissive terms.
#pragma once

#include <memory>

#include "core/math_vector.h"
#include "scene/colour.h"

// A material answers the five colour operations with its diffuse colour, so a container treats a material and
// a colour alike; the lighting terms come after them.
class JEX_Material : public JEX_Color {
 public:
  virtual void SetAmbient(const JEX_Vector3& ambient) = 0;
  virtual void SetSpecular(const JEX_Vector3& specular) = 0;
  virtual void SetEmissive(const JEX_Vector3& emissive) = 0;
  virtual void SetShininess(float shininess) = 0;
  virtual const JEX_Vector3& GetAmbient() const = 0;
  virtual const JEX_Vector3& GetSpecular() const = 0;
  virtual const JEX_Vector3& GetEmissive() const = 0;
  virtual float GetShininess() const = 0;

 protected:
  JEX_Material() = default;
  JEX_Material(const JEX_Material&) = default;
  JEX_Material& operator=(const JEX_Material&) = default;
};

// Ambient (property 13), specular (14) and emissive (15) are addressed here; every other code is the diffuse
// colour's (12 its red, green and blue, 6 its alpha). None of them has a change mark.
class JEX_MaterialF final : public JEX_Material {
 public:
  JEX_MaterialF();

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::MATERIAL_F; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  void SetRGB(const JEX_Vector3& rgb) override { m_diffuse->SetRGB(rgb); }
  void SetAlpha(float alpha) override { m_diffuse->SetAlpha(alpha); }
  float GetAlpha() const override { return m_diffuse->GetAlpha(); }
  bool IsTranslucent() const override { return m_diffuse->IsTranslucent(); }
  const JEX_Vector3& GetRGB() const override { return m_diffuse->GetRGB(); }

  void SetAmbient(const JEX_Vector3& ambient) override { m_ambient = ambient; }
  void SetSpecular(const JEX_Vector3& specular) override { m_specular = specular; }
  void SetEmissive(const JEX_Vector3& emissive) override { m_emissive = emissive; }
  // The back-ends use shininess x 128 as the specular power.
  void SetShininess(float shininess) override { m_shininess = shininess; }
  const JEX_Vector3& GetAmbient() const override { return m_ambient; }
  const JEX_Vector3& GetSpecular() const override { return m_specular; }
  const JEX_Vector3& GetEmissive() const override { return m_emissive; }
  float GetShininess() const override { return m_shininess; }

  const std::shared_ptr<JEX_ColorF>& GetDiffuseColor() const { return m_diffuse; }

 private:
  JEX_Vector3 m_ambient{0.1f, 0.1f, 0.1f};
  JEX_Vector3 m_specular;
  JEX_Vector3 m_emissive;
  float m_shininess = 1.0f;
  // Never empty: made by the constructor and never replaced.
  std::shared_ptr<JEX_ColorF> m_diffuse;
};
