// JEX_FactoryFGL: the render engine and the media engine.
#include "render/engine/factory_fgl.h"

#include "render/api/graphics.h"
#include "render/engine/render_engine.h"

// Makes the two engines through the makers it was given. A missing maker means a null media engine
// or a null back-end passed to the render engine.
std::shared_ptr<JEX_IMediaEngine> JEX_FactoryFGL::CreateMediaEngine(JEX_IEngineInterface* engine) {
  return m_media ? m_media(engine) : nullptr;
}

std::unique_ptr<JEX_IRenderEngine> JEX_FactoryFGL::CreateRenderEngine(JEX_IRenderHost& host) {
  auto engine = std::make_unique<JEX_RenderEngine>(host, m_graphics ? m_graphics() : nullptr);
  if (m_setup) m_setup(*engine);
  return engine;
}
