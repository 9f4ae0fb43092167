// JEX_FactoryDefault, the scene-object makers every factory shares, and ObjectFactory, through which the scene
// loader and the text builders make their objects.
#pragma once

#include <memory>

#include "render/api/factory.h"
#include "render/api/render_engine.h"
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
#include "scene/media_engine.h"
#include "scene/scene.h"
#include "scene/texture.h"
#include "scene/transformation.h"

// Default-constructed objects with the values the interface names. On its own it is the factory of a program
// without graphics (the tools, a loader in a test): no render engine, a media engine that plays nothing.
class JEX_FactoryDefault : public JEX_IFactory {
 public:
  // This maker and the other scene-object makers without arguments leave the start values to the
  // default constructor, except CreateColor, which sets its own. A changed constructor default
  // therefore changes what the loader and the text builders receive.
  std::unique_ptr<JEX_Scene> CreateScene() override { return std::make_unique<JEX_Scene>(); }
  std::unique_ptr<JEX_Container> CreateContainer() override { return std::make_unique<JEX_Container>(); }
  std::unique_ptr<JEX_MaterialF> CreateMaterial() override { return std::make_unique<JEX_MaterialF>(); }
  std::unique_ptr<JEX_ColorF> CreateColor() override {
    auto colour = std::make_unique<JEX_ColorF>();
    // Black and alpha 1 are set here explicitly, so the values the interface names don't depend on
    // the constructor of JEX_ColorF.
    colour->SetRGB({0.0f, 0.0f, 0.0f});
    colour->SetAlpha(1.0f);
    return colour;
  }
  std::unique_ptr<JEX_TransformationFGL> CreateTransformation() override {
    return std::make_unique<JEX_TransformationFGL>();
  }
  std::unique_ptr<JEX_InfiniteLightF> CreateInfiniteLight() override {
    return std::make_unique<JEX_InfiniteLightF>();
  }
  std::unique_ptr<JEX_LocalLightF> CreateLocalLight() override { return std::make_unique<JEX_LocalLightF>(); }
  std::unique_ptr<JEX_SpotLightF> CreateSpotLight() override { return std::make_unique<JEX_SpotLightF>(); }
  std::unique_ptr<JEX_TextureF> CreateTexture() override { return std::make_unique<JEX_TextureF>(); }
  std::unique_ptr<JEX_Image> CreateImage() override { return std::make_unique<JEX_Image>(); }
  std::unique_ptr<JEX_Camera> CreateCamera() override { return std::make_unique<JEX_Camera>(); }
  std::unique_ptr<JEX_GeometryFGL> CreateGeometry() override { return std::make_unique<JEX_GeometryFGL>(); }
  std::unique_ptr<JEX_Expert> CreateExpert() override { return std::make_unique<JEX_Expert>(); }
  // The interface names value 0 and mode 0; nothing is set here, so the constructor has to supply
  // them. The same goes for value 1 of the alpha function and the off state of the z-sort function
  // below.
  std::unique_ptr<JEX_MaskFunc> CreateMaskFunc() override { return std::make_unique<JEX_MaskFunc>(); }
  std::unique_ptr<JEX_AlphaFunc> CreateAlphaFunc() override { return std::make_unique<JEX_AlphaFunc>(); }
  std::unique_ptr<JEX_ZSortOffFunc> CreateZSortOffFunc() override { return std::make_unique<JEX_ZSortOffFunc>(); }
  std::unique_ptr<JEX_DirectorF> CreateDirector() override { return std::make_unique<JEX_DirectorF>(); }
  // The fixed-size makers go through the virtual general maker, so a derived factory that
  // overrides CreateFloatChannel changes all three float forms as well.
  std::unique_ptr<JEX_InterpolateChannel<float>> CreateFloatChannel3(uint32_t keys) override {
    return CreateFloatChannel(3, keys);
  }
  std::unique_ptr<JEX_InterpolateChannel<float>> CreateFloatChannel2(uint32_t keys) override {
    return CreateFloatChannel(2, keys);
  }
  std::unique_ptr<JEX_InterpolateChannel<float>> CreateFloatChannel1(uint32_t keys) override {
    return CreateFloatChannel(1, keys);
  }
  // The int forms follow the same path through CreateIntChannel.
  std::unique_ptr<JEX_InterpolateChannel<int>> CreateIntChannel3(uint32_t keys) override {
    return CreateIntChannel(3, keys);
  }
  std::unique_ptr<JEX_InterpolateChannel<int>> CreateIntChannel2(uint32_t keys) override {
    return CreateIntChannel(2, keys);
  }
  std::unique_ptr<JEX_InterpolateChannel<int>> CreateIntChannel1(uint32_t keys) override {
    return CreateIntChannel(1, keys);
  }
  // The order of the arguments turns round here: the maker takes components first, the channel's
  // constructor takes keys first. CreateFloatChannel3(5) becomes CreateFloatChannel(3, 5) and then
  // constructs with (5, 3). Both are uint32_t, so a swap would compile without complaint.
  std::unique_ptr<JEX_InterpolateChannel<float>> CreateFloatChannel(uint32_t components, uint32_t keys) override {
    return std::make_unique<JEX_InterpolateChannel<float>>(keys, components);
  }
  // Keys go first to the constructor here too.
  std::unique_ptr<JEX_InterpolateChannel<int>> CreateIntChannel(uint32_t components, uint32_t keys) override {
    return std::make_unique<JEX_InterpolateChannel<int>>(keys, components);
  }

  // The engine argument is ignored. Each call makes a separate object with the ordinary deleter,
  // so it goes when its last holder lets go.
  std::shared_ptr<JEX_IMediaEngine> CreateMediaEngine(JEX_IEngineInterface*) override {
    return std::make_shared<JEX_MediaEngineNULL>();
  }
  // Null is the regular answer of this factory, so a caller has to test the result before using
  // it.
  std::unique_ptr<JEX_IRenderEngine> CreateRenderEngine(JEX_IRenderHost&) override { return nullptr; }
};

// The factory objects are made through: the one the engine installed, or else a default one of the process.
inline JEX_IFactory& ObjectFactory() {
  // The pointer is loaded once, so the test and the dereference see the same factory even if
  // SetFactory runs in between. The lookup is repeated on each call; a reference kept by a caller
  // would miss a later change and must not outlive the installed factory.
  if (JEX_IFactory* installed = GetFactory()) return *installed;
  // Built on the first call that finds no installed factory; the language makes that
  // initialisation thread-safe. As a static of an inline function it is shared by all source files
  // that include this header.
  static JEX_FactoryDefault fallback;
  return fallback;
}
