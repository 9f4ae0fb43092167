// FTFace, FTCharmap, FTGlyphStore and FTFont: the glyphs of a scene-file font, made on demand and kept.
#include "text/ft_font.h"

#include <cmath>
#include <limits>

#include "render/api/default_factory.h"
#include "scene/image.h"
#include "scene/texture.h"

namespace {

// Below this the texture coordinate divisor, the whole part of scale * 64, would be 0.
constexpr double kMinScale = 1.0 / 64.0;

// Keeps scale * 64 between 1 and the int32 range, because FTPolyGlyph truncates that product to
// int32 and divides by it. A scale of 0.01 gives 0.64, which would truncate to 0; NaN and infinity
// fail the first test.
bool UsableScale(float scale) {
  return std::isfinite(scale) && scale >= kMinScale &&
         static_cast<double>(scale) * 64.0 < static_cast<double>(std::numeric_limits<int32_t>::max());
}

}  // namespace

FTFace::FTFace(std::shared_ptr<JEX_BaseFont> font) : m_font(std::move(font)) {
  if (!m_font) {
    m_error = kFontErrorNoFace;
    return;
  }
  // The count is a snapshot: glyphs added to the base font after this point stay out of reach
  // through Glyph.
  m_glyphCount = m_font->GetGlyphCount();
  if (!UsableScale(m_font->GetScale())) m_error = kFontErrorInvalidArgument;
}

// The result belongs to `view`, so the caller keeps the view alive for as long as it reads the
// outline.
const FT_Outline* FTFace::Glyph(uint32_t index, BaseFontOutlineView& view) const {
  if (!m_font || index >= m_glyphCount) return nullptr;
  const BaseFontGlyph* glyph = m_font->GetGlyph(index);
  if (glyph == nullptr || !view.Widen(glyph->outline)) return nullptr;
  return view.Get();
}

uint32_t FTCharmap::GlyphListIndex(uint32_t code) const {
  if (code >= kPages * 256) return 0;
  const auto& page = m_pages[code / 256];
  if (!page) return 0;
  // Code 321 reads page 1, entry 65. A page starts filled with -1, so an entry never set also
  // comes out as 0.
  const int32_t index = (*page)[code % 256];
  return index < 0 ? 0 : static_cast<uint32_t>(index);
}

void FTCharmap::InsertIndex(uint32_t code, uint32_t index) {
  if (code >= kPages * 256) return;
  auto& page = m_pages[code / 256];
  if (!page) {
    page = std::make_unique<std::array<int32_t, 256>>();
    page->fill(-1);
  }
  (*page)[code % 256] = static_cast<int32_t>(index);
}

FTGlyphStore::FTGlyphStore() {
  m_glyphs.reserve(256);
  // Index 0 is the charmap's answer for a code not held, so this null entry turns such a lookup
  // into a null glyph.
  m_glyphs.emplace_back();
}

void FTGlyphStore::Add(uint32_t code, std::unique_ptr<FTGlyph> glyph) {
  // The size before the push is the index the new glyph will get, so this must run before
  // push_back.
  m_charmap.InsertIndex(code, static_cast<uint32_t>(m_glyphs.size()));
  m_glyphs.push_back(std::move(glyph));
}

FTGlyph* FTGlyphStore::Glyph(uint32_t code) const {
  const uint32_t index = m_charmap.GlyphListIndex(code);
  return index < m_glyphs.size() ? m_glyphs[index].get() : nullptr;
}

FTFont::FTFont(std::shared_ptr<JEX_BaseFont> font) : m_face(std::move(font)) {
  m_error = m_face.Error();
  // A missing store marks a font whose face failed; EnsureGlyph stops on it, so the code after
  // that test can rely on a base font and a usable scale.
  if (m_error == 0) m_store = std::make_unique<FTGlyphStore>();
}

FTFont::~FTFont() = default;

bool FTFont::SetFaceSize(uint32_t) { return false; }

double FTFont::Scale() const { return m_face.Font() ? m_face.Font()->GetScale() : 1.0; }

bool FTFont::EnsureGlyph(uint32_t code) {
  if (!m_store) return false;
  if (m_store->Glyph(code) != nullptr) return true;
  // A code the map lacks yields index 0, so it gets its own copy of glyph 0. Creation fails only
  // when the index is past the glyph count or the outline is refused.
  std::unique_ptr<FTGlyph> glyph = CreateGlyph(m_face.Font()->FindGlyph(code));
  if (!glyph) {
    // CreateGlyph has just copied the face's error, which is 0 for a font with a store, so the
    // missing glyph is recorded here. Later successes do not clear it.
    if (m_error == 0) m_error = kFontErrorMissingGlyph;
    return false;
  }
  glyph->SetAdvance(CharAdvance(code));
  m_store->Add(code, std::move(glyph));
  return true;
}

float FTFont::CharAdvance(uint32_t code) const {
  const auto& font = m_face.Font();
  if (!font) return 0.0f;
  const BaseFontGlyph* glyph = font->GetGlyph(font->FindGlyph(code));
  return glyph != nullptr ? glyph->advanceX : 0.0f;
}

void FTFont::PreloadGlyphs(const std::u16string& text) {
  for (const char16_t c : text) EnsureGlyph(c);
}

void FTFont::RenderWide(const std::u16string& text, FTGlyphDrawer& drawer) {
  for (const char16_t c : text) {
    if (!EnsureGlyph(c)) continue;
    m_pen = Glyph(c)->Render(m_pen, drawer);
  }
}

void FTFont::RenderNarrow(const std::string& text, FTGlyphDrawer& drawer) {
  std::u16string wide;
  // Going through unsigned char keeps bytes above 127 from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (const char c : text) wide.push_back(static_cast<unsigned char>(c));
  RenderWide(wide, drawer);
}

std::unique_ptr<FTGlyph> FTGLPolygonFont::CreateGlyph(uint32_t index) {
  BaseFontOutlineView view;
  const FT_Outline* outline = m_face.Glyph(index, view);
  if (outline == nullptr) {
    m_error = m_face.Error();
    return nullptr;
  }
  return std::make_unique<FTPolyGlyph>(*outline, Scale());
}

int64_t AtlasPowerOfTwo(int64_t value, int64_t limit) {
  int64_t p = 1;
  while (p < value && p < limit) p *= 2;
  // 390 with a limit of 1024 gives 512; 1286 stops at 1024.
  return p < limit ? p : limit;
}

FTGLTextureFont::FTGLTextureFont(std::shared_ptr<JEX_BaseFont> font) : FTFont(std::move(font)) {
  if (const auto& base = m_face.Font()) {
    const float size = base->GetSize();
    if (std::isfinite(size) && size > 1.0f) {
      // Rounds up, so 20.3 gives 21. Comparing with the maximum first keeps huge sizes out of the
      // integer cast. The size is read only here, so a later SetSize on the base font does not
      // change the cells.
      m_glyphSize = size >= kMaxGlyphSize ? kMaxGlyphSize : static_cast<int32_t>(std::ceil(size));
    }
  }
  m_glyphCount = m_face.GlyphCount();
  m_remaining = m_glyphCount;
  m_cellHeight = m_glyphSize * 2;
}

std::shared_ptr<JEX_TextureF> FTGLTextureFont::AtlasTexture(size_t index) const {
  return index < m_atlases.size() ? m_atlases[index] : nullptr;
}

// More character codes than glyphs (several codes on one glyph) can take the remaining count to 0 or below;
// sizing counts at least one glyph, so the column count below is never 0.
void FTGLTextureFont::MakeAtlas() {
  const int64_t remaining = m_remaining > 0 ? m_remaining : 1;
  // Width follows the glyphs still to come, height the whole glyph count. With 10 glyphs of size
  // 64, 1286 is capped to 1024 columns, which hold 7 cells; 10 / 7 + 1 gives 2 rows of 128, so 256
  // rows.
  m_atlasWidth = static_cast<int32_t>(AtlasPowerOfTwo(remaining * kCellWidth + 2 * kPadding, kMaxTextureSize));
  const int64_t columns = (m_atlasWidth - 2 * kPadding) / kCellWidth;
  m_atlasHeight = static_cast<int32_t>(
      AtlasPowerOfTwo((m_glyphCount / columns + 1) * static_cast<int64_t>(m_cellHeight), kMaxTextureSize));

  std::shared_ptr<JEX_Image> image = ObjectFactory().CreateImage();
  image->SetTypeCode(kImageAlpha8);
  image->SetSize(static_cast<uint16_t>(m_atlasWidth), static_cast<uint16_t>(m_atlasHeight));
  image->SetSourceSize(static_cast<uint16_t>(m_atlasWidth), static_cast<uint16_t>(m_atlasHeight));
  image->SetPixelData(std::vector<uint8_t>(static_cast<size_t>(m_atlasWidth) * m_atlasHeight, 0));
  std::shared_ptr<JEX_TextureF> texture = ObjectFactory().CreateTexture();
  texture->SetImage(image);
  texture->SetFilterMode(3);
  texture->SetWrapMode(1);
  // The last atlas is the one being filled; glyphs refer to atlases by position, so entries must
  // not be reordered or removed.
  m_atlases.push_back(std::move(texture));
}

std::unique_ptr<FTGlyph> FTGLTextureFont::CreateGlyph(uint32_t index) {
  BaseFontOutlineView view;
  const FT_Outline* outline = m_face.Glyph(index, view);
  if (outline == nullptr) {
    m_error = m_face.Error();
    return nullptr;
  }
  if (m_atlases.empty()) {
    MakeAtlas();
    m_xOffset = kPadding;
    m_yOffset = kPadding;
  }
  // Starts a new row unless a full cell is left, though glyphs advance by their real width. In an
  // atlas 512 wide, an offset above 384 wraps.
  if (m_xOffset > m_atlasWidth - kCellWidth) {
    m_xOffset = kPadding;
    m_yOffset += m_cellHeight;
    // With 512 rows and cells of 128, rows start at 3, 131 and 259; the next, 387, is above 384
    // and opens a new atlas.
    if (m_yOffset > m_atlasHeight - m_cellHeight) {
      MakeAtlas();
      m_yOffset = kPadding;
    }
  }
  // Taken after any MakeAtlas above, so the index matches the atlas whose size and image are
  // passed on.
  const int32_t atlasIndex = static_cast<int32_t>(m_atlases.size()) - 1;
  auto glyph = std::make_unique<FTTextureGlyph>(*outline, Scale(), atlasIndex, m_xOffset, m_yOffset, m_atlasWidth,
                                                m_atlasHeight, m_atlases.back()->GetImage());
  // Only the drawn width and the padding are used up: a glyph 20 pixels wide moves the offset by
  // 23.
  m_xOffset += glyph->RasterWidth() + kPadding;
  --m_remaining;
  return glyph;
}
