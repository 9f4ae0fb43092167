// JEX_ControlImage: the control that makes a texture show an external image named by the host.
#pragma once

#include <string>

#include "scene/control_base.h"

// Only names the image: the renderer resolves the name into the texture's override image on its next frame.
class JEX_ControlImage final : public JEX_ControlBase {
 public:
  JEX_ControlImage() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::CONTROLIMAGE; }

  // The texture's image name := the value in UTF-8, marked changed, under the texture's lock. Nothing when the
  // target is gone, or when the value is not valid UTF-16 (it could name no image; the shown image stays).
  void SetValue(const std::u16string& value) override;
  // Always the empty string: the control does not read the name back.
  std::u16string GetValue() const override { return {}; }

 protected:
  // Only a texture.
  bool AcceptsTarget(JEX_Base& target) const override;
};
