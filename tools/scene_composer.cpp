// SceneComposer: each typed object written as the record its reader expects.
#include "tools/scene_composer.h"

#include <cstring>

namespace pomly_tools {

namespace {

using T = JEX_TokenType;

// The image type code of 32-bit BGRA pixels.
constexpr uint32_t kImageTypeBGRA8888 = 2;

}  // namespace

Payload& Payload::U8(uint8_t v) {
  bytes.push_back(v);
  return *this;
}

Payload& Payload::U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }

Payload& Payload::U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }

Payload& Payload::F32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return U32(bits);
}

Payload& Payload::Text(const std::string& text) {
  U32(static_cast<uint32_t>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
  return *this;
}

Payload& Payload::Raw(const std::vector<uint8_t>& data) {
  bytes.insert(bytes.end(), data.begin(), data.end());
  return *this;
}

SceneComposer::SceneComposer(int32_t firstId, int32_t keyBase) : m_nextId(firstId), m_keyBase(keyBase) {}

int32_t SceneComposer::Add(JEX_TokenType type, const Payload& payload) {
  const int32_t id = m_nextId++;
  m_objects.Add(type, id, KeyOf(id), payload.bytes);
  return id;
}

int32_t SceneComposer::Camera(const CameraSpec& s) {
  return Add(T::CAMERA_FGL, Payload()
                                .Vec3(s.rotation.x, s.rotation.y, s.rotation.z)
                                .Vec3(s.position.x, s.position.y, s.position.z)
                                .F32(s.aspect)
                                .F32(s.farPlane)
                                .F32(s.nearPlane)
                                .F32(s.fieldOfView)
                                .U32(s.perspective)
                                .U32(s.secondContainer)
                                .U32(s.firstContainer));
}

int32_t SceneComposer::Transformation(const TransformationSpec& s) {
  return Add(T::TRANSFORMATION_FGL, Payload()
                                        .Vec3(s.translation.x, s.translation.y, s.translation.z)
                                        .Vec3(s.rotation.x, s.rotation.y, s.rotation.z)
                                        .Vec3(s.scale.x, s.scale.y, s.scale.z)
                                        .Vec3(s.pivot.x, s.pivot.y, s.pivot.z));
}

int32_t SceneComposer::Material(const MaterialSpec& s) {
  return Add(T::MATERIAL_F, Payload()
                                .Vec3(s.diffuse.x, s.diffuse.y, s.diffuse.z)
                                .Vec3(s.ambient.x, s.ambient.y, s.ambient.z)
                                .Vec3(s.emissive.x, s.emissive.y, s.emissive.z)
                                .Vec3(s.specular.x, s.specular.y, s.specular.z)
                                .F32(s.alpha)
                                .F32(s.shininess));
}

int32_t SceneComposer::Image(const ImageSpec& s) {
  // Size, source size, the encoded flag, the type code, the alpha flag, then the file's bytes.
  return Add(T::IMAGE, Payload()
                           .U32(s.width)
                           .U32(s.height)
                           .U32(s.width)
                           .U32(s.height)
                           .U32(1)
                           .U32(kImageTypeBGRA8888)
                           .U8(s.alpha ? 1 : 0)
                           .U32(static_cast<uint32_t>(s.encoded.size()))
                           .Raw(s.encoded));
}

int32_t SceneComposer::Texture(int32_t image, float blendFactor) {
  // Blend factor, environment, mapping, filter, sixth value, wrap, second pair, offset, rotation, scale, refresh
  // flags, first pair, then the image and an unused id.
  return Add(T::TEXTURE_F, Payload()
                               .F32(blendFactor)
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
                               .U32(static_cast<uint32_t>(image))
                               .U32(0xFFFFFFFF));
}

int32_t SceneComposer::FloatChannel(const FloatChannelSpec& s) {
  const uint32_t keys = s.components == 0 ? 0 : static_cast<uint32_t>(s.values.size() / s.components);
  Payload payload;
  // Components, keys, interval, start, end, no loops or swings before or after, target and property, then the
  // values as a sized block.
  payload.U32(s.components).U32(keys).F32(s.keyInterval).F32(s.startTime).F32(s.endTime).U32(1).U8(0).U32(1).U8(0);
  payload.U32(static_cast<uint32_t>(s.target)).U32(s.property).U32(static_cast<uint32_t>(s.values.size() * 4));
  for (const float value : s.values) payload.F32(value);
  return Add(T::FLOATCHANNEL, payload);
}

int32_t SceneComposer::Director(const DirectorSpec& s) {
  Payload payload;
  payload.U32(static_cast<uint32_t>(s.channels.size()));
  for (const int32_t channel : s.channels) payload.U32(static_cast<uint32_t>(channel)).U32(0);
  payload.U8(s.autoStart ? 1 : 0).U8(s.enabled ? 1 : 0);
  payload.U32(static_cast<uint32_t>(s.tags.size()));
  for (const TagSpec& tag : s.tags) {
    payload.Text(tag.name)
        .F32(tag.time)
        .U32(static_cast<uint32_t>(tag.type))
        .F32(tag.param)
        .U32(static_cast<uint32_t>(tag.direction))
        .Text(tag.data);
  }
  payload.Text(s.name);
  payload.U32(static_cast<uint32_t>(s.firstChild)).U32(0).U32(static_cast<uint32_t>(s.nextSibling)).U32(0);
  return Add(T::DIRECTOR_OBJECT, payload);
}

void SceneComposer::Container(const ContainerSpec& spec) { m_containers.push_back(spec); }

SceneFileBuilder SceneComposer::Compose(uint32_t rootContainer, int32_t camera, int32_t rootDirector) const {
  SceneFileBuilder builder = m_objects;
  const int32_t treeId = m_nextId;
  const int32_t sceneId = m_nextId + 1;

  Payload tree;
  for (const ContainerSpec& c : m_containers) {
    tree.U16(static_cast<uint16_t>(T::CONTAINER)).U32(c.id).U32(c.id);
    if (c.transformation != 0) tree.Link(T::TRANSFORMATION_FGL, static_cast<uint32_t>(c.transformation));
    if (c.material != 0) tree.Link(T::MATERIAL_F, static_cast<uint32_t>(c.material));
    for (const int32_t texture : c.textures) tree.Link(T::TEXTURE_F, static_cast<uint32_t>(texture));
    if (c.child != 0) tree.Link(T::CHILD_CONTAINER, c.child);
    tree.U16(static_cast<uint16_t>(T::CONTAINER_END));
  }
  tree.U16(static_cast<uint16_t>(T::SCENETREE_END));
  builder.Add(T::SCENETREE_START, treeId, treeId + m_keyBase, tree.bytes);

  Payload scene;
  scene.Link(T::SCENETREE_START, static_cast<uint32_t>(treeId)).Link(T::ROOT_CONTAINER, rootContainer);
  if (camera != 0) scene.Link(T::CAMERA_FGL, static_cast<uint32_t>(camera));
  if (rootDirector != 0) scene.Link(T::DIRECTOR_F, static_cast<uint32_t>(rootDirector));
  builder.Add(T::SCENE, sceneId, sceneId + m_keyBase, scene.bytes);
  return builder;
}

}  // namespace pomly_tools
