// VARIANT life cycle and the conversions between its kinds.
#include "platform/com/variant.h"

#include <cmath>
#include <limits>

namespace platform {

namespace {

// Manages the lifetime of VARIANT values and converts them between kinds. Copying and converting
// first check the kind against one list, so an unlisted tag is refused before its union is read.
// Both build the answer in a local value and clear the target only once nothing more can fail, so
// a failed call leaves the target as it was. Conversions to integer kinds go through a 64-bit
// integer that is then range-checked, while the two floating kinds convert directly and keep their
// fractions.
bool IsKnown(VARTYPE type) {
  switch (type) {
    case VT_EMPTY: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_BSTR: case VT_BOOL: case VT_UI1:
    case VT_UI4: case VT_I8:
      return true;
    default:
      return false;
  }
}

// The integer value of a numeric kind; false for a float that is not finite or out of 64-bit range.
bool IntegerOf(const VARIANT& value, int64_t& out) {
  switch (value.vt) {
    case VT_EMPTY: out = 0; return true;
    case VT_UI1: out = value.bVal; return true;
    case VT_I2: out = value.iVal; return true;
    case VT_I4: out = value.lVal; return true;
    case VT_UI4: out = value.ulVal; return true;
    case VT_I8: out = value.llVal; return true;
    case VT_BOOL: out = value.boolVal == VARIANT_FALSE ? 0 : -1; return true;
    case VT_R4:
    case VT_R8: {
      // Under the default rounding mode a tie goes to the even neighbour, so 2.5 gives 2 and 3.5
      // gives 4.
      const double rounded =
          std::nearbyint(value.vt == VT_R4 ? static_cast<double>(value.fltVal) : value.dblVal);
      // The bound is 2^63, which a double holds exactly; the largest int64_t is one less, hence >=
      // at the top but < at the bottom. Outside this range the cast below would be undefined.
      if (!std::isfinite(rounded) || rounded < -9.2233720368547758e18 || rounded >= 9.2233720368547758e18) {
        return false;
      }
      out = static_cast<int64_t>(rounded);
      return true;
    }
    default: return false;
  }
}

}  // namespace

// Frees nothing, so a string still held here would leak; VariantClear is the call for a value in
// use.
void VariantInit(VARIANT* value) {
  value->vt = VT_EMPTY;
  value->llVal = 0;
}

HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* target, const VARIANT* source) {
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  if (!IsKnown(source->vt)) return DISP_E_BADVARTYPE;
  if (target == source) return S_OK;
  VARIANT copy = *source;
  // The struct copy shares the string pointer, so a non-null string gets its own allocation and
  // each side can be cleared separately.
  if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
    copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  }
  VariantClear(target);
  *target = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* target, const VARIANT* source, VARTYPE type) {
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  if (!IsKnown(source->vt) || !IsKnown(type)) return DISP_E_BADVARTYPE;
  if (source->vt == type) return VariantCopy(target, source);
  VARIANT result;
  result.vt = type;
  if (type == VT_BSTR) {
    if (source->vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    result.bstrVal = SysAllocStringLen(nullptr, 0);
    if (result.bstrVal == nullptr) return E_OUTOFMEMORY;
  } else if (type == VT_EMPTY || source->vt == VT_BSTR) {
    return DISP_E_TYPEMISMATCH;
  } else if (type == VT_R4 && source->vt == VT_R8) {
    const double value = source->dblVal;
    // Infinities and NaN skip this check and carry over as floats; only a finite value beyond the
    // float range overflows.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
    result.fltVal = static_cast<float>(value);
  } else if (type == VT_R8 && source->vt == VT_R4) {
    result.dblVal = static_cast<double>(source->fltVal);
  } else if (type == VT_R4 || type == VT_R8) {
    int64_t whole = 0;
    if (!IntegerOf(*source, whole)) return DISP_E_OVERFLOW;
    if (type == VT_R4) {
      result.fltVal = static_cast<float>(whole);
    } else {
      result.dblVal = static_cast<double>(whole);
    }
  } else {
    int64_t whole = 0;
    if (!IntegerOf(*source, whole)) return DISP_E_OVERFLOW;
    switch (type) {
      case VT_UI1:
        // 255.4 arrives rounded to 255 and fits, 255.5 arrives as 256 and overflows, and so does
        // VARIANT_TRUE, which arrives as -1.
        if (whole < 0 || whole > 0xFF) return DISP_E_OVERFLOW;
        result.bVal = static_cast<uint8_t>(whole);
        break;
      case VT_I2:
        if (whole < std::numeric_limits<int16_t>::min() || whole > std::numeric_limits<int16_t>::max()) {
          return DISP_E_OVERFLOW;
        }
        result.iVal = static_cast<int16_t>(whole);
        break;
      case VT_I4:
        if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max()) {
          return DISP_E_OVERFLOW;
        }
        result.lVal = static_cast<int32_t>(whole);
        break;
      case VT_UI4:
        if (whole < 0 || whole > 0xFFFFFFFFll) return DISP_E_OVERFLOW;
        result.ulVal = static_cast<uint32_t>(whole);
        break;
      case VT_I8:
        result.llVal = whole;
        break;
      case VT_BOOL:
        // The test sees the rounded value, so 0.4 becomes VARIANT_FALSE.
        result.boolVal = whole != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      default:
        return DISP_E_BADVARTYPE;
    }
  }
  // The source has been fully read by now, which is what lets target and source be the same value.
  VariantClear(target);
  *target = result;
  return S_OK;
}

}  // namespace platform
