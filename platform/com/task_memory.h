// Task memory: what one side of a call allocates and the other frees (verb names, user types, descriptions).
#pragma once

#include <cstddef>

namespace platform {

// Null when out of memory.
void* CoTaskMemAlloc(size_t size);
// Null is allowed.
void CoTaskMemFree(void* memory);
// A copy of the NUL-terminated text in task memory; null for a null text or when out of memory.
char16_t* CoTaskMemString(const char16_t* text);

}  // namespace platform
