// Texts from outside (scene scripts' errors, names and values) made fit for one log line.
#pragma once

#include <string>
#include <string_view>

// The text with its line breaks, other control characters and backslashes written as escapes ("\n", "\r", "\t",
// "\x1b", "\\"), so that whatever a scene's script writes stays inside the one log line it is part of and cannot
// forge another. Every other byte is kept.
std::string EscapeLogText(std::string_view text);
