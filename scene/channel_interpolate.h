// JEX_InterpolateChannel<T>: uniformly sampled keyframe tracks over float, int and unsigned values.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "scene/channel_base.h"

// Keys are key-major: the m components of key i lie at i x m ... i x m + m - 1, keys spaced by the key interval
// from the start time. At most kMaxComponents components per key are evaluated (the fixed evaluation buffer);
// key data for a wider channel is refused.
template <typename T>
class JEX_InterpolateChannel final : public JEX_ChannelBase {
 public:
  static constexpr uint32_t kMaxComponents = 3;
  // The text glyph builder's tracks: at most this many values (n x m) are allocated.
  static constexpr uint64_t kMaxBuiltValues = (uint64_t{1} << 30) - 1;

  JEX_InterpolateChannel() = default;
  // Sets both counts and allocates n x m zeroed values when both are non-zero; a product above kMaxBuiltValues,
  // or more than kMaxComponents components, allocates nothing and leaves the channel without keys.
  JEX_InterpolateChannel(uint32_t keyCount, uint32_t componentCount)
    requires(std::is_same_v<T, int> || std::is_same_v<T, float>);

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override;
  bool Evaluate(float time) override;

  // Copies the m values of one key; false for a key the held array does not cover.
  bool SetKey(uint32_t index, const void* source) override;
  // Replaces the keys by byteCount / 4 values. Refused (false, no keys kept) unless the component count is 1 to 3,
  // there are at least key count x component count values, and, with more than one key, the key interval and the
  // length (end - start) are positive and finite.
  bool SetKeys(const void* source, uint32_t byteCount) override;

  // Writes every component of `values` (the channel's component count) that differs from the bound field and
  // raises the change flag when one did. Nothing without a usable field.
  void WriteTarget(const T* values);

  const std::vector<T>& GetKeys() const { return m_keys; }

 private:
  // The bound field when the target's field holds T values and at least the channel's component count.
  T* TargetField() const;
  // Whether the held keys cover the timing as it stands now (the setters may have changed it after SetKeys).
  bool KeysUsable() const;
  const T* Key(uint32_t index) const { return m_keys.data() + static_cast<size_t>(index) * GetComponentCount(); }
  bool EvaluateFloat(float time, T* values) const
    requires std::is_same_v<T, float>;
  bool EvaluateInteger(float time, T* values) const
    requires(!std::is_same_v<T, float>);

  std::vector<T> m_keys;
};

extern template class JEX_InterpolateChannel<float>;
extern template class JEX_InterpolateChannel<int>;
extern template class JEX_InterpolateChannel<unsigned>;
