// Tests of the strict UTF-8 / UTF-16 conversions, OLE strings, lower-casing and percent-decoding.
#include "core/text_convert.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/gcc_false_positive.h"

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(TextConvert, IsLegalUtf8Boundaries) {
  struct Case {
    std::string bytes;
    bool legal;
  };
  const std::vector<Case> cases = {
      {Bytes({0x00}), true},
      {Bytes({0x7F}), true},
      {Bytes({0x80}), false},  // a continuation byte cannot start a sequence
      {Bytes({0xC1, 0xBF}), false},  // overlong two-byte form
      {Bytes({0xC0, 0x80}), false},  // overlong NUL
      {Bytes({0xC2, 0x80}), true},
      {Bytes({0xC2, 0x7F}), false},
      {Bytes({0xC2, 0xC0}), false},
      {Bytes({0xDF, 0xBF}), true},
      {Bytes({0xE0, 0x9F, 0xBF}), false},  // overlong three-byte form
      {Bytes({0xE0, 0xA0, 0x80}), true},
      {Bytes({0xE1, 0x80, 0x80}), true},
      {Bytes({0xE1, 0x80, 0x7F}), false},
      {Bytes({0xED, 0x9F, 0xBF}), true},  // U+D7FF
      {Bytes({0xED, 0xA0, 0x80}), false},  // U+D800
      {Bytes({0xED, 0x7F, 0x80}), false},  // the upper-bounded leads still need a continuation byte second
      {Bytes({0xED, 0x00, 0x80}), false},
      {Bytes({0xF4, 0x7F, 0x80, 0x80}), false},
      {Bytes({0xF4, 0x00, 0x80, 0x80}), false},
      {Bytes({0xE0, 0x7F, 0x80}), false},
      {Bytes({0xF0, 0x7F, 0x80, 0x80}), false},
      {Bytes({0xEF, 0xBF, 0xBF}), true},
      {Bytes({0xF0, 0x8F, 0xBF, 0xBF}), false},  // overlong four-byte form
      {Bytes({0xF0, 0x90, 0x80, 0x80}), true},
      {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},  // U+10FFFF
      {Bytes({0xF4, 0x90, 0x80, 0x80}), false},  // above U+10FFFF
      {Bytes({0xF5, 0x80, 0x80, 0x80}), false},
      {Bytes({0xF0, 0x90, 0x80, 0xC0}), false},
      {Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), false},  // five-byte form
      {Bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), false},  // six-byte form
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLegalUtf8(c.bytes.data(), static_cast<int>(c.bytes.size())), c.legal)
        << "first byte " << std::hex << (static_cast<int>(c.bytes[0]) & 0xFF) << " length " << c.bytes.size();
  }
  EXPECT_FALSE(IsLegalUtf8("a", 0));
}

TEST(TextConvert, Utf8ToWideWholeStrings) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  };
  const std::vector<Case> cases = {
      {"", u""},
      {"plain ascii", u"plain ascii"},
      {Bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC}), u"\u00E9\u20AC"},
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
      {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}},
      {std::string("ab\0cd", 5), u"ab"},                         // an embedded NUL ends the text
      {"ab" + Bytes({0xE2, 0x82}), u""},                        // truncated sequence: no valid prefix either
      {Bytes({0xF0, 0x9F, 0x98}), u""},
      {Bytes({0xC0, 0x80}), u""},                               // overlong NUL
      {Bytes({0xED, 0xA0, 0x80}), u""},                         // U+D800 encoded
      {Bytes({0xED, 0xB0, 0x80}), u""},                         // U+DC00 encoded
      {Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), u""},             // five-byte form
      {Bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), u""},       // six-byte form
      {Bytes({0xF4, 0x90, 0x80, 0x80}), u""},                   // above U+10FFFF
      {"a" + Bytes({0x80}) + "b", u""},                          // stray continuation byte
      {std::string("ok\0", 3) + Bytes({0xC0, 0x80}), u""},      // the whole text is checked, also after a NUL
      {"A" + Bytes({0xED}) + "<" + Bytes({0x80}) + "B", u""},      // no ASCII byte swallowed into a character
      {"A" + Bytes({0xF4}) + "<" + Bytes({0x80, 0x80}) + "B", u""},
      {"A" + Bytes({0xED}) + std::string(1, '\0') + Bytes({0x80}), u""},  // nor the NUL that ends the text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << "input of " << c.utf8.size() << " bytes";
  }
  EXPECT_EQ(Utf8CharsToWide(Bytes({0x61, 0xC3, 0xA9}).c_str()), u"a\u00E9");
  EXPECT_EQ(Utf8CharsToWide(nullptr), u"");
}

TEST(TextConvert, WideToUtf8WholeStrings) {
  struct Case {
    std::u16string wide;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00E9\u20AC\uFFFF", Bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xEF, 0xBF, 0xBF})},
      {std::u16string{char16_t(0xD83D), char16_t(0xDE00)}, Bytes({0xF0, 0x9F, 0x98, 0x80})},
      {std::u16string(u"x\0y", 3), "x"},
      {std::u16string{u'a', char16_t(0xD83D)}, ""},               // high surrogate at the end
      {std::u16string{char16_t(0xD83D), u'a'}, ""},               // high surrogate without its low one
      {std::u16string{u'a', char16_t(0xDE00), u'b'}, ""},         // lone low surrogate
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, ""},   // pair in the wrong order
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << "input of " << c.wide.size() << " units";
  }
}

// Every code point (surrogates excluded) survives the round trip in both directions.
TEST(TextConvert, RoundTripOfEveryScalarValue) {
  std::u16string all;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp <= 0xFFFF) {
      all.push_back(static_cast<char16_t>(cp));
    } else {
      all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  const std::string utf8 = WideToUtf8(all);
  ASSERT_FALSE(utf8.empty());
  EXPECT_EQ(Utf8ToWide(utf8), all);
}

TEST(TextConvert, RangeConversionsReportAndAdvance) {
  // Target too small for the second character: stops before it, nothing of it written.
  {
    // g++ 12 at -O2 and above warns of an overlapping copy in std::string's insert when a text is put before a
    // temporary string (GCC bug 105329); the two never overlap.
    POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
    const std::string in = "a" + Bytes({0xF0, 0x9F, 0x98, 0x80});
    POMLY_GCC_FALSE_POSITIVE_END
    char16_t out[2] = {u'#', u'#'};
    const char* source = in.data();
    char16_t* target = out;
    EXPECT_EQ(ConvertUtf8ToUtf16(&source, in.data() + in.size(), &target, out + 2),
              ConversionResult::TargetExhausted);
    EXPECT_EQ(source, in.data() + 1);
    EXPECT_EQ(target, out + 1);
    EXPECT_EQ(out[1], u'#');
  }
  // Truncated sequence: source exhausted at its first byte.
  {
    const std::string in = "ab" + Bytes({0xE2, 0x82});
    char16_t out[8];
    const char* source = in.data();
    char16_t* target = out;
    EXPECT_EQ(ConvertUtf8ToUtf16(&source, in.data() + in.size(), &target, out + 8),
              ConversionResult::SourceExhausted);
    EXPECT_EQ(source, in.data() + 2);
    EXPECT_EQ(target, out + 2);
  }
  // Illegal sequence: stops at it.
  {
    const std::string in = "a" + Bytes({0xED, 0xA0, 0x80});
    char16_t out[8];
    const char* source = in.data();
    char16_t* target = out;
    EXPECT_EQ(ConvertUtf8ToUtf16(&source, in.data() + in.size(), &target, out + 8), ConversionResult::SourceIllegal);
    EXPECT_EQ(source, in.data() + 1);
    EXPECT_EQ(target, out + 1);
  }
  // UTF-16 side: a pair needs all four bytes of room; a split pair is source-exhausted.
  {
    const std::u16string in{u'a', char16_t(0xD83D), char16_t(0xDE00)};
    char out[4] = {'#', '#', '#', '#'};
    const char16_t* source = in.data();
    char* target = out;
    EXPECT_EQ(ConvertUtf16ToUtf8(&source, in.data() + in.size(), &target, out + 4),
              ConversionResult::TargetExhausted);
    EXPECT_EQ(source, in.data() + 1);
    EXPECT_EQ(target, out + 1);
    EXPECT_EQ(out[1], '#');

    source = in.data();
    target = out;
    EXPECT_EQ(ConvertUtf16ToUtf8(&source, in.data() + 2, &target, out + 4), ConversionResult::SourceExhausted);
    EXPECT_EQ(source, in.data() + 1);

    const std::u16string lone{u'a', char16_t(0xDC00)};
    source = lone.data();
    target = out;
    EXPECT_EQ(ConvertUtf16ToUtf8(&source, lone.data() + 2, &target, out + 4), ConversionResult::SourceIllegal);
    EXPECT_EQ(source, lone.data() + 1);
  }
}

TEST(TextConvert, Copies) {
  EXPECT_EQ(CopyToString("name"), "name");
  EXPECT_EQ(CopyToString(nullptr), "");
  EXPECT_EQ(CopyWideString(u"name"), u"name");
  EXPECT_EQ(CopyWideString(nullptr), u"");
}

TEST(TextConvert, Bstrs) {
  using platform::BSTR;
  EXPECT_EQ(BstrToUtf8(nullptr), "");
  EXPECT_EQ(BstrToWide(nullptr), u"");

  BSTR text = Utf8ToBstr(Bytes({0x63, 0x61, 0x66, 0xC3, 0xA9}));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(platform::SysStringLen(text), 4u);
  EXPECT_EQ(BstrToWide(text), u"caf\u00E9");
  EXPECT_EQ(BstrToUtf8(text), Bytes({0x63, 0x61, 0x66, 0xC3, 0xA9}));
  platform::SysFreeString(text);

  // A new BSTR ends at the first NUL of its source; reading one stops at its first NUL.
  BSTR cut = WideToBstr(std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(platform::SysStringLen(cut), 2u);
  platform::SysFreeString(cut);
  const char16_t withNul[] = u"xy\0z";
  BSTR inner = platform::SysAllocStringLen(withNul, 4);
  EXPECT_EQ(BstrToWide(inner), u"xy");
  platform::SysFreeString(inner);

  BSTR empty = EmptyBstr();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(platform::SysStringLen(empty), 0u);
  platform::SysFreeString(empty);

  BSTR fromEmpty = WideToBstr(u"");
  ASSERT_NE(fromEmpty, nullptr);
  EXPECT_EQ(platform::SysStringLen(fromEmpty), 0u);
  platform::SysFreeString(fromEmpty);

  // Illegal UTF-8 becomes an empty, not a null, string.
  BSTR bad = Utf8ToBstr(Bytes({0xC0, 0x80}));
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(platform::SysStringLen(bad), 0u);
  platform::SysFreeString(bad);
}

TEST(TextConvert, LowerCaseChangesOnlyAsciiLetters) {
  std::string narrow = "MiXeD 09 @[`{ Z" + Bytes({0xC3, 0x89});
  ToLowerInPlace(narrow);
  EXPECT_EQ(narrow, "mixed 09 @[`{ z" + Bytes({0xC3, 0x89}));

  std::u16string wide = u"ABC xyz \u00C9\u0410";
  ToLowerInPlaceWide(wide);
  EXPECT_EQ(wide, u"abc xyz \u00C9\u0410");
}

TEST(TextConvert, PercentDecode) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a%20b", "a b"},
      {"100%", "100%"},    // a final percent sign stays
      {"%4a%4A", "JJ"},    // hex digits in either case
      {"%zz", "%zz"},      // not hex: kept as text
      {"%g1x", "%g1x"},
      {"%0", "%0"},        // one character after the "%"
      {"%4", "%4"},
      {"ab%4", "ab%4"},
      {"%00", "%00"},      // a decoded NUL would cut the text short
      {"a%00b%41", "a%00bA"},
      {"%%41", "%A"},
      {"%C3%A9", Bytes({0xC3, 0xA9})},
      {"%FF", Bytes({0xFF})},
      {"", ""},
      {std::string("%41\0%42", 7), "A"},  // the text ends at its first NUL
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
    EXPECT_LE(PercentDecode(c.in).size(), c.in.size());
  }
}

TEST(TextConvert, PercentDecodeWide) {
  EXPECT_EQ(PercentDecodeWide(u"a%20b%4a"), u"a bJ");
  EXPECT_EQ(PercentDecodeWide(u"100%"), u"100%");
  EXPECT_EQ(PercentDecodeWide(u"%zz%0"), u"%zz%0");
  EXPECT_EQ(PercentDecodeWide(u"%00"), u"%00");
  EXPECT_EQ(PercentDecodeWide(u"%E9"), u"\u00E9");
  EXPECT_EQ(PercentDecodeWide(u"%\uFF11\uFF11"), u"%\uFF11\uFF11");  // full-width digits are not hex digits
}

}  // namespace
