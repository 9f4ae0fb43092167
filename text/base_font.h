// JEX_BaseFont, a font stored in the scene file: its metrics, character map and glyph outlines.
#pragma once

#include <cstdint>
#include <vector>

#include <sparsehash/dense_hash_map>

#include "scene/object_base.h"

// One outline point in 26.6 fixed point, as the scene file stores it.
struct BaseFontPoint {
  int32_t x = 0;
  int32_t y = 0;
};

// A glyph outline with the fields of FreeType's FT_Outline, kept at the file's widths. The point and contour
// counts are the sizes of the arrays, so they cannot disagree with them; BaseFontOutlineView widens the outline
// into a real FT_Outline and checks that it is one FreeType accepts.
struct BaseFontOutline {
  std::vector<BaseFontPoint> points;
  // One per point: bit 0 on-curve; bits 0 and 1 clear a conic control point; bit 1 set a cubic control point.
  std::vector<uint8_t> tags;
  // The index of the last point of each contour.
  std::vector<int16_t> contourEnds;
  // FreeType outline flags (bit 1: even-odd fill).
  int32_t flags = 0;
};

struct BaseFontGlyph {
  float advanceX = 0.0f;
  float advanceY = 0.0f;
  BaseFontOutline outline;
};

// Made empty (no character map entries, no glyphs, zero metrics) by the font reader, which then fills it. The
// font owns every glyph and its arrays. Visited so that the scene passes can reach it; it animates nothing.
class JEX_BaseFont final : public JEX_Base {
 public:
  JEX_BaseFont();

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::BASEFONT; }

  // Maps a character code to a glyph index. The first mapping of a code wins; code 0 marks the map's free
  // slots and cannot be mapped. True when the mapping was added.
  bool AddCharMapping(uint16_t code, uint32_t glyphIndex);
  // The glyph index of a character code; 0 for a code the map lacks, and for a code beyond 16 bits, which the
  // map cannot hold.
  uint32_t FindGlyph(uint32_t code) const;
  size_t GetCharMapSize() const { return m_charMap.size(); }

  void SetGlyphs(std::vector<BaseFontGlyph> glyphs) { m_glyphs = std::move(glyphs); }
  const std::vector<BaseFontGlyph>& GetGlyphs() const { return m_glyphs; }
  uint32_t GetGlyphCount() const { return static_cast<uint32_t>(m_glyphs.size()); }
  // Null past the glyph count.
  const BaseFontGlyph* GetGlyph(uint32_t index) const;

  // The first metric minus the second is the font's natural line distance.
  void SetMetrics(float ascender, float descender, float scale);
  float GetAscender() const { return m_ascender; }
  float GetDescender() const { return m_descender; }
  // Outline coordinates divided by the scale are model units.
  float GetScale() const { return m_scale; }
  // The line spacing of the text that linked the font last; every text whose style loads the font overwrites it.
  void SetSize(float size) { m_size = size; }
  float GetSize() const { return m_size; }

 private:
  google::dense_hash_map<uint16_t, uint32_t> m_charMap;
  std::vector<BaseFontGlyph> m_glyphs;
  float m_ascender = 0.0f;
  float m_descender = 0.0f;
  float m_scale = 0.0f;
  float m_size = 0.0f;
};
