// JEX_FactoryNULL: the renderer and media engine of an engine that draws and plays nothing.
#include "engine/null_graphics.h"

#include "scene/media_engine.h"

std::unique_ptr<JEX_IRenderEngine> JEX_FactoryNULL::CreateRenderEngine(JEX_IRenderHost&) {
  return std::make_unique<JEX_RenderEngineNULL>();
}
