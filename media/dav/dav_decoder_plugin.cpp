// JEX_DAVDecoder: opening, stream information, the decode thread filling the item's pools, commands, callbacks.
#include "media/dav/dav_decoder_plugin.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/text_convert.h"
#include "platform/clock.h"

namespace {

// Decodes a DAV stream on a thread of its own and hands the results over through the engine's
// shared buffer pools. Open holds a stream once it proves to have video or audio, Start launches
// the thread from a position, and the thread repeats DecodeStep, which moves one unit into a free
// buffer and marks it ready. Open, Start, Close and Command take m_control; the thread does not,
// so it can be joined while that lock is held. Pools have to be set before decoding makes
// progress, and the log and event callbacks are shared by the whole process.
constexpr size_t kMaxPathUnits = 260;  // a path of this many UTF-16 units or more does not fit
// Six free frames let a step go on; five make it wait.
constexpr int32_t kMinFreeVideo = 6;   // fewer free frames than this: the step waits
constexpr int32_t kReportEverySeconds = 5;

// These stand in for a null callback, so that callers can call through g_log and g_event without a
// check.
void IgnoreLog(const char*, const char*) {}
void IgnoreEvent(uint32_t, const char*) {}

// Shared by every instance; decode threads read them while the engine's threads may set them.
std::atomic<JEX_DecoderLogCallback> g_log{IgnoreLog};
std::atomic<JEX_DecoderEventCallback> g_event{IgnoreEvent};

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 511 characters; the terminator is written in either case.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_log.load()("DAV", text);
}

// Locks the pools for one scope.
class PoolsLock {
 public:
  explicit PoolsLock(JEX_IMediaBuffer* pools) : m_pools(pools) { m_pools->Lock(); }
  ~PoolsLock() { m_pools->Unlock(); }
  // A copy would unlock the same pools a second time.
  PoolsLock(const PoolsLock&) = delete;
  PoolsLock& operator=(const PoolsLock&) = delete;

 private:
  JEX_IMediaBuffer* m_pools;
};

struct OutputFormat {
  int32_t kind;
  int32_t format;
};
// An output kind without a row here leaves the engine's format and frame size unset in
// GetVideoInfo.
constexpr OutputFormat kOutputFormats[] = {
    {dav::kDecOutput420, kJexVideoYuv420}, {dav::kDecOutput422, kJexVideoYuv422},
    {dav::kDecOutputRgb24, kJexVideoRgb24}, {dav::kDecOutputBgrx, kJexVideoRgb32Alt},
    {dav::kDecOutputXrgb, kJexVideoRgb32},
};

}  // namespace

// The callbacks are shared, so constructing an instance clears them for the others too; a callback
// has to be set after this to take effect.
JEX_DAVDecoder::JEX_DAVDecoder() {
  g_log.store(IgnoreLog);
  g_event.store(IgnoreEvent);
}

// The thread works on this object, so it has to be joined before the members go away.
JEX_DAVDecoder::~JEX_DAVDecoder() { Close(); }

void JEX_DAVDecoder::SetEventCallback(JEX_DecoderEventCallback callback) {
  g_event.store(callback ? callback : IgnoreEvent);
}

void JEX_DAVDecoder::SetLogCallback(JEX_DecoderLogCallback callback) { g_log.store(callback ? callback : IgnoreLog); }

// Returns 1 when a stream is held afterwards. An earlier stream is closed first, so after a
// failure the decoder holds none and Start returns 0.
int JEX_DAVDecoder::Open(const char16_t* path, int32_t startMs, int32_t endMs, bool flag, float, int32_t,
                         int32_t outputKind) {
  std::lock_guard<std::mutex> control(m_control);
  if (m_stream) {
    // The thread uses m_stream without a lock; it has to end before the stream is released.
    StopThread();
    m_stream.reset();
  }
  m_startMs = startMs;
  m_endMs = endMs;
  m_flag = flag;
  m_hasVideo = m_hasAudio = false;
  if (!path) return 0;
  size_t units = 0;
  while (units < kMaxPathUnits && path[units] != 0) ++units;
  // The scan stops at the limit, so 259 units pass and 260 fail, however long the path really is.
  if (units >= kMaxPathUnits) {
    Log("Path too long");
    return 0;
  }
  // The text goes in as an argument, so a percent sign in it is not taken for a format.
  auto stream = std::make_unique<dav::DavStream>([](const char* text) { Log("%s", text); });
  if (!stream->Open(WideToUtf8(std::u16string_view(path, units)), outputKind)) return 0;
  Log("DEC_Open");
  m_hasVideo = dav::DEC_HasVideo(stream->Context()) != 0;
  m_hasAudio = (stream->Context()->streams & dav::kDecAudio) != 0;
  if (!m_hasVideo) Log("No video");
  if (!m_hasAudio) Log("No audio");
  // The stream is still local here, so returning releases it and m_stream stays empty.
  if (!m_hasVideo && !m_hasAudio) return 0;
  m_stream = std::move(stream);
  // Reset per opened stream and not in Start, so the reported frame count runs on across seeks.
  m_frames = 0;
  m_lastSecond = 0;
  return 1;
}

int JEX_DAVDecoder::Close() {
  std::lock_guard<std::mutex> control(m_control);
  StopThread();
  m_stream.reset();
  return 1;
}

// The flag is cleared before the join, otherwise the loop would not end. The thread may finish its
// current step first. Callers hold m_control, so nothing on the decode thread may take that lock.
void JEX_DAVDecoder::StopThread() {
  m_running.store(false);
  m_thread.Join();
}

int JEX_DAVDecoder::GetVideoInfo(JEX_IVideoBufferInfo* info) {
  if (!m_hasVideo || !m_stream || !info) return 0;
  const dav::DecVideoFormat& v = m_stream->VideoFormat();
  // The low 24 bits name the picture format; the top bit, tested below, marks interlaced video.
  const uint32_t native = v.nativeFormat & 0xFFFFFF;
  int displayWidth = 0, displayHeight = 0;
  dav::DEC_GetDisplaySize(m_stream->Context(), &displayWidth, &displayHeight);
  // The frame duration is in units of 100 ns: 400000 is logged as 40 ms.
  Log("Video: %s %s, %d by %d, %f ms per frame, %f pixel aspect ratio X\n",
      (v.nativeFormat & 0x80000000u) ? "Interlaced" : "Progressive",
      native == 0 ? "YVU420" : native == 1 ? "YVU422" : "Unknown", v.width, v.height, v.frameDuration / 10000.0,
      v.pixelAspect / 1000.0);
  Log("Video display size %d by %d\n", displayWidth, displayHeight);
  for (const OutputFormat& row : kOutputFormats)
    if (row.kind == m_stream->OutputKind()) {
      info->SetFormat(row.format);
      info->SetFrameBytes(static_cast<int32_t>(dav::DEC_FrameBytes(m_stream->Context(), row.kind)));
    }
  info->SetWidth(v.width);
  info->SetHeight(v.height);
  // If the pool has these 20 frames, decoding pauses with 15 in use, since five free ones are
  // below kMinFreeVideo.
  info->SetCount(20);
  return 1;
}

int JEX_DAVDecoder::GetAudioInfo(JEX_IAudioBufferInfo* info) {
  if (!m_hasAudio || !m_stream || !info) return 0;
  const dav::DecAudioFormat& a = m_stream->AudioFormat();
  Log("Audio: PCM, %d channel(s), %d samples per second, %d bits per sample\n", a.channels,
      static_cast<int>(a.sampleRate), a.bitsPerSample);
  // Other combinations of sample size and channels leave the format unset, while the fields below
  // are filled in regardless.
  if (a.bitsPerSample == 8 && a.channels == 1) info->SetFormat(kJexAudioMono8);
  if (a.bitsPerSample == 8 && a.channels == 2) info->SetFormat(kJexAudioStereo8);
  if (a.bitsPerSample == 16 && a.channels == 1) info->SetFormat(kJexAudioMono16);
  if (a.bitsPerSample == 16 && a.channels == 2) info->SetFormat(kJexAudioStereo16);
  info->SetBitsPerSample(a.bitsPerSample);
  info->SetSampleRate(static_cast<int32_t>(a.sampleRate));
  info->SetBlockBytes(static_cast<int32_t>(a.blockBytes));
  info->SetChannels(a.channels);
  info->SetCount(30);
  return 1;
}

int JEX_DAVDecoder::Start(int32_t startMs) {
  std::lock_guard<std::mutex> control(m_control);
  if (!m_stream) return 0;
  // A running thread is stopped first (it rewinds as it ends), so that decoding always begins at the new
  // position: after a seek backwards no frame older than the position is left to show.
  StopThread();
  // This has to follow the join, or the old thread could still add buffers of the old position.
  DropReadyBuffers();
  m_stream->SetStartMs(startMs);
  // Set before the thread exists: its loop tests the flag first and would end at once. If the
  // launch fails it is cleared again, so that GetInfo reports the decoder as finished.
  m_running.store(true);
  if (!m_thread.Start("dav decode", [this] { ThreadBody(); })) {
    m_running.store(false);
    Log("ZNB: xvdthreadfunction creation FAILED.");
    return 0;
  }
  return 1;
}

void JEX_DAVDecoder::DropReadyBuffers() {
  // The engine frees the pools before it starts a decoder, but the thread stopped above may have filled buffers
  // since: they belong to the old position.
  if (!m_buffers) return;
  // One lock spans both loops, so the other users of the pools don't see video dropped and audio
  // still ready.
  PoolsLock lock(m_buffers);
  JEX_IBuffer* buffer = nullptr;
  for (int32_t i = 0; i < m_buffers->GetVideoCount(); ++i)
    if (m_buffers->GetVideo(i, &buffer) == 0 && buffer && buffer->GetState() == kJexBufferReady)
      buffer->SetState(kJexBufferFree);
  for (int32_t i = 0; i < m_buffers->GetAudioCount(); ++i)
    if (m_buffers->GetAudio(i, &buffer) == 0 && buffer && buffer->GetState() == kJexBufferReady)
      buffer->SetState(kJexBufferFree);
}

void JEX_DAVDecoder::ThreadBody() {
  Log("ZNB: xvdthreadfunction running.");
  // A failed seek skips the loop, but the stream is still rewound below.
  if (m_stream->StartMs() > 0 && !m_stream->SeekToKey(m_stream->StartMs())) m_running.store(false);
  while (m_running.load()) {
    platform::SleepMs(1);
    DecodeStep();
  }
  // Start at position 0 does no seek and relies on this rewind to begin at the first unit.
  m_stream->Reopen();
  Log("ZNB: xvdthreadfunction terminated.");
}

// Handles at most one unit. Units are taken in stream order, so a lack of free frames holds back
// the audio too.
void JEX_DAVDecoder::DecodeStep() {
  if (!m_buffers || !m_stream) return;
  {
    m_buffers->Lock();
    const int32_t freeFrames = m_buffers->CountVideo(kJexBufferFree);
    m_buffers->Unlock();
    // Waiting happens without the pools lock: the renderer and the audio thread need it meanwhile.
    if (m_hasVideo && freeFrames < kMinFreeVideo) {
      platform::SleepMs(10);
      return;
    }
  }
  const int unit = m_stream->NextUnit();
  if (unit == dav::kStreamVideoBeforeStart) {
    // Pictures before the start are decoded without output, because later predicted pictures are
    // built from them.
    m_stream->DecodeUnit(nullptr, 0, true);
    return;
  }
  if (unit == dav::kStreamVideo || unit == dav::kStreamAudio) {
    bool decoded = false;
    {
      // The lock is held while the unit is decoded straight into the buffer's memory.
      PoolsLock lock(m_buffers);
      JEX_IBuffer* buffer = nullptr;
      const bool found = unit == dav::kStreamVideo ? m_buffers->NextFreeVideo(&buffer, false)
                                                   : m_buffers->NextFreeAudio(&buffer, false);
      if (found && buffer) {
        buffer->SetState(kJexBufferFilling);
        const int kind = m_stream->DecodeUnit(buffer->GetData(), static_cast<uint32_t>(buffer->GetCapacity()), false);
        const uint32_t bytes = m_stream->LastOutputBytes();
        // The buffer counts as filled only if the decoded kind is the one announced and bytes were
        // written.
        if (kind == unit && bytes > 0) {
          // Size and timestamp are set before the buffer becomes ready, so a ready buffer has
          // both.
          buffer->SetSize(static_cast<int32_t>(bytes));
          buffer->SetTimestamp(m_stream->LastTimestamp());
          buffer->SetState(kJexBufferReady);
          decoded = unit == dav::kStreamVideo;
        } else {
          // Nothing was written (a picture that failed, a payload without blocks): the buffer stays free.
          buffer->SetState(kJexBufferFree);
        }
      }
    }
    // The event is raised after the pools lock is released, so the callback does not run under it.
    if (decoded) {
      ++m_frames;
      const int32_t second = m_stream->LastTimestamp() / 1000;
      // With the last report at 0, the next comes at second 6, and the one after it at second 12
      // at the earliest.
      if (second > m_lastSecond + kReportEverySeconds) {
        m_lastSecond = second;
        char text[64];
        std::snprintf(text, sizeof text, "DECODED %d", m_frames);
        g_event.load()(m_id, text);
      }
    }
    return;
  }
  // Any other result of NextUnit ends the loop, and GetInfo then reports the decoder as finished.
  m_running.store(false);
}

// Returns 1 even for a null pointer or an unknown request, so the result does not tell whether
// anything was written. The caller's variable must match the request: one byte for the flags, 32
// bits for the duration.
int JEX_DAVDecoder::GetInfo(int32_t what, void* out) {
  if (!out) return 1;
  switch (what) {
    case kJexInfoKeepsDataOverPause: *static_cast<uint8_t*>(out) = 1; break;
    case kJexInfoDuration: *static_cast<int32_t*>(out) = m_stream ? m_stream->DurationMs() : 0; break;
    // This is also 1 before the first Start, and it says nothing of ready buffers still waiting to
    // be shown.
    case kJexInfoFinished: *static_cast<uint8_t*>(out) = m_running.load() ? 0 : 1; break;
    default: break;
  }
  return 1;
}

// The answer lives in m_answer and is overwritten by the next command. Case is ignored; unknown
// commands, and switching turbo on or off, answer "0".
const char* JEX_DAVDecoder::Command(const char* text) {
  std::lock_guard<std::mutex> control(m_control);
  std::strcpy(m_answer, "0");
  if (!text || !m_stream) return m_answer;
  if (strcasecmp(text, "TURBO_GET") == 0) {
    std::snprintf(m_answer, sizeof m_answer, "%d", dav::DEC_GetTurbo(m_stream->Context()));
    Log("ZNB: get TURBO.");
  } else if (strcasecmp(text, "TURBO_ON") == 0) {
    dav::DEC_SetTurbo(m_stream->Context(), 1);
    Log("ZNB: TURBO on.");
  } else if (strcasecmp(text, "TURBO_OFF") == 0) {
    dav::DEC_SetTurbo(m_stream->Context(), 0);
    Log("ZNB: TURBO off.");
  }
  return m_answer;
}

std::unique_ptr<JEX_IDecoderPlugin> MakeDavDecoderPlugin() { return std::make_unique<JEX_DAVDecoder>(); }
