// Key lengths, key times and the active-key search shared by the event channels.
#include "scene/event_channel.h"

#include <cmath>
#include <cstring>
#include <limits>

// Converts float times to bounded integers and keeps the key lengths, key times and active key
// that event channels build on. The key count has to be in place first, then the lengths, because
// setting lengths drops key data and SplitKeyBlocks cuts the source by them. Key times are stored
// together with the run index m_runs, which KeyAt searches. Activate then reports whether the key
// found is a change.
int32_t TruncateToInt32(float value) {
  if (std::isnan(value)) return 0;
  // Both bounds are exact in float; a value at or beyond them cannot be converted without overflow.
  constexpr float kLow = -2147483648.0f;
  constexpr float kHigh = 2147483648.0f;
  if (value <= kLow) return std::numeric_limits<int32_t>::min();
  if (value >= kHigh) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

int32_t SecondsToMediaMilliseconds(float seconds) {
  // In double, so that the product of a large time cannot round into the next millisecond.
  const double ms = static_cast<double>(seconds) * 1000.0;
  // NaN fails both range tests below, so without this line it would reach the cast, which is
  // undefined for it.
  if (std::isnan(ms)) return 0;
  if (ms <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (ms >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(ms);
}

bool JEX_EventChannel::SetKeyTime(uint32_t index, const float* time) {
  if (time == nullptr || index >= m_keyTimes.size()) return false;
  m_keyTimes[index] = *time;
  m_runs.Update(m_keyTimes, index);
  return true;
}

bool JEX_EventChannel::SetKeyTimes(const void* source, uint32_t byteCount) {
  // A trailing partial value is ignored: 10 bytes give 2 floats.
  const size_t count = source != nullptr ? byteCount / sizeof(float) : 0;
  m_keyTimes.assign(count, 0.0f);
  if (count != 0) std::memcpy(m_keyTimes.data(), source, count * sizeof(float));
  if (!TimesFit()) {
    m_keyTimes = {};
    // The run index goes with the times, so it cannot describe values that are no longer held.
    m_runs.Clear();
    return false;
  }
  m_runs.Build(m_keyTimes);
  return true;
}

bool JEX_EventChannel::EventChannelSetKeyLengths(uint32_t byteCount, const void* source) {
  const size_t count = source != nullptr ? byteCount / sizeof(uint32_t) : 0;
  m_keyLengths.assign(count, 0);
  if (count != 0) std::memcpy(m_keyLengths.data(), source, count * sizeof(uint32_t));
  // Runs before the check, so even refused lengths leave no blocks cut by the old ones.
  DropKeyData();
  if (!LengthsFit()) {
    m_keyLengths = {};
    return false;
  }
  return true;
}

uint64_t JEX_EventChannel::KeyDataLength() const {
  uint64_t total = 0;
  const size_t n = LengthsFit() ? GetKeyCount() : 0;
  for (size_t i = 0; i < n; ++i) total += m_keyLengths[i];
  return total;
}

bool JEX_EventChannel::SplitKeyBlocks(const void* source, uint32_t byteCount,
                                      std::vector<std::vector<uint8_t>>& blocks) const {
  blocks.clear();
  if (!LengthsFit()) return false;
  const uint64_t available = source != nullptr ? byteCount : 0;
  // Checked before any block is cut: lengths 3 and 5 need 8 bytes, so 7 are refused, while 8 give
  // bytes 0 to 2 and 3 to 7. A null source passes only if the lengths sum to 0.
  if (KeyDataLength() > available) return false;

  const uint8_t* bytes = static_cast<const uint8_t*>(source);
  const uint32_t n = GetKeyCount();
  blocks.resize(n);
  size_t offset = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t length = m_keyLengths[i];
    blocks[i].assign(bytes + offset, bytes + offset + length);
    offset += length;
  }
  return true;
}

int32_t JEX_EventChannel::KeyAt(float d, uint32_t first) const {
  const uint32_t n = GetKeyCount();
  if (n == 0 || m_keyTimes.size() < n) return -1;
  if (d < m_keyTimes[0]) return -1;
  if (d >= m_keyTimes[n - 1]) return static_cast<int32_t>(n - 1);
  return m_runs.LastOfRun(m_keyTimes, d, first, n);
}

bool JEX_EventChannel::Activate(int32_t key) {
  if (key == m_activeKey) return false;
  m_activeKey = key;
  return true;
}
