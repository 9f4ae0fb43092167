// DrawText's pixels: one line of UTF-8 text in DejaVu Sans through FreeType, laid into a canvas.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi_canvas.h"

namespace platform {

// The height of a line of the text face in pixels.
int32_t TextLineHeight();
// Draws the text as one line in the rectangle: centred horizontally with centre, vertically with vcentre, else
// at its left and top; clipped to the rectangle and the picture. Answers the line height; the text is left
// undrawn (the height still answered) when the face cannot be loaded.
int32_t DrawTextLine(Canvas& canvas, const std::string& utf8, const RECT& rect, bool centre, bool vcentre,
                     uint32_t colour);

}  // namespace platform
