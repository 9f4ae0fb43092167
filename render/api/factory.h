// JEX_IFactory: the process-wide object factory that makes the scene objects of the loader and the text builders,
// the media engine and the render engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class JEX_AlphaFunc;
class JEX_Camera;
class JEX_ColorF;
class JEX_Container;
class JEX_DirectorF;
class JEX_Expert;
class JEX_GeometryFGL;
class JEX_IEngineInterface;
class JEX_IMediaEngine;
class JEX_IRenderEngine;
class JEX_IRenderHost;
class JEX_Image;
class JEX_InfiniteLightF;
class JEX_LocalLightF;
class JEX_MaskFunc;
class JEX_MaterialF;
class JEX_Scene;
class JEX_SpotLightF;
class JEX_TextureF;
class JEX_TransformationFGL;
class JEX_ZSortOffFunc;
template <typename T>
class JEX_InterpolateChannel;

// Made once per process when the engine starts its graphics, destroyed at its shut-down. Every scene-object maker
// hands the caller a new object of its own.
class JEX_IFactory {
 public:
  virtual ~JEX_IFactory() = default;

  virtual std::unique_ptr<JEX_Scene> CreateScene() = 0;
  virtual std::unique_ptr<JEX_Container> CreateContainer() = 0;
  virtual std::unique_ptr<JEX_MaterialF> CreateMaterial() = 0;
  // Black, alpha 1.
  virtual std::unique_ptr<JEX_ColorF> CreateColor() = 0;
  virtual std::unique_ptr<JEX_TransformationFGL> CreateTransformation() = 0;
  virtual std::unique_ptr<JEX_InfiniteLightF> CreateInfiniteLight() = 0;
  virtual std::unique_ptr<JEX_LocalLightF> CreateLocalLight() = 0;
  virtual std::unique_ptr<JEX_SpotLightF> CreateSpotLight() = 0;
  virtual std::unique_ptr<JEX_TextureF> CreateTexture() = 0;
  virtual std::unique_ptr<JEX_Image> CreateImage() = 0;
  virtual std::unique_ptr<JEX_Camera> CreateCamera() = 0;
  virtual std::unique_ptr<JEX_GeometryFGL> CreateGeometry() = 0;
  virtual std::unique_ptr<JEX_Expert> CreateExpert() = 0;
  // Value 0, mode 0.
  virtual std::unique_ptr<JEX_MaskFunc> CreateMaskFunc() = 0;
  // Value 1.
  virtual std::unique_ptr<JEX_AlphaFunc> CreateAlphaFunc() = 0;
  // Off.
  virtual std::unique_ptr<JEX_ZSortOffFunc> CreateZSortOffFunc() = 0;
  virtual std::unique_ptr<JEX_DirectorF> CreateDirector() = 0;
  // Channels of three, two or one components per key.
  virtual std::unique_ptr<JEX_InterpolateChannel<float>> CreateFloatChannel3(uint32_t keys) = 0;
  virtual std::unique_ptr<JEX_InterpolateChannel<float>> CreateFloatChannel2(uint32_t keys) = 0;
  virtual std::unique_ptr<JEX_InterpolateChannel<float>> CreateFloatChannel1(uint32_t keys) = 0;
  virtual std::unique_ptr<JEX_InterpolateChannel<int>> CreateIntChannel3(uint32_t keys) = 0;
  virtual std::unique_ptr<JEX_InterpolateChannel<int>> CreateIntChannel2(uint32_t keys) = 0;
  virtual std::unique_ptr<JEX_InterpolateChannel<int>> CreateIntChannel1(uint32_t keys) = 0;
  virtual std::unique_ptr<JEX_InterpolateChannel<float>> CreateFloatChannel(uint32_t components, uint32_t keys) = 0;
  virtual std::unique_ptr<JEX_InterpolateChannel<int>> CreateIntChannel(uint32_t components, uint32_t keys) = 0;

  // The media engine handed to decoders `engine`. The engine holds the result until its shut-down; a media engine
  // that lives for the whole process comes with a deleter that leaves it alone.
  virtual std::shared_ptr<JEX_IMediaEngine> CreateMediaEngine(JEX_IEngineInterface* engine) = 0;
  // The render engine drawing for `host`; the engine owns the result.
  virtual std::unique_ptr<JEX_IRenderEngine> CreateRenderEngine(JEX_IRenderHost& host) = 0;
};

namespace render_api_detail {
inline std::atomic<JEX_IFactory*> g_factory{nullptr};
}

// The installed factory, or null outside the engine's graphics life. Installed and removed by the engine.
inline JEX_IFactory* GetFactory() { return render_api_detail::g_factory.load(); }
inline void SetFactory(JEX_IFactory* factory) { render_api_detail::g_factory.store(factory); }
