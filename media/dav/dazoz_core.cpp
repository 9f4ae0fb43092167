// The DAZOZ coefficient and synthesis stages (not built yet: frames that unpack give silence).
#include <cstring>
#include <new>

#include "media/dav/dazoz_state.h"

namespace dav {

struct Core {
  int unused = 0;
};

size_t DazozCoreBytes() { return (sizeof(Core) + 15) & ~size_t{15}; }

void DazozInitCore(DazozDecoder& d, void* storage) { d.core = new (storage) Core(); }

void DazozResetCore(DazozDecoder& d) {
  if (d.core) *d.core = Core{};
}

bool DazozDecodeFrameBody(DazozDecoder& d, DazozBitReader& /*bits*/, bool /*keyFrame*/, int16_t* pcm) {
  std::memset(pcm, 0, d.pcmBytes);
  return true;
}

}  // namespace dav
