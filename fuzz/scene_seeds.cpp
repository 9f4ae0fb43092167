// Scene seeds from the scene composer: one scene with every record kind the composer writes, then that scene with
// one further record, linked from the scene record, of each kind the composer has no writer for.
#include <iterator>
#include <string>
#include <vector>

#include <FreeImage.h>

#include "fuzz/seed_sink.h"
#include "tools/font_record_writer.h"
#include "tools/scene_composer.h"

namespace pomly_fuzz {

namespace {

using T = JEX_TokenType;
namespace tools = pomly_tools;

// A 4 x 4 picture of two colours as PNG bytes.
std::vector<uint8_t> SmallPng() {
  std::vector<uint8_t> bytes;
  FIBITMAP* bitmap = FreeImage_Allocate(4, 4, 32);
  if (bitmap == nullptr) return bytes;
  for (unsigned y = 0; y < 4; ++y) {
    BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
    for (unsigned i = 0; i < 16; ++i) line[i] = static_cast<BYTE>(((y + i / 4) % 2 == 0) ? 0xF0 : 0x30 + i);
  }
  FIMEMORY* memory = FreeImage_OpenMemory();
  BYTE* data = nullptr;
  DWORD size = 0;
  if (FreeImage_SaveToMemory(FIF_PNG, bitmap, memory, PNG_DEFAULT) && FreeImage_AcquireMemory(memory, &data, &size))
    bytes.assign(data, data + size);
  FreeImage_CloseMemory(memory);
  FreeImage_Unload(bitmap);
  return bytes;
}

tools::SceneComposer RichScene(int32_t& root, int32_t& camera, int32_t& director) {
  tools::SceneComposer c;
  camera = c.Camera({});
  c.ActiveCameraIndex(0);
  c.MaskInvert(true);
  const int32_t place = c.Transformation({});
  tools::TransformationSpec moved;
  moved.translation = {1.0f, 2.0f, 0.0f};
  const int32_t other = c.Transformation(moved);
  const int32_t material = c.Material({});

  tools::ImageSpec png;
  png.width = png.height = 4;
  png.encoded = SmallPng();
  tools::ImageSpec raw;
  raw.width = raw.height = 2;
  raw.pixels.assign(2 * 2 * 4, 0x80);
  tools::ImageSpec rgb = raw;
  rgb.typeCode = 3;
  rgb.pixels.assign(2 * 2 * 3, 0x40);
  const int32_t texture = c.Texture(c.Image(png), 0.5f, 2);
  tools::TextureSpec nearest;
  nearest.image = c.Image(raw);
  nearest.filter = 1;
  const int32_t second = c.Texture(nearest);
  tools::TextureSpec video;
  video.image = c.VideoImage(0);
  video.refresh = 1;
  const int32_t videoTexture = c.Texture(video);
  c.Image(rgb);

  tools::MeshSpec mesh;
  mesh.indices = {0, 1, 2};
  mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  mesh.texCoords = {0, 0, 1, 0, 0, 1};
  mesh.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  mesh.colours = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
  const int32_t triangle = c.Geometry(mesh);
  const int32_t quad = c.Quad(2.0f, 1.0f);
  const int32_t colour = c.Color({0.5f, 0.5f, 1.0f}, 0.75f);

  tools::FloatChannelSpec spin;
  spin.target = place;
  spin.property = 24;
  spin.components = 3;
  spin.values = {0, 0, 0, 0, 90, 0};
  const int32_t spinChannel = c.FloatChannel(spin);
  tools::BoolChannelSpec blink;
  blink.target = colour;
  blink.property = 1;
  blink.values = {1, 0, 1};
  blink.times = {0.0f, 0.4f, 0.8f};
  const int32_t blinkChannel = c.BoolChannel(blink);

  tools::ParticleSpec particles;
  particles.parameters = {{106, 8}, {107, 1.0f}, {110, 0.5f}};
  particles.alphaTable = {1.0f, 0.5f, 0.0f};
  particles.colourTable = {255, 0, 0, 0, 255, 0};
  particles.billboard = 1;
  const int32_t particle = c.Particle(particles);

  tools::ClipperSpec clip;
  clip.angleX = 30.0f;
  c.Clipper(clip);

  FontRecordData font;
  int32_t text = 0;
  if (ReadFontRecord(kDejaVuSansPath, u"Ab1 ", 12, {}, font)) {
    tools::TextSpec spec;
    spec.text = u"Ab 1\nbA";
    spec.font = c.Font(font);
    spec.shadow = true;
    spec.shadowDistance = 0.1f;
    tools::TextEffectSpec effect;
    effect.progress = 50.0f;
    effect.order = 0;
    spec.effects = {c.AlphaEffect(effect, 0.0f, 100.0f), c.ScaleEffect(effect, 0.5f, 1.0f)};
    text = c.LiveText(spec);
    c.ControlText(u"Label", u"Ab", text);
  }

  std::vector<tools::LinkSpec> leafLinks = {{T::GEOMETRY_FGL, triangle},
                                            {T::COLOR_F, colour},
                                            {T::ALPHAFUNC, c.AlphaFunc(0.5f)},
                                            {T::MASKFUNC, c.MaskFunc(1, 1)},
                                            {T::ZSORTOFFFUNC, c.ZSortOffFunc(true)},
                                            {T::CLIPPERVALUEFUNC, c.ClipperValueFunc(1)},
                                            {T::WINDOWMASK_F, c.WindowMask(10, 10, 50, 50)},
                                            {T::LOOKAT, c.LookAt(1, 3)},
                                            {T::INTERACTIVE_FUNCTION, c.Interactive("leaf", "pomly_startDirector('Main')")},
                                            {T::PARTICLE, particle}};
  if (text != 0) leafLinks.push_back({T::DRAWABLE, text});
  c.Container({12, other, 0, {second, videoTexture}, 0}, {{T::GEOMETRY_FGL, quad}});
  c.Container({11, place, material, {texture}, 0}, leafLinks, 12);
  c.Container({10, 0, 0, {}, 11});

  tools::DirectorSpec child;
  child.name = "Blink";
  child.channels = {blinkChannel};
  child.autoStart = false;
  const int32_t childId = c.Director(child);
  tools::DirectorSpec main;
  main.channels = {spinChannel};
  main.firstChild = childId;
  main.tags = {{"half", 0.5f, JEX_TagType::Stop, 0.0f, JEX_TagDirection::Both, "data"},
               {"loop", 0.9f, JEX_TagType::Stop, 0.0f, JEX_TagDirection::Both, ""}};
  director = c.Director(main);
  root = 10;
  return c;
}

}  // namespace

void ComposedSceneSeeds(const SeedSink& seed) {
  int32_t root = 0;
  int32_t camera = 0;
  int32_t director = 0;
  const tools::SceneComposer composer = RichScene(root, camera, director);
  seed("scene_import", "composed-every-kind.jex", composer.Compose(root, camera, director).Build().bytes);

  // What the load budget counts once for every place that holds it: a director listing one channel three times,
  // and two containers drawing one mesh and one particle system.
  {
    tools::SceneComposer shared;
    const int32_t view = shared.Camera({});
    tools::FloatChannelSpec channel;
    channel.values = {0.0f, 1.0f};
    tools::DirectorSpec main;
    main.channels.assign(3, shared.FloatChannel(channel));
    tools::MeshSpec mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh.indices = {0, 1, 2, 0, 2, 1};
    const int32_t geometry = shared.Geometry(mesh);
    tools::ParticleSpec particles;
    particles.parameters = {{106, 2.0f}};
    const int32_t system = shared.Particle(particles);
    shared.Container({11, 0, 0, {}, 0}, {{T::GEOMETRY_FGL, geometry}, {T::PARTICLE, system}});
    shared.Container({10, 0, 0, {}, 11}, {{T::GEOMETRY_FGL, geometry}, {T::PARTICLE, system}});
    seed("scene_import", "composed-shared-references.jex",
         shared.Compose(10, view, shared.Director(main)).Build().bytes);
  }

  // Records the composer has no writer for, each after the whole scene: counts of 2 and small numbers, so the
  // reader gets past its first fields and the fuzzer has something to grow.
  const T extra[] = {T::INFINITELIGHT_F, T::LOCALLIGHT_F, T::SPOTLIGHT_F, T::EXPERT, T::INTCHANNEL,
                     T::UNSIGNEDINTCHANNEL, T::INTCHANNELNOINTERPOLATION, T::CLIPCHANNEL, T::COMMANDCHANNEL,
                     T::GEOMCHANNEL, T::ACTIONCHANNEL, T::DIRECTOR_F, T::DIRECTOR_OBJECT, T::ACTIVEFUNC,
                     T::CHARADVANCEFUNC, T::CHARACTER_CONTAINER, T::CONTROLIMAGE, T::TEXT, T::TEXTCONTAINER,
                     T::TEXTCONTAINER2, T::JEXTOKEN_TEXTCONTAINER3, T::TEXT_EFFECT_ROTATE,
                     T::TEXT_EFFECT_JITTERALPHA, T::TEXT_EFFECT_JITTERPOS, T::TEXT_EFFECT_JITTERSCALE,
                     T::TEXT_EFFECT_COLOR, T::TEXT_EFFECT_ARRANGE, T::TEXT_EFFECT_EXPLODE, T::TEXT_EFFECT_SLIDE,
                     T::TEXT_EFFECT_SIZE, T::GEOMETRY2D_FGL, T::GEOMETRY_FGL_HALF, T::GEOMETRY2D_FGL_HALF,
                     T::AUDIOCLIP, T::EXTERNALVDO, T::DVE_CONTAINER, T::VDOCLIP};
  for (const T type : extra) {
    tools::Payload payload;
    for (int i = 0; i < 24; ++i) payload.U32(2);
    payload.Text("clip.dav");
    for (int i = 0; i < 8; ++i) payload.F32(0.5f);
    // Linked from the scene record, so that building the scene reads it: lights and DVE containers in their own
    // slots, everything else in a slot the scene does not know, which is read and passed over.
    tools::SceneComposer linked = RichScene(root, camera, director);
    const bool light = type == T::INFINITELIGHT_F || type == T::LOCALLIGHT_F || type == T::SPOTLIGHT_F;
    linked.SceneLink({light ? T::LIGHT : type == T::DVE_CONTAINER ? T::DVE_CONTAINER : T::BGIMAGE, 5000});
    tools::SceneFileBuilder builder = linked.Compose(root, camera, director);
    builder.Add(type, 5000, 0x75000, payload.bytes);
    seed("scene_import", "composed-kind-" + std::to_string(static_cast<int>(type)) + ".jex", builder.Build().bytes);
  }

  // Half-precision meshes, whole (a triangle with indices, positions, texture coordinates and normals in binary16,
  // and an unindexed loop), so that their values are converted and not only their first fields read.
  for (const T type : {T::GEOMETRY_FGL_HALF, T::GEOMETRY2D_FGL_HALF}) {
    const bool flat = type == T::GEOMETRY2D_FGL_HALF;
    // 0, 1.0, 0.5 and -2.0, a subnormal and infinity, as binary16.
    const uint16_t values[] = {0x0000, 0x3C00, 0x3800, 0xC000, 0x0001, 0x7C00};
    tools::Payload payload;
    payload.U8(0).U8(1);
    auto halves = [&payload, &values](uint32_t entries, uint32_t perEntry) {
      payload.U32(entries).U32(entries * perEntry * 2);
      for (uint32_t i = 0; i < entries * perEntry; ++i) payload.U16(values[i % std::size(values)]);
    };
    payload.U32(3).U32(6).U16(0).U16(1).U16(2);
    halves(3, flat ? 2 : 3);
    halves(3, 2);
    halves(3, 3);
    payload.U32(0);
    halves(3, flat ? 2 : 3);
    for (int empty = 0; empty < 3; ++empty) payload.U32(0);
    payload.U32(1).U32(4).U32(3);
    tools::SceneComposer linked = RichScene(root, camera, director);
    linked.SceneLink({T::BGIMAGE, 5002});
    tools::SceneFileBuilder halfBuilder = linked.Compose(root, camera, director);
    halfBuilder.Add(type, 5002, 0x75002, payload.bytes);
    seed("scene_import", std::string(flat ? "composed-half-mesh-2d.jex" : "composed-half-mesh.jex"),
         halfBuilder.Build().bytes);
  }

  // An archive holding a clip, linked from the scene record.
  tools::SceneComposer archived = RichScene(root, camera, director);
  archived.SceneLink({T::BGIMAGE, 5001});
  tools::SceneFileBuilder builder = archived.Compose(root, camera, director);
  const std::vector<uint8_t> clip(64, 0x5A);
  builder.Add(T::ARCHIVE, 5001, 0x75001, tools::ArchivePayload("clip.dav", clip));
  seed("scene_import", "composed-archive.jex", builder.Build().bytes);
}

}  // namespace pomly_fuzz
