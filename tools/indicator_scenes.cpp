// The built-in indicator scenes, composed from a bar, its track and two directors.
#include "tools/indicator_scenes.h"

#include "tools/scene_composer.h"

namespace pomly_tools {

namespace {

using T = JEX_TokenType;

// Property codes the tracks animate.
constexpr uint32_t kTranslation = 1;
constexpr uint32_t kScale = 3;
constexpr uint32_t kAlpha = 6;

constexpr float kInSeconds = 0.25f;
constexpr float kBarWidth = 6.0f;
constexpr float kBarY = -4.2f;
// The number's font size in pixels (outlines in 64ths of a pixel: a model unit is 1/64 em) and its size in the
// scene.
constexpr uint32_t kFontPixels = 64;
constexpr float kNumberEm = 0.6f;

// A track of two keys over `seconds`.
int32_t Track(SceneComposer& composer, int32_t target, uint32_t property, std::vector<float> from,
              const std::vector<float>& to, float seconds) {
  FloatChannelSpec track;
  track.target = target;
  track.property = property;
  track.components = static_cast<uint32_t>(from.size());
  track.keyInterval = seconds;
  track.startTime = 0.0f;
  track.endTime = seconds;
  track.values = std::move(from);
  track.values.insert(track.values.end(), to.begin(), to.end());
  return composer.FloatChannel(track);
}

}  // namespace

std::vector<uint8_t> IndicatorSceneBytes(IndicatorKind kind) {
  const bool downloading = kind == IndicatorKind::Downloading;
  FontRecordData digits;
  if (downloading && !ReadFontRecord(kDejaVuSansPath, u"0123456789", kFontPixels, {}, digits)) return {};
  // Each scene's objects get cache keys of their own, apart from every other scene's.
  SceneComposer composer(100, downloading ? 0x7D0000 : 0x7E0000);

  CameraSpec cameraSpec;
  cameraSpec.position = {0.0f, 0.0f, 12.0f};
  const int32_t camera = composer.Camera(cameraSpec);
  composer.ActiveCameraIndex(0);

  // Both colours start fully transparent: the indicator shows nothing until it is brought in.
  const Vec3f barColour = downloading ? Vec3f{0.25f, 0.6f, 1.0f} : Vec3f{1.0f, 0.6f, 0.2f};
  const int32_t bar = composer.Color(barColour, 0.0f);
  const int32_t track = composer.Color({0.1f, 0.1f, 0.1f}, 0.0f);
  const int32_t inOut[] = {Track(composer, bar, kAlpha, {0.0f}, {1.0f}, kInSeconds),
                           Track(composer, track, kAlpha, {0.0f}, {0.6f}, kInSeconds)};

  // The bar grows from its left end: scale and position move together.
  TransformationSpec barPlace;
  barPlace.translation = {-kBarWidth / 2.0f, kBarY, 0.01f};
  barPlace.scale = {0.0f, 1.0f, 1.0f};
  const int32_t barTransformation = composer.Transformation(barPlace);
  const int32_t progress[] = {
      Track(composer, barTransformation, kScale, {0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, 1.0f),
      Track(composer, barTransformation, kTranslation, {-kBarWidth / 2.0f, kBarY, 0.01f}, {0.0f, kBarY, 0.01f},
            1.0f)};

  TransformationSpec trackPlace;
  trackPlace.translation = {0.0f, kBarY, 0.0f};
  composer.Container({12, barTransformation, 0, {}, 0},
                     {{T::GEOMETRY_FGL, composer.Quad(kBarWidth, 0.2f)}, {T::COLOR_F, bar}});
  composer.Container({11, composer.Transformation(trackPlace), 0, {}, 0},
                     {{T::GEOMETRY_FGL, composer.Quad(kBarWidth + 0.2f, 0.4f)}, {T::COLOR_F, track}}, 12);
  uint32_t first = 11;
  if (downloading) {
    // The count of waiting imports, right of the bar, in the bar's colour (so it comes and goes with it).
    TextSpec number;
    number.text = u"0";
    number.font = composer.Font(digits);
    number.lineHeight = static_cast<float>(kFontPixels);
    const int32_t text = composer.LiveText(number);
    composer.ControlText(u"Number", u"0", text);
    TransformationSpec numberPlace;
    numberPlace.translation = {kBarWidth / 2.0f + 0.4f, kBarY - 0.2f, 0.0f};
    const float unit = kNumberEm / static_cast<float>(kFontPixels);
    numberPlace.scale = {unit, unit, unit};
    composer.Container({13, composer.Transformation(numberPlace), 0, {}, 0},
                       {{T::DRAWABLE, text}, {T::COLOR_F, bar}}, 11);
    first = 13;
  }
  composer.Container({10, 0, 0, {}, first});

  DirectorSpec progressDirector;
  progressDirector.name = "Progress";
  progressDirector.autoStart = false;
  progressDirector.channels = {progress[0], progress[1]};
  const int32_t progressId = composer.Director(progressDirector);
  DirectorSpec inOutDirector;
  inOutDirector.name = "InOut";
  inOutDirector.autoStart = false;
  inOutDirector.channels = {inOut[0], inOut[1]};
  inOutDirector.nextSibling = progressId;
  const int32_t root = composer.Director(inOutDirector);
  return composer.Compose(10, camera, root).Build().bytes;
}

}  // namespace pomly_tools
