// Event texts of the mailbox rows: their fields, separators and the one join and split of them.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/engine_messages.h"

// Fields are joined with "|"; only the decoder-metadata row uses "|#@", because its data may itself hold "|".
// Numbers in fields are decimal.
inline constexpr std::string_view kPayloadSeparator = "|";
inline constexpr std::string_view kDecoderMetadataSeparator = "|#@";
inline constexpr std::u16string_view kPayloadSeparatorW = u"|";
inline constexpr std::u16string_view kDecoderMetadataSeparatorW = u"|#@";

struct MailboxInfo {
  MailboxRow row;
  std::string_view name;
  std::string_view reader;     // the engine method that answers the row's front
  bool popByReader;            // false: the front stays until UnlockCallbackEvent pops it
  std::string_view separator;
  std::array<std::string_view, 5> fields;  // in order; unused places empty
  uint32_t fieldCount;
};

// Row 2 holds two shapes: an error is code, code text, detail; a status is code, text. Row 3 holds one name per
// text and is never split.
inline constexpr std::array<MailboxInfo, MAILBOX_COUNT> kMailboxes{{
    {MAILBOX_VARCHANGE, "MAILBOX_VARCHANGE", "GetLastVariableChanged", true, kPayloadSeparator,
     {"station", "channel", "name", "value"}, 4},
    {MAILBOX_USERSCRIPT, "MAILBOX_USERSCRIPT", "GetJScriptNameCallByLua", true, kPayloadSeparator,
     {"function", "parameter"}, 2},
    {MAILBOX_ERROR, "MAILBOX_ERROR", "GetLastError", true, kPayloadSeparator, {"code", "text", "detail"}, 3},
    {MAILBOX_INTERACTIVITY, "MAILBOX_INTERACTIVITY", "GetInteractivityObject", false, kPayloadSeparator,
     {"name"}, 1},
    {MAILBOX_SERVERCOMMAND, "MAILBOX_SERVERCOMMAND", "GetLastServerCommand", true, kPayloadSeparator,
     {"station", "channel", "command"}, 3},
    {MAILBOX_PUBLISH, "MAILBOX_PUBLISH", "GetLastPublish", true, kPayloadSeparator,
     {"station", "channel", "layer", "url", "param"}, 5},
    {MAILBOX_DECODERMETADATA, "MAILBOX_DECODERMETADATA", "GetLastDecoderMetadata", true,
     kDecoderMetadataSeparator, {"viewport", "video", "clip", "data"}, 4},
    {MAILBOX_TIMELINETRIGGER, "MAILBOX_TIMELINETRIGGER", "GetLastTimelineTrigger", true, kPayloadSeparator,
     {"playable", "director", "tag", "data"}, 4},
}};

// Separator of a row's texts (row 6 "|#@", every other row "|").
constexpr std::string_view PayloadSeparator(MailboxRow row) {
  return row == MAILBOX_DECODERMETADATA ? kDecoderMetadataSeparator : kPayloadSeparator;
}
constexpr std::u16string_view PayloadSeparatorW(MailboxRow row) {
  return row == MAILBOX_DECODERMETADATA ? kDecoderMetadataSeparatorW : kPayloadSeparatorW;
}

namespace payload_detail {

template <typename Char>
std::basic_string<Char> Join(std::initializer_list<std::basic_string_view<Char>> fields,
                             std::basic_string_view<Char> separator) {
  std::basic_string<Char> text;
  bool first = true;
  for (std::basic_string_view<Char> field : fields) {
    if (!first) text.append(separator);
    text.append(field);
    first = false;
  }
  return text;
}

template <typename Char>
std::vector<std::basic_string<Char>> Split(std::basic_string_view<Char> text, std::basic_string_view<Char> separator) {
  std::vector<std::basic_string<Char>> fields;
  if (separator.empty()) {
    fields.emplace_back(text);
    return fields;
  }
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::basic_string_view<Char>::npos) break;
    fields.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  fields.emplace_back(text.substr(start));
  return fields;
}

}  // namespace payload_detail

// The fields joined with the separator, in order: the engine's side (byte strings) and the client's (UTF-16).
inline std::string JoinPayload(std::initializer_list<std::string_view> fields, std::string_view separator) {
  return payload_detail::Join<char>(fields, separator);
}
inline std::u16string JoinPayload(std::initializer_list<std::u16string_view> fields, std::u16string_view separator) {
  return payload_detail::Join<char16_t>(fields, separator);
}

// The text cut at every separator: n separators give n + 1 fields, so the empty text is one empty field. An
// empty separator yields the whole text as one field.
inline std::vector<std::string> SplitPayload(std::string_view text, std::string_view separator) {
  return payload_detail::Split<char>(text, separator);
}
inline std::vector<std::u16string> SplitPayload(std::u16string_view text, std::u16string_view separator) {
  return payload_detail::Split<char16_t>(text, separator);
}
