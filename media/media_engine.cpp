// JEX_MediaEngine: the singleton, its wiring, item creation and closing, and the per-clip operations.
#include "media/media_engine.h"

#include <cmath>
#include <utility>

#include "core/logger.h"
#include "media/media_time.h"
#include "media/openal_device.h"
#include "platform/clock.h"
#include "scene/clip.h"

JEX_MediaEngine& JEX_MediaEngine::Instance() {
  static JEX_MediaEngine engine;
  return engine;
}

JEX_MediaEngine::JEX_MediaEngine() = default;

JEX_MediaEngine::~JEX_MediaEngine() { Shutdown(); }

// Written under the engine lock, yet held in an atomic because Host() and the decoder callbacks
// read it without that lock.
void JEX_MediaEngine::SetHost(JEX_IMediaHost* host) {
  platform::RecursiveLock hold(m_lock);
  m_host = host;
}

void JEX_MediaEngine::SetModuleFolder(std::string folder) {
  platform::RecursiveLock hold(m_lock);
  m_modules.SetFolder(std::move(folder));
}

void JEX_MediaEngine::SetOpenALLibrary(std::string name) {
  platform::RecursiveLock hold(m_lock);
  m_openALName = std::move(name);
}

void JEX_MediaEngine::SetBuiltinDecoderFactory(JEX_BuiltinDecoderFactory factory) {
  platform::RecursiveLock hold(m_lock);
  m_builtinFactory = std::move(factory);
}

void JEX_MediaEngine::Init() {
  platform::RecursiveLock hold(m_lock);
  // Repeated calls end here once audio works. When the library loaded but no device opened, a
  // later Init keeps the library and tries only the device again.
  if (m_audioAvailable) return;
  if (!m_openALLoaded) m_openALLoaded = LoadOAL(m_openALName, m_openALLibrary, m_openAL);
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  m_audioAvailable = m_openALLoaded && OpenAudioDevice(m_openAL, device, context);
}

void JEX_MediaEngine::Shutdown() {
  {
    platform::RecursiveLock hold(m_lock);
    // Every item is closed before its module goes: a decoder never outlives the code it runs.
    std::vector<MediaItem*> items;
    // The items are copied out first because CloseItemLocked erases from m_mediaMap, which would
    // invalidate the iterator of a loop over the map itself.
    for (auto& entry : m_mediaMap) items.push_back(entry.second);
    for (MediaItem* item : items) CloseItemLocked(item);
  }
  ReapThreads(true);
  platform::RecursiveLock hold(m_lock);
  m_modules.FreeAll();
  // The device is closed while the function table still points into the loaded library; only then
  // are the table emptied and the library closed. With both flags false afterwards, HasSource
  // answers false and a later Init can load everything again.
  if (m_openALLoaded) {
    CloseAudioDevice(m_openAL);
    m_openAL = OpenALFunctionTable{};
    m_openALLibrary.Close();
    m_openALLoaded = false;
  }
  m_audioAvailable = false;
}

bool JEX_MediaEngine::IsAudioAvailable() {
  platform::RecursiveLock hold(m_lock);
  return m_audioAvailable;
}

void JEX_MediaEngine::CreateMedia(std::shared_ptr<JEX_Clip> clip, std::shared_ptr<JEX_Image> image, bool mipmapped,
                                  bool videoInput) {
  if (clip) {
    platform::RecursiveLock hold(m_lock);
    // A clip has one item; a second creation would orphan the first.
    if (FindMedia(clip.get()) == nullptr) {
      try {
        const std::string extension = MediaExtension(clip->GetPath());
        const DecoderModuleChoice choice = ChooseDecoderModule(extension);
        JEX_IDecoderPlugin* decoder = nullptr;
        std::unique_ptr<JEX_IDecoderPlugin> owned;
        bool exportMissing = false;
        if (platform::SharedLibrary* module = m_modules.ModuleFor(extension)) {
          auto create = module->Function<JEX_CreateDecoderPluginFn>(kJexCreateDecoderPluginName);
          if (create != nullptr) {
            bool flag = false;
            JEX_IMediaHost* host = m_host.load();
            decoder = create(host != nullptr ? host->GetEngineInterface() : nullptr, &flag);
          } else {
            // A module that is present but lacks the export does not fall through to the built-in
            // decoder: the clip simply gets no item.
            exportMissing = true;
          }
        } else if (choice.davFallback && m_builtinFactory) {
          owned = m_builtinFactory();
          decoder = owned.get();
        }
        if (decoder != nullptr && !exportMissing) {
          uint32_t id = m_nextDecoderId++;
          // When the counter wraps to 0 it goes on at 1, since FindMediaItemById takes 0 to mean
          // no decoder.
          if (m_nextDecoderId == 0) m_nextDecoderId = 1;
          decoder->SetDecoderId(id);
          decoder->SetLogCallback(LogMiscInfo);
          decoder->SetEventCallback(DecoderEventCallback);
          decoder->SetClockCallback(DecoderClockCallback);
          auto item = std::make_unique<MediaItem>();
          item->clip = clip;
          item->buffers = std::make_unique<JEX_MediaBuffer>();
          item->decoder = decoder;
          // For the built-in decoder this holds the same object that item->decoder points to; for
          // a module's decoder it stays empty and the item has only the raw pointer.
          item->ownedDecoder = std::move(owned);
          item->image = std::move(image);
          item->mipmapped = mipmapped;
          item->videoInput = videoInput;
          item->kind = choice.kind;
          item->decoderId = id;
          MediaItem* raw = item.get();
          m_mediaMap.emplace(clip, raw);
          // Given up only after the map holds the raw pointer: if emplace throws, the unique_ptr
          // still deletes the item. From here on the item lives until its closing is done.
          item.release();
          std::lock_guard<std::mutex> ids(m_idLock);
          m_itemsById[id] = raw;
        }
      } catch (...) {
        // A module that throws, or memory running out, leaves the clip without an item, as a missing decoder does.
      }
    }
  }
  // Called after the engine lock's scope has ended, because reaping joins threads. Each creation
  // thus also clears away closing threads that have ended since.
  ReapThreads(false);
}

void JEX_MediaEngine::CloseMedia(std::shared_ptr<JEX_Clip> clip) {
  platform::RecursiveLock hold(m_lock);
  if (MediaItem* item = FindMedia(clip.get())) CloseItemLocked(item);
}

void JEX_MediaEngine::CloseItemLocked(MediaItem* item) {
  // The flags go up before the item leaves the map, so that Play and Seek refuse it from now on.
  // Erasing drops the map's handle of the clip, but the item keeps its own, and the clip therefore
  // outlives the erase. The item stays in m_itemsById at this point, so decoder callbacks can
  // still resolve its id.
  item->closing = true;
  item->running = false;
  for (auto it = m_mediaMap.begin(); it != m_mediaMap.end(); ++it) {
    if (it->second == item) {
      m_mediaMap.erase(it);
      break;
    }
  }
  StartCloseThread(item);
}

bool JEX_MediaEngine::StartCloseThread(MediaItem* item) {
  auto thread = std::make_unique<platform::Thread>();
  if (!thread->Start("MediaClose", [this, item] { CloseThread(item); })) {
    // Closing waits for the item's threads, which may need the engine lock held here: try again when reaping.
    m_unclosed.push_back(item);
    return false;
  }
  m_closingThreads.push_back(std::move(thread));
  return true;
}

void JEX_MediaEngine::ReapThreads(bool wait) {
  std::vector<std::unique_ptr<platform::Thread>> reaped;
  std::vector<MediaItem*> unclosed;
  {
    platform::RecursiveLock hold(m_lock);
    // The list is swapped for an empty one before the loop, since StartCloseThread appends to
    // m_unclosed again on failure. Without wait, a failed item just stays there for the next call.
    for (MediaItem* item : std::exchange(m_unclosed, {})) {
      if (!StartCloseThread(item) && wait) {
        // The failed start has just appended this item, so the last element is the one to take
        // back; it is closed on the calling thread below, after the engine lock is released.
        m_unclosed.pop_back();
        unclosed.push_back(item);
      }
    }
    std::vector<std::unique_ptr<platform::Thread>> kept;
    for (auto& thread : m_closingThreads) {
      if (wait || thread->Finished()) {
        reaped.push_back(std::move(thread));
      } else {
        kept.push_back(std::move(thread));
      }
    }
    m_closingThreads = std::move(kept);
  }
  // Joined without the engine lock: a closing thread may still need it.
  for (auto& thread : reaped) thread->Join();
  for (MediaItem* item : unclosed) CloseThread(item);
}

size_t JEX_MediaEngine::ClosingThreadCount() {
  platform::RecursiveLock hold(m_lock);
  return m_closingThreads.size() + m_unclosed.size();
}

// Searches by address, because callers may have only a raw pointer while the map is keyed by
// shared handles. The cost grows with the number of items. The result is good only while the
// engine lock stays held, as a close on another thread could otherwise take the item away.
MediaItem* JEX_MediaEngine::FindMedia(const JEX_Clip* clip) {
  if (clip == nullptr) return nullptr;
  platform::RecursiveLock hold(m_lock);
  for (auto& entry : m_mediaMap) {
    if (entry.first.get() == clip) return entry.second;
  }
  return nullptr;
}

std::shared_ptr<JEX_Clip> JEX_MediaEngine::FindMediaKey(const JEX_Clip* clip) {
  platform::RecursiveLock hold(m_lock);
  for (auto& entry : m_mediaMap) {
    if (entry.first.get() == clip) return entry.first;
  }
  return {};
}

MediaItem* JEX_MediaEngine::FindMediaItemById(uint32_t id) {
  if (id == 0) return nullptr;
  platform::RecursiveLock hold(m_lock);
  for (auto& entry : m_mediaMap) {
    if (entry.second->decoderId == id) return entry.second;
  }
  return nullptr;
}

// Takes only m_idLock, so a decoder thread can ask while another thread holds the engine lock and
// is inside a decoder call such as Notify. The handle is returned by value and keeps the clip
// alive after the lock is gone.
std::shared_ptr<JEX_Clip> JEX_MediaEngine::FindClipByDecoderId(uint32_t id) {
  std::lock_guard<std::mutex> hold(m_idLock);
  auto it = m_itemsById.find(id);
  return it != m_itemsById.end() ? it->second->clip : nullptr;
}

double JEX_MediaEngine::DecoderPosition(uint32_t id) {
  std::lock_guard<std::mutex> hold(m_idLock);
  auto it = m_itemsById.find(id);
  return it != m_itemsById.end() ? static_cast<double>(it->second->position.load()) : 0.0;
}

void JEX_MediaEngine::Load(std::shared_ptr<JEX_Clip> clip, float start, float end) {
  platform::RecursiveLock hold(m_lock);
  MediaItem* item = FindMedia(clip.get());
  if (item == nullptr) return;
  // Loading the path the item already has changes nothing, not even start and end.
  if (!item->path.empty() && item->path == clip->GetPath()) return;
  item->path = clip->GetPath();
  item->fullPath = clip->GetFullPath() != 0;
  item->start = start;
  item->end = end;
  // Forgets a position recorded before this load. LoadAndPlay therefore calls Load first and Seek
  // second, so that its own start position survives.
  item->seekRecorded = false;
  ++item->loadGeneration;
  if (item->state == kItemLoading) return;  // the open thread sees the new generation and opens this path
  item->state = kItemLoading;
  StartOpenThread(item);
}

void JEX_MediaEngine::StartOpenThread(MediaItem* item) {
  // A thread that has not yet decided to end opens the newest load itself.
  if (item->openThread.Running() && !item->openThreadDone) return;
  item->openThread.Join();  // it has decided to end and holds no lock: this wait is short
  // Cleared before the start, because clearing it afterwards could wipe out a value the new thread
  // had already set.
  item->openThreadDone = false;
  if (!item->openThread.Start("MediaOpen", [this, item] { OpenThread(item); })) {
    // Without a thread the item must not stay in kItemLoading, or a Load of another path would
    // return early and wait for an open that nobody runs.
    item->openThreadDone = true;
    item->state = kItemFailed;
  }
}

namespace {

// The duration the decoder reports, in ms; 0 until the item is open (the decoder may still be in Open), -1
// without a decoder.
int64_t ItemDuration(MediaItem* item) {
  if (item->decoder == nullptr) return -1;
  if (item->state != kItemOpen) return 0;
  // Stays 0 if the decoder writes no duration.
  int32_t duration = 0;
  item->decoder->GetInfo(kJexInfoDuration, &duration);
  return duration;
}

}  // namespace

void JEX_MediaEngine::Play(std::shared_ptr<JEX_Clip> clip) {
  platform::RecursiveLock hold(m_lock);
  MediaItem* item = FindMedia(clip.get());
  if (item == nullptr || item->closing) return;
  if (item->state != kItemOpen) {
    // Only the wish is recorded; the play state and the play thread are left alone until the
    // decoder is open.
    item->playWhenOpen = true;
    return;
  }
  item->videoEndReported = false;
  item->audioEndReported = false;
  switch (item->playState.load()) {
    case kPlayStopped:
      StopSource(item);
      // A thread that has ended still counts as running until it is joined. Joining it here lets
      // the check below tell it from one that is still at work, and the wait is short because it
      // has finished.
      if (item->playThread.Running() && item->playThread.Finished()) item->playThread.Join();
      // A play thread still pre-rolling is left to finish; it starts the playback (again from a Seek's position
      // when one came in meanwhile).
      if (item->playThread.Running()) {
        item->playAfterPreroll = true;
      } else {
        item->playThread.Start("MediaPlay", [this, item] { PlayThread(item); });
      }
      break;
    case kPlayPaused: {
      item->playState = kPlayPlaying;
      // Only items without audio are moved on by the clock, so Pause and this resume touch it
      // under the same condition.
      if (!item->buffers->HasAudio()) item->clock.Start();
      // Starts at 1, so a decoder that leaves the value unwritten is treated as keeping its data
      // and the buffers survive the pause.
      uint8_t keeps = 1;
      item->decoder->GetInfo(kJexInfoKeepsDataOverPause, &keeps);
      if (keeps == 0) {
        item->buffers->Lock();
        ResetPools(item);
        item->buffers->Unlock();
        item->decoder->Notify(0, 0);
        item->resync = true;
      }
      break;
    }
    default:
      break;
  }
}

void JEX_MediaEngine::Pause(std::shared_ptr<JEX_Clip> clip) {
  platform::RecursiveLock hold(m_lock);
  MediaItem* item = FindMedia(clip.get());
  if (item == nullptr) return;
  if (!item->buffers->HasAudio()) item->clock.Stop();
  // Only a playing item becomes paused. A stopped one stays stopped, so that its next Play starts
  // a play thread instead of taking the resume branch.
  if (item->playState == kPlayPlaying) item->playState = kPlayPaused;
}

void JEX_MediaEngine::Seek(std::shared_ptr<JEX_Clip> clip, int32_t milliseconds) {
  platform::RecursiveLock hold(m_lock);
  MediaItem* item = FindMedia(clip.get());
  if (item == nullptr || item->closing) return;
  if (item->state != kItemOpen) {
    // The decoder may still be opening: keep the position for the start that follows the open.
    item->startPosition = milliseconds;
    item->position = static_cast<float>(milliseconds / 1000.0);
    item->seekRecorded = true;
    return;
  }
  int64_t position = milliseconds;
  int64_t duration = ItemDuration(item);
  // A looping clip wraps: 12000 ms in a 5000 ms clip becomes 2000 ms, and a duration of 0 or less
  // skips the modulo. For other clips a position past the end returns before anything is touched,
  // so playback goes on undisturbed.
  if (clip->GetLoops() != 0) {
    if (duration > 0) position %= duration;
  } else if (position > duration) {
    return;
  }
  // The item is left stopped, and the caller must call Play to go on. Clearing playAfterPreroll
  // withdraws a start still waiting for a pre-rolling thread. The pools are emptied before the
  // decoder is notified, and the notification comes after their lock is released.
  item->playState = kPlayStopped;
  item->playAfterPreroll = false;
  StopSource(item);
  item->clock.Stop();
  item->buffers->Lock();
  ResetPools(item);
  item->buffers->Unlock();
  item->decoder->Notify(0, 0);
  item->startPosition = static_cast<int32_t>(position);
  item->position = static_cast<float>(static_cast<double>(position) / 1000.0);
}

void JEX_MediaEngine::Restart(std::shared_ptr<JEX_Clip> clip) {
  if (!clip) return;
  platform::RecursiveLock hold(m_lock);
  // The recursive lock is held across both calls, so no other operation can come between the seek
  // and the start.
  Seek(clip, clip->GetStartValue());
  Play(clip);
}

bool JEX_MediaEngine::IsOpen(std::shared_ptr<JEX_Clip> clip) {
  platform::RecursiveLock hold(m_lock);
  MediaItem* item = FindMedia(clip.get());
  return item != nullptr && item->state == kItemOpen;
}

bool JEX_MediaEngine::IsPlaying(std::shared_ptr<JEX_Clip> clip) {
  platform::RecursiveLock hold(m_lock);
  MediaItem* item = FindMedia(clip.get());
  return item != nullptr && item->playState == kPlayPlaying;
}

void JEX_MediaEngine::LoadAndPlay(std::shared_ptr<JEX_Clip> clip, const std::string& path, float start, float end) {
  if (!clip) return;
  {
    platform::RecursiveLock hold(m_lock);
    // A path the clip already has wins; the argument only fills an empty one.
    if (clip->GetPath().empty()) clip->SetPath(path);
  }
  Load(clip, start, end);
  bool fresh = false;
  {
    platform::RecursiveLock hold(m_lock);
    MediaItem* item = FindMedia(clip.get());
    fresh = item != nullptr && item->state == kItemNew;
  }
  if (fresh) platform::SleepMs(10);
  // Whole seconds of the start: 2.7 s seeks to 2000 ms.
  Seek(clip, SecondsToMediaMs(std::isnan(start) ? 0.0 : std::trunc(static_cast<double>(start))));
  Play(clip);
}

void JEX_MediaEngine::SetVolume(std::shared_ptr<JEX_Clip> clip, int32_t level) {
  platform::RecursiveLock hold(m_lock);
  MediaItem* item = FindMedia(clip.get());
  if (item == nullptr || !HasSource(item)) return;
  // Level 0 gives gain 1.0, -2500 gives 0.75 and -10000 gives silence.
  m_openAL.alSourcef(item->alSource, AL_GAIN, static_cast<float>(level) / 10000.0f + 1.0f);
}

int64_t JEX_MediaEngine::GetDuration(std::shared_ptr<JEX_Clip> clip) {
  platform::RecursiveLock hold(m_lock);
  MediaItem* item = FindMedia(clip.get());
  return item != nullptr ? ItemDuration(item) : 0;
}

int64_t JEX_MediaEngine::GetPosition(std::shared_ptr<JEX_Clip> clip) {
  platform::RecursiveLock hold(m_lock);
  MediaItem* item = FindMedia(clip.get());
  if (item == nullptr) return 0;
  // Rounded: the float seconds of a Seek to 700 ms read back as 699.99 ms.
  return std::llround(static_cast<double>(item->position.load()) * 1000.0);
}

// Does not notify the decoder itself: Play and Seek do that after releasing the pools lock, which
// they hold around this call. The counter goes up with each reset, so a reset can be noticed by
// comparing it with an earlier value.
void JEX_MediaEngine::ResetPools(MediaItem* item) {
  item->buffers->ResetAudio();
  item->buffers->ResetVideo();
  ++item->poolResets;
}

bool JEX_MediaEngine::HasSource(const MediaItem* item) const {
  // The order of the tests matters: the function table is empty until the library is loaded, so
  // alIsSource may be called only after the first test has passed.
  return m_openALLoaded && item->alSource != 0 && m_openAL.alIsSource(item->alSource) == AL_TRUE;
}

void JEX_MediaEngine::StopSource(const MediaItem* item) {
  if (HasSource(item)) m_openAL.alSourceStop(item->alSource);
}

extern "C" void DecoderEventCallback(uint32_t id, const char* text) {
  if (text == nullptr) return;
  JEX_MediaEngine& engine = JEX_MediaEngine::Instance();
  // The host is read once into a local, so the null test and the call use the same pointer even if
  // SetHost runs meanwhile.
  if (JEX_IMediaHost* host = engine.Host()) host->PostDecoderMetadata(id, text);
}

extern "C" long double DecoderClockCallback(uint32_t id) {
  // Playback seconds, or 0 for an id that has no item.
  return static_cast<long double>(JEX_MediaEngine::Instance().DecoderPosition(id));
}
