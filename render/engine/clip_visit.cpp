// JEX_UpdateLocalDataFGLVisitor::VisitClip: the audio level of a container's clip, given to the media engine once
// per scene and camera, so a level a timeline animates is heard as it changes.
#include <cmath>
#include <cstdint>

#include "render/api/render_host.h"
#include "render/api/viewport.h"
#include "render/engine/render_engine.h"
#include "render/engine/upload_visitor.h"
#include "scene/clip.h"
#include "scene/media_engine.h"

namespace {

// Two levels (each -10000 silent to 0 full) as one: their gains multiply.
int32_t CombinedLevel(int32_t clipLevel, int32_t sourceLevel) {
  const double gain = (clipLevel / 10000.0 + 1.0) * (sourceLevel / 10000.0 + 1.0);
  return static_cast<int32_t>(std::lround((gain - 1.0) * 10000.0));
}

}  // namespace

void JEX_UpdateLocalDataFGLVisitor::VisitClip(std::shared_ptr<JEX_Clip> clip) {
  if (!clip) return;
  JEX_IRenderHost& host = m_engine.Host();
  JEX_IMediaEngine* media = host.GetMediaEngine();
  if (media == nullptr) return;
  const int32_t input = clip->GetInputIndex();
  if (input < 0) {
    media->SetVolume(clip, clip->GetAudioLevel());
    return;
  }
  // A clip standing for a video input plays at its own level times the level of the viewport's source there.
  if (m_viewport == nullptr || input >= static_cast<int32_t>(kViewportVideoSlotCount)) return;
  MediaItem* item = host.FindMediaItemByName(m_viewport->videoSources[static_cast<size_t>(input)]);
  if (item == nullptr) return;
  // The item's clip is its key in the media map; render/ reads no media item itself.
  media->Lock();
  std::shared_ptr<JEX_Clip> source;
  for (const auto& [itemClip, entry] : media->GetMediaMapConst()) {
    if (entry == item) {
      source = itemClip;
      break;
    }
  }
  if (source) media->SetVolume(source, CombinedLevel(clip->GetAudioLevel(), source->GetAudioLevel()));
  media->Unlock();
}
