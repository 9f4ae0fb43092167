// Type-checked links of texts: effect links and character lists of a text container, a style's font, a text's styles.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene/container.h"
#include "text/base_font.h"
#include "text/char_node.h"
#include "text/text.h"
#include "text/text_container.h"
#include "text/text_effects.h"

namespace {

// Reports any type code while being none of the classes that code names.
class Impostor final : public JEX_Base {
 public:
  // The test picks the code freely, so it can pair this class with exactly the type that the
  // setter under test looks for.
  explicit Impostor(JEX_TokenType type) : m_type(type) {}
  // A setter that trusted this answer alone would store the object and later treat it as a class
  // it is not. It can refuse only by checking the real class as well.
  JEX_TokenType GetType() const override { return m_type; }

 private:
  JEX_TokenType m_type;
};

// A container as the scene file's character-container record makes it.
class CharacterContainer final : public JEX_Container {
 public:
  // Only the type code differs from a plain JEX_Container, so the character lists have to accept
  // two codes for what is structurally the same object.
  JEX_TokenType GetType() const override { return JEX_TokenType::CHARACTER_CONTAINER; }
};

// Makes one fresh object per effect class. A new effect needs an entry here and a row in
// EffectLinks(): without the object the row's assertion fails, and without the row its own setter
// goes untested.
std::vector<std::shared_ptr<JEX_Base>> EveryEffect() {
  return {std::make_shared<JEX_TextFxAlpha>(),       std::make_shared<JEX_TextFxScale>(),
          std::make_shared<JEX_TextFxRotate>(),      std::make_shared<JEX_TextFxJitterAlpha>(),
          std::make_shared<JEX_TextFxJitterPos>(),   std::make_shared<JEX_TextFxJitterScale>(),
          std::make_shared<JEX_TextFxColor>(),       std::make_shared<JEX_TextFxArrange>(),
          std::make_shared<JEX_TextFxExplode>(),     std::make_shared<JEX_TextFxSlide>(),
          std::make_shared<JEX_TextFxSize>()};
}

// A row ties one type code to the setter that must accept it and the getter that must then return
// the object, so a single loop can drive setters with different names.
struct EffectLink {
  const char* name;
  JEX_TokenType type;
  // Each setter takes the base pointer, so one member-pointer type fits them all. The compiler
  // therefore rejects no wrong effect, and the refusal has to come from the setter at run time.
  bool (JEX_TextContainer::*set)(const std::shared_ptr<JEX_Base>&);
  // A lambda converts each getter's result to a base pointer, which lets links of different effect
  // classes be compared with the object that was set.
  std::function<std::shared_ptr<JEX_Base>(const JEX_TextContainer&)> get;
};

const std::vector<EffectLink>& EffectLinks() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const std::vector<EffectLink> links = {
      {"alpha", JEX_TokenType::TEXT_EFFECT_ALPHA, &JEX_TextContainer::SetTextFxAlpha,
       [](const JEX_TextContainer& c) { return std::shared_ptr<JEX_Base>(c.GetTextFxAlpha()); }},
      {"scale", JEX_TokenType::TEXT_EFFECT_SCALE, &JEX_TextContainer::SetTextFxScale,
       [](const JEX_TextContainer& c) { return std::shared_ptr<JEX_Base>(c.GetTextFxScale()); }},
      {"rotate", JEX_TokenType::TEXT_EFFECT_ROTATE, &JEX_TextContainer::SetTextFxRotate,
       [](const JEX_TextContainer& c) { return std::shared_ptr<JEX_Base>(c.GetTextFxRotate()); }},
      {"jitter alpha", JEX_TokenType::TEXT_EFFECT_JITTERALPHA, &JEX_TextContainer::SetTextFxJitterAlpha,
       [](const JEX_TextContainer& c) { return std::shared_ptr<JEX_Base>(c.GetTextFxJitterAlpha()); }},
      {"jitter position", JEX_TokenType::TEXT_EFFECT_JITTERPOS, &JEX_TextContainer::SetTextFxJitterPos,
       [](const JEX_TextContainer& c) { return std::shared_ptr<JEX_Base>(c.GetTextFxJitterPos()); }},
      {"jitter scale", JEX_TokenType::TEXT_EFFECT_JITTERSCALE, &JEX_TextContainer::SetTextFxJitterScale,
       [](const JEX_TextContainer& c) { return std::shared_ptr<JEX_Base>(c.GetTextFxJitterScale()); }},
      {"colour", JEX_TokenType::TEXT_EFFECT_COLOR, &JEX_TextContainer::SetTextFxColor,
       [](const JEX_TextContainer& c) { return std::shared_ptr<JEX_Base>(c.GetTextFxColor()); }},
      {"arrange", JEX_TokenType::TEXT_EFFECT_ARRANGE, &JEX_TextContainer::SetTextFxArrange,
       [](const JEX_TextContainer& c) { return std::shared_ptr<JEX_Base>(c.GetTextFxArrange()); }},
      {"explode", JEX_TokenType::TEXT_EFFECT_EXPLODE, &JEX_TextContainer::SetTextFxExplode,
       [](const JEX_TextContainer& c) { return std::shared_ptr<JEX_Base>(c.GetTextFxExplode()); }},
      {"slide", JEX_TokenType::TEXT_EFFECT_SLIDE, &JEX_TextContainer::SetTextFxSlide,
       [](const JEX_TextContainer& c) { return std::shared_ptr<JEX_Base>(c.GetTextFxSlide()); }},
      {"size", JEX_TokenType::TEXT_EFFECT_SIZE, &JEX_TextContainer::SetTextFxSize,
       [](const JEX_TextContainer& c) { return std::shared_ptr<JEX_Base>(c.GetTextFxSize()); }},
  };
  return links;
}

// Every setter against every effect class: only its own type is stored, and a refusal keeps the stored link.
TEST(TextEffectLinks, EachSetterTakesOnlyItsOwnEffect) {
  // The same objects serve each row, so one effect gets linked into a new container and a new text
  // per row; the pointers are shared, not moved.
  const std::vector<std::shared_ptr<JEX_Base>> effects = EveryEffect();
  for (const EffectLink& link : EffectLinks()) {
    SCOPED_TRACE(link.name);
    auto container = std::make_shared<JEX_TextContainer>();
    std::shared_ptr<JEX_Base> own;
    for (const std::shared_ptr<JEX_Base>& effect : effects) {
      // The match goes by type code and not by position, so the two lists need not have the same
      // order.
      if (effect->GetType() == link.type) own = effect;
    }
    // Ends the whole test when no object fits the row, since the checks below need a real effect
    // to store.
    ASSERT_TRUE(own);
    // The link is filled before the refusals are tried: with an empty link, a setter that clears
    // on refusal would look the same as one that keeps what it had.
    ASSERT_TRUE(((*container).*link.set)(own));
    EXPECT_EQ(link.get(*container), own);

    for (const std::shared_ptr<JEX_Base>& effect : effects) {
      // Skips by pointer, which leaves the ten foreign effects for this setter to refuse.
      if (effect == own) continue;
      EXPECT_FALSE(((*container).*link.set)(effect)) << TypeName(static_cast<int32_t>(effect->GetType()));
      // Checked after each refusal, so a setter that drops the old link before looking at the new
      // object is caught at the effect that caused it.
      EXPECT_EQ(link.get(*container), own);
    }
    EXPECT_FALSE(((*container).*link.set)(nullptr));
    // A font reports its own true code and is no effect at all, so this covers real objects from
    // outside the effect classes.
    EXPECT_FALSE(((*container).*link.set)(std::make_shared<JEX_BaseFont>()));
    // An object that only claims the type would be used as the effect class.
    EXPECT_FALSE(((*container).*link.set)(std::make_shared<Impostor>(link.type)));
    // Covers the null, the font and the impostor together: if one of them had replaced or cleared
    // the link, own would no longer come back.
    EXPECT_EQ(link.get(*container), own);

    // A live text inherits the same links.
    auto text = std::make_shared<JEX_Text>();
    // A pointer to a member of JEX_TextContainer also applies to a JEX_Text because that class
    // derives from it. The effect is now linked in the container and the text at once.
    EXPECT_TRUE(((*text).*link.set)(own));
    EXPECT_EQ(link.get(*text), own);
  }
}

TEST(TextCharacterLists, ContainersOfBothContainerTypesGoToTheirList) {
  auto container = std::make_shared<JEX_TextContainer>();
  auto character = std::make_shared<CharacterContainer>();
  auto plain = std::make_shared<JEX_Container>();

  // The same character goes into the shadow list here and into the face list below, which shows
  // that the lists are independent and that one object may stand in both.
  EXPECT_TRUE(container->SetCharacterContainer(JEX_TextContainer::kShadow, character));
  // The order of the calls is the order in the list: plain takes position 0 and character position
  // 1.
  EXPECT_TRUE(container->SetCharacterContainer(JEX_TextContainer::kFace, plain));
  EXPECT_TRUE(container->SetCharacterContainer(JEX_TextContainer::kFace, character));

  // Comparing whole vectors checks length, order and identity together, since shared pointers
  // compare by address.
  EXPECT_EQ(container->GetCharacterContainers(JEX_TextContainer::kFace),
            (std::vector<std::shared_ptr<JEX_Container>>{plain, character}));
  EXPECT_EQ(container->GetCharacterContainers(JEX_TextContainer::kShadow),
            (std::vector<std::shared_ptr<JEX_Container>>{character}));
  // The position comes first and the list second, the reverse of SetCharacterContainer, where the
  // list leads. Both are integers, so a swap would compile.
  EXPECT_EQ(container->GetCharacterContainerAt(1, JEX_TextContainer::kFace), character);
  // With two faces, 2 is the first position past the end, and with one shadow it is 1. Reading
  // there gives null.
  EXPECT_EQ(container->GetCharacterContainerAt(2, JEX_TextContainer::kFace), nullptr);
  EXPECT_EQ(container->GetCharacterContainerAt(1, JEX_TextContainer::kShadow), nullptr);
}

TEST(TextCharacterLists, OtherTypesAndListIndicesAreRefused) {
  auto container = std::make_shared<JEX_TextContainer>();
  auto character = std::make_shared<CharacterContainer>();
  // Objects that only claim a container type would be walked as containers.
  for (const JEX_TokenType type : {JEX_TokenType::CHARACTER_CONTAINER, JEX_TokenType::CONTAINER_START,
                                   JEX_TokenType::CONTAINER, JEX_TokenType::CHILD_CONTAINER,
                                   JEX_TokenType::CONTAINER_END, JEX_TokenType::TEXTCONTAINER}) {
    // The code makes no difference: Impostor derives straight from JEX_Base, so it is no container
    // whatever it reports.
    EXPECT_FALSE(container->SetCharacterContainer(JEX_TextContainer::kFace, std::make_shared<Impostor>(type)))
        << TypeName(static_cast<int32_t>(type));
  }
  EXPECT_FALSE(container->SetCharacterContainer(JEX_TextContainer::kFace, std::make_shared<JEX_CharNode>()));
  // A text container cannot be stored as a character of another text, even though it is a genuine
  // scene object.
  EXPECT_FALSE(container->SetCharacterContainer(JEX_TextContainer::kFace, std::make_shared<JEX_TextContainer>()));
  EXPECT_FALSE(container->SetCharacterContainer(JEX_TextContainer::kFace, nullptr));
  // The lists have the indices 0 and 1, so -1 and 2 lie just outside on either side and 1000 far
  // beyond.
  for (const int32_t index : {-1, 2, 1000}) {
    // The character itself is acceptable, as the test above shows, so only the index can cause
    // this refusal.
    EXPECT_FALSE(container->SetCharacterContainer(index, character)) << index;
    // Reading with a bad index must also be harmless: it gives an empty list, and null for a
    // position in it.
    EXPECT_TRUE(container->GetCharacterContainers(index).empty());
    EXPECT_EQ(container->GetCharacterContainerAt(0, index), nullptr);
  }
  // Catches an index that was clamped instead of refused: -1 turned into 0, or 2 into 1, would
  // have left the character in one of these lists.
  EXPECT_TRUE(container->GetCharacterContainers(JEX_TextContainer::kFace).empty());
  EXPECT_TRUE(container->GetCharacterContainers(JEX_TextContainer::kShadow).empty());
}

TEST(TextStyleFont, OnlyAFontIsLinkedAndARefusalKeepsTheLink) {
  auto style = std::make_shared<JEX_TextStyle>();
  EXPECT_EQ(style->GetFont(), nullptr);
  // The font kind has a value even while no font is linked.
  EXPECT_EQ(style->GetFontKind(), JEX_TextStyle::kPolygonFont);

  auto font = std::make_shared<JEX_BaseFont>();
  EXPECT_TRUE(style->SetFont(font));
  EXPECT_EQ(style->GetFont(), font);

  EXPECT_FALSE(style->SetFont(std::make_shared<JEX_TextFxAlpha>()));
  EXPECT_FALSE(style->SetFont(std::make_shared<JEX_Text>()));
  EXPECT_FALSE(style->SetFont(std::make_shared<Impostor>(JEX_TokenType::BASEFONT)));
  // Null is refused like a wrong object, so this setter cannot be used to unlink a font.
  EXPECT_FALSE(style->SetFont(nullptr));
  EXPECT_EQ(style->GetFont(), font);
}

TEST(TextStyles, FaceAndShadowOnlyInTheirTwoPlaces) {
  auto text = std::make_shared<JEX_Text>();
  auto face = std::make_shared<JEX_TextStyle>();
  auto shadow = std::make_shared<JEX_TextStyle>();
  EXPECT_TRUE(text->SetTextStyle(JEX_TextContainer::kFace, face));
  EXPECT_TRUE(text->SetTextStyle(JEX_TextContainer::kShadow, shadow));
  // The style is a valid one, so the place alone is wrong.
  EXPECT_FALSE(text->SetTextStyle(2, face));
  EXPECT_FALSE(text->SetTextStyle(-1, face));
  EXPECT_EQ(text->GetTextStyle(JEX_TextContainer::kFace), face);
  // Read after the refused calls: had 2 been clamped to 1, face would now stand here in place of
  // shadow.
  EXPECT_EQ(text->GetTextStyle(JEX_TextContainer::kShadow), shadow);
  EXPECT_EQ(text->GetTextStyle(2), nullptr);
  EXPECT_EQ(text->GetTextStyle(-1), nullptr);
}

TEST(TextString, OneTrailingLineFeedIsDroppedAndOnlyAChangeMarksTheText) {
  auto text = std::make_shared<JEX_Text>();
  // Both marks are set on a new text before it is given a string, so tests that look for a change
  // must clear them first.
  EXPECT_TRUE(text->IsTextChanged());
  EXPECT_TRUE(text->IsLayoutChanged());

  // Exactly one line feed is taken off the end. "ab\n\n" keeps its first one, "ab\r\n" keeps the
  // carriage return, and "a\nb" stays whole because its line feed is inside.
  struct Case {
    std::u16string given;
    std::u16string stored;
  };
  const std::vector<Case> cases = {
      {u"ab\n", u"ab"}, {u"ab\n\n", u"ab\n"}, {u"\n", u""}, {u"a\nb", u"a\nb"}, {u"ab\r\n", u"ab\r"}, {u"", u""},
  };
  for (const Case& c : cases) {
    // No case stores this string, so the SetText under test is a real change each time, including
    // for the empty string.
    text->SetText(u"something else");
    // Must follow the SetText above, which raises the mark itself; in the other order the check at
    // the end of the loop would pass without the tested call.
    text->SetTextChanged(false);
    {
      // SetText runs while this thread already holds the text's mutex and must still return, which
      // is why the mutex has to be recursive. The inner block gives the lock back before the
      // results are read.
      platform::RecursiveLock lock(text->GetTextMutex());
      text->SetText(c.given);
    }
    EXPECT_EQ(text->GetText(), c.stored);
    EXPECT_EQ(text->GetDisplayedText(), c.stored);
    EXPECT_TRUE(text->IsTextChanged());
  }

  text->SetText(u"same");
  text->SetTextChanged(false);
  // The line feed is dropped before the comparison: "same\n" becomes "same", equals the stored
  // string and leaves the mark alone. Comparing the raw argument would report a change here.
  text->SetText(u"same\n");
  EXPECT_FALSE(text->IsTextChanged());
}

// The control reaches the text through its own interface and the same storage.
TEST(TextString, ControlInterfaceAndContainerViewShareTheSourceText) {
  auto text = std::make_shared<JEX_Text>();
  JEX_IControlledText& controlled = *text;
  controlled.SetText(u"Hi\n");
  // Both references name one object, so a string written through one view must be readable through
  // the other.
  JEX_TextContainer& container = *text;
  EXPECT_EQ(container.GetText(), u"Hi");
  // The line feed goes even when the call is made through the container type, so the live text's
  // own SetText runs and not the container's, which would keep it.
  container.SetText(u"Ho\n");
  EXPECT_EQ(controlled.GetText(), u"Ho");
}

// A text control finds a live text through the control interface and changes it.
TEST(TextString, TextControlChangesALiveText) {
  auto text = std::make_shared<JEX_Text>();
  // A new text already carries the mark, so without this the check after SetValue would prove
  // nothing.
  text->SetTextChanged(false);
  auto control = std::make_shared<JEX_ControlText>();
  ASSERT_TRUE(control->SetTarget(text));
  // A plain container is refused as a target, and the refusal must leave the text linked, because
  // the value set next still has to reach it.
  EXPECT_FALSE(control->SetTarget(std::make_shared<JEX_TextContainer>()));
  control->SetValue(u"Score 3\n");
  EXPECT_EQ(text->GetText(), u"Score 3");
  EXPECT_TRUE(text->IsTextChanged());
  // The control gives back the string as the text stored it, without the line feed that was passed
  // in.
  EXPECT_EQ(control->GetValue(), u"Score 3");
}

// A file-made container keeps its text as decoded, line feeds included.
TEST(TextContainerText, StoresTheTextAsGiven) {
  auto container = std::make_shared<JEX_TextContainer>();
  // The same input on a JEX_Text would be stored as "a"; code that handles both kinds has to
  // expect this difference.
  container->SetText(u"a\n");
  EXPECT_EQ(container->GetText(), u"a\n");
}

}  // namespace
