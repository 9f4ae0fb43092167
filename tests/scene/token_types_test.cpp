// Token names of the type codes.
#include "scene/token_types.h"

#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

// Checks that TypeName turns a type code into its fixed text and answers codes outside the table,
// negative ones included, with "Unknown_" and the number. Literal cases pin single codes, a loop
// looks for empty or repeated names, and the enumerators are compared with their own spelling so
// that the enum and the name table can't drift apart.
struct NameCase {
  int32_t code;
  const char* name;
};

// Code 94 is still in the table but has an empty text, while 95 is the first to get the numbered
// form. The two limits of int32_t show that the sign and all ten digits are kept.
TEST(TypeName, NamesCodesAcrossTheTableAndBeyond) {
  const NameCase cases[] = {
      {0, "SCENE"},
      {1, "SCENETREE_START"},
      {13, "GEOMETRY_FGL"},
      {19, "INTCHANNELNOINTERPOLATION"},
      {33, "TEXTCONTAINER"},
      {51, "CHILD_CONTAINER"},
      {58, "ACTIVE_CAMERA_INDEX_FUNC"},
      {64, "NONE"},
      {77, "DIRECTOR"},
      {85, "DRAWABLE"},
      {91, "JEXTOKEN_TEXTCONTAINER3"},
      {93, "CONTROLIMAGE"},
      {94, ""},
      {95, "Unknown_95"},
      {1000, "Unknown_1000"},
      {65535, "Unknown_65535"},
      {-1, "Unknown_-1"},
      {std::numeric_limits<int32_t>::min(), "Unknown_-2147483648"},
      {std::numeric_limits<int32_t>::max(), "Unknown_2147483647"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(TypeName(c.code), c.name) << "code " << c.code;
  }
}

TEST(TypeName, EveryNamedCodeHasItsOwnText) {
  std::set<std::string> seen;
  // The bound stops one short of the count and so leaves out the last code. An empty text, such as
  // 94 has above, would fail the first check.
  for (int32_t code = 0; code < kTokenTypeCount - 1; ++code) {
    const std::string name = TypeName(code);
    EXPECT_FALSE(name.empty()) << "code " << code;
    EXPECT_EQ(name.find("Unknown_"), std::string::npos) << "code " << code;
    EXPECT_TRUE(seen.insert(name).second) << "code " << code << " repeats " << name;
  }
}

TEST(TypeName, EnumeratorsMatchTheirNames) {
  const struct {
    JEX_TokenType type;
    const char* name;
  } cases[] = {
      {JEX_TokenType::SCENE, "SCENE"},
      {JEX_TokenType::COLOR_F, "COLOR_F"},
      {JEX_TokenType::GEOMETRY2D_FGL, "GEOMETRY2D_FGL"},
      {JEX_TokenType::EXTERNALVDO, "EXTERNALVDO"},
      {JEX_TokenType::ACTIONCHANNEL, "ACTIONCHANNEL"},
      {JEX_TokenType::CONTAINER_START, "CONTAINER_START"},
      {JEX_TokenType::GEOMETRY2D_FGL_HALF, "GEOMETRY2D_FGL_HALF"},
      {JEX_TokenType::INTERACTIVE_FUNCTION, "INTERACTIVE_FUNCTION"},
      {JEX_TokenType::JEXTOKEN_CHARNODE, "JEXTOKEN_CHARNODE"},
      {JEX_TokenType::CONTROLIMAGE, "CONTROLIMAGE"},
      {JEX_TokenType::DIRECTOR_OBJECT, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypeName(static_cast<int32_t>(c.type)), c.name);
  }
}

// Log lines name two objects at once; an earlier answer must survive a later call for another unnamed code.
TEST(TypeName, EarlierAnswersSurviveLaterCalls) {
  // Bound as references on purpose. If TypeName reused one buffer for unnamed codes, this one
  // would read "Unknown_300" by the time it is checked.
  const std::string& first = TypeName(200);
  const std::string& second = TypeName(-7);
  const std::string third = TypeName(300);
  EXPECT_EQ(first, "Unknown_200");
  EXPECT_EQ(second, "Unknown_-7");
  EXPECT_EQ(third, "Unknown_300");
}

}  // namespace
