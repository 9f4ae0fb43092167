// Live text: fonts from the cache, character containers built from the displayed text, and the layout passes.
#include "text/text_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "render/api/default_factory.h"
#include "scene/colour.h"
#include "scene/container.h"
#include "scene/expert.h"
#include "scene/functions.h"
#include "scene/mask.h"
#include "scene/material.h"
#include "scene/texture.h"
#include "scene/transformation.h"
#include "text/char_node.h"
#include "text/font_cache.h"
#include "text/ft_font.h"
#include "text/text.h"
#include "text/text_clock.h"

namespace {

// Turns the displayed text into one container per character that has a glyph, then moves those
// containers into lines. RebuildGlyphs gets a font for each style and has BuildCharNodes fill the
// face and shadow lists; LayoutText then runs its passes over these lists. The passes hand results
// on through the characters' translations and the line-end marks on their nodes, so their order
// matters. The first line lies at y 0 and later lines at lower y.
constexpr char16_t kNewline = u'\n';
constexpr char16_t kBlank = u' ';

struct Character {
  JEX_CharNode* node = nullptr;
  JEX_TransformationF* transformation = nullptr;
};

// The node and transformation of a face character; either may be null.
Character CharacterAt(const std::vector<std::shared_ptr<JEX_Container>>& list, size_t i) {
  // An index past the end or an empty slot leaves both pointers null, and a drawable that is not a
  // JEX_CharNode leaves the node null, so callers test the pointers.
  Character c;
  if (i >= list.size() || !list[i]) return c;
  c.node = dynamic_cast<JEX_CharNode*>(list[i]->GetDrawable().get());
  c.transformation = list[i]->GetTransformation().get();
  return c;
}

void SetXY(JEX_TransformationF& t, float x, float y) {
  t.SetTranslation({x, y, t.GetTranslation().z});
  t.SetDirty(1);
}

// A line height of about 0.1 or less counts as extra spacing on top of the face font's own height:
// line height 0, ascender 0.8 and descender -0.2 give a step of 1.0. Without a face style or font
// the small value is used as it is.
float LineStep(const JEX_Text& text) {
  const JEX_TextSettings& s = text.Settings();
  if (static_cast<double>(s.lineHeight) <= static_cast<double>(0.1f)) {
    const auto style = text.GetTextStyle(JEX_TextContainer::kFace);
    if (style && style->GetFont()) {
      return s.lineHeight + style->GetFont()->GetAscender() - style->GetFont()->GetDescender();
    }
  }
  return s.lineHeight;
}

// Makes a new object per call, so a character's colour can change without touching its neighbours
// or the parent. A face character falls back to white with alpha 1 when the parent has no colour.
std::shared_ptr<JEX_Color> CharacterColour(const JEX_Text& text, int32_t index, const JEX_Container& parent) {
  const JEX_TextSettings& s = text.Settings();
  if (index == JEX_TextContainer::kShadow) {
    const JEX_Vector3 rgb{s.shadowRed, s.shadowGreen, s.shadowBlue};
    if (s.shadowUsesMaterial != 0) {
      std::shared_ptr<JEX_MaterialF> material = ObjectFactory().CreateMaterial();
      material->SetAmbient(rgb);
      material->SetRGB(rgb);
      material->SetAlpha(s.shadowAlpha);
      return material;
    }
    std::shared_ptr<JEX_ColorF> colour = ObjectFactory().CreateColor();
    colour->SetRGB(rgb);
    colour->SetAlpha(s.shadowAlpha);
    return colour;
  }
  const std::shared_ptr<JEX_Color>& own = parent.GetColorOrMaterial();
  if (own && own->GetType() == JEX_TokenType::MATERIAL_F) {
    const auto& from = static_cast<const JEX_MaterialF&>(*own);
    std::shared_ptr<JEX_MaterialF> material = ObjectFactory().CreateMaterial();
    material->SetAmbient(from.GetAmbient());
    material->SetSpecular(from.GetSpecular());
    material->SetEmissive(from.GetEmissive());
    material->SetRGB(from.GetRGB());
    material->SetAlpha(from.GetAlpha());
    material->SetShininess(from.GetShininess());
    return material;
  }
  std::shared_ptr<JEX_ColorF> colour = ObjectFactory().CreateColor();
  if (own) {
    colour->SetRGB(own->GetRGB());
    colour->SetAlpha(own->GetAlpha());
  } else {
    colour->SetRGB({1.0f, 1.0f, 1.0f});
    colour->SetAlpha(1.0f);
  }
  return colour;
}

}  // namespace

std::u16string FontCacheKey(const JEX_TextStyle& style) {
  std::string key = "FONT*" + std::to_string(style.GetFontKind()) + "*" +
                    std::to_string(style.GetFont() ? style.GetFont()->GetCacheKey() : 0);
  return std::u16string(key.begin(), key.end());
}

std::shared_ptr<FTFont> GetTextFont(const JEX_TextStyle& style) {
  if (!style.GetFont()) return nullptr;
  const std::u16string key = FontCacheKey(style);
  if (auto cached = std::dynamic_pointer_cast<FTFont>(FontCacheFind(key))) return cached;
  std::shared_ptr<FTFont> font;
  if (style.GetFontKind() == JEX_TextStyle::kPolygonFont) {
    font = std::make_shared<FTGLPolygonFont>(style.GetFont());
  } else if (style.GetFontKind() == JEX_TextStyle::kTextureFont) {
    font = std::make_shared<FTGLTextureFont>(style.GetFont());
  } else {
    return nullptr;
  }
  // A font with an error stays out of the cache, so the next call makes it anew.
  if (font->Error() == 0) FontCacheInsert(key, font);
  return font;
}

// The pen moves by advance plus letter spacing; PlaceCharacters later replaces these first
// positions in the face list. A character without a glyph adds no container and leaves the pen
// where it is, so list indexes can lag behind text indexes.
bool BuildCharNodes(JEX_Text& text, FTFont& font, int32_t index, JEX_Container& parent) {
  std::shared_ptr<JEX_ZSortOffFunc> zSortOff = ObjectFactory().CreateZSortOffFunc();
  zSortOff->SetValue(1);
  parent.SetZSortOffFunc(zSortOff);

  auto* textureFont = dynamic_cast<FTGLTextureFont*>(&font);
  const JEX_TextSettings& s = text.Settings();
  const std::u16string displayed = text.GetDisplayedText();
  bool complete = true;
  float penX = 0.0f;
  for (const char16_t c : displayed) {
    if (!font.EnsureGlyph(c)) {
      complete = false;
      continue;
    }
    FTGlyph* glyph = font.Glyph(c);
    if (glyph == nullptr || !glyph->RenderObject()) {
      complete = false;
      continue;
    }
    std::shared_ptr<JEX_Container> container = ObjectFactory().CreateContainer();
    std::shared_ptr<JEX_TransformationFGL> transformation = ObjectFactory().CreateTransformation();
    transformation->SetTranslation({penX, 0.0f, 0.0f});
    container->SetTransformation(transformation);
    const float advance = font.CharAdvance(c);
    penX += s.letterSpacing + advance;

    auto node = std::make_shared<JEX_CharNode>();
    node->SetAdvance(advance);
    node->SetExtraAdvance(0.0f);
    node->SetCharCode(c);
    node->SetGlyph(glyph->RenderObject());
    container->SetDrawable(node);
    text.NoteGlyphBox(glyph->BBox().upperY, glyph->BBox().lowerY);

    if (textureFont != nullptr) {
      container->AddTexture(textureFont->AtlasTexture(static_cast<size_t>(glyph->AtlasIndex())));
    } else {
      for (int32_t i = 0; i < parent.GetTextureCount(); ++i) container->AddTexture(parent.GetTexture(i));
    }
    const auto& mask = parent.GetMaskFunc();
    if (mask && mask->GetValue() != 0) {
      std::shared_ptr<JEX_MaskFunc> own = ObjectFactory().CreateMaskFunc();
      own->SetValue(mask->GetValue());
      own->SetMode(mask->GetMode());
      container->SetMaskFunc(own);
    }
    if (parent.GetExpert()) container->SetExpert(parent.GetExpert());
    if (parent.GetWindowMask()) container->SetWindowMask(parent.GetWindowMask());
    container->SetColor(CharacterColour(text, index, parent));
    text.SetCharacterContainer(index, container);
  }
  return complete;
}

// Releases the old containers first, because BuildCharNodes appends to the lists. Empty text
// builds nothing, clears the change mark and answers true.
bool JEX_Text::RebuildGlyphs(JEX_Container& parent, JEX_IVisitor* releaser) {
  ReleaseGlyphs(releaser);
  platform::RecursiveLock lock(m_mutex);
  bool result = true;
  if (!m_text.empty()) {
    for (int32_t index : {kFace, kShadow}) {
      const auto& style = m_styles[static_cast<size_t>(index)];
      if (!style) continue;
      std::shared_ptr<FTFont> font = GetTextFont(*style);
      if (font) result = BuildCharNodes(*this, *font, index, parent);
    }
    SetHasShadow(m_styles[kShadow] != nullptr);
  }
  m_textChanged = 0;
  return result;
}

// Walks the face list with a pen (x, y) and marks the last character of a line, which is how
// AlignTextLines finds the lines. When a word overflows the box, the walk returns to the start of
// that word and places it again one line lower.
void PlaceCharacters(JEX_Text& text) {
  const auto& list = text.GetCharacterContainers(JEX_TextContainer::kFace);
  const JEX_TextSettings& s = text.Settings();
  const bool rightToLeft = s.rightToLeft != 0;
  const float lineStep = LineStep(text);
  const size_t count = list.size();
  float x = 0.0f;
  float y = 0.0f;
  // Zero stands for "no blank to break at", so a blank at index 0 is not used as a break.
  size_t lastBlank = 0;
  size_t i = 0;
  while (i < count) {
    const Character c = CharacterAt(list, i);
    if (c.node == nullptr) {
      ++i;
      continue;
    }
    // Clears the mark of an earlier layout, which would otherwise split the line in
    // AlignTextLines.
    c.node->SetLineEnd(false);
    const uint32_t code = c.node->GetCharCode();
    float extra = 0.0f;
    if (code == kBlank) {
      extra = s.wordSpacing;
      lastBlank = i;
    }
    if (i == count - 1) {
      c.node->SetLineEnd(true);
      if (c.transformation != nullptr) SetXY(*c.transformation, x, y);
      break;
    }
    const float step = c.node->GetAdvance() + c.node->GetExtraAdvance() + s.letterSpacing + extra;
    // Taking |x| makes the test serve both directions. With box width 10, step 1 and x at 9.5 or
    // -9.5, the sum 10.5 exceeds 10 and the line breaks.
    if (s.wordWrap != 0 && lastBlank != 0 && std::fabs(0.0f - (std::fabs(x) + step)) > s.boxWidth) {
      // The line breaks at the last blank: the word after it starts the next line.
      size_t start = lastBlank;
      // Skips the blanks and newlines at the break, so a newline right after the blank causes no
      // second line drop. The bound keeps start inside the list.
      while (start < count - 1) {
        const Character at = CharacterAt(list, start);
        const uint32_t k = at.node != nullptr ? at.node->GetCharCode() : 0;
        if (k != kNewline && k != kBlank) break;
        ++start;
      }
      if (JEX_CharNode* end = CharacterAt(list, start - 1).node) end->SetLineEnd(true);
      y -= lineStep;
      x = 0.0f;
      // Without this reset, a word wider than the box would send the walk back to the same blank
      // forever.
      lastBlank = 0;
      i = start;
      continue;
    }
    if (code == kNewline) {
      c.node->SetLineEnd(true);
      if (c.transformation != nullptr) SetXY(*c.transformation, x, y);
      y -= lineStep;
      x = 0.0f;
    } else if (rightToLeft) {
      // The pen moves before placing, so the character fills the step to its left: steps of 2 give
      // -2 and -4, where left-to-right text gets 0 and 2.
      x -= step;
      if (c.transformation != nullptr) SetXY(*c.transformation, x, y);
    } else {
      if (c.transformation != nullptr) SetXY(*c.transformation, x, y);
      x += step;
    }
    ++i;
  }
}

// Shifts the characters from lineStart to the next line-end mark by one dx per line. It sets no
// dirty marks itself: AlignTextBlock, which LayoutText runs next, sets them on the same
// transformations.
void AlignTextLines(JEX_Text& text) {
  const auto& list = text.GetCharacterContainers(JEX_TextContainer::kFace);
  const JEX_TextSettings& s = text.Settings();
  const bool rightToLeft = s.rightToLeft != 0;
  size_t lineStart = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const Character c = CharacterAt(list, i);
    if (c.node == nullptr || !c.node->IsLineEnd()) continue;
    // In left-to-right text x is the last character's left edge, so its advance is added: x 8 and
    // advance 1.5 make width 9.5. In right-to-left text x is already the far edge.
    const float d = rightToLeft ? 0.0f : c.node->GetAdvance();
    const float x = c.transformation != nullptr ? std::fabs(c.transformation->GetTranslation().x) : 0.0f;
    // A trailing blank does not count in the line's width.
    const float w = c.node->GetCharCode() == kBlank ? std::fabs(0.0f - x) : std::fabs(0.0f - (x + d));
    float dx;
    switch (s.lineAlignment) {
      case 1:
        // Left-to-right lines already start at x 0, and the setting holds for the whole text, so
        // the entire pass ends here.
        if (!rightToLeft) return;
        dx = s.boxWidth - w;
        break;
      case 2:
        if (rightToLeft) return;
        dx = -w;
        break;
      case 3:
        dx = rightToLeft ? (s.boxWidth - w) * 0.5f : -(w * 0.5f);
        break;
      default:
        dx = w;
        break;
    }
    for (size_t j = lineStart; j <= i; ++j) {
      if (JEX_TransformationF* t = CharacterAt(list, j).transformation) {
        const JEX_Vector3& p = t->GetTranslation();
        t->SetTranslation({p.x + dx, p.y, p.z});
      }
    }
    lineStart = i + 1;
  }
}

// The height h is measured between character origins, not glyph edges: one line gives 0, three
// lines with a step of 1.2 give 2.4. Newline characters are not measured.
void AlignTextBlock(JEX_Text& text) {
  const auto& list = text.GetCharacterContainers(JEX_TextContainer::kFace);
  const JEX_TextSettings& s = text.Settings();
  float top = -1e38f;
  float bottom = 1e38f;
  bool any = false;
  for (size_t i = 0; i < list.size(); ++i) {
    const Character c = CharacterAt(list, i);
    if (c.node == nullptr || c.transformation == nullptr || c.node->GetCharCode() == kNewline) continue;
    const float y = c.transformation->GetTranslation().y;
    top = std::max(top, y);
    bottom = std::min(bottom, y);
    any = true;
  }
  // Without a character to measure the block has no height (the start values would make it 2e38 high).
  const float h = any ? std::fabs(top - bottom) : 0.0f;
  float dy = 0.0f;
  switch (s.blockAlignment) {
    case 3:
      // Centres the block on y 0. With glyph top 0.8, glyph bottom -0.2 and h 2.4, the block spans
      // 0.8 to -2.6, and dy = -0.5 * (0.6 - 2.4) = 0.9 moves it to 1.7 and -1.7.
      dy = -0.5f * (text.GetGlyphTop() + text.GetGlyphBottom() - h);
      break;
    case 4:
      dy = -std::fabs(text.GetGlyphTop());
      break;
    case 5:
      dy = h;
      break;
    default:
      break;
  }
  // Runs even when dy is 0, because these dirty marks also cover the shifts made by
  // AlignTextLines.
  for (const auto& container : list) {
    if (!container || !container->GetTransformation()) continue;
    JEX_TransformationF& t = *container->GetTransformation();
    const JEX_Vector3& p = t.GetTranslation();
    t.SetTranslation({p.x, p.y + dy, p.z});
    t.SetDirty(1);
  }
}

// Copies face positions plus a fixed offset; the angle is in degrees, so 90 with distance 2 gives
// about (0, 2). Characters are paired by index, which presumes that both lists left out the same
// characters.
void PlaceShadowCharacters(JEX_Text& text) {
  const auto& face = text.GetCharacterContainers(JEX_TextContainer::kFace);
  const auto& shadow = text.GetCharacterContainers(JEX_TextContainer::kShadow);
  const JEX_TextSettings& s = text.Settings();
  const double a = s.shadowAngle * 0.017453292519943295;
  const JEX_Vector3 offset{static_cast<float>(std::cos(a) * s.shadowDistance),
                           static_cast<float>(std::sin(a) * s.shadowDistance), s.shadowDepth};
  const size_t count = std::min(face.size(), shadow.size());
  for (size_t i = 0; i < count; ++i) {
    if (!face[i] || !shadow[i] || !face[i]->GetTransformation() || !shadow[i]->GetTransformation()) continue;
    const JEX_Vector3& p = face[i]->GetTransformation()->GetTranslation();
    shadow[i]->GetTransformation()->SetTranslation({p.x + offset.x, p.y + offset.y, p.z + offset.z});
    shadow[i]->GetTransformation()->SetDirty(1);
  }
}

// Line alignment needs the positions and line-end marks from PlaceCharacters, and the shadow pass
// comes after both alignments because it copies final face positions. A pass run alone adds its
// shift to the present positions, so start again from PlaceCharacters.
void LayoutText(JEX_Text& text) {
  PlaceCharacters(text);
  ApplyTextClocks(text);
  AlignTextLines(text);
  AlignTextBlock(text);
  PlaceShadowCharacters(text);
  text.SetLayoutChanged(false);
}
