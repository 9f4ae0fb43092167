// GlyphRasterBuffer: the process's coverage buffer and FreeType's direct anti-aliased rendering into it.
#include "text/glyph_raster.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<GlyphRasterBuffer*> g_buffer{nullptr};

// Lines below this (relative to the outline's origin) or at and above kLineLimit would fall off the buffer.
constexpr int32_t kLowestLine = -54;
constexpr int32_t kLineLimit = 192;

struct FreeTypeLibrary {
  FT_Library library = nullptr;
  FreeTypeLibrary() {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
  ~FreeTypeLibrary() {
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

// FreeType hands the lines of an outline upward, lowest first, so the first line sets the row minimum and every
// line sits kOriginRow - (y - minimum) rows down the buffer.
void PutSpans(int y, int count, const FT_Span* spans, void* user) {
  GlyphRasterBuffer& b = *static_cast<GlyphRasterBuffer*>(user);
  if (y < b.rowMin) {
    if (y < kLowestLine) return;
    b.rowMin = y;
  }
  if (y + 1 > b.rowMax) {
    if (y + 1 > kLineLimit) return;
    b.rowMax = y + 1;
  }
  const int64_t row = GlyphRasterBuffer::kOriginRow - (static_cast<int64_t>(y) - b.rowMin);
  const bool rowInside = row >= 0 && row < GlyphRasterBuffer::kSide;
  for (int i = 0; i < count; ++i) {
    const int32_t x = spans[i].x;
    const int32_t length = spans[i].len;
    if (x < b.columnMin) b.columnMin = x;
    if (x + length > b.columnMax) b.columnMax = x + length;
    if (!rowInside) continue;
    // Clipped to the row, so a span never runs into the next row or past the buffer.
    int64_t first = static_cast<int64_t>(x) + GlyphRasterBuffer::kOriginColumn;
    int64_t last = first + length;
    if (first < 0) first = 0;
    if (last > GlyphRasterBuffer::kSide) last = GlyphRasterBuffer::kSide;
    if (first >= last) continue;
    std::memset(&b.coverage[row * GlyphRasterBuffer::kSide + first], spans[i].coverage,
                static_cast<size_t>(last - first));
  }
}

}  // namespace

GlyphRasterBuffer::GlyphRasterBuffer() {
  std::memset(coverage, 0, sizeof coverage);
  g_buffer.store(this);
}

GlyphRasterBuffer::~GlyphRasterBuffer() {
  GlyphRasterBuffer* self = this;
  g_buffer.compare_exchange_strong(self, nullptr);
}

GlyphRasterBuffer* GlyphRasterBuffer::Instance() { return g_buffer.load(); }

std::unique_ptr<GlyphRasterBuffer> CreateGlyphRasterBuffer() { return std::make_unique<GlyphRasterBuffer>(); }

FT_Library GlyphLibrary() {
  static FreeTypeLibrary library;
  return library.library;
}

bool RasteriseGlyph(const FT_Outline& outline, GlyphRasterBuffer& buffer) {
  std::memset(buffer.coverage, 0, sizeof buffer.coverage);
  buffer.columnMin = GlyphRasterBuffer::kSide;
  buffer.columnMax = -GlyphRasterBuffer::kSide;
  buffer.rowMin = GlyphRasterBuffer::kSide;
  buffer.rowMax = -GlyphRasterBuffer::kSide;
  buffer.width = 0;
  buffer.rows = 0;
  buffer.topRow = 0;
  buffer.leftColumn = 0;
  FT_Library library = GlyphLibrary();
  if (library == nullptr) return false;

  FT_Raster_Params params{};
  // Clipped to what the buffer holds, so a huge outline costs no more than a small one.
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.clip_box = {-GlyphRasterBuffer::kOriginColumn, kLowestLine,
                     GlyphRasterBuffer::kSide - GlyphRasterBuffer::kOriginColumn, kLineLimit};
  params.gray_spans = PutSpans;
  params.user = &buffer;
  FT_Outline copy = outline;
  if (FT_Outline_Render(library, &copy, &params) != 0) return false;

  if (buffer.columnMax - buffer.columnMin > 0) buffer.width = buffer.columnMax - buffer.columnMin;
  if (buffer.rowMax - buffer.rowMin > 0) buffer.rows = buffer.rowMax - buffer.rowMin;
  buffer.topRow = kLineLimit - buffer.rows;
  buffer.leftColumn = buffer.columnMin + GlyphRasterBuffer::kOriginColumn;
  return true;
}
