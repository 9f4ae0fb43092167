// GUID text and byte forms.
#include "platform/com/guid.h"

#include <cstdio>

namespace platform {

namespace {

// Converts GUIDs between braced text and a 16-byte form in which Data1, Data2 and Data3 go low
// byte first and Data4 in order. Parsing checks the fixed layout first, then reads each field
// through ReadHex, which accepts digits of either case; output is uppercase. The byte functions
// work by shifts, so the host's byte order does not matter.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads count hexadecimal digits at text[at]; false on any other character.
bool ReadHex(std::string_view text, size_t at, size_t count, uint32_t& value) {
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const int digit = HexDigit(text[at + i]);
    if (digit < 0) return false;
    // Earlier digits move up four bits: "1F" gives 1, then 16 + 15 = 31.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return true;
}

}  // namespace

std::string GuidToString(const GUID& guid) {
  // 38 characters and the terminating null.
  char text[39];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

std::optional<GUID> GuidFromString(std::string_view text) {
  // The length is tested first, so the fixed indexes here and in ReadHex, which has no bounds
  // check, stay inside the text.
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-') {
    return std::nullopt;
  }
  GUID guid;
  uint32_t value = 0;
  if (!ReadHex(text, 1, 8, value)) return std::nullopt;
  guid.Data1 = value;
  if (!ReadHex(text, 10, 4, value)) return std::nullopt;
  guid.Data2 = static_cast<uint16_t>(value);
  if (!ReadHex(text, 15, 4, value)) return std::nullopt;
  guid.Data3 = static_cast<uint16_t>(value);
  // Where each digit pair starts; 22 to 25 steps over the dash at 24.
  const size_t byteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!ReadHex(text, byteAt[i], 2, value)) return std::nullopt;
    guid.Data4[i] = static_cast<uint8_t>(value);
  }
  return guid;
}

void GuidToBytes(const GUID& guid, uint8_t bytes[16]) {
  // 0x11223344 becomes 44 33 22 11.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(guid.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<uint8_t>(guid.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<uint8_t>(guid.Data3 >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[8 + i] = guid.Data4[i];
}

GUID GuidFromBytes(const uint8_t bytes[16]) {
  GUID guid;
  // The bytes are ORed in, so Data1 has to start at zero.
  for (int i = 0; i < 4; ++i) guid.Data1 |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  guid.Data2 = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
  guid.Data3 = static_cast<uint16_t>(bytes[6] | (bytes[7] << 8));
  for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
  return guid;
}

}  // namespace platform
