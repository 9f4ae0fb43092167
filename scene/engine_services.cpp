// The process-wide installation point of the engine services.
#include "scene/engine_services.h"

#include <atomic>

namespace {

// Installed on the engine's start-up and read from every thread that evaluates a scene.
std::atomic<JEX_IEngineServices*> g_engineServices{nullptr};

}  // namespace

void SetEngineServices(JEX_IEngineServices* services) { g_engineServices.store(services); }

JEX_IEngineServices* GetEngineServices() { return g_engineServices.load(); }

JEX_IMediaEngine* GetEngineMediaEngine() {
  JEX_IEngineServices* services = GetEngineServices();
  return services != nullptr ? services->GetMediaEngine() : nullptr;
}
