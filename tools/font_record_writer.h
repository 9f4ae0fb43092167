// Font records for tests: outlines, advances and character map of chosen characters of a TrueType file, read
// with FreeType and written as a scene file's BASEFONT record, with switches that damage the result.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FontRecordGlyph {
  float advanceX = 0.0f;
  float advanceY = 0.0f;
  int32_t flags = 0;
  // 26.6 pixel coordinates.
  std::vector<std::pair<int32_t, int32_t>> points;
  std::vector<uint8_t> tags;
  std::vector<uint16_t> contourEnds;
};

struct FontRecordData {
  float ascender = 0.0f;
  float descender = 0.0f;
  // Outline coordinates divided by it are model units; 64 makes a model unit one pixel.
  float scale = 64.0f;
  std::vector<std::pair<uint16_t, uint32_t>> charMap;
  // Glyph 0 is the file's missing-character glyph; the chosen characters follow in their order.
  std::vector<FontRecordGlyph> glyphs;
};

struct FontRecordDamage {
  // The first chosen character's points all become conic control points.
  bool noOnCurvePoint = false;
  // The first chosen character's outline is blown up far beyond any raster.
  bool hugeOutline = false;
  bool zeroScale = false;
  // The first chosen character maps to a glyph index past the glyphs.
  bool mapToMissingGlyph = false;
};

// The font at `path` at `pixelSize` pixels per em. False when FreeType cannot open it or load a glyph.
bool ReadFontRecord(const std::string& path, const std::u16string& characters, uint32_t pixelSize,
                    const FontRecordDamage& damage, FontRecordData& out);
// The BASEFONT payload: three metrics, the character map, then every glyph with its sized blocks.
std::vector<uint8_t> WriteFontRecord(const FontRecordData& data);
// DejaVu Sans as Debian installs it.
inline constexpr const char* kDejaVuSansPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
