// Evaluation and key data of the uniformly sampled tracks.
#include "scene/channel_interpolate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

// The stepped rotation pair of a transformation: a float track that jumps from key to key.
constexpr int32_t kPropertySteppedRotation = 49;
// Unsigned properties that take the next key as it is rather than a blend.
constexpr int32_t kPropertyNextKeyFirst = 67;
constexpr int32_t kPropertyNextKeySecond = 68;

// A fraction of the key interval this close to the next key counts as standing on it, so that a time that
// should lie exactly on a key but lost a bit to float rounding shows that key.
constexpr float kOnNextKey = 0.9999f;

}  // namespace

template <typename T>
JEX_InterpolateChannel<T>::JEX_InterpolateChannel(uint32_t keyCount, uint32_t componentCount)
  requires(std::is_same_v<T, int> || std::is_same_v<T, float>)
{
  SetKeyCount(keyCount);
  SetComponentCount(componentCount);
  const uint64_t values = uint64_t{keyCount} * componentCount;
  if (values != 0 && values <= kMaxBuiltValues && componentCount <= kMaxComponents) {
    m_keys.assign(static_cast<size_t>(values), T{});
  }
}

template <typename T>
void JEX_InterpolateChannel<T>::Accept(JEX_IVisitor& visitor) {
  if constexpr (std::is_same_v<T, float>) {
    VisitAs(this, visitor, &JEX_IVisitor::VisitFloatChannel);
  } else if constexpr (std::is_same_v<T, int>) {
    VisitAs(this, visitor, &JEX_IVisitor::VisitIntChannel);
  } else {
    VisitAs(this, visitor, &JEX_IVisitor::VisitUnsignedIntChannel);
  }
}

template <typename T>
JEX_TokenType JEX_InterpolateChannel<T>::GetType() const {
  if constexpr (std::is_same_v<T, float>) return JEX_TokenType::FLOATCHANNEL;
  if constexpr (std::is_same_v<T, int>) return JEX_TokenType::INTCHANNEL;
  return JEX_TokenType::UNSIGNEDINTCHANNEL;
}

template <typename T>
T* JEX_InterpolateChannel<T>::TargetField() const {
  return TargetAddress().template Field<T>(GetComponentCount());
}

template <typename T>
bool JEX_InterpolateChannel<T>::KeysUsable() const {
  const uint32_t components = GetComponentCount();
  if (components == 0 || components > kMaxComponents) return false;
  if (uint64_t{GetKeyCount()} * components > m_keys.size()) return false;
  return GetKeyCount() <= 1 || (HasUsableInterval() && HasUsableLength());
}

template <typename T>
bool JEX_InterpolateChannel<T>::SetKey(uint32_t index, const void* source) {
  const uint32_t components = GetComponentCount();
  if (source == nullptr || components == 0 || components > kMaxComponents || index >= GetKeyCount()) return false;
  const uint64_t first = uint64_t{index} * components;
  if (first + components > m_keys.size()) return false;
  std::memcpy(m_keys.data() + first, source, components * sizeof(T));
  return true;
}

template <typename T>
bool JEX_InterpolateChannel<T>::SetKeys(const void* source, uint32_t byteCount) {
  m_keys.clear();
  const size_t count = source != nullptr ? byteCount / sizeof(T) : 0;
  m_keys.resize(count);
  if (count != 0) std::memcpy(m_keys.data(), source, count * sizeof(T));
  if (!KeysUsable()) {
    m_keys.clear();
    m_keys.shrink_to_fit();
    return false;
  }
  return true;
}

template <typename T>
void JEX_InterpolateChannel<T>::WriteTarget(const T* values) {
  T* field = TargetField();
  if (field == nullptr || values == nullptr) return;
  bool changed = false;
  for (uint32_t i = 0; i < GetComponentCount(); ++i) {
    if (field[i] != values[i]) {
      field[i] = values[i];
      changed = true;
    }
  }
  if (changed && ChangeFlag() != nullptr) *ChangeFlag() = 1;
}

template <typename T>
bool JEX_InterpolateChannel<T>::Evaluate(float time) {
  if (TargetField() == nullptr || GetKeyCount() == 0 || !KeysUsable()) return false;
  T values[kMaxComponents] = {};
  bool playing;
  if constexpr (std::is_same_v<T, float>) {
    playing = EvaluateFloat(time, values);
  } else {
    playing = EvaluateInteger(time, values);
  }
  WriteTarget(values);
  return playing;
}

// The float track clamps negative times to 0 before folding, finishes with a single key, and stands on a key
// when the time does (within kOnNextKey); at and after the last key it shows the last key.
template <typename T>
bool JEX_InterpolateChannel<T>::EvaluateFloat(float time, T* values) const
  requires std::is_same_v<T, float>
{
  const uint32_t n = GetKeyCount();
  const uint32_t m = GetComponentCount();
  auto show = [&](uint32_t key) { std::copy_n(Key(key), m, values); };

  if (n == 1) {
    show(0);
    return false;
  }
  if (PlaysAreOver(time)) {
    show(GetPostSwing() != 0 ? 0 : n - 1);
    return false;
  }
  const float t = time < 0.0f ? 0.0f : time;
  const float u = FoldTime(t) - GetStartTime();
  const float q = u / GetKeyInterval();
  if (!(q > 0.0f)) {
    show(0);
    return true;
  }
  // An end time a whole interval or more beyond the last key finishes the play early, as before; short of that
  // the last key is held.
  if (q >= static_cast<float>(n - 1)) {
    show(n - 1);
    return q < static_cast<float>(n);
  }
  const float whole = std::floor(q);
  float fraction = q - whole;
  uint32_t k = static_cast<uint32_t>(whole);
  if (fraction >= kOnNextKey) {
    ++k;
    fraction = 0.0f;
  }
  if (k >= n - 1) {
    show(n - 1);
    return true;
  }
  if (GetPropertyCode() == kPropertySteppedRotation || fraction == 0.0f) {
    show(k);
    return true;
  }
  const T* a = Key(k);
  const T* b = Key(k + 1);
  for (uint32_t i = 0; i < m; ++i) values[i] = a[i] + fraction * (b[i] - a[i]);
  return true;
}

// The int and unsigned tracks fold negative times like any other and keep playing on the last key until the
// post plays are over. A blend is truncated toward zero; the sum is formed in double so that values beyond
// float precision survive, and the difference is signed, so a track may fall as well as rise.
template <typename T>
bool JEX_InterpolateChannel<T>::EvaluateInteger(float time, T* values) const
  requires(!std::is_same_v<T, float>)
{
  const uint32_t n = GetKeyCount();
  const uint32_t m = GetComponentCount();
  auto show = [&](uint32_t key) { std::copy_n(Key(key), m, values); };

  if (PlaysAreOver(time)) {
    show(GetPostSwing() != 0 ? 0 : n - 1);
    return false;
  }
  if (n == 1) {
    show(0);
    return true;
  }
  const float u = FoldTime(time) - GetStartTime();
  const float q = u / GetKeyInterval();
  if (!(q > 0.0f)) {
    show(0);
    return true;
  }
  if (q >= static_cast<float>(n - 1)) {
    show(n - 1);
    return true;
  }
  const float whole = std::trunc(q);
  const uint32_t k = static_cast<uint32_t>(whole);
  if (k >= n - 1) {
    show(n - 1);
    return true;
  }
  if constexpr (std::is_same_v<T, unsigned>) {
    const int32_t code = GetPropertyCode();
    if (code == kPropertyNextKeyFirst || code == kPropertyNextKeySecond) {
      show(k + 1);
      return true;
    }
  }
  // The blend weight is the fraction of the same quotient that gave k, so the two always agree on the interval.
  const double fraction = static_cast<double>(q - whole);
  const T* a = Key(k);
  const T* b = Key(k + 1);
  for (uint32_t i = 0; i < m; ++i) {
    const double from = static_cast<double>(a[i]);
    const double to = static_cast<double>(b[i]);
    values[i] = static_cast<T>(std::trunc(from + fraction * (to - from)));
  }
  return true;
}

template class JEX_InterpolateChannel<float>;
template class JEX_InterpolateChannel<int>;
template class JEX_InterpolateChannel<unsigned>;
