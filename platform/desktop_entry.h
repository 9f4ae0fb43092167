// Shortcuts to programs as desktop-entry files (the menu's "Type=Application" launchers).
#pragma once

#include <string>
#include <vector>

namespace platform {

// The Exec value that starts the program with the arguments: each one quoted when it holds a character the format
// reserves, '"', '`', '$' and '\' escaped inside the quotes, '%' doubled; then '\' escaped once more, as in every
// string value of the format.
std::string DesktopExecValue(const std::string& program, const std::vector<std::string>& arguments = {});

// Writes (replacing) a launcher of the absolute program path (and its arguments) with that name, and the icon file
// when one is given, at the file path, through a temporary file and a rename. False when the program path is not
// absolute, a text holds a line break or a control character, or the file cannot be written.
bool WriteDesktopEntry(const std::string& file, const std::string& program, const std::string& name,
                       const std::vector<std::string>& arguments = {}, const std::string& icon = "");

}  // namespace platform
