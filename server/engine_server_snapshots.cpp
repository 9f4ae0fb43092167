// IJEXEngineServer snapshot methods: the back-end's snapshot of a viewport, and the high-resolution snapshot
// drawn through an extra off-screen window.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "core/logger.h"
#include "engine/engine.h"
#include "platform/clock.h"
#include "render/d3d/snapshot_picture.h"
#include "server/command_quota.h"
#include "server/engine_server.h"
#include "server/engine_server_values.h"

using platform::HRESULT;
using platform::S_FALSE;
using platform::S_OK;

namespace pomly::server {

namespace {

// Longest wait for the caller's queued commands to run before the snapshot is drawn (one wait for each of the
// two queues, counted together).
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

void LogSnapshot(const char* format, uint32_t hwnd, auto... args) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("EngineServer", 300, format, hwnd, args...);
}

void LogLine(const std::string& line) {
  if (line.empty()) return;
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("EngineServer", 300, "%s", line.c_str());
}

std::string Format(const char* format, auto... args) {
  char line[256];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

// Frees the snapshot window's handle for the next snapshot when the one that holds it ends, however it ends.
class SnapshotTurn {
 public:
  explicit SnapshotTurn(std::atomic<bool>& running) : m_running(running) {
    m_held = !m_running.exchange(true, std::memory_order_acq_rel);
  }
  ~SnapshotTurn() {
    if (m_held) m_running.store(false, std::memory_order_release);
  }
  SnapshotTurn(const SnapshotTurn&) = delete;
  SnapshotTurn& operator=(const SnapshotTurn&) = delete;
  bool Held() const { return m_held; }

 private:
  std::atomic<bool>& m_running;
  bool m_held = false;
};

}  // namespace

HRESULT JEXEngineServer::TakeSnapshot(uint32_t hwnd, uint32_t viewportId, platform::BSTR fileName) {
  if (!TextFits(fileName, kMaxUrlText, "snapshot file name")) return S_FALSE;
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  return engine->TakeSnapshot(hwnd, viewportId, Wide(fileName)) ? S_OK : S_FALSE;
}

// Runs on the caller's connection thread, not the main thread: it touches the engine only under the engine's own
// locks, and none of the object's main-thread bookkeeping (the snapshot window is no client's registration).
HRESULT JEXEngineServer::TakeHiresSnapshot(uint32_t hwnd, uint32_t width, uint32_t height) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr || hwnd == kSnapshotClientWindow) return S_FALSE;
  const int64_t w = std::clamp<int64_t>(width, 1, kMaxWindowSide);
  const int64_t h = std::clamp<int64_t>(height, 1, kMaxWindowSide);
  if (engine->FindRenderWindow(hwnd) == nullptr) return S_FALSE;
  // Refusals are logged by bursts of the caller's (see RefusalBursts), so a page that keeps asking writes a line
  // a second at most.
  const uint64_t caller = CurrentCaller().connection;
  // Bounded, as it is made and written by the frame loop in one frame (see kMaxSnapshotPixels).
  if (w * h > static_cast<int64_t>(kMaxSnapshotPixels)) {
    LogLine(m_snapshotRefusals.Refused(
        caller, Format("High-resolution snapshot of window[0x%X] refused: %lld x %lld pixels, more than %llu", hwnd,
                       static_cast<long long>(w), static_cast<long long>(h),
                       static_cast<unsigned long long>(kMaxSnapshotPixels))));
    return S_FALSE;
  }
  // Snapshots take at most about half of the frame loop, however often pages ask: the next one, whichever page asks,
  // begins only once the time the last one held the frame loop has passed again (a wait of at most that long).
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::steady_clock::time_point resumeAt{std::chrono::steady_clock::duration(m_snapshotResumeAt.load())};
  if (resumeAt > now) std::this_thread::sleep_for(resumeAt - now);
  // There is one snapshot window: a snapshot asked for while another is taken is refused.
  SnapshotTurn turn(m_snapshotRunning);
  if (!turn.Held()) {
    LogLine(m_snapshotRefusals.Refused(
        caller, Format("High-resolution snapshot of window[0x%X] refused: another snapshot is being taken", hwnd)));
    return S_FALSE;
  }
  LogLine(m_snapshotRefusals.Ended(caller));
  // What the caller queued before runs first, within the bound, so that the picture shows it; other clients'
  // commands are not waited for. The engine's own calls (no client) wait for the queues as a whole.
  if (caller != 0) {
    if (const size_t queued = QueuedCommandsOfConnection(caller); queued != 0) {
      LogSnapshot("High-resolution snapshot of window[0x%X] waits up to %.0f s for the %zu commands its caller "
                  "queued before it",
                  hwnd, static_cast<double>(2 * kQueueWaitSeconds), queued);
    }
    WaitForQueueEmpty([caller] { return QueuedCommandsOfConnection(caller) == 0; }, 2 * kQueueWaitSeconds,
                      engine->Clock());
  } else {
    engine->WaitForImportQueue(kQueueWaitSeconds);
    engine->WaitForGeneralQueue(kQueueWaitSeconds);
  }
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
  // The frame loop draws the window, and so writes its one picture, only once it shows what the source shows.
  JEX_RenderWindow* snapshot = nullptr;
  {
    platform::RecursiveLock windows(engine->GetWindowLock());
    snapshot = engine->CreateRenderWindow(kSnapshotClientWindow, 0, w, h, 0, true);
    if (snapshot == nullptr) return S_FALSE;
    snapshot->flags.ClearBits(kWindowDrawn);
  }
  engine->CreateViewports(kSnapshotClientWindow, static_cast<uint32_t>(sources.size()));
  for (const SourceViewport& v : sources) {
    engine->SetViewportPositionAndSize(kSnapshotClientWindow, v.id, static_cast<int32_t>(ScaledPixels(v.x * sx)),
                                       static_cast<int32_t>(ScaledPixels(v.y * sy)), ScaledPixels(v.width * sx),
                                       ScaledPixels(v.height * sy));
    SetViewportStationAndChannel(kSnapshotClientWindow, v.id, v.station, v.channel);
  }
  // The snapshot window logs in no station, so its commit asks the stations for nothing.
  engine->CommitViewportChanges(nullptr);
  for (const SourceViewport& v : sources) {
    for (uint32_t layer = 0; layer < kViewportLayerCount; ++layer) {
      if (v.layers[layer]) engine->TakeIn(v.station, v.channel, layer, v.layers[layer]);
    }
  }
  const auto drawFrom = std::chrono::steady_clock::now();
  {
    // Only this call removes the window (no client may name its handle), so it is still there.
    platform::RecursiveLock windows(engine->GetWindowLock());
    snapshot->flags.SetBits(kWindowDrawn);
  }
  // Only a back-end that saves snapshots reads the picture back and marks the window; the wait is bounded for the
  // others. The picture is taken out under the lock and written out after it.
  bool presented = false;
  std::vector<uint32_t> picture;
  int32_t pictureWidth = 0, pictureHeight = 0;
  for (uint32_t waited = 0; !presented && waited <= m_options.snapshotWaitMs; waited += kPicturePollMs) {
    {
      platform::RecursiveLock windows(engine->GetWindowLock());
      JEX_RenderWindow* window = engine->FindRenderWindow(kSnapshotClientWindow);
      if (window != nullptr) {
        std::lock_guard<std::mutex> taken(window->snapshotLock);
        presented = window->flags.Has(kWindowPresented);
        if (presented) {
          picture.swap(window->snapshotPicture);
          pictureWidth = window->snapshotWidth;
          pictureHeight = window->snapshotHeight;
        }
      }
    }
    if (!presented) platform::SleepMs(kPicturePollMs);
  }
  engine->RemoveRenderWindow(kSnapshotClientWindow);
  const auto drawTo = std::chrono::steady_clock::now();
  m_snapshotResumeAt.store((drawTo + (drawTo - drawFrom)).time_since_epoch().count());
  if (!presented || picture.size() != static_cast<size_t>(pictureWidth) * static_cast<size_t>(pictureHeight) ||
      SaveSnapshotPicture(picture.data(), pictureWidth, pictureHeight).empty()) {
    LogSnapshot("High-resolution snapshot of window[0x%X] was not written", hwnd);
    return S_FALSE;
  }
  return S_OK;
}

}  // namespace pomly::server
