// Live text at run time: the font of a style, the character containers of a text, and their layout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class FTFont;
class JEX_Container;
class JEX_Text;
class JEX_TextStyle;

// "FONT*" + font kind + "*" + the cache key of the style's font.
std::u16string FontCacheKey(const JEX_TextStyle& style);

// The style's font from the font cache, or made (kind 0 polygon, 1 texture) and cached when it reports no
// error; a font with an error is answered but not cached. Null for another kind or a style without a font.
std::shared_ptr<FTFont> GetTextFont(const JEX_TextStyle& style);

// Appends one character container per character of the displayed text that the font has a glyph for to the
// text's list `index` (0 face, 1 shadow), placed along a pen; `parent` is the container that holds the text.
// True when every character got a container.
bool BuildCharNodes(JEX_Text& text, FTFont& font, int32_t index, JEX_Container& parent);

// Places the face characters in lines, ticks the clocks, aligns lines and block, places the shadow characters,
// and clears the layout mark.
void LayoutText(JEX_Text& text);
void PlaceCharacters(JEX_Text& text);
void AlignTextLines(JEX_Text& text);
void AlignTextBlock(JEX_Text& text);
void PlaceShadowCharacters(JEX_Text& text);
