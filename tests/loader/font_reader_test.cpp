// Tests of the scene-file font reader: character map, glyph outlines widened for FreeType, and damaged records.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/text_readers.h"
#include "loader/token_dispatch.h"
#include "tests/loader/payload_builder.h"
#include "text/base_font.h"
#include "text/outline_view.h"

namespace {

using Payload = loader_test::PayloadBuilder;

// One glyph record as the writer lays it out, with every count and block size open to damage.
struct GlyphRecord {
  float advanceX = 0.0f;
  float advanceY = 0.0f;
  int32_t flags = 0;
  std::vector<std::pair<int32_t, int32_t>> points;
  std::vector<uint8_t> tags;
  std::vector<uint16_t> contourEnds;
  // Overrides of the written counts; negative writes the true one.
  int64_t pointCount = -1;
  int64_t contourCount = -1;
  int64_t pointBytes = -1;
  int64_t tagBytes = -1;
  int64_t contourBytes = -1;

  // The written counts, not the real ones, decide whether the blocks follow, so a count of 0
  // leaves out the block's byte size too. An override changes only the number that goes out; the
  // values behind it stay as they are.
  void WriteTo(Payload& p) const {
    const auto count = [](int64_t given, size_t real) { return static_cast<uint32_t>(given >= 0 ? given : real); };
    const uint32_t pointsWritten = count(pointCount, points.size());
    const uint32_t contoursWritten = count(contourCount, contourEnds.size());
    p.F32(advanceX).F32(advanceY).I32(flags).U16(static_cast<uint16_t>(pointsWritten));
    p.U16(static_cast<uint16_t>(contoursWritten));
    if (pointsWritten != 0) {
      p.U32(count(pointBytes, points.size() * 8));
      for (const auto& [x, y] : points) p.I32(x).I32(y);
      p.U32(count(tagBytes, tags.size()));
      for (const uint8_t tag : tags) p.U8(tag);
    }
    if (contoursWritten != 0) {
      p.U32(count(contourBytes, contourEnds.size() * 2));
      for (const uint16_t end : contourEnds) p.U16(end);
    }
  }
};

// A square contour of four on-curve points, with negative coordinates to show how they are widened.
GlyphRecord SquareGlyph() {
  GlyphRecord glyph;
  glyph.advanceX = 12.5f;
  glyph.advanceY = -0.25f;
  glyph.flags = 0x2;
  glyph.points = {{-64, -128}, {640, -128}, {640, 704}, {-64, 704}};
  glyph.tags = {1, 1, 1, 1};
  // Contour ends are indices of last points, so 3 closes a contour over points 0 to 3.
  glyph.contourEnds = {3};
  return glyph;
}

// Three floats, the map as a count and six-byte entries, then the glyph count and the glyphs. Both
// counts are the true ones, so a damaged font gets its damage from a glyph.
Payload FontRecord(const std::vector<std::pair<uint16_t, uint32_t>>& map, const std::vector<GlyphRecord>& glyphs) {
  Payload p;
  p.F32(0.8f).F32(-0.2f).F32(64.0f).U32(static_cast<uint32_t>(map.size()));
  for (const auto& [code, glyph] : map) p.U16(code).U32(glyph);
  p.U32(static_cast<uint32_t>(glyphs.size()));
  for (const GlyphRecord& glyph : glyphs) glyph.WriteTo(p);
  return p;
}

// Static, so the one table outlives the fixtures that hand it to their contexts.
const TokenDispatchTable& FontTable() {
  static const TokenDispatchTable table{{JEX_TokenType::BASEFONT, LoadBaseFont}};
  return table;
}

class FontReaderTest : public loader_test::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    Context().SetDispatchTable(FontTable());
  }

  std::shared_ptr<JEX_BaseFont> Read(const Payload& p) {
    return DispatchAs<JEX_BaseFont>(JEX_TokenType::BASEFONT, p.Bytes());
  }
  // Each comparison adds 0 or 1, so this counts lines, not occurrences, over everything the
  // console has collected.
  size_t DamageLines() const {
    size_t lines = 0;
    for (const std::string& line : ConsoleLines()) lines += line.find("Damaged record") != std::string::npos;
    return lines;
  }
};

TEST_F(FontReaderTest, ReadsTwoGlyphsAndTheirCharacterMap) {
  GlyphRecord blank;
  blank.advanceX = 4.0f;
  // 'A' is mapped twice: the first glyph stays. Code 0 marks free map slots and is never mapped.
  const Payload p = FontRecord({{'A', 1}, {' ', 0}, {'A', 7}, {0, 1}}, {blank, SquareGlyph()});

  uint64_t end = 0;
  auto font = std::dynamic_pointer_cast<JEX_BaseFont>(Run(LoadBaseFont, p.Bytes(), &end));
  ASSERT_NE(font, nullptr);
  // A glyph without points or contours has no byte counts: the record is read to its last byte exactly.
  EXPECT_EQ(end, p.Size());

  EXPECT_FLOAT_EQ(font->GetAscender(), 0.8f);
  EXPECT_FLOAT_EQ(font->GetDescender(), -0.2f);
  EXPECT_FLOAT_EQ(font->GetScale(), 64.0f);
  // Four entries went in; the second 'A' and code 0 are dropped, which leaves 'A' and the space.
  EXPECT_EQ(font->GetCharMapSize(), 2u);
  EXPECT_EQ(font->FindGlyph('A'), 1u);
  EXPECT_EQ(font->FindGlyph(' '), 0u);
  // An unmapped code also gives glyph 0, so the result alone cannot tell it from the space, which
  // really is mapped there.
  EXPECT_EQ(font->FindGlyph('Z'), 0u);
  ASSERT_EQ(font->GetGlyphCount(), 2u);

  const BaseFontGlyph* empty = font->GetGlyph(0);
  EXPECT_FLOAT_EQ(empty->advanceX, 4.0f);
  EXPECT_TRUE(empty->outline.points.empty());
  EXPECT_TRUE(empty->outline.contourEnds.empty());

  const BaseFontGlyph* square = font->GetGlyph(font->FindGlyph('A'));
  ASSERT_NE(square, nullptr);
  EXPECT_FLOAT_EQ(square->advanceX, 12.5f);
  EXPECT_FLOAT_EQ(square->advanceY, -0.25f);

  // FT_Pos is a signed long, 64 bits wide on some platforms, so the 32-bit pairs cannot be handed
  // to FreeType there as they lie.
  BaseFontOutlineView view;
  ASSERT_TRUE(view.Widen(square->outline));
  const FT_Outline* outline = view.Get();
  ASSERT_NE(outline, nullptr);
  EXPECT_EQ(outline->n_points, 4);
  EXPECT_EQ(outline->n_contours, 1);
  EXPECT_EQ(outline->contours[0], 3);
  EXPECT_EQ(outline->flags, 0x2);
  const std::vector<std::pair<int32_t, int32_t>> expected = SquareGlyph().points;
  for (int i = 0; i < 4; ++i) {
    // Each 32-bit value becomes one whole FT_Pos, sign and all.
    EXPECT_EQ(outline->points[i].x, static_cast<FT_Pos>(expected[i].first)) << i;
    EXPECT_EQ(outline->points[i].y, static_cast<FT_Pos>(expected[i].second)) << i;
    EXPECT_EQ(outline->tags[i], 1) << i;
  }
  FT_BBox box;
  FT_Outline_Get_CBox(outline, &box);
  EXPECT_EQ(box.xMin, -64);
  EXPECT_EQ(box.yMax, 704);
  EXPECT_FALSE(Wiped());
}

TEST_F(FontReaderTest, CountsThatDisagreeWithTheirBlocksAreDamage) {
  struct Case {
    const char* name;
    GlyphRecord glyph;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh valid square, so a refusal comes from the change alone.
  const auto add = [&](const char* name, auto change) {
    GlyphRecord glyph = SquareGlyph();
    change(glyph);
    cases.push_back({name, glyph});
  };
  // Five points would need 40 bytes at eight a point, but the block still says 32.
  add("point count above its block", [](GlyphRecord& g) { g.pointCount = 5; });
  add("point block above its count", [](GlyphRecord& g) { g.pointBytes = 40; });
  add("point block below its count", [](GlyphRecord& g) { g.pointBytes = 24; });
  add("tag block short of the points", [](GlyphRecord& g) { g.tagBytes = 3; });
  add("contour count above its block", [](GlyphRecord& g) { g.contourCount = 2; });
  // With four points the valid indices are 0 to 3, so 4 is the first one outside.
  add("contour end at the point count", [](GlyphRecord& g) { g.contourEnds = {4}; });
  // Taken as a signed 16-bit number 0xFFFF is -1 and would pass a plain upper-bound check.
  add("contour end far past the points", [](GlyphRecord& g) { g.contourEnds = {0xFFFF}; });
  // With no points the point and tag blocks are not written, and end 0 refers to a point that does
  // not exist.
  add("contours without points", [](GlyphRecord& g) {
    g.points.clear();
    g.tags.clear();
    g.contourEnds = {0};
  });
  add("more points than an outline holds", [](GlyphRecord& g) { g.pointCount = 0x8000; });

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    RenewStore();
    EXPECT_EQ(Read(FontRecord({{'A', 0}}, {cases[i].glyph})), nullptr);
    EXPECT_TRUE(Wiped());
    // The console keeps its lines across RenewStore, so one new line a case brings the total to i
    // + 1.
    EXPECT_EQ(DamageLines(), i + 1);
  }
}

TEST_F(FontReaderTest, CountsBeyondThePayloadAreRefusedBeforeAllocating) {
  Payload hugeGlyphs;
  // Four bytes follow a promise of 4294967295 glyphs; reserving room by the count first would ask
  // for gigabytes.
  hugeGlyphs.F32(1).F32(0).F32(64).U32(0).U32(0xFFFFFFFF).U32(0);
  Payload hugeMap;
  hugeMap.F32(1).F32(0).F32(64).U32(0x40000000).U16('A').U32(0);
  // The point block's count is right for four points, but the payload ends after two of them.
  Payload cutPoints;
  // The block announces 32 bytes, and the three values behind it fill 12.
  cutPoints.F32(1).F32(0).F32(64).U32(0).U32(1).F32(1).F32(0).I32(0).U16(4).U16(0).U32(32).I32(1).I32(2).I32(3);

  for (const Payload* p : {&hugeGlyphs, &hugeMap, &cutPoints}) {
    RenewStore();
    EXPECT_EQ(Read(*p), nullptr);
    EXPECT_TRUE(Wiped());
  }
}

TEST_F(FontReaderTest, PayloadCutInsideTheFixedFieldsYieldsNoFontAndKeepsTheCache) {
  const Payload whole = FontRecord({}, {});
  // The empty font is 20 bytes, three floats and two counts, so the lengths tried are 1 to 19.
  for (size_t size = 1; size < whole.Size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Dispatch(JEX_TokenType::BASEFONT, whole.Cut(whole.Size() - size)), nullptr);
  }
  // A record that ends within these fields is refused without being treated as damage, unlike one
  // whose counts are wrong.
  EXPECT_FALSE(Wiped());
  EXPECT_NE(Read(whole), nullptr);
}

}  // namespace
