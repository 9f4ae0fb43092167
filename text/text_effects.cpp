// Text effects: the property codes through which channels animate each effect's values.
#include "text/text_effects.h"

namespace {

// Turns a numeric property code into the address of a field inside an effect, so a caller can
// animate the value without knowing the class. Most effects match their own codes first and pass
// the rest to JEX_TextFxBase, which answers an empty address for a code it does not know;
// JEX_TextFxArrange answers alone. One number can mean different fields in different effects, so a
// code has meaning only together with its effect. The addresses point into the effect itself and
// must not outlive it. Some also name a changed flag beside the field.
JEX_PropertyAddress Value(float& field) { return JEX_PropertyAddress(&field, 1); }

}  // namespace

// These codes work on every effect that falls back to this method, so a derived class that reuses
// one of them hides the shared field.
JEX_PropertyAddress JEX_TextFxBase::GetPropertyAddress(int32_t code) {
  switch (code) {
    case 64:
      // Progress is the one shared field that is passed with a changed flag.
      return JEX_PropertyAddress(&progress, 1, &progressChanged);
    case 65:
      return Value(window);
    case 66:
      return Value(core);
    case 146:
      return JEX_PropertyAddress(&timing, 1);
    case 147:
      return JEX_PropertyAddress(&order, 1);
    case 148:
      return JEX_PropertyAddress(&ease, 1);
    default:
      return {};
  }
}

// Code 67 is the start and 68 the end. Code 64 matches neither, falls through to the base and
// yields the progress.
JEX_PropertyAddress JEX_TextFxAlpha::GetPropertyAddress(int32_t code) {
  switch (code) {
    case 67:
      return Value(startAlpha);
    case 68:
      return Value(endAlpha);
    default:
      return JEX_TextFxBase::GetPropertyAddress(code);
  }
}

// Besides the overall pair 67 and 68, each axis has its own pair from 73 on: the odd code is the
// start, the even one the end, in the order x, y, z.
JEX_PropertyAddress JEX_TextFxScale::GetPropertyAddress(int32_t code) {
  switch (code) {
    case 67:
      return Value(start);
    case 68:
      return Value(end);
    case 73:
      return Value(startX);
    case 74:
      return Value(endX);
    case 75:
      return Value(startY);
    case 76:
      return Value(endY);
    case 77:
      return Value(startZ);
    case 78:
      return Value(endZ);
    default:
      return JEX_TextFxBase::GetPropertyAddress(code);
  }
}

// Takes the same start and end codes as the alpha effect, here for the angles.
JEX_PropertyAddress JEX_TextFxRotate::GetPropertyAddress(int32_t code) {
  switch (code) {
    case 67:
      return Value(startAngle);
    case 68:
      return Value(endAngle);
    default:
      return JEX_TextFxBase::GetPropertyAddress(code);
  }
}

// For the jitter effects 69 is the step. Here 67 and 68 bound the range instead of naming a start
// and an end.
JEX_PropertyAddress JEX_TextFxJitterAlpha::GetPropertyAddress(int32_t code) {
  switch (code) {
    case 67:
      return Value(minimum);
    case 68:
      return Value(maximum);
    case 69:
      return Value(step);
    default:
      return JEX_TextFxBase::GetPropertyAddress(code);
  }
}

// There is no minimum here, and the overall maximum sits at 145. Codes 67 and 68 are therefore
// unknown to both this class and the base, and give an empty address.
JEX_PropertyAddress JEX_TextFxJitterPos::GetPropertyAddress(int32_t code) {
  switch (code) {
    case 69:
      return Value(step);
    case 70:
      return Value(stepX);
    case 71:
      return Value(stepY);
    case 72:
      return Value(stepZ);
    case 79:
      return Value(maximumX);
    case 80:
      return Value(maximumY);
    case 81:
      return Value(maximumZ);
    case 145:
      return Value(maximum);
    default:
      return JEX_TextFxBase::GetPropertyAddress(code);
  }
}

// Joins two numberings: the steps 69 to 72 match the position jitter, and the axis pairs 73 to 78
// match the scale effect with minimum for start and maximum for end.
JEX_PropertyAddress JEX_TextFxJitterScale::GetPropertyAddress(int32_t code) {
  switch (code) {
    case 67:
      return Value(minimum);
    case 68:
      return Value(maximum);
    case 69:
      return Value(step);
    case 70:
      return Value(stepX);
    case 71:
      return Value(stepY);
    case 72:
      return Value(stepZ);
    case 73:
      return Value(minimumX);
    case 74:
      return Value(maximumX);
    case 75:
      return Value(minimumY);
    case 76:
      return Value(maximumY);
    case 77:
      return Value(minimumZ);
    case 78:
      return Value(maximumZ);
    default:
      return JEX_TextFxBase::GetPropertyAddress(code);
  }
}

// Each colour is addressed as one whole field, not channel by channel.
JEX_PropertyAddress JEX_TextFxColor::GetPropertyAddress(int32_t code) {
  switch (code) {
    case 67:
      return JEX_PropertyAddress(&startColor, 1);
    case 68:
      return JEX_PropertyAddress(&endColor, 1);
    default:
      return JEX_TextFxBase::GetPropertyAddress(code);
  }
}

// Codes 92 to 96 share directionChanged, while 91, 97 and 98 go without a flag. A field moved
// between these groups must gain or lose the flag with it.
JEX_PropertyAddress JEX_TextFxExplode::GetPropertyAddress(int32_t code) {
  switch (code) {
    case 91:
      return Value(distancePercent);
    case 92:
      return JEX_PropertyAddress(&coneAngle, 1, &directionChanged);
    case 93:
      return JEX_PropertyAddress(&turnX, 1, &directionChanged);
    case 94:
      return JEX_PropertyAddress(&turnZ, 1, &directionChanged);
    case 95:
      return JEX_PropertyAddress(&distance, 1, &directionChanged);
    case 96:
      return JEX_PropertyAddress(&randomness, 1, &directionChanged);
    case 97:
      return Value(gravity);
    case 98:
      return Value(spin);
    default:
      return JEX_TextFxBase::GetPropertyAddress(code);
  }
}

// The vector is exposed one component per code, so a channel can drive a single axis and leave the
// other two alone.
JEX_PropertyAddress JEX_TextFxSlide::GetPropertyAddress(int32_t code) {
  switch (code) {
    case 99:
      return Value(slide.x);
    case 100:
      return Value(slide.y);
    case 101:
      return Value(slide.z);
    default:
      return JEX_TextFxBase::GetPropertyAddress(code);
  }
}

JEX_PropertyAddress JEX_TextFxSize::GetPropertyAddress(int32_t code) {
  switch (code) {
    case 102:
      return Value(startSize);
    case 103:
      return Value(endSize);
    default:
      return JEX_TextFxBase::GetPropertyAddress(code);
  }
}

// Every field here shares the one `changed` flag, so the switch only picks the field and a single
// return attaches the flag.
JEX_PropertyAddress JEX_TextFxArrange::GetPropertyAddress(int32_t code) {
  float* field = nullptr;
  switch (code) {
    case 82:
      field = &start;
      break;
    case 83:
      field = &spacing;
      break;
    case 84:
      field = &radius;
      break;
    case 85:
      field = &wavelength;
      break;
    case 86:
      field = &frequency;
      break;
    case 87:
      field = &amplitude;
      break;
    case 88:
      field = &phase;
      break;
    case 89:
      field = &decay;
      break;
    case 90:
      field = &tilt;
      break;
    default:
      // Leaves before the shared return, so a null field is never wrapped. The base codes are not
      // tried, so 64 gives an empty address here.
      return {};
  }
  return JEX_PropertyAddress(field, 1, &changed);
}

// Replaces the whole list with a copy, so the caller keeps its array, which must hold at least
// `count` floats. Null clears the list whatever the count is, and a count of 0 empties it too.
void JEX_TextFxArrange::SetCharPositions(uint32_t count, const float* values) {
  if (values == nullptr) {
    m_charPositions.clear();
    return;
  }
  m_charPositions.assign(values, values + count);
}

void JEX_TextFxArrange::SetCharAdvances(uint32_t count, const float* values) {
  if (values == nullptr) {
    m_charAdvances.clear();
    return;
  }
  // Null was handled above because adding a nonzero count to a null pointer is undefined. Nothing
  // here ties the length of this list to that of the positions, so a reader must check each one
  // separately.
  m_charAdvances.assign(values, values + count);
}
