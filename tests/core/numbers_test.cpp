// Tests of the number and version texts and the seconds clock.
#include "core/numbers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The four readers must agree on each text: leading blanks are skipped, then decimal digits are
// read up to the first other character, so 0x10 stops at the x and gives 0. A failed read gives 0
// too, which a caller cannot tell from a real zero.
TEST(Numbers, UnsignedReads) {
  struct Case {
    std::string text;
    uint32_t value;
  };
  const std::vector<Case> cases = {
      {"12abc", 12},        {"abc", 0},   {"", 0},  {"  42", 42},         {"\t7 8", 7},
      {"4294967295", 4294967295u},        {"4294967296", 0},               // out of range fails
      {"0x10", 0},          {"+5", 5},    {"1.9", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringToUInt(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(ParseIntText(c.text.c_str()), c.value) << '"' << c.text << '"';
    EXPECT_EQ(ReadUnsignedFromText(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(ParseUnsignedText(c.text.c_str()), c.value) << '"' << c.text << '"';
  }
  EXPECT_EQ(ParseIntText(nullptr), 0u);
  EXPECT_EQ(ParseUnsignedText(nullptr), 0u);
}

TEST(Numbers, FloatReads) {
  EXPECT_FLOAT_EQ(StringToFloat("1.5e3"), 1500.0f);
  EXPECT_FLOAT_EQ(StringToFloat(" -0.25xyz"), -0.25f);
  EXPECT_FLOAT_EQ(StringToFloat(".5"), 0.5f);
  EXPECT_EQ(StringToFloat("abc"), 0.0f);
  EXPECT_EQ(StringToFloat(""), 0.0f);
  EXPECT_EQ(StringToFloat("1e99"), 0.0f);  // out of range fails
  EXPECT_FLOAT_EQ(ParseFloatText("2.5"), 2.5f);
  EXPECT_EQ(ParseFloatText(nullptr), 0.0f);
}

TEST(Numbers, Texts) {
  EXPECT_EQ(UIntToString(0), "0");
  EXPECT_EQ(UIntToString(4294967295u), "4294967295");
  // From the top bits down the fields are 4, 4, 8 and 16 bits wide: 0x14010009 splits into 1, 4,
  // 0x01 and 0x0009.
  EXPECT_EQ(VersionToString(0x14010009u), "1.4.1.9");
  EXPECT_EQ(VersionToString(0xFFFFFFFFu), "15.15.255.65535");
  EXPECT_EQ(VersionToString(0), "0.0.0.0");
}

TEST(Numbers, SecondsNowNeverGoesBack) {
  const double first = SecondsNow();
  const double second = SecondsNow();
  // Equal readings pass, as two calls may fall within one step of the clock.
  EXPECT_GE(second, first);
}

}  // namespace
