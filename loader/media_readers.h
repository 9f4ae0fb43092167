// Readers of the image, texture, mesh, clip, clip-plane, archive and video-effect records, and the image decoding
// they share with the load-image command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class BinReaderMem;
class JEX_Base;
class JEX_Image;
class LoaderContext;
struct FIBITMAP;

// Every reader takes the record's payload, positioned at 0 and bounded by its length, and answers the object it
// built or nothing. A payload whose counts disagree with its bytes is damage: the cache is wiped and nothing is
// built.

// Images and textures.
std::shared_ptr<JEX_Base> LoadImage(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadVdoImage(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadTextureF(LoaderContext& context, BinReaderMem& payload);

// Meshes: float or half data, positions with three or two values per vertex.
std::shared_ptr<JEX_Base> LoadGeometryFGL(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadGeometry2DFGL(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadGeometryFGLHalf(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadGeometry2DFGLHalf(LoaderContext& context, BinReaderMem& payload);

// Clips, clip planes, archives and video-effect containers.
std::shared_ptr<JEX_Base> LoadVdoClip(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadAudioClip(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadExternalVdo(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadClipperF(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadArchive(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadDVEContainer(LoaderContext& context, BinReaderMem& payload);

// The 8 x 8 black BGR 888 picture an undecodable embedded image shows.
inline constexpr uint16_t kPlaceholderImageSide = 8;
// Pictures with more pixels than this are not decoded: what they would need in memory is out of proportion to any
// texture the engine can show.
inline constexpr uint64_t kMaxDecodedImagePixels = uint64_t{1} << 26;
// Image files larger than this are not read.
inline constexpr int64_t kMaxImageFileSize = int64_t{256} * 1024 * 1024;

// Decodes an image file held in memory into the image, rows top first, shrunk to the maximum texture size. The
// image always ends with pixel data: the placeholder when the bytes are no image FreeImage can decode.
void DecodeEmbeddedImage(const uint8_t* data, uint32_t length, JEX_Image& image);

// Reads and decodes a local image file (UTF-8 path) for the load-image command: the picture's size becomes the
// source size, and the pixels are brought to the power of two above each side, then to the maximum texture size.
// Nothing when the file cannot be read or decoded.
std::shared_ptr<JEX_Image> DecodeImageFile(const std::string& path);

// Shrinks the bitmap, keeping its proportions, until neither side exceeds the device's maximum texture size;
// replaces the bitmap when it rescaled and answers whether it did. width and height receive the final size.
bool LimitImageSize(FIBITMAP*& bitmap, uint32_t& width, uint32_t& height);
// Converts the bitmap to 24 bits (greyscale, colour, opaque palette) or 32 bits (alpha, transparent palette);
// other colour types stay as they are. Replaces the bitmap when it converted it.
void NormaliseImageColours(FIBITMAP*& bitmap);

// Converts count binary16 values to floats.
void HalfsToFloats(const uint16_t* source, float* target, size_t count);
