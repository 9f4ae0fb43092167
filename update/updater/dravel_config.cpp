// "dravel.cfg" reader: 8-bit text, one byte one character, lines read in pieces as a fixed line buffer reads them.
#include "update/updater/dravel_config.h"

#include <vector>

#include "platform/file.h"

namespace update {

namespace {

// Cuts blanks and tabs at both ends and keeps those inside; text of nothing else gives an empty
// string.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The file's physical lines, each cut into pieces of at most kConfigLinePiece characters, without line ends.
std::vector<std::string> Pieces(const std::string& bytes) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    const bool hasEnd = end != std::string::npos;
    if (!hasEnd) end = bytes.size();
    // A line of 20000 characters gives pieces of 8191, 8191 and 3618. The caller treats each piece
    // as a line of its own, so only a backslash at the end of a piece joins it to the next.
    if (end - at > kConfigLinePiece) {
      pieces.push_back(bytes.substr(at, kConfigLinePiece));
      at += kConfigLinePiece;
      continue;
    }
    std::string line = bytes.substr(at, end - at);
    // Files with CR LF line ends would otherwise keep the CR in the value and hide a continuation
    // backslash before it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pieces.push_back(std::move(line));
    at = hasEnd ? end + 1 : end;
  }
  return pieces;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool ReadDravelConfig(const std::string& path, UpdateLog& log, const ConfigSyntaxBox& syntaxBox,
                      std::map<std::string, std::string>& values) {
  log.Writef("read config from %s", path.c_str());
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::Read));
  const int64_t size = file.IsOpen() ? platform::FileSize(file.Get()) : -1;
  // A settings file of more than a few megabytes is no settings file.
  if (size < 0 || size > 16 * 1024 * 1024) {
    log.Write("Read cfg FAILED.");
    return false;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  if (size > 0 && platform::FileRead(file.Get(), bytes.data(), bytes.size()) != size) {
    log.Write("Read cfg FAILED.");
    return false;
  }
  // Counts pieces, not physical lines, so numbers run ahead after an overlong line. For joined
  // lines a message carries the number of the last piece.
  int lineNumber = 0;
  const auto complete = [&](const std::string& line) {
    // A comment needs '#' as the very first character; with a blank before it the line is read as
    // a setting.
    if (line.empty() || line[0] == '#') return;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      if (syntaxBox) syntaxBox(StrFormat("Syntax error in dravel.cfg : %d, %s", lineNumber, line.c_str()));
      values[line] = line;
      return;
    }
    values[Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1));
  };
  std::string logical;
  bool continuing = false;
  bool cut = false;
  for (const std::string& piece : Pieces(bytes)) {
    ++lineNumber;
    std::string text = piece;
    continuing = !text.empty() && text.back() == '\\';
    if (continuing) text.pop_back();
    // With 65000 characters collected and 1000 more to come, 536 are kept, which fills the limit
    // of 65536. Later pieces of the same logical line are then cut to nothing.
    if (logical.size() + text.size() > kConfigLogicalLine) {
      text.resize(kConfigLogicalLine - logical.size());
      // The flag keeps this to one message per logical line; it is cleared when the line is
      // complete.
      if (!cut) log.Writef("dravel.cfg line %d is longer than 64 KiB; the rest is ignored.", lineNumber);
      cut = true;
    }
    logical += text;
    if (continuing) continue;
    complete(logical);
    logical.clear();
    cut = false;
  }
  // A last line that asks for a continuation the file does not have ends there.
  if (continuing) complete(logical);
  return true;
}

// Only the scheme and the length are tested. A missing or empty url gives the default silently,
// while a refused one is logged; 259 characters still pass, 260 do not.
std::string ServerUrlFromConfig(const std::map<std::string, std::string>& values, UpdateLog& log) {
  const auto found = values.find("url");
  if (found == values.end() || found->second.empty()) return kDefaultServerUrl;
  const std::string& url = found->second;
  if (!(StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://")) || url.size() > kMaxServerUrl) {
    log.Writef("The url in dravel.cfg is not an http or https URL of at most %zu characters; the default is used.",
               kMaxServerUrl);
    return kDefaultServerUrl;
  }
  return url;
}

}  // namespace update
