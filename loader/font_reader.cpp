// Reader of the scene-file font record: metrics, character map and glyph outlines.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/bin_reader.h"
#include "core/byte_order.h"
#include "loader/reader_support.h"
#include "loader/text_readers.h"
#include "text/base_font.h"

namespace {

constexpr const char* kModule = "LoadBaseFont";

// The smallest records the counts can stand for: a map entry (u16 code, u32 glyph) and a glyph without outline
// (two advances, flags, point and contour counts).
constexpr uint64_t kMapEntrySize = 6;
constexpr uint64_t kMinGlyphSize = 16;
constexpr uint32_t kPointSize = 8;
constexpr uint32_t kContourEndSize = 2;

// The outlines were taken from FreeType, whose point counts and contour ends are signed 16-bit; a larger count
// cannot come from a sound record, and its contour ends would not fit the stored outline.
constexpr uint32_t kMaxOutlinePoints = 0x7FFF;

// Reads the block of a count the record has just given, which must be exactly `expected` bytes. Null when the
// count disagrees or the bytes run past the payload's end.
std::unique_ptr<uint8_t[]> ReadExactBlock(BinReaderMem& payload, uint32_t expected) {
  const uint32_t byteCount = payload.ReadUInt32();
  if (byteCount != expected) return nullptr;
  return payload.ReadArray(byteCount, 1);
}

// One glyph record. Null when it is sound, else what is wrong with it. The arrays are kept at the file's 32-bit
// 26.6 coordinates; FreeType gets them widened through BaseFontOutlineView.
const char* ReadGlyph(BinReaderMem& payload, BaseFontGlyph& glyph) {
  glyph.advanceX = payload.ReadFloat();
  glyph.advanceY = payload.ReadFloat();
  BaseFontOutline& outline = glyph.outline;
  outline.flags = payload.ReadInt32();
  const uint32_t pointCount = payload.ReadUInt16();
  const uint32_t contourCount = payload.ReadUInt16();
  if (payload.GetPosition() > payload.GetSize()) return "a glyph runs past the record's end";
  if (pointCount > kMaxOutlinePoints) return "a glyph has more points than an outline holds";

  if (pointCount != 0) {
    const std::unique_ptr<uint8_t[]> points = ReadExactBlock(payload, pointCount * kPointSize);
    if (!points) return "a glyph's point block disagrees with its point count";
    outline.points.resize(pointCount);
    for (uint32_t i = 0; i < pointCount; ++i) {
      outline.points[i].x = static_cast<int32_t>(LoadLe32(&points[i * kPointSize]));
      outline.points[i].y = static_cast<int32_t>(LoadLe32(&points[i * kPointSize + 4]));
    }
    const std::unique_ptr<uint8_t[]> tags = ReadExactBlock(payload, pointCount);
    if (!tags) return "a glyph's tag block disagrees with its point count";
    outline.tags.assign(tags.get(), tags.get() + pointCount);
  }

  if (contourCount != 0) {
    const std::unique_ptr<uint8_t[]> ends = ReadExactBlock(payload, contourCount * kContourEndSize);
    if (!ends) return "a glyph's contour block disagrees with its contour count";
    outline.contourEnds.resize(contourCount);
    for (uint32_t i = 0; i < contourCount; ++i) {
      const uint16_t end = LoadLe16(&ends[i * kContourEndSize]);
      // Every consumer indexes the points with the contour ends.
      if (end >= pointCount) return "a glyph's contour ends beyond its points";
      outline.contourEnds[i] = static_cast<int16_t>(end);
    }
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<JEX_Base> LoadBaseFont(LoaderContext&, BinReaderMem& payload) {
  auto font = std::make_shared<JEX_BaseFont>();
  const float ascender = payload.ReadFloat();
  const float descender = payload.ReadFloat();
  const float scale = payload.ReadFloat();
  font->SetMetrics(ascender, descender, scale);

  const uint32_t mapCount = payload.ReadUInt32();
  if (mapCount * kMapEntrySize > RemainingBytes(payload)) {
    return DamagedRecord(kModule, "the character map runs past the record's end");
  }
  for (uint32_t i = 0; i < mapCount; ++i) {
    const uint16_t code = payload.ReadUInt16();
    const uint32_t glyphIndex = payload.ReadUInt32();
    // A repeated code keeps its first glyph; code 0 marks the map's free slots and is not mapped.
    font->AddCharMapping(code, glyphIndex);
  }

  // Bounded by the payload before anything is allocated for it.
  const uint32_t glyphCount = payload.ReadUInt32();
  if (glyphCount * kMinGlyphSize > RemainingBytes(payload)) {
    return DamagedRecord(kModule, "the glyphs run past the record's end");
  }
  std::vector<BaseFontGlyph> glyphs(glyphCount);
  for (BaseFontGlyph& glyph : glyphs) {
    if (const char* damage = ReadGlyph(payload, glyph)) return DamagedRecord(kModule, damage);
  }
  font->SetGlyphs(std::move(glyphs));
  return font;
}
