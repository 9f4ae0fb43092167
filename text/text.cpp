// JEX_Text and JEX_TextStyle: the source text, styles, font link and animated layout values.
#include "text/text.h"

#include "text/text_clock.h"

// Keeps a live text's strings, styles and clocks, together with the marks that say its characters
// or layout are out of date. SetText raises the text mark, while the addresses from
// GetPropertyAddress carry the layout mark with them. SetText relies on its caller's lock, whereas
// IsTextChanged, SetTextChanged and EffectText take the recursive mutex themselves, so a thread
// already holding it may call them.
bool JEX_TextStyle::SetFont(const std::shared_ptr<JEX_Base>& font) {
  if (!font || font->GetType() != JEX_TokenType::BASEFONT) return false;
  std::shared_ptr<JEX_BaseFont> typed = std::dynamic_pointer_cast<JEX_BaseFont>(font);
  if (!typed) return false;
  m_font = std::move(typed);
  return true;
}

void JEX_Text::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitText); }

JEX_PropertyAddress JEX_Text::GetPropertyAddress(int32_t code) {
  float* field = nullptr;
  switch (code) {
    case 141:
      field = &m_settings.shadowAngle;
      break;
    case 142:
      field = &m_settings.shadowDistance;
      break;
    case 143:
      field = &m_settings.shadowDepth;
      break;
    case 144:
      field = &m_settings.letterSpacing;
      break;
    default:
      return {};
  }
  return JEX_PropertyAddress(field, 1, &m_layoutChanged);
}

void JEX_Text::SetText(const std::u16string& text) {
  std::u16string_view trimmed = text;
  // Only one line feed goes: "ab\n\n" becomes "ab\n".
  if (!trimmed.empty() && trimmed.back() == u'\n') trimmed.remove_suffix(1);
  // Returning here also keeps the displayed text, including any clock text spliced into it.
  if (trimmed == m_text) return;
  m_text.assign(trimmed);
  m_displayedText = m_text;
  m_textChanged = 1;
}

bool JEX_Text::SetTextStyle(int32_t index, std::shared_ptr<JEX_TextStyle> style) {
  // Checked before the cast, which would turn a negative index into a huge one.
  if (index != kFace && index != kShadow) return false;
  m_styles[static_cast<size_t>(index)] = std::move(style);
  return true;
}

std::shared_ptr<JEX_TextStyle> JEX_Text::GetTextStyle(int32_t index) const {
  if (index != kFace && index != kShadow) return nullptr;
  return m_styles[static_cast<size_t>(index)];
}

bool JEX_Text::IsTextChanged() {
  platform::RecursiveLock lock(m_mutex);
  return m_textChanged != 0;
}

void JEX_Text::SetTextChanged(bool changed) {
  platform::RecursiveLock lock(m_mutex);
  m_textChanged = changed ? 1 : 0;
}

std::u16string JEX_Text::EffectText() const {
  platform::RecursiveLock lock(m_mutex);
  return m_displayedText;
}

void JEX_Text::NoteGlyphBox(float top, float bottom) {
  // Both extremes start at 0, so a glyph lying wholly below the baseline, with top -2, leaves the
  // top at 0.
  if (top > m_glyphTop) m_glyphTop = top;
  if (bottom < m_glyphBottom) m_glyphBottom = bottom;
}

void JEX_Text::AddClock(std::shared_ptr<TextClock> clock) {
  if (clock) m_clocks.push_back(std::move(clock));
}

bool JEX_Text::HasRunningClock() const {
  for (const auto& clock : m_clocks) {
    // AddClock stores no null pointer, so none is tested for here.
    if (clock->running != 0) return true;
  }
  return false;
}
