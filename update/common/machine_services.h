// Administrator rights and program shortcuts of the installation programs.
#pragma once

#include <string>

namespace update {

// An administrator here is a user who may write the install root and the machine hive of the registry.
bool IsAdminUser();

// Result of CreateShortcut: 0 when made, else the failure HRESULT.
constexpr long kShortcutMade = 0;
constexpr long kShortcutFailed = static_cast<long>(0x80004005);  // E_FAIL

// A launcher at shortcutPath (a ".desktop" file) that starts the target (made absolute against the current
// folder) with the description as its name, shown with the icon file when one is given.
long CreateShortcut(const std::string& shortcutPath, const std::string& target, const std::string& description,
                    const std::string& icon = "");

}  // namespace update
