// JEX_IRenderHost: what the renderer asks of the engine (media items, external images, frame time, playables).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class JEX_IMediaEngine;
class JEX_Image;
class JEX_PlayableMap;
class JEX_Scene;
struct MediaItem;

// Implemented by the engine and handed to the render engine when the factory makes it.
class JEX_IRenderHost {
 public:
  virtual ~JEX_IRenderHost() = default;

  // The engine's media engine (never null while the renderer lives).
  virtual JEX_IMediaEngine* GetMediaEngine() = 0;
  // The playables; the renderer refreshes their textures after a video upload.
  virtual JEX_PlayableMap& GetPlayables() = 0;
  // The first media item whose clip path is this text, or null. The caller holds the media engine's lock.
  virtual MediaItem* FindMediaItemByName(const std::string& clipPath) = 0;
  // Whether a container of the scene plays the item's clip as video.
  virtual bool VisitMediaItemScene(MediaItem* item, const std::shared_ptr<JEX_Scene>& scene) = 0;
  // The image stored under the name, with its id; {0, empty} when absent.
  virtual std::shared_ptr<JEX_Image> FindExternalImage(const std::string& name, uint32_t& id) = 0;
  // Seconds of the last frame; -1.0 before the first.
  virtual float GetFrameDelta() const = 0;
};
