// "dravel.cfg": the updater's name = value settings, of which only `url` is used.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "update/common/update_log.h"

namespace update {

// Longest physical line piece read at once, and longest logical line (continuations joined).
constexpr size_t kConfigLinePiece = 8191;
constexpr size_t kConfigLogicalLine = 64 * 1024;
// Longest server base URL.
constexpr size_t kMaxServerUrl = 259;

// The server base URL when the file names none (or an unusable one).
inline constexpr const char* kDefaultServerUrl = "http://update.pomly.example/TROQ/static/version/";

// Shows "Syntax error in dravel.cfg : <line>, <text>" (caption "error!").
using ConfigSyntaxBox = std::function<void(const std::string& text)>;

// Reads the file: "#" comments, empty lines skipped, a line ending in '\' joined with the next (at most 64 KiB
// together), name and value cut at the first '=' and trimmed of blanks and tabs, a later name replacing an
// earlier one. A line without '=' is reported and stored as both name and value. False when the file cannot be
// opened ("Read cfg FAILED." logged).
bool ReadDravelConfig(const std::string& path, UpdateLog& log, const ConfigSyntaxBox& syntaxBox,
                      std::map<std::string, std::string>& values);

// The server base URL from the values: `url` when it is an http:// or https:// URL of at most 259 characters,
// else the default (a refused value is logged).
std::string ServerUrlFromConfig(const std::map<std::string, std::string>& values, UpdateLog& log);

}  // namespace update
