// JEX_CharNode: the drawable of one character container of a laid-out text.
#pragma once

#include <cstdint>
#include <memory>

#include "scene/drawable.h"

// The glyph object is the font layer's render object for the character (a mesh for polygon fonts, a textured
// quad for texture fonts), shared by every node that shows the same character of the same font.
class JEX_CharNode final : public JEX_Drawable {
 public:
  JEX_CharNode() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::JEXTOKEN_CHARNODE; }
  bool Is2D() const override { return false; }
  bool GetExtraFlag() const override { return false; }

  void SetGlyph(std::shared_ptr<JEX_GeometryFGL> glyph) { m_glyph = std::move(glyph); }
  const std::shared_ptr<JEX_GeometryFGL>& GetGlyph() const { return m_glyph; }
  void SetAdvance(float advance) { m_advance = advance; }
  float GetAdvance() const { return m_advance; }
  // Added to the advance during layout.
  void SetExtraAdvance(float extra) { m_extraAdvance = extra; }
  float GetExtraAdvance() const { return m_extraAdvance; }
  void SetCharCode(uint32_t code) { m_charCode = code; }
  uint32_t GetCharCode() const { return m_charCode; }
  // Set by the layout on the last character of each line.
  void SetLineEnd(bool lineEnd) { m_lineEnd = lineEnd ? 1 : 0; }
  bool IsLineEnd() const { return m_lineEnd != 0; }

 private:
  std::shared_ptr<JEX_GeometryFGL> m_glyph;
  float m_advance = 0.0f;
  float m_extraAdvance = 0.0f;
  uint32_t m_charCode = 0;
  uint8_t m_lineEnd = 0;
};
