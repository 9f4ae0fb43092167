// Font records for tests: FreeType reads a TrueType file, the record is laid out as the scene file stores it.
#include "tools/font_record_writer.h"

#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace {

// Copies a font's outlines out of FreeType into plain vectors, damages them on request and
// serialises them as little-endian bytes. ReadFontRecord opens the face and has LoadGlyph fetch
// glyph 0, then one glyph per character; the damage switches run only once that has succeeded.
// WriteFontRecord pushes the record through Bytes, whose wider writers all end in U8, so U16 and
// U32 alone settle the byte order.
class Bytes {
 public:
  void U8(uint8_t v) { m_out.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void F32(float f) {
    // Copies the bit pattern, not the numeric value: 64.0f is 0x42800000 and goes out as 00 00 80
    // 42.
    uint32_t v = 0;
    std::memcpy(&v, &f, sizeof v);
    U32(v);
  }
  std::vector<uint8_t> Take() { return std::move(m_out); }

 private:
  std::vector<uint8_t> m_out;
};

bool LoadGlyph(FT_Face face, FT_UInt index, float scale, FontRecordGlyph& glyph) {
  if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
  // The next load on this face overwrites the slot, hence the copies below. A blank glyph such as
  // a space has no points and still succeeds, with empty vectors.
  const FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  glyph.advanceX = static_cast<float>(slot->advance.x) / scale;
  glyph.advanceY = static_cast<float>(slot->advance.y) / scale;
  const FT_Outline& outline = slot->outline;
  glyph.flags = outline.flags;
  for (int i = 0; i < outline.n_points; ++i) {
    glyph.points.emplace_back(static_cast<int32_t>(outline.points[i].x), static_cast<int32_t>(outline.points[i].y));
    glyph.tags.push_back(static_cast<uint8_t>(outline.tags[i]));
  }
  for (int i = 0; i < outline.n_contours; ++i) glyph.contourEnds.push_back(static_cast<uint16_t>(outline.contours[i]));
  return true;
}

}  // namespace

bool ReadFontRecord(const std::string& path, const std::u16string& characters, uint32_t pixelSize,
                    const FontRecordDamage& damage, FontRecordData& out) {
  out = FontRecordData{};
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  bool ok = FT_New_Face(library, path.c_str(), 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, pixelSize) == 0;
  if (ok) {
    out.ascender = static_cast<float>(face->size->metrics.ascender) / out.scale;
    out.descender = static_cast<float>(face->size->metrics.descender) / out.scale;
    out.glyphs.emplace_back();
    ok = LoadGlyph(face, 0, out.scale, out.glyphs.back());
    for (size_t i = 0; ok && i < characters.size(); ++i) {
      const char16_t c = characters[i];
      out.glyphs.emplace_back();
      ok = LoadGlyph(face, FT_Get_Char_Index(face, c), out.scale, out.glyphs.back());
      // Glyph 0 is already stored, so the first character maps to 1. A character the font lacks
      // still gets its own entry, holding a copy of glyph 0.
      out.charMap.emplace_back(static_cast<uint16_t>(c), static_cast<uint32_t>(out.glyphs.size() - 1));
    }
  }
  // The face may be open although a later step failed. It belongs to the library, so it goes
  // first.
  if (face != nullptr) FT_Done_Face(face);
  FT_Done_FreeType(library);
  if (!ok) return false;

  if (out.glyphs.size() > 1) {
    FontRecordGlyph& first = out.glyphs[1];
    if (damage.noOnCurvePoint) {
      for (uint8_t& tag : first.tags) tag = 0;
    }
    if (damage.hugeOutline) {
      for (auto& [x, y] : first.points) {
        // Only the sign of each coordinate survives. Opposite corners lie 0x7FFFFFFE apart, a
        // difference that still fits an int32_t.
        x = x >= 0 ? 0x3FFFFFFF : -0x3FFFFFFF;
        y = y >= 0 ? 0x3FFFFFFF : -0x3FFFFFFF;
      }
    }
    if (damage.mapToMissingGlyph && !out.charMap.empty()) {
      out.charMap.front().second = static_cast<uint32_t>(out.glyphs.size() + 5);
    }
  }
  // The metrics and advances were divided by the scale earlier, so zeroing it only now leaves them
  // finite.
  if (damage.zeroScale) out.scale = 0.0f;
  return true;
}

std::vector<uint8_t> WriteFontRecord(const FontRecordData& data) {
  Bytes b;
  b.F32(data.ascender);
  b.F32(data.descender);
  b.F32(data.scale);
  b.U32(static_cast<uint32_t>(data.charMap.size()));
  for (const auto& [code, glyph] : data.charMap) {
    b.U16(code);
    b.U32(glyph);
  }
  b.U32(static_cast<uint32_t>(data.glyphs.size()));
  for (const FontRecordGlyph& glyph : data.glyphs) {
    b.F32(glyph.advanceX);
    b.F32(glyph.advanceY);
    b.U32(static_cast<uint32_t>(glyph.flags));
    b.U16(static_cast<uint16_t>(glyph.points.size()));
    b.U16(static_cast<uint16_t>(glyph.contourEnds.size()));
    // A glyph without points writes no block at all, not even a zero length. Block sizes are in
    // bytes: 12 points give 96, then a tag block of 12.
    if (!glyph.points.empty()) {
      b.U32(static_cast<uint32_t>(glyph.points.size() * 8));
      for (const auto& [x, y] : glyph.points) {
        b.U32(static_cast<uint32_t>(x));
        b.U32(static_cast<uint32_t>(y));
      }
      b.U32(static_cast<uint32_t>(glyph.tags.size()));
      for (const uint8_t tag : glyph.tags) b.U8(tag);
    }
    if (!glyph.contourEnds.empty()) {
      b.U32(static_cast<uint32_t>(glyph.contourEnds.size() * 2));
      for (const uint16_t end : glyph.contourEnds) b.U16(end);
    }
  }
  return b.Take();
}
