// Live text layout: character containers built from the displayed text, lines, wrapping, alignment, shadows.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/colour.h"
#include "scene/functions.h"
#include "scene/material.h"
#include "scene/texture.h"
#include "scene/transformation.h"
#include "tests/support/recording_factory.h"
#include "tests/text/text_fixture.h"
#include "text/char_node.h"
#include "text/ft_font.h"
#include "text/text_layout.h"

namespace {

using text_test::SquareFont;

// Squares of 10 with advance 12; the blank advances 5. Line distance of the font: 8 - (-2) = 10.
class LayoutTest : public text_test::TextTest {
 protected:
  std::shared_ptr<JEX_BaseFont> Font() { return SquareFont(u"abcdefghijklmnopqrstuvwxyz", 10, 12.0f, 5.0f); }
};

TEST_F(LayoutTest, EveryCharacterGetsAContainerBlanksAndNewlinesIncluded) {
  auto text = MakeText(u"ab a\nd", Font());
  Build(*text);
  const auto& face = text->GetCharacterContainers(JEX_TextContainer::kFace);
  ASSERT_EQ(face.size(), 6u);
  EXPECT_FALSE(text->IsTextChanged());
  EXPECT_FALSE(text->IsLayoutChanged());
  // The text's container is never depth-sorted; every character owns a white colour.
  ASSERT_NE(m_parent->GetZSortOffFunc(), nullptr);
  EXPECT_EQ(m_parent->GetZSortOffFunc()->GetValue(), 1);
  for (const auto& c : face) {
    ASSERT_NE(c->GetColorOrMaterial(), nullptr);
    EXPECT_EQ(c->GetColorOrMaterial()->GetRGB().x, 1.0f);
  }
  EXPECT_NE(face[0]->GetColorOrMaterial(), face[1]->GetColorOrMaterial());
  // Two characters of one code share one glyph object.
  auto* a = dynamic_cast<JEX_CharNode*>(face[0]->GetDrawable().get());
  auto* c = dynamic_cast<JEX_CharNode*>(face[3]->GetDrawable().get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetCharCode(), u'a');
  EXPECT_FLOAT_EQ(a->GetAdvance(), 12.0f);
  EXPECT_EQ(a->GetGlyph(), c->GetGlyph());
  // For a live text the character index is the container index; blanks and newlines have none.
  EXPECT_EQ(text->GetCharContainerForChar(3, false), face[3]);
  EXPECT_EQ(text->GetCharContainerForChar(2, false), nullptr);
  EXPECT_EQ(text->GetCharContainerForChar(4, false), nullptr);
  EXPECT_EQ(text->GetCharContainerForChar(6, false), nullptr);
  EXPECT_FLOAT_EQ(text->GetGlyphTop(), 10.0f);
  EXPECT_FLOAT_EQ(text->GetGlyphBottom(), 0.0f);
}

// The layout and the glyph builder make their objects through the process's object factory.
TEST_F(LayoutTest, CharacterObjectsComeFromTheInstalledFactory) {
  pomly_test::RecordingObjectFactory factory;
  auto text = MakeText(u"ab", Font());
  Build(*text);
  EXPECT_TRUE(factory.Made(m_parent->GetZSortOffFunc().get()));
  const auto& face = text->GetCharacterContainers(JEX_TextContainer::kFace);
  ASSERT_EQ(face.size(), 2u);
  for (const auto& c : face) {
    EXPECT_TRUE(factory.Made(c.get()));
    EXPECT_TRUE(factory.Made(c->GetTransformation().get()));
    EXPECT_TRUE(factory.Made(c->GetColorOrMaterial().get()));
    auto* node = dynamic_cast<JEX_CharNode*>(c->GetDrawable().get());
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(factory.Made(node->GetGlyph().get())) << "the glyph's mesh";
  }
}

TEST_F(LayoutTest, EmptyTextBuildsNothingButClearsTheMark) {
  auto text = MakeText(u"", Font());
  Build(*text);
  EXPECT_TRUE(text->GetCharacterContainers(JEX_TextContainer::kFace).empty());
  EXPECT_FALSE(text->IsTextChanged());
}

TEST_F(LayoutTest, SetTextDropsOneTrailingNewline) {
  JEX_Text text;
  platform::RecursiveLock lock(text.GetTextMutex());
  text.SetText(u"ab\n");
  EXPECT_EQ(text.GetText(), u"ab");
  text.SetText(u"ab\n\n");
  EXPECT_EQ(text.GetText(), u"ab\n");
  EXPECT_EQ(text.GetDisplayedText(), u"ab\n");
}

TEST_F(LayoutTest, PlacesCharactersAlongLines) {
  struct Case {
    const char16_t* text;
    float lineHeight;
    uint8_t wordWrap;
    float boxWidth;
    std::vector<std::pair<float, float>> want;  // (x, y) per character
  };
  const Case cases[] = {
      // Letter spacing 0, a blank adds its own advance; a newline starts the next line one line step down.
      {u"ab c", 20.0f, 0, 0.0f, {{0, 0}, {12, 0}, {24, 0}, {29, 0}}},
      {u"a\nb", 0.2f, 0, 0.0f, {{0, 0}, {12, 0}, {0, -0.2f}}},
      // At most 0.1 the step is the font's natural distance plus the line height.
      {u"a\nb", 0.1f, 0, 0.0f, {{0, 0}, {12, 0}, {0, -10.1f}}},
      // The word that crosses the box moves to the next line with the rest of the text.
      {u"ab cd ef", 20.0f, 1, 40.0f,
       {{0, 0}, {12, 0}, {24, 0}, {0, -20}, {12, -20}, {24, -20}, {0, -40}, {12, -40}}},
      // A first word longer than the box never wraps: no blank seen yet.
      {u"abcdef", 20.0f, 1, 30.0f, {{0, 0}, {12, 0}, {24, 0}, {36, 0}, {48, 0}, {60, 0}}},
      // A blank at index 0 is no wrap point.
      {u" abcd", 20.0f, 1, 30.0f, {{0, 0}, {5, 0}, {17, 0}, {29, 0}, {41, 0}}},
  };
  for (const Case& c : cases) {
    auto text = MakeText(c.text, Font());
    text->Settings().lineHeight = c.lineHeight;
    text->Settings().lineAlignment = 1;
    text->Settings().wordWrap = c.wordWrap;
    text->Settings().boxWidth = c.boxWidth;
    Build(*text);
    ASSERT_EQ(text->GetCharacterContainers(0).size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      const JEX_Vector3 p = At(*text, i);
      EXPECT_NEAR(p.x, c.want[i].first, 1e-4) << "character " << i;
      EXPECT_NEAR(p.y, c.want[i].second, 1e-4) << "character " << i;
    }
  }
}

TEST_F(LayoutTest, AlignsLinesAndTheBlock) {
  struct Case {
    const char16_t* text;
    uint32_t lineAlignment;
    uint32_t blockAlignment;
    uint8_t rightToLeft;
    float boxWidth;
    std::vector<std::pair<float, float>> want;
  };
  const Case cases[] = {
      // Right: each line ends at x = 0. A newline ending a line counts with its advance (5, glyph 0).
      {u"ab \nc", 2, 0, 0, 0.0f, {{-34, 0}, {-22, 0}, {-10, 0}, {-5, 0}, {-12, -20}}},
      // Centre: each line centred on x = 0.
      {u"ab\ncd e", 3, 0, 0, 0.0f,
       {{-14.5f, 0}, {-2.5f, 0}, {9.5f, 0}, {-20.5f, -20}, {-8.5f, -20}, {3.5f, -20}, {8.5f, -20}}},
      // Bottom: the lowest line is raised by the block's height.
      {u"a\nb", 1, 5, 0, 0.0f, {{0, 20}, {12, 20}, {0, 0}}},
      // Top: down by |glyphTop|.
      {u"a\nb", 1, 4, 0, 0.0f, {{0, -10}, {12, -10}, {0, -30}}},
      // Centre block: -0.5 (glyphTop + glyphBottom - h).
      {u"a\nb", 1, 3, 0, 0.0f, {{0, 5}, {12, 5}, {0, -15}}},
      // Right to left, left alignment: moved by boxWidth minus the line width. The last character takes the pen
      // without moving it first, so it shares the place of the one before.
      {u"ab", 1, 0, 1, 100.0f, {{76, 0}, {76, 0}}},
  };
  for (const Case& c : cases) {
    auto text = MakeText(c.text, Font());
    text->Settings().lineHeight = 20.0f;
    text->Settings().lineAlignment = c.lineAlignment;
    text->Settings().blockAlignment = c.blockAlignment;
    text->Settings().rightToLeft = c.rightToLeft;
    text->Settings().boxWidth = c.boxWidth;
    Build(*text);
    ASSERT_EQ(text->GetCharacterContainers(0).size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      const JEX_Vector3 p = At(*text, i);
      EXPECT_NEAR(p.x, c.want[i].first, 1e-4) << "line alignment " << c.lineAlignment << ", character " << i;
      EXPECT_NEAR(p.y, c.want[i].second, 1e-4) << "block alignment " << c.blockAlignment << ", character " << i;
    }
  }
}

TEST_F(LayoutTest, TrailingBlankOfAWrappedLineIsNotCounted) {
  auto text = MakeText(u"ab cd", Font());
  text->Settings().lineHeight = 20.0f;
  text->Settings().lineAlignment = 2;
  text->Settings().wordWrap = 1;
  text->Settings().boxWidth = 30.0f;
  Build(*text);
  const float want[][2] = {{-24, 0}, {-12, 0}, {0, 0}, {-24, -20}, {-12, -20}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(At(*text, i).x, want[i][0], 1e-4) << i;
    EXPECT_NEAR(At(*text, i).y, want[i][1], 1e-4) << i;
  }
}

TEST_F(LayoutTest, ShadowSitsAtItsAngleAndDistance) {
  auto text = MakeText(u"ab", Font(), 0, true);
  text->Settings().lineHeight = 20.0f;
  text->Settings().shadowAngle = 90.0f;
  text->Settings().shadowDistance = 2.0f;
  text->Settings().shadowDepth = -0.5f;
  text->Settings().shadowRed = 0.25f;
  text->Settings().shadowAlpha = 0.5f;
  Build(*text);
  ASSERT_TRUE(text->HasShadow());
  ASSERT_EQ(text->GetCharacterContainers(JEX_TextContainer::kShadow).size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const JEX_Vector3 face = At(*text, i);
    const JEX_Vector3 shadow = At(*text, i, JEX_TextContainer::kShadow);
    EXPECT_NEAR(shadow.x, face.x, 1e-5);
    EXPECT_NEAR(shadow.y, face.y + 2.0f, 1e-5);
    EXPECT_NEAR(shadow.z, face.z - 0.5f, 1e-5);
  }
  const auto colour = text->GetCharacterContainerAt(0, JEX_TextContainer::kShadow)->GetColorOrMaterial();
  EXPECT_EQ(colour->GetType(), JEX_TokenType::COLOR_F);
  EXPECT_FLOAT_EQ(colour->GetRGB().x, 0.25f);
  EXPECT_FLOAT_EQ(colour->GetAlpha(), 0.5f);
  // An animated shadow angle only lays the text out again.
  text->GetPropertyAddress(141);
  text->Settings().shadowAngle = 0.0f;
  text->SetLayoutChanged(true);
  LayoutText(*text);
  EXPECT_NEAR(At(*text, 1, JEX_TextContainer::kShadow).x, At(*text, 1).x + 2.0f, 1e-5);
}

TEST_F(LayoutTest, CharactersCopyTheParentsLooks) {
  auto material = std::make_shared<JEX_MaterialF>();
  material->SetRGB({0.1f, 0.2f, 0.3f});
  material->SetAlpha(0.75f);
  material->SetShininess(9.0f);
  m_parent->SetMaterial(material);
  auto texture = std::make_shared<JEX_TextureF>();
  m_parent->AddTexture(texture);
  auto mask = std::make_shared<JEX_MaskFunc>();
  mask->SetValue(2);
  mask->SetMode(4);
  m_parent->SetMaskFunc(mask);
  auto text = MakeText(u"a", Font());
  Build(*text);
  const auto character = text->GetCharacterContainerAt(0, 0);
  ASSERT_NE(character, nullptr);
  const auto* own = dynamic_cast<const JEX_MaterialF*>(character->GetColorOrMaterial().get());
  ASSERT_NE(own, nullptr);
  EXPECT_NE(character->GetColorOrMaterial(), material);
  EXPECT_FLOAT_EQ(own->GetRGB().z, 0.3f);
  EXPECT_FLOAT_EQ(own->GetAlpha(), 0.75f);
  EXPECT_FLOAT_EQ(own->GetShininess(), 9.0f);
  EXPECT_EQ(character->GetTexture(0), texture);
  ASSERT_NE(character->GetMaskFunc(), nullptr);
  EXPECT_NE(character->GetMaskFunc(), mask);
  EXPECT_EQ(character->GetMaskFunc()->GetValue(), 2);
  EXPECT_EQ(character->GetMaskFunc()->GetMode(), 4);
}

TEST_F(LayoutTest, TextureFontCharactersShowTheirAtlas) {
  auto font = Font();
  font->SetSize(16.0f);
  auto text = MakeText(u"ab", font, JEX_TextStyle::kTextureFont);
  Build(*text);
  auto style = text->GetTextStyle(0);
  auto ftFont = std::dynamic_pointer_cast<FTGLTextureFont>(GetTextFont(*style));
  ASSERT_NE(ftFont, nullptr);
  EXPECT_EQ(text->GetCharacterContainerAt(0, 0)->GetTexture(0), ftFont->AtlasTexture(0));
}

TEST_F(LayoutTest, TextsOfOneFontAndKindShareTheFontObject) {
  auto font = Font();
  auto first = MakeText(u"a", font);
  auto second = MakeText(u"b", font);
  const auto a = GetTextFont(*first->GetTextStyle(0));
  const auto b = GetTextFont(*second->GetTextStyle(0));
  EXPECT_EQ(a, b);
  EXPECT_EQ(FontCacheKey(*first->GetTextStyle(0)), u"FONT*0*7");
  auto textureStyle = std::make_shared<JEX_TextStyle>();
  textureStyle->SetFont(font);
  textureStyle->SetFontKind(1);
  EXPECT_NE(GetTextFont(*textureStyle), a);
  textureStyle->SetFontKind(2);
  EXPECT_EQ(GetTextFont(*textureStyle), nullptr);
}

TEST_F(LayoutTest, RebuildKeepsTheFontsGlyphsAndDropsOnlyTheCharacters) {
  auto text = MakeText(u"ab", Font());
  Build(*text);
  const auto glyph = dynamic_cast<JEX_CharNode*>(text->GetCharacterContainerAt(0, 0)->GetDrawable().get())->GetGlyph();
  {
    platform::RecursiveLock lock(text->GetTextMutex());
    text->SetText(u"ba");
  }
  EXPECT_TRUE(text->IsTextChanged());
  Build(*text);
  ASSERT_EQ(text->GetCharacterContainers(0).size(), 2u);
  EXPECT_EQ(dynamic_cast<JEX_CharNode*>(text->GetCharacterContainerAt(1, 0)->GetDrawable().get())->GetGlyph(), glyph);
}

TEST_F(LayoutTest, CharactersWithoutAGlyphAreSkipped) {
  auto font = Font();
  font->AddCharMapping(u'Z', 99);
  auto text = MakeText(u"aZb", font);
  EXPECT_FALSE(text->RebuildGlyphs(*m_parent, nullptr));
  EXPECT_EQ(text->GetCharacterContainers(0).size(), 2u);
}

}  // namespace
