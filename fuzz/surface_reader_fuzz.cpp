// Fuzz target: the shared surface the plug-in reads, as another process of the user may have left it. The input
// is the header page (what is missing is zero); the file has the full size, sparse, and its pixels are zero.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/surface.h"
#include "platform/surface_layout.h"

namespace layout = platform::surface_layout;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  constexpr platform::HWND kWindow = 0x5F;
  const std::string path = platform::WindowSurfacePath(kWindow);
  if (path.empty()) return 0;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  const size_t header = std::min(size, layout::kHeaderBytes);
  const bool written = pwrite(fd, data, header, 0) == static_cast<ssize_t>(header) &&
                       ftruncate(fd, static_cast<off_t>(layout::kFileBytes)) == 0;
  close(fd);
  if (!written) return 0;

  platform::SurfaceReader reader;
  if (reader.Open(kWindow)) {
    std::vector<uint32_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t frame = 0;
    if (reader.ReadFrame(&pixels, &width, &height, &frame)) {
      if (width < 0 || height < 0 || width > platform::kMaxSurfaceDimension ||
          height > platform::kMaxSurfaceDimension || pixels.size() != static_cast<size_t>(width) * height)
        std::abort();
    }
  }
  return 0;
}
