// Task memory over the C library's heap.
#include "platform/com/task_memory.h"

#include <cstdlib>
#include <cstring>

namespace platform {

// malloc(0) may return null, which a caller would read as out of memory, so an empty request takes
// one byte.
void* CoTaskMemAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void CoTaskMemFree(void* memory) { std::free(memory); }

char16_t* CoTaskMemString(const char16_t* text) {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  while (text[length] != u'\0') ++length;
  // The extra unit is the terminator, copied along with the text: u"ab" takes (2 + 1) * 2 = 6
  // bytes.
  auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((length + 1) * sizeof(char16_t)));
  if (copy != nullptr) std::memcpy(copy, text, (length + 1) * sizeof(char16_t));
  return copy;
}

}  // namespace platform
