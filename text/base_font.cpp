// JEX_BaseFont: the character map and glyph lookups of a scene-file font.
#include "text/base_font.h"

#include <limits>

namespace {

// dense_hash_map reserves one key value for its free slots; inserting it would corrupt the map.
constexpr uint16_t kEmptyCode = 0;

}  // namespace

JEX_BaseFont::JEX_BaseFont() { m_charMap.set_empty_key(kEmptyCode); }

void JEX_BaseFont::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitBaseFont); }

bool JEX_BaseFont::AddCharMapping(uint16_t code, uint32_t glyphIndex) {
  if (code == kEmptyCode) return false;
  return m_charMap.insert({code, glyphIndex}).second;
}

uint32_t JEX_BaseFont::FindGlyph(uint32_t code) const {
  if (code == kEmptyCode || code > std::numeric_limits<uint16_t>::max()) return 0;
  const auto found = m_charMap.find(static_cast<uint16_t>(code));
  return found == m_charMap.end() ? 0 : found->second;
}

const BaseFontGlyph* JEX_BaseFont::GetGlyph(uint32_t index) const {
  return index < m_glyphs.size() ? &m_glyphs[index] : nullptr;
}

void JEX_BaseFont::SetMetrics(float ascender, float descender, float scale) {
  m_ascender = ascender;
  m_descender = descender;
  m_scale = scale;
}
