// Registry reads and writes of the installation programs: first exact-name match of the right type wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace update {

// Largest text a reader takes: 520 bytes of UTF-16 data, the terminator included.
constexpr size_t kRegStringDataChars = 260;

// The first value named exactly so whose type is REG_DWORD. False when the key or such a value is missing.
bool ReadRegDword(platform::Hive root, const std::string& key, const std::string& name, uint32_t& value);
// Creates the key when missing; false when it cannot be written.
bool WriteRegDword(platform::Hive root, const std::string& key, const std::string& name, uint32_t value);

// The first value named exactly so whose type is REG_SZ and whose text, terminator included, fits both maxChars
// and the reader's 260 characters (counted in UTF-16 units). A longer text counts as absent; text untouched then.
bool ReadRegString(platform::Hive root, const std::string& key, const std::string& name, size_t maxChars,
                   std::string& text);
bool WriteRegString(platform::Hive root, const std::string& key, const std::string& name, const std::string& text);

}  // namespace update
