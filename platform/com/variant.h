// VARIANT: the tagged values of late-bound calls, with the kinds the engine's interface uses.
#pragma once

#include <cstdint>

#include "platform/bstr.h"
#include "platform/com/hresult.h"

namespace platform {

using VARTYPE = uint16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I2 = 2;  // how some scripts pass small integers
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_R8 = 5;  // how page script passes its numbers
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  union {
    uint8_t bVal;
    int16_t iVal;
    int32_t lVal;
    uint32_t ulVal;
    float fltVal;
    double dblVal;
    int64_t llVal;
    BSTR bstrVal;
    VARIANT_BOOL boolVal;
  };
  VARIANT() : llVal(0) {}
};

void VariantInit(VARIANT* value);
// Frees what the value owns (its BSTR) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* value);
// Deep copy into an initialised target, which is cleared first.
HRESULT VariantCopy(VARIANT* target, const VARIANT* source);
// Converts between the kinds above. Numbers convert by value and fail with DISP_E_OVERFLOW when the value does
// not fit (a float or double is rounded to the nearest integer first, a double too large for a float overflows;
// VARIANT_TRUE counts as -1); VT_EMPTY gives 0 or the
// empty string; text never converts to a number nor a number to text (DISP_E_TYPEMISMATCH); an unknown kind is
// DISP_E_BADVARTYPE. target may be source.
HRESULT VariantChangeType(VARIANT* target, const VARIANT* source, VARTYPE type);

}  // namespace platform
