// JEX_TextContainer: a text shown by one character container per character, with its effect links.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scene/container.h"
#include "scene/drawable.h"
#include "text/text_effects.h"

// The scene file delivers a text container already laid out: its face characters and, with a shadow, as many
// shadow characters, each a container of its own. Live text (JEX_Text) derives from it and builds the lists at
// run time. Every setter of a link or list entry takes the object as the scene file resolved it and refuses
// (answers false, keeps what it had) an object of another type, so a record that names the wrong object cannot
// put it where its class is assumed.
class JEX_TextContainer : public JEX_Drawable {
 public:
  // Index 0 of the character lists and of a text's styles is the face, index 1 the shadow.
  static constexpr int32_t kFace = 0;
  static constexpr int32_t kShadow = 1;

  JEX_TextContainer() = default;
  // Hands the characters that own back-end objects to the release hook, whichever thread drops the text.
  ~JEX_TextContainer() override;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::JEXTOKEN_TEXTCONTAINER3; }
  bool Is2D() const override { return false; }
  bool GetExtraFlag() const override { return false; }

  // A live text replaces this with its own rule (trailing newline, change mark).
  virtual void SetText(const std::u16string& text) { m_text = text; }
  const std::u16string& GetText() const { return m_text; }
  // The record's text bytes as they were before decoding.
  void SetRawText(std::vector<uint8_t> bytes) { m_rawText = std::move(bytes); }
  const std::vector<uint8_t>& GetRawText() const { return m_rawText; }
  void SetHasShadow(bool hasShadow) { m_hasShadow = hasShadow ? 1 : 0; }
  bool HasShadow() const { return m_hasShadow != 0; }

  // Appends a container (a JEX_Container of type CONTAINER_START or CHARACTER_CONTAINER) to the face or shadow
  // list; any other object or list index is refused.
  bool SetCharacterContainer(int32_t index, const std::shared_ptr<JEX_Base>& container);
  // Empty for an index other than kFace and kShadow.
  const std::vector<std::shared_ptr<JEX_Container>>& GetCharacterContainers(int32_t index) const;
  // Empty past the end of the list.
  std::shared_ptr<JEX_Container> GetCharacterContainerAt(size_t position, int32_t index) const;
  // The face (shadow false) or shadow container that shows character `charIndex` of the text; empty for a
  // newline or a blank and past the list. A live text has a container for every character; the lists of a
  // file-made text hold none for blanks and newlines, so its index skips them.
  std::shared_ptr<JEX_Container> GetCharContainerForChar(size_t charIndex, bool shadow) const;
  // The same over `text`, as EffectText gave it.
  std::shared_ptr<JEX_Container> GetCharContainerForChar(const std::u16string& text, size_t charIndex,
                                                         bool shadow) const;
  // The text whose characters the effects count: the source text here; a live text answers the text its
  // characters were built from.
  virtual std::u16string EffectText() const { return m_text; }
  // Frees through `releaser` the back-end objects the characters own and empties both lists. A character that
  // shows a font glyph owns none: the glyph mesh and atlas belong to the font and serve every text of it, and
  // its other textures are its text's container's.
  void ReleaseGlyphs(JEX_IVisitor* releaser);

  bool SetTextFxAlpha(const std::shared_ptr<JEX_Base>& effect);
  bool SetTextFxScale(const std::shared_ptr<JEX_Base>& effect);
  bool SetTextFxRotate(const std::shared_ptr<JEX_Base>& effect);
  bool SetTextFxJitterAlpha(const std::shared_ptr<JEX_Base>& effect);
  bool SetTextFxJitterPos(const std::shared_ptr<JEX_Base>& effect);
  bool SetTextFxJitterScale(const std::shared_ptr<JEX_Base>& effect);
  bool SetTextFxColor(const std::shared_ptr<JEX_Base>& effect);
  bool SetTextFxArrange(const std::shared_ptr<JEX_Base>& effect);
  bool SetTextFxExplode(const std::shared_ptr<JEX_Base>& effect);
  bool SetTextFxSlide(const std::shared_ptr<JEX_Base>& effect);
  bool SetTextFxSize(const std::shared_ptr<JEX_Base>& effect);

  std::shared_ptr<JEX_TextFxAlpha> GetTextFxAlpha() const { return m_fxAlpha; }
  std::shared_ptr<JEX_TextFxScale> GetTextFxScale() const { return m_fxScale; }
  std::shared_ptr<JEX_TextFxRotate> GetTextFxRotate() const { return m_fxRotate; }
  std::shared_ptr<JEX_TextFxJitterAlpha> GetTextFxJitterAlpha() const { return m_fxJitterAlpha; }
  std::shared_ptr<JEX_TextFxJitterPos> GetTextFxJitterPos() const { return m_fxJitterPos; }
  std::shared_ptr<JEX_TextFxJitterScale> GetTextFxJitterScale() const { return m_fxJitterScale; }
  std::shared_ptr<JEX_TextFxColor> GetTextFxColor() const { return m_fxColor; }
  std::shared_ptr<JEX_TextFxArrange> GetTextFxArrange() const { return m_fxArrange; }
  std::shared_ptr<JEX_TextFxExplode> GetTextFxExplode() const { return m_fxExplode; }
  std::shared_ptr<JEX_TextFxSlide> GetTextFxSlide() const { return m_fxSlide; }
  std::shared_ptr<JEX_TextFxSize> GetTextFxSize() const { return m_fxSize; }

 protected:
  JEX_TextContainer(const JEX_TextContainer&) = default;
  JEX_TextContainer& operator=(const JEX_TextContainer&) = default;

  // The source text, which a live text also builds its characters from.
  std::u16string m_text;

 private:
  std::vector<std::shared_ptr<JEX_Container>> m_faceCharacters;
  std::vector<std::shared_ptr<JEX_Container>> m_shadowCharacters;
  std::vector<uint8_t> m_rawText;
  std::shared_ptr<JEX_TextFxAlpha> m_fxAlpha;
  std::shared_ptr<JEX_TextFxScale> m_fxScale;
  std::shared_ptr<JEX_TextFxRotate> m_fxRotate;
  std::shared_ptr<JEX_TextFxJitterPos> m_fxJitterPos;
  std::shared_ptr<JEX_TextFxJitterAlpha> m_fxJitterAlpha;
  std::shared_ptr<JEX_TextFxJitterScale> m_fxJitterScale;
  std::shared_ptr<JEX_TextFxColor> m_fxColor;
  std::shared_ptr<JEX_TextFxArrange> m_fxArrange;
  std::shared_ptr<JEX_TextFxExplode> m_fxExplode;
  std::shared_ptr<JEX_TextFxSlide> m_fxSlide;
  std::shared_ptr<JEX_TextFxSize> m_fxSize;
  uint8_t m_hasShadow = 0;
};

// Which face and shadow container shows each character of a text, worked out in one pass over the characters:
// the effects visit every character every frame, and GetCharContainerForChar counts the blanks and newlines
// before its index on each call. Answers exactly what GetCharContainerForChar answers over the same characters;
// valid while the text's character lists stay as they were.
class TextCharacterMap {
 public:
  TextCharacterMap(const JEX_TextContainer& text, std::u16string chars);

  const std::u16string& Chars() const { return m_chars; }
  size_t Size() const { return m_chars.size(); }
  std::shared_ptr<JEX_Container> At(size_t charIndex, bool shadow) const;

 private:
  const JEX_TextContainer& m_text;
  std::u16string m_chars;
  // The list position of each character; kNone for a blank or a newline.
  std::vector<size_t> m_positions;
  static constexpr size_t kNone = static_cast<size_t>(-1);
};

// Where a dropped text sends the characters whose back-end objects must be freed on the engine thread; the
// engine installs its release queue here (an empty hook lets them go with their last reference).
void SetTextReleaseHook(std::function<void(const std::shared_ptr<JEX_Base>&)> hook);

// Applies every effect the text links, in their fixed order: alpha, scale, rotate, jitter alpha, jitter
// position, jitter scale, colour, arrange, explode, slide, size (so slide and size win over what the earlier
// ones set on the same part).
void ApplyTextEffects(JEX_TextContainer& text);
