// Scene-file fonts: the character map, glyph access and widening of glyph outlines into FreeType outlines.
#include "text/base_font.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "text/outline_view.h"

namespace {

// Glyph 0 is the answer both for a code that was never mapped and for one mapped to 0, as B is;
// only the map's size tells the two apart.
TEST(BaseFontCharMap, LookupAnswersTheMappedGlyphOrZero) {
  auto font = std::make_shared<JEX_BaseFont>();
  EXPECT_EQ(font->FindGlyph(u'A'), 0u);

  EXPECT_TRUE(font->AddCharMapping(u'A', 7));
  EXPECT_TRUE(font->AddCharMapping(0xFFFF, 9));
  EXPECT_TRUE(font->AddCharMapping(u'B', 0));
  EXPECT_EQ(font->FindGlyph(u'A'), 7u);
  EXPECT_EQ(font->FindGlyph(0xFFFF), 9u);
  EXPECT_EQ(font->FindGlyph(u'B'), 0u);
  EXPECT_EQ(font->FindGlyph(u'C'), 0u);
  // A code beyond 16 bits is not the 16-bit code it would truncate to.
  EXPECT_EQ(font->FindGlyph(0x10041), 0u);
  // Cut to 16 bits, 0x10041 would be 0x41, the letter A with glyph 7, and 0x1FFFF would be 0xFFFF
  // with glyph 9.
  EXPECT_EQ(font->FindGlyph(0x1FFFF), 0u);
  // B counts although its glyph is 0.
  EXPECT_EQ(font->GetCharMapSize(), 3u);
}

TEST(BaseFontCharMap, FirstMappingOfACodeWins) {
  auto font = std::make_shared<JEX_BaseFont>();
  EXPECT_TRUE(font->AddCharMapping(u'x', 3));
  // The refused call must change neither the glyph nor the size.
  EXPECT_FALSE(font->AddCharMapping(u'x', 4));
  EXPECT_EQ(font->FindGlyph(u'x'), 3u);
  EXPECT_EQ(font->GetCharMapSize(), 1u);
}

// Code 0 marks the map's free slots: mapping it would corrupt the map, so it is refused and never found.
TEST(BaseFontCharMap, CodeZeroIsNeverMapped) {
  auto font = std::make_shared<JEX_BaseFont>();
  EXPECT_FALSE(font->AddCharMapping(0, 5));
  EXPECT_EQ(font->FindGlyph(0), 0u);
  EXPECT_EQ(font->GetCharMapSize(), 0u);
  // The map still works after the refusal, also across its growth.
  for (uint16_t code = 1; code <= 1000; ++code) ASSERT_TRUE(font->AddCharMapping(code, code * 2u));
  // Read back only after all 1000 codes are in, so entries made before a growth are looked up
  // after it.
  for (uint16_t code = 1; code <= 1000; ++code) ASSERT_EQ(font->FindGlyph(code), code * 2u);
  EXPECT_EQ(font->FindGlyph(0), 0u);
}

TEST(BaseFontGlyphs, StartsEmptyAndAnswersNoGlyphPastTheCount) {
  auto font = std::make_shared<JEX_BaseFont>();
  EXPECT_EQ(font->GetGlyphCount(), 0u);
  EXPECT_EQ(font->GetGlyph(0), nullptr);
  EXPECT_EQ(font->GetAscender(), 0.0f);
  EXPECT_EQ(font->GetDescender(), 0.0f);
  EXPECT_EQ(font->GetScale(), 0.0f);

  std::vector<BaseFontGlyph> glyphs(2);
  glyphs[1].advanceX = 12.5f;
  font->SetGlyphs(std::move(glyphs));
  EXPECT_EQ(font->GetGlyphCount(), 2u);
  ASSERT_NE(font->GetGlyph(1), nullptr);
  EXPECT_EQ(font->GetGlyph(1)->advanceX, 12.5f);
  EXPECT_EQ(font->GetGlyph(2), nullptr);
  // The largest index catches a bound check that adds one first: the sum would wrap to 0 and pass.
  EXPECT_EQ(font->GetGlyph(std::numeric_limits<uint32_t>::max()), nullptr);
}

// A square with a triangular hole, coordinates in 26.6; negative ones must keep their sign when widened.
BaseFontOutline TwoContourOutline() {
  BaseFontOutline outline;
  // Points 0 to 3 are the square, 4 to 6 the triangle. The smallest 32-bit value is written as a
  // difference because 2147483648 does not fit an int.
  outline.points = {{-640, -640}, {640, -640}, {640, 640}, {-640, 640}, {0, 320}, {-2147483647 - 1, 0}, {320, 0}};
  // The only 0 belongs to point 5, the far left one, and makes it a control point off the curve.
  outline.tags = {1, 1, 1, 1, 1, 0, 1};
  // Each entry is the index of a contour's last point, so the final one must be the point count
  // less one: 6 for 7 points.
  outline.contourEnds = {3, 6};
  outline.flags = 2;
  return outline;
}

TEST(BaseFontOutlineView, WidensATwoContourGlyphIntoAFreeTypeOutline) {
  const BaseFontOutline outline = TwoContourOutline();
  BaseFontOutlineView view;
  EXPECT_EQ(view.Get(), nullptr);
  ASSERT_TRUE(view.Widen(outline));
  const FT_Outline* ft = view.Get();
  ASSERT_NE(ft, nullptr);

  EXPECT_EQ(ft->n_points, 7);
  EXPECT_EQ(ft->n_contours, 2);
  EXPECT_EQ(ft->flags, 2);
  for (size_t i = 0; i < outline.points.size(); ++i) {
    EXPECT_EQ(ft->points[i].x, static_cast<FT_Pos>(outline.points[i].x)) << i;
    EXPECT_EQ(ft->points[i].y, static_cast<FT_Pos>(outline.points[i].y)) << i;
    // The cast makes the comparison the same whether FreeType's tag type is signed or not.
    EXPECT_EQ(static_cast<uint8_t>(ft->tags[i]), outline.tags[i]) << i;
  }
  EXPECT_EQ(ft->contours[0], 3);
  EXPECT_EQ(ft->contours[1], 6);

  // FreeType itself reads the widened points.
  FT_BBox box;
  // The control box spans all points, those off the curve included, so point 5 sets xMin. Widened
  // without its sign it would be 2147483648 and show up as xMax instead.
  FT_Outline_Get_CBox(ft, &box);
  EXPECT_EQ(box.xMin, -2147483648);
  EXPECT_EQ(box.xMax, 640);
  EXPECT_EQ(box.yMin, -640);
  EXPECT_EQ(box.yMax, 640);
}

TEST(BaseFontOutlineView, EmptyOutlineIsAValidEmptyGlyph) {
  BaseFontOutlineView view;
  ASSERT_TRUE(view.Widen(BaseFontOutline{}));
  // Not null, which is what sets an empty glyph apart from a refused outline.
  ASSERT_NE(view.Get(), nullptr);
  EXPECT_EQ(view.Get()->n_points, 0);
  EXPECT_EQ(view.Get()->n_contours, 0);
}

// Outlines that would make FreeType or a glyph builder read past the arrays are refused, leaving an empty view.
TEST(BaseFontOutlineView, RefusesOutlinesFreeTypeCannotWalk) {
  struct Case {
    const char* name;
    void (*spoil)(BaseFontOutline&);
  };
  // Each entry breaks one rule of the valid outline of seven points and two contours, so a refusal
  // can be traced to that rule.
  const Case cases[] = {
      {"fewer tags than points", [](BaseFontOutline& o) { o.tags.pop_back(); }},
      {"more tags than points", [](BaseFontOutline& o) { o.tags.push_back(1); }},
      {"contour end past the points", [](BaseFontOutline& o) { o.contourEnds.back() = 7; }},
      {"last contour short of the last point", [](BaseFontOutline& o) { o.contourEnds.back() = 5; }},
      {"contour ends not rising", [](BaseFontOutline& o) { o.contourEnds = {3, 3, 6}; }},
      {"negative contour end", [](BaseFontOutline& o) { o.contourEnds = {-1, 6}; }},
      {"points without contours", [](BaseFontOutline& o) { o.contourEnds.clear(); }},
      {"contours without points",
       [](BaseFontOutline& o) {
         o.points.clear();
         // Tags go with the points to keep their counts equal; what remains wrong is the contour
         // ends 3 and 6, which point at nothing.
         o.tags.clear();
       }},
      {"more points than FreeType counts",
       [](BaseFontOutline& o) {
         // Taken from the field's own type, so it is one too many whatever its width: 32768 for a
         // signed 16-bit count.
         const size_t count = static_cast<size_t>(std::numeric_limits<decltype(FT_Outline::n_points)>::max()) + 1;
         o.points.resize(count);
         o.tags.resize(count, 1);
         // With that count the last index is 32767, which still fits, so the single contour ends
         // properly and only the number of points is at fault.
         o.contourEnds = {static_cast<int16_t>(count - 1)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseFontOutline outline = TwoContourOutline();
    c.spoil(outline);
    BaseFontOutlineView view;
    // The view is filled first, so the null expected below proves that a refusal drops the earlier
    // outline as well.
    ASSERT_TRUE(view.Widen(TwoContourOutline()));
    EXPECT_FALSE(view.Widen(outline));
    EXPECT_EQ(view.Get(), nullptr);
  }
}

}  // namespace
