// JEX_MediaBuffer: the video and audio pools of one media item, made from what the decoder reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "interfaces/decoder_plugin.h"
#include "media/buffer.h"
#include "media/buffer_info.h"
#include "platform/mutex.h"

// What a pool gets when the decoder leaves a value at 0.
inline constexpr int32_t kDefaultFrameBytes = 0xC000;
inline constexpr int32_t kDefaultVideoCount = 20;
inline constexpr int32_t kDefaultBlockBytes = 288000;
inline constexpr int32_t kDefaultAudioCount = 20;
// Bounds on what a decoder may ask for: buffers per pool, and bytes of both pools together.
inline constexpr int32_t kMaxPoolBuffers = 64;
inline constexpr int64_t kMaxPoolBytes = int64_t{1} << 30;

// Bytes a frame of the format needs for width x height; 0 for an unknown format or a size not above 0.
int64_t VideoFrameBytesNeeded(int32_t format, int32_t width, int32_t height);

class JEX_MediaBuffer final : public JEX_IMediaBuffer {
 public:
  JEX_MediaBuffer() = default;
  ~JEX_MediaBuffer() override = default;
  JEX_MediaBuffer(const JEX_MediaBuffer&) = delete;
  JEX_MediaBuffer& operator=(const JEX_MediaBuffer&) = delete;

  int32_t CountVideo(int32_t state) override;
  int32_t GetVideoCount() override { return m_videoCount; }
  int32_t GetVideo(int32_t index, JEX_IBuffer** out) override;
  bool NextFreeVideo(JEX_IBuffer** out, bool any) override;
  int32_t CountAudio(int32_t state) override;
  int32_t GetAudioCount() override { return m_audioCount; }
  int32_t GetAudio(int32_t index, JEX_IBuffer** out) override;
  bool NextFreeAudio(JEX_IBuffer** out, bool any) override;
  int32_t ResetAudio() override;
  int32_t ResetVideo() override;
  bool IsAllocated() override { return m_allocated; }
  void Lock() override { m_mutex.lock(); }
  void Unlock() override { m_mutex.unlock(); }

  // Copy every field through the given info's getters.
  void SetVideoInfo(JEX_IVideoBufferInfo& info);
  void SetAudioInfo(JEX_IAudioBufferInfo& info);
  JEX_VideoBufferInfo& VideoInfo() { return m_videoInfo; }
  JEX_AudioBufferInfo& AudioInfo() { return m_audioInfo; }

  // Makes both pools from the infos, defaults where a value is 0, frames at least as large as the video format
  // needs. False, with no pools, when a value is negative or over the bounds above or memory runs out. The caller
  // holds Lock.
  bool Allocate();
  // Deletes every buffer; both pools are empty (counts 0, not allocated) afterwards.
  void FreePools();

  // Set by the open thread, read by every other thread of the item without the pools lock.
  bool HasAudio() const { return m_hasAudio.load(); }
  bool HasVideo() const { return m_hasVideo.load(); }
  void SetHasAudio(bool has) { m_hasAudio = has; }
  void SetHasVideo(bool has) { m_hasVideo = has; }

  // The engine's own typed access: the buffer at index, or null outside the pool.
  JEX_Buffer* Video(int32_t index);
  JEX_Buffer* Audio(int32_t index);

 private:
  JEX_VideoBufferInfo m_videoInfo;
  JEX_AudioBufferInfo m_audioInfo;
  platform::RecursiveMutex m_mutex;
  std::vector<std::unique_ptr<JEX_Buffer>> m_video;
  std::vector<std::unique_ptr<JEX_Buffer>> m_audio;
  int32_t m_videoCount = 0;
  int32_t m_videoCursor = 0;
  int32_t m_audioCount = 0;
  int32_t m_audioCursor = 0;
  bool m_allocated = false;
  std::atomic<bool> m_hasAudio{false};
  std::atomic<bool> m_hasVideo{false};
};

// Holds a pool's lock for a scope.
class PoolLock {
 public:
  explicit PoolLock(JEX_IMediaBuffer& buffers) : m_buffers(buffers) { m_buffers.Lock(); }
  ~PoolLock() { m_buffers.Unlock(); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  JEX_IMediaBuffer& m_buffers;
};
