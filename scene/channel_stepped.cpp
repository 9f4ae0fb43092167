// Evaluation and key data of the stepped tracks.
#include "scene/channel_stepped.h"

#include <algorithm>
#include <cstring>

// Plays tracks that jump from key to key instead of blending. SetKeys and SetKeyTimes load values
// and times separately, in either order, but each checks its block against the key count and, with
// several keys, the length, so those must be set first. Evaluate needs both arrays to fit, picks
// one key for the time and writes its value into the bound field. The runs in m_runs are derived
// from m_times and have to follow its changes.
template <typename T>
void JEX_NonInterpolateChannel<T>::Accept(JEX_IVisitor& visitor) {
  if constexpr (std::is_same_v<T, bool>) {
    VisitAs(this, visitor, &JEX_IVisitor::VisitBoolChannel);
  } else {
    VisitAs(this, visitor, &JEX_IVisitor::VisitIntNonInterpolateChannel);
  }
}

template <typename T>
JEX_TokenType JEX_NonInterpolateChannel<T>::GetType() const {
  if constexpr (std::is_same_v<T, bool>) return JEX_TokenType::BOOLCHANNEL;
  return JEX_TokenType::INTCHANNELNOINTERPOLATION;
}

template <typename T>
typename JEX_NonInterpolateChannel<T>::Value* JEX_NonInterpolateChannel<T>::TargetField() const {
  return TargetAddress().template Field<Value>(GetComponentCount());
}

// Evaluate asks this again, since the key count or length may have changed after loading. Surplus
// values are accepted, and a single key needs no length.
template <typename T>
bool JEX_NonInterpolateChannel<T>::ValuesFit() const {
  return m_keys.size() >= GetKeyCount() && (GetKeyCount() <= 1 || HasUsableLength());
}

template <typename T>
bool JEX_NonInterpolateChannel<T>::TimesFit() const {
  return m_times.size() >= GetKeyCount() && (GetKeyCount() <= 1 || HasUsableLength());
}

template <typename T>
void JEX_NonInterpolateChannel<T>::Drop() {
  m_keys = {};
  m_times = {};
  m_runs.Clear();
}

template <typename T>
bool JEX_NonInterpolateChannel<T>::SetKey(uint32_t index, const void* source) {
  if (source == nullptr || index >= GetKeyCount() || index >= m_keys.size()) return false;
  Value value;
  std::memcpy(&value, source, sizeof(Value));
  if constexpr (std::is_same_v<T, bool>) value = value != 0 ? 1 : 0;
  m_keys[index] = value;
  return true;
}

template <typename T>
bool JEX_NonInterpolateChannel<T>::SetKeys(const void* source, uint32_t byteCount) {
  // The division drops a trailing partial value: 10 bytes give 2 ints.
  const size_t count = source != nullptr ? byteCount / sizeof(Value) : 0;
  m_keys.assign(count, Value{});
  if (count != 0) std::memcpy(m_keys.data(), source, count * sizeof(Value));
  if constexpr (std::is_same_v<T, bool>) {
    for (Value& value : m_keys) value = value != 0 ? 1 : 0;
  }
  if (!ValuesFit()) {
    Drop();
    return false;
  }
  return true;
}

template <typename T>
bool JEX_NonInterpolateChannel<T>::SetKeyTime(uint32_t index, const float* time) {
  if (time == nullptr || index >= GetKeyCount() || index >= m_times.size()) return false;
  m_times[index] = *time;
  // Keeps the runs in step with the edited time, as Evaluate searches through both.
  m_runs.Update(m_times, index);
  return true;
}

template <typename T>
bool JEX_NonInterpolateChannel<T>::SetKeyTimes(const void* source, uint32_t byteCount) {
  const size_t count = source != nullptr ? byteCount / sizeof(float) : 0;
  m_times.assign(count, 0.0f);
  if (count != 0) std::memcpy(m_times.data(), source, count * sizeof(float));
  if (!TimesFit()) {
    Drop();
    return false;
  }
  m_runs.Build(m_times);
  return true;
}

template <typename T>
bool JEX_NonInterpolateChannel<T>::Evaluate(float time) {
  Value* field = TargetField();
  const uint32_t n = GetKeyCount();
  if (field == nullptr || n == 0 || !ValuesFit() || !TimesFit()) return false;

  uint32_t key = 0;
  bool playing = true;
  if (PlaysAreOver(time)) {
    key = GetPostSwing() != 0 ? 0 : n - 1;
    playing = false;
  } else {
    // Key times are compared with the folded time without subtracting the start time, so both
    // share one scale. With times 1, 2 and 4, a folded time of 0.5 shows key 0, and 4 or later
    // shows key 2.
    const float d = FoldTime(time);
    if (d < m_times[0]) {
      key = 0;
    } else if (d >= m_times[n - 1]) {
      key = n - 1;
    } else {
      // The last key of the first run of keys at or before d; the first key when none is.
      key = static_cast<uint32_t>(std::max(m_runs.LastOfRun(m_times, d, 0, n), 0));
    }
  }

  const Value value = m_keys[key];
  bool changed = false;
  // One value fills every component. The flag is raised only on a real difference, so holding a
  // key does not mark the target again.
  for (uint32_t i = 0; i < GetComponentCount(); ++i) {
    if (field[i] != value) {
      field[i] = value;
      changed = true;
    }
  }
  if (changed && ChangeFlag() != nullptr) *ChangeFlag() = 1;
  return playing;
}

template class JEX_NonInterpolateChannel<int>;
template class JEX_NonInterpolateChannel<bool>;
