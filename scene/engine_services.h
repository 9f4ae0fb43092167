// JEX_IEngineServices: what scene objects ask of the running engine, installed by the engine when it starts.
#pragma once

class JEX_IMediaEngine;

// The engine implements this and installs itself once its media engine exists; scene objects reach the engine
// only through it, so they can be built and tested without one.
class JEX_IEngineServices {
 public:
  virtual ~JEX_IEngineServices() = default;

  // The engine's media engine; null before the graphics start and after shut-down.
  virtual JEX_IMediaEngine* GetMediaEngine() = 0;
};

// Installs the process's engine services (null removes them). The caller keeps ownership and must remove them
// before they are destroyed.
void SetEngineServices(JEX_IEngineServices* services);
// The installed engine services, or null.
JEX_IEngineServices* GetEngineServices();
// The installed engine's media engine, or null when there is no engine or no media engine yet.
JEX_IMediaEngine* GetEngineMediaEngine();
