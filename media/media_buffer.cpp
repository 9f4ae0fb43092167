// JEX_MediaBuffer: pool allocation within bounds, free-buffer search with a cursor, counts and resets.
#include "media/media_buffer.h"

#include <new>

namespace {

// Keeps one pool of video buffers and one of audio buffers and hands out plain pointers into them.
// The stored infos take effect only in Allocate, which works out counts and sizes, checks them
// against a limit shared by both pools, and builds both or neither. Searches start from a cursor
// per pool and go by each buffer's own state, which they read but do not change, so a caller must
// change the state of a buffer it takes or the next search returns it again.
struct FormatSize {
  int32_t format;
  int64_t numerator;  // bytes per pixel = numerator / denominator
  int64_t denominator;
};

constexpr FormatSize kFormatSizes[] = {
    {kJexVideoRgb24, 3, 1}, {kJexVideoRgb32, 4, 1}, {kJexVideoRgb32Alt, 4, 1},
    {kJexVideoYuv420, 3, 2}, {kJexVideoYuv422, 2, 1},
};

int32_t CountInState(const std::vector<std::unique_ptr<JEX_Buffer>>& pool, int32_t state) {
  int32_t count = 0;
  for (const auto& buffer : pool) {
    if (buffer->GetState() == state) ++count;
  }
  return count;
}

// Up to one round from the cursor; the cursor stays on the buffer returned, and is back where it began after a
// round without success.
bool NextFree(std::vector<std::unique_ptr<JEX_Buffer>>& pool, int32_t& cursor, JEX_IBuffer** out, bool any) {
  int32_t size = static_cast<int32_t>(pool.size());
  // The cursor may lie outside the pool and then restarts at 0. An empty pool skips the loop and
  // ends as not found.
  if (cursor < 0 || cursor >= size) cursor = 0;
  for (int32_t tried = 0; tried < size; ++tried) {
    JEX_Buffer* buffer = pool[static_cast<size_t>(cursor)].get();
    // With any set, the buffer at the cursor is returned whatever its state, and the cursor does
    // not move.
    if (any || buffer->GetState() == kJexBufferFree) {
      if (out != nullptr) *out = buffer;
      return true;
    }
    // In a pool of 3 with the cursor on 2 the order is 2, 0, 1, after which the cursor is on 2
    // again.
    cursor = (cursor + 1) % size;
  }
  if (out != nullptr) *out = nullptr;
  return false;
}

// Count and size of one pool after defaults; false for a negative value or more buffers than allowed.
bool PoolShape(int32_t count, int32_t bytes, int32_t defaultCount, int32_t defaultBytes, int32_t& outCount,
               int64_t& outBytes) {
  if (count < 0 || bytes < 0) return false;
  // Zero means not configured and takes the default, so a pool cannot be switched off by a count
  // of 0.
  outCount = count == 0 ? defaultCount : count;
  outBytes = bytes == 0 ? defaultBytes : bytes;
  return outCount <= kMaxPoolBuffers;
}

}  // namespace

int64_t VideoFrameBytesNeeded(int32_t format, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  for (const FormatSize& size : kFormatSizes) {
    if (size.format == format) {
      // Multiplying before dividing keeps the fraction of 1.5 bytes per pixel: 320 x 240 in YUV
      // 4:2:0 gives 76800 * 3 / 2 = 115200.
      return int64_t{width} * int64_t{height} * size.numerator / size.denominator;
    }
  }
  return 0;
}

int32_t JEX_MediaBuffer::CountVideo(int32_t state) { return CountInState(m_video, state); }

int32_t JEX_MediaBuffer::CountAudio(int32_t state) { return CountInState(m_audio, state); }

int32_t JEX_MediaBuffer::GetVideo(int32_t index, JEX_IBuffer** out) {
  JEX_Buffer* buffer = Video(index);
  // A bad index leaves *out untouched here, while GetAudio sets it to null.
  if (buffer == nullptr) return kJexNoSuchBuffer;
  if (out != nullptr) *out = buffer;
  return 0;
}

int32_t JEX_MediaBuffer::GetAudio(int32_t index, JEX_IBuffer** out) {
  JEX_Buffer* buffer = Audio(index);
  if (out != nullptr) *out = buffer;
  return buffer == nullptr ? kJexNoSuchBuffer : 0;
}

JEX_Buffer* JEX_MediaBuffer::Video(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= m_video.size()) return nullptr;
  return m_video[static_cast<size_t>(index)].get();
}

JEX_Buffer* JEX_MediaBuffer::Audio(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= m_audio.size()) return nullptr;
  return m_audio[static_cast<size_t>(index)].get();
}

bool JEX_MediaBuffer::NextFreeVideo(JEX_IBuffer** out, bool any) { return NextFree(m_video, m_videoCursor, out, any); }

bool JEX_MediaBuffer::NextFreeAudio(JEX_IBuffer** out, bool any) { return NextFree(m_audio, m_audioCursor, out, any); }

int32_t JEX_MediaBuffer::ResetAudio() {
  // Only the states change; the cursor stays, so the next search goes on from where the last one
  // ended.
  for (auto& buffer : m_audio) buffer->SetState(kJexBufferFree);
  return 1;
}

int32_t JEX_MediaBuffer::ResetVideo() {
  for (auto& buffer : m_video) buffer->SetState(kJexBufferFree);
  return 1;
}

void JEX_MediaBuffer::SetVideoInfo(JEX_IVideoBufferInfo& info) {
  // The existing pools keep their shape until the next Allocate.
  m_videoInfo.SetFormat(info.GetFormat());
  m_videoInfo.SetWidth(info.GetWidth());
  m_videoInfo.SetHeight(info.GetHeight());
  m_videoInfo.SetFrameBytes(info.GetFrameBytes());
  m_videoInfo.SetCount(info.GetCount());
}

void JEX_MediaBuffer::SetAudioInfo(JEX_IAudioBufferInfo& info) {
  m_audioInfo.SetFormat(info.GetFormat());
  m_audioInfo.SetSampleRate(info.GetSampleRate());
  m_audioInfo.SetChannels(info.GetChannels());
  m_audioInfo.SetBitsPerSample(info.GetBitsPerSample());
  m_audioInfo.SetBlockBytes(info.GetBlockBytes());
  m_audioInfo.SetCount(info.GetCount());
}

bool JEX_MediaBuffer::Allocate() {
  // The old pools go first, so a refused or failed call leaves both empty and earlier buffer
  // pointers invalid.
  FreePools();
  int32_t videoCount = 0;
  int32_t audioCount = 0;
  int64_t frameBytes = 0;
  int64_t blockBytes = 0;
  if (!PoolShape(m_videoInfo.GetCount(), m_videoInfo.GetFrameBytes(), kDefaultVideoCount, kDefaultFrameBytes,
                 videoCount, frameBytes) ||
      !PoolShape(m_audioInfo.GetCount(), m_audioInfo.GetBlockBytes(), kDefaultAudioCount, kDefaultBlockBytes,
                 audioCount, blockBytes)) {
    return false;
  }
  // VideoFrameBytesNeeded answers 0 for a negative dimension, which would then pass as no demand
  // at all. Zero is accepted and leaves the configured frame size as it is.
  if (m_videoInfo.GetWidth() < 0 || m_videoInfo.GetHeight() < 0) return false;
  // The renderer reads a whole picture of the reported size from every frame.
  int64_t needed = VideoFrameBytesNeeded(m_videoInfo.GetFormat(), m_videoInfo.GetWidth(), m_videoInfo.GetHeight());
  if (frameBytes < needed) frameBytes = needed;
  // Each size is checked before it is multiplied by its count, which PoolShape has already
  // bounded, so that the total below is formed from limited values.
  if (frameBytes > kMaxPoolBytes || blockBytes > kMaxPoolBytes) return false;
  if (frameBytes * videoCount + blockBytes * audioCount > kMaxPoolBytes) return false;
  try {
    m_video.reserve(static_cast<size_t>(videoCount));
    for (int32_t i = 0; i < videoCount; ++i) {
      m_video.push_back(std::make_unique<JEX_Buffer>(static_cast<int32_t>(frameBytes)));
    }
    m_audio.reserve(static_cast<size_t>(audioCount));
    for (int32_t i = 0; i < audioCount; ++i) {
      m_audio.push_back(std::make_unique<JEX_Buffer>(static_cast<int32_t>(blockBytes)));
    }
  } catch (const std::bad_alloc&) {
    // Memory may run out with one pool full and the other partly built; both are dropped so that
    // no half-built state remains.
    FreePools();
    return false;
  }
  m_videoCount = videoCount;
  m_audioCount = audioCount;
  m_videoCursor = 0;
  m_audioCursor = 0;
  m_allocated = true;
  return true;
}

void JEX_MediaBuffer::FreePools() {
  // Destroys the buffers, so pointers from GetVideo, GetAudio or a search must no longer be used.
  // The stored infos stay, and Allocate can build the same pools again.
  m_video.clear();
  m_audio.clear();
  m_videoCount = 0;
  m_audioCount = 0;
  m_videoCursor = 0;
  m_audioCursor = 0;
  m_allocated = false;
}
