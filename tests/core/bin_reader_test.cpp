// Tests of the payload reader: little-endian values, strings, and every bound at the end of the payload.
#include "core/bin_reader.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class BinReaderTest : public ::testing::Test {
 protected:
  // Attach gets a bare pointer with no length, so the bytes move into the fixture, where they stay
  // valid for the whole test. The size has to be set separately because Attach leaves the old one
  // in place.
  void Over(std::vector<uint8_t> bytes) {
    m_bytes = std::move(bytes);
    m_reader.Attach(m_bytes.data());
    m_reader.SetSize(static_cast<uint32_t>(m_bytes.size()));
  }

  std::vector<uint8_t> m_bytes;
  BinReaderMem m_reader;
};

TEST_F(BinReaderTest, ReadsLittleEndianValues) {
  std::vector<uint8_t> bytes = {0xFE, 0xFF, 0xFF, 0xFF,  // int32 -2
                                0x78, 0x56, 0x34, 0x12,  // uint32 0x12345678
                                0x34, 0x12,              // uint16 0x1234
                                0x00, 0x00, 0xC0, 0x3F,  // float 1.5
                                0xAB,                    // byte
                                0, 0, 0, 0, 0, 0, 0x04, 0xC0,  // double -2.5
                                0x00, 0x3C};                   // half float 1.0
  // These values are exact in binary, so the checks below can compare with plain equality. They
  // are appended behind the 25 literal bytes, which makes a payload of 37.
  float vector[3] = {1.0f, -2.0f, 0.25f};
  bytes.resize(bytes.size() + sizeof vector);
  std::memcpy(bytes.data() + bytes.size() - sizeof vector, vector, sizeof vector);
  Over(bytes);

  EXPECT_EQ(m_reader.ReadInt32(), -2);
  EXPECT_EQ(m_reader.ReadUInt32(), 0x12345678u);
  EXPECT_EQ(m_reader.ReadUInt16(), 0x1234);
  EXPECT_EQ(m_reader.ReadFloat(), 1.5f);
  EXPECT_EQ(m_reader.ReadByte(), 0xAB);
  EXPECT_EQ(m_reader.ReadDouble(), -2.5);
  uint8_t half[2] = {};
  // Read2 delivers the two raw bytes of the half float without converting them.
  EXPECT_TRUE(m_reader.Read2(half));
  EXPECT_EQ(half[0], 0x00);
  EXPECT_EQ(half[1], 0x3C);
  JEX_Vector3 v;
  m_reader.ReadVector3(v);
  EXPECT_EQ(v.x, 1.0f);
  EXPECT_EQ(v.y, -2.0f);
  EXPECT_EQ(v.z, 0.25f);
  // Ending exactly on the size shows that no read above took a byte too many or too few.
  EXPECT_EQ(m_reader.GetPosition(), m_reader.GetSize());
}

TEST_F(BinReaderTest, StringsEndAtTheFirstNulButConsumeAllBytes) {
  // Three fields: five bytes of narrow text, six bytes holding the units h, i and NUL, then three
  // bytes holding x and a lone y. The count given to ReadWString is in bytes, not in units.
  Over({'a', 'b', 0, 'c', 'd', 'h', 0, 'i', 0, 0, 0, 'x', 0, 'y'});
  EXPECT_EQ(m_reader.ReadString(5), "ab");
  EXPECT_EQ(m_reader.GetPosition(), 5u);
  EXPECT_EQ(m_reader.ReadWString(6), u"hi");
  EXPECT_EQ(m_reader.GetPosition(), 11u);
  // The odd last byte is consumed but not part of the text.
  EXPECT_EQ(m_reader.ReadWString(3), u"x");
  EXPECT_EQ(m_reader.GetPosition(), 14u);
}

TEST_F(BinReaderTest, ReadArrayCopiesIntoAnOwnedArray) {
  Over({1, 2, 3, 4, 5, 6, 7});
  m_reader.Skip(1);
  // 3 x 2 asks for six bytes, which is all that is left after the skipped one.
  auto array = m_reader.ReadArray(3, 2);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(array.get(), array.get() + 6), (std::vector<uint8_t>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(m_reader.GetPosition(), 7u);
}

TEST_F(BinReaderTest, ExactFitSucceedsAndOneByteMoreFails) {
  Over({1, 0, 0, 0, 'a', 'b', 'c'});
  EXPECT_EQ(m_reader.ReadUInt32(), 1u);
  // Three bytes remain: asking for four leaves everything in place for the checked reads.
  EXPECT_EQ(m_reader.ReadString(4), "");
  EXPECT_EQ(m_reader.ReadWString(4), u"");
  EXPECT_EQ(m_reader.ReadArray(4, 1), nullptr);
  // A string or array that does not fit leaves the position alone, unlike the typed reads, which
  // move on regardless.
  EXPECT_EQ(m_reader.GetPosition(), 4u);
  EXPECT_EQ(m_reader.ReadString(3), "abc");
  EXPECT_EQ(m_reader.GetPosition(), m_reader.GetSize());
  EXPECT_EQ(m_reader.ReadString(0), "");
  // An empty array at the very end is still a success and gives a non-null pointer, so null is
  // left to mean failure.
  EXPECT_NE(m_reader.ReadArray(0, 8), nullptr);
}

TEST_F(BinReaderTest, TypedReadThatDoesNotFitCopiesNothingAndPassesTheSize) {
  Over({9, 9, 9, 9, 9, 9, 0xAA, 0xBB});
  m_reader.SetPosition(6);
  // Only 0xAA and 0xBB remain for a four-byte read. The result is a plain 0 with neither byte in
  // it, and the position still advances by the full four, from 6 to 10.
  EXPECT_EQ(m_reader.ReadUInt32(), 0u);
  EXPECT_EQ(m_reader.GetPosition(), 10u);  // two past the size
  // Once past the size every read fails and nothing is touched.
  EXPECT_EQ(m_reader.ReadInt32(), -1);
  EXPECT_EQ(m_reader.ReadByte(), 0);
  EXPECT_EQ(m_reader.ReadString(0), "");
  uint8_t sentinel = 0x5A;
  // Even a read of zero bytes fails once the position is past the size, while at exactly the size
  // an empty read is still fine.
  EXPECT_FALSE(m_reader.Read(&sentinel, 0));
  EXPECT_EQ(sentinel, 0x5A);

  m_reader.SetPosition(6);
  // Starts at non-zero values so that the zeros below prove the failed read cleared the vector.
  // The position still moves by its eight bytes, from 6 to 14.
  JEX_Vector2 v{1.0f, 1.0f};
  m_reader.ReadVector2(v);
  EXPECT_EQ(v.x, 0.0f);
  EXPECT_EQ(v.y, 0.0f);
  EXPECT_EQ(m_reader.GetPosition(), 14u);
}

TEST_F(BinReaderTest, NoDataAttached) {
  BinReaderMem reader;
  // The size alone would allow these reads, so it is the missing data that makes them fail. Here
  // the position stays at 0 instead of advancing.
  reader.SetSize(100);
  EXPECT_EQ(reader.ReadInt32(), -1);
  EXPECT_EQ(reader.ReadUInt32(), 0u);
  uint8_t buffer[4];
  EXPECT_FALSE(reader.Read(buffer, 4));
  EXPECT_FALSE(reader.ReadItems(buffer, 2, 2));
  EXPECT_EQ(reader.GetPosition(), 0u);
  EXPECT_EQ(reader.ReadArray(1, 1), nullptr);
  EXPECT_EQ(reader.ReadString(1), "");
}

// Counts whose sum or product wraps around 32 bits must still be seen as too large.
TEST_F(BinReaderTest, HugeCountsNeverWrapAround) {
  Over(std::vector<uint8_t>(16, 0x11));
  uint8_t buffer[16] = {};

  struct Case {
    const char* what;
    bool (*read)(BinReaderMem&, uint8_t*);
    // Needs 64 bits: the largest case ends at 8 + 0xFFFFFFFE00000001, which still fits.
    uint64_t positionAfter;
  };
  const Case cases[] = {
      // 8 + 0xFFFFFFF8 is 0 in 32 bits.
      {"Read", [](BinReaderMem& r, uint8_t* b) { return r.Read(b, 0xFFFFFFF8u); }, 8 + 0xFFFFFFF8ull},
      // 0x10000 x 0x10000 is 0 in 32 bits.
      {"ReadItems", [](BinReaderMem& r, uint8_t* b) { return r.ReadItems(b, 0x10000u, 0x10000u); },
       8 + 0x100000000ull},
      {"ReadItems max", [](BinReaderMem& r, uint8_t* b) { return r.ReadItems(b, 0xFFFFFFFFu, 0xFFFFFFFFu); },
       8 + 0xFFFFFFFFull * 0xFFFFFFFFull},
      {"Skip", [](BinReaderMem& r, uint8_t*) { return r.Skip(0xFFFFFFFFu) == 0xFFFFFFFFu; }, 8 + 0xFFFFFFFFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_reader.SetPosition(8);
    // The payload is all 0x11, so a zeroed buffer shows whether a refused read copied anything.
    std::memset(buffer, 0, sizeof buffer);
    bool ok = c.read(m_reader, buffer);
    if (std::string(c.what) != "Skip") {
      EXPECT_FALSE(ok);
    }
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(m_reader.GetPosition(), c.positionAfter);
    // A position kept in 32 bits would fail here: the Read case would wrap to 0 and the Skip case
    // to 7, both inside the 16 bytes.
    EXPECT_GT(m_reader.GetPosition(), m_reader.GetSize());
  }

  m_reader.SetPosition(8);
  // In 32 bits this product would be 0 and pass for an empty array, which succeeds; the next one
  // would shrink to 0xFFFFFFFE. All four calls must leave the position at 8.
  EXPECT_EQ(m_reader.ReadArray(0x10000u, 0x10000u), nullptr);
  EXPECT_EQ(m_reader.ReadArray(0xFFFFFFFFu, 2), nullptr);
  EXPECT_EQ(m_reader.ReadString(0xFFFFFFF8u), "");
  EXPECT_EQ(m_reader.ReadWString(0xFFFFFFFFu), u"");
  EXPECT_EQ(m_reader.GetPosition(), 8u);
}

TEST_F(BinReaderTest, AttachStartsOverAndKeepsTheSize) {
  Over({1, 2, 3, 4});
  m_reader.Skip(3);
  // Four bytes long to match the size that Attach keeps; a shorter buffer would let the reader run
  // past its end.
  std::vector<uint8_t> other = {7, 0, 0, 0};
  m_reader.Attach(other.data());
  EXPECT_EQ(m_reader.GetPosition(), 0u);
  EXPECT_EQ(m_reader.GetSize(), 4u);
  EXPECT_EQ(m_reader.ReadUInt32(), 7u);
}

}  // namespace
