// The sample scene of the demo, its pixel checks and the PNG files of pictures.
#include "tools/demo/demo_scene.h"

#include <FreeImage.h>

#include <cstdlib>
#include <cstring>

#include "tools/scene_composer.h"

namespace pomly_demo {

namespace {

using pomly_tools::LinkSpec;
using T = JEX_TokenType;

// Property codes the channels animate.
constexpr uint32_t kCameraPosition = 1;
constexpr uint32_t kTranslation = 1;
constexpr uint32_t kRotation = 2;

// A checkerboard of two colours, `cells` x `cells` squares, as PNG bytes.
[[maybe_unused]] std::vector<uint8_t> Checkerboard(int32_t side, int32_t cells, uint32_t first, uint32_t second) {
  std::vector<uint32_t> pixels(static_cast<size_t>(side) * side);
  const int32_t cell = side / cells;
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      pixels[static_cast<size_t>(y) * side + x] = ((x / cell + y / cell) % 2 == 0) ? first : second;
    }
  }
  return EncodePng(pixels, side, side);
}

}  // namespace

pomly_tools::SceneFileBuilder SampleScene() {
  pomly_tools::SceneComposer composer;
  std::vector<int32_t> tracks;

  // The camera glides sideways past the panels over the scene's seconds.
  pomly_tools::CameraSpec cameraSpec;
  cameraSpec.position = {0.0f, 0.0f, 10.0f};
  const int32_t camera = composer.Camera(cameraSpec);
  composer.ActiveCameraIndex(0);

  const int32_t quad = composer.Quad(4.0f, 4.0f);
  const int32_t red = composer.Color({1.0f, 0.0f, 0.0f}, 1.0f);
  const int32_t background = composer.Color({0.0f, 0.0f, 0.25f}, 1.0f);
  composer.SceneLink({T::BGCOLOR, background});

  const int32_t panelPlace = composer.Transformation({});
  composer.Container({11, panelPlace, 0, {}, 0}, {{T::GEOMETRY_FGL, quad}, {T::COLOR_F, red}});
  composer.Container({10, 0, 0, {}, 11});

  pomly_tools::DirectorSpec director;
  director.name = "Main";
  director.channels = tracks;
  const int32_t main = composer.Director(director);
  return composer.Compose(10, camera, main);
}

const std::vector<PixelCheck>& FirstPictureChecks() {
  static const std::vector<PixelCheck> checks = {
      {"the red panel in the middle", 0.5f, 0.5f, 255, 0, 0, 8},
      {"the background in the corner", 0.02f, 0.02f, 0, 0, 64, 8},
  };
  return checks;
}

const std::vector<PixelCheck>& LastPictureChecks() { return FirstPictureChecks(); }

std::vector<std::string> CheckPicture(const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                                      const std::vector<PixelCheck>& checks) {
  std::vector<std::string> failures;
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height) {
    failures.push_back("no picture");
    return failures;
  }
  for (const PixelCheck& check : checks) {
    const int32_t x = std::min(width - 1, static_cast<int32_t>(check.x * static_cast<float>(width)));
    const int32_t y = std::min(height - 1, static_cast<int32_t>(check.y * static_cast<float>(height)));
    const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
    const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
              b = static_cast<int>(p & 0xFF);
    if (std::abs(r - check.r) > check.tolerance || std::abs(g - check.g) > check.tolerance ||
        std::abs(b - check.b) > check.tolerance) {
      failures.push_back(std::string(check.what) + " at (" + std::to_string(x) + ", " + std::to_string(y) +
                         "): " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) +
                         ", expected " + std::to_string(check.r) + "," + std::to_string(check.g) + "," +
                         std::to_string(check.b));
    }
  }
  return failures;
}

namespace {

// A 24-bit bitmap of the picture (the window's alpha means nothing on screen).
FIBITMAP* ToBitmap(const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height) return nullptr;
  std::vector<uint32_t> copy(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(width) * height);
  FIBITMAP* full = FreeImage_ConvertFromRawBits(reinterpret_cast<BYTE*>(copy.data()), width, height, width * 4, 32,
                                                FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, TRUE);
  if (full == nullptr) return nullptr;
  FIBITMAP* rgb = FreeImage_ConvertTo24Bits(full);
  FreeImage_Unload(full);
  return rgb;
}

}  // namespace

bool WritePng(const std::string& path, const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
  FIBITMAP* bitmap = ToBitmap(pixels, width, height);
  if (bitmap == nullptr) return false;
  const bool saved = FreeImage_Save(FIF_PNG, bitmap, path.c_str(), PNG_DEFAULT) != 0;
  FreeImage_Unload(bitmap);
  return saved;
}

std::vector<uint8_t> EncodePng(const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
  std::vector<uint8_t> bytes;
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height) return bytes;
  std::vector<uint32_t> copy(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(width) * height);
  FIBITMAP* bitmap = FreeImage_ConvertFromRawBits(reinterpret_cast<BYTE*>(copy.data()), width, height, width * 4,
                                                  32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, TRUE);
  if (bitmap == nullptr) return bytes;
  FIMEMORY* memory = FreeImage_OpenMemory();
  if (memory != nullptr && FreeImage_SaveToMemory(FIF_PNG, bitmap, memory, PNG_DEFAULT) != 0) {
    BYTE* data = nullptr;
    DWORD size = 0;
    if (FreeImage_AcquireMemory(memory, &data, &size) != 0 && data != nullptr) bytes.assign(data, data + size);
  }
  if (memory != nullptr) FreeImage_CloseMemory(memory);
  FreeImage_Unload(bitmap);
  return bytes;
}

}  // namespace pomly_demo
