// Fonts and live texts for the text tests: scene-file fonts from DejaVu Sans or from squares of chosen sizes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "scene/container.h"
#include "text/base_font.h"
#include "text/font_cache.h"
#include "text/glyph_raster.h"
#include "text/text.h"
#include "tools/font_record_writer.h"

namespace text_test {

// A scene-file font made from the record the writer reads from DejaVu Sans.
std::shared_ptr<JEX_BaseFont> FontFromRecord(const FontRecordData& data, uint32_t cacheKey = 1);
std::shared_ptr<JEX_BaseFont> DejaVuFont(const std::u16string& characters, uint32_t pixelSize,
                                        const FontRecordDamage& damage = {}, uint32_t cacheKey = 1);

// A square outline of `side` pixels with its lower left corner at (x, y) pixels (26.6 coordinates).
BaseFontOutline SquareOutline(int32_t side, int32_t x = 0, int32_t y = 0);

// A font whose glyph 0 is empty (advance `blankAdvance`) and whose glyph 1 is a square of `side` pixels with
// advance `advance`; every code of `codes` maps to glyph 1 except the blank and the newline, which take glyph 0.
// Scale 64: one model unit is one pixel. Metrics 8 and -2 give a natural line distance of 10.
std::shared_ptr<JEX_BaseFont> SquareFont(const std::u16string& codes, int32_t side, float advance,
                                        float blankAdvance, uint32_t cacheKey = 7);

// What every text test needs: a configuration that builds OpenGL meshes, a font cache and a raster buffer.
class TextTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // A live text of `text` in the font, kind 0 or 1, with a shadow style when asked.
  std::shared_ptr<JEX_Text> MakeText(const std::u16string& text, const std::shared_ptr<JEX_BaseFont>& font,
                                     uint32_t kind = 0, bool shadow = false);
  // Rebuilds and lays out the text under the parent, as the upload pass does.
  void Build(JEX_Text& text);
  // The face translation of character i.
  JEX_Vector3 At(const JEX_Text& text, size_t i, int32_t list = JEX_TextContainer::kFace) const;

  std::unique_ptr<JEX_Config> m_config;
  std::unique_ptr<FontCache> m_cache;
  std::unique_ptr<GlyphRasterBuffer> m_raster;
  std::shared_ptr<JEX_Container> m_parent;
};

}  // namespace text_test
