// S3TC (DXT1, DXT1 with alpha, DXT3, DXT5) images made of single-colour 4 x 4 blocks, for texture tests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct DxtColour {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// The data of an image of the code (20 DXT1, 21 DXT1 with alpha, 22 DXT3, 23 DXT5) whose every 4 x 4 block has
// the colour blockColour(blockX, blockY) gives. Colours are stored as 5-6-5, so a channel survives exactly when it
// is 0 or 255. In DXT1 with alpha a block with alpha below 128 is transparent black; DXT1 without alpha ignores
// alpha; DXT3 keeps the top 4 bits of alpha; DXT5 keeps alpha whole. Empty for any other code.
std::vector<uint8_t> MakeDxtImage(int32_t code, uint32_t width, uint32_t height,
                                  const std::function<DxtColour(uint32_t blockX, uint32_t blockY)>& blockColour);
