// JEX_IMediaHost: what the media engine needs of the engine that owns it, installed by that engine.
#pragma once

#include <cstdint>

#include "interfaces/decoder_plugin.h"

// The engine implements this and installs it before the media engine's Init; without a host, modules get no
// engine interface (null) and decoder metadata is dropped.
class JEX_IMediaHost {
 public:
  virtual ~JEX_IMediaHost() = default;
  // Handed to every decoder module's CreateDecoderPlugin.
  virtual JEX_IEngineInterface* GetEngineInterface() = 0;
  // A text a decoder gave for the item whose decoder has the id: the side data of a frame being shown, or what it
  // sent through its event callback. text is never null. Called on the renderer's thread while it holds the media
  // engine's lock and the item's pools lock, and on decoder threads that may hold the pools lock: it must not wait
  // for the media engine's lock (JEX_MediaEngine::FindClipByDecoderId answers without it).
  virtual void PostDecoderMetadata(uint32_t decoderId, const char* text) = 0;
};
