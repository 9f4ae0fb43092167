// GUIDs: the 128-bit identifiers of classes, interfaces and libraries, with their registry text form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};

  friend bool operator==(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr GUID GUID_NULL{};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hexadecimal digits, as the registry keys read.
std::string GuidToString(const GUID& guid);
// The text form with braces; digits of either case. nullopt for anything else.
std::optional<GUID> GuidFromString(std::string_view text);

// The wire form: Data1, Data2, Data3 little-endian, then Data4's eight bytes (16 bytes in all).
void GuidToBytes(const GUID& guid, uint8_t bytes[16]);
GUID GuidFromBytes(const uint8_t bytes[16]);

}  // namespace platform
