// Pictures of the render engine's passes through both back-ends: a z-sort-off group in sibling order, the window
// mask, the alpha function, the first scene's background, look-at, skipped subtrees, GRAPHICS 0, and the two
// back-ends' pictures of one scene compared with each other. The instantiation below also runs the BothBackEnds
// tests of picture_test.cpp.
#include <gtest/gtest.h>

#include <functional>

#include "scene/image.h"
#include "scene/look_at.h"
#include "scene/mask.h"
#include "tests/render_engine/picture_fixture.h"

namespace {

const Rgb kBlack{0, 0, 0};
const Rgb kWhite{255, 255, 255};

std::shared_ptr<JEX_ZSortOffFunc> ZSortOff() {
  auto f = std::make_shared<JEX_ZSortOffFunc>();
  f->SetValue(1);
  return f;
}

// A 16 x 16 picture of one colour (BGR bytes).
std::shared_ptr<JEX_Image> Picture(uint8_t r, uint8_t g, uint8_t b) {
  auto image = std::make_shared<JEX_Image>();
  image->SetTypeCode(kImageBGR888);
  image->SetSize(16, 16);
  std::vector<uint8_t> pixels;
  for (int i = 0; i < 16 * 16; ++i) pixels.insert(pixels.end(), {b, g, r});
  image->SetPixelData(std::move(pixels));
  return image;
}

TEST_P(BothBackEnds, ZSortOffGroupDrawsItsMembersInSiblingOrder) {
  // The near green quad comes first among its siblings. Sorted by depth it would be drawn last, over the red one;
  // in its group it is drawn first, and the red quad behind it, drawn later, does not cover it.
  for (bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "grouped" : "loose");
    auto nearGreen = Quad(-0.3f, -0.3f, 0.3f, 0.3f, {0, 1, 0, 0.5f});
    nearGreen->GetTransformation()->SetTranslation({0, 0, -2});
    auto farRed = Quad(-4, -4, 4, 4, {1, 0, 0, 0.5f});
    farRed->GetTransformation()->SetTranslation({0, 0, -4});
    nearGreen->SetNext(farRed);
    auto group = std::make_shared<JEX_Container>();
    if (grouped) group->SetZSortOffFunc(ZSortOff());
    group->SetChild(nearGreen);
    auto scene = SceneWithRoot(ChainUnderRoot({group}));
    UseCamera(*scene, MakeCamera());
    ShowInLayer(m_viewport, 0, scene);
    DrawFrame();
    ExpectAt(32, 32, grouped ? Rgb{0, 128, 0} : Rgb{64, 128, 0}, "where the quads overlap");
    ExpectAt(2, 2, {128, 0, 0}, "the red quad alone");
    m_engine->ReleaseNode(scene);
  }
}

TEST_P(BothBackEnds, WindowMaskCutsTheContainerToItsRectangle) {
  // Half of the 16:9 frame each way, which in a square viewport is the frame's centre 9 x 9 part: the left half
  // of the viewport and its upper half.
  auto node = Quad(-1, -1, 1, 1, {1, 1, 1, 1});
  auto mask = std::make_shared<JEX_WindowMask_F>();
  mask->SetLeft(0);
  mask->SetTop(0);
  mask->SetWidth(50);
  mask->SetHeight(50);
  node->SetWindowMask(mask);
  ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot({node})));
  DrawFrame();
  ExpectAt(16, 16, kWhite, "upper left, inside");
  ExpectAt(48, 16, kBlack, "upper right");
  ExpectAt(16, 48, kBlack, "lower left");
  ExpectAt(48, 48, kBlack, "lower right");
}

TEST_P(BothBackEnds, AlphaFunctionBlendsAnOpaqueContainerAndItsChildren) {
  auto red = Quad(-1, 0, 0, 1, {1, 0, 0, 1});
  auto half = std::make_shared<JEX_AlphaFunc>();
  half->SetValue(0.5f);
  red->SetAlphaFunc(half);
  red->SetChild(Quad(0, 0, 1, 1, {0, 1, 0, 1}));
  auto opaqueBlue = Quad(-1, -1, 1, -0.5f, {0, 0, 1, 1});
  ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot({red, opaqueBlue})));
  DrawFrame();
  ExpectAt(16, 16, {128, 0, 0}, "the container at half alpha");
  ExpectAt(48, 16, {0, 128, 0}, "its child, inheriting the factor");
  ExpectAt(32, 60, {0, 0, 255}, "a sibling outside, opaque");
}

TEST_P(BothBackEnds, OnlyTheFirstSceneOfAViewportDrawsItsBackground) {
  auto first = SceneWithRoot(ChainUnderRoot({}));
  first->SetBackgroundImage(Picture(255, 0, 0));
  auto second = SceneWithRoot(ChainUnderRoot({Quad(-1, -1, 0, 1, {0, 0, 1, 1})}));
  second->SetBackgroundImage(Picture(0, 255, 0));
  ShowInLayer(m_viewport, 0, first);
  ShowInLayer(m_viewport, 1, second);
  DrawFrame();
  EXPECT_EQ(m_drawn, 2);
  ExpectAt(16, 32, {0, 0, 255}, "the second scene's quad");
  ExpectAt(48, 32, {255, 0, 0}, "the first scene's background, not the second's");
}

TEST_P(BothBackEnds, LookAtTurnsAContainerSeenEdgeOnToFaceTheCamera) {
  // The quad stands in the plane of the camera's view axis: edge-on it covers no pixel; turned to face the
  // camera it fills the middle of the picture.
  auto camera = MakeCamera();
  camera->SetPosition({10, 0, 0});
  camera->SetRotation({0, 90, 0});
  auto node = Quad(-6, -6, 6, 6, {1, 1, 0, 1});
  auto lookAt = std::make_shared<JEX_LookAt>();
  lookAt->SetAxis(3);
  node->SetLookAt(lookAt);
  auto scene = SceneWithRoot(ChainUnderRoot({node}));
  UseCamera(*scene, camera);
  ShowInLayer(m_viewport, 0, scene);
  DrawFrame();
  ExpectAt(20, 32, kBlack, "edge-on, left of the middle");
  lookAt->SetMode(1);
  DrawFrame();
  ExpectAt(20, 32, {255, 255, 0}, "facing the camera");
  ExpectAt(32, 20, {255, 255, 0}, "facing the camera, above the middle");
  ExpectAt(2, 2, kBlack, "the corner");
}

TEST_P(BothBackEnds, InactiveAndFlattenedSubtreesDrawNothing) {
  auto inactive = Quad(-1, -1, 1, 1, {1, 0, 0, 1});
  inactive->SetActive(0);
  inactive->SetNext(Quad(-0.25f, -0.25f, 0.25f, 0.25f, {0, 0, 1, 1}));
  auto flat = std::make_shared<JEX_Container>();
  auto t = std::make_shared<JEX_TransformationFGL>();
  t->SetScale({1, 0, 1});
  t->SetDirty(1);
  flat->SetTransformation(t);
  flat->SetChild(Quad(-1, -1, 1, 1, {0, 1, 0, 1}));
  flat->SetNext(inactive);
  ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot({flat})));
  DrawFrame();
  ExpectAt(32, 32, {0, 0, 255}, "the sibling after the inactive container");
  ExpectAt(4, 4, kBlack, "nothing of the skipped subtrees");
}

TEST_P(BothBackEnds, GraphicsOffDrawsNoSceneAndTheWindowIsCleared) {
  ShowInLayer(m_viewport, 0, SceneWithRoot(ChainUnderRoot({Quad(-1, -1, 1, 1, {1, 0, 0, 1})})));
  DrawFrame();
  ExpectAt(32, 32, {255, 0, 0}, "drawn");
  m_config.graphics = false;
  m_window->clearBlue = 1.0f;
  DrawFrame();
  EXPECT_EQ(m_drawn, 0);
  ExpectAt(32, 32, {0, 0, 255}, "the clear colour, not the last picture");
}

INSTANTIATE_TEST_SUITE_P(BackEnd, BothBackEnds, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "D3D" : "GL"; });

// One scene of several passes (a background colour, an opaque quad, transparent quads sorted far to near, an
// alpha-function child, a window mask) drawn by each back-end: the pictures agree pixel by pixel.
TEST_F(RenderPicture, BothBackEndsDrawTheSamePicture) {
  const std::function<std::shared_ptr<JEX_Scene>()> build = [this] {
    auto opaque = Quad(-0.8f, -0.8f, 0.2f, 0.2f, {0.2f, 0.4f, 1, 1});
    opaque->GetTransformation()->SetTranslation({0, 0, -3});
    auto nearGreen = Quad(-0.5f, -0.5f, 0.5f, 0.5f, {0, 1, 0, 0.5f});
    nearGreen->GetTransformation()->SetTranslation({0.5f, 0, -2});
    auto farRed = Quad(-3, -3, 3, 1, {1, 0, 0, 0.5f});
    farRed->GetTransformation()->SetTranslation({0, 0, -4});
    auto half = std::make_shared<JEX_AlphaFunc>();
    half->SetValue(0.5f);
    farRed->SetAlphaFunc(half);
    farRed->SetChild(Quad(-1, 1.2f, 1, 2.5f, {1, 1, 1, 1}));
    auto masked = Quad(-3, -3, 3, 3, {1, 1, 0, 1});
    masked->GetTransformation()->SetTranslation({0, 0, -5});
    auto mask = std::make_shared<JEX_WindowMask_F>();
    mask->SetLeft(60);
    mask->SetTop(60);
    mask->SetWidth(30);
    mask->SetHeight(30);
    masked->SetWindowMask(mask);
    auto scene = SceneWithRoot(ChainUnderRoot({nearGreen, opaque, farRed, masked}));
    auto background = std::make_shared<JEX_ColorF>();
    background->SetRGB({0.1f, 0.1f, 0.3f});
    scene->SetBackgroundColor(background);
    UseCamera(*scene, MakeCamera());
    return scene;
  };
  ShowInLayer(m_viewport, 0, build());
  DrawFrame();
  const std::vector<uint32_t> gl = m_frame;
  TearDown();
  m_direct3d = true;
  SetUp();
  ShowInLayer(m_viewport, 0, build());
  DrawFrame();
  ASSERT_EQ(m_frame.size(), gl.size());
  int differing = 0;
  for (size_t i = 0; i < gl.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      const int a = static_cast<int>((gl[i] >> shift) & 0xFF), b = static_cast<int>((m_frame[i] >> shift) & 0xFF);
      if (std::abs(a - b) > 3) {
        ++differing;
        break;
      }
    }
  }
  EXPECT_EQ(differing, 0) << "pixels that differ by more than 3 in a channel";
  // The picture is not empty: several colours are in it.
  EXPECT_NE(gl[32 * kSize + 40], gl[2 * kSize + 2]);
}

}  // namespace
