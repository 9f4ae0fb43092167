// JEX_ControlText: changing and reading the target text under the text's mutex.
#include "scene/control_text.h"

namespace {

JEX_IControlledText* AsText(JEX_Base* target) {
  if (target == nullptr || target->GetType() != JEX_TokenType::JEXTOKEN_TEXT2) return nullptr;
  return dynamic_cast<JEX_IControlledText*>(target);
}

}  // namespace

void JEX_ControlText::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitControlText); }

bool JEX_ControlText::AcceptsTarget(JEX_Base& target) const { return AsText(&target) != nullptr; }

void JEX_ControlText::SetValue(const std::u16string& value) {
  // The lock keeps the target alive until the change is made, even if the scene drops it meanwhile.
  const std::shared_ptr<JEX_Base> target = GetTarget();
  JEX_IControlledText* text = AsText(target.get());
  if (text == nullptr) return;
  platform::RecursiveLock lock(text->GetTextMutex());
  text->SetText(value);
}

std::u16string JEX_ControlText::GetValue() const {
  const std::shared_ptr<JEX_Base> target = GetTarget();
  JEX_IControlledText* text = AsText(target.get());
  if (text == nullptr) return {};
  platform::RecursiveLock lock(text->GetTextMutex());
  return text->GetText();
}
