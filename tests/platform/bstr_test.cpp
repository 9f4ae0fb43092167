// OLE strings: length prefix, terminator, and null kept apart from empty.
#include "platform/bstr.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(Bstr, CopiesTextWithLengthAndTerminator) {
  BSTR s = SysAllocString(u"Pomly");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(std::u16string(s), u"Pomly");
  // The prefix sits in the four bytes before the first character and counts bytes, not characters:
  // five UTF-16 units give 10. Copying it out with memcpy avoids reading character storage through
  // a pointer of another type.
  uint32_t byteLength;
  std::memcpy(&byteLength, reinterpret_cast<const unsigned char*>(s) - 4, 4);
  EXPECT_EQ(byteLength, 10u);
  SysFreeString(s);
}

TEST(Bstr, NullIsDistinctFromEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], u'\0');
  SysFreeString(empty);
}

TEST(Bstr, ExplicitLengthKeepsEmbeddedNulsAndZeroFillsWithoutText) {
  const char16_t text[] = {u'a', u'\0', u'b', u'c'};
  BSTR s = SysAllocStringLen(text, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  // Both strings are built with an explicit length, because a constructor given only the pointer
  // would stop at the embedded nul.
  EXPECT_EQ(std::u16string(s, 3), std::u16string(u"a\0b", 3));
  EXPECT_EQ(s[3], u'\0');
  SysFreeString(s);

  BSTR zeros = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(SysStringLen(zeros), 4u);
  // Index 4 is the terminator, one past the four characters asked for.
  for (uint32_t i = 0; i <= 4; ++i) EXPECT_EQ(zeros[i], u'\0');
  SysFreeString(zeros);

  // This many two-byte characters would take 2^32 bytes, more than a 32-bit byte count can hold.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

}  // namespace
