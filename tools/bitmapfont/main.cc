// Build step: writes the debug bitmap font to the path given.
#include <cstdio>

#include "tools/bitmap_font_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <bitmapfont.raw>\n", argv[0]);
    return 2;
  }
  if (!WriteBitmapFont(argv[1])) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
