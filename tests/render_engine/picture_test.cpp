// The render engine drawing built scenes through each back-end on llvmpipe, checked at chosen pixels. The tests
// of the BothBackEnds fixture are instantiated once for both back-ends, in picture_passes_test.cpp.
#include <gtest/gtest.h>

#include "scene/camera.h"
#include "scene/clipper.h"
#include "tests/render_engine/picture_fixture.h"

namespace {

TEST_P(BothBackEnds, TransparentItemsAreDrawnFarToNear) {
  // Sibling order near first: only the depth sort puts the far red quad under the near green one.
  auto nearGreen = MakeQuadNode(-0.3f, -0.3f, 0.3f, 0.3f, {0, 1, 0, 0.5f});
  nearGreen->GetTransformation()->SetTranslation({0, 0, -2});
  auto farRed = MakeQuadNode(-4, -4, 4, 4, {1, 0, 0, 0.5f});
  farRed->GetTransformation()->SetTranslation({0, 0, -4});
  auto scene = SceneWithRoot(ChainUnderRoot({nearGreen, farRed}));
  scene->AddCamera(MakeCamera());
  scene->SetActiveCameraIndexFunc(std::make_shared<JEX_ActiveCameraIndexFunc>());
  ShowInLayer(m_viewport, 0, scene);
  DrawFrame();
  ExpectAt(32, 32, {64, 128, 0}, "green over red");
  ExpectAt(2, 2, {128, 0, 0}, "red alone");
}

TEST_P(BothBackEnds, ClipPlaneKeepsOneHalf) {
  auto clipper = std::make_shared<JEX_Clipper_F>();
  clipper->SetAngles({0.0f, 90.0f});
  clipper->SetPlaneNumber(0);
  auto node = MakeQuadNode(-1, -1, 1, 1, {1, 1, 1, 1});
  auto planes = std::make_shared<JEX_ClipperValueFunc>();
  planes->SetValue(1);
  node->SetClipperValueFunc(planes);
  auto scene = SceneWithRoot(ChainUnderRoot({node}));
  scene->AddClipper(clipper);
  ShowInLayer(m_viewport, 0, scene);
  DrawFrame();
  const Rgb left = At(8, 32), right = At(56, 32);
  EXPECT_NE(left.r, right.r) << "one half clipped";
  EXPECT_TRUE((left.r == 0 && right.r == 255) || (left.r == 255 && right.r == 0));
}

TEST_P(BothBackEnds, StencilMaskShowsTheMaskedQuadOnlyInsideTheMask) {
  auto writer = MakeQuadNode(-1, -1, 0, 1);
  auto writes = std::make_shared<JEX_MaskFunc>();
  writes->SetValue(1);
  writes->SetMode(1);
  writer->SetMaskFunc(writes);
  auto masked = MakeQuadNode(-1, -1, 1, 1, {1, 0, 0, 1});
  auto tested = std::make_shared<JEX_MaskFunc>();
  tested->SetValue(2);
  tested->SetMode(1);
  masked->SetMaskFunc(tested);
  auto scene = SceneWithRoot(ChainUnderRoot({writer, masked}));
  auto invert = std::make_shared<JEX_MaskInvertFunc>();
  invert->SetValue(1);
  scene->SetMaskInvertFunc(invert);
  ShowInLayer(m_viewport, 0, scene);
  DrawFrame();
  ExpectAt(16, 32, {255, 0, 0}, "inside the mask");
  ExpectAt(48, 32, {0, 0, 0}, "outside the mask");
}

}  // namespace
