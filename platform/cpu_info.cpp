// CPUID on x86-64; other processors report that they have no CPUID.
#include "platform/cpu_info.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {

// Leaves are read in order, since each leaf's EAX gives the highest one that may follow;
// unavailable leaves keep their zero defaults.
CpuIdInfo ReadCpuId() {
  CpuIdInfo info;
#if defined(__x86_64__) || defined(__i386__)
  unsigned int a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return info;
  info.hasCpuId = true;
  std::memcpy(info.vendor, &b, 4);
  std::memcpy(info.vendor + 4, &d, 4);
  std::memcpy(info.vendor + 8, &c, 4);
  info.vendor[12] = 0;
  if (a >= 1 && __get_cpuid(1, &a, &b, &c, &d)) info.leaf1Edx = d;
  __cpuid(0x80000000u, a, b, c, d);
  info.maxExtendedLeaf = a;
  // EAX must exceed 0x80000000 before leaf 0x80000001 is read, otherwise extended1Edx stays zero.
  if (a > 0x80000000u) {
    __cpuid(0x80000001u, a, b, c, d);
    info.extended1Edx = d;
  }
#endif
  return info;
}

}  // namespace platform
