// Number and version texts, and the engine's seconds clock.
#include "core/numbers.h"

#include <locale>
#include <sstream>

#include "platform/clock.h"

namespace {

// Shared by the integer and float readers; the type argument selects the range that the stream
// checks.
template <typename Number>
Number ExtractNumber(std::string_view text) {
  std::istringstream stream{std::string(text)};
  // Without this the stream would follow the global locale, which may use another decimal
  // separator.
  stream.imbue(std::locale::classic());
  Number value{};
  stream >> value;
  // An out-of-range read stores a limit value and sets fail, so "4294967296" as uint32_t must be
  // replaced by 0 here.
  return stream.fail() ? Number{} : value;
}

}  // namespace

uint32_t StringToUInt(std::string_view text) {
  return ExtractNumber<uint32_t>(text);
}

uint32_t ParseIntText(const char* text) {
  // Tested first because a string_view must not be built from null.
  return text ? StringToUInt(text) : 0;
}

uint32_t ReadUnsignedFromText(std::string_view text) {
  return ExtractNumber<uint32_t>(text);
}

uint32_t ParseUnsignedText(const char* text) {
  return text ? ReadUnsignedFromText(text) : 0;
}

float StringToFloat(std::string_view text) {
  return ExtractNumber<float>(text);
}

float ParseFloatText(const char* text) {
  return text ? StringToFloat(text) : 0.0f;
}

std::string UIntToString(uint32_t value) {
  return std::to_string(value);
}

std::string VersionToString(uint32_t version) {
  return std::to_string(version >> 28) + "." + std::to_string((version >> 24) & 0xFu) + "." +
         std::to_string((version >> 16) & 0xFFu) + "." + std::to_string(version & 0xFFFFu);
}

double SecondsNow() {
  return platform::MonotonicSeconds();
}
