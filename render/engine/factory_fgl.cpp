// JEX_FactoryFGL: default-constructed scene objects, channels, the render engine and the media engine.
#include "render/engine/factory_fgl.h"

#include "render/api/graphics.h"
#include "render/engine/render_engine.h"
#include "scene/camera.h"
#include "scene/channel_interpolate.h"
#include "scene/colour.h"
#include "scene/container.h"
#include "scene/director.h"
#include "scene/expert.h"
#include "scene/functions.h"
#include "scene/geometry.h"
#include "scene/image.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/scene.h"
#include "scene/texture.h"
#include "scene/transformation.h"

std::shared_ptr<JEX_IMediaEngine> JEX_FactoryFGL::CreateMediaEngine(JEX_IEngineInterface* engine) {
  return m_media ? m_media(engine) : nullptr;
}

std::unique_ptr<JEX_IRenderEngine> JEX_FactoryFGL::CreateRenderEngine(JEX_IRenderHost& host) {
  auto engine = std::make_unique<JEX_RenderEngine>(host, m_graphics ? m_graphics() : nullptr);
  if (m_setup) m_setup(*engine);
  return engine;
}

std::unique_ptr<JEX_Scene> JEX_FactoryFGL::CreateScene() { return std::make_unique<JEX_Scene>(); }
std::unique_ptr<JEX_Container> JEX_FactoryFGL::CreateContainer() { return std::make_unique<JEX_Container>(); }
std::unique_ptr<JEX_MaterialF> JEX_FactoryFGL::CreateMaterial() { return std::make_unique<JEX_MaterialF>(); }
std::unique_ptr<JEX_ColorF> JEX_FactoryFGL::CreateColor() {
  auto colour = std::make_unique<JEX_ColorF>();
  colour->SetRGB({0.0f, 0.0f, 0.0f});
  colour->SetAlpha(1.0f);
  return colour;
}
std::unique_ptr<JEX_TransformationFGL> JEX_FactoryFGL::CreateTransformation() {
  return std::make_unique<JEX_TransformationFGL>();
}
std::unique_ptr<JEX_InfiniteLightF> JEX_FactoryFGL::CreateInfiniteLight() {
  return std::make_unique<JEX_InfiniteLightF>();
}
std::unique_ptr<JEX_LocalLightF> JEX_FactoryFGL::CreateLocalLight() { return std::make_unique<JEX_LocalLightF>(); }
std::unique_ptr<JEX_SpotLightF> JEX_FactoryFGL::CreateSpotLight() { return std::make_unique<JEX_SpotLightF>(); }
std::unique_ptr<JEX_TextureF> JEX_FactoryFGL::CreateTexture() { return std::make_unique<JEX_TextureF>(); }
std::unique_ptr<JEX_Image> JEX_FactoryFGL::CreateImage() { return std::make_unique<JEX_Image>(); }
std::unique_ptr<JEX_Camera> JEX_FactoryFGL::CreateCamera() { return std::make_unique<JEX_Camera>(); }
std::unique_ptr<JEX_GeometryFGL> JEX_FactoryFGL::CreateGeometry() { return std::make_unique<JEX_GeometryFGL>(); }
std::unique_ptr<JEX_Expert> JEX_FactoryFGL::CreateExpert() { return std::make_unique<JEX_Expert>(); }
std::unique_ptr<JEX_MaskFunc> JEX_FactoryFGL::CreateMaskFunc() { return std::make_unique<JEX_MaskFunc>(); }
std::unique_ptr<JEX_AlphaFunc> JEX_FactoryFGL::CreateAlphaFunc() { return std::make_unique<JEX_AlphaFunc>(); }
std::unique_ptr<JEX_ZSortOffFunc> JEX_FactoryFGL::CreateZSortOffFunc() {
  return std::make_unique<JEX_ZSortOffFunc>();
}
std::unique_ptr<JEX_DirectorF> JEX_FactoryFGL::CreateDirector() { return std::make_unique<JEX_DirectorF>(); }
std::unique_ptr<JEX_InterpolateChannel<float>> JEX_FactoryFGL::CreateFloatChannel(uint32_t components,
                                                                                   uint32_t keys) {
  return std::make_unique<JEX_InterpolateChannel<float>>(keys, components);
}
std::unique_ptr<JEX_InterpolateChannel<int>> JEX_FactoryFGL::CreateIntChannel(uint32_t components, uint32_t keys) {
  return std::make_unique<JEX_InterpolateChannel<int>>(keys, components);
}
std::unique_ptr<JEX_InterpolateChannel<float>> JEX_FactoryFGL::CreateFloatChannel3(uint32_t keys) {
  return CreateFloatChannel(3, keys);
}
std::unique_ptr<JEX_InterpolateChannel<float>> JEX_FactoryFGL::CreateFloatChannel2(uint32_t keys) {
  return CreateFloatChannel(2, keys);
}
std::unique_ptr<JEX_InterpolateChannel<float>> JEX_FactoryFGL::CreateFloatChannel1(uint32_t keys) {
  return CreateFloatChannel(1, keys);
}
std::unique_ptr<JEX_InterpolateChannel<int>> JEX_FactoryFGL::CreateIntChannel3(uint32_t keys) {
  return CreateIntChannel(3, keys);
}
std::unique_ptr<JEX_InterpolateChannel<int>> JEX_FactoryFGL::CreateIntChannel2(uint32_t keys) {
  return CreateIntChannel(2, keys);
}
std::unique_ptr<JEX_InterpolateChannel<int>> JEX_FactoryFGL::CreateIntChannel1(uint32_t keys) {
  return CreateIntChannel(1, keys);
}
