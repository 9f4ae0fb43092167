// IJEXEngineServer snapshot methods: the back-end's snapshot of a viewport, and the high-resolution snapshot
// drawn through an extra off-screen window.
#include <algorithm>
#include <cmath>

#include "core/logger.h"
#include "engine/engine.h"
#include "platform/clock.h"
#include "server/engine_server.h"
#include "server/engine_server_values.h"

using platform::HRESULT;
using platform::S_FALSE;
using platform::S_OK;

namespace pomly::server {

namespace {

// Longest wait for each command queue to run empty before the snapshot is drawn.
constexpr float kQueueWaitSeconds = 3.0f;
constexpr uint32_t kPicturePollMs = 20;

// A scaled coordinate or size in whole pixels: truncated toward zero, NaN and negatives as 0, at most the
// window bound.
int64_t ScaledPixels(double value) {
  if (!(value > 0.0)) return 0;
  return static_cast<int64_t>(std::min(value, static_cast<double>(kMaxWindowSide)));
}

struct SourceViewport {
  uint32_t id, station, channel;
  int32_t x, y;
  uint16_t width, height;
  std::array<std::shared_ptr<JEX_IPlayableObject>, kViewportLayerCount> layers;
};

}  // namespace

HRESULT JEXEngineServer::TakeSnapshot(uint32_t hwnd, uint32_t viewportId, platform::BSTR fileName) {
  if (!TextFits(fileName, kMaxUrlText, "snapshot file name")) return S_FALSE;
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  return engine->TakeSnapshot(hwnd, viewportId, Wide(fileName)) ? S_OK : S_FALSE;
}

HRESULT JEXEngineServer::TakeHiresSnapshot(uint32_t hwnd, uint32_t width, uint32_t height) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr || hwnd == kSnapshotClientWindow) return S_FALSE;
  const int64_t w = std::clamp<int64_t>(width, 1, kMaxWindowSide);
  const int64_t h = std::clamp<int64_t>(height, 1, kMaxWindowSide);
  // The source's layout, copied under its locks.
  std::vector<SourceViewport> sources;
  double sx = 1.0, sy = 1.0;
  {
    platform::RecursiveLock windows(engine->GetWindowLock());
    JEX_RenderWindow* source = engine->FindRenderWindow(hwnd);
    if (source == nullptr) return S_FALSE;
    sx = static_cast<double>(w) / std::max<uint16_t>(source->width.Get(), 1);
    sy = static_cast<double>(h) / std::max<uint16_t>(source->height.Get(), 1);
    platform::RecursiveLock viewports(source->viewportLock);
    for (const JEX_Viewport& v : source->viewports) {
      sources.push_back({v.id, v.stationId, v.channelId, v.x, v.y, v.width, v.height, v.layers});
    }
  }
  if (engine->CreateRenderWindow(kSnapshotClientWindow, 0, w, h, 0, true) == nullptr) return S_FALSE;
  engine->CreateViewports(kSnapshotClientWindow, static_cast<uint32_t>(sources.size()));
  for (const SourceViewport& v : sources) {
    engine->SetViewportPositionAndSize(kSnapshotClientWindow, v.id, static_cast<int32_t>(ScaledPixels(v.x * sx)),
                                       static_cast<int32_t>(ScaledPixels(v.y * sy)), ScaledPixels(v.width * sx),
                                       ScaledPixels(v.height * sy));
    SetViewportStationAndChannel(kSnapshotClientWindow, v.id, v.station, v.channel);
  }
  CommitViewportChanges(kSnapshotClientWindow);
  for (const SourceViewport& v : sources) {
    for (uint32_t layer = 0; layer < kViewportLayerCount; ++layer) {
      if (v.layers[layer]) engine->TakeIn(v.station, v.channel, layer, v.layers[layer]);
    }
  }
  CommandPipeline& pipeline = Pipeline();
  WaitForQueueEmpty([&] { return pipeline.ImportQueue().Size() == 0; }, kQueueWaitSeconds, engine->Clock());
  WaitForQueueEmpty([&] { return pipeline.GeneralQueue().Size() == 0; }, kQueueWaitSeconds, engine->Clock());
  // Only a back-end that writes the picture marks the window; the wait is bounded for the others.
  bool written = false;
  for (uint32_t waited = 0; !written && waited <= m_options.snapshotWaitMs; waited += kPicturePollMs) {
    {
      platform::RecursiveLock windows(engine->GetWindowLock());
      JEX_RenderWindow* window = engine->FindRenderWindow(kSnapshotClientWindow);
      written = window != nullptr && window->flags.Has(kWindowPresented);
    }
    if (!written) platform::SleepMs(kPicturePollMs);
  }
  UnregisterWindow(kSnapshotClientWindow);
  if (!written) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->LogToFile("EngineServer", 300, "High-resolution snapshot of window[0x%X] was not written", hwnd);
    }
    return S_FALSE;
  }
  return S_OK;
}

}  // namespace pomly::server
