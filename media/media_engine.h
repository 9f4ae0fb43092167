// JEX_MediaEngine: plays the media of scene clips through decoder modules or the built-in decoder, with OpenAL.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/decoder_plugin.h"
#include "media/decoder_modules.h"
#include "media/media_host.h"
#include "media/media_item.h"
#include "media/openal_table.h"
#include "platform/mutex.h"
#include "platform/shared_library.h"
#include "platform/thread.h"
#include "scene/media_engine.h"

// Makes the built-in decoder for ".dav" and ".qel" when module A is missing; null when it cannot.
using JEX_BuiltinDecoderFactory = std::function<std::unique_ptr<JEX_IDecoderPlugin>()>;

// The process's one media engine. Lock order: the engine lock (Lock), then an item's pools lock, never the reverse.
// Every operation takes the engine lock for its whole run, so that the media map and the items' plain fields
// change only under it; no thread is waited for while either lock is held.
class JEX_MediaEngine final : public JEX_IMediaEngine {
 public:
  // Made on first use; every later call answers the same engine.
  static JEX_MediaEngine& Instance();
  ~JEX_MediaEngine() override;

  void Init() override;
  void Shutdown() override;
  void CreateMedia(std::shared_ptr<JEX_Clip> clip, std::shared_ptr<JEX_Image> image, bool mipmapped,
                   bool videoInput) override;
  void CloseMedia(std::shared_ptr<JEX_Clip> clip) override;
  bool IsAudioAvailable() override;
  void Load(std::shared_ptr<JEX_Clip> clip, float start, float end) override;
  void Play(std::shared_ptr<JEX_Clip> clip) override;
  void Pause(std::shared_ptr<JEX_Clip> clip) override;
  void Seek(std::shared_ptr<JEX_Clip> clip, int32_t milliseconds) override;
  void Restart(std::shared_ptr<JEX_Clip> clip) override;
  bool IsOpen(std::shared_ptr<JEX_Clip> clip) override;
  bool IsPlaying(std::shared_ptr<JEX_Clip> clip) override;
  void LoadAndPlay(std::shared_ptr<JEX_Clip> clip, const std::string& path, float start, float end) override;
  void SetVolume(std::shared_ptr<JEX_Clip> clip, int32_t level) override;
  int64_t GetDuration(std::shared_ptr<JEX_Clip> clip) override;
  int64_t GetPosition(std::shared_ptr<JEX_Clip> clip) override;
  JEX_IBuffer* GetCurrentVideoFrame(MediaItem* item) override;
  JEX_MediaMap& GetMediaMap() override { return m_mediaMap; }
  const JEX_MediaMap& GetMediaMapConst() const override { return m_mediaMap; }
  void Lock() override { m_lock.lock(); }
  void Unlock() override { m_lock.unlock(); }

  // Wiring, before Init: the engine that hosts us, the folder of the decoder modules (empty: the program's
  // folder), the OpenAL library (soname or absolute path) and the built-in decoder.
  void SetHost(JEX_IMediaHost* host);
  void SetModuleFolder(std::string folder);
  void SetOpenALLibrary(std::string name);
  void SetBuiltinDecoderFactory(JEX_BuiltinDecoderFactory factory);

  // The item of a clip, or null; the caller holds Lock.
  MediaItem* FindMedia(const JEX_Clip* clip);
  // The map's handle of the clip at that address, or an empty one.
  std::shared_ptr<JEX_Clip> FindMediaKey(const JEX_Clip* clip);
  // The item whose decoder has the id (null for 0 or none); the caller holds Lock.
  MediaItem* FindMediaItemById(uint32_t id);
  // The clip and playback position of the item whose decoder has the id, without the engine lock (for decoder
  // threads and callbacks); empty and 0 when there is none.
  std::shared_ptr<JEX_Clip> FindClipByDecoderId(uint32_t id);
  double DecoderPosition(uint32_t id);

  // The loaded OpenAL entry points, or null when the library is not loaded.
  const OpenALFunctionTable* OpenAL() const { return m_openALLoaded ? &m_openAL : nullptr; }
  JEX_IMediaHost* Host() const { return m_host.load(); }

  // Closing threads: with wait, waits for every one; without, takes only those that have ended and keeps the rest.
  void ReapThreads(bool wait);
  size_t ClosingThreadCount();  // closing threads not yet reaped, and items still waiting for one
  DecoderModuleTable& Modules() { return m_modules; }

  // Runs when a stream of the item has seen its decoder finish: a looping clip starts over from 0 once every
  // stream it has has reported its end.
  void OnEndOfMedia(MediaItem* item);

 private:
  JEX_MediaEngine();

  // Thread bodies (media_threads.cpp, audio_stream.cpp).
  void OpenThread(MediaItem* item);
  bool OpenOnce(MediaItem* item, const std::string& path, bool fullPath, float start, float end);
  void StopForReopen(MediaItem* item);
  void PlayThread(MediaItem* item);
  void CloseThread(MediaItem* item);
  void AudioStreamThread(MediaItem* item);
  void MakeAudioObjects(MediaItem* item);
  void DeleteAudioObjects(MediaItem* item);
  void StartOpenThread(MediaItem* item);
  void CloseItemLocked(MediaItem* item);
  // Starts the item's closing thread; when no thread can be started the item waits in m_unclosed.
  bool StartCloseThread(MediaItem* item);
  // Frees every buffer of both pools and tells the decoder; the caller holds the pools lock.
  void ResetPools(MediaItem* item);
  bool HasSource(const MediaItem* item) const;
  void StopSource(const MediaItem* item);

  platform::RecursiveMutex m_lock;
  JEX_MediaMap m_mediaMap;
  std::vector<std::unique_ptr<platform::Thread>> m_closingThreads;
  // Items closed while no closing thread could be started; ReapThreads tries again (and closes them itself,
  // without the engine lock, when told to wait).
  std::vector<MediaItem*> m_unclosed;
  DecoderModuleTable m_modules;
  bool m_audioAvailable = false;

  std::atomic<JEX_IMediaHost*> m_host{nullptr};
  std::string m_openALName = kOpenALLibraryName;
  JEX_BuiltinDecoderFactory m_builtinFactory;
  platform::SharedLibrary m_openALLibrary;
  OpenALFunctionTable m_openAL;
  bool m_openALLoaded = false;

  // Decoder ids: drawn from a counter, never 0, never reused while the process lives.
  uint32_t m_nextDecoderId = 1;
  // The items by decoder id, for the callbacks that run on decoder threads; a leaf lock, nothing is taken under it.
  std::mutex m_idLock;
  std::map<uint32_t, MediaItem*> m_itemsById;
};

// The callbacks every decoder gets.
extern "C" void DecoderEventCallback(uint32_t id, const char* text);
extern "C" long double DecoderClockCallback(uint32_t id);
