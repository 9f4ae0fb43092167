// The debug bitmap font: a 256 x 256 8-bit luminance image of the printable characters, top row first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Characters from the blank (32) on, 17 per row in cells 15 pixels wide and 17 high; each glyph is drawn in its
// cell's left 7 and top 15 pixels, white (255) on black (0).
std::vector<uint8_t> MakeBitmapFont();
// Writes MakeBitmapFont() to the path; false when it cannot.
bool WriteBitmapFont(const std::string& path);
