// JEX_NonInterpolateChannel<T>: stepped keyframe tracks with explicit key times over int and bool values.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "scene/channel_base.h"
#include "scene/key_time_runs.h"

// One value per key, shown from its key time until the next key's; the value is written into every one of the
// channel's components of the target field. A bool track keeps its keys as bytes 0 or 1 (any non-zero byte of
// the file is true) and animates a one-byte field.
template <typename T>
class JEX_NonInterpolateChannel final : public JEX_ChannelBase {
 public:
  using Value = std::conditional_t<std::is_same_v<T, bool>, uint8_t, int32_t>;

  JEX_NonInterpolateChannel() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override;
  bool Evaluate(float time) override;

  bool SetKey(uint32_t index, const void* source) override;
  // Replaces the values: byteCount / 4 ints, or byteCount bytes for bool. Refused (false, no key data kept,
  // times included) with fewer values than keys, or with more than one key and no positive, finite length.
  bool SetKeys(const void* source, uint32_t byteCount) override;
  bool SetKeyTime(uint32_t index, const float* time) override;
  // Replaces the key times (byteCount / 4 floats, ascending). Refused like SetKeys with fewer times than keys.
  bool SetKeyTimes(const void* source, uint32_t byteCount) override;

  const std::vector<Value>& GetKeys() const { return m_keys; }
  const std::vector<float>& GetKeyTimes() const { return m_times; }

 private:
  Value* TargetField() const;
  bool ValuesFit() const;
  bool TimesFit() const;
  // Forgets values and times alike, so a refused block never leaves half a track.
  void Drop();

  std::vector<Value> m_keys;
  std::vector<float> m_times;
  JEX_KeyTimeRuns m_runs;
};

extern template class JEX_NonInterpolateChannel<int>;
extern template class JEX_NonInterpolateChannel<bool>;
