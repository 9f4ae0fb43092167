// SceneComposer: a typed builder of whole scene files (objects, scene tree, directors with tags) for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene/director_tag.h"
#include "tools/scene_file_writer.h"

namespace pomly_tools {

// Little-endian record payload bytes.
struct Payload {
  std::vector<uint8_t> bytes;

  Payload& U8(uint8_t v);
  Payload& U16(uint16_t v);
  Payload& U32(uint32_t v);
  Payload& F32(float v);
  Payload& Vec3(float x, float y, float z) { return F32(x).F32(y).F32(z); }
  // A u32 byte count, then the bytes.
  Payload& Text(const std::string& text);
  Payload& Raw(const std::vector<uint8_t>& data);
  // A link entry of the scene and the scene tree: u16 tag, u32 id.
  Payload& Link(JEX_TokenType tag, uint32_t id) { return U16(static_cast<uint16_t>(tag)).U32(id); }
};

struct Vec3f {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct CameraSpec {
  Vec3f rotation;
  Vec3f position{0.0f, 0.0f, -10.0f};
  float aspect = 16.0f / 9.0f;
  float farPlane = 1000.0f;
  float nearPlane = 1.0f;
  float fieldOfView = 45.0f;
  uint32_t perspective = 1;
  // Containers the camera follows (0: none).
  uint32_t secondContainer = 0;
  uint32_t firstContainer = 0;
};

struct TransformationSpec {
  Vec3f translation;
  Vec3f rotation;
  Vec3f scale{1.0f, 1.0f, 1.0f};
  Vec3f pivot;
};

struct MaterialSpec {
  Vec3f diffuse{1.0f, 1.0f, 1.0f};
  Vec3f ambient{0.2f, 0.2f, 0.2f};
  Vec3f emissive;
  Vec3f specular{1.0f, 1.0f, 1.0f};
  float alpha = 1.0f;
  float shininess = 20.0f;
};

// An embedded image: its size and the bytes of an image file (PNG, say) the loader decodes.
struct ImageSpec {
  uint32_t width = 1;
  uint32_t height = 1;
  std::vector<uint8_t> encoded;
  bool alpha = false;
};

// A uniformly sampled float track bound to one property of one object.
struct FloatChannelSpec {
  int32_t target = 0;
  uint32_t property = 0;
  uint32_t components = 1;
  float keyInterval = 1.0f;
  float startTime = 0.0f;
  float endTime = 1.0f;
  // keys x components values.
  std::vector<float> values;
};

struct TagSpec {
  std::string name;
  float time = 0.0f;
  JEX_TagType type = JEX_TagType::Stop;
  float param = 0.0f;
  JEX_TagDirection direction = JEX_TagDirection::Both;
  std::string data;
};

// Written as a director record whose tags carry their data texts.
struct DirectorSpec {
  std::string name = "Main";
  std::vector<int32_t> channels;
  bool autoStart = true;
  bool enabled = true;
  std::vector<TagSpec> tags;
  int32_t firstChild = 0;
  int32_t nextSibling = 0;
};

// One container of the scene tree. Containers are written in the order added, so add a child before its parent.
struct ContainerSpec {
  uint32_t id = 0;
  int32_t transformation = 0;
  int32_t material = 0;
  std::vector<int32_t> textures;
  uint32_t child = 0;
};

// Each object gets the next object id from `firstId` on and the cache key id + keyBase.
class SceneComposer {
 public:
  explicit SceneComposer(int32_t firstId = 2000, int32_t keyBase = 0x70000);

  int32_t Camera(const CameraSpec& spec);
  int32_t Transformation(const TransformationSpec& spec);
  int32_t Material(const MaterialSpec& spec);
  int32_t Image(const ImageSpec& spec);
  // A texture showing the image, with the blend factor given and every other field at its plain value.
  int32_t Texture(int32_t image, float blendFactor = 0.5f);
  int32_t FloatChannel(const FloatChannelSpec& spec);
  int32_t Director(const DirectorSpec& spec);
  void Container(const ContainerSpec& spec);

  // The scene file: every object, the scene tree and the scene record (root container, camera, root director).
  SceneFileBuilder Compose(uint32_t rootContainer, int32_t camera, int32_t rootDirector) const;

  int32_t KeyOf(int32_t id) const { return id + m_keyBase; }

 private:
  int32_t Add(JEX_TokenType type, const Payload& payload);

  int32_t m_nextId;
  int32_t m_keyBase;
  SceneFileBuilder m_objects;
  std::vector<ContainerSpec> m_containers;
};

}  // namespace pomly_tools
