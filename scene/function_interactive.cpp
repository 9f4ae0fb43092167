// JEX_InteractiveFunc: visiting and the enabled rule.
#include "scene/function_interactive.h"

void JEX_InteractiveFunc::Accept(JEX_IVisitor& visitor) {
  VisitAs(this, visitor, &JEX_IVisitor::VisitInteractiveFunc);
}

bool JEX_InteractiveFunc::UpdateEnabled() {
  m_enabled = m_script.empty() ? 0 : 1;
  return m_enabled != 0;
}
