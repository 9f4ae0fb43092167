// Snapshot pictures: a high-resolution snapshot's picture written as a PNG file in the user's pictures folder.
#include "render/d3d/snapshot_picture.h"

#include <FreeImage.h>

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/roots.h"

namespace {

// Saves a block of 32-bit pixels as a new PNG file. It makes the folder if needed, picks a free
// name from the UTC time, copies the rows into a FreeImage bitmap and saves a copy of that. Any
// failure on the way gives an empty path, and no state is kept between calls.
constexpr int kSnapshotNameTries = 100;

}  // namespace

std::string SaveSnapshotPicture(const uint32_t* pixels, int32_t width, int32_t height) {
  if (pixels == nullptr || width <= 0 || height <= 0) return {};
  const std::string folder = platform::RootPath(platform::Root::Pictures) + "/Pomly";
  if (!platform::DirectoryExists(folder) && !platform::CreateDirectories(folder, 0755)) return {};
  const platform::LocalTime now = platform::NowUtc();
  char stem[32];
  std::snprintf(stem, sizeof(stem), "%4d%02d%02d%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute,
                now.second);
  // A snapshot never replaces one taken in the same second.
  std::string path = folder + "/" + stem + ".png";
  // When the plain name is taken, the suffixes _1 to _100 are tried in turn; if _100 exists too, n
  // reaches 101 and nothing is saved.
  for (int n = 1; platform::FileExists(path); ++n) {
    if (n > kSnapshotNameTries) return {};
    path = folder + "/" + stem + "_" + std::to_string(n) + ".png";
  }
  FIBITMAP* image = FreeImage_Allocate(width, height, 32);
  if (image == nullptr) return {};
  // FreeImage keeps rows bottom-up.
  for (int y = 0; y < height; ++y) {
    std::memcpy(FreeImage_GetScanLine(image, height - 1 - y), &pixels[static_cast<size_t>(y) * width],
                static_cast<size_t>(width) * 4);
  }
  FIBITMAP* copy = FreeImage_Rescale(image, width, height, FILTER_BILINEAR);
  const bool saved = copy != nullptr && FreeImage_Save(FIF_PNG, copy, path.c_str(), PNG_DEFAULT) != 0;
  if (copy != nullptr) FreeImage_Unload(copy);
  FreeImage_Unload(image);
  return saved ? path : std::string();
}
