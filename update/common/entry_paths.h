// Safety of the names and destinations that downloaded lists give: nothing may be written, read or deleted
// outside the install and temporary folders.
#pragma once

#include <optional>
#include <string>

#include "update/common/file_checker.h"

namespace update {

// Longest server file name; the download names at most 63 characters.
constexpr size_t kMaxEntryNameLength = 63;

enum class EntryPathCheck {
  Ok,
  NameEmpty,
  NameTooLong,
  NameHasSeparator,
  NameIsDotName,   // "." or ".."
  DestEmpty,
  DestAbsolute,    // begins with a separator or a drive letter
  DestLeavesFolder,  // has a ".." part
  NotUtf16,        // a text that does not convert to a path
};

// Fixed text of a check result, for the log.
const char* EntryPathCheckText(EntryPathCheck check);

// The server file name: not empty, at most 63 characters, no '/' or '\', not "." or "..".
EntryPathCheck CheckEntryName(const std::u16string& name);
// The path relative to the install folder: not empty, not absolute, no ".." part; '\' and '/' both separate.
EntryPathCheck CheckEntryDest(const std::u16string& dest);
// Both checks for file, com and activex entries; reg entries name no file and always pass.
EntryPathCheck CheckEntryPaths(const ListEntry& entry);
// The log line of a failed entry: "Refused list entry \"<name>\": <reason>".
std::string EntryRefusalMessage(const ListEntry& entry, EntryPathCheck check);

// The install folder (ending in '/') followed by the destination with '/' separators; nothing when the
// destination fails its check.
std::optional<std::string> InstalledPath(const std::string& installFolder, const std::u16string& dest);

}  // namespace update
