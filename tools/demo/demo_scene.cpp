// The sample scene of the demo, its pixel checks and the PNG files of pictures.
#include "tools/demo/demo_scene.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tools/font_record_writer.h"
#include "tools/scene_composer.h"

namespace pomly_demo {

namespace {

using pomly_tools::LinkSpec;
using T = JEX_TokenType;

// Property codes the channels animate.
constexpr uint32_t kCameraPosition = 1;
constexpr uint32_t kRotation = 2;
constexpr uint32_t kEffectProgress = 64;
// The texture environment that multiplies the picture with the node's colour.
constexpr uint32_t kModulate = 2;

// A checkerboard of two colours, `cells` x `cells` squares, as PNG bytes.
std::vector<uint8_t> Checkerboard(int32_t side, int32_t cells, uint32_t first, uint32_t second) {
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

namespace {

// A track of two keys, `from` at time 0 and `to` at the scene's end.
int32_t Glide(pomly_tools::SceneComposer& composer, int32_t target, uint32_t property, std::vector<float> from,
              const std::vector<float>& to) {
  pomly_tools::FloatChannelSpec track;
  track.target = target;
  track.property = property;
  track.components = static_cast<uint32_t>(from.size());
  track.keyInterval = kSceneSeconds;
  track.startTime = 0.0f;
  track.endTime = kSceneSeconds;
  track.values = std::move(from);
  track.values.insert(track.values.end(), to.begin(), to.end());
  return composer.FloatChannel(track);
}

pomly_tools::TransformationSpec At(float x, float y, float z) {
  pomly_tools::TransformationSpec place;
  place.translation = {x, y, z};
  return place;
}

// The live text's font size in pixels: its outlines come in 64ths of a pixel, so one model unit is 1/64 em.
constexpr uint32_t kFontPixels = 64;

}  // namespace

std::optional<pomly_tools::SceneFileBuilder> SampleScene() {
  FontRecordData font;
  if (!ReadFontRecord(kDejaVuSansPath, kLiveText, kFontPixels, {}, font)) return std::nullopt;
  pomly_tools::SceneComposer composer;
  std::vector<int32_t> tracks;

  // The camera glides sideways past the panels over the scene's seconds.
  pomly_tools::CameraSpec cameraSpec;
  cameraSpec.position = {-1.5f, 0.0f, 12.0f};
  const int32_t camera = composer.Camera(cameraSpec);
  composer.ActiveCameraIndex(0);
  tracks.push_back(Glide(composer, camera, kCameraPosition, {-1.5f, 0.0f, 12.0f}, {1.5f, 0.0f, 12.0f}));
  composer.SceneLink({T::BGCOLOR, composer.Color({0.0f, 0.0f, 0.25f})});

  const int32_t panel = composer.Quad(5.0f, 5.0f);
  const int32_t tile = composer.Quad(3.0f, 3.0f);
  const int32_t small = composer.Quad(2.0f, 2.0f);
  const int32_t white = composer.Color({1.0f, 1.0f, 1.0f});

  // Three textured panels far behind; the middle one turns once about its upright axis.
  const uint32_t kOrange = 0xFFFF8000, kCream = 0xFFFFF0D0, kGreen = 0xFF20C040, kViolet = 0xFF8040C0;
  struct Panel {
    uint32_t id;
    float x;
    uint32_t first, second;
  };
  // Listed last to first: a sibling is written before the one that links it.
  const Panel panels[] = {{23, 7.0f, kViolet, kCream}, {22, 0.0f, kGreen, kCream}, {21, -7.0f, kOrange, kCream}};
  for (const Panel& p : panels) {
    pomly_tools::ImageSpec image;
    image.width = image.height = 64;
    image.encoded = Checkerboard(64, 4, p.first, p.second);
    const int32_t texture = composer.Texture(composer.Image(image), 1.0f, kModulate);
    const int32_t place = composer.Transformation(At(p.x, 2.0f, -6.0f));
    if (p.id == 22) tracks.push_back(Glide(composer, place, kRotation, {0, 0, 0}, {0, 360, 0}));
    const uint32_t next = p.id == 23 ? 0 : p.id + 1;
    composer.Container({p.id, place, 0, {texture}, 0}, {{T::GEOMETRY_FGL, panel}, {T::COLOR_F, white}}, next);
  }

  // A transparent group drawn far to near whatever its sibling order: the near green tile is listed first.
  const int32_t green = composer.Color({0.0f, 1.0f, 0.0f}, 0.5f);
  const int32_t red = composer.Color({1.0f, 0.0f, 0.0f}, 0.5f);
  composer.Container({32, composer.Transformation(At(-3.5f, -2.0f, 0.0f)), 0, {}, 0},
                     {{T::GEOMETRY_FGL, tile}, {T::COLOR_F, red}});
  composer.Container({31, composer.Transformation(At(-2.5f, -2.5f, 1.0f)), 0, {}, 0},
                     {{T::GEOMETRY_FGL, tile}, {T::COLOR_F, green}}, 32);

  // A picture seen only through a stencil mask, the mask turning over the scene's run.
  pomly_tools::ImageSpec picture;
  picture.width = picture.height = 64;
  picture.encoded = Checkerboard(64, 8, 0xFFFFE000, 0xFFE02020);
  const int32_t pictureTexture = composer.Texture(composer.Image(picture), 1.0f, kModulate);
  composer.MaskInvert(true);
  const int32_t maskPlace = composer.Transformation(At(3.5f, -2.0f, 0.5f));
  tracks.push_back(Glide(composer, maskPlace, kRotation, {0, 0, 0}, {0, 0, 90}));
  composer.Container({42, composer.Transformation(At(3.5f, -2.0f, 0.0f)), 0, {pictureTexture}, 0},
                     {{T::GEOMETRY_FGL, tile}, {T::COLOR_F, white}, {T::MASKFUNC, composer.MaskFunc(2, 1)}});
  composer.Container({41, maskPlace, 0, {}, 0}, {{T::GEOMETRY_FGL, small}, {T::MASKFUNC, composer.MaskFunc(1, 1)}},
                     42);

  // A fountain of particles rising from below the middle, falling back under gravity; its narrow cone keeps even
  // the widest throws off the transparent group's checked pixels.
  pomly_tools::ParticleSpec fountain;
  // Count, rate, start and end half-sizes, life, emitter box, spreads, speed, tilt (upwards), gravity.
  fountain.parameters = {{106, 600},  {107, 150}, {108, 0.12f}, {109, 0.05f}, {110, 0.12f}, {111, 0.05f},
                         {116, 2.0f}, {117, 20},  {118, 0.3f},  {119, 0.1f},  {120, 0.3f},  {122, 360},
                         {123, 20},   {125, 7.0f}, {126, 15},   {127, 180},   {129, 0.15f}};
  // Fading out over the life, from white to a light blue.
  fountain.alphaTable.resize(513);
  for (size_t i = 0; i < fountain.alphaTable.size(); ++i) {
    fountain.alphaTable[i] = 1.0f - static_cast<float>(i) / static_cast<float>(fountain.alphaTable.size());
  }
  for (int i = 0; i < 1025; ++i) {
    const auto fade = [i](int from, int to) { return static_cast<uint8_t>(from + (to - from) * i / 1024); };
    fountain.colourTable.insert(fountain.colourTable.end(), {fade(255, 120), fade(255, 200), 255});
  }
  fountain.billboard = 1;
  fountain.depthSort = 1;
  fountain.noDepthWrite = 1;
  composer.Container({51, composer.Transformation(At(0.0f, -4.5f, 2.0f)), 0, {}, 0},
                     {{T::PARTICLE, composer.Particle(fountain)}});

  // A live text above the panels, fading in from 30% and growing from half size (each character about its own
  // origin) over the run, with a black drop shadow down and to the right that takes the same alpha.
  pomly_tools::TextEffectSpec allAtOnce;
  allAtOnce.order = 3;
  const int32_t fade = composer.AlphaEffect(allAtOnce, kTextStartAlpha * 100.0f, 100.0f);
  const int32_t grow = composer.ScaleEffect(allAtOnce, kTextStartScale, 1.0f);
  tracks.push_back(Glide(composer, fade, kEffectProgress, {0}, {100}));
  tracks.push_back(Glide(composer, grow, kEffectProgress, {0}, {100}));
  pomly_tools::TextSpec text;
  text.text = kLiveText;
  text.font = composer.Font(font);
  text.lineHeight = static_cast<float>(kFontPixels);
  text.shadow = true;
  text.shadowAngle = -45.0f;
  text.shadowDistance = kShadowEm * static_cast<float>(kFontPixels);
  // A hair behind the face, so that the face always wins where both are.
  text.shadowDepth = -0.5f;
  text.shadowColour = {0.0f, 0.0f, 0.0f};
  text.effects = {fade, grow};
  pomly_tools::TransformationSpec textPlace = At(kTextX, kTextBaseline, kTextZ);
  const float unit = kTextEm / static_cast<float>(kFontPixels);
  textPlace.scale = {unit, unit, unit};
  composer.Container({61, composer.Transformation(textPlace), 0, {}, 0},
                     {{T::DRAWABLE, composer.LiveText(text)}, {T::COLOR_F, composer.Color({1.0f, 0.85f, 0.1f})}});

  // The tree: the panels, the group, the masked picture, the fountain and the text under one root.
  composer.Container({50, 0, 0, {}, 51}, {}, 61);
  composer.Container({40, 0, 0, {}, 41}, {}, 50);
  composer.Container({30, composer.Transformation({}), 0, {}, 31}, {{T::ZSORTOFFFUNC, composer.ZSortOffFunc(false)}},
                     40);
  composer.Container({20, 0, 0, {}, 21}, {}, 30);
  composer.Container({10, 0, 0, {}, 20});

  pomly_tools::DirectorSpec director;
  director.name = kDirectorName;
  director.autoStart = false;
  director.channels = tracks;
  const int32_t main = composer.Director(director);
  return composer.Compose(10, camera, main);
}

// The points are where the scene's objects project with the camera at its first (x = -1.5) and last (x = 1.5)
// place: 45 degrees of field of view, 16:9, twelve units in front of the z = 0 plane. The text's points are given
// in ems from the origin of its first character, the square, whose outline spans 0.091 to 0.854 em across and
// -0.123 to 0.643 em up (at half size half that, from the same origin; the shadow 0.3 em down and right of it):
// the face at (0.17, 0.02) in both pictures, (0.53, 0.54) inside the full-size face only, (0.96, 0.22) inside the
// full-size shadow only, and (0.51, -0.2) inside both shadows and neither face. At first the square is 30%
// opaque: yellow over the background is (77, 65, 52), the shadow (0, 0, 45).
const std::vector<PixelCheck>& FirstPictureChecks() {
  static const std::vector<PixelCheck> checks = {
      {"the background above the panels", 0.5f, 0.02f, 0, 0, 64, 6},
      {"the middle panel's top left square", 0.486f, 0.24f, 32, 192, 64, 6},
      {"green over red, drawn far to near", 0.42f, 0.665f, 64, 128, 16, 6},
      {"the picture inside the mask", 0.7935f, 0.6823f, 224, 32, 32, 6},
      {"the picture outside the mask", 0.8565f, 0.5704f, 0, 0, 64, 6},
      {"the text's half-size square, faded", 0.4748f, 0.1502f, 77, 65, 52, 6},
      {"beside the half-size square", 0.5023f, 0.0796f, 0, 0, 64, 6},
      {"beside the half-size shadow", 0.5351f, 0.1231f, 0, 0, 64, 6},
      {"the half-size shadow, faded", 0.5008f, 0.1801f, 0, 0, 45, 6},
  };
  return checks;
}

const std::vector<PixelCheck>& LastPictureChecks() {
  static const std::vector<PixelCheck> checks = {
      {"the background above the panels", 0.5f, 0.02f, 0, 0, 64, 6},
      {"the middle panel's top left square, turned once", 0.3727f, 0.24f, 32, 192, 64, 6},
      {"green over red, drawn far to near", 0.2346f, 0.665f, 64, 128, 16, 6, {{0.181f, 0.711f}, {0.219f, 0.822f}}},
      {"the picture inside the turned mask", 0.6238f, 0.6823f, 224, 32, 32, 6},
      {"the picture outside the turned mask", 0.6867f, 0.5704f, 0, 0, 64, 6},
      {"the text's square, opaque", 0.2202f, 0.1502f, 255, 217, 26, 6},
      {"the text's square, grown", 0.2477f, 0.0796f, 255, 217, 26, 6},
      {"the text's shadow, grown", 0.2805f, 0.1231f, 0, 0, 0, 6},
      {"the text's shadow, opaque", 0.2461f, 0.1801f, 0, 0, 0, 6},
  };
  return checks;
}

std::vector<std::string> CheckPicture(const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                                      const std::vector<PixelCheck>& checks) {
  std::vector<std::string> failures;
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height) {
    failures.push_back("no picture");
    return failures;
  }
  for (const PixelCheck& check : checks) {
    std::vector<std::pair<float, float>> points = {{check.x, check.y}};
    points.insert(points.end(), check.alsoAt.begin(), check.alsoAt.end());
    std::string seen;
    bool found = false;
    for (const auto& [fx, fy] : points) {
      const int32_t x = std::clamp(static_cast<int32_t>(fx * static_cast<float>(width)), 0, width - 1);
      const int32_t y = std::clamp(static_cast<int32_t>(fy * static_cast<float>(height)), 0, height - 1);
      const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
      const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
                b = static_cast<int>(p & 0xFF);
      if (std::abs(r - check.r) <= check.tolerance && std::abs(g - check.g) <= check.tolerance &&
          std::abs(b - check.b) <= check.tolerance) {
        found = true;
        break;
      }
      seen += std::string(seen.empty() ? "" : ", ") + "(" + std::to_string(x) + ", " + std::to_string(y) +
              "): " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
    }
    if (!found) {
      failures.push_back(std::string(check.what) + " at " + seen + ", expected " + std::to_string(check.r) + "," +
                         std::to_string(check.g) + "," + std::to_string(check.b));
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
