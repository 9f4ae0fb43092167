// JEX_ControlBase: binding the target.
#include "scene/control_base.h"

// Binds a target only after the derived class's AcceptsTarget approves it.
bool JEX_ControlBase::SetTarget(const std::shared_ptr<JEX_Base>& target) {
  if (!target || !AcceptsTarget(*target)) return false;
  m_target = target;
  return true;
}
