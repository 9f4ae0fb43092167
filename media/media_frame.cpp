// The frame each item shows now, which also moves its playback position on, and the end of a stream.
#include <algorithm>
#include <vector>

#include "media/media_engine.h"
#include "scene/clip.h"

JEX_IBuffer* JEX_MediaEngine::GetCurrentVideoFrame(MediaItem* item) {
  if (item == nullptr) return nullptr;
  // Both locks are recursive: the renderer normally holds them already, in this order.
  platform::RecursiveLock engine(m_lock);
  JEX_MediaBuffer& buffers = *item->buffers;
  PoolLock pools(buffers);
  if (!buffers.IsAllocated() || item->playState != kPlayPlaying || !item->running) return nullptr;

  item->position = item->position + static_cast<float>(item->clock.Advance());

  std::vector<JEX_Buffer*> ready;
  for (int32_t i = 0; i < buffers.GetVideoCount(); ++i) {
    JEX_Buffer* frame = buffers.Video(i);
    if (frame != nullptr && frame->GetState() == kJexBufferReady) ready.push_back(frame);
  }
  std::stable_sort(ready.begin(), ready.end(),
                   [](JEX_Buffer* a, JEX_Buffer* b) { return a->GetTimestamp() < b->GetTimestamp(); });

  if (!item->videoEndReported) {
    uint8_t finished = 0;
    item->decoder->GetInfo(kJexInfoFinished, &finished);
    // Ended only once the last frame has been shown and given back, so a loop starts over after every frame.
    if (finished != 0 && ready.empty() && buffers.CountVideo(kJexBufferInUse) == 0) {
      item->videoEndReported = true;
      OnEndOfMedia(item);
      if (item->playState != kPlayPlaying) return nullptr;
    }
  }

  const float position = item->position;
  JEX_Buffer* candidate = nullptr;
  int32_t passedOver = 0;
  for (JEX_Buffer* frame : ready) {
    const float time = static_cast<float>(frame->GetTimestamp() / 1000.0);
    if (time > position) {
      if (item->resync) {
        item->position = time;
        item->resync = false;
      }
      break;
    }
    if (candidate != nullptr) {
      candidate->SetState(kJexBufferFree);
      ++passedOver;
    }
    candidate = frame;
  }
  for (int32_t i = 0; i < passedOver; ++i) item->decoder->Notify(0, 0);
  if (candidate == nullptr) return nullptr;
  if (const char* text = candidate->GetSideDataText()) {
    if (JEX_IMediaHost* host = Host()) host->PostDecoderMetadata(candidate->GetSideDataTag(), text);
  }
  candidate->ClearSideData();
  return candidate;
}

void JEX_MediaEngine::OnEndOfMedia(MediaItem* item) {
  platform::RecursiveLock hold(m_lock);
  if (item->closing) return;
  // Only a clip still in the map is started over (the item may be on its way out).
  if (FindMedia(item->clip.get()) != item) return;
  if (item->buffers->HasVideo() && !item->videoEndReported) return;
  if (item->buffers->HasAudio() && !item->audioEndReported) return;
  if (item->clip->GetLoops() == 0) return;
  Seek(item->clip, 0);
  Play(item->clip);
}
