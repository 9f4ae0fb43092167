// JEX_TextContainer: visiting, the character lists and the type-checked effect links.
#include "text/text_container.h"

#include <mutex>

#include "text/char_node.h"

namespace {

// Stores `object` into `link` when it reports `type` and is of class T; the type code alone is not trusted to
// name the class.
template <typename T>
bool SetTypedLink(std::shared_ptr<T>& link, const std::shared_ptr<JEX_Base>& object, JEX_TokenType type) {
  // Null is refused like a wrong type, so the setters built on this can replace a link but not
  // clear it.
  if (!object || object->GetType() != type) return false;
  // The cast pointer shares ownership with `object`, so the link keeps the effect alive by itself.
  std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(object);
  if (!typed) return false;
  link = std::move(typed);
  return true;
}

// GetCharacterContainers returns a reference, so its empty answer needs an object that outlives
// the call.
const std::vector<std::shared_ptr<JEX_Container>> kNoCharacters;

// Recursive: a hook that frees a text on this thread re-enters here.
std::recursive_mutex g_hookLock;
// Read and replaced only while g_hookLock is held.
std::function<void(const std::shared_ptr<JEX_Base>&)> g_releaseHook;

// A character that shows a glyph of a font owns no back-end object of its own.
bool OwnsDeviceObjects(const std::shared_ptr<JEX_Container>& character) {
  // A container whose drawable is missing or of another class counts as an owner; a null container
  // does not.
  return character && std::dynamic_pointer_cast<JEX_CharNode>(character->GetDrawable()) == nullptr;
}

}  // namespace

// Waits for a text being destroyed on another thread to finish handing over its characters. Once
// this returns, no other thread is still inside the old hook, and whatever that hook used can be
// torn down.
void SetTextReleaseHook(std::function<void(const std::shared_ptr<JEX_Base>&)> hook) {
  std::lock_guard<std::recursive_mutex> lock(g_hookLock);
  g_releaseHook = std::move(hook);
}

JEX_TextContainer::~JEX_TextContainer() {
  // Called under the lock, so a hook being removed is never called after its removal returned.
  std::lock_guard<std::recursive_mutex> lock(g_hookLock);
  if (!g_releaseHook) return;
  for (const auto* list : {&m_faceCharacters, &m_shadowCharacters}) {
    for (const auto& character : *list) {
      // The hook receives a shared pointer, so by keeping a copy it can hold the character past
      // the end of this text.
      if (OwnsDeviceObjects(character)) g_releaseHook(character);
    }
  }
}

// With a null releaser the lists are emptied without visiting anything. Either way the destructor
// later finds no characters here, so a character released now is not handed to the hook as well.
void JEX_TextContainer::ReleaseGlyphs(JEX_IVisitor* releaser) {
  if (releaser != nullptr) {
    for (const auto* list : {&m_faceCharacters, &m_shadowCharacters}) {
      for (const auto& character : *list) {
        if (OwnsDeviceObjects(character)) character->Accept(*releaser);
      }
    }
  }
  m_faceCharacters.clear();
  m_shadowCharacters.clear();
}

// EffectText returns its string by value on each call. A loop over many characters does better
// with the overload that takes the text, or with a TextCharacterMap.
std::shared_ptr<JEX_Container> JEX_TextContainer::GetCharContainerForChar(size_t charIndex, bool shadow) const {
  return GetCharContainerForChar(EffectText(), charIndex, shadow);
}

std::shared_ptr<JEX_Container> JEX_TextContainer::GetCharContainerForChar(const std::u16string& text,
                                                                          size_t charIndex, bool shadow) const {
  if (charIndex >= text.size()) return nullptr;
  const char16_t c = text[charIndex];
  // This comes before the type check, so a live text also answers null here although its list has
  // an entry for the blank.
  if (c == u'\n' || c == u' ') return nullptr;
  size_t position = charIndex;
  // In "a b\nc" the character at index 4 has two blanks or newlines before it, so a file-made text
  // looks at list position 2 while a live text looks at 4.
  if (GetType() != JEX_TokenType::JEXTOKEN_TEXT2) {
    for (size_t i = 0; i < charIndex; ++i) {
      if (text[i] == u'\n' || text[i] == u' ') --position;
    }
  }
  return GetCharacterContainerAt(position, shadow ? kShadow : kFace);
}

// The positions are sized from m_chars, not from the moved-from parameter. This relies on m_chars
// being declared before m_positions in the class, since members are initialised in declaration
// order.
TextCharacterMap::TextCharacterMap(const JEX_TextContainer& text, std::u16string chars)
    : m_text(text), m_chars(std::move(chars)), m_positions(m_chars.size(), kNone) {
  // A live text has a container for every character; a file-made one has none for blanks and newlines.
  const bool skips = text.GetType() != JEX_TokenType::JEXTOKEN_TEXT2;
  size_t skipped = 0;
  for (size_t i = 0; i < m_chars.size(); ++i) {
    if (m_chars[i] == u'\n' || m_chars[i] == u' ') {
      ++skipped;
      continue;
    }
    // For "a b\nc" the positions are 0, none, 1, none, 2 in a file-made text and 0, none, 2, none,
    // 4 in a live one. The skipping must stay in step with GetCharContainerForChar.
    m_positions[i] = skips ? i - skipped : i;
  }
}

// The stored position is looked up in the text's current lists, so the text must outlive the map.
// A text with no shadow characters answers null for the shadow.
std::shared_ptr<JEX_Container> TextCharacterMap::At(size_t charIndex, bool shadow) const {
  if (charIndex >= m_positions.size() || m_positions[charIndex] == kNone) return nullptr;
  return m_text.GetCharacterContainerAt(m_positions[charIndex],
                                        shadow ? JEX_TextContainer::kShadow : JEX_TextContainer::kFace);
}

void JEX_TextContainer::Accept(JEX_IVisitor& visitor) {
  VisitAs(this, visitor, &JEX_IVisitor::VisitTextContainer);
}

// Entries are appended without a position or a duplicate check, so the order of the calls becomes
// the order in which characters are looked up.
bool JEX_TextContainer::SetCharacterContainer(int32_t index, const std::shared_ptr<JEX_Base>& container) {
  if (index != kFace && index != kShadow) return false;
  if (!container) return false;
  const JEX_TokenType type = container->GetType();
  // Either type code is accepted, but the cast below still decides whether the object really is a
  // container.
  if (type != JEX_TokenType::CHARACTER_CONTAINER && type != JEX_TokenType::CONTAINER_START) return false;
  std::shared_ptr<JEX_Container> typed = std::dynamic_pointer_cast<JEX_Container>(container);
  if (!typed) return false;
  (index == kFace ? m_faceCharacters : m_shadowCharacters).push_back(std::move(typed));
  return true;
}

const std::vector<std::shared_ptr<JEX_Container>>& JEX_TextContainer::GetCharacterContainers(int32_t index) const {
  if (index == kFace) return m_faceCharacters;
  if (index == kShadow) return m_shadowCharacters;
  return kNoCharacters;
}

// Both a position past the end and an unknown list index end in null, the latter because its list
// is empty.
std::shared_ptr<JEX_Container> JEX_TextContainer::GetCharacterContainerAt(size_t position, int32_t index) const {
  const std::vector<std::shared_ptr<JEX_Container>>& list = GetCharacterContainers(index);
  return position < list.size() ? list[position] : nullptr;
}

// This setter and those below differ only in the link and the type code they pair. A new effect
// needs its own pair here and a place in ApplyTextEffects, or it is stored and not applied.
bool JEX_TextContainer::SetTextFxAlpha(const std::shared_ptr<JEX_Base>& effect) {
  return SetTypedLink(m_fxAlpha, effect, JEX_TokenType::TEXT_EFFECT_ALPHA);
}

bool JEX_TextContainer::SetTextFxScale(const std::shared_ptr<JEX_Base>& effect) {
  return SetTypedLink(m_fxScale, effect, JEX_TokenType::TEXT_EFFECT_SCALE);
}

bool JEX_TextContainer::SetTextFxRotate(const std::shared_ptr<JEX_Base>& effect) {
  return SetTypedLink(m_fxRotate, effect, JEX_TokenType::TEXT_EFFECT_ROTATE);
}

bool JEX_TextContainer::SetTextFxJitterAlpha(const std::shared_ptr<JEX_Base>& effect) {
  return SetTypedLink(m_fxJitterAlpha, effect, JEX_TokenType::TEXT_EFFECT_JITTERALPHA);
}

bool JEX_TextContainer::SetTextFxJitterPos(const std::shared_ptr<JEX_Base>& effect) {
  return SetTypedLink(m_fxJitterPos, effect, JEX_TokenType::TEXT_EFFECT_JITTERPOS);
}

bool JEX_TextContainer::SetTextFxJitterScale(const std::shared_ptr<JEX_Base>& effect) {
  return SetTypedLink(m_fxJitterScale, effect, JEX_TokenType::TEXT_EFFECT_JITTERSCALE);
}

bool JEX_TextContainer::SetTextFxColor(const std::shared_ptr<JEX_Base>& effect) {
  return SetTypedLink(m_fxColor, effect, JEX_TokenType::TEXT_EFFECT_COLOR);
}

bool JEX_TextContainer::SetTextFxArrange(const std::shared_ptr<JEX_Base>& effect) {
  return SetTypedLink(m_fxArrange, effect, JEX_TokenType::TEXT_EFFECT_ARRANGE);
}

bool JEX_TextContainer::SetTextFxExplode(const std::shared_ptr<JEX_Base>& effect) {
  return SetTypedLink(m_fxExplode, effect, JEX_TokenType::TEXT_EFFECT_EXPLODE);
}

bool JEX_TextContainer::SetTextFxSlide(const std::shared_ptr<JEX_Base>& effect) {
  return SetTypedLink(m_fxSlide, effect, JEX_TokenType::TEXT_EFFECT_SLIDE);
}

bool JEX_TextContainer::SetTextFxSize(const std::shared_ptr<JEX_Base>& effect) {
  return SetTypedLink(m_fxSize, effect, JEX_TokenType::TEXT_EFFECT_SIZE);
}

void ApplyTextEffects(JEX_TextContainer& text) {
  // The array order is the order of application. The array also holds its own references, so an
  // effect stays alive through this stage even if its link is replaced meanwhile.
  const std::shared_ptr<JEX_TextFxBase> before[] = {text.GetTextFxAlpha(),       text.GetTextFxScale(),
                                                    text.GetTextFxRotate(),      text.GetTextFxJitterAlpha(),
                                                    text.GetTextFxJitterPos(),   text.GetTextFxJitterScale(),
                                                    text.GetTextFxColor()};
  for (const auto& effect : before) {
    if (effect) effect->Apply(text);
  }
  // Arranging has its own entry point instead of Apply, so it stands between the two arrays rather
  // than in one of them.
  if (const auto arrange = text.GetTextFxArrange()) arrange->ArrangeCharacters(text);
  // These links are read only after the earlier effects have run, so a link changed by one of
  // those is seen here.
  const std::shared_ptr<JEX_TextFxBase> after[] = {text.GetTextFxExplode(), text.GetTextFxSlide(),
                                                   text.GetTextFxSize()};
  for (const auto& effect : after) {
    if (effect) effect->Apply(text);
  }
}
