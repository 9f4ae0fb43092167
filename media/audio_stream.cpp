// AudioStreamThread: moves an item's ready audio blocks into its OpenAL source and gives played blocks back.
#include <algorithm>
#include <deque>
#include <vector>

#include "media/media_engine.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kAudioRoundMs = 10;

// Ready blocks, oldest first.
std::vector<JEX_Buffer*> ReadyAudio(JEX_MediaBuffer& buffers) {
  std::vector<JEX_Buffer*> ready;
  for (int32_t i = 0; i < buffers.GetAudioCount(); ++i) {
    JEX_Buffer* block = buffers.Audio(i);
    if (block != nullptr && block->GetState() == kJexBufferReady) ready.push_back(block);
  }
  std::stable_sort(ready.begin(), ready.end(),
                   [](JEX_Buffer* a, JEX_Buffer* b) { return a->GetTimestamp() < b->GetTimestamp(); });
  return ready;
}

// The OpenAL side of one item's stream: its free and queued buffer names and the blocks queued with them.
class SourceQueue {
 public:
  SourceQueue(const OpenALFunctionTable* al, ALuint source, const ALuint* names, int32_t count)
      : m_al(al), m_source(al != nullptr ? source : 0) {
    for (int32_t i = 0; i < count; ++i) m_free.push_back(names[i]);
  }

  bool HasSource() const { return m_source != 0 && m_al->alIsSource(m_source) == AL_TRUE; }
  bool Empty() const { return m_queuedBlocks.empty(); }

  // Queues the ready blocks for which a free name exists; answers the blocks given back unplayed.
  int32_t Queue(const std::vector<JEX_Buffer*>& ready, int32_t format, int32_t rate) {
    int32_t refused = 0;
    for (JEX_Buffer* block : ready) {
      if (m_free.empty()) break;
      ALuint name = m_free.front();
      m_free.pop_front();
      block->SetState(kJexBufferInUse);
      m_al->alBufferData(name, format, block->GetData(), block->GetSize(), rate);
      ALint before = QueuedCount();
      m_al->alSourceQueueBuffers(m_source, 1, &name);
      if (QueuedCount() != before + 1) {
        // A block OpenAL would not take (a format or rate it refuses) goes back to the decoder unplayed.
        m_free.push_front(name);
        block->SetState(kJexBufferFree);
        ++refused;
        continue;
      }
      m_queuedNames.push_back(name);
      m_queuedBlocks.push_back(block);
    }
    return refused;
  }

  // Takes back what the source has played; answers how many blocks were freed.
  int32_t Reclaim() {
    ALint processed = 0;
    m_al->alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    processed = std::clamp<ALint>(processed, 0, static_cast<ALint>(m_queuedNames.size()));
    for (ALint i = 0; i < processed; ++i) {
      ALuint name = 0;
      m_al->alSourceUnqueueBuffers(m_source, 1, &name);
      m_free.push_back(m_queuedNames.front());
      m_queuedNames.pop_front();
      m_queuedBlocks.front()->SetState(kJexBufferFree);
      m_queuedBlocks.pop_front();
    }
    return processed;
  }

  // After the pools were reset: the queued blocks were freed already and may be refilled; unqueue everything.
  void Drop() {
    if (HasSource()) {
      m_al->alSourceStop(m_source);
      m_al->alSourcei(m_source, AL_BUFFER, 0);
    }
    for (ALuint name : m_queuedNames) m_free.push_back(name);
    m_queuedNames.clear();
    m_queuedBlocks.clear();
  }

  ALint QueuedCount() const {
    ALint queued = 0;
    m_al->alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    return queued;
  }

  ALint SourceState() const {
    ALint state = 0;
    m_al->alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    return state;
  }

 private:
  const OpenALFunctionTable* m_al;
  ALuint m_source;
  std::deque<ALuint> m_free;
  std::deque<ALuint> m_queuedNames;
  std::deque<JEX_Buffer*> m_queuedBlocks;
};

}  // namespace

void JEX_MediaEngine::AudioStreamThread(MediaItem* item) {
  JEX_MediaBuffer& buffers = *item->buffers;
  SourceQueue queue(OpenAL(), item->alSource, item->alBuffers, item->alBufferCount);
  const bool hasSource = queue.HasSource();
  uint32_t seenResets = item->poolResets;
  while (item->running) {
    platform::SleepMs(kAudioRoundMs);
    if (item->playState == kPlayPlaying) {
      int32_t freed = 0;
      bool ended = false;
      buffers.Lock();
      if (item->poolResets != seenResets) {
        queue.Drop();
        seenResets = item->poolResets;
      }
      const std::vector<JEX_Buffer*> ready = ReadyAudio(buffers);
      if (hasSource) {
        // Played buffers are taken back before new ones are queued: OpenAL counts every buffer queued on a
        // stopped source as processed, so blocks queued after an underrun would be taken back unplayed before
        // the source could start again below.
        freed += queue.Reclaim();
        freed += queue.Queue(ready, buffers.AudioInfo().GetFormat(), buffers.AudioInfo().GetSampleRate());
      } else {
        // Nobody plays these blocks: those the position has passed go back, so the decoder is never held up.
        const double position = item->position;
        for (JEX_Buffer* block : ready) {
          if (block->GetTimestamp() / 1000.0 > position) break;
          block->SetState(kJexBufferFree);
          ++freed;
        }
      }
      if (!item->audioEndReported) {
        uint8_t finished = 0;
        item->decoder->GetInfo(kJexInfoFinished, &finished);
        // Ended only once every block has been played, not when the decoder has merely decoded the last one.
        if (finished != 0 && buffers.CountAudio(kJexBufferReady) == 0 && queue.Empty()) {
          item->audioEndReported = true;
          ended = true;
        }
      }
      buffers.Unlock();
      for (int32_t i = 0; i < freed; ++i) item->decoder->Notify(0, 0);
      if (ended) OnEndOfMedia(item);
    }
    switch (item->playState.load()) {
      case kPlayStopped:
        if (hasSource) m_openAL.alSourceStop(item->alSource);
        item->clock.Stop();
        break;
      case kPlayPaused:
        if (hasSource) m_openAL.alSourcePause(item->alSource);
        item->clock.Stop();
        break;
      case kPlayPlaying:
        if (!hasSource) {
          item->clock.Start();
        } else if (queue.SourceState() != AL_PLAYING && queue.QueuedCount() != 0) {
          // Starts playback after the pre-roll and again after an underrun.
          m_openAL.alSourcePlay(item->alSource);
          item->clock.Start();
        }
        break;
      default:
        break;
    }
  }
  buffers.Lock();
  queue.Drop();
  buffers.Unlock();
}
