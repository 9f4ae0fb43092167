// The upload pass through the recording back-end: look-at turns towards the camera, mirroring by an expert, and
// the video-effect containers a scene draws before its camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "render/engine/render_item_pool.h"
#include "render/record/recording_graphics.h"
#include "scene/camera.h"
#include "scene/clip.h"
#include "scene/clip_dve_container.h"
#include "scene/expert.h"
#include "scene/image.h"
#include "scene/look_at.h"
#include "scene/texture.h"
#include "tests/render_engine/render_fixture.h"

namespace {

// The tests draw small scenes through a recording back-end and check what a frame leaves behind:
// the containers' world matrices, the order of the recorded calls and the clips' audio levels.
// Each test builds its nodes or video-effect containers, has Show put them with a camera into
// layer 0 of the viewport, calls Draw, and only then reads results, because the checks look at
// state that the draw updates. The fixture's engine, host and viewport last for one whole test, so
// the cases of a loop run one after another on the same engine.
JEX_Vector3 Row(const JEX_Matrix4& m, int row) { return {m.m[row * 4], m.m[row * 4 + 1], m.m[row * 4 + 2]}; }
float Length(const JEX_Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

class UploadPass : public ::testing::Test {
 protected:
  void SetUp() override {
    m_engine = MakeRecordingRenderEngine(m_host, &m_graphics);
    m_viewport.width = 160;
    m_viewport.height = 90;
  }
  void TearDown() override { m_engine->Shutdown(); }

  // A scene of the nodes under a root, seen by a camera at `position` turned by `rotation` (degrees).
  std::shared_ptr<JEX_Scene> Show(const std::vector<std::shared_ptr<JEX_Container>>& nodes,
                                  const JEX_Vector3& position = {}, const JEX_Vector3& rotation = {}) {
    auto scene = SceneWithRoot(ChainUnderRoot(nodes));
    auto camera = std::make_shared<JEX_Camera>();
    camera->SetPosition(position);
    camera->SetRotation(rotation);
    camera->RebuildMatrices();
    scene->AddCamera(camera);
    scene->SetActiveCameraIndexFunc(std::make_shared<JEX_ActiveCameraIndexFunc>());
    ShowInLayer(m_viewport, 0, scene);
    // Returned so that a test can still add video-effect containers after the scene is in the
    // layer and before it draws.
    return scene;
  }
  int32_t Draw() { return m_engine->DrawFrame(m_window, m_viewport, 0); }
  // Gives the name under which the recording lists an object, so that expected call lines can be
  // put together from addresses.
  static std::string Obj(const void* p) { return JEX_RecordingGraphics::ObjectName(p); }

  // Declared ahead of the engine, so it is destroyed after it.
  TestRenderHost m_host;
  JEX_RecordingGraphics* m_graphics = nullptr;
  std::unique_ptr<JEX_RenderEngine> m_engine;
  JEX_RenderWindow m_window{1, 10, 11, 160, 90};
  JEX_Viewport m_viewport;
};

std::shared_ptr<JEX_Container> LookingNode(int32_t mode, const JEX_Vector3& translation, int32_t enabled = 1) {
  auto node = MakeQuadNode(-1, -1, 1, 1);
  node->GetTransformation()->SetTranslation(translation);
  auto lookAt = std::make_shared<JEX_LookAt>();
  // The names cross here: `enabled` goes to SetMode and switches the turning on or off, while
  // `mode`, 0 to 3, goes to SetAxis and picks the kind of turn.
  lookAt->SetMode(enabled);
  lookAt->SetAxis(mode);
  node->SetLookAt(lookAt);
  return node;
}

// Compares directions only, by dividing both vectors by their lengths: {3, 0, 4} has length 5 and
// is compared as {0.6, 0, 0.8}. `want` must not be zero. A zero `got` ends this helper before the
// division, but the calling test goes on.
void ExpectDirection(const JEX_Vector3& got, const JEX_Vector3& want, const std::string& what) {
  const float g = Length(got), w = Length(want);
  ASSERT_GT(g, 0.0f) << what;
  EXPECT_NEAR(got.x / g, want.x / w, 1e-4f) << what;
  EXPECT_NEAR(got.y / g, want.y / w, 1e-4f) << what;
  EXPECT_NEAR(got.z / g, want.z / w, 1e-4f) << what;
}

TEST_F(UploadPass, LookAtTurnsTheContainerTowardsTheCamera) {
  struct Case {
    const char* what;
    int32_t mode;
    JEX_Vector3 at, camera, cameraRotation;
    int row;  // the container's axis that ends up pointing as `toward` says
    JEX_Vector3 toward;
  };
  // For mode 3 the direction is camera minus container: {4, 0, 2} - {1, 0, -2} = {3, 0, 4}. The
  // mode 2 case shows that only the camera's rotation counts: its 30 degrees about y give {sin 30,
  // 0, cos 30} = {0.5, 0, 0.866}, although the camera lies towards {-3, -1, 4} from the container.
  const Case cases[] = {
      {"mode 0 turns y about x", 0, {0, 0, 0}, {0, 5, 5}, {}, 1, {0, 1, 1}},
      {"mode 1 turns z about y", 1, {0, 0, 0}, {5, 0, 5}, {}, 2, {1, 0, 1}},
      {"mode 2 turns with the camera", 2, {3, 1, -4}, {0, 0, 0}, {0, 30, 0}, 2, {0.5f, 0, 0.8660254f}},
      {"mode 3 faces the camera", 3, {1, 0, -2}, {4, 0, 2}, {}, 2, {3, 0, 4}},
      {"mode 3 stays upright", 3, {1, 0, -2}, {4, 0, 2}, {}, 1, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    auto node = LookingNode(c.mode, c.at);
    Show({node}, c.camera, c.cameraRotation);
    Draw();
    const JEX_Matrix4& world = node->GetNodeMatrix();
    ExpectDirection(Row(world, c.row), c.toward, c.what);
    // Elements 12 to 14 hold the translation, which a turn about the container's own origin must
    // leave alone.
    EXPECT_NEAR(world.m[12], c.at.x, 1e-5f) << c.what;
    EXPECT_NEAR(world.m[13], c.at.y, 1e-5f) << c.what;
    EXPECT_NEAR(world.m[14], c.at.z, 1e-5f) << c.what;
    // The item drawn uses the turned matrix.
    const RenderItem* item = m_engine->FindRenderItem(node.get());
    ASSERT_NE(item, nullptr);
    // Addresses are compared, not values: the item points at the node's own matrix instead of
    // holding a copy.
    EXPECT_EQ(item->worldMatrix, &node->GetNodeMatrix()) << c.what;
  }
}

TEST_F(UploadPass, LookAtUnderAParentKeepsThePositionAndScaleOfTheParent) {
  auto parent = std::make_shared<JEX_Container>();
  auto t = std::make_shared<JEX_TransformationFGL>();
  t->SetTranslation({0, 0, -3});
  t->SetScale({2, 2, 2});
  t->SetDirty(1);
  parent->SetTransformation(t);
  auto node = LookingNode(3, {1, 0, 0});
  parent->SetChild(node);
  Show({parent}, {2, 0, 5});
  Draw();
  const JEX_Matrix4& world = node->GetNodeMatrix();
  // The parent's scale and translation apply to the child's position: x = 1 * 2 + 0 = 2 and z = 0
  // * 2 - 3 = -3. Seen from there the camera at {2, 0, 5} is {0, 0, 8} away, hence the plain z
  // direction expected below.
  EXPECT_NEAR(world.m[12], 2.0f, 1e-5f);
  EXPECT_NEAR(world.m[14], -3.0f, 1e-5f);
  // A row's length is the scale along that axis, so 2 in all three shows that the turn replaced
  // the rotation without dropping the parent's scale.
  for (int row = 0; row < 3; ++row) EXPECT_NEAR(Length(Row(world, row)), 2.0f, 1e-4f) << row;
  ExpectDirection(Row(world, 2), {0, 0, 1}, "faces the camera straight ahead");
}

TEST_F(UploadPass, LookAtWithoutADirectionLeavesNoNaN) {
  struct Case {
    const char* what;
    int32_t mode;
    JEX_Vector3 camera, cameraRotation;
  };
  // The camera on the container (|d| = 0), looking straight along z (no turn axis), and looking straight down so
  // that the container's up direction has no length in the picture (X^2 + Y^2 = 0).
  const Case cases[] = {
      {"mode 0, camera on the container", 0, {1, 2, 3}, {}},
      {"mode 1, camera on the container", 1, {1, 2, 3}, {}},
      {"mode 3, camera on the container", 3, {1, 2, 3}, {}},
      {"mode 2, camera along z", 2, {0, 0, 10}, {}},
      {"mode 3, camera looking straight down", 3, {5, 2, 3}, {90, 0, 0}},
  };
  for (const Case& c : cases) {
    auto node = LookingNode(c.mode, {1, 2, 3});
    Show({node}, c.camera, c.cameraRotation);
    Draw();
    for (float v : node->GetNodeMatrix().m) EXPECT_TRUE(std::isfinite(v)) << c.what;
    // Finite values alone would also fit a matrix of zeros; the exact x of 1 shows that the
    // container kept its place.
    EXPECT_EQ(node->GetNodeMatrix().m[12], 1.0f) << c.what;
  }
}

TEST_F(UploadPass, LookAtThatIsNotEnabledLeavesTheTransformation) {
  // The same places as a mode 3 case above, where z turned to {3, 0, 4}; with 0 for `enabled` it
  // has to stay {0, 0, 1}.
  auto node = LookingNode(3, {1, 0, -2}, 0);
  Show({node}, {4, 0, 2});
  Draw();
  const JEX_Matrix4& world = node->GetNodeMatrix();
  ExpectDirection(Row(world, 2), {0, 0, 1}, "unturned");
  EXPECT_EQ(world.m[12], 1.0f);
}

TEST_F(UploadPass, ExpertMirrorsTheScaleComponentOfItsAxis) {
  struct Case {
    int32_t axis;
    uint8_t lastFlag;
    float x, y, z;
  };
  // Axes 1, 2 and 3 negate the x, y and z scale in turn, so a scale of {2, 1, 1} with axis 3
  // becomes {2, 1, -1}.
  const Case cases[] = {
      {1, 0, -2, 1, 1}, {2, 0, 2, -1, 1}, {3, 0, 2, 1, -1},
      {0, 0, 2, 1, 1},  {4, 0, 2, 1, 1},  {1, 1, 2, 1, 1},  // no axis, an unknown one, or the last flag set
  };
  for (const Case& c : cases) {
    auto node = MakeQuadNode(-1, -1, 1, 1);
    node->GetTransformation()->SetScale({2, 1, 1});
    node->GetTransformation()->SetTranslation({0, 0, -5});
    auto expert = std::make_shared<JEX_Expert>();
    expert->mirrorAxis = c.axis;
    expert->lastFlag = c.lastFlag;
    node->SetExpert(expert);
    Show({node});
    // Two frames, because a mirror written back into the stored scale would flip again on the
    // second draw, from -2 to 2.
    for (int frame = 0; frame < 2; ++frame) {
      Draw();
      const JEX_Matrix4& world = node->GetNodeMatrix();
      // Without a rotation the diagonal elements 0, 5 and 10 are the scale itself, sign included.
      EXPECT_FLOAT_EQ(world.m[0], c.x) << "axis " << c.axis << " frame " << frame;
      EXPECT_FLOAT_EQ(world.m[5], c.y) << "axis " << c.axis << " frame " << frame;
      EXPECT_FLOAT_EQ(world.m[10], c.z) << "axis " << c.axis << " frame " << frame;
      EXPECT_FLOAT_EQ(world.m[14], -5.0f);
    }
    EXPECT_EQ(node->GetTransformation()->GetScale().x, 2.0f) << "the scene's own transformation is kept";
  }
}

// A video-effect container showing a fresh image, drawn in `order`.
std::shared_ptr<JEX_DVEContainer> Dve(int32_t order, std::shared_ptr<JEX_Image>* image = nullptr) {
  auto container = std::make_shared<JEX_DVEContainer>();
  auto texture = std::make_shared<JEX_TextureF>();
  auto picture = std::make_shared<JEX_Image>();
  texture->SetImage(picture);
  container->SetTexture(texture);
  // The setter takes an unsigned value, so -1 travels as 4294967295; the order test below expects
  // it ahead of 5, which holds only if it is compared as signed.
  container->SetValue44(static_cast<uint32_t>(order));
  if (image) *image = picture;
  return container;
}

TEST_F(UploadPass, VideoEffectContainersDrawInTheirOrderBeforeTheCamera) {
  auto late = Dve(5);
  auto early = Dve(-1);
  auto hidden = Dve(-7);
  hidden->SetVisible(0);
  auto empty = std::make_shared<JEX_DVEContainer>();
  auto scene = Show({MakeQuadNode(-1, -1, 1, 1)});
  // Added in an order other than the drawing order, so the sorting shows. The hidden container's
  // -7 would put it first if it were drawn, and the empty one has no texture.
  for (const auto& c : {late, hidden, empty, early}) ASSERT_TRUE(scene->AddDVEContainer(c));
  Draw();
  EXPECT_EQ(m_graphics->CallsOf("DrawDVEContainer"),
            (std::vector<std::string>{"DrawDVEContainer " + Obj(early.get()) + " " + Obj(&m_viewport),
                                      "DrawDVEContainer " + Obj(late.get()) + " " + Obj(&m_viewport)}));
  const auto& calls = m_graphics->Calls();
  // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
  const auto firstDve = std::find_if(calls.begin(), calls.end(),
                                     [](const std::string& l) { return l.rfind("DrawDVEContainer", 0) == 0; });
  const auto camera = std::find_if(calls.begin(), calls.end(),
                                   [](const std::string& l) { return l.rfind("LoadCamera", 0) == 0; });
  const auto begin = std::find_if(calls.begin(), calls.end(),
                                  [](const std::string& l) { return l.rfind("BeginCamera", 0) == 0; });
  // The containers are drawn between BeginCamera and LoadCamera.
  EXPECT_LT(begin, firstDve);
  EXPECT_LT(firstDve, camera);
  EXPECT_TRUE(LessByDepth(early, late));
  EXPECT_FALSE(LessByDepth(late, early));
  // An element must not come before itself, as std::sort requires of its comparison.
  EXPECT_FALSE(LessByDepth(late, late));
}

TEST_F(UploadPass, VideoEffectContainerHandsItsLevelToItsClipsOnceAndUploadsAShownImage) {
  std::shared_ptr<JEX_Image> image;
  auto container = Dve(0, &image);
  container->SetShowImage(1);
  auto first = std::make_shared<JEX_Clip>();
  auto second = std::make_shared<JEX_Clip>();
  ASSERT_TRUE(container->AddClip(first));
  ASSERT_TRUE(container->AddClip(second));
  // The level is written in place through this address, and a plain store cannot announce itself,
  // so the change mark is raised by hand.
  JEX_PropertyAddress level = container->GetPropertyAddress(37);
  *level.Field<int32_t>(1) = -2500;
  *level.ChangeMark() = 1;
  // No quads in the scene, so the container's image is the only texture the recording should show.
  auto scene = Show({});
  scene->AddDVEContainer(container);
  Draw();
  EXPECT_EQ(first->GetAudioLevel(), -2500);
  EXPECT_EQ(second->GetAudioLevel(), -2500);
  // The draw lowers the mark after passing the level on, and that is what lets the clip's -100
  // survive the second draw below.
  EXPECT_EQ(container->GetLevelChanged(), 0);
  EXPECT_EQ(m_graphics->CallsOf("CreateTexture"), (std::vector<std::string>{"CreateTexture " + Obj(image.get())}));
  // A later change of the clip's own level is not overwritten while the container's level stands.
  first->SetAudioLevel(-100);
  Draw();
  EXPECT_EQ(first->GetAudioLevel(), -100);
}

}  // namespace
