// SplitFields and SplitFieldsWide, and the pairs of variable and control lists.
#include "server/split_fields.h"

#include "core/text_convert.h"

namespace pomly::server {

namespace {

// The escape is found by scanning, not by swapping in a marker byte, so every input byte (0x01 included) survives.
template <typename Char>
std::vector<std::basic_string<Char>> Split(std::basic_string_view<Char> text, Char separator, bool dollarEscape) {
  // One field exists from the start, so back() is valid at once. An empty text leaves just that
  // empty field, which the trimming below removes.
  std::vector<std::basic_string<Char>> fields(1);
  for (size_t i = 0; i < text.size(); ++i) {
    Char c = text[i];
    // Escapes pair up from the left: "a$$$b" gives "a$" and "b", as the first two are one literal
    // and the third separates.
    if (c != separator) {
      fields.back() += c;
    } else if (dollarEscape && i + 1 < text.size() && text[i + 1] == separator) {
      fields.back() += c;
      ++i;
    } else {
      fields.emplace_back();
    }
  }
  // Only the front is trimmed: "||a||b" split at "|" gives "a", "" and "b".
  size_t leading = 0;
  while (leading < fields.size() && fields[leading].empty()) ++leading;
  fields.erase(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(leading));
  return fields;
}

template <typename Char, typename Decode>
std::vector<std::pair<std::basic_string<Char>, std::basic_string<Char>>> Pairs(std::basic_string_view<Char> list,
                                                                                  Decode decode) {
  std::basic_string<Char> text(list);
  // Replaced before the split, so "::" and ":$" also count as the escape for a literal "$".
  // Decoding comes after it, so a percent-encoded separator stays inside its field.
  for (Char& c : text) {
    if (c == Char(':')) c = Char('$');
  }
  std::vector<std::basic_string<Char>> fields = Split<Char>(text, Char('$'), true);
  // The extra field supplies a missing last value: "a$1$b" gives (a, 1) and (b, empty), while for
  // "a$1" it has no partner and the loop stops.
  fields.emplace_back();
  std::vector<std::pair<std::basic_string<Char>, std::basic_string<Char>>> pairs;
  for (size_t i = 0; i + 1 < fields.size() && !fields[i].empty(); i += 2) {
    pairs.emplace_back(decode(fields[i]), decode(fields[i + 1]));
  }
  return pairs;
}

}  // namespace

std::vector<std::string> SplitFields(std::string_view text, char separator) {
  std::vector<std::string> fields = Split<char>(text, separator, separator == '$');
  // Text made of separators alone leaves no fields, hence the check before front(). "|LOGIN|A"
  // gives "login", "A" and the closing empty field.
  if (separator == '|' && !fields.empty()) ToLowerInPlace(fields.front());
  fields.emplace_back();
  return fields;
}

std::vector<std::u16string> SplitFieldsWide(std::u16string_view text) {
  std::vector<std::u16string> fields = Split<char16_t>(text, u'$', true);
  fields.emplace_back();
  return fields;
}

std::vector<std::pair<std::string, std::string>> ListPairs(std::string_view list) {
  return Pairs<char>(list, [](std::string_view field) { return PercentDecode(field); });
}

std::vector<std::pair<std::u16string, std::u16string>> ListPairsWide(std::u16string_view list) {
  return Pairs<char16_t>(list, [](std::u16string_view field) { return PercentDecodeWide(field); });
}

}  // namespace pomly::server
