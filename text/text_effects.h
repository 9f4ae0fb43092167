// Text effects as the scene file gives them: JEX_TextFxBase with its ten effects, and JEX_TextFxArrange.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/math_vector.h"
#include "scene/object_base.h"

class JEX_Container;
class JEX_TextContainer;
class TextCharacterMap;

// The settings every effect but the arrangement shares. The effect records write these fields directly, and
// channels reach the animatable ones through their property codes: 64 progress (raising progressChanged), 65
// window, 66 core, 146 timing, 147 order, 148 ease. Effects are never visited; the text containers that link
// them hand them their characters.
class JEX_TextFxBase : public JEX_Base {
 public:
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  // Once a frame: turns the progress into an amount from 0 to 1 per character of the text and applies it.
  virtual void Apply(JEX_TextContainer& text);
  // False for a line feed with skipNewlines and a blank with skipBlanks set.
  virtual bool IsCounted(uint32_t code) const;
  // ApplyValue on the face character of the index and, when the text has a shadow, on its shadow character.
  virtual void ApplyToChar(JEX_TextContainer& text, const TextCharacterMap& chars, size_t index, float amount);
  // The effect's own action on one character container.
  virtual void ApplyValue(JEX_Container& character, size_t index, float amount) = 0;
  // Whether this frame's Apply changes anything: the progress moved (the jitter effects: always).
  virtual bool IsChanged() const { return progressChanged != 0; }

  // The start offsets the order gave the characters (-1 for one that takes no part) and their step.
  const std::vector<double>& GetStartOffsets() const { return m_offsets; }
  double GetOffsetStep() const { return m_step; }
  // The number of characters that take part.
  int32_t GetCountedCharacters() const { return m_counted; }

  // Percent, 0 to 100.
  float progress = 0.0f;
  // Set at construction so the first pass applies the effect; raised by every channel write of the progress.
  uint8_t progressChanged = 1;
  // 0: the whole text spans progress 0 to 100; 1: every character adds about 10; other values a fixed 9.9999.
  int32_t timing = 0;
  // 0 left to right, 1 right to left, 2 random (seeded), 3 all at once, 4 travelling wave, 5 from the centre
  // outwards, 6 from both ends inwards.
  int32_t order = 0;
  // 0 linear, anything else sine-eased.
  int32_t ease = 0;
  // How many characters change at the same time; for order 4 the width of the wave in characters.
  float window = 0.0f;
  // Order 4 only: the percentage of the wave width at full strength.
  float core = 0.0f;
  // The seed of the random order.
  int32_t seed = 0;
  // Non-zero: blanks (or line feeds) take no part in the effect.
  uint8_t skipBlanks = 0;
  uint8_t skipNewlines = 0;
  // Set at construction so the first pass counts and orders the characters.
  uint8_t recount = 1;
  uint8_t reorder = 1;

 protected:
  JEX_TextFxBase() = default;
  JEX_TextFxBase(const JEX_TextFxBase&) = default;
  JEX_TextFxBase& operator=(const JEX_TextFxBase&) = default;

  // True when the value for `index` is still to be computed (a shadow reuses its face character's value).
  bool FirstVisit(size_t index);
  // The text length changed since the per-character records were made.
  bool LengthChanged(size_t length) const { return static_cast<int64_t>(length) != m_cachedLength; }

  // -1 after every Apply.
  int64_t m_lastIndex = -1;

 private:
  void ComputeOffsets(const std::u16string& chars);

  std::vector<int32_t> m_permutation;
  std::vector<double> m_offsets;
  double m_step = 9.9999;
  int32_t m_counted = 0;
  int64_t m_cachedLength = -1;
  int32_t m_cachedTiming = -1;
  int32_t m_cachedOrder = -1;
  int32_t m_cachedSeed = -1;
};

// The axes modes: 0 x, 1 y, 2 z, 3 x and y, 4 x and z, 5 y and z, 6 all three.
bool AxesIncludeX(int32_t axes);
bool AxesIncludeY(int32_t axes);
bool AxesIncludeZ(int32_t axes);

// Fades from start to end alpha (percent): 67 start, 68 end.
class JEX_TextFxAlpha final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_ALPHA; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  void ApplyValue(JEX_Container& character, size_t index, float amount) override;

  float startAlpha = 0.0f;
  float endAlpha = 0.0f;

 private:
  float m_value = 0.0f;
};

// Scales uniformly (67 start, 68 end) or per axis (73/74 x, 75/76 y, 77/78 z, start and end).
class JEX_TextFxScale final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_SCALE; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  void ApplyValue(JEX_Container& character, size_t index, float amount) override;

  // The record's four settings in their order: the axes mode, the uniform flag and two the effect does not use.
  std::array<int32_t, 4> settings{};
  int32_t Axes() const { return settings[0]; }
  bool Uniform() const { return settings[1] != 0; }
  float start = 0.0f;
  float end = 0.0f;
  float startX = 0.0f;
  float endX = 0.0f;
  float startY = 0.0f;
  float endY = 0.0f;
  float startZ = 0.0f;
  float endZ = 0.0f;

 private:
  JEX_Vector3 m_value{1.0f, 1.0f, 1.0f};
};

// Turns about one axis from the start to the end angle (degrees): 67 start, 68 end.
class JEX_TextFxRotate final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_ROTATE; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  void ApplyValue(JEX_Container& character, size_t index, float amount) override;

  // The record's three settings in their order: the axis (0 x, 1 y, 2 z) and two the effect does not use.
  std::array<int32_t, 3> settings{};
  int32_t Axis() const { return settings[0]; }
  float startAngle = 0.0f;
  float endAngle = 0.0f;

 private:
  float m_value = 0.0f;
};

// Flickers the alpha between 67 minimum and 68 maximum by steps of up to 69.
class JEX_TextFxJitterAlpha final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_JITTERALPHA; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  void Apply(JEX_TextContainer& text) override;
  void ApplyValue(JEX_Container& character, size_t index, float amount) override;
  bool IsChanged() const override { return true; }

  std::array<int32_t, 1> settings{};
  float minimum = 0.0f;
  float maximum = 0.0f;
  float step = 0.0f;

 private:
  std::vector<float> m_values;
};

// Shakes the position: uniform step 69 within maximum 145, or per axis steps 70/71/72 within maxima 79/80/81.
class JEX_TextFxJitterPos final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_JITTERPOS; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  void Apply(JEX_TextContainer& text) override;
  void ApplyValue(JEX_Container& character, size_t index, float amount) override;
  bool IsChanged() const override { return true; }

  // The record's two settings in their order: the axes mode and the uniform flag.
  std::array<int32_t, 2> settings{};
  int32_t Axes() const { return settings[0]; }
  bool Uniform() const { return settings[1] != 0; }
  float maximum = 0.0f;
  float step = 0.0f;
  float maximumX = 0.0f;
  float stepX = 0.0f;
  float maximumY = 0.0f;
  float stepY = 0.0f;
  float maximumZ = 0.0f;
  float stepZ = 0.0f;

 private:
  std::vector<JEX_Vector3> m_values;
};

// Shakes the scale: uniform 67 minimum, 68 maximum, 69 step; per axis 73/74 x, 75/76 y, 77/78 z (minimum,
// maximum) with steps 70/71/72.
class JEX_TextFxJitterScale final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_JITTERSCALE; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  void Apply(JEX_TextContainer& text) override;
  void ApplyValue(JEX_Container& character, size_t index, float amount) override;
  bool IsChanged() const override { return true; }

  // The record's four settings in their order: the axes mode, the uniform flag and two the effect does not use.
  std::array<int32_t, 4> settings{};
  int32_t Axes() const { return settings[0]; }
  bool Uniform() const { return settings[1] != 0; }
  float minimum = 0.0f;
  float maximum = 0.0f;
  float step = 0.0f;
  float minimumX = 0.0f;
  float maximumX = 0.0f;
  float stepX = 0.0f;
  float minimumY = 0.0f;
  float maximumY = 0.0f;
  float stepY = 0.0f;
  float minimumZ = 0.0f;
  float maximumZ = 0.0f;
  float stepZ = 0.0f;

 private:
  std::vector<JEX_Vector3> m_values;
};

// Blends from 67 start to 68 end colour, each packed red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
class JEX_TextFxColor final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_COLOR; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  void ApplyValue(JEX_Container& character, size_t index, float amount) override;

  uint32_t startColor = 0;
  uint32_t endColor = 0;
};

// Throws the characters apart: 91 distance percent, 92 cone angle, 93 turn about x, 94 turn about z, 95
// distance, 96 randomness, 97 gravity, 98 spin. 92 to 96 shape the directions and raise directionChanged.
class JEX_TextFxExplode final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_EXPLODE; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  float distancePercent = 0.0f;
  float coneAngle = 0.0f;
  float turnX = 0.0f;
  float turnZ = 0.0f;
  float distance = 0.0f;
  float randomness = 0.0f;
  // The axes mode: 0 x, 1 y, 2 z, 3 x and y, 4 x and z, 5 y and z, 6 all three.
  int32_t axes = 0;
  float gravity = 0.0f;
  // Non-zero: the characters spin; the record stores it as a byte.
  int32_t spinFlag = 0;
  float spin = 0.0f;
  uint8_t directionChanged = 1;

  void Apply(JEX_TextContainer& text) override;
  void ApplyValue(JEX_Container& character, size_t index, float amount) override;
  // Seeded from the seed: every character's direction (scaled by the distance) and spin.
  void MakeDirections(size_t length);
  const std::vector<JEX_Vector3>& GetDirections() const { return m_directions; }

 private:
  std::vector<JEX_Vector3> m_directions;
  std::vector<JEX_Vector3> m_spins;
  float m_cachedCone = 0.0f;
  size_t m_directionLength = 0;
};

// Moves along the slide vector: 99, 100, 101 its x, y, z.
class JEX_TextFxSlide final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_SLIDE; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  void ApplyValue(JEX_Container& character, size_t index, float amount) override;

  JEX_Vector3 slide;
};

// Scales uniformly from 102 start to 103 end size.
class JEX_TextFxSize final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_SIZE; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  void ApplyValue(JEX_Container& character, size_t index, float amount) override;

  float startSize = 0.0f;
  float endSize = 0.0f;

 private:
  float m_value = 1.0f;
};

// Lays the characters along a circle or a wave. Its animatable values, 82 to 90, share one change mark.
class JEX_TextFxArrange final : public JEX_Base {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_ARRANGE; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  // Each replaces the block it held with a copy of `count` values; a null block stores none.
  void SetCharPositions(uint32_t count, const float* values);
  void SetCharAdvances(uint32_t count, const float* values);
  const std::vector<float>& GetCharPositions() const { return m_charPositions; }
  const std::vector<float>& GetCharAdvances() const { return m_charAdvances; }

  // Percent.
  float start = 0.0f;
  // Percent.
  float spacing = 0.0f;
  // 0 circle, 1 wave.
  int32_t shape = 0;
  float radius = 0.0f;
  // Percent.
  float wavelength = 0.0f;
  float frequency = 0.0f;
  // Percent.
  float amplitude = 0.0f;
  float phase = 0.0f;
  float decay = 0.0f;
  int32_t measuredWidth = 0;
  // 1 reverses.
  int32_t direction = 0;
  float tilt = 0.0f;
  int32_t followCurve = 0;
  // Added to the face characters' translation when the text has a shadow.
  JEX_Vector3 faceDisplacement;
  // Set at construction so the first pass arranges the text.
  uint8_t changed = 1;

  // Lays the characters out when a property or the text length changed.
  void ArrangeCharacters(JEX_TextContainer& text);

 private:
  int64_t m_cachedLength = -1;
  std::vector<float> m_charPositions;
  std::vector<float> m_charAdvances;
};
