// JEX_ControlImage: naming the external image of the target texture.
#include "scene/control_image.h"

#include "core/text_convert.h"
#include "scene/texture.h"

namespace {

JEX_TextureF* AsTexture(JEX_Base* target) {
  if (target == nullptr || target->GetType() != JEX_TokenType::TEXTURE_F) return nullptr;
  return dynamic_cast<JEX_TextureF*>(target);
}

}  // namespace

void JEX_ControlImage::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitControlImage); }

bool JEX_ControlImage::AcceptsTarget(JEX_Base& target) const { return AsTexture(&target) != nullptr; }

void JEX_ControlImage::SetValue(const std::u16string& value) {
  const std::shared_ptr<JEX_Base> target = GetTarget();
  JEX_TextureF* texture = AsTexture(target.get());
  if (texture == nullptr) return;
  std::string name = WideToUtf8(value);
  // The converter answers empty for ill-formed text; an empty value (up to its first NUL) stays a real request.
  if (name.empty() && !value.empty() && value.front() != u'\0') return;
  texture->SetImageName(std::move(name));
}
