// DrawText's pixels: DejaVu Sans through FreeType, one face loaded on first use and shared under a lock.
#include "platform/gdi_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/platform_log.h"

namespace platform {

namespace {

// The face Debian's fonts-dejavu-core installs.
constexpr const char* kFacePath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// About the size of a dialog's text.
constexpr FT_UInt kPixelSize = 13;
// A line longer than this many characters is cut: no window is that wide.
constexpr size_t kMaxCharacters = 4096;

// The one FreeType face and its load state, guarded by the mutex. Each FT_Load_Char overwrites the
// face's glyph slot, so the lock has to be held for a whole line and not just for loading.
struct Face {
  std::mutex mutex;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  bool tried = false;
};

// A function-local static is built once, on the first call, even when several threads arrive
// together.
Face& TheFace() {
  static Face face;
  return face;
}

// The face, loaded on first use; null when it cannot be. Lock held.
FT_Face LoadedLocked(Face& face) {
  // Set before the attempt, tried makes a failure final: later calls get null without touching the
  // file or logging again.
  if (face.tried) return face.face;
  face.tried = true;
  if (FT_Init_FreeType(&face.library) != 0) {
    face.library = nullptr;
    return nullptr;
  }
  // The size is set only once the face has opened; if either step fails, the face becomes null,
  // which is what callers test.
  if (FT_New_Face(face.library, kFacePath, 0, &face.face) != 0 || FT_Set_Pixel_Sizes(face.face, 0, kPixelSize) != 0) {
    face.face = nullptr;
    PlatformLog(std::string("text face not loaded: ") + kFacePath);
  }
  return face.face;
}

// FreeType metrics count 64ths of a pixel, and adding 63 rounds up: 970 gives 16. Without a face
// the height is a fixed 16.
int32_t LineHeightLocked(FT_Face face) {
  return face != nullptr ? static_cast<int32_t>((face->size->metrics.height + 63) >> 6) : 16;
}

// Code points of UTF-8 text; a malformed sequence is one U+FFFD.
std::vector<char32_t> CodePoints(const std::string& text) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < text.size() && out.size() < kMaxCharacters) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits tell how many continuation bytes follow; -1 marks a byte that
    // cannot start a sequence.
    const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    char32_t code = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    bool good = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
    for (int k = 1; good && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      good = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    out.push_back(good ? code : U'\uFFFD');
    // After a bad sequence only one byte is passed, so the next is tried as a lead itself: C3 41
    // gives U+FFFD and then A.
    i += good ? static_cast<size_t>(extra) + 1 : 1;
  }
  return out;
}

}  // namespace

int32_t TextLineHeight() {
  Face& face = TheFace();
  std::lock_guard<std::mutex> hold(face.mutex);
  return LineHeightLocked(LoadedLocked(face));
}

int32_t DrawTextLine(Canvas& canvas, const std::string& utf8, const RECT& rect, bool centre, bool vcentre,
                     uint32_t colour) {
  Face& shared = TheFace();
  std::lock_guard<std::mutex> hold(shared.mutex);
  FT_Face face = LoadedLocked(shared);
  const int32_t lineHeight = LineHeightLocked(face);
  if (face == nullptr) return lineHeight;
  const std::vector<char32_t> codes = CodePoints(utf8);

  int64_t width = 0;
  for (char32_t code : codes) {
    // Measures with the same whole-pixel advances, and the same skipping of glyphs that fail, as
    // the drawing loop below, so the centring matches what is drawn.
    if (FT_Load_Char(face, code, FT_LOAD_DEFAULT) == 0) width += face->glyph->advance.x >> 6;
  }
  // Width 40 in a rectangle from 10 to 110 starts at 40. Text wider than the rectangle starts left
  // of it and is clipped at both ends.
  const int64_t left = centre ? rect.left + (static_cast<int64_t>(rect.right) - rect.left - width) / 2 : rect.left;
  const int64_t top =
      vcentre ? rect.top + (static_cast<int64_t>(rect.bottom) - rect.top - lineHeight) / 2 : rect.top;
  const int64_t baseline = top + (face->size->metrics.ascender >> 6);
  const RECT clip = ClipToCanvas(canvas, rect);

  int64_t pen = left;
  for (char32_t code : codes) {
    if (FT_Load_Char(face, code, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot glyph = face->glyph;
    const FT_Bitmap& bitmap = glyph->bitmap;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      for (unsigned row = 0; row < bitmap.rows; ++row) {
        // bitmap_top counts upwards from the baseline while y grows downwards, hence the
        // subtraction.
        const int64_t y = baseline - glyph->bitmap_top + row;
        if (y < clip.top || y >= clip.bottom) continue;
        // The pitch is signed and may differ from the width, so rows are stepped by it in signed
        // arithmetic.
        const unsigned char* line = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
        for (unsigned column = 0; column < bitmap.width; ++column) {
          const int64_t x = pen + glyph->bitmap_left + column;
          if (x < clip.left || x >= clip.right) continue;
          BlendCanvasPixel(canvas, static_cast<int32_t>(x), static_cast<int32_t>(y), colour, line[column]);
        }
      }
    }
    // The pen moves on even when the glyph's bitmap was not drawn, which keeps the following
    // characters in place.
    pen += glyph->advance.x >> 6;
  }
  return lineHeight;
}

}  // namespace platform
