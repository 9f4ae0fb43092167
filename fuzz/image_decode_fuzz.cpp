// Fuzz target: an image file's bytes decoded as an embedded image of a scene file and, written to disk, as the
// image the load-image command reads.
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "loader/media_readers.h"
#include "scene/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  {
    JEX_Image embedded;
    DecodeEmbeddedImage(data, static_cast<uint32_t>(size), embedded);
    // Always some picture: the decoded one or the placeholder.
    if (embedded.GetPixelData().empty()) std::abort();
  }
  const std::string path = pomly_fuzz::DataFile("picture.img");
  if (!pomly_fuzz::WriteInput(path, data, size)) return 0;
  const std::shared_ptr<JEX_Image> loaded = DecodeImageFile(path);
  (void)loaded;
  return 0;
}
