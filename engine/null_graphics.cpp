// JEX_FactoryNULL: the renderer and media engine of an engine that draws and plays nothing.
#include "engine/null_graphics.h"

#include "scene/media_engine.h"

std::shared_ptr<JEX_IMediaEngine> JEX_FactoryNULL::CreateMediaEngine(JEX_IEngineInterface*) {
  return std::make_shared<JEX_MediaEngineNULL>();
}

std::unique_ptr<JEX_IRenderEngine> JEX_FactoryNULL::CreateRenderEngine(JEX_IRenderHost&) {
  return std::make_unique<JEX_RenderEngineNULL>();
}
