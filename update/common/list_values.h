// Values of list entries: placeholders, replace words, registry numbers and the registry name tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/registry.h"
#include "update/common/file_checker.h"

namespace update {

// The system version the "[VERSION]" placeholder stands for.
inline constexpr const char16_t* kSystemVersion = u"1.4.1.9";

// "[CURRENTPATH]" gives the install folder (with its trailing separator), "[VERSION]" the system version, any
// other text the empty text.
std::u16string ExpandPlaceholder(std::u16string_view bracketed, std::u16string_view installFolder);
// The element's text with the span from its first "[" through the first "]" after it expanded; a text without
// such a span is unchanged.
std::u16string ExpandEntryValue(const ListEntry& entry, std::u16string_view element,
                                std::u16string_view installFolder);
// True for "y", "yes", "true", "TRUE" and "1" exactly; false otherwise (absent or empty too).
bool ReadReplaceFlag(const ListEntry& entry);
// The decimal value of regval: leading white space, an optional sign, digits up to the first other character;
// 0 without digits; held at the 32-bit limits when out of range.
int32_t ReadRegvalNumber(const ListEntry& entry);

enum class RegRoot {
  LocalMachine,
  ClassesRoot,
  CurrentUser,
  Users,
  PerformanceData,
  PerformanceText,
  PerformanceNlsText,
  CurrentConfig,
  DynData,
};

// Exact, case-sensitive names ("HKEY_LOCAL_MACHINE" ...); any other text gives LocalMachine.
RegRoot RootKeyFromName(std::u16string_view name);
// The hive behind a root; nothing for the roots that have none here (their entries fail).
std::optional<platform::Hive> HiveOfRoot(RegRoot root);
// The registry type number of a type name ("REG_SZ" 1, "REG_DWORD" 4 ...); 0 for any other text.
uint32_t RegTypeFromName(std::u16string_view name);

}  // namespace update
