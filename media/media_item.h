// MediaItem: the media engine's record of one clip it plays, shared by the engine, its threads and the renderer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "interfaces/decoder_plugin.h"
#include "media/media_buffer.h"
#include "media/media_clock.h"
#include "platform/thread.h"

class JEX_Clip;
class JEX_Image;

// Play states and item states.
inline constexpr int32_t kPlayStopped = 0;
inline constexpr int32_t kPlayPaused = 1;
inline constexpr int32_t kPlayPlaying = 2;
inline constexpr int32_t kItemNew = 0;
inline constexpr int32_t kItemLoading = 1;
inline constexpr int32_t kItemOpen = 2;
inline constexpr int32_t kItemFailed = 3;
// Item kinds: which decoder plays the item, as the renderer reads it.
inline constexpr int32_t kItemKindModuleB = 1;
inline constexpr int32_t kItemKindDav = 2;
inline constexpr int32_t kItemKindModuleC = 3;
inline constexpr int32_t kItemAudioBufferCount = 5;

// Made by JEX_MediaEngine::CreateMedia, freed by its closing thread once every other thread of the item has ended.
// Fields that threads share without a lock are atomics; the pools have their own lock, the clock its own. Fields
// that are plain are written under the media engine's lock (or, for the OpenAL names, by the item's open thread
// while no audio thread runs).
struct MediaItem {
  MediaClock clock;
  std::shared_ptr<JEX_Clip> clip;
  std::unique_ptr<JEX_MediaBuffer> buffers;
  JEX_IDecoderPlugin* decoder = nullptr;
  std::shared_ptr<JEX_Image> image;
  uint32_t alBuffers[kItemAudioBufferCount] = {};
  int32_t alBufferCount = 0;
  std::atomic<int32_t> playState{kPlayStopped};
  platform::Thread audioThread;
  platform::Thread playThread;
  platform::Thread openThread;
  // Seconds; the item's playback position, the clock every other part reads.
  std::atomic<float> position{0.0f};
  float start = -1.0f;
  float end = -1.0f;
  // Written and read by the renderer only.
  float lastFrameTime = 0.0f;
  uint32_t alSource = 0;
  // Milliseconds: where the next decoder Start begins.
  std::atomic<int32_t> startPosition{0};
  std::atomic<int32_t> state{kItemNew};
  std::string path;
  int32_t kind = 0;
  std::atomic<bool> running{false};
  bool mipmapped = false;
  bool videoInput = false;
  std::atomic<bool> createTexture{true};
  std::atomic<bool> videoEndReported{false};
  std::atomic<bool> audioEndReported{false};
  std::atomic<bool> playWhenOpen{false};
  std::atomic<bool> resync{false};

  // The id the decoder's callbacks and side data name the item by; never 0.
  uint32_t decoderId = 0;
  // The built-in decoder belongs to the item; a module's decoder stays the module's.
  std::unique_ptr<JEX_IDecoderPlugin> ownedDecoder;
  // Copied from the clip by Load, so that the open thread opens what was loaded even when the clip's path changes.
  bool fullPath = false;
  // Counts Loads that changed the path; the open thread opens again when it moved while the thread was opening.
  uint32_t loadGeneration = 0;
  // Set (under the engine lock) when the open thread has decided to end; a Load then starts a new one.
  bool openThreadDone = true;
  // A Seek before the item is open records its position here in place of the start Load gave.
  bool seekRecorded = false;
  // The decoder has been opened at least once (a later open closes it first).
  bool decoderOpened = false;
  // Set by CloseMedia: the item's threads start nothing more.
  std::atomic<bool> closing{false};
  // A Play that came while the pre-roll ran (under the engine lock): a Seek meanwhile makes the pre-roll start over.
  bool playAfterPreroll = false;
  // Bumped under the pools lock by every reset of the pools, so that the audio thread drops what it queued.
  std::atomic<uint32_t> poolResets{0};
};
