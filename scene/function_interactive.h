// JEX_InteractiveFunc: the name and mouse script that make a container pickable.
#pragma once

#include <string>

#include "scene/object_base.h"

// The script is the Lua text run when the object is picked; the name is what the page is told was picked. The
// record is enabled only while it has a script, and only UpdateEnabled decides that, so the reader calls it
// after filling both texts.
class JEX_InteractiveFunc final : public JEX_Base {
 public:
  JEX_InteractiveFunc() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::INTERACTIVE_FUNCTION; }

  // The object's own name, set from text; JEX_Base::SetName (which sets the object id) stays reachable.
  using JEX_Base::SetName;
  void SetName(std::string name) { m_name = std::move(name); }
  const std::string& GetName() const { return m_name; }
  void SetScript(std::string script) { m_script = std::move(script); }
  const std::string& GetScript() const { return m_script; }
  // enabled := the script is not empty; answers it.
  bool UpdateEnabled();
  bool IsEnabled() const { return m_enabled != 0; }

 private:
  std::string m_script;
  std::string m_name;
  uint8_t m_enabled = 0;
};
