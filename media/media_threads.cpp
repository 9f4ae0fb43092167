// The threads of a media item: opening (and opening again), pre-rolling, and closing.
#include "media/media_engine.h"

#include "core/config.h"
#include "core/data_directory.h"
#include "core/text_convert.h"
#include "media/media_time.h"
#include "platform/clock.h"
#include "scene/clip.h"

namespace {

// Ready buffers the pre-roll waits for in each stream when the item has both.
constexpr int32_t kPrerollReady = 3;

int32_t OutputKind() {
  const JEX_Config* config = JEX_Config::Instance();
  uint32_t selector = config != nullptr ? config->csSelector : 3;
  return selector == 3 ? 4 : 0;
}

}  // namespace

void JEX_MediaEngine::OpenThread(MediaItem* item) {
  for (;;) {
    std::string path;
    bool fullPath = false;
    float start = -1.0f;
    float end = -1.0f;
    uint32_t generation = 0;
    {
      platform::RecursiveLock hold(m_lock);
      if (item->closing) {
        item->openThreadDone = true;
        return;
      }
      path = item->path;
      fullPath = item->fullPath;
      start = item->start;
      end = item->end;
      generation = item->loadGeneration;
    }
    if (item->decoderOpened) StopForReopen(item);
    bool opened = OpenOnce(item, path, fullPath, start, end);

    platform::RecursiveLock hold(m_lock);
    // A Load that came in while this one opened wins: open its path now.
    if (!item->closing && item->loadGeneration != generation) continue;
    item->openThreadDone = true;
    item->state = opened ? kItemOpen : kItemFailed;
    if (opened && !item->closing && (item->clip->GetAutoPlay() != 0 || item->playWhenOpen)) Play(item->clip);
    return;
  }
}

void JEX_MediaEngine::StopForReopen(MediaItem* item) {
  {
    platform::RecursiveLock hold(m_lock);
    item->running = false;
    item->playState = kPlayStopped;
    StopSource(item);
    item->clock.Stop();
  }
  // The old playback's threads end before the decoder and the pools they use go.
  item->playThread.Join();
  item->audioThread.Join();
  item->decoder->Close();
  item->decoderOpened = false;
  item->buffers->Lock();
  item->buffers->FreePools();
  ++item->poolResets;
  item->buffers->Unlock();
  platform::RecursiveLock hold(m_lock);
  DeleteAudioObjects(item);
  item->videoEndReported = false;
  item->audioEndReported = false;
}

bool JEX_MediaEngine::OpenOnce(MediaItem* item, const std::string& path, bool fullPath, float start, float end) {
  std::u16string widePath = Utf8ToWide(fullPath ? path : DataDirectory() + path);
  if (widePath.empty()) return false;
  JEX_IDecoderPlugin* decoder = item->decoder;
  try {
    if (decoder->Open(widePath.c_str(), SecondsToMediaMs(start), SecondsToMediaMs(end), true, 0.0f, 1,
                      OutputKind()) == 0) {
      return false;
    }
    item->decoderOpened = true;
    JEX_VideoBufferInfo videoInfo;
    JEX_AudioBufferInfo audioInfo;
    const bool hasVideo = decoder->GetVideoInfo(&videoInfo) == 1;
    const bool hasAudio = decoder->GetAudioInfo(&audioInfo) == 1;
    bool allocated = false;
    {
      item->buffers->Lock();
      item->buffers->SetHasVideo(hasVideo);
      item->buffers->SetHasAudio(hasAudio);
      item->buffers->SetVideoInfo(videoInfo);
      item->buffers->SetAudioInfo(audioInfo);
      allocated = item->buffers->Allocate();
      ++item->poolResets;
      item->buffers->Unlock();
    }
    if (!allocated) {
      // Sizes the engine refuses, or memory that ran out: the item fails rather than play into short buffers.
      decoder->Close();
      item->decoderOpened = false;
      return false;
    }
    decoder->SetBuffer(item->buffers.get());
  } catch (...) {
    // A decoder that throws fails the item; nothing may leave this thread.
    return false;
  }

  platform::RecursiveLock hold(m_lock);
  if (item->closing) return true;
  MakeAudioObjects(item);
  if (!item->seekRecorded) item->startPosition = start > 0.0f ? SecondsToMediaMs(start) : 0;
  item->running = true;
  if (item->buffers->HasAudio() && !item->audioThread.Running()) {
    item->audioThread.Start("MediaAudio", [this, item] { AudioStreamThread(item); });
  }
  return true;
}

void JEX_MediaEngine::MakeAudioObjects(MediaItem* item) {
  if (!m_audioAvailable || !m_openALLoaded) return;
  m_openAL.alGetError();
  m_openAL.alGenBuffers(kItemAudioBufferCount, item->alBuffers);
  item->alBufferCount = m_openAL.alGetError() == AL_NO_ERROR ? kItemAudioBufferCount : 0;
  ALuint source = 0;
  m_openAL.alGenSources(1, &source);
  item->alSource = m_openAL.alGetError() == AL_NO_ERROR ? source : 0;
}

void JEX_MediaEngine::DeleteAudioObjects(MediaItem* item) {
  if (!m_openALLoaded) return;
  if (item->alSource != 0) {
    m_openAL.alSourceStop(item->alSource);
    m_openAL.alSourcei(item->alSource, AL_BUFFER, 0);
    m_openAL.alDeleteSources(1, &item->alSource);
    item->alSource = 0;
  }
  if (item->alBufferCount > 0) {
    m_openAL.alDeleteBuffers(item->alBufferCount, item->alBuffers);
    item->alBufferCount = 0;
  }
}

void JEX_MediaEngine::PlayThread(MediaItem* item) {
  if (item->closing) return;
  JEX_IDecoderPlugin* decoder = item->decoder;
  JEX_MediaBuffer& buffers = *item->buffers;
  for (;;) {
    uint32_t resets = 0;
    {
      PoolLock hold(buffers);
      ResetPools(item);
      resets = item->poolResets;
    }
    try {
      decoder->Notify(0, 0);
      if (decoder->Start(item->startPosition) == 0) return;
      // Only an item with both streams waits for ready buffers; one stream alone starts after one step.
      while (item->running && item->poolResets == resets) {
        platform::SleepMs(1);
        uint8_t finished = 0;
        decoder->GetInfo(kJexInfoFinished, &finished);
        PoolLock hold(buffers);
        const bool enough = buffers.CountVideo(kJexBufferReady) >= kPrerollReady || !buffers.HasVideo() ||
                            buffers.CountAudio(kJexBufferReady) >= kPrerollReady || !buffers.HasAudio();
        if (enough || finished != 0) break;
      }
    } catch (...) {
      return;
    }
    platform::RecursiveLock hold(m_lock);
    if (!item->running) return;
    if (item->poolResets != resets) {
      // A Seek came in while pre-rolling: the decoder runs from the old position. Pre-roll again from the new one
      // when a Play followed the Seek; otherwise stay stopped where the Seek left the item.
      if (!item->playAfterPreroll) return;
      item->playAfterPreroll = false;
      continue;
    }
    item->playAfterPreroll = false;
    item->position = static_cast<float>(item->startPosition / 1000.0);
    item->playState = kPlayPlaying;
    if (!buffers.HasAudio()) item->clock.Start();
    return;
  }
}

void JEX_MediaEngine::CloseThread(MediaItem* item) {
  // running is cleared before each wait: an open thread may have set it again while it finished opening.
  item->running = false;
  item->openThread.Join();
  item->running = false;
  item->playThread.Join();
  item->running = false;
  item->audioThread.Join();
  try {
    item->decoder->Close();
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> ids(m_idLock);
    m_itemsById.erase(item->decoderId);
  }
  item->buffers.reset();
  {
    platform::RecursiveLock hold(m_lock);
    DeleteAudioObjects(item);
  }
  delete item;
}
