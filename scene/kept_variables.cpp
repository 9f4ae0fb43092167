// The engine's ledger of kept variables.
#include "scene/kept_variables.h"

namespace {

// Every call goes through one slot, made on first use, and asks it anew for the current ledger.
// Holders are turned into address keys here, while pages arrive as numbers.
LedgerSlot& Slot() {
  static LedgerSlot slot(kKeptVariableBounds, ShareLedger::PastTwice::kFairPart);
  return slot;
}

}  // namespace

ShareLedger& KeptVariables() { return Slot().Get(); }

void KeptVariablesPage(const void* holder, uint64_t page) { KeptVariables().Assign(KeptVariablesHolder(holder), page); }

void KeptVariablesLeave(const void* holder) { KeptVariables().Leave(KeptVariablesHolder(holder)); }

void KeptVariablesPageProcess(uint64_t page, int32_t process) {
  // Page 0 and process ids below 1 are dropped, so the cast cannot wrap.
  if (page != 0 && process > 0) KeptVariables().SetPageProcess(page, static_cast<uint32_t>(process));
}

void KeptVariablesPageGone(uint64_t page) { KeptVariables().PageProcessGone(page); }

ScopedKeptVariables::ScopedKeptVariables(const ShareBounds& bounds) : ScopedLedger(Slot(), bounds) {}
