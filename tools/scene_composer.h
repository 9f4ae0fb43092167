// SceneComposer: a typed builder of whole scene files (objects, scene tree, directors with tags) for tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scene/director_tag.h"
#include "tools/font_record_writer.h"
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

// An embedded image: its size and either the bytes of an image file (PNG, say) the loader decodes or, when
// `encoded` is empty, raw pixels of the type code given (2: 32-bit BGRA, 3: 24-bit BGR), rows top first.
struct ImageSpec {
  uint32_t width = 1;
  uint32_t height = 1;
  std::vector<uint8_t> encoded;
  bool alpha = false;
  std::vector<uint8_t> pixels;
  uint32_t typeCode = 2;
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

// A texture of an image: the blend factor, the environment mode (0 blend, 1 decal, 2 modulate), the filter (1
// nearest, otherwise linear) and the refresh flags (1: a video texture whose coordinates are fitted to the frame).
struct TextureSpec {
  int32_t image = 0;
  float blendFactor = 0.5f;
  uint32_t environment = 0;
  uint32_t filter = 0;
  uint8_t refresh = 0;
};

// A stepped on/off track bound to one byte property of one object: key i holds values[i] from times[i] on.
struct BoolChannelSpec {
  int32_t target = 0;
  uint32_t property = 0;
  float startTime = 0.0f;
  float endTime = 1.0f;
  std::vector<uint8_t> values;
  std::vector<float> times;
};

// A clip plane of the scene, through `position`, turned by the two angles (degrees); `container`, when not 0,
// carries the plane with it.
struct ClipperSpec {
  Vec3f position;
  float angleX = 0.0f;
  float angleY = 0.0f;
  bool enabled = true;
  bool flipped = false;
  uint32_t container = 0;
};

// How a container's geometry is drawn: blend mode 0 (source alpha over), 1 (additive), 2 and 3 (multiply), 4
// (subtract), 5 (reverse subtract); culling, shading, fill and depth writes.
struct ExpertSpec {
  bool twoSided = false;
  int32_t blendMode = 0;
  bool smoothShading = true;
  bool wireframe = false;
  bool depthWrites = true;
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

// A mesh record in 32-bit floats: indexed triangles over positions with optional texture coordinates, normals and
// BGRA vertex colours (each optional array, when given, has one entry per vertex).
struct MeshSpec {
  std::vector<uint16_t> indices;
  std::vector<float> positions;  // x, y, z per vertex
  std::vector<float> texCoords;  // u, v per vertex
  std::vector<float> normals;    // x, y, z per vertex
  std::vector<uint32_t> colours;
  uint8_t flag = 0;
  bool translucent = false;
};

// The particle-system record: parameters as property code -> value (codes 106..140; 106, the count, is written as
// an integer), the settings and the two life tables (empty: absent).
struct ParticleSpec {
  std::vector<std::pair<int32_t, float>> parameters;
  int32_t alignToMotion = 0;
  std::vector<float> alphaTable;
  std::vector<uint8_t> colourTable;  // r, g, b per entry
  int32_t emitterShape = 0;
  int32_t radialDirection = 0;
  int32_t worldSpace = 0;
  int32_t billboard = 0;
  int32_t depthSort = 0;
  int32_t noDepthWrite = 0;
  int32_t vertexArray = 0;
};

// The header every text effect record starts with: the progress (percent, what a channel animates), the timing
// (0: the whole text spans progress 0 to 100), the order characters change in (3: all at once), the ease
// (0: linear), the window (characters changing at once), the wave core, the seed of a random order, and whether
// blanks and line feeds take part.
struct TextEffectSpec {
  float progress = 0.0f;
  int32_t timing = 0;
  int32_t order = 3;
  int32_t ease = 0;
  float window = 1.0f;
  float core = 0.0f;
  int32_t seed = 0;
  bool skipBlanks = false;
  bool skipNewlines = false;
};

// A live text (the newer text record, with shadow colour and effect links). Spacing and line height are in the
// font's model units; the shadow sits at `shadowDistance` in the direction `shadowAngle` (degrees, 0 along +x)
// and `shadowDepth` along z. Its characters are drawn in the colour of the container that shows the text.
struct TextSpec {
  std::u16string text;
  int32_t font = 0;
  uint32_t fontKind = 0;  // 0 polygons, 1 a texture of rendered glyphs
  float letterSpacing = 0.0f;
  float lineHeight = 1.0f;
  float wordSpacing = 0.0f;
  uint32_t lineAlignment = 1;  // 1 left, 2 right, 3 centred
  uint32_t blockAlignment = 0;  // 0: the first line's baseline at the origin
  bool shadow = false;
  float shadowAngle = 0.0f;
  float shadowDistance = 0.0f;
  float shadowDepth = 0.0f;
  Vec3f shadowColour;
  float shadowAlpha = 1.0f;
  std::vector<int32_t> effects;
};
// A link of a container or of the scene record: the record tag as the file writes it, and the object's id.
struct LinkSpec {
  JEX_TokenType tag = JEX_TokenType::SCENE;
  int32_t id = 0;
};

// One container of the scene tree. Containers are written in the order added, so add a child before its parent
// and a next sibling before the sibling that links it.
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
  // The picture of a video input: the frames of the clip the viewport plays on input `input`.
  int32_t VideoImage(int32_t input);
  // A texture showing the image, with the blend factor and environment mode given (0 blend, 1 decal, 2 modulate)
  // and every other field at its plain value.
  int32_t Texture(int32_t image, float blendFactor = 0.5f, uint32_t environment = 0);
  int32_t Texture(const TextureSpec& spec);
  int32_t FloatChannel(const FloatChannelSpec& spec);
  int32_t BoolChannel(const BoolChannelSpec& spec);
  int32_t Geometry(const MeshSpec& spec);
  // An axis-aligned quad of the size given in the z = 0 plane, centred on the origin, its front toward +z, with
  // texture coordinates (0,0) at the top left.
  int32_t Quad(float width, float height);
  // The same from (x0, y0) to (x1, y1).
  int32_t Rectangle(float x0, float y0, float x1, float y1);
  int32_t Color(Vec3f rgb, float alpha = 1.0f);
  int32_t AlphaFunc(float value);
  // Stencil value and mode (0 none, 1 writes the mask, 2 is drawn where the mask is).
  int32_t MaskFunc(uint8_t value, uint8_t mode);
  int32_t ZSortOffFunc(bool on);
  // Which of the scene's clip planes cut the container: bit i for plane i.
  int32_t ClipperValueFunc(uint8_t planes);
  // A clip plane, linked into the scene record.
  int32_t Clipper(const ClipperSpec& spec);
  // Cuts the container to a rectangle of the frame, in percent of its width and height from its top left;
  // `container`, when not 0, carries the rectangle with it.
  int32_t WindowMask(float left, float top, float width, float height, uint32_t container = 0);
  // Turns the container toward the camera: mode 0 off, 1 facing the camera's place, 2 turning with the camera;
  // axis 3 turns it about every axis.
  int32_t LookAt(int8_t mode, int8_t axis);
  // Linked to a container with {JEX_TokenType::EXPERT, id}.
  int32_t Expert(const ExpertSpec& spec);
  // The scene's camera chooser, linked into the scene record: without one the scene is drawn without a camera.
  int32_t ActiveCameraIndex(int32_t index);
  // The name the page is told and the Lua script run when the object is picked.
  int32_t Interactive(const std::string& name, const std::string& script);
  // The scene's mask-inversion switch, linked into the scene record.
  int32_t MaskInvert(bool on);
  int32_t Particle(const ParticleSpec& spec);
  // A font's outlines, read by tools/font_record_writer.
  int32_t Font(const FontRecordData& font);
  // A live text; a container shows it with the link {JEX_TokenType::DRAWABLE, id}.
  int32_t LiveText(const TextSpec& spec);
  // Fades each character from `startPercent` to `endPercent` alpha as the progress runs from 0 to 100.
  int32_t AlphaEffect(const TextEffectSpec& spec, float startPercent, float endPercent);
  // Scales each character about its centre, on every axis alike, from `start` to `end`.
  int32_t ScaleEffect(const TextEffectSpec& spec, float start, float end);
  // A text control the page or the engine sets by name, changing the live text `target`; linked into the scene record.
  int32_t ControlText(const std::u16string& name, const std::u16string& initial, int32_t target);
  // Extra links of the scene record (background colour, lights …), written after the camera and director.
  void SceneLink(LinkSpec link) { m_sceneLinks.push_back(link); }
  int32_t Director(const DirectorSpec& spec);
  // `links` are any further links (geometry, colour, functions, masks, particles …), written in this order;
  // `next` is the next sibling (0: none).
  void Container(const ContainerSpec& spec, std::vector<LinkSpec> links = {}, uint32_t next = 0);

  // The scene file: every object, the scene tree and the scene record (root container, camera, root director).
  SceneFileBuilder Compose(uint32_t rootContainer, int32_t camera, int32_t rootDirector) const;

  int32_t KeyOf(int32_t id) const { return id + m_keyBase; }

 private:
  int32_t Add(JEX_TokenType type, const Payload& payload);

  int32_t m_nextId;
  int32_t m_keyBase;
  SceneFileBuilder m_objects;
  struct ContainerEntry {
    ContainerSpec spec;
    std::vector<LinkSpec> links;
    uint32_t next = 0;
  };
  std::vector<ContainerEntry> m_containers;
  std::vector<LinkSpec> m_sceneLinks;
};

// A node moved by one channel; the director "Main" (starting by itself or not) crosses the trigger tag "hit",
// with the data "payload", once at `tagTime` seconds.
SceneFileBuilder TriggerScene(bool autoStart, float tagTime);

// Two interactive 3 x 3 quads on a blue background, ten units in front of the camera: "A" in red to the left of
// the middle, "B" in green to the right. The left-button handlers of each call the page with "Down" or "Up" and
// the quad's own name.
SceneFileBuilder PointerScene();
// Where the pointer scene's quads show on one row of a picture (pixels as 0xRRGGBB, a top byte is ignored): the
// middle columns of the red run (A) and of the green run (B); -1 for a quad not seen there.
struct PointerQuadColumns {
  int a = -1;
  int b = -1;
};
PointerQuadColumns FindPointerQuads(const uint32_t* row, int width);

}  // namespace pomly_tools
