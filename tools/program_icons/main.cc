// Writes the programs' icons as PNG files: the engine icon (its notification icon and window icon) and the
// updater's icon. Usage: pomly_program_icons_gen <engine.png> <updater.png>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Draws two square icons in memory and encodes them as PNG files, using zlib for the compression
// and the checksums. Icon paints a shaded disc and asks a small function, one per icon, which
// pixels inside the disc belong to the white mark. WritePng turns the pixels into rows, compresses
// them and wraps the result in length-prefixed chunks. Both pictures are drawn before either is
// written, and a failed first write skips the second.
constexpr int kSize = 64;

struct Rgba {
  uint8_t r, g, b, a;
};

void PutBig(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The checksum covers the type and the data but not the length in front of them.
void Chunk(std::string& file, const char* type, const std::string& data) {
  PutBig(file, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  file += body;
  PutBig(file, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

bool WritePng(const char* path, const std::vector<Rgba>& pixels) {
  std::string rows;
  for (int y = 0; y < kSize; ++y) {
    rows.push_back('\0');  // no filter
    for (int x = 0; x < kSize; ++x) {
      const Rgba& p = pixels[static_cast<size_t>(y) * kSize + x];
      rows += {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b), static_cast<char>(p.a)};
    }
  }
  // The size goes in as the buffer's capacity and comes back as the bytes used, so the buffer is
  // cut down afterwards. The input is 64 rows of 1 + 64 * 4 bytes, 16448 in all.
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
                static_cast<uLong>(rows.size()), 9) != Z_OK) {
    return false;
  }
  packed.resize(packedSize);
  std::string header;
  PutBig(header, kSize);
  PutBig(header, kSize);
  header += {8, 6, 0, 0, 0};  // 8-bit RGBA, deflate, no filter choice, not interlaced
  std::string file = "\x89PNG\r\n\x1a\n";
  Chunk(file, "IHDR", header);
  Chunk(file, "IDAT", packed);
  Chunk(file, "IEND", "");
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  // Closing comes first so that the file is closed even after a short write, and a failure to
  // flush still counts.
  return std::fclose(out) == 0 && written;
}

// A disc of the colour, darker towards its rim, with the mark drawn in white.
template <typename Mark>
std::vector<Rgba> Icon(Rgba colour, Mark mark) {
  std::vector<Rgba> pixels(static_cast<size_t>(kSize) * kSize, Rgba{0, 0, 0, 0});
  const double centre = (kSize - 1) / 2.0, radius = kSize / 2.0 - 1;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double distance = std::hypot(x - centre, y - centre);
      // Pixels beyond the rim keep the transparent fill, and the mark is never asked about them.
      if (distance > radius) continue;
      const double shade = 1.0 - 0.35 * distance / radius;
      Rgba& p = pixels[static_cast<size_t>(y) * kSize + x];
      p = Rgba{static_cast<uint8_t>(colour.r * shade), static_cast<uint8_t>(colour.g * shade),
               static_cast<uint8_t>(colour.b * shade), 255};
      if (mark(x, y)) p = Rgba{255, 255, 255, 255};
    }
  }
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <engine.png> <updater.png>\n", argv[0]);
    return 2;
  }
  // The engine: a "P" of a stem and a ring.
  const auto engine = Icon(Rgba{230, 120, 40, 255}, [](int x, int y) {
    const bool stem = x >= 20 && x < 28 && y >= 14 && y < 50;
    const double ring = std::hypot(x - 32.0, y - 24.0);
    return stem || (x >= 24 && ring >= 6 && ring < 12);
  });
  // The updater: a downward arrow.
  const auto updater = Icon(Rgba{40, 110, 220, 255}, [](int x, int y) {
    const bool shaft = x >= 28 && x < 36 && y >= 12 && y < 36;
    // The half width shrinks by one per row: row 32 covers columns 14 to 49, row 49 just 31 and
    // 32.
    const bool head = y >= 32 && y < 50 && std::abs(x - 31.5) < (50 - y);
    return shaft || head;
  });
  if (!WritePng(argv[1], engine) || !WritePng(argv[2], updater)) {
    std::fprintf(stderr, "cannot write the icons\n");
    return 1;
  }
  return 0;
}
