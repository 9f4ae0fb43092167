// GlyphRasterBuffer: the one coverage buffer texture glyphs are rasterised into, and the rasteriser that fills it.
#pragma once

#include <cstdint>
#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

// 256 x 256 coverage bytes with the outline's origin at column 64 of the lowest raster line, row 191; lines go
// upward to row 0. The fields around the bytes say which part the last glyph covered. Made and installed by the
// engine at start (tests install their own); one glyph at a time uses it, on the engine thread.
class GlyphRasterBuffer {
 public:
  static constexpr int32_t kSide = 256;
  static constexpr int32_t kOriginColumn = 64;
  static constexpr int32_t kOriginRow = 191;

  // Becomes the process's buffer.
  GlyphRasterBuffer();
  // Removes itself as the process's buffer when it is the one.
  ~GlyphRasterBuffer();
  GlyphRasterBuffer(const GlyphRasterBuffer&) = delete;
  GlyphRasterBuffer& operator=(const GlyphRasterBuffer&) = delete;

  static GlyphRasterBuffer* Instance();

  int32_t rows = 0;
  int32_t width = 0;
  int32_t topRow = 0;
  int32_t leftColumn = 0;
  uint8_t coverage[kSide * kSide];
  int32_t columnMin = 0;
  int32_t columnMax = 0;
  int32_t rowMin = 0;
  int32_t rowMax = 0;
};

// A zeroed buffer, installed as the process's.
std::unique_ptr<GlyphRasterBuffer> CreateGlyphRasterBuffer();

// FreeType, started on first use and kept for the process; null when it could not start.
FT_Library GlyphLibrary();

// Rasterises the outline (26.6 pixels) anti-aliased into the buffer and sets its covered range, width, rows,
// top row and left column. Lines outside rows -54 to 191 of the outline are dropped, and nothing is written
// outside the buffer. False when FreeType is absent or refuses the outline; the buffer then holds no raster.
bool RasteriseGlyph(const FT_Outline& outline, GlyphRasterBuffer& buffer);
