// Tests of the identifier CRC register and the ids built on it.
#include "core/crc32.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// The register rule bit by bit, sharing nothing with the table-driven code.
uint32_t ReferenceFold(uint32_t crc, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) {
      crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
  }
  return crc;
}

uint32_t ReferenceOfBytes(const std::string& bytes) {
  return ReferenceFold(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string LittleEndian(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(Crc32OfString("abc"), 0xCADBBE3Du);
  uint32_t crc = kCrcStart;
  EXPECT_EQ(ComputeNameCrc(3, "abc", crc), 0xCADBBE3Du);
  EXPECT_EQ(crc, 0xCADBBE3Du);
  // The identifier is the complement of the common CRC-32 ("123456789" checks to 0xCBF43926).
  EXPECT_EQ(Crc32OfString("123456789"), ~0xCBF43926u);
  EXPECT_EQ(Crc32OfString(""), 0xFFFFFFFFu);
}

TEST(Crc32, CountZeroLeavesRegister) {
  uint32_t crc = 0x12345678u;
  EXPECT_EQ(ComputeNameCrc(0, nullptr, crc), 0x12345678u);
  Crc32Update(0, nullptr, crc);
  EXPECT_EQ(crc, 0x12345678u);
}

TEST(Crc32, StepFoldsLowestByteFirst) {
  uint32_t crc = kCrcStart;
  Crc32Step(0x04030201u, crc);
  EXPECT_EQ(crc, Crc32OfString(std::string("\x01\x02\x03\x04", 4)));
}

// Every length up to a few folding blocks and a few large ones, at every misalignment of a 16-byte block, from
// random registers, split into two updates at random points: both fold paths against the bit-by-bit rule and zlib.
TEST(Crc32, FastPathsMatchBytewiseReference) {
  std::mt19937 rng(20240601u);
  std::vector<unsigned char> buffer(70000 + 64);
  for (auto& b : buffer) b = static_cast<unsigned char>(rng());

  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 600; ++n) lengths.push_back(n);
  for (size_t n : {1023u, 1024u, 1025u, 4095u, 4096u, 4097u, 65535u, 65536u, 70000u}) lengths.push_back(n);

  for (size_t n : lengths) {
    for (size_t offset = 0; offset < 16; ++offset) {
      const unsigned char* p = buffer.data() + offset;
      const uint32_t start = offset == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
      const uint32_t expected = ReferenceFold(start, p, n);

      uint32_t crc = start;
      ASSERT_EQ(ComputeNameCrc(n, p, crc), expected) << "length " << n << " offset " << offset;
      ASSERT_EQ(crc32_detail::FoldTables(start, p, n), expected) << "length " << n << " offset " << offset;
      crc = start;
      if (crc32_detail::FoldCarryless(crc, p, n)) {
        ASSERT_EQ(crc, expected) << "length " << n << " offset " << offset;
      }
      ASSERT_EQ(~static_cast<uint32_t>(crc32(~start, p, static_cast<uInt>(n))), expected);

      const size_t split = n == 0 ? 0 : rng() % (n + 1);
      crc = start;
      Crc32Update(split, p, crc);
      Crc32Update(n - split, p + split, crc);
      ASSERT_EQ(crc, expected) << "length " << n << " split " << split;
    }
  }
}

TEST(Crc32, InstanceIdFoldsStationSceneAndText) {
  const uint32_t station = 0x11223344u;
  const uint32_t scene = 0xA0B0C0D0u;
  const std::string ids = LittleEndian(station) + LittleEndian(scene);

  EXPECT_EQ(MakeInstanceId("news", station, scene), ReferenceOfBytes(ids + "news"));
  EXPECT_EQ(MakeInstanceId(std::string_view("news"), station, scene), ReferenceOfBytes(ids + "news"));
  EXPECT_EQ(MakeInstanceId("", station, scene), ReferenceOfBytes(ids));
  EXPECT_EQ(MakeInstanceId("_", station, scene), MakeInstanceId("", station, scene));
  EXPECT_EQ(MakeInstanceId(static_cast<const char*>(nullptr), station, scene), MakeInstanceId("", station, scene));
  // Only the text that is exactly "_" is left out.
  EXPECT_EQ(MakeInstanceId("__", station, scene), ReferenceOfBytes(ids + "__"));
  EXPECT_NE(MakeInstanceId("a", station, scene), MakeInstanceId("", station, scene));
}

TEST(Crc32, PipeIdFoldsHandleLowestByteFirst) {
  const uint32_t window = 0x00010203u;
  EXPECT_EQ(MakePipeId(window, 7), ReferenceOfBytes(std::string("\x03\x02\x01\x00", 4) + LittleEndian(7)));
  EXPECT_NE(MakePipeId(0x00010203u, 7), MakePipeId(0x03020100u, 7));
  EXPECT_NE(MakePipeId(1, 2), MakePipeId(2, 1));
}

TEST(Crc32, StringIdOfOrdinaryTexts) {
  EXPECT_EQ(MakeStringId(""), 0xFFFFFFFFu);
  EXPECT_EQ(MakeStringId("abc"), 0xCADBBE3Du);
  std::mt19937 rng(7u);
  for (int i = 0; i < 1000; ++i) {
    std::string text(rng() % 40, '\0');
    for (auto& c : text) c = static_cast<char>(rng());
    EXPECT_NE(MakeStringId(text), 0u);
  }
}

// Appending the register's own four bytes, lowest first, folds each through table entry 0 and so shifts the
// register out to 0.
std::string ZeroingSuffix(const std::string& prefix) {
  return LittleEndian(ReferenceOfBytes(prefix));
}

TEST(Crc32, StringIdWhoseFirstPassIsZeroTakesPassFromZero) {
  const std::string prefix = "station-";
  const std::string text = prefix + ZeroingSuffix(prefix);
  ASSERT_EQ(Crc32OfString(text), 0u);

  const uint32_t fromZero =
      ReferenceFold(0, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EXPECT_NE(fromZero, 0u);
  EXPECT_EQ(MakeStringId(text), fromZero);
}

}  // namespace
