// What the component methods share: the not-ready answers, out-value writers and text conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/text_convert.h"
#include "engine/script_engine.h"
#include "platform/bstr.h"
#include "server/command_builders.h"

namespace pomly::server {

// The answers of methods that find nothing (or no engine yet).
inline constexpr uint32_t kNoId = 0xFFFFFFFFu;
inline constexpr float kNoFloat = 4294967296.0f;  // 2 to the power 32
inline constexpr int32_t kNoPosition = -1;

// Writes an out value; a null slot (a caller in the same process passing none) is left alone.
template <typename T, typename V>
inline void Put(T* out, V value) {
  if (out != nullptr) *out = static_cast<T>(value);
}
// A text answer as a new string the caller frees.
inline void PutText(platform::BSTR* out, const std::string& utf8) {
  if (out != nullptr) *out = Utf8ToBstr(utf8);
}
inline void PutWide(platform::BSTR* out, const std::u16string& text) {
  if (out != nullptr) *out = WideToBstr(text);
}
// "No text": the null string.
inline void PutNoText(platform::BSTR* out) {
  if (out != nullptr) *out = nullptr;
}

// Longest texts a client may pass, by what they name, in characters as they arrive (UTF-16 units; the commands
// they become bound their UTF-8 bytes alike). A longer text is refused before it is converted: the method does
// nothing and answers S_FALSE, with its not-found answer in an out value.
inline constexpr size_t kMaxUrlText = kMaxCommandUrlBytes;     // a URL or a path: scene, image, playlist, video, folder
inline constexpr size_t kMaxUrlListText = 16384;               // a space-separated list of URLs (stations, collectors)
inline constexpr size_t kMaxNameText = kMaxCommandNameBytes;   // a name: director, tag, image, function, key, variable
inline constexpr size_t kMaxValueText = kMaxDecodedCommandText;  // a value: variable, control channel, user profile
inline constexpr size_t kMaxFreeText = 64u * 1024;             // a free text: a message, a log line, a decoder command
// A scene's script sets variables within what a page may.
static_assert(kScriptVariableNameBytes == kMaxNameText && kScriptVariableValueBytes == kMaxValueText);

// Whether each of a call's texts fits its limit. A call with a text past it is refused; the first refusal of a
// burst is logged, and the burst's end, at the next call whose texts all fit, with its count.
struct ClientText {
  platform::BSTR text;
  size_t limit;
  const char* what;
};
bool TextsFit(std::initializer_list<ClientText> texts);
inline bool TextFits(platform::BSTR text, size_t limit, const char* what) { return TextsFit({{text, limit, what}}); }

// Log-ins one client connection may hold at once, over all its windows; log-ins all connections hold together;
// and the floor a connection keeps past that bound, so that a page's first log-ins are taken whatever the others
// hold. More are refused. Each keeps at most one service URL list of kMaxUrlListText in its station.
// A station's user profile: entries, and their keys' and values' characters together (UTF-16 units). A set past
// either is refused (S_FALSE), one log line for a burst; a commit sends at most this much.
inline constexpr size_t kMaxProfileEntries = 256;
inline constexpr size_t kMaxProfileChars = 32u * 1024;

inline constexpr size_t kMaxLoginsPerConnection = 64;
inline constexpr size_t kMaxLoginsInEngine = 1024;
inline constexpr size_t kLoginsFloor = 2;

// A client's text as the engine takes it. The system's narrow code page is UTF-8 here, so the "ANSI" and the
// UTF-8 forms are one; a null string counts as empty.
inline std::string Narrow(platform::BSTR text) { return BstrToUtf8(text); }
inline std::u16string Wide(platform::BSTR text) { return BstrToWide(text); }

}  // namespace pomly::server
