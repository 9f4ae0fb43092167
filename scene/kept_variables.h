// The variables that scene scripts and pages make the engine keep: each channel's and each scene instance's within
// its share (count and bytes of names and values), all of them within the engine's bound. Once the engine holds its
// bound, a holder within its floor or below its fair part of the bound still gets its set, however much the others
// hold, and the biggest holders, past their part, are refused: variables stay until their holder goes, so holders
// that filled the bound must not hold every later one to its floor. With these bounds the engine keeps at most
// 1 + 1/9 + ... + 1/n times 64 MiB for n holders (3.5 times for 100, 5.8 for 1,000, 7.2 for 4,096, past which a
// holder's fair part is below its floor) and 1 + 1/17 + ... + 1/n times 65,536 names, plus a floor for each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/share_ledger.h"

inline constexpr ShareBounds kKeptVariableBounds{4096, 8u << 20, 65536, 64u << 20, 16, 16u << 10};

// The engine's ledger of kept variables; a holder is keyed by its address while it lives and gives its variables
// back as it goes.
ShareLedger& KeptVariables();
inline uint64_t KeptVariablesHolder(const void* holder) { return reinterpret_cast<uintptr_t>(holder); }

// For tests: a ledger of other bounds stands in while this lives. Nothing may hold variables when it is made or goes.
class ScopedKeptVariables {
 public:
  explicit ScopedKeptVariables(const ShareBounds& bounds);
  ~ScopedKeptVariables();
  ScopedKeptVariables(const ScopedKeptVariables&) = delete;
  ScopedKeptVariables& operator=(const ScopedKeptVariables&) = delete;

 private:
  ShareLedger m_ledger;
  ShareLedger* m_previous;
};
