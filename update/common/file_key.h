// File keys: the content check of every downloaded list and file, HEX(SHA-1(HEX(SHA-1(bytes)) + key constant)).
#pragma once

#include <string>

namespace update {

// Length of a key constant and of a key.
constexpr size_t kKeyConstantLength = 8;
constexpr size_t kFileKeyLength = 40;

// REG_SZ value of the configuration key that overrides the built-in key constant; the update server's lists must
// be made with the same constant.
inline constexpr const char* kKeyConstantSetting = "UPDATEKEYCONST";
inline constexpr const char* kBuiltInKeyConstant = "Pm0nd3lK";

// The constant in force: the setting when it holds exactly 8 ASCII characters, else the built-in one.
std::string FileKeyConstant();

// The key of a file's bytes, read in one streaming pass, with the given constant. False for an empty path, a file
// that cannot be opened or read (a folder too); key untouched then. An empty file has a key.
bool MakeFileKey(const std::string& path, const std::string& keyConstant, std::string& key);
// The same with FileKeyConstant().
bool MakeFileKey(const std::string& path, std::string& key);

// The key of bytes in memory (tests, the server builder).
std::string FileKeyOfBytes(const std::string& bytes, const std::string& keyConstant);

}  // namespace update
