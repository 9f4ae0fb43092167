// XML text routines: error texts, options, entities, line and column, UTF-16 detection and strict conversions.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/text_convert.h"
#include "core/xml.h"
#include "core/xml_internal.h"

using namespace xml_detail;

namespace {

// Indexed by the numeric value of XmlError, so the order must follow that enum. Keep the declared
// size in step with the list: a surplus entry does not compile, while a missing one leaves a null
// pointer in the last slot that XmlErrorText would hand out.
constexpr std::array<const char*, 25> kErrorTexts = {
    "No error",
    "Warning: Unmatched end tag",
    "Error: No XML data",
    "Error: First token not start tag",
    "Error: Missing start tag name",
    "Error: Missing end tag name",
    "Error: Unmatched quote",
    "Error: Unmatched end tag",
    "Error: Unmatched clear tag end",
    "Error: Unexpected token found",
    "Error: Invalid tag found",
    "Error: No elements found",
    "Error: File not found",
    "Error: First Tag not found",
    "Error: Unknown character entity",
    "Error: unable to convert between UNICODE and MultiByte chars",
    "Error: unable to open file for writing",
    "Error: cannot write into file",
    "Warning: Base64-string length is not a multiple of 4",
    "Error: Base64-string contains an illegal character",
    "Warning: Base64-string is truncated",
    "Error: Base64 decode output buffer is too small",
    "Error: Nesting too deep",
    "Error: Document too large",
    "Error: cannot read from file",
};

struct Entity {
  // The whole reference with its ampersand and semicolon, so its size is both the encoded length
  // and the distance the decoder skips.
  std::string_view text;
  char value;
};
// No text here is a prefix of another and no value appears twice, so at most one entry fits and
// the search order does not matter.
constexpr std::array<Entity, 5> kEntities = {{
    {"&amp;", '&'},
    {"&lt;", '<'},
    {"&gt;", '>'},
    {"&quot;", '"'},
    {"&apos;", '\''},
}};

// Bytes a character takes when the UTF-8 option is on, by its first byte; anything that cannot start a sequence
// steps 1 (NUL too: texts are cut at their first NUL before they get here).
size_t Utf8LeadLength(uint8_t lead) {
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII, and 0xF5
  // upwards because those would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Makes one pass with no look at existing references, so text that is already encoded gets encoded
// again: "&lt;" becomes "&amp;lt;".
template <typename Ch>
std::basic_string<Ch> EncodeEntitiesT(std::basic_string_view<Ch> text) {
  std::basic_string<Ch> out;
  out.reserve(text.size());
  for (Ch c : text) {
    const Entity* hit = nullptr;
    for (const Entity& e : kEntities) {
      if (Unit(c) == static_cast<uint32_t>(e.value)) hit = &e;
    }
    if (hit) {
      AppendAscii(out, hit->text);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Must count exactly what EncodeEntitiesT writes, so both use the same table. "a<b" gives 1 + 4 +
// 1 = 6; no terminator is included.
template <typename Ch>
size_t EncodedLengthT(std::basic_string_view<Ch> text) {
  size_t length = 0;
  for (Ch c : text) {
    size_t add = 1;
    for (const Entity& e : kEntities) {
      if (Unit(c) == static_cast<uint32_t>(e.value)) add = e.text.size();
    }
    length += add;
  }
  return length;
}

// The -1 for a non-digit is what ends the digit loop in DecodeEntitiesT; hex letters count only
// when hex is set.
int DigitValue(uint32_t c, bool hex) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (hex && c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (hex && c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// All or nothing: the first bad reference drops the output and returns nullopt, with the offset of
// its ampersand, in units of the input, stored in errorOffset. That pointer may be null and is
// left untouched on success.
template <typename Ch>
std::optional<std::basic_string<Ch>> DecodeEntitiesT(std::basic_string_view<Ch> text, size_t* errorOffset) {
  std::basic_string<Ch> out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (text[i] != Ch('&')) {
      out.push_back(text[i++]);
      continue;
    }
    const size_t amp = i;
    bool ok = false;
    if (i + 1 < n && text[i + 1] == Ch('#')) {
      size_t j = i + 2;
      // Only a lower-case x selects hex. In "&#X41;" the X is no decimal digit, so the run is
      // empty and the reference fails.
      const bool hex = j < n && text[j] == Ch('x');
      if (hex) ++j;
      const uint32_t base = hex ? 16 : 10;
      uint32_t value = 0;
      size_t digits = 0;
      // For "&#x41;" the value goes 4, then 4 * 16 + 1 = 65, which is 'A'. The digit count is kept
      // apart from the value so that "&#;" can be told from a run of zeros.
      for (int d; j < n && (d = DigitValue(Unit(text[j]), hex)) >= 0; ++j, ++digits) {
        // Saturate above the Unicode range so that long digit runs cannot wrap into a valid value.
        value = std::min<uint32_t>(value * base + static_cast<uint32_t>(d), 0x110000);
      }
      // AppendCodePoint comes last because it writes to the output; the digits and the semicolon
      // must be confirmed before that. It also refuses 0, surrogates and the saturated value, so
      // "&#0;" is an error.
      if (digits > 0 && j < n && text[j] == Ch(';') && AppendCodePoint(out, value)) {
        i = j + 1;
        ok = true;
      }
    } else {
      for (const Entity& e : kEntities) {
        if (StartsWithAsciiNoCase(text, i, e.text)) {
          out.push_back(static_cast<Ch>(e.value));
          // Skipping the whole reference keeps its result from being scanned again: "&amp;lt;"
          // decodes to "&lt;" and not to "<".
          i += e.text.size();
          ok = true;
          break;
        }
      }
    }
    if (!ok) {
      if (errorOffset) *errorOffset = amp;
      return std::nullopt;
    }
  }
  return out;
}

// The text may run on past the name, but the next unit must be one that can end a tag name. For
// the name "item", "item/>" matches and "items" does not.
template <typename Ch>
bool TagNameMatchesT(std::basic_string_view<Ch> name, std::basic_string_view<Ch> text) {
  if (text.size() < name.size() || !EqualsNoCase(name, text.substr(0, name.size()))) return false;
  if (text.size() == name.size()) return true;
  const Ch c = text[name.size()];
  return IsSpace(c) || c == Ch('/') || c == Ch('<') || c == Ch('=') || c == Ch('>');
}

template <typename Ch>
XmlPosition LineColumnT(std::basic_string_view<Ch> text, size_t position, bool utf8) {
  XmlPosition p{1, 1};
  position = std::min(position, text.size());
  size_t i = 0;
  while (i < position) {
    if (text[i] == Ch('\n')) {
      ++p.line;
      p.column = 1;
      ++i;
    } else {
      ++p.column;
      // Steps by whole characters, so a column is a character and not a byte. A position inside a
      // multi-byte character reports the column after it.
      i += CharLength(text, i, utf8);
    }
  }
  return p;
}

}  // namespace

namespace xml_detail {

// Returns at least 1, even at or past the end, so a loop that steps by it always advances. A
// broken sequence counts only the continuation bytes present: E2 82 followed by 'A' has length 2.
size_t CharLength(std::string_view text, size_t pos, bool utf8) {
  if (!utf8 || pos >= text.size()) return 1;
  const size_t want = Utf8LeadLength(static_cast<uint8_t>(text[pos]));
  size_t length = 1;
  while (length < want && pos + length < text.size() &&
         (static_cast<uint8_t>(text[pos + length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

// The flag is ignored; it exists so that LineColumnT can call either overload the same way. A
// surrogate without its partner counts as one character.
size_t CharLength(std::u16string_view text, size_t pos, bool) {
  if (pos + 1 < text.size() && IsHighSurrogate(text[pos]) && IsLowSurrogate(text[pos + 1])) return 2;
  return 1;
}

// Refuses NUL, surrogates and values above U+10FFFF before writing, so on false the string is
// unchanged. U+20AC takes the three-byte branch and becomes E2 82 AC.
bool AppendCodePoint(std::string& out, uint32_t cp) {
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return true;
}

bool AppendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // The subtraction leaves a 20-bit value, ten bits for each surrogate. U+1F600 becomes 0xF600,
    // which splits into 0x3D and 0x200 and gives D83D DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
  }
  return true;
}

}  // namespace xml_detail

const char* XmlErrorText(int32_t code) {
  // The sign is tested before the cast, since a negative code would turn into a huge index.
  if (code < 0 || static_cast<size_t>(code) >= kErrorTexts.size()) return "Unknown";
  return kErrorTexts[static_cast<size_t>(code)];
}

const char* XmlErrorText(XmlError error) { return XmlErrorText(static_cast<int32_t>(error)); }

template <>
XmlOptions& XmlProcessOptions<char>() {
  // One object per character type, shared by the whole process: a change to the char options
  // leaves the char16_t options as they are.
  static XmlOptions options;
  return options;
}

template <>
XmlOptions& XmlProcessOptions<char16_t>() {
  static XmlOptions options;
  return options;
}

// A count of 0 means the whole text, not an empty copy; a count beyond the end is cut to the
// text's length.
std::string XmlDuplicateText(size_t count, std::string_view text) {
  return std::string(count == 0 ? text : text.substr(0, count));
}
std::u16string XmlDuplicateText(size_t count, std::u16string_view text) {
  return std::u16string(count == 0 ? text : text.substr(0, count));
}

std::string XmlEncodeEntities(std::string_view text) { return EncodeEntitiesT(text); }
std::u16string XmlEncodeEntities(std::u16string_view text) { return EncodeEntitiesT(text); }
size_t XmlEncodedLength(std::string_view text) { return EncodedLengthT(text); }
size_t XmlEncodedLength(std::u16string_view text) { return EncodedLengthT(text); }

std::optional<std::string> XmlDecodeEntities(std::string_view text, size_t* errorOffset) {
  return DecodeEntitiesT(text, errorOffset);
}
std::optional<std::u16string> XmlDecodeEntities(std::u16string_view text, size_t* errorOffset) {
  return DecodeEntitiesT(text, errorOffset);
}

bool XmlTagNameMatches(std::string_view name, std::string_view text) { return TagNameMatchesT(name, text); }
bool XmlTagNameMatches(std::u16string_view name, std::u16string_view text) { return TagNameMatchesT(name, text); }

// The column depends on the current utf8 option: a two-byte character takes one column with it on
// and two with it off.
XmlPosition XmlLineColumn(std::string_view text, size_t position) {
  return LineColumnT(text, position, XmlProcessOptions<char>().utf8);
}
XmlPosition XmlLineColumn(std::u16string_view text, size_t position) { return LineColumnT(text, position, true); }

// Both go through the strict range conversions of core/text_convert.h, which keep NUL units (the whole-string
// forms stop at the first NUL) and report illegal input.
std::optional<std::string> XmlWideToMultiByte(std::u16string_view text) {
  std::string out(text.size() * 3, '\0');  // a unit needs at most three bytes, a surrogate pair four
  const char16_t* source = text.data();
  char* target = out.data();
  if (ConvertUtf16ToUtf8(&source, source + text.size(), &target, target + out.size()) != ConversionResult::Ok) {
    return std::nullopt;
  }
  // The converter has moved target past its last written unit, so the difference is the real
  // length and the spare zeros are cut off.
  out.resize(static_cast<size_t>(target - out.data()));
  return out;
}

std::optional<std::u16string> XmlMultiByteToWide(std::string_view text) {
  std::u16string out(text.size(), u'\0');  // never more units than bytes
  const char* source = text.data();
  char16_t* target = out.data();
  if (ConvertUtf8ToUtf16(&source, source + text.size(), &target, target + out.size()) != ConversionResult::Ok) {
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(target - out.data()));
  return out;
}

// A byte order mark decides first; a UTF-8 mark rules UTF-16 out; otherwise zero bytes in up to
// 256 pairs are counted. bigEndian may be null and is written only when the answer is true.
bool XmlLooksLikeUtf16(const void* bytes, size_t count, bool* bigEndian) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  bool big = false, yes = false;
  if (count >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    yes = true;
  } else if (count >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    yes = big = true;
  } else if (count >= 2 && !(count >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)) {
    // Markup is mostly ASCII: in UTF-16 every such unit has one zero byte, while UTF-8 text has none at all.
    const size_t pairs = std::min<size_t>(count / 2, 256);
    size_t le = 0, be = 0;
    for (size_t i = 0; i < pairs; ++i) {
      const uint8_t first = b[2 * i], second = b[2 * i + 1];
      if (first != 0 && second == 0) ++le;
      if (first == 0 && second != 0) ++be;
    }
    // Needs a strict majority: of 4 pairs, 2 are not enough and 3 are.
    if (le * 2 > pairs) {
      yes = true;
    } else if (be * 2 > pairs) {
      yes = big = true;
    }
  }
  if (yes && bigEndian) *bigEndian = big;
  return yes;
}

bool XmlGuessUtf8(const void* bytes, size_t count) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  count = std::min<size_t>(count, 200);
  // Fewer than 25 bytes are too little to judge and give false, even with a UTF-8 mark.
  if (count < 25 || XmlLooksLikeUtf16(b, count)) return false;
  if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return true;
  for (size_t i = 0; i < count;) {
    const size_t length = Utf8LeadLength(b[i]);
    // The bound on count lets a sequence cut off by the 200-byte window pass instead of failing
    // for its unseen bytes.
    for (size_t k = 1; k < length && i + k < count; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  const std::string_view text(reinterpret_cast<const char*>(b), count);
  // The first "encoding" followed by an equals sign and a quote settles the answer; other
  // occurrences are passed over. Without such a declaration the bytes count as UTF-8.
  for (size_t at = text.find("encoding"); at != std::string_view::npos; at = text.find("encoding", at + 1)) {
    size_t i = at + 8;
    while (i < count && IsSpace(text[i])) ++i;
    if (i >= count || text[i] != '=') continue;
    ++i;
    while (i < count && IsSpace(text[i])) ++i;
    if (i >= count || (text[i] != '"' && text[i] != '\'')) continue;
    ++i;
    return StartsWithAsciiNoCase(text, i, "utf-8") || StartsWithAsciiNoCase(text, i, "utf8");
  }
  return true;
}
