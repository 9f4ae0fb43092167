// JEX_Engine::DumpState: the diagnostic listing of media items, stations, render windows and what they show.
#include <cinttypes>
#include <cstdio>

#include "engine/engine.h"
#include "scene/media_engine.h"
#include "scene/scene.h"

namespace {

// A result longer than 511 characters is cut off there, newline included. The values pass through
// C varargs, so each must match its conversion exactly, and strings must come as char pointers.
std::string Format(const char* format, auto... values) {
  char line[512];
  std::snprintf(line, sizeof(line), format, values...);
  return line;
}

// One line per scene the layers show. The listing writes addresses and ids in decimal after "0x", as its
// readers have always parsed it.
void AppendSceneLines(std::string& text, const JEX_Viewport& viewport, const char* indent, const char* beforeId) {
  std::vector<std::shared_ptr<JEX_Scene>> scenes;
  for (uint32_t layer = 0; layer < kViewportLayerCount; ++layer) {
    const std::shared_ptr<JEX_IPlayableObject>& instance = viewport.layers[layer];
    if (!instance) continue;
    // CollectScenes adds to the vector, as Shutdown relies on when it gathers the scenes of all
    // playables into one; without the clear, a layer would list the scenes of earlier layers
    // again.
    scenes.clear();
    instance->CollectScenes(scenes);
    for (const std::shared_ptr<JEX_Scene>& scene : scenes) {
      // A null scene still gets a line, while an empty layer gets none.
      if (!scene) {
        text += Format("%sScene(layer %u) PTR(id) = NULL\n", indent, layer);
        continue;
      }
      text += Format("%sScene(layer %u) PTR(id) = 0x%" PRIuPTR "%s0x%u )\n", indent, layer,
                     reinterpret_cast<uintptr_t>(scene.get()), beforeId, scene->GetId());
    }
  }
}

}  // namespace

// The window lock is held throughout, and the playables lock is taken inside it.
// ShowStreamingIndicator nests the two in the same order; reversing it here could deadlock the two
// calls.
std::string JEX_Engine::DumpState() {
  platform::RecursiveLock windows(m_windowLock);
  size_t mediaItems = 0;
  {
    // Held just long enough to read the count, so it is free again before the playables lock is
    // taken.
    platform::RecursiveLock media(m_mediaLock);
    if (m_mediaEngine) mediaItems = m_mediaEngine->GetMediaMapConst().size();
  }
  std::string text;
  text += Format("m_cVideoFrameBufferList(%zu)\n", mediaItems);
  text += Format("m_pRenderWindowList(%zu)\n", m_renderWindows.size());
  text += Format("m_cSceneInstanceList(%zu)\n\n", m_playables.Size());

  platform::RecursiveLock playables(m_playables.GetLock());
  for (const std::unique_ptr<StationRecord>& station : m_stations) {
    text += Format("StationID = %u\n", station->stationId);
    for (const std::unique_ptr<ChannelRecord>& channel : station->channels) {
      text += Format("\tChannelID = %u\n", channel->channelId);
      // Only the channel's first viewport is shown here; the window section below goes through
      // every viewport of each window.
      if (!channel->viewports.empty()) AppendSceneLines(text, *channel->viewports.front(), "\t\t", "( ");
    }
  }

  text += Format("\nRenderWindow Count = %zu\n", m_renderWindows.size());
  for (JEX_RenderWindow* window : m_renderWindows) {
    text += Format("\tRenderWindow ID = %u, w = %u, h = %u\n", window->id, window->width.Get(),
                   window->height.Get());
    // Taken per window and released before the next one, inside the window and playables locks.
    platform::RecursiveLock viewports(window->viewportLock);
    for (const JEX_Viewport& viewport : window->viewports) {
      text += Format("\t\tRenderViewport ID = %u\t[station id = %u, channel id = %u, x = %d, y = %d, w = %u, h = %u, "
                     "z = %g] %s\n",
                     viewport.id.Get(), viewport.stationId.Get(), viewport.channelId.Get(), viewport.x.Get(),
                     viewport.y.Get(), viewport.width.Get(), viewport.height.Get(),
                     static_cast<double>(viewport.z.Get()), viewport.flags.Has(kViewportActive) ? "*** active" : "");
      AppendSceneLines(text, viewport, "\t\t\t", " ( ");
    }
  }
  return text;
}
