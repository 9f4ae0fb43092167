// Service URLs made to have a chosen station id, as a hostile page makes them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/crc32.h"

namespace server_test {

// `prefix` followed by 48 letters, each 'p' or 'q', chosen so that the station id of the whole is `id`. The id is
// affine in the URL's bits (a CRC), so the choice is a linear system over GF(2), solved by elimination.
inline std::string UrlWithId(uint32_t id, std::string_view prefix = "http://127.0.0.1:9/") {
  constexpr size_t kPlaces = 48;
  const std::string base = std::string(prefix) + std::string(kPlaces, 'p');
  const size_t first = base.size() - kPlaces;
  const uint32_t zero = MakeStringId(base);
  struct Basis {
    uint32_t change;  // its top bit no other row has
    uint64_t places;  // the places flipped to make it
  };
  std::vector<Basis> basis;
  for (size_t i = 0; i < kPlaces; ++i) {
    std::string flipped = base;
    flipped[first + i] = 'q';
    Basis row{MakeStringId(flipped) ^ zero, uint64_t{1} << i};
    for (const Basis& b : basis) {
      if ((row.change ^ b.change) < row.change) {
        row.change ^= b.change;
        row.places ^= b.places;
      }
    }
    if (row.change == 0) continue;
    basis.push_back(row);
    std::sort(basis.begin(), basis.end(), [](const Basis& a, const Basis& b) { return a.change > b.change; });
  }
  uint32_t wanted = id ^ zero;
  uint64_t places = 0;
  for (const Basis& b : basis) {
    if ((wanted ^ b.change) < wanted) {
      wanted ^= b.change;
      places ^= b.places;
    }
  }
  std::string url = base;
  for (size_t i = 0; i < kPlaces; ++i) {
    if ((places >> i) & 1) url[first + i] = 'q';
  }
  return url;
}

}  // namespace server_test
