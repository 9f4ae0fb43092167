// Fonts and live texts for the text tests.
#include <gtest/gtest.h>

#include "tests/text/text_fixture.h"

#include "scene/transformation.h"
#include "text/text_layout.h"

namespace text_test {

// Turns glyph data into fonts held in memory and hangs live texts in those fonts on one container.
// The DejaVu path reads a record and copies it field by field, while the square path makes its two
// glyphs by hand. SetUp creates the container that MakeText and Build both use, so it has to run
// before either. At reads positions from the characters, which exist only once the text has been
// built.
std::shared_ptr<JEX_BaseFont> FontFromRecord(const FontRecordData& data, uint32_t cacheKey) {
  auto font = std::make_shared<JEX_BaseFont>();
  font->SetMetrics(data.ascender, data.descender, data.scale);
  font->SetCacheKey(cacheKey);
  for (const auto& [code, glyph] : data.charMap) font->AddCharMapping(code, glyph);
  std::vector<BaseFontGlyph> glyphs;
  for (const FontRecordGlyph& from : data.glyphs) {
    BaseFontGlyph glyph;
    glyph.advanceX = from.advanceX;
    glyph.advanceY = from.advanceY;
    glyph.outline.flags = from.flags;
    for (const auto& [x, y] : from.points) glyph.outline.points.push_back({x, y});
    glyph.outline.tags = from.tags;
    for (const uint16_t end : from.contourEnds) glyph.outline.contourEnds.push_back(static_cast<int16_t>(end));
    glyphs.push_back(std::move(glyph));
  }
  font->SetGlyphs(std::move(glyphs));
  return font;
}

std::shared_ptr<JEX_BaseFont> DejaVuFont(const std::u16string& characters, uint32_t pixelSize,
                                        const FontRecordDamage& damage, uint32_t cacheKey) {
  FontRecordData data;
  // A failed read gives a null font, which the caller has to check before use.
  if (!ReadFontRecord(kDejaVuSansPath, characters, pixelSize, damage, data)) return nullptr;
  return FontFromRecord(data, cacheKey);
}

BaseFontOutline SquareOutline(int32_t side, int32_t x, int32_t y) {
  BaseFontOutline outline;
  // Side 10 at x 1 gives a = 64 and s = 640, so the square runs from 64 to 704.
  const int32_t a = x * 64, b = y * 64, s = side * 64;
  // Clockwise, as TrueType outlines run.
  outline.points = {{a, b}, {a, b + s}, {a + s, b + s}, {a + s, b}};
  // Tag 1 marks a point on the curve in FreeType, so the four edges are straight.
  outline.tags = {1, 1, 1, 1};
  outline.contourEnds = {3};
  return outline;
}

std::shared_ptr<JEX_BaseFont> SquareFont(const std::u16string& codes, int32_t side, float advance,
                                        float blankAdvance, uint32_t cacheKey) {
  auto font = std::make_shared<JEX_BaseFont>();
  font->SetMetrics(8.0f, -2.0f, 64.0f);
  font->SetCacheKey(cacheKey);
  std::vector<BaseFontGlyph> glyphs(2);
  glyphs[0].advanceX = blankAdvance;
  glyphs[1].advanceX = advance;
  glyphs[1].outline = SquareOutline(side);
  font->SetGlyphs(std::move(glyphs));
  for (const char16_t c : codes) {
    if (c != u' ' && c != u'\n') font->AddCharMapping(c, 1);
  }
  return font;
}

void TextTest::SetUp() {
  m_config = std::make_unique<JEX_Config>();
  m_config->useDirectX = false;
  m_cache = std::make_unique<FontCache>();
  m_raster = CreateGlyphRasterBuffer();
  m_parent = std::make_shared<JEX_Container>();
}

std::shared_ptr<JEX_Text> TextTest::MakeText(const std::u16string& text, const std::shared_ptr<JEX_BaseFont>& font,
                                             uint32_t kind, bool shadow) {
  auto live = std::make_shared<JEX_Text>();
  {
    platform::RecursiveLock lock(live->GetTextMutex());
    live->SetText(text);
  }
  // Style 0 is the face and style 1 the shadow; each gets its own style object.
  for (int32_t index = 0; index < (shadow ? 2 : 1); ++index) {
    auto style = std::make_shared<JEX_TextStyle>();
    style->SetFont(font);
    style->SetFontKind(kind);
    live->SetTextStyle(index, style);
  }
  m_parent->SetDrawable(live);
  return live;
}

void TextTest::Build(JEX_Text& text) {
  // The rebuild comes first because the layout places the characters it makes.
  text.RebuildGlyphs(*m_parent, nullptr);
  LayoutText(text);
}

JEX_Vector3 TextTest::At(const JEX_Text& text, size_t i, int32_t list) const {
  auto container = text.GetCharacterContainerAt(i, list);
  // A missing character or transformation yields -999 on each axis, so a comparison with a real
  // position fails instead of a null pointer being followed.
  if (!container || !container->GetTransformation()) return {-999.0f, -999.0f, -999.0f};
  return container->GetTransformation()->GetTranslation();
}

}  // namespace text_test
