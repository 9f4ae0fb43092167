// OLE strings: one malloc block of [uint32 byte length][units][NUL unit], the string pointing at the units.
#include "platform/bstr.h"

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// SysAllocStringLen is the one place that lays out a block, and SysAllocString ends in it after
// measuring its text. SysFreeString and SysStringLen step back from the units through HeaderOf, so
// they work only on null or on pointers made here.
constexpr size_t kHeader = sizeof(uint32_t);
// The byte length must fit its 32-bit field.
constexpr uint32_t kMaxUnits = 0x7FFFFFFEu;

uint32_t* HeaderOf(BSTR text) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(text) - kHeader);
}

}  // namespace

BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
  // The largest accepted length gives 0xFFFFFFFC bytes, which still fits the header field.
  if (length > kMaxUnits) return nullptr;
  size_t bytes = static_cast<size_t>(length) * sizeof(char16_t);
  auto* block = static_cast<unsigned char*>(std::malloc(kHeader + bytes + sizeof(char16_t)));
  if (block == nullptr) return nullptr;
  uint32_t byteLength = static_cast<uint32_t>(bytes);
  std::memcpy(block, &byteLength, kHeader);
  auto* units = reinterpret_cast<char16_t*>(block + kHeader);
  if (text != nullptr) {
    std::memcpy(units, text, bytes);
  } else {
    std::memset(units, 0, bytes);
  }
  // The closing NUL is not counted in the header: "abc" stores 6, and SysStringLen turns that into
  // 3.
  units[length] = u'\0';
  return units;
}

BSTR SysAllocString(const char16_t* text) {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  while (text[length] != u'\0') {
    // Tested before counting on, so length stays within kMaxUnits and the cast below loses
    // nothing.
    if (length == kMaxUnits) return nullptr;
    ++length;
  }
  return SysAllocStringLen(text, static_cast<uint32_t>(length));
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(HeaderOf(text));
}

uint32_t SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t byteLength;
  std::memcpy(&byteLength, HeaderOf(text), kHeader);
  return byteLength / sizeof(char16_t);
}

}  // namespace platform
