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

// Shifting puts the low byte first whatever the host's byte order: 0x1234 becomes 34 12. The wider
// writers build on this one.
Payload& Payload::U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }

Payload& Payload::U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }

// Copies the bit pattern instead of converting the value: 1.0f is 0x3F800000 and is written as 00
// 00 80 3F.
Payload& Payload::F32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return U32(bits);
}

// There is no terminator, so the count alone marks the end: "hit" takes 4 + 3 bytes, and an empty
// text is four zero bytes.
Payload& Payload::Text(const std::string& text) {
  U32(static_cast<uint32_t>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
  return *this;
}

// Writes no length of its own; a record that needs one has to write it first, as Image does.
Payload& Payload::Raw(const std::vector<uint8_t>& data) {
  bytes.insert(bytes.end(), data.begin(), data.end());
  return *this;
}

SceneComposer::SceneComposer(int32_t firstId, int32_t keyBase) : m_nextId(firstId), m_keyBase(keyBase) {}

// Ids rise by one per object, and the returned id is what other records and links refer to. An
// object therefore has to be added before whatever names it: the font before its text, the channel
// before its director.
int32_t SceneComposer::Add(JEX_TokenType type, const Payload& payload) {
  const int32_t id = m_nextId++;
  m_objects.Add(type, id, KeyOf(id), payload.bytes);
  return id;
}

// The order of the calls is the record's layout: the far plane goes before the near one and the
// second container before the first.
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

// Encoded bytes win when both kinds of data are given. With neither, the image is still marked as
// encoded and carries a length of 0.
int32_t SceneComposer::Image(const ImageSpec& s) {
  // Size, source size, the encoded flag, the type code, the alpha flag, then the file's bytes or the pixels.
  const bool encoded = !s.encoded.empty() || s.pixels.empty();
  const std::vector<uint8_t>& data = encoded ? s.encoded : s.pixels;
  // The size is written twice because the source size is taken to be the same. Nothing compares it
  // with the data, so raw pixels must match it: 2 x 2 in 32-bit BGRA needs 16 bytes.
  return Add(T::IMAGE, Payload()
                           .U32(s.width)
                           .U32(s.height)
                           .U32(s.width)
                           .U32(s.height)
                           .U32(encoded ? 1 : 0)
                           .U32(encoded ? kImageTypeBGRA8888 : s.typeCode)
                           .U8(s.alpha ? 1 : 0)
                           .U32(static_cast<uint32_t>(data.size()))
                           .Raw(data));
}

int32_t SceneComposer::VideoImage(int32_t input) {
  return Add(T::VDOIMAGE, Payload().U32(static_cast<uint32_t>(input)));
}

// Goes through the other overload, so the filter and the refresh flags keep the defaults of
// TextureSpec.
int32_t SceneComposer::Texture(int32_t image, float blendFactor, uint32_t environment) {
  TextureSpec spec;
  spec.image = image;
  spec.blendFactor = blendFactor;
  spec.environment = environment;
  return Texture(spec);
}

// Five fields come from the spec and the rest are constants. Fields are known by position alone,
// so a new setting must replace the constant in its place rather than be added at the end.
int32_t SceneComposer::Texture(const TextureSpec& s) {
  // Blend factor, environment, mapping, filter, sixth value, wrap, second pair, offset, rotation, scale, refresh
  // flags, first pair, then the image and an unused id. The second pair (the mapping angles, and the pivot the
  // texture matrix turns and scales about) stays at 0, where a texture starts: any other value moves the image.
  return Add(T::TEXTURE_F, Payload()
                               .F32(s.blendFactor)
                               .U32(s.environment)
                               .U32(0)
                               .U32(s.filter)
                               .U32(0)
                               .U32(0)
                               .F32(0)
                               .F32(0)
                               .F32(0)
                               .F32(0)
                               .Vec3(0, 0, 0)
                               .F32(1)
                               .F32(1)
                               .U8(s.refresh)
                               .U32(0)
                               .U32(0)
                               .U32(static_cast<uint32_t>(s.image))
                               .U32(0xFFFFFFFF));
}

int32_t SceneComposer::FloatChannel(const FloatChannelSpec& s) {
  // The check avoids dividing by zero. The number of values should be a multiple of the
  // components, because the division drops a remainder while the block below still holds every
  // value. Six values of three components make 2 keys and a block of 24 bytes.
  const uint32_t keys = s.components == 0 ? 0 : static_cast<uint32_t>(s.values.size() / s.components);
  Payload payload;
  // Components, keys, interval, start, end, no loops or swings before or after, target and property, then the
  // values as a sized block.
  payload.U32(s.components).U32(keys).F32(s.keyInterval).F32(s.startTime).F32(s.endTime).U32(1).U8(0).U32(1).U8(0);
  payload.U32(static_cast<uint32_t>(s.target)).U32(s.property).U32(static_cast<uint32_t>(s.values.size() * 4));
  for (const float value : s.values) payload.F32(value);
  return Add(T::FLOATCHANNEL, payload);
}

int32_t SceneComposer::BoolChannel(const BoolChannelSpec& s) {
  // The key count comes from the values, so `times` needs exactly one entry for each of them.
  const uint32_t keys = static_cast<uint32_t>(s.values.size());
  Payload payload;
  // The channel header as for a float track (one component, the interval unused), then the values and the key
  // times as sized blocks.
  payload.U32(1).U32(keys).F32(1.0f).F32(s.startTime).F32(s.endTime).U32(1).U8(0).U32(1).U8(0);
  // Values take one byte each, so the key count also serves as the block's byte size; the times
  // below take four bytes each.
  payload.U32(static_cast<uint32_t>(s.target)).U32(s.property).U32(keys).Raw(s.values);
  payload.U32(static_cast<uint32_t>(s.times.size() * 4));
  for (const float time : s.times) payload.F32(time);
  return Add(T::BOOLCHANNEL, payload);
}

int32_t SceneComposer::Geometry(const MeshSpec& s) {
  Payload payload;
  payload.U8(s.flag).U8(s.translucent ? 1 : 0);
  // Ten arrays, each a count and, when not 0, a byte count and the values: indices, positions, texture coordinates,
  // normals, colours, then the five unindexed arrays (left empty).
  auto floats = [&payload](const std::vector<float>& values, uint32_t perEntry) {
    // The count is in entries, not floats: 12 position floats at 3 per entry give 4, followed by a
    // byte count of 48.
    payload.U32(static_cast<uint32_t>(values.size() / perEntry));
    // An empty array ends after its zero count; a byte count here would shift everything that
    // follows.
    if (values.empty()) return;
    payload.U32(static_cast<uint32_t>(values.size() * 4));
    for (const float v : values) payload.F32(v);
  };
  // Counts single indices, three per triangle, so a quad gives 6 and then 12 bytes. Indices of 16
  // bits can reach vertices 0 to 65535.
  payload.U32(static_cast<uint32_t>(s.indices.size()));
  if (!s.indices.empty()) {
    payload.U32(static_cast<uint32_t>(s.indices.size() * 2));
    for (const uint16_t index : s.indices) payload.U16(index);
  }
  floats(s.positions, 3);
  floats(s.texCoords, 2);
  floats(s.normals, 3);
  payload.U32(static_cast<uint32_t>(s.colours.size()));
  if (!s.colours.empty()) {
    payload.U32(static_cast<uint32_t>(s.colours.size() * 4));
    for (const uint32_t colour : s.colours) payload.U32(colour);
  }
  // The zero counts are still needed, since the record has a place for each of the ten arrays.
  for (int unindexed = 0; unindexed < 5; ++unindexed) payload.U32(0);
  return Add(T::GEOMETRY_FGL, payload);
}

int32_t SceneComposer::Quad(float width, float height) {
  const float x = width / 2.0f, y = height / 2.0f;
  return Rectangle(-x, -y, x, y);
}

int32_t SceneComposer::Rectangle(float x0, float y0, float x1, float y1) {
  MeshSpec mesh;
  // The corners run top left, top right, bottom right, bottom left, given x0 < x1 and y0 < y1. The
  // texture coordinates and normals below follow the same order. Swapping the ends of just one
  // axis would reverse the winding and turn the front away from +z.
  mesh.positions = {x0, y1, 0, x1, y1, 0, x1, y0, 0, x0, y0, 0};
  mesh.texCoords = {0, 0, 1, 0, 1, 1, 0, 1};
  mesh.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  // Counter-clockwise seen from +z: the front face.
  mesh.indices = {0, 2, 1, 0, 3, 2};
  return Geometry(mesh);
}

int32_t SceneComposer::Color(Vec3f rgb, float alpha) {
  return Add(T::COLOR_F, Payload().Vec3(rgb.x, rgb.y, rgb.z).F32(alpha));
}

int32_t SceneComposer::AlphaFunc(float value) { return Add(T::ALPHAFUNC, Payload().F32(value)); }

int32_t SceneComposer::MaskFunc(uint8_t value, uint8_t mode) { return Add(T::MASKFUNC, Payload().U8(value).U8(mode)); }

int32_t SceneComposer::ZSortOffFunc(bool on) { return Add(T::ZSORTOFFFUNC, Payload().U8(on ? 1 : 0)); }

int32_t SceneComposer::ClipperValueFunc(uint8_t planes) { return Add(T::CLIPPERVALUEFUNC, Payload().U8(planes)); }

int32_t SceneComposer::Clipper(const ClipperSpec& s) {
  const int32_t id = Add(T::CLIPPER_F, Payload()
                                           .Vec3(s.position.x, s.position.y, s.position.z)
                                           .F32(s.angleX)
                                           .F32(s.angleY)
                                           .U8(s.enabled ? 1 : 0)
                                           .U8(s.flipped ? 1 : 0)
                                           .U32(s.container));
  // Links are appended, so the planes stand in the scene record in the order they were created.
  SceneLink({T::CLIPPER_F, id});
  return id;
}

int32_t SceneComposer::WindowMask(float left, float top, float width, float height, uint32_t container) {
  // The record keeps the height before the width.
  return Add(T::WINDOWMASK_F, Payload().F32(left).F32(top).F32(height).F32(width).U32(container));
}

int32_t SceneComposer::LookAt(int8_t mode, int8_t axis) {
  return Add(T::LOOKAT, Payload().U8(static_cast<uint8_t>(mode)).U8(static_cast<uint8_t>(axis)));
}

int32_t SceneComposer::Expert(const ExpertSpec& s) {
  // Two-sided, blend mode, two-sided lighting, smooth shading, fill mode, line width, winding, depth writes and a
  // last byte.
  Payload p;
  // `twoSided` sets the first byte alone; the byte for two-sided lighting stays 0.
  p.U8(s.twoSided ? 1 : 0).U32(static_cast<uint32_t>(s.blendMode)).U8(0).U8(s.smoothShading ? 1 : 0);
  p.U32(s.wireframe ? 1 : 0).F32(1.0f).U32(0).U8(s.depthWrites ? 1 : 0).U8(0);
  return Add(T::EXPERT, p);
}

// Each call adds another object and another scene link; it does not replace an earlier choice.
int32_t SceneComposer::ActiveCameraIndex(int32_t index) {
  const int32_t id = Add(T::ACTIVE_CAMERA_INDEX_FUNC, Payload().U32(static_cast<uint32_t>(index)));
  SceneLink({T::ACTIVE_CAMERA_INDEX_FUNC, id});
  return id;
}

// Unlike the camera chooser, this is not linked by itself: the id has to be passed in a
// container's links, as PointerScene does.
int32_t SceneComposer::Interactive(const std::string& name, const std::string& script) {
  return Add(T::INTERACTIVE_FUNCTION, Payload().Text(name).Text(script));
}

int32_t SceneComposer::MaskInvert(bool on) {
  const int32_t id = Add(T::MASKINVERTFUNC, Payload().U8(on ? 1 : 0));
  SceneLink({T::MASKINVERTFUNC, id});
  return id;
}

int32_t SceneComposer::Particle(const ParticleSpec& s) {
  auto parameter = [&s](int32_t code) {
    // The first entry with the code wins if it is listed twice. A code not listed gives 0, so
    // leaving a parameter out is the same as setting it to 0, and a code the record does not use
    // is silently ignored.
    for (const auto& [c, value] : s.parameters) {
      if (c == code) return value;
    }
    return 0.0f;
  };
  Payload payload;
  auto range = [&](int32_t first, int32_t last) {
    // Both ends are included: 111 to 115 writes five floats.
    for (int32_t code = first; code <= last; ++code) payload.F32(parameter(code));
  };
  // Drops the fraction, so 12.7 becomes 12. The step through a signed integer matters for negative
  // values, whose direct conversion from float to unsigned is undefined.
  payload.U32(static_cast<uint32_t>(static_cast<int32_t>(parameter(106))));
  range(107, 108);
  // The record keeps 110 before 109.
  payload.F32(parameter(110)).F32(parameter(109));
  range(111, 115);
  // The settings and tables sit between the runs of parameters at fixed places, so they cannot be
  // grouped without changing the layout.
  payload.U32(static_cast<uint32_t>(s.alignToMotion));
  // Both tables are sized in bytes, not entries: ten alpha values give 40, ten colours give 30. An
  // empty table leaves just the 0.
  payload.U32(static_cast<uint32_t>(s.alphaTable.size() * 4));
  for (const float value : s.alphaTable) payload.F32(value);
  payload.U32(static_cast<uint32_t>(s.colourTable.size()));
  payload.Raw(s.colourTable);
  range(116, 117);
  payload.U32(static_cast<uint32_t>(s.emitterShape));
  range(118, 128);
  payload.U32(static_cast<uint32_t>(s.radialDirection));
  range(129, 136);
  // The order of this list is the order in the record, each setting as a 32-bit value.
  for (const int32_t setting : {s.worldSpace, s.billboard, s.depthSort, s.noDepthWrite, s.vertexArray}) {
    payload.U32(static_cast<uint32_t>(setting));
  }
  range(137, 140);
  return Add(T::PARTICLE, payload);
}

int32_t SceneComposer::Font(const FontRecordData& font) {
  Payload p;
  // The font writer's bytes go in unchanged, with no length in front; this method just adds the id
  // and key.
  p.Raw(WriteFontRecord(font));
  return Add(T::BASEFONT, p);
}

int32_t SceneComposer::LiveText(const TextSpec& s) {
  Payload p;
  // The size is in bytes at two per UTF-16 unit, so "hi" gives 4 and a character made of a
  // surrogate pair takes 4 by itself.
  p.U32(static_cast<uint32_t>(s.text.size() * 2));
  for (const char16_t unit : s.text) p.U16(unit);
  p.F32(s.letterSpacing).F32(s.lineHeight).F32(s.wordSpacing).U32(s.lineAlignment).U32(s.blockAlignment).U32(0);
  p.U8(s.shadow ? 1 : 0);
  // The shadow's fields exist only when the flag before them is 1. The second font style below
  // depends on the same flag, and the two conditions have to stay alike.
  if (s.shadow) {
    p.F32(s.shadowAngle).F32(s.shadowDistance).F32(s.shadowDepth);
    p.Vec3(s.shadowColour.x, s.shadowColour.y, s.shadowColour.z).F32(s.shadowAlpha).U8(0);
  }
  // The face's style, then the shadow's in the same font.
  p.U32(static_cast<uint32_t>(s.font)).U32(s.fontKind);
  if (s.shadow) p.U32(static_cast<uint32_t>(s.font)).U32(s.fontKind);
  // No word wrap, box width and trailing value.
  p.U8(0).F32(0.0f).F32(0.0f);
  // Effects are linked by id in the order given, so they have to be created before the text.
  p.U32(static_cast<uint32_t>(s.effects.size()));
  for (const int32_t effect : s.effects) p.U32(static_cast<uint32_t>(effect));
  return Add(T::JEXTOKEN_TEXT2, p);
}

namespace {

// Builds the 30 bytes that the effect records share: seven 4-byte fields and two flag bytes. The
// caller appends its own settings to the returned payload.
Payload EffectHeader(const TextEffectSpec& s) {
  Payload p;
  p.F32(s.progress).U32(static_cast<uint32_t>(s.timing)).U32(static_cast<uint32_t>(s.order));
  p.U32(static_cast<uint32_t>(s.ease)).F32(s.window).F32(s.core).U32(static_cast<uint32_t>(s.seed));
  return p.U8(s.skipBlanks ? 1 : 0).U8(s.skipNewlines ? 1 : 0);
}

// The axes mode of x, y and z together.
constexpr uint32_t kAllAxes = 6;

}  // namespace

int32_t SceneComposer::ControlText(const std::u16string& name, const std::u16string& initial, int32_t target) {
  Payload p;
  // The name and the starting text take the same form, a byte count and then the UTF-16 units,
  // with the name first.
  for (const std::u16string* text : {&name, &initial}) {
    p.U32(static_cast<uint32_t>(text->size() * 2));
    for (const char16_t unit : *text) p.U16(unit);
  }
  const int32_t id = Add(T::CONTROLTEXT, p.U32(static_cast<uint32_t>(target)));
  // The link's tag differs from the object's own type: the record is a CONTROLTEXT, but the scene
  // links it as CONTROLBASE.
  SceneLink({T::CONTROLBASE, id});
  return id;
}

int32_t SceneComposer::AlphaEffect(const TextEffectSpec& spec, float startPercent, float endPercent) {
  return Add(T::TEXT_EFFECT_ALPHA, EffectHeader(spec).F32(startPercent).F32(endPercent));
}

int32_t SceneComposer::ScaleEffect(const TextEffectSpec& spec, float start, float end) {
  // Settings: the axes, the uniform flag and two unused; then the uniform pair and the per-axis pairs.
  Payload p = EffectHeader(spec);
  p.U32(kAllAxes).U32(1).U32(0).U32(0).F32(start).F32(end);
  // Repeats the uniform pair for x, y and z, so the per-axis values agree with it. With the pair
  // above, that makes eight floats.
  for (int axis = 0; axis < 3; ++axis) p.F32(start).F32(end);
  return Add(T::TEXT_EFFECT_SCALE, p);
}

int32_t SceneComposer::Director(const DirectorSpec& s) {
  Payload payload;
  payload.U32(static_cast<uint32_t>(s.channels.size()));
  // A zero word follows each channel id; leaving it out would shift the rest of the record.
  for (const int32_t channel : s.channels) payload.U32(static_cast<uint32_t>(channel)).U32(0);
  payload.U8(s.autoStart ? 1 : 0).U8(s.enabled ? 1 : 0);
  payload.U32(static_cast<uint32_t>(s.tags.size()));
  // Tags keep the order given and are not sorted by time.
  for (const TagSpec& tag : s.tags) {
    payload.Text(tag.name)
        .F32(tag.time)
        .U32(static_cast<uint32_t>(tag.type))
        .F32(tag.param)
        .U32(static_cast<uint32_t>(tag.direction))
        .Text(tag.data);
  }
  payload.Text(s.name);
  // An id of 0 stands for no child or no sibling. Because these are ids, child directors and later
  // siblings have to be created before the director that names them.
  payload.U32(static_cast<uint32_t>(s.firstChild)).U32(0).U32(static_cast<uint32_t>(s.nextSibling)).U32(0);
  return Add(T::DIRECTOR_OBJECT, payload);
}

// Just stores the container; its bytes are made in Compose, which keeps the order of these calls
// and of the links.
void SceneComposer::Container(const ContainerSpec& spec, std::vector<LinkSpec> links, uint32_t next) {
  m_containers.push_back({spec, std::move(links), next});
}

SceneFileBuilder SceneComposer::Compose(uint32_t rootContainer, int32_t camera, int32_t rootDirector) const {
  // Works on a copy and leaves the id counter alone, so composing twice gives the same file. An
  // object added afterwards takes the id that the tree had in the earlier result.
  SceneFileBuilder builder = m_objects;
  const int32_t treeId = m_nextId;
  const int32_t sceneId = m_nextId + 1;

  Payload tree;
  for (const ContainerEntry& entry : m_containers) {
    const ContainerSpec& c = entry.spec;
    // The container's id is written twice, ahead of its links.
    tree.U16(static_cast<uint16_t>(T::CONTAINER)).U32(c.id).U32(c.id);
    // An id of 0 means absent, so the link is left out rather than written with a zero id.
    if (c.transformation != 0) tree.Link(T::TRANSFORMATION_FGL, static_cast<uint32_t>(c.transformation));
    if (c.material != 0) tree.Link(T::MATERIAL_F, static_cast<uint32_t>(c.material));
    for (const int32_t texture : c.textures) tree.Link(T::TEXTURE_F, static_cast<uint32_t>(texture));
    if (c.child != 0) tree.Link(T::CHILD_CONTAINER, c.child);
    for (const LinkSpec& link : entry.links) tree.Link(link.tag, static_cast<uint32_t>(link.id));
    // The sibling link comes after the further links and just before the end mark. In
    // PointerScene, container 10 links 11 as its child and 11 links 12 here.
    if (entry.next != 0) tree.Link(T::NEXT_CONTAINER, entry.next);
    tree.U16(static_cast<uint16_t>(T::CONTAINER_END));
  }
  tree.U16(static_cast<uint16_t>(T::SCENETREE_END));
  builder.Add(T::SCENETREE_START, treeId, treeId + m_keyBase, tree.bytes);

  Payload scene;
  // The root container is linked without a check for 0, unlike the camera and the director below.
  scene.Link(T::SCENETREE_START, static_cast<uint32_t>(treeId)).Link(T::ROOT_CONTAINER, rootContainer);
  if (camera != 0) scene.Link(T::CAMERA_FGL, static_cast<uint32_t>(camera));
  if (rootDirector != 0) scene.Link(T::DIRECTOR_F, static_cast<uint32_t>(rootDirector));
  // These are the links collected by SceneLink, including those that Clipper, ActiveCameraIndex,
  // MaskInvert and ControlText add themselves.
  for (const LinkSpec& link : m_sceneLinks) scene.Link(link.tag, static_cast<uint32_t>(link.id));
  builder.Add(T::SCENE, sceneId, sceneId + m_keyBase, scene.bytes);
  return builder;
}

SceneFileBuilder TriggerScene(bool autoStart, float tagTime) {
  SceneComposer composer;
  const int32_t transformation = composer.Transformation({});
  FloatChannelSpec channel;
  channel.target = transformation;
  channel.property = 1;
  channel.components = 3;
  // Two keys of three components, one default interval of a second apart: from (0, 0, 0) to (1, 2,
  // 3).
  channel.values = {0, 0, 0, 1, 2, 3};
  DirectorSpec director;
  director.name = "Main";
  director.channels = {composer.FloatChannel(channel)};
  director.autoStart = autoStart;
  director.tags = {{"hit", tagTime, JEX_TagType::Trigger, 0.0f, JEX_TagDirection::Both, "payload"}};
  const int32_t main = composer.Director(director);
  const int32_t camera = composer.Camera({});
  // The moved node goes in before container 10, which names it as its child.
  composer.Container({11, transformation, 0, {}, 0});
  composer.Container({10, 0, 0, {}, 11});
  return composer.Compose(10, camera, main);
}

SceneFileBuilder PointerScene() {
  using T = JEX_TokenType;
  SceneComposer composer;
  CameraSpec camera;
  camera.position = {0.0f, 0.0f, 10.0f};
  const int32_t cameraId = composer.Camera(camera);
  composer.ActiveCameraIndex(0);
  composer.SceneLink({T::BGCOLOR, composer.Color({0.0f, 0.0f, 1.0f})});
  // One mesh serves both containers; their transformations set them apart. At 3 wide and centred
  // on -2.5 and 2.5, the quads span -4 to -1 and 1 to 4, with a gap of 2 between them.
  const int32_t quad = composer.Quad(3.0f, 3.0f);
  // Builds both handlers around the quad's name, so the page can tell which quad was pressed or
  // released. The name is pasted between single quotes and must not contain one.
  const auto script = [](const char* name) {
    return std::string("function OnLMouseDown(n) pomly_callHostScript('Down', '") + name +
           "') end function OnLMouseUp(n) pomly_callHostScript('Up', '" + name + "') end";
  };
  TransformationSpec right;
  right.translation = {2.5f, 0.0f, 0.0f};
  // Container 12 is added first because 11 links it as its next sibling. The order in which C++
  // evaluates these arguments is open, so the new objects' ids may vary between compilers; the
  // links use the returned ids and do not depend on it.
  composer.Container({12, composer.Transformation(right), 0, {}, 0},
                     {{T::GEOMETRY_FGL, quad},
                      {T::COLOR_F, composer.Color({0.0f, 1.0f, 0.0f})},
                      {T::INTERACTIVE_FUNCTION, composer.Interactive("B", script("B"))}});
  TransformationSpec left;
  left.translation = {-2.5f, 0.0f, 0.0f};
  composer.Container({11, composer.Transformation(left), 0, {}, 0},
                     {{T::GEOMETRY_FGL, quad},
                      {T::COLOR_F, composer.Color({1.0f, 0.0f, 0.0f})},
                      {T::INTERACTIVE_FUNCTION, composer.Interactive("A", script("A"))}},
                     12);
  composer.Container({10, 0, 0, {}, 11});
  // The default director is named "Main" and has no channels or tags, so nothing in this scene is
  // animated.
  return composer.Compose(10, cameraId, composer.Director({}));
}

PointerQuadColumns FindPointerQuads(const uint32_t* row, int width) {
  const auto middleOf = [row, width](uint32_t colour) {
    int first = -1;
    int last = -1;
    for (int x = 0; x < width; ++x) {
      // The top byte is masked off and the rest must match exactly, so blended edge pixels do not
      // count.
      if ((row[x] & 0xFFFFFFu) != colour) continue;
      // Keeps the outermost matches and ignores gaps between them: red from column 100 to 160
      // gives 130. The ends must lie at least 6 apart, so columns 10 to 15 give -1, as does a row
      // without the colour.
      if (first < 0) first = x;
      last = x;
    }
    // A few pixels of the colour at an edge are no quad.
    return first < 0 || last - first < 6 ? -1 : (first + last) / 2;
  };
  return PointerQuadColumns{middleOf(0xFF0000u), middleOf(0x00FF00u)};
}

}  // namespace pomly_tools
