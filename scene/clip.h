// Media clips: a video or audio file, or a live video input, with the settings the media engine plays it with.
#pragma once

#include <cstdint>
#include <string>

#include "scene/object_base.h"

// Live video inputs a clip may stand for.
inline constexpr int32_t kClipLiveInputCount = 4;
// The audio level range: silent to full.
inline constexpr int32_t kClipAudioSilent = -10000;
inline constexpr int32_t kClipAudioFull = 0;

// What a clip record carries beyond the fields the scene model uses; the media engine decides what they mean.
struct JEX_ClipMediaSettings {
  uint8_t setting1 = 0;
  float setting2 = 0.0f;
  int32_t setting3 = 0;
  int32_t setting4 = 0;
  int32_t setting5 = 0;
  uint8_t setting6 = 1;
  // Copied by scene assembly into the refresh mark and the always-refresh flag of the texture the clip plays on.
  uint8_t textureFlags = 1;
  int32_t setting7 = 0;
  int32_t setting8 = 0;
  int32_t setting9 = 0;
  uint8_t setting10 = 0;
  uint8_t setting11 = 0;
  int32_t setting12 = 0;
  int32_t setting13 = 0;
  uint8_t setting14 = 0;
  uint8_t setting15 = 0;
  uint8_t setting16 = 1;
};

// Type 28 while it stands for a live input (the live-input byte set and an input index 0 to 3), else 26 with
// video, else 27. Property 37 is the audio level, written without a change mark; binding it silences the clip
// until the channel's first value arrives.
class JEX_Clip final : public JEX_Base {
 public:
  JEX_Clip() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override;
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  // UTF-8; relative to the media engine's base folder unless the full-path byte is set.
  const std::string& GetPath() const { return m_path; }
  void SetPath(std::string path) { m_path = std::move(path); }
  uint8_t GetFullPath() const { return m_fullPath; }
  void SetFullPath(uint8_t full) { m_fullPath = full; }
  // 1 while a clip channel holds the clip paused.
  int32_t GetPaused() const { return m_paused; }
  void SetPaused(int32_t paused) { m_paused = paused; }
  int32_t GetStartValue() const { return m_start; }
  void SetStartValue(int32_t start) { m_start = start; }
  int32_t GetEndValue() const { return m_end; }
  void SetEndValue(int32_t end) { m_end = end; }
  // A clip that plays as soon as the media engine has opened it.
  uint8_t GetAutoPlay() const { return m_autoPlay; }
  void SetAutoPlay(uint8_t autoPlay) { m_autoPlay = autoPlay; }
  uint8_t GetLoops() const { return m_loops; }
  void SetLoops(uint8_t loops) { m_loops = loops; }
  uint8_t GetHasVideo() const { return m_hasVideo; }
  void SetHasVideo(uint8_t hasVideo) { m_hasVideo = hasVideo; }
  uint8_t GetLiveInput() const { return m_liveInput; }
  void SetLiveInput(uint8_t live) { m_liveInput = live; }
  // The renderer uploads the clip's video frames only while this is set.
  uint8_t GetFrameUploadMark() const { return m_frameUpload; }
  void SetFrameUploadMark(uint8_t mark) { m_frameUpload = mark; }
  int32_t GetAudioLevel() const { return m_audioLevel; }
  void SetAudioLevel(int32_t level) { m_audioLevel = level; }
  int32_t GetInputIndex() const { return m_inputIndex; }
  void SetInputIndex(int32_t index) { m_inputIndex = index; }
  bool IsLiveInput() const { return m_liveInput != 0 && m_inputIndex >= 0 && m_inputIndex < kClipLiveInputCount; }

  // Two clips with equal media ids play the same media. 64 bits wide so that a clip's own address fits whole.
  uint64_t GetMediaId() const { return m_mediaId; }
  void SetMediaId(uint64_t id) { m_mediaId = id; }
  // The media id := the clip's own identity, which no other live clip shares.
  void SetMediaIdToSelf() { m_mediaId = reinterpret_cast<uintptr_t>(this); }

  JEX_ClipMediaSettings& GetMediaSettings() { return m_settings; }
  const JEX_ClipMediaSettings& GetMediaSettings() const { return m_settings; }

 private:
  std::string m_path;
  int32_t m_paused = 1;
  int32_t m_start = 0;
  int32_t m_end = 0;
  uint8_t m_loops = 0;
  uint8_t m_hasVideo = 1;
  uint8_t m_liveInput = 1;
  uint8_t m_frameUpload = 0;
  int32_t m_audioLevel = 0;
  int32_t m_inputIndex = -1;
  uint64_t m_mediaId = 0;
  uint8_t m_fullPath = 0;
  uint8_t m_autoPlay = 0;
  JEX_ClipMediaSettings m_settings;
};
