// Text effects at run time: the order and timing of the characters, and each effect's action on one character.
#include <algorithm>
#include <cmath>

#include "core/math_matrix.h"
#include "core/random15.h"
#include "scene/colour.h"
#include "scene/container.h"
#include "scene/functions.h"
#include "scene/transformation.h"
#include "text/text_container.h"
#include "text/text_effects.h"

namespace {

// Each pass turns an effect's progress into an amount per character, and the effect turns that
// amount into alpha, colour, scale, rotation or offset. Apply first has ComputeOffsets refresh the
// cached order, then works out the amounts and hands them through ApplyToChar to ApplyValue, for
// the face and then the shadow. In the effects that use it, FirstVisit lets that second call reuse
// the value just computed. The jitter and explode effects keep an entry per character and size
// their arrays before they call the base Apply, because ComputeOffsets stores the new text length.
constexpr double kPi = 3.14159265358979323846;

// Linear ramp: 0 below lo, 1 above hi, rising in between; 1 for an empty range.
double Linear(double lo, double hi, double t) {
  if (lo > hi) std::swap(lo, hi);
  if (t < lo) return 0.0;
  if (t > hi) return 1.0;
  if (hi == lo) return 1.0;
  return (t - lo) / (hi - lo);
}

// Sine ramp: 0 below lo, 1 above hi, falling from 1 at lo to 0 at hi in between; 1 for an empty range.
double Eased(double lo, double hi, double t) {
  if (lo > hi) std::swap(lo, hi);
  if (t < lo) return 0.0;
  if (t > hi) return 1.0;
  if (hi == lo) return 1.0;
  // Already falls, so callers take it as the amount directly where they subtract Linear from 1.
  // With lo 0 and hi 10, t = 2.5 gives 0.5 * sin(135 degrees) + 0.5, about 0.85.
  return 0.5 * std::sin(kPi * (t - lo) / (hi - lo) + kPi / 2.0) + 0.5;
}

// 1 at amount 0, x at amount 1.
float Blend(float x, float a) { return x + (1.0f - x) * (1.0f - a); }

float RandomStep(float x) { return static_cast<float>(Random15()) * x / 32767.0f; }

// Centres the draw on zero and fades it with the amount: step 4 at amount 0.5 gives a change
// between -1 and 1.
float Jitter(float step, float a) { return (RandomStep(step) - step * 0.5f) * a; }

float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

void Touch(JEX_TransformationF& t, bool centrePivot) {
  if (centrePivot) t.SetPivotMode(1);
  t.SetDirty(1);
}

}  // namespace

bool AxesIncludeX(int32_t axes) { return axes == 0 || axes == 3 || axes == 4 || axes == 6; }
bool AxesIncludeY(int32_t axes) { return axes == 1 || axes == 3 || axes == 5 || axes == 6; }
bool AxesIncludeZ(int32_t axes) { return axes == 2 || axes == 4 || axes == 5 || axes == 6; }

bool JEX_TextFxBase::IsCounted(uint32_t code) const {
  if (code == u'\n' && skipNewlines != 0) return false;
  if (code == u' ' && skipBlanks != 0) return false;
  return true;
}

// Works only while the face and shadow of one index are handled back to back. Apply resets
// m_lastIndex to -1 so that index 0 is computed afresh in the next pass, even for a one-character
// text.
bool JEX_TextFxBase::FirstVisit(size_t index) {
  if (static_cast<int64_t>(index) == m_lastIndex) return false;
  m_lastIndex = static_cast<int64_t>(index);
  return true;
}

// There are two caches: the count depends on recount and the text length, the offsets also on
// timing, order and seed. Changing skipBlanks or skipNewlines therefore needs recount raised.
void JEX_TextFxBase::ComputeOffsets(const std::u16string& chars) {
  const size_t n = chars.size();
  if (recount != 0 || LengthChanged(n)) {
    m_counted = 0;
    for (const char16_t c : chars) m_counted += IsCounted(c) ? 1 : 0;
    m_offsets.assign(n, 0.0);
    m_cachedLength = static_cast<int64_t>(n);
    recount = 0;
    // The new offsets array is filled at once: a length change alone must not leave it all 0.
    reorder = 1;
  }
  if (reorder == 0 && timing == m_cachedTiming && order == m_cachedOrder && seed == m_cachedSeed) return;
  const int32_t count = m_counted;
  // With timing 0, four characters get steps of 24.999975, so the last offset is 99.9999 and stays
  // just under the progress of 100 that must complete it. With no counted characters the fixed
  // step avoids a division by zero.
  m_step = timing == 0 && count > 0 ? 99.9999 / count : 9.9999;
  if (order == 2) {
    SeedRandom15(static_cast<uint32_t>(seed));
    m_permutation.resize(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) m_permutation[k] = k;
    for (int32_t k = 0; k < count; ++k) {
      const auto j = static_cast<int32_t>(Random15() * static_cast<float>(count - 1) / 32767.0);
      std::swap(m_permutation[k], m_permutation[std::min(std::max(j, 0), count - 1)]);
    }
  }
  int32_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!IsCounted(chars[i])) {
      // A negative offset tells Apply that the character takes no part. k does not advance, so
      // skipped characters leave no gap in the order.
      m_offsets[i] = -1.0;
      continue;
    }
    // Distance from the middle in offset units. Four characters with timing 0 get about 100, 50, 0
    // and 50, so order 5 begins at the third and order 6, its complement, ends there.
    const double half = std::fabs(count * 0.5 - k) * m_step * 2.0;
    switch (order) {
      case 0:
        m_offsets[i] = (k + 1) * m_step;
        break;
      case 1:
        m_offsets[i] = (count - k) * m_step;
        break;
      case 2:
        m_offsets[i] = (m_permutation[static_cast<size_t>(k)] + 1) * m_step;
        break;
      case 3:
      case 4:
        // Apply works out the amounts of these two orders without this value; it only has to be
        // non-negative for the character to count.
        m_offsets[i] = 99.9999;
        break;
      case 5:
        m_offsets[i] = half;
        break;
      case 6:
        m_offsets[i] = 99.9999 - half;
        break;
      default:
        m_offsets[i] = k * m_step;
        break;
    }
    ++k;
  }
  m_cachedTiming = timing;
  m_cachedOrder = order;
  m_cachedSeed = seed;
  reorder = 0;
}

void JEX_TextFxBase::Apply(JEX_TextContainer& text) {
  const TextCharacterMap chars(text, text.EffectText());
  ComputeOffsets(chars.Chars());
  m_lastIndex = -1;
  if (!IsChanged()) return;
  progressChanged = 0;

  const int32_t count = m_counted;
  double p = progress;
  if (timing == 0 && p > 100.0) p = 100.0;
  const double total = timing == 1 ? count * m_step : 100.0;
  // A window wider than the text counts as the whole text. With timing 1, 20 characters and a
  // window of 5 make total about 200 and w 25.
  double w = std::min(static_cast<double>(window), static_cast<double>(count)) * m_step;
  if (timing == 1 && total != 0.0) w = w * 100.0 / total;
  const double r = total != 0.0 ? (total - w) / total : 0.0;
  // Order 4: the wave's spacing; the guard keeps the characters where they are rather than at NaN.
  const double divisor = count + static_cast<double>(window);
  const double d = divisor != 0.0 ? total / divisor : 0.0;
  // Half widths of the wave and of its full-strength core. Eight characters with window 2 and core
  // 50 give d = 10, waveA = 10 and waveB = 5.
  const double waveA = window * d / 2.0;
  const double waveB = (core * window / 100.0) * d / 2.0;

  int32_t k = 0;
  for (size_t i = 0; i < chars.Size(); ++i) {
    const double offset = i < m_offsets.size() ? m_offsets[i] : -1.0;
    if (offset < 0.0) {
      // Characters outside the order go straight to the end state, whatever the progress.
      ApplyToChar(text, chars, i, 1.0f);
      continue;
    }
    double amount;
    if (order == 3) {
      amount = p > 100.0 ? 1.0 : p / 100.0;
    } else if (order == 4) {
      if (divisor == 0.0 || !std::isfinite(d)) {
        ++k;
        continue;
      }
      // Character k peaks at progress waveA + k * d. With d = 10, waveA = 10, waveB = 5 and
      // progress 27, character 2 is 3 away and gets 1, character 1 is 7 away and gets 0.6 when
      // linear, and character 3 is 13 away and gets 0.
      const double distance = std::fabs(waveA + k * d - p);
      if (distance >= waveA) {
        amount = 0.0;
      } else if (distance < waveB) {
        amount = 1.0;
      } else {
        amount = ease == 0 ? 1.0 - Linear(waveB, waveA, distance) : Eased(waveB, waveA, distance);
      }
    } else {
      // s is the progress at which the character finishes, and it starts w earlier. Four
      // characters left to right with window 2 and timing 0 finish near 62.5, 75, 87.5 and 100; at
      // progress 50 their linear amounts are about 0.75, 0.5, 0.25 and 0.
      const double s = total - (total - offset) * r;
      if (s > w + p) {
        amount = 0.0;
      } else if (p > s) {
        amount = 1.0;
      } else {
        amount = ease == 0 ? 1.0 - Linear(0.0, w, s - p) : Eased(0.0, w, s - p);
      }
    }
    ++k;
    if (!std::isfinite(amount)) continue;
    ApplyToChar(text, chars, i, static_cast<float>(amount));
  }
}

void JEX_TextFxBase::ApplyToChar(JEX_TextContainer& text, const TextCharacterMap& chars, size_t index,
                                 float amount) {
  if (auto face = chars.At(index, false)) ApplyValue(*face, index, amount);
  if (text.HasShadow()) {
    if (auto shadow = chars.At(index, true)) ApplyValue(*shadow, index, amount);
  }
}

void JEX_TextFxAlpha::ApplyValue(JEX_Container& c, size_t index, float a) {
  if (FirstVisit(index)) m_value = (startAlpha + (endAlpha - startAlpha) * a) / 100.0f;
  if (c.GetAlphaFunc()) {
    c.GetAlphaFunc()->SetValue(m_value);
  } else if (c.GetColorOrMaterial()) {
    c.GetColorOrMaterial()->SetAlpha(m_value);
  }
}

void JEX_TextFxScale::ApplyValue(JEX_Container& c, size_t index, float a) {
  if (FirstVisit(index)) {
    m_value = {1.0f, 1.0f, 1.0f};
    const int32_t axes = Axes();
    if (Uniform()) {
      const float v = start + (end - start) * a;
      if (AxesIncludeX(axes)) m_value.x = v;
      if (AxesIncludeY(axes)) m_value.y = v;
      if (AxesIncludeZ(axes)) m_value.z = v;
    } else {
      if (AxesIncludeX(axes)) m_value.x = startX + a * (endX - startX);
      if (AxesIncludeY(axes)) m_value.y = startY + a * (endY - startY);
      if (AxesIncludeZ(axes)) m_value.z = startZ + a * (endZ - startZ);
    }
  }
  if (const auto& t = c.GetTransformation()) {
    t->SetScale(m_value);
    Touch(*t, true);
  }
}

void JEX_TextFxRotate::ApplyValue(JEX_Container& c, size_t index, float a) {
  if (FirstVisit(index)) m_value = startAngle + (endAngle - startAngle) * a;
  if (const auto& t = c.GetTransformation()) {
    JEX_Vector3 rotation;
    if (Axis() == 0) rotation.x = m_value;
    if (Axis() == 1) rotation.y = m_value;
    if (Axis() == 2) rotation.z = m_value;
    t->SetRotation(rotation);
    Touch(*t, true);
  }
}

void JEX_TextFxJitterAlpha::Apply(JEX_TextContainer& text) {
  const size_t n = text.EffectText().size();
  // Must precede the base Apply, whose ComputeOffsets stores the new length and would make
  // LengthChanged false.
  if (LengthChanged(n)) m_values.assign(n, 0.0f);
  JEX_TextFxBase::Apply(text);
}

void JEX_TextFxJitterAlpha::ApplyValue(JEX_Container& c, size_t index, float a) {
  if (index >= m_values.size()) return;
  float& value = m_values[index];
  if (a < 0.0f) {
    value = 1.0f;
  } else {
    // The value walks from pass to pass inside bounds that close in on 1 as the amount falls:
    // limits 0.2 and 0.8 at amount 0.5 become 0.6 and 0.9.
    value = Clamp(value + Jitter(step, a), Blend(minimum, a), Blend(maximum, a));
  }
  if (c.GetColorOrMaterial()) {
    c.GetColorOrMaterial()->SetAlpha(value);
  } else if (c.GetAlphaFunc()) {
    c.GetAlphaFunc()->SetValue(value);
  }
}

void JEX_TextFxJitterPos::Apply(JEX_TextContainer& text) {
  const size_t n = text.EffectText().size();
  if (LengthChanged(n)) m_values.assign(n, JEX_Vector3{});
  JEX_TextFxBase::Apply(text);
}

void JEX_TextFxJitterPos::ApplyValue(JEX_Container& c, size_t index, float a) {
  if (index >= m_values.size()) return;
  JEX_Vector3& v = m_values[index];
  if (FirstVisit(index)) {
    const int32_t axes = Axes();
    if (a <= 0.0f) {
      v = {};
    } else if (Uniform()) {
      const float m = a * maximum;
      // One draw serves every included axis, so a uniform shake moves along a diagonal; the
      // per-axis branch draws separately.
      const float delta = Jitter(step, a);
      v.x = AxesIncludeX(axes) ? Clamp(v.x + delta, -m, m) : 0.0f;
      v.y = AxesIncludeY(axes) ? Clamp(v.y + delta, -m, m) : 0.0f;
      v.z = AxesIncludeZ(axes) ? Clamp(v.z + delta, -m, m) : 0.0f;
    } else {
      v.x = AxesIncludeX(axes) ? Clamp(v.x + Jitter(stepX, a), -a * maximumX, a * maximumX) : 0.0f;
      v.y = AxesIncludeY(axes) ? Clamp(v.y + Jitter(stepY, a), -a * maximumY, a * maximumY) : 0.0f;
      v.z = AxesIncludeZ(axes) ? Clamp(v.z + Jitter(stepZ, a), -a * maximumZ, a * maximumZ) : 0.0f;
    }
  }
  if (const auto& t = c.GetTransformation()) {
    t->SetOffset(v);
    Touch(*t, false);
  }
}

void JEX_TextFxJitterScale::Apply(JEX_TextContainer& text) {
  const size_t n = text.EffectText().size();
  if (LengthChanged(n)) m_values.assign(n, JEX_Vector3{1.0f, 1.0f, 1.0f});
  JEX_TextFxBase::Apply(text);
}

void JEX_TextFxJitterScale::ApplyValue(JEX_Container& c, size_t index, float a) {
  if (index >= m_values.size()) return;
  JEX_Vector3& v = m_values[index];
  if (FirstVisit(index)) {
    const int32_t axes = Axes();
    if (a <= 0.0f) {
      v = {1.0f, 1.0f, 1.0f};
    } else if (Uniform()) {
      const float lo = Blend(minimum, a);
      const float hi = Blend(maximum, a);
      const float delta = Jitter(step, a);
      v.x = AxesIncludeX(axes) ? Clamp(v.x + delta, lo, hi) : 1.0f;
      v.y = AxesIncludeY(axes) ? Clamp(v.y + delta, lo, hi) : 1.0f;
      v.z = AxesIncludeZ(axes) ? Clamp(v.z + delta, lo, hi) : 1.0f;
    } else {
      const auto one = [a](bool on, float value, float lo, float hi, float s) {
        return on ? Clamp(value + Jitter(s, a), Blend(lo, a), Blend(hi, a)) : 1.0f;
      };
      v.x = one(AxesIncludeX(axes), v.x, minimumX, maximumX, stepX);
      v.y = one(AxesIncludeY(axes), v.y, minimumY, maximumY, stepY);
      v.z = one(AxesIncludeZ(axes), v.z, minimumZ, maximumZ, stepZ);
    }
  }
  if (const auto& t = c.GetTransformation()) {
    t->SetScale(v);
    Touch(*t, true);
  }
}

void JEX_TextFxColor::ApplyValue(JEX_Container& c, size_t, float a) {
  const auto& colour = c.GetColorOrMaterial();
  if (!colour) return;
  const auto channel = [&](int shift) {
    const float from = static_cast<float>((startColor >> shift) & 0xFF);
    const float to = static_cast<float>((endColor >> shift) & 0xFF);
    return (a * to + (1.0f - a) * from) / 255.0f;
  };
  const float alpha = channel(24);
  colour->SetRGB({channel(0), channel(8), channel(16)});
  colour->SetAlpha(alpha);
  if (c.GetAlphaFunc()) c.GetAlphaFunc()->SetValue(alpha);
}

void JEX_TextFxExplode::MakeDirections(size_t length) {
  SeedRandom15(static_cast<uint32_t>(seed));
  const float h = static_cast<float>(coneAngle * kPi / 180.0 * 0.5);
  const float q = distance * randomness / 100.0f;
  JEX_Matrix4 m;
  m.RotateX(turnX);
  m.RotateZ(turnZ);
  m_directions.assign(length, JEX_Vector3{});
  for (JEX_Vector3& direction : m_directions) {
    const float azimuth = static_cast<float>(Random15()) * 6.2831855f / 32767.0f;
    // Tilts the direction away from the y axis by up to half the cone angle, before m turns the
    // whole cone. With all axes included, a cone angle of 0 sends every character straight along
    // y.
    const float elevation = static_cast<float>(Random15()) * h / 32767.0f + 1.5707964f;
    JEX_Vector3 d{AxesIncludeX(axes) ? std::cos(elevation) * std::cos(azimuth) : 0.0f,
                  AxesIncludeY(axes) ? std::sin(elevation) : 0.0f,
                  AxesIncludeZ(axes) ? std::cos(elevation) * std::sin(azimuth) : 0.0f};
    d.Normalize();
    TransformPoint(direction, m, d);
    // Randomness only shortens the throw: distance 2 with randomness 50 gives lengths from 200
    // down to 100.
    direction.Scaled(direction, (distance - static_cast<float>(Random15()) * q / 32767.0f) * 100.0f);
  }
  // A seed of their own keeps the spins independent of how many draws the directions took, so a
  // character's spin stays the same when the text grows.
  SeedRandom15(static_cast<uint32_t>(seed) + 1000u);
  m_spins.assign(length, JEX_Vector3{});
  for (JEX_Vector3& s : m_spins) {
    s.x = static_cast<float>(Random15()) * 10.0f / 32767.0f - 5.0f;
    s.y = static_cast<float>(Random15()) * 10.0f / 32767.0f - 5.0f;
    s.z = static_cast<float>(Random15()) * 10.0f / 32767.0f - 5.0f;
  }
  m_directionLength = length;
  m_cachedCone = coneAngle;
  directionChanged = 0;
}

void JEX_TextFxExplode::Apply(JEX_TextContainer& text) {
  const size_t n = text.EffectText().size();
  // Of the values that shape the directions only the cone angle is compared, so a write to the
  // others, axes or seed must raise directionChanged.
  if (n != m_directionLength || directionChanged != 0 || coneAngle != m_cachedCone) MakeDirections(n);
  JEX_TextFxBase::Apply(text);
}

void JEX_TextFxExplode::ApplyValue(JEX_Container& c, size_t index, float a) {
  if (index >= m_directions.size()) return;
  const float x = distancePercent / 100.0f * a;
  JEX_Vector3 offset;
  offset.Scaled(m_directions[index], x);
  // Quadratic in the distance travelled, like a fall over time: gravity -1 at x = 0.5 adds -250.
  if (gravity != 0.0f) offset.y += gravity * x * x * 1000.0f;
  if (const auto& t = c.GetTransformation()) {
    t->SetOffset(offset);
    if (spinFlag != 0) {
      JEX_Vector3 turn;
      turn.Scaled(m_spins[index], x * spin);
      t->SetRotationOffset(turn);
    }
    Touch(*t, true);
  }
}

void JEX_TextFxSlide::ApplyValue(JEX_Container& c, size_t, float a) {
  if (const auto& t = c.GetTransformation()) {
    JEX_Vector3 offset;
    offset.Scaled(slide, a);
    // Uses the offset, not the translation that JEX_TextFxArrange writes.
    t->SetOffset(offset);
    Touch(*t, false);
  }
}

void JEX_TextFxSize::ApplyValue(JEX_Container& c, size_t index, float a) {
  if (FirstVisit(index)) m_value = startSize + (endSize - startSize) * a;
  if (const auto& t = c.GetTransformation()) {
    t->SetScale({m_value, m_value, m_value});
    Touch(*t, true);
  }
}
