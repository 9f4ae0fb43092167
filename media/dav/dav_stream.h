// DavStream: one open DAV file read through a 2 MiB window into the decoder API, unit by unit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/dav/dav_api.h"
#include "platform/file.h"

namespace dav {

inline constexpr size_t kDavWindowBytes = 0x200000;

// What NextUnit found.
inline constexpr int kStreamVideo = 1;
inline constexpr int kStreamAudio = 2;
inline constexpr int kStreamEnd = 3;
inline constexpr int kStreamVideoBeforeStart = 4;  // a picture before the start time: decoded, never shown

class DavStream {
 public:
  using Logger = std::function<void(const char* text)>;

  explicit DavStream(Logger log) : m_log(std::move(log)) {}
  ~DavStream();
  DavStream(const DavStream&) = delete;
  DavStream& operator=(const DavStream&) = delete;

  // Opens the file (a leading "file://" is dropped) and the decoder context; engineKind chooses the output.
  bool Open(const std::string& path, int32_t engineKind);
  // Back to the first unit: the file opened again, the window filled from there, the context rewound.
  bool Reopen();
  // Positions the stream at the last start unit of the video at or before ms (found by the scan at Open), so that
  // decoding from there without showing reaches ms with every reference picture decoded.
  bool SeekToKey(int32_t ms);
  void SelectOutput(int32_t engineKind);
  int NextUnit();
  // Decodes the unit NextUnit found into out (capacity bytes): kStreamVideo, kStreamAudio, or kStreamEnd on failure.
  int DecodeUnit(uint8_t* out, uint32_t capacity, bool decodeOnly);

  DecContext* Context() { return m_context; }
  const DecVideoFormat& VideoFormat() const { return m_videoFormat; }
  const DecAudioFormat& AudioFormat() const { return m_audioFormat; }
  int32_t OutputKind() const { return m_outputKind; }
  void SetStartMs(int32_t ms) { m_startMs = ms; }
  int32_t StartMs() const { return m_startMs; }
  // Milliseconds from the first picture's start to the last picture's end, from the scan at Open.
  int32_t DurationMs() const { return m_durationMs; }
  uint32_t LastOutputBytes() const { return m_lastBytes; }
  int32_t LastTimestamp() const { return m_lastTimestamp; }

 private:
  struct KeyUnit {
    uint32_t timestamp;
    uint64_t fileOffset;
  };
  bool FillFrom(uint64_t fileOffset);
  void ScanUnits();

  Logger m_log;
  std::string m_path;
  DecContext* m_context = nullptr;
  DecVideoFormat m_videoFormat{};
  int32_t m_outputKind = 5;
  DecAudioFormat m_audioFormat{};
  std::unique_ptr<uint8_t[]> m_window;
  size_t m_windowSize = kDavWindowBytes;
  size_t m_held = 0;
  size_t m_position = 0;
  uint64_t m_windowFileOffset = 0;  // where window[0] lies in the file
  uint32_t m_firstUnit = 0;
  int32_t m_startMs = 0;
  platform::UniqueFile m_file;
  bool m_endOfFile = false;
  uint32_t m_lastBytes = 0;
  int32_t m_lastTimestamp = 0;
  int32_t m_durationMs = 0;
  std::vector<KeyUnit> m_keys;
};

}  // namespace dav
