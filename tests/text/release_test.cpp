// Releasing characters: a live text's characters show the font's glyphs and free nothing of them; a file-made
// text's characters own their meshes, which are freed, or handed to the release hook when the text is dropped.
#include <gtest/gtest.h>

#include <vector>

#include "scene/geometry.h"
#include "scene/visitor.h"
#include "tests/text/text_fixture.h"
#include "text/char_node.h"

namespace {

// Writes down every container it is handed.
class ContainerRecorder final : public JEX_IVisitor {
 public:
  std::vector<const JEX_Container*> containers;
  void VisitContainer(std::shared_ptr<JEX_Container> container) override { containers.push_back(container.get()); }
};

class ReleaseTest : public text_test::TextTest {};

std::shared_ptr<JEX_Container> FileCharacter() {
  auto character = std::make_shared<JEX_Container>();
  character->SetDrawable(std::make_shared<JEX_GeometryFGL>());
  return character;
}

TEST_F(ReleaseTest, LiveCharactersLeaveTheFontsObjectsAlone) {
  auto text = MakeText(u"ab", text_test::SquareFont(u"ab", 10, 12.0f, 5.0f));
  Build(*text);
  ASSERT_EQ(text->GetCharacterContainers(0).size(), 2u);
  ContainerRecorder releaser;
  text->ReleaseGlyphs(&releaser);
  EXPECT_TRUE(releaser.containers.empty());
  EXPECT_TRUE(text->GetCharacterContainers(0).empty());
}

TEST_F(ReleaseTest, FileMadeCharactersAreReleased) {
  JEX_TextContainer text;
  auto a = FileCharacter();
  auto b = FileCharacter();
  ASSERT_TRUE(text.SetCharacterContainer(0, a));
  ASSERT_TRUE(text.SetCharacterContainer(1, b));
  ContainerRecorder releaser;
  text.ReleaseGlyphs(&releaser);
  EXPECT_EQ(releaser.containers, (std::vector<const JEX_Container*>{a.get(), b.get()}));
}

TEST_F(ReleaseTest, DroppedTextHandsItsOwnCharactersToTheHook) {
  std::vector<std::shared_ptr<JEX_Base>> queued;
  SetTextReleaseHook([&queued](const std::shared_ptr<JEX_Base>& node) { queued.push_back(node); });
  auto own = FileCharacter();
  {
    auto text = std::make_shared<JEX_TextContainer>();
    ASSERT_TRUE(text->SetCharacterContainer(0, own));
    auto live = MakeText(u"a", text_test::SquareFont(u"a", 10, 12.0f, 5.0f));
    Build(*live);
    m_parent = std::make_shared<JEX_Container>();
  }
  SetTextReleaseHook(nullptr);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], own);
}

TEST_F(ReleaseTest, FileMadeTextFindsCharactersPastBlanksAndNewlines) {
  JEX_TextContainer text;
  text.SetText(u"a b\nc");
  std::vector<std::shared_ptr<JEX_Container>> made;
  for (int i = 0; i < 3; ++i) {
    made.push_back(FileCharacter());
    ASSERT_TRUE(text.SetCharacterContainer(0, made.back()));
  }
  EXPECT_EQ(text.GetCharContainerForChar(0, false), made[0]);
  EXPECT_EQ(text.GetCharContainerForChar(1, false), nullptr);
  EXPECT_EQ(text.GetCharContainerForChar(2, false), made[1]);
  EXPECT_EQ(text.GetCharContainerForChar(4, false), made[2]);
  EXPECT_EQ(text.GetCharContainerForChar(9, false), nullptr);
  EXPECT_EQ(text.GetCharContainerForChar(0, true), nullptr);
}

// The effects find characters through a map made once per pass; it must answer what the search answers, for
// file-made lists (which skip blanks and newlines, and may be shorter or longer than the text) and live text.
TEST_F(ReleaseTest, CharacterMapAnswersWhatTheSearchAnswers) {
  struct Case {
    std::u16string text;
    int faces;
    int shadows;
  };
  const Case cases[] = {{u"", 0, 0},        {u" ", 1, 0},           {u"\n\n", 0, 0},
                        {u"a b\nc", 3, 3},  {u"  ab  \n c d\n", 4, 2}, {u"abc", 2, 5},
                        {u"x\n\ny z", 3, 1}};
  for (const Case& c : cases) {
    JEX_TextContainer text;
    text.SetText(c.text);
    for (int i = 0; i < c.faces; ++i) ASSERT_TRUE(text.SetCharacterContainer(0, FileCharacter()));
    for (int i = 0; i < c.shadows; ++i) ASSERT_TRUE(text.SetCharacterContainer(1, FileCharacter()));
    const TextCharacterMap map(text, text.GetText());
    for (size_t i = 0; i < c.text.size() + 2; ++i) {
      for (bool shadow : {false, true}) {
        EXPECT_EQ(map.At(i, shadow), text.GetCharContainerForChar(i, shadow))
            << "file-made, case " << (&c - cases) << ", index " << i << ", shadow " << shadow;
      }
    }
  }
  // A live text: the index is the list position.
  auto live = MakeText(u"a b\nq a", text_test::SquareFont(u"ab", 10, 12.0f, 5.0f), 0, true);
  Build(*live);
  const TextCharacterMap map(*live, live->EffectText());
  for (size_t i = 0; i < 9; ++i) {
    for (bool shadow : {false, true}) {
      EXPECT_EQ(map.At(i, shadow), live->GetCharContainerForChar(i, shadow)) << "live, index " << i;
    }
  }
  EXPECT_NE(map.At(0, true), nullptr);
}

}  // namespace
