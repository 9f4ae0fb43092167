// The render engine through the recording back-end: pools and comparators, the order of a viewport's calls, pool
// limits, window changes, skips, groups, stencil and scissor state, and releases off the engine thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/config.h"
#include "render/engine/factory_fgl.h"
#include "render/engine/render_item_pool.h"
#include "render/engine/render_visitor.h"
#include "render/record/recording_graphics.h"
#include "scene/channel_interpolate.h"
#include "scene/image.h"
#include "scene/mask.h"
#include "tests/render_engine/render_fixture.h"

namespace {

// Runs the engine on a back-end that logs its calls as lines of text, so the checks read that log
// instead of pixels. A typical test builds nodes with the fixture helpers, puts their scene in a
// layer of m_viewport, calls Draw and then counts or compares logged calls. The engine owns the
// back-end and m_graphics only borrows it. The log keeps growing over frames until it is cleared,
// so tests that draw more than once compare totals or differences. The pool and factory tests need
// no frame and do without the fixture.
class RenderEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_engine = MakeRecordingRenderEngine(m_host, &m_graphics);
    m_viewport.width = 160;
    m_viewport.height = 90;
  }
  void TearDown() override { m_engine->Shutdown(); }

  int32_t Draw(uint32_t index = 0) { return m_engine->DrawFrame(m_window, m_viewport, index); }
  // The names of the calls, in order, from the first call of `from` on.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    // A line is the call's name and then its arguments, split by spaces. Without a space find
    // answers npos, and substr keeps the whole line.
    for (const auto& line : m_graphics->Calls()) names.push_back(line.substr(0, line.find(' ')));
    return names;
  }
  // Names an object the way the log does, so that a test can look for its own nodes in a logged
  // line.
  static std::string Obj(const void* p) { return JEX_RecordingGraphics::ObjectName(p); }

  TestRenderHost m_host;
  JEX_RecordingGraphics* m_graphics = nullptr;
  // Declared after m_host so that it is destroyed first: the engine is built on a reference to the
  // host.
  std::unique_ptr<JEX_RenderEngine> m_engine;
  JEX_RenderWindow m_window{1, 10, 11, 160, 90};
  JEX_Viewport m_viewport;
};

TEST(RenderItemPool, NextPowerOfTwoTable) {
  // Sizes round up to a power of two, at least 16: 17 gives 32, and 720 gives 1024. 131072 is the
  // largest size served; one more answers 0, as does the largest 32-bit value, where doubling
  // would overflow.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 16},     {1, 16},       {16, 16},        {17, 32},
                                                 {20, 32},    {32, 32},      {33, 64},        {720, 1024},
                                                 {1080, 2048}, {1920, 2048}, {131072, 131072}, {131073, 0},
                                                 {0xFFFFFFFFu, 0}};
  for (const auto& [size, expected] : cases) EXPECT_EQ(NextPowerOfTwo(size), expected) << size;
}

TEST(RenderItemPool, AcquireStopsAtCapacityAndKeepsRecords) {
  JEX_RenderItemPool pool(3, CompareOpaqueItems);
  RenderItem* first = pool.Acquire();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(pool.Acquire(), nullptr);
  EXPECT_NE(pool.Acquire(), nullptr);
  // A full pool answers null, so callers have to check each Acquire.
  EXPECT_EQ(pool.Acquire(), nullptr);
  pool.SetCount(0);
  EXPECT_EQ(pool.Acquire(), first);  // records are reused, not reallocated
}

TEST(RenderItemPool, TransparentOrderIsGroupThenFarToNearThenSequence) {
  JEX_RenderItemPool pool(8, CompareTransparentItems);
  auto group = std::make_shared<JEX_Container>();
  struct Case {
    bool inGroup;
    float depth;
    int32_t sequence;
  };
  // Records without a group come first, then the group's; within each, the larger depth leads. The
  // two at 0.8 tie, so sequence 2 stays before 3, and 0.2 follows. In the group 1000.5 precedes
  // 999.5, giving 2, 3, 0, 4, 1.
  const Case cases[] = {{false, 0.2f, 0}, {true, 999.5f, 1}, {false, 0.8f, 2}, {false, 0.8f, 3}, {true, 1000.5f, 4}};
  for (const Case& c : cases) {
    RenderItem* item = pool.Acquire();
    item->groupKey = c.inGroup ? group : nullptr;
    item->depth = c.depth;
    item->sequence = c.sequence;
  }
  pool.Sort();
  std::vector<int32_t> order;
  for (size_t i = 0; i < pool.Count(); ++i) order.push_back(pool.At(i)->sequence);
  EXPECT_EQ(order, (std::vector<int32_t>{2, 3, 0, 4, 1}));
  // LowerBound answers the index of a group's first record in the sorted pool: 0 for the ungrouped
  // ones, 3 for the group behind those three, and -1 for a key that no record has.
  EXPECT_EQ(pool.LowerBound(nullptr), 0);
  EXPECT_EQ(pool.LowerBound(group.get()), 3);
  // The pool's own address serves as a key that cannot equal the group's.
  EXPECT_EQ(pool.LowerBound(reinterpret_cast<JEX_Container*>(&pool)), -1);
  JEX_RenderItemPool empty(4, CompareTransparentItems);
  EXPECT_EQ(empty.LowerBound(nullptr), -1);
}

TEST_F(RenderEngineTest, OneOpaqueQuadCallOrder) {
  auto node = MakeQuadNode(-1, -1, 1, 1);
  ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot({node})));
  // DrawFrame answers the number of scenes drawn, here the one in layer 0.
  EXPECT_EQ(Draw(), 1);
  const std::vector<std::string> expected = {
      "ClearDebugText", "Initialize", "ResetStateCache", "ResetWindowState", "CreateGeometryBuffers",
      "SetLightModelTwoSide", "SetDepthMask", "SetFrontFace", "SetShadeModel", "BeginCamera",
      "LoadModelViewMatrix", "DisableAllLights", "SetTexturing", "SetUnlitWhite"};
  auto names = Names();
  ASSERT_GE(names.size(), expected.size());
  // Only the start of the log is compared, up to the point where the scene's own items begin.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + expected.size()), expected);
  EXPECT_EQ(m_graphics->CountOf("EnableClipPlane"), 6u);
  // The opaque item: white unlit (no colour), no texture, default state, no scissor, stencil always, drawn.
  auto draw = std::find(names.begin(), names.end(), "DrawGeometry");
  ASSERT_NE(draw, names.end());
  // The start checked above holds 14 calls and no DrawGeometry, so stepping back seven from the
  // first draw stays inside the list.
  const std::vector<std::string> before(draw - 7, draw + 1);
  EXPECT_EQ(before, (std::vector<std::string>{"LoadModelViewMatrix", "SetUnlitColor", "SetTexturing", "SetAlphaTest",
                                              "ResetDefaultState", "SetScissorTest", "SetStencilFunc",
                                              "DrawGeometry"}));
  EXPECT_EQ(m_graphics->CallsOf("SetUnlitColor").back(), "SetUnlitColor 1 1 1 1");
  EXPECT_EQ(m_graphics->CallsOf("SetStencilFunc").back(), "SetStencilFunc 23 255 255");
  EXPECT_EQ(m_graphics->CallsOf("DrawGeometry").back(),
            "DrawGeometry " + Obj(node->GetDrawable().get()) + " 1 " + Obj(node.get()) + " 1");
}

TEST_F(RenderEngineTest, PoolLimitDraws4096Of4097OpaqueItems) {
  std::vector<std::shared_ptr<JEX_Container>> nodes;
  // The nodes share one geometry, so the limit is seen to count nodes and not distinct geometries.
  auto geometry = MakeQuadGeometry(0, 0, 1, 1);
  for (int i = 0; i < 4097; ++i) {
    auto node = std::make_shared<JEX_Container>();
    node->SetDrawable(geometry);
    nodes.push_back(node);
  }
  ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot(nodes)));
  Draw();
  EXPECT_EQ(m_graphics->CountOf("DrawGeometry"), 4096u);
  // The last node, index 4096, finds the pool full and gets no item; index 4095 takes the last
  // place. The frame is still drawn with the items that fitted.
  EXPECT_EQ(m_engine->FindRenderItem(nodes.back().get()), nullptr);
  EXPECT_NE(m_engine->FindRenderItem(nodes[4095].get()), nullptr);
}

TEST_F(RenderEngineTest, StateCacheResetOnlyWhenTheWindowIdChanges) {
  ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot({MakeQuadNode(0, 0, 1, 1)})));
  Draw();
  Draw();
  EXPECT_EQ(m_graphics->CountOf("ResetStateCache"), 1u);
  // A new window, possibly at the address of a freed one, is recognised by its id.
  auto other = std::make_unique<JEX_RenderWindow>(2, 10, 12, 160, 90);
  m_engine->DrawFrame(*other, m_viewport, 0);
  // Freed before the next window is made, so that the allocator is free to hand out the same
  // address again.
  other.reset();
  auto again = std::make_unique<JEX_RenderWindow>(3, 10, 13, 160, 90);
  m_engine->DrawFrame(*again, m_viewport, 0);
  // One reset for window 1, whose second frame adds none, and one each for windows 2 and 3.
  EXPECT_EQ(m_graphics->CountOf("ResetStateCache"), 3u);
}

TEST_F(RenderEngineTest, BeginCameraFailureAndZeroSizedViewportDrawNothing) {
  ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot({MakeQuadNode(0, 0, 1, 1)})));
  m_graphics->SetAnswer("BeginCamera", 0);
  EXPECT_EQ(Draw(), 0);
  EXPECT_EQ(m_graphics->CountOf("DrawGeometry"), 0u);
  // BeginCamera succeeds again, so the next 0 can come only from the viewport's height.
  m_graphics->SetAnswer("BeginCamera", 1);
  m_viewport.height = 0;
  EXPECT_EQ(Draw(), 0);
  // Still the one call from the first frame: a viewport without height is left before the camera
  // is begun.
  EXPECT_EQ(m_graphics->CountOf("BeginCamera"), 1u);
}

// Past the window's drawing deadline the rest of its geometry, opaque or transparent, and its later scenes are left
// out of the frame, and the window says so; without a deadline everything is drawn.
TEST_F(RenderEngineTest, ADrawingPastTheWindowsDeadlineLeavesTheRestOut) {
  struct Case {
    const char* name;
    std::vector<float> rgba;  // empty: opaque
    bool pastDeadline;
    size_t drawn;
  };
  const std::vector<Case> cases = {
      {"opaque, no deadline", {}, false, 10},
      {"opaque, past the deadline", {}, true, 0},
      {"transparent, no deadline", {1, 1, 1, 0.5f}, false, 10},
      {"transparent, past the deadline", {1, 1, 1, 0.5f}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<JEX_Container>> nodes;
    for (int i = 0; i < 10; ++i) nodes.push_back(MakeQuadNode(0, 0, 1, 1, c.rgba));
    // Five nodes go in each of two layers, so a count of 0 shows that the later scene is left out
    // as well as the rest of the first.
    ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot({nodes.begin(), nodes.begin() + 5})));
    ShowInLayer(m_viewport, 1, SceneWithRoot(ChainUnderRoot({nodes.begin() + 5, nodes.end()})));
    // The window is shared by the cases, so the mark left by the one before has to be taken off.
    m_window.drawCut = false;
    // A deadline one millisecond ago has passed before the first item, so the result does not
    // depend on the machine's speed. The default time point stands for no deadline.
    m_window.drawDeadline = c.pastDeadline ? std::chrono::steady_clock::now() - std::chrono::milliseconds(1)
                                           : std::chrono::steady_clock::time_point{};
    const size_t before = m_graphics->CountOf("DrawGeometry");
    Draw();
    EXPECT_EQ(m_graphics->CountOf("DrawGeometry") - before, c.drawn);
    EXPECT_EQ(m_window.drawCut, c.pastDeadline);
  }
}

TEST_F(RenderEngineTest, GraphicsOffReturnsBeforeTheUploadPass) {
  // The config is not handed to the engine; the test relies on the engine finding the setting by
  // itself.
  JEX_Config config;
  config.graphics = false;
  ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot({MakeQuadNode(0, 0, 1, 1)})));
  EXPECT_EQ(Draw(), 0);
  EXPECT_EQ(m_graphics->CountOf("CreateGeometryBuffers"), 0u);
  EXPECT_EQ(m_graphics->CountOf("BeginCamera"), 0u);
}

TEST_F(RenderEngineTest, InactiveAndZeroScaleSkipTheirSubtreeButNotTheirSibling) {
  auto inactive = MakeQuadNode(0, 0, 1, 1);
  inactive->SetActive(0);
  // This child is active itself, so it stays undrawn only if the walk skips the whole subtree.
  inactive->SetChild(MakeQuadNode(0, 0, 1, 1));
  auto flat = MakeQuadNode(0, 0, 1, 1);
  // One zero axis is enough to flatten a container.
  flat->GetTransformation()->SetScale({1, 0, 1});
  flat->SetChild(MakeQuadNode(0, 0, 1, 1));
  auto followedFlat = MakeQuadNode(0, 0, 1, 1);
  followedFlat->GetTransformation()->SetScale({1, 0, 1});
  // A followed container is exempt from the zero-scale skip and is drawn although it is flat.
  followedFlat->SetFollowed(true);
  auto shown = MakeQuadNode(0, 0, 1, 1);
  ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot({inactive, flat, followedFlat, shown})));
  Draw();
  const auto draws = m_graphics->CallsOf("DrawGeometry");
  // Of the six quads two are left: the inactive and the flat container each drop themselves and
  // one child.
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_NE(draws[0].find(Obj(followedFlat.get())), std::string::npos);
  EXPECT_NE(draws[1].find(Obj(shown.get())), std::string::npos);
}

TEST_F(RenderEngineTest, ZSortOffGroupDrawsItsChildrenInSiblingOrderAfterItself) {
  auto group = MakeQuadNode(0, 0, 1, 1, {1, 1, 1, 0.5f});
  auto zsort = std::make_shared<JEX_ZSortOffFunc>();
  zsort->SetValue(1);
  group->SetZSortOffFunc(zsort);
  std::vector<std::shared_ptr<JEX_Container>> children;
  for (int i = 0; i < 3; ++i) children.push_back(MakeQuadNode(0, 0, 1, 1, {1, 1, 1, 0.5f}));
  group->SetChild(children[0]);
  children[0]->SetNext(children[1]);
  children[1]->SetNext(children[2]);
  auto loose = MakeQuadNode(0, 0, 1, 1, {1, 1, 1, 0.5f});
  ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot({loose, group})));
  Draw();
  // In the group the depth stands for the place among the siblings: 1001 for the first child, down
  // to 999 for the third. Sorting far to near then gives sibling order, whatever the children's
  // real distances.
  EXPECT_FLOAT_EQ(m_engine->FindRenderItem(children[0].get())->depth, 1001.0f);
  EXPECT_FLOAT_EQ(m_engine->FindRenderItem(children[2].get())->depth, 999.0f);
  std::vector<const void*> drawn;
  for (const auto& line : m_graphics->CallsOf("DrawGeometry")) {
    // The nodes are collected in the order of the logged draws, so the comparison below checks
    // order as well as presence.
    for (const auto* node : {loose.get(), group.get(), children[0].get(), children[1].get(), children[2].get()}) {
      if (line.find(Obj(node)) != std::string::npos) drawn.push_back(node);
    }
  }
  EXPECT_EQ(drawn, (std::vector<const void*>{loose.get(), group.get(), children[0].get(), children[1].get(),
                                             children[2].get()}));
}

TEST_F(RenderEngineTest, StencilWriterAndMaskedContainer) {
  auto writer = MakeQuadNode(0, 0, 1, 1);
  // Value 1 makes a container write the mask and value 2 makes it test the mask; the mode picks
  // the stencil bits for both.
  auto writes = std::make_shared<JEX_MaskFunc>();
  writes->SetValue(1);
  writes->SetMode(4);
  writer->SetMaskFunc(writes);
  auto masked = MakeQuadNode(0, 0, 1, 1);
  auto tested = std::make_shared<JEX_MaskFunc>();
  tested->SetValue(2);
  tested->SetMode(4);
  masked->SetMaskFunc(tested);
  auto scene = SceneWithRoot(ChainUnderRoot({writer, masked}));
  auto invert = std::make_shared<JEX_MaskInvertFunc>();
  invert->SetValue(3);
  scene->SetMaskInvertFunc(invert);
  ShowInLayer(m_viewport, 0, scene);
  Draw();
  const auto names = Names();
  const auto begin = std::find(names.begin(), names.end(), "BeginMaskWrite");
  const auto end = std::find(names.begin(), names.end(), "EndMaskWrite");
  ASSERT_NE(begin, names.end());
  ASSERT_NE(end, names.end());
  // Only the writer is drawn between the two calls; the masked quad has to come outside them.
  EXPECT_EQ(std::count(begin, end, "DrawGeometry"), 1);
  EXPECT_EQ(m_graphics->CallsOf("SetStencilMask"), (std::vector<std::string>{"SetStencilMask 4"}));
  const auto funcs = m_graphics->CallsOf("SetStencilFunc");
  // With mode 4 the writer uses 4 as both reference and mask. The masked container keeps mask 4
  // but takes its reference from the scene's invert value, 3.
  EXPECT_NE(std::find(funcs.begin(), funcs.end(), "SetStencilFunc 23 4 4"), funcs.end());
  EXPECT_NE(std::find(funcs.begin(), funcs.end(), "SetStencilFunc 21 3 4"), funcs.end());
}

TEST_F(RenderEngineTest, WindowMaskScissorInA16By9Viewport) {
  auto node = MakeQuadNode(0, 0, 1, 1);
  auto mask = std::make_shared<JEX_WindowMask_F>();
  mask->SetLeft(0);
  mask->SetTop(0);
  // The mask's sizes are percentages of a 16:9 frame, so 100 by 100 covers the whole 160 x 90
  // viewport.
  mask->SetWidth(100);
  mask->SetHeight(100);
  node->SetWindowMask(mask);
  ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot({node})));
  // Sets the viewport rectangle the back-end reports.
  m_graphics->SetViewportAnswer(0, 0, 160, 90);
  Draw();
  EXPECT_EQ(m_graphics->CallsOf("SetScissor"), (std::vector<std::string>{"SetScissor 0 0 160 90"}));
}

TEST_F(RenderEngineTest, ColourAlphaZeroDrawsNothing) {
  auto hidden = MakeQuadNode(0, 0, 1, 1, {1, 0, 0, 0});
  ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot({hidden})));
  Draw();
  EXPECT_EQ(m_graphics->CountOf("DrawGeometry"), 0u);
}

TEST_F(RenderEngineTest, BackgroundImageKeptForTheFirstSceneDroppedForTheSecond) {
  auto image = std::make_shared<JEX_Image>();
  // A root without children draws nothing, yet its scene still counts: Draw answers 2 below.
  auto first = SceneWithRoot(ChainUnderRoot({}));
  first->SetBackgroundImage(image);
  auto second = SceneWithRoot(ChainUnderRoot({}));
  second->SetBackgroundImage(image);
  ShowInLayer(m_viewport, 0, first);
  ShowInLayer(m_viewport, 1, second);
  EXPECT_EQ(Draw(), 2);
  // 160x90 is exactly 16:9: the picture covers the viewport unscaled.
  EXPECT_EQ(m_graphics->CallsOf("DrawImage2D"),
            (std::vector<std::string>{"DrawImage2D " + Obj(image.get()) + " 1 1 0"}));
}

TEST_F(RenderEngineTest, ReleaseFromAnotherThreadWaitsForTheEngineThread) {
  std::vector<std::shared_ptr<JEX_Container>> nodes;
  auto geometry = MakeQuadGeometry(0, 0, 1, 1);
  for (int i = 0; i < 20000; ++i) {
    auto node = std::make_shared<JEX_Container>();
    node->SetDrawable(geometry);
    nodes.push_back(node);
  }
  auto root = ChainUnderRoot(nodes);
  // From here on the chain is held by the root alone.
  nodes.clear();
  std::thread unloader([&] { m_engine->ReleaseNode(root); });
  unloader.join();
  // Read after the join, so the other thread's work is over: its request is only waiting.
  EXPECT_EQ(m_graphics->CountOf("ReleaseGeometryBuffers"), 0u);
  // Called on the engine's thread, this carries out the waiting release. There is one call per
  // node, although all nodes share one geometry.
  m_engine->UploadVideoFrames();
  // 20,000 siblings released in a loop, no recursion per sibling.
  EXPECT_EQ(m_graphics->CountOf("ReleaseGeometryBuffers"), 20000u);
  m_graphics->ClearCalls();
  // On the engine's own thread the release happens at once, with no later call needed.
  m_engine->ReleaseNode(root);
  EXPECT_EQ(m_graphics->CountOf("ReleaseGeometryBuffers"), 20000u);
}

TEST_F(RenderEngineTest, DeepTreeUploadsWithoutThreadStack) {
  auto root = std::make_shared<JEX_Container>();
  auto parent = root;
  // Here the 20,000 nodes are nested by child links, where a recursive walk would need a stack
  // frame for each level.
  for (int i = 0; i < 20000; ++i) {
    auto child = std::make_shared<JEX_Container>();
    parent->SetChild(child);
    parent = child;
  }
  // Only the deepest node has something to draw, so the single draw shows that the walk reached
  // the bottom.
  parent->SetDrawable(MakeQuadGeometry(0, 0, 1, 1));
  ShowInLayer(m_viewport, 0, SceneWithRoot(root));
  EXPECT_EQ(Draw(), 1);
  EXPECT_EQ(m_graphics->CountOf("DrawGeometry"), 1u);
}

TEST(FactoryFGL, MakesTheRenderEngineAndDefaultObjects) {
  TestRenderHost host;
  JEX_RecordingGraphics* made = nullptr;
  // The maker notes the back-end it hands over, so that the engine can be checked to use that very
  // object.
  JEX_FactoryFGL factory(nullptr, [&made] {
    auto graphics = std::make_unique<JEX_RecordingGraphics>();
    made = graphics.get();
    return graphics;
  });
  std::unique_ptr<JEX_IRenderEngine> engine = factory.CreateRenderEngine(host);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->GetGraphics(), made);
  EXPECT_EQ(factory.CreateMediaEngine(nullptr), nullptr);
  auto channel = factory.CreateFloatChannel(4, 10);
  EXPECT_EQ(channel->GetComponentCount(), 4u);
  EXPECT_EQ(channel->GetKeyCount(), 10u);
  // The defaults are neutral: full alpha, no mask mode, and depth sorting left on.
  EXPECT_EQ(factory.CreateColor()->GetAlpha(), 1.0f);
  EXPECT_EQ(factory.CreateAlphaFunc()->GetValue(), 1.0f);
  EXPECT_EQ(factory.CreateMaskFunc()->GetMode(), 0);
  EXPECT_EQ(factory.CreateZSortOffFunc()->GetValue(), 0);
}

}  // namespace
