// The demo's sample scene, written with the scene composer, and what its first and last pictures must show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/scene_file_writer.h"

namespace pomly_demo {

// Seconds the sample scene's director runs before it holds its last pose, and its name.
inline constexpr float kSceneSeconds = 5.0f;
inline constexpr const char* kDirectorName = "Main";

// The live text: its string, its place (the first character's origin), its em in scene units, its shadow's
// distance in ems, and how it starts (alpha and size, both reaching 1 at the end).
inline constexpr const char16_t* kLiveText = u"\u25A0 Pomly";
inline constexpr float kTextX = -1.95f;
inline constexpr float kTextBaseline = 2.3f;
inline constexpr float kTextZ = 4.0f;
inline constexpr float kTextEm = 0.9f;
inline constexpr float kShadowEm = 0.3f;
inline constexpr float kTextStartAlpha = 0.3f;
inline constexpr float kTextStartScale = 0.5f;

// A camera gliding past textured panels, a transparent group that is depth-sorted, a picture seen through a
// stencil mask, a particle fountain and a live text that fades in and grows, with its shadow, all moved by the one
// director "Main" over a dark blue background. The director waits to be started, so the scene shows its first
// pose from the take-in on. Nothing when the text's font (DejaVu Sans) cannot be read.
std::optional<pomly_tools::SceneFileBuilder> SampleScene();

// One expected colour at a point given in fractions of the picture's size, with a tolerance per channel. A check
// with further points passes when the colour is found at any of them: an area that something moving may cross (a
// particle) is looked at in a few places.
struct PixelCheck {
  const char* what;
  float x, y;
  int r, g, b;
  int tolerance;
  std::vector<std::pair<float, float>> alsoAt = {};
};
// The checks of the first picture (time 0) and of the last one (the director at its end).
const std::vector<PixelCheck>& FirstPictureChecks();
const std::vector<PixelCheck>& LastPictureChecks();

// The failed checks of a BGRA picture as readable lines; empty when all pass.
std::vector<std::string> CheckPicture(const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                                      const std::vector<PixelCheck>& checks);

// A PNG file of a BGRA picture, top row first; false when it cannot be written.
bool WritePng(const std::string& path, const std::vector<uint32_t>& pixels, int32_t width, int32_t height);
// The PNG bytes of a w x h BGRA picture, for images embedded in scene files; empty on failure.
std::vector<uint8_t> EncodePng(const std::vector<uint32_t>& pixels, int32_t width, int32_t height);

}  // namespace pomly_demo
