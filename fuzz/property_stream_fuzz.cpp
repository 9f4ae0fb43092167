// Fuzz target: the control's saved properties stream as a container hands it back, any bytes. A record that
// reads must write back to the bytes it was read from.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "plugins/activex/property_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  size_t offset = 0;
  const activex::ReadExactly read = [&](uint8_t* buffer, size_t count) {
    if (count > size - offset) return false;
    std::memcpy(buffer, data + offset, count);
    offset += count;
    return true;
  };
  activex::ControlProperties properties;
  if (activex::ReadPropertyStream(read, &properties) != platform::S_OK) return 0;
  const std::vector<uint8_t> written = activex::WritePropertyStream(properties);
  if (written.size() != offset || std::memcmp(written.data(), data, offset) != 0) std::abort();
  return 0;
}
