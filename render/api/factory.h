// JEX_IFactory: the process-wide graphics object factory that makes the render engine and the media engine.
#pragma once

#include <atomic>
#include <memory>

class JEX_IEngineInterface;
class JEX_IMediaEngine;
class JEX_IRenderEngine;
class JEX_IRenderHost;

// Made once per process when the engine starts its graphics, destroyed at its shut-down.
class JEX_IFactory {
 public:
  virtual ~JEX_IFactory() = default;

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
