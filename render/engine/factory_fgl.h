// JEX_FactoryFGL: the process-wide factory of the engine with graphics: the default scene objects, the render engine
// and the media engine.
#pragma once

#include <functional>
#include <memory>

#include "render/api/default_factory.h"

class JEX_IGraphics;
class JEX_RenderEngine;

// The scene objects are the default ones; besides them it holds only the two makers the engine installs: render/
// does not link the media engine, and tests hand in a back-end of their own.
class JEX_FactoryFGL final : public JEX_FactoryDefault {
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

 private:
  MediaEngineMaker m_media;
  GraphicsMaker m_graphics;
  RenderEngineSetup m_setup;
};
