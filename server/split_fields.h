// Field splitting of command lines ("|") and of variable and control lists ("$" with "$$" for a literal "$"), and
// the name and value pairs of such a list.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pomly::server {

// Splits at every separator (adjacent separators give an empty field, nothing is trimmed), drops the empty fields
// at the front and appends one empty field. With "$", a "$$" found scanning from the start is a literal "$"; with
// "|", the first field is lower-cased.
std::vector<std::string> SplitFields(std::string_view text, char separator);
std::vector<std::u16string> SplitFieldsWide(std::u16string_view text);

// The pairs of a variable list (UTF-8) or a control list (UTF-16): every ":" stands for "$", the fields are split as
// above and taken two by two up to the first empty name, each percent-decoded; a missing last value is empty.
std::vector<std::pair<std::string, std::string>> ListPairs(std::string_view list);
std::vector<std::pair<std::u16string, std::u16string>> ListPairsWide(std::u16string_view list);

}  // namespace pomly::server
