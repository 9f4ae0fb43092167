// End to end: a scene file written record by record is imported into a fresh cache store, built by its external
// id into a scene, and its director animates the scene. The node wears a texture whose image is a PNG made here.
#include <FreeImage.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chunk_reader.h"
#include "core/text_convert.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "scene/camera.h"
#include "scene/channel_base.h"
#include "scene/colour.h"
#include "scene/container.h"
#include "scene/director.h"
#include "scene/image.h"
#include "scene/material.h"
#include "scene/scene.h"
#include "scene/texture.h"
#include "scene/transformation.h"
#include "tests/loader/loader_test_env.h"
#include "tests/support/recording_factory.h"
#include "tools/scene_composer.h"
#include "tools/scene_file_writer.h"

namespace {

using T = JEX_TokenType;

constexpr uint32_t kStation = 0x51;
constexpr uint32_t kExternalId = 0xE2E0001;

// Object ids of the file's records; each record's cache key is its id plus kKeyBase.
constexpr int32_t kSceneId = 2000;
constexpr int32_t kCameraId = 2001;
constexpr int32_t kTransformationId = 2002;
constexpr int32_t kMaterialId = 2003;
constexpr int32_t kChannelId = 2004;
constexpr int32_t kDirectorId = 2005;
constexpr int32_t kTreeId = 2006;
constexpr int32_t kTextureId = 2007;
constexpr int32_t kImageId = 2008;
constexpr int32_t kKeyBase = 0x70000;
// Container ids, which only the scene tree knows.
constexpr uint32_t kRootContainer = 10;
constexpr uint32_t kNodeContainer = 11;

// The texture's picture: 3 x 2 opaque pixels, blue, green, red bytes telling column and row apart.
constexpr uint32_t kPictureWidth = 3;
constexpr uint32_t kPictureHeight = 2;
std::array<uint8_t, 3> PictureBgr(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(10 + x), static_cast<uint8_t>(20 + y), static_cast<uint8_t>(100 + 10 * y + x)};
}

// The picture as a PNG file's bytes.
std::vector<uint8_t> PicturePng() {
  FIBITMAP* bitmap = FreeImage_Allocate(kPictureWidth, kPictureHeight, 24);
  for (uint32_t y = 0; y < kPictureHeight; ++y) {
    // FreeImage's scanline 0 is the bottom row.
    BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(kPictureHeight - 1 - y));
    for (uint32_t x = 0; x < kPictureWidth; ++x) {
      const std::array<uint8_t, 3> p = PictureBgr(x, y);
      std::memcpy(line + x * 3, p.data(), 3);
    }
  }
  FIMEMORY* memory = FreeImage_OpenMemory();
  EXPECT_TRUE(FreeImage_SaveToMemory(FIF_PNG, bitmap, memory, 0));
  BYTE* data = nullptr;
  DWORD size = 0;
  FreeImage_AcquireMemory(memory, &data, &size);
  std::vector<uint8_t> bytes(data, data + size);
  FreeImage_CloseMemory(memory);
  FreeImage_Unload(bitmap);
  return bytes;
}

struct Payload {
  std::vector<uint8_t> bytes;

  Payload& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Payload& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  Payload& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
  Payload& F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
  }
  Payload& Vec3(float x, float y, float z) { return F32(x).F32(y).F32(z); }
  Payload& Text(const std::string& text) {
    U32(static_cast<uint32_t>(text.size()));
    for (const char c : text) U8(static_cast<uint8_t>(c));
    return *this;
  }
  Payload& Raw(const std::vector<uint8_t>& data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  Payload& Link(T tag, uint32_t id) { return U16(static_cast<uint16_t>(tag)).U32(id); }
};

pomly_tools::SceneFileBuilder SceneFile() {
  pomly_tools::SceneFileBuilder builder;
  auto add = [&builder](T type, int32_t id, const Payload& payload) {
    builder.Add(type, id, id + kKeyBase, payload.bytes);
  };

  // Camera: rotation, position, aspect, far, near, field of view, perspective, second and first container.
  add(T::CAMERA_FGL, kCameraId,
      Payload().Vec3(0, 0, 0).Vec3(0, 0, -10).F32(16.0f / 9.0f).F32(1000).F32(1).F32(45).U32(1).U32(0).U32(
          kNodeContainer));
  // Transformation: translation, rotation, scale, pivot.
  add(T::TRANSFORMATION_FGL, kTransformationId, Payload().Vec3(0, 0, 0).Vec3(0, 0, 0).Vec3(1, 1, 1).Vec3(0, 0, 0));
  // Material: diffuse, ambient, emissive, specular, alpha, shininess.
  add(T::MATERIAL_F, kMaterialId,
      Payload().Vec3(1, 0, 0).Vec3(0.2f, 0.2f, 0.2f).Vec3(0, 0, 0).Vec3(1, 1, 1).F32(1).F32(20));
  // Image: size, source size, encoded, BGRA type code, alpha flag, then the embedded PNG.
  const std::vector<uint8_t> png = PicturePng();
  add(T::IMAGE, kImageId,
      Payload()
          .U32(kPictureWidth)
          .U32(kPictureHeight)
          .U32(kPictureWidth)
          .U32(kPictureHeight)
          .U32(1)
          .U32(kImageBGRA8888)
          .U8(0)
          .U32(static_cast<uint32_t>(png.size()))
          .Raw(png));
  // Texture: blend factor, environment, mapping, filter, sixth value, wrap, second pair, offset, rotation, scale,
  // refresh flags, first pair, then the image and an unused id.
  add(T::TEXTURE_F, kTextureId,
      Payload()
          .F32(0.5f)
          .U32(0)
          .U32(0)
          .U32(0)
          .U32(0)
          .U32(0)
          .F32(1)
          .F32(1)
          .F32(0)
          .F32(0)
          .Vec3(0, 0, 0)
          .F32(1)
          .F32(1)
          .U8(0)
          .U32(0)
          .U32(0)
          .U32(kImageId)
          .U32(0xFFFFFFFF));
  // Float channel on the transformation's translation (property 1): three components, keys at 0 s and 1 s.
  add(T::FLOATCHANNEL, kChannelId,
      Payload()
          .U32(3)
          .U32(2)
          .F32(1)
          .F32(0)
          .F32(1)
          .U32(1)
          .U8(0)
          .U32(1)
          .U8(0)
          .U32(kTransformationId)
          .U32(1)
          .U32(24)
          .Vec3(0, 0, 0)
          .Vec3(10, 20, 30));
  // Director "Main" with the channel, starting by itself, and a stop tag "half" at 0.5 s.
  add(T::DIRECTOR_F2, kDirectorId,
      Payload()
          .U32(1)
          .U32(kChannelId)
          .U32(0)
          .U8(1)
          .U8(1)
          .U32(1)
          .Text("half")
          .F32(0.5f)
          .U32(0)
          .F32(0)
          .U32(0)
          .Text("Main")
          .U32(0)
          .U32(0)
          .U32(0)
          .U32(0));
  // Scene tree: the node (transformation, material, texture), then the root above it.
  Payload tree;
  tree.U16(static_cast<uint16_t>(T::CONTAINER))
      .U32(kNodeContainer)
      .U32(kNodeContainer)
      .Link(T::TRANSFORMATION_FGL, kTransformationId)
      .Link(T::MATERIAL_F, kMaterialId)
      .Link(T::TEXTURE_F, kTextureId)
      .U16(static_cast<uint16_t>(T::CONTAINER_END));
  tree.U16(static_cast<uint16_t>(T::CONTAINER))
      .U32(kRootContainer)
      .U32(kRootContainer)
      .Link(T::CHILD_CONTAINER, kNodeContainer)
      .U16(static_cast<uint16_t>(T::CONTAINER_END))
      .U16(static_cast<uint16_t>(T::SCENETREE_END));
  add(T::SCENETREE_START, kTreeId, tree);
  add(T::SCENE, kSceneId,
      Payload()
          .Link(T::SCENETREE_START, kTreeId)
          .Link(T::ROOT_CONTAINER, kRootContainer)
          .Link(T::CAMERA_FGL, kCameraId)
          .Link(T::DIRECTOR_F, kDirectorId));
  return builder;
}

class EndToEndTest : public loader_test::LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    OpenStore();
  }

  JEX_ChunkReader m_chunkReader;
  JexObjectManager m_manager;
};

TEST_F(EndToEndTest, ImportedSceneIsBuiltAndAnimatedByItsDirector) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "plain");
    pomly_tools::SceneFileBuilder builder = SceneFile();
    if (chunked) builder.chunking = pomly_tools::ChunkOptions{};
    const std::string path = File(chunked ? "chunked.jex" : "plain.jex");
    ASSERT_TRUE(builder.Build().WriteTo(path));
    m_store->Wipe();
    ASSERT_EQ(ImportSceneFile(m_manager, Utf8ToWide(path), kStation, kExternalId), kImportDone);

    const std::shared_ptr<JEX_Scene> scene = m_manager.BuildScene(kStation, kExternalId);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetId(), kExternalId);

    // The tree, with the node's links.
    const std::shared_ptr<JEX_Container>& root = scene->GetRootContainer();
    ASSERT_NE(root, nullptr);
    const std::shared_ptr<JEX_Container>& node = root->GetChild();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetId(), kNodeContainer);
    const std::shared_ptr<JEX_TransformationFGL>& transformation = node->GetTransformation();
    ASSERT_NE(transformation, nullptr);
    EXPECT_EQ(transformation->GetId(), static_cast<uint32_t>(kTransformationId));
    EXPECT_EQ(transformation->GetCacheKey(), static_cast<uint32_t>(kTransformationId + kKeyBase));
    ASSERT_NE(node->GetColorOrMaterial(), nullptr);
    EXPECT_EQ(node->GetColorOrMaterial()->GetType(), T::MATERIAL_F);
    EXPECT_EQ(node->GetColorOrMaterial()->GetRGB().x, 1.0f);

    // The node's texture, with its image decoded from the embedded PNG: BGR rows, top row first, unpadded.
    ASSERT_EQ(node->GetTextureCount(), 1);
    const std::shared_ptr<JEX_TextureF> texture = node->GetTexture(0);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetId(), static_cast<uint32_t>(kTextureId));
    EXPECT_FLOAT_EQ(texture->GetBlendFactor(), 0.5f);
    const std::shared_ptr<JEX_Image>& image = texture->GetImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetId(), static_cast<uint32_t>(kImageId));
    EXPECT_EQ(image->GetWidth(), kPictureWidth);
    EXPECT_EQ(image->GetHeight(), kPictureHeight);
    EXPECT_EQ(image->GetTypeCode(), kImageBGR888);
    std::vector<uint8_t> expectedPixels;
    for (uint32_t y = 0; y < kPictureHeight; ++y) {
      for (uint32_t x = 0; x < kPictureWidth; ++x) {
        const std::array<uint8_t, 3> p = PictureBgr(x, y);
        expectedPixels.insert(expectedPixels.end(), p.begin(), p.end());
      }
    }
    EXPECT_EQ(image->GetPixelData(), expectedPixels);

    // The camera follows the node, which makes the node and the root followed.
    const std::shared_ptr<JEX_Camera> camera = scene->GetCamera(0);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetContainerLinkA(), node);
    EXPECT_TRUE(node->IsFollowed());
    EXPECT_TRUE(root->IsFollowed());

    // The director drives the translation, stops on its tag and goes on when continued.
    const std::shared_ptr<JEX_Director>& director = scene->GetRootDirector();
    ASSERT_NE(director, nullptr);
    EXPECT_EQ(director->GetName(), "Main");
    ASSERT_EQ(director->GetTagCount(), 1u);
    ASSERT_EQ(director->GetChannels().size(), 1u);
    EXPECT_EQ(director->GetChannels()[0]->GetTarget(), transformation);

    auto expectTranslation = [&transformation](float x, float y, float z) {
      EXPECT_FLOAT_EQ(transformation->GetTranslation().x, x);
      EXPECT_FLOAT_EQ(transformation->GetTranslation().y, y);
      EXPECT_FLOAT_EQ(transformation->GetTranslation().z, z);
    };
    director->Start("Main");
    director->Update(0.25f, scene);
    expectTranslation(2.5f, 5.0f, 7.5f);
    director->Update(0.5f, scene);  // reaches the stop tag at 0.5 s
    expectTranslation(5.0f, 10.0f, 15.0f);
    director->Update(0.25f, scene);
    expectTranslation(5.0f, 10.0f, 15.0f);
    director->Continue("Main");
    director->Update(0.25f, scene);
    expectTranslation(7.5f, 15.0f, 22.5f);
    director->Update(1.0f, scene);
    expectTranslation(10.0f, 20.0f, 30.0f);
  }
}

// The composer's scenes pull their trees in through the scene record's scene-tree link; loading them, again as well,
// logs no unknown token and gives them their trees.
TEST_F(EndToEndTest, ComposedScenesLoadWithoutUnknownTokens) {
  const struct {
    const char* name;
    pomly_tools::SceneFileBuilder builder;
    uint32_t child;
  } cases[] = {
      {"pointer", pomly_tools::PointerScene(), 11},
      {"trigger", pomly_tools::TriggerScene(true, 0.5f), 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File(std::string(c.name) + ".jex");
    ASSERT_TRUE(c.builder.Build().WriteTo(path));
    // The composers share their object ids and cache keys: each scene gets a store and a manager of its own.
    m_store->Wipe();
    JexObjectManager manager;
    ASSERT_EQ(ImportSceneFile(manager, Utf8ToWide(path), kStation, kExternalId), kImportDone);
    for (int build = 0; build < 2; ++build) {
      const std::shared_ptr<JEX_Scene> scene = manager.BuildScene(kStation, kExternalId);
      ASSERT_NE(scene, nullptr);
      ASSERT_NE(scene->GetRootContainer(), nullptr);
      ASSERT_NE(scene->GetRootContainer()->GetChild(), nullptr);
      EXPECT_EQ(scene->GetRootContainer()->GetChild()->GetId(), c.child);
    }
  }
  EXPECT_FALSE(MainLogHas("Unknown token"));
}

// The loader makes its objects through the process's object factory, so an engine's factory decides what a
// scene is built from.
TEST_F(EndToEndTest, EveryObjectOfTheFactoryKindsComesFromTheInstalledFactory) {
  pomly_test::RecordingObjectFactory factory;
  const std::string path = File("factory.jex");
  ASSERT_TRUE(SceneFile().Build().WriteTo(path));
  ASSERT_EQ(ImportSceneFile(m_manager, Utf8ToWide(path), kStation, kExternalId), kImportDone);
  const std::shared_ptr<JEX_Scene> scene = m_manager.BuildScene(kStation, kExternalId);
  ASSERT_NE(scene, nullptr);
  const std::shared_ptr<JEX_Container>& root = scene->GetRootContainer();
  ASSERT_NE(root, nullptr);
  const std::shared_ptr<JEX_Container>& node = root->GetChild();
  ASSERT_NE(node, nullptr);
  const std::shared_ptr<JEX_TextureF> texture = node->GetTexture(0);
  ASSERT_NE(texture, nullptr);
  const std::shared_ptr<JEX_Director>& director = scene->GetRootDirector();
  ASSERT_NE(director, nullptr);
  ASSERT_EQ(director->GetChannels().size(), 1u);
  const struct {
    const char* what;
    const void* object;
  } objects[] = {
      {"scene", scene.get()},
      {"root container", root.get()},
      {"node container", node.get()},
      {"transformation", node->GetTransformation().get()},
      {"material", node->GetColorOrMaterial().get()},
      {"texture", texture.get()},
      {"image", texture->GetImage().get()},
      {"camera", scene->GetCamera(0).get()},
      {"director", director.get()},
      {"float channel", director->GetChannels()[0].get()},
  };
  for (const auto& o : objects) EXPECT_TRUE(factory.Made(o.object)) << o.what;
}

}  // namespace
