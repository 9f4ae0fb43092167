// The processor's identification as CPUID reports it, for choosing pixel routine sets.
#pragma once

#include <cstdint>

namespace platform {

// Raw CPUID answers; everything zero and hasCpuId false where the instruction does not exist.
struct CpuIdInfo {
  bool hasCpuId = false;
  char vendor[13] = {};          // function 0: EBX, EDX, ECX, zero-terminated
  uint32_t leaf1Edx = 0;         // function 1 EDX (bit 23 MMX, 25 SSE, 26 SSE2)
  uint32_t maxExtendedLeaf = 0;  // function 0x80000000 EAX
  uint32_t extended1Edx = 0;     // function 0x80000001 EDX (bit 22 AMD MMX extensions, bit 23 MMX)
};

// Reads the identification of the processor the process runs on.
CpuIdInfo ReadCpuId();

}  // namespace platform
