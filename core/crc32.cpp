// The CRC-32 register behind every 32-bit identifier (object, station, instance, pipe and text ids).
#include "core/crc32.h"

#include <zlib.h>

#include "core/byte_order.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define POMLY_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// Table s maps a byte to the register change it causes when s zero bytes follow it; table 0 is the common table.
struct CrcTables {
  uint32_t t[16][256];
};

constexpr CrcTables MakeTables() {
  CrcTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
    }
    tables.t[0][i] = c;
  }
  for (int s = 1; s < 16; ++s) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t c = tables.t[s - 1][i];
      tables.t[s][i] = (c >> 8) ^ tables.t[0][c & 0xFFu];
    }
  }
  return tables;
}

alignas(64) constexpr CrcTables kTables = MakeTables();

inline uint32_t FoldBytes(uint32_t crc, const unsigned char* p, size_t n) {
  const auto& t0 = kTables.t[0];
  for (size_t i = 0; i < n; ++i) {
    crc = (crc >> 8) ^ t0[(crc ^ p[i]) & 0xFFu];
  }
  return crc;
}

// Slicing-by-16: sixteen table look-ups fold sixteen bytes at once.
uint32_t SliceBy16(uint32_t crc, const unsigned char* p, size_t n) {
  const auto& t = kTables.t;
  while (n >= 16) {
    const uint32_t a = LoadLe32(p) ^ crc;
    const uint32_t b = LoadLe32(p + 4);
    const uint32_t c = LoadLe32(p + 8);
    const uint32_t d = LoadLe32(p + 12);
    crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
          t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
          t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    p += 16;
    n -= 16;
  }
  return FoldBytes(crc, p, n);
}

#ifdef POMLY_CRC_CLMUL

#define POMLY_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

// One 128-bit lane multiplied forward by the folding constants in k and added to the next 16 bytes.
POMLY_CLMUL_TARGET inline __m128i Fold128(__m128i acc, __m128i next, __m128i k) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Carry-less multiply folding (Gopal et al., "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ",
// Intel 2009), bit-reflected constants for 0xEDB88320: x^(4*128+32), x^(4*128-32), x^(128+32), x^(128-32),
// x^64 mod P, then P' and mu for the Barrett reduction. Takes and returns the raw register; n >= 64 and a
// multiple of 16.
POMLY_CLMUL_TARGET uint32_t FoldClmul(uint32_t crc, const unsigned char* p, size_t n) {
  alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4ull, 0x01c6e41596ull};
  alignas(16) static const uint64_t k3k4[2] = {0x01751997d0ull, 0x00ccaa009eull};
  alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124ull, 0x0000000000ull};
  alignas(16) static const uint64_t poly[2] = {0x01db710641ull, 0x01f7011641ull};

  auto load = [](const unsigned char* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };

  __m128i x1 = load(p);
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  p += 64;
  n -= 64;

  while (n >= 64) {
    x1 = Fold128(x1, load(p), k);
    x2 = Fold128(x2, load(p + 16), k);
    x3 = Fold128(x3, load(p + 32), k);
    x4 = Fold128(x4, load(p + 48), k);
    p += 64;
    n -= 64;
  }

  // Four lanes into one.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold128(x1, x2, k);
  x1 = Fold128(x1, x3, k);
  x1 = Fold128(x1, x4, k);
  while (n >= 16) {
    x1 = Fold128(x1, load(p), k);
    p += 16;
    n -= 16;
  }

  // 128 bits to 64.
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask32);
  x1 = _mm_clmulepi64_si128(x1, k, 0x00);
  x1 = _mm_xor_si128(x1, x2);

  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_and_si128(x1, mask32);
  x2 = _mm_clmulepi64_si128(x2, k, 0x10);
  x2 = _mm_and_si128(x2, mask32);
  x2 = _mm_clmulepi64_si128(x2, k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool DetectClmul() {
  __builtin_cpu_init();  // static constructors may run before the compiler's own CPU probe
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

// Zero (false) until dynamic initialisation, so a CRC taken by an earlier static constructor uses the tables.
const bool g_useClmul = DetectClmul();

// Below this the set-up and the final reduction of the folding cost more than the tables.
constexpr size_t kClmulMinimum = 128;

#endif

// Without carry-less multiplication, zlib's braided CRC (same polynomial and table) outruns the tables from about
// 1 KiB on. Its crc32 takes and returns the complement of the register.
constexpr size_t kZlibMinimum = 2048;

uint32_t FoldZlib(uint32_t crc, const unsigned char* p, size_t n) {
  uLong common = ~crc & 0xFFFFFFFFu;
  while (n != 0) {
    const uInt chunk = n > (uInt{1} << 30) ? (uInt{1} << 30) : static_cast<uInt>(n);
    common = crc32(common, p, chunk);
    p += chunk;
    n -= chunk;
  }
  return ~static_cast<uint32_t>(common);
}

uint32_t Fold(uint32_t crc, const unsigned char* p, size_t n) {
#ifdef POMLY_CRC_CLMUL
  if (n >= kClmulMinimum && g_useClmul) {
    const size_t bulk = n & ~size_t{15};
    crc = FoldClmul(crc, p, bulk);
    p += bulk;
    n -= bulk;
  }
#endif
  if (n >= kZlibMinimum) {
    return FoldZlib(crc, p, n);
  }
  return SliceBy16(crc, p, n);
}

}  // namespace

namespace crc32_detail {

uint32_t FoldTables(uint32_t crc, const void* bytes, size_t count) {
  return SliceBy16(crc, static_cast<const unsigned char*>(bytes), count);
}

bool FoldCarryless(uint32_t& crc, const void* bytes, size_t count) {
#ifdef POMLY_CRC_CLMUL
  if (!g_useClmul) {
    return false;
  }
  const auto* p = static_cast<const unsigned char*>(bytes);
  if (count >= 64) {
    const size_t bulk = count & ~size_t{15};
    crc = FoldClmul(crc, p, bulk);
    p += bulk;
    count -= bulk;
  }
  crc = SliceBy16(crc, p, count);
  return true;
#else
  (void)crc;
  (void)bytes;
  (void)count;
  return false;
#endif
}

}  // namespace crc32_detail

uint32_t ComputeNameCrc(size_t count, const void* bytes, uint32_t& crc) {
  if (count != 0) {
    crc = Fold(crc, static_cast<const unsigned char*>(bytes), count);
  }
  return crc;
}

void Crc32Update(size_t count, const void* bytes, uint32_t& crc) {
  ComputeNameCrc(count, bytes, crc);
}

void Crc32Step(uint32_t value, uint32_t& crc) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  crc = FoldBytes(crc, bytes, 4);
}

uint32_t Crc32OfString(std::string_view text) {
  uint32_t crc = kCrcStart;
  return ComputeNameCrc(text.size(), text.data(), crc);
}

// The rule is "fold the text from 0xFFFFFFFF; while the result is 0, fold it again from the register value 0".
// A pass from 0 gives the same value every time, so the loop is at most two passes or endless. It cannot be
// endless: folding a fixed byte string is r -> A(r) ^ c with A linear and invertible, so the two passes give
// A(0xFFFFFFFF) ^ c and c, which differ because A(0xFFFFFFFF) != 0. Should both ever be 0 anyway, the answer is
// the fixed value kStringIdFallback, never 0.
uint32_t MakeStringId(std::string_view text) {
  constexpr uint32_t kStringIdFallback = 0xFFFFFFFFu;
  const uint32_t first = Crc32OfString(text);
  if (first != 0) {
    return first;
  }
  uint32_t crc = 0;
  const uint32_t second = ComputeNameCrc(text.size(), text.data(), crc);
  return second != 0 ? second : kStringIdFallback;
}

uint32_t MakeInstanceId(std::string_view instanceText, uint32_t stationId, uint32_t sceneId) {
  uint32_t crc = kCrcStart;
  Crc32Step(stationId, crc);
  Crc32Step(sceneId, crc);
  if (!instanceText.empty() && instanceText != "_") {
    Crc32Update(instanceText.size(), instanceText.data(), crc);
  }
  return crc;
}

uint32_t MakeInstanceId(const char* instanceText, uint32_t stationId, uint32_t sceneId) {
  return MakeInstanceId(instanceText ? std::string_view(instanceText) : std::string_view(), stationId, sceneId);
}

uint32_t MakePipeId(uint32_t windowHandle, uint32_t pipeline) {
  uint32_t crc = kCrcStart;
  Crc32Step(windowHandle, crc);
  Crc32Step(pipeline, crc);
  return crc;
}
