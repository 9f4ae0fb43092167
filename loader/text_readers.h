// Readers of the text records: live texts, scene-file fonts, laid-out text containers and the text effects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class BinReaderMem;
class JEX_Base;
class JEX_TextContainer;
class JEX_TextFxBase;
class LoaderContext;

// Live texts (TEXT, JEXTOKEN_TEXT2). Both make a JEX_Text; only the second carries a shadow colour and a counted
// effect list. A font link that loads nothing, or loads something other than a font, yields no text.
std::shared_ptr<JEX_Base> LoadText(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadText2(LoaderContext& context, BinReaderMem& payload);

// BASEFONT: metrics, character map and glyph outlines. Counts that disagree with the blocks they describe are
// damage.
std::shared_ptr<JEX_Base> LoadBaseFont(LoaderContext& context, BinReaderMem& payload);

// Laid-out text containers: TEXTCONTAINER (byte text, nine fixed effect links), TEXTCONTAINER2 (byte text,
// counted effect list) and JEXTOKEN_TEXTCONTAINER3 (UTF-8 text, counted effect list).
std::shared_ptr<JEX_Base> LoadTextContainer(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadTextContainer2(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadTextContainer3(LoaderContext& context, BinReaderMem& payload);

// Text effects, each the common header and then its own fields; the arrangement has no common header.
std::shared_ptr<JEX_Base> LoadTextEffectAlpha(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadTextEffectScale(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadTextEffectRotate(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadTextEffectJitterAlpha(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadTextEffectJitterPos(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadTextEffectJitterScale(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadTextEffectColor(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadTextEffectArrange(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadTextEffectExplode(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadTextEffectSlide(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadTextEffectSize(LoaderContext& context, BinReaderMem& payload);

// The 30-byte header every effect but the arrangement starts with.
void LoadTextEffectHeader(JEX_TextFxBase& effect, BinReaderMem& payload);

// The character-container list of a text container: an int32 count, then (id, reserved) pairs, the shadow half
// first when the container has a shadow. False when an id loads nothing or the container refuses it; a count that
// the payload cannot hold is damage and is reported before the false.
bool LoadCharacterContainers(LoaderContext& context, BinReaderMem& payload, JEX_TextContainer& container);

// The counted effect list: a count, then object ids whose loaded type picks the link. Objects that are no text
// effect are passed over. False when an id loads nothing or a link refuses its effect; a count that the payload
// cannot hold is damage and is reported before the false.
bool LoadTextEffectLinks(LoaderContext& context, BinReaderMem& payload, JEX_TextContainer& container);

// Decodes one character of the container's UTF-8 text at `position` and moves past it. -1 for a byte that starts
// no character and for a sequence cut off by the end; a four-byte sequence gives U+FFFF, which is as far as the
// container's 16-bit characters reach.
int32_t DecodeUtf8Char(const uint8_t* bytes, size_t length, size_t& position);
