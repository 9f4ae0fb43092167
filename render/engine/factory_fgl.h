// JEX_FactoryFGL: the process-wide maker of the renderable scene objects, the render engine and the media engine.
#pragma once

#include <functional>
#include <memory>

#include "render/api/factory.h"

class JEX_AlphaFunc;
class JEX_Camera;
class JEX_ColorF;
class JEX_Container;
class JEX_DirectorF;
class JEX_Expert;
class JEX_GeometryFGL;
class JEX_IGraphics;
class JEX_Image;
class JEX_InfiniteLightF;
class JEX_LocalLightF;
class JEX_MaskFunc;
class JEX_MaterialF;
class JEX_RenderEngine;
class JEX_Scene;
class JEX_SpotLightF;
class JEX_TextureF;
class JEX_TransformationFGL;
class JEX_ZSortOffFunc;
template <typename T>
class JEX_InterpolateChannel;

// No state of its own besides the two makers the engine installs: render/ does not link the media engine, and
// tests hand in a back-end of their own.
class JEX_FactoryFGL final : public JEX_IFactory {
 public:
  using MediaEngineMaker = std::function<std::shared_ptr<JEX_IMediaEngine>(JEX_IEngineInterface*)>;
  using GraphicsMaker = std::function<std::unique_ptr<JEX_IGraphics>()>;
  // Called on each render engine made, before the engine initialises it: how the engine hands the render engine
  // and its back-end what they read from outside render/ (media images, audio, fonts).
  using RenderEngineSetup = std::function<void(JEX_RenderEngine&)>;

  // Without a media maker no media engine is made (the engine then uses its own null one); without a graphics
  // maker the render engine draws through the back-end USEDIRECTX names.
  explicit JEX_FactoryFGL(MediaEngineMaker media = nullptr, GraphicsMaker graphics = nullptr)
      : m_media(std::move(media)), m_graphics(std::move(graphics)) {}

  std::shared_ptr<JEX_IMediaEngine> CreateMediaEngine(JEX_IEngineInterface* engine) override;
  std::unique_ptr<JEX_IRenderEngine> CreateRenderEngine(JEX_IRenderHost& host) override;
  void SetRenderEngineSetup(RenderEngineSetup setup) { m_setup = std::move(setup); }

  std::unique_ptr<JEX_Scene> CreateScene();
  std::unique_ptr<JEX_Container> CreateContainer();
  std::unique_ptr<JEX_MaterialF> CreateMaterial();
  // Black, alpha 1.
  std::unique_ptr<JEX_ColorF> CreateColor();
  std::unique_ptr<JEX_TransformationFGL> CreateTransformation();
  std::unique_ptr<JEX_InfiniteLightF> CreateInfiniteLight();
  std::unique_ptr<JEX_LocalLightF> CreateLocalLight();
  std::unique_ptr<JEX_SpotLightF> CreateSpotLight();
  std::unique_ptr<JEX_TextureF> CreateTexture();
  std::unique_ptr<JEX_Image> CreateImage();
  std::unique_ptr<JEX_Camera> CreateCamera();
  std::unique_ptr<JEX_GeometryFGL> CreateGeometry();
  std::unique_ptr<JEX_Expert> CreateExpert();
  // Value 0, mode 0.
  std::unique_ptr<JEX_MaskFunc> CreateMaskFunc();
  // Value 1.
  std::unique_ptr<JEX_AlphaFunc> CreateAlphaFunc();
  // Off.
  std::unique_ptr<JEX_ZSortOffFunc> CreateZSortOffFunc();
  std::unique_ptr<JEX_DirectorF> CreateDirector();
  std::unique_ptr<JEX_InterpolateChannel<float>> CreateFloatChannel(uint32_t components, uint32_t keys);
  std::unique_ptr<JEX_InterpolateChannel<int>> CreateIntChannel(uint32_t components, uint32_t keys);
  // The same with three, two or one components per key.
  std::unique_ptr<JEX_InterpolateChannel<float>> CreateFloatChannel3(uint32_t keys);
  std::unique_ptr<JEX_InterpolateChannel<float>> CreateFloatChannel2(uint32_t keys);
  std::unique_ptr<JEX_InterpolateChannel<float>> CreateFloatChannel1(uint32_t keys);
  std::unique_ptr<JEX_InterpolateChannel<int>> CreateIntChannel3(uint32_t keys);
  std::unique_ptr<JEX_InterpolateChannel<int>> CreateIntChannel2(uint32_t keys);
  std::unique_ptr<JEX_InterpolateChannel<int>> CreateIntChannel1(uint32_t keys);

 private:
  MediaEngineMaker m_media;
  GraphicsMaker m_graphics;
  RenderEngineSetup m_setup;
};
