// Conversions of script values for the page methods: booleans, 32-bit integers, doubles and UTF-8 texts to the
// declared parameter types.
#include "plugins/npapi/arguments.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "core/text_convert.h"

namespace npapi {

namespace {

using plugins::PageType;
using plugins::PageValue;

// Truncated toward zero and kept inside [low, high]; NaN is 0.
template <typename T>
T SaturatingTruncate(double value) {
  // NaN compares false with both limits and would reach the cast below, which is undefined for it.
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(value);
  if (truncated <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  // The largest int64_t has no exact double and rounds up to 2^63, which does not fit the type.
  // Testing with >= catches that value too. For int32_t, 3e9 gives 2147483647 and -2.7 gives -2.
  if (truncated >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(truncated);
}

// The view borrows the variant's characters and takes its end from the stored length, not from a
// terminating zero; it must not outlive the variant.
std::string_view TextOf(const NPVariant& value) {
  const NPString& s = value.value.stringValue;
  if (s.UTF8Characters == nullptr) return {};
  return std::string_view(s.UTF8Characters, s.UTF8Length);
}

// The decimal number a text begins with, after blanks and an optional sign, as the C library's readers do:
// digits after it are ignored, no digits give 0, and a number past 64 bits stays at the end of the range.
struct Decimal {
  bool negative = false;
  // Holds the number only while overflow is false; after an overflow it is a leftover, so readers
  // test the flag first.
  uint64_t magnitude = 0;
  bool overflow = false;
};
Decimal ReadDecimal(std::string_view text) {
  Decimal d;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Rearranged from magnitude * 10 + digit > max so that the test itself cannot overflow. After
    // 1844674407370955161 a digit 5 still fits and gives exactly 2^64 - 1, while a 6 sets the
    // flag.
    if (d.magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      d.overflow = true;
      continue;
    }
    d.magnitude = d.magnitude * 10 + digit;
  }
  return d;
}

// Unsigned reading: a minus wraps the number as the C library's unsigned readers do; past 32 bits is the top.
uint32_t TextToU32(std::string_view text) {
  const Decimal d = ReadDecimal(text);
  // Tested before the sign, so "-5000000000" also gives 4294967295; a smaller negative wraps
  // below, "-5" to 4294967291.
  if (d.overflow || d.magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  const uint32_t value = static_cast<uint32_t>(d.magnitude);
  return d.negative ? static_cast<uint32_t>(0u - value) : value;
}

int64_t TextToI64(std::string_view text) {
  const Decimal d = ReadDecimal(text);
  // The negative side reaches one further: 2^63 is allowed after a minus, 2^63 - 1 without it.
  const uint64_t limit = d.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (d.overflow || d.magnitude > limit) {
    return d.negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  // The negation is done in unsigned arithmetic, because 2^63 has no positive int64_t that could
  // be negated.
  return d.negative ? static_cast<int64_t>(0 - d.magnitude) : static_cast<int64_t>(d.magnitude);
}

// Read in 64 bits first and then limited, so "3000000000" stays at 2147483647 instead of wrapping
// to a negative number.
int32_t TextToI32(std::string_view text) {
  const int64_t value = TextToI64(text);
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

float TextToF32(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  // from_chars takes a leading minus but no plus and skips no blanks, so both are stepped over
  // here.
  if (i < text.size() && text[i] == '+') ++i;
  double value = 0.0;
  // Reads the longest number at the front and ignores what follows: "1.5px" gives 1.5. The decimal
  // point does not depend on the locale.
  const auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) return 0.0f;
  if (error != std::errc()) return 0.0f;
  return static_cast<float>(value);  // past the float range: infinity, as the narrowing of a double gives
}

// Casting a double beyond the float range is undefined in C++, so those values become infinity
// before the cast: 1e39 gives infinity.
float DoubleToF32(double value) {
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < std::numeric_limits<float>::lowest()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// The text form of a script value. *noText is only ever set, not cleared, so the caller
// initialises it and can use one flag for several arguments.
std::u16string NumberText(const NPVariant& value, bool* noText) {
  char text[32];
  switch (value.type) {
    case NPVariantType_String: return Utf8ToWide(TextOf(value));
    case NPVariantType_Bool: return value.value.boolValue ? u"true" : u"false";
    case NPVariantType_Int32:
      // Integers are written as unsigned, so -1 becomes "4294967295".
      std::snprintf(text, sizeof text, "%u", static_cast<uint32_t>(value.value.intValue));
      return Utf8ToWide(text);
    case NPVariantType_Double:
      // %g keeps six significant digits: 1234567.0 becomes "1.23457e+06".
      std::snprintf(text, sizeof text, "%g", value.value.doubleValue);
      return Utf8ToWide(text);
    default:
      *noText = true;
      return {};
  }
}

}  // namespace

PageValue ConvertArgument(const NPVariant& value, PageType type, bool* noText) {
  PageValue out;
  out.type = type;
  const bool isBool = value.type == NPVariantType_Bool;
  const bool isInt = value.type == NPVariantType_Int32;
  const bool isDouble = value.type == NPVariantType_Double;
  const bool isText = value.type == NPVariantType_String;
  const int32_t b = isBool && value.value.boolValue ? 1 : 0;
  switch (type) {
    case PageType::Text: out.text = NumberText(value, noText); break;
    case PageType::U32:
      // A double passes through 64 bits before the cut to 32, so -1.0 gives 4294967295, the same
      // as the integer -1.
      out.u32 = isBool     ? static_cast<uint32_t>(b)
                : isInt    ? static_cast<uint32_t>(value.value.intValue)
                : isDouble ? static_cast<uint32_t>(SaturatingTruncate<int64_t>(value.value.doubleValue))
                : isText   ? TextToU32(TextOf(value))
                           : 0u;
      break;
    case PageType::I32:
    // Both types share one signed reading and both members are filled; the type tag tells which
    // one counts.
    case PageType::U8: {
      const int32_t v = isBool     ? b
                        : isInt    ? value.value.intValue
                        : isDouble ? SaturatingTruncate<int32_t>(value.value.doubleValue)
                        : isText   ? TextToI32(TextOf(value))
                                   : 0;
      out.i32 = v;
      // Limited rather than cut to the low byte: 300 gives 255, not 44, and -5 gives 0.
      out.u8 = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      break;
    }
    case PageType::F32:
      // An integer is read as unsigned here but a double or text keeps its sign: the integer -1
      // gives about 4.29e9, the text "-1" gives -1.
      out.f32 = isBool     ? static_cast<float>(b)
                : isInt    ? static_cast<float>(static_cast<uint32_t>(value.value.intValue))
                : isDouble ? DoubleToF32(value.value.doubleValue)
                : isText   ? TextToF32(TextOf(value))
                           : 0.0f;
      break;
    case PageType::I64:
      // As for floats, the integer -1 becomes 4294967295, while -1.0 and "-1" stay -1.
      out.i64 = isBool     ? b
                : isInt    ? static_cast<int64_t>(static_cast<uint32_t>(value.value.intValue))
                : isDouble ? SaturatingTruncate<int64_t>(value.value.doubleValue)
                : isText   ? TextToI64(TextOf(value))
                           : 0;
      break;
    case PageType::Void: break;
  }
  return out;
}

double ResultNumber(const PageValue& result) {
  switch (result.type) {
    case PageType::U32: return static_cast<double>(result.u32);
    case PageType::I32: return static_cast<double>(result.i32);
    case PageType::F32: return static_cast<double>(result.f32);
    // Beyond 2^53 a double cannot hold every integer, so large values are rounded:
    // 9007199254740993 becomes 9007199254740992.
    case PageType::I64: return static_cast<double>(result.i64);
    case PageType::U8: return static_cast<double>(result.u8);
    // Void and Text have no number; a text result has to be taken from result.text.
    default: return 0.0;
  }
}

}  // namespace npapi
