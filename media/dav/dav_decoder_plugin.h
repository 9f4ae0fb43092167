// JEX_DAVDecoder: the engine's own decoder of DAV files, used for ".dav" and ".qel" clips without decoder module A.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "interfaces/decoder_plugin.h"
#include "media/dav/dav_stream.h"
#include "platform/thread.h"

class JEX_DAVDecoder final : public JEX_IDecoderPlugin {
 public:
  JEX_DAVDecoder();
  ~JEX_DAVDecoder() override;

  int Reserved1() override { return 1; }
  int Open(const char16_t* path, int32_t startMs, int32_t endMs, bool flag, float speed, int32_t mode,
           int32_t outputKind) override;
  int Reserved3() override { return 1; }
  int Close() override;
  int GetVideoInfo(JEX_IVideoBufferInfo* info) override;
  int GetAudioInfo(JEX_IAudioBufferInfo* info) override;
  void SetBuffer(JEX_IMediaBuffer* buffers) override { m_buffers = buffers; }
  int Start(int32_t startMs) override;
  int Reserved9() override { return 1; }
  void Notify(int32_t, int32_t) override {}
  int GetInfo(int32_t what, void* out) override;
  const char* Command(const char* text) override;
  void SetEventCallback(JEX_DecoderEventCallback callback) override;
  void SetClockCallback(JEX_DecoderClockCallback) override {}
  void SetLogCallback(JEX_DecoderLogCallback callback) override;
  void SetDecoderId(uint32_t id) override { m_id = id; }

  // One step of the decode thread (public for tests that drive the decoder without its thread).
  void DecodeStep();

 private:
  void ThreadBody();
  void StopThread();
  void DropReadyBuffers();

  bool m_hasVideo = false;
  bool m_hasAudio = false;
  std::atomic<bool> m_running{false};
  bool m_flag = false;
  int32_t m_startMs = 0;
  int32_t m_endMs = 0;
  JEX_IMediaBuffer* m_buffers = nullptr;
  std::unique_ptr<dav::DavStream> m_stream;
  char m_answer[512] = {};
  int32_t m_frames = 0;
  int32_t m_lastSecond = 0;
  uint32_t m_id = 0;
  // Start, Close and Open come from the engine's threads; one at a time.
  std::mutex m_control;
  platform::Thread m_thread;
};

// The maker the media engine is given for its built-in ".dav"/".qel" decoder.
std::unique_ptr<JEX_IDecoderPlugin> MakeDavDecoderPlugin();
