// FTFont with its face, character map and glyph store, and the two font kinds: polygon and texture fonts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene/object_base.h"
#include "text/base_font.h"
#include "text/ft_glyph.h"
#include "text/outline_view.h"

class JEX_TextureF;

// Font error codes, as FreeType numbers them.
inline constexpr int32_t kFontErrorInvalidArgument = 6;
inline constexpr int32_t kFontErrorMissingGlyph = 19;
inline constexpr int32_t kFontErrorNoFace = 35;

// The face is the scene file's JEX_BaseFont: no font file is opened, so it gives no kerning and no sizes. A face
// without a font, or with a scale that is 0, negative, not finite or too small to give texture coordinates,
// reports an error: every coordinate is divided by the scale.
class FTFace {
 public:
  explicit FTFace(std::shared_ptr<JEX_BaseFont> font);

  int32_t Error() const { return m_error; }
  uint32_t GlyphCount() const { return m_glyphCount; }
  const std::shared_ptr<JEX_BaseFont>& Font() const { return m_font; }
  // The glyph's outline widened into `view`; null when the face has no font, the index is not below the glyph
  // count or FreeType would refuse the outline.
  const FT_Outline* Glyph(uint32_t index, BaseFontOutlineView& view) const;

 private:
  std::shared_ptr<JEX_BaseFont> m_font;
  uint32_t m_glyphCount = 0;
  int32_t m_error = 0;
};

// Character code to glyph-list index in 256 pages of 256 entries, made on first use; 0 for a code not held.
class FTCharmap {
 public:
  uint32_t GlyphListIndex(uint32_t code) const;
  void InsertIndex(uint32_t code, uint32_t index);

 private:
  static constexpr uint32_t kPages = 256;
  std::array<std::unique_ptr<std::array<int32_t, 256>>, kPages> m_pages;
};

// The glyphs a font made, one per character code; list entry 0 stays empty.
class FTGlyphStore {
 public:
  FTGlyphStore();
  void Add(uint32_t code, std::unique_ptr<FTGlyph> glyph);
  // Null for a code without a glyph.
  FTGlyph* Glyph(uint32_t code) const;
  size_t Size() const { return m_glyphs.size() - 1; }

 private:
  FTCharmap m_charmap;
  std::vector<std::unique_ptr<FTGlyph>> m_glyphs;
};

// A scene-file font turned into glyph objects on demand, shared between texts through the font cache.
class FTFont : public JEX_Base {
 public:
  ~FTFont() override;

  JEX_TokenType GetType() const override { return JEX_TokenType::NONE; }
  bool IsFlagClear() const override { return false; }

  virtual bool SetFaceSize(uint32_t size);
  virtual void SetDepth(float) {}
  // Draw the string at the pen with the glyphs' own Render and move the pen; characters without a glyph are
  // passed over. The engine draws text through character nodes; these serve whoever draws a string directly.
  virtual void RenderWide(const std::u16string& text, FTGlyphDrawer& drawer);
  virtual void RenderNarrow(const std::string& text, FTGlyphDrawer& drawer);
  virtual void PreloadGlyphs(const std::u16string& text);

  int32_t Error() const { return m_error; }
  // True when the font holds a glyph for the code, making it when needed; a glyph the base font lacks sets
  // error 19 (when no error was set) and answers false.
  bool EnsureGlyph(uint32_t code);
  // Null for a code without a glyph.
  FTGlyph* Glyph(uint32_t code) const { return m_store ? m_store->Glyph(code) : nullptr; }
  // The base font's advance for the code (glyph 0 for a code the map lacks); 0 past the glyph count.
  float CharAdvance(uint32_t code) const;
  const FTFace& Face() const { return m_face; }
  const FTPoint& Pen() const { return m_pen; }
  void SetPen(const FTPoint& pen) { m_pen = pen; }

 protected:
  explicit FTFont(std::shared_ptr<JEX_BaseFont> font);
  virtual std::unique_ptr<FTGlyph> CreateGlyph(uint32_t index) = 0;
  double Scale() const;

  FTFace m_face;
  int32_t m_error = 0;
  std::unique_ptr<FTGlyphStore> m_store;
  FTPoint m_pen;
};

class FTGLPolygonFont final : public FTFont {
 public:
  explicit FTGLPolygonFont(std::shared_ptr<JEX_BaseFont> font) : FTFont(std::move(font)) {}

 protected:
  std::unique_ptr<FTGlyph> CreateGlyph(uint32_t index) override;
};

// Glyphs rasterised into shared alpha atlases of at most 1024 x 1024, in cells of 128 x twice the glyph size.
class FTGLTextureFont final : public FTFont {
 public:
  static constexpr int32_t kMaxTextureSize = 1024;
  static constexpr int32_t kCellWidth = 128;
  static constexpr int32_t kPadding = 3;
  // A cell must fit an atlas: two glyph sizes at most 1024 rows.
  static constexpr int32_t kMaxGlyphSize = 512;

  explicit FTGLTextureFont(std::shared_ptr<JEX_BaseFont> font);

  bool SetFaceSize(uint32_t) override { return true; }
  // Null past the end.
  std::shared_ptr<JEX_TextureF> AtlasTexture(size_t index) const;
  size_t AtlasCount() const { return m_atlases.size(); }
  int32_t AtlasWidth() const { return m_atlasWidth; }
  int32_t AtlasHeight() const { return m_atlasHeight; }
  int32_t GlyphSize() const { return m_glyphSize; }
  int32_t XOffset() const { return m_xOffset; }
  int32_t YOffset() const { return m_yOffset; }

 protected:
  std::unique_ptr<FTGlyph> CreateGlyph(uint32_t index) override;

 private:
  void MakeAtlas();

  int32_t m_atlasWidth = 0;
  int32_t m_atlasHeight = 0;
  std::vector<std::shared_ptr<JEX_TextureF>> m_atlases;
  int32_t m_cellHeight = 0;
  int32_t m_glyphSize = 64;
  int64_t m_glyphCount = 0;
  int64_t m_remaining = 0;
  int32_t m_xOffset = 0;
  int32_t m_yOffset = 0;
};

// The smallest power of two not below `value` (at least 1), at most `limit`.
int64_t AtlasPowerOfTwo(int64_t value, int64_t limit);
