// JEX_ControlText: the control that replaces the string of a displayed text.
#pragma once

#include <string>

#include "platform/mutex.h"
#include "scene/control_base.h"

// What a text control needs of its target. The displayed text (JEX_Text, type JEXTOKEN_TEXT2) belongs to the text
// layer above the scene model and implements this; the text system holds the mutex while it rebuilds the glyphs,
// so every change and read from another thread takes it too.
class JEX_IControlledText {
 public:
  virtual platform::RecursiveMutex& GetTextMutex() = 0;
  // Replaces the string (one trailing newline dropped) and marks the text changed; the caller holds the mutex.
  virtual void SetText(const std::u16string& text) = 0;
  // The current string; the caller holds the mutex.
  virtual std::u16string GetText() const = 0;

 protected:
  ~JEX_IControlledText() = default;
};

class JEX_ControlText final : public JEX_ControlBase {
 public:
  JEX_ControlText() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::CONTROLTEXT; }

  // Nothing when the target is gone.
  void SetValue(const std::u16string& value) override;
  // The empty string when the target is gone.
  std::u16string GetValue() const override;

 protected:
  // Only a displayed text.
  bool AcceptsTarget(JEX_Base& target) const override;
};
