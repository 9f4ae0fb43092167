// JEX_ClipChannel: per key, a clip file from the archive folder that the channel's clip loads and plays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene/clip.h"
#include "scene/event_channel.h"

// Room for a clip path with its terminator; a longer path is not loaded.
inline constexpr size_t kClipChannelPathCapacity = 260;

// Each key holds the file name of a clip under "archives/" in the data directory, with the part of the file to
// play (start and end, seconds). Key times are seconds on the director's timeline, not folded: the channel acts
// as its director's time passes them. It acts only for the property code kEventClipPlay and a bound clip.
class JEX_ClipChannel final : public JEX_EventChannel {
 public:
  JEX_ClipChannel() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override;
  bool Evaluate(float time) override;
  void Reset() override;
  void Start() override;
  void Stop() override;
  void Continue() override;
  // Pauses the clip at the director's time.
  void Show(float time) override;
  // Scene assembly hands over the channel's target; only a clip is kept.
  void SetClip(std::shared_ptr<JEX_Base> clip) override;

  // Splits the source into the keys' file names by the key lengths. Refused (false, no names kept) when the
  // source is shorter than the names together or the lengths do not cover every key.
  bool EventChannelCopyKeyData(const void* source, uint32_t byteCount);
  // Replace the per-key clip starts and ends (byteCount / 4 floats). Refused, with nothing kept, with fewer values
  // than keys.
  bool SetKeyClipStarts(uint32_t byteCount, const void* source);
  bool SetKeyClipEnds(uint32_t byteCount, const void* source);
  // The sum of the keys' name lengths (0 without keys), held at the 32-bit maximum.
  uint32_t TotalKeyDataLength() const;

  const std::vector<std::vector<uint8_t>>& GetKeyData() const { return m_keyData; }
  const std::vector<float>& GetKeyClipStarts() const { return m_clipStarts; }
  const std::vector<float>& GetKeyClipEnds() const { return m_clipEnds; }
  const std::shared_ptr<JEX_Clip>& GetClip() const { return m_clip; }

 private:
  void DropKeyData() override;
  // Whether names, starts, ends and times cover every key.
  bool KeysFit() const;
  // Loads and plays key `key`'s file through the clip.
  void PlayKey(uint32_t key);

  std::vector<std::vector<uint8_t>> m_keyData;
  std::vector<float> m_clipStarts;
  std::vector<float> m_clipEnds;
  std::shared_ptr<JEX_Clip> m_clip;
};
