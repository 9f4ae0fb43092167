// Text effects as the scene file gives them: JEX_TextFxBase with its ten effects, and JEX_TextFxArrange.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/math_vector.h"
#include "scene/object_base.h"

// The settings every effect but the arrangement shares. The effect records write these fields directly, and
// channels reach the animatable ones through their property codes: 64 progress (raising progressChanged), 65
// window, 66 core, 146 timing, 147 order, 148 ease. Effects are never visited; the text containers that link
// them hand them their characters.
class JEX_TextFxBase : public JEX_Base {
 public:
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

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

 protected:
  JEX_TextFxBase() = default;
  JEX_TextFxBase(const JEX_TextFxBase&) = default;
  JEX_TextFxBase& operator=(const JEX_TextFxBase&) = default;
};

// Fades from start to end alpha (percent): 67 start, 68 end.
class JEX_TextFxAlpha final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_ALPHA; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  float startAlpha = 0.0f;
  float endAlpha = 0.0f;
};

// Scales uniformly (67 start, 68 end) or per axis (73/74 x, 75/76 y, 77/78 z, start and end).
class JEX_TextFxScale final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_SCALE; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  // The record's four settings in their order (the axes mode and the uniform flag among them).
  std::array<int32_t, 4> settings{};
  float start = 0.0f;
  float end = 0.0f;
  float startX = 0.0f;
  float endX = 0.0f;
  float startY = 0.0f;
  float endY = 0.0f;
  float startZ = 0.0f;
  float endZ = 0.0f;
};

// Turns about one axis from the start to the end angle (degrees): 67 start, 68 end.
class JEX_TextFxRotate final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_ROTATE; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  // The record's three settings in their order (the axis among them: 0 x, 1 y, 2 z).
  std::array<int32_t, 3> settings{};
  float startAngle = 0.0f;
  float endAngle = 0.0f;
};

// Flickers the alpha between 67 minimum and 68 maximum by steps of up to 69.
class JEX_TextFxJitterAlpha final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_JITTERALPHA; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  std::array<int32_t, 1> settings{};
  float minimum = 0.0f;
  float maximum = 0.0f;
  float step = 0.0f;
};

// Shakes the position: uniform step 69 within maximum 145, or per axis steps 70/71/72 within maxima 79/80/81.
class JEX_TextFxJitterPos final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_JITTERPOS; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  // The record's two settings in their order: the axes mode and the uniform flag.
  std::array<int32_t, 2> settings{};
  float maximum = 0.0f;
  float step = 0.0f;
  float maximumX = 0.0f;
  float stepX = 0.0f;
  float maximumY = 0.0f;
  float stepY = 0.0f;
  float maximumZ = 0.0f;
  float stepZ = 0.0f;
};

// Shakes the scale: uniform 67 minimum, 68 maximum, 69 step; per axis 73/74 x, 75/76 y, 77/78 z (minimum,
// maximum) with steps 70/71/72.
class JEX_TextFxJitterScale final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_JITTERSCALE; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  // The record's four settings in their order (the axes mode and the uniform flag among them).
  std::array<int32_t, 4> settings{};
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
};

// Blends from 67 start to 68 end colour, each packed red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
class JEX_TextFxColor final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_COLOR; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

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
};

// Moves along the slide vector: 99, 100, 101 its x, y, z.
class JEX_TextFxSlide final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_SLIDE; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  JEX_Vector3 slide;
};

// Scales uniformly from 102 start to 103 end size.
class JEX_TextFxSize final : public JEX_TextFxBase {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXT_EFFECT_SIZE; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  float startSize = 0.0f;
  float endSize = 0.0f;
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

 private:
  std::vector<float> m_charPositions;
  std::vector<float> m_charAdvances;
};
