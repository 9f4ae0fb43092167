// JEX_ControlBase: a named value through which a host changes a scene object (a text or an image) at run time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "scene/object_base.h"

// The scene keys its control channels by the control's name and starts each channel at the control's initial
// value. The control holds its target weakly: the target belongs to the scene tree and may go first, and a
// control whose target is gone does nothing. Never visited.
class JEX_ControlBase : public JEX_Base {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::CONTROLBASE; }

  // Hands the host's text to the target; runs on the thread of the host's call, not the engine's.
  virtual void SetValue(const std::u16string& value) = 0;
  virtual std::u16string GetValue() const = 0;

  // Binds the target; an empty pointer or an object of a kind this control cannot change is refused and the
  // previous target kept, so a scene file whose target id names the wrong object leaves the control inert.
  bool SetTarget(const std::shared_ptr<JEX_Base>& target);
  // Empty once the target is gone.
  std::shared_ptr<JEX_Base> GetTarget() const { return m_target.lock(); }

  void SetControlName(std::u16string name) { m_name = std::move(name); }
  const std::u16string& GetControlName() const { return m_name; }
  void SetInitialValue(std::u16string value) { m_initialValue = std::move(value); }
  const std::u16string& GetInitialValue() const { return m_initialValue; }
  // The object id of the target as the scene file gives it; scene assembly looks it up and calls SetTarget.
  void SetTargetId(uint32_t id) { m_targetId = id; }
  uint32_t GetTargetId() const { return m_targetId; }

 protected:
  JEX_ControlBase() = default;
  JEX_ControlBase(const JEX_ControlBase&) = default;
  JEX_ControlBase& operator=(const JEX_ControlBase&) = default;

  virtual bool AcceptsTarget(JEX_Base& target) const = 0;

 private:
  std::u16string m_name;
  std::u16string m_initialValue;
  std::weak_ptr<JEX_Base> m_target;
  uint32_t m_targetId = 0;
};
