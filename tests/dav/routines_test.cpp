// The routine sets: choice from CPUID answers, the plain set's definitions, and every vector set against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "media/dav/dav_routines.h"

namespace {

using dav::DavSimdLevel;

platform::CpuIdInfo Cpu(const char* vendor, uint32_t leaf1, uint32_t maxExt, uint32_t ext1) {
  platform::CpuIdInfo c;
  c.hasCpuId = true;
  std::memcpy(c.vendor, vendor, 12);  // twelve characters; the thirteenth stays the terminating zero
  c.leaf1Edx = leaf1;
  c.maxExtendedLeaf = maxExt;
  c.extended1Edx = ext1;
  return c;
}

TEST(DavRoutines, LevelFromCpuId) {
  constexpr uint32_t mmx = 1u << 23, sse = 1u << 25, sse2 = 1u << 26, amdExt = 1u << 22;
  struct Row {
    platform::CpuIdInfo cpu;
    DavSimdLevel level;
  } rows[] = {
      {platform::CpuIdInfo{}, DavSimdLevel::Plain},
      {Cpu("GenuineIntel", mmx | sse | sse2, 0x80000008, 0), DavSimdLevel::Sse2},
      {Cpu("GenuineIntel", mmx | sse, 0, 0), DavSimdLevel::Sse},
      {Cpu("GenuineIntel", mmx, 0, 0), DavSimdLevel::Mmx},
      {Cpu("GenuineIntel", 0, 0, 0), DavSimdLevel::Plain},
      {Cpu("AuthenticAMD", mmx | sse | sse2, 0x80000008, amdExt), DavSimdLevel::Sse2},
      {Cpu("AuthenticAMD", mmx | sse, 0x80000008, amdExt), DavSimdLevel::Sse},
      {Cpu("AuthenticAMD", mmx | sse | sse2, 0x80000008, mmx), DavSimdLevel::Mmx},  // no extension flag
      {Cpu("AuthenticAMD", mmx | sse | sse2, 0x80000008, 0), DavSimdLevel::Plain},
      {Cpu("AuthenticAMD", mmx | sse | sse2, 0x80000000, amdExt), DavSimdLevel::Plain},  // no extended leaves
      {Cpu("CentaurHauls", mmx | sse | sse2, 0x80000008, amdExt | mmx), DavSimdLevel::Plain},
  };
  for (const Row& r : rows) EXPECT_EQ(dav::ChooseSimdLevel(r.cpu), r.level) << r.cpu.vendor << " " << r.cpu.leaf1Edx;
}

TEST(DavRoutines, PlainDefinitions) {
  const dav::DavRoutineTable& rt = dav::kPlainRoutines;
  // A lone DC coefficient of 128 k transforms to k everywhere.
  for (int k = 0; k <= 255; ++k) {
    alignas(16) int16_t block[64] = {};
    block[0] = static_cast<int16_t>(128 * k);
    rt.Idct8x8(block, 1);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], k) << k;
  }
  // The rounding control lowers the first pixel unless it is 0.
  struct Row {
    uint8_t first, second;
    int r2, out;
  } rows[] = {{0, 1, 1, 1}, {2, 1, 1, 1}, {2, 1, 0, 2}, {0, 1, 0, 1}, {255, 255, 1, 255}};
  for (const Row& r : rows) {
    uint8_t a[64], b[64], out[64];
    std::memset(a, r.first, 64);
    std::memset(b, r.second, 64);
    rt.Avg2Block(a, b, out, 8, r.r2);
    EXPECT_EQ(out[0], r.out) << int(r.first) << " " << int(r.second) << " " << r.r2;
  }
}

#if defined(__x86_64__)
// Random blocks, extreme blocks and blocks of one value, for every routine of the table.
void ExpectSameAsPlain(const dav::DavRoutineTable& set, const char* name) {
  const dav::DavRoutineTable& plain = dav::kPlainRoutines;
  // A lone DC coefficient (the commonest coded block, a shortcut of the transforms): every 16-bit value.
  for (int dc = -32768; dc <= 32767; ++dc) {
    alignas(16) int16_t expected[64] = {}, actual[64] = {};
    expected[0] = actual[0] = static_cast<int16_t>(dc);
    plain.Idct8x8(expected, 1);
    set.Idct8x8(actual, 1);
    ASSERT_EQ(std::memcmp(expected, actual, sizeof expected), 0) << name << " Idct8x8 of DC " << dc;
  }
  std::mt19937 rng(112);
  constexpr int stride = 32;
  alignas(16) uint8_t src[stride * 20], a[stride * 20], b[stride * 20];
  for (int round = 0; round < 400; ++round) {
    const int mode = round % 4;  // 0 random, 1 extremes, 2 flat, 3 small steps
    auto pixel = [&] {
      switch (mode) {
        case 1: return static_cast<uint8_t>((rng() & 1) ? 255 : 0);
        case 2: return static_cast<uint8_t>(round);
        case 3: return static_cast<uint8_t>(100 + rng() % 4);
        default: return static_cast<uint8_t>(rng());
      }
    };
    for (auto& p : src) p = pixel();
    alignas(16) int16_t coeffs[2][64], res[64];
    for (int i = 0; i < 64; ++i) {
      const int v = mode == 1 ? ((rng() & 1) ? 32767 : -32768) : static_cast<int>(rng() % 4096) - 2048;
      // Every second set of four rounds keeps coefficients in the first row only (a shortcut of the transforms).
      const bool firstRowOnly = (round / 4) % 2 == 1;
      coeffs[0][i] = static_cast<int16_t>((mode == 2 && i) || (firstRowOnly && i >= 8) ? 0 : v);
      res[i] = static_cast<int16_t>(mode == 1 ? ((rng() & 1) ? 255 : -256) : static_cast<int>(rng() % 512) - 256);
    }
    std::memcpy(coeffs[1], coeffs[0], sizeof coeffs[0]);
    plain.Idct8x8(coeffs[0], 1);
    set.Idct8x8(coeffs[1], 1);
    ASSERT_EQ(std::memcmp(coeffs[0], coeffs[1], sizeof coeffs[0]), 0) << name << " Idct8x8 round " << round;

    const int r2 = rng() & 1, r4 = rng() & 1;
    auto same = [&](const char* routine, auto&& call) {
      std::memcpy(a, src, sizeof src);
      std::memcpy(b, src, sizeof src);
      call(plain, a);
      call(set, b);
      ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << name << " " << routine << " round " << round;
    };
    const uint8_t* s = src + 2 * stride + 3;
    same("FillDc", [&](const dav::DavRoutineTable& t, uint8_t* d) { t.FillDc(res, d + 16, stride); });
    same("PutBlock", [&](const dav::DavRoutineTable& t, uint8_t* d) { t.PutBlock(res, d + 16, stride); });
    same("CopyBlock", [&](const dav::DavRoutineTable& t, uint8_t* d) { t.CopyBlock(s, d + 16, stride); });
    same("Avg2Block", [&](const dav::DavRoutineTable& t, uint8_t* d) { t.Avg2Block(s, s + 1, d + 16, stride, r2); });
    same("Avg4Block", [&](const dav::DavRoutineTable& t, uint8_t* d) { t.Avg4Block(s, d + 16, stride, r2, r4); });
    same("CopyAddBlock", [&](const dav::DavRoutineTable& t, uint8_t* d) { t.CopyAddBlock(s, d + 16, res, stride); });
    same("Avg2AddBlock",
         [&](const dav::DavRoutineTable& t, uint8_t* d) { t.Avg2AddBlock(s, s + stride, d + 16, res, stride, r2); });
    same("Avg4AddBlock",
         [&](const dav::DavRoutineTable& t, uint8_t* d) { t.Avg4AddBlock(s, d + 16, res, stride, r2, r4); });
    same("CopyBlock16", [&](const dav::DavRoutineTable& t, uint8_t* d) { t.CopyBlock16(s, d + 16, stride); });
    same("Avg2Block16 across",
         [&](const dav::DavRoutineTable& t, uint8_t* d) { t.Avg2Block16(s, s + 1, d + 16, stride, r2); });
    same("Avg2Block16 down",
         [&](const dav::DavRoutineTable& t, uint8_t* d) { t.Avg2Block16(s, s + stride, d + 16, stride, r2); });
    same("Avg4Block16", [&](const dav::DavRoutineTable& t, uint8_t* d) { t.Avg4Block16(s, d + 16, stride, r2, r4); });
    same("CopyRows", [&](const dav::DavRoutineTable& t, uint8_t* d) { t.CopyRows(s, stride, d + 8, stride, 16, 5); });
    same("CopyFourRows", [&](const dav::DavRoutineTable& t, uint8_t* d) { t.CopyFourRows(s, d + 4, 20); });
    const int qp = 1 + static_cast<int>(rng() % 31);
    same("DeblockVerticalEdges",
         [&](const dav::DavRoutineTable& t, uint8_t* d) { t.DeblockVerticalEdges(d + 5 * stride, stride, stride, qp); });
    same("DeblockHorizontalEdges",
         [&](const dav::DavRoutineTable& t, uint8_t* d) { t.DeblockHorizontalEdges(d + 8 * stride, stride, stride, qp); });
  }
}

TEST(DavRoutines, VectorSetsEqualThePlainSet) {
  ExpectSameAsPlain(dav::kMmxRoutines, "MMX");
  ExpectSameAsPlain(dav::kSseRoutines, "SSE");
  ExpectSameAsPlain(dav::kSse2Routines, "SSE2");
}

// The edge filters over whole rows: neighbouring edges share pixels (a low-pass edge reads the pixel the edge to its
// left has just written), and the vector filters take many edges at once, so widths cover one edge, whole groups of
// edges and groups with a remainder. Content: gentle slopes with a step at every block edge (low-pass chains),
// texture (default filter) and a mixture changing every few blocks.
TEST(DavRoutines, EdgeFiltersOverWholeRowsEqualThePlainSet) {
  const struct {
    const dav::DavRoutineTable* set;
    const char* name;
  } sets[] = {{&dav::kMmxRoutines, "MMX"}, {&dav::kSseRoutines, "SSE"}, {&dav::kSse2Routines, "SSE2"}};
  const int widths[] = {8, 16, 24, 64, 72, 80, 128, 136, 360, 720};
  const int strengths[] = {0, 1, 2, 4, 7, 13, 31, 127, 300};
  std::mt19937 rng(28);
  for (int width : widths) {
    for (int content = 0; content < 3; ++content) {
      for (int qp : strengths) {
        constexpr int rows = 10;
        std::vector<uint8_t> source(static_cast<size_t>(width) * rows);
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < width; ++x) {
            const int block = (x / 8) + 7 * (y / 8);
            const bool smooth = content == 0 || (content == 2 && (block / 3) % 2 == 0);
            int v = smooth ? 60 + x / 3 + y + 3 * (block % 5) + static_cast<int>(rng() % 2)
                           : static_cast<int>(rng() % 256);
            if (content == 2 && (x / 8) % 4 == 1) v = 128 + 2 * (x % 8) - static_cast<int>(rng() % 3);
            source[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
          }
        for (const auto& s : sets) {
          std::vector<uint8_t> expected = source, actual = source;
          dav::kPlainRoutines.DeblockVerticalEdges(expected.data() + width, width, width, qp);
          s.set->DeblockVerticalEdges(actual.data() + width, width, width, qp);
          ASSERT_EQ(expected, actual) << s.name << " vertical, width " << width << " content " << content << " qp "
                                      << qp;
          dav::kPlainRoutines.DeblockHorizontalEdges(expected.data() + 5 * width, width, width, qp);
          s.set->DeblockHorizontalEdges(actual.data() + 5 * width, width, width, qp);
          ASSERT_EQ(expected, actual) << s.name << " horizontal, width " << width << " content " << content
                                      << " qp " << qp;
        }
      }
    }
  }
}
#endif

}  // namespace
