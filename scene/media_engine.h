// JEX_IMediaEngine, the media engine as the scene, the loader and the engine call it, and JEX_MediaEngineNULL.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class JEX_Clip;
class JEX_Image;
class JEX_IBuffer;
// The media engine's record of one clip it plays; only the media engine itself looks inside.
struct MediaItem;

// Ordered by clip handle: the clip object is the key of its item. The items are the media engine's to create and
// free; the map only points at them.
using JEX_MediaMap = std::map<std::shared_ptr<JEX_Clip>, MediaItem*>;

// The one media engine of the engine. Operations that address an item take the scene clip by value and do nothing
// when no item was created for it. The slot order of the virtual operations is fixed; the reserved slots keep
// their places and do nothing in every engine.
class JEX_IMediaEngine {
 public:
  virtual ~JEX_IMediaEngine() = default;

  virtual void Init() = 0;
  virtual void Shutdown() = 0;
  // `mipmapped` is handed to the renderer's texture upload; `videoInput` is set for a viewport's video input.
  virtual void CreateMedia(std::shared_ptr<JEX_Clip> clip, std::shared_ptr<JEX_Image> image, bool mipmapped,
                           bool videoInput) = 0;
  virtual void CloseMedia(std::shared_ptr<JEX_Clip> clip) = 0;
  virtual bool IsAudioAvailable() = 0;
  virtual void Reserved6(std::shared_ptr<JEX_Clip>) {}
  // Start and end in seconds; -1.0 leaves either unset.
  virtual void Load(std::shared_ptr<JEX_Clip> clip, float start, float end) = 0;
  virtual void Play(std::shared_ptr<JEX_Clip> clip) = 0;
  virtual void Pause(std::shared_ptr<JEX_Clip> clip) = 0;
  // The position is in milliseconds. Seeking stops the item; a following Play starts it from there.
  virtual void Seek(std::shared_ptr<JEX_Clip> clip, int32_t milliseconds) = 0;
  virtual void Reserved11(std::shared_ptr<JEX_Clip>) {}
  virtual void Restart(std::shared_ptr<JEX_Clip> clip) = 0;
  virtual void Reserved13(std::shared_ptr<JEX_Clip>) {}
  virtual void Reserved14(std::shared_ptr<JEX_Clip>) {}
  virtual void Reserved15(std::shared_ptr<JEX_Clip>, int32_t) {}
  virtual bool IsOpen(std::shared_ptr<JEX_Clip> clip) = 0;
  virtual bool IsPlaying(std::shared_ptr<JEX_Clip> clip) = 0;
  virtual bool Reserved18(std::shared_ptr<JEX_Clip>) { return false; }
  // Start and end in seconds; the path is UTF-8 and is taken only by a clip whose own path is empty.
  virtual void LoadAndPlay(std::shared_ptr<JEX_Clip> clip, const std::string& path, float start, float end) = 0;
  // Level from -10000 (silent) to 0 (full).
  virtual void SetVolume(std::shared_ptr<JEX_Clip> clip, int32_t level) = 0;
  virtual int32_t Reserved21(std::shared_ptr<JEX_Clip>) { return 0; }
  virtual void Reserved22(int32_t) {}
  virtual void Reserved23(int32_t, int32_t) {}
  // Both in milliseconds; 0 for a clip without an item.
  virtual int64_t GetDuration(std::shared_ptr<JEX_Clip> clip) = 0;
  virtual int64_t GetPosition(std::shared_ptr<JEX_Clip> clip) = 0;
  // The frame the item shows now, or null. The renderer calls it once per tick while it holds Lock.
  virtual JEX_IBuffer* GetCurrentVideoFrame(MediaItem* item) = 0;
  // Walked only between Lock and Unlock.
  virtual JEX_MediaMap& GetMediaMap() = 0;
  virtual const JEX_MediaMap& GetMediaMapConst() const = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

 protected:
  JEX_IMediaEngine() = default;
  JEX_IMediaEngine(const JEX_IMediaEngine&) = delete;
  JEX_IMediaEngine& operator=(const JEX_IMediaEngine&) = delete;
};

// The media engine of a configuration without video: every operation does nothing, every query answers false,
// 0 or null, and the media map stays empty.
class JEX_MediaEngineNULL final : public JEX_IMediaEngine {
 public:
  JEX_MediaEngineNULL() = default;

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
  JEX_MediaMap& GetMediaMap() override;
  const JEX_MediaMap& GetMediaMapConst() const override;
  void Lock() override;
  void Unlock() override;

 private:
  JEX_MediaMap m_mediaMap;
};
