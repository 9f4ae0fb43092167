// Tests of the text, text-container and text-effect readers, with their links loaded through a real loader
// context over a cache store.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bin_reader.h"
#include "loader/text_readers.h"
#include "loader/token_dispatch.h"
#include "scene/camera.h"
#include "scene/container.h"
#include "tests/loader/payload_builder.h"
#include "text/text.h"

namespace {

using T = JEX_TokenType;

using Payload = loader_test::PayloadBuilder;

// Object ids of the scene the tests build.
constexpr uint32_t kFontA = 10;
constexpr uint32_t kFontB = 11;
constexpr uint32_t kAlpha = 20;
constexpr uint32_t kScale = 21;
constexpr uint32_t kSlide = 22;
constexpr uint32_t kSize = 23;
constexpr uint32_t kCamera = 30;
constexpr uint32_t kChars = 40;  // kChars .. kChars + 5 are character containers
// StoreLinked() puts no record under this id, so a link to it stands for an id that is not
// registered.
constexpr uint32_t kMissing = 99;

// Character containers and cameras are read elsewhere; these stand in for them.
std::shared_ptr<JEX_Base> StubContainer(LoaderContext&, BinReaderMem&) { return std::make_shared<JEX_Container>(); }
std::shared_ptr<JEX_Base> StubCamera(LoaderContext&, BinReaderMem&) { return std::make_shared<JEX_Camera>(); }

// The engine's own table, with the stand-ins above for the records these tests link to.
const TokenDispatchTable& TextTable() {
  // The default table is copied into t before the two entries are replaced, so the shared default
  // keeps its own readers. The static is built on the first call and lives until the program ends,
  // so the returned reference holds across tests.
  static const TokenDispatchTable table = [] {
    TokenDispatchTable t = DefaultTokenDispatch();
    t.Set({T::CHARACTER_CONTAINER, StubContainer});
    t.Set({T::CAMERA_FGL, StubCamera});
    return t;
  }();
  return table;
}

// The common effect header: progress, three int32 settings (146, 147, 148), two floats (65, 66), the seed and
// the two skip flags.
Payload EffectHeader() {
  // The calls must follow record order, since the payload has no field tags. These values come
  // back one by one in EffectsReadHeaderAndBodyInRecordOrder, so a change here needs the same
  // change there. The header takes 30 bytes, and callers append the body of their effect to the
  // returned payload.
  Payload p;
  p.F32(42.0f).I32(1).I32(4).I32(1).F32(3.0f).F32(50.0f).I32(1234).U8(1).U8(0);
  return p;
}

// None of these floats equals a line spacing used by the tests. A font size of 1.2 or 1.5 can
// therefore come from the text that links the font, not from this record.
Payload FontRecord() {
  Payload p;
  p.F32(0.8f).F32(-0.2f).F32(64.0f).U32(0).U32(0);
  return p;
}

// Builds the payload of a TEXT or JEXTOKEN_TEXT2 record. The defaults give a valid text without a
// shadow, and each test changes just the fields it is about. The number of styles is not checked
// against the shadow flag here, so a test that sets shadow must also supply two styles.
struct TextRecord {
  bool isText2 = false;
  std::u16string text = u"Hi\n";
  float lineSpacing = 1.2f;
  uint8_t shadow = 0;
  std::vector<std::pair<uint32_t, uint32_t>> styles = {{kFontA, 1}};
  std::vector<uint32_t> effects;
  // Overrides the written text byte count when set.
  int64_t textBytes = -1;

  // Writes the fields in the order the reader takes them. Two things change the layout: a non-zero
  // shadow byte adds the shadow fields, and isText2 adds the colour part of the shadow and the
  // effect list at the end.
  Payload Write() const {
    Payload p;
    // The count is in bytes, not characters: the default three units of "Hi\n" give 6. An override
    // changes this number alone and leaves the units that follow as they are, which is how a count
    // and its data are made to disagree.
    p.U32(textBytes >= 0 ? static_cast<uint32_t>(textBytes) : static_cast<uint32_t>(text.size() * 2));
    for (const char16_t unit : text) p.U16(unit);
    // In order: letter spacing, line height, word spacing, line alignment, block alignment, the
    // layout value and the shadow flag. Apart from the line spacing and the flag the values are
    // fixed, and the tests compare against these literals.
    p.F32(1.5f).F32(lineSpacing).F32(0.5f).U32(3).U32(4).U32(7).U8(shadow);
    if (shadow != 0) {
      // Angle, distance and depth, which both record kinds hold when there is a shadow.
      p.F32(45.0f).F32(0.1f).F32(0.2f);
      if (isText2) p.F32(0.25f).F32(0.5f).F32(0.75f).F32(0.6f).U8(1);
    }
    // No count goes before the pairs. The reader has to take their number from the shadow flag:
    // one style without a shadow, two with one, the face before the shadow.
    for (const auto& [font, kind] : styles) p.U32(font).U32(kind);
    // The word wrap byte, the box width and the trailing value. Being placed right after the
    // uncounted styles, they come out wrong if the reader takes one pair too many or too few.
    p.U8(1).F32(300.0f).F32(9.0f);
    if (isText2) {
      // With no effects this zero count is the last four bytes of the record, and TextFailures
      // relies on that to swap in another count.
      p.U32(static_cast<uint32_t>(effects.size()));
      for (const uint32_t id : effects) p.U32(id);
    }
    return p;
  }
};

// Builds the payload of the three text container kinds, which share everything up to the effect
// links. The count overrides use -1 for "write the real size", so a test can announce more or
// fewer items than the record holds.
struct ContainerRecord {
  uint8_t shadow = 0;
  std::vector<uint8_t> text;
  std::vector<uint32_t> characters;
  // TEXTCONTAINER: nine (id, guard) pairs; the others: a counted id list.
  std::vector<std::pair<uint32_t, uint32_t>> pairs = std::vector<std::pair<uint32_t, uint32_t>>(9, {0, 0});
  std::vector<uint32_t> effects;
  int64_t textBytes = -1;
  int64_t characterCount = -1;
  int64_t effectCount = -1;

  Payload Write(T type) const {
    Payload p;
    // The override is held in 64 bits so that 0xFFFFFFFF is 4294967295, passes the test for >= 0
    // and is then written as the int32 -1. Storing -1 in the field would select the real size
    // instead.
    p.U8(shadow).I32(textBytes >= 0 ? static_cast<int32_t>(textBytes) : static_cast<int32_t>(text.size()));
    p.Raw(text);
    p.I32(characterCount >= 0 ? static_cast<int32_t>(characterCount) : static_cast<int32_t>(characters.size()));
    // Each character id is followed by a second word, zero here, so one entry takes eight bytes.
    for (const uint32_t id : characters) p.U32(id).U32(0);
    if (type == T::TEXTCONTAINER) {
      // No count is written: the reader expects nine pairs, so a test replaces entries of the
      // vector and must not resize it.
      for (const auto& [id, guard] : pairs) p.U32(id).U32(guard);
    } else {
      p.U32(effectCount >= 0 ? static_cast<uint32_t>(effectCount) : static_cast<uint32_t>(effects.size()));
      for (const uint32_t id : effects) p.U32(id);
    }
    return p;
  }
};

// Runs the readers against a store filled with the records they link to. The record under test is
// dispatched straight from its bytes, while its links are loaded by id through the context, so
// both paths take part in each read.
class TextReadersTest : public loader_test::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    Context().SetDispatchTable(TextTable());
    StoreLinked();
  }

  // A fresh store after a wipe, with every record the tests link to.
  void Restock() {
    // The order matters: records stored before the renewal would not be in the fresh store.
    RenewStore();
    StoreLinked();
  }

  // Stores one valid record for each id except kMissing. The effect bodies must have the full
  // length of their kind, because an effect that is cut short is dropped and the link to it would
  // then fail for the wrong reason.
  void StoreLinked() {
    Put(kFontA, T::BASEFONT, FontRecord());
    Put(kFontB, T::BASEFONT, FontRecord());
    Payload alpha = EffectHeader();
    alpha.F32(0.0f).F32(100.0f);
    Put(kAlpha, T::TEXT_EFFECT_ALPHA, alpha);
    Payload scale = EffectHeader();
    for (int i = 0; i < 4; ++i) scale.I32(0);
    for (int i = 0; i < 8; ++i) scale.F32(1.0f);
    Put(kScale, T::TEXT_EFFECT_SCALE, scale);
    Payload slide = EffectHeader();
    slide.F32(1.0f).F32(2.0f).F32(3.0f);
    Put(kSlide, T::TEXT_EFFECT_SLIDE, slide);
    Payload size = EffectHeader();
    size.F32(1.0f).F32(2.0f);
    Put(kSize, T::TEXT_EFFECT_SIZE, size);
    Put(kCamera, T::CAMERA_FGL, Payload().U8(0));
    for (uint32_t i = 0; i < 6; ++i) Put(kChars + i, T::CHARACTER_CONTAINER, Payload().U8(0));
  }

  void Put(uint32_t id, T type, const Payload& p) { Store(id, type, p.Bytes()); }
  std::shared_ptr<JEX_Base> Read(T type, const Payload& p) { return Dispatch(type, p.Bytes()); }
  template <typename Object>
  std::shared_ptr<Object> ReadAs(T type, const Payload& p) {
    return DispatchAs<Object>(type, p.Bytes());
  }
  // Goes through the same context as the links of a record. The tests compare the result with a
  // linked object by pointer, which holds because a second load of an id gives the object already
  // loaded.
  std::shared_ptr<JEX_Base> Load(uint32_t id) { return Context().LoadObjectByID(id, kLoadModeNormal); }
};

// Reads the smallest valid text and checks the fields on both sides of the style list, so a style
// count that is off by one shows up in the wrap flag and the box width.
TEST_F(TextReadersTest, TextWithoutShadowHasOneStyleOnItsFont) {
  const auto text = ReadAs<JEX_Text>(T::TEXT, TextRecord().Write());
  ASSERT_NE(text, nullptr);
  {
    // The text is read under its own mutex, and the block releases the lock before the other
    // checks run.
    platform::RecursiveLock lock(text->GetTextMutex());
    // The record holds "Hi\n"; the line feed at the end is not kept.
    EXPECT_EQ(text->GetText(), u"Hi");
  }
  const JEX_TextSettings& s = text->Settings();
  EXPECT_FLOAT_EQ(s.letterSpacing, 1.5f);
  EXPECT_FLOAT_EQ(s.lineHeight, 1.2f);
  EXPECT_FLOAT_EQ(s.wordSpacing, 0.5f);
  EXPECT_EQ(s.lineAlignment, 3u);
  EXPECT_EQ(s.blockAlignment, 4u);
  EXPECT_EQ(s.layoutValue, 7u);
  EXPECT_EQ(s.wordWrap, 1);
  EXPECT_FLOAT_EQ(s.boxWidth, 300.0f);
  EXPECT_FLOAT_EQ(s.trailingValue, 9.0f);
  EXPECT_FALSE(text->HasShadow());
  // The record has no shadow floats, so the angle stays at zero instead of taking the bytes of the
  // style pair that follows the flag.
  EXPECT_FLOAT_EQ(s.shadowAngle, 0.0f);

  const std::shared_ptr<JEX_TextStyle> face = text->GetTextStyle(JEX_TextContainer::kFace);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->GetFont(), Load(kFontA));
  EXPECT_EQ(face->GetFontKind(), 1u);
  // Loading the text changed its font: the size is now the line spacing of the record, 1.2.
  EXPECT_FLOAT_EQ(face->GetFont()->GetSize(), 1.2f);
  EXPECT_EQ(text->GetTextStyle(JEX_TextContainer::kShadow), nullptr);
}

// One record is built up step by step: first as TEXT, then as JEXTOKEN_TEXT2 with the longer
// shadow block and effects, then without a shadow, and last with an unusual flag.
TEST_F(TextReadersTest, ShadowFieldsAndStylesByRecordKind) {
  // TEXT reads three shadow floats; JEXTOKEN_TEXT2 also the colour, alpha and colour flag, then its effects.
  TextRecord plain;
  plain.shadow = 1;
  plain.styles = {{kFontA, 0}, {kFontB, 1}};
  const auto text = ReadAs<JEX_Text>(T::TEXT, plain.Write());
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->HasShadow());
  EXPECT_FLOAT_EQ(text->Settings().shadowAngle, 45.0f);
  EXPECT_FLOAT_EQ(text->Settings().shadowDepth, 0.2f);
  // A TEXT record has no shadow colour or alpha, so the alpha keeps its initial zero.
  EXPECT_FLOAT_EQ(text->Settings().shadowAlpha, 0.0f);
  EXPECT_EQ(text->GetTextStyle(JEX_TextContainer::kFace)->GetFont(), Load(kFontA));
  EXPECT_EQ(text->GetTextStyle(JEX_TextContainer::kShadow)->GetFont(), Load(kFontB));

  TextRecord second = plain;
  second.isText2 = true;
  // The camera loads but is no text effect. It is passed over, and the slide effect after it must
  // still be linked; an id that loads nothing fails the text instead, as TextFailures shows.
  second.effects = {kAlpha, kCamera, kSlide};
  const auto text2 = ReadAs<JEX_Text>(T::JEXTOKEN_TEXT2, second.Write());
  ASSERT_NE(text2, nullptr);
  const JEX_TextSettings& s = text2->Settings();
  EXPECT_FLOAT_EQ(s.shadowDistance, 0.1f);
  EXPECT_FLOAT_EQ(s.shadowRed, 0.25f);
  EXPECT_FLOAT_EQ(s.shadowGreen, 0.5f);
  EXPECT_FLOAT_EQ(s.shadowBlue, 0.75f);
  EXPECT_FLOAT_EQ(s.shadowAlpha, 0.6f);
  EXPECT_EQ(s.shadowUsesMaterial, 1);
  // This field comes after the shadow block and the styles, so it is right only when the five
  // extra shadow fields were read at their full width.
  EXPECT_FLOAT_EQ(s.boxWidth, 300.0f);
  EXPECT_EQ(text2->GetTextFxAlpha(), Load(kAlpha));
  EXPECT_NE(text2->GetTextFxSlide(), nullptr);
  EXPECT_EQ(text2->GetTextFxScale(), nullptr);

  // Without a shadow a JEXTOKEN_TEXT2 has none of the shadow fields.
  TextRecord noShadow;
  noShadow.isText2 = true;
  EXPECT_NE(Read(T::JEXTOKEN_TEXT2, noShadow.Write()), nullptr);

  // The style table has two entries: a larger flag counts as one shadow.
  TextRecord flagTwo = plain;
  // The record still holds two style pairs. Taking 1 + 2 = 3 of them would swallow eight of the
  // nine bytes that follow: the wrap flag, the box width and most of the trailing value.
  flagTwo.shadow = 2;
  const auto text3 = ReadAs<JEX_Text>(T::TEXT, flagTwo.Write());
  ASSERT_NE(text3, nullptr);
  EXPECT_NE(text3->GetTextStyle(JEX_TextContainer::kShadow), nullptr);
}

// Both texts link the same font object and each sets its size on loading, so the second value,
// 1.5, replaces 1.2. A font shared by texts with different spacing therefore depends on load
// order.
TEST_F(TextReadersTest, FontKeepsTheLineSpacingOfTheTextLoadedLast) {
  TextRecord first;
  ASSERT_NE(Read(T::TEXT, first.Write()), nullptr);
  TextRecord second;
  second.lineSpacing = 1.5f;
  ASSERT_NE(Read(T::TEXT, second.Write()), nullptr);
  const auto font = std::dynamic_pointer_cast<JEX_BaseFont>(Load(kFontA));
  EXPECT_FLOAT_EQ(font->GetSize(), 1.5f);
}

// Separates two kinds of failure. A link that cannot be used makes the read return null and leaves
// the store alone, while a count that the payload cannot hold also wipes the store.
TEST_F(TextReadersTest, TextFailures) {
  struct Case {
    const char* name;
    TextRecord record;
    bool wipes;
  };
  TextRecord missingFont;
  missingFont.styles = {{kMissing, 0}};
  TextRecord notAFont;
  // The id is registered and loads, but as an effect, so it is the type of the object that fails
  // here.
  notAFont.styles = {{kAlpha, 0}};
  TextRecord missingShadowFont;
  missingShadowFont.shadow = 1;
  // The face font is valid, so the failure has to come from the second style.
  missingShadowFont.styles = {{kFontA, 0}, {kMissing, 0}};
  TextRecord missingEffect;
  missingEffect.isText2 = true;
  // The first effect links without trouble; the missing second one still fails the whole text.
  missingEffect.effects = {kAlpha, kMissing};
  TextRecord longText;
  // The value is even, so it is a whole number of two-byte units, and positive as a signed number
  // too. It is rejected purely because the payload is far shorter.
  longText.textBytes = 0x7FFFFFF0;
  TextRecord hugeEffectList;
  hugeEffectList.isText2 = true;
  const std::vector<Case> cases = {
      {"font id not registered", missingFont, false},
      {"font id names an effect", notAFont, false},
      {"shadow font id not registered", missingShadowFont, false},
      {"effect id not registered", missingEffect, false},
      {"text runs past the end", longText, true},
  };
  // The case that wipes stands last, because this loop does not restock between cases. A case
  // added after it would find the store already wiped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.record.isText2 ? T::JEXTOKEN_TEXT2 : T::TEXT, c.record.Write()), nullptr);
    EXPECT_EQ(Wiped(), c.wipes);
  }

  // An effect count the payload cannot hold is damage, found before any id is loaded.
  Restock();
  // The zero effect count at the end is replaced by 0x40000000. At four bytes an id that makes
  // 2^32, which wraps to 0 in 32 bits, so a size check on a 32-bit product would let this count
  // through.
  const Payload huge = Payload().Raw(hugeEffectList.Write().Cut(4)).U32(0x40000000);
  EXPECT_EQ(Read(T::JEXTOKEN_TEXT2, huge), nullptr);
  EXPECT_TRUE(Wiped());
}

// Covers the record kind with nine fixed pairs, where the position of a pair decides which effect
// kind it may hold. An id that loads nothing is skipped here, unlike in the counted lists, but an
// object of the wrong kind fails the container.
TEST_F(TextReadersTest, TextContainerWithFixedEffectPairs) {
  ContainerRecord record;
  record.shadow = 1;
  // The second byte is above 0x7F to show how it is widened: 0xE9 is taken as a signed char, -23,
  // and becomes U+FFE9. The raw text keeps the byte unchanged.
  record.text = {'A', 0xE9};
  // With a shadow the list is split in half, so four ids give two shadow and two face characters.
  record.characters = {kChars, kChars + 1, kChars + 2, kChars + 3};
  record.pairs[0] = {kAlpha, 0};    // guard 0: skipped although the id is valid
  record.pairs[1] = {kScale, 1};    // linked
  record.pairs[2] = {kMissing, 1};  // loads nothing: skipped
  const auto container = ReadAs<JEX_TextContainer>(T::TEXTCONTAINER, record.Write(T::TEXTCONTAINER));
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->GetText(), u"A\uFFE9");
  EXPECT_EQ(container->GetRawText(), record.text);
  EXPECT_TRUE(container->HasShadow());

  // The shadow half comes first.
  const auto& shadow = container->GetCharacterContainers(JEX_TextContainer::kShadow);
  const auto& face = container->GetCharacterContainers(JEX_TextContainer::kFace);
  ASSERT_EQ(shadow.size(), 2u);
  ASSERT_EQ(face.size(), 2u);
  EXPECT_EQ(shadow[0], Load(kChars));
  EXPECT_EQ(shadow[1], Load(kChars + 1));
  EXPECT_EQ(face[0], Load(kChars + 2));
  EXPECT_EQ(face[1], Load(kChars + 3));

  // The guard of the first pair is 0, so its id is not linked although a valid alpha effect is
  // stored under it.
  EXPECT_EQ(container->GetTextFxAlpha(), nullptr);
  EXPECT_NE(container->GetTextFxScale(), nullptr);
  EXPECT_EQ(container->GetTextFxRotate(), nullptr);

  // An effect in a pair meant for another kind fails the container.
  ContainerRecord wrongKind;
  // The alpha effect exists and its guard is set, but the last position does not take that kind.
  wrongKind.pairs[8] = {kAlpha, 1};
  EXPECT_EQ(Read(T::TEXTCONTAINER, wrongKind.Write(T::TEXTCONTAINER)), nullptr);
  EXPECT_FALSE(Wiped());
}

// Both kinds with a counted effect list read the same record and differ in how they decode the
// text. Without a shadow nothing is split, so three characters, an odd number, all belong to the
// face.
TEST_F(TextReadersTest, TextContainerWithCountedEffects) {
  ContainerRecord record;
  record.text = {'o', 'k', 0x80};
  record.characters = {kChars, kChars + 1, kChars + 2};
  record.effects = {kAlpha, kCamera, kSize};  // the camera is passed over
  for (const T type : {T::TEXTCONTAINER2, T::JEXTOKEN_TEXTCONTAINER3}) {
    const auto container = ReadAs<JEX_TextContainer>(type, record.Write(type));
    ASSERT_NE(container, nullptr);
    EXPECT_FALSE(container->HasShadow());
    EXPECT_EQ(container->GetCharacterContainers(JEX_TextContainer::kFace).size(), 3u);
    EXPECT_TRUE(container->GetCharacterContainers(JEX_TextContainer::kShadow).empty());
    EXPECT_NE(container->GetTextFxAlpha(), nullptr);
    EXPECT_NE(container->GetTextFxSize(), nullptr);
    // TEXTCONTAINER2 widens 0x80 to U+FF80; in UTF-8 a lone continuation byte is nothing.
    EXPECT_EQ(container->GetText(), type == T::TEXTCONTAINER2 ? u"ok\uFF80" : u"ok");
  }
}

// Follows 14 bytes to five units: 'A' stays, the tab is dropped, C3 A9 gives U+00E9, the line feed
// stays, the four-byte sequence gives the single unit U+FFFF, E2 82 AC gives U+20AC, and the last
// two bytes give nothing.
TEST_F(TextReadersTest, Utf8ContainerTextKeepsLineFeedsAndDropsOtherControls) {
  ContainerRecord record;
  record.text = {'A', '\t', 0xC3, 0xA9, '\n', 0xF0, 0x9F, 0x98, 0x80, 0xE2, 0x82, 0xAC, 0xE2, 0x82};
  const auto container = ReadAs<JEX_TextContainer>(T::JEXTOKEN_TEXTCONTAINER3,
                                                   record.Write(T::JEXTOKEN_TEXTCONTAINER3));
  ASSERT_NE(container, nullptr);
  // The last sequence is cut off by the end of the text.
  EXPECT_EQ(container->GetText(), u"A\u00E9\n\uFFFF\u20AC");

  // A zero text count and no characters still make a valid container, not a failure.
  ContainerRecord empty;
  const auto none = ReadAs<JEX_TextContainer>(T::JEXTOKEN_TEXTCONTAINER3, empty.Write(T::JEXTOKEN_TEXTCONTAINER3));
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->GetText().empty());
}

// Checks the code and the new position together. Two-byte example: C3 A9 gives 3 * 64 + 41 = 233,
// or 0xE9, and the position moves by 2. On failure the code is -1, but the position still moves
// forward, so a caller looping over the text reaches its end.
TEST(DecodeUtf8Char, OneCharacterAtATime) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t code;
    size_t next;
  };
  const std::vector<Case> cases = {
      {{0x41}, 0x41, 1},
      {{0xC3, 0xA9}, 0xE9, 2},
      {{0xE2, 0x82, 0xAC}, 0x20AC, 3},
      {{0xF0, 0x9F, 0x98, 0x80, 0x41}, 0xFFFF, 4},
      {{0xA9, 0x41}, -1, 1},        // a continuation byte starts nothing
      {{0xE2, 0x82}, -1, 2},        // cut by the end
      {{0xF0, 0x9F, 0x98}, -1, 3},  // cut by the end
  };
  for (const Case& c : cases) {
    size_t position = 0;
    EXPECT_EQ(DecodeUtf8Char(c.bytes.data(), c.bytes.size(), position), c.code);
    EXPECT_EQ(position, c.next);
  }
}

// The same two outcomes as for texts, over the three container kinds: unusable links return null,
// and impossible counts also wipe the store.
TEST_F(TextReadersTest, TextContainerFailures) {
  struct Case {
    const char* name;
    ContainerRecord record;
    T type;
    bool wipes;
  };
  std::vector<Case> cases;
  // Each case starts from a valid record with one character, and change breaks a single thing in
  // it, so the failure can be put down to that change.
  const auto add = [&](const char* name, T type, bool wipes, auto change) {
    ContainerRecord record;
    record.characters = {kChars};
    change(record);
    cases.push_back({name, record, type, wipes});
  };
  add("character id not registered", T::TEXTCONTAINER, false,
      [](ContainerRecord& r) { r.characters = {kChars, kMissing}; });
  add("character id names a font", T::TEXTCONTAINER2, false,
      [](ContainerRecord& r) { r.characters = {kFontA}; });
  add("effect id not registered", T::JEXTOKEN_TEXTCONTAINER3, false,
      [](ContainerRecord& r) { r.effects = {kMissing}; });
  add("negative text count", T::TEXTCONTAINER, true, [](ContainerRecord& r) { r.textBytes = 0xFFFFFFFF; });
  add("text past the end", T::TEXTCONTAINER2, true, [](ContainerRecord& r) { r.textBytes = 5000; });
  add("character count past the end", T::TEXTCONTAINER, true,
      [](ContainerRecord& r) { r.characterCount = 0x7FFFFFFF; });
  add("negative character count", T::TEXTCONTAINER2, true, [](ContainerRecord& r) { r.characterCount = 0xFFFFFFFF; });
  add("effect count past the end", T::JEXTOKEN_TEXTCONTAINER3, true,
      [](ContainerRecord& r) { r.effectCount = 0xFFFFFFFF; });

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A wiping case leaves the flag set and its records gone. Without a fresh store the next case
    // would fail for lack of links and report a wipe it did not cause.
    if (Wiped()) Restock();
    EXPECT_EQ(Read(c.type, c.record.Write(c.type)), nullptr);
    EXPECT_EQ(Wiped(), c.wipes);
  }
}

// The expected float of each property code, in the order the record holds them.
struct EffectCase {
  T type;
  // Int32 fields between the common header and the floats. The test does not compare their values;
  // their number matters, since one too many or too few shifts the floats that follow.
  std::vector<int32_t> settings;
  std::vector<int32_t> codes;
};

// Each effect gets distinct floats, 10 for the first code, 11 for the second and so on, so two
// swapped fields are noticed. For the jitter effects the codes are not in ascending order, and the
// lists give the order within the record.
TEST_F(TextReadersTest, EffectsReadHeaderAndBodyInRecordOrder) {
  const std::vector<EffectCase> cases = {
      {T::TEXT_EFFECT_ALPHA, {}, {67, 68}},
      {T::TEXT_EFFECT_SCALE, {1, 2, 3, 4}, {67, 68, 73, 74, 75, 76, 77, 78}},
      {T::TEXT_EFFECT_ROTATE, {1, 2, 3}, {67, 68}},
      {T::TEXT_EFFECT_JITTERALPHA, {5}, {67, 68, 69}},
      {T::TEXT_EFFECT_JITTERPOS, {1, 2}, {145, 69, 79, 70, 80, 71, 81, 72}},
      {T::TEXT_EFFECT_JITTERSCALE, {1, 2, 3, 4}, {67, 68, 69, 73, 74, 70, 75, 76, 71, 77, 78, 72}},
      {T::TEXT_EFFECT_SLIDE, {}, {99, 100, 101}},
      {T::TEXT_EFFECT_SIZE, {}, {102, 103}},
  };
  for (const EffectCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    Payload p = EffectHeader();
    for (const int32_t setting : c.settings) p.I32(setting);
    for (size_t i = 0; i < c.codes.size(); ++i) p.F32(10.0f + static_cast<float>(i));
    const auto effect = ReadAs<JEX_TextFxBase>(c.type, p);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetType(), c.type);
    EXPECT_FLOAT_EQ(*effect->GetPropertyAddress(64).Field<float>(1), 42.0f);
    EXPECT_EQ(*effect->GetPropertyAddress(146).Field<int32_t>(1), 1);
    EXPECT_EQ(*effect->GetPropertyAddress(147).Field<int32_t>(1), 4);
    EXPECT_EQ(*effect->GetPropertyAddress(148).Field<int32_t>(1), 1);
    EXPECT_FLOAT_EQ(*effect->GetPropertyAddress(65).Field<float>(1), 3.0f);
    EXPECT_FLOAT_EQ(*effect->GetPropertyAddress(66).Field<float>(1), 50.0f);
    EXPECT_EQ(effect->seed, 1234);
    EXPECT_EQ(effect->skipBlanks, 1);
    EXPECT_EQ(effect->skipNewlines, 0);
    for (size_t i = 0; i < c.codes.size(); ++i) {
      const float* field = effect->GetPropertyAddress(c.codes[i]).Field<float>(1);
      // Stops the test before the dereference when an effect does not know the code.
      ASSERT_NE(field, nullptr) << c.codes[i];
      EXPECT_FLOAT_EQ(*field, 10.0f + static_cast<float>(i)) << c.codes[i];
    }
  }

  // The four settings are there but the eight floats are missing. A record that ends within its
  // fixed fields yields null without a wipe, unlike one whose stored count is too large.
  const auto scale = std::dynamic_pointer_cast<JEX_TextFxScale>(
      Read(T::TEXT_EFFECT_SCALE, EffectHeader().I32(1).I32(2).I32(3).I32(4)));
  ASSERT_EQ(scale, nullptr);  // cut short: dropped by the dispatcher
  EXPECT_FALSE(Wiped());
}

TEST_F(TextReadersTest, ColourAndExplodeEffects) {
  Payload colour = EffectHeader();
  colour.U32(0xFF0000FF).U32(0x8000FF00);
  const auto fxColour = ReadAs<JEX_TextFxColor>(T::TEXT_EFFECT_COLOR, colour);
  ASSERT_NE(fxColour, nullptr);
  EXPECT_EQ(fxColour->startColor, 0xFF0000FFu);
  EXPECT_EQ(fxColour->endColor, 0x8000FF00u);

  Payload explode = EffectHeader();
  // Each float equals its property code, so one loop can check them. The int32 6 and the byte 1
  // sit between floats: reading either at another width would spoil 97 or 98.
  explode.F32(91).F32(92).F32(93).F32(94).F32(95).F32(96).I32(6).F32(97).U8(1).F32(98);
  const auto fxExplode = ReadAs<JEX_TextFxExplode>(T::TEXT_EFFECT_EXPLODE, explode);
  ASSERT_NE(fxExplode, nullptr);
  for (int32_t code = 91; code <= 98; ++code) {
    EXPECT_FLOAT_EQ(*fxExplode->GetPropertyAddress(code).Field<float>(1), static_cast<float>(code)) << code;
  }
  EXPECT_EQ(fxExplode->axes, 6);
  EXPECT_EQ(fxExplode->spinFlag, 1);
}

// Builds an arrange body that goes after no common header, unlike the other effects. The floats 82
// to 90 equal their property codes, and the two arrays come before the final displacement, so its
// offset depends on their lengths.
Payload ArrangeRecord(const std::vector<float>& positions, const std::vector<float>& advances) {
  Payload p;
  p.F32(82).F32(83).I32(1).F32(84).F32(85).F32(86).F32(87).F32(88).F32(89).I32(200).I32(1).F32(90).I32(1);
  // The array lengths are in bytes: three positions are written as 12 and two advances as 8.
  p.I32(static_cast<int32_t>(positions.size() * 4));
  for (const float v : positions) p.F32(v);
  p.I32(static_cast<int32_t>(advances.size() * 4));
  for (const float v : advances) p.F32(v);
  p.F32(7).F32(8).F32(9);
  return p;
}

TEST_F(TextReadersTest, ArrangeEffectWithSavedPositionsAndAdvances) {
  const auto arrange =
      ReadAs<JEX_TextFxArrange>(T::TEXT_EFFECT_ARRANGE, ArrangeRecord({1.0f, 2.5f, -3.0f}, {0.5f, 0.25f}));
  ASSERT_NE(arrange, nullptr);
  for (int32_t code = 82; code <= 90; ++code) {
    EXPECT_FLOAT_EQ(*arrange->GetPropertyAddress(code).Field<float>(1), static_cast<float>(code)) << code;
  }
  EXPECT_EQ(arrange->shape, 1);
  EXPECT_EQ(arrange->measuredWidth, 200);
  EXPECT_EQ(arrange->direction, 1);
  EXPECT_EQ(arrange->followCurve, 1);
  EXPECT_EQ(arrange->GetCharPositions(), (std::vector<float>{1.0f, 2.5f, -3.0f}));
  EXPECT_EQ(arrange->GetCharAdvances(), (std::vector<float>{0.5f, 0.25f}));
  EXPECT_FLOAT_EQ(arrange->faceDisplacement.x, 7.0f);
  EXPECT_FLOAT_EQ(arrange->faceDisplacement.z, 9.0f);

  // Two zero lengths are valid. The displacement that follows must still be read, which the y
  // value of 8 shows.
  const auto bare = ReadAs<JEX_TextFxArrange>(T::TEXT_EFFECT_ARRANGE, ArrangeRecord({}, {}));
  ASSERT_NE(bare, nullptr);
  EXPECT_TRUE(bare->GetCharPositions().empty());
  EXPECT_FLOAT_EQ(bare->faceDisplacement.y, 8.0f);
  EXPECT_FALSE(Wiped());

  // A block that runs past the payload's end is damage.
  Payload cut;
  cut.F32(82).F32(83).I32(1).F32(84).F32(85).F32(86).F32(87).F32(88).F32(89).I32(0).I32(0).F32(90).I32(0);
  // The block claims 4000 bytes, but one float, four bytes, follows.
  cut.I32(4000).F32(1.0f);
  EXPECT_EQ(Read(T::TEXT_EFFECT_ARRANGE, cut), nullptr);
  EXPECT_TRUE(Wiped());
}

}  // namespace
