// Expansion of the kind-A code tables into lookup tables indexed by the next k bits.
#include "media/dav/dav_vlc.h"

#include <memory>
#include <mutex>

#include "media/dav/dav_code_tables.h"

namespace dav {

namespace {

// Every index whose low `length` bits equal the code maps to the symbol.
void Expand(DavVlcEntry* table, int bits, int symbol, DavCode code) {
  for (uint32_t high = 0; high < (1u << (bits - code.length)); ++high)
    table[(high << code.length) | code.code] = {static_cast<int16_t>(symbol), code.length};
}

std::unique_ptr<DavVlcTables> Build() {
  auto t = std::make_unique<DavVlcTables>();
  for (int s = 0; s < 65; ++s) Expand(t->motion, kMotionBits, s, kMotionCodes[s]);
  for (int s = 0; s < 103; ++s) {
    Expand(t->intraAc, kCoefBits, s, kIntraAcCodes[s]);
    Expand(t->inter, kCoefBits, s, kInterCodes[s]);
  }
  for (int s = 0; s < 512; ++s) {
    const int diff = s - 255;
    if (diff >= kDcDiffOwnMin && diff <= kDcDiffOwnMax) Expand(t->dcDiff, kDcBits, s, kDcDiffCodes[s]);
  }
  Expand(t->dcDiff, kDcBits, -1, {0, kDcDiffEscapeLength});
  for (int v = 0; v < 256; ++v)
    if (v >= kDcValueOwnMin && v <= kDcValueOwnMax) Expand(t->dcValue, kDcBits, v, kDcValueCodes[v]);
  Expand(t->dcValue, kDcBits, -1, {0, kDcValueEscapeLength});
  return t;
}

std::once_flag g_once;
std::unique_ptr<DavVlcTables> g_tables;

}  // namespace

const DavVlcTables& DavVlc() {
  std::call_once(g_once, [] { g_tables = Build(); });
  return *g_tables;
}

}  // namespace dav
