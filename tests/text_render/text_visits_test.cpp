// Texts in the render engine's passes, through the recording back-end: characters drawn in list order (shadows
// first) inside their text's group, file-made text animated by its effects, rebuilding against re-laying, clocks
// that keep ticking, and releasing a scene that shows text.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "render/engine/render_engine.h"
#include "render/record/recording_graphics.h"
#include "scene/colour.h"
#include "scene/functions.h"
#include "scene/image.h"
#include "scene/texture.h"
#include "tests/render_engine/render_fixture.h"
#include "tests/text/text_fixture.h"
#include "text/char_node.h"
#include "text/text_clock.h"

namespace {

double g_now = 100.0;
double FakeNow() { return g_now; }

class TextVisits : public text_test::TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    m_engine = MakeRecordingRenderEngine(m_host, &m_graphics);
    m_viewport.width = 160;
    m_viewport.height = 90;
    ShowInLayer(m_viewport, 0, m_scene);
  }
  void TearDown() override {
    SetTextClockSource(nullptr);
    m_engine->Shutdown();
  }

  // One frame of the scene, which shows the given holders under its root; the calls start afresh.
  void Draw(const std::vector<std::shared_ptr<JEX_Container>>& holders) {
    m_scene->SetRootContainer(ChainUnderRoot(holders));
    m_graphics->ClearCalls();
    m_engine->DrawFrame(m_window, m_viewport, 0);
  }
  // The containers, among `nodes`, in the order of their DrawGeometry calls.
  std::vector<const JEX_Container*> DrawnOrder(const std::vector<std::shared_ptr<JEX_Container>>& nodes) const {
    std::vector<const JEX_Container*> drawn;
    for (const auto& line : m_graphics->CallsOf("DrawGeometry")) {
      for (const auto& node : nodes) {
        if (line.find(JEX_RecordingGraphics::ObjectName(node.get())) != std::string::npos) drawn.push_back(node.get());
      }
    }
    return drawn;
  }
  size_t CountCalls(const std::string& name, const void* object) const {
    const auto calls = m_graphics->CallsOf(name);
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& line) {
      return line.find(JEX_RecordingGraphics::ObjectName(object)) != std::string::npos;
    }));
  }

  TestRenderHost m_host;
  JEX_RecordingGraphics* m_graphics = nullptr;
  std::unique_ptr<JEX_RenderEngine> m_engine;
  JEX_RenderWindow m_window{1, 10, 11, 160, 90};
  JEX_Viewport m_viewport;
  std::shared_ptr<JEX_Scene> m_scene = SceneWithRoot(std::make_shared<JEX_Container>());
};

// A container of the scene file's own: a quad of its own and its own colour.
std::shared_ptr<JEX_Container> FileCharacter(float x) {
  return MakeQuadNode(x, 0.0f, x + 1.0f, 1.0f, {1.0f, 1.0f, 1.0f, 1.0f});
}

TEST_F(TextVisits, CharactersDrawInListOrderShadowsFirstWhateverTheirDepth) {
  auto text = MakeText(u"ab", text_test::SquareFont(u"ab", 10, 12.0f, 5.0f), 0, true);
  // The shadow sits nearer than its face; it is still drawn first, as the characters are a group in list order.
  text->Settings().shadowDepth = -5.0f;
  text->Settings().shadowAlpha = 1.0f;
  Draw({m_parent});
  const auto& face = text->GetCharacterContainers(JEX_TextContainer::kFace);
  const auto& shadow = text->GetCharacterContainers(JEX_TextContainer::kShadow);
  ASSERT_EQ(face.size(), 2u);
  ASSERT_EQ(shadow.size(), 2u);
  const std::vector<std::shared_ptr<JEX_Container>> order = {shadow[0], shadow[1], face[0], face[1]};
  float depth = 1001.0f;
  for (const auto& character : order) {
    const RenderItem* item = m_engine->FindRenderItem(character.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item, m_engine->TransparentPool().Find(character.get())) << "characters are always transparent";
    EXPECT_EQ(item->groupKey, m_parent) << "the text's container is the characters' group";
    EXPECT_FLOAT_EQ(item->depth, depth);
    depth -= 1.0f;
  }
  std::vector<const JEX_Container*> expected;
  for (const auto& character : order) expected.push_back(character.get());
  EXPECT_EQ(DrawnOrder(order), expected);
  // Each character draws its font's glyph mesh; both 'a's share one.
  auto glyphOf = [](const std::shared_ptr<JEX_Container>& c) {
    return std::dynamic_pointer_cast<JEX_CharNode>(c->GetDrawable())->GetGlyph();
  };
  EXPECT_EQ(glyphOf(face[0]), glyphOf(shadow[0]));
  EXPECT_EQ(CountCalls("DrawGeometry", glyphOf(face[0]).get()), 2u);
}

TEST_F(TextVisits, FileMadeTextIsAnimatedByItsEffectsAndDrawn) {
  auto text = std::make_shared<JEX_TextContainer>();
  text->SetText(u"a b");
  const std::vector<std::shared_ptr<JEX_Container>> faces = {FileCharacter(0.0f), FileCharacter(2.0f)};
  const std::vector<std::shared_ptr<JEX_Container>> shadows = {FileCharacter(0.1f), FileCharacter(2.1f)};
  for (const auto& c : faces) ASSERT_TRUE(text->SetCharacterContainer(JEX_TextContainer::kFace, c));
  for (const auto& c : shadows) ASSERT_TRUE(text->SetCharacterContainer(JEX_TextContainer::kShadow, c));
  text->SetHasShadow(true);
  auto alpha = std::make_shared<JEX_TextFxAlpha>();
  alpha->order = 0;
  alpha->window = 1.0f;
  alpha->startAlpha = 0.0f;
  alpha->endAlpha = 100.0f;
  alpha->progress = 100.0f;
  ASSERT_TRUE(text->SetTextFxAlpha(alpha));
  for (const auto& c : faces) c->GetColorOrMaterial()->SetAlpha(0.25f);
  for (const auto& c : shadows) c->GetColorOrMaterial()->SetAlpha(0.25f);
  auto holder = std::make_shared<JEX_Container>();
  holder->SetDrawable(text);
  Draw({holder});
  for (const auto* list : {&faces, &shadows}) {
    for (const auto& c : *list) {
      EXPECT_FLOAT_EQ(c->GetColorOrMaterial()->GetAlpha(), 1.0f);
      EXPECT_EQ(CountCalls("CreateGeometryBuffers", c->GetDrawable().get()), 1u);
      EXPECT_EQ(CountCalls("DrawGeometry", c.get()), 1u);
    }
  }
  // At 60 the first character has risen and the last not yet; each shadow follows its face.
  alpha->progress = 60.0f;
  alpha->progressChanged = 1;
  Draw({holder});
  EXPECT_FLOAT_EQ(faces[0]->GetColorOrMaterial()->GetAlpha(), 1.0f);
  EXPECT_FLOAT_EQ(faces[1]->GetColorOrMaterial()->GetAlpha(), 0.0f);
  EXPECT_FLOAT_EQ(shadows[0]->GetColorOrMaterial()->GetAlpha(), 1.0f);
  EXPECT_FLOAT_EQ(shadows[1]->GetColorOrMaterial()->GetAlpha(), 0.0f);
}

TEST_F(TextVisits, NewTextRebuildsWhileLayoutValuesOnlyMoveTheCharacters) {
  auto text = MakeText(u"ab", text_test::SquareFont(u"abc", 10, 12.0f, 5.0f));
  text->Settings().lineAlignment = 1;
  Draw({m_parent});
  const auto before = text->GetCharacterContainers(JEX_TextContainer::kFace);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_FLOAT_EQ(At(*text, 1).x, 12.0f);

  // A channel writes the letter spacing (property 144): laid out again, the same characters.
  const JEX_PropertyAddress spacing = text->GetPropertyAddress(144);
  ASSERT_NE(spacing.Field<float>(1), nullptr);
  *spacing.Field<float>(1) = 3.0f;
  *spacing.ChangeMark() = 1;
  Draw({m_parent});
  EXPECT_EQ(text->GetCharacterContainers(JEX_TextContainer::kFace), before);
  EXPECT_FLOAT_EQ(At(*text, 1).x, 15.0f);
  EXPECT_FALSE(text->IsLayoutChanged());

  {
    platform::RecursiveLock lock(text->GetTextMutex());
    text->SetText(u"abc");
  }
  Draw({m_parent});
  const auto& after = text->GetCharacterContainers(JEX_TextContainer::kFace);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_NE(after[0], before[0]);
  EXPECT_FALSE(text->IsTextChanged());
  EXPECT_FLOAT_EQ(At(*text, 2).x, 30.0f);
  EXPECT_EQ(CountCalls("DrawGeometry", after[2].get()), 1u);
}

TEST_F(TextVisits, RunningSecondsClockKeepsTickingBetweenChanges) {
  SetTextClockSource(FakeNow);
  g_now = 100.0;
  auto text = MakeText(u"t=", text_test::SquareFont(u"t=0123456789", 10, 12.0f, 5.0f));
  auto clock = std::make_shared<TextClock>();
  clock->format = "ss";
  clock->position = 2;
  clock->running = 1;
  clock->lastWallTime = g_now;
  clock->seconds = -1;  // nothing shown yet
  text->AddClock(clock);
  Draw({m_parent});  // builds "t=", the clock shows 00
  Draw({m_parent});  // rebuilds "t=00"
  EXPECT_EQ(text->EffectText(), u"t=00");
  // Two frames within one second change nothing shown; the third passes the second.
  for (const double now : {100.4, 100.8, 101.2}) {
    g_now = now;
    Draw({m_parent});
  }
  Draw({m_parent});
  EXPECT_EQ(text->EffectText(), u"t=01");
  EXPECT_EQ(text->GetCharacterContainers(JEX_TextContainer::kFace).size(), 4u);
}

TEST_F(TextVisits, ReleasingTheSceneFreesTheGlyphsWhichComeBackNextFrame) {
  auto text = MakeText(u"a", text_test::SquareFont(u"a", 10, 12.0f, 5.0f), 1);
  Draw({m_parent});
  const auto& face = text->GetCharacterContainers(JEX_TextContainer::kFace);
  ASSERT_EQ(face.size(), 1u);
  const auto glyph = std::dynamic_pointer_cast<JEX_CharNode>(face[0]->GetDrawable())->GetGlyph();
  const auto atlas = face[0]->GetTexture(0)->GetCurrentImage();
  ASSERT_TRUE(glyph && atlas);
  EXPECT_EQ(CountCalls("CreateGeometryBuffers", glyph.get()), 1u);
  EXPECT_EQ(CountCalls("CreateTexture", atlas.get()), 1u);
  m_graphics->ClearCalls();
  m_engine->ReleaseNode(m_scene);
  EXPECT_EQ(CountCalls("ReleaseGeometryBuffers", glyph.get()), 1u);
  EXPECT_EQ(CountCalls("DeleteTexture", atlas.get()), 1u);
  Draw({m_parent});
  EXPECT_EQ(CountCalls("CreateGeometryBuffers", glyph.get()), 1u);
  EXPECT_EQ(CountCalls("CreateTexture", atlas.get()), 1u);
}

}  // namespace
