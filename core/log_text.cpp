// Texts from outside (scene scripts' errors, names and values) made fit for one log line.
#include "core/log_text.h"

// Copies the text byte by byte, doubling backslashes so that a typed \n stays distinct from an
// escaped line break.
std::string EscapeLogText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      default:
        // Compared as unsigned: in a signed char, a UTF-8 byte such as 0xC3 is negative and would
        // pass as below 0x20.
        if (byte < 0x20 || byte == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          escaped += "\\x";
          escaped += kHex[byte >> 4];
          escaped += kHex[byte & 0xF];
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}
