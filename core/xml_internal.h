// Internals shared by the XML node, parser and text files: node access, ASCII case folding, stepping, code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/xml.h"

namespace xml_detail {

template <typename Ch>
constexpr uint32_t Unit(Ch c) {
  return static_cast<std::make_unsigned_t<Ch>>(c);
}

template <typename Ch>
constexpr uint32_t FoldAscii(Ch c) {
  uint32_t u = Unit(c);
  return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

template <typename Ch>
constexpr bool IsSpace(Ch c) {
  return c == Ch(' ') || c == Ch('\t') || c == Ch('\n') || c == Ch('\r');
}

// Whole names, ASCII case ignored (other letters compare exactly).
template <typename Ch>
bool EqualsNoCase(std::basic_string_view<Ch> a, std::basic_string_view<Ch> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Whether text[pos...] begins with the ASCII pattern, case ignored.
template <typename Ch>
bool StartsWithAsciiNoCase(std::basic_string_view<Ch> text, size_t pos, std::string_view pattern) {
  if (pos > text.size() || text.size() - pos < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (FoldAscii(text[pos + i]) != FoldAscii(pattern[i])) return false;
  }
  return true;
}

// First position at or after from where the ASCII pattern starts, case ignored; npos when none.
template <typename Ch>
size_t FindAsciiNoCase(std::basic_string_view<Ch> text, size_t from, std::string_view pattern) {
  if (pattern.empty()) return from <= text.size() ? from : std::basic_string_view<Ch>::npos;
  for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
    if (StartsWithAsciiNoCase(text, i, pattern)) return i;
  }
  return std::basic_string_view<Ch>::npos;
}

template <typename Ch>
std::basic_string<Ch> FromAscii(std::string_view ascii) {
  return std::basic_string<Ch>(ascii.begin(), ascii.end());
}

template <typename Ch>
void AppendAscii(std::basic_string<Ch>& out, std::string_view ascii) {
  out.append(ascii.begin(), ascii.end());
}

// Code units of the character at pos: the stepping table for UTF-8 lead bytes (option on), cut short at a
// byte that does not continue the sequence and at the end; a surrogate pair in UTF-16. At least 1.
size_t CharLength(std::string_view text, size_t pos, bool utf8);
size_t CharLength(std::u16string_view text, size_t pos, bool utf8);

// Appends a code point in the build's encoding; false (nothing appended) for 0, a surrogate or above 0x10FFFF.
bool AppendCodePoint(std::string& out, uint32_t codePoint);
bool AppendCodePoint(std::u16string& out, uint32_t codePoint);

}  // namespace xml_detail

// Direct access to node data for the parser and the node operations.
template <typename Ch>
struct XmlNodeAccess {
  using Data = XmlNodeData<Ch>;
  using Node = BasicXmlNode<Ch>;
  using String = std::basic_string<Ch>;

  // A handle that takes over the reference the data was created with.
  static Node Adopt(Data* data) { return Node(data); }
  static Data* Get(const Node& node) { return node.m_data; }
  // New child data holding its parent's reference, inserted before the position-th child (appended for -1).
  static Data* InsertChild(Data* parent, std::optional<String> name, bool declaration, int32_t position);
  static void AppendText(Data* node, String text);
  static void AppendClear(Data* node, String value, String opening, String closing);
  static void Compact(Data* node);
};

extern template struct XmlNodeAccess<char>;
extern template struct XmlNodeAccess<char16_t>;
