// Readers of live texts and laid-out text containers, with their character lists and effect links.
#include "loader/text_readers.h"

#include <string>
#include <vector>

#include "core/bin_reader.h"
#include "loader/loader_context.h"
#include "loader/reader_support.h"
#include "scene/object_lookup.h"
#include "text/text.h"

namespace {

using EffectSetter = bool (JEX_TextContainer::*)(const std::shared_ptr<JEX_Base>&);

struct EffectLink {
  JEX_TokenType type;
  EffectSetter set;
};

// Every effect a text container links, by the type of the effect. The first nine, in this order, are also the
// nine fixed link pairs of a TEXTCONTAINER record.
constexpr EffectLink kEffectLinks[] = {
    {JEX_TokenType::TEXT_EFFECT_ALPHA, &JEX_TextContainer::SetTextFxAlpha},
    {JEX_TokenType::TEXT_EFFECT_SCALE, &JEX_TextContainer::SetTextFxScale},
    {JEX_TokenType::TEXT_EFFECT_ROTATE, &JEX_TextContainer::SetTextFxRotate},
    {JEX_TokenType::TEXT_EFFECT_JITTERALPHA, &JEX_TextContainer::SetTextFxJitterAlpha},
    {JEX_TokenType::TEXT_EFFECT_JITTERPOS, &JEX_TextContainer::SetTextFxJitterPos},
    {JEX_TokenType::TEXT_EFFECT_JITTERSCALE, &JEX_TextContainer::SetTextFxJitterScale},
    {JEX_TokenType::TEXT_EFFECT_COLOR, &JEX_TextContainer::SetTextFxColor},
    {JEX_TokenType::TEXT_EFFECT_ARRANGE, &JEX_TextContainer::SetTextFxArrange},
    {JEX_TokenType::TEXT_EFFECT_EXPLODE, &JEX_TextContainer::SetTextFxExplode},
    {JEX_TokenType::TEXT_EFFECT_SLIDE, &JEX_TextContainer::SetTextFxSlide},
    {JEX_TokenType::TEXT_EFFECT_SIZE, &JEX_TextContainer::SetTextFxSize},
};
constexpr size_t kFixedEffectPairs = 9;

// Bytes of one character-container entry (id, reserved) and of one counted effect id.
constexpr uint64_t kCharacterEntrySize = 8;
constexpr uint64_t kEffectIdSize = 4;

bool Overran(const BinReaderMem& payload) { return payload.GetPosition() > payload.GetSize(); }

const EffectLink* FindEffectLink(JEX_TokenType type) {
  for (const EffectLink& link : kEffectLinks) {
    if (link.type == type) return &link;
  }
  return nullptr;
}

// A style entry: the font's object id and the style value. The font takes the text's line spacing, so of the
// texts sharing one font the one loaded last decides its size.
bool LoadTextStyle(LoaderContext& context, BinReaderMem& payload, JEX_Text& text, int32_t index) {
  const uint32_t fontId = payload.ReadUInt32();
  const uint32_t fontKind = payload.ReadUInt32();
  if (Overran(payload)) return false;
  std::shared_ptr<JEX_Base> object = context.LoadObjectByID(fontId, kLoadModeNormal);
  if (!object || object->GetType() != JEX_TokenType::BASEFONT) return false;
  std::shared_ptr<JEX_BaseFont> font = std::dynamic_pointer_cast<JEX_BaseFont>(object);
  if (!font) return false;
  font->SetSize(text.Settings().lineHeight);
  auto style = std::make_shared<JEX_TextStyle>();
  style->SetFont(font);
  style->SetFontKind(fontKind);
  return text.SetTextStyle(index, std::move(style));
}

std::shared_ptr<JEX_Base> ReadTextRecord(LoaderContext& context, BinReaderMem& payload, bool isText2,
                                         const char* module) {
  auto text = std::make_shared<JEX_Text>();

  const uint32_t length = payload.ReadUInt32();
  if (length > RemainingBytes(payload)) return DamagedRecord(module, "the text runs past the record's end");
  const std::u16string string = payload.ReadWString(length);
  {
    platform::RecursiveLock lock(text->GetTextMutex());
    text->SetText(string);
  }

  JEX_TextSettings& settings = text->Settings();
  settings.letterSpacing = payload.ReadFloat();
  settings.lineHeight = payload.ReadFloat();
  settings.wordSpacing = payload.ReadFloat();
  settings.lineAlignment = payload.ReadUInt32();
  settings.blockAlignment = payload.ReadUInt32();
  settings.layoutValue = payload.ReadUInt32();
  // The style table has a face and a shadow entry only, so any non-zero flag means one shadow.
  const bool hasShadow = payload.ReadByte() != 0;
  text->SetHasShadow(hasShadow);
  if (hasShadow) {
    settings.shadowAngle = payload.ReadFloat();
    settings.shadowDistance = payload.ReadFloat();
    settings.shadowDepth = payload.ReadFloat();
    if (isText2) {
      settings.shadowRed = payload.ReadFloat();
      settings.shadowGreen = payload.ReadFloat();
      settings.shadowBlue = payload.ReadFloat();
      settings.shadowAlpha = payload.ReadFloat();
      settings.shadowUsesMaterial = payload.ReadByte();
    }
  }

  if (!LoadTextStyle(context, payload, *text, JEX_TextContainer::kFace)) return nullptr;
  if (hasShadow && !LoadTextStyle(context, payload, *text, JEX_TextContainer::kShadow)) return nullptr;

  settings.wordWrap = payload.ReadByte();
  settings.boxWidth = payload.ReadFloat();
  settings.trailingValue = payload.ReadFloat();

  if (isText2 && !LoadTextEffectLinks(context, payload, *text)) return nullptr;
  return text;
}

// The container's text block: an int32 byte count and the bytes. False when the count is negative or the bytes
// run past the payload's end.
bool ReadTextBytes(BinReaderMem& payload, std::vector<uint8_t>& bytes) {
  const int32_t count = payload.ReadInt32();
  if (count < 0) return false;
  if (count == 0) return true;
  std::unique_ptr<uint8_t[]> data = payload.ReadArray(static_cast<uint32_t>(count), 1);
  if (!data) return false;
  bytes.assign(data.get(), data.get() + count);
  return true;
}

// Each byte widened with its sign, as the older records were written: 0x80 to 0xFF become U+FF80 to U+FFFF.
std::u16string WidenBytes(const std::vector<uint8_t>& bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (const uint8_t byte : bytes) {
    text.push_back(static_cast<char16_t>(static_cast<int16_t>(static_cast<int8_t>(byte))));
  }
  return text;
}

// UTF-8, keeping only the line feed among the control characters.
std::u16string DecodeUtf8Text(const std::vector<uint8_t>& bytes) {
  std::u16string text;
  size_t position = 0;
  while (position < bytes.size()) {
    const int32_t code = DecodeUtf8Char(bytes.data(), bytes.size(), position);
    if (code >= 0x20 || code == 0x0A) text.push_back(static_cast<char16_t>(code));
  }
  return text;
}

// The nine (id, guard) pairs of a TEXTCONTAINER. A pair with a zero id or guard, or an id that loads nothing,
// leaves its effect unlinked; an object that its link refuses fails the container.
bool LoadFixedEffectLinks(LoaderContext& context, BinReaderMem& payload, JEX_TextContainer& container) {
  for (size_t i = 0; i < kFixedEffectPairs; ++i) {
    const uint32_t id = payload.ReadUInt32();
    const uint32_t guard = payload.ReadUInt32();
    if (id == 0 || guard == 0) continue;
    std::shared_ptr<JEX_Base> effect = context.LoadObjectByID(id, kLoadModeNormal);
    if (!effect) continue;
    const EffectSetter set = kEffectLinks[i].set;
    if (!(container.*set)(effect)) return false;
  }
  return true;
}

enum class TextEncoding { SignedBytes, Utf8 };
enum class EffectLinkForm { FixedPairs, Counted };

std::shared_ptr<JEX_Base> ReadTextContainerRecord(LoaderContext& context, BinReaderMem& payload,
                                                  TextEncoding encoding, EffectLinkForm form, const char* module) {
  auto container = std::make_shared<JEX_TextContainer>();
  container->SetHasShadow(payload.ReadByte() != 0);

  std::vector<uint8_t> raw;
  if (!ReadTextBytes(payload, raw)) return DamagedRecord(module, "the text runs past the record's end");
  container->SetText(encoding == TextEncoding::Utf8 ? DecodeUtf8Text(raw) : WidenBytes(raw));
  container->SetRawText(std::move(raw));

  if (!LoadCharacterContainers(context, payload, *container)) return nullptr;
  const bool linked = form == EffectLinkForm::FixedPairs ? LoadFixedEffectLinks(context, payload, *container)
                                                         : LoadTextEffectLinks(context, payload, *container);
  if (!linked) return nullptr;
  return container;
}

}  // namespace

std::shared_ptr<JEX_Base> LoadText(LoaderContext& context, BinReaderMem& payload) {
  return ReadTextRecord(context, payload, false, "LoadText");
}

std::shared_ptr<JEX_Base> LoadText2(LoaderContext& context, BinReaderMem& payload) {
  return ReadTextRecord(context, payload, true, "LoadText2");
}

std::shared_ptr<JEX_Base> LoadTextContainer(LoaderContext& context, BinReaderMem& payload) {
  return ReadTextContainerRecord(context, payload, TextEncoding::SignedBytes, EffectLinkForm::FixedPairs,
                                 "LoadTextContainer");
}

std::shared_ptr<JEX_Base> LoadTextContainer2(LoaderContext& context, BinReaderMem& payload) {
  return ReadTextContainerRecord(context, payload, TextEncoding::SignedBytes, EffectLinkForm::Counted,
                                 "LoadTextContainer2");
}

std::shared_ptr<JEX_Base> LoadTextContainer3(LoaderContext& context, BinReaderMem& payload) {
  return ReadTextContainerRecord(context, payload, TextEncoding::Utf8, EffectLinkForm::Counted,
                                 "LoadTextContainer3");
}

bool LoadCharacterContainers(LoaderContext& context, BinReaderMem& payload, JEX_TextContainer& container) {
  const int32_t count = payload.ReadInt32();
  if (count < 0) {
    ReportDamagedRecord("LoadCharacterContainers", "negative character count");
    return false;
  }
  // With a shadow the list is two halves, shadow first; an odd last entry belongs to neither.
  const bool hasShadow = container.HasShadow();
  const uint32_t perList = hasShadow ? static_cast<uint32_t>(count) / 2 : static_cast<uint32_t>(count);
  const uint64_t entries = hasShadow ? 2 * static_cast<uint64_t>(perList) : perList;
  if (entries * kCharacterEntrySize > RemainingBytes(payload)) {
    ReportDamagedRecord("LoadCharacterContainers", "the character list runs past the record's end");
    return false;
  }

  auto loadList = [&](int32_t index) {
    for (uint32_t i = 0; i < perList; ++i) {
      const uint32_t id = payload.ReadUInt32();
      payload.ReadUInt32();
      if (!container.SetCharacterContainer(index, context.LoadObjectByID(id, kLoadModeNormal))) return false;
    }
    return true;
  };
  if (hasShadow && !loadList(JEX_TextContainer::kShadow)) return false;
  return loadList(JEX_TextContainer::kFace);
}

bool LoadTextEffectLinks(LoaderContext& context, BinReaderMem& payload, JEX_TextContainer& container) {
  const uint32_t count = payload.ReadUInt32();
  if (count * kEffectIdSize > RemainingBytes(payload)) {
    ReportDamagedRecord("LoadTextEffectLinks", "the effect list runs past the record's end");
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<JEX_Base> object = context.LoadObjectByID(payload.ReadUInt32(), kLoadModeNormal);
    if (!object) return false;
    const EffectLink* link = FindEffectLink(object->GetType());
    if (link == nullptr) continue;
    if (!(container.*link->set)(object)) return false;
  }
  return true;
}

int32_t DecodeUtf8Char(const uint8_t* bytes, size_t length, size_t& position) {
  if (bytes == nullptr || position >= length) return -1;
  const uint8_t lead = bytes[position++];
  if (lead <= 0x7F) return lead;

  size_t continuation = 0;
  int32_t code = 0;
  if ((lead & 0xE0) == 0xC0) {
    continuation = 1;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    continuation = 2;
    code = lead & 0x0F;
  } else if ((lead & 0xF0) == 0xF0) {
    continuation = 3;
  } else {
    return -1;
  }
  if (length - position < continuation) {
    position = length;
    return -1;
  }
  // Characters beyond the 16-bit range cannot be shown; they stand as U+FFFF.
  if (continuation == 3) {
    position += 3;
    return 0xFFFF;
  }
  for (size_t i = 0; i < continuation; ++i) code = (code << 6) | (bytes[position++] & 0x3F);
  return code;
}
