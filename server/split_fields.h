// Field splitting of command lines ("|") and of variable and control lists ("$" with "$$" for a literal "$").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pomly::server {

// Splits at every separator (adjacent separators give an empty field, nothing is trimmed), drops the empty fields
// at the front and appends one empty field. With "$", a "$$" found scanning from the start is a literal "$"; with
// "|", the first field is lower-cased.
std::vector<std::string> SplitFields(std::string_view text, char separator);
std::vector<std::u16string> SplitFieldsWide(std::u16string_view text);

}  // namespace pomly::server
