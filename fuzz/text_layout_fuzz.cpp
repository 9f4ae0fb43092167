// Fuzz target: a live text built, laid out and animated over a few frames from a scene file's font record, its
// text and layout values and its text-effect records, all as the file gives them.
//
// Input, little-endian: a 32-bit size and the font record; a 32-bit size and the UTF-16 text; the layout values
// (letter spacing, line height, word spacing, box width, shadow angle, distance and depth as floats; line and
// block alignment as 32-bit values; a flags byte: 1 right to left, 2 word wrap, 4 shadow, 8 texture font); then
// effect records, each a kind byte (0 to 10, in the order the effects apply), a 32-bit size and the record.
#include <memory>
#include <vector>

#include "core/bin_reader.h"
#include "core/config.h"
#include "fuzz/fuzz_support.h"
#include "loader/object_manager.h"
#include "loader/text_readers.h"
#include "scene/container.h"
#include "text/base_font.h"
#include "text/font_cache.h"
#include "text/glyph_raster.h"
#include "text/text.h"
#include "text/text_effects.h"
#include "text/text_layout.h"

namespace {

using Reader = std::shared_ptr<JEX_Base> (*)(LoaderContext&, BinReaderMem&);
using Linker = bool (JEX_TextContainer::*)(const std::shared_ptr<JEX_Base>&);
struct EffectKind {
  Reader read;
  Linker link;
};
const EffectKind kEffects[] = {
    {LoadTextEffectAlpha, &JEX_TextContainer::SetTextFxAlpha},
    {LoadTextEffectScale, &JEX_TextContainer::SetTextFxScale},
    {LoadTextEffectRotate, &JEX_TextContainer::SetTextFxRotate},
    {LoadTextEffectJitterAlpha, &JEX_TextContainer::SetTextFxJitterAlpha},
    {LoadTextEffectJitterPos, &JEX_TextContainer::SetTextFxJitterPos},
    {LoadTextEffectJitterScale, &JEX_TextContainer::SetTextFxJitterScale},
    {LoadTextEffectColor, &JEX_TextContainer::SetTextFxColor},
    {LoadTextEffectArrange, &JEX_TextContainer::SetTextFxArrange},
    {LoadTextEffectExplode, &JEX_TextContainer::SetTextFxExplode},
    {LoadTextEffectSlide, &JEX_TextContainer::SetTextFxSlide},
    {LoadTextEffectSize, &JEX_TextContainer::SetTextFxSize},
};

// A sized section of the input as a payload of its own; false when it runs past the input.
bool Section(BinReaderMem& input, const uint8_t* data, BinReaderMem& section) {
  const uint32_t size = input.ReadUInt32();
  const uint64_t at = input.GetPosition();
  if (at > input.GetSize() || size > input.GetSize() - at) return false;
  section.SetSize(size);
  section.Attach(data + at);
  input.Skip(size);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  static JEX_Config config;
  config.useDirectX = false;
  static std::unique_ptr<GlyphRasterBuffer> raster = CreateGlyphRasterBuffer();
  if (size > (1u << 20)) return 0;
  FontCache cache;

  BinReaderMem input;
  input.SetSize(static_cast<uint32_t>(size));
  input.Attach(data);
  JexObjectManager manager;
  manager.SelectScene(1, 1);
  manager.Loader().BeginBuild();

  BinReaderMem fontRecord;
  if (!Section(input, data, fontRecord)) return 0;
  auto font = std::dynamic_pointer_cast<JEX_BaseFont>(LoadBaseFont(manager.Loader(), fontRecord));
  if (!font || fontRecord.GetPosition() > fontRecord.GetSize()) return 0;
  BinReaderMem textBytes;
  if (!Section(input, data, textBytes)) return 0;

  auto text = std::make_shared<JEX_Text>();
  {
    platform::RecursiveLock lock(text->GetTextMutex());
    text->SetText(textBytes.ReadWString(textBytes.GetSize()));
  }
  JEX_TextSettings& s = text->Settings();
  s.letterSpacing = input.ReadFloat();
  s.lineHeight = input.ReadFloat();
  s.wordSpacing = input.ReadFloat();
  s.boxWidth = input.ReadFloat();
  s.shadowAngle = input.ReadFloat();
  s.shadowDistance = input.ReadFloat();
  s.shadowDepth = input.ReadFloat();
  s.lineAlignment = input.ReadUInt32();
  s.blockAlignment = input.ReadUInt32();
  const uint8_t flags = input.ReadByte();
  if (input.GetPosition() > input.GetSize()) return 0;
  s.rightToLeft = flags & 1;
  s.wordWrap = (flags >> 1) & 1;
  font->SetSize(s.lineHeight);
  for (int32_t index = 0; index < ((flags & 4) != 0 ? 2 : 1); ++index) {
    auto style = std::make_shared<JEX_TextStyle>();
    style->SetFont(font);
    style->SetFontKind((flags & 8) != 0 ? JEX_TextStyle::kTextureFont : JEX_TextStyle::kPolygonFont);
    text->SetTextStyle(index, style);
  }

  std::vector<std::shared_ptr<JEX_TextFxBase>> effects;
  while (input.GetPosition() < input.GetSize()) {
    const uint8_t kind = input.ReadByte();
    BinReaderMem record;
    if (!Section(input, data, record)) break;
    const EffectKind& effect = kEffects[kind % (sizeof kEffects / sizeof kEffects[0])];
    std::shared_ptr<JEX_Base> made = effect.read(manager.Loader(), record);
    // The loader drops a record that ended early.
    if (!made || record.GetPosition() > record.GetSize()) continue;
    (text.get()->*effect.link)(made);
    if (auto base = std::dynamic_pointer_cast<JEX_TextFxBase>(made)) effects.push_back(std::move(base));
  }

  auto parent = std::make_shared<JEX_Container>();
  parent->SetDrawable(text);
  // Three frames as the upload pass runs them; the progress moves and the text changes in between.
  for (int frame = 0; frame < 3; ++frame) {
    if (text->IsTextChanged()) {
      text->RebuildGlyphs(*parent, nullptr);
      LayoutText(*text);
    } else if (text->IsLayoutChanged()) {
      LayoutText(*text);
    }
    ApplyTextEffects(*text);
    for (const auto& effect : effects) {
      effect->progress += 37.0f;
      effect->progressChanged = 1;
    }
    if (const auto arrange = text->GetTextFxArrange()) arrange->changed = 1;
    s.letterSpacing += 1.0f;
    text->SetLayoutChanged(true);
    if (frame == 1) {
      platform::RecursiveLock lock(text->GetTextMutex());
      text->SetText(text->GetText() + u" x\n");
    }
  }
  return 0;
}
