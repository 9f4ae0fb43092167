// Lookup tables of the kind-A static codes, built once per process from the code tables.
#pragma once

#include <cstdint>

#include "media/dav/dav_bitstream.h"

namespace dav {

struct DavVlcEntry {
  int16_t symbol;  // -1: the shared escape of the DC tables
  uint8_t length;
};

inline constexpr int kMotionBits = 13, kCoefBits = 14, kDcBits = 12;

struct DavVlcTables {
  DavVlcEntry motion[1 << kMotionBits];
  DavVlcEntry intraAc[1 << kCoefBits];
  DavVlcEntry inter[1 << kCoefBits];
  DavVlcEntry dcDiff[1 << kDcBits];
  DavVlcEntry dcValue[1 << kDcBits];
};

const DavVlcTables& DavVlc();

inline int DavReadCode(DavBitReader& r, const DavVlcEntry* table, int bits) {
  const DavVlcEntry e = table[r.Peek(bits)];
  r.pos += e.length;
  return e.symbol;
}

}  // namespace dav
