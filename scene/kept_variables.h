// The variables that scene scripts and pages make the engine keep: each channel's and each scene instance's within
// its share (count and bytes of names and values), all of them within the engine's bound. Once the engine holds its
// bound, every holder at or past the floor is refused, so the biggest holders are refused first and one that holds
// little still gets its set.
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
