// Fuzz target: a scene file's font record read, then a glyph of every character code it maps (and of a code it
// lacks) made in a polygon font and in a texture font: outline tags, contours and coordinates are the file's.
#include <memory>

#include "core/bin_reader.h"
#include "core/config.h"
#include "fuzz/fuzz_support.h"
#include "loader/object_manager.h"
#include "loader/text_readers.h"
#include "text/base_font.h"
#include "text/ft_font.h"
#include "text/glyph_raster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  static JEX_Config config;
  config.useDirectX = false;
  static std::unique_ptr<GlyphRasterBuffer> raster = CreateGlyphRasterBuffer();
  if (size > (1u << 20)) return 0;

  JexObjectManager manager;
  manager.SelectScene(1, 1);
  manager.Loader().BeginBuild();
  BinReaderMem payload;
  payload.SetSize(static_cast<uint32_t>(size));
  payload.Attach(data);
  auto font = std::dynamic_pointer_cast<JEX_BaseFont>(LoadBaseFont(manager.Loader(), payload));
  if (!font) return 0;
  font->SetSize(48.0f);

  FTGLPolygonFont polygon(font);
  FTGLTextureFont texture(font);
  // The printable codes: whatever the map holds there, and codes it lacks (glyph 0).
  for (uint32_t code = 32; code < 128; ++code) {
    polygon.EnsureGlyph(code);
    texture.EnsureGlyph(code);
  }
  return 0;
}
