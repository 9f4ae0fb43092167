// Pictures of scene files: each scene written by the scene composer, read by the loader once under each USEDIRECTX
// setting and drawn by the render engine through the back-end the setting names; the pictures are checked at
// chosen pixels and the two back-ends' pictures compared with each other.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/random15.h"
#include "render/api/particle_links.h"
#include "scene/camera.h"
#include "scene/clip_dve_container.h"
#include "scene/texture.h"
#include "tests/render_engine/picture_fixture.h"
#include "text/particle.h"

namespace {

using pomly_tools::LinkSpec;
using pomly_tools::SceneComposer;
using pomly_tools::Vec3f;
using T = JEX_TokenType;

const Rgb kBlack{0, 0, 0};
const Rgb kWhite{255, 255, 255};
const Rgb kRed{255, 0, 0};
const Rgb kBlue{0, 0, 255};
const Rgb kYellow{255, 255, 0};

// A video clip's frame colours, B, G, R.
constexpr std::array<uint8_t, 3> kBlueBgr = {255, 0, 0};
constexpr std::array<uint8_t, 3> kRedBgr = {0, 0, 255};

// The root container every scene below hangs its containers under.
constexpr uint32_t kRoot = 1;

// A rectangle in the z = 0 plane of its container, which sits at depth z; without a colour it is drawn white.
struct Box {
  float x0, y0, x1, y1;
  std::vector<float> rgba;
  float z = 0.0f;
};

// Adds a container showing the box, with further links, its first child and its next sibling.
void AddBox(SceneComposer& c, uint32_t id, const Box& box, std::vector<LinkSpec> links = {}, uint32_t next = 0,
            uint32_t child = 0) {
  pomly_tools::TransformationSpec place;
  place.translation = {0.0f, 0.0f, box.z};
  links.insert(links.begin(), {T::GEOMETRY_FGL, c.Rectangle(box.x0, box.y0, box.x1, box.y1)});
  if (box.rgba.size() == 4) links.push_back({T::COLOR_F, c.Color({box.rgba[0], box.rgba[1], box.rgba[2]}, box.rgba[3])});
  c.Container({id, c.Transformation(place), 0, {}, child}, std::move(links), next);
}

// The root, with its first child.
void AddRoot(SceneComposer& c, uint32_t firstChild) { c.Container({kRoot, 0, 0, {}, firstChild}); }

// A perspective camera, a right angle wide, for a square window; made the scene's active camera.
int32_t AddCamera(SceneComposer& c, Vec3f position = {0.0f, 0.0f, -1.0f}, Vec3f rotation = {}) {
  pomly_tools::CameraSpec spec;
  spec.position = position;
  spec.rotation = rotation;
  spec.aspect = 1.0f;
  spec.fieldOfView = 90.0f;
  spec.nearPlane = 0.5f;
  spec.farPlane = 100.0f;
  const int32_t camera = c.Camera(spec);
  c.ActiveCameraIndex(0);
  return camera;
}

// A raw 16 x 16 picture of one colour.
int32_t AddPicture(SceneComposer& c, uint8_t r, uint8_t g, uint8_t b) {
  pomly_tools::ImageSpec image;
  image.width = image.height = 16;
  image.typeCode = kImageBGR888;
  for (int i = 0; i < 16 * 16; ++i) image.pixels.insert(image.pixels.end(), {b, g, r});
  return c.Image(image);
}

class ScenePicture : public PictureFixture {};

TEST_F(ScenePicture, TransparentItemsAreDrawnFarToNear) {
  // Sibling order near first: only the depth sort puts the far red quad under the near green one. The near quad
  // covers the upper right only, so a turned or mirrored picture shows.
  SceneComposer c;
  const int32_t camera = AddCamera(c);
  AddBox(c, 12, {-4, -4, 4, 4, {1, 0, 0, 0.5f}, -4});
  AddBox(c, 11, {0, 0, 0.6f, 0.6f, {0, 1, 0, 0.5f}, -2}, {}, 12);
  AddRoot(c, 11);
  const std::string file = WriteScene(c.Compose(kRoot, camera, 0));
  ForBothBackEnds([&] {
    Show(0, Load(file));
    DrawFrame();
    ExpectAt(40, 24, {64, 128, 0}, "green over red, upper right");
    ExpectAt(24, 40, {128, 0, 0}, "red alone, lower left");
    ExpectAt(2, 2, {128, 0, 0}, "red alone, corner");
  });
}

TEST_F(ScenePicture, ZSortOffGroupDrawsItsMembersInSiblingOrder) {
  // The near green quad comes first among its siblings. Sorted by depth it would be drawn last, over the red one;
  // in its group it is drawn first, and the red quad behind it, drawn later, does not cover it.
  std::string files[2];
  for (const bool grouped : {false, true}) {
    SceneComposer c;
    const int32_t camera = AddCamera(c);
    AddBox(c, 12, {-4, -4, 4, 4, {1, 0, 0, 0.5f}, -4});
    AddBox(c, 11, {-0.3f, -0.3f, 0.3f, 0.3f, {0, 1, 0, 0.5f}, -2}, {}, 12);
    std::vector<LinkSpec> links;
    if (grouped) links.push_back({T::ZSORTOFFFUNC, c.ZSortOffFunc(true)});
    c.Container({10, 0, 0, {}, 11}, links);
    AddRoot(c, 10);
    files[grouped ? 1 : 0] = WriteScene(c.Compose(kRoot, camera, 0));
  }
  ForBothBackEnds([&] {
    for (const bool grouped : {false, true}) {
      SCOPED_TRACE(grouped ? "grouped" : "loose");
      Show(0, Load(files[grouped ? 1 : 0]));
      DrawFrame();
      ExpectAt(32, 32, grouped ? Rgb{0, 128, 0} : Rgb{64, 128, 0}, "where the quads overlap");
      ExpectAt(2, 2, {128, 0, 0}, "the red quad alone");
    }
  });
}

TEST_F(ScenePicture, StencilMaskShowsTheMaskedQuadOnlyInsideTheMask) {
  SceneComposer c;
  AddBox(c, 12, {-1, -1, 1, 1, {1, 0, 0, 1}}, {{T::MASKFUNC, c.MaskFunc(2, 1)}});
  AddBox(c, 11, {-1, -1, 0, 1, {}}, {{T::MASKFUNC, c.MaskFunc(1, 1)}}, 12);
  AddRoot(c, 11);
  c.MaskInvert(true);
  const std::string file = WriteScene(c.Compose(kRoot, 0, 0));
  ForBothBackEnds([&] {
    Show(0, Load(file));
    DrawFrame();
    ExpectAt(16, 32, kRed, "inside the mask");
    ExpectAt(48, 32, kBlack, "outside the mask");
  });
}

TEST_F(ScenePicture, WindowMaskCutsTheContainerToItsRectangle) {
  // Half of the 16:9 frame each way, which in a square viewport is the frame's centre 9 x 9 part: the left half
  // of the viewport and its upper half.
  SceneComposer c;
  AddBox(c, 11, {-1, -1, 1, 1, {1, 1, 1, 1}}, {{T::WINDOWMASK_F, c.WindowMask(0, 0, 50, 50)}});
  AddRoot(c, 11);
  const std::string file = WriteScene(c.Compose(kRoot, 0, 0));
  ForBothBackEnds([&] {
    Show(0, Load(file));
    DrawFrame();
    ExpectAt(16, 16, kWhite, "upper left, inside");
    ExpectAt(48, 16, kBlack, "upper right");
    ExpectAt(16, 48, kBlack, "lower left");
    ExpectAt(48, 48, kBlack, "lower right");
  });
}

TEST_F(ScenePicture, ClipPlaneKeepsTheSameHalfInBothBackEnds) {
  SceneComposer c;
  pomly_tools::ClipperSpec plane;
  plane.angleY = 90.0f;
  c.Clipper(plane);
  AddBox(c, 11, {-1, -1, 1, 1, {1, 1, 1, 1}}, {{T::CLIPPERVALUEFUNC, c.ClipperValueFunc(1)}});
  AddRoot(c, 11);
  const std::string file = WriteScene(c.Compose(kRoot, 0, 0));
  ForBothBackEnds([&] {
    Show(0, Load(file));
    DrawFrame();
    // Which half stays follows the plane, not the back-end.
    ExpectAt(8, 32, kBlack, "the left half, cut away");
    ExpectAt(56, 32, kWhite, "the right half, kept");
  });
}

TEST_F(ScenePicture, AlphaFunctionBlendsAnOpaqueContainerAndItsChildren) {
  SceneComposer c;
  AddBox(c, 13, {0, 0, 1, 1, {0, 1, 0, 1}});
  AddBox(c, 12, {-1, -1, 1, -0.5f, {0, 0, 1, 1}});
  AddBox(c, 11, {-1, 0, 0, 1, {1, 0, 0, 1}}, {{T::ALPHAFUNC, c.AlphaFunc(0.5f)}}, 12, 13);
  AddRoot(c, 11);
  const std::string file = WriteScene(c.Compose(kRoot, 0, 0));
  ForBothBackEnds([&] {
    Show(0, Load(file));
    DrawFrame();
    ExpectAt(16, 16, {128, 0, 0}, "the container at half alpha");
    ExpectAt(48, 16, {0, 128, 0}, "its child, inheriting the factor");
    ExpectAt(32, 60, kBlue, "a sibling outside, opaque");
  });
}

TEST_F(ScenePicture, InactiveAndFlattenedSubtreesDrawNothing) {
  // A container flattened by a zero scale with a green child, then a red one a channel makes inactive, then a
  // small blue one.
  SceneComposer c;
  AddBox(c, 13, {-1, -1, 1, 1, {0, 1, 0, 1}});
  AddBox(c, 12, {-0.25f, -0.25f, 0.25f, 0.25f, {0, 0, 1, 1}});
  AddBox(c, 11, {-1, -1, 1, 1, {1, 0, 0, 1}}, {}, 12);
  pomly_tools::TransformationSpec flat;
  flat.scale = {1.0f, 0.0f, 1.0f};
  c.Container({10, c.Transformation(flat), 0, {}, 13}, {}, 11);
  AddRoot(c, 10);
  pomly_tools::BoolChannelSpec off;
  off.target = 11;
  off.property = 18;  // the container's active byte
  off.values = {0};
  off.times = {0.0f};
  pomly_tools::DirectorSpec director;
  director.channels = {c.BoolChannel(off)};
  const int32_t main = c.Director(director);
  const std::string file = WriteScene(c.Compose(kRoot, 0, main));
  ForBothBackEnds([&] {
    Show(0, Load(file));
    DrawFrame();
    ExpectAt(32, 32, kBlue, "the sibling after the inactive container");
    ExpectAt(4, 4, kBlack, "nothing of the skipped subtrees");
  });
}

TEST_F(ScenePicture, OnlyTheFirstSceneOfAViewportDrawsItsBackground) {
  SceneComposer first;
  AddRoot(first, 0);
  first.SceneLink({T::BGIMAGE, AddPicture(first, 255, 0, 0)});
  const std::string firstFile = WriteScene(first.Compose(kRoot, 0, 0));
  SceneComposer second;
  AddBox(second, 11, {-1, -1, 0, 1, {0, 0, 1, 1}});
  AddRoot(second, 11);
  second.SceneLink({T::BGIMAGE, AddPicture(second, 0, 255, 0)});
  const std::string secondFile = WriteScene(second.Compose(kRoot, 0, 0));
  ForBothBackEnds([&] {
    Show(0, Load(firstFile));
    Show(1, Load(secondFile));
    DrawFrame();
    EXPECT_EQ(m_drawn, 2);
    ExpectAt(16, 32, kBlue, "the second scene's quad");
    ExpectAt(48, 32, kRed, "the first scene's background, not the second's");
  });
}

TEST_F(ScenePicture, LookAtTurnsAContainerSeenEdgeOnToFaceTheCamera) {
  // The quad stands in the plane of the camera's view axis: edge-on it covers no pixel; turned to face the
  // camera it fills the middle of the picture.
  std::string files[2];
  for (const int8_t mode : {0, 1}) {
    SceneComposer c;
    const int32_t camera = AddCamera(c, {10, 0, 0}, {0, 90, 0});
    AddBox(c, 11, {-6, -6, 6, 6, {1, 1, 0, 1}}, {{T::LOOKAT, c.LookAt(mode, 3)}});
    AddRoot(c, 11);
    files[mode] = WriteScene(c.Compose(kRoot, camera, 0));
  }
  ForBothBackEnds([&] {
    Show(0, Load(files[0]));
    DrawFrame();
    ExpectAt(20, 32, kBlack, "edge-on, left of the middle");
    Show(0, Load(files[1]));
    DrawFrame();
    ExpectAt(20, 32, kYellow, "facing the camera");
    ExpectAt(32, 20, kYellow, "facing the camera, above the middle");
    ExpectAt(2, 2, kBlack, "the corner");
  });
}

TEST_F(ScenePicture, GraphicsOffDrawsNoSceneAndTheWindowIsCleared) {
  SceneComposer c;
  AddBox(c, 11, {-1, -1, 1, 1, {1, 0, 0, 1}});
  AddRoot(c, 11);
  const std::string file = WriteScene(c.Compose(kRoot, 0, 0));
  ForBothBackEnds([&] {
    Show(0, Load(file));
    DrawFrame();
    ExpectAt(32, 32, kRed, "drawn");
    m_config->graphics = false;
    m_window->clearBlue = 1.0f;
    DrawFrame();
    EXPECT_EQ(m_drawn, 0);
    ExpectAt(32, 32, kBlue, "the clear colour, not the last picture");
  });
}

// One scene of several passes (a background colour, an opaque quad, transparent quads sorted far to near, an
// alpha-function child, a window mask).
TEST_F(ScenePicture, SeveralPassesInOneScene) {
  SceneComposer c;
  const int32_t camera = AddCamera(c);
  c.SceneLink({T::BGCOLOR, c.Color({0.1f, 0.1f, 0.3f})});
  AddBox(c, 15, {-3, -3, 3, 3, {1, 1, 0, 1}, -5}, {{T::WINDOWMASK_F, c.WindowMask(60, 60, 30, 30)}});
  AddBox(c, 14, {-1, 1.2f, 1, 2.5f, {1, 1, 1, 1}});
  AddBox(c, 13, {-3, -3, 3, 1, {1, 0, 0, 0.5f}, -4}, {{T::ALPHAFUNC, c.AlphaFunc(0.5f)}}, 15, 14);
  AddBox(c, 12, {-0.8f, -0.8f, 0.2f, 0.2f, {0.2f, 0.4f, 1, 1}, -3}, {}, 13);
  // The near green quad sits right of the middle.
  pomly_tools::TransformationSpec right;
  right.translation = {0.5f, 0.0f, -2.0f};
  c.Container({11, c.Transformation(right), 0, {}, 0},
              {{T::GEOMETRY_FGL, c.Rectangle(-0.5f, -0.5f, 0.5f, 0.5f)}, {T::COLOR_F, c.Color({0, 1, 0}, 0.5f)}}, 12);
  AddRoot(c, 11);
  const std::string file = WriteScene(c.Compose(kRoot, camera, 0));
  ForBothBackEnds([&] {
    Show(0, Load(file));
    DrawFrame();
    // Background (0.1, 0.1, 0.3); far red at alpha 0.5 x the alpha function's 0.5; near green at 0.5.
    ExpectAt(10, 60, {83, 20, 58}, "the far red quad at a quarter over the background");
    ExpectAt(24, 40, {51, 102, 255}, "the opaque quad, in front of the transparent one behind it");
    ExpectAt(60, 28, {42, 137, 29}, "near green over far red over the background, blended far to near");
    ExpectAt(2, 2, {26, 26, 77}, "the background colour");
  });
}

// Two video-effect containers showing a green still image over a blue background: the left half opaque, the right
// half at alpha 0.5. The 16:9 cover of the square viewport puts container x 0..0.5 exactly over its left half.
TEST_F(ScenePicture, VideoEffectContainersDrawWithTheirAlpha) {
  SceneComposer c;
  c.SceneLink({T::BGCOLOR, c.Color({0.0f, 0.0f, 1.0f})});
  AddRoot(c, 0);
  const std::string file = WriteScene(c.Compose(kRoot, 0, 0));
  ForBothBackEnds([&] {
    std::shared_ptr<JEX_Scene> scene = Load(file);
    ASSERT_NE(scene, nullptr);
    for (const float alpha : {1.0f, 0.5f}) {
      auto image = std::make_shared<JEX_Image>();
      image->SetTypeCode(kImageBGR888);
      image->SetSize(16, 16);
      std::vector<uint8_t> green;
      for (int i = 0; i < 16 * 16; ++i) green.insert(green.end(), {0, 255, 0});
      image->SetPixelData(std::move(green));
      auto texture = std::make_shared<JEX_TextureF>();
      texture->SetImage(image);
      auto container = std::make_shared<JEX_DVEContainer>();
      container->SetTexture(texture);
      container->SetShowImage(1);
      container->SetPosition(alpha == 1.0f ? 0.0f : 0.5f, 0.0f);
      container->SetSize(0.5f, 1.0f);
      container->SetAlpha(alpha);
      ASSERT_TRUE(scene->AddDVEContainer(container));
    }
    Show(0, scene);
    DrawFrame();
    DrawFrame();
    ExpectAt(16, 32, {0, 255, 0}, "the opaque container");
    ExpectAt(48, 32, {0, 128, 128}, "the half-transparent container over the background");
  });
}

// A translucent video-effect container blends over what is there, whatever blending the geometry drawn before it
// used: layer 0 ends with a half-transparent white quad drawn subtractively over the lower half of a blue
// background; layer 1 shows a green still image at alpha 0.5 in a video-effect container over the right half.
TEST_F(ScenePicture, VideoEffectContainerBlendsOverAfterASubtractiveQuad) {
  SceneComposer under;
  const int32_t camera = AddCamera(under);
  under.SceneLink({T::BGCOLOR, under.Color({0.0f, 0.0f, 1.0f})});
  pomly_tools::ExpertSpec subtract;
  subtract.blendMode = 4;
  subtract.depthWrites = false;
  AddBox(under, 11, {-3, -3, 3, 0, {1, 1, 1, 0.5f}, -3}, {{T::EXPERT, under.Expert(subtract)}});
  AddRoot(under, 11);
  const std::string underFile = WriteScene(under.Compose(kRoot, camera, 0));
  SceneComposer over;
  AddRoot(over, 0);
  const std::string overFile = WriteScene(over.Compose(kRoot, 0, 0));
  ForBothBackEnds([&] {
    std::shared_ptr<JEX_Scene> below = Load(underFile);
    std::shared_ptr<JEX_Scene> above = Load(overFile);
    ASSERT_NE(below, nullptr);
    ASSERT_NE(above, nullptr);
    auto image = std::make_shared<JEX_Image>();
    image->SetTypeCode(kImageBGR888);
    image->SetSize(16, 16);
    std::vector<uint8_t> green;
    for (int i = 0; i < 16 * 16; ++i) green.insert(green.end(), {0, 255, 0});
    image->SetPixelData(std::move(green));
    auto texture = std::make_shared<JEX_TextureF>();
    texture->SetImage(image);
    auto container = std::make_shared<JEX_DVEContainer>();
    container->SetTexture(texture);
    container->SetShowImage(1);
    container->SetPosition(0.5f, 0.0f);
    container->SetSize(0.5f, 1.0f);
    container->SetAlpha(0.5f);
    ASSERT_TRUE(above->AddDVEContainer(container));
    Show(0, below);
    Show(1, above);
    DrawFrame();
    DrawFrame();
    ExpectAt(16, 16, {0, 0, 255}, "the background");
    ExpectAt(16, 48, {128, 128, 0}, "half white taken from the background");
    ExpectAt(48, 16, {0, 128, 128}, "half green over the background");
    ExpectAt(48, 48, {64, 192, 0}, "half green over the subtracted quad");
  });
}

// A 720x576 BGR frame (blue left half, red right half) of the viewport's video input 0, in a white quad covering
// the viewport from 5% to 95%; its texture asks for the coordinate fit as a scene's video textures do.
TEST_F(ScenePicture, VideoFrameFillsItsQuadThroughTheCoordinateFit) {
  constexpr const char* kClipPath = "clip.dav";
  SceneComposer c;
  const int32_t camera = AddCamera(c, {0, 0, 0});
  pomly_tools::TextureSpec video;
  video.image = c.VideoImage(0);
  video.environment = 2;  // modulate: the white quad shows the frame as it is
  video.blendFactor = 0.0f;
  video.filter = kTextureFilterNearest;
  video.refresh = 1;
  AddBox(c, 11, {-0.9f, -0.9f, 0.9f, 0.9f, {1, 1, 1, 1}, -1}, {{T::TEXTURE_F, c.Texture(video)}});
  AddRoot(c, 11);
  const std::string file = WriteScene(c.Compose(kRoot, camera, 0));
  MediaItem& item = m_host.media.AddItem(kClipPath, 720, 576, kJexVideoRgb24, 720 * 576 * 3);
  int32_t time = 0;
  // The quad's four corner pixels show the frame's left half on the left and its right half on the right, unmixed:
  // any texel of the texture beyond the frame (never written, black) or of the other half would pull them off.
  auto expectCorners = [this](Rgb left, Rgb right, const char* what) {
    SCOPED_TRACE(what);
    constexpr int kIn = 5, kOut = kSize - 1 - 5;
    ExpectAt(kIn, kIn, left, "top left");
    ExpectAt(kIn, kOut, left, "bottom left");
    ExpectAt(kOut, kIn, right, "top right");
    ExpectAt(kOut, kOut, right, "bottom right");
    ExpectAt(1, 1, kBlack, "outside the quad");
  };
  ForBothBackEnds([&] {
    m_viewport.videoSources[0] = kClipPath;
    const std::shared_ptr<JEX_Scene> scene = Load(file);
    ASSERT_NE(scene, nullptr);
    Show(0, scene);
    FrameMediaEngine::SetFrame(item, time += 40, [](int32_t x) { return x < 360 ? kBlueBgr : kRedBgr; });
    ASSERT_TRUE(m_engine->UploadVideoFrames());
    EXPECT_EQ(m_host.media.Locks(), 0) << "the media engine is unlocked again";
    EXPECT_EQ(item.image->GetWidth(), 1024);
    EXPECT_EQ(item.image->GetHeight(), 1024);
    EXPECT_EQ(item.image->GetFrameWidth(), 720);
    EXPECT_EQ(item.image->GetFrameHeight(), 576);
    EXPECT_FALSE(item.createTexture.load()) << "the item's request is answered";
    EXPECT_EQ(item.buffers->Video(0)->GetState(), kJexBufferFree) << "the frame is given back";

    DrawFrame();
    const std::shared_ptr<JEX_TextureF> texture = scene->GetRootContainer()->GetChild()->GetTexture(0);
    ASSERT_NE(texture, nullptr);
    EXPECT_NEAR(texture->GetScale()[0], 1.4222f, 1e-4f);
    EXPECT_NEAR(texture->GetScale()[1], 1.7778f, 1e-4f);
    EXPECT_NEAR(texture->GetOffset()[0], 2.1111f, 1e-4f);
    EXPECT_NEAR(texture->GetOffset()[1], 3.8889f, 1e-4f);
    expectCorners(kBlue, kRed, "the first frame");
    // The same frame again uploads nothing; a new one goes into the texture made before and replaces the picture.
    FrameMediaEngine::SetFrame(item, time, [](int32_t x) { return x < 360 ? kRedBgr : kBlueBgr; });
    EXPECT_FALSE(m_engine->UploadVideoFrames()) << "a frame of the time shown already";
    DrawFrame();
    expectCorners(kBlue, kRed, "the same time again");
    FrameMediaEngine::SetFrame(item, time += 40, [](int32_t x) { return x < 360 ? kRedBgr : kBlueBgr; });
    EXPECT_TRUE(m_engine->UploadVideoFrames());
    EXPECT_EQ(item.image->GetWidth(), 1024) << "the texture is kept";
    DrawFrame();
    expectCorners(kRed, kBlue, "the new frame");
  });
}

// A seeded fountain of yellow camera-facing quads in world space, seen by a camera turned aside, drawn for a third
// of a second, by the back-end's quads and by the system's own vertex arrays.
class FountainPicture : public PictureFixture {
 protected:
  struct Drawn {
    std::vector<uint32_t> frame;
    // The window pixels of the drawn particles' centres.
    std::vector<std::pair<int, int>> centres;
  };

  std::string Fountain(int32_t vertexArray) {
    SceneComposer c;
    const int32_t camera = AddCamera(c, {0, 0, -1}, {0, 15, 0});
    pomly_tools::ParticleSpec spray;
    spray.parameters = {
        {106, 60.0f},                 // count
        {107, 90.0f},                 // emission rate
        {116, 2.0f},                  // life
        {125, 4.0f},                  // speed
        {123, 25.0f},                 // polar spread
        {122, 360.0f},                // azimuth spread
        {128, 180.0f},                // emitter tilt about z: the spray leaves upward
        {129, 0.1f},                  // gravity: per step the velocity falls by gravity x step
        {108, 0.12f}, {109, 0.12f},   // half width at the start and the end
        {110, 0.12f}, {111, 0.12f},   // half height at the start and the end
    };
    for (size_t i = 0; i < JEX_Particle::kColourTableEntries; ++i) spray.colourTable.insert(spray.colourTable.end(), {255, 255, 0});
    spray.alphaTable.assign(JEX_Particle::kAlphaTableSize, 1.0f);
    spray.worldSpace = 1;
    spray.billboard = 1;
    spray.vertexArray = vertexArray;
    pomly_tools::TransformationSpec place;
    place.translation = {-1.0f, -1.5f, -4.0f};
    c.Container({11, c.Transformation(place), 0, {}, 0}, {{T::PARTICLE, c.Particle(spray)}});
    AddRoot(c, 11);
    return WriteScene(c.Compose(kRoot, camera, 0));
  }

  Drawn Draw(const std::string& file) {
    const std::shared_ptr<JEX_Scene> scene = Load(file);
    if (!scene) return {};
    Show(0, scene);
    SeedRandom15(2026);
    for (int i = 0; i < 20; ++i) DrawFrame();  // a third of a second
    Drawn drawn;
    drawn.frame = m_frame;
    // The centres where the last frame drew them: world positions through the camera.
    const JEX_Matrix4& toClip = scene->GetActiveCamera()->GetViewProjectionMatrix();
    const ParticleLinkPool& pool = SharedParticleLinks();
    for (int32_t i = 0; i < pool.count; ++i) {
      const JEX_Vector3& w = pool.links[i].particle->position;
      const float* m = toClip.m;
      const float x = w.x * m[0] + w.y * m[4] + w.z * m[8] + m[12];
      const float y = w.x * m[1] + w.y * m[5] + w.z * m[9] + m[13];
      const float h = w.x * m[3] + w.y * m[7] + w.z * m[11] + m[15];
      if (!(h > 0.0f)) continue;
      drawn.centres.emplace_back(static_cast<int>((x / h + 1.0f) / 2.0f * kSize),
                                 static_cast<int>((1.0f - y / h) / 2.0f * kSize));
    }
    return drawn;
  }
};

TEST_F(FountainPicture, SeededFountainDrawsItsParticlesWhereTheyAreByQuadsAndByArrays) {
  const std::string quadsFile = Fountain(0);
  const std::string arraysFile = Fountain(1);
  ForBothBackEnds([&] {
    const Drawn arrays = Draw(arraysFile);
    const Drawn quads = Draw(quadsFile);
    ASSERT_FALSE(quads.frame.empty());
    int inside = 0;
    for (const auto& [x, y] : quads.centres) {
      if (x < 1 || y < 1 || x >= kSize - 1 || y >= kSize - 1) continue;
      ++inside;
      ExpectAt(x, y, kYellow, "a particle's centre");
    }
    EXPECT_GT(inside, 10) << "the fountain is in sight";
    ExpectAt(kSize - 3, 2, kBlack, "nothing above and right of the spray");
    // The system's own vertex arrays draw the same picture as the back-end's quads.
    ASSERT_EQ(quads.centres, arrays.centres) << "the same seed gives the same fountain";
    EXPECT_LE(Differing(quads.frame, arrays.frame), 4) << "pixels that differ between quads and arrays";
  });
}

}  // namespace
