// JEX_VideoBufferInfo and JEX_AudioBufferInfo: what a decoder reports about its streams, filled by the decoder.
#pragma once

#include <cstdint>

#include "interfaces/decoder_plugin.h"

// Plain value holders through which a decoder describes its video and audio streams to the engine.
// Each setter stores its argument unchecked and each getter returns the last value stored, or 0
// before the first. The classes have no lock of their own, so filling and reading them from
// different threads needs outside ordering.
class JEX_VideoBufferInfo final : public JEX_IVideoBufferInfo {
 public:
  int32_t GetFormat() override { return m_format; }
  void SetFormat(int32_t format) override { m_format = format; }
  int32_t GetWidth() override { return m_width; }
  void SetWidth(int32_t width) override { m_width = width; }
  int32_t GetHeight() override { return m_height; }
  void SetHeight(int32_t height) override { m_height = height; }
  int32_t GetFrameBytes() override { return m_frameBytes; }
  // Not derived from width, height or format: whoever changes those must set the matching byte
  // count too.
  void SetFrameBytes(int32_t bytes) override { m_frameBytes = bytes; }
  int32_t GetCount() override { return m_count; }
  void SetCount(int32_t count) override { m_count = count; }

 private:
  int32_t m_format = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_frameBytes = 0;
  int32_t m_count = 0;
};

// AudioStreamThread hands the format and sample rate unchanged to alBufferData, so the format must
// be an OpenAL buffer format value. With a pair that OpenAL refuses, blocks go back to the decoder
// unplayed.
class JEX_AudioBufferInfo final : public JEX_IAudioBufferInfo {
 public:
  int32_t GetFormat() override { return m_format; }
  void SetFormat(int32_t format) override { m_format = format; }
  int32_t GetSampleRate() override { return m_sampleRate; }
  void SetSampleRate(int32_t hertz) override { m_sampleRate = hertz; }
  int32_t GetChannels() override { return m_channels; }
  void SetChannels(int32_t channels) override { m_channels = channels; }
  int32_t GetBitsPerSample() override { return m_bitsPerSample; }
  void SetBitsPerSample(int32_t bits) override { m_bitsPerSample = bits; }
  int32_t GetBlockBytes() override { return m_blockBytes; }
  void SetBlockBytes(int32_t bytes) override { m_blockBytes = bytes; }
  int32_t GetCount() override { return m_count; }
  void SetCount(int32_t count) override { m_count = count; }

 private:
  int32_t m_format = 0;
  int32_t m_sampleRate = 0;
  int32_t m_channels = 0;
  int32_t m_bitsPerSample = 0;
  int32_t m_blockBytes = 0;
  int32_t m_count = 0;
};
