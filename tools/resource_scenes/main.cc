// Build step: writes the built-in indicator scenes, downloading.jex and streaming.jex, into the folder given.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/font_record_writer.h"
#include "tools/indicator_scenes.h"

namespace {

// Builds each indicator scene in memory and saves it under its fixed name in the folder given. An
// empty result from the scene builder counts as a failure, and the first failure ends the run with
// status 1, leaving a scene already written in place.
bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <resource folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  using pomly_tools::IndicatorKind;
  // The names carry their own leading slash, so they are appended to the folder as they are. The
  // folder has to exist, since opening a stream creates no folders.
  for (const auto& [name, kind] : {std::pair{"/downloading.jex", IndicatorKind::Downloading},
                                   std::pair{"/streaming.jex", IndicatorKind::Streaming}}) {
    const std::vector<uint8_t> bytes = pomly_tools::IndicatorSceneBytes(kind);
    if (bytes.empty()) {
      std::fprintf(stderr, "cannot read the font %s for %s\n", kDejaVuSansPath, name);
      return 1;
    }
    if (!Write(folder + name, bytes)) {
      std::fprintf(stderr, "cannot write %s%s\n", folder.c_str(), name);
      return 1;
    }
  }
  return 0;
}
