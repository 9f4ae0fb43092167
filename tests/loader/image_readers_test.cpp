// Image and texture records: raw and embedded pixels (PNG, JPEG made here with FreeImage), the size limit, the
// placeholder, external image files, video images and textures with their image link.
#include <FreeImage.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "loader/media_readers.h"
#include "loader/token_dispatch.h"
#include "scene/geometry.h"
#include "scene/image.h"
#include "scene/texture.h"
#include "tests/loader/payload_builder.h"
#include "tools/scene_file_writer.h"

namespace loader_test {
namespace {

using T = JEX_TokenType;

// The mesh reader is listed so that a texture can also name an object that is no image.
const TokenDispatchTable& ImageTable() {
  static const TokenDispatchTable table{
      {T::IMAGE, LoadImage},
      {T::VDOIMAGE, LoadVdoImage},
      {T::TEXTURE_F, LoadTextureF},
      {T::GEOMETRY_FGL, LoadGeometryFGL},
  };
  return table;
}

// Blue, green, red, alpha of the pixel at column x of row y, rows counted from the top of the picture.
using PixelSource = std::function<std::array<uint8_t, 4>(uint32_t x, uint32_t y)>;

// Copies depth / 8 bytes a pixel, so a 24-bit picture drops the alpha of its source. The bitmap
// belongs to the caller; passing it to Encode gives it up.
FIBITMAP* Picture(uint32_t width, uint32_t height, uint32_t depth, const PixelSource& pixel) {
  FIBITMAP* bitmap = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), static_cast<int>(depth));
  for (uint32_t y = 0; y < height; ++y) {
    // FreeImage's scanline 0 is the bottom row.
    BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - y));
    for (uint32_t x = 0; x < width; ++x) {
      const std::array<uint8_t, 4> p = pixel(x, y);
      for (uint32_t c = 0; c < depth / 8; ++c) line[x * depth / 8 + c] = p[c];
    }
  }
  return bitmap;
}

// The picture as an image file of the format; the bitmap is unloaded.
std::vector<uint8_t> Encode(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format) {
  FIMEMORY* memory = FreeImage_OpenMemory();
  EXPECT_TRUE(FreeImage_SaveToMemory(format, bitmap, memory, 0));
  BYTE* data = nullptr;
  DWORD size = 0;
  // The pointer leads into the stream's own buffer, so the bytes have to be copied before the
  // stream is closed.
  FreeImage_AcquireMemory(memory, &data, &size);
  std::vector<uint8_t> bytes(data, data + size);
  FreeImage_CloseMemory(memory);
  FreeImage_Unload(bitmap);
  return bytes;
}

// Alpha 10 x row + column + 1 over a colour that tells column and row apart.
std::array<uint8_t, 4> Translucent(uint32_t x, uint32_t y) {
  // In a 3 x 2 picture the alphas are 1, 2, 3 and 11, 12, 13, so a swapped row or column shows.
  return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 200, static_cast<uint8_t>(10 * y + x + 1)};
}

std::array<uint8_t, 4> Solid(uint32_t, uint32_t) { return {40, 120, 200, 255}; }

// The source size is written as twice the width and three times the height, so a reader that mixes
// up the sizes is caught. The data size is the true one.
PayloadBuilder ImageRecord(int32_t width, int32_t height, int32_t encoded, int32_t typeCode,
                           const std::vector<uint8_t>& data) {
  PayloadBuilder p;
  p.I32(width).I32(height).I32(width * 2).I32(height * 3).I32(encoded).I32(typeCode).U8(1);
  p.U32(static_cast<uint32_t>(data.size())).Raw(data);
  return p;
}

// Neighbouring fields hold different values, so a reader that takes two of them in the wrong order
// is caught.
PayloadBuilder TextureRecord(uint32_t imageId) {
  PayloadBuilder p;
  p.F32(0.75f).I32(5).I32(2).I32(3).U32(0xABCD).I32(1);
  p.F32(10).F32(11).F32(0.5f).F32(0.25f).Vec3(90, 180, 270).F32(2).F32(3);
  p.U8(1).I32(0x12345).I32(42).U32(imageId).U32(0xFFFFFFFF);
  return p;
}

class ImageReaderTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    Context().SetDispatchTable(ImageTable());
  }

  std::shared_ptr<JEX_Image> ReadImage(const std::vector<uint8_t>& payload) {
    return std::dynamic_pointer_cast<JEX_Image>(Run(LoadImage, payload));
  }
};

TEST_F(ImageReaderTest, RawPixelsAreKeptWhenTheirSizeMatchesTheTypeCode) {
  struct Case {
    int32_t typeCode, width, height;
    size_t bytes;
    bool kept;
  };
  // The sizes follow the layouts: 4 x 2 x 4 is 32, and 5 x 3 x 3 is 45 with no padding of the
  // rows. Compressed pictures count in blocks of 4 x 4, rounded up: 5 x 5 takes four DXT5 blocks
  // of 16 bytes, 64 in all, and 8 x 8 in DXT3 needs 64 too, so 32 is refused. One byte too few or
  // too many is wrong as well. A width of 0x10002 becomes 2 in 16 bits, so four luminance bytes
  // fit.
  const Case cases[] = {
      {kImageBGRA8888, 4, 2, 32, true},  {kImageBGR888, 5, 3, 45, true},    {kImageAlpha8, 3, 3, 9, true},
      {kImageRGB565, 2, 2, 8, true},     {kImageDXT1RGB, 4, 4, 8, true},    {kImageDXT5, 5, 5, 64, true},
      {kImageBGRA8888, 4, 2, 31, false}, {kImageBGRA8888, 4, 2, 33, false}, {kImageDXT3, 8, 8, 32, false},
      {kImageLuminance8, 0x10000 + 2, 2, 4, true},  // the width is kept in 16 bits, and so is the check
      {9, 4, 2, 5, true},                           // a code without a pixel layout is uploaded by nobody
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.typeCode << " bytes " << c.bytes);
    RenewStore();
    std::vector<uint8_t> data(c.bytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    const auto image = ReadImage(ImageRecord(c.width, c.height, 0, c.typeCode, data).Bytes());
    EXPECT_EQ(image != nullptr, c.kept);
    EXPECT_EQ(Wiped(), !c.kept);
    if (!image) continue;
    EXPECT_EQ(image->GetPixelData(), data);
    EXPECT_EQ(image->GetTypeCode(), c.typeCode);
    EXPECT_EQ(image->GetWidth(), static_cast<uint16_t>(c.width));
    EXPECT_EQ(image->GetSourceWidth(), static_cast<uint16_t>(c.width * 2));
    EXPECT_EQ(image->GetSourceHeight(), static_cast<uint16_t>(c.height * 3));
    EXPECT_EQ(image->GetAlphaFlag(), 1);
    EXPECT_EQ(image->GetType(), T::IMAGE);
  }
}

TEST_F(ImageReaderTest, ImageDataRunningPastTheRecordWipesTheCache) {
  // Sixteen bytes are right for 2 x 2 pixels of four bytes; the cut leaves 15 behind a size of 16.
  PayloadBuilder p = ImageRecord(2, 2, 0, kImageBGRA8888, std::vector<uint8_t>(16));
  EXPECT_EQ(Run(LoadImage, p.Cut(1)), nullptr);
  EXPECT_TRUE(Wiped());

  RenewStore();
  PayloadBuilder huge;
  // The data starts at offset 29. In 32 bits 29 + 0xFFFFFFF0 wraps to 13, which lies inside the
  // record, so an end computed that way would seem to fit.
  huge.I32(2).I32(2).I32(2).I32(2).I32(1).I32(kImageBGRA8888).U8(0).U32(0xFFFFFFF0).Raw(std::string(8, 'x'));
  EXPECT_EQ(Run(LoadImage, huge.Bytes()), nullptr);
  EXPECT_TRUE(Wiped());
}

TEST_F(ImageReaderTest, EmbeddedPngWithAlphaGivesAlphaBytesOrBgraRowsTopFirst) {
  const std::vector<uint8_t> png = Encode(Picture(3, 2, 32, Translucent), FIF_PNG);

  // The record's 99 x 99 gives way to the size found in the PNG. The type code chooses what is
  // kept of the pixels: the alpha alone here, all four bytes below.
  const auto alpha = ReadImage(ImageRecord(99, 99, 1, kImageAlpha8, png).Bytes());
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->GetWidth(), 3);
  EXPECT_EQ(alpha->GetHeight(), 2);
  EXPECT_EQ(alpha->GetSourceWidth(), 198);  // the record's source size stays
  EXPECT_EQ(alpha->GetTypeCode(), kImageAlpha8);
  EXPECT_EQ(alpha->GetPixelData(), (std::vector<uint8_t>{1, 2, 3, 11, 12, 13}));

  const auto bgra = ReadImage(ImageRecord(3, 2, 1, kImageBGRA8888, png).Bytes());
  ASSERT_NE(bgra, nullptr);
  EXPECT_EQ(bgra->GetTypeCode(), kImageBGRA8888);
  std::vector<uint8_t> expected;
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 3; ++x) {
      const auto p = Translucent(x, y);
      expected.insert(expected.end(), p.begin(), p.end());
    }
  }
  EXPECT_EQ(bgra->GetPixelData(), expected);
  EXPECT_FALSE(Wiped());
}

TEST_F(ImageReaderTest, EmbeddedJpegBecomesTightlyPackedBgr) {
  // Five pixels of three bytes make rows that FreeImage pads; the image's rows are not padded.
  const std::vector<uint8_t> jpeg = Encode(Picture(5, 3, 24, Solid), FIF_JPEG);
  // A JPEG has no alpha, so the BGRA code in the record gives way to BGR.
  const auto image = ReadImage(ImageRecord(5, 3, 1, kImageBGRA8888, jpeg).Bytes());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetTypeCode(), kImageBGR888);
  EXPECT_EQ(image->GetWidth(), 5);
  EXPECT_EQ(image->GetHeight(), 3);
  const std::vector<uint8_t>& pixels = image->GetPixelData();
  ASSERT_EQ(pixels.size(), 45u);
  const std::array<uint8_t, 4> colour = Solid(0, 0);
  // JPEG is lossy, so a byte may be off by up to 8. i % 3 names the channel only because the rows
  // are packed.
  for (size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(pixels[i], colour[i % 3], 8) << "byte " << i;
}

TEST_F(ImageReaderTest, UndecodableEmbeddedImagesBecomeTheBlackPlaceholder) {
  // A PNG whose header claims 10000 x 10000 pixels is refused before its pixels are allocated.
  std::vector<uint8_t> giant = Encode(Picture(1, 1, 24, Solid), FIF_PNG);
  // 10000 is 0x2710, and PNG stores it with the high byte first. The header keeps the width at
  // byte 16 and the height at byte 20.
  const uint8_t side[4] = {0, 0, 0x27, 0x10};
  std::copy(side, side + 4, giant.begin() + 16);
  std::copy(side, side + 4, giant.begin() + 20);
  // The checksum covers the chunk's four type bytes and its 13 data bytes, from offset 12. It is
  // renewed so that a bad checksum cannot be the reason for the refusal; the size has to be.
  const uint32_t crc = pomly_tools::Crc32(std::span<const uint8_t>(giant.data() + 12, 17));
  for (int i = 0; i < 4; ++i) giant[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));

  for (const std::vector<uint8_t>& data : {std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'g'},
                                           std::vector<uint8_t>(), giant}) {
    SCOPED_TRACE(data.size());
    const auto image = ReadImage(ImageRecord(32, 32, 1, kImageBGRA8888, data).Bytes());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetTypeCode(), kImageBGR888);
    EXPECT_EQ(image->GetWidth(), 8);
    EXPECT_EQ(image->GetHeight(), 8);
    // 8 x 8 x 3 bytes, whatever size and type code the record gives.
    EXPECT_EQ(image->GetPixelData(), std::vector<uint8_t>(192, 0));
  }
  // A picture that cannot be decoded does not make the record damaged, so the cache stays.
  EXPECT_FALSE(Wiped());
}

TEST_F(ImageReaderTest, PortableMapsShorterThanTheirHeaderPromisesAreRefused) {
  const auto bytes = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
  // P6 takes three bytes a pixel, so 2 x 1 needs 6. P5 with a maximum of 65535 takes two a sample,
  // so 2 x 1 needs 4. P4 packs eight pixels into a byte and rounds each row up, so 9 x 2 needs 2 x
  // 2. The text forms need a number for each sample: P3 at 1 x 2 needs six, at 3 x 3 it needs 27.
  const struct {
    std::string file;
    uint16_t width, height;  // 0: refused
  } cases[] = {
      {std::string("P6\n2 1\n255\n") + "abcdef", 2, 1},
      {std::string("P6\n2 1\n255\n") + "abcde", 0, 0},
      {std::string("P6 # size follows\n4000 4000\n255\n") + "abc", 0, 0},
      {std::string("P5\n2 1\n65535\n") + "abcd", 2, 1},
      {std::string("P5\n2 1\n65535\n") + "abc", 0, 0},
      {std::string("P4\n9 2\n") + "abcd", 9, 2},
      {std::string("P4\n9 2\n") + "abc", 0, 0},
      {"P3\n1 2\n255\n1 2 3 4 5 6\n", 1, 2},
      {"P3\n3 3\n255\n1 2 3\n", 0, 0},
      {"P1\n3 1\n1 0 1\n", 3, 1},
      {"P1\n3 3\n1 0 1\n", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 2) + " of " + std::to_string(c.file.size()) + " bytes");
    const std::vector<uint8_t> data = bytes(c.file);
    // The same bytes go in both ways: refused data becomes the placeholder when embedded, but
    // gives null as an external file.
    JEX_Image embedded;
    DecodeEmbeddedImage(data.data(), static_cast<uint32_t>(data.size()), embedded);
    const std::string path = File("picture.pnm");
    ASSERT_TRUE(pomly_test::WriteFileBytes(path, c.file));
    const std::shared_ptr<JEX_Image> loaded = DecodeImageFile(path);
    if (c.width == 0) {
      EXPECT_EQ(embedded.GetPixelData(), std::vector<uint8_t>(192, 0));  // the placeholder
      EXPECT_EQ(loaded, nullptr);
    } else {
      EXPECT_EQ(embedded.GetWidth(), c.width);
      EXPECT_EQ(embedded.GetHeight(), c.height);
      ASSERT_NE(loaded, nullptr);
      // The source width is compared here because an external file is scaled to powers of two,
      // which changes the stored width.
      EXPECT_EQ(loaded->GetSourceWidth(), c.width);
    }
  }
}

TEST_F(ImageReaderTest, PicturesAreShrunkToTheMaximumTextureSizeKeepingTheirProportions) {
  FIBITMAP* wide = FreeImage_Allocate(2048, 512, 24);
  uint32_t width = 0;
  uint32_t height = 0;
  // 2048 is halved to 1024, and 512 goes along to 256. The call leaves wide naming the smaller
  // bitmap, which is then the one to unload.
  EXPECT_TRUE(LimitImageSize(wide, width, height));  // no configuration: the default limit of 1024
  EXPECT_EQ(width, 1024u);
  EXPECT_EQ(height, 256u);
  EXPECT_EQ(FreeImage_GetWidth(wide), 1024u);
  EXPECT_EQ(FreeImage_GetHeight(wide), 256u);
  EXPECT_FALSE(LimitImageSize(wide, width, height));
  FreeImage_Unload(wide);

  // From here on the limit comes from this object, so the checks of the default have to stand
  // above it.
  JEX_Config config;
  config.deviceCaps->maxTextureSize = 4;
  const std::vector<uint8_t> png = Encode(Picture(16, 4, 24, Solid), FIF_PNG);
  const auto image = ReadImage(ImageRecord(16, 4, 1, kImageBGRA8888, png).Bytes());
  ASSERT_NE(image, nullptr);
  // 16 x 4 shrinks by four to 4 x 1, which is 12 bytes of BGR.
  EXPECT_EQ(image->GetWidth(), 4);
  EXPECT_EQ(image->GetHeight(), 1);
  EXPECT_EQ(image->GetPixelData().size(), 12u);

  FIBITMAP* thin = FreeImage_Allocate(1000, 1, 24);  // the short side never reaches 0
  // In whole numbers 1 x 4 / 1000 is 0, so the height has to be held at 1.
  EXPECT_TRUE(LimitImageSize(thin, width, height));
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(height, 1u);
  FreeImage_Unload(thin);
}

TEST_F(ImageReaderTest, PalettesAndGreyscaleAreNormalisedTo24Or32Bits) {
  // FreeImage gives a new 8-bit bitmap a greyscale palette, and without transparency 24 bits are
  // enough.
  FIBITMAP* grey = FreeImage_Allocate(2, 2, 8);
  NormaliseImageColours(grey);
  EXPECT_EQ(FreeImage_GetBPP(grey), 24u);
  FreeImage_Unload(grey);

  FIBITMAP* palette = FreeImage_Allocate(2, 2, 8);
  RGBQUAD* colours = FreeImage_GetPalette(palette);
  colours[0] = {255, 0, 0, 0};  // blue: not a greyscale ramp
  colours[255] = {0, 0, 255, 0};
  BYTE transparency[256];
  std::fill(std::begin(transparency), std::end(transparency), 255);
  // One transparent entry is enough to make the result carry alpha, hence 32 bits below.
  transparency[0] = 0;
  FreeImage_SetTransparencyTable(palette, transparency, 256);
  NormaliseImageColours(palette);
  EXPECT_EQ(FreeImage_GetBPP(palette), 32u);
  FreeImage_Unload(palette);
}

TEST_F(ImageReaderTest, ExternalImageFilesAreBroughtToPowersOfTwo) {
  struct Case {
    uint32_t width, height, depth;
    int32_t limit;  // 0: no configuration
    uint16_t decodedWidth, decodedHeight;
    int32_t typeCode;
  };
  // Without a limit each side goes to the next power of two above it: 100 x 60 becomes 128 x 64. A
  // side that already is a power goes on to the next, so 128 becomes 256 and 3 x 2 becomes 4 x 4.
  // In the third case the limit of 64 holds both sides down.
  const Case cases[] = {
      {100, 60, 24, 0, 128, 64, kImageBGR888},
      {128, 128, 24, 0, 256, 256, kImageBGR888},
      {128, 128, 24, 64, 64, 64, kImageBGR888},
      {3, 2, 32, 0, 4, 4, kImageBGRA8888},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " limit " << c.limit);
    // Made inside the loop so that it is gone before the next case, which may have to run without
    // a configuration.
    std::optional<JEX_Config> config;
    if (c.limit != 0) {
      config.emplace();
      config->deviceCaps->maxTextureSize = c.limit;
    }
    const std::string path = File("picture.png");
    ASSERT_TRUE(pomly_test::WriteFileBytes(
        path, Bytes(Encode(Picture(c.width, c.height, c.depth, c.depth == 32 ? Translucent : Solid), FIF_PNG))));
    const std::shared_ptr<JEX_Image> image = DecodeImageFile(path);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetSourceWidth(), c.width);
    EXPECT_EQ(image->GetSourceHeight(), c.height);
    EXPECT_EQ(image->GetWidth(), c.decodedWidth);
    EXPECT_EQ(image->GetHeight(), c.decodedHeight);
    EXPECT_EQ(image->GetTypeCode(), c.typeCode);
    EXPECT_EQ(image->GetPixelData().size(), size_t{c.decodedWidth} * c.decodedHeight * (c.depth / 8));
    EXPECT_EQ(image->GetEncoded(), 0);
    EXPECT_EQ(image->GetType(), T::IMAGE);
  }
}

TEST_F(ImageReaderTest, ExternalFilesThatCannotBeReadOrDecodedGiveNoImage) {
  // External files have no placeholder: a missing, empty or undecodable file and a folder all give
  // null.
  EXPECT_EQ(DecodeImageFile(File("missing.png")), nullptr);
  ASSERT_TRUE(pomly_test::WriteFileBytes(File("empty.png"), ""));
  EXPECT_EQ(DecodeImageFile(File("empty.png")), nullptr);
  ASSERT_TRUE(pomly_test::WriteFileBytes(File("text.png"), "no picture in here"));
  EXPECT_EQ(DecodeImageFile(File("text.png")), nullptr);
  EXPECT_EQ(DecodeImageFile(Folder()), nullptr);
}

TEST_F(ImageReaderTest, VideoImagesShowTheirInputSlot) {
  const auto image = std::dynamic_pointer_cast<JEX_Image>(Dispatch(T::VDOIMAGE, PayloadBuilder().I32(5).Bytes()));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetType(), T::VDOIMAGE);
  EXPECT_EQ(image->GetInputIndex(), 5);
  EXPECT_TRUE(image->GetPixelData().empty());
}

TEST_F(ImageReaderTest, TexturesTakeTheirFieldsAndTheImageTheyName) {
  // The image is stored under 20 first, since reading the texture has to find it by that number.
  Store(20, T::IMAGE, ImageRecord(1, 1, 0, kImageBGR888, {1, 2, 3}).Bytes());
  const auto texture = DispatchAs<JEX_TextureF>(T::TEXTURE_F, TextureRecord(20).Bytes());
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(texture->GetImage(), nullptr);
  EXPECT_EQ(texture->GetImage()->GetPixelData(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FLOAT_EQ(texture->GetBlendFactor(), 0.75f);
  EXPECT_EQ(texture->GetEnvironmentMode(), 5);
  EXPECT_EQ(texture->GetMappingMode(), kTextureMappingSphere);
  EXPECT_EQ(texture->GetFilterMode(), kTextureFilterMipmapped);
  EXPECT_EQ(texture->GetSixthValue(), 0xABCD);
  EXPECT_EQ(texture->GetWrapMode(), kTextureWrapClamp);
  EXPECT_FLOAT_EQ(texture->GetSecondPair()[1], 11.0f);
  EXPECT_FLOAT_EQ(texture->GetOffset()[0], 0.5f);
  EXPECT_FLOAT_EQ(texture->GetOffset()[1], 0.25f);
  EXPECT_FLOAT_EQ(texture->GetRotation()[2], 270.0f);
  EXPECT_FLOAT_EQ(texture->GetScale()[1], 3.0f);
  EXPECT_EQ(texture->GetRefreshMark(), 1);
  EXPECT_EQ(texture->GetAlwaysRefresh(), 1);
  EXPECT_EQ(texture->GetFirstPair()[0], 0x2345);  // kept in 16 bits
  EXPECT_EQ(texture->GetFirstPair()[1], 42);
}

TEST_F(ImageReaderTest, TexturesWithoutAnImageYieldNothing) {
  EXPECT_EQ(Dispatch(T::TEXTURE_F, TextureRecord(77).Bytes()), nullptr);
  EXPECT_TRUE(ConsoleHas("Image ID :77 is not found"));

  PayloadBuilder mesh;
  // Two flag bytes and ten zero counts make a valid empty mesh, so the refusal is about its type.
  mesh.U8(1).U8(0);
  for (int i = 0; i < 10; ++i) mesh.I32(0);
  Store(30, T::GEOMETRY_FGL, mesh.Bytes());
  // Counted after the mesh is stored, so that only reading the texture can add to the number.
  const size_t lines = ConsoleLines().size();
  EXPECT_EQ(Dispatch(T::TEXTURE_F, TextureRecord(30).Bytes()), nullptr);
  EXPECT_EQ(ConsoleLines().size(), lines);  // an object that is no image is refused without a word
  EXPECT_FALSE(Wiped());
}

}  // namespace
}  // namespace loader_test
