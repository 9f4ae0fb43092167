// JEX_Text, a live text laid out at run time from its string and styles, and JEX_TextStyle, its link to a font.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "scene/control_text.h"
#include "text/base_font.h"
#include "text/text_container.h"

class TextClock;

// A text's link to the scene-file font it draws with. Never visited: the text that holds it reaches the font.
class JEX_TextStyle final : public JEX_Base {
 public:
  // The font kinds that the style value names.
  static constexpr uint32_t kPolygonFont = 0;
  static constexpr uint32_t kTextureFont = 1;

  JEX_TextStyle() = default;

  JEX_TokenType GetType() const override { return JEX_TokenType::NONE; }

  // Stores the object when it is a font (type BASEFONT); any other object leaves the link as it was.
  bool SetFont(const std::shared_ptr<JEX_Base>& font);
  const std::shared_ptr<JEX_BaseFont>& GetFont() const { return m_font; }
  // The style value of the record: the font kind.
  void SetFontKind(uint32_t kind) { m_fontKind = kind; }
  uint32_t GetFontKind() const { return m_fontKind; }

 private:
  std::shared_ptr<JEX_BaseFont> m_font;
  uint32_t m_fontKind = kPolygonFont;
};

// Layout and shadow settings of a live text, written by the text reader; channels animate the shadow angle,
// distance and depth (141, 142, 143) and the letter spacing (144), each raising the text's layout mark.
struct JEX_TextSettings {
  // Added after every character.
  float letterSpacing = 0.0f;
  // The distance between lines; also the glyph size of a texture font.
  float lineHeight = 0.0f;
  // Added after every blank.
  float wordSpacing = 0.0f;
  // 1 left, 2 right, 3 centre.
  uint32_t lineAlignment = 0;
  // 3 centre, 4 top, 5 bottom, anything else none.
  uint32_t blockAlignment = 0;
  // The record's third layout value, kept as it came.
  uint32_t layoutValue = 0;
  uint8_t rightToLeft = 0;
  // Degrees.
  float shadowAngle = 0.0f;
  float shadowDistance = 0.0f;
  float shadowDepth = 0.0f;
  float shadowRed = 0.0f;
  float shadowGreen = 0.0f;
  float shadowBlue = 0.0f;
  float shadowAlpha = 0.0f;
  // Set: the shadow characters get a material in the shadow colour rather than a plain colour.
  uint8_t shadowUsesMaterial = 0;
  uint8_t wordWrap = 0;
  // The wrapping width, and the reference width of right-to-left alignment.
  float boxWidth = 0.0f;
  // The record's last layout value, kept as it came.
  float trailingValue = 0.0f;
};

// The source text (the inherited text) may be written from a command thread while the engine thread builds the
// characters, so both sides hold the text's own mutex around every access to it. The displayed text is what
// the characters are built from: the source text with any clock texts spliced in.
class JEX_Text final : public JEX_TextContainer, public JEX_IControlledText {
 public:
  JEX_Text() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::JEXTOKEN_TEXT2; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  platform::RecursiveMutex& GetTextMutex() override { return m_mutex; }
  // Drops one trailing line feed; a string that then differs from the source text becomes the source and the
  // displayed text and marks the text changed. The caller holds the mutex.
  void SetText(const std::u16string& text) override;
  // The source text; the caller holds the mutex.
  std::u16string GetText() const override { return m_text; }
  // The caller holds the mutex for both.
  const std::u16string& GetDisplayedText() const { return m_displayedText; }
  // A copy of the displayed text, taken under the mutex.
  std::u16string EffectText() const override;
  void SetDisplayedText(const std::u16string& text) { m_displayedText = text; }

  // Index kFace or kShadow; another index is refused.
  bool SetTextStyle(int32_t index, std::shared_ptr<JEX_TextStyle> style);
  // Empty for a missing style or another index.
  std::shared_ptr<JEX_TextStyle> GetTextStyle(int32_t index) const;

  JEX_TextSettings& Settings() { return m_settings; }
  const JEX_TextSettings& Settings() const { return m_settings; }

  // Both start set, so the first upload pass builds and lays out the text. The text mark is shared with the
  // command threads, so both of its operations take the mutex.
  bool IsTextChanged();
  void SetTextChanged(bool changed);
  bool IsLayoutChanged() const { return m_layoutChanged != 0; }
  void SetLayoutChanged(bool changed) { m_layoutChanged = changed ? 1 : 0; }

  // Releases the old characters (through `releaser`, when given), then builds the face and shadow characters
  // from the displayed text under `parent`, the container that holds the text. Clears the text mark. True unless
  // the last character list built lost a character for want of a glyph.
  bool RebuildGlyphs(JEX_Container& parent, JEX_IVisitor* releaser);

  // The highest glyph top and lowest glyph bottom of every character built so far (never reset).
  float GetGlyphTop() const { return m_glyphTop; }
  float GetGlyphBottom() const { return m_glyphBottom; }
  void NoteGlyphBox(float top, float bottom);

  // The clocks shown in the text, ticked by its layout.
  void AddClock(std::shared_ptr<TextClock> clock);
  const std::vector<std::shared_ptr<TextClock>>& GetClocks() const { return m_clocks; }
  // While a clock runs the text is laid out every frame, so it keeps ticking.
  bool HasRunningClock() const;

 private:
  std::u16string m_displayedText;
  std::array<std::shared_ptr<JEX_TextStyle>, 2> m_styles;
  mutable platform::RecursiveMutex m_mutex;
  uint8_t m_textChanged = 1;
  uint8_t m_layoutChanged = 1;
  JEX_TextSettings m_settings;
  std::vector<std::shared_ptr<TextClock>> m_clocks;
  float m_glyphTop = 0.0f;
  float m_glyphBottom = 0.0f;
};
