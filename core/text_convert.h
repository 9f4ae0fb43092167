// Strict UTF-8 / UTF-16 conversions, OLE strings, lower-casing and percent-decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bstr.h"

// The shared empty values of text fields and default arguments.
inline const std::string kEmptyString;
inline const std::u16string kEmptyWideString;

// Results of the two range conversions.
enum class ConversionResult : int32_t {
  Ok = 0,
  SourceExhausted = 1,  // the input ends inside a UTF-8 sequence or a surrogate pair
  TargetExhausted = 2,  // no room for the next character; nothing of it was written
  SourceIllegal = 3,    // an ill-formed sequence, a lone surrogate or a code point that UTF-16 cannot carry
};

// The Unicode standard's conversions in strict mode. Both read [*sourceStart, sourceEnd), write from *targetStart
// up to targetEnd, and leave both positions where they stopped: after the last character converted, so on any
// result other than Ok the source position is at the start of the character that could not be converted.
ConversionResult ConvertUtf16ToUtf8(const char16_t** sourceStart, const char16_t* sourceEnd, char** targetStart,
                                    char* targetEnd);
ConversionResult ConvertUtf8ToUtf16(const char** sourceStart, const char* sourceEnd, char16_t** targetStart,
                                    char16_t* targetEnd);

// One UTF-8 sequence of length 1 to 4 (the length its first byte announces): continuation bytes 0x80-0xBF, no
// overlong forms, no surrogates, nothing above U+10FFFF. Any other length is illegal.
bool IsLegalUtf8(const char* bytes, int length);

// Whole-string conversions: an illegal or truncated sequence anywhere gives the empty string; otherwise the
// text up to its first NUL.
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);
// Zero-terminated UTF-8 text; null gives the empty string.
std::u16string Utf8CharsToWide(const char* text);
// Copies of zero-terminated texts; null gives the empty string.
std::string CopyToString(const char* text);
std::u16string CopyWideString(const char16_t* text);

// OLE strings. A null BSTR counts as empty; a BSTR's text is its units up to the first NUL. New BSTRs are
// allocated with platform::SysAllocString and belong to the caller.
std::string BstrToUtf8(platform::BSTR text);
std::u16string BstrToWide(platform::BSTR text);
platform::BSTR WideToBstr(std::u16string_view text);
platform::BSTR Utf8ToBstr(std::string_view text);
platform::BSTR EmptyBstr();

// The default ("C") locale's rules, whatever locale the process has set: only A-Z are changed, in both forms.
void ToLowerInPlace(std::string& text);
void ToLowerInPlaceWide(std::u16string& text);

// Percent-decoding of the text up to its first NUL: "%" and two hex digits (either case) become the character
// of that value. A "%" not followed by two hex digits, and the escape "%00", are copied unchanged. The result is
// never longer than the text.
std::string PercentDecode(std::string_view text);
std::u16string PercentDecodeWide(std::u16string_view text);
