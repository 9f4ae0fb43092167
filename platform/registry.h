// The registry: a typed, file-backed store of hives, keys and values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class Hive { LocalMachine, CurrentUser, ClassesRoot };

enum class RegType : uint32_t { Sz = 1, Binary = 3, Dword = 4 };

struct RegValue {
  std::string name;        // compared exactly, case included
  RegType type = RegType::Sz;
  uint32_t dword = 0;      // Dword
  std::string text;        // Sz, UTF-8 without terminator
  std::vector<uint8_t> binary;  // Binary

  // Bytes of the data as the registry counts them (a Sz counts its terminator).
  size_t DataSize() const;
};

// Key paths use '\' between names ("Software\Ondel\Pomly") and are compared without regard to case.
// Each hive is one file under the registry root, rewritten whole through a temporary file and a rename; a lock
// file serialises writers of all processes.
// Empty names from leading, trailing or doubled separators are skipped; a path with no name at all is refused
// (false or nullopt), except by RegEnumSubKeys, which then lists the hive's top-level keys.

// The hive's file: "<registry root>/HKEY_LOCAL_MACHINE.reg" and the like. Tests read and write it directly.
std::string RegHiveFilePath(Hive hive);

bool RegKeyExists(Hive hive, const std::string& key);
// Creates the key and its parents; true when it exists afterwards.
bool RegCreateKey(Hive hive, const std::string& key);
// Deletes the key with its values and sub-keys; true when it is gone afterwards.
bool RegDeleteKey(Hive hive, const std::string& key);

// Values of the key in the order they were first written; nullopt when the key does not exist.
std::optional<std::vector<RegValue>> RegEnumValues(Hive hive, const std::string& key);
// Names of the direct sub-keys; nullopt when the key does not exist.
std::optional<std::vector<std::string>> RegEnumSubKeys(Hive hive, const std::string& key);
// The value of that exact name; nullopt when the key or value is missing.
std::optional<RegValue> RegGetValue(Hive hive, const std::string& key, const std::string& name);
// The same, telling a missing key or value (true, value empty) from a hive whose file is there but cannot be read
// (false).
bool RegReadValue(Hive hive, const std::string& key, const std::string& name, std::optional<RegValue>& value);

// Sets (replaces) a value, creating the key when createKey is true. True once the change is on disk.
bool RegSetValue(Hive hive, const std::string& key, const RegValue& value, bool createKey = true);
bool RegSetDword(Hive hive, const std::string& key, const std::string& name, uint32_t value);
bool RegSetString(Hive hive, const std::string& key, const std::string& name, const std::string& text);
// Like RegSetDword, and the new file is as whole on disk before it replaces the old one, but nothing waits for the
// replacement itself to reach the disk: after a power loss the value may read as it was before. For marks whose
// loss only costs work.
bool RegSetDwordUnsynced(Hive hive, const std::string& key, const std::string& name, uint32_t value);
// True when the value is gone afterwards.
bool RegDeleteValue(Hive hive, const std::string& key, const std::string& name);

}  // namespace platform
