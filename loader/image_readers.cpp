// Image and texture records, and the FreeImage decoding of embedded and external image files.
#include <FreeImage.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "core/bin_reader.h"
#include "core/config.h"
#include "core/file_layer.h"
#include "core/logger.h"
#include "loader/loader_context.h"
#include "loader/media_readers.h"
#include "loader/reader_support.h"
#include "render/api/default_factory.h"
#include "scene/image.h"
#include "scene/texture.h"

namespace {

constexpr const char* kImageModule = "LoadImage";
constexpr const char* kTextureModule = "LoadTextureF";

// The shared library builds its plug-in table when it is loaded, a static one only when asked; asking again only
// counts a reference.
void EnsureFreeImage() {
  static std::once_flag once;
  std::call_once(once, [] { FreeImage_Initialise(FALSE); });
}

// The device's maximum texture side. Kept within 16 bits, the width of an image's size fields.
uint32_t MaxTextureSide() {
  const JEX_Config* config = JEX_Config::Instance();
  const int32_t side = config != nullptr && config->deviceCaps ? config->deviceCaps->maxTextureSize
                                                                : DeviceCaps().maxTextureSize;
  return static_cast<uint32_t>(std::clamp<int32_t>(side, 1, 0xFFFF));
}

// The size that fits within limit x limit with the proportions kept, the shorter side truncated but never 0.
void LimitedSize(uint32_t& width, uint32_t& height, uint32_t limit) {
  if (width <= limit && height <= limit) return;
  if (width == height) {
    width = height = limit;
  } else if (width > height) {
    height = std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{height} * limit / width));
    width = limit;
  } else {
    width = std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{width} * limit / height));
    height = limit;
  }
}

// The power of two above the value's highest set bit: 100 gives 128, 128 gives 256.
uint32_t PowerOfTwoAbove(uint32_t value) {
  uint32_t highest = 1;
  while (highest <= value / 2) highest *= 2;
  return highest * 2;
}

bool SizeAcceptable(FIBITMAP* bitmap) {
  const uint64_t width = FreeImage_GetWidth(bitmap);
  const uint64_t height = FreeImage_GetHeight(bitmap);
  return width != 0 && height != 0 && width * height <= kMaxDecodedImagePixels;
}

// Where the pixels of a portable bitmap, grey map or pixel map start: after its magic ("P1" to "P6") and its
// numbers (width, height and, but for bitmaps, the largest sample), separated by white space and "#" comments,
// and the one white-space byte that ends them. 0 when the header cannot be read so.
size_t PortableMapPixelsStart(const uint8_t* data, size_t length, int kind) {
  const int numbers = kind == 1 || kind == 4 ? 2 : 3;
  size_t at = 2;
  for (int n = 0; n < numbers; ++n) {
    for (;;) {
      if (at < length && std::isspace(data[at]) != 0) {
        ++at;
      } else if (at < length && data[at] == '#') {
        while (at < length && data[at] != '\n' && data[at] != '\r') ++at;
      } else {
        break;
      }
    }
    const size_t digits = at;
    while (at < length && std::isdigit(data[at]) != 0) ++at;
    if (at == digits) return 0;
  }
  return at < length && std::isspace(data[at]) != 0 ? at + 1 : 0;
}

// The fewest bytes a portable map of the header's size takes, its header included: a digit and the white space
// that ends it for every sample of a text map, the packed bits or samples of a binary one. 0 for any other file. FreeImage fills what such a file lacks with zeros, so a few bytes announcing a large
// picture would otherwise be decoded into one, a byte at a time.
uint64_t LeastPortableMapBytes(FREE_IMAGE_FORMAT format, const uint8_t* data, uint32_t length, FIBITMAP* header) {
  constexpr FREE_IMAGE_FORMAT kPortableMaps[] = {FIF_PBM, FIF_PBMRAW, FIF_PGM, FIF_PGMRAW, FIF_PPM, FIF_PPMRAW};
  if (std::find(std::begin(kPortableMaps), std::end(kPortableMaps), format) == std::end(kPortableMaps)) return 0;
  if (length < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6') return 0;
  const int kind = data[1] - '0';
  const uint64_t start = PortableMapPixelsStart(data, length, kind);
  const uint64_t width = FreeImage_GetWidth(header);
  const uint64_t height = FreeImage_GetHeight(header);
  if (kind == 4) return start + (width + 7) / 8 * height;
  const uint64_t channels = kind == 3 || kind == 6 ? 3 : 1;
  const uint64_t samples = width * height * channels;
  if (kind <= 3) return start + samples * 2;
  const uint64_t sampleBytes = FreeImage_GetBPP(header) > 8 * channels ? 2 : 1;
  return start + samples * sampleBytes;
}

// Formats that can read their header alone are measured before their pixels are allocated; an uncompressed
// file shorter than its header's size promises is refused there too.
bool HeaderAcceptable(FIMEMORY* stream, FREE_IMAGE_FORMAT format, const uint8_t* data, uint32_t length) {
  if (!FreeImage_FIFSupportsNoPixels(format)) return true;
  FreeImage_SeekMemory(stream, 0, SEEK_SET);
  FIBITMAP* header = FreeImage_LoadFromMemory(format, stream, FIF_LOAD_NOPIXELS);
  if (header == nullptr) return false;
  const bool acceptable = SizeAcceptable(header) && LeastPortableMapBytes(format, data, length, header) <= length;
  FreeImage_Unload(header);
  return acceptable;
}

// The bitmap of an image file held in memory; null when FreeImage knows no such format, cannot decode it, or the
// picture is empty or larger than kMaxDecodedImagePixels.
FIBITMAP* DecodeBitmap(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) return nullptr;
  EnsureFreeImage();
  // A memory stream opened on existing bytes is only read from.
  FIMEMORY* stream = FreeImage_OpenMemory(const_cast<BYTE*>(data), length);
  if (stream == nullptr) return nullptr;
  FIBITMAP* bitmap = nullptr;
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(stream, 0);
  if (format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format) &&
      HeaderAcceptable(stream, format, data, length)) {
    FreeImage_SeekMemory(stream, 0, SEEK_SET);
    bitmap = FreeImage_LoadFromMemory(format, stream, 0);
  }
  FreeImage_CloseMemory(stream);
  if (bitmap != nullptr && (!FreeImage_HasPixels(bitmap) || !SizeAcceptable(bitmap))) {
    FreeImage_Unload(bitmap);
    bitmap = nullptr;
  }
  return bitmap;
}

// Replaces the bitmap by its converted or rescaled copy; a failed conversion (null) keeps the bitmap.
bool Replace(FIBITMAP*& bitmap, FIBITMAP* replacement) {
  if (replacement == nullptr) return false;
  FreeImage_Unload(bitmap);
  bitmap = replacement;
  return true;
}

// Scanlines in order, without FreeImage's row padding: the renderer takes rows tightly packed.
std::vector<uint8_t> CopyRows(FIBITMAP* bitmap, uint32_t bytesPerPixel) {
  const uint32_t width = FreeImage_GetWidth(bitmap);
  const uint32_t height = FreeImage_GetHeight(bitmap);
  const size_t rowBytes = size_t{width} * bytesPerPixel;
  std::vector<uint8_t> pixels(rowBytes * height);
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(pixels.data() + y * rowBytes, FreeImage_GetScanLine(bitmap, static_cast<int>(y)), rowBytes);
  }
  return pixels;
}

// The alpha byte of every pixel of a 32-bit bitmap, scanlines in order.
std::vector<uint8_t> AlphaBytes(FIBITMAP* bitmap) {
  const uint32_t width = FreeImage_GetWidth(bitmap);
  const uint32_t height = FreeImage_GetHeight(bitmap);
  std::vector<uint8_t> alpha(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
    for (uint32_t x = 0; x < width; ++x) alpha[size_t{y} * width + x] = line[size_t{x} * 4 + FI_RGBA_ALPHA];
  }
  return alpha;
}

// 24 or 32 for a plain bitmap of that depth; 0 for any other depth or pixel type, which gives no pixel data.
uint32_t CopyableDepth(FIBITMAP* bitmap) {
  if (FreeImage_GetImageType(bitmap) != FIT_BITMAP) return 0;
  const uint32_t depth = FreeImage_GetBPP(bitmap);
  return depth == 24 || depth == 32 ? depth : 0;
}

void SetPlaceholder(JEX_Image& image) {
  image.SetTypeCode(kImageBGR888);
  image.SetSize(kPlaceholderImageSide, kPlaceholderImageSide);
  image.SetPixelData(std::vector<uint8_t>(size_t{kPlaceholderImageSide} * kPlaceholderImageSide * 3, 0));
}

// The bytes that pixels of the type code and size take, or nothing for a code that names no pixel layout (the
// renderer makes no texture of those). Compressed codes are counted in 4 x 4 blocks.
std::optional<uint64_t> PixelBytes(int32_t typeCode, uint64_t width, uint64_t height) {
  const uint64_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
  switch (typeCode) {
    case kImageAlpha8:
    case kImageLuminance8:
      return width * height;
    case kImageBGRA8888:
      return width * height * 4;
    case kImageBGR888:
      return width * height * 3;
    case kImageRGB565:
    case kImageRGBA4444:
    case kImageRGBA5551:
      return width * height * 2;
    case kImageDXT1RGB:
    case kImageDXT1RGBA:
      return blocks * 8;
    case kImageDXT3:
    case kImageDXT5:
      return blocks * 16;
    default:
      return std::nullopt;
  }
}

// The whole file, for files up to kMaxImageFileSize; false when it cannot be opened, allocated or read.
bool ReadImageFile(const std::string& path, std::vector<uint8_t>& bytes) {
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::Read));
  if (!file.IsOpen()) return false;
  const int64_t size = PlatformFileSize(file.Get());
  if (size <= 0 || size > kMaxImageFileSize) return false;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const uint32_t read = PlatformReadFile(file.Get(), bytes.data() + done, static_cast<uint32_t>(bytes.size() - done));
    if (read == 0) break;
    done += read;
  }
  PlatformCloseFile(file.Release());
  return done == bytes.size();
}

}  // namespace

bool LimitImageSize(FIBITMAP*& bitmap, uint32_t& width, uint32_t& height) {
  width = FreeImage_GetWidth(bitmap);
  height = FreeImage_GetHeight(bitmap);
  uint32_t limitedWidth = width;
  uint32_t limitedHeight = height;
  LimitedSize(limitedWidth, limitedHeight, MaxTextureSide());
  if (limitedWidth == width && limitedHeight == height) return false;
  if (!Replace(bitmap, FreeImage_Rescale(bitmap, static_cast<int>(limitedWidth), static_cast<int>(limitedHeight),
                                         FILTER_BILINEAR))) {
    return false;
  }
  width = limitedWidth;
  height = limitedHeight;
  return true;
}

void NormaliseImageColours(FIBITMAP*& bitmap) {
  switch (FreeImage_GetColorType(bitmap)) {
    case FIC_MINISBLACK:
      Replace(bitmap, FreeImage_ConvertToGreyscale(bitmap));
      Replace(bitmap, FreeImage_ConvertTo24Bits(bitmap));
      break;
    case FIC_RGB:
      if (FreeImage_GetBPP(bitmap) != 24) Replace(bitmap, FreeImage_ConvertTo24Bits(bitmap));
      break;
    case FIC_PALETTE:
      Replace(bitmap, FreeImage_IsTransparent(bitmap) ? FreeImage_ConvertTo32Bits(bitmap)
                                                      : FreeImage_ConvertTo24Bits(bitmap));
      break;
    case FIC_RGBALPHA:
      if (FreeImage_GetBPP(bitmap) != 32) Replace(bitmap, FreeImage_ConvertTo32Bits(bitmap));
      break;
    default:
      break;
  }
}

void DecodeEmbeddedImage(const uint8_t* data, uint32_t length, JEX_Image& image) {
  FIBITMAP* bitmap = DecodeBitmap(data, length);
  if (bitmap == nullptr) {
    SetPlaceholder(image);
    return;
  }
  // FreeImage keeps the bottom row first; the scene's images start with the top row.
  FreeImage_FlipVertical(bitmap);
  uint32_t width = 0;
  uint32_t height = 0;
  LimitImageSize(bitmap, width, height);
  NormaliseImageColours(bitmap);

  std::vector<uint8_t> pixels;
  switch (CopyableDepth(bitmap)) {
    case 24:
      pixels = CopyRows(bitmap, 3);
      image.SetTypeCode(kImageBGR888);
      break;
    case 32:
      // Alpha and luminance images keep one byte a pixel: the picture's alpha.
      if (image.GetTypeCode() == kImageAlpha8 || image.GetTypeCode() == kImageLuminance8) {
        pixels = AlphaBytes(bitmap);
      } else {
        pixels = CopyRows(bitmap, 4);
      }
      break;
    default:
      break;
  }
  FreeImage_Unload(bitmap);
  image.SetSize(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  image.SetPixelData(std::move(pixels));
}

std::shared_ptr<JEX_Image> DecodeImageFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadImageFile(path, bytes)) return nullptr;
  FIBITMAP* bitmap = DecodeBitmap(bytes.data(), static_cast<uint32_t>(bytes.size()));
  bytes = std::vector<uint8_t>();
  if (bitmap == nullptr) return nullptr;

  std::shared_ptr<JEX_Image> image = ObjectFactory().CreateImage();
  const uint32_t sourceWidth = FreeImage_GetWidth(bitmap);
  const uint32_t sourceHeight = FreeImage_GetHeight(bitmap);
  image->SetSourceSize(static_cast<uint16_t>(sourceWidth), static_cast<uint16_t>(sourceHeight));

  // The power-of-two size and then the texture limit, reached in one rescale: the same size as two steps, without
  // an intermediate picture up to four times the source.
  uint32_t width = PowerOfTwoAbove(sourceWidth);
  uint32_t height = PowerOfTwoAbove(sourceHeight);
  LimitedSize(width, height, MaxTextureSide());
  if (!Replace(bitmap, FreeImage_Rescale(bitmap, static_cast<int>(width), static_cast<int>(height), FILTER_BILINEAR))) {
    FreeImage_Unload(bitmap);
    return nullptr;
  }
  NormaliseImageColours(bitmap);

  switch (CopyableDepth(bitmap)) {
    case 24:
      image->SetPixelData(CopyRows(bitmap, 3));
      image->SetTypeCode(kImageBGR888);
      break;
    case 32:
      image->SetPixelData(CopyRows(bitmap, 4));
      image->SetTypeCode(kImageBGRA8888);
      break;
    default:
      break;
  }
  FreeImage_Unload(bitmap);
  image->SetSize(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  return image;
}

std::shared_ptr<JEX_Base> LoadImage(LoaderContext& /*context*/, BinReaderMem& payload) {
  std::shared_ptr<JEX_Image> image = ObjectFactory().CreateImage();
  const auto width = static_cast<uint16_t>(payload.ReadInt32());
  const auto height = static_cast<uint16_t>(payload.ReadInt32());
  const auto sourceWidth = static_cast<uint16_t>(payload.ReadInt32());
  const auto sourceHeight = static_cast<uint16_t>(payload.ReadInt32());
  image->SetSize(width, height);
  image->SetSourceSize(sourceWidth, sourceHeight);
  image->SetEncoded(payload.ReadInt32());
  image->SetTypeCode(payload.ReadInt32());
  image->SetAlphaFlag(payload.ReadByte());
  image->SetVideoFlag(0);
  const uint32_t length = payload.ReadUInt32();
  if (length > RemainingBytes(payload)) return DamagedRecord(kImageModule, "image data runs past the record's end");

  std::vector<uint8_t> data(length);
  payload.Read(data.data(), length);
  if (image->GetEncoded() == 0) {
    // Raw pixels are uploaded by their size and type code, so they must be exactly that many.
    const std::optional<uint64_t> expected = PixelBytes(image->GetTypeCode(), width, height);
    if (expected && *expected != length) {
      return DamagedRecord(kImageModule, "raw pixel data does not match the image's size");
    }
    image->SetPixelData(std::move(data));
  } else {
    DecodeEmbeddedImage(data.data(), length, *image);
  }
  return image;
}

std::shared_ptr<JEX_Base> LoadVdoImage(LoaderContext& /*context*/, BinReaderMem& payload) {
  std::shared_ptr<JEX_Image> image = ObjectFactory().CreateImage();
  image->SetVideoFlag(1);
  image->SetInputIndex(payload.ReadInt32());
  return image;
}

std::shared_ptr<JEX_Base> LoadTextureF(LoaderContext& context, BinReaderMem& payload) {
  std::shared_ptr<JEX_TextureF> texture = ObjectFactory().CreateTexture();
  texture->SetBlendFactor(payload.ReadFloat());
  texture->SetEnvironmentMode(payload.ReadInt32());
  texture->SetMappingMode(payload.ReadInt32());
  texture->SetFilterMode(payload.ReadInt32());
  texture->SetSixthValue(static_cast<int32_t>(payload.ReadUInt32()));
  texture->SetWrapMode(payload.ReadInt32());
  JEX_Vector2 pair;
  payload.ReadVector2(pair);
  texture->SetSecondPair(pair.x, pair.y);
  payload.ReadVector2(pair);
  texture->SetOffset(pair.x, pair.y);
  JEX_Vector3 rotation;
  payload.ReadVector3(rotation);
  texture->SetRotation(rotation.x, rotation.y, rotation.z);
  payload.ReadVector2(pair);
  texture->SetScale(pair.x, pair.y);
  const uint8_t flags = payload.ReadByte();
  texture->SetRefreshMark(flags);
  texture->SetAlwaysRefresh(flags);
  const auto first = static_cast<uint16_t>(payload.ReadInt32());
  const auto second = static_cast<uint16_t>(payload.ReadInt32());
  texture->SetFirstPair(first, second);
  const uint32_t imageId = payload.ReadUInt32();
  payload.ReadUInt32();

  std::shared_ptr<JEX_Base> image = context.LoadObjectByID(imageId, 0);
  if (!image) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->Log(kTextureModule, 111, "Image ID :%u is not found", imageId);
    }
    return nullptr;
  }
  if (!texture->SetImage(image)) return nullptr;
  return texture;
}
