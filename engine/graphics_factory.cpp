// MakeGraphicsFactory: JEX_FactoryFGL with the media-engine maker and the render engine's outside services.
#include "engine/graphics_factory.h"

#include "core/config.h"
#include "engine/video_upload.h"
#include "media/media_engine.h"
#include "media/media_item.h"
#include "render/api/render_host.h"
#include "render/d3d/graphics_d3d.h"
#include "render/engine/factory_fgl.h"
#include "render/engine/render_engine.h"
#include "render/gl/graphics_ogl.h"
#include "scene/media_engine.h"

namespace {

std::shared_ptr<JEX_IMediaEngine> MakeMediaEngine(JEX_IEngineInterface* /*engine*/) {
  const JEX_Config* config = JEX_Config::Instance();
  if (config != nullptr && !config->video) return std::make_shared<JEX_MediaEngineNULL>();
  // The media engine lives for the whole process; the engine's hold on it must not end it.
  return std::shared_ptr<JEX_IMediaEngine>(&JEX_MediaEngine::Instance(), [](JEX_IMediaEngine*) {});
}

bool AudioAvailable(JEX_IRenderHost& host) {
  JEX_IMediaEngine* media = host.GetMediaEngine();
  return media != nullptr && media->IsAudioAvailable();
}

}  // namespace

void SetUpRenderEngine(JEX_RenderEngine& renderEngine) {
  JEX_IRenderHost& host = renderEngine.Host();
  // Media items belong to the media engine, which render/ does not link: the picture a video input shows is the
  // item's image, read under the media lock the callers hold.
  renderEngine.SetMediaItemImageReader([](MediaItem* item) { return item != nullptr ? item->image : nullptr; });
  renderEngine.SetVideoUploader(UploadMediaVideo);
  if (auto* opengl = dynamic_cast<JEX_GraphicsOGL*>(renderEngine.GetGraphics())) {
    JEX_GraphicsOGL::Services services;
    services.audioAvailable = [&host] { return AudioAvailable(host); };
    services.frameImage = [&host](const std::string& sourceName) -> std::shared_ptr<JEX_Image> {
      MediaItem* item = host.FindMediaItemByName(sourceName);
      return item != nullptr ? item->image : nullptr;
    };
    opengl->SetServices(std::move(services));
  } else if (auto* direct3d = dynamic_cast<JEX_GraphicsD3D*>(renderEngine.GetGraphics())) {
    JEX_GraphicsD3D::Services services;
    services.audioAvailable = [&host] { return AudioAvailable(host); };
    services.frameImage = [&host](const std::string& sourceName) -> std::shared_ptr<JEX_Image> {
      MediaItem* item = host.FindMediaItemByName(sourceName);
      return item != nullptr ? item->image : nullptr;
    };
    direct3d->SetServices(std::move(services));
  }
}

std::unique_ptr<JEX_IFactory> MakeGraphicsFactory() {
  auto factory = std::make_unique<JEX_FactoryFGL>(MakeMediaEngine);
  factory->SetRenderEngineSetup(SetUpRenderEngine);
  return factory;
}
