// Choice of the routine set from the processor's identification, made once per process.
#include <cstring>
#include <mutex>

#include "media/dav/dav_routines.h"

namespace dav {

namespace {
constexpr uint32_t kMmxBit = 1u << 23;
constexpr uint32_t kSseBit = 1u << 25;
constexpr uint32_t kSse2Bit = 1u << 26;
constexpr uint32_t kAmdMmxExtBit = 1u << 22;

DavSimdLevel LevelFromLeaf1(uint32_t edx) {
  if (edx & kSse2Bit) return DavSimdLevel::Sse2;
  if (edx & kSseBit) return DavSimdLevel::Sse;
  if (edx & kMmxBit) return DavSimdLevel::Mmx;
  return DavSimdLevel::Plain;
}
}  // namespace

DavSimdLevel ChooseSimdLevel(const platform::CpuIdInfo& cpu) {
  if (!cpu.hasCpuId) return DavSimdLevel::Plain;
  // The vendor is compared with its terminating zero: a longer string is another vendor.
  if (std::memcmp(cpu.vendor, "GenuineIntel", 13) == 0) {
    // x86-64 systems always let programs run MMX, SSE and SSE2 code, so the feature bits say what runs.
    return LevelFromLeaf1(cpu.leaf1Edx);
  }
  if (std::memcmp(cpu.vendor, "AuthenticAMD", 13) == 0) {
    if (cpu.maxExtendedLeaf <= 0x80000000u) return DavSimdLevel::Plain;
    if (cpu.extended1Edx & kAmdMmxExtBit) return LevelFromLeaf1(cpu.leaf1Edx);
    return (cpu.extended1Edx & kMmxBit) ? DavSimdLevel::Mmx : DavSimdLevel::Plain;
  }
  return DavSimdLevel::Plain;
}

const DavRoutineTable& RoutinesForLevel(DavSimdLevel level) {
#if defined(__x86_64__)
  switch (level) {
    case DavSimdLevel::Mmx: return kMmxRoutines;
    case DavSimdLevel::Sse: return kSseRoutines;
    case DavSimdLevel::Sse2: return kSse2Routines;
    case DavSimdLevel::Plain: break;
  }
#else
  (void)level;
#endif
  return kPlainRoutines;
}

namespace {
std::once_flag g_selectOnce;
const DavRoutineTable* g_selected = nullptr;
bool g_hasMmx = false;

void SelectOnce() {
  const platform::CpuIdInfo cpu = platform::ReadCpuId();
  g_selected = &RoutinesForLevel(ChooseSimdLevel(cpu));
  g_hasMmx = cpu.hasCpuId && (cpu.leaf1Edx & kMmxBit) != 0;
}
}  // namespace

const DavRoutineTable& SelectSimdRoutines() {
  std::call_once(g_selectOnce, SelectOnce);
  return *g_selected;
}

bool ProcessorHasMmx() {
  std::call_once(g_selectOnce, SelectOnce);
  return g_hasMmx;
}

}  // namespace dav
