// OLE strings: length-prefixed UTF-16 text where a null string is distinct from an empty one.
#pragma once

#include <cstdint>

namespace platform {

using BSTR = char16_t*;

// New string holding the text up to its first NUL; null for a null text. Freed with SysFreeString.
BSTR SysAllocString(const char16_t* text);
// New string of exactly length units copied from text (zero-filled when text is null).
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);
void SysFreeString(BSTR text);
// Units in the string; 0 for null.
uint32_t SysStringLen(BSTR text);

}  // namespace platform
