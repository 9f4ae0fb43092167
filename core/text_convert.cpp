// Strict UTF-8 / UTF-16 conversions, OLE strings, lower-casing and percent-decoding.
#include "core/text_convert.h"

namespace {

constexpr char32_t kHighSurrogateStart = 0xD800;
constexpr char32_t kHighSurrogateEnd = 0xDBFF;
constexpr char32_t kLowSurrogateStart = 0xDC00;
constexpr char32_t kLowSurrogateEnd = 0xDFFF;
constexpr char32_t kMaxBmp = 0xFFFF;
constexpr char32_t kMaxUtf16 = 0x10FFFF;

// Continuation bytes announced by a first byte; 0xF8-0xFF announce the five- and six-byte forms, which
// IsLegalUtf8 then rejects.
int TrailingBytes(unsigned char first) {
  if (first < 0xC0) return 0;
  if (first < 0xE0) return 1;
  if (first < 0xF0) return 2;
  if (first < 0xF8) return 3;
  if (first < 0xFC) return 4;
  return 5;
}

// Subtracted after accumulating a sequence to remove its marker bits, indexed by trailing-byte count.
constexpr char32_t kUtf8Offsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                      0x03C82080u, 0xFA082080u, 0x82082080u};

constexpr unsigned char kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

template <typename Unit>
size_t LengthToNul(const Unit* text, size_t length) {
  size_t n = 0;
  while (n < length && text[n] != Unit(0)) {
    ++n;
  }
  return n;
}

template <typename Char>
Char AsciiLower(Char c) {
  return (c >= Char('A') && c <= Char('Z')) ? Char(c + ('a' - 'A')) : c;
}

template <typename Char>
int HexValue(Char c) {
  if (c >= Char('0') && c <= Char('9')) return int(c - Char('0'));
  if (c >= Char('A') && c <= Char('F')) return int(c - Char('A')) + 10;
  if (c >= Char('a') && c <= Char('f')) return int(c - Char('a')) + 10;
  return -1;
}

template <typename Char>
std::basic_string<Char> PercentDecodeAny(std::basic_string_view<Char> text) {
  text = text.substr(0, LengthToNul(text.data(), text.size()));
  std::basic_string<Char> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const Char c = text[i];
    if (c == Char('%') && text.size() - i >= 3) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      // "%00" stays text: a decoded NUL would end the text for every caller that reads it as zero-terminated.
      if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
        out.push_back(Char(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool IsLegalUtf8(const char* bytes, int length) {
  if (bytes == nullptr || length < 1 || length > 4) {
    return false;
  }
  const auto* source = reinterpret_cast<const unsigned char*>(bytes);
  // Bytes after the second: plain continuation bytes.
  for (int i = length - 1; i >= 2; --i) {
    if (source[i] < 0x80 || source[i] > 0xBF) {
      return false;
    }
  }
  if (length >= 2) {
    // The second byte's range depends on the first; these bounds exclude overlong forms, surrogates
    // (ED A0-BF ..) and code points above U+10FFFF (F4 90 ..).
    // Whatever the lead byte, the second byte is a continuation byte; a byte below 0x80 there would swallow an
    // ASCII character (or the terminating NUL) into an invented code point.
    const unsigned char a = source[1];
    if (a < 0x80 || a > 0xBF) {
      return false;
    }
    switch (source[0]) {
      case 0xE0:
        if (a < 0xA0) return false;
        break;
      case 0xED:
        if (a > 0x9F) return false;
        break;
      case 0xF0:
        if (a < 0x90) return false;
        break;
      case 0xF4:
        if (a > 0x8F) return false;
        break;
      default:
        break;
    }
  }
  if (source[0] >= 0x80 && source[0] < 0xC2) {
    return false;
  }
  return source[0] <= 0xF4;
}

ConversionResult ConvertUtf16ToUtf8(const char16_t** sourceStart, const char16_t* sourceEnd, char** targetStart,
                                    char* targetEnd) {
  ConversionResult result = ConversionResult::Ok;
  const char16_t* source = *sourceStart;
  char* target = *targetStart;
  while (source < sourceEnd) {
    const char16_t* characterStart = source;
    char32_t ch = *source++;
    if (ch >= kHighSurrogateStart && ch <= kHighSurrogateEnd) {
      if (source == sourceEnd) {
        source = characterStart;
        result = ConversionResult::SourceExhausted;
        break;
      }
      const char32_t ch2 = *source;
      if (ch2 < kLowSurrogateStart || ch2 > kLowSurrogateEnd) {
        source = characterStart;
        result = ConversionResult::SourceIllegal;
        break;
      }
      ch = ((ch - kHighSurrogateStart) << 10) + (ch2 - kLowSurrogateStart) + 0x10000;
      ++source;
    } else if (ch >= kLowSurrogateStart && ch <= kLowSurrogateEnd) {
      source = characterStart;
      result = ConversionResult::SourceIllegal;
      break;
    }

    const int bytesToWrite = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
    if (targetEnd - target < bytesToWrite) {
      source = characterStart;
      result = ConversionResult::TargetExhausted;
      break;
    }
    for (int i = bytesToWrite - 1; i >= 1; --i) {
      target[i] = static_cast<char>((ch | 0x80) & 0xBF);
      ch >>= 6;
    }
    target[0] = static_cast<char>(ch | kFirstByteMark[bytesToWrite]);
    target += bytesToWrite;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUtf8ToUtf16(const char** sourceStart, const char* sourceEnd, char16_t** targetStart,
                                    char16_t* targetEnd) {
  ConversionResult result = ConversionResult::Ok;
  const char* source = *sourceStart;
  char16_t* target = *targetStart;
  while (source < sourceEnd) {
    const int extra = TrailingBytes(static_cast<unsigned char>(*source));
    if (extra >= sourceEnd - source) {
      result = ConversionResult::SourceExhausted;
      break;
    }
    if (!IsLegalUtf8(source, extra + 1)) {
      result = ConversionResult::SourceIllegal;
      break;
    }
    // Legal sequences are at most four bytes, so the accumulation below never sees the five- and six-byte forms.
    char32_t ch = 0;
    for (int i = 0; i <= extra; ++i) {
      ch = (ch << 6) + static_cast<unsigned char>(source[i]);
    }
    ch -= kUtf8Offsets[extra];

    if (targetEnd - target < 1) {
      result = ConversionResult::TargetExhausted;
      break;
    }
    if (ch <= kMaxBmp) {
      if (ch >= kHighSurrogateStart && ch <= kLowSurrogateEnd) {
        result = ConversionResult::SourceIllegal;
        break;
      }
      *target++ = static_cast<char16_t>(ch);
    } else if (ch > kMaxUtf16) {
      result = ConversionResult::SourceIllegal;
      break;
    } else {
      if (targetEnd - target < 2) {
        result = ConversionResult::TargetExhausted;
        break;
      }
      ch -= 0x10000;
      *target++ = static_cast<char16_t>((ch >> 10) + kHighSurrogateStart);
      *target++ = static_cast<char16_t>((ch & 0x3FF) + kLowSurrogateStart);
    }
    source += extra + 1;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

std::u16string Utf8ToWide(std::string_view text) {
  // A UTF-8 text never needs more UTF-16 units than it has bytes.
  std::u16string out(text.size(), u'\0');
  const char* source = text.data();
  char16_t* target = out.data();
  if (ConvertUtf8ToUtf16(&source, source + text.size(), &target, target + out.size()) != ConversionResult::Ok) {
    return {};
  }
  out.resize(LengthToNul(out.data(), static_cast<size_t>(target - out.data())));
  return out;
}

std::string WideToUtf8(std::u16string_view text) {
  // At most three bytes per unit (a surrogate pair is two units and four bytes).
  std::string out(text.size() * 3, '\0');
  const char16_t* source = text.data();
  char* target = out.data();
  if (ConvertUtf16ToUtf8(&source, source + text.size(), &target, target + out.size()) != ConversionResult::Ok) {
    return {};
  }
  out.resize(LengthToNul(out.data(), static_cast<size_t>(target - out.data())));
  return out;
}

std::u16string Utf8CharsToWide(const char* text) {
  return text ? Utf8ToWide(std::string_view(text)) : std::u16string();
}

std::string CopyToString(const char* text) {
  return text ? std::string(text) : std::string();
}

std::u16string CopyWideString(const char16_t* text) {
  return text ? std::u16string(text) : std::u16string();
}

std::u16string BstrToWide(platform::BSTR text) {
  if (text == nullptr) {
    return {};
  }
  return std::u16string(text, LengthToNul(text, platform::SysStringLen(text)));
}

std::string BstrToUtf8(platform::BSTR text) {
  return WideToUtf8(BstrToWide(text));
}

platform::BSTR WideToBstr(std::u16string_view text) {
  const size_t length = LengthToNul(text.data(), text.size());
  return platform::SysAllocStringLen(length != 0 ? text.data() : u"", static_cast<uint32_t>(length));
}

platform::BSTR Utf8ToBstr(std::string_view text) {
  return WideToBstr(Utf8ToWide(text));
}

platform::BSTR EmptyBstr() {
  return platform::SysAllocString(u"");
}

void ToLowerInPlace(std::string& text) {
  for (char& c : text) {
    c = AsciiLower(c);
  }
}

void ToLowerInPlaceWide(std::u16string& text) {
  for (char16_t& c : text) {
    c = AsciiLower(c);
  }
}

std::string PercentDecode(std::string_view text) {
  return PercentDecodeAny(text);
}

std::u16string PercentDecodeWide(std::u16string_view text) {
  return PercentDecodeAny(text);
}
