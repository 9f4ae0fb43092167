// JEX_EventChannel: what the command, clip, action and geometry channels share: key lengths, key times, the
// active key and the search for the key active at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/channel_base.h"
#include "scene/key_time_runs.h"

// Property codes of the event channels: the geometry arrays a geometry channel swaps, the media commands of a
// command channel, the one code a clip channel plays for.
inline constexpr int32_t kEventIndexData = 38;
inline constexpr int32_t kEventPositions = 39;
inline constexpr int32_t kEventTexCoords = 40;
inline constexpr int32_t kEventNormals = 41;
inline constexpr int32_t kEventCommandLoad = 52;
inline constexpr int32_t kEventCommandPauseRewind = 53;
inline constexpr int32_t kEventCommandPlay = 55;
inline constexpr int32_t kEventCommandPause = 56;
inline constexpr int32_t kEventCommandRewindPlay = 57;
inline constexpr int32_t kEventClipPlay = 61;

// A time in seconds as the media engine's position in milliseconds: truncated toward zero, held within the
// 32-bit range, 0 for NaN.
int32_t SecondsToMediaMilliseconds(float seconds);
// A float truncated toward zero and held within the 32-bit range; 0 for NaN.
int32_t TruncateToInt32(float value);

// Keys are discrete events: an event channel works out which key is active at the time its director hands it and
// acts only when that key differs from the one it acted on last. The key data comes from scene files; every
// setter checks it against the key count set before it and refuses (false, nothing kept) what does not cover
// every key, so evaluation never reaches past what the channel holds.
class JEX_EventChannel : public JEX_ChannelBase {
 public:
  // Event channels animate no field.
  void SetTarget(const JEX_PropertyAddress&) override {}
  bool SetKeyTime(uint32_t index, const float* time) override;
  // Replaces the key times (byteCount / 4 floats, ascending). Refused with fewer times than keys.
  bool SetKeyTimes(const void* source, uint32_t byteCount) override;

  // Replaces the per-key lengths (byteCount / 4 values: byte lengths, or element counts for the geometry
  // channel). Key data split by the old lengths is dropped. Refused, with no lengths kept, with fewer values than
  // keys.
  bool EventChannelSetKeyLengths(uint32_t byteCount, const void* source);

  const std::vector<uint32_t>& GetKeyLengths() const { return m_keyLengths; }
  const std::vector<float>& GetKeyTimes() const { return m_keyTimes; }
  // The key acted on last; -1 for none.
  int32_t GetActiveKey() const { return m_activeKey; }

 protected:
  JEX_EventChannel() = default;

  // Forgets every key block, because it was split by lengths that no longer hold.
  virtual void DropKeyData() = 0;

  bool LengthsFit() const { return m_keyLengths.size() >= GetKeyCount(); }
  bool TimesFit() const { return m_keyTimes.size() >= GetKeyCount(); }
  // Splits the source into one block per key by the key lengths. False, and no blocks, when the lengths do not
  // cover every key or the source holds fewer bytes than the keys take together.
  bool SplitKeyBlocks(const void* source, uint32_t byteCount, std::vector<std::vector<uint8_t>>& blocks) const;
  // The sum of the first key-count lengths; 64 bits, so lengths from a file cannot wrap it.
  uint64_t KeyDataLength() const;
  // The key active at time d by the key times (which must cover every key): -1 before the first key time, the
  // last key at or after the last key time, else the last key at or before d in a scan that starts at `first`
  // and stops at the first later key after a match. -1 as well when the scan matches nothing.
  int32_t KeyAt(float d, uint32_t first) const;

  void ForgetActiveKey() { m_activeKey = -1; }
  // Makes `key` the active key; answers whether it was a change, the one moment an event channel acts.
  bool Activate(int32_t key);

 private:
  std::vector<uint32_t> m_keyLengths;
  std::vector<float> m_keyTimes;
  JEX_KeyTimeRuns m_runs;
  int32_t m_activeKey = -1;
};
